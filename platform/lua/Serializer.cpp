// libOrvLua: the binary form of Lua values (network arguments, object
// messages, the scene undo list).
//
//   u32 kind        0 when written; the network code stores its message kind
//                   here and decoding ignores it
//   u8  'O', u8 1   format mark and version
//   value           one tagged value, then nothing: trailing bytes are refused
//
// Tags: 0 nil, 1 false, 2 true, 3 int32, 4 double, 5 string (u8 length),
// 6 string (u32 length), 7 table (key/value pairs until tag 8), 9 object
// reference (u8 width, width bytes of network id), 10 light userdata (u32;
// refused by deserialize_remote, which decodes what other processes sent).
// All words little-endian. Tables nest at most kMaxDepth deep; a table met
// again while it is being written (a cycle) makes serialisation fail, a table
// met twice elsewhere is written twice.
//
// The reader works on [begin, end) and checks the bytes left before every read,
// so a truncated or hostile buffer gives an invalid value and is never read
// past; keys that Lua cannot store (nil, NaN) and unknown tags fail too.
#include <cmath>
#include <cstring>

#include "LuaState.h"
#include "OrvLua/CallMessage.h"
#include "OrvLua/Object.h"

namespace OrvLua::detail {

namespace {

constexpr int kMaxDepth = 100;
constexpr uint8_t kMark = 'O';
constexpr uint8_t kVersion = 1;

enum Tag : uint8_t {
    kNil = 0,
    kFalse = 1,
    kTrue = 2,
    kInt32 = 3,
    kDouble = 4,
    kShortString = 5,
    kLongString = 6,
    kTable = 7,
    kTableEnd = 8,
    kObjectRef = 9,
    kLightUserdata = 10,
};

struct Writer {
    std::vector<char>& out;
    void byte(uint8_t b) { out.push_back(static_cast<char>(b)); }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            byte(static_cast<uint8_t>(v >> (8 * i)));
    }
    void u64(uint64_t v, int width) {
        for (int i = 0; i < width; ++i)
            byte(static_cast<uint8_t>(v >> (8 * i)));
    }
    void bytes(const char* p, size_t n) { out.insert(out.end(), p, p + n); }
};

struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    bool has(size_t n) const { return static_cast<size_t>(end - p) >= n; }
    bool byte(uint8_t& b) {
        if (!has(1))
            return false;
        b = *p++;
        return true;
    }
    bool u32(uint32_t& v) {
        if (!has(4))
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(p[i]) << (8 * i);
        p += 4;
        return true;
    }
    bool u64(uint64_t& v, int width) {
        if (width < 1 || width > 8 || !has(static_cast<size_t>(width)))
            return false;
        v = 0;
        for (int i = 0; i < width; ++i)
            v |= static_cast<uint64_t>(p[i]) << (8 * i);
        p += width;
        return true;
    }
};

struct Encoder {
    LuaState* state;
    lua_State* L;
    Writer w;
    int active;  // table of the tables being written (cycle check)

    // Writes the value at idx (absolute).
    bool value(int idx, int depth) {
        switch (lua_type(L, idx)) {
            case LUA_TNIL:
                w.byte(kNil);
                return true;
            case LUA_TBOOLEAN:
                w.byte(lua_toboolean(L, idx) ? kTrue : kFalse);
                return true;
            case LUA_TNUMBER: {
                double d = lua_tonumber(L, idx);
                if (d >= -2147483648.0 && d <= 2147483647.0 && d == std::floor(d) && !(d == 0 && std::signbit(d))) {
                    w.byte(kInt32);
                    w.u32(static_cast<uint32_t>(static_cast<int32_t>(d)));
                } else {
                    uint64_t bits;
                    std::memcpy(&bits, &d, sizeof bits);
                    w.byte(kDouble);
                    w.u64(bits, 8);
                }
                return true;
            }
            case LUA_TSTRING: {
                size_t length = 0;
                const char* s = lua_tolstring(L, idx, &length);
                if (length > 0xFFFFFFFFu)
                    return false;
                if (length < 256) {
                    w.byte(kShortString);
                    w.byte(static_cast<uint8_t>(length));
                } else {
                    w.byte(kLongString);
                    w.u32(static_cast<uint32_t>(length));
                }
                w.bytes(s, length);
                return true;
            }
            case LUA_TLIGHTUSERDATA: {
                uintptr_t v = reinterpret_cast<uintptr_t>(lua_touserdata(L, idx));
                if (v > 0xFFFFFFFFu)
                    return false;  // only handles, never addresses
                w.byte(kLightUserdata);
                w.u32(static_cast<uint32_t>(v));
                return true;
            }
            case LUA_TTABLE:
                return table(idx, depth);
            default:  // functions, threads, full userdata
                return false;
        }
    }

