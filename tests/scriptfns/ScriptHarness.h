// A scripting world for the script-function tests, built as the engine builds
// its own: the real file system over a temporary folder ("~" is the roaming
// folder inside it, "config" the configuration folder, a game folder and a
// package mounted at the root), the engine's Lua holder reading through it,
// the deviceless renderer, the object, scene and component systems, the
// network loopback and the sandbox with its interface registered.
//
// One test component type, "body" (a render subsystem's, whose components
// answer script reads of their fields), answers the transform, bounds and ray
// messages from fields its creation arguments set and has two script fields
// ("label", "size") for component handles. The cases are Lua scripts under
// tests/scriptfns/lua (mounted as "tests"); they reach this harness through
// a few globals (make_scene, spawn, step, key, camera_state, ...) listed in
// bind_helpers(). The world itself is the shared one
// (tests/support/EngineWorld.h).
#pragma once

#include "EngineWorld.h"
#include "ReportCapture.h"
#include "TempFolder.h"

#include "core/Holders.h"
#include "core/Program.h"
#include "lua/Sandbox.h"
#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectBasicSubsystem.h"
#include "object/ObjectFactory.h"
#include "object/ObjectSystem.h"
#include "object/SystemFactory.h"
#include "render/MediaRenderer.h"
#include "resource/ResourceFactory.h"
#include "scene/Scene.h"
#include "scene/SceneContext.h"
#include "scene/SceneFactory.h"
#include "scene/SceneSystem.h"
#include "service/NetworkLoopback.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvMath/Geometry.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ScriptFnsTest {

using namespace OrvEngine;

// Answers "get_position", "get_bounding_box", "intersect" and "intersect2"
// from its creation arguments: {position = {x, y, z}, box = {min = .., max
// = ..}, intersect = true, intersect2 = true, distance = d, top = y,
// silent_position = true}.
class BodyComponent : public ObjectPoolEntry {
public:
    static inline OrvLua::StateConnector* state = nullptr;

    bool configure(OrvLua::Object& args) override {
        if (!args.is_table())
            return true;
        position = args.get_vector3("position");
        answers_position = !args.get("silent_position").to_bool(false);
        answers_intersect = args.get("intersect").to_bool(false);
        answers_intersect2 = args.get("intersect2").to_bool(false);
        distance = args.get("distance").to_float(distance);
        top = args.get("top").to_float(top);
        uses_top = args.get("top").is_number();
        OrvLua::Object box = args.get("box");
        if (box.is_table()) {
            box_min = box.get_vector3("min");
            box_max = box.get_vector3("max");
        }
        label = args.get("label").to_string("");
        return true;
    }
    bool copy_from(ObjectComponent& source) override {
        const auto& other = static_cast<BodyComponent&>(source);
        position = other.position;
        box_min = other.box_min;
        box_max = other.box_max;
        label = other.label;
        return true;
    }
    void subscribe_messages() override {
        using ObjectSubscribe::make_functor;
        if (answers_position)
            owner->subscribe(message_id("get_position"), make_functor(this, &BodyComponent::get_position));
        owner->subscribe(message_id("get_bounding_box"), make_functor(this, &BodyComponent::get_bounds));
        if (answers_intersect)
            owner->subscribe(message_id("intersect"), make_functor(this, &BodyComponent::hit));
        if (answers_intersect2)
            owner->subscribe(message_id("intersect2"), make_functor(this, &BodyComponent::hit));
    }
    void set_params(const std::string& name, OrvLua::Object& value) override {
        if (name == "label")
            label = value.to_string("");
        else if (name == "size")
            size = value.to_float(0.0f);
    }
    OrvLua::VarReturn get_params(const std::string& name) override {
        if (!state)
            return {0};
        if (name == "label") {
            state->push_string(label.c_str());
            return {1};
        }
        if (name == "size") {
            state->push_float(size);
            return {1};
        }
        return {0};
    }
    void update() {}

    Vector3& get_position() { return position; }
    void get_bounds(OrvMath::AxisAlignedBox* box) {
        if (box) {
            box->min = box_min;
            box->max = box_max;
        }
    }
    bool hit(const OrvMath::Ray* ray, OrvMath::IntersectResult* result) {
        if (!ray || !result)
            return false;
        // A slab at `top` for downward rays, else a fixed distance.
        result->distance = uses_top && ray->direction.y < 0.0f ? (ray->origin.y - top) / -ray->direction.y : distance;
        return true;
    }

