// Opening, reading, writing and the file-memory cache.
#include "FsTestUtil.h"

#include <sys/resource.h>

#include <csignal>

namespace {

using namespace fstest;
using OrvFS::path_hash;

// Exercises one connector per test through the whole life of a file: open fills a record, read
// loads a stream open's bytes, update_cache ages buffers, and close_file ends buffers and write
// streams. A zero hash in the record is how an open reports failure, so the tests check it before
// they use the data. Buffer lifetimes are observed through the file count in the footprint report.
// The writing half covers streams and whole-file saves, checking both the bytes on disk and the
// view through the virtual tree, and that refused names leave nothing behind.
TEST_F(FsTest, OpenFallsBackToTheNoscaleVariant) {
    write_file(root + "/src/ui/logo.noscale.dds", "logo");
    ASSERT_TRUE(fs->mount((root + "/src").c_str(), "", false));
    OrvFS::File f;
    fs->open(f, "ui/logo.dds", false);
    // The record carries the hash of the path that was found, not of the one asked for, so a
    // caller that compares it with path_hash of its own request sees a difference here.
    EXPECT_EQ(f.hash, path_hash("ui/logo.noscale.dds"));
    EXPECT_EQ(std::string(f.data, f.size), "logo");
    fs->open(f, "ui/other.dds", false);
    EXPECT_EQ(f.hash, 0u);
}

// The variant name goes in before the extension's dot. README has no dot, so README.noscale must
// not be picked up although it exists.
TEST_F(FsTest, OpenWithoutDotTriesNoVariant) {
    write_file(root + "/src/README.noscale", "x");
    ASSERT_TRUE(fs->mount((root + "/src").c_str(), "", false));
    OrvFS::File f;
    fs->open(f, "README", false);
    EXPECT_EQ(f.hash, 0u);
}

// The folder is present in the mounted tree, yet both the plain and the stream open must report
// failure.
TEST_F(FsTest, OpenOfAFolderFails) {
    write_file(root + "/src/sub/a.lua", "a");
    ASSERT_TRUE(fs->mount((root + "/src").c_str(), "", false));
    OrvFS::File f;
    fs->open(f, "sub", false);
    EXPECT_EQ(f.hash, 0u);
    fs->open(f, "sub", true);
    EXPECT_EQ(f.hash, 0u);
}

// Runs the same steps on a package entry and on a folder's file. A stream open only finds the file
// and sets the hash; data stays null and size 0 until read fills them.
TEST_F(FsTest, StreamOpenThenReadGivesKeptBytes) {
    std::string pkg = make_package({{"models/m.omodel", std::string(5000, 'm')}});
    write_file(root + "/p.orvum.package", pkg);
    write_file(root + "/src/t.dds", "texture");
    ASSERT_TRUE(fs->mount((root + "/p.orvum.package").c_str(), "", false));
    ASSERT_TRUE(fs->mount((root + "/src").c_str(), "", false));
    for (const char* path : {"models/m.omodel", "t.dds"}) {
        SCOPED_TRACE(path);
        OrvFS::File f;
        fs->open(f, path, true);
        EXPECT_EQ(f.hash, path_hash(path));
        EXPECT_EQ(f.data, nullptr);
        EXPECT_EQ(f.size, 0u);
        ASSERT_TRUE(fs->read(f));
        ASSERT_NE(f.data, nullptr);
        // Copied out now, because the later comparison has to be against bytes that do not live in
        // the buffer under test.
        std::string got(f.data, f.size);
        // Kept: survives any number of ticks until close_file.
        for (int i = 0; i < 5; ++i)
            fs->update_cache();
        EXPECT_EQ(std::string(f.data, f.size), got);
        fs->close_file(f.hash, f.data);
    }
    // Both buffers were closed by hash and pointer inside the loop, so none may be left in the
    // report.
    EXPECT_NE(footprint().find("  * Files = 0\n"), std::string::npos);
}

// A folder's file larger than the entry limit is refused by its size, before
// it is read, with one line; one of exactly the limit is served. The big one
// is sparse: reading it would take 3 GiB of memory.
TEST_F(FsTest, AFolderFileOverTheEntryLimitIsRefusedUnreadWithALine) {
    fs->set_entry_limits(1u << 20, 0);
    write_file(root + "/src/huge.lua", "");
    stdfs::resize_file(root + "/src/huge.lua", std::uintmax_t(3) << 30);
    write_file(root + "/src/fits.lua", std::string(1u << 20, 'x'));
    ASSERT_TRUE(fs->mount((root + "/src").c_str(), "", false));
    for (bool stream : {false, true}) {
        OrvFS::File f;
        const std::string out = reports_of([&] {
            fs->open(f, "huge.lua", stream);
            // In stream mode the refusal may come from the open or from the read that follows.
            // Either is accepted, as long as no data appears and exactly one line is reported in
            // total.
            if (stream && f.hash != 0) {
                EXPECT_FALSE(fs->read(f));
            }
        });
        EXPECT_EQ(f.data, nullptr);
        // The numbers are bytes: 3 << 30 is 3221225472 and the limit 1 << 20 is 1048576.
        EXPECT_EQ(out, "file left out: " + root + "/src/huge.lua holds 3221225472 bytes, more than 1048576\n");
    }
    OrvFS::File f;
    fs->open(f, "fits.lua", false);
    EXPECT_EQ(f.size, 1u << 20);
    // Only the buffer of fits.lua counts; the refused opens must not leave one behind.
    EXPECT_NE(footprint().find("  * Files = 1\n"), std::string::npos);
}

TEST_F(FsTest, ReadOfAnUnknownHashOrVanishedFileFails) {
    write_file(root + "/src/gone.lua", "x");
    ASSERT_TRUE(fs->mount((root + "/src").c_str(), "", false));
    OrvFS::File f;
    // No open produced this hash, so read has nothing to load.
    f.hash = 12345;
    EXPECT_FALSE(fs->read(f));
    fs->open(f, "gone.lua", true);
    ASSERT_NE(f.hash, 0u);
    // The stream open succeeded while the file was there. Removing it before the read shows that
    // the read goes to the disk, and that its failure leaves data null and size 0.
    stdfs::remove(root + "/src/gone.lua");
    EXPECT_FALSE(fs->read(f));
    EXPECT_EQ(f.data, nullptr);
    EXPECT_EQ(f.size, 0u);
}

// Three opens of one file give three buffers. The first tick leaves all three, the second drops
// the two transient ones, and the one passed to keep_memory stays until close_file.
TEST_F(FsTest, TransientBuffersDieAtTheSecondTick) {
    write_file(root + "/src/a.lua", std::string(3000, 'a'));
    ASSERT_TRUE(fs->mount((root + "/src").c_str(), "", false));
    OrvFS::File first, second, kept;
    fs->open(first, "a.lua", false);
    fs->open(second, "a.lua", false);
    fs->open(kept, "a.lua", false);
    // Opening the same path twice must not share a buffer, since each one ages and is closed on
    // its own.
    EXPECT_NE(first.data, second.data);
    fs->keep_memory(kept.data);
    EXPECT_NE(footprint().find("  * Files = 3\n"), std::string::npos);
    fs->update_cache();
    EXPECT_NE(footprint().find("  * Files = 3\n"), std::string::npos);
    fs->update_cache();
    std::string report = footprint();
    EXPECT_NE(report.find("  * Files = 1\n"), std::string::npos) << report;
    // Many more ticks than a transient buffer lives through; the kept bytes must still be
    // readable.
    for (int i = 0; i < 10; ++i)
        fs->update_cache();
    EXPECT_EQ(std::string(kept.data, 5), "aaaaa");
    fs->close_file(kept.hash, kept.data);
    EXPECT_NE(footprint().find("  * Files = 0\n"), std::string::npos);
}

TEST_F(FsTest, FootprintTextIsExact) {
    write_file(root + "/src/big.dds", std::string(5000, 'b'));
    write_file(root + "/src/small.lua", "s");
    write_file(root + "/p.orvum.package", make_package({{"pk/e.lua", std::string(2048, 'e')}}));
    ASSERT_TRUE(fs->mount((root + "/src").c_str(), "", false));
    ASSERT_TRUE(fs->mount((root + "/p.orvum.package").c_str(), "", false));
    OrvFS::File a, b, c, d;
    fs->open(a, "big.dds", false);
    fs->open(b, "small.lua", false);
    fs->open(c, "big.dds", false);
    fs->open(d, "pk/e.lua", false);
    // The total is rounded down once from the byte sum: 5000 + 1 + 5000 + 2048 = 12049 bytes,
    // which is 11 KB. The lines round down separately (4, 0, 4 and 2), so they add up to only 10.
    // They follow the order of the opens, and big.dds is listed twice because it was opened twice.
    EXPECT_EQ(footprint(),
              "FileSystem Memory Footprints\n"
              "  * KB = 11\n"
              "  * Files = 4\n"
              "[big.dds] allocated 4 KB\n"
              "[small.lua] allocated 0 KB\n"
              "[big.dds] allocated 4 KB\n"
              "[pk/e.lua] allocated 2 KB\n"
              "FileSystem End\n");
}

// An empty file still gets a non-null data pointer, which sets it apart from a failed open. This
// must hold for a folder's file and for a package entry.
TEST_F(FsTest, EmptyFilesOpenWithZeroBytes) {
    write_file(root + "/src/empty.lua", "");
    write_file(root + "/p.orvum.package", make_package({{"empty.txt", ""}}));
    ASSERT_TRUE(fs->mount((root + "/src").c_str(), "", false));
    ASSERT_TRUE(fs->mount((root + "/p.orvum.package").c_str(), "", false));
    for (const char* path : {"empty.lua", "empty.txt"}) {
        SCOPED_TRACE(path);
        OrvFS::File f;
        fs->open(f, path, false);
        EXPECT_NE(f.hash, 0u);
        EXPECT_NE(f.data, nullptr);
        EXPECT_EQ(f.size, 0u);
    }
}

TEST_F(FsTest, OpenForWriteInRoamingFolder) {
    ASSERT_TRUE(fs->mount("$APPDATA", "~", false));
    OrvFS::File f;
    // The file does not exist yet. The open creates it and registers it in the tree, so exists
    // sees it before anything is written.
    fs->open_for_write(f, "~", "save.lua", false);
    ASSERT_EQ(f.hash, path_hash("~/save.lua"));
    EXPECT_EQ(f.owner, fs);
    EXPECT_TRUE(fs->exists("~/save.lua"));
    // The return value is the number of bytes written: 7, then 3 appended to the same stream. Hash
    // 777 belongs to no open stream and gives 0.
    EXPECT_EQ(fs->write_open_file(f.hash, "return ", 7), 7u);
    EXPECT_EQ(fs->write_open_file(f.hash, "{1}", 3), 3u);
    EXPECT_EQ(fs->write_open_file(777, "x", 1), 0u);
    fs->close_file(f.hash, f.data);
    EXPECT_EQ(read_file(roaming() + "/save.lua"), "return {1}");
    EXPECT_EQ(contents("~/save.lua"), "return {1}");
    // A second open truncates.
    fs->open_for_write(f, "~", "save.lua", true);
    ASSERT_NE(f.hash, 0u);
    // Closed without a write, so the file must now be empty; the 10 bytes of the first round were
    // cut by the open itself.
    fs->close_file(f.hash, nullptr);
    EXPECT_EQ(read_file(roaming() + "/save.lua"), "");
}

// When the first argument names a file, the new file goes into that file's folder and takes its
// virtual folder too, here config/keys.lua.
TEST_F(FsTest, OpenForWriteOnAFilePathWritesNextToIt) {
    write_file(root + "/cfg/settings.lua", "old");
    ASSERT_TRUE(fs->mount((root + "/cfg").c_str(), "config", false));
    OrvFS::File f;
    fs->open_for_write(f, "config/settings.lua", "keys.lua", false);
    ASSERT_EQ(f.hash, path_hash("config/keys.lua"));
    fs->write_open_file(f.hash, "k", 1);
    fs->close_file(f.hash, nullptr);
    EXPECT_EQ(read_file(root + "/cfg/keys.lua"), "k");
}

TEST_F(FsTest, OpenForWriteRefusesTempFoldersWithoutDiskAndHostileNames) {
    write_file(root + "/cfg/a.lua", "a");
    write_file(root + "/drop/d.lua", "d");
    ASSERT_TRUE(fs->mount((root + "/cfg").c_str(), "config", false));
    ASSERT_TRUE(fs->add_temp_file((root + "/drop/d.lua").c_str()));
    // Puts a real file under a virtual path whose folder exists nowhere on disk, so there is no
    // place to write beside it.
    ASSERT_TRUE(fs->add_file((root + "/cfg/a.lua").c_str(), "virtual/only"));
    write_file(root + "/p.orvum.package", make_package({{"pk.lua", "p"}}));
    ASSERT_TRUE(fs->mount((root + "/p.orvum.package").c_str(), "", false));
    struct Case {
        const char* directory;
        std::string name;
    } cases[] = {
        {"$temp", "x.lua"},        {"$temp/d.lua", "x.lua"},
        {"virtual/only", "x.lua"},  // no real folder behind it
        {"pk.lua", "x.lua"},        // a package entry has no folder on disk
        {"missing", "x.lua"},      {"config", "../escape.lua"},
        {"config", "sub/x.lua"},   {"config", "/tmp/abs.lua"},
        {"config", ".."},          {"config", ""},
        {"config", "a\\b.lua"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.directory) + " + " + c.name);
        // Made anew for each case so that a hash or owner from an earlier case cannot affect the
        // checks.
        OrvFS::File f;
        fs->open_for_write(f, c.directory, c.name.c_str(), false);
        EXPECT_EQ(f.hash, 0u);
        EXPECT_EQ(f.owner, nullptr);
    }
    // The places a refused case could have written to: one level above the mount for
    // ../escape.lua, the disk root or the working directory if a missing folder were taken as an
    // empty string, and the dropped file's real folder.
    EXPECT_FALSE(stdfs::exists(root + "/escape.lua"));
    EXPECT_FALSE(stdfs::exists("/x.lua"));
    EXPECT_FALSE(stdfs::exists("x.lua"));
    EXPECT_FALSE(stdfs::exists(root + "/drop/x.lua"));
}

