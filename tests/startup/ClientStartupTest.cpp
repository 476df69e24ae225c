// The client's start-up and its window-facing operations, through the real
// Runner with a recording window and renderer.
#include "StartupTestSupport.h"

#include "Runner.h"

#include "core/Holders.h"
#include "core/ThreadPool.h"
#include "engine/StartupOptions.h"
#include "object/Hash.h"
#include "object/ObjectSubsystem.h"
#include "object/SystemFactory.h"
#include "resource/ResourceFactory.h"
#include "scene/Scene.h"
#include "scene/SceneSystem.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvLua/StateInterface.h"
#include "OrvWindow/WindowConnector.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using StartupTest::probe;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Holds the world, the captured output and the Runner. The Runner is declared last and so
// destroyed first, while the stream it writes to and the world still exist. It is made only on
// first use, which lets a test write files or set the probe before start-up. initialize and run
// reuse a Runner that is already there, so a second start-up in one test needs runner.reset()
// first.
class ClientStartup : public ::testing::Test {
protected:
    // The assignment builds the new Runner before it drops an old one; resetting the pointer
    // beforehand avoids two living at once.
    Runner& make() {
        runner = std::make_unique<Runner>(StartupTest::fake_parts(), StartupTest::fake_window_library());
        // Set before start-up, so whatever the Runner prints to its stream from then on can be
        // checked.
        runner->out = &out;
        return *runner;
    }
    bool initialize(std::vector<std::string> arguments = {"/opt/tasmorin/Client"}) {
        if (!runner)
            make();
        return runner->initialize(arguments);
    }
    int run(std::vector<std::string> arguments) {
        if (!runner)
            make();
        // The pointers lead into the strings of the by-value parameter, which live until run has
        // returned. The strings must not be moved or resized after this loop.
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        return runner->run(static_cast<int>(argv.size()), argv.data());
    }
    // Reads a Lua global of the current Runner. It works after run has returned as well, since the
    // fixture keeps the Runner and its Lua state.
    OrvLua::Object global(const char* name) { return runner->get_systems().lua->get_global(name); }
    // The window calls made after the settings: title, show, enable.
    static std::vector<std::string> settings_calls() {
        std::vector<std::string> calls;
        for (const std::string& call : probe().window_calls) {
            // rfind with position 0 is a test for a prefix. Everything before the title belongs to
            // the settings; if no title was set, the whole list is returned.
            if (call.rfind("set_title", 0) == 0)
                break;
            calls.push_back(call);
        }
        return calls;
    }

    StartupTest::World world;
    std::ostringstream out;
    std::unique_ptr<Runner> runner;
};

// --- Options ---------------------------------------------------------------

