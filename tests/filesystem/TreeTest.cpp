// The virtual tree: registrations, mounts, precedence, listings, lookups.
#include "FsTestUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

using namespace fstest;
using OrvFS::path_hash;

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Turns null into readable text, because building a std::string from a null pointer is undefined
// and would hide which lookup failed.
std::string str(const char* s) { return s ? std::string(s) : std::string("<null>"); }

TEST_F(FsTest, AddFileTurnsBackslashesAndCutsTheTrailingSlash) {
    write_file(root + "/data/x.lua", "x");
    // The file on disk lies under root/data; only the argument is spelled with backslashes, and
    // the real path comes back with slashes.
    std::string windowsish = root + "\\data\\x.lua";
    ASSERT_TRUE(fs->add_file(windowsish.c_str(), "scripts/"));
    EXPECT_STREQ(fs->get_last_added_name(), "scripts/x.lua");
    std::uint32_t h = path_hash("scripts/x.lua");
    EXPECT_EQ(str(fs->get_file_real_path(h)), root + "/data/x.lua");
    EXPECT_EQ(str(fs->get_file_name(h)), "x.lua");
    EXPECT_EQ(str(fs->get_file_directory(h)), "scripts/");
    EXPECT_TRUE(fs->exists("scripts"));
    EXPECT_EQ(contents("scripts/x.lua"), "x");
}

TEST_F(FsTest, AddFileRefusesMissingPathsAndFolders) {
    stdfs::create_directories(root + "/folder");
    EXPECT_FALSE(fs->add_file((root + "/missing.lua").c_str(), ""));
    EXPECT_FALSE(fs->add_file((root + "/folder").c_str(), ""));
    EXPECT_FALSE(fs->add_file(nullptr, nullptr));
    EXPECT_STREQ(fs->get_last_added_name(), "");
}

TEST_F(FsTest, DirectoryMountAtEmptyAndNamedTargets) {
    write_file(root + "/src/sub/a.txt", "A");
    ASSERT_TRUE(fs->mount((root + "/src").c_str(), "", false));
    EXPECT_TRUE(fs->exists("sub/a.txt"));
    EXPECT_TRUE(fs->exists("sub"));
    EXPECT_EQ(str(fs->get_file_real_path(path_hash("sub/a.txt"))), root + "/src/sub/a.txt");

    // A second instance, because in the first one sub/a.txt is already registered and the last
    // check here expects it to be absent.
    auto fs2 = new_filesystem(&callbacks);
    fs2->initialize();
    ASSERT_TRUE(fs2->mount((root + "/src").c_str(), "assets", false));
    EXPECT_TRUE(fs2->exists("assets/sub/a.txt"));
    EXPECT_TRUE(fs2->exists("assets"));
    EXPECT_EQ(str(fs2->get_file_real_path(path_hash("assets/sub/a.txt"))), root + "/src/sub/a.txt");
    EXPECT_FALSE(fs2->exists("sub/a.txt"));
    delete_filesystem(fs2);
}

