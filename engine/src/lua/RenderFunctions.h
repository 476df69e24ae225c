// Script functions for resources, subsystems, world speed, the render
// architecture and renderer values; the scene's render, terrain-effect and
// fog functions; quads and canvas transforms from instances.
//
// SandboxApi.cpp binds each over the sandbox's script context
// (ScriptContext.h), its first parameter.
#pragma once

#include "lua/ScriptContext.h"

#include <string>

namespace OrvEngine::Script {

unsigned int load_texture(ScriptContext* script, std::string& key, OrvLua::Object& options);
unsigned int load_sound(ScriptContext* script, std::string& key);
bool resource_exists(ScriptContext* script, unsigned int handle);
void resource_free(ScriptContext* script, unsigned int handle);
void kill_all_sounds(ScriptContext* script);
void kill_all_particles(ScriptContext* script);
void set_component_active(ScriptContext* script, std::string& name, bool active);
// A speed that is not a finite number is ignored.
void set_world_speed(ScriptContext* script, float speed);
// No value while no architecture has been set.
OrvLua::VarReturn get_render_architecture(ScriptContext* script);
bool set_render_architecture(ScriptContext* script, std::string& name);
// Exactly "vsync": the value's Lua truth (absent: on).
void renderer_set_value(ScriptContext* script, std::string& name, OrvLua::Object& value);
void scene_render_content(ScriptContext* script, OrvLua::Object& scene);
void scene_render_content_with_postprocessing(ScriptContext* script, OrvLua::Object& scene);
void scene_render_content_deferred(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& parameters);
void scene_render_content_deferred_forced(ScriptContext* script, OrvLua::Object& scene);
void scene_render_overlay_content(ScriptContext* script, OrvLua::Object& scene);
void scene_force_update_instances(ScriptContext* script, OrvLua::Object& scene);
void scene_set_render_viewport(ScriptContext* script, OrvLua::Object& scene, int width, int height, int left, int top,
                               int viewport_width, int viewport_height);
unsigned int scene_get_render_texture(ScriptContext* script, OrvLua::Object& scene);
void scene_clear_render_texture(ScriptContext* script, OrvLua::Object& scene, bool second_only);
void scene_render_heightmap(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& cells);
void scene_render_ground_effects(ScriptContext* script, OrvLua::Object& scene);
void scene_update_ground_effects(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& cells);
// Any argument that is not a finite number paints nothing.
void scene_add_impact_effect(ScriptContext* script, OrvLua::Object& scene, float fx, float fy, float radius,
                             float strength);
unsigned int scene_get_ground_effect_texture(ScriptContext* script, OrvLua::Object& scene);
unsigned int scene_get_fog_texture(ScriptContext* script, OrvLua::Object& scene);
void scene_remove_fog(ScriptContext* script, OrvLua::Object& scene, int x, int y, int radius, float strength);
void scene_restore_fog(ScriptContext* script, OrvLua::Object& scene, std::string& data);
OrvLua::VarReturn scene_get_fog_values(ScriptContext* script, OrvLua::Object& scene);
// Corners "a", "b", "c", "d" of a table (zero when missing); anything else
// draws nothing.
void draw_quad(ScriptContext* script, OrvLua::Object& corners);
void draw_quad_fade(ScriptContext* script, OrvLua::Object& corners, float a1, float a2, float a3, float a4);
// The instance's "get_transform" without its translation.
void add_rotation_from(ScriptContext* script, OrvLua::Object& instance);
// "get_joint_transform"(joint) for joint > 0, else or unanswered "get_transform".
void add_transformation_from(ScriptContext* script, OrvLua::Object& instance, int joint);

}  // namespace OrvEngine::Script
