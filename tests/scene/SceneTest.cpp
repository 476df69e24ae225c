/*
 * Tests how scenes are created from Lua templates, entered, stepped, fed input and drawn. Each
 * case builds a fresh Harness, defines templates as Lua globals, creates scenes from them and then
 * drives the scene directly or through the scene system. Order is checked as text: rec() calls in
 * the scripts are read back with h.log(), while mark() calls and renderer calls land together in
 * the fake renderer's call list. Templates and subsystems have to be set up before the scene that
 * uses them is created, and name_blocks needs that scene to exist already.
 */
#include "SceneTestSupport.h"

#include "scene/RenderSubsystemState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using OrvEngine::RenderParams;
using OrvEngine::Scene;
using OrvEngine::StepResult;
using scene_test::Harness;

namespace {

// Puts one space between entries and none at the ends, so an empty list gives "", which the tests
// compare against when nothing should be drawn. An entry that itself contains a space would look
// like two.
std::string join(const std::vector<std::string>& calls) {
    std::string text;
    for (const std::string& c : calls)
        text += (text.empty() ? "" : " ") + c;
    return text;
}

// A subsystem with a plain state per scene, to watch what scenes do to states.
class StateSubsystem : public OrvEngine::ObjectEmptySubsystem {
public:
    // Makes a new state on each call, so two scenes never share one from here.
    std::shared_ptr<OrvEngine::SubsystemState> create_state() override {
        return std::make_shared<OrvEngine::SubsystemState>();
    }
    // The counter belongs to the subsystem, not to a state, so it adds up the updates of all
    // scenes that use this instance.
    void update(OrvEngine::SubsystemState*) override { ++updates; }
    int updates = 0;
};

// Stands in for "__render": records the render state at each pass.
class RenderSubsystem : public OrvEngine::ObjectEmptySubsystem {
public:
    std::shared_ptr<OrvEngine::SubsystemState> create_state() override {
        return std::make_shared<OrvEngine::RenderSubsystemState>();
    }
    void render(OrvEngine::SubsystemState* state) override {
        // The cast is unchecked and relies on create_state above handing out this exact type;
        // changing one means changing the other.
        auto* s = static_cast<OrvEngine::RenderSubsystemState*>(state);
        // The flag prints as 0 or 1. Copying the same text to the fake renderer places the pass
        // among the begin, end and cb calls, so its position can be checked too.
        passes.push_back("pass:deferred=" + std::to_string(s->deferred) + ",mode=" + std::to_string(s->view_mode));
        if (fake)
            fake->record(passes.back());
    }
    // Not owned. It may stay null, in which case passes are still collected but do not show up in
    // the renderer's calls.
    FakeRenderer* fake = nullptr;
    std::vector<std::string> passes;
};

// Maps the addresses of the scene's constant blocks to short labels, so a binding reads as
// "cb0:view" in the expected strings. The keys point into this scene, so call it after the scene
// is created and before the draw whose calls are compared.
void name_blocks(Harness& h, Scene* s) {
    h.fake->block_names[&s->camera.shader_block] = "view";
    h.fake->block_names[&s->ui_camera.shader_block] = "ui";
    h.fake->block_names[&s->sun_camera.shader_block] = "sun";
    h.fake->block_names[&s->shader_params] = "params";
}

}  // namespace

// ---- factory -------------------------------------------------------------------

TEST(SceneFactory, NumbersScenesInOrderWithOwnTables) {
    Harness h;
    h.templates({"menu", "level"});
    Scene* a = h.create("menu");
    Scene* b = h.create("menu");
    Scene* c = h.create("level");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->id, 1u);
    EXPECT_EQ(b->id, 2u);
    EXPECT_EQ(c->id, 3u);
    // Three scenes but two templates: both "menu" scenes share one, while each has its own table,
    // as the differing references below show.
    EXPECT_EQ(h.factory->templates.size(), 2u);
    EXPECT_EQ(a->get_template(), b->get_template());
    EXPECT_EQ(a->get_table()->get("id").to_uint(), 1u);
    EXPECT_EQ(b->get_table()->get("id").to_uint(), 2u);
    EXPECT_NE(a->get_table()->reference, b->get_table()->reference);
    EXPECT_EQ(h.system->find_scene(2), b);
    // Two scenes carry this name; the lookup returns the one created first.
    EXPECT_EQ(h.system->find_scene_by_name("menu"), a);
    EXPECT_EQ(h.system->find_scene_by_name("none"), nullptr);
}

