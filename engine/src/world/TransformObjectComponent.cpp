/*
 * Builds an object's world matrix from its angles, scales, base matrix, local position and parent
 * matrix, and answers the messages that read or change them. update_matrix is the regular step: it
 * advances the angles and rebuilds if anything differs from the last build. force_transform
 * rebuilds at once, for callers that need the new place before the next step. Other components
 * write position and angle through references handed out here, so changes are found by comparing
 * values, not by a flag set in the setters. The angles are mirrored into the object's table for
 * scripts.
 */
#include "world/TransformObjectComponent.h"

#include "core/IdentityMatrix.h"
#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectSystem.h"
#include "object/ObjectTemplate.h"
#include "object/TableHandle.h"
#include "os/Random.h"

#include "OrvLua/Object.h"
#include "OrvMath/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace OrvEngine {

namespace {

const Vector3 axis_x(1.0f, 0.0f, 0.0f);
const Vector3 axis_y(0.0f, 1.0f, 0.0f);
const Vector3 axis_z(0.0f, 0.0f, 1.0f);

// The translation sits in the fourth row, so points are row vectors and a product applies its left
// factor first. The rotation part stays untouched.
void set_translation(Matrix& m, const Vector3& t) {
    m.m[3][0] = t.x;
    m.m[3][1] = t.y;
    m.m[3][2] = t.z;
}

Vector3 translation_row(const Matrix& m) { return Vector3(m.m[3][0], m.m[3][1], m.m[3][2]); }

// rand() as a number in [-1, 1].
float signed_draw() { return static_cast<float>(OrvOs::rand()) / 32767.0f * 2.0f - 1.0f; }

// Nearest whole cell, halves away from zero.
float snap_steps(float value) { return std::round(value / TransformObjectComponent::snap_cell); }

}  // namespace

// Without a mount, parent_matrix points at the shared identity instead of being null, so the
// builds can dereference it unchecked.
TransformObjectComponent::TransformObjectComponent()
    : base_matrix(Matrix::identity()),
      parent_matrix(shared_identity_matrix()),
      world_matrix(Matrix::identity()),
      position_matrix(Matrix::identity()),
      rotation_matrix(Matrix::identity()) {}

// The kept rotation, the build record and the written angles are not copied; in the copy they take
// the defaults of the class.
TransformObjectComponent::TransformObjectComponent(const TransformObjectComponent& other)
    : ObjectPoolEntry(),
      local_position(other.local_position),
      world_position(other.world_position),
      angle(other.angle),
      target_angle(other.target_angle),
      angle_speed(other.angle_speed),
      scale(other.scale),
      normal(other.normal),
      transform_normal(other.transform_normal),
      uniform_scale(other.uniform_scale),
      angle_blend(other.angle_blend),
      position_delta(other.position_delta),
      previous_world_position(other.previous_world_position),
      base_matrix(other.base_matrix),
      parent_matrix(other.parent_matrix),
      world_matrix(other.world_matrix),
      position_matrix(other.position_matrix),
      rotation_matrix(other.rotation_matrix),
      always_snap(other.always_snap),
      snap_center(other.snap_center) {
    // The base was default-constructed above, so its links to owner and pool are carried over by
    // hand; the copy names the same pool slot as its source.
    owner = other.owner;
    subsystem = other.subsystem;
    subsystem_id = other.subsystem_id;
    pool_index = other.pool_index;
    weak_ref = other.weak_ref;
    pool_slot = other.pool_slot;
}

