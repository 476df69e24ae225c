#pragma once
// Private to libOrvLua: what the state's files share besides LuaState itself.
#include <cstddef>
#include <string>

#include "LuaState.h"

namespace OrvLua::detail {

// The state a C function was pushed with (upvalue 1).
inline LuaState* upvalue_state(lua_State* L) { return static_cast<LuaState*>(lua_touserdata(L, lua_upvalueindex(1))); }

// Calls that re-enter Lua from C each take C stack, which Lua's own limits do
// not count: a script recursing through them would overflow it. They run
// counted, and one nested too deep is a Lua error instead.
constexpr int kMaxNesting = 160;
constexpr const char* kTooDeep = "calls nested too deep (C stack overflow)";

// Calls.cpp: the one C function every protected call runs, a box's
// finalizer, and the counted forms of the library functions that call back
// into Lua from C.
int thunk_function(lua_State* L);
int box_gc(lua_State* L);
int nested_call(lua_State* L);
int nested_wrap(lua_State* L);
// Replaces the function on top of the stack with its counted form.
void push_counted(lua_State* L, LuaState* state);
// Counts the library function table[name] (when it is one).
void count_library_function(lua_State* L, LuaState* state, const char* table, const char* name,
                            lua_CFunction replacement = nested_call);

// Errors.cpp: the traceback handler of every protected call.
int traceback_function(lua_State* L);

}  // namespace OrvLua::detail