TEST(SceneFactory, ANameWithoutATableGivesNoSceneAndKeepsTheCounter) {
    Harness h;
    h.templates({"menu"});
    h.run("number_global = 5; text_global = 'x'");
    ASSERT_NE(h.create("menu"), nullptr);
    // Covers a global of the wrong type, both number and string, as well as one that does not
    // exist.
    for (const char* name : {"number_global", "text_global", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(h.factory->create_scene(name), nullptr);
        EXPECT_EQ(h.factory->find_template(name), nullptr);
    }
    // The three failed attempts used up no id, so the next successful scene gets 2 rather than 5.
    EXPECT_EQ(h.factory->counter, 1u);
    EXPECT_EQ(h.create("menu")->id, 2u);
}

TEST(SceneFactory, ReloadedTemplatesReachRunningScenes) {
    Harness h;
    h.run("menu = { on_render = function(self) mark('old') end }");
    Scene* s = h.create("menu");
    // Replacing the global is not enough: the running scene keeps the callbacks it already has, so
    // the next render still marks "old" until reload_templates runs.
    h.run("menu = { on_render = function(self) mark('new') end }");
    s->render(RenderParams{});
    EXPECT_NE(join(h.fake->calls).find("old"), std::string::npos);
    h.fake->calls.clear();
    h.factory->reload_templates();
    s->render(RenderParams{});
    EXPECT_NE(join(h.fake->calls).find("new"), std::string::npos);

    // A template whose global is gone skips every callback.
    h.run("menu = nil");
    h.factory->reload_templates();
    h.fake->calls.clear();
    s->render(RenderParams{});
    EXPECT_EQ(join(h.fake->calls).find("new"), std::string::npos);
}

// ---- lifecycle and step --------------------------------------------------------

TEST(Scene, ConfigureReadsTheOptionsThenCallsOnCreated) {
    Harness h;
    auto states = std::make_shared<StateSubsystem>();
    // Registered before any scene is created, so that states.at(0) below has an entry to inspect.
    h.systems->register_system("watch", states);
    h.run("menu = { on_created = function(self, args) rec('created', self.no_pop, args and args.flag) end }");

    // Created without options, so the checks below pin the defaults. The script receives nil for
    // args, which is why it guards with "args and args.flag".
    Scene* plain = h.create("menu");
    EXPECT_FALSE(plain->block_input);
    EXPECT_TRUE(plain->only_one);
    EXPECT_EQ(plain->push_duration, 0);
    EXPECT_EQ(plain->states.at(0)->reserve_count, 10);
    EXPECT_EQ(plain->states.at(0)->scene, plain);

    Scene* s = h.create(
        "menu", "{block_input = true, only_one = false, push_duration = 7, no_pop = 'yes', capacity = 40, flag = 3}");
    EXPECT_TRUE(s->block_input);
    EXPECT_FALSE(s->only_one);
    EXPECT_EQ(s->push_duration, 7);
    EXPECT_EQ(s->states.at(0)->reserve_count, 40);
    // The second entry shows that no_pop was already readable on self when on_created ran, so
    // options are applied before the callback.
    EXPECT_EQ(h.log(), "created:nil:nil created:yes:3");
}

// A template without the callback may be entered. With one, only a real true counts: 1 is truthy
// in Lua but still gives false, and a script error also ends as false instead of reaching the
// caller.
TEST(Scene, EnterConditionDefaultsToTrueAndReadsOnlyBooleans) {
    Harness h;
    h.run(R"(
        plain = {}
        yes = { on_enter_condition = function(self) return true end }
        no = { on_enter_condition = function(self) return false end }
        one = { on_enter_condition = function(self) return 1 end }
        broken = { on_enter_condition = function(self) error('boom') end })");
    EXPECT_TRUE(h.create("plain")->check_enter_condition());
    EXPECT_TRUE(h.create("yes")->check_enter_condition());
    EXPECT_FALSE(h.create("no")->check_enter_condition());
    EXPECT_FALSE(h.create("one")->check_enter_condition());
    EXPECT_FALSE(h.create("broken")->check_enter_condition());
}

TEST(Scene, EnterAndLeaveCallModulesThenTheTemplate) {
    Harness h;
    h.run(R"(
        menu = make_template('menu')
        menu.modules = { { on_enter = function(self) rec('module', 'enter') end,
                           on_leave = function(self, keep) rec('module', 'leave', keep) end } })");
    Scene* s = h.create("menu", "{push_duration = 5}");
    // Reading the log also empties it, so this drops whatever creation recorded.
    h.log();
    h.objects.set_time_scale(0.25f);
    // Non-zero start values, so the zeros checked after on_enter prove a reset.
    s->step = 9;
    s->update_skip = 3;
    s->on_enter();
    // Entering stores the duration negated, so 5 becomes -5, and the count climbs towards 0. The
    // length keeps the positive value for working out the fade.
    EXPECT_EQ(s->transition, -5);
    EXPECT_EQ(s->transition_length, 5);
    EXPECT_EQ(s->step, 0);
    EXPECT_EQ(s->update_skip, 0);
    s->on_leave(true);
    EXPECT_EQ(s->transition, 0);
    EXPECT_EQ(s->transition_length, 0);
    // The 0.25 set above must not outlive the scene.
    EXPECT_EQ(h.objects.get_time_scale(), 1.0f);
    EXPECT_EQ(h.log(), "module:enter menu:enter module:leave:true menu:leave:true");
}

TEST(Scene, UpdateRunsItsStepsInOrder) {
    Harness h;
    auto counter = std::make_shared<StateSubsystem>();
    h.systems->register_system("watch", counter);
    h.run(R"(
        log_steps = true
        function ui_update(self) rec('ui_update', self.tag) return false end
        menu = make_template('menu'))");
    Scene* s = h.create("menu");
    h.log();
    s->set_focus(true);
    StepResult r;
    s->update(r);
    s->update(r);
    // Within one update the interface runs first, then step, then step_end. Both callbacks see the
    // number before it is raised, so two updates log 0 and 1 and leave step at 2.
    EXPECT_EQ(h.log(), "ui_update:menu menu:step:0 menu:step_end:0 ui_update:menu menu:step:1 menu:step_end:1");
    EXPECT_EQ(counter->updates, 2);
    EXPECT_EQ(s->step, 2);
    EXPECT_FALSE(r.takes_focus);
    EXPECT_FALSE(r.blocks_updates);

    // The flag is read from the scene's Lua table during update and handed back through the
    // StepResult.
    s->get_table()->set("block_updates", true);
    StepResult blocking;
    s->update(blocking);
    EXPECT_TRUE(blocking.blocks_updates);

    // A scene whose updates are blocked does nothing at all.
    s->updates_blocked = true;
    // A fresh result, since the previous one already has blocks_updates set and would hide a wrong
    // outcome. The step stays at 3, reached by the blocking update above.
    StepResult none;
    h.log();
    s->update(none);
    EXPECT_EQ(h.log(), "");
    EXPECT_EQ(s->step, 3);
    EXPECT_EQ(counter->updates, 3);
    EXPECT_FALSE(none.blocks_updates);
}

TEST(Scene, FadeFactorFollowsTheTransition) {
    struct Case {
        const char* what;
        int push_duration;
        int before_leave;  // 0: entering
        int updates;
        float expected;
    };
    // Entering gives 1 - (left/length)^2: 30 steps after one update leave 29, and after fifteen
    // leave 15, so 1 - 0.25 = 0.75. Leaving gives (left/length)^2: 10 steps after one update leave
    // 9, so 0.81, and after nine leave 1, so 0.01.
    const Case cases[] = {
        {"no transition", 0, 0, 1, 1.0f},
        {"entering over 30 steps, one step in", 30, 0, 1, 1.0f - (29.0f / 30) * (29.0f / 30)},
        {"entering, half way", 30, 0, 15, 1.0f - 0.25f},
        {"entering, done", 30, 0, 30, 1.0f},
        {"leaving over 10 steps, one step in", 0, 10, 1, 0.81f},
        {"leaving, nearly done", 0, 10, 9, 0.01f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.templates({"menu"});
        Scene* s = h.create("menu", "{push_duration = " + std::to_string(c.push_duration) + "}");
        // Runs for the leaving cases too, where a push duration of 0 means no entering fade is
        // left to mix with the leaving one.
        s->on_enter();
        if (c.before_leave)
            s->on_before_leave(c.before_leave);
        for (int i = 0; i < c.updates; ++i) {
            StepResult r;
            s->update(r);
        }
        EXPECT_NEAR(s->fade_factor(), c.expected, 1e-6f);
    }
}

TEST(Scene, SunCameraKeyActsOnlyWithDevelopmentKeys) {
    for (bool devel : {false, true}) {
        SCOPED_TRACE(devel);
        Harness h;
        h.factory->development_keys = devel;
        h.templates({"menu"});
        Scene* s = h.create("menu");
        h.system->push(h.ctx(), s);
        s->camera.position = {5, 6, 7};
        s->camera.orientation = {0, 0, 2};
        const Vector3 sun_before = s->sun_camera.position;
        // Gives the sun camera a direction to turn to, so the later check on turning covers a key
        // press that arrives after such a request.
        s->sun_camera.watch_orientation({1, 0, 0});
        h.system->on_input(80, 1);
        h.steps(1);
        if (devel) {
            EXPECT_EQ(s->sun_camera.position, Vector3(5, 6, 7));
            // The view direction had length 2, so the copy is expected normalised, not taken as it
            // was.
            EXPECT_EQ(s->sun_camera.orientation, Vector3(0, 0, 1));
            EXPECT_FALSE(s->sun_camera.turning);
        } else {
            EXPECT_EQ(s->sun_camera.position, sun_before);
        }
    }
}

// Entries queued with state 4 edit the text. Code 8 removes the last character and does nothing on
// empty text; 9, 13 and 27 add nothing. 255 is still stored, as one byte, while 256 and 1000 are
// dropped.
TEST(Scene, CharacterInputEditsTheTextLine) {
    struct Case {
        std::vector<int> keys;
        const char* text;
    };
    const Case cases[] = {
        {{'a', 'b', 'c'}, "abc"}, {{'a', 'b', 8}, "a"},       {{'a', 127}, ""}, {{8}, ""},
        {{'x', 9, 13, 27}, "x"},  {{255, 256, 1000}, "\xff"},
    };
    for (const Case& c : cases) {
        Harness h;
        h.run("menu = { on_input = function(self, key, state) rec(key, state) end }");
        Scene* s = h.create("menu");
        for (int key : c.keys)
            s->queue_input(key, 4);
        EXPECT_EQ(s->text, c.text);
        // Keys that leave the text unchanged must still reach the template.
        EXPECT_EQ(h.log().empty(), false);
    }
    // Presses and releases reach the template but leave the text alone.
    Harness h;
    h.run("menu = { on_input = function(self, key, state) rec(key, state) end }");
    Scene* s = h.create("menu");
    s->queue_input(65, 1);
    s->queue_input(65, 0);
    EXPECT_EQ(s->text, "");
    EXPECT_EQ(h.log(), "65:1 65:0");
}

TEST(Scene, DirectionalLights) {
    Harness h;
    h.templates({"menu"});
    Scene* s = h.create("menu");
    // The direction has length 2 and is stored with length 1. The colour is given in 0..255 and
    // stored divided by 255, so 128 becomes about 0.50196.
    s->set_directional_light(1, {0, 0, 2}, {255, 128, 0});
    const float* c = s->shader_params.light_color[1];
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    EXPECT_NEAR(c[1], 0.50196f, 1e-5f);
    EXPECT_FLOAT_EQ(c[2], 0.0f);
    EXPECT_FLOAT_EQ(c[3], 1.0f);
    const float* d = s->shader_params.light_direction[1];
    EXPECT_FLOAT_EQ(d[2], 1.0f);
    EXPECT_FLOAT_EQ(d[3], 1.0f);
    // Colours already in 0..1 stay as they are.
    s->set_directional_light(3, {1, 0, 0}, {0.5f, 1.0f, 0.25f});
    EXPECT_FLOAT_EQ(s->shader_params.light_color[3][0], 0.5f);
    EXPECT_FLOAT_EQ(s->shader_params.light_color[3][1], 1.0f);

    const OrvEngine::SceneShaderParams before = s->shader_params;
    // Indices outside the light array must leave the whole parameter block unchanged, not just the
    // light entries, hence the comparison of all its bytes.
    for (int index : {4, -1, 100})
        s->set_directional_light(index, {1, 0, 0}, {1, 1, 1});
    EXPECT_EQ(std::memcmp(&before, &s->shader_params, sizeof before), 0);
}

TEST(Scene, ResizeRebuildsTheViewProjection) {
    Harness h;
    h.run("menu = { on_resize_window = function(self, w, h, f) rec(w, h, f) end }");
    Scene* s = h.create("menu");
    // Differs from the 50 checked below, which shows that a resize overwrites the field of view.
    s->camera.fov = 70.0f;
    s->on_resize_window(1000, 500, true);
    EXPECT_FLOAT_EQ(s->camera.aspect, 2.0f);
    EXPECT_FLOAT_EQ(s->camera.fov, 50.0f);
    // 0.8727 is 50 degrees in radians, rounded to four places, and 2.0 is 1000 / 500.
    const Matrix expected = OrvMath::perspective_fov_lh(0.8727f, 2.0f, 10.0f, 3000.0f);
    EXPECT_TRUE(s->camera.projection == expected);
    EXPECT_EQ(h.log(), "1000:500:true");
}

// ---- drawing -------------------------------------------------------------------

TEST(Scene, RenderFramesThreePassesInOrder) {
    struct Case {
        const char* what;
        bool foreground;
        RenderParams params;
        const char* expected;
    };
    // The first flag turns each begin into begin(hidden), while the callbacks still run; the
    // second adds the tooltip call at the end of the overlay pass. The foreground pass appears
    // only if the template defines its callback, and it comes before the world.
    const Case cases[] = {
        {"world and overlay",
         false,
         {false, false},
         "ui_begin cb0:view cb1:sun cb2:params begin world:1:false end cb0:ui begin overlay end"},
        {"with foreground and tooltips",
         true,
         {false, true},
         "ui_begin cb0:ui begin fg end cb0:view cb1:sun cb2:params begin world:1:false end "
         "cb0:ui begin overlay tooltip end"},
        {"hidden",
         false,
         {true, false},
         "ui_begin cb0:view cb1:sun cb2:params begin(hidden) world:1:false end cb0:ui begin(hidden) overlay end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.run(R"(
            function ui_begin_render(self) mark('ui_begin') end
            function ui_tooltip_render(self) mark('tooltip') end
            menu = {
                on_render = function(self, t, blocked) mark('world:' .. t .. ':' .. tostring(blocked)) end,
                on_render_overlay = function(self, t, blocked) mark('overlay') end })");
        if (c.foreground)
            h.run("menu.on_render_foreground = function(self, t, blocked) mark('fg') end");
        Scene* s = h.create("menu");
        name_blocks(h, s);
        s->render(c.params);
        EXPECT_EQ(join(h.fake->calls), c.expected);
        // Drawing must not leave an extra canvas behind.
        EXPECT_EQ(h.media->canvases.size(), 1u);
    }
}

// The overlay's alpha is (transition / length)^2, so the sign drops out: 6 of 12 gives 0.25 and -3
// of 12 gives 0.0625. With length 0 there is nothing to divide by, and not even a begin is issued.
TEST(Scene, TransitionOverlayFadesWithoutDividingByZero) {
    struct Case {
        int transition;
        int length;
        const char* expected;
    };
    const Case cases[] = {
        {6, 12, "cb0:ui begin texture:none color:0,0,0,0.25 rect:0,0,1920,1080 end"},
        {-3, 12, "cb0:ui begin texture:none color:0,0,0,0.0625 rect:0,0,1920,1080 end"},
        {-12, 12, "cb0:ui begin texture:none color:0,0,0,1 rect:0,0,1920,1080 end"},
        {5, 0, ""},
        {-5, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transition);
        Harness h;
        h.templates({"menu"});
        Scene* s = h.create("menu");
        name_blocks(h, s);
        s->transition = c.transition;
        s->transition_length = c.length;
        s->render_transition();
        EXPECT_EQ(join(h.fake->calls), c.expected);
        EXPECT_EQ(h.media->canvases.size(), 1u);
        // The fade factor of a zero-length transition is 1 as well.
        if (c.length == 0) {
            EXPECT_EQ(s->fade_factor(), 1.0f);
        }
    }
}

TEST(Scene, RenderCallsSetTheRenderStateAndRunThePasses) {
    Harness h;
    auto render = std::make_shared<RenderSubsystem>();
    render->fake = h.fake;
    // Registered first on purpose: states follow registration order, so the render state is found
    // at index 1 below.
    h.systems->register_system("watch", std::make_shared<StateSubsystem>());
    h.systems->register_system("__render", render);
    h.templates({"menu"});
    Scene* s = h.create("menu");
    name_blocks(h, s);
    auto* state = dynamic_cast<OrvEngine::RenderSubsystemState*>(s->states.at(1).get());
    ASSERT_NE(state, nullptr);

    s->render_content();
    EXPECT_EQ(s->render_state, state);
    s->render_content_with_postprocessing();
    // The mode taken from the table stays in the state: the plain render_content that follows
    // resets deferred to 0 but still reports mode 3.
    s->render_content_deferred(h.eval("{mode = 3}"));
    EXPECT_EQ(s->render_arguments.get("mode").to_int(), 3);
    s->render_content();
    EXPECT_EQ(render->passes, (std::vector<std::string>{"pass:deferred=0,mode=0", "pass:deferred=1,mode=0",
                                                        "pass:deferred=1,mode=3", "pass:deferred=0,mode=3"}));

    h.fake->calls.clear();
    // Unlike the calls above, this one opens its own begin and end and binds the parameter block
    // around the pass. It also runs with mode 0, although 3 was left from before.
    s->render_content_deferred_forced();
    EXPECT_EQ(join(h.fake->calls), "begin cb2:params pass:deferred=1,mode=0 end");
    EXPECT_EQ(h.media->canvases.size(), 1u);

    s->set_render_viewport(640, 480, OrvEngine::RenderViewport{1, 2, 3, 4});
    EXPECT_EQ(state->width, 640);
    EXPECT_EQ(state->height, 480);
    EXPECT_EQ(state->viewport.top, 2);
    EXPECT_EQ(state->viewport.height, 4);
    // Four passes from the first calls and one from the forced call; setting the viewport only
    // writes to the state and draws nothing.
    EXPECT_EQ(render->passes.size(), 5u);

    EXPECT_EQ(s->get_subsystem_state(OrvEngine::name_hash("__render")), state);
    EXPECT_EQ(s->get_subsystem_state(OrvEngine::name_hash("nothing")), nullptr);
}

// With no "__render" subsystem registered, the plain and deferred calls return without keeping
// their arguments. The forced call still issues its begin, parameter binding and end, only with no
// pass between them.
TEST(Scene, RenderCallsWithoutARenderSubsystemDrawNothing) {
    Harness h;
    h.templates({"menu"});
    Scene* s = h.create("menu");
    name_blocks(h, s);
    s->render_content();
    s->render_content_deferred(h.eval("{mode = 1}"));
    EXPECT_EQ(s->render_state, nullptr);
    EXPECT_FALSE(s->render_arguments.is_valid());
    EXPECT_TRUE(h.fake->calls.empty());
    s->render_content_deferred_forced();
    EXPECT_EQ(join(h.fake->calls), "begin cb2:params end");
}
