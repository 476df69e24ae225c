// The "Instance" functions for where an instance is, how it moves, where its
// joints point, how large it is and whether a ray hits it.
//
// None of them knows a component type: each looks the instance up and sends
// it one object message by name; whichever of its components subscribed
// (transform, physics, armature, mount, order) answers, and an instance
// without such a component simply does not answer, so the message readings'
// defaults (zero vector, zero matrix, false, null) apply. Vectors go back to
// Lua as three numbers. For a missing instance the vector getters give the
// single value nil (get_local_scale nothing, get_bounds and intersect their
// zero results) and the setters do nothing.
//
// Where a getter would have to read an answer that never came (a matrix
// that nobody filled, a second message nobody answers) it gives its neutral
// result rather than dividing by zero or reading through null.
// Main thread only.
#include "lua/InstanceTransformFunctions.h"

#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectSystem.h"

#include "OrvLua/StateInterface.h"
#include "OrvMath/Geometry.h"
#include "OrvMath/Matrix.h"
#include "OrvMath/Vector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace OrvEngine::Script {

// Senders and answerers of "intersect"/"intersect2" share this record and
// read the hit distance from its start.
static_assert(offsetof(OrvMath::IntersectResult, distance) == 0);

namespace {

// Below this magnitude a joint-normal length means "unit length".
constexpr float min_joint_length = 0.01f;

float joint_length(float length) { return std::fabs(length) < min_joint_length ? 1.0f : length; }

Vector3 read_array3(const OrvLua::Object& array) {
    float values[3] = {0.0f, 0.0f, 0.0f};
    if (array.connector && array.is_valid())
        array.connector->get_floats(const_cast<OrvLua::Object*>(&array), 3, values);
    return Vector3(values[0], values[1], values[2]);
}

// (x, y, z, 1) · M with the division by w only where w can be divided by.
Vector3 transform_point(const Vector3& point, const Matrix& matrix) {
    const OrvMath::Vector4 r = OrvMath::transform(point, matrix);
    if (r.w == 0.0f || !std::isfinite(r.w))
        return Vector3(r.x, r.y, r.z);
    return Vector3(r.x / r.w, r.y / r.w, r.z / r.w);
}

}  // namespace

// ---- getters ----------------------------------------------------------------------

namespace {

// The message's id is a template argument so that it is hashed when the
// getter is compiled, not on every call.
template <std::uint32_t Message>
OrvLua::VarReturn vector_reply(ScriptContext* script, OrvLua::Object& instance, float scale = 1.0f) {
    Object* object = instance_of(script, instance);
    if (!object)
        return push_nil_result(script);
    const Vector3 v = object->send_vector3(Message) * scale;
    return push_xyz(script, v.x, v.y, v.z);
}

}  // namespace

OrvLua::VarReturn instance_get_position(ScriptContext* script, OrvLua::Object& instance) {
    return vector_reply<message_id("get_position")>(script, instance);
}

OrvLua::VarReturn instance_get_velocity(ScriptContext* script, OrvLua::Object& instance) {
    return vector_reply<message_id("get_velocity")>(script, instance);
}

namespace {

// Without a length the plain normal; a length of 0 gives the zero vector.
float normal_length(const OrvLua::Object& length) { return length.is_nil() ? 1.0f : length.to_float(1.0f); }

}  // namespace

OrvLua::VarReturn instance_get_normal(ScriptContext* script, OrvLua::Object& instance, OrvLua::Object& length) {
    return vector_reply<message_id("get_normal")>(script, instance, normal_length(length));
}

OrvLua::VarReturn instance_get_transform_normal(ScriptContext* script, OrvLua::Object& instance,
                                                OrvLua::Object& length) {
    return vector_reply<message_id("get_transform_normal")>(script, instance, normal_length(length));
}

OrvLua::VarReturn instance_get_local_position(ScriptContext* script, OrvLua::Object& instance) {
    return vector_reply<message_id("get_local_position")>(script, instance);
}

OrvLua::VarReturn instance_get_local_angle(ScriptContext* script, OrvLua::Object& instance) {
    return vector_reply<message_id("get_local_angle")>(script, instance);
}

