// The package format as read: sound packages, and packages that lie.
#include "FsTestUtil.h"

namespace {

using namespace fstest;
using OrvFS::path_hash;

// "test" is the name these bytes go by in the file system's reports, so the messages expected
// below speak of "entry left out of test" or "of test cannot be read".
bool mount_memory(OrvFS::FileSystemConnector* fs, const std::string& bytes, const char* target = "") {
    return fs->mount_package_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "test", target);
}

TEST_F(FsTest, EmptyPackageMountsAndRegistersNothing) {
    ASSERT_TRUE(mount_memory(fs, make_package({})));
    EXPECT_TRUE(list_mount().empty());
    write_file(root + "/e.orvum.package", make_package({}, -1, 4096));
    EXPECT_TRUE(fs->mount((root + "/e.orvum.package").c_str(), "", false));
}

// An offset of 0 marks a directory slot with no data behind it, since byte 0 belongs to the
// header. The slot is passed over and the rest of the package still mounts. The package builder
// leaves such a slot for a source file it could not open.
TEST_F(FsTest, ZeroOffsetSlotsAreInvisible) {
    std::vector<RawEntry> entries = {{"hidden.lua", "h"}, {"shown.lua", "s"}};
    entries[0].offset = 0;
    ASSERT_TRUE(mount_memory(fs, make_package(entries)));
    EXPECT_FALSE(fs->exists("hidden.lua"));
    EXPECT_EQ(contents("shown.lua"), "s");
}

// A repeated name does not fail the mount: the later entry is dropped with a report. Directory
// order decides which content survives, so reading the entries in another order would change what
// is found under the name.
TEST_F(FsTest, DuplicateNamesFirstEntryWins) {
    const std::string said = reports_of([&] {
        ASSERT_TRUE(mount_memory(fs, make_package({{"x.lua", "first"}, {"x.lua", "second"}})));
    });
    EXPECT_EQ(said, "package entry left out of test: x.lua is stored twice, the first is kept\n");
    EXPECT_EQ(contents("x.lua"), "first");
    EXPECT_EQ(list_mount().size(), 1u);
}

// The target and the stored name are joined with a slash, and only the joined path is a key. "x"
// mounted at "a" is found as "a/x", and the opened file carries the hash of that whole path, not
// of the stored name.
TEST_F(FsTest, TargetPrefixesTheKey) {
    ASSERT_TRUE(mount_memory(fs, make_package({{"x", "v"}}), "a"));
    EXPECT_TRUE(fs->exists("a/x"));
    EXPECT_FALSE(fs->exists("x"));
    OrvFS::File f;
    fs->open(f, "a/x", false);
    EXPECT_EQ(f.hash, path_hash("a/x"));
}

// The name field is 128 bytes with its closing zero, so 127 characters is the most a name can
// have: 123 times "n" and the 4 of ".lua".
TEST_F(FsTest, LongestStoredNameFits) {
    std::string name127(123, 'n');
    name127 += ".lua";
    ASSERT_EQ(name127.size(), 127u);
    std::string pkg = make_package({{name127, "long"}});
    // The first directory entry follows the 44-byte header, so byte 44 + 127 = 171 is the last of
    // its name field and has to stay zero.
    ASSERT_EQ(pkg[44 + 127], '\0');
    ASSERT_TRUE(mount_memory(fs, pkg));
    EXPECT_EQ(contents(name127), "long");
}

// Names that could point outside the mounted tree are refused one by one, while the mount succeeds
// and "fine/ok.lua" stays usable. In "a/../../b.lua" the first ".." only undoes "a" and the second
// climbs above the root. Backslashes, drive letters, a leading slash and an empty name are refused
// too.
TEST_F(FsTest, HostileEntryNamesAreNeverRegistered) {
    std::vector<RawEntry> entries = {
        {"../escape.lua", "x"}, {"/etc/passwd", "x"}, {"a/../../b.lua", "x"},
        {"..\\win.lua", "x"},   {"C:/boot.ini", "x"}, {"", "x"},
        {"fine/ok.lua", "ok"},
    };
    std::string out = reports_of([&] { ASSERT_TRUE(mount_memory(fs, make_package(entries))); });
    EXPECT_EQ(list_mount(), std::vector<std::string>{"fine/ok.lua"});
    EXPECT_NE(out.find("unsafe name: ../escape.lua"), std::string::npos);
    EXPECT_FALSE(fs->exists("../escape.lua"));
}

