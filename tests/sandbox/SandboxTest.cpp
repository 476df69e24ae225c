// The sandbox itself: the name table against the golden list, registration
// once, the per-step order, dropped files and the three creation entry points.
#include "SandboxHarness.h"

#include "GoldenNames.h"

#include "core/Program.h"
#include "engine/Engine.h"
#include "lua/SandboxApi.h"

#include <algorithm>
#include <map>
#include <set>

namespace SandboxTest {
namespace {

// The suite is compiled once and run by both programs' binaries, each on its
// own flavour of the engine.
#define SUITE(name) name

// Names whose handlers come with later work; lowered as they are bound. The
// list itself is the engine's (SandboxApi::still_to_come).
constexpr std::size_t kStillToCome = 0;

// An empty table name stands for the globals and yields the bare name; any other table is joined
// with a dot, so "Scene" and "get_template" give "Scene.get_template".
std::string qualified(const char* table, const char* name) {
    return std::string(table).empty() ? std::string(name) : std::string(table) + "." + name;
}

TEST(SUITE(SandboxNames), TableFollowsTheGoldenListInOrder) {
    auto entries = SandboxApi::entries();
    // This has to stop the test on a mismatch, because the loop below indexes the golden array
    // with the position in entries; a longer entry list would read past its end.
    ASSERT_EQ(entries.size(), std::size(kGoldenNames));
    std::map<std::string, int> per_table;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The comparison goes position by position, so one name inserted early fails at its own
        // index and usually at those after it. The first index reported is the place to look.
        EXPECT_EQ(qualified(SandboxApi::table_name(entries[i].table), entries[i].name),
                  qualified(kGoldenNames[i].table, kGoldenNames[i].name))
            << "at " << i;
        ++per_table[SandboxApi::table_name(entries[i].table)];
    }
    // operator[] yields 0 for a table that never appeared, so a missing table fails its count
    // here. Adding a name means changing the golden list and the matching count together.
    EXPECT_EQ(per_table["Renderer"], 1);
    EXPECT_EQ(per_table[""], 152);
    EXPECT_EQ(per_table["__light_userdata"], 2);
    EXPECT_EQ(per_table["Scene"], 101);
    EXPECT_EQ(per_table["Instance"], 42);
    // The tables' order is registration order: Renderer, globals, handles, Scene, Instance.
    for (std::size_t i = 1; i < entries.size(); ++i)
        EXPECT_LE(static_cast<int>(entries[i - 1].table), static_cast<int>(entries[i].table));
}

// Pending names are checked for their number and for being known to the golden list, so a
// misspelled pending name is caught even when the number is right.
TEST(SUITE(SandboxNames), StillToComeIsExactlyTheUnboundNames) {
    std::vector<std::string> pending = SandboxApi::still_to_come();
    EXPECT_EQ(pending.size(), kStillToCome) << "update kStillToCome when binding names";
    std::set<std::string> golden;
    for (const GoldenName& g : kGoldenNames)
        golden.insert(qualified(g.table, g.name));
    // With kStillToCome at 0 the list should be empty and this loop idle. The count above does not
    // stop the test, so if names do turn up, those the golden list lacks are still printed.
    for (const std::string& name : pending)
        EXPECT_TRUE(golden.count(name)) << name;
}

// Every bound name is a function in its table; every pending one is absent;
// nothing else was registered.
TEST(SUITE(SandboxNames), LuaStateHoldsExactlyTheBoundNames) {
    // Each test builds its own Harness. It changes the process's working directory and clears the
    // shared record, and its destructor puts the old directory back, so two of them must not
    // overlap in unnested order.
    Harness h;
    std::map<std::string, std::set<std::string>> bound;
    // Entries without a bind function are left out of the expected sets. If Lua holds such a name
    // after all, it shows up as an extra in the set comparison below.
    for (const SandboxApi::Entry& entry : SandboxApi::entries())
        if (entry.bind)
            bound[SandboxApi::table_name(entry.table)].insert(entry.name);
    for (const char* table : {"Renderer", "Scene", "Instance"}) {
        OrvLua::Object t = h.lua->get_global(table);
        ASSERT_TRUE(t.is_table()) << table;
        std::set<std::string> functions;
        // The key is both the cursor and the result of next: a default-made one starts the walk,
        // and each call moves on from the key left by the one before.
        OrvLua::Object key, value;
        while (t.next(key, value))
            if (value.is_function())
                functions.insert(key.to_string());
        EXPECT_EQ(functions, bound[table]) << table;
    }
    // The global table cannot be compared as a whole set, since it also holds test helpers such as
    // rec and step. Each global entry is therefore looked up by its own name.
    OrvLua::Object globals = h.lua->get_globals();
    std::set<std::string> pending_globals;
    for (const SandboxApi::Entry& entry : SandboxApi::entries())
        if (entry.table == SandboxApi::Table::globals) {
            OrvLua::Object value = globals.get(entry.name);
            // One check covers both directions: a bound entry must be a function, and an unbound
            // one must not be.
            EXPECT_EQ(value.is_function(), entry.bind != nullptr) << entry.name;
        }
}

TEST(SUITE(SandboxNames), SecondRegistrationChangesNothing) {
    Harness h;
    auto metatable = h.sandbox->script.instance_metatable;
    ASSERT_TRUE(metatable);
    // Keeps the function from the first registration under another name, so that it can be
    // compared after the second attempt.
    h.run("first_breakpoint = breakpoint");
    // The harness has already registered the interface while building the world, so this call is
    // the second one and has to refuse.
    EXPECT_FALSE(h.sandbox->register_api());
    EXPECT_EQ(h.sandbox->script.instance_metatable, metatable);
    // The object factory holds the same metatable as the sandbox. If a second registration
    // replaced only one of them, new instances would no longer share it.
    EXPECT_EQ(h.object_factory->instance_metatable, metatable);
    // Lua compares functions by identity, so a breakpoint replaced by a different function would
    // fail here even if it behaved the same.
    EXPECT_TRUE(h.eval("first_breakpoint == breakpoint").to_bool());
}

TEST(SUITE(SandboxNames), BreakpointReturnsNothingAndHashMatchesMessageId) {
    Harness h;
    // select('#', ...) counts returned values, which tells returning nothing (0) from returning
    // nil (1). The fallback of -1 keeps a result that is no number from passing as 0.
    EXPECT_EQ(h.eval("select('#', breakpoint())").to_int(-1), 0);
    EXPECT_EQ(h.eval("hash_event_name('get_position')").to_uint(), message_id("get_position"));
    EXPECT_EQ(h.eval("hash_event_name()").to_uint(), message_id(""));
}

TEST(SUITE(SandboxNames), MetatablesReachTheSceneAndInstanceTables) {
    Harness h;
    ASSERT_TRUE(h.sandbox->script.scene_metatable && h.sandbox->script.instance_metatable);
    // The markers go on the shared tables and not on Level or Crate, so the objects can only find
    // them through their metatables. The different values 1 and 2 show which table answered.
    h.run("Level = {} Scene.probe_marker = 1; Instance.probe_marker = 2");
    Scene* scene = h.make_scene("Level");
    ASSERT_TRUE(scene);
    // Publishes the scene's own Lua table as a global, so that the lookup runs through Lua's
    // normal indexing and its metatable.
    h.lua->get_globals().set("the_scene", *scene->get_table());
    EXPECT_EQ(h.eval("the_scene.probe_marker").to_int(), 1);
    h.run("Crate = {}");
    Object* crate = h.sandbox->create_instance(scene, h.eval("'Crate'"), OrvLua::Object());
    ASSERT_TRUE(crate);
    h.lua->get_globals().set("the_crate", *crate->get_table());
    EXPECT_EQ(h.eval("the_crate.probe_marker").to_int(), 2);
}

// An instance reaches its template's current table: after the templates are
// reloaded its calls go to the new functions, and an instance's table is
// still collected once the instance is gone (the link to its template does
// not hold it).
TEST(SUITE(SandboxNames), InstancesFollowTheirTemplateThroughReloads) {
    Harness h;
    h.run("Level = {} Gun = {} function Gun.fire(self) return 'old' end");
    Scene* scene = h.make_scene("Level");
    ASSERT_TRUE(scene);
    Object* gun = h.sandbox->create_instance(scene, h.eval("'Gun'"), OrvLua::Object());
    ASSERT_TRUE(gun);
    // This global keeps the instance's table alive from Lua. It has to be set to nil before the
    // collection check at the end of the test can succeed.
    h.lua->get_globals().set("gun", *gun->get_table());
    EXPECT_EQ(h.eval("gun:fire()").to_string(), "old");
    // Gun becomes a whole new table instead of having its old one edited. An instance still linked
    // to the old table would go on answering 'old'.
    h.run("Gun = {fire = function(self) return 'new' end}");
    h.object_factory->reload_templates();
    EXPECT_EQ(h.eval("gun:fire()").to_string(), "new");
    h.run("Gun = 42");
    h.object_factory->reload_templates();
    EXPECT_TRUE(h.eval("gun.fire == nil").to_bool()) << "a template that is no table leads nowhere";
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(h.lua->errors.empty()) << h.lua->errors.front();

    // A table with weak keys does not keep its keys alive, so seen can watch the instance's table
    // without holding it. The entry is made first, and then the global reference is dropped.
    h.run("seen = setmetatable({}, {__mode = 'k'}) seen[gun] = true gun = nil");
    // Last use of the C++ pointer: only the uid is read from it, and the instance is then
    // destroyed and cleared from the object system before the collector runs.
    ASSERT_TRUE(h.objects->destroy_instance(gun->uid, true));
    h.objects->clear_instances();
    // Two full collections, because a weak key that has a finalizer leaves its table only in the
    // cycle after that finalizer has run.
    h.run("collectgarbage('collect') collectgarbage('collect')");
    EXPECT_TRUE(h.eval("next(seen) == nil").to_bool()) << "the instance table was collected";
}

// Names that share one handler behave alike, and a method call on a scene
// table reaches the same handler as the "Scene" table with the scene first.
TEST(SUITE(SandboxNames), AliasesAndMethodCallsBehaveIdentically) {
    Harness h;
    // Four templates with four scenes, of which only a and b are pushed; c and d stay outside the
    // stack so that the two insert functions have something to place.
    h.run(R"lua(
        for _, name in ipairs({"A", "B", "C", "D"}) do _G[name] = {kind = name} end
        a, b, c, d = scene_create("A"), scene_create("B"), scene_create("C"), scene_create("D")
        scene_push(a)
        scene_push(b)
    )lua");
    ASSERT_TRUE(h.eval("type(a) == 'table'").to_bool());
    // Positions count from 0. The stack a, b becomes a, c, b, so position 1 holds c.
    EXPECT_TRUE(h.eval("scene_insert(c, a)").to_bool());
    EXPECT_TRUE(h.eval("scene_get(1) == c").to_bool());
    // Inserting d after a turns a, c, b into a, d, c, b: position 1 is now d and c has moved to 2.
    // Inserting before a would have put d at 0.
    EXPECT_TRUE(h.eval("scene_insert_after(d, a)").to_bool());
    EXPECT_TRUE(h.eval("scene_get(1) == d and scene_get(2) == c").to_bool())
        << "insert_after inserts after, like insert";
    EXPECT_TRUE(h.eval("get_main_root_scene() == get_root_scene()").to_bool());
    h.run("scene_jump(a, true)");
    // The jump is given up to 100 steps to complete before the root scene is checked.
    for (int i = 0; i < 100; ++i)
        h.step_sandbox(1);
    EXPECT_TRUE(h.eval("get_root_scene() == a and get_main_root_scene() == a").to_bool());
    // The colon form passes a as the first argument, so both spellings are the same call with the
    // same scene.
    EXPECT_TRUE(h.eval("a:get_template() == Scene.get_template(a) and a:get_template() == A").to_bool());
    EXPECT_TRUE(h.eval("Scene.get_template(a.id) == A").to_bool());
    // An id that belongs to no scene gives no return value at all, not a nil.
    EXPECT_EQ(h.eval("select('#', Scene.get_template(987654))").to_int(-1), 0);
}

// Component handles (light userdata) answer through one shared metatable,
// which no script can read or change.
TEST(SUITE(SandboxNames), LightUserdataMetatableIsLocked) {
    Harness h;
    h.run("Level = {} Crate = {} level = scene_create('Level') crate = level:instance_create('Crate')");
    h.run("handle = crate:add_component('tag', {})");
    ASSERT_TRUE(h.eval("type(handle) == 'userdata'").to_bool());
    // Lua's getmetatable returns the metatable's __metatable field when there is one. The value
    // false therefore shows that the field is set and the real table stays hidden.
    EXPECT_TRUE(h.eval("getmetatable(handle) == false").to_bool());
}

// The quit flag is the engine's; the server has none to set.
class QuietEngine : public Engine {
public:
    // parts() runs before the Engine base exists, which is why it has to be static and touch no
    // member.
    QuietEngine() : Engine(parts()) {}
    static EngineParts parts() {
        EngineParts chosen;
        chosen.audio_library = recording_audio_library();
        return chosen;
    }
    // The test calls none of these overrides. It needs only what constructing the engine sets up,
    // so they do nothing and both queries answer false.
    bool initialize(const Arguments&) override { return false; }
    bool is_running() override { return false; }
    void apply_arguments(const Arguments&) override {}
    void frame(float) override {}
    void update(int) override {}
};

TEST(SUITE(SandboxQuit), QuitToDesktopSetsTheEnginesFlagInTheClientOnly) {
    Harness h;  // a temporary working directory and roaming folder for the engine's file system
    // Declared after the harness and therefore destroyed before it, while the temporary working
    // directory still exists.
    QuietEngine engine;
    std::shared_ptr<Sandbox> sandbox = engine.get_sandbox();
    ASSERT_TRUE(sandbox && sandbox->script.lua);
    EXPECT_TRUE(sandbox->script.request_quit);
    const std::string chunk = "quit_to_desktop()";
    sandbox->script.lua->load_buffer(chunk.data(), static_cast<std::uint32_t>(chunk.size()), "quit");
    // One expectation serves both binaries: the client must end with the flag set, the server with
    // it still clear.
    EXPECT_EQ(engine.quit_requested, !OrvEngine::is_server_program());
}

// ---- one world step -------------------------------------------------------

class SUITE(SandboxStep) : public ::testing::Test {
protected:
    void SetUp() override {
        h.run(R"lua(
            Level = {}
            function Level.on_step(self) rec("scene_step") end
            Crate = {}
            function Crate.on_destroyed(self) rec("destroyed") end
        )lua");
        // Lets a Lua hook ask for the sandbox's input state in the middle of a step, which the
        // test could not observe from outside.
        h.lua->get_globals().bind("pressed", &SUITE(SandboxStep)::pressed, this);
    }
    // step_state returns a set of bits; only the pressed bit counts here, whatever else is set for
    // the key.
    bool pressed(int key) { return (h.sandbox->step_state(key) & InputSubscriber::step_pressed) != 0; }