OrvLua::VarReturn instance_get_look_position(ScriptContext* script, OrvLua::Object& instance, float distance) {
    Object* object = instance_of(script, instance);
    if (!object)
        return push_nil_result(script);
    const Matrix& m = object->send_matrix(message_id("get_transform"));
    // Nobody answering leaves the zero matrix, whose point has no w.
    if (!object->handled)
        return push_xyz(script, 0.0f, 0.0f, 0.0f);
    const Vector3 p = transform_point(Vector3(0.0f, 0.0f, 0.0f), m);
    const Vector3 f = OrvMath::transform_normal(Vector3(0.0f, 0.0f, -1.0f), m);
    const Vector3 look = p + f * distance;
    return push_xyz(script, look.x, look.y, look.z);
}

OrvLua::VarReturn instance_get_local_scale(ScriptContext* script, OrvLua::Object& instance) {
    Object* object = instance_of(script, instance);
    const Vector3* scale = object ? object->send_vector3_ptr(message_id("get_local_scale")) : nullptr;
    if (!scale)
        return {0};
    return push_xyz(script, scale->x, scale->y, scale->z);
}

OrvLua::VarReturn instance_get_local_uniform_scale(ScriptContext* script, OrvLua::Object& instance, bool with_scale) {
    Object* object = instance_of(script, instance);
    const Vector3* uniform = object ? object->send_vector3_ptr(message_id("get_local_uniform_scale")) : nullptr;
    if (!uniform || !script->lua)
        return push_nil_result(script);
    float s = uniform->x;
    if (with_scale) {
        // Without a scale answer the uniform scale stands alone.
        if (const Vector3* scale = object->send_vector3_ptr(message_id("get_local_scale")))
            s *= OrvMath::length(*scale);
    }
    script->lua->push_float(s);
    return {1};
}

OrvLua::VarReturn instance_get_joint_position(ScriptContext* script, OrvLua::Object& instance, unsigned int joint) {
    Object* object = instance_of(script, instance);
    if (!object)
        return push_nil_result(script);
    Vector3 v = object->send_joint_vector3(message_id("get_joint_position"), static_cast<std::int32_t>(joint));
    if (!object->handled)
        v = object->send_vector3(message_id("get_position"));
    return push_xyz(script, v.x, v.y, v.z);
}

OrvLua::VarReturn instance_get_joint_normal(ScriptContext* script, OrvLua::Object& instance, unsigned int joint,
                                            float length) {
    Object* object = instance_of(script, instance);
    if (!object || !script->lua)
        return push_nil_result(script);
    const Matrix& m = object->send_joint_matrix(message_id("get_joint_transform"), static_cast<std::int32_t>(joint));
    if (!object->handled) {
        script->lua->push_int(0);
        script->lua->push_int(1);
        script->lua->push_int(0);
        return {3};
    }
    const Vector3 v = OrvMath::transform_normal(Vector3(0.0f, 1.0f, 0.0f), m) * joint_length(length);
    return push_xyz(script, v.x, v.y, v.z);
}

OrvLua::VarReturn instance_get_joint_normal_to(ScriptContext* script, OrvLua::Object& instance, unsigned int joint,
                                               unsigned int other, float length) {
    Object* object = instance_of(script, instance);
    if (!object || !script->lua)
        return push_nil_result(script);
    const Vector3& n = object->send_joint_vector3_to(
        message_id("get_joint_normal_to"), static_cast<std::int32_t>(joint), static_cast<std::int32_t>(other));
    if (!object->handled) {
        script->lua->push_int(0);
        script->lua->push_int(1);
        script->lua->push_int(0);
        return {3};
    }
    const Vector3 v = n * joint_length(length);
    return push_xyz(script, v.x, v.y, v.z);
}

OrvLua::VarReturn instance_get_bounds(ScriptContext* script, OrvLua::Object& instance) {
    if (!script->lua)
        return {0};
    OrvMath::AxisAlignedBox box;
    if (Object* object = instance_of(script, instance))
        object->send_bounds(message_id("get_bounding_box"), &box);
    // The box is relative to the instance; its position is not part of it.
    const Vector3& lo = box.min;
    const Vector3& hi = box.max;
    script->lua->push_float((lo.x + hi.x) * 0.5f);
    script->lua->push_float((lo.y + hi.y) * 0.5f);
    script->lua->push_float((lo.z + hi.z) * 0.5f);
    script->lua->push_float(std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z}));
    script->lua->push_float(lo.y);
    return {5};
}

