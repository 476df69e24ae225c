// libOrvLua: the Lua state library over LuaJIT 2.1.
//
// One LuaState per new_state(). It owns the lua_State and everything in it:
// the registry references handed out as Objects, the closures registered for
// bound functions (deleted by their box's __gc, at the latest in lua_close),
// and the buffers behind the texts it returns. This file holds the state and
// its allocator, its values and references; Calls.cpp the call path (the
// protected calls, the trampolines of bound functions, the counted library
// functions); Errors.cpp what an error says and the line it becomes.
//
// Safety rules kept throughout the library:
// - Anything that can run Lua code (metamethods, calls, chunks, finalizers in
//   a collection step) or raise (allocation, invalid keys) runs inside
//   protect(), a lua_pcall of one cached C function with the traceback handler;
//   an error prints one line through StateCallbacks::print_error. Plain tables
//   without a metatable are read and written directly, since raw access cannot
//   raise anything but out-of-memory.
// - Scripts' finalizers never raise (newproxy's guard runs them protected),
//   and the memory bound holds only under protect(): what the library does
//   outside a protected call cannot fail for either.
// - Every callback into the engine is wrapped in try/catch: no C++ exception
//   leaves the library, and none crosses a Lua frame.
// - The "current frame" records the thread and arguments of the bound function
//   that is running, so the argument getters and pushers work on the right
//   stack, also inside coroutines; the trampoline saves and restores it.
// - Each reference is tracked: releasing one that is not live is ignored, so an
//   engine-side double release cannot corrupt the registry's free list.
#include "LuaState.h"
#include "StateParts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

extern "C" {
#include <lualib.h>
}

#include "OrvLua/Bind.h"
#include "OrvLua/Object.h"

namespace OrvLua::detail {

namespace {

// print: the arguments through tostring, joined by tabs, to the engine.
int lua_print(lua_State* L) {
    LuaState* state = upvalue_state(L);
    int n = lua_gettop(L);
    lua_getglobal(L, "tostring");
    int tostring = lua_gettop(L);
    int pieces = 0;
    for (int i = 1; i <= n; ++i) {
        luaL_checkstack(L, 3, "print");
        if (i > 1) {
            lua_pushliteral(L, "\t");
            ++pieces;
        }
        lua_pushvalue(L, tostring);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        if (!lua_isstring(L, -1))
            return luaL_error(L, "'tostring' must return a string to 'print'");
        ++pieces;
    }
    if (pieces == 0)
        lua_pushliteral(L, "");
    else
        lua_concat(L, pieces);
    state->print_line(lua_tostring(L, -1));
    return 0;
}

// Text chunks only. LuaJIT refuses a precompiled one with a message that
// names no file: the refusal says which file (or chunk) it was.
int load_text_chunk(lua_State* L, const char* data, size_t length, const char* name, const char* file = nullptr) {
    const int status = luaL_loadbufferx(L, data, length, name, "t");
    if (status != 0 && length > 0 && data[0] == '\x1b') {
        lua_pop(L, 1);
        const char* shown = file ? file : name[0] == '@' || name[0] == '=' ? name + 1 : name;
        lua_pushfstring(L, "%s: attempt to load chunk with wrong mode (precompiled bytecode; only Lua text is loaded)",
                        shown);
    }
    return status;
}

// loadfile(path): the file read through the engine, text only.
int lua_loadfile(lua_State* L) {
    LuaState* state = upvalue_state(L);
    const char* path = luaL_checkstring(L, 1);
    std::string bytes;
    if (!state->read_file(path, bytes)) {
        lua_pushnil(L);
        lua_pushfstring(L, "cannot read %s", path);
        return 2;
    }
    std::string chunk = std::string("@") + path;
    if (load_text_chunk(L, bytes.data(), bytes.size(), chunk.c_str()) != 0) {
        lua_pushnil(L);
        lua_insert(L, -2);
        return 2;
    }
    return 1;
}

int lua_dofile(lua_State* L) {
    lua_settop(L, 1);
    if (lua_loadfile(L) != 1)
        return lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
}

// load / loadstring: the original loader with the mode forced to text.
int lua_load_text(lua_State* L) {
    lua_settop(L, 2);
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_insert(L, 1);
    lua_pushliteral(L, "t");
    lua_call(L, 3, LUA_MULTRET);
    return lua_gettop(L);
}

void push_cfunction_with_state(lua_State* L, lua_CFunction f, LuaState* state) {
    lua_pushlightuserdata(L, state);
    lua_pushcclosure(L, f, 1);
}

// A finalizer's error is not its own: LuaJIT raises it from whatever
// allocation ran the collector, which may be inside the engine, another
// script's code or a compiled trace's exit (where the unwinder crashes).
// The scripts' one way to a finalizer, newproxy(true), therefore gives each
// proxy a metatable of its own whose "__gc" calls the script's protected;
// the script sees and writes a stand-in table, whose other fields reach the
// proxy's metatable as they are written.
constexpr char kGuardedProxies[] = R"lua(
local newproxy, getmetatable, setmetatable, rawset, xpcall, traceback, report = ...
return function(base)
    local proxy = newproxy(base)
    if base ~= true then
        return proxy
    end
    local real = getmetatable(proxy)
    local fields = {}
    rawset(real, "__gc", function(self)
        local finalizer = fields.__gc
        if finalizer ~= nil then
            local ok, message = xpcall(finalizer, traceback, self)
            if not ok then
                report(message)
            end
        end
    end)
    rawset(real, "__metatable", setmetatable({}, {
        __index = fields,
        __newindex = function(_, key, value)
            fields[key] = value
            if key ~= "__gc" and key ~= "__metatable" then
                rawset(real, key, value)
            end
        end,
        __metatable = false,
    }))
    return proxy
end
)lua";

// The guard's report: the error line of a finalizer that failed.
int report_finalizer_error(lua_State* L) {
    upvalue_state(L)->report_error(L);
    return 0;
}

}  // namespace

