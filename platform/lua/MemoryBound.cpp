// libOrvLua: the memory bound of a state, and its safe points.
//
// LuaJIT 2.1 (the 2022 builds the systems ship) cannot take an allocation
// refused under a compiled trace: a helper the trace calls raises "not enough
// memory" without first giving the state the trace's stack base, so the
// unwinder walks from the base of the last C function called (a frame long
// gone, whose slots the trace has written over since) and crashes, or loops.
// So the bound is kept where the state is whole. Past the bound the allocator lets the allocation through and sets a
// count hook: at the next instruction the interpreter runs (a safe point, where the state's stack is whole) the hook
// collects the whole heap and, when what is left still does not fit, raises "not enough memory" as an ordinary Lua
// error. A trace need not come back to the interpreter for a long while, so the traces go before the bound: when the
// heap first passes three quarters of the bound, the engine's next safe point (no Lua running) flushes them and turns
// the JIT off for the state, until the heap holds less than half the bound again (seen at a safe point, or by the
// watch below inside a call: the garbage of a loop run before, let go of by the one that runs, may be what held it
// high, and the loop interpreted can take minutes where compiled it takes a second). The allocator's own refusal at
// bound + margin (the last resort, for code the hook has not reached: a finalizer, which runs with hooks off) then
// meets only the interpreter; only a single call that runs from below three quarters (or from where the watch turned
// the traces back on) past the margin without returning to the engine can still meet it in compiled code: a table's
// doubling that goes from below the bound to past the margin in one allocation does.
#include "LuaState.h"

#include <algorithm>
#include <limits>
#include <string>

extern "C" {
#include <luajit.h>
}

