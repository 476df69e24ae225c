// libOrvLua: what an error says. The traceback handler's text of a thrown
// value, cut to a printable size, and the one line it becomes.
#include "LuaState.h"
#include "StateParts.h"

#include "OrvLua/CutText.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <string>

namespace OrvLua::detail {

namespace {

// The error object's __tostring, called protected: the handler must not
// raise while it describes the error.
int call_tostring(lua_State* L) {
    if (!luaL_callmeta(L, 1, "__tostring") || !lua_isstring(L, -1))
        lua_pushnil(L);
    return 1;
}

// A scalar field of a thrown table as the author wrote it; anything else by
// its kind alone.
void append_field_value(lua_State* L, int idx, std::string& out) {
    switch (lua_type(L, idx)) {
        case LUA_TSTRING:
            out += '"';
            out += lua_tostring(L, idx);
            out += '"';
            break;
        case LUA_TNUMBER: {
            // Not lua_tostring: a key turned into a string would lose lua_next its place.
            char number[32];
            std::snprintf(number, sizeof number, "%.14g", lua_tonumber(L, idx));
            out += number;
            break;
        }
        case LUA_TBOOLEAN:
            out += lua_toboolean(L, idx) ? "true" : "false";
            break;
        default:
            out += luaL_typename(L, idx);
    }
}

// What a thrown value that is not a string says: its __tostring when it has
// one, a table's fields ("{code = 42, what = "boom"}", sorted, nested tables
// by their kind), else its kind.
std::string error_object_text(lua_State* L, int idx) {
    if (luaL_getmetafield(L, idx, "__tostring")) {
        lua_pop(L, 1);
        lua_pushcfunction(L, call_tostring);
        lua_pushvalue(L, idx);
        if (lua_pcall(L, 1, 1, 0) == 0 && lua_isstring(L, -1)) {
            std::string text = lua_tostring(L, -1);
            lua_pop(L, 1);
            return text;
        }
        lua_pop(L, 1);
    }
    if (lua_type(L, idx) != LUA_TTABLE || !lua_checkstack(L, 4))
        return std::string("(error object is a ") + luaL_typename(L, idx) + " value)";
    constexpr std::size_t kMostFields = 16;
    std::vector<std::string> fields;
    bool more = false;
    lua_pushnil(L);
    while (lua_next(L, idx) != 0) {
        if (fields.size() == kMostFields) {
            more = true;
            lua_pop(L, 2);
            break;
        }
        std::string field;
        if (lua_type(L, -2) == LUA_TSTRING) {
            field = lua_tostring(L, -2);
        } else {
            field = "[";
            append_field_value(L, -2, field);
            field += "]";
        }
        field += " = ";
        append_field_value(L, lua_gettop(L), field);
        fields.push_back(std::move(field));
        lua_pop(L, 1);
    }
    std::sort(fields.begin(), fields.end());
    std::string text = "{";
    for (std::size_t i = 0; i < fields.size(); ++i)
        text += (i ? ", " : "") + fields[i];
    text += more ? ", ...}" : "}";
    return text;
}

std::string one_line(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') {
            out += " | ";
            while (p[1] == '\t')
                ++p;
        } else if (*p != '\r') {
            out += *p;
        }
    }
    return out;
}

// A printed error's message, and the whole line, are cut after these many
// bytes: a script's error(string.rep("x", 2^26)) must not cost the step
// seconds and the log megabytes. The message's cut leaves room for the
// traceback.
constexpr std::size_t kMostMessageBytes = 2048;
constexpr std::size_t kMostErrorLineBytes = 4096;

}  // namespace

int traceback_function(lua_State* L) {
    std::size_t length = 0;
    const char* thrown = lua_tolstring(L, 1, &length);
    std::string message = thrown ? cut_text(thrown, length, kMostMessageBytes) : error_object_text(L, 1);
    message = cut_text(message.data(), message.size(), kMostMessageBytes);
    luaL_traceback(L, L, message.c_str(), 1);
    // LuaJIT names a C function it has no name for by its address ("[C]:
    // at 0x7f..."): such a traceback reaches users and, from a server, its
    // peers, so the address becomes "?", as Lua 5.1 writes it.
    std::string text = lua_tostring(L, -1);
    static constexpr char kAt[] = ": at 0x";
    bool changed = false;
    for (std::size_t at = text.find(kAt); at != std::string::npos; at = text.find(kAt, at)) {
        std::size_t end = at + sizeof kAt - 1;
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])))
            ++end;
        text.replace(at, end - at, ": ?");
        changed = true;
    }
    if (changed) {
        lua_pop(L, 1);
        lua_pushlstring(L, text.data(), text.size());
    }
    return 1;
}

void LuaState::print_line(const char* text) {
    const char* line = text ? text : "";
    try {
        callbacks_->print(line);
    } catch (...) {
    }
}

void LuaState::print_error_line(const std::string& text) {
    // Lines made from a Lua error are cut already; this catches the others.
    const std::string cut =
        text.size() > 2 * kMostErrorLineBytes + 32 ? cut_text(text.data(), text.size(), 2 * kMostErrorLineBytes) : "";
    const char* line = cut.empty() ? text.c_str() : cut.c_str();
    try {
        callbacks_->print_error(line);
    } catch (...) {
    }
}

void LuaState::report_error(lua_State* L) {
    std::size_t length = 0;
    const char* message = lua_tolstring(L, -1, &length);
    // Only what can be printed is joined into one line.
    const std::string text = message ? cut_text(message, length, kMostErrorLineBytes) : "(no message)";
    print_error_line("lua error: " + one_line(text.c_str()));
    lua_pop(L, 1);
}

namespace {

// The texts of the exceptions being reported, one at a time (a closure's
// exception is reported before anything else runs).
thread_local std::string exception_what;

}  // namespace

const char* LuaState::exception_text() noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        try {
            exception_what = e.what();
            return exception_what.c_str();
        } catch (...) {
        }
    } catch (...) {
    }
    return "unknown exception";
}

void LuaState::report_exception(const char* name, const char* what) {
    print_error_line(std::string("lua error: exception in \"") + name + "\": " + what);
}

const char* LuaState::script_location() {
    location_.clear();
    lua_State* L = frame_->L;
    lua_Debug ar;
    for (int level = 0; lua_getstack(L, level, &ar); ++level) {
        if (!lua_getinfo(L, "Sl", &ar) || ar.currentline <= 0)
            continue;
        location_ = std::string(ar.short_src) + ":" + std::to_string(ar.currentline);
        break;
    }
    return location_.c_str();
}

}  // namespace OrvLua::detail