TEST(ClientOptions, WholeCaseSensitiveArgumentsGiveTheVersionGlobals) {
    struct Case {
        std::vector<std::string> arguments;
        const char* tag;
        bool production;
        bool skip_ea;
        bool prod;
    };
    // Three rows miss the option by a capital letter, an extra dash or a trailing space, and all
    // three stay in production. The row with both options shows that they are independent. In the
    // last row the option stands in the first place, where the program's path usually is, and it
    // still counts.
    const Case cases[] = {
        {{"/bin/Client"}, "", true, false, false},
        {{"/bin/Client", "-devel"}, " development", false, false, false},
        {{"/bin/Client", "-Devel"}, "", true, false, false},
        {{"/bin/Client", "--devel"}, "", true, false, false},
        {{"/bin/Client", "-devel "}, "", true, false, false},
        {{"/bin/Client", "-prod"}, "", true, false, true},
        {{"/bin/Client", "-devel", "-prod"}, " development", false, false, true},
        {{"/bin/Client", "-skip_ea"}, "", true, true, false},
        {{"-devel"}, " development", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        StartupTest::World world;
        // LuaState is given the address of the file system, so the file system is declared first
        // and outlives it.
        OrvFS::FileSystemInterface fs;
        OrvEngine::LuaState lua(&fs);
        std::ostringstream echo;
        const OrvEngine::StartupOptions options = OrvEngine::StartupOptions::read(c.arguments, echo);
        OrvEngine::publish_client_globals(lua, options);
        // The fallbacks given to the readers, here -1, differ from the expected values, so a
        // global that was never set cannot pass.
        EXPECT_EQ(lua.get_global("ENGINE_MAJOR_VERSION").to_int(-1), 1);
        EXPECT_EQ(lua.get_global("ENGINE_MINOR_VERSION").to_int(-1), 0);
        EXPECT_EQ(lua.get_global("ENGINE_FEATURE_VERSION").to_int(-1), 0);
        EXPECT_EQ(lua.get_global("ENGINE_TAG").to_string("?"), c.tag);
        // The fallback is the opposite of the expected value, so a missing global fails for both
        // true and false.
        EXPECT_EQ(lua.get_global("CLIENT_IS_PRODUCTION").to_bool(!c.production), c.production);
        // Without the option the global is left unset instead of being set to false, and scripts
        // can tell the two apart.
        if (c.skip_ea) {
            EXPECT_TRUE(lua.get_global("CLIENT_SKIP_EA").to_bool(false));
        } else {
            EXPECT_TRUE(lua.get_global("CLIENT_SKIP_EA").is_nil());
        }
        EXPECT_EQ(options.prod, c.prod);
        std::string lines;
        // Every argument is echoed, the program's path and unknown ones included, one line each
        // and in the given order.
        for (const std::string& a : c.arguments)
            lines += " * argument: '" + a + "'\n";
        EXPECT_EQ(echo.str(), lines);
    }
}

TEST_F(ClientStartup, HotReloadFollowsRefreshResourcesUnlessProd) {
    world.write("config.lua", "refresh_resources = true");
    ASSERT_TRUE(initialize({"/bin/Client"}));
    EXPECT_TRUE(runner->hot_reload);
    // The same world and config.lua serve both start-ups, so the changed answer can come only from
    // the arguments.
    runner.reset();
    ASSERT_TRUE(initialize({"/bin/Client", "-devel", "-prod"}));
    EXPECT_FALSE(runner->hot_reload);
    // "-prod" turns off reloading alone; "-devel" beside it still sets the tag.
    EXPECT_EQ(global("ENGINE_TAG").to_string(), " development");
}

// --- User settings ---------------------------------------------------------

TEST_F(ClientStartup, SettingsBecomeWindowCalls) {
    struct Case {
        const char* chunk;  // null: no settings file
        std::vector<std::string> calls;
    };
    // Plain fullscreen drops the 1280 by 720 of its table and passes zeros; the stretched mode
    // passes them as the third and fourth values, the other modes as the first and second. Both
    // fullscreen modes make no borderless call, even when the table asks for it. borderless = 1
    // gives 0, because only a real true counts. A returned table without usable settings still
    // makes the two calls with zeros, whereas a result that is no table, or a chunk that fails,
    // makes none.
    const Case cases[] = {
        {nullptr, {}},
        {"return {settings = {window = {mode = 'fullscreen', width = 1280, height = 720}}}", {"set_mode:0,0,0,0,1"}},
        {"return {settings = {window = {mode = 'fullscreen_stretched', width = 1280, height = 720}}}",
         {"set_mode:0,0,1280,720,1"}},
        {"return {settings = {window = {mode = 'borderless', width = 1280, height = 720, borderless = true}}}",
         {"set_mode:1280,720,0,0,0", "set_borderless:1"}},
        {"return {settings = {window = {mode = 'windowed', width = 1024, height = 768, borderless = 1}}}",
         {"set_mode:1024,768,0,0,0", "set_borderless:0"}},
        {"return {settings = {window = {mode = 'fullscreen', borderless = true}}}", {"set_mode:0,0,0,0,1"}},
        {"return {}", {"set_mode:0,0,0,0,0", "set_borderless:0"}},
        {"return {settings = 5}", {"set_mode:0,0,0,0,0", "set_borderless:0"}},
        {"return nil", {}},
        {"return 'windowed'", {}},
        {"this is not lua", {}},
        // A file that never ends is refused; the window keeps its defaults.
        {"while true do end return {settings = {window = {mode = 'fullscreen'}}}", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk ? c.chunk : "(no file)");
        // The Runner of the previous row must go before the next world is made, and initialize
        // would otherwise reuse it.
        runner.reset();
        StartupTest::World local;
        if (c.chunk)
            local.write_roaming("local_user.settings.lua", c.chunk);
        ASSERT_TRUE(initialize());
        EXPECT_EQ(settings_calls(), c.calls);
        // Start-up goes on after every row, the broken files included: the window still gets its
        // title, is shown and is enabled.
        EXPECT_THAT(probe().window_calls, testing::IsSupersetOf({"set_title:Tasmorin", "show", "set_enabled:1"}));
        // The settings file must be closed once even when its chunk fails to compile or is
        // stopped; without a file there is nothing to close.
        EXPECT_EQ(probe().count(probe().fs_calls, "close_file:"), c.chunk ? 1 : 0);
    }
}

// --- Renderer and scripts --------------------------------------------------

void touch_later(const std::filesystem::path& file) {
    // Moves the file's own time ten seconds on, so the change shows at once, without waiting and
    // however coarse the file system's clock is.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(10));
}

// Writes a small game whose files each add a name to the global list ORDER. Each one creates the
// list if it is missing, so any of them may run first and the list still shows the true order.
void write_game(const StartupTest::World& world) {
    world.write("package.lua", "load_order = {'game'}\nORDER = ORDER or {}\ntable.insert(ORDER, 'package')\n");
    world.write("config.lua", "ORDER = ORDER or {}\ntable.insert(ORDER, 'config')\n");
    world.write("game/lang/default.lang", "ORDER = ORDER or {}\ntable.insert(ORDER, 'lang')\n");
    world.write("game/a.lua", "ORDER = ORDER or {}\ntable.insert(ORDER, 'a')\n");
    world.write("game/sub/b.lua", "ORDER = ORDER or {}\ntable.insert(ORDER, 'b')\n");
    // The file system's filter "lua" also passes the extension "a"; only
    // ".lua" files are scripts.
    world.write("game/notes.a", "ORDER = ORDER or {}\ntable.insert(ORDER, 'notes')\n");
    // Loading this file only defines main; its entry is added when main is called. It then asks to
    // quit, so a run of this game ends before the first step.
    world.write("game/main.lua",
                "function main(args)\n"
                "  ORDER = ORDER or {}\n"
                "  table.insert(ORDER, 'main')\n"
                "  quit_to_desktop()\n"
                "end\n");
}

// Lua lists start at index 1, hence the loop from 1 up to and including the length.
std::vector<std::string> order_of(OrvLua::StateInterface& lua) {
    std::vector<std::string> order;
    OrvLua::Object table = lua.get_global("ORDER");
    for (int i = 1; i <= table.length(); ++i)
        order.push_back(table.get_at(i).to_string());
    return order;
}

TEST_F(ClientStartup, EveryScriptRunsOnceAfterTheLanguageFileAndBeforeMain) {
    write_game(world);
    EXPECT_EQ(run({"/bin/Client"}), 0);
    std::vector<std::string> order = order_of(*runner->get_systems().lua);
    // Seven files are written but six names are expected: notes.a must not run. A script that ran
    // twice would also change the count.
    ASSERT_EQ(order.size(), 6u) << testing::PrintToString(order);
    EXPECT_EQ(order.front(), "lang");
    EXPECT_EQ(order.back(), "main");
    // Only the first and last places are fixed. The scripts between them may run in any order, so
    // they are sorted before they are compared.
    std::vector<std::string> middle(order.begin() + 1, order.end() - 1);
    std::sort(middle.begin(), middle.end());
    // The configuration scripts under "$local" are scripts like any other.
    EXPECT_THAT(middle, ElementsAre("a", "b", "config", "package"));
    EXPECT_EQ(probe().count(probe().window_calls, "close"), 1);
    // The quit was asked for in main, before the loop, so not even one step may follow.
    EXPECT_EQ(runner->step_count, 0);
}

TEST_F(ClientStartup, SavedTablesAndSettingsAreDataNeverStartUpScripts) {
    world.write("package.lua", "load_order = {'game'}");
    StartupTest::write_saved_data(world);
    ASSERT_TRUE(initialize());
    StartupTest::expect_saved_data_is_data(*runner->get_systems().lua);
    // The settings chunk ran as data too: in its empty environment it found
    // no print, so it gave no table and the window kept its mode.
    EXPECT_TRUE(settings_calls().empty());
}

TEST_F(ClientStartup, HotReloadLeavesChangedSavedTablesAlone) {
    world.write("config.lua", "refresh_resources = true");
    world.write("package.lua", "load_order = {'game'}");
    StartupTest::write_saved_data(world);
    ASSERT_TRUE(initialize());
    // One file of each place is made newer, since saved tables and configuration tables lie in
    // different folders and both must be left alone.
    touch_later(world.path / "xdg/Tasmorin/hostile.lua");
    touch_later(world.path / "tasmorin_config/hostile.config.lua");
    // Step 60 is one on which changed files are looked for, so a file that was wrongly watched
    // would be run and reported here.
    runner->update(60);
    EXPECT_TRUE(global("RAN").is_nil());
    EXPECT_THAT(out.str(), testing::Not(HasSubstr("modified: ~/")));
}

TEST_F(ClientStartup, ARendererThatCannotStartEndsStartUpBeforeAnythingIsRegisteredOrRun) {
    write_game(world);
    // Has to be set before run, because the renderer is started during start-up. The run still
    // returns 0.
    probe().renderer_initializes = false;
    EXPECT_EQ(run({"/bin/Client"}), 0);
    // The refused initialize must be the only call the renderer ever gets: no frame is begun and
    // no shader is loaded.
    EXPECT_THAT(probe().renderer_calls, ElementsAre("initialize:window"));
    EXPECT_TRUE(runner->get_systems().system_factory->get_systems().empty());
    EXPECT_TRUE(runner->registered.subsystems.empty());
    // ORDER would exist if even one script, or the language file, had run.
    EXPECT_TRUE(global("ORDER").is_nil());
    // The window and the mounts stay until the runner goes.
    EXPECT_TRUE(runner->window);
    EXPECT_TRUE(runner->get_systems().file_system->connector->exists("a.lua"));
}

// --- Registration ----------------------------------------------------------

std::vector<std::string> built_names(const std::vector<OrvEngine::SubsystemRow>& rows) {
    // A row without a make function is a name with nothing to build, so it is left out of the
    // expected list.
    std::vector<std::string> names;
    for (const auto& row : rows)
        if (row.make)
            names.push_back(row.name);
    return names;
}

TEST_F(ClientStartup, RegistersTheSubsystemsThatExistInTableOrder) {
    ASSERT_TRUE(initialize());
    const auto& table = OrvEngine::client_registration_table();
    // The expected names come from the table itself, so a new row needs no change here; the check
    // below for an empty list keeps the comparison from passing with nothing to compare.
    const std::vector<std::string> expected = built_names(table.subsystems);
    ASSERT_FALSE(expected.empty());
    const auto& systems = runner->get_systems().system_factory->get_systems();
    ASSERT_EQ(systems.size(), expected.size());
    for (std::size_t i = 0; i < systems.size(); ++i) {
        // The id is the hash of the row's name, and indices count from 1: the first system, at
        // position 0, has index 1.
        EXPECT_EQ(systems[i]->id, OrvEngine::name_hash(expected[i])) << expected[i];
        EXPECT_EQ(systems[i]->index, i + 1);
    }
    // The missing names are gathered for the printed line and the recorded property at the end.
    // Their number fails nothing; only the names checked one by one below must not be among them.
    std::string missing;
    for (const std::string& name : runner->registered.missing)
        missing += " " + name;
    for (const char* built : {"transform", "physics", "collision", "edit", "network", "armature", "order", "mount",
                              "Model", "osm", "ttf", "otf", "otexture", "tga", "tga-pure", "dds"})
        EXPECT_EQ(std::count(runner->registered.missing.begin(), runner->registered.missing.end(), built), 0) << built;
    EXPECT_EQ(std::count(runner->registered.missing.begin(), runner->registered.missing.end(), "ogv"), 0);
    EXPECT_EQ(std::count(runner->registered.missing.begin(), runner->registered.missing.end(), "particle"), 0);
    EXPECT_EQ(std::count(runner->registered.missing.begin(), runner->registered.missing.end(), "light"), 0);
    EXPECT_EQ(std::count(runner->registered.missing.begin(), runner->registered.missing.end(), "draw"), 0);
    for (const char* model_row : {"omodel", "oarmature", "obj"})
        EXPECT_EQ(std::count(runner->registered.missing.begin(), runner->registered.missing.end(), model_row), 0)
            << model_row;
    // One font loader under both keys, kept by the runner for the language.
    EXPECT_NE(runner->font_loader, nullptr);
    // Both keys must lead to the very same object, not to two loaders of one type.
    EXPECT_EQ(runner->get_systems().resource_factory->find_loader("ttf"), runner->font_loader);
    EXPECT_EQ(runner->get_systems().resource_factory->find_loader("otf"), runner->font_loader);
    std::cout << "[ registry ] client rows not built yet:" << missing << std::endl;
    RecordProperty("client_rows_missing", missing);
}

TEST_F(ClientStartup, ParticleConstantsAreGlobalIntegers) {
    ASSERT_TRUE(initialize());
    // Each of the three groups has its own numbering, and the filter group has gaps: 3 is followed
    // by 5, then by 11 and 12. The values are written out in full, so an added or reordered
    // constant that shifts the others is noticed.
    const std::pair<const char*, int> constants[] = {{"PARTICLE_RANDOM", 1},
                                                     {"PARTICLE_AGE", 2},
                                                     {"PARTICLE_POSITION_X", 3},
                                                     {"PARTICLE_POSITION_Y", 4},
                                                     {"PARTICLE_POSITION_Z", 5},
                                                     {"PARTICLE_DISTANCE", 6},
                                                     {"PARTICLE_EMITTER_AGE", 7},
                                                     {"PARTICLE_EMITTER_N", 8},
                                                     {"PARTICLE_FILTER_NORMAL", 0},
                                                     {"PARTICLE_FILTER_SCREEN", 1},
                                                     {"PARTICLE_FILTER_HEAT", 2},
                                                     {"PARTICLE_FILTER_ADD", 3},
                                                     {"PARTICLE_FILTER_ALPHA", 5},
                                                     {"PARTICLE_FILTER_VOLUMETRIC_ADD", 11},
                                                     {"PARTICLE_FILTER_VOLUMETRIC_ALPHA", 12},
                                                     {"PARTICLE_FACE_CAMERA", 0},
                                                     {"PARTICLE_FACE_UP", 1},
                                                     {"PARTICLE_FACE_XZ", 2},
                                                     {"PARTICLE_FACE_DIRECTION", 3},
                                                     {"PARTICLE_FACE_NORMAL", 4}};
    for (const auto& [name, value] : constants) {
        OrvLua::Object v = global(name);
        // Asks for the type first, because Lua also converts a string such as "1" to a number, and
        // the value check alone might accept it.
        ASSERT_TRUE(v.is_number()) << name;
        EXPECT_EQ(v.to_float(-1.0f), static_cast<float>(value)) << name;
    }
}

// --- Keys, pointer, window -------------------------------------------------

TEST_F(ClientStartup, QReinitialisesTheFileSystemOnlyWithDevel) {
    for (bool devel : {false, true}) {
        SCOPED_TRACE(devel ? "-devel" : "no -devel");
        runner.reset();
        std::vector<std::string> arguments = {"/bin/Client"};
        if (devel)
            arguments.push_back("-devel");
        ASSERT_TRUE(initialize(arguments));
        // Start-up initialises the file system too, so the count is taken afterwards and only the
        // difference is compared.
        const int before = probe().count(probe().fs_calls, "initialize");
        // Neither state 1 nor state 4 may do anything; the release, state 0, is what acts, and
        // only with "-devel".
        runner->on_input(Runner::key_reinitialize_files, 1);
        runner->on_input('Q', 4);
        EXPECT_EQ(probe().count(probe().fs_calls, "initialize"), before);
        runner->on_input(Runner::key_reinitialize_files, 0);
        EXPECT_EQ(probe().count(probe().fs_calls, "initialize"), before + (devel ? 1 : 0));
    }
}

TEST_F(ClientStartup, F10ReleaseTogglesTheFrameAndEveryKeyReachesTheScript) {
    // Packs key and state into one number: the key 0x79 is 121, so its press is stored as 1211 and
    // its release as 1210.
    world.write("keys.lua",
                "KEYS = {}\nfunction on_engine_input(key, state) table.insert(KEYS, key * 10 + state) end\n");
    world.write("package.lua", "load_order = {'.'}");
    ASSERT_TRUE(initialize());
    runner->on_input(Runner::key_toggle_borderless, 1);
    // The press must not toggle, or a press followed by a release would switch the frame twice and
    // leave it unchanged.
    EXPECT_EQ(probe().count(probe().window_calls, "set_borderless:-1"), 0);
    runner->on_input(Runner::key_toggle_borderless, 0);
    EXPECT_EQ(probe().count(probe().window_calls, "set_borderless:-1"), 1);
    OrvLua::Object keys = global("KEYS");
    // Both events are in the list, so the key that toggles the frame is passed on to the script
    // and not swallowed.
    ASSERT_EQ(keys.length(), 2);
    EXPECT_EQ(keys.get_at(1).to_int(), 0x79 * 10 + 1);
    EXPECT_EQ(keys.get_at(2).to_int(), 0x79 * 10);
}

TEST_F(ClientStartup, PointerPositionsMapOntoTheCanvas) {
    ASSERT_TRUE(initialize());
    struct Case {
        float x, y, canvas_x, canvas_y;
    };
    // The window reports positions from -1 to 1 with y upwards, while the canvas is 1920 by 1080
    // with y downwards. The rows fit x = (x + 1) * 960 and y = (1 - y) * 540: the centre gives
    // 960, 540, and the corner -1, 1 gives 0, 0.
    const Case cases[] = {{0.0f, 0.0f, 960.0f, 540.0f}, {-1.0f, 1.0f, 0.0f, 0.0f}, {1.0f, -1.0f, 1920.0f, 1080.0f}};
    // The first movement is measured from 0, 0, so it is 960, 540; the second goes back to the
    // corner and gives -960, -540.
    float last_x = 0.0f;
    float last_y = 0.0f;
    for (const Case& c : cases) {
        probe().mouse_x = c.x;
        probe().mouse_y = c.y;
        // The arguments are 0 each time while the results differ, so the position must come from
        // the window and not from the event.
        runner->on_mouse_move(0, 0);
        EXPECT_FLOAT_EQ(runner->mouse_x, c.canvas_x);
        EXPECT_FLOAT_EQ(runner->mouse_y, c.canvas_y);
        EXPECT_FLOAT_EQ(runner->mouse_dx, c.canvas_x - last_x);
        EXPECT_FLOAT_EQ(runner->mouse_dy, c.canvas_y - last_y);
        last_x = c.canvas_x;
        last_y = c.canvas_y;
    }
}

TEST_F(ClientStartup, QuittingClosesTheWindowOnceAndAUserCloseNeedsNoClose) {
    ASSERT_TRUE(initialize());
    EXPECT_TRUE(runner->is_running());
    runner->quit_requested = true;
    // Asking is what closes the window once a quit was requested. The second question gives the
    // same answer but must not close it again.
    EXPECT_FALSE(runner->is_running());
    EXPECT_EQ(probe().count(probe().window_calls, "close"), 1);
    EXPECT_FALSE(runner->is_running());
    EXPECT_EQ(probe().count(probe().window_calls, "close"), 1);

    runner.reset();
    // Clears the close counted in the first half and anything else recorded, so the count of 0
    // below speaks of the second window alone.
    StartupTest::reset_probe();
    ASSERT_TRUE(initialize());
    // The user has closed the window already, so the loop ends without a close call to a window
    // that is gone.
    probe().window_open = false;
    EXPECT_FALSE(runner->is_running());
    EXPECT_EQ(probe().count(probe().window_calls, "close"), 0);
}

// The script's quit_to_desktop, asked for in a scene's third step, ends the
// client's loop: run returns, the window is closed once.
TEST_F(ClientStartup, QuitToDesktopFromAScenesStepEndsTheLoop) {
    world.write("package.lua", "load_order = {'.'}");
    // Counts its steps and asks to quit in the third. QUIT stops the counting, so STEPS stays at 3
    // even if the same pass still runs a fourth step, which the bounds on step_count allow for.
    world.write("main.lua",
                "STEPS = 0\n"
                "Level = {}\n"
                "function Level.on_step(self)\n"
                "  if QUIT then return end\n"
                "  STEPS = STEPS + 1\n"
                "  if STEPS == 3 then QUIT = true quit_to_desktop() end\n"
                "end\n"
                "function main(args) scene_push(scene_create('Level')) end\n");
    EXPECT_EQ(run({"/bin/Client"}), 0);
    EXPECT_EQ(global("STEPS").to_int(), 3);
    EXPECT_TRUE(runner->quit_requested);
    EXPECT_GE(runner->step_count, 3);
    EXPECT_LE(runner->step_count, 4);  // a pass runs at most two steps
    EXPECT_EQ(probe().count(probe().window_calls, "close"), 1);
}

TEST_F(ClientStartup, AResizeTheRendererRefusesReachesNoScript) {
    // RESIZED stays nil until the callback runs, which separates "not called" from "called with
    // other values". Once called it holds all three arguments in one string.
    world.write("resize.lua", "function on_resize_window(w, h, f) RESIZED = w .. 'x' .. h .. tostring(f) end\n");
    world.write("package.lua", "load_order = {'.'}");
    ASSERT_TRUE(initialize());
    probe().renderer_resizes = false;
    runner->on_resize(640, 480, false);
    EXPECT_TRUE(global("RESIZED").is_nil());
    // The same size is sent again, so only the renderer's answer, and the last flag, differ from
    // the refused call.
    probe().renderer_resizes = true;
    runner->on_resize(640, 480, true);
    EXPECT_EQ(global("RESIZED").to_string(), "640x480true");
}

TEST_F(ClientStartup, AFrameRunsPumpBeginDrawAndPresent) {
    ASSERT_TRUE(initialize());
    // Start-up may have made renderer calls of its own; they are dropped so that the list holds
    // this frame alone.
    probe().renderer_calls.clear();
    runner->frame(0.0f);
    // The match is exact in order and number, so a second present or a call between the two would
    // fail.
    EXPECT_THAT(probe().renderer_calls, ElementsAre("begin_frame", "present"));
    EXPECT_EQ(probe().count(probe().window_calls, "pump_messages"), 1);
    EXPECT_EQ(runner->frames_drawn, 1u);
}

// A shot is of the steps alone: a load the workers are still on when its
// frame comes is completed before the frame is drawn.
TEST_F(ClientStartup, AShotsFrameIsDrawnOnceTheWorkersLoadsAreComplete) {
    ASSERT_TRUE(initialize({"/bin/Client", "-screenshot=" + (world.path / "shot").string(), "-screenshot_steps=5"}));
    // Setting the counter makes the shot due at once, without running five steps first.
    runner->step_count = 5;
    bool completed = false;
    // The first function sleeps on a worker for 300 milliseconds, so it is still running when the
    // frame begins; the second notes the completion. If the frame did not wait, the flag would
    // still be false after it.
    OrvEngine::ThreadPool::instance()->add_task([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); },
                                                [&](const OrvEngine::TaskResult&) { completed = true; });
    runner->frame(0.0f);
    EXPECT_TRUE(completed);
    // The completion writes to a local variable, so nothing may be left in the pool when the test
    // returns.
    OrvEngine::ThreadPool::instance()->complete_all();
}

