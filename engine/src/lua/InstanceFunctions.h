// Script functions for instance creation, lookup and scene contents.
//
// SandboxApi.cpp binds each over the sandbox's script context
// (ScriptContext.h), its first parameter.
#pragma once

#include "lua/ScriptContext.h"

#include <string>

namespace OrvEngine::Script {

// Declares what a script can call to create, find and destroy instances, register object tables,
// and save, restore, undo, count and walk a scene's contents. Instances, scenes, templates and
// tables all arrive as OrvLua::Object references, so the compiler cannot catch two of them given
// in the wrong order. Functions returning VarReturn report how many values they pushed for Lua,
// while the bool, int and void ones hand back a plain C++ result.
OrvLua::VarReturn instance_create(ScriptContext* script, OrvLua::Object& template_value, OrvLua::Object& arguments);
OrvLua::VarReturn instance_find(ScriptContext* script, OrvLua::Object& key);
bool instance_destroy(ScriptContext* script, OrvLua::Object& instance);
void register_object(ScriptContext* script, std::string& name, OrvLua::Object& table);
bool scene_serialize(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& table);
bool scene_deserialize(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& table);
void scene_undo(ScriptContext* script, OrvLua::Object& scene);
void scene_reset_undo(ScriptContext* script, OrvLua::Object& scene);
// Three parameters of the same type follow the script context, so scene, template and arguments
// are told apart by position alone; instance_create takes no scene.
OrvLua::VarReturn scene_instance_create(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& template_value,
                                        OrvLua::Object& arguments);
OrvLua::VarReturn scene_instance_copy(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& source,
                                      OrvLua::Object& arguments);
void scene_clear_instances(ScriptContext* script, OrvLua::Object& scene);
void scene_remove_instances_of_type(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& type);
void scene_for_each_instance(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& function);
void scene_for_each_instance_by_type(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& type,
                                     OrvLua::Object& function);
// The filter is text naming a subsystem, where scene_for_each_instance_by_type takes a Lua object.
void scene_for_each_instance_with_component(ScriptContext* script, OrvLua::Object& scene, const char* subsystem,
                                            OrvLua::Object& function);
int scene_instance_count(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& type);
OrvLua::VarReturn scene_instance_find(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& key);
bool scene_instance_exists(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& type);
int scene_component_count(ScriptContext* script, OrvLua::Object& scene, std::string& subsystem);

}  // namespace OrvEngine::Script
