// A whole scripting world for the sandbox's tests: the real file system over a
// temporary folder (entered as the working directory, with the roaming folder
// inside it), the engine's Lua holder reading through it, the deviceless
// renderer, a recording audio library (RecordingAudio.cpp), the resource,
// object and scene systems, the network loopback and the sandbox with its
// interface registered, built in the engine's order.
//
// Two test component types are registered: "probe", which answers the
// transform and physics messages from fields the tests set (so the instance
// functions can be checked against known answers), and "tag", which only keeps
// its instance alive. Lua sees `rec(text)` (appends to the shared call record)
// and the script prelude (tests/scripts/prelude.lua) with `check`/`eq` helpers.
#pragma once

#include "RecordingAudio.h"

#include "engine/Holders.h"
#include "lua/Sandbox.h"
#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectBasicSubsystem.h"
#include "object/ObjectFactory.h"
#include "object/ObjectSystem.h"
#include "object/SystemFactory.h"
#include "object/TableHandle.h"
#include "render/MediaRenderer.h"
#include "render/RenderPipeline.h"
#include "resource/ResourceFactory.h"
#include "scene/Scene.h"
#include "scene/SceneContext.h"
#include "scene/SceneFactory.h"
#include "scene/SceneSystem.h"
#include "service/NetworkLoopback.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvMath/Geometry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace SandboxTest {

using namespace OrvEngine;

// Answers the messages the instance functions send, from fields a test sets.
class ProbeComponent : public ObjectPoolEntry {
public:
    bool configure(OrvLua::Object& args) override {
        if (args.is_table()) {
            if (args.get("refuse").to_bool(false))
                return false;
            position = args.get_vector3("position");
            answer_intersect = args.get("intersect").to_bool(false);
            answer_intersect2 = args.get("intersect2").to_bool(false);
            silent = args.get("silent").to_bool(false);
            no_scale = args.get("no_scale").to_bool(false);
            mount_target = args.get("mount_target").to_uint(0);
            if (args.get("normal").is_table())
                normal = args.get_vector3("normal");
            if (args.get("uniform").is_number())
                uniform.x = args.get("uniform").to_float(1.0f);
            if (args.get("box").is_table()) {
                OrvLua::Object box = args.get("box");
                box_min = box.get_vector3("min");
                box_max = box.get_vector3("max");
            }
        }
        return true;
    }
    bool copy_from(ObjectComponent& source) override {
        auto& other = static_cast<ProbeComponent&>(source);
        position = other.position;
        return true;
    }
    void subscribe_messages() override {
        if (silent)
            return;
        using ObjectSubscribe::make_functor;
        auto on = [this](const char* name, auto member) { owner->subscribe(message_id(name), make_functor(this, member)); };
        on("get_position", &ProbeComponent::get_position);
        on("get_velocity", &ProbeComponent::get_velocity);
        on("get_normal", &ProbeComponent::get_normal);
        on("get_transform_normal", &ProbeComponent::get_transform_normal);
        on("get_local_position", &ProbeComponent::get_position);
        on("get_local_angle", &ProbeComponent::get_angle);
        if (!no_scale)
            on("get_local_scale", &ProbeComponent::get_scale);
        on("get_local_uniform_scale", &ProbeComponent::get_uniform);
        on("get_transform", &ProbeComponent::get_transform);
        on("get_joint_transform", &ProbeComponent::get_joint_transform);
        on("get_joint_normal_to", &ProbeComponent::get_joint_normal_to);
        on("get_bounding_box", &ProbeComponent::get_bounding_box);
        if (answer_intersect)
            on("intersect", &ProbeComponent::intersect);
        if (answer_intersect2)
            on("intersect2", &ProbeComponent::intersect);
        on("set_position", &ProbeComponent::set_position);
        on("slide_to", &ProbeComponent::slide_to);
        on("set_velocity", &ProbeComponent::set_velocity);
        on("add_impulse", &ProbeComponent::add_impulse);
        on("add_angular_impulse", &ProbeComponent::add_angular_impulse);
        on("set_uniform_scale", &ProbeComponent::set_uniform_scale);
        on("add_impulse_by_trajectory", &ProbeComponent::add_trajectory);
        on("set_velocity_towards", &ProbeComponent::set_velocity_towards);
        on("set_angle_by_position", &ProbeComponent::set_angle_by_position);
        on("set_socket_angle_speed", &ProbeComponent::set_socket_speed);
        on("set_socket_angle_offset", &ProbeComponent::set_socket_offset);
        on("queue_order", &ProbeComponent::queue_order);
        on("get_mount_target", &ProbeComponent::get_mount_target);
        on("network_relay", &ProbeComponent::network_relay);
        on("probe_bool", &ProbeComponent::probe_bool);
        on("probe_int", &ProbeComponent::probe_int);
        on("probe_float", &ProbeComponent::probe_float);
        owner->subscribe(message_id("probe_args"), std::make_shared<FrameRecorder>(this));
        owner->subscribe(12345u, make_functor(this, &ProbeComponent::probe_int));
    }
    void update() {}

