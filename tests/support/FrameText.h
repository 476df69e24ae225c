// A message frame as text, for test components that record what a script
// sent: the argument count, then "tag:value" for each of the first four
// slots (floats as %g, text as itself, a Lua value as "table" or "value",
// anything else as its word).
#pragma once

#include "object/ObjectSubscribe.h"

#include "OrvLua/Object.h"

#include <cstdio>
#include <string>

namespace OrvTestSupport {

inline std::string frame_text(const OrvEngine::ObjectSubscribe::Arguments& frame) {
    using namespace OrvEngine::ObjectSubscribe;
    std::string text = std::to_string(frame.count);
    for (int i = 0; i < frame.count && i < 4; ++i) {
        const Argument& a = frame.args[i];
        text += " " + std::to_string(a.tag) + ":";
        if (a.tag == tag_float) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%g", a.as_float());
            text += buffer;
        } else if (a.tag == tag_text) {
            text += read_text(a);
        } else if (a.tag == tag_lua_object) {
            auto* value = static_cast<const OrvLua::Object*>(a.as_pointer());
            text += value && value->is_table() ? "table" : "value";
        } else {
            text += std::to_string(a.word());
        }
    }
    return text;
}

}  // namespace OrvTestSupport
