// The memory bound met as a game meets it: a step function the engine calls
// again and again (with the collector's steps between), whose code LuaJIT
// compiles. Each refusal is an ordinary Lua error, the state survives every
// one, and what fits is allocated again.
#include "LuaTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using OrvLua::Object;
using OrvLuaTest::TestState;

namespace {

constexpr int kBoundMb = 64;

struct BoundCase {
    const char* name;
    // Defines step(); `steps` counts its calls, and once `release` is set the
    // step lets go of what it kept.
    const char* script;
    // The refusals reach the engine (each a "not enough memory" line), or the
    // script's own pcall, which counts them in `caught`.
    bool unprotected;
};

// Each allocates well past the bound within a few steps. A call before the
// allocating loop is what used to crash a compiled loop's refusal.
const BoundCase kCases[] = {
    {"strings kept, 64 x 1 MB a step",
     "keep = {} n = 0\n"
     "function step() if release then keep = nil return end tostring(steps) for i = 1, 64 do n = n + 1 keep[#keep + 1] "
     "= string.rep('x', 2^20) .. n end end",
     true},
    {"small tables kept, 200000 a step",
     "keep = {}\n"
     "function step() if release then keep = nil return end tostring(steps) for i = 1, 200000 do keep[#keep + 1] = {i} "
     "end end",
     true},
    {"a finalizer allocating until refused",
     "keep = {}\n"
     "function step() if release then keep = nil return end tostring(steps)\n"
     "  local p = newproxy(true)\n"
     "  getmetatable(p).__gc = function() local t = {} while true do t[#t + 1] = string.rep('f', 2^20) .. #t end end\n"
     "  p = nil collectgarbage()\n"
     "  for i = 1, 16 do keep[#keep + 1] = string.rep('y', 2^20) .. steps .. ':' .. i end\n"
     "end",
     true},
    {"pcall(grow) every step",
     "keep = {} n = 0 caught = 0\n"
     "local function grow() for i = 1, 64 do n = n + 1 keep[#keep + 1] = string.rep('x', 2^20) .. n end end\n"
     "function step() if release then keep = nil return end tostring(steps) local ok, err = pcall(grow)\n"
     "  if not ok and err == 'not enough memory' then caught = caught + 1 end end",
     false},
    {"a loop filling the heap under pcall",
     "caught = 0\n"
     "function step() if release then keep = nil return end tostring(steps)\n"
     "  local ok, err = pcall(function() local t = {} while true do t[#t + 1] = string.rep('x', 1e6) end end)\n"
     "  if not ok and err == 'not enough memory' then caught = caught + 1 end end",
     false},
};

class MemoryBound : public ::testing::TestWithParam<BoundCase> {
protected:
    TestState lua;
    OrvLua::StateConnector* c() { return lua.connector; }
    void SetUp() override { c()->set_memory_limit(uint64_t(kBoundMb) << 20); }
    // The engine's pass: a collector step, then the game's step.
    void run_steps(int count) {
        for (int i = 0; i < count; ++i) {
            c()->collect_step(100);
            c()->set_global_int("steps", ++steps);
            Object step = lua.get_global("step");
            step.call();
        }
    }
    int steps = 0;
    float heap_mb() { return lua.run("return collectgarbage('count')").to_float() / 1024.0f; }
};

TEST_P(MemoryBound, EveryRefusalIsALuaErrorAndTheStateGoesOn) {
    const BoundCase& bound = GetParam();
    lua.run(bound.script);
    ASSERT_TRUE(lua.errors.empty()) << lua.errors[0];
    constexpr int kSteps = 40;
    run_steps(kSteps);
    // Every line the steps printed is a refusal's.
    for (const std::string& line : lua.errors)
        EXPECT_EQ(line.rfind("lua error: not enough memory", 0), 0u) << bound.name << ": " << line;
    if (bound.unprotected)
        EXPECT_GE(lua.errors.size(), 1u) << bound.name;
    else
        EXPECT_GE(lua.get_global("caught").to_int(), 1) << bound.name;
    // Never past the bound by more than the last resort's margin.
    EXPECT_LE(heap_mb(), kBoundMb + 16.0f) << bound.name;
    // Once the script lets go, it allocates as before.
    c()->set_global_bool("release", true);
    run_steps(1);
    c()->collect_step(100);
    lua.errors.clear();
    EXPECT_EQ(lua.run("return #string.rep('z', 16 * 2^20)").to_int(), 16 << 20) << bound.name;
    EXPECT_TRUE(lua.errors.empty()) << bound.name << ": " << lua.errors[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryBound, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BoundCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

// Live data that fits, the rest of the heap filled with garbage under the
// game's own pcall until refused: the next step's small string comes at once,
// whatever share of the bound the live data takes.
TEST(MemoryBoundRecovery, LiveDataThatFitsAllocatesAtTheNextStep) {
    for (const int live_mb : {26, 44, 50}) {
        TestState lua;
        lua.connector->set_memory_limit(uint64_t(kBoundMb) << 20);
        lua.run("live = {} for i = 1, " + std::to_string(live_mb) +
                " do live[i] = string.rep('l', 2^20 - 64) .. i end\n"
                "got, filled = 0, nil\n"
                "function step()\n"
                "  if filled == nil then\n"
                "    filled = pcall(function() local t = {} while true do t[#t + 1] = string.rep('g', 2^16) .. #t end "
                "end)\n"
                "  elseif pcall(string.rep, 'k', 1024) then got = got + 1 end\n"
                "end");
        ASSERT_TRUE(lua.errors.empty()) << live_mb << ": " << lua.errors[0];
        for (int i = 0; i < 4; ++i) {
            lua.connector->collect_step(100);
            lua.get_global("step").call();
        }
        EXPECT_FALSE(lua.get_global("filled").to_bool(true)) << live_mb;
        EXPECT_EQ(lua.get_global("got").to_int(), 3) << live_mb;
        EXPECT_TRUE(lua.errors.empty()) << live_mb << ": " << lua.errors[0];
    }
}

}  // namespace
