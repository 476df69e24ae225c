// Saved text run under a count of its instructions: a saved file that loops
// must not hold the program at load. The state's count hook counts. Code the
// JIT compiled never calls the hook, and the JIT goes on compiling while one
// is set, so the text's functions are kept from it: their loops stay in the
// interpreter, where the hook sees them (a text that builds a table has no
// loop worth compiling). The hook is LuaJIT's one for the whole state: the
// one set before (a stop signal's) comes back after.
#include "LuaState.h"

extern "C" {
#include <luajit.h>
}

namespace OrvLua::detail {

namespace {

constexpr int kHookEvery = 1000;

struct Budget {
    uint64_t hooks_left = 0;
    bool spent = false;
};
// The load that runs (main thread only; loads do not nest: a saved text
// reaches no engine function).
Budget* g_budget = nullptr;

// Once spent, every later count raises again: the error cannot be caught on
// the way out.
void count_hook(lua_State* L, lua_Debug*) {
    if (!g_budget)
        return;
    if (g_budget->hooks_left > 0) {
        --g_budget->hooks_left;
        return;
    }
    g_budget->spent = true;
    luaL_error(L, "the instruction count ran out");
}

}  // namespace

Object LuaState::load_data_bounded(const char* data, uint32_t length, const char* chunk_name,
                                   uint64_t most_instructions, bool* ran_too_long) {
    lua_State* L = frame_->L;
    Budget budget{most_instructions / kHookEvery, false};
    Budget* outer_budget = g_budget;
    g_budget = &budget;
    const lua_Hook outer_hook = lua_gethook(L);
    const int outer_mask = lua_gethookmask(L);
    const int outer_count = lua_gethookcount(L);
    bool failed = false;
    bool ran = protect(1, [&](lua_State* l) {
        if (!prepare_chunk(l, data, length, chunk_name))
            lua_error(l);
        lua_newtable(l);
        lua_setfenv(l, -2);
        luaJIT_setmode(l, -1, LUAJIT_MODE_ALLFUNC | LUAJIT_MODE_OFF);
        // Set only now: compiling the text is not running it.
        lua_sethook(l, count_hook, LUA_MASKCOUNT, kHookEvery);
        lua_rawgeti(l, LUA_REGISTRYINDEX, traceback_);
        lua_insert(l, -2);
        const int status = lua_pcall(l, 0, 1, lua_gettop(l) - 1);
        if (lua_gethook(l) == count_hook)
            lua_sethook(l, outer_hook, outer_mask, outer_count);
        if (status != 0) {
            failed = true;
            // Told as protect tells an error, traceback included; a spent
            // count is the caller's to tell.
            if (budget.spent)
                lua_pop(l, 1);
            else
                report_error(l);
            lua_pushnil(l);
        }
        lua_remove(l, -2);
        return 1;
    });
    // An error outside the text's run (compiling it, the memory bound) can
    // leave the hook set.
    if (lua_gethook(L) == count_hook)
        lua_sethook(L, outer_hook, outer_mask, outer_count);
    g_budget = outer_budget;
    if (ran_too_long)
        *ran_too_long = budget.spent;
    if (!ran)
        return Object(-1, true, this);
    if (failed) {
        lua_pop(L, 1);
        return Object(-1, true, this);
    }
    return take_reference(L);
}

}  // namespace OrvLua::detail