// A mount is addressed here by the last part of its real path, game_pack, not by its virtual
// target, which is empty.
TEST_F(FsTest, OpenInMountWritesABareNameOnly) {
    write_file(root + "/game_pack/a.lua", "a");
    ASSERT_TRUE(fs->mount((root + "/game_pack").c_str(), "", false));
    OrvFS::File f;
    fs->open_in_mount(f, "game_pack", "saved.lua");
    ASSERT_EQ(f.hash, path_hash("saved.lua"));
    fs->write_open_file(f.hash, "t", 1);
    fs->close_file(f.hash, nullptr);
    EXPECT_EQ(read_file(root + "/game_pack/saved.lua"), "t");

    // Names with a folder part, or hostile ones, fail before the disk.
    for (const char* name : {"dir/x.lua", "../x.lua", "/abs.lua", "", ".."}) {
        SCOPED_TRACE(name);
        fs->open_in_mount(f, "game_pack", name);
        EXPECT_EQ(f.hash, 0u);
        EXPECT_EQ(f.valid, 1u);
    }
    // A refused name with a folder part must not create that folder either.
    EXPECT_FALSE(stdfs::exists(root + "/game_pack/dir"));
    EXPECT_FALSE(stdfs::exists(root + "/x.lua"));
    fs->open_in_mount(f, "no such mount", "x.lua");
    EXPECT_EQ(f.hash, 0u);
    write_file(root + "/p.orvum.package", make_package({{"e.lua", "e"}}));
    ASSERT_TRUE(fs->mount((root + "/p.orvum.package").c_str(), "", false));
    // A package is a mount too, found by its file name, but it offers no folder to write a loose
    // file into.
    fs->open_in_mount(f, "p.orvum.package", "x.lua");
    EXPECT_EQ(f.hash, 0u);
}

