#include "core/InputSubscriber.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Records what reaches on_input.
class Recorder : public InputSubscriber {
public:
    std::vector<std::pair<int, int>> seen;

protected:
    void on_input(int key, int state) override { seen.emplace_back(key, state); }
};

constexpr int kPress = 1, kRelease = 0, kChar = 4;
constexpr int kKeyA = 0x41;

enum class Op { Press, Release, Repeat, Character, Drain };

struct Row {
    Op op;
    std::uint32_t key_state;   // key_states[A] afterwards
    std::uint32_t step_state;  // step_states[A] afterwards
    std::size_t queued;        // events waiting afterwards
};

// One key through presses, releases, repeats, characters and drains.
TEST(InputSubscriber, SequenceTable) {
    const Row rows[] = {
        {Op::Press, 3, 0, 1},                            // immediate: down + pressed; nothing per step yet
        {Op::Repeat, 3, 0, 2},                           // auto-repeat: queued, no change
        {Op::Character, 3, 0, 2},                        // characters are never queued
        {Op::Drain, 3, 3, 0},                            // first step: down + pressed (the repeat adds nothing)
        {Op::Drain, 3, 1, 0},                            // held across steps: only down
        {Op::Repeat, 3, 1, 1},    {Op::Drain, 3, 1, 0},  // a repeat is no new press
        {Op::Release, 0, 1, 1},   {Op::Drain, 0, 4, 0},  // released during this step
        {Op::Drain, 0, 0, 0},                            // and only this one
        {Op::Press, 3, 0, 1},     {Op::Release, 0, 0, 2},
        {Op::Drain, 0, 6, 0},                            // press and release in one step: both show
        {Op::Release, 0, 6, 1},   {Op::Drain, 0, 0, 0},  // release of a key that was up
        {Op::Press, 3, 0, 1},     {Op::Release, 0, 0, 2},
        {Op::Press, 3, 0, 3},     {Op::Drain, 3, 7, 0},  // press, release, press: released and pressed again
        {Op::Drain, 3, 1, 0},
    };
    Recorder r;
    std::size_t expected_reports = 0;
    int line = 0;
    for (const Row& row : rows) {
        ++line;
        switch (row.op) {
            case Op::Press:
            case Op::Repeat:
                r.queue_input(kKeyA, kPress);
                ++expected_reports;
                break;
            case Op::Release:
                r.queue_input(kKeyA, kRelease);
                ++expected_reports;
                break;
            case Op::Character:
                r.queue_input('a', kChar);
                ++expected_reports;
                break;
            case Op::Drain:
                r.process_events();
                break;
        }
        EXPECT_EQ(r.key_state(kKeyA), row.key_state) << "row " << line;
        EXPECT_EQ(r.step_state(kKeyA), row.step_state) << "row " << line;
        EXPECT_EQ(r.queued_event_count(), row.queued) << "row " << line;
        EXPECT_EQ(r.seen.size(), expected_reports) << "row " << line << ": every event reaches on_input";
    }
}

TEST(InputSubscriber, OnInputSeesEveryEventInOrderAfterItIsRecorded) {
    class Checker : public InputSubscriber {
    public:
        std::vector<std::string> log;

    protected:
        void on_input(int key, int state) override {
            log.push_back(std::to_string(key) + ":" + std::to_string(state) + "=" + std::to_string(key_state(key)));
        }
    };
    Checker c;
    c.queue_input(kKeyA, kPress);
    c.queue_input(kKeyA, kPress);
    c.queue_input('A', kChar);
    c.queue_input(kKeyA, kRelease);
    c.process_events();  // drains report nothing
    EXPECT_EQ(c.log, (std::vector<std::string>{"65:1=3", "65:1=3", "65:4=3", "65:0=0"}));
}

TEST(InputSubscriber, IsKeyDownNeedsEnabledAndACodeInRange) {
    InputSubscriber s;
    EXPECT_FALSE(s.is_enabled());
    s.queue_input(kKeyA, kPress);
    EXPECT_FALSE(s.is_key_down(kKeyA)) << "not enabled, though held";
    s.set_enabled(true);
    EXPECT_TRUE(s.is_key_down(kKeyA));
    EXPECT_FALSE(s.is_key_down(kKeyA + 1));
    EXPECT_FALSE(s.is_key_down(-1));
    EXPECT_FALSE(s.is_key_down(1000));
    s.queue_input(kKeyA, kRelease);
    EXPECT_FALSE(s.is_key_down(kKeyA));
    s.queue_input(kKeyA, 2);  // any state other than 1 and 4 releases
    s.queue_input(kKeyA, kPress);
    s.queue_input(kKeyA, 7);
    EXPECT_FALSE(s.is_key_down(kKeyA));
}

TEST(InputSubscriber, WheelCodesShowForOneStepOnly) {
    InputSubscriber s;
    s.queue_input(611, kPress);
    s.queue_input(612, kPress);
    s.process_events();
    EXPECT_EQ(s.step_state(611), 3u);
    EXPECT_EQ(s.step_state(612), 3u);
    s.process_events();  // no release came, still cleared
    EXPECT_EQ(s.step_state(611), 0u);
    EXPECT_EQ(s.step_state(612), 0u);
    // Another code held without release keeps its down bit.
    s.queue_input(610, kPress);
    s.process_events();
    s.process_events();
    EXPECT_EQ(s.step_state(610), 1u);
}

TEST(InputSubscriber, QueueHoldsAtMostAThousandEvents) {
    Recorder r;
    for (int i = 0; i < 1000; ++i)
        r.queue_input(1, i % 2 == 0 ? kPress : kRelease);
    EXPECT_EQ(r.queued_event_count(), 1000u);
    // Beyond the limit: not queued, immediate state still follows, still reported.
    r.queue_input(kKeyA, kPress);
    EXPECT_EQ(r.queued_event_count(), 1000u);
    EXPECT_EQ(r.key_state(kKeyA), 3u);
    r.queue_input('z', kChar);
    EXPECT_EQ(r.queued_event_count(), 1000u);
    EXPECT_EQ(r.seen.size(), 1002u);
    EXPECT_EQ(r.seen.back(), std::make_pair(int('z'), kChar));
    r.process_events();
    EXPECT_EQ(r.queued_event_count(), 0u);
    EXPECT_EQ(r.step_state(kKeyA), 0u) << "the dropped press never reaches the step table";
    EXPECT_EQ(r.step_state(1), 6u) << "pressed and released within the step";
}

TEST(InputSubscriber, CodesOutsideTheTableAreQueuedAndReportedOnly) {
    Recorder r;
    for (int key : {-5, 1000, 70000}) {
        r.queue_input(key, kPress);
        EXPECT_EQ(r.key_state(key), 0u);
    }
    EXPECT_EQ(r.queued_event_count(), 3u);
    EXPECT_EQ(r.seen.size(), 3u);
    r.process_events();
    EXPECT_EQ(r.queued_event_count(), 0u);
    for (int key : {-5, 1000, 70000})
        EXPECT_EQ(r.step_state(key), 0u);
    // Code 999 is the last one with a state.
    r.queue_input(999, kPress);
    r.process_events();
    EXPECT_EQ(r.step_state(999), 3u);
}

TEST(InputSubscriber, StartsEmpty) {
    InputSubscriber s;
    for (int key : {0, 1, 611, 999}) {
        EXPECT_EQ(s.key_state(key), 0u);
        EXPECT_EQ(s.step_state(key), 0u);
    }
    EXPECT_EQ(s.queued_event_count(), 0u);
}

}  // namespace
