// libOrvLua: values as text.
//
// to_source_text writes a chunk "return {...}" that rebuilds a table when it
// is run: keys sorted (numbers, then booleans, then strings) so saved files
// are stable; strings in double quotes with every byte outside printable ASCII,
// the quote and the backslash escaped (so "]]", newlines, NUL and bytes >= 0x80
// stay data); numbers with 17 significant digits (exact round trip), infinities
// as 1/0 and -1/0, NaN as 0/0. Functions, userdata, threads, tables on the
// current path (cycles) and tables nested deeper than the limit are left out;
// to_whole_source_text instead refuses a table that would lose a nested table,
// naming the first such one by its key path, a value that is not a table, and
// a text longer than kWholeTextMost: a sub-table kept in several places is
// written once for each, so a few levels of shared tables would otherwise
// make a text of gigabytes.
//
// to_display_string is the same walk for people: nested tables indented, other
// values named by type, down to the given depth.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LuaState.h"
#include "OrvLua/Object.h"

namespace OrvLua::detail {

namespace {

struct Key {
    int kind;  // 0 number, 1 boolean, 2 string
    double number;
    std::string text;
    bool operator<(const Key& o) const {
        if (kind != o.kind)
            return kind < o.kind;
        if (kind == 2)
            return text < o.text;
        return number < o.number;
    }
};

void push_key(lua_State* L, const Key& k) {
    if (k.kind == 0)
        lua_pushnumber(L, k.number);
    else if (k.kind == 1)
        lua_pushboolean(L, k.number != 0);
    else
        lua_pushlstring(L, k.text.data(), k.text.size());
}

// The keys of the table at idx that can be written, sorted; others are counted.
std::vector<Key> sorted_keys(lua_State* L, int idx, int* skipped) {
    std::vector<Key> keys;
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        lua_pop(L, 1);
        int type = lua_type(L, -1);
        if (type == LUA_TNUMBER) {
            keys.push_back({0, lua_tonumber(L, -1), {}});
        } else if (type == LUA_TBOOLEAN) {
            keys.push_back({1, lua_toboolean(L, -1) ? 1.0 : 0.0, {}});
        } else if (type == LUA_TSTRING) {
            size_t length = 0;
            const char* s = lua_tolstring(L, -1, &length);
            keys.push_back({2, 0, std::string(s, length)});
        } else if (skipped) {
            ++*skipped;
        }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

void append_number(std::string& out, double d) {
    if (std::isnan(d)) {
        out += "0/0";
    } else if (std::isinf(d)) {
        out += d > 0 ? "1/0" : "-1/0";
    } else if (d == 0 && std::signbit(d)) {
        out += "-0.0";
    } else if (d == std::floor(d) && std::fabs(d) < 1e15) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.0f", d);
        out += buffer;
    } else {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.17g", d);
        out += buffer;
    }
}

void append_quoted(std::string& out, const char* s, size_t length) {
    out += '"';
    // Runs of plain bytes go in whole: a long string is most of a large text.
    size_t plain = 0;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
            continue;
        out.append(s + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\%03u", c);  // always three digits
                out += buffer;
            }
        }
    }
    out.append(s + plain, length - plain);
    out += '"';
}

bool is_identifier(const std::string& s) {
    static const char* const reserved[] = {"and",      "break",  "do",   "else", "elseif", "end",  "false", "for",
                                           "function", "goto",   "if",   "in",   "local",  "nil",  "not",   "or",
                                           "repeat",   "return", "then", "true", "until",  "while"};
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (s.empty() || !letter(s[0]))
        return false;
    for (char c : s)
        if (!letter(c) && !(c >= '0' && c <= '9'))
            return false;
    for (const char* word : reserved)
        if (s == word)
            return false;
    return true;
}

void append_key(std::string& out, const Key& k) {
    if (k.kind == 2 && is_identifier(k.text)) {
        out += k.text;
        return;
    }
    out += '[';
    if (k.kind == 0)
        append_number(out, k.number);
    else if (k.kind == 1)
        out += k.number != 0 ? "true" : "false";
    else
        append_quoted(out, k.text.data(), k.text.size());
    out += ']';
}

