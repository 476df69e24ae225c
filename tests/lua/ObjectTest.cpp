// OrvLua::Object ownership and calls: the number of live references must come
// back to its baseline after every case.
#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <set>
#include <utility>
#include <vector>

#include "LuaTestSupport.h"

using OrvLua::Object;
using OrvLuaTest::TestState;

namespace {

// Each test counts the registry references held through the connector. SetUp records the count
// once the Lua helpers are loaded, the test body takes, moves, borrows and drops Objects, and
// TearDown compares the count again. An Object local to the body is destroyed before TearDown
// runs, so any difference there is a reference that nobody gave back.
class LuaObject : public ::testing::Test {
protected:
    void SetUp() override {
        // concat counts with select('#', ...) because the length operator is unreliable when
        // arguments are nil, and it converts each value because table.concat rejects booleans.
        lua.run(
            "function add(a, b) return a + b end\n"
            "function concat(...) local t = {...} for i = 1, select('#', ...) do t[i] = tostring(t[i]) end "
            "return table.concat(t, ',') end\n"
            "function table_size(t) local n = 0 for _ in pairs(t) do n = n + 1 end return n end");
        // Read after run, so that whatever loading the helpers leaves held counts as part of the
        // baseline.
        baseline = live();
    }
    void TearDown() override { EXPECT_EQ(live(), baseline) << "a reference leaked"; }
    int live() { return lua.connector->live_references(); }
    int stack_top() { return lua_gettop(static_cast<lua_State*>(lua.connector->native_handle())); }

