// A temporary world for start-up tests: a fresh temporary folder that is
// the working directory, with HOME and XDG_DATA_HOME inside it, so no real
// user folder is touched; all undone on destruction.
#pragma once

#include "StartupFakes.h"
#include "TempFolder.h"

#include "OrvLua/StateInterface.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace StartupTest {

class World {
public:
    World() {
        path = folder.path();
        EXPECT_FALSE(path.empty());
        previous = std::filesystem::current_path();
        std::filesystem::current_path(path);
        std::filesystem::create_directories(path / "home");
        std::filesystem::create_directories(path / "xdg");
        ::setenv("HOME", (path / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path / "xdg").c_str(), 1);
        reset_probe();
    }
    ~World() {
        std::error_code ec;
        std::filesystem::current_path(previous, ec);
        folder.remove();
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    void write(const std::string& relative, const std::string& text) const {
        const std::filesystem::path p = path / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // The user's roaming folder as the file system finds it.
    void write_roaming(const std::string& name, const std::string& text) const { write("xdg/Tasmorin/" + name, text); }
    // A copy of one of the bundled packages under a new name.
    void copy_package(const std::string& bundled, const std::string& relative) const {
        const std::filesystem::path target = path / relative;
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(std::filesystem::path(ORV_PRODUCTION_DIR) / bundled, target,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    OrvTestSupport::TempFolder folder{"orv-startup-"};
    std::filesystem::path path;

private:
    std::filesystem::path previous;
};

// Saved data beside a game: a saved table and the user's settings in the
// roaming folder, a saved table in the configuration folder. Each text, were
// it run as a script, would set the global RAN and print a line.
inline void write_saved_data(const World& world) {
    const std::string script = "RAN = (RAN or 0) + 1\nprint('saved data ran as a script')\n";
    world.write_roaming("hostile.lua", script + "return {}\n");
    world.write_roaming("local_user.settings.lua", script + "return {}\n");
    world.write("tasmorin_config/hostile.config.lua", script + "return {}\n");
    world.write_roaming("plain.lua", "return {starts = 3}\n");
    world.write("tasmorin_config/plain.config.lua", "return {volume = 7}\n");
    world.write("game/script.lua", "GAME_RAN = true\n");
}

// After start-up: nothing of the saved data ran, the game's script did, and
// the saved tables load as tables (the hostile ones, which find no globals in
// their empty environment, as nil).
inline void expect_saved_data_is_data(OrvLua::StateInterface& lua) {
    EXPECT_TRUE(lua.get_global("RAN").is_nil());
    EXPECT_TRUE(lua.get_global("GAME_RAN").to_bool(false));
    const std::string check =
        "return {load_table_from_appdata('plain').starts, load_table_from_config('plain').volume,\n"
        "        load_table_from_appdata('hostile') == nil, load_table_from_config('hostile') == nil}";
    OrvLua::Object results = lua.load_buffer(check.data(), static_cast<uint32_t>(check.size()), "check");
    ASSERT_TRUE(results.is_table());
    EXPECT_EQ(results.get_at(1).to_int(0), 3);
    EXPECT_EQ(results.get_at(2).to_int(0), 7);
    EXPECT_TRUE(results.get_at(3).to_bool(false));
    EXPECT_TRUE(results.get_at(4).to_bool(false));
    EXPECT_TRUE(lua.get_global("RAN").is_nil());
}

}  // namespace StartupTest
