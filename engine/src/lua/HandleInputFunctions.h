// Script functions for component handles (light userdata), key and text
// queries, and the small globals.
//
// SandboxApi.cpp binds each over the sandbox's script context
// (ScriptContext.h), its first parameter.
#pragma once

#include "lua/ScriptContext.h"

#include <string>

namespace OrvEngine::Script {

OrvLua::VarReturn component_index(ScriptContext* script, void* handle, OrvLua::Object& key);
void component_newindex(ScriptContext* script, void* handle, OrvLua::Object& key, OrvLua::Object& value);
bool is_input_down(ScriptContext* script, int key);
bool is_input_pressed(ScriptContext* script, int key);
bool is_input_released(ScriptContext* script, int key);
bool is_global_input_pressed(ScriptContext* script, int key);
bool is_global_input_released(ScriptContext* script, int key);
std::string get_input_string(ScriptContext* script);
void set_input_string(ScriptContext* script, std::string& text);
bool scene_is_input_down(ScriptContext* script, OrvLua::Object& scene, int key);
bool scene_is_input_pressed(ScriptContext* script, OrvLua::Object& scene, int key);
bool scene_is_input_released(ScriptContext* script, OrvLua::Object& scene, int key);
OrvLua::VarReturn scene_get_input_string(ScriptContext* script, OrvLua::Object& scene);
void scene_set_input_string(ScriptContext* script, OrvLua::Object& scene, std::string& text);
bool scene_has_input(ScriptContext* script);
void print_r(ScriptContext* script, OrvLua::Object& value);
// x, y, z of the Catmull-Rom point between p1 and p2 (arrays {x, y, z}).
OrvLua::VarReturn point_on_curve(OrvLua::StateConnector* state, OrvLua::Object& p0, OrvLua::Object& p1,
                                 OrvLua::Object& p2, OrvLua::Object& p3, float t);
void open_game_guide_page(ScriptContext* script);
OrvLua::VarReturn send_service_request(ScriptContext* script, OrvLua::Object& name, OrvLua::Object& request,
                                       OrvLua::Object& callback);
void breakpoint(ScriptContext* script);
// Ends the program's main loop; nothing in the server.
void quit_to_desktop(ScriptContext* script);

}  // namespace OrvEngine::Script
