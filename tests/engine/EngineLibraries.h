// Recorders of the four libraries the engine's holders reach: each make and
// release call is recorded with its connector and handed to the real
// library. recorded_libraries() gives them to an engine.
#pragma once

#include "engine/Engine.h"

#include <string>
#include <vector>

namespace EngineLibs {

struct LibraryCall {
    std::string what;  // "new state", "delete renderer", ...
    const void* connector;
};

std::vector<LibraryCall>& library_calls();

// A program's parts whose file system, Lua, renderer and audio libraries are
// the recorders.
OrvEngine::EngineParts recorded_libraries();

}  // namespace EngineLibs
