// Script functions for instance transform, physics, joints and bounds.
//
// SandboxApi.cpp binds each over the sandbox's script context
// (ScriptContext.h), its first parameter.
#pragma once

#include "lua/ScriptContext.h"

namespace OrvEngine::Script {

// Declares the script calls that read or change one instance's position, velocity, angle, scale,
// joints and sockets, and those that push it, give it orders, test it against a ray or ask for its
// bounds. The instance arrives as a Lua object, not an engine pointer, so a definition has to
// resolve it before it can act. Queries return an OrvLua::VarReturn, which lets one call hand
// several numbers back to Lua, while the setters and impulses return nothing.
OrvLua::VarReturn instance_get_position(ScriptContext* script, OrvLua::Object& instance);
OrvLua::VarReturn instance_get_velocity(ScriptContext* script, OrvLua::Object& instance);
// The length is a Lua object here and not a float, so a script may pass nil or another type, and
// the definition has to look at the type before it reads a number.
OrvLua::VarReturn instance_get_normal(ScriptContext* script, OrvLua::Object& instance, OrvLua::Object& length);
OrvLua::VarReturn instance_get_transform_normal(ScriptContext* script, OrvLua::Object& instance,
                                                OrvLua::Object& length);
OrvLua::VarReturn instance_get_local_position(ScriptContext* script, OrvLua::Object& instance);
OrvLua::VarReturn instance_get_local_angle(ScriptContext* script, OrvLua::Object& instance);
OrvLua::VarReturn instance_get_look_position(ScriptContext* script, OrvLua::Object& instance, float distance);
OrvLua::VarReturn instance_get_local_scale(ScriptContext* script, OrvLua::Object& instance);
OrvLua::VarReturn instance_get_local_uniform_scale(ScriptContext* script, OrvLua::Object& instance, bool with_scale);
// The joint index is unsigned, so a definition has only the upper end of the range to check.
OrvLua::VarReturn instance_get_joint_position(ScriptContext* script, OrvLua::Object& instance, unsigned int joint);
OrvLua::VarReturn instance_get_joint_normal(ScriptContext* script, OrvLua::Object& instance, unsigned int joint,
                                            float length);
OrvLua::VarReturn instance_get_joint_normal_to(ScriptContext* script, OrvLua::Object& instance, unsigned int joint,
                                               unsigned int other, float length);
void instance_set_socket_angle_speed(ScriptContext* script, OrvLua::Object& instance, OrvLua::Object& socket, float x,
                                     float y, float z);
void instance_set_socket_angle_offset(ScriptContext* script, OrvLua::Object& instance, OrvLua::Object& socket, float x,
                                      float y, float z, float w);
void instance_set_position(ScriptContext* script, OrvLua::Object& instance, float x, float y, float z, bool flag);
void instance_set_velocity(ScriptContext* script, OrvLua::Object& instance, float x, float y, float z);
// The goal is another Lua object, where instance_slide_to below takes plain coordinates.
void instance_set_velocity_towards(ScriptContext* script, OrvLua::Object& instance, OrvLua::Object& target, float speed,
                                   float height);
void instance_slide_to(ScriptContext* script, OrvLua::Object& instance, float x, float y, float z, bool flag);
void instance_set_uniform_scale(ScriptContext* script, OrvLua::Object& instance, float scale);
void instance_set_angle_by_position(ScriptContext* script, OrvLua::Object& instance, OrvLua::Object& position, float f);
void instance_add_impulse(ScriptContext* script, OrvLua::Object& instance, float x, float y, float z);
void instance_add_angular_impulse(ScriptContext* script, OrvLua::Object& instance, float x, float y, float z);
void instance_add_impulse_by_trajectory(ScriptContext* script, OrvLua::Object& instance, float f, float x, float y,
                                        float z);
// The only function here with a plain bool as its result, so a script gets exactly one value from
// it.
bool instance_queue_order(ScriptContext* script, OrvLua::Object& instance, OrvLua::Object& order,
                          OrvLua::Object& options);
// The six floats form two triples, and swapping the triples still compiles.
OrvLua::VarReturn instance_intersect(ScriptContext* script, OrvLua::Object& instance, float ox, float oy, float oz,
                                     float dx, float dy, float dz);
OrvLua::VarReturn instance_get_bounds(ScriptContext* script, OrvLua::Object& instance);

}  // namespace OrvEngine::Script
