// Object system costs, each against a plain C++ version doing the same work:
//  - one update step of a scene of 2,000 objects, each with a timer, an
//    interval and a script component, against a loop over arrays that makes
//    the same Lua calls through the raw C API (the template's "on_update"
//    looked up for every object, the interval's callback called with the
//    object's table when due);
//  - one send of a message with one and with three subscribers, against as
//    many virtual calls of the same member through pointers the compiler
//    cannot see through.
// Each ratio is printed after the runs as "<name>: <ratio>x" with its target.
#include "WorldCalls.h"
#include "WorldEngine.h"

#include "object/IntervalObjectComponent.h"
#include "object/Object.h"
#include "object/ObjectFactory.h"
#include "object/ObjectSystem.h"
#include "object/ScriptObjectComponent.h"
#include "object/SystemFactory.h"
#include "object/TimerObjectComponent.h"
#include "scene/Scene.h"

#include "OrvLua/StateInterface.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace OrvEngine;

namespace {

constexpr int object_count = 2000;

// A real engine with the script, timer and interval subsystems and nothing it
// does not need (no files, renderer, audio or loopback).
struct World {
    std::unique_ptr<OrvTestSupport::WorldEngine> engine;
    std::vector<std::unique_ptr<Scene>> scenes;
    OrvLua::StateInterface* lua = nullptr;
    ObjectSystem* objects = nullptr;
    Scene* scene = nullptr;

    World() {
        OrvTestSupport::WorldParts parts;
        parts.files = false;
        parts.lua = std::make_shared<OrvLua::StateInterface>();
        parts.register_systems = [](SystemFactory& systems) {
            systems.register_system("script", std::make_shared<ScriptObjectSubsystem>());
            systems.register_system("timer", std::make_shared<TimerObjectSubsystem>());
            systems.register_system("interval", std::make_shared<IntervalObjectSubsystem>());
        };
        engine = std::make_unique<OrvTestSupport::WorldEngine>(std::move(parts));
        const EngineSystems& e = engine->get_systems();
        lua = e.lua;
        objects = e.object_system;
        const std::string code = R"(
            fired = 0
            function on_interval(self, n) fired = fired + 1 end
            Unit = {}
        )";
        lua->load_buffer(code.data(), static_cast<std::uint32_t>(code.size()), "bench");
        const OrvTestSupport::WorldCalls calls{lua, e.object_factory, objects, e.system_factory, &scenes};
        scene = calls.make_scene();
        for (const auto& state : scene->states)
            if (state)
                state->reserve_count = object_count;

        for (int i = 0; i < object_count; ++i) {
            Object* o = calls.create("Unit", scene);
            calls.add(o, "script", "{}");
            calls.add(o, "timer", "{[1000000000] = on_interval}");
            calls.add(o, "interval", "{[60] = on_interval}");
        }
        objects->clear_instances();
    }

    ~World() {
        engine->release_world();
        scenes.clear();
    }
};

void BM_SceneStepWithComponents(benchmark::State& state) {
    World world;
    for (auto _ : state) {
        world.scene->update_systems();
        world.objects->clear_instances();
    }
    state.counters["objects"] = object_count;
}
BENCHMARK(BM_SceneStepWithComponents)->Unit(benchmark::kMicrosecond);

// The same countdowns over arrays, and the same Lua work through the raw C
// API on the same objects' tables: the script component's look-up of
// "on_update" in the template table, the interval's call of its callback.
void BM_PlainLoopSameLuaCalls(benchmark::State& state) {
    World world;
    lua_State* L = static_cast<lua_State*>(world.lua->connector->native_handle());
    struct Timer {
        std::int32_t step = 0;
        float fraction = 0.0f;
        std::int32_t due = 1000000000;
    };
    struct Interval {
        std::int32_t interval = 60, step = 0, count = 0;
        float fraction = 0.0f;
    };
    lua_getglobal(L, "Unit");
    const int template_table = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_getglobal(L, "on_interval");
    const int callback = luaL_ref(L, LUA_REGISTRYINDEX);
    std::vector<int> tables;
    for (const auto& [uid, object] : world.objects->by_uid)
        tables.push_back(object->get_table()->reference);
    const int count = static_cast<int>(tables.size());
    std::vector<std::uint32_t> script_steps(tables.size(), 0);
    std::vector<Timer> timers(tables.size());
    std::vector<Interval> intervals(tables.size());
    int fired = 0;
    float scale = 1.0f;
    benchmark::DoNotOptimize(scale);
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            const std::uint32_t step = script_steps[i]++;
            lua_rawgeti(L, LUA_REGISTRYINDEX, template_table);
            lua_getfield(L, -1, "on_update");
            if (lua_isfunction(L, -1)) {
                lua_rawgeti(L, LUA_REGISTRYINDEX, tables[i]);
                lua_pushnumber(L, step);
                lua_pcall(L, 2, 0, 0);
            }
            lua_settop(L, 0);
        }
        for (Timer& t : timers) {
            if (t.step == t.due)
                ++fired;
            t.fraction += scale;
            if (t.fraction >= 1.0f) {
                ++t.step;
                t.fraction = 0.0f;
            }
        }
        for (int i = 0; i < count; ++i) {
            Interval& v = intervals[i];
            v.fraction += scale;
            if (v.fraction >= 1.0f) {
                ++v.step;
                v.fraction = 0.0f;
            }
            if (v.step < v.interval)
                continue;
            v.step = 0;
            lua_rawgeti(L, LUA_REGISTRYINDEX, callback);
            lua_rawgeti(L, LUA_REGISTRYINDEX, tables[i]);
            lua_pushnumber(L, v.count++);
            if (lua_pcall(L, 2, 0, 0) != 0)
                lua_pop(L, 1);
        }
        benchmark::DoNotOptimize(script_steps.data());
        benchmark::DoNotOptimize(timers.data());
        benchmark::DoNotOptimize(intervals.data());
        benchmark::DoNotOptimize(fired);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, callback);
    luaL_unref(L, LUA_REGISTRYINDEX, template_table);
    state.counters["objects"] = count;
}
BENCHMARK(BM_PlainLoopSameLuaCalls)->Unit(benchmark::kMicrosecond);

}  // namespace