    Vector3 position;
    Vector3 box_min, box_max;
    bool answers_position = true, answers_intersect = false, answers_intersect2 = false, uses_top = false;
    float distance = 1.0f;
    float top = 0.0f;
    std::string label;
    float size = 0.0f;
};

// The engine's Lua holder with printed lines kept.
using TestLua = OrvTestSupport::RecordingLua<LuaState>;

class Harness : public OrvTestSupport::EngineWorld<TestLua> {
public:
    Harness() {
        root = folder.string();
        ::setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
        for (const char* folder : {"game", "tasmorin_config", "packed", "game/levels"})
            std::filesystem::create_directories(root + "/" + folder);
        write("game/readme.txt", "game folder");
        write("game/units.cfg", "units");
        write("game/levels/one.dat", "level");
        write("packed/rules.cfg", "rules");
        write("packed/deep/more.cfg", "more");
        write("game/blob.bin", std::string("a\0b\0\0c", 6));
        // A game package's configuration defaults, one of which the user
        // already has a file of, and a script.
        write("shipped/config/shipped.config.lua", "return {from = 'package'}");
        write("shipped/config/keys.config.lua", "return {from = 'package'}");
        write("shipped/config/other.config.lua", "return {from = 'package'}");
        write("shipped/menu.lua", "return {from = 'package'}");
        write("tasmorin_config/keys.config.lua", "return {from = 'user'}");

        auto files = std::make_shared<OrvFS::FileSystemInterface>();
        OrvFS::FileSystemConnector* fs = files->connector;
        fs->initialize();
        // As at start-up: the roaming folder, the configuration folder, then
        // the game's folders and packages at the root.
        fs->mount("$APPDATA", "~", true);
        fs->mount((root + "/tasmorin_config").c_str(), "config", false);
        {
            std::ofstream package(root + "/extra.orvum.package", std::ios::binary);
            fs->get_package_bytes(package, "", (root + "/packed").c_str(), "cfg");
        }
        {
            std::ofstream package(root + "/defaults.orvum.package", std::ios::binary);
            fs->get_package_bytes(package, "", (root + "/shipped").c_str(), "lua");
        }
        fs->mount((root + "/game").c_str(), "", false);
        fs->mount((root + "/extra.orvum.package").c_str(), "", false);
        fs->mount((root + "/defaults.orvum.package").c_str(), "", false);
        fs->mount((std::string(ORV_SOURCE_DIR) + "/tests/scriptfns/lua").c_str(), "tests", false);

        auto state = std::make_shared<TestLua>(files.get());
        BodyComponent::state = state->connector;
        bodies = std::make_shared<ObjectBasicRenderSubsystem<BodyComponent>>();
        OrvTestSupport::WorldParts parts;
        parts.renderer = parts.loopback = true;
        build(
            std::move(state), std::move(files), parts,
            [this](SystemFactory& factory) { factory.register_system("body", bodies); },
            [this](Sandbox& made) {
                made.script.start_program = [this](const std::vector<std::string>& argv) {
                    opened.push_back(argv);
                    return 1;
                };
            });
        bind_helpers();
        run_file("tests/prelude.lua");
    }

    ~Harness() {
        shut_down();
        BodyComponent::state = nullptr;
        folder.remove();
    }

    // The case names of tests/<script> (the keys of the table it returns).
    std::vector<std::string> case_names(const std::string& script) {
        OrvLua::Object cases = lua->run_chunk(("tests/" + script).c_str());
        std::vector<std::string> names;
        OrvLua::Object key, value;
        while (cases.is_table() && cases.next(key, value))
            names.push_back(key.to_string());
        return names;
    }

    // Runs one case of tests/<script> (every case when name is empty), each
    // protected; the failures as "case: message".
    std::vector<std::string> run_cases(const std::string& script, const std::string& name = std::string()) {
        return run_case_file("tests/" + script, script, name);
    }