OrvLua::VarReturn instance_intersect(ScriptContext* script, OrvLua::Object& instance, float ox, float oy, float oz,
                                     float dx, float dy, float dz) {
    if (!script->lua)
        return {0};
    const OrvMath::Ray ray(Vector3(ox, oy, oz), Vector3(dx, dy, dz));
    OrvMath::IntersectResult result;
    bool hit = false;
    if (Object* object = instance_of(script, instance))
        hit = object->send_intersect(message_id("intersect"), ray, &result) ||
              object->send_intersect(message_id("intersect2"), ray, &result);
    if (!hit) {
        script->lua->push_bool(false);
        script->lua->push_int(0);
        script->lua->push_int(0);
        script->lua->push_int(0);
        return {4};
    }
    const Vector3 point = ray.origin + ray.direction * result.distance;
    script->lua->push_bool(true);
    script->lua->push_float(point.x);
    script->lua->push_float(point.y);
    script->lua->push_float(point.z);
    return {4};
}

// ---- setters ----------------------------------------------------------------------

void instance_set_position(ScriptContext* script, OrvLua::Object& instance, float x, float y, float z, bool flag) {
    if (Object* object = instance_of(script, instance))
        object->send_set_vector3(message_id("set_position"), Vector3(x, y, z), flag);
}

void instance_slide_to(ScriptContext* script, OrvLua::Object& instance, float x, float y, float z, bool flag) {
    if (Object* object = instance_of(script, instance))
        object->send_set_vector3(message_id("slide_to"), Vector3(x, y, z), flag);
}

void instance_set_velocity(ScriptContext* script, OrvLua::Object& instance, float x, float y, float z) {
    if (Object* object = instance_of(script, instance))
        object->send_vector3_arg(message_id("set_velocity"), Vector3(x, y, z));
}

void instance_add_impulse(ScriptContext* script, OrvLua::Object& instance, float x, float y, float z) {
    if (Object* object = instance_of(script, instance))
        object->send_vector3_arg(message_id("add_impulse"), Vector3(x, y, z));
}

void instance_add_angular_impulse(ScriptContext* script, OrvLua::Object& instance, float x, float y, float z) {
    if (Object* object = instance_of(script, instance))
        object->send_vector3_arg(message_id("add_angular_impulse"), Vector3(x, y, z));
}

void instance_set_uniform_scale(ScriptContext* script, OrvLua::Object& instance, float scale) {
    if (Object* object = instance_of(script, instance))
        object->send_float(message_id("set_uniform_scale"), scale);
}

void instance_add_impulse_by_trajectory(ScriptContext* script, OrvLua::Object& instance, float f, float x, float y,
                                        float z) {
    if (Object* object = instance_of(script, instance))
        object->send_trajectory(message_id("add_impulse_by_trajectory"), f, Vector3(x, y, z));
}

void instance_set_velocity_towards(ScriptContext* script, OrvLua::Object& instance, OrvLua::Object& target, float speed,
                                   float height) {
    Object* object = instance_of(script, instance);
    if (!object)
        return;
    Vector3 goal;
    if (Object* other = instance_of(script, target)) {
        // A target instance that cannot say where it is gives no goal.
        const Vector3* position = other->send_vector3_ptr(message_id("get_position"));
        if (!position)
            return;
        goal = *position;
    } else {
        goal = read_array3(target);
    }
    goal.y += height;
    object->send_vector3_float(message_id("set_velocity_towards"), goal, speed);
}

void instance_set_angle_by_position(ScriptContext* script, OrvLua::Object& instance, OrvLua::Object& position,
                                    float f) {
    if (Object* object = instance_of(script, instance))
        object->send_vector3_float(message_id("set_angle_by_position"), read_array3(position), f);
}

void instance_set_socket_angle_speed(ScriptContext* script, OrvLua::Object& instance, OrvLua::Object& socket, float x,
                                     float y, float z) {
    if (Object* object = instance_of(script, instance))
        object->send_socket_speed(message_id("set_socket_angle_speed"), socket.to_int(0), Vector3(x, y, z));
}

void instance_set_socket_angle_offset(ScriptContext* script, OrvLua::Object& instance, OrvLua::Object& socket, float x,
                                      float y, float z, float w) {
    if (Object* object = instance_of(script, instance))
        object->send_socket_offset(message_id("set_socket_angle_offset"), socket.to_int(0), Vector3(x, y, z), w);
}

bool instance_queue_order(ScriptContext* script, OrvLua::Object& instance, OrvLua::Object& order,
                          OrvLua::Object& options) {
    Object* object = instance_of(script, instance);
    return object && object->send_queue_order(message_id("queue_order"), order.borrow(), options.borrow());
}

}  // namespace OrvEngine::Script