// Outside the anonymous namespace and with two overrides, so that the
// compiler can neither prove nor guess the type behind a pointer: the
// reference makes real indirect calls, as a send's call of a functor is.
// The sends reach the same work through a plain member, as every
// component's subscriptions do (none subscribes a virtual member): the
// send's one indirect call is its functor's, the reference's the virtual
// member's.
class Answer : public ObjectComponent {
public:
    bool configure(OrvLua::Object&) override { return true; }
    virtual std::uint32_t value() { return next(); }
    std::uint32_t next() { return ++calls; }
    std::uint32_t calls = 0;
};

class OtherAnswer : public Answer {
public:
    std::uint32_t value() override { return next_two(); }
    std::uint32_t next_two() { return calls += 2; }
};

namespace {

void send_bench(benchmark::State& state, int subscribers) {
    Object object(nullptr, nullptr);
    std::vector<Answer> answers(static_cast<std::size_t>(subscribers));
    const std::uint32_t id = message_id("get_value");
    for (Answer& x : answers)
        object.subscribe(id, ObjectSubscribe::make_functor<&Answer::next>(&x));
    // A second kind of functor in this file, as every component's file has
    // several: with a single one the compiler guesses the functor's type and
    // calls it directly, which no send in the engine gets.
    Object elsewhere(nullptr, nullptr);
    OtherAnswer other;
    elsewhere.subscribe(id, ObjectSubscribe::make_functor<&OtherAnswer::next_two>(&other));
    std::uint32_t sum = 0;
    for (auto _ : state)
        sum += object.send_uint(id);
    benchmark::DoNotOptimize(sum);
}

// One call per subscriber; the last answer is kept, as a send's result is.
void virtual_bench(benchmark::State& state, int calls) {
    std::vector<Answer> answers(static_cast<std::size_t>(calls));
    OtherAnswer other;
    std::vector<Answer*> targets;
    for (Answer& a : answers)
        targets.push_back(&a);
    targets.push_back(&other);
    benchmark::DoNotOptimize(targets.data());
    std::uint32_t sum = 0;
    for (auto _ : state) {
        std::uint32_t result = 0;
        for (int i = 0; i < calls; ++i) {
            Answer* target = targets[static_cast<std::size_t>(i)];
            benchmark::DoNotOptimize(target);
            result = target->value();
        }
        sum += result;
    }
    benchmark::DoNotOptimize(sum);
}

void BM_SendOneSubscriber(benchmark::State& state) { send_bench(state, 1); }
void BM_OneVirtualCall(benchmark::State& state) { virtual_bench(state, 1); }
void BM_SendThreeSubscribers(benchmark::State& state) { send_bench(state, 3); }
void BM_ThreeVirtualCalls(benchmark::State& state) { virtual_bench(state, 3); }
BENCHMARK(BM_SendOneSubscriber);
BENCHMARK(BM_OneVirtualCall);
BENCHMARK(BM_SendThreeSubscribers);
BENCHMARK(BM_ThreeVirtualCalls);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    OrvBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print("scene step / plain loop with the same Lua calls", "BM_SceneStepWithComponents",
                   "BM_PlainLoopSameLuaCalls", "<= 2.5x");
    reporter.print("send, 1 subscriber / 1 virtual call", "BM_SendOneSubscriber", "BM_OneVirtualCall", "<= 2x");
    reporter.print("send, 3 subscribers / 3 virtual calls", "BM_SendThreeSubscribers", "BM_ThreeVirtualCalls", "<= 2x");
    benchmark::Shutdown();
    return 0;
}
