// The scripts' create_path_matrix.
//
// SandboxApi.cpp binds each over the sandbox's script context
// (ScriptContext.h), its first parameter.
#pragma once

#include "lua/ScriptContext.h"

namespace OrvEngine::Script {

// A new path-matrix userdata of width x height nodes; nil and one line
// when a side lies outside 0..2048.
OrvLua::VarReturn create_path_matrix(ScriptContext* script, int width, int height);

}  // namespace OrvEngine::Script
