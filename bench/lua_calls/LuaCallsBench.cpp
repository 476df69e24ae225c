// Cost of one call from Lua into C++: a function registered through the
// closure binding against a raw lua_CFunction doing the same work, in the
// same state. Each benchmark runs a Lua loop of kCalls calls; the program ends
// by printing bound / raw for each pair (the binding's target is 1.5x).
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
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
        if (id >= 16) return {0};
        const float* p = positions[id];
        lua->push_float(p[0]);
        lua->push_float(p[1]);
        lua->push_float(p[2]);
        return {3};
    }
};

Engine* g_engine = nullptr;

int raw_add(lua_State* L) {
    int a = static_cast<int>(lua_tonumber(L, 1));
    int b = static_cast<int>(lua_tonumber(L, 2));
    g_engine->total += a;
    lua_pushnumber(L, a + b);
    return 1;
}

int raw_get_position(lua_State* L) {
    unsigned int id = static_cast<unsigned int>(static_cast<long long>(lua_tonumber(L, 1)));
    if (id >= 16) return 0;
    const float* p = g_engine->positions[id];
    lua_pushnumber(L, p[0]);
    lua_pushnumber(L, p[1]);
    lua_pushnumber(L, p[2]);
    return 3;
}

struct Fixture {
    OrvLua::StateInterface lua;
    Engine engine;
    lua_State* L;
    Fixture() {
        engine.lua = &lua;
        g_engine = &engine;
        L = static_cast<lua_State*>(lua.connector->native_handle());
        OrvLua::Object g = lua.get_globals();
        g.bind("bound_add", &Engine::add, &engine);
        g.bind("bound_get_position", &Engine::get_position, &engine);
        lua_register(L, "raw_add", raw_add);
        lua_register(L, "raw_get_position", raw_get_position);
        const char* loops =
            "function loop_add(f, n) local s = 0 for i = 1, n do s = s + f(i, 1) end return s end\n"
            "function loop_position(f, n) local s = 0 for i = 1, n do local x, y, z = f(i % 16) s = s + x + y + z "
            "end return s end";
        lua.load_buffer(loops, static_cast<uint32_t>(std::char_traits<char>::length(loops)), "bench");
    }
    void run(const char* loop, const char* function) {
        lua_getglobal(L, loop);
        lua_getglobal(L, function);
        lua_pushnumber(L, kCalls);
        if (lua_pcall(L, 2, 1, 0) != 0) std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        lua_pop(L, 1);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void run_loop(benchmark::State& state, const char* loop, const char* function) {
    Fixture& f = fixture();
    for (auto _ : state) f.run(loop, function);
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_RawAdd(benchmark::State& s) { run_loop(s, "loop_add", "raw_add"); }
void BM_BoundAdd(benchmark::State& s) { run_loop(s, "loop_add", "bound_add"); }
void BM_RawGetPosition(benchmark::State& s) { run_loop(s, "loop_position", "raw_get_position"); }
void BM_BoundGetPosition(benchmark::State& s) { run_loop(s, "loop_position", "bound_get_position"); }
BENCHMARK(BM_RawAdd);
BENCHMARK(BM_BoundAdd);
BENCHMARK(BM_RawGetPosition);
BENCHMARK(BM_BoundGetPosition);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    OrvBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* bound, const char* raw) {
        auto b = reporter.times.find(bound), r = reporter.times.find(raw);
        if (b == reporter.times.end() || r == reporter.times.end() || r->second <= 0) return;
        std::printf("%-22s %.1f ns/call, raw %.1f ns/call, ratio %.2fx\n", bound, b->second / kCalls,
                    r->second / kCalls, b->second / r->second);
    };
    ratio("BM_BoundAdd", "BM_RawAdd");
    ratio("BM_BoundGetPosition", "BM_RawGetPosition");
    benchmark::Shutdown();
    return 0;
}
