// The records that cross the boundary and the connector's life cycle.
#include "FsTestUtil.h"

#include <cstddef>

namespace {

using namespace fstest;

// Checks the file record field by field, then follows a connector from initialization to deletion.
// The record tests need no connector; the others use FsTest, which puts a freshly initialized one
// in fs for each test. The last test deletes that connector itself and sets fs to null, because
// TearDown deletes whatever fs still points to.
TEST(FsFileRecord, LayoutMatchesTheBoundary) {
    static_assert(offsetof(OrvFS::File, hash) == 0);
    static_assert(offsetof(OrvFS::File, valid) == 4);
    static_assert(offsetof(OrvFS::File, data) == 8);
    static_assert(offsetof(OrvFS::File, size) == 16);
    static_assert(offsetof(OrvFS::File, reserved) == 20);
    static_assert(offsetof(OrvFS::File, owner) == 24);
    OrvFS::File f;
    EXPECT_EQ(f.hash, 0u);
    EXPECT_EQ(f.valid, 1u);
}

// The source keeps its hash, data and size after a move, so valid is the one field here that tells
// a moved-from record from a live one.
TEST(FsFileRecord, MoveClearsValidOnlyInTheSource) {
    char bytes[3] = {'a', 'b', 'c'};
    OrvFS::File a;
    a.hash = 42;
    a.data = bytes;
    a.size = 3;
    OrvFS::File b(std::move(a));
    EXPECT_EQ(b.hash, 42u);
    EXPECT_EQ(b.valid, 1u);
    EXPECT_EQ(b.data, bytes);
    EXPECT_EQ(a.valid, 0u);
    EXPECT_EQ(a.hash, 42u);
    EXPECT_EQ(a.data, bytes);
    EXPECT_EQ(a.size, 3u);
    OrvFS::File c;
    c = std::move(b);
    EXPECT_EQ(b.valid, 0u);
    EXPECT_EQ(c.valid, 1u);
    EXPECT_EQ(c.size, 3u);
}

TEST_F(FsTest, FailedOpensFillTheRecordAsDocumented) {
    OrvFS::File w;
    // Set beforehand so that the null check below proves the failed write open cleared it. A
    // failed read open must leave fs there instead.
    w.owner = fs;
    fs->open_for_write(w, "no/such/dir", "x.lua", false);
    EXPECT_EQ(w.hash, 0u);
    EXPECT_EQ(w.valid, 1u);
    EXPECT_EQ(w.owner, nullptr);
    EXPECT_EQ(w.data, nullptr);

    OrvFS::File r;
    fs->open(r, "missing.lua", false);
    EXPECT_EQ(r.hash, 0u);
    EXPECT_EQ(r.valid, 1u);
    EXPECT_EQ(r.owner, fs);
    EXPECT_EQ(r.data, nullptr);
}

TEST_F(FsTest, LastAddedNameIsEmptyBeforeAnyAdd) {
    ASSERT_NE(fs->get_last_added_name(), nullptr);
    EXPECT_STREQ(fs->get_last_added_name(), "");
}

TEST_F(FsTest, InitializeCreatesTheRoamingFolderAndTemp) {
    EXPECT_TRUE(stdfs::is_directory(roaming()));
    EXPECT_TRUE(fs->exists("$temp"));
    // "$APPDATA" stands for that folder.
    write_file(roaming() + "/slot.lua", "return {}");
    ASSERT_TRUE(fs->mount("$APPDATA", "~", false));
    EXPECT_TRUE(fs->exists("~/slot.lua"));
    EXPECT_EQ(std::string(fs->get_file_real_path(OrvFS::path_hash("~/slot.lua"))), roaming() + "/slot.lua");
}

TEST_F(FsTest, DeleteReleasesMountsBuffersAndStreams) {
    // Run under AddressSanitizer this also proves nothing leaks.
    write_file(root + "/d/a.lua", "a");
    std::string pkg = make_package({{"p.lua", "package"}});
    ASSERT_TRUE(fs->mount_package_from_memory(pkg.data(), static_cast<std::uint32_t>(pkg.size()), "m", ""));
    ASSERT_TRUE(fs->mount((root + "/d").c_str(), "", false));
    // Three things stay open up to the delete: bytes kept by a stream open and read, a buffer from
    // a plain open, and a write stream.
    OrvFS::File kept;
    fs->open(kept, "p.lua", true);
    ASSERT_TRUE(fs->read(kept));
    OrvFS::File transient;
    fs->open(transient, "a.lua", false);
    ASSERT_NE(transient.data, nullptr);
    OrvFS::File out;
    fs->open_for_write(out, "a.lua", "new.lua", false);
    ASSERT_NE(out.hash, 0u);
    delete_filesystem(fs);
    fs = nullptr;
    EXPECT_TRUE(stdfs::exists(root + "/d/new.lua"));
}

}  // namespace
