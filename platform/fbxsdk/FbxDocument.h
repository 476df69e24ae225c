// The record tree of an FBX file, binary or ASCII, and the one entry that
// reads either into it.
//
// An FBX file is a tree of named records, each with a list of typed values
// and a list of child records. Binary files (version 7.x) store the records
// with their end offsets (32-bit before 7500, 64-bit from 7500) and arrays raw
// or deflated; ASCII files write the same tree as "Name: values { ... }".
// Both readers trust nothing: offsets, lengths, counts and array sizes are
// checked against the bytes, nesting is limited, and a failed check makes the
// whole read fail with a one-line reason. The reader never writes a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace OrvFbxSdk {

// One value of a record. Scalars keep their integer or real value, texts
// and raw blobs their bytes; arrays go to `reals` (float and double arrays)
// or `ints` (bool, 32- and 64-bit integer arrays).
// A file's real as an integer: out-of-range values saturate and NaN is 0, as
// the plain conversion is undefined for them.
inline std::int64_t saturated_integer(double value) {
    if (!(value == value))
        return 0;
    if (value >= 9223372036854775808.0)
        return INT64_MAX;
    if (value < -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<std::int64_t>(value);
}

struct Property {
    enum class Kind : std::uint8_t { Integer, Real, Text, Raw, IntArray, RealArray };
    Kind kind = Kind::Integer;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;
    std::vector<double> reals;
    std::vector<std::int64_t> ints;

    bool is_number() const { return kind == Kind::Integer || kind == Kind::Real; }
    bool is_array() const { return kind == Kind::IntArray || kind == Kind::RealArray; }
    std::int64_t as_integer() const { return kind == Kind::Real ? saturated_integer(real) : integer; }
    double as_real() const { return kind == Kind::Real ? real : static_cast<double>(integer); }
    std::size_t array_size() const { return kind == Kind::IntArray ? ints.size() : reals.size(); }
    // Array element i as a real (i < array_size()).
    double real_at(std::size_t i) const { return kind == Kind::IntArray ? static_cast<double>(ints[i]) : reals[i]; }
    std::int64_t int_at(std::size_t i) const { return kind == Kind::IntArray ? ints[i] : saturated_integer(reals[i]); }
};

struct Record {
    std::string name;
    std::vector<Property> properties;
    std::vector<Record> children;

    // The first child of that name; null when there is none.
    const Record* find(std::string_view child) const;
};

struct Document {
    bool binary = false;
    std::uint32_t version = 0;  // 7400, 7500, ...; from the header (binary) or FBXHeaderExtension (ASCII)
    Record root;                // its children are the file's top-level records
};

// Limits every reader applies.
inline constexpr int kMaxDepth = 64;
inline constexpr std::uint64_t kMaxArrayBytes = 256ull << 20;
// Deflated arrays of one file inflate to at most this many times its size.
inline constexpr std::uint64_t kMaxInflateRatio = 64;

// Reads an FBX file held in memory. False with `error` set to one line when
// the bytes are no FBX file of a supported version or fail a check.
bool read_document(const void* data, std::size_t size, Document& out, std::string& error);

// Split by format; read_document picks one from the header.
bool read_binary(const std::uint8_t* data, std::size_t size, Document& out, std::string& error);
bool read_ascii(const char* data, std::size_t size, Document& out, std::string& error);

}  // namespace OrvFbxSdk
