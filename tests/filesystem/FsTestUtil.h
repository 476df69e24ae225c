// Fixtures for the file system tests: a temporary folder per test, a real
// connector from libOrvFileSystem.so, and a small independent package writer
// so the reader is tested against bytes it did not produce itself.
#pragma once

#include "OrvFS/FileSystemConnector.h"
#include "OrvFS/PathHash.h"
#include "ReportCapture.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fstest {

namespace stdfs = std::filesystem;

// Gives each test a connector that works inside its own folder, with helpers to prepare input and
// inspect results. A test writes files or package bytes, mounts them through fs, then checks
// either through the connector with contents, list and footprint, or directly on disk with
// read_file. make_package builds an archive as a 44-byte header, a directory of 140-byte slots and
// the stored bytes, and parse_directory reads that directory back.
inline void write_file(const std::string& path, const std::string& bytes) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as an empty string, just like an empty one, so a test that cares about the
// difference also has to check that the file exists.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Records every on_file_modified.
struct RecordingCallbacks : OrvFS::FileSystemCallbacks {
    std::vector<std::string> modified;
    std::vector<int> flags;
    // Both vectors grow together, so modified[i] and flags[i] describe the same call.
    void on_file_modified(OrvFS::FileInfo& info) override {
        modified.push_back(info.path);
        flags.push_back(info.modified);
    }
};

// Collects listings as "path" strings.
inline void collect_path(OrvFS::FileInfo* info, void* user) {
    // The user pointer must be a std::vector<std::string>, as list and list_mount pass it; the
    // cast cannot check that.
    static_cast<std::vector<std::string>*>(user)->push_back(info->path);
}

class FsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = OrvTestSupport::TempFolder("orvfs_test_");
        root = folder.string();
        ASSERT_FALSE(root.empty());
        // Set in the environment before the connector is made and initialized, so the roaming
        // folder is created inside the test's folder and not in the user's home.
        roaming_home = root + "/xdg";
        ::setenv("XDG_DATA_HOME", roaming_home.c_str(), 1);
        fs = new_filesystem(&callbacks);
        ASSERT_NE(fs, nullptr);
        fs->initialize();
    }
    void TearDown() override {
        // Null when SetUp stopped early or the test deleted the connector itself. The folder is
        // removed afterwards, once the connector no longer has files open in it.
        if (fs)
            delete_filesystem(fs);
        folder.remove();
    }

    std::string roaming() const { return roaming_home + "/Tasmorin"; }

    std::vector<std::string> list(const char* filter = "") {
        std::vector<std::string> out;
        fs->list_files("", filter, &collect_path, &out);
        return out;
    }
    std::vector<std::string> list_mount(const char* filter = "") {
        std::vector<std::string> out;
        fs->list_mount_files(filter, &collect_path, &out);
        return out;
    }

    // Whole-file contents through open, or "<missing>".
    std::string contents(const std::string& path) {
        // The buffer is not closed here, so it still counts in footprint until update_cache has
        // run twice.
        OrvFS::File f;
        fs->open(f, path.c_str(), false);
        if (f.hash == 0)
            return "<missing>";
        return std::string(f.data, f.size);
    }

    std::string footprint() {
        // Has to exist before the print call, because it collects the report lines made during its
        // lifetime.
        OrvTestSupport::ReportCapture reports;
        fs->print_memory_footprint();
        return reports.take();
    }

    OrvTestSupport::TempFolder folder;
    std::string root;
    std::string roaming_home;
    RecordingCallbacks callbacks;
    OrvFS::FileSystemConnector* fs = nullptr;
};

// --- an independent package writer and reader for the tests -------------

struct RawEntry {
    RawEntry(std::string n, std::string d) : name(std::move(n)), data(std::move(d)) {}
    std::string name;
    std::string data;          // uncompressed contents
    bool compress = true;      // false: stored bytes are `raw`
    std::string raw;           // stored bytes when compress is false
    // For this and the two fields below, a negative value means the real number is written. Zero
    // or more replaces it, which lets a test build a directory that contradicts its contents.
    std::int64_t offset = -1;  // override of stored_offset
    std::int64_t size = -1;    // override of size
    std::int64_t stored_size = -1;
};

// Stores the lowest byte first: 0x01020304 becomes 04 03 02 01. It overwrites in place, so s must
// already reach at + 4.
inline void put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::uint32_t get32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    // Going through unsigned char matters where char is signed: 0x80 would otherwise widen to
    // 0xFFFFFF80 and spoil the higher bytes.
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

inline std::string zlib_compress(const std::string& data) {
    // Holds the buffer's capacity going in and the compressed length coming out, hence the resize
    // afterwards.
    uLongf n = compressBound(data.size());
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()), data.size());
    out.resize(n);
    return out;
}

// A package with `slots` directory slots (defaults to the entry count).
inline std::string make_package(const std::vector<RawEntry>& entries, std::int64_t count_override = -1,
                                std::uint32_t slots = 0) {
    if (slots < entries.size())
        slots = static_cast<std::uint32_t>(entries.size());
    // Unused slots stay zero. Two entries with slots = 3 give 44 + 3 * 140 = 464 bytes, and the
    // first stored data starts at offset 464.
    std::string out(44 + slots * 140, '\0');
    std::memcpy(out.data(), "orvum archive", 13);
    put32(out, 36, 9);
    put32(
        out, 40,
        count_override >= 0 ? static_cast<std::uint32_t>(count_override) : static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const RawEntry& e = entries[i];
        // Raw bytes go in untouched, but the size field below still comes from data unless it is
        // overridden.
        std::string stored = e.compress ? zlib_compress(e.data) : e.raw;
        // Read before the append, while the end of the archive is still where this entry's bytes
        // will begin.
        std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        out += stored;
        std::size_t at = 44 + i * 140;
        // Names are cut at 128 bytes, and one that fills the field has no terminating zero. That
        // is why parse_directory limits its search with strnlen.
        std::memcpy(out.data() + at, e.name.data(), std::min<std::size_t>(e.name.size(), 128));
        put32(out, at + 128, e.offset >= 0 ? static_cast<std::uint32_t>(e.offset) : offset);
        put32(out, at + 132,
              e.size >= 0 ? static_cast<std::uint32_t>(e.size) : static_cast<std::uint32_t>(e.data.size()));
        put32(
            out, at + 136,
            e.stored_size >= 0 ? static_cast<std::uint32_t>(e.stored_size) : static_cast<std::uint32_t>(stored.size()));
    }
    return out;
}

struct ParsedEntry {
    std::string name;
    std::uint32_t offset, size, stored_size;
};

inline std::vector<ParsedEntry> parse_directory(const std::string& package) {
    std::vector<ParsedEntry> out;
    if (package.size() < 44)
        return out;
    std::uint32_t count = get32(package, 40);
    // The count in the header may claim more than the package holds, so the loop also stops at the
    // first slot that does not fit whole.
    for (std::uint32_t i = 0; i < count && 44 + (i + 1) * 140 <= package.size(); ++i) {
        std::size_t at = 44 + i * 140;
        ParsedEntry e;
        e.name = std::string(package.c_str() + at, strnlen(package.c_str() + at, 128));
        e.offset = get32(package, at + 128);
        e.size = get32(package, at + 132);
        e.stored_size = get32(package, at + 136);
        out.push_back(e);
    }
    return out;
}

using OrvTestSupport::reports_of;

}  // namespace fstest
