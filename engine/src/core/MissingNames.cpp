#include "core/MissingNames.h"

#include "OrvLua/StateConnector.h"
#include "os/Report.h"

#include <unordered_set>

namespace OrvEngine {

std::string told_name(const std::string& name) {
    // Room for the marker: a name just over the bound is kept whole.
    constexpr std::size_t kMarkerRoom = 32;
    if (name.size() <= kMostNameBytes + kMarkerRoom)
        return name;
    std::size_t end = kMostNameBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end) + "\u2026 " + std::to_string(name.size() - end) + " more bytes";
}

void report_missing(const std::string& text, OrvLua::StateConnector* lua) {
    static std::unordered_set<std::string> told;
    static bool full = false;
    if (told.size() >= kMostToldLines) {
        if (!full)
            OrvOs::report("Further \"Cannot ...\" lines are not told: " + std::to_string(kMostToldLines) +
                          " different ones were told, the most kept apart\n");
        full = true;
        return;
    }
    if (!told.insert(text).second)
        return;
    const char* where = lua ? lua->script_location() : "";
    OrvOs::report(text + (where && *where ? std::string(", asked for at ") + where : std::string()) + "\n");
}

}  // namespace OrvEngine
