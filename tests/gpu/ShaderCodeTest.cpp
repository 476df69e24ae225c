/*
 * Holds the byte record of a shader to two promises: encoding and then decoding gives the fields
 * back, and bytes that are no valid record are refused. One sample record feeds all the tests: the
 * first compares it after the round trip, the second damages its encoded bytes, the third breaks a
 * field before encoding and expects the refusal from the decoder.
 */
#include "gpu/ShaderCode.h"

#include <gtest/gtest.h>

namespace {

using namespace OrvGpu;

// The bindings keep the rules that the decoder checks. A pixel block sits at 16 plus its slot, so
// slot 2 is at 18. A texture's unit is its t number, or a spare one such as 64 when the same
// texture is paired again, as t0 is with s1. The fetch has no sampler, hence slot -1.
ShaderCode sample() {
    ShaderCode c;
    c.stage = ShaderStage::pixel;
    c.glsl = "#version 450\nvoid main() {}\n";
    c.blocks = {{0, 16, "ps_cb0", false, 64}, {2, 18, "ps_cb2", true, 32}};
    c.samplers = {{"t0_s0", 0, 0, 0, false, false, 1},
                  {"t0_s1", 0, 1, 64, true, true, 1},
                  {"t3_fetch", 3, -1, 3, false, false, 2}};
    c.inputs = {{"TEXCOORD", 0, 1}, {"SV_POSITION", 0, -1}};
    c.outputs = {{"SV_TARGET", 0, -1}};
    return c;
}

TEST(ShaderCodeRecord, RoundTripsEveryField) {
    ShaderCode in = sample();
    std::vector<std::uint8_t> bytes = encode_shader_code(in);
    ShaderCode out;
    ASSERT_TRUE(decode_shader_code(bytes.data(), bytes.size(), &out));
    EXPECT_EQ(out.stage, in.stage);
    EXPECT_EQ(out.glsl, in.glsl);
    ASSERT_EQ(out.blocks.size(), 2u);
    EXPECT_EQ(out.blocks[1].name, "ps_cb2");
    EXPECT_TRUE(out.blocks[1].flattened);
    EXPECT_EQ(out.blocks[1].size, 32u);
    ASSERT_EQ(out.samplers.size(), 3u);
    EXPECT_EQ(out.samplers[1].unit, 64u);
    EXPECT_TRUE(out.samplers[1].array);
    EXPECT_TRUE(out.samplers[1].comparison);
    EXPECT_EQ(out.samplers[2].sampler_slot, -1);
    EXPECT_EQ(out.samplers[2].count, 2u);
    ASSERT_EQ(out.inputs.size(), 2u);
    EXPECT_EQ(out.inputs[1].location, -1);
    EXPECT_EQ(out.outputs[0].semantic, "SV_TARGET");
}

TEST(ShaderCodeRecord, RefusesBytesThatAreNoRecord) {
    std::vector<std::uint8_t> good = encode_shader_code(sample());
    ShaderCode out;
    // A mark that has to survive the refusals below: a failed decode leaves the caller's record as
    // it was.
    out.glsl = "unchanged";
    // Every cut, the wrong tag, a later version, trailing bytes.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(decode_shader_code(good.data(), n, &out)) << n;
    std::vector<std::uint8_t> bad = good;
    bad[0] = 'X';
    EXPECT_FALSE(decode_shader_code(bad.data(), bad.size(), &out));
    bad = good;
    bad[8] = kShaderCodeVersion + 1;
    EXPECT_FALSE(decode_shader_code(bad.data(), bad.size(), &out));
    bad = good;
    bad.push_back(0);
    EXPECT_FALSE(decode_shader_code(bad.data(), bad.size(), &out));
    EXPECT_FALSE(decode_shader_code(nullptr, 0, &out));
    EXPECT_EQ(out.glsl, "unchanged");
}

TEST(ShaderCodeRecord, RefusesBindingsOffTheStageBase) {
    struct Case {
        const char* what;
        void (*spoil)(ShaderCode&);
    };
    // The other fields are kept fitting, so that the refusal comes from the rule named: slot 16
    // gets binding 32, which still agrees with the base of 16. A count of 126 from t3 would end at
    // t128, and so would the count of 2 at t127.
    const Case cases[] = {
        {"pixel block at the vertex base", [](ShaderCode& c) { c.blocks[0].binding = 0; }},
        {"register past 15",
         [](ShaderCode& c) {
             c.blocks[0].slot = 16;
             c.blocks[0].binding = 32;
         }},
        {"sampler unit neither t nor spare", [](ShaderCode& c) { c.samplers[0].unit = 5; }},
        {"sampler slot below -1", [](ShaderCode& c) { c.samplers[0].sampler_slot = -2; }},
        {"texture array past t127", [](ShaderCode& c) { c.samplers[2].count = 126; }},
        {"texture past t127", [](ShaderCode& c) { c.samplers[2].texture_slot = c.samplers[2].unit = 127; }},
        {"sampler unit past the last", [](ShaderCode& c) { c.samplers[1].unit = kMaxTextureUnits; }},
        {"texture array of no element", [](ShaderCode& c) { c.samplers[2].count = 0; }},
        {"location below -1", [](ShaderCode& c) { c.inputs[0].location = -5; }},
    };
    for (const Case& k : cases) {
        ShaderCode c = sample();
        k.spoil(c);
        std::vector<std::uint8_t> bytes = encode_shader_code(c);
        ShaderCode out;
        EXPECT_FALSE(decode_shader_code(bytes.data(), bytes.size(), &out)) << k.what;
    }
}

}  // namespace