namespace OrvLua::detail {

namespace {

// What past the bound the heap may take before the allocator refuses by
// itself: a quarter of the bound, at least 16 MB.
uint64_t margin_of(uint64_t limit) { return std::max(limit / 4, uint64_t(16) << 20); }

// The collector's step multiplier past the bound: a trace that allocates
// calls the collector's step, and leaves for the interpreter once a cycle
// reaches its end; so many times the usual work a step ends the cycle within
// a few allocations.
constexpr int kStepMultiplierPastBound = 100000;

constexpr char kNotEnoughMemory[] = "not enough memory";

// While the compiled code is off, the collector is also driven by the
// instruction count: an interpreted loop that hardly allocates (a table that
// grows by a slot an iteration) would otherwise keep the garbage that held
// the heap high, and the interpreter, for minutes. Every so many instructions
// a step of a sixty-fourth of the bound's worth of work, so many times
// between two of the engine's safe points at most: the hook slows the
// interpreter (threefold in a plain arithmetic loop), and a heap that a whole
// bound's worth of the collector's work did not bring down is live data.
constexpr int kWatchEvery = 1 << 16;
constexpr int kWatchSteps = 64;

}  // namespace

void* LuaState::bounded_alloc(void* ud, void* block, size_t old_size, size_t new_size) {
    auto* state = static_cast<LuaState*>(ud);
    const uint64_t before = block ? old_size : 0;
    // One compare against a cached threshold on every growth; everything
    // else (the flags, the hook) is out of line, so that this path saves no
    // register. The count is taken before LuaJIT's allocator runs, so that
    // the call to it is a jump: what a failed growth over-counts is set right
    // from LuaJIT's own count at the engine's next safe point.
    if (new_size > before && state->memory_in_use_ + (new_size - before) > state->memory_threshold_) [[unlikely]]
        return state->alloc_past_threshold(block, old_size, new_size);
    state->memory_in_use_ += new_size - before;
    return state->base_alloc_(state->base_alloc_data_, block, old_size, new_size);
}

void* LuaState::alloc_past_threshold(void* block, size_t old_size, size_t new_size) {
    const uint64_t before = block ? old_size : 0;
    if (!grow_past_threshold(new_size - before))
        return nullptr;
    void* result = base_alloc_(base_alloc_data_, block, old_size, new_size);
    if (result)
        memory_in_use_ += new_size - before;
    return result;
}

bool LuaState::grow_past_threshold(uint64_t growth) {
    const uint64_t wanted = memory_in_use_ + growth;
    // Three quarters of the way: the traces go at the engine's next safe
    // point, before a compiled loop can meet the bound.
    if (!jit_stopped_ && !jit_stop_pending_) {
        jit_stop_pending_ = true;
        memory_threshold_ = memory_limit_;
    }
    if (wanted > memory_limit_ && !past_bound_) {
        past_bound_ = true;
        memory_threshold_ = memory_limit_ + margin_of(memory_limit_);
        step_multiplier_ = lua_gc(main_, LUA_GCSETSTEPMUL, kStepMultiplierPastBound);
        arm_safe_point();
    }
    // The last resort, for code that has not reached the hook (a compiled
    // loop, a finalizer, which runs with hooks off); only where Lua catches
    // it.
    if (!bounded || wanted <= memory_limit_ + margin_of(memory_limit_))
        return true;
    // Collected at the engine's next safe point: not here, in the middle of
    // whatever LuaJIT was making.
    refused_ = true;
    return false;
}

void LuaState::arm_safe_point() { lua_sethook(main_, safe_point_hook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1); }

void LuaState::arm_watch() {
    if (jit_stopped_ && !past_bound_ && watch_steps_left_ > 0)
        lua_sethook(main_, safe_point_hook, LUA_MASKCOUNT, kWatchEvery);
}

void LuaState::watch_step(lua_State* L) {
    if (!jit_stopped_ || watch_steps_left_ <= 0)
        return;
    --watch_steps_left_;
    lua_gc(L, LUA_GCSTEP, static_cast<int>(std::min<uint64_t>(memory_limit_ >> 16, std::numeric_limits<int>::max())));
    // At an instruction of the interpreter the traces can come back (as
    // jit.on() would), and the loop that runs goes on compiled.
    if (memory_in_use_ < memory_limit_ / 2)
        resume_jit();
    else
        arm_watch();
}

void LuaState::resume_jit() {
    luaJIT_setmode(main_, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_ON);
    jit_stopped_ = false;
    if (!past_bound_)
        memory_threshold_ = watched_threshold();
}

void LuaState::safe_point_hook(lua_State* L, lua_Debug*) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    auto* state = static_cast<LuaState*>(ud);
    lua_sethook(L, nullptr, 0, 0);
    if (state->interrupt_requested_.exchange(false, std::memory_order_relaxed)) {
        // The stop signal's error comes first; the bound's waits for the next
        // instruction.
        if (state->past_bound_)
            state->arm_safe_point();
        else
            state->arm_watch();
        luaL_error(L, "interrupted");
    }
    if (state->past_bound_)
        state->at_bound(L);
    state->watch_step(L);
}

void LuaState::at_bound(lua_State* L) {
    past_bound_ = false;
    lua_gc(L, LUA_GCSETSTEPMUL, step_multiplier_);
    // The allocator refused already: that was this episode's error, and
    // what it left (the frames it unwound, their values still in the stack's
    // slots) is collected at the engine's next safe point.
    if (refused_)
        return;
    // A refusal collects first: what the scripts let go of may well make
    // room, and a game whose live data fits goes on at this statement.
    lua_gc(L, LUA_GCCOLLECT, 0);
    cycle_end_kb_ = -1;
    if (jit_stopped_ && memory_in_use_ < memory_limit_ / 2)
        resume_jit();
    // Within a thirty-second of the bound the heap counts as full: a game
    // that lives there would collect its whole heap for every few KB.
    if (memory_in_use_ <= memory_limit_ - memory_limit_ / 32) {
        memory_threshold_ = watched_threshold();
        return;
    }
    memory_threshold_ = memory_limit_ + margin_of(memory_limit_);
    arm_watch();
    // The error's own allocations (its traceback, the handlers the script
    // runs) go on to the last resort; the engine's next safe point watches
    // the bound again.
    lua_pushstring(L, kNotEnoughMemory);
    lua_error(L);
}