// The pointer given to close_file matches no buffer. The stream for the hash must still close, and
// the unrelated buffer in held must survive, so the report stays at one file. The open write
// stream is not counted there.
TEST_F(FsTest, CloseFileWithAForeignPointerOnlyClosesTheStream) {
    write_file(root + "/src/a.lua", "a");
    ASSERT_TRUE(fs->mount((root + "/src").c_str(), "", false));
    OrvFS::File held;
    fs->open(held, "a.lua", false);
    OrvFS::File w;
    fs->open_for_write(w, "a.lua", "b.lua", false);
    ASSERT_NE(w.hash, 0u);
    char foreign = 0;
    fs->close_file(w.hash, &foreign);
    EXPECT_NE(footprint().find("  * Files = 1\n"), std::string::npos);
    // The stream is closed: further writes land nowhere.
    fs->write_open_file(w.hash, "zzz", 3);
    EXPECT_EQ(read_file(root + "/src/b.lua"), "");
}

// Here save_file gets a folder, a bare name and the complete contents in one call, with no stream
// to close. The 2-byte second save must not leave the tail of the 10-byte first one.
TEST_F(FsTest, SaveFileReplacesWholeAndRegistersANewFile) {
    ASSERT_TRUE(fs->mount("$APPDATA", "~", false));
    EXPECT_FALSE(fs->exists("~/save.lua"));
    ASSERT_TRUE(fs->save_file("~", "save.lua", "return {1}", 10));
    EXPECT_TRUE(fs->exists("~/save.lua"));
    EXPECT_EQ(read_file(roaming() + "/save.lua"), "return {1}");
    // A shorter second save leaves nothing of the first, and no temporary.
    ASSERT_TRUE(fs->save_file("~", "save.lua", "{}", 2));
    EXPECT_EQ(contents("~/save.lua"), "{}");
    EXPECT_FALSE(stdfs::exists(roaming() + "/.save.lua.saving"));
    // A null pointer is accepted together with length 0 and makes an empty file.
    ASSERT_TRUE(fs->save_file("~", "empty.lua", nullptr, 0));
    EXPECT_EQ(read_file(roaming() + "/empty.lua"), "");
}