    // A synchronised instance table becomes an object reference when the
    // packer knows it.
    bool object_reference(int idx) {
        if (!state->packer_)
            return false;
        lua_rawgeti(L, LUA_REGISTRYINDEX, state->synced_key_);
        lua_rawget(L, idx);
        bool synced = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
        lua_pop(L, 1);
        if (!synced)
            return false;
        lua_rawgeti(L, LUA_REGISTRYINDEX, state->id_key_);
        lua_rawget(L, idx);
        bool has_id = lua_type(L, -1) == LUA_TNUMBER;
        double id = has_id ? lua_tonumber(L, -1) : 0;
        lua_pop(L, 1);
        if (!has_id)
            return false;
        uint32_t network_id = 0;
        try {
            network_id = state->packer_(static_cast<uint32_t>(static_cast<uint64_t>(truncate_number(id))),
                                        state->packer_context_);
        } catch (...) {
            network_id = 0;
        }
        if (network_id == 0)
            return false;
        w.byte(kObjectRef);
        w.byte(static_cast<uint8_t>(state->pack_size_));
        w.u64(network_id, state->pack_size_);
        return true;
    }

    bool table(int idx, int depth) {
        if (depth >= kMaxDepth || !lua_checkstack(L, 6))
            return false;
        if (object_reference(idx))
            return true;
        lua_pushvalue(L, idx);
        lua_rawget(L, active);
        bool cycle = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (cycle)
            return false;
        lua_pushvalue(L, idx);
        lua_pushboolean(L, 1);
        lua_rawset(L, active);

        w.byte(kTable);
        lua_pushnil(L);
        while (lua_next(L, idx)) {
            int v = lua_gettop(L), k = v - 1;
            if (!value(k, depth + 1) || !value(v, depth + 1)) {
                lua_pop(L, 2);
                return false;
            }
            lua_pop(L, 1);
        }
        w.byte(kTableEnd);

        lua_pushvalue(L, idx);
        lua_pushnil(L);
        lua_rawset(L, active);
        return true;
    }
};

struct Decoder {
    LuaState* state;
    lua_State* L;
    Reader r;
    bool allow_light_userdata;

    // Pushes one value; false (with whatever was pushed left for the caller to
    // drop) when the bytes do not form one.
    bool value(int depth, bool& table_end) {
        table_end = false;
        uint8_t tag;
        if (!r.byte(tag) || !lua_checkstack(L, 4))
            return false;
        switch (tag) {
            case kNil:
                lua_pushnil(L);
                return true;
            case kFalse:
            case kTrue:
                lua_pushboolean(L, tag == kTrue);
                return true;
            case kInt32: {
                uint32_t v;
                if (!r.u32(v))
                    return false;
                lua_pushnumber(L, static_cast<int32_t>(v));
                return true;
            }
            case kDouble: {
                uint64_t bits;
                if (!r.u64(bits, 8))
                    return false;
                double d;
                std::memcpy(&d, &bits, sizeof d);
                lua_pushnumber(L, d);
                return true;
            }
            case kShortString:
            case kLongString: {
                uint32_t length;
                if (tag == kShortString) {
                    uint8_t b;
                    if (!r.byte(b))
                        return false;
                    length = b;
                } else if (!r.u32(length)) {
                    return false;
                }
                if (!r.has(length))
                    return false;
                lua_pushlstring(L, reinterpret_cast<const char*>(r.p), length);
                r.p += length;
                return true;
            }
            case kLightUserdata: {
                uint32_t v;
                if (!r.u32(v) || !allow_light_userdata)
                    return false;
                lua_pushlightuserdata(L, reinterpret_cast<void*>(static_cast<uintptr_t>(v)));
                return true;
            }
            case kObjectRef: {
                uint8_t width;
                uint64_t id;
                if (!r.byte(width) || !r.u64(id, width))
                    return false;
                object_reference(id);
                return true;
            }
            case kTableEnd:
                table_end = true;
                return false;
            case kTable:
                return table(depth);
            default:
                return false;
        }
    }