LuaState::LuaState(StateCallbacks* callbacks) : call_limit(kMaxNesting), callbacks_(callbacks) {}

LuaState::~LuaState() {
    if (!main_)
        return;
    // The finalizers lua_close runs are the engine's last: no bound holds
    // for them and no hook stops them.
    lift_memory_bound();
    lua_close(main_);
}

bool LuaState::open() {
    main_ = luaL_newstate();
    if (!main_)
        return false;
    lua_State* L = main_;
    // LuaJIT's allocator stays (it is faster than the C library's); every
    // call goes through the bound first. What the state already holds is
    // counted from here on.
    base_alloc_ = lua_getallocf(L, &base_alloc_data_);
    memory_in_use_ = static_cast<uint64_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0);
    lua_setallocf(L, bounded_alloc, this);
    frame_->L = L;
    frame_->held_base = held_numbers;

    // The libraries of the sandboxed language. jit is opened only because it
    // switches the compiler on; its table is not left reachable.
    static const lua_CFunction libraries[] = {luaopen_base, luaopen_table, luaopen_string, luaopen_math,
                                              luaopen_bit,  luaopen_os,    luaopen_jit};
    for (lua_CFunction open_library : libraries) {
        lua_pushcfunction(L, open_library);
        if (lua_pcall(L, 0, 0, 0) != 0)
            return false;
    }
    lua_pushnil(L);
    lua_setglobal(L, "jit");

    // os keeps only its clock and calendar functions.
    lua_getglobal(L, "os");
    lua_newtable(L);
    for (const char* name : {"clock", "time", "date", "difftime"}) {
        lua_getfield(L, -2, name);
        lua_setfield(L, -2, name);
    }
    lua_setglobal(L, "os");
    lua_pop(L, 1);

    // print, loadfile and dofile go through the engine; load and loadstring
    // accept text only.
    push_cfunction_with_state(L, lua_print, this);
    lua_setglobal(L, "print");
    push_cfunction_with_state(L, lua_loadfile, this);
    lua_setglobal(L, "loadfile");
    push_cfunction_with_state(L, lua_dofile, this);
    lua_setglobal(L, "dofile");
    lua_getglobal(L, "load");
    lua_pushlightuserdata(L, this);
    lua_insert(L, -2);
    lua_pushcclosure(L, lua_load_text, 2);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "load");
    lua_setglobal(L, "loadstring");

    // Every function that calls back into Lua from C runs counted (the
    // engine's own bound functions are counted by the trampoline).
    for (const char* name : {"print", "dofile", "load", "loadstring"}) {
        lua_getglobal(L, name);
        push_counted(L, this);
        lua_setglobal(L, name);
    }
    count_library_function(L, this, "string", "gsub");
    count_library_function(L, this, "table", "sort");
    count_library_function(L, this, "coroutine", "resume");
    count_library_function(L, this, "coroutine", "wrap", nested_wrap);

    lua_pushcfunction(L, traceback_function);
    traceback_ = luaL_ref(L, LUA_REGISTRYINDEX);

    if (luaL_loadbuffer(L, kGuardedProxies, sizeof kGuardedProxies - 1, "=newproxy") != 0)
        return false;
    for (const char* name : {"newproxy", "getmetatable", "setmetatable", "rawset", "xpcall"})
        lua_getglobal(L, name);
    lua_rawgeti(L, LUA_REGISTRYINDEX, traceback_);
    push_cfunction_with_state(L, report_finalizer_error, this);
    if (lua_pcall(L, 7, 1, 0) != 0)
        return false;
    lua_setglobal(L, "newproxy");
    lua_pushcfunction(L, thunk_function);
    thunk_ = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_newtable(L);
    lua_pushcfunction(L, box_gc);
    lua_setfield(L, -2, "__gc");
    box_metatable_ = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushliteral(L, "id");
    id_key_ = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushliteral(L, "__synced");
    synced_key_ = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushliteral(L, "__call");
    call_key_ = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_settop(L, 0);
    return true;
}

