// The package archive: reader of one package (a file or a block in memory)
// and writer of the byte format. Layout, all integers u32 little-endian:
//   0    header, 44 bytes: title "orvum archive" zero-filled to 32, reserved 0,
//        version 9, count
//   44   count entries of 140 bytes: name[128] (zero-terminated), stored_offset
//        (0 = empty slot), size (inflated), stored_size; then zero slots up to
//        the reserved directory size (4096 slots in files, count in streams)
//   ...  each entry's stored bytes: one zlib stream from compress() at the
//        default level, gaps between entries zero-filled.
// The reader trusts nothing in the bytes: a directory that promises more
// entries than the bytes hold, an entry outside the block or inside the
// directory, or a size no deflate stream of that length can yield fails the
// whole load; an inflate that yields a different size fails the read. Reads
// inflate with libdeflate when the build has it, else with zlib.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace OrvFS {

namespace PackageFormat {
constexpr std::uint32_t kHeaderSize = 44;
constexpr std::uint32_t kEntrySize = 140;
constexpr std::uint32_t kNameSize = 128;
constexpr std::uint32_t kFileSlots = 4096;
constexpr std::uint32_t kVersion = 9;
// deflate cannot expand beyond 1032 bytes per stored byte.
constexpr std::uint64_t kMaxInflateRatio = 1032;
// The largest inflated entry by default: of a package on disk, and of one
// received as text (scripts, small data), which anyone may send.
constexpr std::uint32_t kDefaultLocalEntryLimit = 256u << 20;
constexpr std::uint32_t kDefaultReceivedEntryLimit = 16u << 20;
constexpr std::uint32_t data_start(std::uint32_t slots) { return kHeaderSize + slots * kEntrySize; }
}  // namespace PackageFormat

class Archive {
public:
    struct FileHeaderEx {
        std::string name;
        std::uint32_t stored_offset = 0;
        std::uint32_t size = 0;
        std::uint32_t stored_size = 0;
    };

    // One entry as the writer puts it down; stored may be null for an empty slot.
    struct WriteRecord {
        std::string name;
        std::uint32_t stored_offset = 0;
        std::uint32_t size = 0;
        std::uint32_t stored_size = 0;
        const std::vector<char>* stored = nullptr;
    };

    Archive(std::string path, std::string target);
    Archive(const void* data, std::size_t size, std::string target);
    virtual ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // The buffer an entry is inflated into; release_entry takes back one that
    // turned out to hold no sound entry.
    virtual char* allocate_entry(std::uint32_t size, const FileHeaderEx& header, bool keep);
    virtual void release_entry(char* data);
    // Called once for every distinct key of a directory that loaded.
    virtual void on_entry(std::uint32_t key, const FileHeaderEx& header);

    std::uint32_t key_of(const std::string& stored_name) const;

    // Reads the directory (file under the archive lock, or the held bytes).
    // On success the entry map is the new directory (duplicates: the first
    // wins, with a line) and on_entry runs for each key; on failure nothing
    // changes and refusal() says which check failed.
    bool load_directory();
    const std::string& refusal() const { return refusal_; }

    // Inflates an entry into a buffer from allocate_entry; false (and no
    // buffer left behind) when the key is unknown or the bytes are unsound,
    // the latter with a line naming the entry.
    bool read_entry(std::uint32_t key, bool keep, char** data, std::uint32_t* size);
    bool has_entry(std::uint32_t key) const;
    const FileHeaderEx* find_entry(std::uint32_t key) const;
    // The entry's stored bytes, unchanged (for copying into a new package).
    bool read_stored(std::uint32_t key, std::vector<char>& out);

    // zlib compress() at the default level; false only when zlib fails.
    static bool compress_entry(const char* data, std::size_t size, std::vector<char>& out);

    // Writes header, directory (slots entries) and data for records sorted by
    // stored offset. Checks everything first: a name of 128 bytes or more,
    // more records than slots, an entry inside the directory or over the one
    // before it ("negative padding") fails without writing a byte. false also
    // when the stream fails.
    static bool write_package(const std::vector<WriteRecord>& records, std::ostream& out, std::uint32_t slots);
    // The same into the file at path, through a temporary file renamed into
    // place, so a failed write never leaves a damaged package behind.
    static bool write_package_file(const std::vector<WriteRecord>& records, const std::string& path,
                                   std::uint32_t slots);

    // Entries that inflate beyond this many bytes are left out of the
    // directory (one line each); set before load_directory.
    void set_entry_limit(std::uint32_t bytes) { entry_limit_ = bytes; }
    // The name lines give a package in memory (its path names one on disk).
    void set_memory_name(std::string name) { memory_name_ = std::move(name); }
    const std::string& shown_name() const { return from_memory_ ? memory_name_ : path_; }
    const std::string& path() const { return path_; }
    const std::string& target() const { return target_; }
    bool in_memory() const { return from_memory_; }
    std::size_t entry_count() const { return entries_.size(); }

private:
    bool parse_directory(const unsigned char* bytes, std::size_t available, std::uint64_t total,
                         std::map<std::uint32_t, std::shared_ptr<FileHeaderEx>>& entries,
                         std::vector<std::uint32_t>& order, std::string& why) const;

    std::vector<char> compression_buffer_;
    std::vector<char> read_buffer_;
    std::map<std::uint32_t, std::shared_ptr<FileHeaderEx>> entries_;
    std::string path_;
    std::vector<char> memory_;
    bool from_memory_ = false;
    std::string target_;
    std::uint32_t entry_limit_ = PackageFormat::kDefaultLocalEntryLimit;
    std::string refusal_;
    std::string memory_name_;
};

}  // namespace OrvFS
