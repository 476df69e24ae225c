// Saved text run under a count of its instructions: what runs too long is
// stopped and said to the caller, what does not runs as load_data runs it,
// and the state's own hook and its scripts are as they were after.
#include <gtest/gtest.h>

extern "C" {
#include <lua.h>
}

#include "LuaTestSupport.h"

using OrvLua::Object;
using OrvLuaTest::TestState;

namespace {

constexpr uint64_t kBound = 1'000'000;

struct Loaded {
    Object value;
    bool ran_too_long = true;
};

Loaded load(TestState& lua, const std::string& text, uint64_t bound = kBound) {
    Loaded out;
    out.value =
        lua.load_data_bounded(text.data(), static_cast<uint32_t>(text.size()), "appdata", bound, &out.ran_too_long);
    return out;
}

TEST(BoundedLoad, ATextThatRunsTooLongIsStoppedAndToldToTheCaller) {
    const struct {
        const char* text;
        bool table;
        bool too_long;
        const char* error;  // a part of the one error line printed, or null for none
    } cases[] = {
        {"return {a = 1, b = {2, 3}}", true, false, nullptr},
        {"local t = {} for i = 1, 10000 do t[i] = i end return t", true, false, nullptr},
        {"while true do end return {}", false, true, nullptr},
        {"local n = 0 repeat n = n + 1 until n < 0 return {n}", false, true, nullptr},
        {"local function f() return f() end return f()", false, true, nullptr},
        // A loop that spends its time in a string method is counted too.
        {"local s = '' while true do s = ('x'):rep(3) end", false, true, nullptr},
        {"local t return t.x", false, false, "appdata:1: attempt to index local 't'"},
        {"return {", false, false, "appdata"},
        {"return 5", false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TestState lua;
        const Loaded loaded = load(lua, c.text);
        EXPECT_EQ(loaded.value.is_table(), c.table);
        EXPECT_EQ(loaded.ran_too_long, c.too_long);
        if (c.error) {
            ASSERT_EQ(lua.errors.size(), 1u);
            EXPECT_NE(lua.errors[0].find(c.error), std::string::npos) << lua.errors[0];
        } else {
            EXPECT_TRUE(lua.errors.empty()) << lua.errors[0];
        }
        // The state goes on, its loops compiled and unbounded again.
        EXPECT_EQ(lua.run("local n = 0 for i = 1, 3e6 do n = n + 1 end return n").to_int(0), 3000000);
        EXPECT_TRUE(lua.errors.size() <= 1u);
    }
}

// The bound is the count asked for, give or take the hook's stride.
TEST(BoundedLoad, TheBoundIsTheCountAskedFor) {
    TestState lua;
    const std::string loop = "local n = 0 for i = 1, 200000 do n = n + 1 end return {n}";
    EXPECT_TRUE(load(lua, loop, 2'000'000).value.is_table());
    EXPECT_TRUE(load(lua, loop, 100'000).ran_too_long);
}

// A hook the state had before (a stop signal's) is its hook again after.
TEST(BoundedLoad, TheStateKeepsTheHookItHad) {
    TestState lua;
    lua_State* L = static_cast<lua_State*>(lua.connector->native_handle());
    const lua_Hook hook = [](lua_State*, lua_Debug*) {};
    lua_sethook(L, hook, LUA_MASKLINE, 0);
    load(lua, "return {}");
    load(lua, "while true do end");
    load(lua, "error('x')");
    EXPECT_EQ(lua_gethook(L), hook);
    EXPECT_EQ(lua_gethookmask(L), LUA_MASKLINE);
    lua_sethook(L, nullptr, 0, 0);
}

}  // namespace