// ---------------------------------------------------------------------------
// References and errors

void LuaState::push_value(lua_State* L, const Object* value) const {
    if (!value || value->reference < 1 || value->connector != this) {
        lua_pushnil(L);
    } else if (value->reference < Object::kArgumentSlot) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, value->reference);
    } else {
        // An argument named in place: its stack slot while its call's frame
        // is the running one, else its pinned reference. One whose call has
        // returned (a record kept past its call) reads as nil.
        const int n = value->reference - Object::kArgumentSlot;
        const Argument* argument = n < argument_count_ ? &arguments_[n] : nullptr;
        if (argument && argument->pinned > 0) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, argument->pinned);
        } else if (argument && argument->pinned == 0 && argument->nesting == nesting && argument->L == L) {
            lua_pushvalue(L, argument->index);
        } else if (argument && argument->pinned == 0 && argument->nesting == nesting &&
                   lua_checkstack(argument->L, 1)) {
            lua_pushvalue(argument->L, argument->index);
            lua_xmove(argument->L, L, 1);
        } else {
            lua_pushnil(L);
        }
    }
}

Object LuaState::arg_value(int index) {
    lua_State* L = frame_->L;
    const int idx = frame_->base + index;
    const int type = idx >= 1 ? lua_type(L, idx) : LUA_TNONE;
    if (type == LUA_TNONE || type == LUA_TNIL)
        return Object();
    // Outside a bound call there is no frame to name it in.
    const int reference = frame_->box ? name_argument(L, idx, type) : 0;
    if (reference == 0)
        return arg_object(index, nullptr);
    return Object(reference, false, this);
}

void LuaState::pin_arguments_now() {
    int first_left = argument_count_;
    for (int i = unpinned_; i < argument_count_; ++i) {
        Argument& argument = arguments_[i];
        if (argument.pinned)
            continue;
        // Only the running call's own arguments are reachable by index; an
        // outer call's (Lua run without pinning, a finalizer say) waits.
        if (argument.nesting != nesting) {
            first_left = std::min(first_left, i);
            continue;
        }
        // -1: no reference could be taken; it reads as nil from now on.
        argument.pinned = -1;
        if (!lua_checkstack(argument.L, 1))
            continue;
        lua_pushvalue(argument.L, argument.index);
        Object held = take_reference(argument.L);
        if (held.reference >= 1) {
            argument.pinned = held.reference;
            ++pinned_count_;
        }
        held.owned = false;  // given back by drop_arguments
    }
    unpinned_ = first_left;
}

