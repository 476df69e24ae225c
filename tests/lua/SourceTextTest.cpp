// to_source_text: the text, run back, rebuilds the table; hostile strings stay
// data; numbers round-trip exactly; depth is limited.
#include <gtest/gtest.h>

#include <cstring>

#include "LuaTestSupport.h"

using OrvLua::Object;
using OrvLuaTest::TestState;

namespace {

// Tables are written out as Lua source, run again as a chunk, and compared with what they came
// from. text_of produces the text, with a depth of 20 unless a test sets its own, and reload runs
// it and gives back what the chunk returns. Both use the same Lua state, so a string that broke
// out of its quotes would leave a trace in the globals.
class LuaSourceText : public ::testing::Test {
protected:
    std::string text_of(Object& t, int depth = 20) { return lua.connector->to_source_text(&t, depth); }
    Object reload(const std::string& text) {
        return lua.load_buffer(text.data(), static_cast<uint32_t>(text.size()), "saved");
    }
    TestState lua;
};

TEST_F(LuaSourceText, HostileStringsStayData) {
    // The entry with a zero byte passes its length, 10, because the constructor would otherwise
    // stop at "nul".
    std::string nasty[] = {
        "\"quoted\" and 'single'",
        "]] os.exit() --[[",
        "]==] injected = true --",
        "line\nbreak\r\n\ttab",
        std::string("nul\0inside", 10),
        "\xff\xfe\x80 high bytes \xc3\xa9",
        "\\\" backslash quote",
        "\\",
        "\x1b[31m escape \x7f",
        "\\0001 digits after escape",
        "",
    };
    Object t = lua.create_table();
    for (size_t i = 0; i < std::size(nasty); ++i) {
        Object s = lua.create_string(nasty[i].data(), static_cast<uint32_t>(nasty[i].size()));
        lua.connector->set_object_at(&t, static_cast<int>(i) + 1, &s);
        // As a key the text ends at its first zero byte, so that entry is stored under "nul"; the
        // array part keeps all 10 bytes.
        lua.connector->set_object(&t, nasty[i].c_str(), &s);  // also as keys
    }
    std::string text = text_of(t);
    // Searching from the last position finds a newline only if the text ends in one.
    EXPECT_EQ(text.find('\n', text.size() - 1), text.size() - 1);
    // Everything outside printable ASCII, tab and newline has to be escaped, so the source holds
    // no raw control or high bytes.
    for (char ch : text) {
        unsigned char u = static_cast<unsigned char>(ch);
        EXPECT_TRUE(u == '\n' || u == '\t' || (u >= 0x20 && u < 0x7F)) << "raw byte " << int(u);
    }
    Object back = reload(text);
    ASSERT_TRUE(back.is_table()) << text;
    for (size_t i = 0; i < std::size(nasty); ++i) {
        Object v = back.get_at(static_cast<int>(i) + 1);
        // Built with the explicit length; from the bare pointer "nul\0inside" would come back as
        // "nul" and the comparison would fail.
        std::string got(lua.connector->to_string(&v, "?"), static_cast<size_t>(v.length()));
        EXPECT_EQ(got, nasty[i]) << i;
    }
    // One of the strings closes a long bracket and then assigns injected, which would be set here
    // had it run as code.
    EXPECT_TRUE(lua.get_global("injected").is_nil());
    EXPECT_TRUE(lua.errors.empty());
}

TEST_F(LuaSourceText, NumbersAndKeysRoundTripExactly) {
    lua.run(
        "src = {0.1, 1/3, -0.0, 1e308, 5e-324, 2^53, -2^31, 1/0, -1/0, [1.5] = 'f', [true] = 'b', "
        "['and'] = 'kw', ['with space'] = 1, plain_name = 2, [-7] = 3}");
    Object src = lua.get_global("src");
    Object back = reload(text_of(src));
    lua.get_globals().set("back", back);
    // Both directions are checked, so missing and added keys are found. -0.0 == 0.0 holds in Lua,
    // so the sign of element 3 is tested through 1/back[3], which is negative infinity only for
    // -0.0.
    EXPECT_TRUE(lua.run("for k, v in pairs(src) do if back[k] ~= v then return false end end "
                        "for k in pairs(back) do if src[k] == nil then return false end end "
                        "return 1/back[3] < 0")
                    .to_bool(false));
    Object nan = lua.run("return {n = 0/0}");
    // substr(7) drops "return ", seven characters, which leaves a table expression that can stand
    // in parentheses. NaN is recognised by differing from itself.
    EXPECT_TRUE(lua.run("local n = (" + text_of(nan).substr(7) + ").n return n ~= n").to_bool(false));
}

TEST_F(LuaSourceText, DepthCyclesAndUnwritableValues) {
    Object t = lua.run("local t = {a = {b = {c = {d = 1}}}, f = print, u = newproxy(), keep = 1} t.me = t return t");
    // Depth counts the top table: 2 keeps t and t.a but not t.a.b, and the 9 used below is enough
    // to reach d, which sits in the fourth table.
    std::string text = text_of(t, 2);
    lua.get_globals().set("back", reload(text));
    EXPECT_TRUE(lua.run("return back.keep == 1 and back.a.b == nil and back.f == nil and back.u == nil and "
                        "back.me == nil and type(back.a) == 'table'")
                    .to_bool(false))
        << text;
    std::string deeper = text_of(t, 9);
    lua.get_globals().set("back2", reload(deeper));
    EXPECT_EQ(lua.run("return back2.a.b.c.d").to_int(), 1);
    Object not_table = lua.run("return 5");
    EXPECT_EQ(text_of(not_table), "return 5\n");
    Object none;
    EXPECT_EQ(text_of(none), "return nil\n");
    // Sorted keys give the same text for the same table, whatever its history.
    Object x = lua.run("local t = {} t.z = 1 t.a = 2 t[2] = 3 t[1] = 4 return t");
    Object y = lua.run("return {[1] = 4, [2] = 3, a = 2, z = 1}");
    EXPECT_EQ(text_of(x), text_of(y));
}

// The whole text is the same text when nothing is left out, and null when a
// nested table would be; the refusal names it by its key path.
TEST_F(LuaSourceText, WholeTextOrNone) {
    // A null text becomes "(none)", since a std::string cannot be made from null. refusal starts
    // as "unset" to show that the call writes it either way: a success leaves it empty.
    const auto whole = [&](Object& t, int depth) {
        const char* refusal = "unset";
        const char* text = lua.connector->to_whole_source_text(&t, depth, &refusal);
        return std::make_pair(std::string(text ? text : "(none)"), std::string(refusal));
    };
    // A table used twice is not a cycle and is written twice. The function is left out as in the
    // plain text, without causing a refusal; only nested tables do that.
    Object fits = lua.run("local shared = {1} return {a = {b = 1}, f = print, s = shared, t = shared}");
    EXPECT_EQ(whole(fits, 2), std::make_pair(text_of(fits, 2), std::string()));
    Object deep = lua.run("return {[1] = {['two words'] = {[true] = {x = {}}}}}");
    // Depth 4 covers the top table and three levels below it: [1], ["two words"] and [true]. x is
    // the fourth level below, so it is refused even though it is empty.
    EXPECT_EQ(whole(deep, 4), std::make_pair(std::string("(none)"),
                                             std::string("table[1][\"two words\"][true].x is nested 4 levels below "
                                                         "the top table, more than the 3 the text keeps")));
    // The cycle closes on t.a and not on the top table, and depth 20 is ample, so the refusal can
    // only come from the cycle.
    Object looped = lua.run("local t = {a = {}} t.a.b = {up = t.a} return t");
    EXPECT_EQ(whole(looped, 20),
              std::make_pair(std::string("(none)"), std::string("table.a.b.up is table.a itself: a table that contains "
                                                                "itself has no text")));
    EXPECT_EQ(text_of(looped), "return {\n\ta = {\n\t\tb = {},\n\t},\n}\n") << "the plain text leaves it out";
}

}  // namespace
