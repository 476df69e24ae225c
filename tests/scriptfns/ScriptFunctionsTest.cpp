// The script functions for files and saved tables, component handles and
// input, cameras, lights, picking and the terrain, run as Lua scripts
// (tests/scriptfns/lua) through the real sandbox. Built twice: against the
// client's engine library and against the server's.
#include "ScriptHarness.h"

#include "lua/SandboxApi.h"

#include <sys/resource.h>
#include <algorithm>
#include <csignal>

// Compiled once, run by both programs' binaries on their own engine.
#define SCRIPT_SUITE ScriptFunctions

namespace ScriptFnsTest {
namespace {

// Puts a newline after each line, the last included, so two joined lists can be streamed one after
// the other without running together. An empty list gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Each case of the script runs in a world of its own.
void expect_cases_pass(const char* script) {
    // The temporary world lists the names and is gone at the end of this statement. Worlds must
    // not overlap: each sets the static BodyComponent::state when built and nulls it when
    // destroyed.
    const std::vector<std::string> names = Harness().case_names(script);
    // A script that returns no table yields no names, and the loop below would then pass without
    // running anything.
    ASSERT_FALSE(names.empty()) << script;
    for (const std::string& name : names) {
        Harness h;
        const std::vector<std::string> failures = h.run_cases(script, name);
        // A failed expectation doesn't stop the loop, so the remaining cases still run and report.
        EXPECT_TRUE(failures.empty()) << joined(failures) << joined(h.lua->errors);
    }
}

// Each script is read from the folder mounted as "tests". A case added to the table it returns is
// picked up by name, with no change here.
TEST(SCRIPT_SUITE, FilesAndSavedTables) { expect_cases_pass("files.lua"); }
TEST(SCRIPT_SUITE, HandlesAndInput) { expect_cases_pass("handles_input.lua"); }
TEST(SCRIPT_SUITE, SmallGlobals) { expect_cases_pass("misc.lua"); }
TEST(SCRIPT_SUITE, Cameras) { expect_cases_pass("camera.lua"); }
TEST(SCRIPT_SUITE, LightsPickingBoundsAndTerrain) { expect_cases_pass("lights_pick.lua"); }

// Every name of these areas is a bound function of its table.
TEST(SCRIPT_SUITE, EveryNameOfTheseAreasIsBound) {
    Harness h;
    const std::vector<std::string> pending = SandboxApi::still_to_come();
    for (const char* name : {"save_table_to_appdata",
                             "load_table_from_appdata",
                             "has_appdata",
                             "save_table_to_config",
                             "load_table_from_config",
                             "has_config",
                             "save_table_to_package",
                             "load_table_from_file",
                             "load_string_from_file",
                             "print_filesystem_memory",
                             "find_files",
                             "print_r",
                             "point_on_curve",
                             "open_game_guide_page",
                             "send_service_request",
                             "is_input_down",
                             "is_input_pressed",
                             "is_input_released",
                             "is_global_input_down",
                             "is_global_input_pressed",
                             "is_global_input_released",
                             "get_input_string",
                             "set_input_string",
                             "Scene.is_input_down",
                             "Scene.is_input_pressed",
                             "Scene.is_input_released",
                             "Scene.get_input_string",
                             "Scene.set_input_string",
                             "Scene.has_input",
                             "Scene.set_camera_from",
                             "Scene.unproject_camera",
                             "Scene.pick_on_plane",
                             "Scene.set_sun_projection",
                             "Scene.get_bounds",
                             "Scene.set_heightmap_from_objects",
                             "Scene.set_blocking_resource_loading",
                             "__light_userdata.__index",
                             "__light_userdata.__newindex"}) {
        EXPECT_EQ(std::count(pending.begin(), pending.end(), name), 0) << name;
    }
    // Looks up a sample of names in the live state and returns the absent ones separated by
    // spaces: without find_files and Scene.has_input it would give "find_files Scene.has_input".
    const OrvLua::Object functions = h.run(R"lua(
        local missing = {}
        for _, name in ipairs({"save_table_to_appdata", "find_files", "point_on_curve", "send_service_request",
                               "get_input_string"}) do
            if type(_G[name]) ~= "function" then missing[#missing + 1] = name end
        end
        for _, name in ipairs({"set_camera_position", "get_sun_projection", "pick_on_plane", "get_bounds",
                               "get_heightmap_y", "has_input", "set_shader_params"}) do
            if type(Scene[name]) ~= "function" then missing[#missing + 1] = "Scene." .. name end
        end
        return table.concat(missing, " ")
    )lua");
    // The "?" fallback keeps a chunk that returned no string from passing as an empty list of
    // missing names.
    EXPECT_EQ(functions.to_string("?"), "");
}

// A save that fails half way (here: the file-size limit stops the write)
// reports false and leaves the previous file as it was.
TEST(SCRIPT_SUITE, AFailedSaveLeavesTheOldFile) {
    Harness h;
    ASSERT_TRUE(h.run("return save_table_to_appdata('keep', {v = 1})").to_bool(false));
    const std::string before = h.read("xdg/Tasmorin/keep.lua");
    ASSERT_FALSE(before.empty());

    // The default action of SIGXFSZ ends the process. Ignoring it before the limit drops turns an
    // oversized write into an ordinary error.
    void (*previous_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Copying keeps the hard limit, so the soft one can be raised again without privileges.
    rlimit small = saved;
    // In bytes. The digits of 1 to 200 alone take 9 + 180 + 303 = 492, so the second save can't
    // fit.
    small.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The limit covers the whole process, so the result is only stored here and checked once the
    // limit is back. The fallback is true so that a missing result can't count as a reported
    // failure.
    const bool saved_big =
        h.run("local t = {} for i = 1, 200 do t[i] = i end return save_table_to_appdata('keep', t)").to_bool(true);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Restored after the limit, so no write under the small limit can meet the default action.
    std::signal(SIGXFSZ, previous_handler);

    EXPECT_FALSE(saved_big);
    EXPECT_EQ(h.read("xdg/Tasmorin/keep.lua"), before);
    EXPECT_FALSE(std::filesystem::exists(h.roaming() + "/.keep.lua.saving"));
    EXPECT_EQ(h.run("return load_table_from_appdata('keep').v").to_int(0), 1);
}

// A request still waiting when the Lua state has gone is dropped quietly.
TEST(SCRIPT_SUITE, AServiceRequestMayOutliveTheLuaState) {
    // Declared outside the block so that it outlives the Lua state, which the queued request's
    // callback belongs to.
    auto loopback = std::make_unique<NetworkLoopback>();
    {
        auto lua = std::make_shared<LuaState>(nullptr);
        auto object_factory = std::make_shared<ObjectFactory>(lua);
        EngineSystems systems;
        systems.object_factory = object_factory.get();
        systems.network_loopback = loopback.get();
        // Built after both pointers in systems are set. At the closing brace it goes first, then
        // the factory, then the local hold on the Lua state.
        Sandbox sandbox(systems);
        sandbox.register_api();
        const std::string chunk = "return send_service_request('late', nil, function() end)";
        ASSERT_TRUE(lua->load_buffer(chunk.data(), static_cast<std::uint32_t>(chunk.size()), "test").to_bool(false));
        ASSERT_EQ(loopback->pending(), 1u);
    }
    // Enough updates for the waiting request to come due with its Lua state already gone.
    for (int i = 0; i < NetworkLoopback::kCountdown; ++i)
        loopback->update();
    EXPECT_EQ(loopback->pending(), 0u);
    loopback.reset();
}

}  // namespace
}  // namespace ScriptFnsTest
