// Reading every entry of a package of 3000 files (about 100 MB inflated):
//   orvum    - the file system: stream open, read (inflate into a cache
//              buffer), close, for each entry
//   zlib     - uncompress() of the same stored bytes already in memory: the
//              floor any package reader can reach
//   physfs   - PhysicsFS reading the same files from a zip of them
// Prints the times and the ratios to zlib's uncompress, then the figure with
// its target as "<name>: <ratio>x": PhysicsFS's time over ours (above 1 when
// ours is faster).
#include "BenchQuick.h"
#include "TempFolder.h"

#include "OrvFS/FileSystemConnector.h"

#include <benchmark/benchmark.h>
#include <physfs.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

// The zip writer stores the entry count in 16 bits, so this must stay at or below 65535.
constexpr int kFiles = 3000;

struct NoCallbacks : OrvFS::FileSystemCallbacks {
    void on_file_modified(OrvFS::FileInfo&) override {}
};

// One package entry, as set_up reads it back from the package's own table. size is the inflated
// length: the zlib loop sizes its output by it, and the other two loops check their results
// against it.
struct Entry {
    std::string name;
    std::uint32_t size = 0;
    std::vector<unsigned char> stored;  // the package's zlib stream
};

// Everything the three benchmarks share. set_up fills it before the first run, and the benchmarks
// only read entries and total.
struct Fixture {
    OrvTestSupport::TempFolder folder{"orv_bench_package_"};
    std::string dir;
    std::string package;
    std::string zip;
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    // The file system is given a pointer to this member, so the Fixture has to outlive fs.
    NoCallbacks callbacks;
    OrvFS::FileSystemConnector* fs = nullptr;
};

Fixture* g = nullptr;

// Text-like content: words from a small vocabulary, so it compresses about
// as well as scripts and shader sources do.
std::string make_content(std::size_t size, std::uint32_t seed) {
    static const char* words[] = {"local",    "function", "return", "end", "if", "then", "scene",
                                  "instance", "texture",  "model",  "=",   "(",  ")",    "{",
                                  "}",        "0.5",      "true",   "nil", "\n"};
    std::string s;
    // The loop can overshoot size by at most 13 bytes: the longest word has 8 characters, the
    // space is one more and the number has up to 5 digits. The spare 16 therefore avoid a
    // reallocation.
    s.reserve(size + 16);
    while (s.size() < size) {
        // A linear congruential step whose unsigned wrap-around is intended. The same seed gives
        // the same text on each run. Seed 0 becomes 2531011; shifted right by 16 that is 38, and
        // 38 % 19 picks word 0, "local".
        seed = seed * 214013u + 2531011u;
        s += words[(seed >> 16) % (sizeof words / sizeof *words)];
        s += ' ';
        if ((seed >> 8) % 7 == 0)
            s += std::to_string(seed % 100000);
    }
    // Cuts the overshoot, possibly in mid-word, so the file has exactly the requested size.
    s.resize(size);
    return s;
}

// Low byte first, the byte order zip uses whatever the host's order is: 0x0304 is stored as 04 03.
void put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(s, static_cast<std::uint16_t>(v >> 16));
}

