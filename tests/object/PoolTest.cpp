// Component pools and pooled subsystems: ranges, entry reuse, the life of
// the components in their entries, and the fatal exhaustion paths.
#include "ReportCapture.h"
#include "object/ObjectBasicSubsystem.h"
#include "object/SystemFactory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

using namespace OrvEngine;

namespace PoolTests {

// Both counters are shared by every Counted in the process, so they only mean something within one
// test: SetUp sets them back to zero before each.
int constructed = 0;
int destroyed = 0;

// Counts its constructions and destructions; {refuse} makes configure fail.
class Counted : public ObjectPoolEntry {
public:
    Counted() { ++constructed; }
    ~Counted() override { ++destroyed; }
    // Runs on an entry that is already constructed, so a refusal still costs one construction and
    // one destruction.
    bool configure(OrvLua::Object&) override { return !refuse_next; }
    void update() { ++updates; }
    void render(ObjectSubsystem&) { ++renders; }
    void render_overlay() { ++overlays; }
    void set_params(const std::string& name, OrvLua::Object&) override { last_param = name; }
    // The 3 comes back as the count of the returned value, which lets a test tell a forwarded call
    // from the 0 of a subsystem that did not reach a component.
    OrvLua::VarReturn get_params(const std::string&) override { return {3}; }

    // Static because the refusal has to be chosen before create_component makes the instance. It
    // stays set until a test or SetUp clears it.
    static inline bool refuse_next = false;
    int updates = 0;
    int renders = 0;
    int overlays = 0;
    std::string last_param;
};

using CountedSubsystem = ObjectBasicSubsystem<Counted>;
using CountedRenderSubsystem = ObjectBasicRenderSubsystem<Counted>;

class ObjectPools : public ::testing::Test {
protected:
    void SetUp() override {
        constructed = destroyed = 0;
        Counted::refuse_next = false;
    }

    // A scene's state as the system factory makes it.
    static std::shared_ptr<SubsystemState> scene_state(ObjectSubsystem& subsystem, int capacity = 10) {
        // The state must have its reserve_count before components are made. Reserving the scene
        // takes just one entry; the first make() then widens it, so with the default a count of 1
        // becomes 10.
        std::shared_ptr<SubsystemState> state = subsystem.create_state();
        state->reserve_count = capacity;
        subsystem.reserve_scene(state.get());
        return state;
    }