void LuaState::drop_pinned_arguments(int from) {
    for (int i = from; i < argument_count_; ++i) {
        if (arguments_[i].pinned > 0) {
            Object held(arguments_[i].pinned, true, this);
            release(&held);
            --pinned_count_;
        }
    }
    argument_count_ = from;
    if (unpinned_ > from)
        unpinned_ = from;
}

Object LuaState::take_reference(lua_State* L) {
    int ref;
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);  // as luaL_ref: nil takes no slot
        return Object(-1, true, this);
    }
    if (!spare_refs_.empty()) {
        ref = spare_refs_.back();
        spare_refs_.pop_back();
        lua_rawseti(L, LUA_REGISTRYINDEX, ref);
    } else {
        ref = luaL_ref(L, LUA_REGISTRYINDEX);
        if (ref < 1)
            return Object(-1, true, this);
        // Room for every slot to come back, so release never allocates.
        ++slots_taken_;
        if (spare_refs_.capacity() < slots_taken_)
            spare_refs_.reserve(slots_taken_ * 2);
    }
    if (static_cast<size_t>(ref) >= live_.size())
        live_.resize(static_cast<size_t>(ref) * 2 + 16, 0);
    live_[ref] = 1;
    ++live_count_;
    return Object(ref, true, this);
}

void LuaState::release(Object* value) {
    if (!value)
        return;
    int ref = value->reference;
    if (value->owned && value->connector == this && ref >= 1 && static_cast<size_t>(ref) < live_.size() && live_[ref]) {
        live_[ref] = 0;
        --live_count_;
        // The slot is kept for the next reference instead of going back to
        // luaL_ref's free list (two table reads and writes each way): it
        // holds false meanwhile, never nil, so the registry's array part has
        // no hole that luaL_ref could hand to someone else.
        lua_pushboolean(frame_->L, 0);
        lua_rawseti(frame_->L, LUA_REGISTRYINDEX, ref);
        spare_refs_.push_back(ref);
    }
    value->reference = -1;
    value->owned = false;
}

int LuaState::live_references() { return live_count_; }

void* LuaState::native_handle() { return main_; }

