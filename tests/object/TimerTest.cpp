// Script, timer and interval components counted in scaled update steps.
#include "ObjectTestSupport.h"

#include "object/IntervalObjectComponent.h"
#include "object/ScriptObjectComponent.h"
#include "object/TimerObjectComponent.h"

using namespace ObjectTests;

namespace {

// Fixture with one scene and one object, whose callbacks log into the Lua list calls. mark('i')
// called with n = 1 during the sixth step adds "i@6:1"; a callback called without n adds only
// "f@6".
class ObjectTimers : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        // The registration order is the order in which the three kinds run within one update, and
        // the expected lists below depend on it.
        systems->register_system("script", std::make_shared<ScriptObjectSubsystem>());
        systems->register_system("timer", std::make_shared<TimerObjectSubsystem>());
        systems->register_system("interval", std::make_shared<IntervalObjectSubsystem>());
        // Zero counts as true in Lua, so n = 0 still adds ":0"; only a missing n leaves the suffix
        // out.
        run(R"(
            calls = {}
            update = 0
            function mark(name) return function(self, n) calls[#calls + 1] = name .. "@" .. update .. (n and (":" .. n) or "") end end
            Thing = { on_update = function(self, step) calls[#calls + 1] = "on_update:" .. step end }
        )");
        // The bindings carry this, so a script callback can remove or replace components of the
        // object that is being stepped.
        OrvLua::Object globals = lua->get_globals();
        globals.bind("drop", &ObjectTimers::drop, this);
        globals.bind("replace_timer", &ObjectTimers::replace_timer, this);
        scene = make_scene();
        thing = create("Thing", scene);
        add(thing, "probe");  // keeps the object alive on its own
    }

    void drop(unsigned int uid, const char* type) {
        // An unknown uid does nothing here, while replace_timer needs the uid of a live object.
        if (Object* o = objects->find_instance(uid))
            o->remove_components(type);
    }
    void replace_timer(unsigned int uid) {
        Object* o = objects->find_instance(uid);
        // Removal comes first so that the new timer can take the entry just freed.
        o->remove_components("timer");
        add(o, "timer", "{[0] = mark('new')}");
    }

    // n engine steps, numbered for the marks.
    void steps(int n) {
        for (int i = 0; i < n; ++i) {
            // Raised before the step, so marks made in the first step read 1, not 0.
            run("update = update + 1");
            step();
        }
    }

    std::vector<std::string> calls() {
        std::vector<std::string> out;
        OrvLua::Object list = global("calls");
        // Lua lists start at 1, so the length itself is the last index.
        for (int i = 1; i <= list.length(); ++i)
            out.push_back(list.get_at(i).to_string());
        return out;
    }

    int count(const std::string& subsystem) {
        auto s = systems->find(subsystem);
        // Looks in the scene the object is in now, so after a move it counts in the new scene.
        return s->count_components(thing->scene->get_subsystem_state(s->id));
    }

    Scene* scene = nullptr;
    Object* thing = nullptr;
};

// A timer compares its keys with the steps already behind it: at scale 1, key k is called in
// update k + 1, so key 0 comes in update 1.
TEST_F(ObjectTimers, StepZeroCallsAtTheFirstUpdateAndRemovesItself) {
    ASSERT_NE(add(thing, "timer", "{[0] = mark('f')}"), nullptr);
    steps(1);
    EXPECT_EQ(calls(), std::vector<std::string>{"f@1"});
    EXPECT_EQ(count("timer"), 0);
    // The one component left is the probe from SetUp.
    EXPECT_EQ(thing->components.size(), 1u);
}

TEST_F(ObjectTimers, CallsAtTheirStepsThenRemovesItself) {
    add(thing, "timer", "{[2] = mark('f'), [5] = mark('g')}");
    steps(7);
    EXPECT_EQ(calls(), (std::vector<std::string>{"f@3", "g@6"}));
    EXPECT_EQ(count("timer"), 0);
}

// At 0.5 one timer step takes two updates: key 2 is reached after four and called in the fifth,
// and interval 3 comes at 6 and 12. At 1.5 the results equal those at 1, because the extra half is
// not carried over; if it were, two updates would already make three steps.
TEST_F(ObjectTimers, TimeScaleStretchesStepsAndDropsRemainders) {
    struct Case {
        float scale;
        const char* timer_call;      // {[2] = f}
        const char* interval_calls;  // {[3] = f}, first two calls
    };
    const Case cases[] = {
        {1.0f, "t@3", "i@3:0 i@6:1"},
        {0.5f, "t@5", "i@6:0 i@12:1"},
        {1.5f, "t@3", "i@3:0 i@6:1"},
    };
    for (const Case& c : cases) {
        // The object and scene outlive each case, so the log and the update number start again by
        // hand.
        run("calls = {} update = 0");
        objects->set_time_scale(c.scale);
        add(thing, "timer", "{[2] = mark('t')}");
        ObjectComponent* interval = add(thing, "interval", "{[3] = mark('i')}");
        steps(12);
        std::string timer;
        std::string intervals;
        for (const std::string& call : calls()) {
            if (call[0] == 't')
                timer = call;
            else if (intervals.size() < 12)
                intervals += (intervals.empty() ? "" : " ") + call;
        }
        EXPECT_EQ(timer, c.timer_call) << c.scale;
        // At scale 1 two calls make 11 characters, so the loop above still appends a third,
        // "i@9:2". Cutting to the expected length leaves the first two calls to compare.
        EXPECT_EQ(intervals.substr(0, std::string(c.interval_calls).size()), c.interval_calls) << c.scale;
        // The timer has removed itself by now, but an interval goes on and would add its marks to
        // the next case.
        thing->remove_component(interval);
    }
}

// Within an update the components run in the order they were added, and each counts its own calls
// from 0.
TEST_F(ObjectTimers, IntervalOfZeroOrLessCallsEveryUpdate) {
    add(thing, "interval", "{[0] = mark('z')}");
    add(thing, "interval", "{[-4] = mark('n')}");
    steps(2);
    EXPECT_EQ(calls(), (std::vector<std::string>{"z@1:0", "n@1:0", "z@2:1", "n@2:1"}));
}

// A refusal shows at creation: add returns null and no component stays counted. The tables are
// empty, without a number key, without a function, and not a table at all.
TEST_F(ObjectTimers, IntervalRefusesATableWithoutNumberAndFunction) {
    for (const char* table : {"{}", "{name = mark('x')}", "{[3] = 5}", "5"}) {
        EXPECT_EQ(add(thing, "interval", table), nullptr) << table;
        EXPECT_EQ(count("interval"), 0) << table;
    }
}

// Unlike an interval, a timer is created even from a table it can't use, and is gone within the
// three steps without a call.
TEST_F(ObjectTimers, TimerWithoutNumberKeysRemovesItselfSilently) {
    EXPECT_NE(add(thing, "timer", "{name = mark('x')}"), nullptr);
    EXPECT_NE(add(thing, "timer", "{[1] = 'not a function'}"), nullptr);
    steps(3);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(count("timer"), 0);
}

TEST_F(ObjectTimers, FirstOfTwoKeysForOneStepStays) {
    // 1 and 1.5 both read as step 1; which pair the table yields first is the
    // library's order, but only one of them is ever called.
    add(thing, "timer", "{[1] = mark('a'), [1.5] = mark('b')}");
    // Step 1 is called in update 2; the third update would show a second call if both pairs had
    // been kept.
    steps(3);
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(ObjectTimers, LastTimerOfAnObjectTakesTheObjectWithIt) {
    // It gets no probe, so once its timer goes, no component is left to keep it.
    Object* lonely = create("Thing", scene);
    add(lonely, "timer", "{[1] = mark('bye')}");
    // Copied while the object is alive, since the pointer can't be read after the steps.
    const std::uint32_t uid = lonely->uid;
    steps(3);
    EXPECT_EQ(calls(), std::vector<std::string>{"bye@2"});
    EXPECT_EQ(objects->find_instance(uid), nullptr);
}

// The script is passed the number of its earlier updates, so the first call gets 0.
TEST_F(ObjectTimers, ScriptComponentCountsItsUpdates) {
    add(thing, "script");
    steps(3);
    EXPECT_EQ(calls(), (std::vector<std::string>{"on_update:0", "on_update:1", "on_update:2"}));
}

TEST_F(ObjectTimers, CallbacksMayRemoveTheirOwnComponent) {
    // Key 4 is still pending when the callback drops the timer; the zero count below shows it went
    // along.
    add(thing, "timer", "{[0] = function(self) mark('a')(self) drop(self.id, 'timer') end, [4] = mark('never')}");
    add(thing, "interval", "{[1] = function(self, n) mark('i')(self, n) drop(self.id, 'interval') end}");
    steps(3);
    EXPECT_EQ(calls(), (std::vector<std::string>{"a@1", "i@1:0"}));
    EXPECT_EQ(count("timer"), 0);
    EXPECT_EQ(count("interval"), 0);
}

TEST_F(ObjectTimers, TimerRevivedInTheSameEntryDuringItsCallbackStartsFresh) {
    // The callback ends the timer and makes a new one, which takes the freed
    // entry; the new timer's first step is the next update.
    add(thing, "timer", "{[0] = function(self) mark('old')(self) replace_timer(self.id) end, [9] = mark('x')}");
    // Key 0 of the new timer is called in update 2. Had the running update stepped it as well, the
    // mark would read "new@1".
    steps(2);
    EXPECT_EQ(calls(), (std::vector<std::string>{"old@1", "new@2"}));
}

TEST_F(ObjectTimers, MovedObjectKeepsItsTimersIntervalsAndScriptCount) {
    Scene* target = make_scene();
    add(thing, "timer", "{[3] = mark('t')}");
    add(thing, "interval", "{[2] = mark('i')}");
    add(thing, "script");
    // Two steps before the move and four after it: key 3 is called in update 4, counted from when
    // the timer was added; a count restarted by the move would give 6. The interval's call number
    // and the script's count run on in the same way.
    steps(2);
    thing->move_to_scene(target);
    EXPECT_EQ(thing->scene, target);
    steps(4);
    // Per update: script, timer, interval (their registration order).
    EXPECT_EQ(calls(), (std::vector<std::string>{"on_update:0", "on_update:1", "i@2:0", "on_update:2", "on_update:3",
                                                 "t@4", "i@4:1", "on_update:4", "on_update:5", "i@6:2"}));
}

}  // namespace