TEST_F(FsTest, DotNamesAndUnusualEntriesAreNotRegistered) {
    write_file(root + "/src/.git/config", "x");
    write_file(root + "/src/.hidden.lua", "x");
    write_file(root + "/src/real.lua", "r");
    write_file(root + "/outside/secret.lua", "s");
    // The target lies outside the mounted folder, so secret.lua can turn up only if the scan
    // follows the link.
    ASSERT_EQ(::symlink((root + "/outside").c_str(), (root + "/src/linkdir").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/src/real.lua").c_str(), (root + "/src/linkfile.lua").c_str()), 0);
    ASSERT_EQ(::mkfifo((root + "/src/pipe.lua").c_str(), 0600), 0);
    ASSERT_TRUE(fs->mount((root + "/src").c_str(), "", false));
    auto files = list();
    EXPECT_TRUE(contains(files, "real.lua"));
    EXPECT_FALSE(contains(files, ".hidden.lua"));
    EXPECT_FALSE(contains(files, ".git"));
    // Folder links are not followed; file links are read through.
    EXPECT_FALSE(fs->exists("linkdir"));
    EXPECT_FALSE(fs->exists("linkdir/secret.lua"));
    EXPECT_EQ(contents("linkfile.lua"), "r");
    // A fifo would block a read forever.
    EXPECT_FALSE(fs->exists("pipe.lua"));
}

TEST_F(FsTest, ListingFiltersAreSubstringTests) {
    for (const char* name : {"noext", "a.a", "b.dd", "c.dds", "d.tga", "e.png", "f.lua"})
        write_file(root + "/src/" + name, "x");
    ASSERT_TRUE(fs->mount((root + "/src").c_str(), "", false));
    struct Case {
        const char* filter;
        std::vector<std::string> expected;
    } cases[] = {
        {"dds|tga", {"a.a", "b.dd", "c.dds", "d.tga"}},
        {"lua", {"a.a", "f.lua"}},  // "a" occurs in "lua"
        {"png|lua", {"a.a", "e.png", "f.lua"}},
        {"", {"$temp", "a.a", "b.dd", "c.dds", "d.tga", "e.png", "f.lua", "noext"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        auto got = list(c.filter);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(FsTest, ListingIsPreorderByNameWithFolders) {
    write_file(root + "/src/b/z.lua", "x");
    write_file(root + "/src/a.lua", "x");
    write_file(root + "/src/b/c/d.lua", "x");
    ASSERT_TRUE(fs->mount((root + "/src").c_str(), "", false));
    // A folder comes right before its contents and siblings go by name: b, then b/c with d.lua,
    // then b/z.lua. $temp is there without any mount.
    std::vector<std::string> expected = {"$temp", "a.lua", "b", "b/c", "b/c/d.lua", "b/z.lua"};
    EXPECT_EQ(list(), expected);
    // The current mount's own nodes only.
    std::vector<std::string> mounted = {"a.lua", "b", "b/c", "b/c/d.lua", "b/z.lua"};
    EXPECT_EQ(list_mount(), mounted);
}

// add_file registers a file but starts no mount, so the list of the current mount stays empty
// although x.lua is in the tree.
TEST_F(FsTest, ListMountFilesWithoutCurrentMountVisitsNothing) {
    write_file(root + "/x.lua", "x");
    ASSERT_TRUE(fs->add_file((root + "/x.lua").c_str(), ""));
    EXPECT_TRUE(list_mount().empty());
}

TEST_F(FsTest, MountTwiceRescansOnlyWhenForced) {
    write_file(root + "/src/a.lua", "1");
    std::string src = root + "/src";
    ASSERT_TRUE(fs->mount(src.c_str(), "", false));
    // The disk changes before the second mount. That call still returns true, yet b.lua stays
    // unknown, which shows that an unforced mount of a known source does not scan the folder
    // again.
    write_file(root + "/src/b.lua", "2");
    stdfs::remove(root + "/src/a.lua");
    EXPECT_TRUE(fs->mount(src.c_str(), "", false));
    EXPECT_FALSE(fs->exists("b.lua"));
    EXPECT_TRUE(fs->mount(src.c_str(), "", true));
    EXPECT_TRUE(fs->exists("b.lua"));
    // Files gone from disk stay registered.
    EXPECT_TRUE(fs->exists("a.lua"));
    EXPECT_FALSE(fs->mount((root + "/missing").c_str(), "", false));
}

TEST_F(FsTest, PackageEntryKeysFollowTheTarget) {
    std::string pkg = make_package({{"ui/menu.lua", "menu"}});
    write_file(root + "/p.orvum.package", pkg);
    write_file(root + "/q.orvum.package", pkg);
    ASSERT_TRUE(fs->mount((root + "/p.orvum.package").c_str(), "", false));
    EXPECT_EQ(contents("ui/menu.lua"), "menu");

    auto fs2 = new_filesystem(&callbacks);
    fs2->initialize();
    ASSERT_TRUE(fs2->mount((root + "/q.orvum.package").c_str(), "config", false));
    OrvFS::File f;
    fs2->open(f, "config/ui/menu.lua", false);
    EXPECT_EQ(std::string(f.data, f.size), "menu");
    // f still holds the entry found above; a failed open has to set its hash to 0.
    fs2->open(f, "ui/menu.lua", false);
    EXPECT_EQ(f.hash, 0u);
    // Listed by its stored name.
    std::vector<std::string> listed;
    fs2->list_mount_files("lua", &collect_path, &listed);
    EXPECT_EQ(listed, std::vector<std::string>{"ui/menu.lua"});
    // Looked up with the target in the key, but answered with the name stored in the package.
    EXPECT_EQ(str(fs2->get_file_path(path_hash("config/ui/menu.lua"))), "ui/menu.lua");
    // An entry inside a package has no path on disk, and the answer is an empty string; str would
    // turn null into "<null>" and fail here.
    EXPECT_EQ(str(fs2->get_file_real_path(path_hash("config/ui/menu.lua"))), "");
    delete_filesystem(fs2);
}

TEST_F(FsTest, PrecedenceFollowsMountOrder) {
    // Each case mounts two sources that both hold "x.lua" and expects the
    // later one to answer.
    write_file(root + "/d1/x.lua", "dir1");
    write_file(root + "/d2/x.lua", "dir2");
    write_file(root + "/loose/x.lua", "loose");
    write_file(root + "/p.orvum.package", make_package({{"x.lua", "pkg"}}));
    // Sources are mounted from left to right. Swapping d1 and d2 swaps the answer, as does
    // swapping d1 and the package, so neither the name nor the kind of source decides.
    struct Case {
        std::vector<std::string> sources;
        std::string expected;
    } cases[] = {
        {{"d1", "d2"}, "dir2"},
        {{"d2", "d1"}, "dir1"},
        {{"d1", "p.orvum.package"}, "pkg"},
        {{"p.orvum.package", "d1"}, "dir1"},
        {{"p.orvum.package", "add:loose/x.lua"}, "loose"},
        {{"add:loose/x.lua", "d2"}, "dir2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        auto f = new_filesystem(&callbacks);
        f->initialize();
        for (const auto& s : c.sources) {
            // The prefix marks a single file for add_file; rfind from position 0 matches only at
            // the start, and substr(4) cuts the mark off, leaving loose/x.lua.
            if (s.rfind("add:", 0) == 0)
                ASSERT_TRUE(f->add_file((root + "/" + s.substr(4)).c_str(), ""));
            else
                ASSERT_TRUE(f->mount((root + "/" + s).c_str(), "", false));
        }
        OrvFS::File file;
        f->open(file, "x.lua", false);
        ASSERT_NE(file.hash, 0u);
        EXPECT_EQ(std::string(file.data, file.size), c.expected);
        delete_filesystem(f);
    }
}

TEST_F(FsTest, ADirectoryRecordSurvivesALaterScanButNotAPackage) {
    write_file(root + "/d/sub/a.lua", "a");
    write_file(root + "/e/sub/b.lua", "b");
    ASSERT_TRUE(fs->mount((root + "/d").c_str(), "", false));
    ASSERT_TRUE(fs->mount((root + "/e").c_str(), "", false));
    // sub itself is missing here: the second scan added b.lua but left the folder's record with
    // the first mount.
    EXPECT_EQ(list_mount(), (std::vector<std::string>{"sub/b.lua"}));
    auto all = list();
    EXPECT_TRUE(contains(all, "sub/a.lua"));
    EXPECT_TRUE(contains(all, "sub/b.lua"));
    // This entry has the same key as the folder. A package entry takes the record over, so sub now
    // reads as a file.
    write_file(root + "/p.orvum.package", make_package({{"sub", "file now"}}));
    ASSERT_TRUE(fs->mount((root + "/p.orvum.package").c_str(), "", false));
    EXPECT_EQ(contents("sub"), "file now");
}

TEST_F(FsTest, ExistsCoversFoldersMadeByAMount) {
    write_file(root + "/src/x.lua", "x");
    ASSERT_TRUE(fs->mount((root + "/src").c_str(), "game/data", false));
    EXPECT_TRUE(fs->exists("game"));
    EXPECT_TRUE(fs->exists("game/data"));
    EXPECT_TRUE(fs->exists("game/data/x.lua"));
    // The start of a known key is not enough; lookups go by the whole path.
    EXPECT_FALSE(fs->exists("game/dat"));
    EXPECT_FALSE(fs->exists(nullptr));
}

// textures/a.dds exists only as a.2048.dds and resolves to that; b.dds has no such variant and
// resolves to itself. The result is a path on disk, or null when neither is there.
TEST_F(FsTest, Resolve2048) {
    write_file(root + "/src/textures/a.2048.dds", "big");
    write_file(root + "/src/b.dds", "b");
    ASSERT_TRUE(fs->mount((root + "/src").c_str(), "", false));
    EXPECT_EQ(str(fs->resolve_2048("textures/a.dds")), root + "/src/textures/a.2048.dds");
    EXPECT_EQ(str(fs->resolve_2048("b.dds")), root + "/src/b.dds");
    EXPECT_EQ(fs->resolve_2048("noext"), nullptr);
    EXPECT_EQ(fs->resolve_2048("c.dds"), nullptr);
}

TEST_F(FsTest, SetAlternatePathFindsNoscaleTga) {
    write_file(root + "/src/a/b.noscale.tga", "t");
    ASSERT_TRUE(fs->mount((root + "/src").c_str(), "", false));
    // Neither a/b.tga nor other.tga exists, so the read below can be answered only by
    // b.noscale.tga.
    fs->set_alternate_path("a/b.tga", "other.tga");  // must not disturb anything
    EXPECT_EQ(contents("a/b.tga"), "t");
    fs->set_alternate_path("missing.tga", "x");
}

TEST_F(FsTest, RemoveFilesKeepsTheCurrentMount) {
    write_file(root + "/maps/m1/level.lua", "m1");
    write_file(root + "/other/maps/m1_notes.lua", "notes");
    ASSERT_TRUE(fs->mount((root + "/other").c_str(), "", false));
    ASSERT_TRUE(fs->mount((root + "/maps/m1").c_str(), "maps/m1", false));
    // The match does not stop at folder borders: maps/m1_notes.lua begins with maps/m1 and goes.
    // level.lua matches too but stays, since true spares the mount made last.
    fs->remove_files("maps/m1", true);
    EXPECT_TRUE(fs->exists("maps/m1/level.lua"));
    EXPECT_FALSE(fs->exists("maps/m1_notes.lua"));
    fs->remove_files("maps/m1", false);
    EXPECT_FALSE(fs->exists("maps/m1/level.lua"));
    // Dropped records stay in the tree's listings.
    EXPECT_TRUE(contains(list(), "maps/m1/level.lua"));
}

TEST_F(FsTest, ClearForgetsFilesButNotTheLastAddedName) {
    write_file(root + "/src/a.lua", "a");
    ASSERT_TRUE(fs->add_file((root + "/src/a.lua").c_str(), "s"));
    ASSERT_TRUE(fs->mount((root + "/src").c_str(), "", false));
    // Puts a file into the cache, so that the footprint below shows clear emptying the cache as
    // well as the tree.
    OrvFS::File f;
    fs->open(f, "a.lua", false);
    fs->clear();
    EXPECT_FALSE(fs->exists("a.lua"));
    EXPECT_FALSE(fs->exists("s/a.lua"));
    EXPECT_TRUE(list().empty());
    EXPECT_STREQ(fs->get_last_added_name(), "s/a.lua");
    EXPECT_NE(footprint().find("  * Files = 0\n"), std::string::npos);
    // The registry is empty too: the same source mounts (and scans) again.
    ASSERT_TRUE(fs->mount((root + "/src").c_str(), "", false));
    EXPECT_TRUE(fs->exists("a.lua"));
}

TEST_F(FsTest, DroppedFileIsRegisteredAloneUnderTemp) {
    write_file(root + "/downloads/map.lua", "dropped");
    write_file(root + "/downloads/private.txt", "neighbour");
    ASSERT_TRUE(fs->add_temp_file((root + "/downloads/map.lua").c_str()));
    EXPECT_STREQ(fs->get_last_added_name(), "$temp/map.lua");
    EXPECT_EQ(contents("$temp/map.lua"), "dropped");
    EXPECT_FALSE(fs->exists("$temp/private.txt"));
    EXPECT_FALSE(fs->add_temp_file((root + "/downloads/none.lua").c_str()));
    EXPECT_FALSE(fs->add_temp_file((root + "/downloads").c_str()));
}

TEST_F(FsTest, CheckModifiedReportsChangedWriteTimesOnce) {
    write_file(root + "/src/a.lua", "a");
    write_file(root + "/src/b.lua", "b");
    ASSERT_TRUE(fs->mount((root + "/src").c_str(), "", false));
    fs->check_modified();
    EXPECT_TRUE(callbacks.modified.empty());
    // Sets the write time to 1234567 seconds after the start of 1970 and leaves the access time
    // alone. That is earlier than the time before, so the check must look for a different time,
    // not a later one.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1234567, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/src/b.lua").c_str(), times, 0), 0);
    fs->check_modified();
    ASSERT_EQ(callbacks.modified, std::vector<std::string>{"b.lua"});
    EXPECT_EQ(callbacks.flags, std::vector<int>{1});
    // The new time was remembered by the call before, so the same change is not reported again.
    fs->check_modified();
    EXPECT_EQ(callbacks.modified.size(), 1u);
}

// djb2 multiplies by 33 and adds the next character: 98 * 33 + 65 and 97 * 33 + 98 are both 3299,
// and equal endings keep the hashes equal.
TEST_F(FsTest, HashCollisionsAreLoggedAndTheLastWins) {
    // "bA" and "ab" share their djb2 hash.
    ASSERT_EQ(path_hash("bA.lua"), path_hash("ab.lua"));
    write_file(root + "/src/bA.lua", "first");
    write_file(root + "/src2/ab.lua", "second");
    ASSERT_TRUE(fs->mount((root + "/src").c_str(), "", false));
    std::string out = reports_of([&] { ASSERT_TRUE(fs->mount((root + "/src2").c_str(), "", false)); });
    EXPECT_NE(out.find("hash collision: 'bA.lua' and 'ab.lua'"), std::string::npos) << out;
    // Files are found by hash alone, so the old name now gives the other file's bytes.
    EXPECT_EQ(contents("bA.lua"), "second");
    // Registering the same path again is not a collision.
    out = reports_of([&] { ASSERT_TRUE(fs->mount((root + "/src2").c_str(), "", true)); });
    EXPECT_EQ(out.find("hash collision"), std::string::npos);
}

TEST_F(FsTest, PackageThatFailsToLoadIsNotLeftRegistered) {
    std::string path = root + "/bad.orvum.package";
    write_file(path, "not a package");
    EXPECT_FALSE(fs->mount(path.c_str(), "", false));
    // Had the first failure left the path registered, this call would return true, as an unforced
    // mount of a known source does.
    EXPECT_FALSE(fs->mount(path.c_str(), "", false));
    EXPECT_FALSE(fs->mount((root + "/missing.orvum.package").c_str(), "", false));
    // Once sound, it mounts.
    write_file(path, make_package({{"ok.lua", "ok"}}));
    EXPECT_TRUE(fs->mount(path.c_str(), "", false));
    EXPECT_EQ(contents("ok.lua"), "ok");
}

TEST_F(FsTest, ForcedRemountOfARebuiltPackageReadsItsNewLayout) {
    std::string path = root + "/p.orvum.package";
    write_file(path, make_package({{"a.lua", "alpha"}, {"b.lua", "beta"}}));
    ASSERT_TRUE(fs->mount(path.c_str(), "", false));
    EXPECT_EQ(contents("b.lua"), "beta");
    // The rebuilt package moves b.lua and drops a.lua.
    write_file(path, make_package({{"c.lua", "a much longer gamma entry"}, {"b.lua", "beta two"}}));
    // In the new package b.lua has another place and another length. Reading it with the old
    // figures would give wrong bytes, so the forced mount has to load the package's directory
    // again.
    ASSERT_TRUE(fs->mount(path.c_str(), "", true));
    EXPECT_EQ(contents("b.lua"), "beta two");
    EXPECT_EQ(contents("c.lua"), "a much longer gamma entry");
    EXPECT_EQ(contents("a.lua"), "<missing>");
}

TEST_F(FsTest, MemoryPackageReplacedUnderItsNameKeepsOldFilesReadable) {
    // old.lua is in the first package only and both.lua in both, so one read shows the replacement
    // and the other what remains of the first.
    std::string one = make_package({{"old.lua", "old"}, {"both.lua", "1"}});
    std::string two = make_package({{"both.lua", "2"}});
    ASSERT_TRUE(fs->mount_package_from_memory(one.data(), static_cast<std::uint32_t>(one.size()), "camp", ""));
    ASSERT_TRUE(fs->mount_package_from_memory(two.data(), static_cast<std::uint32_t>(two.size()), "camp", ""));
    EXPECT_EQ(contents("both.lua"), "2");
    // The first package's file is still registered; reading it must not
    // touch a freed mount.
    EXPECT_EQ(contents("old.lua"), "old");
    // The listing covers the second package alone, although old.lua can still be read.
    EXPECT_EQ(list_mount(), std::vector<std::string>{"both.lua"});
    EXPECT_FALSE(fs->mount_package_from_memory(nullptr, 0, "camp", ""));
}

// A roaming folder that cannot be made ends the program with one line on
// standard error, also while a sink collects the reports.
using FsDeathTest = FsTest;

TEST_F(FsDeathTest, ARoamingFolderThatCannotBeMadeEndsTheProgram) {
    // A plain file at this path makes creating a folder below it fail, whatever the user's rights.
    write_file(root + "/blocked", "a file where the folder would go");
    ::setenv("XDG_DATA_HOME", (root + "/blocked").c_str(), 1);
    OrvTestSupport::ReportCapture reports;
    // The body runs in a child process, so the exit does not end the test run. The pattern is
    // anchored at both ends: this line must be all that reaches standard error, even though a
    // capture is active.
    EXPECT_EXIT(
        {
            auto f = new_filesystem(&callbacks);
            f->initialize();
        },
        ::testing::ExitedWithCode(1), "^Unrecoverable Error: could not create roaming tasmorin directory\n$");
}

}  // namespace
