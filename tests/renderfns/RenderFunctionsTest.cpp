// The script functions for resources, subsystems, world speed, render
// architectures and renderer values, and the "Scene" render, terrain-effect
// and fog functions, as Lua scripts (tests/renderfns/lua) through the real
// sandbox. The renderer library is the recording one of tests/render, the
// "png" and "Texture" loaders record what they are asked, and recording
// subsystems stand under "sound", "particle" and "smoke". The client's world
// registers the real render subsystem "__render" last; the server's none.
// Built twice: against the client's engine library and against the server's.
#include "EngineWorld.h"
#include "RecordingRenderer.h"
#include "ReportCapture.h"
#include "TempFolder.h"

#include "core/Holders.h"
#include "core/Program.h"
#include "draw/Renderable.h"
#include "lua/Sandbox.h"
#include "lua/SandboxApi.h"
#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectBasicSubsystem.h"
#include "object/ObjectPool.h"
#include "object/ObjectSubscribe.h"
#include "object/ObjectSubsystem.h"
#include "object/SystemFactory.h"
#include "object/TimerObjectComponent.h"
#include "render/RenderObjectSubsystem.h"
#include "render/RenderPipeline.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"
#include "resource/TextureLoader.h"
#include "scene/RenderSubsystemState.h"
#include "scene/Scene.h"
#include "scene/SceneFactory.h"
#include "scene/SceneSystem.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvRenderer/TextureConnector.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Compiled once, run by both programs' binaries on their own engine.
#define SUITE(name) name

namespace RenderFnsTest {

using namespace OrvEngine;

using TestLua = OrvTestSupport::RecordingLua<LuaState>;

// Texture resources for any file or type, with the forced flag each request
// carried written down.
class RecordingLoader : public ResourceLoader {
public:
    // Holds a reference, not a copy, so the vector has to outlive the loader. Harness passes its
    // own `loads` member, which lua_loads() reads back.
    explicit RecordingLoader(std::vector<std::string>& log_) : log(log_) {}
    // The file argument is left unnamed and unread, so the placeholder text in the test pictures
    // is enough. A forced request adds the entry "load forced=1", an ordinary one "load forced=0".
    std::shared_ptr<Resource> load(OrvFS::File&, const ResourceOptions& options) override {
        log.push_back(std::string("load forced=") + (options.forced ? "1" : "0"));
        auto made = std::make_shared<Texture>();
        // The texture is built here from nothing, so the requested mode has to be carried over by
        // hand; otherwise a persistent request would yield a resource with the default mode.
        made->mode = options.mode;
        return made;
    }
    // Leaves no log entry, so loads() shows the requests that came with a file.
    std::shared_ptr<Resource> load_by_name(const ResourceOptions&) override { return std::make_shared<Texture>(); }
    std::vector<std::string>& log;
};

// A subsystem that counts its extra_update calls.
class RecordingSubsystem : public ObjectEmptySubsystem {
public:
    void extra_update() override { ++extra_updates; }
    int extra_updates = 0;
};

// Answers "get_transform" (a translation by 1, 2, 3) and, created with
// {joints = true}, "get_joint_transform" (a translation by 7, 8, 9 plus the
// joint number in x).
class PosedComponent : public ObjectPoolEntry {
public:
    // Accepts any arguments: without a table, or without the key, `joints` ends up false and
    // creation still succeeds.
    bool configure(OrvLua::Object& args) override {
        joints = args.is_table() && args.get("joints").to_bool(false);
        return true;
    }
    // Reads `joints`, so configure() has to have run before. An object created without it has no
    // handler here for "get_joint_transform", which lets scripts test the case of a missing
    // answer.
    void subscribe_messages() override {
        using ObjectSubscribe::make_functor;
        owner->subscribe(message_id("get_transform"), make_functor(this, &PosedComponent::get_transform));
        if (joints)
            owner->subscribe(message_id("get_joint_transform"), make_functor(this, &PosedComponent::get_joint));
    }
    // Returns a reference, so the matrix lives in a member; a local would dangle. It is rebuilt on
    // each call, so a caller's changes to it do not carry over to the next answer.
    Matrix& get_transform() {
        own = OrvMath::translation(1.0f, 2.0f, 3.0f);
        return own;
    }
    // Joint 2 gives the translation (9, 8, 9). All joints share one matrix, so a reference from an
    // earlier call shows the latest joint asked for.
    Matrix& get_joint(int joint) {
        joint_matrix = OrvMath::translation(7.0f + float(joint), 8.0f, 9.0f);
        return joint_matrix;
    }
    void update() {}
    bool joints = false;
    Matrix own, joint_matrix;
};

// One complete engine world per instance, with Lua helpers bound to it by `this`. Scripts act
// through the sandbox and read the effects back through these helpers, which look at the
// recorders, the renderer log and the scenes.
class Harness : public OrvTestSupport::EngineWorld<TestLua> {
public:
    // The order matters: the files are mounted before the Lua state and the world use them, the
    // recorders exist before build() gets the callback that registers them, and the helpers are
    // bound before the prelude loads, so that it can already see them.
    Harness() {
        // Without a folder of its own the harness writes into /tmp, but only
        // removes what it made.
        root = folder.made() ? folder.string() : "/tmp";
        for (const char* path : {"gfx/a.png", "gfx/b.png", "gfx/kept.png"}) {
            std::filesystem::create_directories((std::filesystem::path(root) / path).parent_path());
            std::ofstream(std::filesystem::path(root) / path) << "picture";
        }
        auto files = std::make_shared<OrvFS::FileSystemInterface>();
        // Mounted under an empty prefix, so scripts name the pictures "gfx/a.png", without the
        // root.
        files->connector->mount(root.c_str(), "", true);
        // The script folder appears as "tests", so "tests/scene.lua" is
        // tests/renderfns/lua/scene.lua in the source tree.
        files->connector->mount((std::string(ORV_SOURCE_DIR) + "/tests/renderfns/lua").c_str(), "tests", false);
        // Takes the raw pointer while `files` still holds it; after the move into build() below,
        // get() would give null.
        auto state = std::make_shared<TestLua>(files.get());
        OrvTestSupport::WorldParts parts;
        parts.renderer = parts.pipeline = true;
        parts.renderer_library = RenderTests::recording_library();
        // The harness shares ownership of the recorders with the factory, so lua_extra_updates()
        // can read the counters directly.
        for (const char* name : {"sound", "particle", "smoke"})
            recorders[name] = std::make_shared<RecordingSubsystem>();
        build(std::move(state), std::move(files), parts, [this](SystemFactory& factory) {
            factory.register_system("timer", std::make_shared<TimerObjectSubsystem>());
            factory.register_system("posed", std::make_shared<ObjectBasicSubsystem<PosedComponent>>());
            for (const char* name : {"sound", "particle", "smoke"})
                factory.register_system(name, recorders[name]);
            if (!is_server_program())
                factory.register_system("__render", std::make_shared<RenderObjectSubsystem>(renderer));
        });
        // The "png" loader is the one that writes to `loads`. "Texture" goes to the engine's own
        // TextureLoader, working on the recording renderer.
        resources->add_loader("png", false, std::make_shared<RecordingLoader>(loads));
        resources->add_loader("Texture", false, std::make_shared<TextureLoader>(renderer));
        bind_helpers();
        load_prelude();
    }
    // The world is shut down while the mounted folder and the members it refers to still exist.
    // Leaving this to the base class would be too late, since `loads` and `recorders` are
    // destroyed before the base destructor runs.
    ~Harness() {
        shut_down();
        folder.remove();
    }