    Vector3& get_position() { return position; }
    Vector3& get_velocity() { return velocity; }
    Vector3& get_normal() { return normal; }
    Vector3& get_transform_normal() { return normal; }
    Vector3& get_angle() { return angle; }
    Vector3* get_scale() { return &scale; }
    Vector3* get_uniform() { return &uniform; }
    Matrix& get_transform() { return transform; }
    Matrix& get_joint_transform(int joint) {
        last_joint = joint;
        return transform;
    }
    Vector3& get_joint_normal_to(int joint, int other) {
        last_joint = joint * 100 + other;
        return normal;
    }
    void get_bounding_box(OrvMath::AxisAlignedBox* box) {
        if (!box)
            return;
        box->min = box_min;
        box->max = box_max;
    }
    bool intersect(const OrvMath::Ray* ray, OrvMath::IntersectResult* result) {
        if (!ray || !result)
            return false;
        result->distance = 2.0f;
        return true;
    }
    // Keeps the last setter call, also in the owner's table for scripts:
    // last, lx, ly, lz, lf, li, lflag.
    void record(const char* name, const Vector3& v, float f = 0.0f, int i = 0, bool flag = false) {
        last = name;
        last_vector = v;
        last_float = f;
        last_int = i;
        last_flag = flag;
        if (OrvLua::Object* t = owner ? owner->get_table() : nullptr) {
            t->set("last", name);
            t->set("lx", v.x);
            t->set("ly", v.y);
            t->set("lz", v.z);
            t->set("lf", f);
            t->set("li", i);
            t->set("lflag", flag);
        }
    }
    void record_text(const char* name, const std::string& text) {
        last = name;
        last_text = text;
        if (OrvLua::Object* t = owner ? owner->get_table() : nullptr) {
            t->set("last", name);
            t->set("last_text", text);
        }
    }
    void set_position(const Vector3& v, bool flag) {
        position = v;
        record("set_position", v, 0, 0, flag);
    }
    void slide_to(const Vector3& v, bool flag) { record("slide_to", v, 0, 0, flag); }
    void set_velocity(const Vector3& v) { record("set_velocity", v); }
    void add_impulse(const Vector3& v) { record("add_impulse", v); }
    void add_angular_impulse(const Vector3& v) { record("add_angular_impulse", v); }
    void set_uniform_scale(float f) { record("set_uniform_scale", Vector3(), f); }
    void add_trajectory(float f, const Vector3& v) { record("add_impulse_by_trajectory", v, f); }
    void set_velocity_towards(const Vector3& v, float f) { record("set_velocity_towards", v, f); }
    void set_angle_by_position(const Vector3& v, float f) { record("set_angle_by_position", v, f); }
    void set_socket_speed(int socket, const Vector3& v) { record("set_socket_angle_speed", v, 0, socket); }
    void set_socket_offset(int socket, const Vector3& v, float f) { record("set_socket_angle_offset", v, f, socket); }
    bool queue_order(OrvLua::Object* order, OrvLua::Object* options) {
        record_text("queue_order",
                    (order ? order->to_string("?") : "null") + "," + (options ? options->get("mode").to_string("?") : "null"));
        return true;
    }
    std::uint32_t get_mount_target() { return mount_target; }
    std::uint32_t network_relay(OrvLua::Object* value) {
        record_text("network_relay", value ? value->get("call").to_string("?") : "null");
        return 0;
    }
    bool probe_bool() { return true; }
    int probe_int() { return 7; }
    float probe_float() { return 2.5f; }
    // Writes the frame into last_text: the count, then "tag:value" per slot.
    class FrameRecorder : public ObjectSubscribe::FunctorInterface {
    public:
        explicit FrameRecorder(ProbeComponent* target) : FunctorInterface(target) {}
        void call(ObjectSubscribe::Arguments& frame) override {
            using namespace ObjectSubscribe;
            std::string text = std::to_string(frame.count);
            for (int i = 0; i < frame.count && i < 4; ++i) {
                const Argument& a = frame.args[i];
                text += " " + std::to_string(a.tag) + ":";
                if (a.tag == tag_float) {
                    char buffer[32];
                    std::snprintf(buffer, sizeof buffer, "%g", a.as_float());
                    text += buffer;
                } else if (a.tag == tag_text) {
                    text += read_text(a);
                } else if (a.tag == tag_lua_object) {
                    auto* value = static_cast<const OrvLua::Object*>(a.as_pointer());
                    text += value && value->is_table() ? "table" : "value";
                } else {
                    text += std::to_string(a.word());
                }
            }
            static_cast<ProbeComponent*>(component)->record_text("frame", text);
            frame.result = Argument::from_int(frame.count);
        }
    };