// A window no screen shows: nothing is drawn unless "-draw_unseen" asks (the
// shots, which also draw, have their own tests); nothing is presented; its
// events are pumped either way.
TEST_F(ClientStartup, AnUnseenWindowIsDrawnOnlyWhenAskedAndNeverPresented) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> renderer_calls;
        unsigned int frames_drawn;
    };
    // Without the option the renderer gets no call and no frame is counted. With it the frame is
    // begun and counted, but the list has no present.
    const Case cases[] = {
        {{"/bin/Client"}, {}, 0u},
        {{"/bin/Client", "-draw_unseen"}, {"begin_frame"}, 1u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        runner.reset();
        // The flags and counts are shared by the rows. They are cleared after the old Runner has
        // gone, so its last calls are not counted for the next one.
        StartupTest::reset_probe();
        ASSERT_TRUE(initialize(c.arguments));
        // Set only after start-up, so the window turns unseen while the client is running.
        probe().window_flags = OrvWindow::WINDOW_UNSEEN;
        probe().renderer_calls.clear();
        runner->frame(0.0f);
        EXPECT_THAT(probe().renderer_calls, ElementsAreArray(c.renderer_calls));
        EXPECT_EQ(probe().count(probe().window_calls, "pump_messages"), 1);
        EXPECT_EQ(runner->frames_drawn, c.frames_drawn);
        // Seen again: drawn and presented as any frame.
        probe().window_flags = 0;
        probe().renderer_calls.clear();
        runner->frame(0.0f);
        EXPECT_THAT(probe().renderer_calls, ElementsAre("begin_frame", "present"));
        EXPECT_EQ(runner->frames_drawn, c.frames_drawn + 1);
    }
}