bool LuaState::read_file(const char* path, std::string& out) {
    FileBuffer buffer;
    bool ok = false;
    try {
        ok = callbacks_->load_file(path ? path : "", buffer);
        if (ok) {
            out.assign(buffer.data ? buffer.data : "", buffer.data ? buffer.size : 0);
            callbacks_->release_file(const_cast<char*>(buffer.data));
        }
    } catch (...) {
        ok = false;
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Chunks

bool LuaState::prepare_chunk(lua_State* L, const char* data, size_t length, const char* chunk_name, const char* file) {
    std::string name = chunk_name ? chunk_name : "?";
    if (name.empty() || (name[0] != '@' && name[0] != '='))
        name.insert(0, "@");
    return load_text_chunk(L, data ? data : "", data ? length : 0, name.c_str(), file) == 0;
}

Object LuaState::run_text(const char* data, size_t length, const char* chunk_name, bool* ok, const char* file) {
    lua_State* L = frame_->L;
    bool ran = protect(1, [&](lua_State* l) {
        if (!prepare_chunk(l, data, length, chunk_name, file))
            lua_error(l);
        lua_call(l, 0, 1);
        return 1;
    });
    if (ok)
        *ok = ran;
    if (!ran)
        return Object(-1, true, this);
    return take_reference(L);
}

bool LuaState::run_file(const char* path, const char* chunk_name) {
    std::string bytes;
    if (!read_file(path, bytes)) {
        print_error_line(std::string("lua error: cannot read \"") + (path ? path : "") + "\"");
        return false;
    }
    bool ok = false;
    Object result = run_text(bytes.data(), bytes.size(), chunk_name ? chunk_name : path, &ok, path);
    return ok;
}

Object LuaState::run_file_result(const char* path, const char* chunk_name) {
    std::string bytes;
    if (!read_file(path, bytes)) {
        print_error_line(std::string("lua error: cannot read \"") + (path ? path : "") + "\"");
        return Object(-1, true, this);
    }
    return run_text(bytes.data(), bytes.size(), chunk_name ? chunk_name : path, nullptr, path);
}

Object LuaState::load_buffer(const char* data, uint32_t length, const char* chunk_name) {
    return run_text(data, length, chunk_name, nullptr);
}

Object LuaState::load_data(const char* data, uint32_t length, const char* chunk_name) {
    lua_State* L = frame_->L;
    bool ran = protect(1, [&](lua_State* l) {
        if (!prepare_chunk(l, data, length, chunk_name))
            lua_error(l);
        lua_newtable(l);
        lua_setfenv(l, -2);
        lua_call(l, 0, 1);
        return 1;
    });
    if (!ran)
        return Object(-1, true, this);
    return take_reference(L);
}

void LuaState::set_raw_number(Object* table, const char* key, double value) {
    protect(0, [&](lua_State* l) {
        push_value(l, table);
        if (lua_istable(l, -1)) {
            lua_pushstring(l, key ? key : "");
            lua_pushnumber(l, value);
            lua_rawset(l, -3);
        }
        lua_pop(l, 1);
        return 0;
    });
}

Object LuaState::reference(Object* value) {
    if (!value || value->reference < 1 || value->connector != this)
        return Object(-1, true, this);
    lua_State* L = frame_->L;
    if (!lua_checkstack(L, 1))
        return Object(-1, true, this);
    push_value(L, value);
    return take_reference(L);
}

// ---------------------------------------------------------------------------
// Globals and values

Object LuaState::get_global(const char* name) {
    lua_State* L = frame_->L;
    if (!protect(1, [name](lua_State* l) {
            lua_getfield(l, LUA_GLOBALSINDEX, name ? name : "");
            return 1;
        }))
        return Object();
    return take_reference(L);
}

Object LuaState::get_globals() {
    lua_State* L = frame_->L;
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    return take_reference(L);
}

Object LuaState::create_nil() { return Object(-1, true, this); }

namespace {

// _G[name] = the value push(L) pushes (a number or a boolean): in place when
// that runs no Lua code (flags set around every remote call), else protected.
// key: a registry reference of the name's string (LUA_NOREF: none), which
// spares a flag written twice a message making its string again.
template <class P>
void set_global_value(LuaState& state, lua_State* L, const char* name, int key, P push) {
    if (name && lua_checkstack(L, 4)) {
        lua_pushvalue(L, LUA_GLOBALSINDEX);
        const int g = lua_gettop(L);
        if (key != LUA_NOREF) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, key);
            lua_pushvalue(L, -1);
            lua_rawget(L, g);
            const bool held = !lua_isnil(L, -1);
            lua_pop(L, 1);
            const bool direct = held || !lua_getmetatable(L, g);
            if (direct) {
                push(L);
                lua_rawset(L, g);
            }
            lua_settop(L, g - 1);
            if (direct)
                return;
        } else {
            const bool direct = LuaState::writes_in_place(L, g, name);
            if (direct) {
                push(L);
                lua_setfield(L, g, name);
            }
            lua_settop(L, g - 1);
            if (direct)
                return;
        }
    }
    state.protect(0, [&](lua_State* l) {
        push(l);
        lua_setfield(l, LUA_GLOBALSINDEX, name ? name : "");
        return 0;
    });
}

}  // namespace

void LuaState::set_global_int(const char* name, int value) {
    set_global_value(*this, frame_->L, name, LUA_NOREF, [value](lua_State* l) { lua_pushnumber(l, value); });
}

void LuaState::set_global_bool(const char* name, bool value) {
    // The flags are few ("is_remote_called", "is_server"...): each name's
    // string is kept.
    set_global_value(*this, frame_->L, name, name ? key_reference(name) : LUA_NOREF,
                     [value](lua_State* l) { lua_pushboolean(l, value); });
}

Object LuaState::create_table() {
    lua_State* L = frame_->L;
    if (!protect(1, [](lua_State* l) {
            lua_newtable(l);
            return 1;
        }))
        return Object();
    return take_reference(L);
}

Object LuaState::create_userdata(uint32_t size) {
    lua_State* L = frame_->L;
    if (!protect(1, [size](lua_State* l) {
            void* block = lua_newuserdata(l, size);
            std::memset(block, 0, size);
            return 1;
        }))
        return Object();
    return take_reference(L);
}

