/*
 * Tells each distinct text once, remembering the told ones in a set shared by every caller.
 */
#include "core/MissingNames.h"

#include "OrvLua/CutText.h"
#include "OrvLua/StateConnector.h"
#include "os/Report.h"

#include <unordered_set>

namespace OrvEngine {

std::string told_name(const std::string& name) { return OrvLua::cut_text(name.data(), name.size(), kMostNameBytes); }

void report_missing(const std::string& text, OrvLua::StateConnector* lua) {
    static std::unordered_set<std::string> told;
    static bool full = false;
    // Tested before the insert, so once the set is full even a repeated text can trigger the
    // closing line.
    if (told.size() >= kMostToldLines) {
        if (!full)
            OrvOs::report("Further \"Cannot ...\" lines are not told: " + std::to_string(kMostToldLines) +
                          " different ones were told, the most kept apart\n");
        full = true;
        return;
    }
    if (!told.insert(text).second)
        return;
    // The location stays out of the set's key: the same text asked for from two script lines is
    // told with the first only.
    const char* where = lua ? lua->script_location() : "";
    OrvOs::report(text + (where && *where ? std::string(", asked for at ") + where : std::string()) + "\n");
}

}  // namespace OrvEngine
