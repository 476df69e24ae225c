// Script functions of the "Scene" table for lights, shader parameters, the
// pointer, picking, bounds and the terrain.
//
// SandboxApi.cpp binds each over the sandbox's script context
// (ScriptContext.h), its first parameter.
#pragma once

#include "lua/ScriptContext.h"

namespace OrvEngine::Script {

// Declares the script calls for a scene's lights, shader constants, pointer, picking, extent and
// terrain. Each takes the scene as a Lua object and resolves it anew on every call, so no state is
// kept between calls outside the scene itself. Calls that answer with several values return an
// OrvLua::VarReturn holding the count pushed. The last parameter of this first function has no
// effect.
void scene_set_directional_light(ScriptContext* script, OrvLua::Object& scene, int index, float x, float y, float z,
                                 float r, float g, float b, float a);
OrvLua::VarReturn scene_get_directional_lights(ScriptContext* script, OrvLua::Object& scene);
void scene_set_shader_params(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& params);
// Hands back its table as a return value, unlike the getter above, which pushes its own.
OrvLua::Object scene_get_shader_params(ScriptContext* script, OrvLua::Object& scene);
OrvLua::VarReturn scene_get_interact_position(ScriptContext* script, OrvLua::Object& scene);
OrvLua::VarReturn scene_get_interact_object(ScriptContext* script, OrvLua::Object& scene);
OrvLua::VarReturn scene_get_heightmap_height(ScriptContext* script, OrvLua::Object& scene, float x, float z);
// Takes whole-number indices, where the height query above takes floats.
OrvLua::VarReturn scene_get_heightmap_normal(ScriptContext* script, OrvLua::Object& scene, int x, int z);
OrvLua::VarReturn scene_get_heightmap_y(ScriptContext* script, OrvLua::Object& scene, float x, float z);
// Returns a VarReturn, yet its count is always 0.
OrvLua::VarReturn scene_set_heightmap_from_objects(ScriptContext* script, OrvLua::Object& scene, float center_x,
                                                   float center_z, int columns, int rows, OrvLua::Object& filter);
void scene_raise_heightmap_y(ScriptContext* script, OrvLua::Object& scene, float x, float z, float amount,
                             float radius);
void scene_set_blocking_instance(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& instance);
OrvLua::VarReturn scene_get_blocking_instance(ScriptContext* script, OrvLua::Object& scene);
// Asks about one given instance, while scene_pick below lets the scene choose among its own.
OrvLua::VarReturn scene_pick_on(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& instance);
OrvLua::VarReturn scene_pick(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& filter);
OrvLua::VarReturn scene_get_bounds(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& filter);
void scene_set_blocking_resource_loading(ScriptContext* script, OrvLua::Object& scene, bool flag);

}  // namespace OrvEngine::Script