TEST_F(ClientStartup, ArgumentsAfterMainGiveTheForcedName) {
    ASSERT_TRUE(initialize());
    // With only the program's path given, the name falls back to a fixed text. It must reach both
    // the output and the network subsystem, where it is the player's name.
    runner->apply_arguments({"/bin/Client"});
    EXPECT_THAT(out.str(), HasSubstr("Setting forced name: {steam not loaded}\n"));
    ASSERT_NE(runner->network_subsystem, nullptr);
    EXPECT_EQ(runner->network_subsystem->player_name, "{steam not loaded}");
}

// The window's and the platform's events that belong to the network subsystem.
TEST_F(ClientStartup, NetworkEventsOfTheWindowAndThePlatform) {
    ASSERT_TRUE(initialize());
    ASSERT_NE(runner->network_subsystem, nullptr);
    // Turns every event into one line of its arguments. select('#') counts nil arguments too, so
    // none is lost, and the inner brackets keep only the first of the values that select returns.
    const std::string setup = R"lua(
        events = {}
        client.set_event_callback(function(...)
            local parts = {}
            for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end
            events[#events + 1] = table.concat(parts, ' ')
        end)
    )lua";
    runner->get_systems().lua->load_buffer(setup.data(), static_cast<std::uint32_t>(setup.size()), "setup");
    // The two last arguments are the low and high halves of one 64-bit id: 1 * 4294967296 + 2 =
    // 4294967298, the number expected in the event.
    runner->on_window_message(1, 0, 2, 1);
    // A message with number 2 adds no event: the three lines checked below belong to the first
    // message, the failed channel and the listed server.
    runner->on_window_message(2, 0, 2, 1);
    runner->on_channel_failed("session connect failed");
    SdkSupport::ServerInfo entry;
    entry.server_name = "Den";
    entry.map_name = "sewer";
    entry.players = 2;
    entry.max_players = 8;
    // Larger than 2^53 and odd, so a Lua number held as a double could not keep it exactly. It has
    // to travel as a string to come out unchanged.
    entry.connect = "90071992547409921";
    entry.ping = 30;
    entry.round_timer = 60;
    runner->on_server_listed(entry);
    OrvLua::Object list = global("events");
    ASSERT_EQ(list.length(), 3);
    EXPECT_EQ(list.get_at(1).to_string(), "local_server_started 4294967298");
    EXPECT_EQ(list.get_at(2).to_string(), "connect_rejected 404 session connect failed");
    // The table is printed with its address, which changes from run to run, so only the start of
    // the line is compared.
    EXPECT_EQ(list.get_at(3).to_string().rfind("server_info_add table", 0), 0u);
    // Replaces the callback with one that keeps the event's table, and returns a function that
    // reads it. Both share the local t, so the reader sees whichever table came last; it may be
    // called only after an event.
    const std::string fields = R"lua(
        local t
        client.set_event_callback(function(name, value) t = value end)
        return function() return t.server_name .. ' ' .. t.map_name .. ' ' .. t.players .. '/' .. t.max_players ..
            ' ' .. t.connect .. ' ' .. tostring(t.password) .. ' ' .. t.ping .. ' ' .. t.round_timer end
    )lua";
    OrvLua::Object read =
        runner->get_systems().lua->load_buffer(fields.data(), static_cast<std::uint32_t>(fields.size()), "fields");
    // Listed a second time because the first event went to the old callback, which kept only text.
    runner->on_server_listed(entry);
    // The password flag was not set on the entry and arrives as false, not as nil.
    EXPECT_EQ(read.call().to_string(), "Den sewer 2/8 90071992547409921 false 30 60");
}