std::string raw_deflate(const std::string& data) {
    z_stream z{};
    // Negative window bits make zlib emit a bare deflate stream without its header and checksum,
    // which is the form a zip entry holds.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound is asked for after deflateInit2 because it depends on the stream's settings. With
    // that much room a single Z_FINISH call can complete the stream.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A plain zip (deflate, no extras) of the files, for PhysicsFS.
void write_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files) {
    // One pass builds both parts: out takes each local header with its data, while central
    // collects the directory records that are appended after the last file.
    std::string out, central;
    for (const auto& [name, data] : files) {
        std::uint32_t crc =
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
        std::string packed = raw_deflate(data);
        // Taken before the local header is written, since the directory record must point at the
        // header's first byte.
        std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        // Method 8 is deflate, matching what raw_deflate produced.
        put16(out, 8);
        put16(out, 0);
        // A packed date with month 1 and day 1 (1 << 5 | 1), as zero is not a valid month or day.
        put16(out, 0x21);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(packed.size()));
        put32(out, static_cast<std::uint32_t>(data.size()));
        put16(out, static_cast<std::uint16_t>(name.size()));
        put16(out, 0);
        out += name;
        out += packed;
        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, 0);
        put16(central, 8);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(packed.size()));
        put32(central, static_cast<std::uint32_t>(data.size()));
        put16(central, static_cast<std::uint16_t>(name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += name;
    }
    // Must be read before central is appended; afterwards out.size() would give the end of the
    // directory, not its start.
    std::uint32_t central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The count is written twice: entries on this disk and entries in total, equal for a
    // single-volume archive.
    put16(out, static_cast<std::uint16_t>(files.size()));
    put16(out, static_cast<std::uint16_t>(files.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, 0);
    std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
}

// The inverse of put32. The cast to unsigned char stops bytes from 0x80 up from being
// sign-extended into the higher bits. The caller must keep at + 3 inside the string.
std::uint32_t get32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

void set_up() {
    g = new Fixture;
    g->dir = g->folder.string();
    std::string src = g->dir + "/src";
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < kFiles; ++i) {
        // Sizes spread over 4096 to 65535 bytes in a fixed pattern: file 0 has 4096, file 1 has
        // 12015, and file 8 wraps round to 6008.
        std::size_t size = 4096 + (static_cast<std::size_t>(i) * 7919u) % 61440u;
        std::string name = "dir" + std::to_string(i % 40) + "/file" + std::to_string(i) + ".lua";
        std::string data = make_content(size, static_cast<std::uint32_t>(i));
        stdfs::create_directories(stdfs::path(src + "/" + name).parent_path());
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the folder is mounted and packed.
        std::ofstream(src + "/" + name, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        g->total += data.size();
        files.emplace_back(name, std::move(data));
    }
    g->zip = g->dir + "/files.zip";
    write_zip(g->zip, files);

    g->package = g->dir + "/files.orvum.package";
    g->fs = new_filesystem(&g->callbacks);
    // With no buffer, whatever is written to std::cout is dropped until the saved one is put back,
    // which keeps the benchmark's output clean.
    std::streambuf* saved = std::cout.rdbuf(nullptr);
    g->fs->mount(src.c_str(), "", false);
    g->fs->save_package(g->package.c_str(), "", src.c_str(), nullptr);
    g->fs->clear();
    std::cout.clear();
    std::cout.rdbuf(saved);
    if (!g->fs->mount(g->package.c_str(), "", false)) {
        std::fprintf(stderr, "package could not be built\n");
        std::exit(1);
    }

    std::ifstream in(g->package, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The table as read here: a count at byte 40, then records of 140 bytes from byte 44. Each
    // starts with a zero-terminated name and has the data offset at +128, the inflated size at
    // +132 and the stored size at +136. Record 2 starts at 44 + 280 = 324.
    std::uint32_t count = get32(bytes, 40);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t at = 44 + i * 140;
        Entry e;
        e.name = std::string(bytes.c_str() + at);
        std::uint32_t offset = get32(bytes, at + 128);
        e.size = get32(bytes, at + 132);
        std::uint32_t stored = get32(bytes, at + 136);
        // The offset counts from the start of the package file, so it indexes bytes directly.
        e.stored.assign(bytes.begin() + offset, bytes.begin() + offset + stored);
        g->entries.push_back(std::move(e));
    }

    PHYSFS_init(nullptr);
    // A null mount point puts the zip at the root, so the entry names work unchanged in
    // PHYSFS_openRead.
    PHYSFS_mount(g->zip.c_str(), nullptr, 0);
}

// Both readers are shut down before the folder they read from is removed, and g goes last because
// it owns the callbacks.
void tear_down() {
    PHYSFS_deinit();
    delete_filesystem(g->fs);
    g->folder.remove();
    delete g;
}

void BM_zlib_memory(benchmark::State& state) {
    std::vector<unsigned char> out;
    for (auto _ : state) {
        for (const auto& e : g->entries) {
            out.resize(e.size);
            // uncompress takes the buffer's capacity in n and returns the written length there, so
            // n is set again for each entry.
            uLongf n = e.size;
            if (uncompress(out.data(), &n, e.stored.data(), static_cast<uLong>(e.stored.size())) != Z_OK)
                state.SkipWithError("inflate failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g->total));
}

void BM_orvum_package(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& e : g->entries) {
            OrvFS::File f;
            g->fs->open(f, e.name.c_str(), true);
            // Comparing the size as well catches a read that succeeds with the wrong length.
            if (!g->fs->read(f) || f.size != e.size)
                state.SkipWithError("read failed");
            benchmark::DoNotOptimize(f.data);
            g->fs->close_file(f.hash, f.data);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g->total));
}

void BM_physfs_zip(benchmark::State& state) {
    std::vector<char> out;
    for (auto _ : state) {
        for (const auto& e : g->entries) {
            PHYSFS_File* f = PHYSFS_openRead(e.name.c_str());
            if (!f) {
                state.SkipWithError("physfs open failed");
                break;
            }
            out.resize(static_cast<std::size_t>(PHYSFS_fileLength(f)));
            // The call returns the bytes read, or -1 on failure, so one comparison catches both
            // short and failed reads.
            if (PHYSFS_readBytes(f, out.data(), out.size()) != static_cast<PHYSFS_sint64>(e.size))
                state.SkipWithError("physfs read failed");
            benchmark::DoNotOptimize(out.data());
            PHYSFS_close(f);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g->total));
}

// Finalize looks results up by these function names, so renaming a benchmark means changing its
// string there too.
BENCHMARK(BM_zlib_memory)->Unit(benchmark::kMillisecond)->MinTime(OrvBench::min_time(2.0));
BENCHMARK(BM_orvum_package)->Unit(benchmark::kMillisecond)->MinTime(OrvBench::min_time(2.0));
BENCHMARK(BM_physfs_zip)->Unit(benchmark::kMillisecond)->MinTime(OrvBench::min_time(2.0));

// Console output as usual, plus the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps one time per benchmark function; a later run with the same name replaces the earlier
    // one. Failed runs are left out. The times are in each benchmark's own unit, so the ratios
    // hold only while all three use milliseconds.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (!run.error_occurred && run.iterations > 0)
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto floor = times_.find("BM_zlib_memory");
        // Without a zlib time, for instance when a filter excluded it, there is nothing to divide
        // by and no ratio is printed.
        if (floor == times_.end() || floor->second <= 0)
            return;
        std::printf("\n%d entries, %.1f MB inflated; time relative to zlib uncompress from memory:\n", kFiles,
                    static_cast<double>(g->total) / 1e6);
        for (const auto& [name, t] : times_)
            std::printf("  %-20s %6.2fx\n", name.c_str(), t / floor->second);
        auto ours = times_.find("BM_orvum_package"), physfs = times_.find("BM_physfs_zip");
        // With PhysicsFS at 300 ms and ours at 120 ms this prints 2.50x.
        if (ours != times_.end() && physfs != times_.end() && ours->second > 0)
            std::printf("package read, PhysicsFS / ours: %.2fx (target >= 2x)\n", physfs->second / ours->second);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

// set_up must come before the run because the benchmarks dereference g, and tear_down after it
// because Finalize still reads g->total.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    set_up();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    tear_down();
    return 0;
}
