// Script functions of the "Scene" table for the camera, the sun and
// projections.
//
// SandboxApi.cpp binds each over the sandbox's script context
// (ScriptContext.h), its first parameter.
#pragma once

#include "lua/ScriptContext.h"

namespace OrvEngine::Script {

// The first scene is the one changed and the second is only read. Nothing happens unless both
// exist.
void scene_set_camera_from(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& source);
void scene_set_camera_position(ScriptContext* script, OrvLua::Object& scene, float x, float y, float z);
void scene_set_camera_look_at(ScriptContext* script, OrvLua::Object& scene, float x, float y, float z);
// Takes a direction of any length except zero, which has no direction to keep.
void scene_set_camera_orientation(ScriptContext* script, OrvLua::Object& scene, float x, float y, float z);
void scene_set_camera_up(ScriptContext* script, OrvLua::Object& scene, float x, float y, float z);
// Adds to the roll rate, so calling it twice before the camera's update rolls twice as hard.
void scene_set_camera_roll(ScriptContext* script, OrvLua::Object& scene, float angle);
void scene_set_camera_rotation_around_y(ScriptContext* script, OrvLua::Object& scene, float angle);
// Answers 0 for a missing scene, which a script cannot tell from an unrotated camera.
float scene_get_camera_rotation_around_y(ScriptContext* script, OrvLua::Object& scene);
// Three results, or none for a missing scene.
OrvLua::VarReturn scene_get_camera_rotated_orientation(ScriptContext* script, OrvLua::Object& scene);
OrvLua::VarReturn scene_transform_with_camera_rotation(ScriptContext* script, OrvLua::Object& scene, float x, float y,
                                                       float z);
void scene_set_camera_fov(ScriptContext* script, OrvLua::Object& scene, float degrees);
void scene_set_camera_cinematic(ScriptContext* script, OrvLua::Object& scene, bool on);
void scene_set_camera_zoom(ScriptContext* script, OrvLua::Object& scene, float zoom);
void scene_add_camera_zoom(ScriptContext* script, OrvLua::Object& scene, float delta);
// One result, the zoom in effect, which need not equal the value last set.
OrvLua::VarReturn scene_get_camera_zoom(ScriptContext* script, OrvLua::Object& scene);
// Applies to later zoom calls. Call scene_set_camera_zoom afterwards to bring the present zoom
// within the new limits.
void scene_set_camera_zoom_limits(ScriptContext* script, OrvLua::Object& scene, float minimum, float maximum);
void scene_set_camera_range(ScriptContext* script, OrvLua::Object& scene, float near_plane, float far_plane);
void scene_shake_camera(ScriptContext* script, OrvLua::Object& scene, float amount);
// Three results: the world point at that depth, a share of the corner rays.
OrvLua::VarReturn scene_project_camera(ScriptContext* script, OrvLua::Object& scene, float x, float y, float depth);
// Two results in pixels, or none for a missing scene or a point at or behind the eye. Scripts have
// to handle the empty case.
OrvLua::VarReturn scene_unproject_camera(ScriptContext* script, OrvLua::Object& scene, float x, float y, float z);
// Two results like scene_unproject_camera, for the instance's position moved by the three offsets.
// Forward and side follow the level direction from the camera to the instance, and up is plain
// height.
OrvLua::VarReturn scene_get_overlay_position(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& instance,
                                             float forward, float side, float up);
void scene_set_camera_projection_hud(ScriptContext* script, OrvLua::Object& scene);
// The meaning of value depends on perspective: an aspect ratio when true, the share by which the
// view shrinks when false.
void scene_set_camera_projection_world(ScriptContext* script, OrvLua::Object& scene, bool perspective, float value);
void scene_watch_camera(ScriptContext* script, OrvLua::Object& scene, float x, float y, float z, float speed);
void scene_watch_orientation(ScriptContext* script, OrvLua::Object& scene, float x, float y, float z);
// The final parameter is ignored, but callers still pass it.
void scene_watch2_camera(ScriptContext* script, OrvLua::Object& scene, float x1, float y1, float z1, float x2, float y2,
                         float z2, float extra, float unused);
// The last two arguments are the lift and then the glide's share. They reach the camera in the
// opposite order.
void scene_watch_cinematic_camera(ScriptContext* script, OrvLua::Object& scene, float ax, float ay, float az, float bx,
                                  float by, float bz, float c, float d);
void scene_move_camera(ScriptContext* script, OrvLua::Object& scene, float x, float y, float z);
// The offsets follow the camera's own axes, where scene_move_camera takes a velocity along the
// world's.
void scene_add_camera_motion(ScriptContext* script, OrvLua::Object& scene, float side, float up, float forward);
void scene_add_camera_hover_motion(ScriptContext* script, OrvLua::Object& scene, float side, float up, float forward);
void scene_add_camera_orientation(ScriptContext* script, OrvLua::Object& scene, float pitch, float yaw);
OrvLua::VarReturn scene_get_camera_watch_position(ScriptContext* script, OrvLua::Object& scene, float x, float y,
                                                  float z, float extra);
// A missing scene gives one nil here and in the next three getters, where most others give no
// value.
OrvLua::VarReturn scene_get_camera_position(ScriptContext* script, OrvLua::Object& scene);
OrvLua::VarReturn scene_get_camera_orientation(ScriptContext* script, OrvLua::Object& scene);
OrvLua::VarReturn scene_get_sun_position(ScriptContext* script, OrvLua::Object& scene);
OrvLua::VarReturn scene_get_sun_orientation(ScriptContext* script, OrvLua::Object& scene);
OrvLua::VarReturn scene_get_sun_projection(ScriptContext* script, OrvLua::Object& scene);
void scene_set_sun_position(ScriptContext* script, OrvLua::Object& scene, float x, float y, float z);
void scene_set_sun_look_at(ScriptContext* script, OrvLua::Object& scene, float x, float y, float z);
void scene_set_sun_orientation(ScriptContext* script, OrvLua::Object& scene, float x, float y, float z);
// A fov_degrees of 0 or less makes the view orthographic with size as half extent; above 0 it is a
// perspective view with size as its aspect.
void scene_set_sun_projection(ScriptContext* script, OrvLua::Object& scene, float fov_degrees, float size);
// Mode 2 ends a drag and gives no result. Other modes give the three coordinates of the point hit,
// or nothing on a miss.
OrvLua::VarReturn scene_pick_on_plane(ScriptContext* script, OrvLua::Object& scene, int mode, float sx, float sy);

}  // namespace OrvEngine::Script
