// The engine's camera: a position with a look direction, smoothed motion,
// eased moves (`watch`) and turns (`watch_orientation`) towards targets,
// decaying rotation impulses, random shaking, a cinematic mode, zoom along the
// look direction, a rotation of the whole view about the world's y axis, and
// the matrices and the 512-byte shader block that drawing and picking read.
//
// Everything that moves is advanced by `update`, once per fixed step of the
// owning scene, so all rates are per step. Scripts write most fields directly
// (through the scene camera functions); the operations below are the ones
// with rules of their own. Units: world units, +y up; `fov` in degrees;
// rotation rates in degrees per step, rotation angles in radians.
//
// Two guards differ from a plain reading of the easing rules: a move's
// progress stops at 1 so `watch` never overshoots its target, and a turn is
// held back by the move's progress only while a move runs (a camera that is
// not gliding turns at its glide speed, or at the default 0.24 when it never
// glided), so `watch_orientation` always completes.
#pragma once

#include "OrvMath/Math.h"
#include "OrvRenderer/CameraBlock.h"

#include <cstdint>

namespace OrvUtility {

// The constant block the immediate drawer binds and the shaders read; the
// camera fills it on every update.
using CameraShaderBlock = OrvRenderer::CameraShaderBlock;

class Camera {
public:
    // Speed a glide takes when none (or one of 0.01 or less) is given.
    static constexpr float default_watch_speed = 0.24f;

    Camera() = default;
    Camera(const Camera&) = default;
    Camera& operator=(const Camera&) = default;
    virtual ~Camera() = default;

    // Advances motion, glides, turns, shake, zoom and cinematic easing by one
    // step and rebuilds the matrices and the shader block. dt is not used.
    // Always true.
    virtual bool update(double dt);

    // orientation = the direction from position to target.
    void look_at(const Vector3& target);
    // fov_degrees above 1.0 replaces `fov`; projection = perspective from the
    // stored fov, the given aspect and near/far; leaves overlay mode.
    void set_perspective(float fov_degrees, float aspect);
    // (0, 0, 1) turned about +y by -rotation_around_y.
    Vector3 get_rotated_orientation() const;

    // Glides position to target (closer than 1.0: snaps there at once).
    void watch(const Vector3& target, float speed);
    // Blends orientation to direction unless they already agree (dot >= 0.999).
    void watch_orientation(const Vector3& direction);
    // Where the camera would stand to see the box: centre (turned by the view
    // rotation) minus orientation × (clamp(|max(hx, hz)| / 0.71, 350, 650) + extra).
    Vector3 get_watch_position(const Vector3& centre, const Vector3& half_extent, float extra) const;
    // Glides beside the segment a..b and turns towards it; points closer than
    // 20 apart change nothing.
    void watch_cinematic(const Vector3& a, const Vector3& b, float t, float k);
    // Adds sideways, vertical and level-forward velocity; stops a glide.
    void add_hover_motion(float side, float up_amount, float forward);

    // The ray through a point in normalised device coordinates (-1..1).
    OrvMath::Ray get_pick_ray(float x, float y) const;
    // Cuts the pick ray with y = 0; false when parallel or behind. Mode 1
    // picks through the view-projection frozen at the first mode-1 call. The
    // point (when `out` is given) is turned back by the view rotation.
    bool pick_on_plane(float x, float y, Vector3* out, int mode);

    // Matrices, rebuilt by update (projection also by set_perspective and the
    // scripting interface).
    Matrix view = Matrix::identity();
    Matrix inverse_view = Matrix::identity();
    Matrix projection = Matrix::identity();
    Matrix inverse_projection = Matrix::identity();
    Matrix view_projection = Matrix::identity();
    Matrix inverse_view_projection = Matrix::identity();
    CameraShaderBlock shader_block;

    Vector3 rotation_rate;  // yaw, pitch, roll in degrees; consumed by the next update
    Vector3 rotation;       // yaw, pitch, roll in radians; decays by 0.95 a step
    Vector3 velocity;
    Vector3 position;
    Vector3 orientation{0.0f, 0.0f, 1.0f};
    Vector3 shake_direction;
    Vector3 shake_offset;
    std::int32_t shake_seed = 0;

    Vector3 move_from, move_to;
    bool moving = false;
    float move_progress = 0.0f;
    float move_speed = 0.0f;
    float move_speed_target = 0.0f;

    Vector3 turn_to, turn_from;
    bool turning = false;
    float turn_progress = 0.0f;

    float shake = 0.0f;
    float fov = 45.0f;
    float aspect = 0.0f;
    float near_plane = -1.0f;
    float far_plane = 1.0f;
    Vector3 up{0.0f, 1.0f, 0.0f};
    float cinematic_target = 0.0f;
    float cinematic = 0.0f;
    float zoom_min = -1000.0f;
    float zoom_max = 1000.0f;
    float zoom = 0.0f;
    float zoom_current = 0.0f;
    float rotation_around_y = 0.0f;
    bool overlay = false;

    Matrix pick_matrix = Matrix::identity();
    bool pick_matrix_valid = false;

    // Results of the last update.
    Vector3 eye;
    Vector3 look;
};

}  // namespace OrvUtility

namespace OrvEngine {

// The scene's camera type; adds nothing.
class Camera : public OrvUtility::Camera {
public:
    using OrvUtility::Camera::Camera;
};

}  // namespace OrvEngine
