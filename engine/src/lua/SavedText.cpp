/*
 * Hands the text to the bounded loader and reports only an overrun; other failures just return an
 * invalid object.
 */
#include "lua/SavedText.h"

#include "os/Report.h"

namespace OrvEngine {

OrvLua::Object run_saved_text(OrvLua::StateInterface& lua, const char* data, std::uint32_t size, const char* chunk_name,
                              const std::string& file) {
    bool ran_too_long = false;
    OrvLua::Object value = lua.load_data_bounded(data, size, chunk_name, kMostSavedTextInstructions, &ran_too_long);
    // Whole-number division: 10,000,000 / 1,000,000 prints 10, while a cap under one million would
    // print 0.
    if (ran_too_long)
        OrvOs::report(file + " refused: it ran longer than " + std::to_string(kMostSavedTextInstructions / 1'000'000) +
                      " million Lua instructions (a saved table only builds a table)\n");
    return value;
}

}  // namespace OrvEngine
