// A scripting world for the scene and instance functions: the real Lua state,
// object factory and registry, system factory, scene factory and scene system,
// and the sandbox with its whole interface registered, built in the engine's
// order (no renderer, audio or file system: none of these functions needs one).
//
// Two test component types are registered, in this order: "probe", which
// answers the transform, physics, joint, bounds, ray, order, mount and relay
// messages from fields set by its creation arguments and records what the
// setters send, and "tag", which only keeps its instance alive.
//
// Lua sees a few helpers besides the engine's names (see install_helpers):
// step(n), probe_last(instance), probe_set(instance, field, ...),
// set_subsystem_active(name, flag), list_uid(scene, uid), registered(uid),
// busy() and the case helpers of tests/support/prelude.lua. The world itself
// is the shared one (tests/support/EngineWorld.h).
#pragma once

#include "EngineWorld.h"
#include "FrameText.h"

#include "lua/Sandbox.h"
#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectBasicSubsystem.h"
#include "object/ObjectFactory.h"
#include "object/ObjectSystem.h"
#include "object/SystemFactory.h"
#include "object/TableHandle.h"
#include "resource/ResourceFactory.h"
#include "scene/Scene.h"
#include "scene/SceneContext.h"
#include "scene/SceneFactory.h"
#include "scene/SceneSystem.h"

#include "OrvLua/StateInterface.h"
#include "OrvMath/Geometry.h"
#include "OrvMath/Matrix.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace InstfnsTest {

using namespace OrvEngine;

// Answers what the instance functions send; each answer can be withheld.
class ProbeComponent : public ObjectPoolEntry {
public:
    bool configure(OrvLua::Object& args) override {
        if (!args.is_table())
            return true;
        if (args.get("refuse").to_bool(false))
            return false;
        position = args.get_vector3("position");
        velocity = args.get_vector3("velocity");
        angle = args.get_vector3("angle");
        if (args.get("normal").is_table())
            normal = args.get_vector3("normal");
        if (args.get("scale").is_table())
            scale = args.get_vector3("scale");
        if (args.get("uniform").is_number())
            uniform.x = args.get("uniform").to_float(1.0f);
        if (args.get("translation").is_table())
            transform = OrvMath::translation(args.get_vector3("translation"));
        if (args.get("yaw").is_number())
            transform = OrvMath::rotation_y(args.get("yaw").to_float(0.0f)) * transform;
        if (args.get("box").is_table()) {
            OrvLua::Object box = args.get("box");
            box_min = box.get_vector3("min");
            box_max = box.get_vector3("max");
        }
        if (args.get("hit_distance").is_number())
            hit_distance = args.get("hit_distance").to_float(2.0f);
        mount_target = args.get("mount_target").to_uint(0);
        answer_position = !args.get("no_position").to_bool(false);
        answer_scale = !args.get("no_scale").to_bool(false);
        answer_transform = !args.get("no_transform").to_bool(false);
        answer_joints = args.get("joints").to_bool(false);
        answer_intersect = args.get("intersect").to_bool(false);
        answer_intersect2 = args.get("intersect2").to_bool(false);
        answer_mount = args.get("mount").to_bool(false);
        silent = args.get("silent").to_bool(false);
        return true;
    }
    bool copy_from(ObjectComponent& source) override {
        auto& other = static_cast<ProbeComponent&>(source);
        position = other.position;
        silent = other.silent;
        answer_position = other.answer_position;
        answer_scale = other.answer_scale;
        answer_transform = other.answer_transform;
        return true;
    }
    void subscribe_messages() override {
        if (silent)
            return;
        using ObjectSubscribe::make_functor;
        auto on = [this](const char* name, auto member) {
            owner->subscribe(message_id(name), make_functor(this, member));
        };
        if (answer_position)
            on("get_position", &ProbeComponent::get_position);
        on("get_velocity", &ProbeComponent::get_velocity);
        on("get_normal", &ProbeComponent::get_normal);
        on("get_transform_normal", &ProbeComponent::get_transform_normal);
        on("get_local_position", &ProbeComponent::get_local_position);
        on("get_local_angle", &ProbeComponent::get_angle);
        if (answer_scale)
            on("get_local_scale", &ProbeComponent::get_scale);
        on("get_local_uniform_scale", &ProbeComponent::get_uniform);
        if (answer_transform)
            on("get_transform", &ProbeComponent::get_transform);
        if (answer_joints) {
            on("get_joint_position", &ProbeComponent::get_joint_position);
            on("get_joint_transform", &ProbeComponent::get_joint_transform);
            on("get_joint_normal_to", &ProbeComponent::get_joint_normal_to);
        }
        on("get_bounding_box", &ProbeComponent::get_bounding_box);
        if (answer_intersect)
            on("intersect", &ProbeComponent::intersect);
        if (answer_intersect2)
            on("intersect2", &ProbeComponent::intersect2);
        if (answer_mount)
            on("get_mount_target", &ProbeComponent::get_mount_target);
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
        on("network_relay", &ProbeComponent::network_relay);
        on("probe_bool", &ProbeComponent::probe_bool);
        on("probe_int", &ProbeComponent::probe_int);
        on("probe_float", &ProbeComponent::probe_float);
        owner->subscribe(message_id("probe_args"), std::make_shared<FrameRecorder>(this));
        owner->subscribe(12345u, make_functor(this, &ProbeComponent::probe_int));
    }
    void update() {}