Object LuaState::create_string(const char* text, uint32_t length) {
    lua_State* L = frame_->L;
    if (!protect(1, [=](lua_State* l) {
            lua_pushlstring(l, text ? text : "", text ? length : 0);
            return 1;
        }))
        return Object();
    return take_reference(L);
}

void LuaState::set_light_userdata_metatable(Object* table) {
    protect(0, [&](lua_State* l) {
        lua_pushlightuserdata(l, nullptr);
        push_value(l, table);
        if (!lua_istable(l, -1)) {
            lua_pop(l, 1);
            lua_pushnil(l);
        }
        lua_setmetatable(l, -2);
        return 0;
    });
}

// ---------------------------------------------------------------------------
// Results

void LuaState::push_float(float value) {
    if (room_for_one())
        lua_pushnumber(frame_->L, value);
}
void LuaState::push_held(Frame& f) {
    const double* held = f.held_base;
    const int count = static_cast<int>(held_at - held);
    held_at = f.held_base;
    push_numbers(f, held, count);
}
void LuaState::push_numbers(Frame& f, const double* held, int count) {
    if (count <= 0)
        return;
    if (f.room < count) {
        if (!lua_checkstack(f.L, count + 16))
            return;
        f.room = count + 16;
    }
    f.room -= count;
    for (int i = 0; i < count; ++i)
        lua_pushnumber(f.L, held[i]);
}
void LuaState::push_floats(const float* values, int count) {
    if (!values || count <= 0)
        return;
    begin_push();
    if (frame_->room < count) {
        if (count > 4096 || !lua_checkstack(frame_->L, count + 16))
            return;
        frame_->room = count + 16;
    }
    frame_->room -= count;
    lua_State* L = frame_->L;
    if (count == 3) {  // a vector, the common case, without the loop's bookkeeping
        lua_pushnumber(L, values[0]);
        lua_pushnumber(L, values[1]);
        lua_pushnumber(L, values[2]);
        return;
    }
    for (int i = 0; i < count; ++i)
        lua_pushnumber(L, values[i]);
}
void LuaState::push_bool(bool value) {
    if (room_for_one())
        lua_pushboolean(frame_->L, value);
}
void LuaState::push_uint(uint32_t value) {
    if (room_for_one())
        lua_pushnumber(frame_->L, static_cast<lua_Number>(value));
}
void LuaState::push_int(int value) {
    if (room_for_one())
        lua_pushnumber(frame_->L, static_cast<lua_Number>(value));
}
void LuaState::push_nil() {
    if (room_for_one())
        lua_pushnil(frame_->L);
}
void LuaState::push_pointer(void* value) {
    // Light userdata hold 47 bits under GC64; handles are far smaller.
    if ((reinterpret_cast<uintptr_t>(value) >> 47) != 0)
        value = nullptr;
    if (room_for_one())
        lua_pushlightuserdata(frame_->L, value);
}
void LuaState::push_object(Object* value) {
    if (room_for_one())
        push_value(frame_->L, value);
}
void LuaState::push_string(const char* text) {
    if (!text) {
        push_nil();
        return;
    }
    push_lstring(text, static_cast<uint32_t>(std::strlen(text)));
}
void LuaState::push_lstring(const char* text, uint32_t length) {
    begin_push();
    lua_State* L = frame_->L;
    int top = lua_gettop(L);
    if (!protect(1, [=](lua_State* l) {
            lua_pushlstring(l, text ? text : "", text ? length : 0);
            return 1;
        }))
        lua_settop(L, top);
}

// ---------------------------------------------------------------------------
// Arguments of the running bound function

namespace {

// The number at idx, or a table's field "id" when it is a number.
bool number_argument(lua_State* L, int idx, int id_key, double& out) {
    int type = lua_type(L, idx);
    if (type == LUA_TNUMBER) {
        out = lua_tonumber(L, idx);
        return true;
    }
    if (type == LUA_TTABLE && lua_checkstack(L, 2)) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, id_key);
        lua_rawget(L, idx);  // idx is absolute
        bool ok = lua_type(L, -1) == LUA_TNUMBER;
        if (ok)
            out = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return ok;
    }
    return false;
}

}  // namespace

// One lua_type call per argument: positions past the top read as none, and
// none and nil both mean "absent".
#define ORV_ARG(idx, type)          \
    lua_State* L = frame_->L;       \
    int idx = frame_->base + index; \
    int type = idx >= 1 ? lua_type(L, idx) : LUA_TNONE

