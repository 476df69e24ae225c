/*
 * Reads and writes packages: a header, a directory of fixed-size entries and the zlib streams they
 * point to, held in a file or in memory. load_directory has to succeed first; it fills entries_,
 * keyed by path hash, and read_entry then finds a key there, fetches the stored bytes and inflates
 * them. Reads share one archive lock, which also guards the reused buffers. Writing goes the other
 * way: compress_entry makes the streams, and write_package lays out records whose offsets the
 * caller has already chosen.
 */
#include "Archive.h"

#include "Locks.h"
#include "OrvFS/PathCheck.h"
#include "OrvFS/PathHash.h"
#include "OrvOs/Report.h"
#include "os/Io.h"

#include <zlib.h>
#if ORV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace OrvFS {

namespace {

using namespace PackageFormat;

// Assembles the value byte by byte, lowest first, so neither the host's byte order nor the
// alignment of p matters: 28 01 00 00 in hex gives 0x128, or 296.
std::uint32_t get_u32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

void put_u32(char* p, std::uint32_t v) {
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>((v >> 8) & 0xFF);
    p[2] = static_cast<char>((v >> 16) & 0xFF);
    p[3] = static_cast<char>((v >> 24) & 0xFF);
}

// Inflates one whole zlib stream into exactly `size` bytes: false when the
// stream is damaged (its checksum included), ends short or would run longer.
// libdeflate reads the same streams as zlib's uncompress, several times
// faster, when the build found it; zlib stays the writer and the fallback.
// Callers hold the archive lock, which also guards the one decompressor.
bool inflate_exactly(const unsigned char* source, std::uint32_t stored_size, char* destination, std::uint32_t size) {
#if ORV_HAVE_LIBDEFLATE
    static libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    if (decompressor) {
        std::size_t length = 0;
        return libdeflate_zlib_decompress(decompressor, source, stored_size, destination, size, &length) ==
                   LIBDEFLATE_SUCCESS &&
               length == size;
    }
#endif
    // length goes in as the room available and comes back as the bytes written. A stream that
    // inflates to fewer bytes still returns Z_OK, so the comparison with size is what catches it.
    uLongf length = size;
    return ::uncompress(reinterpret_cast<Bytef*>(destination), &length, source, stored_size) == Z_OK && length == size;
}

// Reads exactly size bytes at offset; false on any short read (errno 0
// when the file simply ended).
bool read_at(int fd, void* dst, std::size_t size, std::uint64_t offset) {
    errno = 0;
    return OrvOs::read_fully(fd, dst, size, static_cast<std::int64_t>(offset)) == size;
}

class FileHandle {
public:
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; load_directory
    // then turns such a path away as not a regular file.
    explicit FileHandle(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
    ~FileHandle() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int fd() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// Gives zlib a valid address to read from when there are no input bytes and the real pointer may
// be null.
const unsigned char kNoBytes = 0;

// Writes in blocks of up to 4096 bytes, so 10000 zeros go out as 4096, 4096 and 1808. A failed
// stream ends the loop early, and the caller sees the failure in the stream's state.
void write_zeros(std::ostream& out, std::uint64_t count) {
    static const char zeros[4096] = {};
    while (count > 0 && out) {
        std::size_t n = count > sizeof zeros ? sizeof zeros : static_cast<std::size_t>(count);
        out.write(zeros, static_cast<std::streamsize>(n));
        count -= n;
    }
}

// Everything that would make the written package unsound, checked before
// the first byte goes out. Reports what it found.
bool validate(const std::vector<Archive::WriteRecord>& records, std::uint32_t slots) {
    if (records.size() > slots) {
        OrvOs::report("package has " + std::to_string(records.size()) + " entries, its directory holds " +
                      std::to_string(slots) + "\n");
        return false;
    }
    // position is the end of the data placed so far. Records must come in rising offset order
    // without overlap, but gaps are allowed: after data ending at 5000, an offset of 5120 passes
    // and 4900 is reported as a padding of -100.
    std::uint64_t position = data_start(slots);
    for (const auto& r : records) {
        // The name must leave room for at least one zero byte in its field; write_package copies
        // it without a length check of its own and relies on this one.
        if (r.name.size() >= kNameSize) {
            OrvOs::report("name too long for a package entry " + r.name + "\n");
            return false;
        }
        std::size_t have = r.stored ? r.stored->size() : 0;
        if (have != r.stored_size) {
            OrvOs::report("stored bytes missing for " + r.name + "\n");
            return false;
        }
        // Offset 0 means the record has no data. It takes a directory entry but no space, so
        // position stays put, and parse_directory passes over it when reading.
        if (r.stored_offset == 0) {
            if (r.stored_size != 0) {
                OrvOs::report("stored bytes without an offset for " + r.name + "\n");
                return false;
            }
            continue;
        }
        if (r.stored_offset < position) {
            OrvOs::report(
                "negative padding " +
                std::to_string(static_cast<std::int64_t>(r.stored_offset) - static_cast<std::int64_t>(position)) +
                " - " + std::to_string(r.stored_offset) + "\n");
            return false;
        }
        // Summed in 64 bits so that an end past 4 GiB is seen instead of wrapping round to a small
        // number.
        position = std::uint64_t(r.stored_offset) + r.stored_size;
        if (position > 0xFFFFFFFFull) {
            OrvOs::report("package larger than 4 GiB at " + r.name + "\n");
            return false;
        }
    }
    return true;
}

}  // namespace

// Opens nothing yet; the path is first used by load_directory and is opened again for each read
// from the file.
Archive::Archive(std::string path, std::string target) : path_(std::move(path)), target_(std::move(target)) {}

// Copies the bytes, so the caller may free its buffer afterwards. A null pointer gives an empty
// package whatever the size says, which load_directory then refuses as too short.
Archive::Archive(const void* data, std::size_t size, std::string target)
    : memory_(static_cast<const char*>(data), static_cast<const char*>(data) + (data ? size : 0)),
      from_memory_(true),
      target_(std::move(target)) {}

Archive::~Archive() = default;

// Lends out one shared buffer, so the returned bytes last until the next call, which may overwrite
// or move them. The minimum of one byte keeps the pointer non-null for an empty entry, since
// read_entry takes null as a failure.
char* Archive::allocate_entry(std::uint32_t size, const FileHeaderEx&, bool) {
    compression_buffer_.resize(size ? size : 1);
    return compression_buffer_.data();
}

// Nothing to give back, as the buffer stays with the archive.
void Archive::release_entry(char*) {}

void Archive::on_entry(std::uint32_t, const FileHeaderEx&) {}

namespace {

// "~" (the roaming folder) and "$local" as an entry's first folder, and
// "config" in a package received from elsewhere. A package on disk may ship
// configuration defaults: the file system keeps the user's own file where
// there is one (FileSystem::register_package_entry).
bool is_reserved_entry(const std::string& name, bool received) {
    // Both slashes end the first folder, and a name without either is compared whole.
    // "Config/keys.cfg" gives "config", which is refused in a received package and accepted in one
    // on disk.
    const std::size_t slash = name.find_first_of("/\\");
    std::string first = name.substr(0, slash);
    for (char& c : first)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return first == "~" || first == "$local" || (received && first == "config");
}

}  // namespace

// With target "data", the entry "a.txt" is hashed as "data/a.txt", so lookups must use the key of
// the path below the target, not of the stored name alone.
std::uint32_t Archive::key_of(const std::string& stored_name) const {
    return target_.empty() ? path_hash(stored_name) : path_hash(target_ + "/" + stored_name);
}

namespace {

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// A read that failed, or came back short (the file shrank meanwhile).
std::string read_failure() { return errno ? std::string("cannot be read: ") + std::strerror(errno) : "cannot be read"; }

}  // namespace

// Checks the directory against two lengths: available is how many bytes the caller has in hand,
// total is the size of the whole package. Damage to the layout refuses the whole package with
// false and why, whereas an unwanted name, an oversized entry or a repeated key costs just that
// entry. On false, entries and order may be partly filled and must be dropped.
bool Archive::parse_directory(const unsigned char* bytes, std::size_t available, std::uint64_t total,
                              std::map<std::uint32_t, std::shared_ptr<FileHeaderEx>>& entries,
                              std::vector<std::uint32_t>& order, std::string& why) const {
    if (available < kHeaderSize) {
        why = std::to_string(available) + " bytes, shorter than the " + std::to_string(kHeaderSize) +
              "-byte package header";
        return false;
    }
    // Both sums are 64-bit, so a huge count read from the package cannot wrap and slip past the
    // bounds check.
    std::uint64_t count = get_u32(bytes + 40);
    std::uint64_t directory_end = kHeaderSize + count * kEntrySize;
    if (directory_end > total || directory_end > available) {
        why = "its directory of " + std::to_string(count) + " entries needs " + std::to_string(directory_end) +
              " bytes, the package has " + std::to_string(total);
        return false;
    }
    const std::string& source = shown_name();
    for (std::uint64_t i = 0; i < count; ++i) {
        const unsigned char* e = bytes + kHeaderSize + i * kEntrySize;
        FileHeaderEx header;
        header.stored_offset = get_u32(e + 128);
        header.size = get_u32(e + 132);
        header.stored_size = get_u32(e + 136);
        if (header.stored_offset == 0)
            continue;
        std::size_t length = 0;
        // A name that fills its whole field has no closing zero, so the field size bounds the scan
        // too.
        while (length < kNameSize && e[length] != 0)
            ++length;
        header.name.assign(reinterpret_cast<const char*>(e), length);
        const std::uint64_t end = std::uint64_t(header.stored_offset) + header.stored_size;
        if (header.stored_offset < directory_end) {
            why = "entry " + quoted(header.name) + " starts at byte " + std::to_string(header.stored_offset) +
                  ", inside the directory (which ends at byte " + std::to_string(directory_end) + ")";
            return false;
        }
        if (end > total) {
            why = "entry " + quoted(header.name) + " ends at byte " + std::to_string(end) + ", past the end of the " +
                  std::to_string(total) + "-byte package";
            return false;
        }
        // Bounds the size an entry may claim before a buffer is made for it. With nothing stored,
        // the limit is 0, so any claimed size above 0 is refused.
        if (std::uint64_t(header.size) > std::uint64_t(header.stored_size) * kMaxInflateRatio) {
            why = "entry " + quoted(header.name) + " claims " + std::to_string(header.size) + " bytes from " +
                  std::to_string(header.stored_size) + " stored, more than deflate can give";
            return false;
        }
        if (!is_safe_relative_path(header.name)) {
            OrvOs::report("package entry left out, unsafe name: " + header.name + "\n");
            continue;
        }
        // The user's folders: a package entry there would shadow the user's
        // saved files and settings, which every later load would then read.
        if (is_reserved_entry(header.name, from_memory_)) {
            OrvOs::report("package entry left out of " + source + ": " + header.name +
                          " would shadow the user's files\n");
            continue;
        }
        if (header.size > entry_limit_) {
            OrvOs::report("package entry left out of " + source + ": " + header.name + " inflates to " +
                          std::to_string(header.size) + " bytes, more than " + std::to_string(entry_limit_) + "\n");
            continue;
        }
        // Entries are told apart by hash alone, so two different names can meet on one key; the
        // message distinguishes that from a plain repeat.
        std::uint32_t key = key_of(header.name);
        auto first = entries.find(key);
        if (first != entries.end()) {
            const std::string& kept = first->second->name;
            OrvOs::report("package entry left out of " + source + ": " + header.name +
                          (kept == header.name ? " is stored twice, the first is kept"
                                               : " has the key of " + kept + ", which is kept") +
                          "\n");
            continue;
        }
        entries.emplace(key, std::make_shared<FileHeaderEx>(std::move(header)));
        // The map sorts by key, so this list is what preserves the directory's own order for
        // on_entry.
        order.push_back(key);
    }
    return true;
}

// Parses into local containers and moves them into entries_ at the end, so a failed load keeps the
// entries of an earlier one. refusal_ holds the reason for a failure and is emptied at the start.
bool Archive::load_directory() {
    std::map<std::uint32_t, std::shared_ptr<FileHeaderEx>> entries;
    std::vector<std::uint32_t> order;
    refusal_.clear();
    if (from_memory_) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(memory_.data());
        if (!parse_directory(bytes, memory_.size(), memory_.size(), entries, order, refusal_))
            return false;
    } else {
        std::lock_guard<std::mutex> guard(archive_lock());
        FileHandle file(path_);
        struct stat st {};
        if (!file.ok()) {
            refusal_ = errno == ENOENT ? "no such file" : std::string("cannot be opened: ") + std::strerror(errno);
            return false;
        }
        // Asks the open descriptor, not the path, so the check and the reads below concern the
        // same file. A directory can be opened read-only and is stopped here.
        if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
            refusal_ = "not a file";
            return false;
        }
        std::uint64_t total = static_cast<std::uint64_t>(st.st_size);
        unsigned char header[kHeaderSize];
        const std::size_t head = total < kHeaderSize ? static_cast<std::size_t>(total) : kHeaderSize;
        if (!read_at(file.fd(), header, head, 0)) {
            refusal_ = read_failure();
            return false;
        }
        // Compares the claimed directory with the real file size before the vector below is
        // allocated, so a false count cannot ask for more memory than the file is long.
        if (head < kHeaderSize || kHeaderSize + std::uint64_t(get_u32(header + 40)) * kEntrySize > total) {
            // Too short for its header or for its directory: the parse says which.
            parse_directory(header, head, total, entries, order, refusal_);
            return false;
        }
        std::uint64_t count = get_u32(header + 40);
        std::vector<unsigned char> directory(static_cast<std::size_t>(kHeaderSize + count * kEntrySize));
        // Reads the header again along with the entries, because parse_directory expects one block
        // starting at byte 0. It also takes the count from this block and checks it anew, should
        // the file have changed between the two reads.
        if (!read_at(file.fd(), directory.data(), directory.size(), 0)) {
            refusal_ = read_failure();
            return false;
        }
        if (!parse_directory(directory.data(), directory.size(), total, entries, order, refusal_))
            return false;
    }
    entries_ = std::move(entries);
    // Runs after entries_ is in place and the file branch has released the archive lock, so
    // on_entry can look up or read entries without blocking on itself.
    for (std::uint32_t key : order)
        on_entry(key, *entries_.at(key));
    return true;
}

