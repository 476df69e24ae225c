// libOrvLua: the Lua state library over LuaJIT 2.1.
//
// One LuaState per new_state(). It owns the lua_State and everything in it:
// the registry references handed out as Objects, the closures registered for
// bound functions (deleted by their box's __gc, at the latest in lua_close),
// and the buffers behind the texts it returns.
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

int thunk_function(lua_State* L) {
    auto* call = static_cast<ThunkCall*>(lua_touserdata(L, 1));
    lua_remove(L, 1);
    return call->run(L, call->body);
}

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

// text, or when it is longer than most bytes its first bytes (cut where a
// UTF-8 character begins) and how many more there were. A text already cut
// (an error an inner handler described, passed on) is left as it is.
std::string cut_text(const char* text, std::size_t length, std::size_t most) {
    constexpr std::size_t kMarkerRoom = 32;
    if (length <= most + kMarkerRoom)
        return std::string(text, length);
    std::size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text, end) + "\u2026 " + std::to_string(length - end) + " more bytes";
}

// A printed error's message, and the whole line, are cut after these many
// bytes: a script's error(string.rep("x", 2^26)) must not cost the step
// seconds and the log megabytes. The message's cut leaves room for the
// traceback.
constexpr std::size_t kMostMessageBytes = 2048;
constexpr std::size_t kMostErrorLineBytes = 4096;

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

// What a box holds once its closure is deleted (a call may still reach it
// from a finalizer while the state closes): a closure that does nothing, so
// the trampoline never tests for none.
struct NoClosure final : BindInterface {
    int call(StateConnector*) override { return 0; }
};
NoClosure no_closure;

int box_gc(lua_State* L) {
    auto* box = static_cast<ClosureBox*>(lua_touserdata(L, 1));
    if (box && box->closure != &no_closure) {
        delete box->closure;
        box->closure = &no_closure;
        box->entry = no_closure.entry;
    }
    return 0;
}

LuaState* upvalue_state(lua_State* L) { return static_cast<LuaState*>(lua_touserdata(L, lua_upvalueindex(1))); }

// Calls that re-enter Lua from C each take C stack, which Lua's own limits do
// not count: a script recursing through them would overflow it. They run
// counted, and one nested too deep is a Lua error instead.
constexpr int kMaxNesting = 160;
constexpr const char* kTooDeep = "calls nested too deep (C stack overflow)";