// A key as it reads in a path from the top table: .name or [key], a long
// one cut short.
std::string path_step(const Key& k) {
    std::string step;
    if (k.kind != 2 || !is_identifier(k.text))
        append_key(step, k);
    else
        step = "." + k.text;
    constexpr std::size_t kLongest = 48;
    if (step.size() > kLongest)
        step = step.substr(0, kLongest - 4) + (step[0] == '[' ? "...]" : "...");
    return step;
}

constexpr std::size_t kWholeTextMost = 64u << 20;

struct SourceWriter {
    lua_State* L;
    std::string& out;
    int limit;
    int path;  // the tables on the current path, each mapped to its level
    // Whole texts only: the first nested table left out, with its key path.
    std::string* refusal = nullptr;
    // The key path to the table being written, read only for a refusal: the
    // keys live in the frames of table() that write it.
    std::vector<const Key*> steps;

    bool too_long() {
        if (!refusal || out.size() <= kWholeTextMost)
            return false;
        refuse("the text would be longer than " + std::to_string(kWholeTextMost >> 20) +
               " MiB (a table kept in several places is written out once for each place)");
        return true;
    }

    std::string key_path(std::size_t count) const {
        std::string text = "table";
        for (std::size_t i = 0; i < count && i < steps.size(); ++i)
            text += path_step(*steps[i]);
        return text;
    }

    void refuse(std::string why) {
        if (refusal && refusal->empty())
            *refusal = std::move(why);
    }

    bool writable(int idx, int level) {
        switch (lua_type(L, idx)) {
            case LUA_TBOOLEAN:
            case LUA_TNUMBER:
            case LUA_TSTRING:
                return true;
            case LUA_TTABLE: {
                lua_pushvalue(L, idx);
                lua_rawget(L, path);
                const int on_path = static_cast<int>(lua_tointeger(L, -1));  // 0 when not on it
                lua_pop(L, 1);
                if (on_path) {
                    refuse(key_path(steps.size()) + " is " + key_path(static_cast<std::size_t>(on_path - 1)) +
                           " itself: a table that contains itself has no text");
                    return false;
                }
                if (level > limit) {
                    refuse(key_path(steps.size()) + " is nested " + std::to_string(level - 1) +
                           " levels below the top table, more than the " + std::to_string(limit - 1) +
                           " the text keeps");
                    return false;
                }
                return true;
            }
            default:
                return false;
        }
    }

    // The value at idx (absolute), known to be writable; level is the nesting
    // level of a table written here (the top table is level 1).
    void value(int idx, int level, int indent) {
        switch (lua_type(L, idx)) {
            case LUA_TBOOLEAN:
                out += lua_toboolean(L, idx) ? "true" : "false";
                break;
            case LUA_TNUMBER:
                append_number(out, lua_tonumber(L, idx));
                break;
            case LUA_TSTRING: {
                size_t length = 0;
                const char* s = lua_tolstring(L, idx, &length);
                append_quoted(out, s, length);
                break;
            }
            case LUA_TTABLE:
                table(idx, level, indent);
                break;
            default:
                out += "nil";
        }
    }

    void table(int idx, int level, int indent) {
        luaL_checkstack(L, 6, "source text");
        lua_pushvalue(L, idx);
        lua_pushinteger(L, level);
        lua_rawset(L, path);
        std::vector<Key> keys = sorted_keys(L, idx, nullptr);
        std::string pad(static_cast<size_t>(indent + 1), '\t');
        bool any = false;
        for (const Key& k : keys) {
            if (refusal && (!refusal->empty() || too_long()))
                break;  // the text is refused: no need to finish it
            push_key(L, k);
            lua_rawget(L, idx);
            int v = lua_gettop(L);
            if (refusal)
                steps.push_back(&k);
            const bool write = writable(v, level + 1);
            if (write) {
                if (!any)
                    out += "{\n";
                any = true;
                out += pad;
                append_key(out, k);
                out += " = ";
                value(v, level + 1, indent + 1);
                out += ",\n";
            }
            if (refusal)
                steps.pop_back();
            lua_pop(L, 1);
        }
        if (any) {
            out.append(static_cast<size_t>(indent), '\t');
            out += '}';
        } else {
            out += "{}";
        }
        lua_pushvalue(L, idx);
        lua_pushnil(L);
        lua_rawset(L, path);
    }
};

struct DisplayWriter {
    lua_State* L;
    std::string& out;
    int limit;
    int path;

