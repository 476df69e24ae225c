// The hook installer: both options, the three places an original can come
// from, removal, and a plain registration replacing a hook.
#include "LuaTestSupport.h"

#include "OrvLua/Bind.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Notes "hook <name> <first number>" in the global list `calls` and answers
// a fixed value.
class Hook final : public OrvLua::BindInterface {
public:
    explicit Hook(bool answer_) : answer(answer_) {}
    // Looks the list up by name on each call, because a test replaces it between runs. The first
    // argument falls back to -1 when it is no number, which is how a call with a colon shows up in
    // the log.
    int call(OrvLua::StateConnector* s) override {
        OrvLua::Object calls = s->get_global("calls");
        int first = s->arg_int(1, -1);
        std::string line = std::string("hook ") + s->current_function_name() + " " + std::to_string(first);
        s->append_string(&calls, line.c_str());
        s->push_bool(answer);
        return 1;
    }

private:
    bool answer;
};

class HookTest : public ::testing::Test {
protected:
    void SetUp() override {
        lua.run(
            "calls = {} t = {} template = {}\n"
            "function note(text) calls[#calls + 1] = text end\n"
            "function joined() return table.concat(calls, ', ') end\n");
        ASSERT_TRUE(lua.errors.empty());
    }
    OrvLua::Object global(const char* name) { return lua.get_global(name); }
    // Makes a new closure per call and hands it over to the state, so the tests do not delete it.
    // Tables are looked up afresh by name.
    void install(const char* name, bool answer, int option, bool with_fallback = false) {
        OrvLua::Object t = global("t");
        OrvLua::Object fallback = global("template");
        lua.connector->install_hook(&t, name, new Hook(answer), option, with_fallback ? &fallback : nullptr);
    }
    // Starts an empty list, runs the code, turns each printed error into a test failure and
    // returns the notes joined with commas, so one string shows what ran and in which order.
    std::string run(const std::string& code) {
        lua.run("calls = {} " + code);
        for (const std::string& e : lua.errors)
            ADD_FAILURE() << e;
        lua.errors.clear();
        return lua.run("return joined()").to_string();
    }

    OrvLuaTest::TestState lua;
};

TEST_F(HookTest, OptionZeroRunsTheOriginalOnlyWhenTheClosureAnswersTrue) {
    lua.run("function t.go(n) note('own ' .. n) return n * 2, 'x' end");
    install("go", true, 0);
    // The original's results reach the caller: 4 * 2 = 8 and 'x' make "8x".
    EXPECT_EQ(run("a, b = t.go(4) note(tostring(a) .. b)"), "hook go 4, own 4, 8x");
    // A second install takes the place of the first, so one hook is noted. Its false answer stops
    // the original, and the caller gets nil.
    install("go", false, 0);
    EXPECT_EQ(run("a = t.go(5) note(tostring(a))"), "hook go 5, nil");
}

TEST_F(HookTest, OptionOneRunsTheClosureAfterAnOriginalAnsweringTrue) {
    lua.run("function t.go(n) note('own ' .. n) return n > 0, 'r' end");
    install("go", false, 1);
    // The caller gets the original's results, true and 'r'; the false answered by the closure does
    // not replace them.
    EXPECT_EQ(run("a, b = t.go(3) note(tostring(a) .. b)"), "own 3, hook go 3, truer");
    EXPECT_EQ(run("a, b = t.go(-1) note(tostring(a) .. b)"), "own -1, falser");
}

TEST_F(HookTest, OriginalAssignedAfterTheHookIsCaughtAndTheWrapperStays) {
    install("go", true, 0);
    EXPECT_EQ(run("t.go(1)"), "hook go 1");
    lua.run("function t.go(n) note('late ' .. n) end");
    EXPECT_EQ(run("t.go(2)"), "hook go 2, late 2");
    // The function is not stored in the table itself. Lua runs __newindex only for fields that are
    // missing, so this is what lets a later assignment be noticed.
    EXPECT_EQ(run("note(tostring(rawget(t, 'go') == nil))"), "true");
}

TEST_F(HookTest, OriginalFromTheFallbackTableIsReadWhenTheWrapperRuns) {
    install("go", true, 0, true);
    // Defined after the hook was installed, so it is found only if the fallback table is read at
    // the time of the call.
    lua.run("function template.go(self, n) note('template ' .. n) end");
    EXPECT_EQ(run("t:go(6)"), "hook go -1, template 6");
}

TEST_F(HookTest, RemoveHookLeavesNilAndForgetsTheOriginal) {
    lua.run("function t.go() note('own') end");
    install("go", true, 0);
    OrvLua::Object t = global("t");
    lua.connector->remove_hook(&t, "go");
    EXPECT_EQ(run("note(tostring(t.go))"), "nil");
    // With the hook gone, the assignment stores a plain field, which rawget then finds.
    lua.run("t.go = function() note('plain') end");
    EXPECT_EQ(run("t.go() note(tostring(rawget(t, 'go') ~= nil))"), "plain, true");
}

TEST_F(HookTest, PlainRegistrationReplacesTheHook) {
    lua.run("function t.go() note('own') end");
    install("go", true, 0);
    OrvLua::Object t = global("t");
    // The new closure is now simply the function: neither the old hook nor the original runs
    // around it.
    lua.connector->register_function(&t, "go", new Hook(false));
    EXPECT_EQ(run("t.go(9)"), "hook go 9");
}

TEST_F(HookTest, HookedTableKeepsItsOwnMetatable) {
    // The table already has a metatable when the hook is installed; its inherited fields and
    // ordinary writes must go on working.
    lua.run("setmetatable(t, {__index = {inherited = function() note('inherited') end}})");
    install("go", true, 0);
    EXPECT_EQ(run("t.inherited() t.other = 1 note(tostring(rawget(t, 'other')))"), "inherited, 1");
}

}  // namespace
