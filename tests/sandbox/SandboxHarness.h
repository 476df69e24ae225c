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
// and the shared case helpers (tests/support/prelude.lua: `check`, `eq`, ...).
// The world itself is the shared one (tests/support/EngineWorld.h).
#pragma once

#include "EngineWorld.h"
#include "FrameText.h"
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
            static_cast<ProbeComponent*>(component)->record_text("frame", OrvTestSupport::frame_text(frame));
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
using TestLua = OrvTestSupport::RecordingLua<LuaState>;

class Harness : public OrvTestSupport::EngineWorld<TestLua> {
public:
    Harness() {
        char pattern[] = "/tmp/orv-sandbox-XXXXXX";
        root = ::mkdtemp(pattern) ? pattern : "";
        previous = std::filesystem::current_path();
        std::filesystem::current_path(root);
        ::setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
        std::filesystem::create_directories(root + "/game");
        audio_record().clear();

        auto files = std::make_shared<OrvFS::FileSystemInterface>();
        files->connector->initialize();
        files->connector->mount((root + "/game").c_str(), "", false);
        files->connector->mount((std::string(ORV_SOURCE_DIR) + "/tests/support").c_str(), "support", false);
        auto state = std::make_shared<TestLua>(files.get());
        probes = std::make_shared<ObjectBasicSubsystem<ProbeComponent>>();
        tags = std::make_shared<ObjectBasicSubsystem<TagComponent>>();
        OrvTestSupport::WorldParts parts;
        parts.renderer = parts.audio = parts.pipeline = parts.loopback = true;
        build(std::move(state), std::move(files), parts, [this](SystemFactory& factory) {
            factory.register_system("probe", probes);
            factory.register_system("tag", tags);
        });

        OrvLua::Object globals = lua->get_globals();
        globals.bind("rec", &Harness::rec, this);
        globals.bind("step", &Harness::lua_step, this);
        load_prelude();
    }

    ~Harness() {
        shut_down();
        std::error_code ec;
        std::filesystem::current_path(previous, ec);
        std::filesystem::remove_all(root, ec);
    }

    // Runs every case of a script under tests/support (a table of functions
    // the chunk returns), each protected; the failures as "case: message".
    std::vector<std::string> run_cases(const std::string& script) {
        return run_case_file("support/" + script, script);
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
    std::shared_ptr<ObjectBasicSubsystem<ProbeComponent>> probes;
    std::shared_ptr<ObjectBasicSubsystem<TagComponent>> tags;
};

}  // namespace SandboxTest