bool TransformObjectComponent::configure(OrvLua::Object& args) {
    always_snap = args.get("always_snap").to_bool(false);
    snap_center = args.get("snap_center").to_bool(false);
    if (args.get("angle").is_table())
        angle = args.get_vector3("angle");
    // The single keys win over the "angle" table, whose components serve as their fallbacks.
    angle.y = args.get("angle_around_y").to_float(angle.y);
    angle.z = args.get("angle_around_z").to_float(angle.z);
    angle.x = args.get("angle_around_x").to_float(angle.x);
    // With the target equal to the angle the blend has no gap to close, so the first steps do not
    // turn the object away from its given angle.
    target_angle = angle;
    if (args.get("angle_speed").is_table())
        angle_speed = args.get_vector3("angle_speed");
    scale.x = args.get("scale_x").to_float(1.0f);
    scale.y = args.get("scale_y").to_float(1.0f);
    scale.z = args.get("scale_z").to_float(1.0f);
    uniform_scale = args.get("scale").to_float(1.0f);
    if (args.get("position").is_table())
        local_position = args.get_vector3("position");

    const Vector3 spread = args.get("position_spread").is_table() ? args.get_vector3("position_spread") : Vector3();

    ObjectSystem* objects = owner ? owner->object_system : nullptr;
    // An object found here overrides "position"; if none is found, the position read above stays.
    const std::uint32_t create_at = args.get("create_at").to_uint(0);
    if (objects)
        if (Object* at = objects->find_instance(create_at))
            local_position = at->send_vector3(message_id("get_position"));

    normal = args.get("normal").is_table() ? OrvMath::normalize(args.get_vector3("normal")) : axis_y;
    Vector3 direction = normal;

    // If the object to face is not found, the direction is the local position itself, pointing
    // away from the origin.
    OrvLua::Object face = args.get("face_towards");
    if (!face.is_nil()) {
        Object* target = objects ? objects->find_instance(face.to_uint(0)) : nullptr;
        direction =
            target ? Vector3(target->send_vector3(message_id("get_position"))) - local_position : local_position;
        direction = OrvMath::normalize(direction);
        // r is level and s stands across both r and the direction. Facing (0, 0, 1) they are (-1,
        // 0, 0) and (0, -1, 0), so a spread of (4, 2, 10) scatters up to 4 to either side and 2 up
        // or down, then moves exactly 10 forward. Facing straight up or down both are zero and
        // only the forward part remains.
        const Vector3 r = OrvMath::cross(direction, axis_y);
        const Vector3 s = OrvMath::cross(direction, r);
        const float f1 = signed_draw();
        const float f2 = signed_draw();
        local_position += r * spread.x * f1;
        local_position += s * spread.y * f2;
        local_position += direction * spread.z;
    }

    const bool has_transform_normal = args.get("transform_normal").is_table();
    if (has_transform_normal) {
        direction = OrvMath::normalize(args.get_vector3("transform_normal"));
        transform_normal = direction;
    }

    base_matrix = OrvMath::rotation_quaternion(OrvMath::rotation_between(normal, direction));
    if (has_transform_normal && OrvMath::dot(normal, direction) < 0.0f) {
        // Up (0, 1, 0) onto down (0, -1, 0) gives the factors 1, -1, 1, a flip in y. Down onto up
        // gives 3 clamped to 1 for y, so the mirror is the identity and the half turn is kept.
        const auto axis = [](float n, float d) { return std::clamp((1.0f - n) + d, -1.0f, 1.0f); };
        const Matrix mirror =
            OrvMath::scaling(axis(normal.x, direction.x), axis(normal.y, direction.y), axis(normal.z, direction.z));
        // Nearly opposite, a mirror that flips (up onto down: objects hung
        // upside down) has always been the whole turn, and a half turn before
        // it would undo it; where the mirror changes nothing, the half turn is
        // the turn.
        const bool mirror_turns = OrvMath::dot(normal, direction) < -0.999f && mirror != Matrix::identity();
        base_matrix = mirror_turns ? mirror : base_matrix * mirror;
    }

    // Gives the object a valid world position before its first regular step. It also applies one
    // step of angle_speed.
    update_matrix();
    return true;
}

// Takes over the placement only; normal, base matrix, angle speed and snapping stay this
// component's own. Nothing is rebuilt here, as the next update sees the changed values.
bool TransformObjectComponent::copy_from(ObjectComponent& source) {
    auto& other = static_cast<TransformObjectComponent&>(source);
    local_position = other.local_position;
    angle = other.angle;
    target_angle = other.target_angle;
    scale = other.scale;
    uniform_scale = other.uniform_scale;
    return true;
}

