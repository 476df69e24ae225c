// Hooks on table fields, written in Lua: a hooked table gets its own
// metatable (chaining to the one it had) whose __index answers the wrapper
// and whose __newindex keeps an assignment to a hooked name as that name's
// original, so a script that defines its function after the engine hooked
// the name still gets both. The records of a table live in a weak-keyed
// registry table and go with the table.
#include "LuaState.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstring>
#include <string>

namespace OrvLua::detail {

namespace {

const char kHookSource[] = R"lua(
local rawget, rawset, getmetatable, setmetatable = rawget, rawset, getmetatable, setmetatable
local pairs, rawequal, select, type, unpack = pairs, rawequal, select, type, unpack
local records = setmetatable({}, {__mode = "k"})

local function pack(...) return {n = select("#", ...), ...} end

-- The metatable is the table's own: its hooks are an upvalue, not a look-up
-- in records on every missing name.
local function chained_meta(old, owner, hooks)
    local meta = {}
    if type(old) == "table" then
        for k, v in pairs(old) do meta[k] = v end
    end
    local base_index = meta.__index
    local base_newindex = meta.__newindex
    meta.__index = function(t, k)
        local r = rawequal(t, owner) and hooks[k]
        if r then return r.wrapper end
        if type(base_index) == "function" then return base_index(t, k) end
        if base_index ~= nil then return base_index[k] end
        return nil
    end
    meta.__newindex = function(t, k, v)
        local r = rawequal(t, owner) and hooks[k]
        if r then
            if v ~= r.wrapper then r.original = v end
            return
        end
        if type(base_newindex) == "function" then return base_newindex(t, k, v) end
        if base_newindex ~= nil then base_newindex[k] = v return end
        rawset(t, k, v)
    end
    return meta
end

local function install(t, name, hook, option, fallback)
    local hooks = records[t]
    if not hooks then
        hooks = {}
        records[t] = hooks
        setmetatable(t, chained_meta(getmetatable(t), t, hooks))
    end
    local r = hooks[name] or {}
    local current = rawget(t, name)
    if current ~= nil then
        if current ~= r.wrapper then r.original = current end
        rawset(t, name, nil)
    end
    local function original()
        local o = r.original
        if o == nil and type(fallback) == "table" then o = fallback[name] end
        if type(o) == "function" then return o end
        return nil
    end
    if option == 1 then
        r.wrapper = function(...)
            local o = original()
            if not o then return end
            local results = pack(o(...))
            if results[1] == true then hook(...) end
            return unpack(results, 1, results.n)
        end
    else
        r.wrapper = function(...)
            if hook(...) then
                local o = original()
                if o then return o(...) end
            end
        end
    end
    hooks[name] = r
end

local function remove(t, name)
    local hooks = records[t]
    if hooks then hooks[name] = nil end
    rawset(t, name, nil)
end

return install, remove
)lua";

char hook_key;

// Pushes the installer (or the remover): compiled on first use, kept in the
// registry.
void push_hook_function(lua_State* l, int which) {
    lua_pushlightuserdata(l, &hook_key);
    lua_rawget(l, LUA_REGISTRYINDEX);
    if (!lua_istable(l, -1)) {
        lua_pop(l, 1);
        if (luaL_loadbuffer(l, kHookSource, sizeof kHookSource - 1, "=hooks") != 0)
            lua_error(l);
        lua_call(l, 0, 2);
        lua_createtable(l, 2, 0);
        lua_insert(l, -3);
        lua_rawseti(l, -3, 2);
        lua_rawseti(l, -2, 1);
        lua_pushlightuserdata(l, &hook_key);
        lua_pushvalue(l, -2);
        lua_rawset(l, LUA_REGISTRYINDEX);
    }
    lua_rawgeti(l, -1, which);
    lua_remove(l, -2);
}

}  // namespace

void LuaState::install_hook(Object* table, const char* name, BindInterface* closure, int option, Object* fallback) {
    if (!closure)
        return;
    lua_State* L = frame_->L;
    push_value(L, table);
    bool is_table = lua_istable(L, -1);
    lua_pop(L, 1);
    if (!is_table || !name) {
        delete closure;
        print_error_line(std::string("lua error: cannot hook \"") + (name ? name : "") + "\": not a table");
        return;
    }
    // The closure becomes a Lua function under its own name (so it can learn
    // the name it runs under), then the wrapper takes the field.
    Object scratch = create_table();
    register_closure(&scratch, name, closure, 0, nullptr);
    protect(0, [&](lua_State* l) {
        push_hook_function(l, 1);
        push_value(l, table);
        lua_pushstring(l, name);
        push_value(l, &scratch);
        lua_getfield(l, -1, name);
        lua_remove(l, -2);
        lua_pushinteger(l, option == 1 ? 1 : 0);
        if (fallback)
            push_value(l, fallback);
        else
            lua_pushnil(l);
        lua_call(l, 5, 0);
        return 0;
    });
}

void LuaState::remove_hook(Object* table, const char* name) {
    if (!name)
        return;
    protect(0, [&](lua_State* l) {
        push_value(l, table);
        if (!lua_istable(l, -1)) {
            lua_pop(l, 1);
            return 0;
        }
        push_hook_function(l, 2);
        lua_insert(l, -2);
        lua_pushstring(l, name);
        lua_call(l, 2, 0);
        return 0;
    });
}

}  // namespace OrvLua::detail
