// The engine's holder over the real library.
#include "FsTestUtil.h"
#include "OrvFS/FileSystemInterface.h"

#include <stdexcept>

namespace {

using namespace fstest;

// Runs the engine-side holder against a folder with one Lua and one texture file. Unlike FsTest,
// the fixture makes no connector of its own: the holder member brings one, and SetUp initializes
// it and mounts the folder. The member exists before SetUp runs, so XDG_DATA_HOME is set after the
// connector is made but still before initialize. Tests use the holder's own calls and reach
// through its connector for the rest.
class FsHolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder = OrvTestSupport::TempFolder("orvfs_test_");
        root = folder.string();
        ::setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
        write_file(root + "/src/a.lua", "alpha");
        write_file(root + "/src/b.dds", "bravo");
        holder.connector->initialize();
        ASSERT_TRUE(holder.connector->mount((root + "/src").c_str(), "", false));
    }
    void TearDown() override { folder.remove(); }
    OrvTestSupport::TempFolder folder;
    std::string root;
    OrvFS::FileSystemInterface holder;
};

TEST_F(FsHolder, ReadWholeFileGivesTheCachedBytes) {
    // Marker values that are never dereferenced. They must come back unchanged, since a failed
    // read may not touch its output arguments.
    char* data = reinterpret_cast<char*>(0x1);
    std::uint32_t size = 99;
    EXPECT_FALSE(holder.read_whole_file("missing.lua", data, size));
    EXPECT_EQ(data, reinterpret_cast<char*>(0x1));
    EXPECT_EQ(size, 99u);
    ASSERT_TRUE(holder.read_whole_file("a.lua", data, size));
    EXPECT_EQ(std::string(data, size), "alpha");
    char* again = nullptr;
    ASSERT_TRUE(holder.read_whole_file("a.lua", again, size));
    EXPECT_EQ(std::string(again, size), "alpha");
}

TEST_F(FsHolder, ForwardsOpensAndListings) {
    OrvFS::File f = holder.open("b.dds", false);
    EXPECT_EQ(std::string(f.data, f.size), "bravo");
    std::vector<std::string> seen;
    holder.list_files("", "lua", [&](OrvFS::FileInfo& info) { seen.push_back(info.path); });
    // The filter works on the extension, so b.dds in the same mount is left out.
    EXPECT_EQ(seen, std::vector<std::string>{"a.lua"});
    seen.clear();
    holder.list_mount_files("dds", [&](OrvFS::FileInfo& info) { seen.push_back(info.extension); });
    EXPECT_EQ(seen, std::vector<std::string>{"dds"});
    OrvFS::File w = holder.open_in_mount("src", "new.lua");
    EXPECT_NE(w.hash, 0u);
    holder.connector->close_file(w.hash, nullptr);
    EXPECT_EQ(holder.open_for_write("$temp", "x.lua", false).hash, 0u);
}

TEST_F(FsHolder, VisitorExceptionsSurfaceOnTheEngineSide) {
    int calls = 0;
    EXPECT_THROW(holder.list_files("", "",
                                   [&](OrvFS::FileInfo&) {
                                       ++calls;
                                       throw std::runtime_error("stop");
                                   }),
                 std::runtime_error);
    // The mount has two files, so a single call shows that the exception ended the listing instead
    // of being held until its end.
    EXPECT_EQ(calls, 1);
    // An empty visitor fails with the exception std::function itself throws when it is called
    // without a target.
    EXPECT_THROW(holder.list_mount_files("", OrvFS::FileSystemInterface::Visitor()), std::bad_function_call);
}

TEST_F(FsHolder, VisitorMayCallBackIntoTheFileSystem) {
    // Campaign loading runs scripts from inside a listing; those scripts
    // save tables and mount more.
    holder.connector->mount("$APPDATA", "~", false);
    int visited = 0;
    holder.list_files("", "lua", [&](OrvFS::FileInfo& info) {
        ++visited;
        OrvFS::File f = holder.open(info.path, false);
        EXPECT_NE(f.hash, 0u);
        OrvFS::File w = holder.open_for_write("~", "from_visitor.lua", false);
        EXPECT_NE(w.hash, 0u);
        holder.connector->close_file(w.hash, nullptr);
    });
    // Not an exact count: the visitor adds from_visitor.lua while the listing runs, and whether
    // that file is visited too is left open.
    EXPECT_GE(visited, 1);
}

}  // namespace
