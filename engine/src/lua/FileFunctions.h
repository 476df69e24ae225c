// Script functions for saved tables in "~", "config" and mounted folders,
// file texts and listings. Names and paths from scripts pass the file
// system's path check; saving replaces the file only once the whole text is
// on disk.
//
// SandboxApi.cpp binds each over the sandbox's script context
// (ScriptContext.h), its first parameter.
#pragma once

#include "lua/ScriptContext.h"

#include <string>

namespace OrvEngine::Script {

bool save_table_to_appdata(ScriptContext* script, std::string& name, OrvLua::Object& table);
OrvLua::VarReturn load_table_from_appdata(ScriptContext* script, std::string& name);
bool has_appdata(ScriptContext* script, std::string& name);
bool save_table_to_config(ScriptContext* script, std::string& name, OrvLua::Object& table);
OrvLua::VarReturn load_table_from_config(ScriptContext* script, std::string& name);
bool has_config(ScriptContext* script, std::string& name);
bool save_table_to_package(ScriptContext* script, std::string& package, std::string& path, OrvLua::Object& table);
OrvLua::VarReturn load_table_from_file(ScriptContext* script, std::string& path);
OrvLua::VarReturn load_string_from_file(ScriptContext* script, std::string& path);
OrvLua::Object find_files(ScriptContext* script, std::string& filter);

}  // namespace OrvEngine::Script
