// Argument blocks: encode -> byte image -> decode, typed calls, and hostile
// bodies that must end the list before the bad entry.
#include "NetTestSupport.h"

#include "ArgumentEncoder.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using namespace NetTest;

// The raw row's entry holds a plain pointer, so the values behind the entries must live until this
// returns; the image itself comes back by value.
Bytes encode(std::vector<OrvNet::Argument> entries) {
    OrvNet::ArgumentList list;
    list.entries = std::move(entries);
    OrvNet::encode_arguments(list);
    return list.block;
}

// The decoded entries point into body, so the caller must keep body alive for as long as it reads
// the values of the returned list.
OrvNet::ArgumentList decode(const Bytes& body) {
    OrvNet::ArgumentList list;
    list.parse(OrvNet::Bytes{body.data(), static_cast<std::uint32_t>(body.size())});
    return list;
}

std::vector<std::int32_t> decoded_tags(const Bytes& body) {
    std::vector<std::int32_t> tags;
    // The range binds to a data member of the temporary list, which keeps the whole list alive
    // until the loop ends. Before C++23 a getter returning a reference would not do that.
    for (const auto& e : decode(body).entries)
        tags.push_back(e.tag);
    return tags;
}

// Copies the tag in the machine's own byte order. The images below have the low byte first, so tag
// -3 reads FD FF FF FF.
Bytes tag_bytes(std::int32_t tag) {
    Bytes b(4);
    std::memcpy(b.data(), &tag, 4);
    return b;
}

TEST(ArgumentsTest, EncodedImagesDecodeToTheirTags) {
    // These values stand before the rows because entries hold pointers to them.
    unsigned seven = 7;
    std::string abc = "abc", empty;
    const std::uint8_t raw[3] = {9, 8, 7};
    struct Row {
        const char* name;
        std::vector<OrvNet::Argument> entries;
        Bytes image;
    };
    std::vector<Row> rows = {
        {"empty list", {}, {}},
        {"kick", OrvNet::make_arguments(&seven, abc).entries, kick_block()},
        {"tag 0", {OrvNet::Argument{0, nullptr}}, {0, 0, 0, 0}},
        {"empty text", OrvNet::make_arguments(empty).entries, {4, 0, 0, 0, 0}},
        {"raw", {OrvNet::Argument{-3, raw}}, {0xFD, 0xFF, 0xFF, 0xFF, 9, 8, 7}},
        {"text then argument",
         OrvNet::make_arguments(abc, OrvNet::Argument{1, &seven}).entries,
         {4, 0, 0, 0, 'a', 'b', 'c', 0, 1, 0, 0, 0, 7, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        // Each row is checked both ways: its entries must encode to the exact image, and the image
        // must decode to the same tags in the same order.
        EXPECT_EQ(encode(row.entries), row.image) << row.name;
        std::vector<std::int32_t> tags;
        for (const auto& e : row.entries)
            tags.push_back(e.tag);
        EXPECT_EQ(decoded_tags(row.image), tags) << row.name;
    }
}

TEST(ArgumentsTest, DecodedEntriesPointIntoTheBody) {
    Bytes body = kick_block();
    OrvNet::ArgumentList list = decode(body);
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].value, body.data() + 4);
    EXPECT_EQ(list.entries[1].to_string(), "abc");
    // Asking the unsigned entry for text gives an empty string, not "7".
    EXPECT_EQ(list.entries[0].to_string(), "");

    // A raw argument last points n bytes before the end of the body.
    Bytes raw = concatenate({kick_block(), tag_bytes(-5), text_bytes("12345")});
    // The body is 16 + 4 + 5 = 25 bytes long, so the five raw bytes start at offset 20.
    OrvNet::ArgumentList with_raw = decode(raw);
    ASSERT_EQ(with_raw.entries.size(), 3u);
    EXPECT_EQ(with_raw.entries[2].value, raw.data() + raw.size() - 5);
}

// A bad entry ends the list but costs none of the entries before it. A raw tag of -9 asks for nine
// bytes where three are left; INT_MIN has no positive counterpart in 32 bits, so its length cannot
// come from a plain negation.
TEST(ArgumentsTest, HostileBodiesKeepTheEntriesBeforeTheBadOne) {
    struct Row {
        const char* name;
        Bytes body;
        std::vector<std::int32_t> tags;
    };
    std::vector<Row> rows = {
        {"last tag cut", concatenate({kick_block(), Bytes{1, 0}}), {1, 4}},
        {"unsigned cut", concatenate({tag_bytes(1), Bytes{7, 0}}), {}},
        {"text without zero", concatenate({tag_bytes(1), Bytes{7, 0, 0, 0}, tag_bytes(4), text_bytes("abc")}), {1}},
        {"raw past the end", concatenate({tag_bytes(1), Bytes{7, 0, 0, 0}, tag_bytes(-9), text_bytes("abc")}), {1}},
        {"tag 7", concatenate({kick_block(), tag_bytes(7), Bytes{1, 2, 3, 4}}), {1, 4}},
        {"tag INT_MIN", concatenate({tag_bytes(1), Bytes{7, 0, 0, 0}, tag_bytes(INT_MIN), Bytes(16, 1)}), {1}},
        {"text at the very end", concatenate({tag_bytes(4)}), {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(decoded_tags(row.body), row.tags) << row.name;
}

// The starting values differ from the defaults 0, "" and null, so a call that never reached the
// target would show.
struct Typed {
    unsigned number = 99;
    std::string text = "unset";
    OrvNet::Argument argument{99, nullptr};
    void two(unsigned n, const std::string& t) {
        number = n;
        text = t;
    }
    void one_argument(OrvNet::Argument a) { argument = a; }
};

TEST(ArgumentsTest, TypedCallsConvertMissingAndWrongArgumentsToDefaults) {
    Typed target;
    OrvNet::FunctionMemberTyped2<Typed, unsigned, const std::string&> two(&target, &Typed::two);
    OrvNet::Bytes empty{};
    two.call(&empty);
    EXPECT_EQ(target.number, 0u);
    EXPECT_EQ(target.text, "");

    // A text where the unsigned is expected gives 0; the text position then
    // holds nothing.
    Bytes texts = concatenate({tag_bytes(4), text_bytes("no"), Bytes{0}, tag_bytes(4), text_bytes("yes"), Bytes{0}});
    OrvNet::Bytes body{texts.data(), static_cast<std::uint32_t>(texts.size())};
    two.call(&body);
    EXPECT_EQ(target.number, 0u);
    // An argument of the wrong kind uses up its own position and no more: "no" turns into 0 and
    // "yes" still reaches the text.
    EXPECT_EQ(target.text, "yes");

    Bytes kick = kick_block();
    OrvNet::Bytes kick_body{kick.data(), static_cast<std::uint32_t>(kick.size())};
    two.call(&kick_body);
    EXPECT_EQ(target.number, 7u);
    EXPECT_EQ(target.text, "abc");

    // A parameter of type Argument takes the entry unconverted; when it is missing, the target
    // gets tag 0 with a null value.
    OrvNet::FunctionMemberTyped1<Typed, OrvNet::Argument> one(&target, &Typed::one_argument);
    one.call(&empty);
    EXPECT_EQ(target.argument.tag, 0);
    EXPECT_EQ(target.argument.value, nullptr);
}

}  // namespace