void LuaState::at_engine_safe_point() {
    if (entered.load(std::memory_order_relaxed) != 0)
        return;
    // LuaJIT's own count, which only successful allocations change.
    memory_in_use_ = static_cast<uint64_t>(lua_gc(main_, LUA_GCCOUNT, 0)) * 1024 + lua_gc(main_, LUA_GCCOUNTB, 0);
    if (!past_bound_)
        memory_threshold_ = watched_threshold();
    watch_steps_left_ = kWatchSteps;
    arm_watch();
    if (!jit_stop_pending_)
        return;
    jit_stop_pending_ = false;
    if (jit_stopped_)
        return;
    // No Lua runs now, so no trace: they can go, until the heap has room
    // again (collect_step).
    luaJIT_setmode(main_, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_FLUSH);
    luaJIT_setmode(main_, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    jit_stopped_ = true;
    memory_threshold_ = watched_threshold();
    arm_watch();
    // Told once: a game that lives at the bound goes through this every step.
    if (jit_stop_told_)
        return;
    jit_stop_told_ = true;
    print_line(("lua: the scripts hold three quarters of lua_memory_limit_mb (" + std::to_string(memory_limit_ >> 20) +
                " MB): their compiled code is off until they hold half")
                   .c_str());
}

void LuaState::set_memory_limit(uint64_t bytes) {
    memory_limit_ = bytes ? bytes : kDefaultMemoryLimit;
    memory_threshold_ = past_bound_ ? memory_limit_ + margin_of(memory_limit_) : watched_threshold();
}

uint64_t LuaState::watched_threshold() const {
    return jit_stopped_ || jit_stop_pending_ ? memory_limit_ : memory_limit_ - memory_limit_ / 4;
}

void LuaState::lift_memory_bound() {
    memory_threshold_ = std::numeric_limits<uint64_t>::max();
    past_bound_ = false;
    lua_sethook(main_, nullptr, 0, 0);
}

void LuaState::interrupt() {
    if (!main_ || entered.load(std::memory_order_relaxed) == 0)
        return;
    // As the standalone interpreter does from its signal handler: the error
    // comes at the script's next instruction, once.
    interrupt_requested_.store(true, std::memory_order_relaxed);
    arm_safe_point();
}

void LuaState::collect_step(int n) {
    lua_State* L = frame_->L;
    at_engine_safe_point();
    // A refusal of the allocator's own is collected after it, here.
    if (refused_) {
        refused_ = false;
        protect(0, [](lua_State* l) {
            lua_gc(l, LUA_GCCOLLECT, 0);
            return 0;
        });
        cycle_end_kb_ = -1;
    }
    // With room again the traces come back: interpreted, a loop the JIT
    // would run in microseconds can take minutes.
    if (jit_stopped_ && memory_in_use_ < memory_limit_ / 2)
        resume_jit();
    // A step right after one that finished a cycle would start the next
    // cycle over a heap that has hardly changed: an idle game would trace its
    // whole heap many times a second for nothing, and a busy one would trace
    // all of it again for every n KB of garbage (a server with a thousand
    // players: most of its Lua time). The steps wait until what is in use has
    // grown by half of what the cycle left (at least n KB), though never
    // past half the bound: what lies above it may be garbage that a large
    // allocation (a string the size of the rest) needs the room of.
    // Allocation keeps pacing the collector on its own.
    if (cycle_end_kb_ >= 0) {
        const int bound_kb = static_cast<int>(std::min<uint64_t>(memory_limit_ >> 10, std::numeric_limits<int>::max()));
        const int wait_kb = std::min(cycle_end_kb_ + std::max(n, cycle_end_kb_ / 2), bound_kb / 2);
        if (lua_gc(L, LUA_GCCOUNT, 0) < wait_kb)
            return;
    }
    int finished = 0;
    protect(0, [n, &finished](lua_State* l) {
        finished = lua_gc(l, LUA_GCSTEP, n);
        return 0;
    });
    cycle_end_kb_ = finished != 0 ? lua_gc(L, LUA_GCCOUNT, 0) : -1;
}

}  // namespace OrvLua::detail
