// Saved text: a saved table's file, a settings file. Run as data (the Lua
// state's load_data: a text chunk in an empty environment) and under a bound
// on how long it runs, since building a table takes no loop: a file that
// loops, edited by hand or handed over, is refused with one line naming it
//
//     ~/score.lua refused: it ran longer than 10 million Lua instructions (a saved table only builds a table)
//
// and the caller goes on as without the file. Main thread only.
#pragma once

#include "OrvLua/StateInterface.h"

#include <cstdint>
#include <string>

namespace OrvEngine {

// Far more than any saved table runs: a chunk holds at most 65,536
// constants (each nested table's template among them), so a text that
// compiles builds its tables in well under a million (a loop of 10 million
// takes some 40 ms).
constexpr std::uint64_t kMostSavedTextInstructions = 10'000'000;

// The chunk's first result (invalid when it does not compile or run, or ran
// too long); `file` names the file in the refusal's line.
OrvLua::Object run_saved_text(OrvLua::StateInterface& lua, const char* data, std::uint32_t size, const char* chunk_name,
                              const std::string& file);

}  // namespace OrvEngine
