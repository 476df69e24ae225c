// Cost of one call from Lua into C++: a function registered through the
// closure binding against a hand-written C closure doing the same work in the
// same state (its target in an upvalue, as the binding keeps its own). Each
// callee has a Lua loop of its own, so that no trace is shared between two
// callees, and the loops' sums are read back. Prints "<name>: <ratio>x" with
// the target for each pair. The last pair is no call: a loop making many
// small tables in the engine's state (its bounded allocator) against the same
// loop in a plain LuaJIT state.
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "OrvLua/StateInterface.h"

namespace {

constexpr int kCalls = 100000;

// Stand-ins for engine members: an (int, int) -> int function and a
// sandbox-style lookup (uint id) -> three numbers.
struct Engine {
    OrvLua::StateInterface* lua = nullptr;
    long long total = 0;
    float positions[16][3] = {};
    int add(int a, int b) {
        total += a;
        return a + b;
    }
    OrvLua::VarReturn get_position(unsigned int id) {
        if (id >= 16)
            return {0};
        lua->push_floats(positions[id], 3);
        return {3};
    }
};

Engine* target_of(lua_State* L) { return static_cast<Engine*>(lua_touserdata(L, lua_upvalueindex(1))); }

int raw_add(lua_State* L) {
    int a = static_cast<int>(lua_tonumber(L, 1));
    int b = static_cast<int>(lua_tonumber(L, 2));
    target_of(L)->total += a;
    lua_pushnumber(L, a + b);
    return 1;
}

int raw_get_position(lua_State* L) {
    unsigned int id = static_cast<unsigned int>(static_cast<long long>(lua_tonumber(L, 1)));
    if (id >= 16)
        return 0;
    const float* p = target_of(L)->positions[id];
    lua_pushnumber(L, p[0]);
    lua_pushnumber(L, p[1]);
    lua_pushnumber(L, p[2]);
    return 3;
}

struct Fixture {
    OrvLua::StateInterface lua;
    Engine engine;
    lua_State* L;
    double sink = 0;
    Fixture() {
        engine.lua = &lua;
        for (int i = 0; i < 16; ++i)
            for (int k = 0; k < 3; ++k)
                engine.positions[i][k] = static_cast<float>(i + k);
        L = static_cast<lua_State*>(lua.connector->native_handle());
        OrvLua::Object g = lua.get_globals();
        g.bind<&Engine::add>("bound_add", &engine);
        g.bind<&Engine::get_position>("bound_get_position", &engine);
        const std::pair<const char*, lua_CFunction> closures[] = {{"raw_add", raw_add},
                                                                  {"raw_get_position", raw_get_position}};
        for (const auto& [name, function] : closures) {
            lua_pushlightuserdata(L, &engine);
            lua_pushcclosure(L, function, 1);
            lua_setglobal(L, name);
        }
        std::string loops;
        for (const char* f : {"raw_add", "bound_add"})
            loops += std::string("function loop_") + f + "(n) local f = " + f +
                     " local s = 0 for i = 1, n do s = s + f(i, 1) end return s end\n";
        for (const char* f : {"raw_get_position", "bound_get_position"})
            loops += std::string("function loop_") + f + "(n) local f = " + f +
                     " local s = 0 for i = 1, n do local x, y, z = f(i % 16) s = s + x + y + z end return s end\n";
        lua.load_buffer(loops.data(), static_cast<uint32_t>(loops.size()), "bench");
    }
    void run(const std::string& loop) {
        lua_getglobal(L, loop.c_str());
        lua_pushnumber(L, kCalls);
        if (lua_pcall(L, 1, 1, 0) != 0)
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        sink += lua_tonumber(L, -1);
        lua_pop(L, 1);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Small tables made and dropped: the allocator's cost on its most frequent
// path. The same chunk runs in the engine's state and in a plain one.
constexpr char kSmallTables[] =
    "return function(n) local s = 0 for i = 1, n do local t = {i, i + 1} s = s + #t end return s end";

struct PlainState {
    lua_State* L = luaL_newstate();
    PlainState() { luaL_openlibs(L); }
    ~PlainState() { lua_close(L); }
};

// The loop function of kSmallTables, kept in the registry of L.
int small_tables_loop(lua_State* L) {
    if (luaL_loadbuffer(L, kSmallTables, sizeof kSmallTables - 1, "tables") != 0 || lua_pcall(L, 0, 1, 0) != 0) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        return LUA_NOREF;
    }
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

void run_small_tables(benchmark::State& state, lua_State* L) {
    const int loop = small_tables_loop(L);
    double sink = 0;
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, loop);
        lua_pushnumber(L, kCalls);
        if (lua_pcall(L, 1, 1, 0) != 0)
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        sink += lua_tonumber(L, -1);
        lua_pop(L, 1);
    }
    benchmark::DoNotOptimize(sink);
    luaL_unref(L, LUA_REGISTRYINDEX, loop);
    state.SetItemsProcessed(state.iterations() * kCalls);
}

// The engine runs its scripts inside its protected calls, where the bound
// holds: so does the loop here.
void BM_EngineSmallTables(benchmark::State& state) {
    Fixture& f = fixture();
    static const bool loaded = [&] {
        const std::string text = std::string("small_tables = (function() ") + kSmallTables + " end)()";
        f.lua.load_buffer(text.data(), static_cast<uint32_t>(text.size()), "tables");
        return true;
    }();
    (void)loaded;
    OrvLua::Object loop = f.lua.get_global("small_tables");
    double sink = 0;
    for (auto _ : state)
        sink += loop.call(kCalls).to_float(0.0f);
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void run_loop(benchmark::State& state, const char* function) {
    Fixture& f = fixture();
    const std::string loop = std::string("loop_") + function;
    for (auto _ : state)
        f.run(loop);
    benchmark::DoNotOptimize(f.sink);
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_RawAdd(benchmark::State& s) { run_loop(s, "raw_add"); }
void BM_BoundAdd(benchmark::State& s) { run_loop(s, "bound_add"); }
void BM_RawGetPosition(benchmark::State& s) { run_loop(s, "raw_get_position"); }
void BM_BoundGetPosition(benchmark::State& s) { run_loop(s, "bound_get_position"); }
BENCHMARK(BM_RawAdd);
BENCHMARK(BM_BoundAdd);
BENCHMARK(BM_RawGetPosition);
BENCHMARK(BM_BoundGetPosition);

void BM_PlainSmallTables(benchmark::State& s) {
    static PlainState plain;
    run_small_tables(s, plain.L);
}
BENCHMARK(BM_EngineSmallTables);
BENCHMARK(BM_PlainSmallTables);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    OrvBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print("bound add(int, int) / C closure", "BM_BoundAdd", "BM_RawAdd", "<= 1.3x");
    reporter.print("bound get_position(uint) / C closure", "BM_BoundGetPosition", "BM_RawGetPosition", "<= 1.3x");
    reporter.print("small tables, engine state / plain state", "BM_EngineSmallTables", "BM_PlainSmallTables",
                   "<= 1.05x");
    benchmark::Shutdown();
    return 0;
}
