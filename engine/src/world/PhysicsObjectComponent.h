// The physics component ("physics"): a small integrator of its own, one real
// step per update step (units per step, not per second).
//
// Impulses, gravity, friction on the ground and in the air, an angular
// velocity, landing on the scene's ground (heightmap, else the scene's ground
// object, else height 0), a random airborne drift ("wobble"), slow motion by
// interpolation below a time scale of 0.99, and the steering operations
// (slides, waypoint legs, aimed velocities and ballistic launches, in
// PhysicsSteering.cpp). Other objects reach it as a resting contact through
// the "collision" message.
//
// It moves the transform's local position and angle through the references
// the transform answers ("get_local_position", "get_position",
// "get_local_angle"), refreshed by relink; without a transform they point at
// two spare vectors shared by every such component, so nothing visible moves.
// Its changes reach the world matrix at the transform's next update.
//
// It tells its object "falling", "standing" and "set_normal", writes
// "distance_over_ground" into the object's table and calls the object's own
// "on_surface_contact", "on_slided" and "on_moving". Any of those may remove
// the component: it checks after each that it still lives and stops if not.
// Main thread only.
#pragma once

#include "object/ObjectBasicSubsystem.h"
#include "object/ObjectPool.h"

#include "OrvMath/Vector.h"

namespace OrvEngine {

class Object;
struct SubsystemState;

class PhysicsObjectComponent : public ObjectPoolEntry {
public:
    PhysicsObjectComponent();

    // Reads the creation keys and subscribes the messages; always true.
    bool configure(OrvLua::Object& arguments) override;
    void relink() override;

    // The per-step entry (slow motion included) and one real step. A null
    // state takes the ground as not hit (height 0).
    void update(SubsystemState* state);
    // False when the step ended this component.
    bool integrate(SubsystemState* state);

    // --- Messages ---
    void set_friction(float value) { friction = value; }
    void set_friction_air(float value) { friction_air = value; }
    void add_impulse(const Vector3& value);
    // Launch angle in degrees; false (nothing changed) when no speed below 10
    // reaches the target.
    bool add_impulse_by_trajectory(float launch_angle, const Vector3& target);
    void add_angular_impulse(const Vector3& value) { angular_impulse += value; }
    void set_velocity(const Vector3& value);
    // A lift of -1000 or less aims horizontally.
    void set_velocity_towards(const Vector3& point, float speed, float lift);
    void slide_to(const Vector3& point, bool absolute);
    void slide_motion(float along, float across);
    void set_move_speed(float speed, float bob);
    float get_move_speed() { return move_speed; }
    Vector3& get_velocity() { return velocity; }
    float& get_contact_y() { return contact_height; }
    // One step of a waypoint leg from leg_start to target; true once the
    // target lies behind the object along the leg.
    bool move_to_position(const Vector3& target, const Vector3& leg_start);
    // Resting contact: only a falling or resting object takes it.
    void on_collision(Object* other, const Vector3& contact, float amount);

    Vector3 interpolation_start;
    Vector3 interpolation_end;
    float interpolation_phase = -1.0f;
    Vector3* local_position;
    Vector3* world_position;
    Vector3* angle;
    Vector3 velocity;
    Vector3 angular_velocity;
    float friction = 1.0f;
    float friction_air = 1.0f;
    bool contact = false;
    float contact_height = 0.0f;
    bool flying = false;
    bool auto_normal = false;
    bool destroy_on_contact = false;
    float move_speed = 0.7f;
    float move_bob = 0.0f;
    float move_phase = 0.0f;
    float wobble = 0.0f;
    Vector3 wobble_vector{0.0f, 1.0f, 0.0f};
    OrvMath::Quaternion wobble_orientation;
    Vector3 gravity;
    Vector3 impulse;
    Vector3 angular_impulse;
    Vector3 slide_target;
    Vector3 slide_direction;
    float slide_steps = 0.0f;
    float slide_distance = 0.0f;

private:
    // False when the slide's callback ended this component.
    bool slide_phase();
    void apply_wobble();
    // Calls the object's own function name(self, local x, y, z[, extra]);
    // false when the call ended this component.
    bool call_own(const char* name, const float* extra = nullptr);
    // Sends a message without arguments; false when it ended this component.
    bool tell(std::uint32_t id);
    void write_field(const char* name, float value);
};

class PhysicsObjectSubsystem : public ObjectBasicSubsystem<PhysicsObjectComponent> {
public:
    PhysicsObjectSubsystem() {
        keeps_context = false;
        // configure subscribes; a copied component starts from the defaults
        // and answers nothing.
        subscribes_on_create = false;
    }
};

}  // namespace OrvEngine