// One level of nesting while it lives. A Lua error unwinds C++ frames
// (LuaJIT's external unwinding), so the count comes back down; protect()
// restores it as well, whatever happened below.
struct NestingLevel {
    explicit NestingLevel(LuaState* state_) : state(state_) { ++state->nesting; }
    ~NestingLevel() { --state->nesting; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
    LuaState* state;
};

// A library function run counted: upvalue 1 the state, 2 the function.
// Called directly (not protected), so its errors keep their traceback.
int nested_call(lua_State* L) {
    LuaState* state = upvalue_state(L);
    if (state->nesting >= kMaxNesting)
        return luaL_error(L, kTooDeep);
    const int n = lua_gettop(L);
    luaL_checkstack(L, 2, kTooDeep);
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_insert(L, 1);
    NestingLevel level(state);
    lua_call(L, n, LUA_MULTRET);
    return lua_gettop(L);
}

// Replaces the function on top of the stack with its counted form.
void push_counted(lua_State* L, LuaState* state) {
    lua_pushlightuserdata(L, state);
    lua_insert(L, -2);
    lua_pushcclosure(L, nested_call, 2);
}

// coroutine.wrap: the function it makes resumes from C, so it runs counted.
int nested_wrap(lua_State* L) {
    LuaState* state = upvalue_state(L);
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    push_counted(L, state);
    return 1;
}

// Counts the library function table[name] (when it is one).
void count_library_function(lua_State* L, LuaState* state, const char* table, const char* name,
                            lua_CFunction replacement = nested_call) {
    lua_getglobal(L, table);
    lua_getfield(L, -1, name);
    if (lua_isfunction(L, -1)) {
        lua_pushlightuserdata(L, state);
        lua_insert(L, -2);
        lua_pushcclosure(L, replacement, 2);
        lua_setfield(L, -2, name);
    } else {
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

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

}  // namespace

LuaState::LuaState(StateCallbacks* callbacks) : call_limit(kMaxNesting), callbacks_(callbacks) {}

LuaState::~LuaState() {
    if (main_)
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

void* LuaState::bounded_alloc(void* ud, void* block, size_t old_size, size_t new_size) {
    auto* state = static_cast<LuaState*>(ud);
    const uint64_t before = block ? old_size : 0;
    if (state->bounded && new_size > before && state->memory_in_use_ + (new_size - before) > state->memory_limit_)
        return nullptr;
    void* result = state->base_alloc_(state->base_alloc_data_, block, old_size, new_size);
    if (result || new_size == 0)
        state->memory_in_use_ = state->memory_in_use_ - before + new_size;
    return result;
}

void LuaState::set_memory_limit(uint64_t bytes) { memory_limit_ = bytes ? bytes : kDefaultMemoryLimit; }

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

void LuaState::refuse_calls() {
    refusing = true;
    call_limit = 0;
}

namespace {

// Set from a stop signal's handler, as the standalone interpreter does: the
// error comes at the script's next instruction, once.
void interrupt_hook(lua_State* L, lua_Debug*) {
    lua_sethook(L, nullptr, 0, 0);
    luaL_error(L, "interrupted");
}

}  // namespace

void LuaState::interrupt() {
    if (main_ && entered.load(std::memory_order_relaxed) > 0)
        lua_sethook(main_, interrupt_hook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
}

void LuaState::raise_error(const char* text) {
    const std::string message = text && *text ? text : "error";
    if (!frame_ || !frame_->box) {
        print_error_line("lua error: " + message);
        return;
    }
    if (frame_->error)
        *frame_->error = message;
    else
        frame_->error = new std::string(message);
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

void LuaState::collect_step(int n) {
    lua_State* L = frame_->L;
    // A step right after one that finished a cycle would start the next
    // cycle over a heap that has hardly changed: an idle game would trace its
    // whole heap many times a second for nothing, and a busy one would trace
    // all of it again for every n KB of garbage (a server with a thousand
    // players: most of its Lua time). The steps wait until what is in use has
    // grown by half of what the cycle left (at least n KB); allocation keeps
    // pacing the collector on its own.
    if (cycle_end_kb_ >= 0 && lua_gc(L, LUA_GCCOUNT, 0) < cycle_end_kb_ + std::max(n, cycle_end_kb_ / 2))
        return;
    int finished = 0;
    protect(0, [n, &finished](lua_State* l) {
        finished = lua_gc(l, LUA_GCSTEP, n);
        return 0;
    });
    cycle_end_kb_ = finished != 0 ? lua_gc(L, LUA_GCCOUNT, 0) : -1;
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

// ---------------------------------------------------------------------------
// Calls

namespace {

// A function, or a value whose metatable has a function __call (the key is
// the cached string, so nothing is allocated outside protection).
bool callable(lua_State* L, int idx, int call_key) {
    if (lua_isfunction(L, idx))
        return true;
    if (!lua_getmetatable(L, idx))
        return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, call_key);
    lua_rawget(L, -2);
    bool has = lua_isfunction(L, -1);
    lua_pop(L, 2);
    return has;
}

}  // namespace

bool LuaState::prepare_call(Object* function) {
    // The function goes above the results given so far, held ones too.
    begin_push();
    lua_State* L = frame_->L;
    if (!lua_checkstack(L, 4))
        return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, traceback_);
    push_value(L, function);
    if (!callable(L, lua_gettop(L), call_key_)) {
        lua_pop(L, 2);
        return false;
    }
    frame_->room = 0;
    return true;
}

Object LuaState::call(int argument_count) {
    // Held arguments go on the stack first.
    if (held_at != frame_->held_base)
        push_held(*frame_);
    lua_State* L = frame_->L;
    int function = lua_gettop(L) - argument_count;
    int handler = function - 1;
    if (argument_count < 0 || handler < 1)
        return Object(-1, true, this);
    pin_arguments();
    const bool outer_bounded = bounded;
    bounded = true;
    enter();
    const int status = lua_pcall(L, argument_count, 1, handler);
    leave();
    bounded = outer_bounded;
    if (status != 0) {
        report_error(L);
        lua_remove(L, handler);
        return Object(-1, true, this);
    }
    lua_remove(L, handler);
    return take_reference(L);
}

bool LuaState::call_floats(Object* function, int count_in, const float* in, int count_out, float* out) {
    if (count_in < 0 || count_out < 0)
        return false;
    for (int i = 0; i < count_out; ++i)
        out[i] = 0.0f;
    lua_State* L = frame_->L;
    if (!lua_checkstack(L, count_in + count_out + 4))
        return false;
    push_value(L, function);
    if (!callable(L, lua_gettop(L), call_key_)) {
        lua_pop(L, 1);
        return false;
    }
    lua_pop(L, 1);
    return protect(0, [&](lua_State* l) {
        push_value(l, function);
        for (int i = 0; i < count_in; ++i)
            lua_pushnumber(l, in[i]);
        lua_call(l, count_in, count_out);
        for (int i = 0; i < count_out; ++i) {
            int idx = -count_out + i;
            if (lua_type(l, idx) == LUA_TNUMBER)
                out[i] = static_cast<float>(lua_tonumber(l, idx));
        }
        return 0;
    });
}

// ---------------------------------------------------------------------------
// Binding

namespace {

// What a number getter reads from a value lua_tonumber gave zero (d) for:
// a table's number "id", else d (which keeps the sign of a -0).
// It runs before anything is pushed on the bound call's frame, so the two
// slots the "id" read takes are free.
__attribute__((noinline)) double number_or_zero(lua_State* L, int idx, int id_key, double d) {
    if (lua_type(L, idx) != LUA_TTABLE)
        return d;
    lua_rawgeti(L, LUA_REGISTRYINDEX, id_key);
    lua_rawget(L, idx);  // idx is absolute
    const double id = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0.0;
    lua_settop(L, -2);
    return id;
}

}  // namespace

// The number a getter reads at idx, for the closure (its entry's numbers).
__attribute__((always_inline)) inline double LuaState::read_number(lua_State* L, int idx) {
    // lua_tonumber answers 0 for what is not a number: only then can it be a
    // table with an "id".
    const double d = lua_tonumber(L, idx);
    return d != 0.0 ? d : number_or_zero(L, idx, id_key_, d);
}

// The closure's numeric arguments at the positions it names, out of the
// trampoline's line so that its common path keeps fewer registers.
__attribute__((noinline)) void LuaState::prefetch_numbers(lua_State* L, int base, uint32_t positions, double* out) {
    int idx = base + 1;  // base >= 0, so every position is a stack index
    do {
        if (positions & 1)
            *out = read_number(L, idx);
        positions >>= 1;
        ++idx;
        ++out;
    } while (positions);
}

// The closure's Object& arguments, named for it as arg_value names them
// (StateConnector::prefetched_values). Inline: only the trampolines that read
// as their box says have it in their line.
__attribute__((always_inline)) inline void LuaState::prefetch_values(lua_State* L, int base, uint32_t positions) {
    int idx = base + 1;
    int* out = prefetched_values;
    do {
        if (positions & 1) {
            const int type = lua_type(L, idx);
            *out = type == LUA_TNONE || type == LUA_TNIL ? -1 : name_argument(L, idx, type);
        }
        positions >>= 1;
        ++idx;
        ++out;
    } while (positions);
}

// One per kind of box, kind of result and reads ahead (ReadsOneNumber,
// ReadsTwoNumbers: Lua positions 1 and 2 as numbers and nothing else;
// ReadsOneValue: position 1 as an Object& and nothing else, the instance or
// scene most sandbox functions take; ReadsAsBoxSays: what the box names), so
// a call tests nothing of the kinds it is not.
template <int Kind, bool NumberResult, int Reads>
int LuaState::trampoline(lua_State* L) {
    const auto* box = static_cast<const ClosureBox*>(lua_touserdata(L, lua_upvalueindex(1)));
    LuaState* state = box->state;
    if (state->nesting >= state->call_limit) [[unlikely]] {
        // Once the engine's systems go, a call (from a finalizer, say) would
        // reach freed objects: it does nothing and returns nothing.
        if (state->refusing)
            return 0;
        return luaL_error(L, kTooDeep);
    }
    ++state->nesting;
    const bool outer_bounded = state->bounded;
    state->bounded = false;
    // The base is kept apart from the frame as well: for all the compiler
    // knows the library calls below change the frame, and a plain
    // function's base is a constant.
    int base = 0;
    if constexpr (Kind == 1) {
        // Position 1 past the top reads as none, which equals no table.
        if (lua_rawequal(L, 1, lua_upvalueindex(3)))
            base = 1;
    }
    // A C function starts with LUA_MINSTACK free slots. The closure's held
    // numbers go into this frame rather than the state's buffer: read back
    // from a slot of the trampoline's own, a vector result costs a call about
    // a twentieth less (measured). Those of the calls it runs inside stay
    // where they were until those calls go on. A closure whose number is its
    // result returns nothing else: what it holds goes after the outer call's
    // held numbers, in their buffer, and is dropped when it returns.
    double results[kHeldNumbers];
    double* const saved_at = state->held_at;
    double* const saved_end = state->held_end;
    Frame frame{L, base, LUA_MINSTACK - 4, box, -1, NumberResult ? saved_at : results, nullptr};
    if constexpr (!NumberResult) {
        state->held_at = results;
        // Two stores of one pointer each, read back by the closure one by
        // one: merged into one wider store, whose halves are then read, they
        // made the call slower than before instead of faster (measured).
        __asm__("" ::: "memory");
        state->held_end = results + kHeldNumbers;
    }
    Frame* const saved = state->frame_;
    state->frame_ = &frame;
    const int arguments = state->argument_count_;
    // The numbers read for the closure live in this frame, not in the state:
    // stored through the state pointer (known only once the box is read) and
    // read back by the closure, they made a call about a fifth slower when
    // measured; a slot of this frame costs nothing of the kind.
    double numbers[kPrefetchedPositions];
    if constexpr (Reads == kReadsOneNumber || Reads == kReadsTwoNumbers) {
        numbers[0] = state->read_number(L, base + 1);
        if constexpr (Reads == kReadsTwoNumbers)
            numbers[1] = state->read_number(L, base + 2);
    } else if constexpr (Reads == kReadsOneValue) {
        const int type = lua_type(L, base + 1);
        const int named = type == LUA_TNONE || type == LUA_TNIL ? -1 : state->name_argument(L, base + 1, type);
        state->prefetched_values[0] = named;
        // Nearly every such function takes an instance or a scene and reads
        // its "id" first: read here with the key this closure holds, the
        // closure finds it without asking Lua again.
        if (type == LUA_TTABLE && named > 0) {
            lua_pushvalue(L, lua_upvalueindex(Kind == 0 ? 3 : 4));
            lua_rawget(L, base + 1);
            if (lua_type(L, -1) == LUA_TNUMBER) {
                state->known_id = lua_tonumber(L, -1);
                state->known_id_reference = named;
            }
            lua_settop(L, -2);
        }
    } else if constexpr (Reads == kReadsAsBoxSays) {
        if (box->numbers)
            state->prefetch_numbers(L, base, box->numbers, numbers);
        if (box->values)
            state->prefetch_values(L, base, box->values);
    }
    BindResult result;
    try {
        result = box->entry(box->closure, state, numbers);
    } catch (...) {
        if constexpr (Reads == kReadsOneValue)
            state->known_id_reference = 0;
        if (state->argument_count_ != arguments)
            state->drop_arguments(arguments);
        --state->nesting;
        state->bounded = outer_bounded;
        state->frame_ = saved;
        state->held_at = saved_at;
        state->held_end = saved_end;
        delete frame.error;
        // No result reaches Lua: whatever the closure pushed goes with its
        // arguments (nothing refers to their slots any more).
        lua_settop(L, 0);
        state->report_exception(box->name);
        return 0;
    }
    // What it named goes with the call (a nested one's went with its own).
    if constexpr (Reads == kReadsOneValue)
        state->known_id_reference = 0;
    if (state->argument_count_ != arguments)
        state->drop_arguments(arguments);
    --state->nesting;
    state->bounded = outer_bounded;
    state->frame_ = saved;
    double* const held_to = state->held_at;
    state->held_at = saved_at;
    if constexpr (!NumberResult)
        state->held_end = saved_end;
    if (frame.error) [[unlikely]] {
        lua_settop(L, 0);
        // The text goes onto the Lua stack and leaves the C++ heap before the
        // error unwinds this frame.
        luaL_where(L, 1);
        lua_pushlstring(L, frame.error->data(), frame.error->size());
        delete frame.error;
        lua_concat(L, 2);
        return lua_error(L);
    }
    // The closure's number, pushed here: nothing else of the closure's is
    // returned, whatever it pushed or held. It answers 0 when it did not run
    // (a userdata method given no block).
    if constexpr (NumberResult) {
        if (result.count != 1)
            return 0;
        lua_pushnumber(L, result.number);
        return 1;
    }
    int count = result.count;
    int pushed;
    if (frame.top < 0) [[likely]] {
        // Nothing of the closure's is on the stack: its results are its held
        // numbers, at most kHeldNumbers, which the slots a C function starts
        // with take without asking.
        pushed = static_cast<int>(held_to - results);
        const double* held = results;
        if (pushed == 3) {  // a vector, the common case, without the loop's bookkeeping
            lua_pushnumber(L, held[0]);
            lua_pushnumber(L, held[1]);
            lua_pushnumber(L, held[2]);
        } else {
            for (int i = 0; i < pushed; ++i)
                lua_pushnumber(L, held[i]);
        }
    } else {
        if (held_to != results)
            state->push_numbers(frame, results, static_cast<int>(held_to - results));
        pushed = lua_gettop(L) - frame.top;
    }
    // A count beyond what was pushed would hand Lua the arguments or slots
    // outside the frame.
    if (count > pushed)
        count = pushed;
    if (count < 0)
        count = 0;
    return count;
}

namespace {

template <int Kind, bool NumberResult>
constexpr std::array<lua_CFunction, 5> trampolines_of() {
    return {LuaState::trampoline<Kind, NumberResult, kReadsAsBoxSays>,
            LuaState::trampoline<Kind, NumberResult, kReadsNothing>,
            LuaState::trampoline<Kind, NumberResult, kReadsOneNumber>,
            LuaState::trampoline<Kind, NumberResult, kReadsTwoNumbers>,
            LuaState::trampoline<Kind, NumberResult, kReadsOneValue>};
}

// The trampoline for a box's kind, result and reads ahead.
lua_CFunction pick_trampoline(const ClosureBox& box) {
    static constexpr std::array<lua_CFunction, 5> table[3][2] = {
        {trampolines_of<0, false>(), trampolines_of<0, true>()},
        {trampolines_of<1, false>(), trampolines_of<1, true>()},
        {trampolines_of<2, false>(), trampolines_of<2, true>()}};
    int reads = kReadsAsBoxSays;
    if (box.values == 0) {
        if (box.numbers == 0)
            reads = kReadsNothing;
        else if (box.numbers == 1u)
            reads = kReadsOneNumber;
        else if (box.numbers == 3u)
            reads = kReadsTwoNumbers;
    } else if (box.values == 1u && box.numbers == 0) {
        reads = kReadsOneValue;
    }
    return table[box.kind][box.returns_number ? 1 : 0][reads];
}

}  // namespace

void LuaState::register_closure(Object* table, const char* name, BindInterface* closure, int kind, Object* type) {
    if (!closure)
        return;
    lua_State* L = frame_->L;
    push_value(L, table);
    bool is_table = lua_istable(L, -1);
    lua_pop(L, 1);
    if (!is_table || !name) {
        delete closure;
        print_error_line(std::string("lua error: cannot register \"") + (name ? name : "") + "\": not a table");
        return;
    }
    if (kind == 2) {
        push_value(L, type);
        bool type_ok = lua_istable(L, -1);
        lua_pop(L, 1);
        if (!type_ok) {
            delete closure;
            print_error_line(std::string("lua error: cannot register method \"") + name + "\": no type table");
            return;
        }
    }
    bool boxed = false;
    bool ok = protect(0, [&](lua_State* l) {
        push_value(l, table);
        lua_pushstring(l, name);
        auto* box = static_cast<ClosureBox*>(lua_newuserdata(l, sizeof(ClosureBox)));
        box->closure = closure;
        box->entry = closure->entry;
        box->state = this;
        box->kind = kind;
        box->name = "";
        box->type = nullptr;
        box->numbers = closure->number_positions;
        box->returns_number = closure->returns_number;
        box->values = closure->value_positions;
        lua_rawgeti(l, LUA_REGISTRYINDEX, box_metatable_);
        lua_setmetatable(l, -2);
        boxed = true;  // from here the Lua state owns the closure
        lua_pushvalue(l, -2);
        box->name = lua_tostring(l, -1);  // kept alive as upvalue 2
        int upvalues = 2;
        if (kind == 1) {
            push_value(l, table);
            upvalues = 3;
        } else if (kind == 2) {
            push_value(l, type);
            box->type = lua_topointer(l, -1);  // the table lives as long as the box
            upvalues = 3;
        }
        lua_rawgeti(l, LUA_REGISTRYINDEX, id_key_);
        ++upvalues;
        // upvalue 1: the box; 2: the name; 3: the table (kind 1) or type
        // (kind 2); last (3 or 4): the key "id".
        lua_pushcclosure(l, pick_trampoline(*box), upvalues);
        lua_rawset(l, -3);
        return 0;
    });
    if (!ok && !boxed)
        delete closure;
}

void LuaState::register_function(Object* table, const char* name, BindInterface* closure) {
    register_closure(table, name, closure, 0, nullptr);
}

void LuaState::register_function_ex(Object* table, const char* name, BindInterface* closure, int option) {
    register_closure(table, name, closure, option == 1 ? 1 : 0, nullptr);
}

void LuaState::register_userdata_method(Object* methods, const char* name, BindInterface* closure, Object* type) {
    register_closure(methods, name, closure, 2, type);
}

// Called from the trampoline's handler, with the exception still current.
void LuaState::report_exception(const char* name) {
    std::string what = "unknown exception";
    try {
        throw;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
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

const char* LuaState::current_function_name() { return frame_->box && frame_->box->name ? frame_->box->name : ""; }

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