// Physics and sound components keep the addresses that the position and angle getters answer, so
// those vectors must not move in memory while they are in use.
void TransformObjectComponent::subscribe_messages() {
    if (owner == nullptr)
        return;
    using ObjectSubscribe::make_functor;
    using T = TransformObjectComponent;
    const auto on = [this](const char* name, Object::FunctorPtr functor) {
        owner->subscribe(message_id(name), std::move(functor));
    };
    on("force_transform", make_functor<&T::force_transform>(this));
    on("get_position", make_functor<&T::get_position>(this));
    on("get_local_position", make_functor<&T::get_local_position>(this));
    on("get_position_delta", make_functor<&T::get_position_delta>(this));
    on("get_local_angle", make_functor<&T::get_local_angle>(this));
    on("get_local_uniform_scale", make_functor<&T::get_local_uniform_scale>(this));
    on("get_local_scale", make_functor<&T::get_local_scale>(this));
    on("set_position", make_functor<&T::set_position>(this));
    on("set_angle", make_functor<&T::set_angle>(this));
    on("set_scale", make_functor<&T::set_scale>(this));
    on("set_uniform_scale", make_functor<&T::set_uniform_scale>(this));
    on("set_normal", make_functor<&T::set_normal>(this));
    on("get_normal", make_functor<&T::get_normal>(this));
    on("get_transform_normal", make_functor<&T::get_transform_normal>(this));
    on("set_identity", make_functor<&T::set_identity>(this));
    on("add_angle", make_functor<&T::add_angle>(this));
    on("set_angle_by_position", make_functor<&T::set_angle_by_position>(this));
    on("get_transform", make_functor<&T::get_transform>(this));
    on("get_transform_position", make_functor<&T::get_transform_position>(this));
    on("get_transform_noscale", make_functor<&T::get_transform_noscale>(this));
    on("set_mount_transform", make_functor<&T::set_mount_transform>(this));
    on("bake_transform", make_functor<&T::bake_transform>(this));
}

// Saves the uniform scale but not the scales per axis, the normal or the base matrix. The key is
// "scale_uniform", which deserialize reads, while configure reads "scale".
bool TransformObjectComponent::serialize(TableHandle& target) {
    OrvLua::Object* table = target.object();
    if (table == nullptr)
        return false;
    table->set("name", "transform");
    const float position[3] = {local_position.x, local_position.y, local_position.z};
    table->set_floats("position", 3, position);
    table->set("scale_uniform", uniform_scale);
    const float angles[3] = {angle.x, angle.y, angle.z};
    table->set_floats("angle", 3, angles);
    return true;
}

// A "scale_uniform" that is not a number gives a scale of 0. The matrices are rebuilt before the
// callback, so a script asking for the position there gets the new one.
bool TransformObjectComponent::deserialize(TableHandle& source) {
    OrvLua::Object* table = source.object();
    if (table == nullptr)
        return false;
    local_position = table->get_vector3("position");
    OrvLua::Object uniform = table->get("scale_uniform");
    uniform_scale = uniform.is_number() ? uniform.to_float(0.0f) : 0.0f;
    angle = table->get_vector3("angle");
    force_transform();
    call_on_transform();
    return true;
}

