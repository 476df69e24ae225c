// A name the game asked for that is not there (a file, a template, a
// component type) or a request the engine cannot serve as asked: told in one
// line, once for the process's life, with the script line that asked when a
// script did:
//
//     Cannot load model gfx/tree.fbx: no such file, asked for at main.lua:12
//
// What the call answers stays as it was (nil, an empty handle); the line only
// says why. Once per text, so a request repeated every step is told once.
// A name a script gave goes into the text through told_name, cut as a Lua
// error's message is (two names alike up to the cut and as long read the
// same, and are told as one); the texts told are kept apart up to
// kMostToldLines, past which one line says so and no further text is told (a
// game that asks for a new name every step would otherwise keep them all).
// Main thread only (the script line is read from the running Lua state).
#pragma once

#include <string>

namespace OrvLua {
class StateConnector;
}

namespace OrvEngine {

constexpr std::size_t kMostNameBytes = 2048;
constexpr std::size_t kMostToldLines = 4096;

// The name as a line tells it: longer than kMostNameBytes, its first bytes
// (cut where a UTF-8 character begins) and "… N more bytes".
std::string told_name(const std::string& name);

// Reports `text` unless it was reported before; `lua` (may be null) names
// the script line.
void report_missing(const std::string& text, OrvLua::StateConnector* lua);

}  // namespace OrvEngine