    // Creates a component without an owner and with an empty argument object. A refused configure
    // comes back as null, and the cast keeps it null.
    static Counted* make(ObjectSubsystem& subsystem, SubsystemState& state) {
        OrvLua::Object none;
        return static_cast<Counted*>(subsystem.create_component(none, nullptr, &state));
    }
};

// The default range covers entries 0 to 299, so the first scene range starts at 300. It holds one
// entry until a component is made.
TEST_F(ObjectPools, NewPoolHasTheDefaultRangeAndNothingConstructed) {
    CountedSubsystem s;
    ASSERT_EQ(s.pool.ranges.size(), 1u);
    EXPECT_EQ(s.pool.ranges.begin()->first, 0);
    EXPECT_EQ(s.pool.ranges.begin()->second.capacity, 300);
    EXPECT_EQ(constructed, 0);
    auto a = scene_state(s);
    EXPECT_EQ(a->key, 300);
    EXPECT_EQ(a->count, 1);
}

TEST_F(ObjectPools, FirstComponentWidensFirstFitAndLeavesAGap) {
    CountedSubsystem s;
    auto a = scene_state(s);
    auto b = scene_state(s);
    EXPECT_EQ(a->key, 300);
    EXPECT_EQ(b->key, 301);

    // Entry 301 belongs to b, so ten entries in a row cannot start at 300. The first place they
    // fit is 302 to 311, and a's key moves there, giving up 300.
    Counted* first = make(s, *a);
    EXPECT_EQ(a->key, 302);
    EXPECT_EQ(a->count, 10);
    EXPECT_EQ(s.pool.range_capacity(302), 10);
    EXPECT_EQ(first->pool_index, 302u);
    for (int i = 1; i < 10; ++i)
        EXPECT_EQ(make(s, *a)->pool_index, static_cast<std::uint32_t>(302 + i));

    auto c = scene_state(s);  // fills the gap at 300
    EXPECT_EQ(c->key, 300);
    EXPECT_FALSE(s.pool.has_range(312 + 1));
}

TEST_F(ObjectPools, ReleasedEntryIsReusedLowestFirst) {
    CountedSubsystem s;
    auto a = scene_state(s);
    Counted* c0 = make(s, *a);
    Counted* c1 = make(s, *a);
    Counted* c2 = make(s, *a);
    const std::uint32_t i1 = c1->pool_index;
    // The components sit at 300, 301 and 302. The one at 302 is released first, so reuse in order
    // of release would hand out 302; taking the lowest free entry gives 301.
    c2->release();
    c1->release();
    EXPECT_EQ(destroyed, 2);
    Counted* again = make(s, *a);
    EXPECT_EQ(again->pool_index, i1);
    // Three entries were handed out at the peak, and used stays at 3 although only two components
    // are live now. Use count_components for the live number.
    EXPECT_EQ(s.pool.ranges.at(a->key).used, 3);
    EXPECT_EQ(s.count_components(a.get()), 2);
    EXPECT_EQ(c0->live(), 1);
}

TEST_F(ObjectPools, RefusedConfigureFreesTheEntryAtOnce) {
    CountedSubsystem s;
    auto a = scene_state(s);
    Counted::refuse_next = true;
    EXPECT_EQ(make(s, *a), nullptr);
    EXPECT_EQ(constructed, 1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(s.count_components(a.get()), 0);
    Counted::refuse_next = false;
    // The refused component left nothing behind, so the next one gets the very first entry of the
    // range.
    EXPECT_EQ(make(s, *a)->pool_index, static_cast<std::uint32_t>(a->key));
}

TEST_F(ObjectPools, ComponentsLiveExactlyBetweenReviveAndRelease) {
    {
        // The inner scope destroys the subsystem before the last check. One release plus two
        // components still live makes 3; ending the released entry a second time would give 4.
        CountedSubsystem s;
        auto a = scene_state(s);
        Counted* c = make(s, *a);
        make(s, *a);
        make(s, *a);
        c->release();
        EXPECT_EQ(constructed, 3);
        EXPECT_EQ(destroyed, 1);
    }
    // Teardown ends the two live ones only.
    EXPECT_EQ(destroyed, 3);
}

TEST_F(ObjectPools, UpdateAndCountsWalkLiveEntriesOfTheScene) {
    CountedSubsystem s;
    auto a = scene_state(s);
    auto b = scene_state(s);
    Counted* x = make(s, *a);
    Counted* y = make(s, *a);
    Counted* z = make(s, *b);
    y->release();
    s.update(a.get());
    // A null state updates nothing, so x stays at one update from the call before.
    s.update(nullptr);
    EXPECT_EQ(x->updates, 1);
    EXPECT_EQ(z->updates, 0);
    EXPECT_EQ(s.count_components(a.get()), 1);
    EXPECT_EQ(s.count_components(b.get()), 1);
    // No owners: nothing collected.
    ASSERT_NE(s.collect_components(a.get()), nullptr);
    // make() passes no owner, so the list exists but stays empty even with a live component in the
    // scene.
    EXPECT_TRUE(s.collect_components(a.get())->empty());
}

TEST_F(ObjectPools, ReleaseSceneOnKeyZeroOrNoneErasesNothing) {
    CountedSubsystem s;
    SubsystemState zero;
    // Key 0 is the default range, which must outlive every scene. A fresh state has key -1 and so
    // names no range at all.
    zero.key = 0;
    SubsystemState none;
    s.release_scene(&zero);
    s.release_scene(&none);
    s.release_scene(nullptr);
    EXPECT_TRUE(s.pool.has_range(0));
    EXPECT_EQ(s.pool.ranges.size(), 1u);
}

TEST_F(ObjectPools, RangeHoldingACopyIsWidenedNotReplaced) {
    CountedSubsystem s;
    auto a = scene_state(s);
    auto b = scene_state(s);
    Counted* source = make(s, *b);
    // A copy arriving first keeps the scene's 1-entry range.
    auto* copy = static_cast<Counted*>(s.copy_component(source, nullptr, a.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->pool_index, 300u);
    EXPECT_EQ(a->count, 1);

    // The copy is live at 300, so the range can't be given up and reserved elsewhere. It grows
    // instead: the 1 entry it had plus the 10 of reserve_count make 11. Keeping the key lets
    // counting and updating through a reach both components.
    Counted* made = make(s, *a);
    EXPECT_EQ(a->key, 300);  // the scene keeps its key
    EXPECT_NE(made->pool_index, 300u);
    EXPECT_EQ(copy->live(), 1);
    EXPECT_EQ(s.pool.range_capacity(300), 11);
    EXPECT_EQ(s.count_components(a.get()), 2);
    s.update(a.get());
    EXPECT_EQ(copy->updates, 1);
    EXPECT_EQ(made->updates, 1);
}

TEST_F(ObjectPools, ReleasedRangeWithLiveComponentsIsNotReservedOver) {
    CountedSubsystem s;
    auto a = scene_state(s);
    Counted* survivor = make(s, *a);  // at 300, range 300..309
    // The scene lets go of its range while a component still lives in it. Entries 300 to 309 must
    // stay blocked, or b's components could be built over the survivor.
    s.release_scene(a.get());
    auto b = scene_state(s);
    EXPECT_GE(b->key, 310);
    Counted* other = make(s, *b);
    EXPECT_NE(other->pool_index, survivor->pool_index);

    survivor->release();
    auto c = scene_state(s);  // the released range is free again
    EXPECT_EQ(c->key, 300);
}

TEST_F(ObjectPools, CapacityIsClampedToOneThroughTwentyOneHundred) {
    CountedSubsystem s;
    // A reserve_count of 0 is raised to 1, and the default range at key 0 is left as it was.
    auto tiny = scene_state(s, 0);
    make(s, *tiny);
    EXPECT_EQ(tiny->count, 1);
    EXPECT_TRUE(s.pool.has_range(0));
    EXPECT_EQ(s.pool.ranges.at(0).capacity, 300);

    CountedSubsystem t;
    // The pool has 2400 entries. The default range takes 300 of them, so 2100 is the largest range
    // that can follow, and 5000 is cut down to it.
    auto huge = scene_state(t, 5000);
    make(t, *huge);
    EXPECT_EQ(huge->count, 2100);
    EXPECT_EQ(huge->key, 300);
}

TEST_F(ObjectPools, ParameterOperationsReachLiveEntriesOnly) {
    CountedRenderSubsystem s;
    auto a = scene_state(s);
    Counted* c = make(s, *a);
    OrvLua::Object value;
    s.set_component_params(c->pool_index, "speed", value);
    EXPECT_EQ(c->last_param, "speed");
    EXPECT_EQ(s.get_component_params(c->pool_index, "speed").count, 3);
    // Free and out-of-range indices do nothing.
    s.set_component_params(5, "speed", value);
    s.set_component_params(99999, "speed", value);
    EXPECT_EQ(s.get_component_params(5, "speed").count, 0);

    CountedSubsystem basic;
    auto b = scene_state(basic);
    Counted* d = make(basic, *b);
    // The entry is live and Counted would answer 3, but the basic subsystem does not pass the
    // request on.
    EXPECT_EQ(basic.get_component_params(d->pool_index, "speed").count, 0);
    EXPECT_EQ(basic.get_component_params(7, "x").count, 0);
}

TEST_F(ObjectPools, RenderSubsystemReservesFiveHundredAndRendersLiveEntries) {
    CountedRenderSubsystem s;
    auto a = scene_state(s, 10);
    Counted* c = make(s, *a);
    // The render subsystem reserves 500 entries whatever reserve_count says; the 10 asked for here
    // has no effect.
    EXPECT_EQ(a->count, 500);
    EXPECT_EQ(s.pool.range_capacity(a->key), 500);
    s.render(a.get());
    s.render_shadow(a.get());
    s.render_overlay(a.get());
    // The shadow pass calls the component's render as well, so render and render_shadow make two.
    EXPECT_EQ(c->renders, 2);
    EXPECT_EQ(c->overlays, 1);

    CountedSubsystem basic;
    auto b = scene_state(basic);
    Counted* d = make(basic, *b);
    basic.render(b.get());
    EXPECT_EQ(d->renders, 0);
}

// There is no pool behind this subsystem: the count is written to the state, the key stays at -1,
// and the queries return null or a count of 0.
TEST_F(ObjectPools, EmptySubsystemReserveOnlyRecordsTheCount) {
    ObjectEmptySubsystem empty;
    SubsystemState state;
    EXPECT_TRUE(empty.reserve(5, &state));
    EXPECT_EQ(state.count, 5);
    EXPECT_EQ(state.key, -1);
    EXPECT_EQ(empty.create_state(), nullptr);
    EXPECT_EQ(empty.collect_components(&state), nullptr);
    EXPECT_EQ(empty.get_component_params(3, "x").count, 0);
}

// --- Fatal paths: the texts and exit code 1 ---

using ObjectPoolsDeathTest = ObjectPools;

// EXPECT_EXIT runs the block in a child process, so the exit ends only the child. Ten components
// fill the range, and the number in the message is its capacity.
TEST_F(ObjectPoolsDeathTest, EleventhComponentExhaustsTheDefaultCapacity) {
    EXPECT_EXIT(
        {
            CountedSubsystem s;
            auto a = scene_state(s);
            for (int i = 0; i < 11; ++i)
                make(s, *a);
        },
        ::testing::ExitedWithCode(1), "subsystem pool ran out of memory PoolTests::Counted \\(10\\)");
}

// The state's key is still -1, so no range can be looked up and the message gives 0 rather than
// the count of 5.
TEST_F(ObjectPoolsDeathTest, SceneWithoutARangeReportsCapacityZero) {
    EXPECT_EXIT(
        {
            CountedSubsystem s;
            SubsystemState state;
            state.count = 5;  // counts as reserved, but no range exists
            make(s, state);
        },
        ::testing::ExitedWithCode(1), "subsystem pool ran out of memory PoolTests::Counted \\(0\\)");
}

// All five one-entry ranges fit; the failure comes when the fifth is widened. The default 300 and
// four ranges of 500 use 2300 of 2400 entries, too few for another 500. The pattern allows other
// output between the two reports.
TEST_F(ObjectPoolsDeathTest, FifthRenderSceneRunsOutOfSceneMemory) {
    EXPECT_EXIT(
        {
            OrvTestSupport::report_to_standard_error();
            CountedRenderSubsystem s;
            std::shared_ptr<SubsystemState> states[5];
            for (auto& state : states)
                state = scene_state(s);
            for (int i = 0; i < 4; ++i)
                make(s, *states[i]);
            make(s, *states[4]);
        },
        ::testing::ExitedWithCode(1),
        "scene content memory out of bounds PoolTests::Counted\n(.|\n)*"
        "fatal memory error in component system: out of memory");
}

TEST_F(ObjectPools, FailedSceneReservationOnlyReturnsFalse) {
    CountedRenderSubsystem s;
    std::shared_ptr<SubsystemState> states[4];
    for (auto& state : states) {
        state = scene_state(s);
        // Widening each scene before the next is reserved packs the ranges at 300, 800, 1300 and
        // 1800, so the fifth starts at 2300.
        make(s, *state);
    }
    // 300 + 4 × 500 leaves 100 entries: a 1-entry scene range still fits.
    auto fifth = scene_state(s);
    EXPECT_EQ(fifth->key, 2300);
    SubsystemState big;
    // The fifth scene took one of the last 100 entries, so 101 cannot fit. A direct reserve_scene
    // reports this and returns false with the key untouched; it does not end the process.
    big.count = 101;
    OrvTestSupport::ReportCapture reports;
    EXPECT_FALSE(s.reserve_scene(&big));
    const std::string said = reports.take_errors();
    EXPECT_EQ(said, "scene content memory out of bounds PoolTests::Counted\n");
    EXPECT_EQ(big.key, -1);
}

}  // namespace PoolTests