    Harness h;
};

// Every stage leaves its own line in the shared record, from the Lua hooks as well as the
// recording audio library, so comparing the whole vector checks order, completeness and the
// absence of extras at once.
TEST_F(SUITE(SandboxStep), RunsHookListenerAudioScenesDestructionsInputInOrder) {
    Scene* level = h.make_main_scene("Level");
    ASSERT_TRUE(level);
    // Three different coordinates, so that swapped axes would show in the recorded listener
    // position.
    level->camera.position = Vector3(1, 2, 3);
    level->camera.orientation = Vector3(0, 0, 1);
    ASSERT_TRUE(h.sandbox->create_instance(level, h.eval("'Crate'"), OrvLua::Object()));
    h.run(R"lua(function on_engine_step() rec("hook pressed=" .. tostring(pressed(65))) end)lua");
    // Queued before the step, yet the hook must still report pressed=false: the queue is drained
    // at the end of the step, so a hook first sees this press one step later.
    h.sandbox->queue_input(65, InputSubscriber::state_press);
    // Cleared after all the setup, so every recorded line, "destroyed" included, comes from the
    // single step that follows.
    audio_record().clear();
    h.step_sandbox(1);
    EXPECT_EQ(audio_record(),
              (std::vector<std::string>{"hook pressed=false", "listener_position 1,2,3", "listener_forward 0,0,1",
                                        "audio_update", "scene_step", "destroyed"}));
    EXPECT_TRUE(pressed(65));  // the sandbox's own input is drained last
    EXPECT_TRUE(h.eval("is_global_input_down(65)").to_bool());
}

TEST_F(SUITE(SandboxStep), ListenerStaysWithoutInstancesOrMainScene) {
    h.step_sandbox(1);  // no main scene at all
    EXPECT_EQ(audio_record(), std::vector<std::string>{"audio_update"});
    Scene* level = h.make_main_scene("Level");
    ASSERT_TRUE(level);
    // Moves the camera to a place that would be noticed. The scene has no instances, so no
    // listener line may appear even though the scene itself is stepped.
    level->camera.position = Vector3(5, 5, 5);
    audio_record().clear();
    h.step_sandbox(1);
    EXPECT_EQ(audio_record(), (std::vector<std::string>{"audio_update", "scene_step"}));
}

TEST_F(SUITE(SandboxStep), WithoutAHookTheStepStillRuns) {
    h.run("on_engine_step = 42");  // not a function: not called, nothing reported
    Scene* level = h.make_main_scene("Level");
    ASSERT_TRUE(h.sandbox->create_instance(level, h.eval("'Crate'"), OrvLua::Object()));
    h.sandbox->queue_input(70, InputSubscriber::state_press);
    audio_record().clear();
    h.step_sandbox(1);
    // The camera is left untouched, so the listener gets its defaults: the origin, facing 0,0,1.
    // No hook line may stand in front of them.
    EXPECT_EQ(audio_record(), (std::vector<std::string>{"listener_position 0,0,0", "listener_forward 0,0,1",
                                                        "audio_update", "scene_step", "destroyed"}));
    EXPECT_TRUE(pressed(70));
    EXPECT_TRUE(h.lua->errors.empty());
}

TEST(SUITE(SandboxInput), GlobalQueriesAnswerFromConstruction) {
    Harness h;
    EXPECT_TRUE(h.sandbox->is_enabled());
    h.sandbox->queue_input(32, InputSubscriber::state_press);
    // No step lies between queueing and asking. The global query answers from the queued press at
    // once, unlike the pressed bit, which waits for the end of a step.
    EXPECT_TRUE(h.eval("is_global_input_down(32)").to_bool());
    EXPECT_FALSE(h.eval("is_global_input_down(33)").to_bool());
}

// ---- on_file_drop -----------------------------------------------------------

TEST(SUITE(SandboxFileDrop), ReachesTheMainScenesTemplate) {
    Harness h;
    h.run(R"lua(
        Level = {}
        function Level.on_file_drop(self, name) rec("drop " .. tostring(self.id) .. " " .. name) end
        Plain = {}
    )lua");
    h.sandbox->on_file_drop("$temp/a.png");  // no main scene: nothing
    EXPECT_TRUE(audio_record().empty());
    Scene* level = h.make_main_scene("Level");
    h.sandbox->on_file_drop("$temp/a.png");
    // The handler receives the scene's table as self, which the recorded id proves, and the file
    // name exactly as it was passed in.
    EXPECT_EQ(audio_record(), std::vector<std::string>{"drop " + std::to_string(level->id) + " $temp/a.png"});
    audio_record().clear();
    Scene* plain = h.make_main_scene("Plain");  // a template without on_file_drop: nothing, quietly
    // The first jump took effect without a step, but replacing an existing main scene may take
    // several. The loop ends as soon as Plain is main and gives up after 200 steps.
    for (int i = 0; i < 200 && h.scenes->default_context->main != plain; ++i)
        h.step_sandbox(1);
    // Without this the silence expected below could not be put down to Plain's missing handler.
    ASSERT_EQ(h.scenes->default_context->main, plain);
    audio_record().clear();
    h.sandbox->on_file_drop("$temp/b.png");
    EXPECT_TRUE(audio_record().empty());
    EXPECT_TRUE(h.lua->errors.empty());
}

// ---- creation entry points ----------------------------------------------------

TEST(SUITE(SandboxCreation), NetworkInstanceFailuresCreateNothing) {
    Harness h;
    // The handler accepts missing arguments, since one creation below passes an empty object; tag
    // then simply stays nil.
    h.run("Level = {} Crate = {} function Crate.on_created(self, args) self.tag = args and args.tag end");
    OrvLua::Object args = h.eval("{tag = 'net'}");
    EXPECT_EQ(h.sandbox->create_network_instance(name_hash("Crate"), &args), nullptr);  // no main scene
    Scene* level = h.make_main_scene("Level");
    ASSERT_TRUE(level);
    // There is a main scene now, but no template is known under this hash. The count below
    // confirms that neither failed call left an instance behind.
    EXPECT_EQ(h.sandbox->create_network_instance(name_hash("Nothing"), &args), nullptr);
    EXPECT_EQ(h.objects->instance_count(), 0u);
    // A template the scene knows by number (registered by an earlier creation).
    ASSERT_TRUE(h.sandbox->create_instance(level, h.eval("'Crate'"), OrvLua::Object()));
    Object* made = h.sandbox->create_network_instance(name_hash("Crate"), &args);
    ASSERT_TRUE(made);
    // The tag proves that the arguments reached on_created through the network path.
    EXPECT_EQ(made->get_table()->get("tag").to_string(), "net");
    EXPECT_EQ(h.objects->find_instance(made->uid), made);
    EXPECT_EQ(level->instances.back(), made->uid);
}

TEST(SUITE(SandboxCreation), CreateAndCopyInstance) {
    Harness h;
    h.run("Level = {} Crate = {} function Crate.on_created(self, args) self.tag = args and args.tag end");
    // The scene is made but never jumped to: these entry points work on the scene they are given
    // and need no main scene.
    Scene* level = h.make_scene("Level");
    EXPECT_EQ(h.sandbox->create_instance(nullptr, h.eval("'Crate'"), OrvLua::Object()), nullptr);
    Object* crate = h.sandbox->create_instance(level, h.eval("'Crate'"), h.eval("{tag = 'a'}"));
    ASSERT_TRUE(crate);
    EXPECT_EQ(crate->scene, level);
    EXPECT_EQ(crate->get_table()->get("tag").to_string(), "a");
    // No instance has this uid, so there is nothing to copy. The next line has a valid uid but no
    // scene, and must fail as well.
    EXPECT_EQ(h.sandbox->copy_instance(level, h.eval("9999"), OrvLua::Object()), nullptr);
    EXPECT_EQ(h.sandbox->copy_instance(nullptr, h.eval(std::to_string(crate->uid)), OrvLua::Object()), nullptr);
    // The uid goes through eval because copy_instance takes its source as a Lua value, the same
    // way a script would name it.
    Object* copy = h.sandbox->copy_instance(level, h.eval(std::to_string(crate->uid)), OrvLua::Object());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->uid, crate->uid);
    EXPECT_EQ(copy->get_name(), "Crate");
}

