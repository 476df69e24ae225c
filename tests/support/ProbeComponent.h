// The test components a scripting world registers, in this order: "probe",
// which answers the transform, physics, joint, bounds, ray, order, mount and
// relay messages from fields set by its creation arguments and records what
// the setters send, and "tag", which only keeps its instance alive.
//
// Creation arguments of a probe (all optional): position, velocity, angle,
// normal, scale, uniform, translation, yaw, box = {min, max}, hit_distance,
// mount_target; answers withheld by no_position, no_scale, no_transform and
// silent (no answers at all); answers given only when asked by joints,
// intersect, intersect2 and mount; refuse = true fails the creation.
#pragma once

#include "FrameText.h"

#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectBasicSubsystem.h"
#include "object/ObjectSystem.h"
#include "object/SystemFactory.h"

#include "OrvLua/StateInterface.h"
#include "OrvMath/Geometry.h"
#include "OrvMath/Matrix.h"

#include <cstdint>
#include <memory>
#include <string>

namespace OrvTestSupport {

using OrvEngine::ObjectComponent;
using OrvEngine::ObjectPoolEntry;
namespace ObjectSubscribe = OrvEngine::ObjectSubscribe;

// Answers what the instance functions send; each answer can be withheld.
class ProbeComponent : public ObjectPoolEntry {
public:
    // Runs its checks in order and only fails for "refuse"; a field whose argument is missing or
    // of the wrong type mostly keeps its default from the declarations below.
    bool configure(OrvLua::Object& args) override {
        // Arguments that are not a table still make a probe, one with every default in place.
        if (!args.is_table())
            return true;
        // Tested before any field is written, so a refused probe has taken nothing from its
        // arguments.
        if (args.get("refuse").to_bool(false))
            return false;
        // These three have no initial value of their own to protect, so they are read unchecked;
        // normal and scale below are tested first to keep their non-zero defaults.
        position = args.get_vector3("position");
        velocity = args.get_vector3("velocity");
        angle = args.get_vector3("angle");
        if (args.get("normal").is_table())
            normal = args.get_vector3("normal");
        if (args.get("scale").is_table())
            scale = args.get_vector3("scale");
        // Only x carries the uniform scale: uniform = 2 gives (2, 0, 0).
        if (args.get("uniform").is_number())
            uniform.x = args.get("uniform").to_float(1.0f);
        if (args.get("translation").is_table())
            transform = OrvMath::translation(args.get_vector3("translation"));
        // Must follow the translation, which assigns the whole matrix and would discard a yaw set
        // earlier. The rotation multiplies from the left, and without a translation it multiplies
        // the identity.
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
        // The "no_" arguments are inverted here, so leaving them out keeps the answer on; the four
        // from "joints" on are read directly, so leaving them out keeps the answer off.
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
    // Carries over the position and the four flags that withhold answers; all other fields keep
    // the values they have in this probe. The cast is unchecked, so the source must be a
    // ProbeComponent.
    bool copy_from(ObjectComponent& source) override {
        auto& other = static_cast<ProbeComponent&>(source);
        position = other.position;
        silent = other.silent;
        answer_position = other.answer_position;
        answer_scale = other.answer_scale;
        answer_transform = other.answer_transform;
        return true;
    }
    // Reads the answer flags once, so they must be set by configure or copy_from beforehand;
    // changing a flag later neither adds nor removes a subscription.
    void subscribe_messages() override {
        // A silent probe also skips the setters and "probe_args", so it records nothing either.
        if (silent)
            return;
        using ObjectSubscribe::make_functor;
        // The member parameter is generic because the handlers differ in signature; each call
        // builds the functor for its own member type.
        auto on = [this](const char* name, auto member) {
            owner->subscribe(OrvEngine::message_id(name), make_functor(this, member));
        };
        if (answer_position)
            on("get_position", &ProbeComponent::get_position);
        on("get_velocity", &ProbeComponent::get_velocity);
        on("get_normal", &ProbeComponent::get_normal);
        on("get_transform_normal", &ProbeComponent::get_transform_normal);
        on("get_local_position", &ProbeComponent::get_local_position);
        // The local angle is answered from the same field that the "angle" argument fills.
        on("get_local_angle", &ProbeComponent::get_angle);
        if (answer_scale)
            on("get_local_scale", &ProbeComponent::get_scale);
        on("get_local_uniform_scale", &ProbeComponent::get_uniform);
        if (answer_transform)
            on("get_transform", &ProbeComponent::get_transform);
        // One flag governs all three joint messages, so a probe answers either the whole group or
        // none of it.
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
        // Takes the raw argument frame instead of a typed member, so one subscription can record
        // any number and kind of arguments.
        owner->subscribe(OrvEngine::message_id("probe_args"), std::make_shared<FrameRecorder>(this));
        // Subscribed under a plain number, not a hashed name, and answers 7 just as "probe_int"
        // does.
        owner->subscribe(12345u, make_functor(this, &ProbeComponent::probe_int));
    }
    void update() {}

    // The vector and matrix getters hand out the probe's own fields, not copies, so what they
    // return is valid only as long as the probe is.
    Vector3& get_position() { return position; }
    Vector3& get_local_position() { return local_position; }
    Vector3& get_velocity() { return velocity; }
    Vector3& get_normal() { return normal; }
    Vector3& get_transform_normal() { return transform_normal; }
    Vector3& get_angle() { return angle; }
    Vector3* get_scale() { return &scale; }
    Vector3* get_uniform() { return &uniform; }
    Matrix& get_transform() { return transform; }
    // The result lives in a field because it is returned by reference; the next call overwrites
    // it. Joint 3 answers (3, 0, 0), so the answer itself shows which joint was asked for.
    Vector3& get_joint_position(int joint) {
        last_joint = joint;
        joint_position = Vector3(static_cast<float>(joint), 0.0f, 0.0f);
        return joint_position;
    }
    // Gives the same matrix for every joint; only last_joint tells which one was asked for.
    Matrix& get_joint_transform(int joint) {
        last_joint = joint;
        return transform;
    }
    // Packs both joints into one number: joint 3 and other 7 give 307. The pair can be read back
    // only while other stays within 0 to 99.
    Vector3& get_joint_normal_to(int joint, int other) {
        last_joint = joint * 100 + other;
        return normal;
    }
    // A null box is ignored. The position is filled with 100s, so a caller that mixes it into the
    // bounds gets visibly shifted values.
    void get_bounding_box(OrvMath::AxisAlignedBox* box) {
        if (!box)
            return;
        box->min = box_min;
        box->max = box_max;
        // The box's own position is not part of the bounds.
        box->position = Vector3(100.0f, 100.0f, 100.0f);
    }
    // Counts the call before the null checks, so rejected calls count too. The ray is only tested
    // for null, never traced, and of the result only the distance is written.
    bool intersect(const OrvMath::Ray* ray, OrvMath::IntersectResult* result) {
        ++intersect_calls;
        if (!ray || !result)
            return false;
        result->distance = hit_distance;
        return true;
    }
    // Goes through intersect, so it raises both counters: two intersect messages and one
    // intersect2 leave intersect_calls at 3 and intersect2_calls at 1.
    bool intersect2(const OrvMath::Ray* ray, OrvMath::IntersectResult* result) {
        ++intersect2_calls;
        return intersect(ray, result);
    }
    std::uint32_t get_mount_target() { return mount_target; }

    // Overwrites every slot on each call, so values a setter does not pass fall back to zero or
    // false and nothing lingers from the previous message. last_text is left alone.
    void record(const char* name, const Vector3& v, float f = 0.0f, int i = 0, bool flag = false) {
        last = name;
        last_vector = v;
        last_float = f;
        last_int = i;
        last_flag = flag;
    }
    // The two zeros fill the float and int slots so that the flag reaches the last one.
    void set_position(const Vector3& v, bool flag) { record("set_position", v, 0, 0, flag); }
    void slide_to(const Vector3& v, bool flag) { record("slide_to", v, 0, 0, flag); }
    void set_velocity(const Vector3& v) { record("set_velocity", v); }
    void add_impulse(const Vector3& v) { record("add_impulse", v); }
    void add_angular_impulse(const Vector3& v) { record("add_angular_impulse", v); }
    void set_uniform_scale(float f) { record("set_uniform_scale", Vector3(), f); }
    // Takes the float first, unlike the two setters below; the order follows the message's
    // arguments, while the recorded slots are the same.
    void add_trajectory(float f, const Vector3& v) { record("add_impulse_by_trajectory", v, f); }
    void set_velocity_towards(const Vector3& v, float f) { record("set_velocity_towards", v, f); }
    void set_angle_by_position(const Vector3& v, float f) { record("set_angle_by_position", v, f); }
    // The socket number is kept in last_int.
    void set_socket_speed(int socket, const Vector3& v) { record("set_socket_angle_speed", v, 0, socket); }
    void set_socket_offset(int socket, const Vector3& v, float f) { record("set_socket_angle_offset", v, f, socket); }
    // Does not go through record, so last_vector and the other slots keep older values. A null or
    // invalid argument reads "nil" and an unusable field "?": an order of kind "move" without
    // options gives "move,nil".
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
        // Leaves last unchanged; a test sees the call through frames and last_text. The result is
        // the argument count, so a message sent with three arguments is answered with 3.
        void call(ObjectSubscribe::Arguments& frame) override {
            using namespace ObjectSubscribe;
            // The cast holds because the constructor accepts only a ProbeComponent.
            auto* probe = static_cast<ProbeComponent*>(component);
            probe->last_text = OrvTestSupport::frame_text(frame);
            ++probe->frames;
            frame.result = Argument::from_int(frame.count);
        }
    };

