// Script functions for scenes: creation, lookup and the stack operations of
// the default context and of named contexts; the "Scene" table's template,
// focus and update skip.
//
// SandboxApi.cpp binds each over the sandbox's script context
// (ScriptContext.h), its first parameter.
#pragma once

#include "lua/ScriptContext.h"

#include <string>

namespace OrvEngine::Script {

// A VarReturn carries how many values the handler pushed for Lua, not the values themselves:
// push_scene answers {1} after pushing a scene's table and {0} when it pushed nothing.
OrvLua::VarReturn scene_create(ScriptContext* script, std::string& name, OrvLua::Object& options);
OrvLua::VarReturn scene_query(ScriptContext* script, std::string& name, OrvLua::Object& options);
// The scene arrives as an OrvLua::Object rather than a Scene pointer because a script may hold an
// id or a table with "id"; scene_of is the shared helper that reads both forms.
OrvLua::VarReturn scene_find(ScriptContext* script, OrvLua::Object& scene);
bool scene_push(ScriptContext* script, OrvLua::Object& scene);
bool scene_insert(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& reference);
bool scene_insert_before(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& reference);
bool scene_pop(ScriptContext* script, OrvLua::Object& scene);
OrvLua::VarReturn scene_get(ScriptContext* script, int index);
bool scene_is_open(ScriptContext* script, OrvLua::Object& scene);
bool scene_jump(ScriptContext* script, OrvLua::Object& scene, bool force);
bool scene_jump_back(ScriptContext* script);
void scene_leave(ScriptContext* script, OrvLua::Object& scene);
void scene_reopen(ScriptContext* script);
void scene_update(ScriptContext* script, OrvLua::Object& scene, std::string& subsystem);
// In the _ctx forms the context's name comes before the scene. By the rule of context_of, ""
// stands for the default context and an unknown name gives null.
bool scene_push_ctx(ScriptContext* script, std::string& context, OrvLua::Object& scene);
bool scene_pop_ctx(ScriptContext* script, std::string& context, OrvLua::Object& scene);
bool scene_jump_ctx(ScriptContext* script, std::string& context, OrvLua::Object& scene);
void scene_reopen_ctx(ScriptContext* script, std::string& context);
void scene_push_stack(ScriptContext* script, OrvLua::Object& scene);
void scene_pop_stack(ScriptContext* script);
void scene_push_history(ScriptContext* script, OrvLua::Object& scene);
void scene_pop_history(ScriptContext* script);
OrvLua::VarReturn get_current_scene(ScriptContext* script);
// A plain number cannot say "no value" as a VarReturn can, so 0 has to mean no scene; scene_of
// reads an id of 0 the same way.
unsigned int get_current_scene_id(ScriptContext* script);
OrvLua::VarReturn get_root_scene(ScriptContext* script);
OrvLua::VarReturn get_main_top_scene(ScriptContext* script);
OrvLua::VarReturn scene_get_template(ScriptContext* script, OrvLua::Object& scene);
bool scene_has_focus(ScriptContext* script, OrvLua::Object& scene);
void scene_set_update_skip(ScriptContext* script, OrvLua::Object& scene, int count);

}  // namespace OrvEngine::Script
