/*
 * Checks two hashes of text against fixed values: message_id, an FNV-1a that takes in the
 * terminating zero, and name_hash, a djb2 with sign-extended bytes. The same texts go through the
 * string, pointer and compile-time forms, which must agree. The reverse table is filled by the
 * remember functions and read by describe_hash, so a hash has to be remembered before it can be
 * named.
 */
#include "object/Hash.h"
#include "object/ObjectMessages.h"

#include <gtest/gtest.h>

#include <string>

using namespace OrvEngine;

namespace {

struct HashCase {
    std::string text;
    std::uint32_t message;  // with the terminating zero
    std::uint32_t name;
};

// Computed independently of the engine, byte by byte.
const HashCase hash_cases[] = {
    {"destroy", 0x60e3919fu, 0x097af1efu},
    {"validated", 0x127f6647u, 0x9e3253d3u},
    {"a", 0x2b24d044u, 0x0002b606u},
    {"\xe9", 0xb4643c0cu, 0x0002b58eu},         // one byte above 0x7F
    {"caf\xc3\xa9", 0x2ca4b2ebu, 0x0f35547bu},  // UTF-8 text
    {"get_position", 0x4adee7b1u, 0x8854bc39u},
};

}  // namespace

TEST(ObjectHash, VectorsIncludingHighBytes) {
    for (const HashCase& c : hash_cases) {
        EXPECT_EQ(message_id(c.text), c.message) << c.text;
        EXPECT_EQ(message_id(c.text.c_str()), c.message) << c.text;
        EXPECT_EQ(name_hash(c.text), c.name) << c.text;
    }
}

// A zero byte leaves the XOR unchanged but adds one more multiplication by 0x01000193, which turns
// 0xc45b6745 into 0x60e3919f.
TEST(ObjectHash, MessageIdIncludesTheTerminatingZero) {
    // FNV-1a of the seven letters alone.
    EXPECT_NE(message_id("destroy"), 0xc45b6745u);
    EXPECT_EQ(Messages::destroy, message_id("destroy"));
}

TEST(ObjectHash, HighByteEntersSignExtended) {
    // djb2 of one byte 0xE9 adds 0xFFFFFFE9 to 5381 × 33.
    EXPECT_EQ(name_hash("\xe9"), 5381u * 33u + 0xFFFFFFE9u);
}

TEST(ObjectHash, EmptyText) {
    EXPECT_EQ(message_id(""), 0u);
    std::uint32_t out = 0xDEADBEEFu;
    // The two-argument form reports failure through its result and must leave out untouched, which
    // the odd starting value makes visible.
    EXPECT_FALSE(message_id("", out));
    EXPECT_EQ(out, 0xDEADBEEFu);
    EXPECT_TRUE(message_id("a", out));
    EXPECT_EQ(out, 0x2b24d044u);
    EXPECT_EQ(name_hash(""), 5381u);
}

TEST(ObjectHash, StringFormHashesItsWholeLength) {
    // The explicit length 4 keeps the zero and the "c" in the string; without it the constructor
    // would stop at "ab".
    const std::string with_zero("ab\0c", 4);
    EXPECT_NE(message_id(with_zero), message_id("ab"));
    EXPECT_NE(name_hash(with_zero), name_hash("ab"));
}

TEST(ObjectHash, ReverseTableNamesRememberedHashes) {
    const std::uint32_t id = remember_message_id("unit:create");
    EXPECT_EQ(id, message_id("unit:create"));
    EXPECT_EQ(describe_hash(id), "unit:create");
    EXPECT_EQ(describe_hash(remember_name_hash("transform")), "transform");
    EXPECT_EQ(describe_hash(0x12345678u), "0x12345678");
}

TEST(ObjectHash, IdsAreCompileTimeConstants) {
    static_assert(message_id("destroy") == 0x60e3919fu);
    static_assert(message_id("get_position") == 0x4adee7b1u);
    static_assert(message_id("caf\xc3\xa9") == 0x2ca4b2ebu);
    static_assert(message_id("") == 0u);
    static_assert(name_hash("transform") == 0x2393dd81u);
    SUCCEED();
}

TEST(ObjectHash, LiteralEndsAtItsFirstZeroAsAPointerDoes) {
    // A literal is hashed when compiled; a character pointer reads up to its zero.
    const char* pointer = "ab\0c";
    EXPECT_EQ(message_id("ab\0c"), message_id(pointer));
    EXPECT_EQ(message_id("ab\0c"), message_id(std::string("ab")));
}