    Vector3 position, velocity, angle;
    Vector3 normal{0.0f, 1.0f, 0.0f};
    Vector3 scale{1.0f, 1.0f, 1.0f};
    Vector3 uniform{1.0f, 0.0f, 0.0f};
    Matrix transform = Matrix::identity();
    Vector3 box_min, box_max;
    bool answer_intersect = false, answer_intersect2 = false, silent = false, no_scale = false;
    std::uint32_t mount_target = 0;
    int last_joint = -1;
    std::string last, last_text;
    Vector3 last_vector;
    float last_float = 0.0f;
    int last_int = 0;
    bool last_flag = false;
};

// Keeps its instance alive and nothing else.
class TagComponent : public ObjectPoolEntry {
public:
    bool configure(OrvLua::Object& args) override {
        if (args.is_table())
            label = args.get("label").to_string("");
        return true;
    }
    bool copy_from(ObjectComponent& source) override {
        label = static_cast<TagComponent&>(source).label;
        return true;
    }
    void update() {}
    std::string label;
};

// The engine's Lua holder with printed lines kept for the tests.
class TestLua : public LuaState {
public:
    using LuaState::LuaState;
    void print(const char* const& text) override { lines.emplace_back(text ? text : ""); }
    void print_error(const char* const& text) override { errors.emplace_back(text ? text : ""); }
    std::vector<std::string> lines;
    std::vector<std::string> errors;
};

class Harness {
public:
    Harness() {
        char pattern[] = "/tmp/orv-sandbox-XXXXXX";
        root = ::mkdtemp(pattern) ? pattern : "";
        previous = std::filesystem::current_path();
        std::filesystem::current_path(root);
        ::setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
        std::filesystem::create_directories(root + "/game");
        audio_record().clear();

        file_system = std::make_shared<OrvFS::FileSystemInterface>();
        file_system->connector->initialize();
        file_system->connector->mount((root + "/game").c_str(), "", false);
        file_system->connector->mount((std::string(ORV_SOURCE_DIR) + "/tests/scripts").c_str(), "scripts", false);
        lua = std::make_shared<TestLua>(file_system.get());
        renderer = std::make_shared<Renderer>(file_system.get());
        resources = std::make_shared<ResourceFactory>(file_system);
        audio = std::make_shared<AudioSystem>(file_system.get());
        MediaRendererSetup media_setup;
        media_setup.renderer = renderer.get();
        media_setup.resource_factory = resources.get();
        media_setup.lua = lua.get();
        media = std::make_shared<MediaRenderer>(media_setup);
        DeferredRendererSetup deferred_setup{resources.get(), renderer.get()};
        deferred = std::make_shared<DeferredRenderer>(deferred_setup);
        pipeline = std::make_shared<RenderPipeline>(deferred.get());
        object_factory = std::make_shared<ObjectFactory>(lua);
        objects = std::make_shared<ObjectSystem>();
        scenes = std::make_shared<SceneSystem>(nullptr);

        SubsystemContext context;
        context.lua = lua.get();
        context.resource_factory = resources.get();
        context.renderer = renderer.get();
        context.media_renderer = media.get();
        context.render_pipeline = pipeline.get();
        context.object_system = objects.get();
        context.scene_system = scenes.get();
        system_factory = std::make_shared<SystemFactory>(context);
        probes = std::make_shared<ObjectBasicSubsystem<ProbeComponent>>();
        tags = std::make_shared<ObjectBasicSubsystem<TagComponent>>();
        system_factory->register_system("probe", probes);
        system_factory->register_system("tag", tags);

        SceneFactorySetup scene_setup;
        scene_setup.resource_factory = resources.get();
        scene_setup.object_factory = object_factory;
        scene_setup.system_factory = system_factory;
        scene_setup.media_renderer = media.get();
        scene_setup.object_system = objects.get();
        scene_factory = std::make_shared<SceneFactory>(scene_setup);
        loopback = std::make_unique<NetworkLoopback>();

        SandboxSystems systems;
        systems.object_factory = object_factory.get();
        systems.scene_factory = scene_factory.get();
        systems.system_factory = system_factory.get();
        systems.resource_factory = resources.get();
        systems.object_system = objects.get();
        systems.scene_system = scenes.get();
        systems.media_renderer = media.get();
        systems.renderer = renderer.get();
        systems.render_pipeline = pipeline.get();
        systems.audio = audio.get();
        systems.network_loopback = loopback.get();
        sandbox = std::make_shared<Sandbox>(systems);
        sandbox->register_api();

        OrvLua::Object globals = lua->get_globals();
        globals.bind("rec", &Harness::rec, this);
        globals.bind("step", &Harness::lua_step, this);
        run_file("scripts/prelude.lua");
    }

