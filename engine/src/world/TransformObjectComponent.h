// The transform component ("transform"): an object's place in the world.
//
// It keeps a local position, three angles (radians about x, y and z), a
// per-axis and a uniform scale, a base rotation that turns the model's
// reference normal onto a chosen direction, and a parent matrix (a mount's,
// else the shared identity). Once per update step it rebuilds the world
// matrix as Rx·Ry·Rz·Scaling·Base·Translation·Parent (row vectors) and writes
// "angle_x", "angle_y", "angle_z" into its object's table.
//
// Other components reach it only through messages; the vector and matrix
// answers are references to the fields below, which sibling components keep
// as pointers (physics writes the local position and the angle through them).
// Pool entries never move, so those addresses hold for the component's life.
//
// Changes that sibling components write through their pointers show in the
// world matrix at the next update; "set_position", "set_mount_transform" with
// a matrix, "force_transform" and deserialize rebuild at once (the same
// matrix order, without the angle steps). Main thread only.
#pragma once

#include "object/ObjectBasicSubsystem.h"
#include "object/ObjectPool.h"

#include "OrvMath/Matrix.h"
#include "OrvMath/Vector.h"

namespace OrvEngine {

class TransformObjectComponent : public ObjectPoolEntry {
public:
    static constexpr float snap_cell = 32.0f;

    TransformObjectComponent();
    // Copies every field as it is, the component header included, and
    // subscribes nothing.
    TransformObjectComponent(const TransformObjectComponent& other);
    TransformObjectComponent& operator=(const TransformObjectComponent&) = delete;

    bool configure(OrvLua::Object& arguments) override;
    // Local position, angle, target angle, scale and uniform scale only.
    bool copy_from(ObjectComponent& source) override;
    void subscribe_messages() override;
    // {name = "transform", position = {x, y, z}, scale_uniform = u, angle = {x, y, z}}
    bool serialize(TableHandle& target) override;
    // Reads what serialize wrote (a missing "scale_uniform" reads 0), rebuilds
    // and calls the template's "on_transform".
    bool deserialize(TableHandle& source) override;

    // The per-step rebuild (the subsystem's update) and the forced one.
    void update() { update_matrix(); }
    void update_matrix();
    void force_transform();

    // --- Messages ---
    Vector3& get_position() { return world_position; }
    Vector3& get_local_position() { return local_position; }
    Vector3& get_position_delta() { return position_delta; }
    Vector3& get_local_angle() { return angle; }
    float* get_local_uniform_scale() { return &uniform_scale; }
    Vector3& get_local_scale() { return scale; }
    Vector3& get_normal() { return normal; }
    Vector3& get_transform_normal() { return transform_normal; }
    Matrix& get_transform() { return world_matrix; }
    Matrix& get_transform_position() { return position_matrix; }
    Matrix& get_transform_noscale() { return rotation_matrix; }
    // relative adds to the local position (ignored when always snapping).
    void set_position(const Vector3& position, bool relative);
    // A blend strictly between 0.01 and 0.95 turns towards the angle over the
    // following updates; any other value sets it now.
    void set_angle(float x, float y, float z, float blend);
    void set_scale(float x, float y, float z);
    void set_uniform_scale(float value);
    // Base matrix := rotation of the normal onto the direction; no rebuild.
    void set_normal(const Vector3& direction);
    void set_identity();
    // bake: into the base matrix instead of the angles.
    void add_angle(float x, float y, float z, bool bake);
    // Turns about y so that the object faces the point, plus offset radians.
    void set_angle_by_position(const Vector3& point, float offset);
    // Null: back to the identity parent at the next update.
    void set_mount_transform(Matrix* parent);
    void bake_transform();

    Vector3 local_position;
    Vector3 world_position;
    Vector3 angle;
    Vector3 target_angle;
    Vector3 angle_speed;
    Vector3 scale;
    Vector3 normal;
    Vector3 transform_normal;
    float uniform_scale = 1.0f;
    float angle_blend = 0.0f;
    Vector3 position_delta;
    Vector3 previous_world_position;
    Matrix base_matrix;
    Matrix* parent_matrix;
    Matrix world_matrix;
    Matrix position_matrix;
    Matrix rotation_matrix;
    bool always_snap = false;
    bool snap_center = false;

private:
    // Rx·Ry·Rz of the angle, kept while the angle stays bit for bit the same:
    // its three sines and cosines were most of an unmoving object's step.
    const Matrix& angle_rotation();
    void write_angles();
    // The angles the object's table was last given (valid once written): an
    // angle that has not moved is not written again, so a thousand idle
    // players cost their tables nothing from step to step.
    Vector3 written_angle;
    bool angles_written = false;
    Matrix rotation_of_angle;
    Vector3 rotation_angle;
    bool rotation_kept = false;
    // What the matrices were last built from. An object that nothing moved
    // keeps them: four matrix products a step for each of a thousand idle
    // players were most of a server's step. Writes through the references
    // above show as a difference here, as does a moving parent.
    struct BuiltFrom {
        Vector3 local_position;
        Vector3 angle;
        Vector3 scale;
        float uniform_scale = 0.0f;
        Matrix base;
        Matrix parent;
        const Matrix* parent_address = nullptr;
    };
    BuiltFrom built_from;
    bool built = false;
    bool unchanged_since_built() const;
    void keep_built_from();
    void call_on_transform();
};

class TransformObjectSubsystem : public ObjectBasicSubsystem<TransformObjectComponent> {
public:
    TransformObjectSubsystem() { keeps_context = false; }
};

}  // namespace OrvEngine
