// The "Scene" camera, sun and projection functions for scripts.
//
// Each function takes a scene id first and works on that scene's view camera
// (`camera`), its screen camera (`ui_camera`, the orthographic 1920 × 1080
// overlay) or its light camera (`sun_camera`). Most only write camera fields;
// the camera's own update (once per step of the scene) turns them into
// motion and matrices. A missing scene changes nothing; a function with
// results then answers what its script-facing contract says (no value, one
// nil or a default).
//
// Conversions: unproject_camera maps a world point to the 1920 × 1080 screen
// (y down) through the view camera and the ui camera; project_camera maps a
// canvas point back onto the camera's far-plane corner rays at a depth;
// pick_on_plane cuts the pointer ray with the ground plane y = 0.
// Main thread only.
#include "lua/CameraFunctions.h"

#include "core/CanvasSize.h"
#include "core/Holders.h"
#include "object/Hash.h"
#include "object/Object.h"
#include "render/MediaRenderer.h"
#include "scene/Scene.h"

#include "OrvMath/Math.h"

#include <algorithm>
#include <ctime>

namespace OrvEngine::Script {

namespace {

// Pi / 180: a field of view of 90 degrees becomes about 1.5708 radians.
constexpr float degrees_to_radians = 0.017453292519943295f;
constexpr float cinematic_on = -7.0f;
constexpr float watch2_speed = 0.08f;
// The orthographic world view shrinks by (1 - value); at 1 and above it
// would have no size at all.
constexpr float max_orthographic_value = 0.999f;
constexpr float screen_width = canvas_width;
constexpr float screen_height = canvas_height;

// The number returned is the count of values pushed, so it has to match the pushes. Without a
// connected Lua state nothing is pushed and the count is 0.
OrvLua::VarReturn push_vector(OrvLua::StateInterface* lua, const Vector3& v) {
    if (!lua || !lua->connector)
        return {0};
    lua->push_float(v.x);
    lua->push_float(v.y);
    lua->push_float(v.z);
    return {3};
}

// One pushed nil counts as a result, unlike {0}, which gives the script no value at all. The
// position and orientation getters use it for a missing scene.
OrvLua::VarReturn push_nil(OrvLua::StateInterface* lua) {
    if (!lua || !lua->connector)
        return {0};
    lua->push_nil();
    return {1};
}

// With limits 1 and 5, a zoom of 7 gives 5 and 0.5 gives 1. If the limits are crossed, zoom_min
// wins because it is applied last.
float clamp_zoom(const Camera& camera, float zoom) {
    return std::max(camera.zoom_min, std::min(zoom, camera.zoom_max));
}

// The screen position (1920 × 1080, y down) of a world point; false for a
// point at or behind the eye plane, which has none.
bool screen_position(const Scene& scene, const Vector3& point, float& sx, float& sy) {
    const OrvMath::Vector4 clip = OrvMath::transform(point, scene.camera.view_projection);
    // Written as a negated test so that a NaN w is refused as well, before the divisions by w.
    if (!(clip.w > 0.0f))
        return false;
    // Clip coordinates of -1 to 1 become shares of 0 to 1, with v flipped so that it grows
    // downwards.
    const float u = (clip.x / clip.w + 1.0f) * 0.5f;
    const float v = 1.0f - (clip.y / clip.w + 1.0f) * 0.5f;
    // For the 1920 × 1080 y-down overlay, m[0][0] is 2/1920 and m[1][1] is -2/1080. Halved, with
    // the sign of the second undone, they are 1/1920 and 1/1080, so the divisions scale to pixels:
    // u = 0.75 gives 1440 and v = 0.25 gives 270.
    sx = u / (scene.ui_camera.projection.m[0][0] * 0.5f);
    sy = v / (scene.ui_camera.projection.m[1][1] * -0.5f);
    return true;
}

// A point without a screen position pushes nothing, so a script can tell it from a point that
// lands on (0, 0).
OrvLua::VarReturn push_screen_position(OrvLua::StateInterface* lua, const Scene& scene, const Vector3& point) {
    float sx = 0.0f;
    float sy = 0.0f;
    if (!lua || !lua->connector || !screen_position(scene, point, sx, sy))
        return {0};
    lua->push_float(sx);
    lua->push_float(sy);
    return {2};
}

// The back buffer's aspect; the full-HD canvas's where there is no back
// buffer (the server, a minimised window).
float back_buffer_aspect(const MediaRenderer* media) {
    const Renderer* renderer = media ? media->renderer : nullptr;
    if (renderer && renderer->connector) {
        const int width = renderer->connector->get_width();
        const int height = renderer->connector->get_height();
        // A size of zero falls through to the canvas's aspect, 1920 / 1080 or about 1.78, instead
        // of dividing by zero.
        if (width > 0 && height > 0)
            return static_cast<float>(width) / static_cast<float>(height);
    }
    return screen_width / screen_height;
}

// Turns a direction about the world's y axis, so its height stays the same.
Vector3 y_rotated(const Vector3& v, float angle) {
    return OrvMath::transform_normal(v, OrvMath::rotation_axis(Vector3(0.0f, 1.0f, 0.0f), angle));
}

}  // namespace

// ---- placing and turning the view camera ----------------------------------------------

void scene_set_camera_from(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& source) {
    Scene* target = scene_of(script, scene);
    Scene* from = scene_of(script, source);
    if (!target || !from)
        return;
    // The whole camera is assigned, so the target's zoom, zoom limits, projection and motion state
    // are replaced along with its pose.
    target->camera = from->camera;
    // The renderer is given the target's new camera at once. Without a renderer the scene's copy
    // above still counts.
    if (script->systems->media_renderer)
        script->systems->media_renderer->set_camera(target->camera);
}

void scene_set_camera_position(ScriptContext* script, OrvLua::Object& scene, float x, float y, float z) {
    if (Scene* s = scene_of(script, scene))
        s->camera.position = Vector3(x, y, z);
}

void scene_set_camera_look_at(ScriptContext* script, OrvLua::Object& scene, float x, float y, float z) {
    // Takes a point in the world, where scene_set_camera_orientation takes a direction.
    if (Scene* s = scene_of(script, scene))
        s->camera.look_at(Vector3(x, y, z));
}

void scene_set_camera_orientation(ScriptContext* script, OrvLua::Object& scene, float x, float y, float z) {
    if (Scene* s = scene_of(script, scene)) {
        // Only the direction counts, not the length: (0, 0, 5) is stored as (0, 0, 1). The turning
        // flag is cleared with it, so the new direction is not left marked as a turn under way.
        s->camera.orientation = OrvMath::normalize(Vector3(x, y, z));
        s->camera.turning = false;
    }
}

void scene_set_camera_up(ScriptContext* script, OrvLua::Object& scene, float x, float y, float z) {
    // Stored as given, without normalising. scene_add_camera_motion multiplies by this vector, so
    // its length scales the upward and sideways motion.
    if (Scene* s = scene_of(script, scene))
        s->camera.up = Vector3(x, y, z);
}

void scene_set_camera_roll(ScriptContext* script, OrvLua::Object& scene, float angle) {
    // An impulse like the other turns: consecutive calls add up.
    if (Scene* s = scene_of(script, scene))
        s->camera.rotation_rate.z += angle;
}

void scene_set_camera_rotation_around_y(ScriptContext* script, OrvLua::Object& scene, float angle) {
    // Replaces the angle, where the roll above adds to a rate.
    if (Scene* s = scene_of(script, scene))
        s->camera.rotation_around_y = angle;
}

float scene_get_camera_rotation_around_y(ScriptContext* script, OrvLua::Object& scene) {
    Scene* s = scene_of(script, scene);
    return s ? s->camera.rotation_around_y : 0.0f;
}

OrvLua::VarReturn scene_get_camera_rotated_orientation(ScriptContext* script, OrvLua::Object& scene) {
    Scene* s = scene_of(script, scene);
    if (!s)
        return {0};
    return push_vector(script->lua, s->camera.get_rotated_orientation());
}

OrvLua::VarReturn scene_transform_with_camera_rotation(ScriptContext* script, OrvLua::Object& scene, float x, float y,
                                                       float z) {
    Scene* s = scene_of(script, scene);
    if (!s)
        return {0};
    // The angle is negated, so the vector turns the opposite way to the stored rotation.
    return push_vector(script->lua, y_rotated(Vector3(x, y, z), -s->camera.rotation_around_y));
}

void scene_set_camera_fov(ScriptContext* script, OrvLua::Object& scene, float degrees) {
    // Kept in degrees and converted where a projection is built. No matrix is rebuilt here.
    if (Scene* s = scene_of(script, scene))
        s->camera.fov = degrees;
}

void scene_set_camera_cinematic(ScriptContext* script, OrvLua::Object& scene, bool on) {
    if (Scene* s = scene_of(script, scene))
        s->camera.cinematic_target = on ? cinematic_on : 0.0f;
}

void scene_set_camera_range(ScriptContext* script, OrvLua::Object& scene, float near_plane, float far_plane) {
    // The view camera and the sun camera share one range. The projection functions below read
    // these planes when called, so set the range before calling them.
    if (Scene* s = scene_of(script, scene)) {
        s->camera.near_plane = near_plane;
        s->camera.far_plane = far_plane;
        s->sun_camera.near_plane = near_plane;
        s->sun_camera.far_plane = far_plane;
    }
}

// ---- zoom and shake -------------------------------------------------------------------

void scene_set_camera_zoom(ScriptContext* script, OrvLua::Object& scene, float zoom) {
    if (Scene* s = scene_of(script, scene))
        s->camera.zoom = clamp_zoom(s->camera, zoom);
}

void scene_add_camera_zoom(ScriptContext* script, OrvLua::Object& scene, float delta) {
    // Adds to the requested zoom, not to zoom_current, so several calls in one step add up. The
    // sum is clamped after each call: at 4 with a maximum of 5, adding 3 and then -1 ends at 4.
    if (Scene* s = scene_of(script, scene))
        s->camera.zoom = clamp_zoom(s->camera, s->camera.zoom + delta);
}

OrvLua::VarReturn scene_get_camera_zoom(ScriptContext* script, OrvLua::Object& scene) {
    Scene* s = scene_of(script, scene);
    if (!s || !script->lua || !script->lua->connector)
        return {0};
    // Reports zoom_current, while the setters write zoom, so a value just set need not be what
    // comes back.
    script->lua->push_float(s->camera.zoom_current);
    return {1};
}

void scene_set_camera_zoom_limits(ScriptContext* script, OrvLua::Object& scene, float minimum, float maximum) {
    // The stored zoom is not clamped again here. A zoom of 5 under a new maximum of 3 stays 5
    // until the next set or add.
    if (Scene* s = scene_of(script, scene)) {
        s->camera.zoom_min = minimum;
        s->camera.zoom_max = maximum;
    }
}

void scene_shake_camera(ScriptContext* script, OrvLua::Object& scene, float amount) {
    if (Scene* s = scene_of(script, scene)) {
        // Replaces the strength of a running shake instead of adding to it. The seed comes from
        // the processor clock, so shakes started at different times can differ.
        s->camera.shake = amount;
        s->camera.shake_seed = static_cast<std::int32_t>(std::clock());
    }
}

// ---- conversions between world, screen and canvas ----------------------------------------

OrvLua::VarReturn scene_unproject_camera(ScriptContext* script, OrvLua::Object& scene, float x, float y, float z) {
    Scene* s = scene_of(script, scene);
    if (!s)
        return {0};
    return push_screen_position(script->lua, *s, Vector3(x, y, z));
}

OrvLua::VarReturn scene_project_camera(ScriptContext* script, OrvLua::Object& scene, float x, float y, float depth) {
    Scene* s = scene_of(script, scene);
    if (!s)
        return {0};
    // The point is given in the current canvas's own space, so the top canvas's transform is
    // applied first. With no renderer or an empty canvas stack it is taken as plain 1920 × 1080
    // coordinates.
    Matrix canvas = Matrix::identity();
    if (script->systems->media_renderer && !script->systems->media_renderer->canvases.empty())
        canvas = script->systems->media_renderer->top().local * script->systems->media_renderer->top().base;
    const OrvMath::Vector4 p = OrvMath::transform(Vector3(x, y, 0.0f), canvas);
    const float u = p.x * (1.0f / screen_width);
    const float v = p.y * (1.0f / screen_height);
    // As the blends below use them, rays 0 and 1 are the top edge from left to right, and rays 3
    // and 2 the bottom edge.
    const OrvMath::Vector4* rays = s->camera.shader_block.corner_rays;
    auto ray = [rays](int k) { return Vector3(rays[k].x, rays[k].y, rays[k].z); };
    const Vector3 top = ray(0) + (ray(1) - ray(0)) * u;
    const Vector3 bottom = ray(3) + (ray(2) - ray(3)) * u;
    // u blends along both edges and v between them, so canvas point (960, 540) gives the mean of
    // the four rays.
    const Vector3 d = top + (bottom - top) * v;
    // The depth is a share of the ray, not a distance: 0 gives the camera's position and 1 the end
    // of the ray.
    return push_vector(script->lua, s->camera.position + d * depth);
}

OrvLua::VarReturn scene_get_overlay_position(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& instance,
                                             float forward, float side, float up) {
    Scene* s = scene_of(script, scene);
    // The instance is looked up only when the scene exists, so the one test below covers both.
    Object* object = s ? instance_of(script, instance) : nullptr;
    if (!object)
        return {0};
    const Vector3 position = object->send_vector3(message_id("get_position"));
    // Normalised before the height is dropped, so a steeper view shortens the level offsets: a
    // direction of (0.6, -0.8, 0) becomes (0.6, 0, 0), and a forward of 10 moves the point by 6.
    Vector3 d = OrvMath::normalize(position - s->camera.position);
    d.y = 0.0f;
    // The sideways axis is (d.z, -d.x), at a right angle to d on the ground. With d = (0, 0, 1), a
    // side of 2 moves the point 2 along x. A positive forward leads away from the camera.
    const Vector3 p(position.x + d.x * forward + d.z * side, position.y + up, position.z + d.z * forward - d.x * side);
    return push_screen_position(script->lua, *s, p);
}

OrvLua::VarReturn scene_pick_on_plane(ScriptContext* script, OrvLua::Object& scene, int mode, float sx, float sy) {
    Scene* s = scene_of(script, scene);
    if (!s)
        return {0};
    float x = s->pointer_position[0];
    float y = s->pointer_position[1];
    // Given coordinates are shares of 0 to 1 and are mapped to -1 to 1, so 0.75 becomes 0.5. A sum
    // of 0.001 or less, such as (0, 0), means the scene's pointer is used instead.
    if (sx + sy > 0.001f) {
        x = sx * 2.0f - 1.0f;
        y = sy * 2.0f - 1.0f;
    }
    if (mode == 2) {
        // The end of a drag: the next mode-1 pick freezes the camera anew.
        s->camera.pick_matrix_valid = false;
        return {0};
    }
    Vector3 point;
    // A pick that fails gives the script no value.
    if (!s->camera.pick_on_plane(x, y, &point, mode))
        return {0};
    return push_vector(script->lua, point);
}

// ---- projections ---------------------------------------------------------------------------

void scene_set_camera_projection_hud(ScriptContext* script, OrvLua::Object& scene) {
    Scene* s = scene_of(script, scene);
    if (!s)
        return;
    // The bottom is given as 1080 and the top as 0, so the origin is the top left corner and y
    // grows downwards.
    s->camera.projection = OrvMath::ortho_off_center_lh(0.0f, screen_width, screen_height, 0.0f, s->camera.near_plane,
                                                        s->camera.far_plane);
    s->camera.overlay = true;
}

void scene_set_camera_projection_world(ScriptContext* script, OrvLua::Object& scene, bool perspective, float value) {
    Scene* s = scene_of(script, scene);
    if (!s)
        return;
    Camera& camera = s->camera;
    if (perspective) {
        // In perspective the value is the aspect ratio. Zero, a negative or a tiny value asks for
        // the back buffer's own.
        const float aspect = value > 0.0001f ? value : back_buffer_aspect(script->systems->media_renderer);
        camera.projection =
            OrvMath::perspective_fov_lh(camera.fov * degrees_to_radians, aspect, camera.near_plane, camera.far_plane);
        camera.aspect = aspect;
        camera.overlay = false;
        return;
    }
    // A value of 0 shows the full 1920 × 1080 and 0.5 shows half of it, with half extents of 480
    // and 270. Negative values widen the view: -1 doubles it.
    const float scale = 1.0f - std::min(value, max_orthographic_value);
    const float half_width = scale * (screen_width * 0.5f);
    const float half_height = scale * (screen_height * 0.5f);
    camera.projection = OrvMath::ortho_off_center_lh(-half_width, half_width, half_height, -half_height,
                                                     camera.near_plane, camera.far_plane);
    // In an orthographic view the aspect field holds the half width, not a ratio, so read it
    // together with overlay.
    camera.aspect = half_width;
    camera.overlay = true;
}

// ---- glides, turns and motion ------------------------------------------------------------------

void scene_watch_camera(ScriptContext* script, OrvLua::Object& scene, float x, float y, float z, float speed) {
    if (Scene* s = scene_of(script, scene))
        s->camera.watch(Vector3(x, y, z), speed);
}

void scene_watch_orientation(ScriptContext* script, OrvLua::Object& scene, float x, float y, float z) {
    if (Scene* s = scene_of(script, scene))
        s->camera.watch_orientation(Vector3(x, y, z));
}

void scene_watch2_camera(ScriptContext* script, OrvLua::Object& scene, float x1, float y1, float z1, float x2, float y2,
                         float z2, float extra, float /*unused*/) {
    Scene* s = scene_of(script, scene);
    if (!s)
        return;
    const Vector3 a(x1, y1, z1);
    const Vector3 b(x2, y2, z2);
    // Passes the middle of the two points and half the difference between them: (0, 0, 0) and (10,
    // 0, 4) give (5, 0, 2) for both. The difference keeps its sign, so swapping the points negates
    // it.
    const Vector3 eye = s->camera.get_watch_position((a + b) * 0.5f, (b - a) * 0.5f, extra);
    s->camera.watch(eye, watch2_speed);
}

void scene_watch_cinematic_camera(ScriptContext* script, OrvLua::Object& scene, float ax, float ay, float az, float bx,
                                  float by, float bz, float c, float d) {
    // Content passes the glide's share last and the lift before it.
    if (Scene* s = scene_of(script, scene))
        s->camera.watch_cinematic(Vector3(ax, ay, az), Vector3(bx, by, bz), d, c);
}

void scene_move_camera(ScriptContext* script, OrvLua::Object& scene, float x, float y, float z) {
    // Replaces the velocity, where scene_add_camera_motion adds to it. The moving flag is left
    // alone here.
    if (Scene* s = scene_of(script, scene))
        s->camera.velocity = Vector3(x, y, z);
}

void scene_add_camera_motion(ScriptContext* script, OrvLua::Object& scene, float side, float up, float forward) {
    Scene* s = scene_of(script, scene);
    if (!s)
        return;
    Camera& camera = s->camera;
    // The sideways axis is up × orientation: with up (0, 1, 0) and orientation (0, 0, 1) it is (1,
    // 0, 0), so a side of 2 adds (2, 0, 0).
    camera.velocity +=
        OrvMath::cross(camera.up, camera.orientation) * side + camera.up * up + camera.orientation * forward;
    // Clears the moving flag, so motion added by a script is not left marked as a glide.
    camera.moving = false;
}

void scene_add_camera_hover_motion(ScriptContext* script, OrvLua::Object& scene, float side, float up, float forward) {
    if (Scene* s = scene_of(script, scene))
        s->camera.add_hover_motion(side, up, forward);
}

void scene_add_camera_orientation(ScriptContext* script, OrvLua::Object& scene, float pitch, float yaw) {
    if (Scene* s = scene_of(script, scene)) {
        // Pitch goes to y and yaw to x, with z left for the roll. All three are impulses that add
        // up between camera updates.
        s->camera.rotation_rate.y += pitch;
        s->camera.rotation_rate.x += yaw;
    }
}

OrvLua::VarReturn scene_get_camera_watch_position(ScriptContext* script, OrvLua::Object& scene, float x, float y,
                                                  float z, float extra) {
    Scene* s = scene_of(script, scene);
    if (!s)
        return {0};
    // The one-point form of the query in scene_watch2_camera, with zero extents. It only reports
    // the position and starts no glide.
    return push_vector(script->lua, s->camera.get_watch_position(Vector3(x, y, z), Vector3(), extra));
}

OrvLua::VarReturn scene_get_camera_position(ScriptContext* script, OrvLua::Object& scene) {
    Scene* s = scene_of(script, scene);
    return s ? push_vector(script->lua, s->camera.position) : push_nil(script->lua);
}

OrvLua::VarReturn scene_get_camera_orientation(ScriptContext* script, OrvLua::Object& scene) {
    Scene* s = scene_of(script, scene);
    return s ? push_vector(script->lua, s->camera.orientation) : push_nil(script->lua);
}

// ---- the sun camera ------------------------------------------------------------------------------

OrvLua::VarReturn scene_get_sun_position(ScriptContext* script, OrvLua::Object& scene) {
    Scene* s = scene_of(script, scene);
    return s ? push_vector(script->lua, s->sun_camera.position) : push_nil(script->lua);
}

OrvLua::VarReturn scene_get_sun_orientation(ScriptContext* script, OrvLua::Object& scene) {
    Scene* s = scene_of(script, scene);
    return s ? push_vector(script->lua, s->sun_camera.orientation) : push_nil(script->lua);
}

OrvLua::VarReturn scene_get_sun_projection(ScriptContext* script, OrvLua::Object& scene) {
    Scene* s = scene_of(script, scene);
    if (!s || !script->lua || !script->lua->connector)
        return {0};
    // The first result is a constant false. The second is what scene_set_sun_projection stored
    // last: the size of an orthographic view or the aspect of a perspective one.
    script->lua->push_bool(false);
    script->lua->push_float(s->sun_camera.aspect);
    return {2};
}

void scene_set_sun_position(ScriptContext* script, OrvLua::Object& scene, float x, float y, float z) {
    if (Scene* s = scene_of(script, scene))
        s->sun_camera.position = Vector3(x, y, z);
}

void scene_set_sun_look_at(ScriptContext* script, OrvLua::Object& scene, float x, float y, float z) {
    if (Scene* s = scene_of(script, scene))
        s->sun_camera.look_at(Vector3(x, y, z));
}

void scene_set_sun_orientation(ScriptContext* script, OrvLua::Object& scene, float x, float y, float z) {
    // The same rule as for the view camera: the direction is normalised and the turning flag
    // cleared.
    if (Scene* s = scene_of(script, scene)) {
        s->sun_camera.orientation = OrvMath::normalize(Vector3(x, y, z));
        s->sun_camera.turning = false;
    }
}

void scene_set_sun_projection(ScriptContext* script, OrvLua::Object& scene, float fov_degrees, float size) {
    Scene* s = scene_of(script, scene);
    if (!s)
        return;
    Camera& sun = s->sun_camera;
    // Zero or less selects an orthographic view with size as its half extent: a size of 50 covers
    // 100 × 100 units.
    if (fov_degrees <= 0.0f) {
        sun.projection = OrvMath::ortho_off_center_lh(-size, size, size, -size, sun.near_plane, sun.far_plane);
        sun.aspect = size;
        sun.overlay = true;
        return;
    }
    // Values up to 1 keep the stored field of view.
    const float degrees = fov_degrees <= 1.0f ? sun.fov : fov_degrees;
    sun.projection = OrvMath::perspective_fov_lh(degrees * degrees_to_radians, size, sun.near_plane, sun.far_plane);
    sun.aspect = size;
    // Stored so that a later call with a value above 0 and up to 1 can use it again: 60 followed
    // by 1 builds with 60 both times.
    sun.fov = degrees;
    sun.overlay = false;
}

}  // namespace OrvEngine::Script
