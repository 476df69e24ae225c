// The closure binding: engine functions called from Lua with defaults,
// results, userdata methods, exceptions and closure ownership.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <lua.h>
}

#include "LuaTestSupport.h"

using OrvLua::Object;
using OrvLua::VarReturn;
using OrvLuaTest::TestState;

namespace {

// Target object of most bound functions here. Its members either record what they were given in
// public fields or push results through lua, so a test runs Lua code first and then reads the
// fields or the returned values. The fields start at values no default conversion gives (-1,
// "unset", a non-null pointer), so an argument that arrives as 0, empty or null is seen to have
// been written.
struct Engine {
    // Not owned, and null until the fixture or test sets it. Members that push results or create
    // tables dereference it, so it must be set before Lua calls them.
    OrvLua::StateInterface* lua = nullptr;
    int a = -1, b = -1, calls = 0;
    std::string last_string = "unset";
    const char* last_text = "unset";
    void* last_pointer = reinterpret_cast<void*>(1);
    bool object_valid = true;

    void pair(int x, int y) {
        a = x;
        b = y;
        ++calls;
    }
    void strings(std::string& s, const char* t, void* p) {
        last_string = s;
        last_text = t;
        last_pointer = p;
    }
    // Records only whether the argument holds a value: take() and take(nil) both leave false,
    // take({}) leaves true.
    void take(Object& o) { object_valid = o.is_valid(); }
    VarReturn none() { return {0}; }
    VarReturn two() {
        lua->push_int(1);
        lua->push_string("two");
        return {2};
    }
    // The nil comes first, so a binding that took nil for the end of the results would lose the
    // handle. Lua must count two results.
    VarReturn nil_then_handle() {
        lua->push_nil();
        lua->push_pointer(reinterpret_cast<void*>(uintptr_t{7}));
        return {2};
    }
    // Answers a count of 5 with one value pushed. The test calls it with two arguments, so a
    // binding that believed the count could hand those arguments back as results; Lua must see 1.
    VarReturn claims_too_many() {
        lua->push_int(1);
        return {5};
    }
    // The count is taken before it is raised, so the first table carries n = 0 and the tenth n =
    // 9. Returning an Object by value makes the binding pass the table on to Lua and let go of its
    // reference.
    Object make_table() {
        Object t = lua->create_table();
        t.set("n", calls++);
        return t;
    }
    int count() { return ++calls; }
    bool flag(bool v) { return !v; }
    // Above the largest int (2147483647), so a result that went through a signed int would reach
    // Lua negative.
    unsigned int big() { return 4000000000u; }
    float half(float f) { return f / 2; }
    const char* text() { return "c-text"; }
    std::string& name() { return last_string; }
    // An integer dressed as a pointer and never dereferenced: it reaches Lua as a light userdata,
    // and the tests compare it by value alone.
    void* handle() { return reinterpret_cast<void*>(uintptr_t{0x01000002}); }
    float sum_const(float x, float y) const { return x + y; }
    // Three ways to fail: 1 throws a standard exception, 2 throws an int that carries no message,
    // and another kind throws after a result was already pushed.
    int throws(int kind) {
        if (kind == 1)
            throw std::runtime_error("bad member");
        if (kind == 2)
            throw 42;
        lua->push_int(99);  // pushed before failing: must not reach Lua
        throw std::logic_error("late");
    }
    // A connector parameter takes nothing from Lua's arguments, so the member sees the whole call:
    // raw(1, 2, 3) answers 3 and the name it was bound under.
    VarReturn raw(OrvLua::StateConnector* s) {
        s->push_int(s->arg_count());
        s->push_string(s->current_function_name());
        return {2};
    }
    // Calls back into Lua in the middle of a bound call. With function(x) return x * 2 end the 5
    // comes back as 10.
    int callback(Object& f) { return f.call(5).to_int(); }
    // Numbers, which the connector holds back until the call returns, mixed
    // with a string pushed at once and with Lua run in between (a call and a
    // metamethod, each reaching bound functions of its own), then more
    // numbers than it holds at a time.
    VarReturn ordered(Object& f, Object& t) {
        lua->push_int(1);
        lua->push_string("two");
        lua->push_float(3.5f);
        // f runs Lua code that calls the bound vector() while this call's own earlier results are
        // waiting. Those must be neither lost nor mixed with the nested call's results.
        lua->push_uint(static_cast<unsigned int>(f.call(10).to_int()));
        lua->push_int(t.get("key").to_int());
        float many[20];
        for (int i = 0; i < 20; ++i)
            many[i] = static_cast<float>(100 + i);
        lua->push_floats(many, 20);
        lua->push_int(-1);
        // 1, "two", 3.5, the result of f and the field make 5 values; the 20 floats and the final
        // -1 bring them to 26. Change this count together with the pushes.
        return {26};
    }
    VarReturn vector() {
        const float v[3] = {7.0f, 8.0f, 9.0f};
        lua->push_floats(v, 3);
        return {3};
    }
    // 1..n, then what f answers, then -1.
    VarReturn around(int n, Object& f) {
        for (int i = 1; i <= n; ++i)
            lua->push_int(i);
        // Exactly one number is pushed whatever f answers, even when it returns nothing, so the
        // count below stays n + 2. For n = 40 that is 42 results.
        lua->push_int(f.call().to_int());
        lua->push_int(-1);
        return {n + 2};
    }
    // For n below 0 the call ends in a Lua error and the returned n never reaches the script; from
    // 0 up n comes back unchanged.
    int refuses(int n) {
        if (n < 0)
            lua->connector->raise_error("refuses: n below 0");
        return n;
    }
};

// Table arguments read through __index (which runs Lua), passed back into
// Lua, kept by moving and by to_shared, and borrowed past their call.
struct Keeper {
    // Filled by moving an argument and by assigning a borrow. Both outlive the bound call, so they
    // must hold their values by themselves once the argument is gone from Lua's stack.
    Object kept, assigned;
    std::shared_ptr<Object> shared;
    std::string before, after, inner;
    // Reads the same argument before and after f runs. The test's f collects garbage and makes
    // another bound call in between, so an equal answer shows that the argument still stands for
    // the same table.
    void visit(Object& t, Object& f) {
        before = t.get("name").to_string();
        // Passing a borrow leaves t usable, which the read after the call needs.
        f.call(t.borrow());
        after = t.get("name").to_string();
        // Comes last because t is read above; after the move the table belongs to kept.
        kept = std::move(t);
    }
    // Runs inside the callback of visit, so two bound calls have object arguments open at once.
    // to_shared lets the inner one live on after its call.
    void visit_inner(Object& u) {
        inner = u.get("name").to_string();
        shared = u.to_shared();
    }
    void borrow(Object& t) { assigned = t.borrow(); }
};

// Bound without a target: the string parameter is Lua's first argument.
unsigned int static_length(std::string& s) { return static_cast<unsigned int>(s.size()); }
// Uses none of its arguments: the test shows that an object followed by four floats can be bound
// and called, and that no results come back.
VarReturn static_five(Object& t, float a, float b, float c, float d) {
    (void)t;
    (void)a;
    (void)b;
    (void)c;
    (void)d;
    return {0};
}

// A handler over a context: Lua's arguments start after the context.
int context_pair(Engine* engine, int x, std::string& s) {
    engine->a = x;
    engine->last_string = s;
    // Answers how many calls have reached this engine, so a test sees from the result that the
    // context is the same object each time.
    return ++engine->calls;
}
// The context and the connector come before Lua's first argument, so context_raw(9, 8, 7) gives x
// = 9, while arg_count still reports the 3 values Lua passed.
VarReturn context_raw(Engine* engine, OrvLua::StateConnector* s, int x) {
    engine->b = x;
    s->push_int(s->arg_count());
    return {1};
}

// Built inside a userdata block, where the bound methods find it as their self argument. The tests
// read owner and value straight from the block to see which object a call changed.
struct Counter {
    OrvLua::StateInterface* owner;
    int value;
    Counter(OrvLua::StateInterface* o, int start) : owner(o), value(start) {}
    int add(int n) { return value += n; }
    float get() const { return static_cast<float>(value); }
    // The unnamed parameters are there to be filled by defaults: reset(7) passes one argument
    // after the block, and the other three must not stop the call.
    bool reset(int to, unsigned int, float, bool) {
        value = to;
        return true;
    }
};

// Each test runs with the functions bound both ways: through a stored
// pointer (bind(name, &C::f, target)) and as a template argument
// (bind<&C::f>(name, target)); Lua must see no difference.
enum class Form { pointer, fixed };

// Binds the whole set of functions into a fresh state for each test. Test bodies then go through
// lua and engine and need not know which form is in use, except where they build a closure by
// hand.
class LuaBind : public ::testing::TestWithParam<Form> {
protected:
    // F is a template argument in both cases. The branch is an ordinary if, so both forms are
    // compiled for each function bound here, and the parameter picks which one runs. With no
    // target the pack is empty and a free function is bound.
    template <auto F, class... Target>
    void bind(Object& table, const char* name, Target*... target) {
        if (GetParam() == Form::fixed)
            table.bind<F>(name, target...);
        else
            table.bind(name, F, target...);
    }
    // Takes the metatable instead of a target: the object comes from the first Lua argument, and
    // type tells which blocks may be used as one.
    template <auto F>
    void bind_method(Object& table, const char* name, const Object& type) {
        if (GetParam() == Form::fixed)
            table.bind_method<F>(name, type);
        else
            table.bind_method(name, F, type);
    }
    void SetUp() override {
        // Set before a script can run, since the members push their results through this pointer.
        engine.lua = &lua;
        // Binding into the globals table makes each name below a global function for the scripts.
        Object g = lua.get_globals();
        bind<&Engine::pair>(g, "pair", &engine);
        bind<&Engine::strings>(g, "strings", &engine);
        bind<&Engine::take>(g, "take", &engine);
        bind<&Engine::none>(g, "none", &engine);
        bind<&Engine::two>(g, "two", &engine);
        bind<&Engine::claims_too_many>(g, "claims_too_many", &engine);
        bind<&Engine::nil_then_handle>(g, "nil_then_handle", &engine);
        bind<&Engine::make_table>(g, "make_table", &engine);
        // One member under two names, so the binding must not key its closures by the member.
        bind<&Engine::count>(g, "load_texture", &engine);
        bind<&Engine::count>(g, "load_resource", &engine);
        bind<&Engine::flag>(g, "flag", &engine);
        bind<&Engine::big>(g, "big", &engine);
        bind<&Engine::half>(g, "half", &engine);
        bind<&Engine::text>(g, "text", &engine);
        bind<&Engine::name>(g, "name", &engine);
        bind<&Engine::handle>(g, "handle", &engine);
        bind<&Engine::sum_const>(g, "sum_const", &engine);
        bind<&Engine::throws>(g, "throws", &engine);
        bind<&Engine::raw>(g, "raw", &engine);
        bind<&Engine::callback>(g, "callback", &engine);
        bind<&Engine::ordered>(g, "ordered", &engine);
        bind<&Engine::vector>(g, "vector", &engine);
        bind<&Engine::around>(g, "around", &engine);
        bind<&Engine::refuses>(g, "refuses", &engine);
        bind<&static_length>(g, "static_length");
        bind<&static_five>(g, "static_five");
        // Here the engine is the function's first parameter, not the object of a member call.
        bind<&context_pair>(g, "context_pair", &engine);
        bind<&context_raw>(g, "context_raw", &engine);
    }
    // Puts "return " in front, so the text must be an expression. Statements are wrapped in a
    // function that is called at once.
    Object eval(const std::string& e) { return lua.run("return " + e); }
    TestState lua;
    Engine engine;
};

// Numbers are cut toward zero (2.7 gives 2, -2.7 gives -2) and strings that read as numbers count
// as such. A table stands for its id when that is a number, so {id = 8} gives 8 and {id = '9'}
// gives 0. Not-a-number and 2^70 give 0, while 2^32 + 5 keeps its low 32 bits and gives 5. A third
// argument is ignored.
TEST_P(LuaBind, IntPairWithZeroToThreeArguments) {
    struct Case {
        const char* call;
        int a, b;
    } cases[] = {{"pair()", 0, 0},
                 {"pair(4)", 4, 0},
                 {"pair(4, -5)", 4, -5},
                 {"pair(1, 2, 3)", 1, 2},
                 {"pair('x', {})", 0, 0},
                 {"pair(2.7, -2.7)", 2, -2},
                 {"pair({id = 8})", 8, 0},
                 {"pair('7', ' -3.9 ')", 7, -3},
                 {"pair(0/0, 2^70)", 0, 0},
                 {"pair(2^32 + 5, -(2^32) - 5)", 5, -5},
                 {"pair({id = '9'}, {id = {}})", 0, 0},
                 {"pair(nil, 0)", 0, 0}};
    for (const Case& k : cases) {
        // Back to -1 before each case, so an expected 0 cannot be left over from the case before.
        engine.a = engine.b = -1;
        lua.run(k.call);
        EXPECT_EQ(engine.a, k.a) << k.call;
        EXPECT_EQ(engine.b, k.b) << k.call;
    }
    // Odd or missing arguments take defaults quietly; none of the cases above prints an error.
    EXPECT_TRUE(lua.errors.empty());
}

TEST_P(LuaBind, StringTextAndPointerDefaults) {
    // With no arguments a string reference is an empty string, while text and pointer parameters
    // are null.
    lua.run("strings()");
    EXPECT_EQ(engine.last_string, "");
    EXPECT_EQ(engine.last_text, nullptr);
    EXPECT_EQ(engine.last_pointer, nullptr);
    lua.run("strings('abc', 12)");
    EXPECT_EQ(engine.last_string, "abc");
    EXPECT_EQ(engine.last_text, std::string("12"));
    // A number turns into its text for the string. A table has none, so the text parameter is
    // null, and the handle must come back with the same pointer value.
    lua.run("strings(3.5, {}, handle())");
    EXPECT_EQ(engine.last_string, "3.5");
    EXPECT_EQ(engine.last_text, nullptr);
    EXPECT_EQ(engine.last_pointer, reinterpret_cast<void*>(uintptr_t{0x01000002}));
    lua.run("take()");
    EXPECT_FALSE(engine.object_valid);
    lua.run("take({})");
    EXPECT_TRUE(engine.object_valid);
    lua.run("take(nil)");
    EXPECT_FALSE(engine.object_valid);
}

TEST_P(LuaBind, VarReturnCounts) {
    // select('#') counts results exactly, including a trailing nil, which comparing values could
    // not tell from no result.
    EXPECT_EQ(eval("select('#', none())").to_int(), 0);
    EXPECT_EQ(eval("select('#', two())").to_int(), 2);
    // The false given to to_bool is the answer when the script failed or returned something else,
    // so a broken call cannot pass the test.
    EXPECT_TRUE(eval("(function() local x, y = two() return x == 1 and y == 'two' end)()").to_bool(false));
    // A count beyond what was pushed gives only what was pushed.
    EXPECT_EQ(eval("select('#', claims_too_many('a', 'b'))").to_int(), 1);
}

// Results reach Lua in the order they were given, whichever way each went
// (held back or pushed at once) and whatever ran between them.
TEST_P(LuaBind, ResultsKeepTheirOrderAcrossNestedCalls) {
    // Builds ",100,101" and so on up to ",119", the text of the twenty floats that ordered pushes
    // in one go.
    std::string many;
    for (int i = 100; i < 120; ++i)
        many += "," + std::to_string(i);
    // 10 + 7 + 8 + 9 = 34 and 7 * 8 * 9 = 504, from the nested vector() calls.
    EXPECT_EQ(eval("table.concat({ordered(function(x) local a, b, c = vector() return x + a + b + c end, "
                   "setmetatable({}, {__index = function() local a, b, c = vector() return a * b * c end}))}, ',')")
                  .to_string(),
              "1,two,3.5,34,504" + many + ",-1");
    // Below, at and beyond what the connector holds at a time, with the
    // nested call's own results (1 + 2 + 3 = 6) taken between.
    for (int n : {0, 3, 15, 16, 17, 40}) {
        std::string expected;
        for (int i = 1; i <= n; ++i)
            expected += std::to_string(i) + ",";
        expected += "6,-1";
        // The inner around(2, ...) returns 1, 2, 3 and -1; the three locals take the first three
        // and drop the -1.
        const std::string call =
            "around(" + std::to_string(n) +
            ", function() local a, b, c = around(2, function() return 3 end) return a + b + c end)";
        EXPECT_EQ(eval("table.concat({" + call + "}, ',')").to_string(), expected) << n;
    }
    // A callback that returns nothing still leaves its one number in place: 40 + 1 + 1 = 42
    // results, plus 3 from vector().
    EXPECT_EQ(eval("select('#', vector()) + select('#', around(40, function() end))").to_int(), 3 + 42);
}

TEST_P(LuaBind, ResultsOfEveryType) {
    // The middle call passes nothing: a missing bool is false, and flag turns it into true.
    EXPECT_TRUE(eval("flag(false) == true and flag() == true and flag(true) == false").to_bool(false));
    EXPECT_EQ(eval("big()").to_uint(), 4000000000u);
    EXPECT_FLOAT_EQ(eval("half(3)").to_float(), 1.5f);
    EXPECT_EQ(eval("text()").to_string(), "c-text");
    // The length 8 is given because the text holds a zero byte. Lua must then see #name() as 8,
    // where a copy that stopped at the zero would give 4.
    engine.last_string = std::string("with\0nul", 8);
    EXPECT_EQ(eval("#name()").to_int(), 8);
    EXPECT_FLOAT_EQ(eval("sum_const(1, 2)").to_float(), 3.0f);
    EXPECT_EQ(eval("type(handle())").to_string(), "userdata");
    EXPECT_EQ(eval("static_length('four')").to_int(), 4);
    EXPECT_EQ(eval("select('#', static_five({}, 1, 2, 3, 4))").to_int(), 0);
    EXPECT_EQ(eval("type(make_table())").to_string(), "table");
    EXPECT_TRUE(eval("(function() local n, h = nil_then_handle() return n == nil and type(h) == 'userdata' and "
                     "select('#', nil_then_handle()) == 2 end)()")
                    .to_bool(false));
}

TEST_P(LuaBind, ObjectResultsLeaveNoReferencesBehind) {
    // Ten calls first, so whatever is set up once is already counted in the baseline. They also
    // bring engine.calls to 10.
    lua.run("for i = 1, 10 do make_table() end");
    int live = lua.connector->live_references();
    Object r = lua.run("local last for i = 1, 10000 do last = make_table() take(last) end return last.n");
    // The 10000 tables of the loop carry n = 10 to 10009, so the last one proves that each call
    // ran once.
    EXPECT_EQ(r.to_int(), 10009);
    // The result holds a reference of its own and must let go of it before the count is compared.
    r.reset();
    EXPECT_EQ(lua.connector->live_references(), live);
    // And the registry itself does not grow: its size after many more calls stays put.
    lua_State* L = static_cast<lua_State*>(lua.connector->native_handle());
    lua.run("for i = 1, 10000 do make_table() end");
    // Measured after a further 10000 calls, so the registry has had time to reach its steady size.
    // A leak of one slot per call would then show as growth.
    size_t registry_before = lua_objlen(L, LUA_REGISTRYINDEX);
    lua.run("for i = 1, 10000 do make_table() end");
    EXPECT_EQ(lua_objlen(L, LUA_REGISTRYINDEX), registry_before);
}

TEST_P(LuaBind, ObjectArgumentsStayReadableAcrossLuaAndCanBeKept) {
    Keeper keeper;
    Object g = lua.get_globals();
    bind<&Keeper::visit>(g, "visit", &keeper);
    bind<&Keeper::visit_inner>(g, "visit_inner", &keeper);
    bind<&Keeper::borrow>(g, "borrow", &keeper);
    // Taken after the functions are bound and while g is held, so the later differences come from
    // the keeper alone.
    const int live = lua.connector->live_references();
    // named() makes an empty table whose fields are worked out by __index, so reading "name" from
    // C++ runs Lua: named('outer') answers "outer name". The callback collects garbage and enters
    // visit_inner while visit still holds its argument.
    const char* chunk =
        "local function named(n) return setmetatable({}, {__index = function(_, k) return n .. ' ' .. k end}) end\n"
        "visit(named('outer'), function(t) collectgarbage() visit_inner(named('inner')) "
        "assert(t.name == 'outer name') end)";
    // The second form runs the same chunk in a coroutine, where the arguments lie on another Lua
    // stack than the main one.
    for (const char* run : {"%s", "local co = coroutine.wrap(function() %s end) co()"}) {
        char text[512];
        // run is the format and the chunk takes the place of %s. Text past 512 bytes is cut, so a
        // longer chunk needs a larger buffer.
        std::snprintf(text, sizeof text, run, chunk);
        // Drops what the previous pass kept, so the count below starts from the same baseline.
        keeper = Keeper();
        lua.run(text);
        EXPECT_EQ(keeper.before, "outer name") << run;
        EXPECT_EQ(keeper.after, "outer name") << run;
        EXPECT_EQ(keeper.inner, "inner name") << run;
        // No script variable names the two tables any more; only the keeper's references can carry
        // them through these collections.
        lua.run("collectgarbage() collectgarbage()");
        EXPECT_EQ(keeper.kept.get("name").to_string(), "outer name") << run;
        ASSERT_TRUE(keeper.shared) << run;
        EXPECT_EQ(keeper.shared->get("name").to_string(), "inner name") << run;
        // Two more than before: one reference for kept and one for shared.
        EXPECT_EQ(lua.connector->live_references(), live + 2) << run;
    }
    keeper = Keeper();
    EXPECT_EQ(lua.connector->live_references(), live);
    // Even a borrow assigned to a record kept past the call holds the value.
    lua.run("borrow({name = 'kept'})");
    // Another call with a table of its own, then collections. If the kept borrow still pointed at
    // its old place on the stack, it would now read 'later' or nothing.
    lua.run("take({name = 'later'}) collectgarbage() collectgarbage()");
    EXPECT_EQ(keeper.assigned.get("name").to_string(), "kept");
    keeper = Keeper();
    EXPECT_EQ(lua.connector->live_references(), live);
    EXPECT_TRUE(lua.errors.empty()) << lua.errors[0];
}

TEST_P(LuaBind, OneMemberUnderTwoNames) {
    engine.calls = 0;
    // Both names reach the same engine, so the second call goes on counting and gives 2.
    EXPECT_EQ(eval("load_texture()").to_int(), 1);
    EXPECT_EQ(eval("load_resource()").to_int(), 2);
    EXPECT_EQ(engine.calls, 2);
}

TEST_P(LuaBind, ThrowingMemberLeavesTheStateUsable) {
    for (int kind : {1, 2, 3}) {
        // Leaves each kind with its own single line, and after the loop the line of kind 3, which
        // is the one checked for "late".
        lua.errors.clear();
        Object count = lua.run("return select('#', throws(" + std::to_string(kind) + "))");
        // No results at all, also for kind 3, whose 99 was pushed before it threw.
        EXPECT_EQ(count.to_int(), 0) << kind;
        ASSERT_EQ(lua.errors.size(), 1u) << kind;
        EXPECT_NE(lua.errors[0].find("throws"), std::string::npos) << lua.errors[0];
        EXPECT_EQ(lua.errors[0].find('\n'), std::string::npos);
    }
    EXPECT_NE(lua.errors[0].find("late"), std::string::npos);
    EXPECT_TRUE(eval("pcall(throws, 1)").to_bool(false));  // no Lua error is raised
    EXPECT_EQ(eval("load_texture() > 0 and 7").to_int(), 7);
}

// A bound function that raises an error ends its call in a Lua error whose
// text starts with the calling line; its results never reach Lua, and the
// next call runs as usual. Outside a bound call the text is a printed line.
TEST_P(LuaBind, RaisedErrorsEndTheCallWithTheCallersLine) {
    Object caught = lua.run(R"(
        local ok, message = pcall(function() local n = refuses(-1) return n end)
        return (ok and "ran" or message) .. "|" .. select("#", pcall(refuses, -1)) .. "|" .. refuses(3)
    )");
    EXPECT_EQ(caught.to_string(), "test:2: refuses: n below 0|2|3") << caught.to_string();
    lua.errors.clear();
    // Without a pcall the error ends the whole chunk, so 'after' is never returned.
    Object uncaught = lua.run("refuses(-2) return 'after'");
    EXPECT_FALSE(uncaught.is_string());
    ASSERT_EQ(lua.errors.size(), 1u);
    EXPECT_NE(lua.errors[0].find("refuses: n below 0"), std::string::npos) << lua.errors[0];
    lua.errors.clear();
    lua.connector->raise_error("no call runs");
    ASSERT_EQ(lua.errors.size(), 1u);
    EXPECT_NE(lua.errors[0].find("no call runs"), std::string::npos) << lua.errors[0];
    EXPECT_EQ(eval("refuses(4)").to_int(), 4);
}

TEST_P(LuaBind, ConnectorParameterReadsItsOwnArguments) {
    EXPECT_TRUE(eval("(function() local n, name = raw(1, 2, 3) return n == 3 and name == 'raw' end)()").to_bool(false));
    // Outside a bound call there is no current function, and the name is empty.
    EXPECT_EQ(std::string(lua.connector->current_function_name()), "");
}

TEST_P(LuaBind, ContextFunctionsReadLuasArgumentsAfterTheirContext) {
    // Lua's first argument becomes x, the parameter after the context. The context itself is never
    // counted among Lua's arguments.
    EXPECT_EQ(eval("context_pair(4, 'four')").to_int(), 1);
    EXPECT_EQ(engine.a, 4);
    EXPECT_EQ(engine.last_string, "four");
    EXPECT_EQ(eval("context_pair()").to_int(), 2);
    EXPECT_EQ(engine.a, 0);
    EXPECT_EQ(engine.last_string, "");
    EXPECT_EQ(eval("context_raw(9, 8, 7)").to_int(), 3);
    EXPECT_EQ(engine.b, 9);
}

TEST_P(LuaBind, FunctionsCallBackIntoLuaAndRunInCoroutines) {
    EXPECT_EQ(eval("callback(function(x) return x * 2 end)").to_int(), 10);
    // Nested use: the outer callback gets x = 5, the inner one y = 5, and the sum 10 travels back
    // through both bound calls.
    EXPECT_EQ(eval("callback(function(x) return callback(function(y) return y + x end) end)").to_int(), 10);
    // callback runs on the coroutine's stack: 5 + 1 = 6 is yielded once that call has returned.
    // The second resume then calls pair(1, 6), which leaves the values checked on the engine.
    Object r = lua.run(
        "local co = coroutine.create(function(a) local v = callback(function(x) return x + a end) "
        "coroutine.yield(v) pair(a, v) return 'done' end)\n"
        "local ok1, v = coroutine.resume(co, 1)\n"
        "local ok2, d = coroutine.resume(co)\n"
        "return ok1 and ok2 and v == 6 and d == 'done'");
    EXPECT_TRUE(r.to_bool(false));
    EXPECT_EQ(engine.a, 1);
    EXPECT_EQ(engine.b, 6);
}

TEST_P(LuaBind, MethodSyntaxOptionSkipsTheTable) {
    Object t = lua.create_table();
    // Built by hand because register_function_ex takes a closure object. The state owns the
    // closure once it is registered, so the test does not delete it.
    OrvLua::BindInterface* closure = nullptr;
    if (GetParam() == Form::fixed)
        closure = new OrvLua::BindClosureMemberOf<&Engine::pair>(&engine);
    else
        closure = new OrvLua::BindClosureMember2<void, Engine, int, int>(&Engine::pair, &engine);
    // The last argument turns on the option: when the first Lua argument is the table itself, it
    // is left out.
    lua.connector->register_function_ex(&t, "pair", closure, 1);
    lua.get_globals().set("T", t);
    lua.run("T.pair(3, 4)");
    EXPECT_EQ(engine.a, 3);
    EXPECT_EQ(engine.b, 4);
    // The colon passes T first. Without the option T would be x, giving 0 for a table without an
    // id, and 5 would land in b.
    lua.run("T:pair(5, 6)");
    EXPECT_EQ(engine.a, 5);
    EXPECT_EQ(engine.b, 6);
}

// Adds two Counter blocks that share one metatable on top of the globals of LuaBind. The metatable
// finds the methods through __index, and is also the type that bind_method checks a block against.
class LuaBindUserdata : public LuaBind {
protected:
    void SetUp() override {
        LuaBind::SetUp();
        methods = lua.create_table();
        type = lua.create_table();
        type.set("__index", methods);
        bind_method<&Counter::add>(methods, "add", type);
        bind_method<&Counter::get>(methods, "get", type);
        bind_method<&Counter::reset>(methods, "reset", type);
        // Makes the methods callable as Counter.add(x, 1), so tests can pass something that is not
        // a Counter as the object.
        lua.get_globals().set("Counter", methods);
        first = lua.new_userdata<Counter>(&lua, 10);
        second = lua.new_userdata<Counter>(&lua, 100);
        first.set_metatable(type);
        second.set_metatable(type);
        lua.get_globals().set("first", first);
        lua.get_globals().set("second", second);
    }
    // Members of a derived class are destroyed before those of its base, so these references are
    // released while the state is still open.
    Object methods, type, first, second;
};

TEST_P(LuaBindUserdata, MethodsActOnTheirOwnBlock) {
    EXPECT_EQ(eval("first:add(5)").to_int(), 15);
    EXPECT_EQ(eval("second:add(1)").to_int(), 101);
    EXPECT_FLOAT_EQ(eval("first:get()").to_float(), 15.0f);
    EXPECT_TRUE(eval("second:reset(7)").to_bool(false));
    EXPECT_EQ(static_cast<Counter*>(second.to_userdata())->value, 7);
    // Still 10 + 5: resetting the second block did not touch the first.
    EXPECT_EQ(static_cast<Counter*>(first.to_userdata())->value, 15);
    EXPECT_EQ(static_cast<Counter*>(first.to_userdata())->owner, &lua);
}

TEST_P(LuaBindUserdata, ForeignBlocksNeverReachTheMember) {
    // A real Counter with the same methods but another metatable. It is the metatable that
    // decides, so add must refuse it and the value stays 1000.
    Object foreign = lua.new_userdata<Counter>(&lua, 1000);
    Object other_type = lua.create_table();
    other_type.set("__index", methods);
    foreign.set_metatable(other_type);
    lua.get_globals().set("foreign", foreign);
    Object small = lua.connector->create_userdata(4);
    small.set_metatable(type);  // the right type but too small a block
    lua.get_globals().set("small", small);
    // Objects add must not run on: another metatable, a proxy without one, a table, a number,
    // nothing, a block too small and a light userdata. Each call must return no values and print
    // no error.
    const char* calls[] = {
        "foreign:add(1)", "Counter.add(newproxy(), 1)", "Counter.add({}, 1)", "Counter.add(3, 1)", "Counter.add()",
        "small:add(1)",   "Counter.add(handle(), 1)"};
    for (const char* call : calls)
        EXPECT_EQ(lua.run(std::string("return select('#', ") + call + ")").to_int(), 0) << call;
    EXPECT_EQ(static_cast<Counter*>(foreign.to_userdata())->value, 1000);
    EXPECT_TRUE(lua.errors.empty());
}

// Gives the two forms readable names in the test output instead of index numbers.
std::string form_name(const ::testing::TestParamInfo<Form>& info) {
    return info.param == Form::fixed ? "fixed" : "pointer";
}
INSTANTIATE_TEST_SUITE_P(Forms, LuaBind, ::testing::Values(Form::pointer, Form::fixed), form_name);
// A derived fixture needs its own instantiation; the one above covers only the tests declared on
// LuaBind.
INSTANTIATE_TEST_SUITE_P(Forms, LuaBindUserdata, ::testing::Values(Form::pointer, Form::fixed), form_name);

// Closures belong to the Lua state: deleted when it closes or when the function is collected.
struct Tracked : OrvLua::BindInterface {
    // Points to the test's counter, which must outlive the state, since the closure may be deleted
    // as late as when the state closes.
    int* deleted;
    explicit Tracked(int* d) : deleted(d) {}
    int call(OrvLua::StateConnector*) override { return 0; }
    ~Tracked() override { ++*deleted; }
};

TEST(LuaBindOwnership, ClosuresAreDeletedWithTheState) {
    int deleted = 0;
    {
        TestState lua;
        Object g = lua.get_globals();
        lua.connector->register_function(&g, "kept", new Tracked(&deleted));
        lua.connector->register_function(&g, "dropped", new Tracked(&deleted));
        // Clearing the global leaves nothing that refers to the function, so collecting it deletes
        // its closure. The one under "kept" stays.
        lua.run("dropped = nil collectgarbage() collectgarbage()");
        EXPECT_EQ(deleted, 1);
        Object not_a_table = lua.new_string("x");
        lua.connector->register_function(&not_a_table, "f", new Tracked(&deleted));  // refused: deleted now
        EXPECT_EQ(deleted, 2);
    }
    // The state has closed at the end of the block above and deleted the remaining closure: one
    // collected, one refused, one closed with the state.
    EXPECT_EQ(deleted, 3);
}

TEST(LuaBindOwnership, LightUserdataMetatableAnswersForHandles) {
    TestState lua;
    Engine engine;
    engine.lua = &lua;
    lua.get_globals().bind("handle", &Engine::handle, &engine);
    // All light userdata share one metatable in Lua, so this __index answers for each handle, with
    // the handle as h and the field name as k.
    Object mt = lua.run("return {__index = function(h, k) return 'field ' .. k end}");
    lua.connector->set_light_userdata_metatable(&mt);
    EXPECT_EQ(lua.run("return handle().name").to_string(), "field name");
}

}  // namespace
