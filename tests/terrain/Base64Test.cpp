#include "core/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using OrvEngine::base64_decode;
using OrvEngine::base64_encode;

TEST(Base64, EncodesWithFill) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"M", "TQ=="},
        {"Ma", "TWE="},
        {"Man", "TWFu"},
        {"foobar", "Zm9vYmFy"},
        {"fooba", "Zm9vYmE="},
        {std::string("\xff\xfe\x00", 3), "//4A"},
        {std::string("\xfb\xef", 2), "++8="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.text) << c.text;
        EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64, DecodeStopsAtFirstCharacterOutsideTheAlphabet) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    const Case cases[] = {
        {"TWFu TWFu", "Man"},   // blank
        {"TWFu\nTWFu", "Man"},  // line break
        {"TWFu=TWFu", "Man"},   // fill inside the text
        {"TWE", "Ma"},          // three characters give two bytes
        {"TQ", "M"},            // two give one
        {"TWFuT", "Man"},       // a single trailing character gives nothing
        {"T", ""},
        {"TWFu\xc3\xa9TWFu", "Man"},  // bytes above 127 are not letters in any locale
        {"TW-u", "M"},                // url-safe characters are not part of this alphabet
        {std::string("TW\0u", 4), "M"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryLength) {
    std::string bytes;
    for (int i = 0; i < 256 + 7; ++i) {
        bytes += static_cast<char>((i * 37 + 11) & 0xFF);
        const std::string text = base64_encode(bytes);
        ASSERT_EQ(text.size() % 4, 0u);
        ASSERT_EQ(base64_decode(text), bytes) << i;
    }
}

}  // namespace
