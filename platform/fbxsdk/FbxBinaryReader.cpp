// Binary FBX 7.x: a 27-byte header, then records. Each record header gives
// the record's end offset, its value count and the byte length of its value
// list (32-bit fields before 7500, 64-bit from 7500) and its name; children
// follow the values up to the end offset, closed by an all-zero header. The
// top level is closed the same way, then a footer follows.
#include "fbxsdk/FbxDocument.h"

#include <zlib.h>
#include <algorithm>
#include <cstring>
#include <type_traits>

namespace OrvFbxSdk {
namespace {

// Twenty visible characters, so the array's own terminator is byte 20. read_binary compares all
// twenty, while read_document compares only 18, leaving out the two trailing spaces.
constexpr char kMagic[] = "Kaydara FBX Binary  ";
// 20 magic bytes, the three bytes 0, 0x1A, 0, and a 4-byte version at offset 23.
constexpr std::size_t kHeaderSize = 27;

// One reader serves one file: the deflate budget in `inflated` adds up over all of its arrays. It
// borrows the bytes and the error string, so both must outlive it.
class BinaryReader {
public:
    BinaryReader(const std::uint8_t* data, std::size_t size, std::uint32_t version, std::string& error)
        : data(data), size(size), wide(version >= 7500), error(error) {}

    // Reads sibling records from pos, recursing for their children, until an all-zero header. On
    // success pos stands just behind that header. On failure out keeps the siblings completed so
    // far.
    bool read_list(std::size_t& pos, std::size_t end, int depth, std::vector<Record>& out, bool need_close) {
        // Three fields of 8 or 4 bytes plus one byte of name length: 3 * 8 + 1 = 25, 3 * 4 + 1 =
        // 13.
        const std::size_t header = wide ? 25 : 13;
        while (pos < end) {
            if (end - pos < header)
                return fail("record header at offset ", pos, " runs past its parent");
            std::uint64_t end_offset = field(pos);
            std::uint64_t count = field(pos + (wide ? 8 : 4));
            std::uint64_t list_length = field(pos + (wide ? 16 : 8));
            std::uint8_t name_length = data[pos + header - 1];
            if (end_offset == 0) {
                if (count != 0 || list_length != 0 || name_length != 0)
                    return fail("malformed closing record at offset ", pos, "");
                // Returns at the first closing header without looking at what follows; the caller
                // compares pos with the end it expected.
                pos += header;
                return true;
            }
            // The top level is depth 0, so records may stand at depths 0 to 63. The test comes
            // after the closing record's, so a record at depth 63 may still hold an empty, closed
            // child list.
            if (depth >= kMaxDepth)
                return fail("records nest deeper than 64 at offset ", pos, "");
            std::size_t start = pos;
            std::size_t values = pos + header + name_length;
            // The order matters: end_offset >= values must hold before the subtraction, or it
            // would wrap. Passing also proves that the name and the value list lie inside the
            // parent. End offsets count from the start of the file, not from the record.
            if (end_offset > end || end_offset < values || list_length > end_offset - values)
                return fail("record at offset ", start, " has an end offset outside its parent");
            Record record;
            record.name.assign(reinterpret_cast<const char*>(data + pos + header), name_length);
            std::size_t values_end = values + static_cast<std::size_t>(list_length);
            // Each value needs at least its type byte, so a larger count cannot be true. Testing
            // it here keeps a forged count from driving the resize below.
            if (count > list_length)
                return fail("record at offset ", start, " claims more values than bytes");
            record.properties.resize(static_cast<std::size_t>(count));
            std::size_t at = values;
            for (auto& property : record.properties)
                if (!read_property(at, values_end, property))
                    return false;
            // The values must use up the list exactly, as the children are looked for right behind
            // it.
            if (at != values_end)
                return fail("value list of the record at offset ", start, " has a wrong length");
            std::size_t child = values_end;
            // A record that ends with its values is a leaf and needs no closing header. Bytes left
            // over must form a closed child list.
            if (child < end_offset) {
                if (!read_list(child, static_cast<std::size_t>(end_offset), depth + 1, record.children, true))
                    return false;
                if (child != end_offset)
                    return fail("children of the record at offset ", start, " end before the record");
            }
            out.push_back(std::move(record));
            // end_offset is at least a header's length past the old pos, so the loop advances on
            // each pass and cannot hang.
            pos = static_cast<std::size_t>(end_offset);
        }
        if (need_close)
            return fail("record list without its closing record before offset ", end, "");
        return true;
    }

private:
    // Copies with memcpy because fields stand at unaligned offsets. The bytes are taken in host
    // order, which matches the file on little-endian machines. The caller must have checked that
    // the field lies within the data.
    std::uint64_t field(std::size_t at) const {
        if (wide) {
            std::uint64_t v;
            std::memcpy(&v, data + at, 8);
            return v;
        }
        std::uint32_t v;
        std::memcpy(&v, data + at, 4);
        return v;
    }

