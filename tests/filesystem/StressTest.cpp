// Worker threads read while the main thread ticks the cache and remounts,
// as the engine's resource loading does. Meant to be run under
// ThreadSanitizer as well; every read is checked against the source bytes.
#include "FsTestUtil.h"

#include <atomic>
#include <thread>

namespace {

using namespace fstest;

TEST_F(FsTest, WorkersReadWhileTheMainThreadTicksAndMounts) {
    constexpr int kFiles = 24;
    std::vector<RawEntry> entries;
    std::vector<std::string> expected;
    for (int i = 0; i < kFiles; ++i) {
        // File 0 is 200 times 'a' and then "0", file 1 is 237 times 'b' and then "1"; no two files
        // are alike, so bytes from the wrong one show.
        std::string data(200 + i * 37, static_cast<char>('a' + i % 26));
        data += std::to_string(i);
        expected.push_back(data);
        entries.push_back({"p/" + std::to_string(i) + ".bin", data});
        write_file(root + "/dir/d/" + std::to_string(i) + ".bin", data);
    }
    std::string pkg = make_package(entries);
    write_file(root + "/p.orvum.package", pkg);
    ASSERT_TRUE(fs->mount((root + "/p.orvum.package").c_str(), "", false));
    ASSERT_TRUE(fs->mount((root + "/dir").c_str(), "", false));

    std::atomic<int> failures{0};
    // Each worker counts this down as its last act, and the main thread keeps ticking and mounting
    // until it is 0.
    std::atomic<int> running{4};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            for (int n = 0; n < 150; ++n) {
                // 7 and 24 share no factor, so 24 steps visit 24 different files. At n = 1 thread
                // 0 reads p/7.bin and thread 1 reads p/12.bin.
                int i = (n * 7 + t * 5) % kFiles;
                std::string path = (n % 2 ? "p/" : "d/") + std::to_string(i) + ".bin";
                OrvFS::File f;
                fs->open(f, path.c_str(), true);
                if (f.hash == 0 || !fs->read(f) || std::string(f.data, f.size) != expected[i])
                    ++failures;
                fs->close_file(f.hash, f.data);
                OrvFS::File whole;
                fs->open(whole, path.c_str(), false);  // transient: not touched after a tick
                if (whole.hash == 0)
                    ++failures;
                // The hash still names the registered file after its data was closed.
                if (!fs->exists(path.c_str()) || !fs->get_file_path(f.hash))
                    ++failures;
                if (n % 25 == 0) {
                    std::vector<std::string> listed;
                    fs->list_files("", "bin", &collect_path, &listed);
                    // 24 files under p/ and 24 under d/; remounting may not make any of them
                    // vanish, even for a moment.
                    if (listed.size() < static_cast<std::size_t>(2 * kFiles))
                        ++failures;
                }
            }
            --running;
        });
    }
    int round = 0;
    while (running.load() > 0) {
        fs->update_cache();
        // The three sources take turns, the two on disk with a forced rescan, so entries are
        // replaced while workers read them.
        if (round % 3 == 0)
            fs->mount((root + "/p.orvum.package").c_str(), "", true);
        else if (round % 3 == 1)
            fs->mount((root + "/dir").c_str(), "", true);
        else
            fs->mount_package_from_memory(pkg.data(), static_cast<std::uint32_t>(pkg.size()), "mem", "");
        fs->check_modified();
        ++round;
    }
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(failures.load(), 0);
    // Drops what the workers left in the cache, so the footprint counts no file.
    fs->update_cache();
    fs->update_cache();
    EXPECT_NE(footprint().find("  * Files = 0\n"), std::string::npos);
}

}  // namespace
