#include "core/MissingNames.h"

#include "OrvLua/StateConnector.h"
#include "os/Report.h"

#include <unordered_set>

namespace OrvEngine {

void report_missing(const std::string& text, OrvLua::StateConnector* lua) {
    static std::unordered_set<std::string> told;
    if (!told.insert(text).second)
        return;
    const char* where = lua ? lua->script_location() : "";
    OrvOs::report(text + (where && *where ? std::string(", asked for at ") + where : std::string()) + "\n");
}

}  // namespace OrvEngine
