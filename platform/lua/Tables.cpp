// libOrvLua: table access, conversions and table utilities.
//
// A plain table (no metatable) is read and written directly: raw access runs
// no Lua code and starts no collection step. Everything else, and every write
// that creates a string, runs protected (LuaState::protect).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "LuaState.h"
#include "OrvLua/Object.h"

namespace OrvLua::detail {

namespace {

// True only for a table without a metatable, the case in which raw access and normal access give
// the same result. When there is no metatable, lua_getmetatable pushes nothing, so only the other
// path has a slot to pop.
bool plain_table(lua_State* L, int idx) {
    if (!lua_istable(L, idx))
        return false;
    if (!lua_getmetatable(L, idx))
        return true;
    lua_pop(L, 1);
    return false;
}

// True when table t (with a metatable) already holds a value at key: writing
// over it then runs no metamethod (__newindex is asked only for a missing
// key), the same as a raw write. The metatable is set aside for the raw
// read, so a missing key asks no __index either; nothing runs meanwhile, so
// no Lua code can see it, and no collection step starts.
bool holds_raw(lua_State* L, int t, const char* key) {
    // A table without a metatable answers false here even if it holds the key, so callers have to
    // test plain_table as well.
    if (!lua_getmetatable(L, t))
        return false;
    lua_pushnil(L);
    lua_setmetatable(L, t);
    lua_getfield(L, t, key);
    const bool held = !lua_isnil(L, -1);
    lua_pop(L, 1);
    lua_setmetatable(L, t);  // pops the saved metatable
    return held;
}

}  // namespace

bool LuaState::writes_in_place(lua_State* L, int t, const char* key) {
    return plain_table(L, t) || (lua_istable(L, t) && holds_raw(L, t, key));
}

namespace {

// Tells whether an indexed access is worth trying: a table, or a userdata that has a metatable.
// The metatable is not searched for __index or __newindex, so the access itself can still raise an
// error and has to run protected. Strings are refused, even though Lua normally gives them a
// metatable.
bool indexable(lua_State* L, int idx) {
    int type = lua_type(L, idx);
    if (type == LUA_TTABLE)
        return true;
    if (type != LUA_TUSERDATA && type != LUA_TLIGHTUSERDATA)
        return false;
    if (!lua_getmetatable(L, idx))
        return false;
    lua_pop(L, 1);
    return true;
}

}  // namespace

// The text lies in one of 32 buffers used in turn, so a returned pointer holds its text until the
// 32nd later call overwrites it. The format keeps 14 significant digits: 3.0 becomes "3" and 0.1 +
// 0.2 becomes "0.3".
const char* LuaState::number_text(double d) {
    char* buffer = number_ring_[number_ring_next_];
    number_ring_next_ = (number_ring_next_ + 1) % 32;
    std::snprintf(buffer, 32, "%.14g", d);
    return buffer;
}

// table[key] (key != null), table[index] (index > 0) or table[#table + 1]
// (index == 0) = the value push_new_value(L) pushes.
template <class P>
void LuaState::store(Object* table, const char* key, int index, bool allocates, P push_new_value) {
    // There are three ways through: a direct write to a plain table, a direct write over a field
    // already held, and a protected write for the rest. Each of them leaves the stack as it was
    // found. The result of protect is not passed on, so a caller does not learn that a write
    // failed.
    lua_State* L = frame_->L;
    if (!lua_checkstack(L, 4))
        return;
    push_value(L, table);
    int t = lua_gettop(L);
    // A value that creates a string skips both direct ways, because making it can allocate and so
    // needs the protected call.
    if (!allocates && plain_table(L, t)) {
        push_new_value(L);
        if (key)
            lua_setfield(L, t, key);
        else
            lua_rawseti(L, t, index > 0 ? index : static_cast<int>(lua_objlen(L, t)) + 1);
        // The write has popped the value already; this drops the table too.
        lua_settop(L, t - 1);
        return;
    }
    // A field rewritten every step (an object's angles) on a table with
    // hooks: the field is there already, so no metamethod runs.
    if (!allocates && key && lua_istable(L, t) && holds_raw(L, t, key)) {
        push_new_value(L);
        lua_setfield(L, t, key);
        lua_settop(L, t - 1);
        return;
    }
    // A target that cannot be indexed, such as nil or a number, is left alone without a Lua error.
    bool target = indexable(L, t);
    lua_settop(L, t - 1);
    if (!target)
        return;
    protect(0, [&](lua_State* l) {
        push_value(l, table);
        int tt = lua_gettop(l);
        if (key) {
            push_new_value(l);
            lua_setfield(l, tt, key);
        } else {
            // lua_settable expects the key below the value, so the index is pushed first. For an
            // append to a table of length 2 the key is 3.
            lua_pushnumber(l, index > 0 ? index : static_cast<int>(lua_objlen(l, tt)) + 1);
            push_new_value(l);
            lua_settable(l, tt);
        }
        return 0;
    });
}

// A null value is stored as nil, which removes the field from a plain table.
void LuaState::set_string(Object* table, const char* key, const char* value) {
    store(table, key, 0, true, [value](lua_State* l) {
        if (value)
            lua_pushstring(l, value);
        else
            lua_pushnil(l);
    });
}
void LuaState::set_int(Object* table, const char* key, int value) {
    store(table, key, 0, false, [value](lua_State* l) { lua_pushnumber(l, value); });
}
void LuaState::set_float(Object* table, const char* key, float value) {
    store(table, key, 0, false, [value](lua_State* l) { lua_pushnumber(l, value); });
}
// The value goes to lua_Number straight from the unsigned type, so 4294967295 is stored as that
// number and not as -1.
void LuaState::set_uint(Object* table, const char* key, uint32_t value) {
    store(table, key, 0, false, [value](lua_State* l) { lua_pushnumber(l, static_cast<lua_Number>(value)); });
}
void LuaState::set_bool(Object* table, const char* key, bool value) {
    store(table, key, 0, false, [value](lua_State* l) { lua_pushboolean(l, value); });
}
void LuaState::set_object(Object* table, const char* key, Object* value) {
    store(table, key, 0, false, [this, value](lua_State* l) { push_value(l, value); });
}
void LuaState::set_object_at(Object* table, int index, Object* value) {
    // store reads any index below 1 as a request to append, so such an index has to stop here.
    if (index < 1)
        return;
    store(table, nullptr, index, false, [this, value](lua_State* l) { push_value(l, value); });
}
void LuaState::set_int_at(Object* table, int index, int value) {
    if (index < 1)
        return;
    store(table, nullptr, index, false, [value](lua_State* l) { lua_pushnumber(l, value); });
}
void LuaState::set_field_string(Object* table, const char* key, const char* value) { set_string(table, key, value); }
void LuaState::set_field_object(Object* table, const char* key, Object* value) { set_object(table, key, value); }
void LuaState::set_field_int(Object* table, const char* key, int value) { set_int(table, key, value); }
void LuaState::set_field_uint(Object* table, const char* key, uint32_t value) { set_uint(table, key, value); }
void LuaState::set_field_float(Object* table, const char* key, float value) { set_float(table, key, value); }
void LuaState::set_field_bool(Object* table, const char* key, bool value) { set_bool(table, key, value); }
// On a table with a metatable that does not hold the key, the nil goes through the protected write
// and can reach __newindex like any other value.
void LuaState::clear_field(Object* table, const char* key) {
    store(table, key, 0, false, [](lua_State* l) { lua_pushnil(l); });
}
// A null key together with index 0 selects the append form of store. A null value appends nil,
// which adds no element to a plain table.
void LuaState::append_string(Object* table, const char* value) {
    store(table, nullptr, 0, true, [value](lua_State* l) {
        if (value)
            lua_pushstring(l, value);
        else
            lua_pushnil(l);
    });
}
void LuaState::append_object(Object* table, Object* value) {
    store(table, nullptr, 0, false, [this, value](lua_State* l) { push_value(l, value); });
}

// Returns an empty Object when the key is null, the stack cannot grow, the target cannot be
// indexed or the protected read fails; a caller cannot tell these cases apart.
Object LuaState::get(Object* table, const char* key) {
    lua_State* L = frame_->L;
    if (!key || !lua_checkstack(L, 3))
        return Object();
    push_value(L, table);
    int t = lua_gettop(L);
    if (plain_table(L, t)) {
        lua_getfield(L, t, key);
        // The table is taken out from under the value, so that take_reference finds the value on
        // top and leaves the stack balanced.
        lua_remove(L, t);
        return take_reference(L);
    }
    bool target = indexable(L, t);
    lua_settop(L, t - 1);
    if (!target)
        return Object();
    // An __index metamethod may run here and raise an error. On success protect leaves the one
    // result on L for take_reference.
    if (!protect(1, [&](lua_State* l) {
            push_value(l, table);
            lua_getfield(l, -1, key);
            return 1;
        }))
        return Object();
    return take_reference(L);
}

// Unlike the indexed setters this accepts any index: 0 and negative numbers are ordinary table
// keys and are looked up as such.
Object LuaState::get_at(Object* table, int index) {
    lua_State* L = frame_->L;
    if (!lua_checkstack(L, 3))
        return Object();
    push_value(L, table);
    int t = lua_gettop(L);
    if (plain_table(L, t)) {
        lua_rawgeti(L, t, index);
        lua_remove(L, t);
        return take_reference(L);
    }
    bool target = indexable(L, t);
    lua_settop(L, t - 1);
    if (!target)
        return Object();
    if (!protect(1, [&](lua_State* l) {
            push_value(l, table);
            lua_pushnumber(l, index);
            lua_gettable(l, -2);
            return 1;
        }))
        return Object();
    return take_reference(L);
}

// Gives a registry reference to the key's string, so that later lookups can push it without making
// it again. LUA_NOREF means that no reference could be had, and the caller must then use the
// ordinary write. The key must not be null.
int LuaState::key_reference(const char* key) {
    for (const auto& [text, reference] : field_keys_)
        if (text == key)
            return reference;
    // The list is searched from the front on every call and its entries are not removed here, so
    // its size is capped. Keys beyond the cap still work, but without a cached string.
    if (field_keys_.size() >= kMaxFieldKeys)
        return LUA_NOREF;
    int reference = LUA_NOREF;
    protect(0, [&](lua_State* l) {
        lua_pushstring(l, key);
        reference = luaL_ref(l, LUA_REGISTRYINDEX);
        return 0;
    });
    // If the protected call failed, the reference is still LUA_NOREF. Nothing is cached then, and
    // a later call with the same key tries again.
    if (reference == LUA_NOREF || reference == LUA_REFNIL)
        return LUA_NOREF;
    field_keys_.emplace_back(key, reference);
    return reference;
}

void LuaState::set_fields_float(Object* table, int count, const char* const* keys, const float* values) {
    if (count <= 0 || !keys || !values)
        return;
    // The common case (an object's table, its fields there already): each
    // field is looked up and written raw with its key string made once, as
    // a write over a held field is, and the metatable is not touched; the
    // fields it does not hold yet go the checked way.
    constexpr int kMostAtOnce = 32;
    int references[kMostAtOnce];
    // More than 32 fields do not fit the bits of the missing mask, so a larger count skips the
    // fast way altogether.
    const int fast = count <= kMostAtOnce ? count : 0;
    // key_reference may make a protected call, so all the keys are resolved before the table is
    // pushed and the raw loop begins.
    for (int i = 0; i < fast; ++i)
        references[i] = keys[i] ? key_reference(keys[i]) : LUA_NOREF;
    lua_State* L = frame_->L;
    // Bit i is set when field i still has to go through set_float. With three keys of which only
    // the second is not held, the mask ends as 2 and only keys[1] is written again below.
    std::uint32_t missing = 0;
    if (fast > 0 && lua_checkstack(L, 4)) {
        push_value(L, table);
        const int t = lua_gettop(L);
        const bool is_table = lua_istable(L, t);
        for (int i = 0; i < fast; ++i) {
            if (!is_table || references[i] == LUA_NOREF) {
                missing |= 1u << i;
                continue;
            }
            lua_rawgeti(L, LUA_REGISTRYINDEX, references[i]);
            // lua_rawget replaces the key on top with the value it finds, so it gets a copy; the
            // original key stays for the lua_rawset below.
            lua_pushvalue(L, -1);
            lua_rawget(L, t);
            const bool held = !lua_isnil(L, -1);
            lua_pop(L, 1);
            if (!held) {
                // The field is not held, so the saved key is dropped to bring the top back to the
                // table before the next round.
                lua_pop(L, 1);
                missing |= 1u << i;
                continue;
            }
            lua_pushnumber(L, values[i]);
            lua_rawset(L, t);
        }
        lua_settop(L, t - 1);
    } else {
        // The fast loop did not run, so every field counts as missing.
        missing = ~0u;
    }
    // Null keys are skipped. The test for i >= kMostAtOnce comes before the shift, because
    // shifting a 32-bit value by 32 or more is undefined.
    for (int i = 0; i < count; ++i)
        if (keys[i] && (i >= kMostAtOnce || (missing & (1u << i))))
            set_float(table, keys[i], values[i]);
}

// Writes floats[0] to index 1, floats[1] to index 2 and so on. Elements of the table beyond count
// keep their values.
void LuaState::set_floats(Object* array, int count, const float* floats) {
    if (count <= 0 || !floats)
        return;
    lua_State* L = frame_->L;
    if (!lua_checkstack(L, 3))
        return;
    push_value(L, array);
    int t = lua_gettop(L);
    if (plain_table(L, t)) {
        for (int i = 0; i < count; ++i) {
            lua_pushnumber(L, floats[i]);
            lua_rawseti(L, t, i + 1);
        }
        lua_settop(L, t - 1);
        return;
    }
    bool target = indexable(L, t);
    lua_settop(L, t - 1);
    if (!target)
        return;
    // The whole loop shares one protected call. If a metamethod raises an error partway, the
    // elements before it stay written and the rest are not.
    protect(0, [&](lua_State* l) {
        push_value(l, array);
        for (int i = 0; i < count; ++i) {
            lua_pushnumber(l, i + 1);
            lua_pushnumber(l, floats[i]);
            lua_settable(l, -3);
        }
        return 0;
    });
}

void LuaState::get_floats(Object* array, int count, float* floats) {
    if (count <= 0 || !floats)
        return;
    // Zeroed before anything can fail, so the caller gets defined values even when the stack
    // cannot grow or the object is not a table.
    for (int i = 0; i < count; ++i)
        floats[i] = 0.0f;
    lua_State* L = frame_->L;
    if (!lua_checkstack(L, 3))
        return;
    push_value(L, array);
    int t = lua_gettop(L);
    // The reads are raw even with a metatable, so no __index runs and no protected call is needed.
    // Only real numbers count: reading three elements of {1.5, "2"} gives 1.5, 0 and 0.
    if (lua_istable(L, t)) {
        for (int i = 0; i < count; ++i) {
            lua_rawgeti(L, t, i + 1);
            if (lua_type(L, -1) == LUA_TNUMBER)
                floats[i] = static_cast<float>(lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
    }
    lua_settop(L, t - 1);
}

// Follows the rules of get_floats for one element: a raw read, and 0 for anything that is not a
// number.
float LuaState::get_float_at(Object* table, int index) {
    float value = 0.0f;
    lua_State* L = frame_->L;
    if (!lua_checkstack(L, 3))
        return value;
    push_value(L, table);
    if (lua_istable(L, -1)) {
        lua_rawgeti(L, -1, index);
        if (lua_type(L, -1) == LUA_TNUMBER)
            value = static_cast<float>(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return value;
}

// ---------------------------------------------------------------------------
// Conversions

namespace {

// Accepts a number, or a table whose raw "id" field is a number: 42 and {id = 42} both give 42,
// while the string "42" is refused. idx must not be relative to the top, since pushing the key
// would shift it. On false, out is left unset.
__attribute__((always_inline)) inline bool number_of(lua_State* L, int idx, int id_key, double& out, int type) {
    if (type == LUA_TNUMBER) {
        out = lua_tonumber(L, idx);
        return true;
    }
    if (type == LUA_TTABLE) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, id_key);
        lua_rawget(L, idx);
        bool ok = lua_type(L, -1) == LUA_TNUMBER;
        if (ok)
            out = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return ok;
    }
    return false;
}

}  // namespace

inline bool LuaState::number_value(Object* value, double& out) {
    lua_State* L = frame_->L;
    // An argument of the running call is read where it lies (the "id" read
    // takes two slots, known free).
    int idx, type;
    if (frame_->room >= 2 && argument_index(value, L, idx, type))
        return number_of(L, idx, id_key_, out, type);
    // Any other value is pushed as a copy and popped again after the read.
    if (!lua_checkstack(L, 3))
        return false;
    push_value(L, value);
    const int top = lua_gettop(L);
    bool ok = number_of(L, top, id_key_, out, lua_type(L, top));
    lua_pop(L, 1);
    return ok;
}

// The fallback is returned when the value is neither a number nor a table with a numeric id; d is
// read only after number_value has filled it.
uint32_t LuaState::to_uint(Object* value, uint32_t fallback) {
    double d;
    return number_value(value, d) ? number_to_uint(d) : fallback;
}

int LuaState::to_int(Object* value, int fallback) {
    double d;
    return number_value(value, d) ? number_to_int(d) : fallback;
}

// Takes the same values as number_value, so a table {id = 7} gives 7.0f, but it always works on a
// pushed copy.
float LuaState::to_float(Object* value, float fallback) {
    lua_State* L = frame_->L;
    if (!lua_checkstack(L, 3))
        return fallback;
    push_value(L, value);
    double d;
    const int top = lua_gettop(L);
    bool ok = number_of(L, top, id_key_, d, lua_type(L, top));
    lua_pop(L, 1);
    return ok ? static_cast<float>(d) : fallback;
}

// Only a real boolean counts. Lua's own truth rule is not applied, so nil, 0 and strings all give
// the fallback.
bool LuaState::to_bool(Object* value, bool fallback) {
    lua_State* L = frame_->L;
    if (!lua_checkstack(L, 1))
        return fallback;
    push_value(L, value);
    bool result = lua_type(L, -1) == LUA_TBOOLEAN ? lua_toboolean(L, -1) != 0 : fallback;
    lua_pop(L, 1);
    return result;
}

// A full userdata gives the address of its block, a light one the pointer it holds. What lies
// behind the pointer is not checked, so the caller has to know the kind of value.
void* LuaState::to_userdata(Object* value, void* fallback) {
    lua_State* L = frame_->L;
    if (!lua_checkstack(L, 1))
        return fallback;
    push_value(L, value);
    int type = lua_type(L, -1);
    void* result = (type == LUA_TUSERDATA || type == LUA_TLIGHTUSERDATA) ? lua_touserdata(L, -1) : fallback;
    lua_pop(L, 1);
    return result;
}

const char* LuaState::to_string(Object* value, const char* fallback) {
    lua_State* L = frame_->L;
    // A null fallback becomes an empty string, so the result can be used without a null check.
    const char* result = fallback ? fallback : "";
    if (!lua_checkstack(L, 1))
        return result;
    push_value(L, value);
    if (lua_type(L, -1) == LUA_TSTRING) {
        // The string stays alive in the registry as long as the reference.
        result = lua_tostring(L, -1);
    } else if (lua_type(L, -1) == LUA_TNUMBER) {
        // lua_tostring would turn the stack copy into a new Lua string that nothing keeps alive
        // after the pop. The text goes into the number ring instead and lasts only as long as its
        // buffer there.
        result = number_text(lua_tonumber(L, -1));
    }
    lua_pop(L, 1);
    return result;
}

namespace {
int type_of(LuaState* state, Object* value) {
    lua_State* L = state->L();
    if (!lua_checkstack(L, 1))
        return LUA_TNONE;
    state->push_value(L, value);
    int type = lua_type(L, -1);
    lua_pop(L, 1);
    return type;
}
}  // namespace

bool LuaState::is_table(Object* value) { return type_of(this, value) == LUA_TTABLE; }
bool LuaState::is_function(Object* value) { return type_of(this, value) == LUA_TFUNCTION; }
bool LuaState::is_number(Object* value) { return type_of(this, value) == LUA_TNUMBER; }
bool LuaState::is_string(Object* value) { return type_of(this, value) == LUA_TSTRING; }
bool LuaState::is_nil(Object* value) {
    int type = type_of(this, value);
    return type == LUA_TNIL || type == LUA_TNONE;
}

// lua_objlen runs no __len metamethod. A string gives its length in bytes, and a table with holes
// may give any of its borders.
int LuaState::length(Object* table) {
    lua_State* L = frame_->L;
    if (!lua_checkstack(L, 1))
        return 0;
    push_value(L, table);
    int type = lua_type(L, -1);
    int n = (type == LUA_TTABLE || type == LUA_TSTRING) ? static_cast<int>(lua_objlen(L, -1)) : 0;
    lua_pop(L, 1);
    return n;
}

void LuaState::set_metatable(Object* value, Object* table) {
    lua_State* L = frame_->L;
    if (!lua_checkstack(L, 2))
        return;
    push_value(L, value);
    int type = lua_type(L, -1);
    // Values of other types are skipped, because Lua keeps one metatable for the whole type there
    // and setting it would affect every value of that type.
    if (type == LUA_TTABLE || type == LUA_TUSERDATA) {
        push_value(L, table);
        // Anything but a table stands for no metatable, so the one in place is removed.
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            lua_pushnil(L);
        }
        lua_setmetatable(L, -2);
    }
    lua_pop(L, 1);
}

// ---------------------------------------------------------------------------
// Traversal and copies

bool LuaState::next(Object* table, Object* key, Object* value) {
    // One step of a traversal: a nil key starts it, and the key handed back is passed in again for
    // the next step. lua_next raises an error for a key it cannot find, hence the protected call.
    // At the end or on failure, key and value keep their contents. Adding fields to the table
    // between steps makes the traversal undefined.
    lua_State* L = frame_->L;
    bool found = false;
    if (!protect(2, [&](lua_State* l) {
            push_value(l, table);
            if (lua_istable(l, -1)) {
                push_value(l, key);
                if (lua_next(l, -2)) {
                    found = true;
                    return 2;
                }
            }
            // Two values are returned in every case, so the code after protect always knows how
            // many to pop; found tells the end of the table from a real pair.
            lua_pushnil(l);
            lua_pushnil(l);
            return 2;
        }))
        return false;
    if (!found) {
        lua_pop(L, 2);
        return false;
    }
    // The value lies above the key, so it has to be taken first.
    Object v = take_reference(L);
    Object k = take_reference(L);
    if (value)
        *value = std::move(v);
    if (key)
        *key = std::move(k);
    return true;
}

// Copies raw and one level deep: nested tables are shared, and fields that only the target has
// stay. With flag 1, string keys that begin with the prefix are left out, so prefix "_" skips "_x"
// but copies "x" and the number key 1.
void LuaState::copy_fields(Object* from, Object* to, int flag, const char* prefix) {
    size_t prefix_length = prefix ? std::strlen(prefix) : 0;
    protect(0, [&](lua_State* l) {
        push_value(l, from);
        push_value(l, to);
        int source = lua_gettop(l) - 1, target = lua_gettop(l);
        if (!lua_istable(l, source) || !lua_istable(l, target) || lua_rawequal(l, source, target))
            return 0;
        lua_pushnil(l);
        while (lua_next(l, source)) {
            bool skip = false;
            // The key must be a real string before lua_tolstring sees it. On a number key that
            // call would change the key in place and confuse lua_next.
            if (flag == 1 && prefix_length > 0 && lua_type(l, -2) == LUA_TSTRING) {
                size_t length = 0;
                const char* name = lua_tolstring(l, -2, &length);
                skip = length >= prefix_length && std::memcmp(name, prefix, prefix_length) == 0;
            }
            if (skip) {
                lua_pop(l, 1);
                continue;
            }
            // Turns key, value into key, key, value. lua_rawset pops the upper two and leaves the
            // key that lua_next needs for the next round.
            lua_pushvalue(l, -2);
            lua_insert(l, -2);
            lua_rawset(l, target);
        }
        return 0;
    });
}

// Empties the table in place, so every holder of it sees it empty. Its metatable stays, and raw
// writes keep __newindex from running.
void LuaState::reset_table(Object* target) {
    protect(0, [&](lua_State* l) {
        push_value(l, target);
        int t = lua_gettop(l);
        if (!lua_istable(l, t))
            return 0;
        lua_pushnil(l);
        while (lua_next(l, t)) {
            lua_pop(l, 1);
            // lua_rawset consumes the key it is given, so it gets a copy and the original stays
            // for lua_next.
            lua_pushvalue(l, -1);
            lua_pushnil(l);
            lua_rawset(l, t);  // clearing an existing field keeps the traversal valid
        }
        return 0;
    });
}

namespace {

// Bounds the C recursion of copy_pairs. assign starts at depth 1, and at depth 100 nested tables
// are no longer copied but stored as the same table.
constexpr int kMaxCopyDepth = 100;

// dst[k] = src[k] for every pair; with deep, nested tables become copies,
// each source table copied once (memo maps source -> copy), so shared
// sub-tables stay shared and cycles stay cycles.
void copy_pairs(lua_State* L, int dst, int src, int memo, bool deep, int depth) {
    // Raises a Lua error when the stack cannot grow, so copy_pairs may only run inside a protected
    // call. Each level of the recursion reserves its own slots.
    luaL_checkstack(L, 6, "table copy");
    lua_pushnil(L);
    while (lua_next(L, src)) {
        if (deep && lua_istable(L, -1) && depth < kMaxCopyDepth) {
            int value = lua_gettop(L);
            lua_pushvalue(L, value);
            lua_rawget(L, memo);
            if (lua_isnil(L, -1)) {
                lua_pop(L, 1);
                // The copy starts without a metatable, and the one on the source table is not
                // carried over. Tables used as keys are not copied either.
                lua_newtable(L);
                int copy = lua_gettop(L);
                // The copy is entered in memo before it is filled. A table that contains itself
                // then finds its own copy, where otherwise the recursion would go on to the depth
                // limit.
                lua_pushvalue(L, value);
                lua_pushvalue(L, copy);
                lua_rawset(L, memo);
                copy_pairs(L, copy, value, memo, deep, depth + 1);
            }
            // Whether found in memo or just made, the copy takes the place of the original value,
            // so the stack holds key and value again as in the shallow case.
            lua_replace(L, value);
        }
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, dst);
    }
}

}  // namespace

// Merges the source into the target with raw writes: equal keys are overwritten, and other keys of
// the target stay. If either is not a table, or both are the same table, nothing happens.
void LuaState::assign(Object* target, Object* source, int deep) {
    protect(0, [&](lua_State* l) {
        push_value(l, target);
        push_value(l, source);
        int dst = lua_gettop(l) - 1, src = lua_gettop(l);
        if (!lua_istable(l, dst) || !lua_istable(l, src) || lua_rawequal(l, dst, src))
            return 0;
        lua_newtable(l);
        int memo = lua_gettop(l);
        // The source is entered in memo as already copied to the target. In a deep copy, a field
        // source.self that refers to the source therefore becomes target.self referring to the
        // target.
        lua_pushvalue(l, src);
        lua_pushvalue(l, dst);
        lua_rawset(l, memo);
        copy_pairs(l, dst, src, memo, deep != 0, 1);
        return 0;
    });
}

bool LuaState::test_filter(Object* filter, Object* value) {
    lua_State* L = frame_->L;
    if (!lua_checkstack(L, 1))
        return true;
    push_value(L, filter);
    int type = lua_type(L, -1);
    lua_pop(L, 1);
    // A value that cannot be a filter lets everything pass.
    if (type != LUA_TFUNCTION && type != LUA_TTABLE)
        return true;
    // Stays false if the filter raises an error, so a failing filter rejects the value.
    bool result = false;
    protect(0, [&](lua_State* l) {
        push_value(l, filter);
        // For a table, its "filter" field is what gets called, with the value as the only
        // argument. The field may be a function or something with a __call function in its
        // metatable; if it is neither, the value passes.
        if (lua_istable(l, -1)) {
            lua_getfield(l, -1, "filter");
            bool is_callable = lua_isfunction(l, -1);
            if (!is_callable && lua_getmetatable(l, -1)) {
                lua_getfield(l, -1, "__call");
                is_callable = lua_isfunction(l, -1);
                // Pops __call and the metatable, so the filter field is on top again, ready to be
                // called.
                lua_pop(l, 2);
            }
            if (!is_callable) {
                result = true;
                return 0;
            }
        }
        push_value(l, value);
        lua_call(l, 1, 1);
        result = lua_toboolean(l, -1) != 0;
        return 0;
    });
    return result;
}

}  // namespace OrvLua::detail