    void scalar(int idx, bool quoted) {
        switch (lua_type(L, idx)) {
            case LUA_TNIL:
                out += "nil";
                break;
            case LUA_TBOOLEAN:
                out += lua_toboolean(L, idx) ? "true" : "false";
                break;
            case LUA_TNUMBER: {
                char buffer[32];
                std::snprintf(buffer, sizeof buffer, "%.14g", lua_tonumber(L, idx));
                out += buffer;
                break;
            }
            case LUA_TSTRING: {
                size_t length = 0;
                const char* s = lua_tolstring(L, idx, &length);
                if (quoted)
                    append_quoted(out, s, length);
                else
                    out.append(s, length);
                break;
            }
            default:
                // Functions, userdata and threads by their kind alone: the
                // text may be printed, and a server's lines reach its peers.
                out += luaL_typename(L, idx);
        }
    }

    void value(int idx, int level, int indent, bool quoted) {
        if (lua_type(L, idx) != LUA_TTABLE) {
            scalar(idx, quoted);
            return;
        }
        lua_pushvalue(L, idx);
        lua_rawget(L, path);
        bool on_path = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (on_path) {
            out += "{...cycle}";
            return;
        }
        if (level > limit) {
            out += "{...}";
            return;
        }
        luaL_checkstack(L, 6, "display text");
        lua_pushvalue(L, idx);
        lua_pushboolean(L, 1);
        lua_rawset(L, path);
        int skipped = 0;
        std::vector<Key> keys = sorted_keys(L, idx, &skipped);
        if (keys.empty() && skipped == 0) {
            out += "{}";
        } else {
            out += "{\n";
            std::string pad(static_cast<size_t>(indent + 1) * 2, ' ');
            for (const Key& k : keys) {
                push_key(L, k);
                lua_rawget(L, idx);
                out += pad;
                append_key(out, k);
                out += " = ";
                value(lua_gettop(L), level + 1, indent + 1, true);
                out += ",\n";
                lua_pop(L, 1);
            }
            if (skipped > 0)
                out += pad + "(" + std::to_string(skipped) + " more with other keys)\n";
            out.append(static_cast<size_t>(indent) * 2, ' ');
            out += '}';
        }
        lua_pushvalue(L, idx);
        lua_pushnil(L);
        lua_rawset(L, path);
    }
};

}  // namespace

bool LuaState::write_source_text(Object* table, int depth, std::string* refusal) {
    text_.clear();
    return protect(0, [&](lua_State* l) {
        lua_newtable(l);
        int path = lua_gettop(l);
        push_value(l, table);
        int v = lua_gettop(l);
        SourceWriter w{l, text_, depth < 1 ? 1 : depth, path, refusal, {}};
        if (refusal && lua_type(l, v) != LUA_TTABLE) {
            w.refuse(std::string("the value given is ") + (lua_isnil(l, v) ? "" : "a ") + luaL_typename(l, v) +
                     ", not a table");
            return 0;
        }
        text_ = "return ";
        if (w.writable(v, 1))
            w.value(v, 1, 0);
        else
            text_ += "nil";
        w.too_long();
        text_ += '\n';
        return 0;
    });
}

const char* LuaState::to_source_text(Object* table, int depth) {
    if (!write_source_text(table, depth, nullptr))
        text_ = "return nil\n";
    return text_.c_str();
}

const char* LuaState::to_whole_source_text(Object* table, int depth, const char** refusal) {
    refusal_.clear();
    if (!write_source_text(table, depth, &refusal_) && refusal_.empty())
        refusal_ = "the table could not be read";
    if (refusal)
        *refusal = refusal_.c_str();
    if (refusal_.empty())
        return text_.c_str();
    // A refused text may have been cut at its bound: its memory goes now.
    std::string().swap(text_);
    return nullptr;
}

const char* LuaState::to_display_string(Object* value, int depth) {
    text_.clear();
    bool ran = protect(0, [&](lua_State* l) {
        lua_newtable(l);
        int path = lua_gettop(l);
        push_value(l, value);
        DisplayWriter w{l, text_, depth < 1 ? 1 : depth, path};
        w.value(lua_gettop(l), 1, 0, false);
        return 0;
    });
    if (!ran)
        text_ = "?";
    return text_.c_str();
}

}  // namespace OrvLua::detail