    Vector3& get_position() { return position; }
    Vector3& get_local_position() { return local_position; }
    Vector3& get_velocity() { return velocity; }
    Vector3& get_normal() { return normal; }
    Vector3& get_transform_normal() { return transform_normal; }
    Vector3& get_angle() { return angle; }
    Vector3* get_scale() { return &scale; }
    Vector3* get_uniform() { return &uniform; }
    Matrix& get_transform() { return transform; }
    Vector3& get_joint_position(int joint) {
        last_joint = joint;
        joint_position = Vector3(static_cast<float>(joint), 0.0f, 0.0f);
        return joint_position;
    }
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
        // The box's own position is not part of the bounds.
        box->position = Vector3(100.0f, 100.0f, 100.0f);
    }
    bool intersect(const OrvMath::Ray* ray, OrvMath::IntersectResult* result) {
        ++intersect_calls;
        if (!ray || !result)
            return false;
        result->distance = hit_distance;
        return true;
    }
    bool intersect2(const OrvMath::Ray* ray, OrvMath::IntersectResult* result) {
        ++intersect2_calls;
        return intersect(ray, result);
    }
    std::uint32_t get_mount_target() { return mount_target; }

    void record(const char* name, const Vector3& v, float f = 0.0f, int i = 0, bool flag = false) {
        last = name;
        last_vector = v;
        last_float = f;
        last_int = i;
        last_flag = flag;
    }
    void set_position(const Vector3& v, bool flag) { record("set_position", v, 0, 0, flag); }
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
        last = "queue_order";
        last_text = (order && order->is_valid() ? order->get("kind").to_string("?") : std::string("nil")) + "," +
                    (options && options->is_valid() ? options->get("mode").to_string("?") : std::string("nil"));
        return true;
    }
    std::uint32_t network_relay(OrvLua::Object* value) {
        last = "network_relay";
        last_text = value && value->is_valid() ? value->get("call").to_string("?") : "nil";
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
            auto* probe = static_cast<ProbeComponent*>(component);
            probe->last_text = OrvTestSupport::frame_text(frame);
            ++probe->frames;
            frame.result = Argument::from_int(frame.count);
        }
    };

    Vector3 position, local_position{1.0f, 2.0f, 3.0f}, velocity, angle, joint_position;
    Vector3 normal{0.0f, 1.0f, 0.0f};
    Vector3 transform_normal{1.0f, 0.0f, 0.0f};
    Vector3 scale{1.0f, 1.0f, 1.0f};
    Vector3 uniform{1.0f, 0.0f, 0.0f};
    Matrix transform = Matrix::identity();
    Vector3 box_min, box_max;
    float hit_distance = 2.0f;
    std::uint32_t mount_target = 0;
    bool answer_position = true, answer_scale = true, answer_transform = true, answer_joints = false;
    bool answer_intersect = false, answer_intersect2 = false, answer_mount = false, silent = false;
    int last_joint = -1, intersect_calls = 0, intersect2_calls = 0, frames = 0;
    std::string last, last_text;
    Vector3 last_vector;
    float last_float = 0.0f;
    int last_int = 0;
    bool last_flag = false;
};

// Keeps its instance alive and nothing else.
class TagComponent : public ObjectPoolEntry {
public:
    bool configure(OrvLua::Object&) override { return true; }
    bool copy_from(ObjectComponent&) override { return true; }
    void update() {}
};

// The Lua holder with printed lines kept, so a test can say nothing was printed.
using TestLua = OrvTestSupport::RecordingLua<OrvLua::StateInterface>;

inline std::string read_source(const std::string& relative) {
    return OrvTestSupport::read_source_file("tests/instfns/" + relative);
}

class Harness : public OrvTestSupport::EngineWorld<TestLua> {
public:
    Harness() {
        probes = std::make_shared<ObjectBasicSubsystem<ProbeComponent>>();
        tags = std::make_shared<ObjectBasicSubsystem<TagComponent>>();
        build(std::make_shared<TestLua>(), nullptr, OrvTestSupport::WorldParts{}, [this](SystemFactory& factory) {
            factory.register_system("probe", probes);
            factory.register_system("tag", tags);
        });
        install_helpers();
        load_prelude();
    }