// Returns the inflated bytes in memory from allocate_entry, with keep passed on to it, so how long
// they last depends on that method. On failure the outputs stay null and 0. An unknown key fails
// silently. The lock is held to the end because read_buffer_ and the decompressor are shared.
bool Archive::read_entry(std::uint32_t key, bool keep, char** data, std::uint32_t* size) {
    *data = nullptr;
    *size = 0;
    std::lock_guard<std::mutex> guard(archive_lock());
    auto it = entries_.find(key);
    if (it == entries_.end())
        return false;
    const FileHeaderEx& header = *it->second;
    // Every refusal of a known entry says which entry and why: the caller
    // only sees a missing file.
    const auto refuse = [&](const std::string& why) {
        OrvOs::report("package entry " + header.name + " of " + shown_name() + " cannot be read: " + why + "\n");
        return false;
    };
    const unsigned char* source = &kNoBytes;
    if (from_memory_) {
        if (std::uint64_t(header.stored_offset) + header.stored_size > memory_.size())
            return refuse("its bytes lie past the end of the package");
        if (header.stored_size)
            source = reinterpret_cast<const unsigned char*>(memory_.data()) + header.stored_offset;
    } else {
        FileHandle file(path_);
        if (!file.ok())
            return refuse(std::string("the package cannot be opened: ") + std::strerror(errno));
        // The whole stream is loaded before inflating; the buffer is reused by later reads, and
        // its contents matter only within this call.
        read_buffer_.resize(header.stored_size);
        if (!read_at(file.fd(), read_buffer_.data(), header.stored_size, header.stored_offset))
            return refuse("the package ends before its bytes (it changed since it was mounted)");
        if (header.stored_size)
            source = reinterpret_cast<const unsigned char*>(read_buffer_.data());
    }
    if (std::uint64_t(header.size) > std::uint64_t(header.stored_size) * kMaxInflateRatio)
        return refuse("it claims more bytes than deflate can give");
    char* destination = allocate_entry(header.size, header, keep);
    if (!destination)
        return refuse("no buffer of " + std::to_string(header.size) + " bytes");
    // A damaged stream may leave destination partly written, so it goes back through release_entry
    // before the refusal.
    if (!inflate_exactly(source, header.stored_size, destination, header.size)) {
        release_entry(destination);
        return refuse("its " + std::to_string(header.stored_size) + " stored bytes do not inflate to the " +
                      std::to_string(header.size) + " bytes its directory entry gives");
    }
    *data = destination;
    *size = header.size;
    return true;
}

