// The armature component in the real Server on a rig exported by Blender,
// shipped in a package packed by the engine's own packer. The first request
// of the FBX file writes its native armature file into the converted-files
// cache; content that names "rig.oarmature" then binds through the
// conversion from that file, in the same run and in the next one.
#include "ChildProcess.h"
#include "ProgramFolders.h"
#include "TestInstall.h"

#include <gmock/gmock.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace {

using E2e::kProduction;

// Prints "game: <label> " and the bound joint count, the frame count and the
// joint names of a fresh object whose armature component names `name`, or
// "unbound".
const char* const kRigScript = R"lua(
Level = {}
Rig = {}
function Rig.on_created(self, args)
    Instance.add_component(self, "armature", {armature = args.name})
end
local level
local function report(label, name)
    level = level or scene_create("Level", {})
    local rig = Scene.instance_create(level, "Rig", {name = name})
    local joints = rig and rig.armature
    if type(joints) ~= "table" then
        print("game: " .. label .. " unbound")
        return
    end
    print("game: " .. label .. " " .. #joints .. " " .. tostring(rig.frames) .. " " .. table.concat(joints, ","))
end
)lua";

class ArmatureServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.empty());
        install = E2e::make_install(root, {.load_order = "'game', 'rigs.orvum.package'", .client = false});
        const std::filesystem::path rigs = root / "rigs";
        std::filesystem::create_directories(rigs / "units");
        std::filesystem::copy_file(std::filesystem::path(ORV_SOURCE_DIR) / "tests/fbx/files/huesitos.fbx",
                                   rigs / "units/rig.fbx");
        E2e::ChildProcess pack(kProduction + "/orvpack",
                               {"--quiet", "--all", rigs.string(), (install / "rigs.orvum.package").string()},
                               folders.environment(), root.string());
        ASSERT_EQ(pack.wait(E2e::kRunWait), 0) << pack.transcript();
    }
    // Runs the Server on the rig script and `main` until "game: done"; the
    // lines that begin with "game: ", without it.
    std::vector<std::string> run(const std::string& main) const {
        std::ofstream(install / "game" / "main.lua") << kRigScript << main;
        E2e::ChildProcess server(kProduction + "/Server", {"-bind", "127.0.0.1", "-port", "0"}, folders.environment(),
                                 install.string());
        EXPECT_TRUE(server.started());
        EXPECT_TRUE(server.wait_for("game: done", E2e::kRunWait)) << server.transcript();
        server.signal(SIGTERM);
        EXPECT_EQ(server.wait(E2e::kStopWait), 0) << server.transcript();
        std::vector<std::string> lines;
        for (const std::string& text : E2e::texts(server))
            if (text.rfind("game: ", 0) == 0 && text != "game: done")
                lines.push_back(text.substr(6));
        return lines;
    }

    E2e::ProgramFolders folders{"orv-rig"};
    const std::filesystem::path& root = folders.root;
    std::filesystem::path install;
};

TEST_F(ArmatureServer, ContentNamingTheNativeFileBindsThroughTheConversionFromTheFbxFile) {
    const std::vector<std::string> first = run(R"lua(
function main(args)
    report("early", "units/rig.oarmature")
    report("fbx", "units/rig.fbx")
    report("native", "units/rig.oarmature")
    print("game: done")
end
)lua");
    ASSERT_EQ(first.size(), 3u);
    // Nothing converted yet: the native name finds no file.
    EXPECT_EQ(first[0], "early unbound");
    // "$root" and the rig's 11 bones, 39 frames.
    ASSERT_THAT(first[1], ::testing::StartsWith("fbx 12 39 $root,"));
    const std::string bound = first[1].substr(4);
    EXPECT_EQ(first[2], "native " + bound);
    // Converted into the package's cache, never beside the package or in the working folder.
    bool cached = false;  // in the folder named for the package (and keyed by its path)
    for (const auto& entry : std::filesystem::directory_iterator(root / "xdg/Tasmorin/converted"))
        if (entry.path().filename().string().rfind("rigs-", 0) == 0)
            cached = cached || std::filesystem::exists(entry.path() / "units/rig.oarmature");
    EXPECT_TRUE(cached);
    EXPECT_FALSE(std::filesystem::exists(install / "units"));
    EXPECT_FALSE(std::filesystem::exists(install / "rig.oarmature"));

    const std::vector<std::string> next = run(R"lua(
function main(args)
    report("native", "units/rig.oarmature")
    print("game: done")
end
)lua");
    EXPECT_THAT(next, ::testing::ElementsAre("native " + bound));
}

}  // namespace