    OrvLua::Object run_source(const std::string& relative) {
        const std::string text = read_source(relative);
        EXPECT_FALSE(text.empty()) << relative;
        return run(text, relative.c_str());
    }

    // The case names of a script (a chunk returning a table of functions), sorted.
    std::vector<std::string> case_names(const std::string& relative) {
        std::vector<std::string> names;
        OrvLua::Object list = lua->get_global("case_names").call(run_source(relative));
        for (int i = 1; i <= list.length(); ++i)
            names.push_back(list.get_at(i).to_string());
        return names;
    }
    // Runs one case protected; its error, or "" when it passed.
    std::string run_case(const std::string& relative, const std::string& name) {
        OrvLua::Object cases = run_source(relative);
        if (!cases.is_table())
            return relative + " did not return a table of cases";
        OrvLua::Object error = lua->get_global("run_case").call(std::move(cases), name);
        return error.is_valid() ? error.to_string("?") : std::string();
    }

    ProbeComponent* probe_of(std::uint32_t uid) const {
        Object* object = objects->find_instance(uid);
        return object ? static_cast<ProbeComponent*>(object->find_component(probes->id)) : nullptr;
    }

    std::shared_ptr<ObjectBasicSubsystem<ProbeComponent>> probes;
    std::shared_ptr<ObjectBasicSubsystem<TagComponent>> tags;

private:
    void step(int count) {
        for (int i = 0; i < (count > 0 ? count : 1); ++i)
            sandbox->on_engine_step();
    }
    // name, x, y, z, float, int, flag, text of the probe's last recorded message.
    OrvLua::VarReturn probe_last(OrvLua::Object& instance) {
        ProbeComponent* probe = probe_of(instance.to_uint(0));
        if (!probe)
            return {0};
        lua->push_string(probe->last);
        lua->push_float(probe->last_vector.x);
        lua->push_float(probe->last_vector.y);
        lua->push_float(probe->last_vector.z);
        lua->push_float(probe->last_float);
        lua->push_int(probe->last_int);
        lua->push_bool(probe->last_flag);
        lua->push_string(probe->last_text);
        return {8};
    }
    // The probe's counters: intersect calls, intersect2 calls, frames, last joint.
    OrvLua::VarReturn probe_counts(OrvLua::Object& instance) {
        ProbeComponent* probe = probe_of(instance.to_uint(0));
        if (!probe)
            return {0};
        lua->push_int(probe->intersect_calls);
        lua->push_int(probe->intersect2_calls);
        lua->push_int(probe->frames);
        lua->push_int(probe->last_joint);
        return {4};
    }
    void set_subsystem_active(std::string& name, bool active) {
        if (auto subsystem = system_factory->find(name))
            subsystem->active = active;
    }
    // Appends a uid to a scene's list without an object behind it.
    void list_uid(OrvLua::Object& scene, unsigned int uid) {
        if (Scene* s = scenes->find_scene(scene.to_uint(0)))
            s->instances.push_back(uid);
    }
    bool registered(unsigned int uid) { return objects->find_instance(uid) != nullptr; }
    bool busy() { return scenes->busy; }
    int undo_count(OrvLua::Object& scene) {
        Scene* s = scenes->find_scene(scene.to_uint(0));
        return s ? static_cast<int>(s->undo_records.size()) : -1;
    }
    // Mounts child on parent (collect_relatives walks mounts).
    void mount(OrvLua::Object& parent, OrvLua::Object& child) {
        Object* p = objects->find_instance(parent.to_uint(0));
        Object* c = objects->find_instance(child.to_uint(0));
        if (p && c) {
            p->mounted.insert(c);
            c->mounted_on = p;
            p->add_child(c);
        }
    }
    void set_global_uid(OrvLua::Object& instance, std::string& decimal) {
        Object* object = objects->find_instance(instance.to_uint(0));
        if (!object)
            return;
        objects->by_global_uid.erase(object->global_uid);
        object->global_uid = std::stoull(decimal);
        objects->by_global_uid[object->global_uid] = object;
    }

    void install_helpers() {
        OrvLua::Object globals = lua->get_globals();
        globals.bind("step", &Harness::step, this);
        globals.bind("probe_last", &Harness::probe_last, this);
        globals.bind("probe_counts", &Harness::probe_counts, this);
        globals.bind("set_subsystem_active", &Harness::set_subsystem_active, this);
        globals.bind("list_uid", &Harness::list_uid, this);
        globals.bind("registered", &Harness::registered, this);
        globals.bind("busy", &Harness::busy, this);
        globals.bind("undo_count", &Harness::undo_count, this);
        globals.bind("mount", &Harness::mount, this);
        globals.bind("set_global_uid", &Harness::set_global_uid, this);
    }
};

}  // namespace InstfnsTest
