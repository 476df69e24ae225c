// The Lua state library through its connector: chunks, globals, the opened
// libraries, errors, and every table and conversion operation with its defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "LuaTestSupport.h"

using OrvLua::Object;
using OrvLuaTest::TestState;

namespace {

class LuaState : public ::testing::Test {
protected:
    TestState lua;
    OrvLua::StateConnector* c() { return lua.connector; }
    Object eval(const std::string& expression) { return lua.run("return " + expression); }
};

TEST_F(LuaState, ChunksSetGlobalsReadBackByType) {
    // Stops the test here, as the calls below would go through a null connector.
    ASSERT_NE(c(), nullptr);
    Object r = lua.run(
        "i = -7; u = 4000000000; f = 2.5; b = true; s = 'text'; t = {id = 9}; function fn() end; "
        "return 42");
    EXPECT_EQ(r.to_int(), 42);
    EXPECT_EQ(lua.get_global("i").to_int(), -7);
    EXPECT_EQ(lua.get_global("u").to_uint(), 4000000000u);
    EXPECT_FLOAT_EQ(lua.get_global("f").to_float(), 2.5f);
    EXPECT_TRUE(lua.get_global("b").to_bool(false));
    EXPECT_EQ(lua.get_global("s").to_string(), "text");
    EXPECT_TRUE(lua.get_global("t").is_table());
    EXPECT_TRUE(lua.get_global("fn").is_function());
    EXPECT_TRUE(lua.get_global("f").is_number());
    EXPECT_TRUE(lua.get_global("s").is_string());
    EXPECT_TRUE(lua.get_global("missing").is_nil());
    // A missing global reads as nil, and a nil Object also counts as not valid.
    EXPECT_FALSE(lua.get_global("missing").is_valid());
    EXPECT_TRUE(lua.errors.empty());
}

TEST_F(LuaState, ConversionsAnswerTheirDefaultsForOtherTypes) {
    Object s = eval("'12'");
    Object t = eval("{}");
    Object n = lua.create_nil();
    EXPECT_EQ(s.to_int(-1), -1);  // strings are not numbers here
    EXPECT_EQ(t.to_uint(5), 5u);  // a table without "id"
    EXPECT_FLOAT_EQ(n.to_float(1.5f), 1.5f);
    EXPECT_TRUE(eval("1").to_bool(true));  // only booleans are flags
    EXPECT_EQ(t.to_string("fb"), "fb");
    EXPECT_EQ(eval("3").to_string("fb"), "3");
    // A table is not a userdata, so the given default comes back, here the address of lua used as
    // a recognisable pointer.
    EXPECT_EQ(c()->to_userdata(&t, &lua), &lua);
    // An Object that was never given a value behaves like nil: it answers the default and does not
    // fail.
    Object empty;
    EXPECT_EQ(empty.to_int(3), 3);
    EXPECT_EQ(std::string(c()->to_string(nullptr, "x")), "x");
    EXPECT_EQ(std::string(c()->to_string(&n, nullptr)), "");  // never null
}

TEST_F(LuaState, IntegerConversionsOfTablesNumbersAndExtremes) {
    EXPECT_EQ(eval("{id = 17}").to_uint(), 17u);
    EXPECT_EQ(eval("{id = 17}").to_int(), 17);
    EXPECT_FLOAT_EQ(eval("{id = 17}").to_float(), 17.0f);
    EXPECT_EQ(eval("setmetatable({}, {__index = {id = 3}})").to_uint(9), 9u);  // own field only
    // Wraps around modulo 2^32: -1 becomes 4294967295, and the next line shows the same bits read
    // back as -1.
    EXPECT_EQ(eval("-1").to_uint(), 4294967295u);
    EXPECT_EQ(eval("4294967295").to_int(), -1);
    EXPECT_EQ(eval("2.9").to_int(), 2);
    EXPECT_EQ(eval("-2.9").to_int(), -2);
    // The default 7 is not used, because not-a-number is still a number to Lua. Values with no
    // integer form, here also infinity and 1e300, give 0.
    EXPECT_EQ(eval("0/0").to_int(7), 0);
    EXPECT_EQ(eval("1e300").to_uint(7), 0u);
    EXPECT_EQ(eval("-1/0").to_int(7), 0);
}

TEST_F(LuaState, OnlyTheSandboxedLibrariesAreReachable) {
    // Dotted names are read as expressions, so os itself must exist for its removed functions to
    // come back as nil.
    const char* absent[] = {"io",        "ffi",       "debug",      "require",     "package",
                            "jit",       "module",    "os.execute", "os.exit",     "os.getenv",
                            "os.remove", "os.rename", "os.tmpname", "os.setlocale"};
    for (const char* name : absent) {
        Object v = lua.run(std::string("return ") + name);
        EXPECT_TRUE(v.is_nil()) << name;
    }
    const char* present[] = {"os.clock",   "os.time",        "os.date",       "os.difftime",
                             "bit.band",   "coroutine.wrap", "string.format", "table.insert",
                             "math.floor", "pcall",          "setmetatable",  "tostring"};
    for (const char* name : present)
        EXPECT_TRUE(lua.run(std::string("return ") + name).is_function()) << name;
    EXPECT_EQ(eval("bit.band(0xff, 0x0f)").to_int(), 15);
    // A yield needs a working coroutine library, not just a field of that name.
    EXPECT_EQ(eval("coroutine.wrap(function() coroutine.yield(5) end)()").to_int(), 5);
    EXPECT_TRUE(eval("os.time() > 0").to_bool(false));
    // A script cannot reach the removed functions through the string metatable either.
    EXPECT_TRUE(eval("getmetatable('').__index.dump ~= nil and io == nil").to_bool(false));
}

TEST_F(LuaState, BytecodeIsRefusedEverywhere) {
    // Tries load, loadstring and load with a reader function. The global copy is made first,
    // because the reader clears bc to end its input on the second call.
    Object ok = lua.run(
        "local bc = string.dump(function() return 1 end)\n"
        "bytecode = bc\n"
        "local f1, e1 = load(bc)\n"
        "local f2, e2 = loadstring(bc)\n"
        "local f3 = load(function() local s = bc; bc = nil; return s end)\n"
        "return f1 == nil and f2 == nil and f3 == nil and type(e1) == 'string'");
    EXPECT_TRUE(ok.to_bool(false));
    std::string bc;
    Object b = lua.get_global("bytecode");
    // Bytecode may hold zero bytes, so its length is asked for and the text is not measured as a C
    // string.
    size_t n = static_cast<size_t>(b.length());
    bc.assign(c()->to_string(&b, ""), n);
    // 0x1B opens Lua's precompiled chunks. Checking it makes sure the refusals below are met by
    // real bytecode and not by broken text.
    ASSERT_EQ(static_cast<unsigned char>(bc[0]), 0x1Bu);
    EXPECT_FALSE(lua.load_buffer(bc.data(), static_cast<uint32_t>(bc.size()), "bc").is_valid());
    lua.files["bc.lua"] = bc;
    // load_buffer has just printed its own refusal; clearing it leaves the line of the file as the
    // first.
    lua.errors.clear();
    EXPECT_FALSE(lua.run_file("bc.lua"));
    // The refusal names the file.
    const std::string refused =
        "bc.lua: attempt to load chunk with wrong mode (precompiled bytecode; only Lua text "
        "is loaded)";
    ASSERT_EQ(lua.errors.size(), 1u);
    // The 11 is the length of "lua error: ", so the start of the line is compared and a traceback
    // after it does not matter.
    EXPECT_EQ(lua.errors[0].substr(0, refused.size() + 11), "lua error: " + refused);
    // Also when the chunk has a name of its own (the Server's configuration files).
    EXPECT_FALSE(c()->run_file("bc.lua", "package cfg"));
    ASSERT_EQ(lua.errors.size(), 2u);
    EXPECT_EQ(lua.errors[1].substr(0, refused.size() + 11), "lua error: " + refused);
    // The two functions fail in Lua's usual ways: dofile raises an error, loadfile returns nil and
    // the message.
    EXPECT_TRUE(eval("not pcall(dofile, 'bc.lua') and loadfile('bc.lua') == nil").to_bool(false));
    EXPECT_EQ(eval("select(2, loadfile('bc.lua'))").to_string(), refused);
    EXPECT_EQ(eval("select(2, pcall(dofile, 'bc.lua'))").to_string(), refused);
    // Text still loads through the same functions.
    EXPECT_EQ(eval("load('return 1 + 1')()").to_int(), 2);
}

// A traceback through C functions LuaJIT has no name for names them "?",
// never by their address: error lines reach users and a server's peers.
TEST_F(LuaState, TracebacksHoldNoAddresses) {
    // gsub is a C function that calls back into Lua, so the traceback has a frame with no Lua name
    // in it.
    EXPECT_FALSE(lua.run("string.gsub('aaa', 'a', function() error('boom') end)", "gsub.lua").is_valid());
    ASSERT_EQ(lua.errors.size(), 1u);
    const std::string& line = lua.errors[0];
    EXPECT_NE(line.find("gsub.lua:1: boom"), std::string::npos) << line;
    EXPECT_NE(line.find("stack traceback"), std::string::npos) << line;
    // An address would be printed in hexadecimal with this prefix.
    EXPECT_EQ(line.find("0x"), std::string::npos) << line;
}

TEST_F(LuaState, ErrorsPrintOneLineWithTracebackAndReturnInvalid) {
    Object r = lua.run("local function inner() error('boom') end\nfunction outer() inner() end\nouter()", "chunk.lua");
    EXPECT_FALSE(r.is_valid());
    // An Object that holds nothing has the reference -1, so there is nothing to release in the
    // registry.
    EXPECT_EQ(r.reference, -1);
    ASSERT_EQ(lua.errors.size(), 1u);
    const std::string& line = lua.errors[0];
    // The traceback has several lines by nature; they must be joined so that one error stays one
    // printed line.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.find("chunk.lua:1: boom"), std::string::npos) << line;
    EXPECT_NE(line.find("stack traceback"), std::string::npos) << line;
    EXPECT_NE(line.find("outer"), std::string::npos) << line;
    // Syntax errors too; the state stays usable.
    EXPECT_FALSE(lua.run("x = = 1").is_valid());
    // The chunk that does not compile adds exactly one more line to the one above.
    EXPECT_EQ(lua.errors.size(), 2u);
    EXPECT_EQ(eval("1 + 2").to_int(), 3);
}

// A thrown value that is not a string says what it holds.
TEST_F(LuaState, AnErrorObjectPrintsItsFieldsOrItsTostring) {
    // A table without __tostring prints its fields in a fixed order, numbers first and then names
    // sorted, so code comes before ok and what. When __tostring itself fails, the fields are
    // printed instead, as for {n = 1}.
    const struct {
        const char* thrown;
        const char* printed;
    } cases[] = {
        {"{what = 'boom', code = 42, ok = false}", "lua error: {code = 42, ok = false, what = \"boom\"} | stack"},
        {"{'first', [2.5] = {}, f = print}", "lua error: {[1] = \"first\", [2.5] = table, f = function} | stack"},
        {"setmetatable({}, {__tostring = function() return 'custom text' end})", "lua error: custom text | stack"},
        {"setmetatable({n = 1}, {__tostring = function() error('worse') end})", "lua error: {n = 1} | stack"},
        {"{}", "lua error: {} | stack"},
        {"true", "lua error: (error object is a boolean value) | stack"},
    };
    for (const auto& c : cases) {
        lua.errors.clear();
        EXPECT_FALSE(lua.run(std::string("error(") + c.thrown + ")", "thrown.lua").is_valid());
        ASSERT_EQ(lua.errors.size(), 1u) << c.thrown;
        // rfind from position 0 matches at the very start only, so this asks whether the line
        // begins with the expected text.
        EXPECT_EQ(lua.errors[0].rfind(c.printed, 0), 0u) << lua.errors[0];
    }
    lua.errors.clear();
    // Forty fields are more than one line shows, so the list must end in ", ..." before the
    // traceback.
    EXPECT_FALSE(lua.run("local t = {} for i = 1, 40 do t['k' .. i] = i end error(t)").is_valid());
    ASSERT_EQ(lua.errors.size(), 1u);
    EXPECT_NE(lua.errors[0].find(", ...} | stack"), std::string::npos) << lua.errors[0];
}

TEST_F(LuaState, FilesAreReadThroughTheCallbacks) {
    // The counter rises whenever the file runs, which shows that run_file and run_chunk each
    // execute it again.
    lua.files["scripts/a.lua"] = "a_loaded = (a_loaded or 0) + 1\nreturn {value = 5}";
    lua.files["scripts/err.lua"] = "\n\nerror('bad')";
    EXPECT_TRUE(lua.run_file("scripts/a.lua"));
    EXPECT_EQ(lua.run_chunk("scripts/a.lua").get("value").to_int(), 5);
    EXPECT_EQ(lua.get_global("a_loaded").to_int(), 2);
    EXPECT_EQ(lua.loads, 2);
    // One release for each load: the text handed out by the callbacks is given back after use.
    EXPECT_EQ(lua.releases, 2);
    EXPECT_FALSE(lua.run_file("scripts/none.lua"));
    ASSERT_EQ(lua.errors.size(), 1u);
    EXPECT_NE(lua.errors[0].find("scripts/none.lua"), std::string::npos);
    EXPECT_FALSE(lua.run_file("scripts/err.lua"));
    EXPECT_NE(lua.errors.back().find("scripts/err.lua:3: bad"), std::string::npos) << lua.errors.back();
    // dofile and loadfile use the same path.
    EXPECT_EQ(eval("dofile('scripts/a.lua').value + loadfile('scripts/a.lua')().value").to_int(), 10);
    EXPECT_TRUE(eval("loadfile('nothing.lua') == nil").to_bool(false));
}

TEST_F(LuaState, PrintGoesToTheCallbacks) {
    lua.run("print('a', 1, nil, true)\nprint()");
    ASSERT_EQ(lua.lines.size(), 2u);
    EXPECT_EQ(lua.lines[0], "a\t1\tnil\ttrue");
    // print() without arguments still produces a line, an empty one.
    EXPECT_EQ(lua.lines[1], "");
}

TEST_F(LuaState, CreationOperations) {
    lua.set_global_int("gi", -3);
    lua.set_global_bool("gb", true);
    EXPECT_TRUE(eval("gi == -3 and gb == true").to_bool(false));
    // The zero in the middle shows that the length given is used and the text is not cut at it.
    const char bytes[] = {'a', '\0', 'b'};
    Object s = lua.create_string(bytes, 3);
    EXPECT_EQ(s.length(), 3);
    lua.get_globals().set("s3", s);
    EXPECT_TRUE(eval("s3 == 'a\\0b'").to_bool(false));
    Object u = c()->create_userdata(24);
    auto* block = static_cast<unsigned char*>(u.to_userdata());
    ASSERT_NE(block, nullptr);
    // Objects with pointers are built in such blocks, so they must be aligned to 8 bytes, and they
    // start out filled with zeros.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(block[i], 0);
    EXPECT_TRUE(lua.new_string("x").is_string());
    EXPECT_FALSE(lua.create_nil().is_valid());
    EXPECT_TRUE(lua.get_globals().get("gi").is_number());
}

TEST_F(LuaState, TableWritesAndReads) {
    Object t = lua.create_table();
    t.set("i", -4);
    t.set("u", 3000000000u);
    t.set("f", 0.5f);
    t.set("b", true);
    t.set("s", "str");
    t.set("o", lua.create_table());
    c()->set_field_int(&t, "fi", 1);
    c()->set_field_uint(&t, "fu", 2);
    c()->set_field_float(&t, "ff", 3.0f);
    c()->set_field_bool(&t, "fb", false);
    c()->set_field_string(&t, "fs", "x");
    Object sub = lua.create_table();
    c()->set_field_object(&t, "fo", &sub);
    // Position 2 is written before position 1. Once both are there the length is 2, so the two
    // appends go to 3 and 4.
    c()->set_int_at(&sub, 2, 7);
    Object str = lua.new_string("z");
    c()->set_object_at(&sub, 1, &str);
    c()->append_string(&sub, "end");
    // Puts t inside its own field fo. The table now contains itself, which Lua allows and the
    // check t.fo[4] == t relies on.
    c()->append_object(&sub, &t);
    lua.get_globals().set("t", t);
    EXPECT_TRUE(eval("t.i == -4 and t.u == 3000000000 and t.f == 0.5 and t.b == true and t.s == 'str' and "
                     "type(t.o) == 'table' and t.fi == 1 and t.fu == 2 and t.ff == 3 and t.fb == false and "
                     "t.fs == 'x' and t.fo[1] == 'z' and t.fo[2] == 7 and t.fo[3] == 'end' and t.fo[4] == t")
                    .to_bool(false));
    c()->clear_field(&t, "i");
    EXPECT_TRUE(t.get("i").is_nil());
    // t holds named fields only, so position 1 is empty.
    EXPECT_EQ(t.get_at(1).is_valid(), false);
    EXPECT_EQ(sub.get_at(2).to_int(), 7);
    EXPECT_EQ(sub.length(), 4);
    // Reads of non-tables are invalid, writes to them do nothing.
    Object num = eval("5");
    EXPECT_FALSE(num.get("x").is_valid());
    // The write to a number is dropped without an error, as the empty error list confirms at the
    // end.
    num.set("x", 1);
    EXPECT_EQ(num.length(), 0);
    EXPECT_TRUE(lua.errors.empty());
}

TEST_F(LuaState, MetamethodsAreHonouredAndTheirErrorsContained) {
    lua.run(
        "proxy = setmetatable({}, {__index = function(t, k) return k .. '!' end, "
        "__newindex = function(t, k, v) rawset(t, k, v * 2) end})\n"
        "bad = setmetatable({}, {__index = function() error('no field') end})");
    Object p = lua.get_global("proxy");
    EXPECT_EQ(p.get("key").to_string(), "key!");
    // The field is missing, so the write goes through __newindex, which stores 4 * 2 = 8.
    p.set("n", 4);
    EXPECT_EQ(p.get("n").to_int(), 8);
    Object b = lua.get_global("bad");
    // The error raised by __index stops inside the connector: the read gives an invalid Object and
    // one printed line, and C++ goes on.
    EXPECT_FALSE(b.get("x").is_valid());
    ASSERT_EQ(lua.errors.size(), 1u);
    EXPECT_NE(lua.errors[0].find("no field"), std::string::npos);
    EXPECT_EQ(eval("2").to_int(), 2);
}

// A write over a field the table holds runs no __newindex (Lua's rule), a
// write of a missing one does; either way the metatable stays in place. The
// same for globals under a watching metatable.
TEST_F(LuaState, NewindexRunsOnlyForMissingFields) {
    lua.run(
        "calls = 0\n"
        "proxy = setmetatable({}, {__index = function(t, k) return k .. '!' end, "
        "__newindex = function(t, k, v) calls = calls + 1 rawset(t, k, v * 2) end})");
    Object p = lua.get_global("proxy");
    p.set("n", 4);
    EXPECT_EQ(p.get("n").to_int(), 8) << "missing: through __newindex";
    p.set("n", 5);
    EXPECT_EQ(p.get("n").to_int(), 5) << "held: written as it is";
    c()->clear_field(&p, "n");
    EXPECT_EQ(p.get("n").to_string(), "n!") << "cleared, and __index still answers";
    c()->set_field_float(&p, "n", 1.5f);
    EXPECT_EQ(p.get("n").to_float(), 3.0f) << "missing again: through __newindex";
    // The first write of n and the write after clearing it: the two times the field was missing.
    EXPECT_EQ(eval("calls").to_int(), 2);
    EXPECT_TRUE(eval("getmetatable(proxy) ~= nil and proxy.other == 'other!'").to_bool(false));

    // Several fields at once: held ones in place; with one missing, each as a single write.
    const char* const keys[2] = {"n", "m"};
    const float held[2] = {2.0f, 0.0f};
    // The count 1 limits the write to n, which the table holds. It gets 2 undoubled, and
    // __newindex does not run.
    c()->set_fields_float(&p, 1, keys, held);
    EXPECT_EQ(p.get("n").to_float(), 2.0f);
    EXPECT_EQ(eval("calls").to_int(), 2);
    const float both[2] = {4.0f, 5.0f};
    // n is held and takes 4 as it is; m is missing and ends up as 5 * 2 = 10, which adds one call.
    c()->set_fields_float(&p, 2, keys, both);
    EXPECT_EQ(p.get("n").to_float(), 4.0f);
    EXPECT_EQ(p.get("m").to_float(), 10.0f) << "missing: through __newindex";
    EXPECT_EQ(eval("calls").to_int(), 3);
    Object plain = lua.create_table();
    c()->set_fields_float(&plain, 2, keys, both);
    EXPECT_EQ(plain.get("m").to_float(), 5.0f);
    EXPECT_TRUE(eval("getmetatable(proxy) ~= nil and proxy.other == 'other!'").to_bool(false));

    // Counts writes of new globals. Each name below is written twice, but only its first write
    // finds it missing, hence 2. The stored false also counts as held, since only nil means
    // missing.
    lua.run(
        "watched = 0\n"
        "setmetatable(_G, {__newindex = function(t, k, v) watched = watched + 1 rawset(t, k, v) end})");
    lua.set_global_bool("flag", true);
    lua.set_global_bool("flag", false);
    c()->set_global_int("count", 3);
    c()->set_global_int("count", 4);
    EXPECT_TRUE(eval("flag == false and count == 4 and watched == 2").to_bool(false));
    lua.run("setmetatable(_G, nil)");
    EXPECT_TRUE(lua.errors.empty());
}

TEST_F(LuaState, FloatArrays) {
    Object t = lua.create_table();
    const float in[3] = {1.5f, -2.0f, 3.25f};
    c()->set_floats(&t, 3, in);
    // Filled with 9, so the missing fourth element is seen to be written as 0 and not left alone.
    float out[4] = {9, 9, 9, 9};
    c()->get_floats(&t, 4, out);
    EXPECT_FLOAT_EQ(out[0], 1.5f);
    EXPECT_FLOAT_EQ(out[2], 3.25f);
    EXPECT_FLOAT_EQ(out[3], 0.0f);  // missing element
    EXPECT_FLOAT_EQ(c()->get_float_at(&t, 2), -2.0f);
    EXPECT_FLOAT_EQ(c()->get_float_at(&t, 9), 0.0f);
    Object holder = lua.create_table();
    // Stores a new array under the name; get_vector3 then reads its three elements as x, y and z.
    Object arr = holder.set_floats("v", 3, in);
    Vector3 v = holder.get_vector3("v");
    EXPECT_FLOAT_EQ(v.x, 1.5f);
    EXPECT_FLOAT_EQ(v.z, 3.25f);
    // A missing field gives a vector of zeros.
    Vector3 none = holder.get_vector3("missing");
    EXPECT_FLOAT_EQ(none.x + none.y + none.z, 0.0f);
    Object f = eval("function(a, b) return a + b, a * b end");
    float args[2] = {3, 4}, res[3] = {9, 9, 9};
    // Asks for three results of a function that returns two: 3 + 4 = 7, 3 * 4 = 12, and the third
    // is filled with 0.
    EXPECT_TRUE(c()->call_floats(&f, 2, args, 3, res));
    EXPECT_FLOAT_EQ(res[0], 7.0f);
    EXPECT_FLOAT_EQ(res[1], 12.0f);
    EXPECT_FLOAT_EQ(res[2], 0.0f);
    Object notf = eval("1");
    // A value that cannot be called makes the call answer false.
    EXPECT_FALSE(c()->call_floats(&notf, 2, args, 1, res));
}

TEST_F(LuaState, NextVisitsEveryPairOnce) {
    Object t = eval("{10, 20, 30, a = 'x', b = 'y'}");
    Object key, value;
    int pairs = 0;
    double sum = 0;
    int baseline = c()->live_references();
    // An empty key starts the walk. Each step replaces key and value with the next pair, and the
    // loop ends when next answers false.
    while (t.next(key, value)) {
        ++pairs;
        if (value.is_number())
            sum += value.to_float();
    }
    // Three array elements and two named fields. The strings are left out of the sum: 10 + 20 + 30
    // = 60.
    EXPECT_EQ(pairs, 5);
    EXPECT_EQ(sum, 60);
    // At most the current key and value are still held; the references of earlier pairs were
    // released when they were overwritten.
    EXPECT_LE(c()->live_references(), baseline + 2);
    Object empty = lua.create_table();
    Object k2, v2;
    EXPECT_FALSE(empty.next(k2, v2));
    Object bogus_key = lua.new_string("not a key");
    Object v3;
    EXPECT_FALSE(c()->next(&t, &bogus_key, &v3));  // an invalid key is an error, printed
    EXPECT_EQ(lua.errors.size(), 1u);
}

TEST_F(LuaState, CopyResetAssign) {
    lua.run("src = {a = 1, __hidden = 2, nested = {x = 1}}; dst = {keep = true}");
    Object src = lua.get_global("src"), dst = lua.get_global("dst");
    // With 1 as the third argument, fields whose names start with the prefix are left out. The
    // copy is shallow: nested stays the same table in both.
    c()->copy_fields(&src, &dst, 1, "__");
    EXPECT_TRUE(eval("dst.a == 1 and dst.__hidden == nil and dst.keep and dst.nested == src.nested").to_bool(false));
    c()->copy_fields(&src, &dst, 0, "");
    EXPECT_EQ(dst.get("__hidden").to_int(), 2);

    // A second name for the table, to tell emptying it from putting a new table in its place.
    lua.run("alias = dst");
    c()->reset_table(&dst);
    EXPECT_TRUE(eval("next(alias) == nil and alias == dst").to_bool(false));  // emptied in place

    // n refers to itself, so a deep copy that did not remember the tables already copied would
    // never end.
    lua.run("deep = {n = {m = {1}}}; deep.n.self = deep.n; target = {old = 1}");
    Object deep = lua.get_global("deep"), target = lua.get_global("target");
    // With 1 nested tables are copied too, and self in the copy points to the copied n. The field
    // old, which the source lacks, stays.
    c()->assign(&target, &deep, 1);
    EXPECT_TRUE(eval("target.old == 1 and target.n ~= deep.n and target.n.m[1] == 1 and target.n.self == target.n")
                    .to_bool(false));
    Object shallow = lua.create_table();
    // With 0 the nested table is shared and not copied.
    c()->assign(&shallow, &deep, 0);
    lua.get_globals().set("shallow", shallow);
    EXPECT_TRUE(eval("shallow.n == deep.n").to_bool(false));
}

TEST_F(LuaState, TestFilterCases) {
    lua.run(
        "is_five = function(v) return v == 5 end\n"
        "ftable = {filter = is_five}\n"
        "plain = {}\n"
        "callable = {filter = setmetatable({}, {__call = function(self, v) return v == 1 end})}\n"
        "raises = function() error('filter failed') end");
    Object five = eval("5"), six = eval("6"), one = eval("1");
    Object nil_filter;
    // Things that cannot be called accept any value: nil, a number, a string, or a table without a
    // filter. A function, or a table whose filter can be called, decides by its answer. A filter
    // that fails counts as a refusal.
    struct Case {
        const char* filter;
        Object* value;
        bool expected;
    } cases[] = {{"nil", &five, true},       {"3", &five, true},       {"'s'", &five, true},
                 {"is_five", &five, true},   {"is_five", &six, false}, {"ftable", &five, true},
                 {"ftable", &six, false},    {"plain", &six, true},    {"callable", &one, true},
                 {"callable", &five, false}, {"raises", &five, false}};
    for (const Case& k : cases) {
        Object f = eval(k.filter);
        EXPECT_EQ(c()->test_filter(&f, k.value), k.expected) << k.filter;
    }
    EXPECT_TRUE(c()->test_filter(&nil_filter, &five));
    // The one line comes from the filter that raises; an ordinary refusal prints nothing.
    EXPECT_EQ(lua.errors.size(), 1u);
}

TEST_F(LuaState, LengthMetatableUserdataPointerDisplay) {
    EXPECT_EQ(eval("'abcd'").length(), 4);
    EXPECT_EQ(eval("{1, 2}").length(), 2);
    EXPECT_EQ(eval("5").length(), 0);
    Object t = lua.create_table();
    Object mt = eval("{__index = {hello = 'world'}}");
    t.set_metatable(mt);
    EXPECT_EQ(t.get("hello").to_string(), "world");
    Object none;
    // Passing an empty Object takes the metatable away, so the inherited field is gone.
    c()->set_metatable(&t, &none);
    EXPECT_TRUE(t.get("hello").is_nil());

    // n holds deep, which holds another table, so with a depth of 2 the innermost part is shown as
    // {...}.
    Object d = eval("{b = 'x', a = 1, [2] = true, n = {deep = {deeper = {}}}}");
    std::string text = c()->to_display_string(&d, 2);
    EXPECT_NE(text.find("a = 1"), std::string::npos) << text;
    EXPECT_NE(text.find("b = \"x\""), std::string::npos) << text;
    EXPECT_NE(text.find("[2] = true"), std::string::npos) << text;
    EXPECT_NE(text.find("{...}"), std::string::npos) << text;  // cut at depth 2
    EXPECT_LT(text.find("[2]"), text.find("a = 1"));           // numbers first, then names in order
    EXPECT_EQ(std::string(c()->to_display_string(&none, 10)), "nil");
    // The table contains itself; the printer must say so instead of following it down.
    Object self_ref = eval("(function() local t = {} t.me = t return t end)()");
    EXPECT_NE(std::string(c()->to_display_string(&self_ref, 10)).find("cycle"), std::string::npos);
    // A function shows as its kind, never its address.
    Object with_function = eval("{f = print}");
    EXPECT_EQ(std::string(c()->to_display_string(&with_function, 2)).find("0x"), std::string::npos);
    EXPECT_NE(std::string(c()->to_display_string(&with_function, 2)).find("f = function"), std::string::npos);
}

// Once a step has finished a cycle, further steps wait for new allocation (on
// a small heap the step's size): garbage made meanwhile stays until then, and
// is collected by the steps once the heap has grown.
TEST_F(LuaState, StepsAfterAFinishedCycleWaitForNewAllocationThenCollect) {
    for (int i = 0; i < 50; ++i)
        c()->collect_step(100);  // long enough for one to finish a cycle
    // newproxy(true) gives a userdata with a metatable of its own, so it can carry a __gc. The do
    // block ends its scope, and the proxy is garbage from then on.
    lua.run(
        "collected = 0 do local p = newproxy(true); getmetatable(p).__gc = function() collected = collected + 1 "
        "end end");
    for (int i = 0; i < 20; ++i)
        c()->collect_step(100);
    EXPECT_EQ(eval("collected").to_int(), 0);
    // The new tables stay in a global: what matters is that the heap grows, which lets the next
    // cycle begin.
    lua.run("kept = {} for i = 1, 4000 do kept[i] = {i} end");
    // Stops as soon as the finalizer has run; the limit keeps the test from running on if it never
    // does.
    for (int i = 0; i < 20 && eval("collected").to_int() == 0; ++i)
        c()->collect_step(100);
    EXPECT_EQ(eval("collected").to_int(), 1);
}

// On a large heap they wait for it to grow by half, not by the step's size: a
// busy game would otherwise trace all of it again for every step's size of
// garbage.
TEST_F(LuaState, StepsAfterACycleOverALargeHeapWaitForHalfOfIt) {
    lua.run("live = {} for i = 1, 100000 do live[i] = {i} end");  // several MB that stay
    for (int i = 0; i < 2000; ++i)
        c()->collect_step(100);  // a cycle has finished by now
    const int live_kb = eval("math.floor(collectgarbage('count'))").to_int();
    // Makes sure that the heap is several MB, since a small one waits by the other rule and would
    // prove nothing here.
    ASSERT_GT(live_kb, 2000);
    lua.run(
        "collected = 0 do local p = newproxy(true); getmetatable(p).__gc = function() collected = collected + 1 "
        "end end");
    // Well past the step's size and a quarter of the heap, short of half.
    lua.run("more = {} for i = 1, 30000 do more[i] = {i} end");
    for (int i = 0; i < 2000; ++i)
        c()->collect_step(100);  // enough to finish a cycle, were one started
    EXPECT_EQ(eval("collected").to_int(), 0);
    // Brings the new tables to 80000 against 100000 that were live before, which is past half, so
    // a new cycle may start.
    lua.run("for i = 30001, 80000 do more[i] = {i} end");
    for (int i = 0; i < 2000 && eval("collected").to_int() == 0; ++i)
        c()->collect_step(100);
    EXPECT_EQ(eval("collected").to_int(), 1);
}

TEST_F(LuaState, CollectStepRunsFinalizersProtected) {
    lua.run("do local p = newproxy(true); getmetatable(p).__gc = function() error('gc failure') end end");
    // Makes new garbage between the steps, because a finished cycle starts again only after
    // allocation. It ends at the first printed error.
    for (int i = 0; i < 50 && lua.errors.empty(); ++i) {
        c()->collect_step(100);
        lua.run("local t = {} for i = 1, 1000 do t[i] = {} end");
    }
    // The next line reads the first error, so an empty list must end the test here.
    ASSERT_FALSE(lua.errors.empty());
    EXPECT_NE(lua.errors[0].find("gc failure"), std::string::npos);
    EXPECT_EQ(eval("40 + 2").to_int(), 42);
}

// A failing finalizer prints its error as one line, and the code that
// happened to run the collector goes on, in loops the compiler traces too.
TEST_F(LuaState, FailingFinalizersPrintALineEachAndTheCodeAroundThemGoesOn) {
    // The proxies become garbage while the inner loop allocates, so finalizers fail in the middle
    // of unrelated code. The two full collections at the end run those still waiting, before done
    // is set.
    lua.run(R"(
        for round = 1, 20 do
            for i = 1, 200 do
                local p = newproxy(true)
                getmetatable(p).__gc = function() error("finalizer " .. round .. "." .. i) end
            end
            local t = {}
            for j = 1, 2000 do t[j] = {j} end
        end
        collectgarbage()
        collectgarbage()
        done = true
    )");
    // Set on the last line of the script, so it shows that no finalizer error broke off the loops.
    EXPECT_TRUE(eval("done").to_bool(false));
    int failed = 0;
    for (const std::string& line : lua.errors) {
        if (line.find("finalizer ") != std::string::npos)
            ++failed;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
    // 20 rounds of 200 proxies: each finalizer failed and was printed once.
    EXPECT_EQ(failed, 4000);
}

// Besides its finalizer, a proxy's metatable behaves as it always did.
TEST_F(LuaState, ProxiesKeepTheirMetamethods) {
    // A proxy made from another shares its metatable, and newproxy refuses a number or a table.
    // The metatable's own metatable is hidden: asking for it gives false.
    const char* const cases[] = {
        "local p = newproxy(true) getmetatable(p).__index = function(_, k) return k .. '!' end return p.x == 'x!'",
        "local p = newproxy(true) getmetatable(p).__len = function() return 7 end return #p == 7",
        "local p = newproxy(true) getmetatable(p).__tostring = function() return 'me' end return tostring(p) == 'me'",
        "local p = newproxy(true) local q = newproxy(p) return getmetatable(p) == getmetatable(q)",
        "local p = newproxy(true) getmetatable(p).__index = {a = 1} local q = newproxy(p) return q.a == 1",
        "local p = newproxy(true) local m = getmetatable(p) m.k = 1 m.k = 2 return m.k == 2",
        "return getmetatable(newproxy()) == nil and getmetatable(newproxy(false)) == nil",
        "return not pcall(newproxy, 1) and not pcall(newproxy, {})",
        "return getmetatable(getmetatable(newproxy(true))) == false",
    };
    for (const char* text : cases)
        EXPECT_TRUE(lua.run(text).to_bool(false)) << text;
    // A finalizer set twice runs its last value, once.
    lua.run(R"(
        ran = ""
        do local p = newproxy(true) local m = getmetatable(p)
           m.__gc = function() ran = ran .. "first" end
           m.__gc = function() ran = ran .. "last" end end
        collectgarbage() collectgarbage())");
    // The second assignment replaced the first, and two collections did not run the finalizer
    // twice, or the text would be longer.
    EXPECT_EQ(lua.text("ran"), "last");
    EXPECT_TRUE(lua.errors.empty());
}

// Past its memory bound the state refuses to grow: the script gets "not
// enough memory", the heap stays under the bound, and once the collector's
// steps have freed what the script let go of, the state works as before.
TEST_F(LuaState, AScriptPastTheMemoryBoundGetsNotEnoughMemoryAndTheStateGoesOn) {
    // 64 * 2^20 bytes, which is 64 MB.
    c()->set_memory_limit(uint64_t(64) << 20);
    // Three ways to fill memory: many large strings, many small tables, and one string that
    // doubles. Adding i makes the large strings differ, since Lua keeps equal strings only once.
    const char* const cases[] = {
        "local held = {} for i = 1, 1e9 do held[i] = string.rep('x', 2^20) .. i end",
        "local held = {} for i = 1, 1e9 do held[#held + 1] = {i, i + 1, i + 2} end",
        "local held = {} local s = 'x' for i = 1, 40 do s = s .. s held[i] = s end",
    };
    for (const char* text : cases) {
        lua.errors.clear();
        lua.run(text);
        // The error ends the script and is printed once; the locals it held are then garbage.
        ASSERT_EQ(lua.errors.size(), 1u) << text;
        EXPECT_NE(lua.errors[0].find("not enough memory"), std::string::npos) << lua.errors[0];
        // Gives the collector enough steps to free what the failed script held before the heap is
        // measured.
        for (int i = 0; i < 1000; ++i)
            c()->collect_step(1000);
        // The count is in KB, so this is 16 MB, well below the bound.
        EXPECT_LT(eval("collectgarbage('count')").to_float(), 16.0f * 1024) << text;
        // A single block of 16 MB can be had again, so the bound has not left the state short of
        // memory.
        EXPECT_EQ(eval("#string.rep('y', 16 * 2^20)").to_int(), 16 << 20) << text;
        EXPECT_EQ(lua.errors.size(), 1u) << text;
    }
}

// A printed error is cut after a few KB, saying how much more there was; the
// traceback is still there.
TEST_F(LuaState, AHugeErrorIsPrintedCutWithTheCountOfWhatIsLeftOut) {
    // Level 0 keeps the position out of the first message, so it is exactly 50 MB long. The second
    // case reaches the same size through __tostring.
    const char* const cases[] = {
        "error(string.rep('L', 50 * 2^20), 0)",
        "error(setmetatable({}, {__tostring = function() return string.rep('T', 50 * 2^20) end}))",
    };
    for (const char* text : cases) {
        lua.errors.clear();
        lua.run(text);
        ASSERT_EQ(lua.errors.size(), 1u) << text;
        const std::string& line = lua.errors[0];
        EXPECT_LT(line.size(), 8192u) << text;
        // The first 2048 bytes are kept, so the line must name 52428800 - 2048 = 52426752 more
        // bytes, followed by the traceback.
        EXPECT_NE(line.find("\u2026 " + std::to_string((50 << 20) - 2048) + " more bytes | stack traceback:"),
                  std::string::npos)
            << line.substr(0, 200) << " ... " << line.substr(line.size() > 400 ? line.size() - 400 : 0);
    }
}

}  // namespace