    void write(const std::string& relative, const std::string& bytes) const {
        const std::filesystem::path p = std::filesystem::path(root) / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::string read(const std::string& relative) const {
        std::ifstream in(std::filesystem::path(root) / relative, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string roaming() const { return root + "/xdg/Tasmorin"; }

    Scene* scene(unsigned int id) const { return scenes->find_scene(id); }

    // ---- helpers the scripts call -------------------------------------------------

    void bind_helpers() {
        OrvLua::Object g = lua->get_globals();
        g.bind("make_scene", &Harness::lua_make_scene, this);
        g.bind("push_scene", &Harness::lua_push_scene, this);
        g.bind("spawn", &Harness::lua_spawn, this);
        g.bind("remove_body", &Harness::lua_remove_body, this);
        g.bind("make_handle", &Harness::lua_make_handle, this);
        g.bind("key", &Harness::lua_key, this);
        g.bind("step", &Harness::lua_step, this);
        g.bind("camera_update", &Harness::lua_camera_update, this);
        g.bind("camera_state", &Harness::lua_camera_state, this);
        g.bind("set_pointer", &Harness::lua_set_pointer, this);
        g.bind("shader_block", &Harness::lua_shader_block, this);
        g.bind("capture_begin", &Harness::lua_capture_begin, this);
        g.bind("capture_end", &Harness::lua_capture_end, this);
        g.bind("opened", &Harness::lua_opened, this);
        g.bind("real_write", &Harness::lua_real_write, this);
        g.bind("real_read", &Harness::lua_real_read, this);
        g.bind("real_exists", &Harness::lua_real_exists, this);
        g.bind("body_index", &Harness::lua_body_index, this);
        g.bind("blocking_loading", &Harness::lua_blocking_loading, this);
        lua->set_global_bool("SERVER_BUILD", OrvEngine::is_server_program());
    }

    // make_scene(template name, options) -> scene table (the template is the
    // global of that name; a missing one is made empty).
    OrvLua::VarReturn lua_make_scene(std::string& name, OrvLua::Object& options) {
        if (!lua->get_global(name).is_table())
            run(name + " = {}");
        std::shared_ptr<Scene> made = scene_factory->create_scene(name);
        if (!made || !made->get_table())
            return {0};
        if (sandbox->script.scene_metatable)
            made->get_table()->set_metatable(*sandbox->script.scene_metatable);
        scenes->add_scene(made);
        made->configure(options);
        lua->push_object(*made->get_table());
        return {1};
    }

    // push_scene(id, jump): onto the default stack (jump: as its main scene).
    void lua_push_scene(unsigned int id, bool jump) {
        Scene* s = scene(id);
        if (!s)
            return;
        if (jump)
            scenes->jump(scenes->default_context, s, true);
        else
            scenes->push(scenes->default_context, s);
    }

    // spawn(scene id, template name, body arguments) -> instance table, handle.
    OrvLua::VarReturn lua_spawn(unsigned int id, std::string& template_name, OrvLua::Object& args) {
        Scene* s = scene(id);
        if (!s)
            return {0};
        if (template_name.empty())
            template_name = "Thing";
        if (!lua->get_global(template_name).is_table())
            run(template_name + " = {}");
        OrvLua::Object name = lua->create_string(template_name);
        Object* object = sandbox->create_instance(s, name, OrvLua::Object());
        if (!object)
            return {0};
        ObjectComponent* component = bodies->create_component(args, object, s->get_subsystem_state(bodies->id));
        if (!component)
            return {0};
        object->add_component(component, false);
        lua->push_object(*object->get_table());
        const std::uintptr_t handle =
            (std::uintptr_t{bodies->index} << 24) + static_cast<BodyComponent*>(component)->pool_index;
        lua->push_pointer(reinterpret_cast<void*>(handle));
        return {2};
    }

    // The body of the instance leaves it (its pool entry is freed).
    void lua_remove_body(unsigned int uid) {
        Object* object = objects->find_instance(uid);
        if (!object)
            return;
        if (ObjectComponent* component = object->find_component(bodies->id))
            object->remove_component(component);
    }

    OrvLua::VarReturn lua_make_handle(unsigned int subsystem, unsigned int index) {
        lua->push_pointer(reinterpret_cast<void*>((std::uintptr_t{subsystem} << 24) + index));
        return {1};
    }
    unsigned int lua_body_index() { return bodies->index; }
    bool lua_blocking_loading(unsigned int id) {
        Scene* s = scene(id);
        return s && s->blocking_resource_loading;
    }

    // key(code, state, where): where "engine" (sandbox and every scene, as the
    // engine delivers), "sandbox" or "scenes".
    void lua_key(int code, int state, std::string& where) {
        if (where != "scenes")
            sandbox->queue_input(code, state);
        if (where != "sandbox")
            scenes->on_input(code, state);
    }

    // One engine step as the application runs it: the loopback, then the world's rows.
    void lua_step(int count) {
        for (int i = 0; i < (count > 0 ? count : 1); ++i) {
            loopback->update();
            OrvEngine::run_world_step(engine->get_systems());
        }
    }

    void lua_camera_update(unsigned int id) {
        if (Scene* s = scene(id)) {
            s->camera.update(1.0);
            s->sun_camera.update(1.0);
        }
    }

    // camera_state(id, which): the fields of "camera", "sun" or "ui".
    OrvLua::VarReturn lua_camera_state(unsigned int id, std::string& which) {
        Scene* s = scene(id);
        if (!s)
            return {0};
        const Camera& c = which == "sun" ? s->sun_camera : which == "ui" ? s->ui_camera : s->camera;
        OrvLua::Object t = lua->create_table();
        auto vec = [&](const char* key, const Vector3& v) {
            const float f[3] = {v.x, v.y, v.z};
            t.set_floats(key, 3, f);
        };
        vec("position", c.position);
        vec("orientation", c.orientation);
        vec("up", c.up);
        vec("velocity", c.velocity);
        vec("rotation_rate", c.rotation_rate);
        vec("move_to", c.move_to);
        t.set("zoom", c.zoom);
        t.set("zoom_current", c.zoom_current);
        t.set("zoom_min", c.zoom_min);
        t.set("zoom_max", c.zoom_max);
        t.set("fov", c.fov);
        t.set("aspect", c.aspect);
        t.set("near", c.near_plane);
        t.set("far", c.far_plane);
        t.set("overlay", c.overlay);
        t.set("moving", c.moving);
        t.set("turning", c.turning);
        t.set("shake", c.shake);
        t.set("cinematic_target", c.cinematic_target);
        t.set("rotation_around_y", c.rotation_around_y);
        t.set("pick_matrix_valid", c.pick_matrix_valid);
        t.set_floats("projection", 16, c.projection.data());
        lua->push_object(t);
        return {1};
    }

    // set_pointer(id, px, py, ox, oy, oz, dx, dy, dz): pointer position and ray.
    void lua_set_pointer(unsigned int id, float px, float py, float ox, float oy, float oz, float dx, float dy,
                         float dz) {
        if (Scene* s = scene(id)) {
            s->pointer_position[0] = px;
            s->pointer_position[1] = py;
            s->pointer_ray = OrvMath::Ray(Vector3(ox, oy, oz), Vector3(dx, dy, dz));
            s->pointer_point = Vector3(ox + dx, oy + dy, oz + dz);
        }
    }

    // The scene's 44 shader constants in block order.
    OrvLua::VarReturn lua_shader_block(unsigned int id) {
        Scene* s = scene(id);
        if (!s)
            return {0};
        OrvLua::Object t = lua->create_table();
        lua->connector->set_floats(&t, 44, reinterpret_cast<const float*>(&s->shader_params));
        lua->push_object(t);
        return {1};
    }

    void lua_capture_begin() { capture = std::make_unique<OrvTestSupport::ReportCapture>(); }
    std::string lua_capture_end() {
        std::string text = capture ? capture->take() : std::string();
        capture.reset();
        return text;
    }

    // The argument vectors handed to the program starter, joined by " | ".
    std::string lua_opened() {
        std::string text;
        for (const auto& argv : opened) {
            for (std::size_t i = 0; i < argv.size(); ++i)
                text += (i ? " " : "") + argv[i];
            text += " | ";
        }
        return text;
    }

    void lua_real_write(std::string& relative, std::string& bytes) { write(relative, bytes); }
    OrvLua::VarReturn lua_real_read(std::string& relative) {
        if (!std::filesystem::exists(std::filesystem::path(root) / relative))
            return {0};
        lua->push_string(read(relative));
        return {1};
    }
    bool lua_real_exists(std::string& relative) {
        return std::filesystem::exists(std::filesystem::path(root) / relative);
    }

    OrvTestSupport::TempFolder folder{"orv-scriptfns-"};
    std::string root;
    std::shared_ptr<ObjectBasicRenderSubsystem<BodyComponent>> bodies;
    std::vector<std::vector<std::string>> opened;
    std::unique_ptr<OrvTestSupport::ReportCapture> capture;
};

}  // namespace ScriptFnsTest