    // The cast is unchecked. It holds because the constructor chose recording_library() as the
    // renderer library.
    RenderTests::RecordingRenderer& rec() { return *static_cast<RenderTests::RecordingRenderer*>(renderer->connector); }
    Scene* scene(unsigned int id) const { return scenes->find_scene(id); }
    // Null for an unknown scene id, for a scene without "__render" state, as in the server
    // program, and for a state of another type. Callers have to check.
    RenderSubsystemState* render_state(unsigned int id) {
        Scene* s = scene(id);
        return s ? dynamic_cast<RenderSubsystemState*>(s->get_subsystem_state(name_hash("__render"))) : nullptr;
    }

    // The functions keep a plain `this`, so the harness must stay in place while the Lua state can
    // call them. SERVER_BUILD lets one script hold different expectations for the two programs.
    void bind_helpers() {
        OrvLua::Object g = lua->get_globals();
        g.bind("make_scene", &Harness::lua_make_scene, this);
        g.bind("loads", &Harness::lua_loads, this);
        g.bind("extra_updates", &Harness::lua_extra_updates, this);
        g.bind("vsync_calls", &Harness::lua_vsync_calls, this);
        g.bind("ground_texel", &Harness::lua_ground_texel, this);
        g.bind("texture_clears", &Harness::lua_texture_clears, this);
        g.bind("render_state", &Harness::lua_render_state, this);
        g.bind("file_in_layer", &Harness::lua_file_in_layer, this);
        g.bind("walks", &Harness::lua_walks, this);
        g.bind("persistent", &Harness::lua_persistent, this);
        g.bind("last_drawn", &Harness::lua_last_drawn, this);
        g.bind("reports", &Harness::lua_reports, this);
        lua->set_global_bool("SERVER_BUILD", is_server_program());
    }