    template <typename T>
    bool scalar(std::size_t& at, std::size_t end, T& value) {
        // Callers keep at <= end, so the difference cannot wrap; at + sizeof(T) is never formed
        // before the test.
        if (end - at < sizeof(T))
            return fail("value at offset ", at, " runs past its record");
        std::memcpy(&value, data + at, sizeof(T));
        at += sizeof(T);
        return true;
    }

    // Reads one type byte and the payload it announces, leaving at behind both. It expects a fresh
    // Property: the integer cases do not set kind and rely on its default, Integer.
    bool read_property(std::size_t& at, std::size_t end, Property& out) {
        if (at >= end)
            return fail("missing value at offset ", at, "");
        const char type = static_cast<char>(data[at++]);
        switch (type) {
            case 'C': {
                std::uint8_t v = 0;
                if (!scalar(at, end, v))
                    return false;
                // Any nonzero byte becomes 1.
                out.integer = v != 0;
                return true;
            }
            case 'Y': {
                std::int16_t v = 0;
                if (!scalar(at, end, v))
                    return false;
                out.integer = v;
                return true;
            }
            case 'I': {
                std::int32_t v = 0;
                if (!scalar(at, end, v))
                    return false;
                out.integer = v;
                return true;
            }
            case 'L':
                return scalar(at, end, out.integer);
            case 'F': {
                float v = 0;
                if (!scalar(at, end, v))
                    return false;
                out.kind = Property::Kind::Real;
                out.real = v;
                return true;
            }
            case 'D':
                out.kind = Property::Kind::Real;
                return scalar(at, end, out.real);
            case 'S':
            case 'R': {
                std::uint32_t length = 0;
                if (!scalar(at, end, length))
                    return false;
                // Compared with the bytes left, so that no sum can overflow. The length also rules
                // the copy, so zero bytes inside the text are kept.
                if (length > end - at)
                    return fail("text at offset ", at, " runs past its record");
                out.kind = type == 'S' ? Property::Kind::Text : Property::Kind::Raw;
                out.text.assign(reinterpret_cast<const char*>(data + at), length);
                at += length;
                return true;
            }
            case 'f':
                return read_array<float>(at, end, out);
            case 'd':
                return read_array<double>(at, end, out);
            case 'l':
                return read_array<std::int64_t>(at, end, out);
            case 'i':
                return read_array<std::int32_t>(at, end, out);
            // Both are read as unsigned bytes and keep their values 0 to 255; unlike the scalar
            // 'C', they are not reduced to 0 or 1.
            case 'b':
            case 'c':
                return read_array<std::uint8_t>(at, end, out);
            default:
                return fail("unknown value type at offset ", at - 1, "");
        }
    }

    // An array is three 32-bit fields (element count, encoding, stored byte count) and then the
    // stored bytes. Elements of type T are widened to 64-bit integers or doubles.
    template <typename T>
    bool read_array(std::size_t& at, std::size_t end, Property& out) {
        std::uint32_t length = 0, encoding = 0, stored = 0;
        if (!scalar(at, end, length) || !scalar(at, end, encoding) || !scalar(at, end, stored))
            return false;
        if (stored > end - at)
            return fail("array at offset ", at, " runs past its record");
        // Multiplied in 64 bits: 536870912 doubles take 4294967296 bytes, which would be 0 in 32
        // bits.
        const std::uint64_t bytes = std::uint64_t(length) * sizeof(T);
        // Counts the elements at their size in the file, before widening. Tested before any buffer
        // is sized, and it also keeps the size within zlib's 32-bit counters.
        if (bytes > kMaxArrayBytes)
            return fail("array at offset ", at, " is larger than 256 MiB");
        const std::uint8_t* source = data + at;
        if (encoding == 0) {
            if (stored != bytes)
                return fail("raw array at offset ", at, " has a wrong byte count");
        } else if (encoding == 1) {
            // The budget is the file's: one well-compressed array (a run of
            // zeros) may pass 64:1 as long as the whole file stays within it.
            if (bytes > kMaxInflateRatio * size - std::min(inflated, kMaxInflateRatio * size))
                return fail("deflated arrays at offset ", at, " claim more than 64 times the file's size");
            // Charged before inflating. With a 1000-byte file the budget is 64000; once 60000 are
            // used, an array of 5000 is refused because only 4000 remain.
            inflated += bytes;
            // The buffer is reused from array to array, so source stays valid only until the next
            // deflated one; convert copies the elements out before that.
            scratch.resize(static_cast<std::size_t>(bytes));
            if (!inflate_exact(source, stored, scratch.data(), scratch.size()))
                return fail("deflated array at offset ", at, " does not inflate to its declared size");
            source = scratch.data();
        } else {
            return fail("array at offset ", at, " has an unknown encoding");
        }
        // Moves by the stored size, not the inflated one, as at counts bytes of the file.
        at += stored;
        constexpr bool integral = std::is_integral_v<T>;
        out.kind = integral ? Property::Kind::IntArray : Property::Kind::RealArray;
        auto convert = [&](auto& target) {
            target.resize(length);
            for (std::uint32_t i = 0; i < length; ++i) {
                T v;
                std::memcpy(&v, source + std::size_t(i) * sizeof(T), sizeof(T));
                target[i] = static_cast<typename std::decay_t<decltype(target)>::value_type>(v);
            }
        };
        if constexpr (integral)
            convert(out.ints);
        else
            convert(out.reals);
        return true;
    }