// Each refusal says which check failed, the same for a package on disk and
// one received as bytes.
TEST_F(FsTest, DamagedPackagesFailToMountCleanly) {
    std::string good = make_package({{"a.lua", "alpha alpha alpha"}, {"b.lua", "beta"}});
    // A directory entry takes 140 bytes: the name at 0, the data offset at 128, the unpacked size
    // at 132 and the stored size at 136. The cases below patch these fields of the first entry,
    // and the entry count at byte 40 of the header.
    const std::uint32_t a_offset = get32(good, 44 + 128);
    const std::uint32_t a_stored = get32(good, 44 + 136);
    const std::string total = std::to_string(good.size());
    struct Case {
        const char* what;
        std::string bytes;
        std::string why;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", "", "0 bytes, shorter than the 44-byte package header"});
    cases.push_back({"short header", good.substr(0, 43), "43 bytes, shorter than the 44-byte package header"});
    // Room for one entry and 20 bytes of the second: 44 + 140 + 20 = 204 bytes, where two entries
    // need 44 + 2 * 140 = 324.
    cases.push_back({"directory cut short", good.substr(0, 44 + 140 + 20),
                     "its directory of 2 entries needs 324 bytes, the package has 204"});
    // "b.lua" is stored last, so it ends exactly at the full size and is the entry that a cut of 3
    // bytes hits.
    cases.push_back({"data cut short", good.substr(0, good.size() - 3),
                     "entry \"b.lua\" ends at byte " + total + ", past the end of the " +
                         std::to_string(good.size() - 3) + "-byte package"});
    {
        std::string s = good;
        // The size needed is 44 + 4294967295 * 140 = 601295421344, which does not fit in 32 bits.
        // The check has to multiply in 64 bits to report this number and not a small wrapped one.
        put32(s, 40, 0xFFFFFFFFu);
        cases.push_back({"count beyond the bytes", s,
                         "its directory of 4294967295 entries needs 601295421344 bytes, the package has " + total});
    }
    {
        std::string s = good;
        put32(s, 44 + 128, 0xFFFFFF00u);
        cases.push_back({"offset beyond the block", s,
                         "entry \"a.lua\" ends at byte " + std::to_string(0xFFFFFF00ull + a_stored) +
                             ", past the end of the " + total + "-byte package"});
    }
    {
        std::string s = good;
        // Offset plus stored size passes 2^32 here. With data starting at 324, a 32-bit sum would
        // wrap to 308 and seem to lie inside the package, so the end must be computed in 64 bits.
        put32(s, 44 + 136, 0xFFFFFFF0u);
        cases.push_back({"stored size beyond the block", s,
                         "entry \"a.lua\" ends at byte " + std::to_string(a_offset + 0xFFFFFFF0ull) +
                             ", past the end of the " + total + "-byte package"});
    }
    {
        std::string s = good;
        put32(s, 44 + 128, 40);
        cases.push_back({"data inside the directory", s,
                         "entry \"a.lua\" starts at byte 40, inside the directory (which ends at byte 324)"});
    }
    {
        std::string s = good;
        // Deflate expands by little more than 1000 to 1, so a few stored bytes cannot yield
        // 2147483647. Refusing this at mount means the claimed size is never used for a buffer.
        put32(s, 44 + 132, 0x7FFFFFFFu);
        cases.push_back({"size no deflate stream can give", s,
                         "entry \"a.lua\" claims 2147483647 bytes from " + std::to_string(a_stored) +
                             " stored, more than deflate can give"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new file system for each case keeps an earlier error text or mount from affecting the
        // next one.
        auto f = new_filesystem(&callbacks);
        f->initialize();
        EXPECT_FALSE(f->mount_package_from_memory(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()), "m", ""));
        EXPECT_EQ(std::string(f->get_mount_error()), c.why);
        std::string path = root + "/damaged.orvum.package";
        write_file(path, c.bytes);
        EXPECT_FALSE(f->mount(path.c_str(), "", false));
        EXPECT_EQ(std::string(f->get_mount_error()), c.why);
        std::vector<std::string> listed;
        f->list_files("", "", &collect_path, &listed);
        // "$temp" is what a new file system lists by itself. Seeing nothing more shows that
        // neither refused mount left entries behind, not even the intact ones that came before the
        // damaged one.
        EXPECT_EQ(listed, std::vector<std::string>{"$temp"});
        // A mount that succeeds clears the reason.
        write_file(path, good);
        EXPECT_TRUE(f->mount(path.c_str(), "", false));
        EXPECT_EQ(std::string(f->get_mount_error()), "");
        delete_filesystem(f);
    }
}

// What is not there, or is neither a folder nor a package, says so.
TEST_F(FsTest, SourcesThatAreNoPackageNorFolderSayWhy) {
    write_file(root + "/plain.txt", "text");
    stdfs::create_directories(root + "/folder.orvum.package");
    struct Case {
        std::string source;
        std::string why;
    };
    // The name's ending decides how a source is judged: with ".orvum.package" it must be a file,
    // without it a folder. A folder named like a package is therefore "not a file", and a plain
    // text file is "not a folder".
    const Case cases[] = {
        {root + "/missing.orvum.package", "no such file"},
        {root + "/folder.orvum.package", "not a file"},
        {root + "/missing", "no such folder"},
        {root + "/plain.txt", "not a folder, and its name does not end in \".orvum.package\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_FALSE(fs->mount(c.source.c_str(), "", false));
        EXPECT_EQ(std::string(fs->get_mount_error()), c.why);
    }
}

TEST_F(FsTest, BadEntriesFailTheirReadAndLeaveNoBuffer) {
    std::vector<RawEntry> entries = {
        {"short.lua", "0123456789"},       // claims more than it inflates to
        {"long.lua", "0123456789abcdef"},  // claims less
        {"garbage.lua", ""},               // not a zlib stream
        {"fine.lua", "fine"},
    };
    // The text has 10 bytes and the entry claims 11. Such a mismatch passes the mount's checks and
    // shows only when the stream is inflated.
    entries[0].size = 11;
    entries[1].size = 4;
    // With compression off, raw goes into the package as the stored bytes, here 20 bytes that do
    // not start a zlib stream.
    entries[2].compress = false;
    entries[2].raw = "this is no zlib data";
    entries[2].size = 5;
    ASSERT_TRUE(mount_memory(fs, make_package(entries)));
    const auto line = [](const char* path, std::size_t stored, int size) {
        return "package entry " + std::string(path) + " of test cannot be read: its " + std::to_string(stored) +
               " stored bytes do not inflate to the " + std::to_string(size) + " bytes its directory entry gives\n";
    };
    const std::string said[] = {line("short.lua", zlib_compress("0123456789").size(), 11),
                                line("long.lua", zlib_compress("0123456789abcdef").size(), 4),
                                line("garbage.lua", entries[2].raw.size(), 5)};
    int i = 0;
    for (const char* path : {"short.lua", "long.lua", "garbage.lua"}) {
        SCOPED_TRACE(path);
        OrvFS::File f;
        EXPECT_EQ(reports_of([&] { fs->open(f, path, false); }), said[i++]);
        EXPECT_EQ(f.hash, 0u);
        // With true as the last argument, opening finds the entry but leaves its content unread,
        // so the hash is set and the failure comes from read(). With false, as above, the content
        // is read at once and a failure leaves the hash at 0.
        fs->open(f, path, true);
        ASSERT_NE(f.hash, 0u);
        EXPECT_FALSE(fs->read(f));
    }
    // A failed read must give its buffer back; the footprint would otherwise still count file
    // memory.
    EXPECT_NE(footprint().find("  * Files = 0\n"), std::string::npos);
    EXPECT_EQ(contents("fine.lua"), "fine");
}

// Streams from another writer (Python's zlib) with every kind of block and
// window the format allows read back whole; a stream whose checksum does not
// match its bytes fails its read.
TEST_F(FsTest, ZlibStreamsOfAnotherWriterReadBack) {
    if (std::system("python3 -c 'import zlib' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3 is not installed";
    const std::string script = root + "/write_streams.py";
    {
        std::ofstream out(script);
        // The columns are level, window bits, memory level and strategy. Level 0 gives stored
        // blocks, Z_FIXED the fixed Huffman codes, Z_HUFFMAN_ONLY no matches and Z_RLE matches at
        // distance one. Window bits 9 mean a 512-byte window and 15 one of 32 KB. The fixed seed
        // makes the data the same on each run.
        out << "import random, sys, zlib\n"
               "random.seed(7)\n"
               "words = [b'local', b'function', b'end', b'scene', b'0.5', b'\\n']\n"
               "data = b' '.join(random.choice(words) for _ in range(60000)) + bytes(range(256)) * 40\n"
               "open(sys.argv[1] + '/data', 'wb').write(data)\n"
               "cases = [(0, 15, 8, 0), (1, 15, 8, 0), (6, 15, 8, 0), (9, 15, 9, 0), (6, 9, 1, 0),\n"
               "         (6, 15, 8, zlib.Z_HUFFMAN_ONLY), (6, 15, 8, zlib.Z_RLE), (6, 15, 8, zlib.Z_FIXED)]\n"
               "for i, (level, wbits, mem, strategy) in enumerate(cases):\n"
               "    z = zlib.compressobj(level, zlib.DEFLATED, wbits, mem, strategy)\n"
               "    open(sys.argv[1] + '/s%d' % i, 'wb').write(z.compress(data) + z.flush())\n";
    }
    ASSERT_EQ(std::system(("python3 " + script + " " + root).c_str()), 0);
    const std::string data = read_file(root + "/data");
    // The data must be longer than the 32 KB window, so that it slides while inflating. Even if
    // each word were one character, 60000 words, their spaces and the 10240 closing bytes would
    // come to about 130000.
    ASSERT_GT(data.size(), 100000u);
    std::vector<RawEntry> entries;
    for (int i = 0; i < 8; ++i) {
        RawEntry e("s" + std::to_string(i) + ".lua", data);
        e.compress = false;
        e.raw = read_file(root + "/s" + std::to_string(i));
        entries.push_back(e);
    }
    RawEntry damaged("damaged.lua", data);
    damaged.compress = false;
    damaged.raw = entries[2].raw;
    damaged.raw.back() = static_cast<char>(damaged.raw.back() ^ 1);  // the Adler-32 checksum's last byte
    entries.push_back(damaged);
    ASSERT_TRUE(mount_memory(fs, make_package(entries)));
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing hundreds of kilobytes.
        EXPECT_TRUE(contents("s" + std::to_string(i) + ".lua") == data);
    }
    EXPECT_EQ(contents("damaged.lua"), "<missing>");
}

TEST_F(FsTest, PackageFileTruncatedAfterMountFailsReads) {
    std::string path = root + "/p.orvum.package";
    std::string pkg = make_package({{"a.lua", std::string(1000, 'a')}});
    write_file(path, pkg);
    ASSERT_TRUE(fs->mount(path.c_str(), "", false));
    // Mounting took in the directory, but the content is read from disk when asked for. "a.lua" is
    // the only entry and its data ends the file, so losing 5 bytes leaves the directory whole and
    // cuts the entry short.
    write_file(path, pkg.substr(0, pkg.size() - 5));
    std::string got;
    EXPECT_EQ(reports_of([&] { got = contents("a.lua"); }),
              "package entry a.lua of " + path +
                  " cannot be read: the package ends before its bytes (it changed since it was mounted)\n");
    EXPECT_EQ(got, "<missing>");
    EXPECT_NE(footprint().find("  * Files = 0\n"), std::string::npos);
}

}  // namespace