TEST_F(FsTest, SaveFileThatCannotBeRenamedKeepsTheOldFile) {
    ASSERT_TRUE(fs->mount("$APPDATA", "~", false));
    // A folder where the file would go: the rename fails, the folder stays
    // and the temporary is removed.
    stdfs::create_directories(roaming() + "/taken.lua/inner");
    EXPECT_FALSE(fs->save_file("~", "taken.lua", "x", 1));
    EXPECT_TRUE(stdfs::is_directory(roaming() + "/taken.lua/inner"));
    // The temporary sits in the target's own folder and is named after it, with a leading dot and
    // .saving at the end.
    EXPECT_FALSE(stdfs::exists(roaming() + "/.taken.lua.saving"));
}

// Unlike open_for_write, save_file does not accept a file path in place of the folder:
// config/a.lua is refused here, while the write open would use the folder around it.
TEST_F(FsTest, SaveFileRefusesFoldersWithoutDiskAndHostileNames) {
    write_file(root + "/cfg/a.lua", "a");
    ASSERT_TRUE(fs->mount((root + "/cfg").c_str(), "config", false));
    ASSERT_TRUE(fs->add_file((root + "/cfg/a.lua").c_str(), "virtual/only"));
    const std::pair<const char*, const char*> cases[] = {
        {"$temp", "x.lua"},     {"virtual/only", "x.lua"}, {"missing", "x.lua"}, {"config/a.lua", "x.lua"},
        {"config", "../x.lua"}, {"config", "sub/x.lua"},   {"config", "/x.lua"}, {"config", ""},
        {"config", ".."},
    };
    for (const auto& [directory, name] : cases) {
        SCOPED_TRACE(std::string(directory) + " + " + name);
        EXPECT_FALSE(fs->save_file(directory, name, "x", 1));
    }
    EXPECT_FALSE(stdfs::exists(root + "/x.lua"));
    EXPECT_FALSE(stdfs::exists(root + "/cfg/sub"));
    // The same mount accepts a plain name, so the refusals above come from the arguments and not
    // from a folder that cannot be written.
    EXPECT_TRUE(fs->save_file("config", "x.lua", "x", 1));
    EXPECT_EQ(read_file(root + "/cfg/x.lua"), "x");
}

