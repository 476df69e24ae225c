// serialize / deserialize: round trips, the first word, the object hooks,
// a bound call's message made without its tables, and truncated or corrupted
// buffers (this suite also runs under AddressSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "LuaTestSupport.h"
#include "OrvLua/Bind.h"

using OrvLua::Object;
using OrvLuaTest::TestState;

namespace {

// The tests turn Lua expressions into bytes and back within one Lua state. bytes_of evaluates an
// expression, serializes the value and copies the result out; decode goes the other way, and
// round_trips lets the Lua function same compare the decoded value with a fresh evaluation. Other
// cases change the bytes by hand, install the object hooks, or go through the calls meant for
// remote messages. same is defined in SetUp and has to exist before any comparison.
class LuaSerializer : public ::testing::Test {
protected:
    std::vector<char> bytes_of(const std::string& expression) {
        Object v = lua.run("return " + expression);
        char* data = nullptr;
        uint32_t length = 0;
        EXPECT_TRUE(lua.connector->serialize(&v, data, length)) << expression;
        // Copied into a vector, so that tests can alter the bytes without touching the connector's
        // buffer.
        return std::vector<char>(data, data + length);
    }
    Object decode(const std::vector<char>& b) { return lua.deserialize(b.data(), static_cast<uint32_t>(b.size())); }
    // True when the Lua function `same` finds the decoded value equal to the expression.
    bool round_trips(const std::string& expression) {
        Object decoded = decode(bytes_of(expression));
        Object same = lua.get_global("same");
        // The expression is evaluated a second time, so the decoded value is compared with an
        // independent one and not with the table that was serialized.
        return same.call(std::move(decoded), lua.run("return " + expression)).to_bool(false);
    }
    void SetUp() override {
        // same needs both loops: {1} against {1, 2} passes the first, and only the second finds
        // the extra key. NaN differs from itself, so two NaNs are accepted through a ~= a and b ~=
        // b.
        lua.run(R"(
            function same(a, b)
              if type(a) ~= type(b) then return false end
              if type(a) ~= 'table' then return a == b or (a ~= a and b ~= b) end
              for k, v in pairs(a) do if not same(v, b[k]) then return false end end
              for k in pairs(b) do if a[k] == nil then return false end end
              return true
            end)");
    }
    TestState lua;
};

TEST_F(LuaSerializer, RoundTripsNestedValues) {
    // The whole numbers sit on both ends of the signed 32-bit range and one past it. The string
    // with a zero byte would be cut short if its end were found by that byte, and the one of 300
    // characters has a length that does not fit in a single byte.
    const char* cases[] = {"nil",
                           "true",
                           "false",
                           "0",
                           "-2147483648",
                           "2147483647",
                           "2147483648",
                           "0.1",
                           "-1e300",
                           "1/0",
                           "0/0",
                           "''",
                           "'a\\0b'",
                           "string.rep('x', 300)",
                           "{}",
                           "{1, 2, 3, n = 'x', [true] = false, [1.5] = {deep = {deeper = {'z'}}}}",
                           "{self = 5, ['function'] = 'go', arguments = {1, 'two', {3}}}"};
    for (const char* expression : cases)
        EXPECT_TRUE(round_trips(expression)) << expression;
    EXPECT_TRUE(lua.errors.empty());
}

TEST_F(LuaSerializer, FirstWordIsZeroAndIgnoredOnDecode) {
    std::vector<char> b = bytes_of("{a = 1}");
    ASSERT_GE(b.size(), 6u);
    uint32_t first;
    // Copied with memcpy because a char buffer may not be read through a uint32_t pointer.
    std::memcpy(&first, b.data(), 4);
    EXPECT_EQ(first, 0u);
    // Any value other than the 0 that serialize writes would do; the table must decode as before.
    uint32_t two = 2;
    std::memcpy(b.data(), &two, 4);
    EXPECT_EQ(decode(b).get("a").to_int(), 1);
}

TEST_F(LuaSerializer, SharedTablesAreCopiedAndCyclesRefused) {
    // s is written out once under a and once under b. same compares contents only, so it accepts
    // the two separate copies that come back.
    EXPECT_TRUE(round_trips("(function() local s = {1} return {a = s, b = s} end)()"));
    Object cyclic = lua.run("local t = {} t.me = t return t");
    char* data;
    uint32_t length;
    EXPECT_FALSE(lua.connector->serialize(&cyclic, data, length));
    // Here the way back to the top starts three tables down, so comparing a table with its direct
    // parent would not find it.
    Object deep_cycle = lua.run("local a = {b = {c = {}}} a.b.c.a = a return a");
    EXPECT_FALSE(lua.connector->serialize(&deep_cycle, data, length));
    // No cycle this time: 150 tables nested below the top one are refused for depth alone. r keeps
    // the top table while t walks down.
    Object too_deep = lua.run("local t = {} local r = t for i = 1, 150 do t.n = {} t = t.n end return r");
    EXPECT_FALSE(lua.connector->serialize(&too_deep, data, length));
    Object fn = lua.run("return {f = print}");
    EXPECT_FALSE(lua.connector->serialize(&fn, data, length));
    // newproxy gives a full userdata, which has no form in the bytes, just like the function
    // above.
    Object ud = lua.run("return newproxy()");
    EXPECT_FALSE(lua.connector->serialize(&ud, data, length));
}

// The packer sees instance uids, the unpacker network ids.
struct Hooks {
    // Both lists record what each hook was asked, so a test can check which tables were offered as
    // well as the decoded result.
    std::vector<uint32_t> packed, unpacked;
    int table_reference = 0;
    // The void pointer is the Hooks object given at registration. Only uid 7 has a network id,
    // 700; a return of 0 means the table is written as an ordinary table.
    static uint32_t pack(uint32_t uid, void* self) {
        auto* h = static_cast<Hooks*>(self);
        h->packed.push_back(uid);
        return uid == 7 ? 700 : 0;
    }
    // Answers with a registry reference to the object's table, or 0 for an unknown id. The
    // serializer puts the referenced table itself in the decoded value, not a copy.
    static uint32_t unpack(uint32_t id, void* self) {
        auto* h = static_cast<Hooks*>(self);
        h->unpacked.push_back(id);
        return id == 700 ? static_cast<uint32_t>(h->table_reference) : 0;
    }
};

TEST_F(LuaSerializer, SynchronisedInstancesTravelThroughTheHooks) {
    Hooks hooks;
    lua.connector->set_userdata_packer(&Hooks::pack, &hooks);
    lua.connector->set_userdata_unpacker(&Hooks::unpack, &hooks);
    lua.connector->set_userdata_pack_size(8);
    Object owner = lua.run("owner_table = {name = 'unit'} return owner_table");
    // owner has to stay alive until the decode, because the unpacker gives out this bare number
    // without holding the table.
    hooks.table_reference = owner.reference;
    // target goes through the packer and travels as 700. local_only is offered as well but gets 0,
    // so it is written field by field. plain has an id without __synced and must never reach the
    // packer, which is why packed holds 7 and 8 and no second 7.
    std::vector<char> b = bytes_of(
        "{target = setmetatable({id = 7, __synced = true, hp = 3}, {}), local_only = {id = 8, __synced = true}, "
        "plain = {id = 7}}");
    std::sort(hooks.packed.begin(), hooks.packed.end());  // table order is the hash's
    EXPECT_EQ(hooks.packed, (std::vector<uint32_t>{7, 8}));
    Object decoded = decode(b);
    ASSERT_TRUE(decoded.is_table());
    // Stored as a global so that Lua can test target == owner_table, which is true only for the
    // very same table.
    lua.get_globals().set("decoded", decoded);
    Object check = lua.run(
        "return decoded.target == owner_table and decoded.local_only.id == 8 and "
        "decoded.plain.id == 7 and decoded.local_only.__synced == true");
    EXPECT_TRUE(check.to_bool(false));
    EXPECT_EQ(hooks.unpacked, (std::vector<uint32_t>{700}));
    // An id the unpacker does not know decodes as nil.
    hooks.table_reference = 0;
    lua.get_globals().set("again", decode(b));
    EXPECT_TRUE(lua.run("return again.target == nil").to_bool(false));
}

TEST_F(LuaSerializer, HostileBuffersGiveInvalidValuesAndNeverReadPast) {
    std::vector<char> good = bytes_of("{1, 'two', {three = 3.5, [4] = true}, s = string.rep('y', 300)}");
    // Counted with the fixture's helpers loaded and before any bad buffer, for the check at the
    // end.
    int baseline = lua.connector->live_references();
    // Every truncation, each copied into an exact-size heap block.
    for (size_t n = 0; n < good.size(); ++n) {
        std::vector<char> cut(good.begin(), good.begin() + static_cast<long>(n));
        // The block ends where the truncated data ends, so AddressSanitizer reports a read of even
        // one byte further. For n = 0 one byte is allocated, but the length passed is still 0.
        std::unique_ptr<char[]> exact(new char[n > 0 ? n : 1]);
        if (n)
            std::memcpy(exact.get(), cut.data(), n);
        EXPECT_FALSE(lua.deserialize(exact.get(), static_cast<uint32_t>(n)).is_valid()) << "length " << n;
    }
    // Single-byte corruptions must never crash; most give invalid values.
    for (size_t i = 0; i < good.size(); ++i) {
        for (unsigned char value : {0x00, 0x06, 0x07, 0x09, 0x0A, 0x7F, 0xFF}) {
            std::vector<char> bad = good;
            bad[i] = static_cast<char>(value);
            // Validity is not asserted: a changed byte inside the run of 'y' merely gives a
            // different text, and the buffer is still well formed.
            Object o = decode(bad);
            (void)o;
        }
    }
    // Each name states what is wrong with its bytes, and a failure prints it. Keep to one defect
    // per entry, or an earlier check may refuse the buffer and hide the one under test.
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"empty", {}},
        {"no mark", {0, 0, 0, 0, 'X', 1, 0}},
        {"future version", {0, 0, 0, 0, 'O', 2, 0}},
        {"trailing byte", {0, 0, 0, 0, 'O', 1, 0, 0}},
        {"long string past end", {0, 0, 0, 0, 'O', 1, 6, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}},
        {"short string past end", {0, 0, 0, 0, 'O', 1, 5, 10, 'a', 'b'}},
        {"unterminated table", {0, 0, 0, 0, 'O', 1, 7, 3, 1, 0, 0, 0, 2}},
        {"nil key", {0, 0, 0, 0, 'O', 1, 7, 0, 2, 8}},
        {"nan key", {0, 0, 0, 0, 'O', 1, 7, 4, 0, 0, 0, 0, 0, 0, 0xF8, 0x7F, 2, 8}},
        {"end tag at top", {0, 0, 0, 0, 'O', 1, 8}},
        {"end tag as value", {0, 0, 0, 0, 'O', 1, 7, 2, 8, 8}},
        {"unknown tag", {0, 0, 0, 0, 'O', 1, 0x42}},
        {"reference width 0", {0, 0, 0, 0, 'O', 1, 9, 0}},
        {"reference width 9", {0, 0, 0, 0, 'O', 1, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"reference truncated", {0, 0, 0, 0, 'O', 1, 9, 4, 1, 2}},
        {"int truncated", {0, 0, 0, 0, 'O', 1, 3, 1, 2}},
        {"double truncated", {0, 0, 0, 0, 'O', 1, 4, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& k : cases) {
        std::unique_ptr<unsigned char[]> exact(new unsigned char[k.bytes.size() + 1]);
        if (!k.bytes.empty())
            std::memcpy(exact.get(), k.bytes.data(), k.bytes.size());
        EXPECT_FALSE(lua.deserialize(exact.get(), static_cast<uint32_t>(k.bytes.size())).is_valid()) << k.name;
    }
    // Deep nesting is refused, not recursed into.
    std::vector<char> nest = {0, 0, 0, 0, 'O', 1};
    // A decoder that went one call deeper for every opened table would be 100000 calls deep here
    // and could exhaust the stack.
    for (int i = 0; i < 100000; ++i)
        nest.push_back(7);
    EXPECT_FALSE(decode(nest).is_valid());
    EXPECT_FALSE(lua.deserialize(nullptr, 10).is_valid());
    // Many of these buffers fail after part of a table has been built; such partial values must
    // not stay referenced.
    EXPECT_EQ(lua.connector->live_references(), baseline);
    EXPECT_TRUE(lua.errors.empty());  // hostile input is refused silently
}

TEST_F(LuaSerializer, LightUserdataHandlesKeepTheirValue) {
    // The four bytes after the tag hold the handle with the low byte first: 0x05, 0x00, 0x00, 0x02
    // is 0x02000005.
    std::vector<char> b = {0, 0, 0, 0, 'O', 1, 10, 0x05, 0x00, 0x00, 0x02};
    Object o = decode(b);
    EXPECT_EQ(o.to_userdata(), reinterpret_cast<void*>(uintptr_t{0x02000005}));
    char* data;
    uint32_t length;
    ASSERT_TRUE(lua.connector->serialize(&o, data, length));
    // Serializing the handle again must give back the whole buffer, the zero first word included.
    EXPECT_EQ(std::vector<char>(data, data + length), b);
}

// What another process sent never decodes to light userdata, at the top or
// nested; the rest of such bytes decodes as deserialize does.
TEST_F(LuaSerializer, RemoteBytesRefuseLightUserdata) {
    std::vector<char> top = {0, 0, 0, 0, 'O', 1, 10, 0x05, 0x00, 0x00, 0x02};
    EXPECT_FALSE(lua.connector->deserialize_remote(top.data(), static_cast<uint32_t>(top.size())).is_valid());
    // {[1] = light userdata 7}
    std::vector<char> nested = {0, 0, 0, 0, 'O', 1, 7, 3, 1, 0, 0, 0, 10, 7, 0, 0, 0, 8};
    // The local decoder accepts these bytes, which shows that the remote one refuses them for the
    // light userdata and not for a malformed table.
    EXPECT_TRUE(decode(nested).is_table());
    EXPECT_FALSE(lua.connector->deserialize_remote(nested.data(), static_cast<uint32_t>(nested.size())).is_valid());
    // The counterpart: a message without light userdata must get through the remote decoder with
    // its contents intact.
    std::vector<char> plain = bytes_of("{self = 3, ['function'] = 'f', arguments = {1, 'x', {true}}}");
    Object decoded = lua.connector->deserialize_remote(plain.data(), static_cast<uint32_t>(plain.size()));
    EXPECT_TRUE(
        lua.get_global("same")
            .call(std::move(decoded), lua.run("return {self = 3, ['function'] = 'f', arguments = {1, 'x', {true}}}"))
            .to_bool(false));
}

// A bound function that keeps the message serialize_call makes of its call
// (its arguments from the second on), the way a network object's send does.
class CallMessage final : public OrvLua::BindInterface {
public:
    // Argument 1 is the object, so the message's arguments start at stack index 2: capture({}, 7)
    // gives arguments = {7, n = 1}. Returning 0 tells Lua there are no results.
    int call(OrvLua::StateConnector* state) override {
        char* data = nullptr;
        uint32_t length = 0;
        made = state->serialize_call(41, "go", 2, data, length);
        // After a refusal no bytes are copied, whatever data and length hold, so bytes never keeps
        // an earlier message.
        bytes.assign(data, data + (made ? length : 0));
        return 0;
    }
    bool made = false;
    std::vector<char> bytes;
};

// The bytes decode to the table the message would be (holes and nested
// values included), are as long as serialize makes of that table (what a
// receiver may go by), and an argument that cannot be sent sends nothing.
TEST_F(LuaSerializer, ACallsMessageIsTheTableItWouldBe) {
    // The pointer is kept so that made and bytes can be read after each call from Lua.
    auto* capture = new CallMessage;
    Object globals = lua.get_globals();
    lua.connector->register_function(&globals, "capture", capture);
    struct Case {
        const char* arguments;  // after the object
        const char* table;      // the message they make
    };
    // n counts every argument passed, nils included, which a table alone cannot show: "nil, nil"
    // leaves no entries but gives n = 2, and no arguments at all give n = 0.
    const Case cases[] = {
        {"", "{self = 41, ['function'] = 'go', arguments = {n = 0}}"},
        {"7", "{self = 41, ['function'] = 'go', arguments = {7, n = 1}}"},
        {"1.5, nil, 'two', {3, x = {true}}",
         "{self = 41, ['function'] = 'go', arguments = {1.5, nil, 'two', {3, x = {true}}, n = 4}}"},
        {"nil, nil", "{self = 41, ['function'] = 'go', arguments = {n = 2}}"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that a capture that never ran cannot pass on the previous
        // case's success.
        capture->made = false;
        // The comma is added only when arguments follow, since capture({}, ) would not compile.
        lua.run(std::string("capture({}") + (*c.arguments ? ", " : "") + c.arguments + ")");
        ASSERT_TRUE(capture->made) << c.arguments;
        std::vector<char> as_table = bytes_of(c.table);
        // Only the lengths are compared, because the order in which a table's keys are written is
        // not fixed.
        EXPECT_EQ(capture->bytes.size(), as_table.size()) << c.arguments;
        ASSERT_GE(capture->bytes.size(), 4u);
        EXPECT_EQ(std::vector<char>(capture->bytes.begin(), capture->bytes.begin() + 4), std::vector<char>(4, 0));
        Object decoded =
            lua.connector->deserialize_remote(capture->bytes.data(), static_cast<uint32_t>(capture->bytes.size()));
        EXPECT_TRUE(
            lua.get_global("same").call(std::move(decoded), lua.run(std::string("return ") + c.table)).to_bool(false))
            << c.arguments;
    }
    // made is still true from the last case, so finding it false shows that the call ran and
    // refused. The function comes after a good argument, so part of the message could already have
    // been written.
    lua.run("capture({}, 1, function() end)");
    EXPECT_FALSE(capture->made);
    lua.run("local t = {} t.me = t capture({}, t)");
    EXPECT_FALSE(capture->made) << "a cycle";
    EXPECT_TRUE(lua.errors.empty());
}

// A message's three fields decode as deserialize_remote gives them in its
// table, without the table; what deserialize_remote refuses, and anything
// but a table, gives nothing.
TEST_F(LuaSerializer, AMessagesFieldsDecodeWithoutItsTable) {
    // Besides a complete message, these leave fields out, give them unexpected types, or add other
    // keys, one of them a table. Unrelated entries have to be skipped, and an absent field must
    // compare equal to the nil that whole.get gives.
    const char* tables[] = {"{self = 3, ['function'] = 'go', arguments = {1, nil, 'x', {y = true}, n = 4}}",
                            "{self = 'odd', extra = {1, 2}, [4] = 5}", "{}",
                            "{arguments = {}, ['function'] = 12, [{}] = 'a table key'}"};
    for (const char* table : tables) {
        std::vector<char> b = bytes_of(table);
        Object self, function, arguments;
        ASSERT_TRUE(
            lua.connector->deserialize_call(b.data(), static_cast<uint32_t>(b.size()), self, function, arguments))
            << table;
        Object whole = lua.connector->deserialize_remote(b.data(), static_cast<uint32_t>(b.size()));
        Object same = lua.get_global("same");
        // Lent with borrow, so the three results stay owned by this scope and are released once,
        // at the end of the pass.
        EXPECT_TRUE(same.call(self.borrow(), whole.get("self")).to_bool(false)) << table;
        EXPECT_TRUE(same.call(function.borrow(), whole.get("function")).to_bool(false)) << table;
        EXPECT_TRUE(same.call(arguments.borrow(), whole.get("arguments")).to_bool(false)) << table;
    }
    std::vector<char> message = bytes_of("{self = 3, ['function'] = 'go', arguments = {1}}");
    // In order: a number, a text, a table holding light userdata, and a message without its last
    // byte.
    std::vector<std::vector<char>> refused = {bytes_of("5"),
                                              bytes_of("'text'"),
                                              // {self = light userdata 7}
                                              {0, 0, 0, 0, 'O', 1, 7, 5, 4, 's', 'e', 'l', 'f', 10, 7, 0, 0, 0, 8},
                                              std::vector<char>(message.begin(), message.end() - 1)};
    // Has to follow the list above, whose last entry was cut from the message while it was still
    // intact.
    message.push_back(0);
    refused.push_back(message);  // a byte past the end
    for (const std::vector<char>& b : refused) {
        Object self, function, arguments;
        EXPECT_FALSE(
            lua.connector->deserialize_call(b.data(), static_cast<uint32_t>(b.size()), self, function, arguments));
        // In the cut message all the fields come before the missing byte, so the fault shows only
        // after self could have been read; it still may not be handed out.
        EXPECT_FALSE(self.is_valid());
    }
    EXPECT_TRUE(lua.errors.empty());
}

}  // namespace
