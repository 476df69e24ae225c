#include "core/PeriodTimer.h"

#include "os/Os.h"

#include <gtest/gtest.h>

namespace {

std::int64_t g_now = 0;
std::int64_t fake_clock() { return g_now; }

constexpr std::int64_t kMs = 1000000;

class PeriodTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 1000 * kMs;
        OrvOs::set_clock(&fake_clock);
    }
    void TearDown() override { OrvOs::set_clock(nullptr); }
};

TEST_F(PeriodTimerTest, GapOfATenthRunsExactlyTwoSteps) {
    OrvEngine::PeriodTimer timer(60);
    g_now += 5 * kMs;  // leaves 0.3 of a period accumulated
    EXPECT_EQ(OrvEngine::run_due_steps(timer, [] {}), 0);
    float before = timer.fraction;
    EXPECT_NEAR(before, 0.3f, 1e-3f);

    g_now += 100 * kMs;
    int steps = 0;
    EXPECT_EQ(OrvEngine::run_due_steps(timer, [&] { ++steps; }), 2);
    EXPECT_EQ(steps, 2);
    EXPECT_NEAR(timer.fraction, before, 1e-3f);  // the other four periods are lost
}

TEST_F(PeriodTimerTest, TenMillisecondsRunNoStepAndGiveFractionPointSix) {
    OrvEngine::PeriodTimer timer(60);
    g_now += 10 * kMs;
    int steps = 0;
    EXPECT_EQ(OrvEngine::run_due_steps(timer, [&] { ++steps; }), 0);
    EXPECT_EQ(steps, 0);
    EXPECT_NEAR(timer.fraction, 0.6f, 1e-4f);
}

TEST_F(PeriodTimerTest, ThirdDuePeriodIsSpentWithoutAStep) {
    OrvEngine::PeriodTimer timer(60);
    g_now += 40 * kMs;
    int steps = 0;
    // Each step takes a whole period of wall time, so the third query is due.
    OrvEngine::run_due_steps(timer, [&] {
        ++steps;
        g_now += 17 * kMs;
    });
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(timer.fraction, 0.0f);
}

// A step that answers false (a frame to be drawn after it) ends the pass's
// steps; the period still due runs in the next pass.
TEST_F(PeriodTimerTest, AStepAnsweringFalseEndsThePassAndTheNextPassRunsOn) {
    OrvEngine::PeriodTimer timer(60);
    g_now += 34 * kMs;  // two periods due
    int steps = 0;
    EXPECT_EQ(OrvEngine::run_due_steps(timer, [&] { return ++steps != 1; }), 1);
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(OrvEngine::run_due_steps(timer, [&] { return ++steps != 1; }), 1);
    EXPECT_EQ(steps, 2);
}

TEST_F(PeriodTimerTest, StepsAccumulateAtSixtyPerSecond) {
    OrvEngine::PeriodTimer timer(60);
    int steps = 0;
    for (int pass = 0; pass < 1000; ++pass) {  // one second in 1 ms passes
        g_now += kMs;
        OrvEngine::run_due_steps(timer, [&] { ++steps; });
    }
    EXPECT_EQ(steps, 60);
}

TEST_F(PeriodTimerTest, FrameTimerMeasuresOneSample) {
    auto& timer = OrvEngine::FrameTimer::instance();
    int i = timer.begin_sample();
    g_now += 4 * kMs;
    EXPECT_NEAR(timer.end_sample(i), 0.004f, 1e-5f);
    EXPECT_TRUE(timer.samples.empty());
}

}  // namespace
