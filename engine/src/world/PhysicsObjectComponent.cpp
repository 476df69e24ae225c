/*
 * Moves an object by velocity, gravity and impulses: one `integrate` per update at full speed,
 * fewer in slow motion, when `update` blends between two results. Position and angle are written
 * through pointers that `relink` fetches from the owner; until then they lead to spare vectors.
 * Messages and script calls inside a step can end the component, which `tell`, `call_own` and
 * `integrate` pass on as false, and callers then return without touching a member.
 */
#include "world/PhysicsObjectComponent.h"

#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectSubsystem.h"
#include "os/Random.h"
#include "scene/Scene.h"

#include "OrvLua/Object.h"
#include "OrvMath/Matrix.h"

#include <algorithm>

namespace OrvEngine {

namespace {

// Shared by every physics component without a transform: the first stands
// for the local position and the angle, the second for the world position.
Vector3 spare_vectors[2];

float unit_draw() { return static_cast<float>(OrvOs::rand()) / 32767.0f; }

struct MessageIds {
    std::uint32_t falling = message_id("falling");
    std::uint32_t standing = message_id("standing");
    std::uint32_t set_normal = message_id("set_normal");
    std::uint32_t get_local_position = message_id("get_local_position");
    std::uint32_t get_position = message_id("get_position");
    std::uint32_t get_local_angle = message_id("get_local_angle");
};

// Built at first use, so the names are hashed once and not at every step.
const MessageIds& ids() {
    static const MessageIds table;
    return table;
}

}  // namespace

PhysicsObjectComponent::PhysicsObjectComponent()
    : local_position(&spare_vectors[0]), world_position(&spare_vectors[1]), angle(&spare_vectors[0]) {}

bool PhysicsObjectComponent::configure(OrvLua::Object& args) {
    destroy_on_contact = args.get("destroy_on_contact").to_bool(false);
    auto_normal = args.get("auto_normal").to_bool(false);
    friction = args.get("friction").to_float(1.0f);
    friction_air = args.get("friction_air").to_float(1.0f);
    // A number pulls along y, a table gives the whole vector, and anything else leaves `gravity`
    // unchanged.
    OrvLua::Object g = args.get("gravity");
    if (g.is_table())
        gravity = args.get_vector3("gravity");
    else if (g.is_number())
        gravity = Vector3(0.0f, g.to_float(0.0f), 0.0f);
    flying = args.get("flying").to_bool(false);
    wobble = args.get("wobble").to_float(0.0f);
    // Drawn even when `wobble` is 0, so the generator advances by three whatever the settings.
    const float r1 = unit_draw();
    const float r2 = unit_draw();
    const float r3 = unit_draw();
    wobble_orientation = OrvMath::quaternion_rotation_yaw_pitch_roll(r3, r2, r1);
    if (args.get("velocity").is_table())
        velocity = args.get_vector3("velocity");

    if (owner == nullptr)
        return true;
    using ObjectSubscribe::make_functor;
    using P = PhysicsObjectComponent;
    const auto on = [this](const char* name, Object::FunctorPtr functor) {
        owner->subscribe(message_id(name), std::move(functor));
    };
    on("set_friction", make_functor<&P::set_friction>(this));
    on("set_friction_air", make_functor<&P::set_friction_air>(this));
    on("add_impulse", make_functor<&P::add_impulse>(this));
    on("add_impulse_by_trajectory", make_functor<&P::add_impulse_by_trajectory>(this));
    on("add_angular_impulse", make_functor<&P::add_angular_impulse>(this));
    on("set_velocity", make_functor<&P::set_velocity>(this));
    on("set_velocity_towards", make_functor<&P::set_velocity_towards>(this));
    on("slide_to", make_functor<&P::slide_to>(this));
    on("slide_motion", make_functor<&P::slide_motion>(this));
    on("set_move_speed", make_functor<&P::set_move_speed>(this));
    on("get_move_speed", make_functor<&P::get_move_speed>(this));
    on("get_velocity", make_functor<&P::get_velocity>(this));
    on("get_contact_y", make_functor<&P::get_contact_y>(this));
    on("move_to_position", make_functor<&P::move_to_position>(this));
    on("collision", make_functor<&P::on_collision>(this));
    return true;
}

void PhysicsObjectComponent::relink() {
    if (owner == nullptr)
        return;
    Vector3* local = owner->send_vector3_ptr(ids().get_local_position);
    Vector3* world = owner->send_vector3_ptr(ids().get_position);
    Vector3* turn = owner->send_vector3_ptr(ids().get_local_angle);
    // An unanswered message falls back to a spare vector, because `integrate` uses the pointers
    // without testing them.
    local_position = local ? local : &spare_vectors[0];
    world_position = world ? world : &spare_vectors[1];
    angle = turn ? turn : &spare_vectors[0];
}

void PhysicsObjectComponent::update(SubsystemState* state) {
    if (owner == nullptr) {
        integrate(state);
        return;
    }
    const float ts = get_time_scale();
    // A negative phase forces a full step even in slow motion; both ends of the blend then start
    // at the new position.
    if (ts >= 0.99f || interpolation_phase < 0.0f) {
        if (!integrate(state))
            return;
        interpolation_start = interpolation_end = *local_position;
        interpolation_phase = interpolation_phase < 0.0f ? 0.0f : -1.0f;
        return;
    }
    *local_position =
        interpolation_start + (interpolation_end - interpolation_start) * std::min(interpolation_phase, 1.0f);
    interpolation_phase += ts;
    if (interpolation_phase >= 1.0f) {
        // The step has to start from the true end position, not from the blended one just written.
        // At a scale of 0.25 this comes round every fourth update, and what exceeds 1 stays in the
        // phase.
        interpolation_phase -= 1.0f;
        *local_position = interpolation_end;
        interpolation_start = interpolation_end;
        if (!integrate(state))
            return;
        // The new result becomes the goal of the blend while the object goes back to its start, so
        // in slow motion it trails the simulation by one step.
        interpolation_end = *local_position;
        *local_position = interpolation_start;
    }
}

// One simulation step. On false the caller must stop: the component may be gone, or the step ended
// early.
bool PhysicsObjectComponent::integrate(SubsystemState* state) {
    if (owner == nullptr) {
        release_entry();
        return false;
    }
    if (slide_steps > 0.01f && !slide_phase())
        return false;

    // Impulses gathered since the last step act once and are then cleared.
    velocity += impulse;
    impulse = Vector3();
    angular_velocity += angular_impulse;
    angular_impulse = Vector3();
    angular_velocity *= friction_air;
    *angle += angular_velocity;

    // Read before gravity is added, so "falling" marks the step that passes the top: 0.05 upward
    // with gravity -0.1 becomes -0.05.
    const bool rising = velocity.y > 0.01f;
    velocity += gravity;
    if (!flying && rising && velocity.y < 0.0f && !tell(ids().falling))
        return false;

    Vector3& local = *local_position;
    // On the ground the downward speed is cut to 0 and no ground height is looked up.
    if (contact) {
        velocity.y = std::max(velocity.y, 0.0f);
        local += velocity;
        velocity *= friction;
        write_field("distance_over_ground", 0.0f);
    } else {
        Scene* scene = state ? state->scene : nullptr;
        const float ground = scene ? scene->intersect(*world_position) : 0.0f;
        write_field("distance_over_ground", std::max(local.y - ground, 0.0f));
        if (gravity.y < -0.0001f && !flying && velocity.y <= 0.0f) {
            // Landing has a margin of one step's gravity. With ground 0, gravity -0.1 and
            // velocity.y -0.3, a height of 0.35 would become 0.05 and lands; 0.5 would become 0.2
            // and stays in the air.
            const bool landed = (ground - gravity.y) >= (local.y + velocity.y);
            if (landed && destroy_on_contact) {
                // A missing callback also gives true, so the component detaches then too.
                if (call_own("on_surface_contact"))
                    detach();  // may end this component and its object
                return false;
            }
            contact = landed;
            if (landed && !tell(ids().standing))
                return false;
        }
        // Fetched again, since a "standing" handler may have led to a `relink`; `contact` is
        // tested anew for the same reason.
        Vector3& now = *local_position;
        if (contact) {
            now.y = ground;
            velocity.y = 0.0f;
            now += velocity;
            velocity *= friction;
        } else {
            now += velocity;
            velocity *= friction_air;
            if (wobble > 0.0001f)
                apply_wobble();
        }
    }

    if (auto_normal && OrvMath::length(velocity) > 0.0f) {
        const Watch watch = this->watch();
        owner->send_vector3_arg(ids().set_normal, velocity);
        if (!watch.alive())
            return false;
    }
    // A launch makes its first move in the contact branch; clearing the flag sends the next step
    // through the airborne one.
    if (velocity.y > 0.01f)
        contact = false;
    return true;
}

void PhysicsObjectComponent::apply_wobble() {
    const float d1 = (unit_draw() * 2.0f - 1.0f) * 0.2f;
    const float d2 = (unit_draw() * 2.0f - 1.0f) * 0.2f;
    const float d3 = (unit_draw() * 2.0f - 1.0f) * 0.2f;
    const OrvMath::Quaternion turn = OrvMath::quaternion_rotation_yaw_pitch_roll(d1, d2, d3);
    OrvMath::Quaternion& q = wobble_orientation;
    // The sum of two unit quaternions is not of unit length, so it is normalized before it serves
    // as a rotation. The impulse below acts in the next step, with only a third of its strength
    // along y.
    q = OrvMath::normalize(OrvMath::Quaternion{q.x + turn.x, q.y + turn.y, q.z + turn.z, q.w + turn.w});
    wobble_vector = OrvMath::transform_normal(wobble_vector, OrvMath::rotation_quaternion(q));
    impulse += Vector3(wobble_vector.x * wobble, wobble_vector.y * 0.33f * wobble, wobble_vector.z * wobble);
}

// Ignored while rising, so a contact can't cancel a jump. The lift adds the fall speed to
// `amount`: 0.2 with velocity.y -0.3 and a normal straight up raises the object by 0.5.
void PhysicsObjectComponent::on_collision(Object*, const Vector3& n, float amount) {
    if (velocity.y > 0.0f)
        return;
    local_position->y += (amount - velocity.y) * n.y;
    contact = true;
    velocity.y = 0.0f;
}

bool PhysicsObjectComponent::tell(std::uint32_t id) {
    const Watch watch = this->watch();
    owner->send(id);
    // The watch comes first: `owner` is a member and can't be read once the component is gone.
    return watch.alive() && owner != nullptr;
}

void PhysicsObjectComponent::write_field(const char* name, float value) {
    if (owner->table)
        owner->table->set(name, value);
}

bool PhysicsObjectComponent::call_own(const char* name, const float* extra) {
    // Having nothing to call counts as success; false means that the script ended or detached the
    // component.
    if (!owner->table)
        return true;
    OrvLua::Object callback = owner->table->get(name);
    if (!callback.is_function())
        return true;
    const Watch watch = this->watch();
    const Vector3 p = *local_position;
    if (extra)
        callback.call(owner->table->borrow(), p.x, p.y, p.z, *extra);
    else
        callback.call(owner->table->borrow(), p.x, p.y, p.z);
    return watch.alive() && owner != nullptr;
}

}  // namespace OrvEngine