// In contrast to open_in_mount, the name may contain folders, but they must already exist, as ui
// does. Nothing is created on the way.
TEST_F(FsTest, SaveInMountWritesInsideAnExistingFolderOfTheMount) {
    write_file(root + "/game_pack/ui/a.lua", "a");
    ASSERT_TRUE(fs->mount((root + "/game_pack").c_str(), "", false));
    ASSERT_TRUE(fs->save_in_mount("game_pack", "ui/saved.lua", "t", 1));
    EXPECT_EQ(read_file(root + "/game_pack/ui/saved.lua"), "t");
    EXPECT_EQ(contents("ui/saved.lua"), "t");
    ASSERT_TRUE(fs->save_in_mount("game_pack", "top.lua", "u", 1));
    EXPECT_EQ(contents("top.lua"), "u");

    // ui/../x.lua would still end up inside the mount, and ui//x.lua in an existing folder, yet
    // both are refused: the path has to be plain, not merely harmless once resolved.
    for (const char* path : {"missing/x.lua", "../x.lua", "ui/../x.lua", "/abs.lua", "", "ui//x.lua", "ui\\x.lua"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(fs->save_in_mount("game_pack", path, "x", 1));
    }
    EXPECT_FALSE(stdfs::exists(root + "/game_pack/missing"));
    EXPECT_FALSE(stdfs::exists(root + "/x.lua"));
    EXPECT_FALSE(fs->save_in_mount("no such mount", "x.lua", "x", 1));
    write_file(root + "/p.orvum.package", make_package({{"e.lua", "e"}}));
    ASSERT_TRUE(fs->mount((root + "/p.orvum.package").c_str(), "", false));
    EXPECT_FALSE(fs->save_in_mount("p.orvum.package", "x.lua", "x", 1));
}

// A save is written whole before it replaces anything: a write cut short by
// the file-size limit leaves the old bytes on disk and through the tree.
TEST_F(FsTest, ASaveWhoseWriteFailsLeavesTheOldFile) {
    write_file(root + "/game_pack/ui/keep.lua", "old");
    write_file(root + "/converted/keep.lua", "old");
    ASSERT_TRUE(fs->mount((root + "/game_pack").c_str(), "", false));
    ASSERT_TRUE(fs->mount("$APPDATA", "~", false));
    ASSERT_TRUE(fs->save_file("~", "keep.lua", "old", 3));
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> save;
        std::string real;
        // Null when the file is not part of the virtual tree; the checks through contents are then
        // skipped.
        const char* vpath;
    };
    const Case cases[] = {
        {"save_file", [&](const std::string& b) { return fs->save_file("~", "keep.lua", b.data(), b.size()); },
         roaming() + "/keep.lua", "~/keep.lua"},
        {"save_in_mount",
         [&](const std::string& b) { return fs->save_in_mount("game_pack", "ui/keep.lua", b.data(), b.size()); },
         root + "/game_pack/ui/keep.lua", "ui/keep.lua"},
        // A real path outside the tree (the converted files' cache).
        {"write_real_file",
         [&](const std::string& b) {
             return fs->write_real_file((root + "/converted/keep.lua").c_str(), b.data(), b.size());
         },
         root + "/converted/keep.lua", nullptr},
    };
    // At 4096 bytes this is far beyond the 64-byte limit set below, so the write must fail
    // partway.
    const std::string big(4096, 'x');
    // A write past the size limit raises SIGXFSZ, which by default ends the process. Ignored, it
    // lets the write return an error that the save can handle.
    void (*previous_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the saved limits so that only the soft limit changes. Lowering the hard one
        // could not be undone without privileges.
        rlimit small = saved;
        small.rlim_cur = 64;
        ::setrlimit(RLIMIT_FSIZE, &small);
        // Only the save runs under the limit. It applies to the whole process, test log included,
        // so it is lifted before any check can print.
        const bool ok = c.save(big);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_FALSE(ok);
        EXPECT_EQ(read_file(c.real), "old");
        if (c.vpath) {
            EXPECT_EQ(contents(c.vpath), "old");
        }
        const std::string folder = stdfs::path(c.real).parent_path().string();
        EXPECT_FALSE(stdfs::exists(folder + "/.keep.lua.saving"));
        // With the limit gone the same save goes through.
        EXPECT_TRUE(c.save(big));
        EXPECT_EQ(read_file(c.real), big);
        if (c.vpath) {
            EXPECT_EQ(contents(c.vpath), big);
        }
    }
    std::signal(SIGXFSZ, previous_handler);
}

