// Object system costs, each against the limit a plain C++ version sets:
//  - one update step of a scene of 2,000 objects, each with a timer, an
//    interval and a script component, against a loop doing the same
//    countdowns over arrays;
//  - one send of a message with three subscribers, against a direct virtual
//    call of the same member.
// The ratios are printed after the runs.
#include "object/IntervalObjectComponent.h"
#include "object/Object.h"
#include "object/ObjectFactory.h"
#include "object/ObjectSystem.h"
#include "scene/Scene.h"
#include "object/ScriptObjectComponent.h"
#include "object/SystemFactory.h"
#include "object/TimerObjectComponent.h"

#include "OrvLua/StateInterface.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace OrvEngine;

namespace {

constexpr int object_count = 2000;

struct World {
    std::shared_ptr<OrvLua::StateInterface> lua = std::make_shared<OrvLua::StateInterface>();
    std::unique_ptr<ObjectSystem> objects = std::make_unique<ObjectSystem>();
    std::unique_ptr<ObjectFactory> factory;
    std::unique_ptr<SystemFactory> systems;
    std::unique_ptr<Scene> scene;

    World() {
        const std::string code = R"(
            fired = 0
            function on_interval(self, n) fired = fired + 1 end
            Unit = {}
        )";
        lua->load_buffer(code.data(), static_cast<std::uint32_t>(code.size()), "bench");
        factory = std::make_unique<ObjectFactory>(lua);
        SubsystemContext context;
        context.lua = lua.get();
        context.object_system = objects.get();
        systems = std::make_unique<SystemFactory>(context);
        systems->register_system("script", std::make_shared<ScriptObjectSubsystem>());
        systems->register_system("timer", std::make_shared<TimerObjectSubsystem>());
        systems->register_system("interval", std::make_shared<IntervalObjectSubsystem>());
        scene = std::make_unique<Scene>(systems.get(), 1, lua->create_table().to_shared());
        for (const auto& state : scene->states)
            if (state)
                state->reserve_count = object_count;

        for (int i = 0; i < object_count; ++i) {
            std::shared_ptr<Object> o = factory->instantiate_by_name("Unit");
            o->scene = scene.get();
            objects->add_instance(o);
            o->complete_creation(lua->create_table());
            add(*o, "script", "return {}");
            add(*o, "timer", "return {[1000000000] = on_interval}");
            add(*o, "interval", "return {[60] = on_interval}");
        }
        objects->clear_instances();
    }

    ~World() {
        objects.reset();
        scene.reset();
        systems.reset();
        factory.reset();
    }

    void add(Object& o, const char* subsystem, const std::string& code) {
        std::shared_ptr<ObjectSubsystem> s = systems->find(subsystem);
        OrvLua::Object arguments = lua->load_buffer(code.data(), static_cast<std::uint32_t>(code.size()), "args");
        ObjectComponent* c = s->create_component(arguments, &o, scene->get_subsystem_state(s->id));
        o.add_component(c, false);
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

// The same countdowns with nothing in between: the limit.
void BM_PlainCountdownLoop(benchmark::State& state) {
    struct Timer {
        std::int32_t step = 0;
        float fraction = 0.0f;
        std::int32_t due = 1000000000;
    };
    struct Interval {
        std::int32_t interval = 60, step = 0, count = 0;
        float fraction = 0.0f;
    };
    std::vector<std::uint32_t> script_steps(object_count, 0);
    std::vector<Timer> timers(object_count);
    std::vector<Interval> intervals(object_count);
    int fired = 0;
    const float scale = 1.0f;
    for (auto _ : state) {
        for (auto& s : script_steps)
            ++s;
        for (Timer& t : timers) {
            if (t.step == t.due)
                ++fired;
            t.fraction += scale;
            if (t.fraction >= 1.0f) {
                ++t.step;
                t.fraction = 0.0f;
            }
        }
        for (Interval& i : intervals) {
            i.fraction += scale;
            if (i.fraction >= 1.0f) {
                ++i.step;
                i.fraction = 0.0f;
            }
            if (i.step >= i.interval) {
                i.step = 0;
                ++i.count;
                ++fired;
            }
        }
        benchmark::DoNotOptimize(script_steps.data());
        benchmark::DoNotOptimize(timers.data());
        benchmark::DoNotOptimize(intervals.data());
        benchmark::DoNotOptimize(fired);
    }
}
BENCHMARK(BM_PlainCountdownLoop)->Unit(benchmark::kMicrosecond);

class Answer : public ObjectComponent {
public:
    bool configure(OrvLua::Object&) override { return true; }
    virtual std::uint32_t value() { return ++calls; }
    std::uint32_t calls = 0;
};

void BM_SendThreeSubscribers(benchmark::State& state) {
    Object object(nullptr, nullptr);
    Answer a, b, c;
    const std::uint32_t id = message_id("get_value");
    for (Answer* x : {&a, &b, &c})
        object.subscribe(id, ObjectSubscribe::make_functor(x, &Answer::value));
    for (auto _ : state)
        benchmark::DoNotOptimize(object.send_uint(id));
}
BENCHMARK(BM_SendThreeSubscribers);

void BM_DirectVirtualCall(benchmark::State& state) {
    Answer a;
    Answer* target = &a;
    benchmark::DoNotOptimize(target);
    for (auto _ : state)
        benchmark::DoNotOptimize(target->value());
}
BENCHMARK(BM_DirectVirtualCall);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    OrvBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* a, const char* b) {
        double r;
        if (reporter.ratio(a, b, r))
            std::printf("%s / %s = %.1f\n", a, b, r);
    };
    ratio("BM_SceneStepWithComponents", "BM_PlainCountdownLoop");
    ratio("BM_SendThreeSubscribers", "BM_DirectVirtualCall");
    benchmark::Shutdown();
    return 0;
}