    // Inflates a zlib stream and succeeds only if it ends after exactly out_size bytes; both
    // shorter and longer output fail.
    static bool inflate_exact(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size) {
        z_stream stream{};
        if (inflateInit(&stream) != Z_OK)
            return false;
        stream.next_in = const_cast<Bytef*>(in);
        stream.avail_in = static_cast<uInt>(in_size);
        // One spare byte shows a stream that would give more than declared.
        std::uint8_t spare;
        // An empty array still gets one byte of room, so zlib has a valid output pointer. The
        // stream must then end with total_out at 0.
        stream.next_out = out_size ? out : &spare;
        stream.avail_out = static_cast<uInt>(out_size ? out_size : 1);
        int result = inflate(&stream, Z_FINISH);
        bool ok = false;
        if (result == Z_STREAM_END) {
            ok = stream.total_out == out_size;
        } else if (result == Z_BUF_ERROR && stream.avail_out == 0 && out_size) {
            // Output full: exact only when the stream ends right here.
            stream.next_out = &spare;
            // With the output full, the stream may still have its end marker and checksum to read.
            // If it ends now without writing, the size was exact; a byte written to spare makes
            // total_out one too large.
            stream.avail_out = 1;
            ok = inflate(&stream, Z_FINISH) == Z_STREAM_END && stream.total_out == out_size;
        }
        inflateEnd(&stream);
        return ok;
    }

    // Returns false so that a check can report and leave in one statement. Callers pass the false
    // on without a new message, so the innermost reason survives.
    bool fail(const char* what, std::size_t offset, const char* tail) {
        error = std::string(what) + std::to_string(offset) + tail;
        return false;
    }

    const std::uint8_t* data;
    std::size_t size;
    bool wide;
    std::string& error;
    std::vector<std::uint8_t> scratch;
    std::uint64_t inflated = 0;
};

}  // namespace

// A bad header or version leaves out untouched. A later failure leaves it partly filled, so its
// contents count only when this returns true.
bool read_binary(const std::uint8_t* data, std::size_t size, Document& out, std::string& error) {
    if (size < kHeaderSize || std::memcmp(data, kMagic, 20) != 0 || data[20] != 0 || data[21] != 0x1A ||
        data[22] != 0) {
        error = "not a binary FBX file";
        return false;
    }
    std::uint32_t version;
    std::memcpy(&version, data + 23, 4);
    if (version < 7000 || version >= 8000) {
        error = "unsupported binary FBX version " + std::to_string(version);
        return false;
    }
    out.binary = true;
    out.version = version;
    out.root = Record{};
    BinaryReader reader(data, size, version, error);
    std::size_t pos = kHeaderSize;
    // Size is the end of the top-level list too, but the list must close itself; pos then marks
    // where the footer area begins.
    if (!reader.read_list(pos, size, 0, out.root.children, true))
        return false;
    // A file cut inside its footer is cut all the same.
    static constexpr std::uint8_t kFooter[16] = {0xf8, 0x5a, 0x8c, 0x6a, 0xde, 0xf5, 0xd9, 0x7e,
                                                 0xec, 0xe9, 0x0c, 0xe3, 0x75, 0x8f, 0x29, 0x0b};
    // The first test keeps the 16 bytes from overlapping the records. Bytes between the closing
    // record and these 16 are not examined.
    if (size - pos < sizeof kFooter || std::memcmp(data + size - sizeof kFooter, kFooter, sizeof kFooter) != 0) {
        error = "file ends before its footer";
        return false;
    }
    return true;
}

// Linear search; the pointer refers into children and is lost when that vector reallocates.
const Record* Record::find(std::string_view child) const {
    for (const auto& record : children)
        if (record.name == child)
            return &record;
    return nullptr;
}

bool read_document(const void* data, std::size_t size, Document& out, std::string& error) {
    if (!data && size) {
        error = "no bytes";
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // A file with only the last two magic spaces damaged still goes to the binary reader and gets
    // its error, instead of being parsed as text. Null with size 0 skips the compare.
    if (size >= 18 && std::memcmp(bytes, kMagic, 18) == 0)
        return read_binary(bytes, size, out, error);
    return read_ascii(static_cast<const char*>(data), size, out, error);
}

}  // namespace OrvFbxSdk