    void object_reference(uint64_t id) {
        uint32_t ref = 0;
        if (state->unpacker_ && id <= 0xFFFFFFFFu) {
            try {
                ref = state->unpacker_(static_cast<uint32_t>(id), state->unpacker_context_);
            } catch (...) {
                ref = 0;
            }
        }
        Object probe(static_cast<int>(ref), false, state);
        if (ref >= 1 && ref <= 0x7FFFFFFFu) {
            state->push_value(L, &probe);
            if (lua_istable(L, -1))
                return;
            lua_pop(L, 1);
        }
        lua_pushnil(L);
    }

    // The pairs of a top-level table (its tag read), checked as table()
    // checks them; of the keys "self", "function" and "arguments" the value
    // replaces the slot at first, first + 1 or first + 2 (a later pair wins,
    // as in a table), every other pair is dropped.
    bool call_fields(int first) {
        static const char* const names[3] = {call_message::kSelf, call_message::kFunction, call_message::kArguments};
        for (;;) {
            bool end = false;
            if (!value(1, end))
                return end;
            const int type = lua_type(L, -1);
            if (type == LUA_TNIL || (type == LUA_TNUMBER && std::isnan(lua_tonumber(L, -1))))
                return false;
            bool unused;
            if (!value(1, unused))
                return false;
            int slot = -1;
            if (type == LUA_TSTRING) {
                size_t n = 0;
                const char* key = lua_tolstring(L, -2, &n);
                for (int i = 0; i < 3 && slot < 0; ++i)
                    if (n == std::strlen(names[i]) && std::memcmp(key, names[i], n) == 0)
                        slot = i;
            }
            if (slot >= 0)
                lua_replace(L, first + slot);
            else
                lua_pop(L, 1);
            lua_pop(L, 1);  // the key
        }
    }

    bool table(int depth) {
        if (depth >= kMaxDepth)
            return false;
        lua_newtable(L);
        int t = lua_gettop(L);
        for (;;) {
            bool end = false;
            if (!value(depth + 1, end)) {
                if (end)
                    return true;
                return false;
            }
            int type = lua_type(L, -1);
            if (type == LUA_TNIL)
                return false;
            if (type == LUA_TNUMBER && std::isnan(lua_tonumber(L, -1)))
                return false;
            bool unused;
            if (!value(depth + 1, unused))
                return false;
            lua_rawset(L, t);
        }
    }
};

}  // namespace

int LuaState::push_active_table(lua_State* L) {
    // A value written while another is (a hook that serialises) gets its own.
    if (serializing_ > 1) {
        lua_newtable(L);
        return lua_gettop(L);
    }
    if (active_tables_ == LUA_NOREF) {
        lua_newtable(L);
        lua_pushvalue(L, -1);
        active_tables_ = luaL_ref(L, LUA_REGISTRYINDEX);
    } else {
        lua_rawgeti(L, LUA_REGISTRYINDEX, active_tables_);
    }
    return lua_gettop(L);
}

bool LuaState::finish_serializing(bool ok, char*& data, uint32_t& length) {
    if (!ok || serial_.size() > 0xFFFFFFFFu) {
        // A failed value can leave tables marked: the next one starts afresh.
        if (active_tables_ != LUA_NOREF && !ok && serializing_ == 0) {
            luaL_unref(frame_->L, LUA_REGISTRYINDEX, active_tables_);
            active_tables_ = LUA_NOREF;
        }
        serial_.clear();
        return false;
    }
    data = serial_.data();
    length = static_cast<uint32_t>(serial_.size());
    return true;
}

bool LuaState::serialize(Object* value, char*& data, uint32_t& length) {
    data = nullptr;
    length = 0;
    serial_.clear();
    bool ok = false;
    ++serializing_;
    bool ran = protect(0, [&](lua_State* l) {
        const int active = push_active_table(l);
        push_value(l, value);
        Encoder e{this, l, Writer{serial_}, active};
        e.w.u32(0);
        e.w.byte(kMark);
        e.w.byte(kVersion);
        ok = e.value(lua_gettop(l), 0);
        return 0;
    });
    --serializing_;
    return finish_serializing(ran && ok, data, length);
}