// A saved file is listed and read through its virtual path at once, beside
// its mount's other files (a mount's virtual folder included), and nothing
// else appears in the real folder or in the tree.
TEST_F(FsTest, ASavedFileIsListedAndReadAtOnceWithNothingBesideIt) {
    struct Case {
        const char* folder;
        const char* target;
        const char* vpath;
    };
    // The second mount sits under game, so one save path, ui/saved.lua, gives two kinds of virtual
    // path: ui/saved.lua itself and game/ui/saved.lua.
    for (const Case& c : {Case{"game_pack", "", "ui/saved.lua"}, Case{"other_pack", "game", "game/ui/saved.lua"}}) {
        SCOPED_TRACE(c.folder);
        const std::string folder = root + "/" + c.folder;
        write_file(folder + "/ui/a.lua", "a");
        ASSERT_TRUE(fs->mount(folder.c_str(), c.target, false));
        // Taken after the mount and before the save, so the two listings may differ by exactly the
        // saved file.
        std::vector<std::string> expected = list();
        ASSERT_TRUE(fs->save_in_mount(c.folder, "ui/saved.lua", "t", 1));
        EXPECT_EQ(contents(c.vpath), "t");
        // In the second round this path already held uv from the first mount. Reading t shows that
        // the newer save now answers for it, although the listing gains only game/ui/saved.lua.
        EXPECT_EQ(contents("ui/saved.lua"), "t") << "the path it was saved under loads it too";
        expected.push_back(c.vpath);
        std::vector<std::string> listed = list();
        std::sort(expected.begin(), expected.end());
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, expected);
        std::vector<std::string> on_disk;
        for (const auto& entry : stdfs::directory_iterator(folder + "/ui"))
            on_disk.push_back(entry.path().filename().string());
        std::sort(on_disk.begin(), on_disk.end());
        // Reading the real folder directly would also reveal a leftover temporary, which a listing
        // of the tree might not show.
        EXPECT_EQ(on_disk, (std::vector<std::string>{"a.lua", "saved.lua"}));
        // A second save replaces the one record instead of adding another.
        ASSERT_TRUE(fs->save_in_mount(c.folder, "ui/saved.lua", "uv", 2));
        EXPECT_EQ(contents(c.vpath), "uv");
        EXPECT_EQ(contents("ui/saved.lua"), "uv");
        EXPECT_EQ(list().size(), expected.size());
    }

    ASSERT_TRUE(fs->mount("$APPDATA", "~", false));
    // Counted after mounting the roaming folder, so that whatever the mount itself lists is not
    // taken for an effect of the save.
    const std::size_t before = list().size();
    ASSERT_TRUE(fs->save_file("~", "profile.lua", "p", 1));
    const std::vector<std::string> listed = list();
    EXPECT_EQ(listed.size(), before + 1);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "~/profile.lua"), 1);
    EXPECT_EQ(contents("~/profile.lua"), "p");
    std::vector<std::string> on_disk;
    for (const auto& entry : stdfs::directory_iterator(roaming()))
        on_disk.push_back(entry.path().filename().string());
    EXPECT_EQ(on_disk, std::vector<std::string>{"profile.lua"});
}

TEST_F(FsTest, WriteRealFile) {
    std::string path = root + "/out.bin";
    // The length is passed explicitly, and the data starts with a zero byte, so treating it as a C
    // string would write nothing.
    EXPECT_TRUE(fs->write_real_file(path.c_str(), "\0\1\2", 3));
    EXPECT_EQ(read_file(path), std::string("\0\1\2", 3));
    // Parent folders are not created; a missing one makes the write fail.
    EXPECT_FALSE(fs->write_real_file((root + "/no/such/dir/x").c_str(), "x", 1));
    // Writing by real path does not register the file in the virtual tree, unlike save_file and
    // save_in_mount.
    EXPECT_FALSE(fs->exists(path.c_str()));
}

}  // namespace