// --- Steam update scope ----------------------------------------------------

TEST(SdkScope, PushesOnlyAMainSceneAndPopsOnlyWhatItPushed) {
    OrvEngine::SceneSystem scenes(nullptr);
    OrvEngine::SceneContext& context = *scenes.default_context;
    OrvEngine::Scene main_scene(nullptr, 1, nullptr);
    OrvEngine::Scene other(nullptr, 2, nullptr);

    // No main scene and nothing active: nothing to pop (an empty list must
    // not be popped).
    OrvEngine::Scene* seen = reinterpret_cast<OrvEngine::Scene*>(1);
    {
        // The scope stands in its own block so that its destructor has run before the checks that
        // follow. The variable seen began as a non-null pointer, so a null afterwards was really
        // read inside the scope.
        OrvEngine::SceneSystem::MainSceneScope scope(scenes);
        EXPECT_TRUE(scenes.busy);
        EXPECT_EQ(scenes.get_current_context(), &context);
        seen = context.current_scene();
    }
    EXPECT_EQ(seen, nullptr);
    EXPECT_TRUE(context.active.empty());
    EXPECT_FALSE(scenes.busy);
    EXPECT_EQ(scenes.current_context, nullptr);

    // No main scene but a scene active: it stays.
    context.active.push_back(&other);
    {
        // The scope pushes nothing here, so its end must not pop either, or it would take away a
        // scene it does not own.
        OrvEngine::SceneSystem::MainSceneScope scope(scenes);
        seen = context.current_scene();
    }
    EXPECT_EQ(seen, &other);
    EXPECT_THAT(context.active, ElementsAre(&other));

    // A main scene is current inside and gone afterwards.
    context.main = &main_scene;
    {
        // Inside the scope the main scene lies on top of the other one; afterwards only the other
        // is left, so exactly the pushed entry was removed.
        OrvEngine::SceneSystem::MainSceneScope scope(scenes);
        seen = context.current_scene();
    }
    EXPECT_EQ(seen, &main_scene);
    EXPECT_THAT(context.active, ElementsAre(&other));
    // Leaves the main scene as the only one for the last case, so the list must be empty again
    // when that scope ends.
    context.active.clear();

    // Opened while the system is already busy in another context (an update
    // of "debug"): both are given back, not cleared.
    OrvEngine::SceneContext* debug = scenes.find_context("debug").get();
    // Sets by hand the state in which an update of another context would open the scope.
    scenes.busy = true;
    scenes.current_context = debug;
    {
        OrvEngine::SceneSystem::MainSceneScope scope(scenes);
        seen = context.current_scene();
        EXPECT_EQ(scenes.get_current_context(), &context);
    }
    EXPECT_EQ(seen, &main_scene);
    // A scope that simply cleared both fields would pass the earlier cases but fail here, since it
    // has to restore the values it found.
    EXPECT_TRUE(scenes.busy);
    EXPECT_EQ(scenes.current_context, debug);
    EXPECT_TRUE(context.active.empty());
    // Set by hand above, so put back by hand before the scene system is destroyed.
    scenes.busy = false;
    scenes.current_context = nullptr;
}

}  // namespace