bool LuaState::serialize_call(uint32_t self_id, const char* function_name, int first, char*& data, uint32_t& length) {
    data = nullptr;
    length = 0;
    serial_.clear();
    lua_State* L = frame_->L;
    const int from = frame_->base + (first > 1 ? first : 1);
    const int top = lua_gettop(L);
    const int count = top >= from ? top - from + 1 : 0;
    bool ok = false;
    // The arguments are the body's indices 1 .. count; the pairs are those
    // serialize writes of the message table, at the depths it writes them.
    ++serializing_;
    bool ran = protect_with(0, from, count, [&](lua_State* l) {
        const int active = push_active_table(l);
        Encoder e{this, l, Writer{serial_}, active};
        e.w.u32(0);
        e.w.byte(kMark);
        e.w.byte(kVersion);
        auto pair = [&](int depth) {
            const bool written = e.value(active + 1, depth) && e.value(active + 2, depth);
            lua_settop(l, active);
            return written;
        };
        e.w.byte(kTable);
        lua_pushstring(l, call_message::kSelf);
        lua_pushnumber(l, self_id);
        ok = pair(1);
        lua_pushstring(l, call_message::kFunction);
        lua_pushstring(l, function_name ? function_name : "");
        ok = ok && pair(1);
        lua_pushstring(l, call_message::kArguments);
        ok = ok && e.value(active + 1, 1);
        lua_settop(l, active);
        e.w.byte(kTable);
        for (int i = 1; ok && i <= count; ++i) {
            if (lua_isnil(l, i))
                continue;
            lua_pushnumber(l, i);
            lua_pushvalue(l, i);
            ok = pair(2);
        }
        lua_pushstring(l, call_message::kCount);
        lua_pushnumber(l, count);
        ok = ok && pair(2);
        e.w.byte(kTableEnd);
        e.w.byte(kTableEnd);
        return 0;
    });
    --serializing_;
    return finish_serializing(ran && ok, data, length);
}

bool LuaState::deserialize_call(const void* data, uint32_t length, Object& self, Object& function, Object& arguments) {
    if (!data || length < 7)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes[4] != kMark || bytes[5] != kVersion || bytes[6] != kTable)
        return false;
    lua_State* L = frame_->L;
    bool ok = false;
    bool ran = protect(3, [&](lua_State* l) {
        Decoder d{this, l, Reader{bytes + 7, bytes + length}, false};
        const int top = lua_gettop(l);
        lua_pushnil(l);
        lua_pushnil(l);
        lua_pushnil(l);
        ok = lua_checkstack(l, 8) && d.call_fields(top + 1) && d.r.p == d.r.end;
        lua_settop(l, top + 3);
        return 3;
    });
    if (!ran)
        return false;
    if (!ok) {
        lua_pop(L, 3);
        return false;
    }
    arguments = take_reference(L);
    function = take_reference(L);
    self = take_reference(L);
    return true;
}

Object LuaState::deserialize(const void* data, uint32_t length) { return decode(data, length, true); }

Object LuaState::deserialize_remote(const void* data, uint32_t length) { return decode(data, length, false); }

Object LuaState::decode(const void* data, uint32_t length, bool allow_light_userdata) {
    if (!data || length < 6)
        return Object();
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes[4] != kMark || bytes[5] != kVersion)
        return Object();
    lua_State* L = frame_->L;
    bool ok = false;
    bool ran = protect(1, [&](lua_State* l) {
        Decoder d{this, l, Reader{bytes + 6, bytes + length}, allow_light_userdata};
        int top = lua_gettop(l);
        bool end = false;
        ok = d.value(0, end) && d.r.p == d.r.end;
        if (!ok) {
            lua_settop(l, top);
            lua_pushnil(l);
        }
        return 1;
    });
    if (!ran)
        return Object();
    if (!ok) {
        lua_pop(L, 1);
        return Object();
    }
    return take_reference(L);
}

void LuaState::set_userdata_packer(UserdataPacker function, void* context) {
    packer_ = function;
    packer_context_ = context;
}

void LuaState::set_userdata_unpacker(UserdataPacker function, void* context) {
    unpacker_ = function;
    unpacker_context_ = context;
}

void LuaState::set_userdata_pack_size(int size) {
    // Network ids are 32-bit, so 4..8 bytes hold any of them.
    if (size >= 4 && size <= 8)
        pack_size_ = size;
}

}  // namespace OrvLua::detail
