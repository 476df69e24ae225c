// Cost of a real sandbox function called from Lua: Instance.get_position
// (the instance table passed as scripts pass it, looked up by its "id", one
// object message, three numbers pushed) through the closure binding, against
// a raw lua_CFunction doing the same work on the same world (reading "id"
// with lua_rawget and the key in an upvalue, as the binding reads it with its
// key kept in the registry). Each callee has
// a Lua loop of its own and the loops' sums are read back. Prints
// "<name>: <ratio>x" with the target.
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "WorldEngine.h"

#include "lua/Sandbox.h"
#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectBasicSubsystem.h"
#include "object/ObjectSystem.h"
#include "object/SystemFactory.h"

namespace {

using namespace OrvEngine;

constexpr int kCalls = 100000;
// Worked out when compiled, as the engine's getter has it.
constexpr std::uint32_t get_position_id = message_id("get_position");

int raw_get_position(lua_State* L);

class Body : public ObjectPoolEntry {
public:
    bool configure(OrvLua::Object&) override { return true; }
    void subscribe_messages() override {
        owner->subscribe(message_id("get_position"), ObjectSubscribe::make_functor(this, &Body::get_position));
    }
    void update() {}
    Vector3& get_position() { return position; }
    Vector3 position{1.0f, 2.0f, 3.0f};
};

// The handler's work with the instance read as an unsigned argument instead
// of a held Lua value: shows what the value's registry reference costs.
struct UintHandler {
    Sandbox* sandbox = nullptr;
    ObjectSystem* objects = nullptr;
    OrvLua::VarReturn get_position(unsigned int uid) {
        Object* object = objects->find_instance(uid);
        if (!object)
            return Script::push_nil_result(&sandbox->script);
        const Vector3 v = object->send_vector3(get_position_id);
        return Script::push_xyz(&sandbox->script, v.x, v.y, v.z);
    }
};

// A real engine with the "body" subsystem and nothing it does not need (no
// files, renderer, audio or loopback).
struct World {
    std::unique_ptr<OrvTestSupport::WorldEngine> engine;
    OrvLua::StateInterface* lua = nullptr;
    ObjectSystem* objects = nullptr;
    UintHandler uint_handler;
    lua_State* L = nullptr;

    World() {
        OrvTestSupport::WorldParts parts;
        parts.files = false;
        parts.register_systems = [](SystemFactory& systems) {
            systems.register_system("body", std::make_shared<ObjectBasicSubsystem<Body>>());
        };
        engine = std::make_unique<OrvTestSupport::WorldEngine>(std::move(parts));
        lua = engine->get_systems().lua;
        objects = engine->get_systems().object_system;
        L = static_cast<lua_State*>(lua->connector->native_handle());
        const char* setup_chunk =
            "Level = {} Crate = {}\n"
            "level = scene_create('Level')\n"
            "crate = level:instance_create('Crate')\n"
            "crate:add_component('body', {})\n"
            "function make_loop(f) return function(n) local s = 0 "
            "for i = 1, n do local x, y, z = f(crate) s = s + x + y + z end return s end end";
        lua->load_buffer(setup_chunk, static_cast<std::uint32_t>(std::char_traits<char>::length(setup_chunk)), "bench");
        // The key "id" held by the function, as the binding holds its own.
        lua_pushstring(L, "id");
        lua_pushcclosure(L, raw_get_position, 1);
        lua_setglobal(L, "raw_get_position");
        uint_handler = {engine->get_systems().sandbox, objects};
        lua->get_globals().bind("uint_get_position", &UintHandler::get_position, &uint_handler);
        lua_getglobal(L, "Instance");
        lua_getfield(L, -1, "get_position");
        lua_setglobal(L, "bound_get_position");
        lua_pop(L, 1);
        for (const char* f : {"raw_get_position", "bound_get_position", "uint_get_position"}) {
            lua_getglobal(L, "make_loop");
            lua_getglobal(L, f);
            lua_pcall(L, 1, 1, 0);
            lua_setglobal(L, (std::string("loop_") + f).c_str());
        }
    }
    ~World() { engine->release_world(); }
    void run(const char* function) {
        lua_getglobal(L, (std::string("loop_") + function).c_str());
        lua_pushnumber(L, kCalls);
        if (lua_pcall(L, 1, 1, 0) != 0)
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        sink += lua_tonumber(L, -1);
        lua_pop(L, 1);
    }
    double sink = 0;
};

World& world() {
    static World w;
    return w;
}

// The same work without the binding: read the uid (a table's "id", raw, with
// the key kept in an upvalue), find the instance, send the message, push its
// answer.
int raw_get_position(lua_State* L) {
    double number = 0;
    if (lua_type(L, 1) == LUA_TTABLE) {
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_rawget(L, 1);
        number = lua_tonumber(L, -1);
        lua_pop(L, 1);
    } else {
        number = lua_tonumber(L, 1);
    }
    const auto uid = static_cast<std::uint32_t>(static_cast<long long>(number));
    Object* object = world().objects->find_instance(uid);
    if (!object) {
        lua_pushnil(L);
        return 1;
    }
    const Vector3 v = object->send_vector3(get_position_id);
    lua_pushnumber(L, v.x);
    lua_pushnumber(L, v.y);
    lua_pushnumber(L, v.z);
    return 3;
}

void BM_RawInstanceGetPosition(benchmark::State& state) {
    World& w = world();
    for (auto _ : state)
        w.run("raw_get_position");
    benchmark::DoNotOptimize(w.sink);
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_BoundInstanceGetPosition(benchmark::State& state) {
    World& w = world();
    for (auto _ : state)
        w.run("bound_get_position");
    benchmark::DoNotOptimize(w.sink);
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_UintInstanceGetPosition(benchmark::State& state) {
    World& w = world();
    for (auto _ : state)
        w.run("uint_get_position");
    benchmark::DoNotOptimize(w.sink);
    state.SetItemsProcessed(state.iterations() * kCalls);
}

BENCHMARK(BM_RawInstanceGetPosition);
BENCHMARK(BM_BoundInstanceGetPosition);
BENCHMARK(BM_UintInstanceGetPosition);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    OrvBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print("Instance.get_position(instance) / raw", "BM_BoundInstanceGetPosition", "BM_RawInstanceGetPosition",
                   "<= 1.5x");
    reporter.print("same work, uint parameter / raw", "BM_UintInstanceGetPosition", "BM_RawInstanceGetPosition",
                   "<= 1.5x");
    benchmark::Shutdown();
    return 0;
}