    ~Harness() {
        sandbox.reset();
        std::vector<std::uint32_t> uids;
        for (auto& [uid, object] : objects->by_uid)
            uids.push_back(uid);
        for (std::uint32_t uid : uids)
            objects->destroy_instance(uid, true);
        objects->clear_instances();
        objects->by_uid.clear();
        objects->pending_validate.clear();
        scenes.reset();
        scene_factory.reset();
        std::error_code ec;
        std::filesystem::current_path(previous, ec);
        std::filesystem::remove_all(root, ec);
    }

    // Runs a chunk; its first result.
    OrvLua::Object run(const std::string& chunk) {
        return lua->load_buffer(chunk.data(), static_cast<std::uint32_t>(chunk.size()), "test");
    }
    OrvLua::Object eval(const std::string& expression) { return run("return " + expression); }
    bool run_file(const std::string& path) { return lua->run_file(path.c_str()); }

    // Runs every case of a script under tests/scripts (a table of functions
    // the chunk returns), each protected; the failures as "case: message".
    std::vector<std::string> run_cases(const std::string& script) {
        run("__failures = {}");
        OrvLua::Object cases = lua->run_chunk(("scripts/" + script).c_str());
        std::vector<std::string> failures;
        if (!cases.is_table()) {
            failures.push_back(script + " did not return a table of cases");
            for (auto& e : lua->errors) failures.push_back(e);
            return failures;
        }
        lua->get_global("run_cases").call(std::move(cases));
        OrvLua::Object list = lua->get_global("__failures");
        for (int i = 1; i <= list.length(); ++i)
            failures.push_back(list.get_at(i).to_string());
        return failures;
    }

    void write(const std::string& relative, const std::string& bytes) const {
        const std::filesystem::path p = std::filesystem::path(root) / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }

    // A scene made, registered and configured as scene_create does, from C++.
    Scene* make_scene(const std::string& name) {
        std::shared_ptr<Scene> scene = scene_factory->create_scene(name);
        if (!scene)
            return nullptr;
        if (sandbox->scene_metatable && scene->get_table())
            scene->get_table()->set_metatable(*sandbox->scene_metatable);
        scenes->add_scene(scene);
        scene->configure(OrvLua::Object());
        return scene.get();
    }
    // make_scene, then a jump of the default context to it.
    Scene* make_main_scene(const std::string& name) {
        Scene* scene = make_scene(name);
        scenes->jump(scenes->default_context, scene, true);
        return scene;
    }

    void rec(std::string text) { audio_record().push_back(text); }
    void lua_step(int count) {
        for (int i = 0; i < (count > 0 ? count : 1); ++i)
            sandbox->on_engine_step();
    }

    std::string root;
    std::filesystem::path previous;
    std::shared_ptr<OrvFS::FileSystemInterface> file_system;
    std::shared_ptr<TestLua> lua;
    std::shared_ptr<Renderer> renderer;
    std::shared_ptr<ResourceFactory> resources;
    std::shared_ptr<AudioSystem> audio;
    std::shared_ptr<MediaRenderer> media;
    std::shared_ptr<DeferredRenderer> deferred;
    std::shared_ptr<RenderPipeline> pipeline;
    std::shared_ptr<ObjectFactory> object_factory;
    std::shared_ptr<ObjectSystem> objects;
    std::shared_ptr<SceneSystem> scenes;
    std::shared_ptr<SystemFactory> system_factory;
    std::shared_ptr<ObjectBasicSubsystem<ProbeComponent>> probes;
    std::shared_ptr<ObjectBasicSubsystem<TagComponent>> tags;
    std::shared_ptr<SceneFactory> scene_factory;
    std::unique_ptr<NetworkLoopback> loopback;
    std::shared_ptr<Sandbox> sandbox;
};

}  // namespace SandboxTest