    OrvLua::VarReturn lua_make_scene(std::string& name, OrvLua::Object& options) {
        // An existing global table is kept, so a script can define its scene functions before
        // calling make_scene. Otherwise the name is run as Lua code, so it has to be something Lua
        // can assign to.
        if (!lua->get_global(name).is_table())
            run(name + " = {}");
        std::shared_ptr<Scene> made = scene_factory->create_scene(name);
        if (!made || !made->get_table())
            return {0};
        // The metatable is set and the scene added before configure(), so code run from there can
        // already call the "Scene" functions on the table and find the scene by its id.
        if (sandbox->script.scene_metatable)
            made->get_table()->set_metatable(*sandbox->script.scene_metatable);
        scenes->add_scene(made);
        made->configure(options);
        lua->push_object(*made->get_table());
        return {1};
    }
    // The log is not emptied by reading: after an ordinary and a forced load this gives "load
    // forced=0;load forced=1", and later calls repeat both.
    std::string lua_loads() {
        std::string text;
        for (const std::string& line : loads)
            text += (text.empty() ? "" : ";") + line;
        return text;
    }
    // An unknown name gives -1. The count() test comes first because operator[] would insert a
    // null pointer, which would then be dereferenced.
    int lua_extra_updates(std::string& name) { return recorders.count(name) ? recorders[name]->extra_updates : -1; }
    std::string lua_vsync_calls() {
        std::string text;
        // With a start position of 0, rfind can match at the beginning or not at all, which makes
        // this a prefix test.
        for (const auto& e : rec().log.entries)
            if (e.text.rfind("vsync", 0) == 0)
                text += (text.empty() ? "" : " ") + e.text;
        return text;
    }
    // The ground-effect layer's texel at (x, y); 0 outside.
    unsigned int lua_ground_texel(unsigned int id, int x, int y) {
        Scene* s = scene(id);
        if (!s || x < 0 || y < 0 || x >= s->ground_effects.width || y >= s->ground_effects.height)
            return 0;
        // Cells are stored row by row: in a layer 64 wide, (3, 2) is cell 2 * 64 + 3 = 131.
        return s->ground_effects.cells[std::size_t(y) * s->ground_effects.width + x];
    }
    // The last immediate-drawer entry that begins with `prefix` ("transform",
    // "block"); empty when none.
    std::string lua_last_drawn(std::string& prefix) {
        // Walks backwards from the newest entry, so the first match is the latest.
        for (auto e = rec().log.entries.rbegin(); e != rec().log.entries.rend(); ++e)
            if (e->text.rfind(prefix, 0) == 0)
                return e->text;
        return std::string();
    }
    // A resource requested as persistent; its id.
    unsigned int lua_persistent(std::string& key) {
        Resource* r = resources->get_resource(key, ResourceOptions(ResourceMode::Persistent));
        return r ? r->id : 0;
    }
    // What the engine reported since the last call.
    std::string lua_reports() { return reports.take(); }
    // How often the scene's output ("output") or depth ("depth") texture was cleared.
    int lua_texture_clears(unsigned int id, std::string& which) {
        RenderSubsystemState* state = render_state(id);
        // Any word other than "depth" selects the output texture. Without a state or a texture the
        // count stays 0.
        Texture* t = state ? (which == "depth" ? state->depth_texture : state->output_texture) : nullptr;
        int n = 0;
        for (const auto& e : rec().log.entries)
            n += t && e.object == t->texture && e.text == "clear";
        return n;
    }
    // The scene's "__render" state: deferred, view mode, width, height and
    // the viewport; nothing without one.
    OrvLua::VarReturn lua_render_state(unsigned int id) {
        RenderSubsystemState* s = render_state(id);
        if (!s)
            return {0};
        OrvLua::Object t = lua->create_table();
        t.set("deferred", s->deferred);
        t.set("view_mode", s->view_mode);
        t.set("width", s->width);
        t.set("height", s->height);
        // set_floats takes a float array, hence the casts. The order scripts see is left, top,
        // width, height.
        const float viewport[4] = {float(s->viewport.left), float(s->viewport.top), float(s->viewport.width),
                                   float(s->viewport.height)};
        t.set_floats("viewport", 4, viewport);
        t.set("has_output", s->output_texture != nullptr);
        lua->push_object(t);
        return {1};
    }
    // Files a renderable tagged `tag` in the layer for the next walk; the
    // drawn tags are kept in order.
    void lua_file_in_layer(std::string& layer, std::string& tag) {
        auto r = std::make_unique<Renderable>();
        r->layers[0] = message_id(layer);
        std::string* into = &drawn;
        // The tag is captured by value, because the argument is a reference that may be gone when
        // a later walk calls this. `drawn` is captured by address, so it must outlive the
        // renderable's use.
        r->render_callback = [into, tag](DrawPass*) { *into += (into->empty() ? "" : " ") + tag; };
        pipeline->add_to_layers(*r, 0);
        // Keeps the renderable alive past this call, since the walk that draws it comes later.
        filed.push_back(std::move(r));
    }
    // What the walks drew since the last call, and how many walks ran.
    OrvLua::VarReturn lua_walks() {
        // The renderer log keeps growing, so walks are counted as "clear_depth" entries over its
        // whole length, less those already reported. With 5 in the log and 3 seen, the script gets
        // 2, and 5 is remembered.
        int count = 0;
        for (const auto& e : rec().log.entries)
            count += e.text == "clear_depth";
        lua->push_string(drawn);
        lua->push_int(count - walks_seen);
        walks_seen = count;
        drawn.clear();
        return {2};
    }