namespace {

// --- Hot reload ------------------------------------------------------------

TEST_F(ClientStartup, HotReloadRunsChangedScriptsAndAnIncludeRecompilesEveryPixelShader) {
    world.write("config.lua", "refresh_resources = true");
    world.write("package.lua", "load_order = {'game'}");
    // The global survives a reload, so LOADS tells how often the script has run: 1 after start-up
    // and 2 after one reload.
    world.write("game/s.lua", "LOADS = (LOADS or 0) + 1\n");
    world.write("game/shaders/common.h", "// include\n");
    world.write("game/shaders/a.ps", "// pixel\n");
    world.write("game/shaders/b.ps", "// pixel\n");
    world.write("game/shaders/c.vs", "// vertex\n");
    world.write("game/shaders/d.gs", "// geometry\n");
    ASSERT_TRUE(initialize());
    ASSERT_TRUE(runner->hot_reload);
    EXPECT_EQ(global("LOADS").to_int(), 1);
    probe().renderer_calls.clear();

    // Nothing changed: nothing happens, not even on a due step.
    runner->update(0);
    EXPECT_TRUE(probe().renderer_calls.empty());

    // Changes an include and a script together, so one look has to deal with both kinds.
    touch_later(world.path / "game/shaders/common.h");
    touch_later(world.path / "game/s.lua");
    // Only steps whose number is a multiple of 60 look.
    runner->update(59);
    EXPECT_TRUE(probe().renderer_calls.empty());
    runner->update(60);
    std::vector<std::string> shaders = probe().renderer_calls;
    // The order in which the shaders are reloaded is not fixed, so the list is sorted first.
    std::sort(shaders.begin(), shaders.end());
    // The include takes both pixel shaders with it as well as its own name; the vertex and the
    // geometry shader are left alone.
    EXPECT_THAT(shaders, ElementsAre("reload_shader:shaders/a.ps", "reload_shader:shaders/b.ps",
                                     "reload_shader:shaders/common.h"));
    EXPECT_EQ(global("LOADS").to_int(), 2);
    EXPECT_THAT(out.str(), HasSubstr(" >> modified: s.lua\n"));
    EXPECT_THAT(out.str(), HasSubstr(" >> modified: shaders/common.h\n"));

    // A changed vertex shader recompiles alone.
    probe().renderer_calls.clear();
    touch_later(world.path / "game/shaders/c.vs");
    // Step 120 is the next one that looks. The include and the script changed before step 60 must
    // not turn up again, so their new times have been remembered.
    runner->update(120);
    EXPECT_THAT(probe().renderer_calls, ElementsAre("reload_shader:shaders/c.vs"));
}

TEST_F(ClientStartup, WithProdNoFileIsReloaded) {
    world.write("config.lua", "refresh_resources = true");
    world.write("package.lua", "load_order = {'game'}");
    world.write("game/shaders/a.ps", "// pixel\n");
    ASSERT_TRUE(initialize({"/bin/Client", "-prod"}));
    probe().renderer_calls.clear();
    touch_later(world.path / "game/shaders/a.ps");
    // Step 0 looks for changes and the shader's time has moved, so without "-prod" it would be
    // reloaded here.
    runner->update(0);
    EXPECT_TRUE(probe().renderer_calls.empty());
}

}  // namespace