    // local_position starts out as (1, 2, 3) and no argument changes it, which keeps its answer
    // distinguishable from that of position.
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
    // last_joint starts at -1 because 0 is a joint number a test may ask for.
    int last_joint = -1, intersect_calls = 0, intersect2_calls = 0, frames = 0;
    // last names the latest recorded message; last_text is written only by queue_order,
    // network_relay and the frame recorder.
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

// The two subsystems, registered as "probe" then "tag".
struct ProbeKit {
    // Created with the kit and held by shared pointer, so a copied kit refers to the same two
    // subsystems.
    std::shared_ptr<OrvEngine::ObjectBasicSubsystem<ProbeComponent>> probes =
        std::make_shared<OrvEngine::ObjectBasicSubsystem<ProbeComponent>>();
    std::shared_ptr<OrvEngine::ObjectBasicSubsystem<TagComponent>> tags =
        std::make_shared<OrvEngine::ObjectBasicSubsystem<TagComponent>>();

    // Registers this kit's own subsystems; probe_in looks components up by the id of that same
    // probe subsystem, so use the kit that did the registering.
    void register_probes(OrvEngine::SystemFactory& factory) const {
        factory.register_system("probe", probes);
        factory.register_system("tag", tags);
    }
    // The probe of a registered instance, or null.
    ProbeComponent* probe_in(OrvEngine::ObjectSystem& objects, std::uint32_t uid) const {
        OrvEngine::Object* object = objects.find_instance(uid);
        // Looking up by the probe subsystem's id is what makes the cast valid; an object without a
        // probe yields null, as an unknown uid does.
        return object ? static_cast<ProbeComponent*>(object->find_component(probes->id)) : nullptr;
    }
};

}  // namespace OrvTestSupport