    OrvTestSupport::ReportCapture reports;
    OrvTestSupport::TempFolder folder{"orv-renderfns-"};
    std::string root;
    std::vector<std::string> loads;
    std::map<std::string, std::shared_ptr<RecordingSubsystem>> recorders;
    std::vector<std::unique_ptr<Renderable>> filed;
    std::string drawn;
    int walks_seen = 0;
};

// The script returns a table keyed by case name. A first world serves just to read the names and
// is gone before the cases start; each case then gets a fresh world, so the table's unspecified
// order does not matter.
void expect_cases_pass(const char* script) {
    std::vector<std::string> names;
    {
        Harness h;
        OrvLua::Object cases = h.lua->run_chunk((std::string("tests/") + script).c_str());
        OrvLua::Object key, value;
        while (cases.is_table() && cases.next(key, value))
            names.push_back(key.to_string());
    }
    // A script that fails to load or returns no table would otherwise pass without running a
    // single case.
    ASSERT_FALSE(names.empty()) << script;
    for (const std::string& name : names) {
        Harness h;
        const std::vector<std::string> failures = h.run_case_file(std::string("tests/") + script, script, name);
        std::string text;
        for (const std::string& f : failures)
            text += f + "\n";
        // Lua errors are added to the message to explain a failure; the verdict below rests on
        // `failures`.
        for (const std::string& e : h.lua->errors)
            text += e + "\n";
        EXPECT_TRUE(failures.empty()) << text;
    }
}

TEST(SUITE(RenderFunctions), ResourcesSettingsAndArchitectures) { expect_cases_pass("settings.lua"); }
TEST(SUITE(RenderFunctions), SceneRenderAndTerrainFunctions) { expect_cases_pass("scene.lua"); }
TEST(SUITE(RenderFunctions), QuadsAndTransformsFromInstances) { expect_cases_pass("globals.lua"); }
TEST(SUITE(RenderSubsystem), PassesThroughRealScenes) {
    // Tested at run time, since the same source is built for both programs. GTEST_SKIP returns
    // from the test body, so the script is not run.
    if (is_server_program())
        GTEST_SKIP() << "the server registers no render subsystem";
    expect_cases_pass("subsystem.lua");
}

// The names of these areas are bound functions in both programs.
TEST(SUITE(RenderFunctions), EveryNameIsBound) {
    Harness h;
    // The check is that none of the names below is still listed as pending; the functions
    // themselves are not called here.
    const std::vector<std::string> pending = SandboxApi::still_to_come();
    for (const char* name : {"load_texture",
                             "load_resource",
                             "load_sound",
                             "resource_exists",
                             "resource_free",
                             "kill_all_sounds",
                             "kill_all_particles",
                             "set_component_active",
                             "set_world_speed",
                             "get_render_architecture",
                             "set_render_architecture",
                             "Renderer.set_value",
                             "Scene.render_content",
                             "Scene.render_content_with_postprocessing",
                             "Scene.render_content_deferred",
                             "Scene.render_content_deferred_forced",
                             "Scene.render_overlay_content",
                             "Scene.force_update_instances",
                             "Scene.set_render_viewport",
                             "Scene.get_render_texture",
                             "Scene.clear_render_texture",
                             "Scene.render_heightmap",
                             "Scene.render_ground_effects",
                             "Scene.update_ground_effects",
                             "Scene.add_impact_effect",
                             "Scene.get_ground_effect_texture",
                             "Scene.get_fog_texture",
                             "Scene.remove_fog",
                             "Scene.restore_fog",
                             "Scene.get_fog_values",
                             "draw_quad",
                             "draw_quad_fade",
                             "add_rotation_from",
                             "add_transformation_from"})
        EXPECT_EQ(std::count(pending.begin(), pending.end(), name), 0) << name;
}

}  // namespace RenderFnsTest