std::string LuaState::arg_string(int index, const std::string& fallback) {
    ORV_ARG(idx, type);
    if (type == LUA_TSTRING) {
        size_t length = 0;
        const char* s = lua_tolstring(L, idx, &length);
        return std::string(s, length);
    }
    if (type == LUA_TNUMBER) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.14g", lua_tonumber(L, idx));
        return buffer;
    }
    return fallback;
}

void* LuaState::arg_pointer(int index, void* fallback) {
    ORV_ARG(idx, type);
    return type == LUA_TLIGHTUSERDATA ? lua_touserdata(L, idx) : fallback;
}

bool LuaState::arg_bool(int index, bool fallback) {
    ORV_ARG(idx, type);
    return type == LUA_TBOOLEAN ? lua_toboolean(L, idx) != 0 : fallback;
}

const char* LuaState::arg_cstring(int index, const char* fallback) {
    ORV_ARG(idx, type);
    if (type == LUA_TSTRING)
        return lua_tostring(L, idx);
    // Numbers are formatted into buffers owned by the state, so the Lua stack
    // is not touched and nothing is allocated.
    if (type == LUA_TNUMBER)
        return number_text(lua_tonumber(L, idx));
    return fallback;
}

// The numeric getters: one lua_tonumberx on the common path (numbers and, as
// in Lua's own C API, numeric strings); a table gives its field "id".
inline bool LuaState::arg_number(int index, double& out) {
    lua_State* L = frame_->L;
    int idx = frame_->base + index;
    if (idx < 1)
        return false;
    int is_number = 0;
    out = lua_tonumberx(L, idx, &is_number);
    if (is_number)
        return true;
    return lua_type(L, idx) == LUA_TTABLE && number_argument(L, idx, id_key_, out);
}

float LuaState::arg_float(int index, float fallback) {
    double d;
    return arg_number(index, d) ? static_cast<float>(d) : fallback;
}

uint32_t LuaState::arg_uint(int index, uint32_t fallback) {
    double d;
    return arg_number(index, d) ? static_cast<uint32_t>(static_cast<uint64_t>(truncate_number(d))) : fallback;
}

int LuaState::arg_int(int index, int fallback) {
    double d;
    return arg_number(index, d) ? static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(truncate_number(d))))
                                : fallback;
}

Object LuaState::arg_object(int index, Object* fallback) {
    ORV_ARG(idx, type);
    if (type == LUA_TNONE || type == LUA_TNIL || !lua_checkstack(L, 1))
        return fallback ? fallback->borrow() : Object();
    lua_pushvalue(L, idx);
    return take_reference(L);
}

int LuaState::arg_count() {
    int n = lua_gettop(frame_->L) - frame_->base;
    return n > 0 ? n : 0;
}

void* LuaState::arg_userdata(int index, uint32_t size) {
    lua_State* L = frame_->L;
    int idx = frame_->base + index;
    if (idx < 1 || idx > lua_gettop(L) || lua_type(L, idx) != LUA_TUSERDATA)
        return nullptr;
    if (lua_objlen(L, idx) < size)
        return nullptr;
    if (const void* type = frame_->box ? frame_->box->type : nullptr) {
        if (!lua_checkstack(L, 1) || !lua_getmetatable(L, idx))
            return nullptr;
        bool same = lua_topointer(L, -1) == type;
        lua_pop(L, 1);
        if (!same)
            return nullptr;
    }
    return lua_touserdata(L, idx);
}

#undef ORV_ARG

}  // namespace OrvLua::detail

extern "C" {

ORV_LUA_API OrvLua::StateConnector* new_state(OrvLua::StateCallbacks* callbacks) {
    if (!callbacks)
        return nullptr;
    auto* state = new (std::nothrow) OrvLua::detail::LuaState(callbacks);
    if (!state)
        return nullptr;
    if (!state->open()) {
        delete state;
        return nullptr;
    }
    return state;
}

ORV_LUA_API void delete_state(OrvLua::StateConnector* connector) {
    delete static_cast<OrvLua::detail::LuaState*>(connector);
}
}