    TestState lua;
    int baseline = 0;
};

TEST_F(LuaObject, MoveReleasesTheTargetsOldReferenceOnce) {
    Object a = lua.create_table();
    Object b = lua.create_table();
    EXPECT_EQ(live(), baseline + 2);
    // Saved before the move, because b need not keep its number afterwards.
    int ref_b = b.reference;
    // The target's old slot is freed and b's slot changes hands without a new one being taken, so
    // the count goes from baseline + 2 to baseline + 1.
    a = std::move(b);
    EXPECT_EQ(live(), baseline + 1);
    EXPECT_EQ(a.reference, ref_b);
    EXPECT_TRUE(a.owned);
    EXPECT_FALSE(b.owned);
    Object c(std::move(a));
    EXPECT_FALSE(a.owned);
    EXPECT_TRUE(c.owned);
    EXPECT_EQ(live(), baseline + 1);
    // An assignment that released the target before reading the source would free the very slot it
    // is about to keep.
    c = std::move(c);  // self-move keeps the reference
    EXPECT_TRUE(c.is_valid());
}

TEST_F(LuaObject, BorrowNeverReleases) {
    Object owner = lua.create_table();
    {
        Object borrowed = owner.borrow();
        EXPECT_FALSE(borrowed.owned);
        EXPECT_EQ(borrowed.reference, owner.reference);
        lua.connector->release(&borrowed);  // a borrowed record gives nothing back
    }
    // Neither the explicit release nor the end of the borrowed record's scope may lower the count;
    // only owner gives the slot back.
    EXPECT_EQ(live(), baseline + 1);
    EXPECT_TRUE(owner.is_table());
}

TEST_F(LuaObject, ToSharedTakesOverAndInvalidGivesEmpty) {
    Object t = lua.create_table();
    // Ownership passes to the heap record, so the count stays at one table until shared is reset.
    std::shared_ptr<Object> shared = t.to_shared();
    ASSERT_TRUE(shared);
    EXPECT_FALSE(t.owned);
    EXPECT_TRUE(shared->owned);
    EXPECT_EQ(live(), baseline + 1);
    Object nil = lua.create_nil();
    EXPECT_FALSE(nil.to_shared());
    // The count returns to baseline although nil is still in scope, so a nil record holds no
    // counted reference.
    shared.reset();
    EXPECT_EQ(live(), baseline);
}

TEST_F(LuaObject, CallPushesArgumentsInOrderAndReleasesOwnedObjects) {
    Object add = lua.get_global("add");
    EXPECT_EQ(add.call(2, 3).to_int(), 5);
    Object concat = lua.get_global("concat");
    Object kept = lua.new_string("kept");
    std::string s = "str";
    // kept is lent, so the call must leave it owned here, while the temporary "owned" string is
    // handed over and released by the call. The mixed C++ types check that each one reaches Lua as
    // the matching kind of value: true prints as "true", not as 1.
    EXPECT_EQ(concat.call(kept.borrow(), "text", s, -1, 2u, 1.5f, true, lua.new_string("owned")).to_string(),
              "kept,text,str,-1,2,1.5,true,owned");
    EXPECT_TRUE(kept.owned);
    Object moved = lua.create_table();
    Object size = lua.get_global("table_size");
    EXPECT_EQ(size.call(std::move(moved)).to_int(), 0);
    EXPECT_FALSE(moved.is_valid());
    // With no arguments the joined text is empty, which is still a string, so the fallback "x"
    // must not appear.
    EXPECT_EQ(lua.get_global("concat").call().to_string("x"), "");
    EXPECT_EQ(lua.call_global("add", 1, 1).to_int(), 2);
}

TEST_F(LuaObject, PrepareCallFailurePushesNothingAndStillReleases) {
    Object not_a_function = lua.new_string("x");
    // Taken before the failing call, so that a function or argument left on the Lua stack would
    // show as a higher top.
    int top = stack_top();
    Object arg = lua.create_table();
    // The argument has already been moved into the call when the call finds nothing callable, so
    // the call itself must release the table.
    Object result = not_a_function.call(std::move(arg), 1, "y");
    EXPECT_EQ(stack_top(), top);
    EXPECT_EQ(result.reference, -1);
    EXPECT_TRUE(result.owned);
    EXPECT_FALSE(result.is_valid());
    EXPECT_EQ(live(), baseline + 1);  // only not_a_function
    // An Object that refers to nothing can be called too; the temporary table must still be
    // released, which TearDown checks.
    Object empty;
    EXPECT_FALSE(empty.call(lua.create_table()).is_valid());
    EXPECT_TRUE(lua.errors.empty());
}

TEST_F(LuaObject, CallOfAFailingFunctionGivesTheInvalidOwnedResult) {
    lua.run("function fails() error('nope') end");
    int top = stack_top();
    // Unlike a value that cannot be called, a function that raises does record an error, exactly
    // one here. The result has the same shape in both cases: reference -1, owned, invalid.
    Object r = lua.get_global("fails").call(lua.create_table());
    EXPECT_EQ(r.reference, -1);
    EXPECT_TRUE(r.owned);
    EXPECT_EQ(stack_top(), top);
    EXPECT_EQ(lua.errors.size(), 1u);
}

TEST_F(LuaObject, InvokeRunsAPreparedCall) {
    Object add = lua.get_global("add");
    // prepare_call readies the stack, the arguments are pushed by hand, and invoke is told how
    // many there are: 20 and 22 make 2 arguments and the result 42. Nothing else may be pushed in
    // between.
    ASSERT_TRUE(lua.connector->prepare_call(&add));
    lua.push_int(20);
    lua.push_int(22);
    EXPECT_EQ(add.invoke(2).to_int(), 42);
}

TEST_F(LuaObject, ReleasingTwiceIsIgnored) {
    Object a = lua.create_table();
    Object copy(a.reference, true, lua.connector);  // a second owner by mistake
    a.reset();
    copy.reset();  // must not free a slot twice
    // Were the slot put on the free list twice, these two tables could both be given it, and one
    // would overwrite the other.
    Object x = lua.create_table();
    Object y = lua.create_table();
    EXPECT_NE(x.reference, y.reference);
    EXPECT_EQ(live(), baseline + 2);
}

// Released slots are reused by the next references; references other code
// takes with luaL_ref on the same registry meanwhile never meet them, and a
// released value is no longer held.
TEST_F(LuaObject, ReusedSlotsKeepEveryValueApartFromLuaLRefUsers) {
    lua_State* L = static_cast<lua_State*>(lua.connector->native_handle());
    std::vector<Object> mine;
    std::vector<int> tags;
    // Adds to mine and tags together, so that index i names the same table in both; the checks
    // below depend on that pairing.
    auto take = [&](int tag) {
        Object t = lua.create_table();
        t.set("tag", tag);
        mine.push_back(std::move(t));
        tags.push_back(tag);
    };
    std::vector<std::pair<int, int>> theirs;  // (ref, value)
    auto take_raw = [&](int value) {
        lua_pushinteger(L, value);
        theirs.emplace_back(luaL_ref(L, LUA_REGISTRYINDEX), value);
    };
    for (int i = 0; i < 40; ++i)
        take(i);
    // Frees the odd indices 1 to 39, which leaves 20 holes for the following steps to compete for.
    for (std::size_t i = 1; i < mine.size(); i += 2)
        mine[i].reset();
    for (int i = 0; i < 30; ++i)
        take_raw(1000 + i);
    for (int i = 40; i < 80; ++i)
        take(i);
    // Gives 10 of the 30 raw references back to luaL_ref's own free list, so both allocators now
    // have freed slots to reuse.
    for (int i = 0; i < 10; ++i) {
        luaL_unref(L, LUA_REGISTRYINDEX, theirs.back().first);
        theirs.pop_back();
    }
    for (int i = 0; i < 15; ++i)
        take_raw(2000 + i);
    for (int i = 80; i < 90; ++i)
        take(i);

    std::set<int> references;
    for (std::size_t i = 0; i < mine.size(); ++i) {
        if (!mine[i].is_valid())
            continue;
        // The fallback -1 matches no tag, so a slot that was overwritten or emptied cannot pass by
        // chance.
        EXPECT_EQ(mine[i].get("tag").to_int(-1), tags[i]) << i;
        EXPECT_TRUE(references.insert(mine[i].reference).second) << "two records share slot " << mine[i].reference;
    }
    for (const auto& [ref, value] : theirs) {
        EXPECT_EQ(references.count(ref), 0u) << "luaL_ref handed out a held slot " << ref;
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        EXPECT_EQ(lua_tointeger(L, -1), value);
        lua_pop(L, 1);
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
    }

    // A table with weak values does not keep its entries alive, so after kept.reset() only a
    // leftover registry slot could stop the collector from clearing weak.value.
    lua.run("weak = setmetatable({}, {__mode = 'v'})");
    Object kept = lua.create_table();
    Object weak = lua.get_global("weak");
    weak.set("value", kept);
    kept.reset();
    lua.run("collectgarbage() collectgarbage() gone = weak.value == nil");
    EXPECT_TRUE(lua.get_global("gone").to_bool(false)) << "a released slot still holds its value";
}

TEST_F(LuaObject, ToStringCopiesTheText) {
    // An empty string is a value of its own and must not be mistaken for a missing one; the
    // fallback is for values such as the table below.
    EXPECT_EQ(lua.new_string("").to_string("fallback"), "");
    EXPECT_EQ(lua.new_string("abc").as_string(), "abc");
    EXPECT_EQ(lua.create_table().to_string("fb"), "fb");
    Object t = lua.run("return {v = {1, 2, 3}, n = 4}");
    Vector3 v = t.get_vector3("v");
    EXPECT_FLOAT_EQ(v.y, 2.0f);
    Vector3 w = t.get_vector3("n");  // not an array: elements read as 0
    EXPECT_FLOAT_EQ(w.x, 0.0f);
    EXPECT_EQ(t.get("v").get_at(3).to_int(), 3);
}

}  // namespace
