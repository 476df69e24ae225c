// Script functions for instance identity, components and messages.
//
// SandboxApi.cpp binds each over the sandbox's script context
// (ScriptContext.h), its first parameter.
#pragma once

#include "lua/ScriptContext.h"

#include <string>

namespace OrvEngine::Script {

// Declares the calls through which a script reads an instance's identity, saves or moves it,
// changes its components and posts messages to it. Most take the instance as a Lua object and do
// nothing, or push no value, when it resolves to no object. The VarReturn count says how many
// pushed values belong to the call, so it must match the pushes exactly.
OrvLua::VarReturn instance_get_global_uid(ScriptContext* script, OrvLua::Object& instance);
OrvLua::VarReturn instance_get_template(ScriptContext* script, OrvLua::Object& instance);
OrvLua::VarReturn instance_serialize(ScriptContext* script, OrvLua::Object& instance);
OrvLua::VarReturn instance_deserialize(ScriptContext* script, OrvLua::Object& instance, OrvLua::Object& table);
OrvLua::VarReturn instance_move(ScriptContext* script, OrvLua::Object& instance, OrvLua::Object& scene);
OrvLua::VarReturn instance_get_mount_target(ScriptContext* script, OrvLua::Object& instance);
OrvLua::VarReturn instance_get_object_name(ScriptContext* script, OrvLua::Object& instance);
OrvLua::VarReturn instance_add_component(ScriptContext* script, OrvLua::Object& instance, std::string& type,
                                         OrvLua::Object& arguments);
OrvLua::VarReturn instance_add_weak_component(ScriptContext* script, OrvLua::Object& instance, std::string& type,
                                              OrvLua::Object& arguments);
// The definition ignores the last parameter, but it is part of the signature callers must match.
OrvLua::VarReturn instance_find_component(ScriptContext* script, OrvLua::Object& instance, std::string& type,
                                          int unused);
void instance_remove_components(ScriptContext* script, OrvLua::Object& instance, std::string& type);
void instance_remove_components_from_relatives(ScriptContext* script, OrvLua::Object& instance, std::string& type);
OrvLua::VarReturn instance_network_relay(ScriptContext* script, OrvLua::Object& instance, OrvLua::Object& arguments);
// This and instance_post_to_relatives read their arguments from the Lua state by position, because
// up to four values of differing kinds may follow the message.
OrvLua::VarReturn instance_post(ScriptContext* script, OrvLua::StateConnector* state);
OrvLua::VarReturn instance_post_to_relatives(ScriptContext* script, OrvLua::StateConnector* state);
OrvLua::VarReturn instance_get_child_objects(ScriptContext* script, OrvLua::Object& instance);

}  // namespace OrvEngine::Script