// The media renderer's names on a renderer without a device (the server's):
// every one is a function that runs, and the queries still answer.
TEST(SUITE(MediaFunctions), RunWithoutADeviceAndQueriesAnswer) {
    Harness h;
    // The list is the text of a Lua table, pasted into each chunk below, so the count, the type
    // check and the calls all work on the same names.
    const std::string names =
        "{'flush_render_queue', 'begin_draw_later', 'end_draw_later', 'draw_later', 'set_scissor_rect', "
        "'set_video_fade_out', 'set_texture', 'set_texture_scale', 'set_texture_alpha', 'set_draw_model', "
        "'set_blend_color', 'set_blend_vertex', 'set_blend_alpha', 'set_alpha_solid', 'set_depth_offset', "
        "'set_draw_align', 'draw_plane', 'draw_plane_outline', 'draw_wall', 'draw_wall_fade', 'draw_wall_circle', "
        "'draw_cube', 'draw_line', 'draw_line_flat', 'draw_line_curved_flat', 'draw_corner', 'draw_circle', "
        "'draw_circle_flat', 'draw_grid', 'draw_pie_chart', 'draw_rect', 'draw_rect_outline', 'draw_rect_fade', "
        "'draw_rect_outline_fade', 'draw_rect_scrolling', 'draw_texture', 'draw_tile', 'draw_tile_mirrored', "
        "'draw_tile_stretched', 'draw_tile_repeat', 'draw_tile_3x3', 'draw_tile_3x3_repeat', 'draw_tile_3x1', "
        "'draw_model', 'set_identity', 'add_translation', 'add_rotation_x', 'add_rotation_y', 'add_rotation_z', "
        "'add_rotation_normal', 'add_rotation_towards_viewport', 'add_scaling', 'push', 'push_scaled_canvas', 'pop', "
        "'hide_canvas_elements', 'is_canvas_hidden', 'set_canvas_scale', 'set_text_scale', 'get_canvas_ratio', "
        "'get_canvas_scale', 'get_absolute_position', 'get_relative_position', 'get_viewport_position', "
        "'is_mouse_inside', 'is_mouse_inside_with_align', 'is_touching', 'prevent_further_interaction'}";
    // Guards the list itself, so that a name dropped while editing does not quietly shrink the
    // checks that follow.
    EXPECT_EQ(h.eval("#" + names).to_int(), 68);
    // Returns the first name that is not a function, or 'all', so a failure names the culprit
    // instead of just saying false.
    EXPECT_EQ(h.eval("(function() for _, n in ipairs(" + names +
                     ") do if type(_G[n]) ~= 'function' then return n end end return 'all' end)()")
                  .to_string(),
              "all");
    // Each called with numbers, protected: none raises.
    EXPECT_EQ(h.eval("(function() for _, n in ipairs(" + names +
                     ") do local ok, e = pcall(_G[n], 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11) "
                     "if not ok then return n .. ': ' .. tostring(e) end end return 'ran' end)()")
                  .to_string(),
              "ran");
    // The calls above leave canvas, transform and alignment state behind. The pops go well beyond
    // the pushes made by the list, so this also exercises popping with nothing left.
    h.run("for i = 1, 10 do pop() end set_identity() set_draw_align(0, 0)");
    // The braces collect both returned values, so a missing or additional one changes the joined
    // text.
    EXPECT_EQ(h.eval("table.concat({get_canvas_ratio()}, ',')").to_string(), "1,1");
    EXPECT_EQ(h.eval("table.concat({get_absolute_position(5, 7)}, ',')").to_string(), "5,7");
    // The two boxes share no more than an edge, and that already counts as touching.
    EXPECT_TRUE(h.eval("is_touching(0, 0, 10, 10, 10, 0, 10, 10)").to_bool());
    h.run("prevent_further_interaction(false)");
    // fx == fx is false only for NaN, and the comparison with math.huge rejects both infinities,
    // so the returned fractions must be finite even without a device.
    EXPECT_TRUE(h.eval("(function() local inside, fx, fy = is_mouse_inside_with_align(-10, -10, 20, 20) "
                       "return type(inside) == 'boolean' and fx == fx and fy == fy and math.abs(fx) < math.huge "
                       "and math.abs(fy) < math.huge end)()")
                    .to_bool());
}

}  // namespace
}  // namespace SandboxTest