bool Archive::has_entry(std::uint32_t key) const { return entries_.count(key) != 0; }

// The header belongs to entries_, so the pointer should not be held across another load_directory,
// which replaces the map. Null means the key is unknown.
const Archive::FileHeaderEx* Archive::find_entry(std::uint32_t key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second.get();
}

// Hands back the bytes still compressed, as they lie in the package, and does not check that they
// inflate. Unlike read_entry it reports nothing; out is left empty on failure, but an entry with
// no stored bytes also gives an empty out, so go by the result.
bool Archive::read_stored(std::uint32_t key, std::vector<char>& out) {
    out.clear();
    std::lock_guard<std::mutex> guard(archive_lock());
    auto it = entries_.find(key);
    if (it == entries_.end())
        return false;
    const FileHeaderEx& header = *it->second;
    if (from_memory_) {
        if (std::uint64_t(header.stored_offset) + header.stored_size > memory_.size())
            return false;
        out.assign(memory_.begin() + header.stored_offset, memory_.begin() + header.stored_offset + header.stored_size);
        return true;
    }
    FileHandle file(path_);
    if (!file.ok())
        return false;
    out.resize(header.stored_size);
    if (!read_at(file.fd(), out.data(), header.stored_size, header.stored_offset)) {
        out.clear();
        return false;
    }
    return true;
}