namespace {

// Compares bits, not values: a NaN equals itself and does not force a rebuild each step, while 0
// and -0 differ and cost one rebuild at most.
template <typename T>
bool same_bits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace

const Matrix& TransformObjectComponent::angle_rotation() {
    if (!rotation_kept || !same_bits(rotation_angle, angle)) {
        rotation_of_angle = OrvMath::rotation_axis(axis_x, angle.x) * OrvMath::rotation_axis(axis_y, angle.y) *
                            OrvMath::rotation_axis(axis_z, angle.z);
        rotation_angle = angle;
        rotation_kept = true;
    }
    return rotation_of_angle;
}

// The parent is compared by address and by content, since a mounted object's parent can move while
// its matrix stays at the same address.
bool TransformObjectComponent::unchanged_since_built() const {
    return built && built_from.parent_address == parent_matrix &&
           same_bits(built_from.local_position, local_position) && same_bits(built_from.angle, angle) &&
           same_bits(built_from.scale, scale) && same_bits(built_from.uniform_scale, uniform_scale) &&
           same_bits(built_from.base, base_matrix) && same_bits(built_from.parent, *parent_matrix);
}

// Belongs after the angles have advanced and the matrix is built; recorded earlier, a turn would
// look like an outside change at the next step.
void TransformObjectComponent::keep_built_from() {
    built_from.local_position = local_position;
    built_from.angle = angle;
    built_from.scale = scale;
    built_from.uniform_scale = uniform_scale;
    built_from.base = base_matrix;
    built_from.parent = *parent_matrix;
    built_from.parent_address = parent_matrix;
    built = true;
}

void TransformObjectComponent::update_matrix() {
    // Part of the gap to the target is closed each step: from 0 to 1 with a blend of 0.25 the
    // angle goes 0.25, 0.4375.
    const Vector3 blended = (target_angle - angle) * angle_blend;
    const bool turning = !(blended.x == 0.0f && blended.y == 0.0f && blended.z == 0.0f && angle_speed.x == 0.0f &&
                           angle_speed.y == 0.0f && angle_speed.z == 0.0f);
    if (!turning && unchanged_since_built()) {
        // Sets the delta to zero; without this a resting object would go on reporting its last
        // movement.
        previous_world_position = world_position;
        position_delta = world_position - previous_world_position;
        // The table may not have been there at the last build, so the first write is tried again
        // even at rest.
        if (!angles_written)
            write_angles();
        return;
    }
    angle += blended;
    angle += angle_speed;
    Matrix m = angle_rotation();
    // Keeps the turn by the angles alone, before scale, base and parent; below it gets the world
    // position.
    rotation_matrix = m;
    const float u = uniform_scale;
    // Scale comes after the rotation, so an uneven scale stretches along the axes of the base, not
    // those of the turned object: after a quarter turn around y, scale_x lengthens what was the
    // object's z side.
    m = m * OrvMath::scaling(scale.x * u, scale.y * u, scale.z * u);
    m = m * base_matrix;
    m = m * OrvMath::translation(local_position);
    world_matrix = m * *parent_matrix;
    previous_world_position = world_position;
    world_position = translation_row(world_matrix);
    position_delta = world_position - previous_world_position;
    set_translation(position_matrix, world_position);
    set_translation(rotation_matrix, world_position);
    keep_built_from();
    if (!angles_written || angle.x != written_angle.x || angle.y != written_angle.y || angle.z != written_angle.z)
        write_angles();
}

// The per-step matrix without the angle steps; what the next update will
// show unless something moves the object meanwhile.
void TransformObjectComponent::force_transform() {
    const float u = uniform_scale;
    const Matrix m = angle_rotation() * OrvMath::scaling(scale.x * u, scale.y * u, scale.z * u) * base_matrix *
                     OrvMath::translation(local_position);
    world_matrix = m * *parent_matrix;
    world_position = translation_row(world_matrix);
    // A jump is not travel: with both positions equal, the next update measures only what moves
    // after it.
    previous_world_position = world_position;
    set_translation(position_matrix, world_position);
    set_translation(rotation_matrix, world_position);
    // Its rotation matrix keeps the angles of the last update: the next one
    // builds everything again.
    built = false;
}

// Without a table angles_written stays as it was, so update_matrix can try again later.
void TransformObjectComponent::write_angles() {
    if (owner == nullptr || !owner->table)
        return;
    OrvLua::Object& table = *owner->table;
    if (!table.connector)
        return;
    // One pass over its table for the three.
    static const char* const keys[3] = {"angle_x", "angle_y", "angle_z"};
    const float values[3] = {angle.x, angle.y, angle.z};
    table.connector->set_fields_float(&table, 3, keys, values);
    written_angle = angle;
    angles_written = true;
}

// The function comes from the template's table, but its first argument is the object's own table.
// A callback that sends "set_position" enters this again.
void TransformObjectComponent::call_on_transform() {
    if (owner == nullptr || !owner->object_template || !owner->object_template->table || !owner->table)
        return;
    OrvLua::Object callback = owner->object_template->table->get("on_transform");
    if (callback.is_function())
        callback.call(owner->table->borrow(), local_position.x, local_position.y, local_position.z);
}

void TransformObjectComponent::set_position(const Vector3& position, bool relative) {
    if (!always_snap) {
        local_position = relative ? local_position + position : position;
    } else {
        // The offset is taken off before rounding and added back after, which puts the object on
        // whole cells shifted by 16 in x and z.
        const Vector3 offset = snap_center ? Vector3(16.0f, 0.0f, 16.0f) : Vector3();
        const Vector3 moved = position - local_position;
        // A move of less than half a cell on all three axes is dropped here, without a rebuild or
        // a callback.
        if (std::fabs(snap_steps(moved.x) * snap_cell) < 0.001f &&
            std::fabs(snap_steps(moved.y) * snap_cell) < 0.001f && std::fabs(snap_steps(moved.z) * snap_cell) < 0.001f)
            return;
        const Vector3 p = position - offset;
        local_position = Vector3(snap_steps(p.x), snap_steps(p.y), snap_steps(p.z)) * snap_cell + offset;
    }
    force_transform();
    call_on_transform();
}

// A blend between 0.01 and 0.95 turns the object gradually through update_matrix. Any other value
// sets the angle at once, and the target with it, or a blend still running would pull the angle
// back.
void TransformObjectComponent::set_angle(float x, float y, float z, float blend) {
    if (blend > 0.01f && blend < 0.95f) {
        target_angle = Vector3(x, y, z);
        angle_blend = blend;
        return;
    }
    angle = target_angle = Vector3(x, y, z);
    write_angles();
}

void TransformObjectComponent::set_scale(float x, float y, float z) { scale = Vector3(x, y, z); }

void TransformObjectComponent::set_uniform_scale(float value) { uniform_scale = value; }

// Starts from the configured normal, not from the present base, so repeated calls do not add up.
// Whatever was baked into the base is lost.
void TransformObjectComponent::set_normal(const Vector3& direction) {
    base_matrix = OrvMath::rotation_quaternion(OrvMath::rotation_between(normal, direction));
}

void TransformObjectComponent::set_identity() {
    angle = Vector3();
    scale = Vector3(1.0f, 1.0f, 1.0f);
    uniform_scale = 1.0f;
    world_matrix = base_matrix = position_matrix = rotation_matrix = Matrix::identity();
    // Needed when the angle, scale and base were already at these values: the comparison would
    // find no change and leave the world matrix without the local position.
    built = false;
}

// A baked turn goes into the base matrix behind what is there, and shows neither in angle nor in
// the table.
void TransformObjectComponent::add_angle(float x, float y, float z, bool bake) {
    if (!bake) {
        angle += Vector3(x, y, z);
        return;
    }
    base_matrix = base_matrix * OrvMath::rotation_axis(axis_x, x) * OrvMath::rotation_axis(axis_y, y) *
                  OrvMath::rotation_axis(axis_z, z);
}

// Measured from the world position: a point towards -x gives 0, towards +z about 1.571 and towards
// +x about 3.142, each plus the offset.
void TransformObjectComponent::set_angle_by_position(const Vector3& point, float offset) {
    const double dz = static_cast<double>(point.z) - static_cast<double>(world_position.z);
    const double dx = static_cast<double>(point.x) - static_cast<double>(world_position.x);
    angle.y = static_cast<float>(std::atan2(dz, -dx) + static_cast<double>(offset));
    if (owner != nullptr && owner->table) {
        owner->table->set("angle_y", angle.y);
        // Records y alone, so a change of x or z still makes the next update write the angles.
        written_angle.y = angle.y;
    }
}

// The matrix is held by address and read at each build, so it must stay alive until another mount
// or null replaces it. Null does not rebuild; the next update notices the new address.
void TransformObjectComponent::set_mount_transform(Matrix* parent) {
    if (parent == nullptr) {
        parent_matrix = shared_identity_matrix();
        return;
    }
    parent_matrix = parent;
    force_transform();
}

// The parent stays mounted, so a build made before it is taken off applies it a second time.
void TransformObjectComponent::bake_transform() { base_matrix = base_matrix * *parent_matrix; }

}  // namespace OrvEngine