bool Archive::compress_entry(const char* data, std::size_t size, std::vector<char>& out) {
    out.clear();
    // The directory keeps sizes in 32 bits, so larger input could not be recorded.
    if (size > 0xFFFFFFFFu)
        return false;
    // compressBound gives the worst case, which can exceed the input; the buffer is cut to the
    // real length once compress has set it.
    uLongf length = ::compressBound(static_cast<uLong>(size));
    out.resize(length);
    const Bytef* source = size ? reinterpret_cast<const Bytef*>(data) : &kNoBytes;
    int result = ::compress(reinterpret_cast<Bytef*>(out.data()), &length, source, static_cast<uLong>(size));
    if (result != Z_OK) {
        out.clear();
        if (size != 0)
            OrvOs::report("zwrite: error " + std::to_string(result) + "\n");
        return false;
    }
    out.resize(length);
    return true;
}

// Validates before writing, so bad records leave the stream untouched. The directory goes out
// first and can do so because the offsets are already in the records. The stream is taken to stand
// at the start of the package, since position counts from there.
bool Archive::write_package(const std::vector<WriteRecord>& records, std::ostream& out, std::uint32_t slots) {
    if (!validate(records, slots))
        return false;
    char header[kHeaderSize] = {};
    std::memcpy(header, "orvum archive", 13);
    put_u32(header + 32, 0);
    put_u32(header + 36, kVersion);
    put_u32(header + 40, static_cast<std::uint32_t>(records.size()));
    out.write(header, sizeof header);
    for (const auto& r : records) {
        // Starts as zeros, which ends the name and fills the rest of its field.
        char entry[kEntrySize] = {};
        std::memcpy(entry, r.name.data(), r.name.size());
        put_u32(entry + 128, r.stored_offset);
        put_u32(entry + 132, r.size);
        put_u32(entry + 136, r.stored_size);
        out.write(entry, sizeof entry);
    }
    // Blank entries fill the unused slots: 10 slots and 3 records leave 7. The subtraction cannot
    // go below zero because validate has limited the record count.
    write_zeros(out, std::uint64_t(slots - records.size()) * kEntrySize);
    std::uint64_t position = data_start(slots);
    for (const auto& r : records) {
        // Fills the gap up to the chosen offset: from position 5000 to offset 5120 that is 120
        // zeros. Without it the data would land earlier than the directory says.
        if (r.stored_offset != 0 && r.stored_offset > position) {
            write_zeros(out, r.stored_offset - position);
            position = r.stored_offset;
        }
        OrvOs::report(" * writing: " + r.name);
        if (r.stored_size)
            out.write(r.stored->data(), r.stored_size);
        position += r.stored_size;
        OrvOs::report(" DONE\n");
    }
    out.flush();
    return static_cast<bool>(out);
}

// Writes beside the target and renames at the end, so a failure part way leaves an existing
// package at path as it was. Two writers must not share a path, as they would share the temporary
// file too.
bool Archive::write_package_file(const std::vector<WriteRecord>& records, const std::string& path,
                                 std::uint32_t slots) {
    // write_package validates again; doing it here as well means that refused records do not even
    // create the temporary file.
    if (!validate(records, slots))
        return false;
    std::string temporary = path + ".writing";
    bool ok = false;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out)
            ok = write_package(records, out, slots);
        // Closing flushes what is still buffered, so a full disk may show up only here; the result
        // is therefore checked after it and before the rename.
        out.close();
        ok = ok && !out.fail();
    }
    // rename replaces an existing file in one step, and a reader that already has the old one open
    // goes on reading the old bytes.
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    std::remove(temporary.c_str());
    OrvOs::report("package could not be written " + path + "\n");
    return false;
}

}  // namespace OrvFS
