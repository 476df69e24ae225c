// The compiler's translation, inspected without drawing: registers, block
// layouts, semantics, includes and messages.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gpu/ShaderBindingCheck.h"
#include "gpu/ShaderTranslation.h"

using namespace OrvGpu;

namespace {

// Starts as a failure with an empty shader. The messages are kept beside the result so that a
// failed assertion can print why the translator refused the source.
struct Translated {
    bool ok = false;
    ShaderCode shader;
    std::string messages;
};

// Runs translate_hlsl on in-memory source and gathers all it yields in one value. The request only
// points into the source string, which the caller keeps alive for the length of the call. A null
// name stays null in the request, while the log is labelled "memory".
Translated translate(const std::string& source, ShaderStage stage, IncludeHandler* include = nullptr,
                     const char* name = "test.hlsl") {
    CompileRequest request;
    request.source = source.data();
    request.source_size = source.size();
    request.source_name = name;
    request.include = include;
    Translated t;
    CompileLog log;
    log.source = name ? name : "memory";
    t.ok = translate_hlsl(request, stage, &t.shader, &log);
    // Copied whether or not the translation succeeded, since the tests of rejected shaders search
    // this text.
    t.messages = log.text;
    return t;
}

// Looks a block up by its register, not by its position in the list or its binding point. The
// result points into the shader's own vector, so the ShaderCode must outlive it; nullptr means
// that no block took that register.
const ShaderBlock* block(const ShaderCode& s, uint32_t reg) {
    for (const auto& b : s.blocks)
        if (b.slot == reg)
            return &b;
    return nullptr;
}

// Finds a texture and sampler pair by its generated name: t1_s0 is texture register 1 read through
// sampler register 0, and t3_fetch is texture register 3 read without a sampler. The pointer is
// borrowed from the shader.
const ShaderSampler* sampler(const ShaderCode& s, const std::string& name) {
    for (const auto& x : s.samplers)
        if (x.name == name)
            return &x;
    return nullptr;
}

// The comparison is exact, so callers pass the upper-case base name and give the number apart:
// TexCoord0 is looked up as "TEXCOORD" with index 0.
const ShaderVarying* varying(const std::vector<ShaderVarying>& list, const std::string& semantic, uint32_t index) {
    for (const auto& v : list)
        if (v.semantic == semantic && v.index == index)
            return &v;
    return nullptr;
}

// A cbuffer layout and whether std140 can carry it as HLSL packs it.
struct LayoutCase {
    // Pasted between the braces of a cbuffer, so each member needs its own semicolon.
    const char* members;
    const char* reads;  // a float4 reading every member, so none is dropped
    // True when the block is expected to become a plain vec4 array that is read by component,
    // false when it can stay a std140 block.
    bool flattened;
    // Bytes in the whole block: a float4x4 takes 64 and a float4 takes 16, which gives 80.
    uint32_t size;
};

class ShaderCompilerLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ShaderCompilerLayout, BlockKeepsHlslPacking) {
    const LayoutCase& c = GetParam();
    // The cbuffer names no register, so it lands in slot 0, where the lookup below expects it.
    auto t = translate(
        std::string("cbuffer C { ") + c.members + " };\nfloat4 main() : SV_Target { return " + c.reads + "; }\n",
        ShaderStage::pixel);
    ASSERT_TRUE(t.ok) << t.messages;
    const ShaderBlock* b = block(t.shader, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->flattened, c.flattened) << c.members << "\n" << t.shader.glsl;
    EXPECT_EQ(b->size, c.size) << c.members;
    EXPECT_EQ(b->name, "ps_cb0");
    // Pixel blocks start at binding 16, and register 0 adds nothing to that.
    EXPECT_EQ(b->binding, 16u);
}

// HLSL puts a float3 or float2 that follows a float at byte 4, whereas std140 aligns a vec3 to 16
// and a vec2 to 8, so the first two cases must be flattened. In the others both rules give the
// same offsets: in the last one, the float after a float3 sits at byte 12 either way.
INSTANTIATE_TEST_SUITE_P(Cases, ShaderCompilerLayout,
                         ::testing::Values(LayoutCase{"float a; float3 b;", "float4(b, a)", true, 16},
                                           LayoutCase{"float a; float2 b;", "float4(b, a, 0)", true, 16},
                                           LayoutCase{"float4x4 m; float4 tint;", "mul(tint, m)", false, 80},
                                           LayoutCase{"float4 arr[3];", "arr[0] + arr[2]", false, 48},
                                           LayoutCase{"float2 a; float2 b; float4 c;", "float4(a, b) + c", false, 32},
                                           LayoutCase{"float3 a; float b;", "float4(a, b)", false, 16}));

TEST(ShaderCompilerTranslate, FloatAfterFloatLandsAtByteFour) {
    // b is read from the first vec4's second component: HLSL's offset 4.
    auto t = translate("cbuffer C { float a; float3 b; };\nfloat4 main() : SV_Target { return float4(b, a); }\n",
                       ShaderStage::pixel);
    ASSERT_TRUE(t.ok) << t.messages;
    // The float and the float3 fill 4 + 12 = 16 bytes, so the array has one element.
    EXPECT_NE(t.shader.glsl.find("uniform vec4 ps_cb0[1];"), std::string::npos) << t.shader.glsl;
    // Byte 4 is the y component, so the three floats of b are yzw and x is left to a.
    EXPECT_NE(t.shader.glsl.find("ps_cb0[0].yzw"), std::string::npos) << t.shader.glsl;
}

// Buffers, textures and samplers each count from zero on their own, so the second of each kind
// gets b1, t1 and s1 whatever was declared in between.
TEST(ShaderCompilerTranslate, RegistersCountPerClassInDeclarationOrder) {
    auto t = translate(R"(
cbuffer First { float4 a; };
cbuffer Second { float4 b; };
Texture2D tex_a;
Texture2D tex_b;
SamplerState smp_a;
SamplerState smp_b;
float4 main(float2 uv : TEXCOORD0) : SV_Target
{
    return tex_a.Sample(smp_a, uv) * a + tex_b.Sample(smp_b, uv) * b;
}
)",
                       ShaderStage::pixel);
    ASSERT_TRUE(t.ok) << t.messages;
    // Stops the test here on a wrong count, because the lines below index the vector directly.
    ASSERT_EQ(t.shader.blocks.size(), 2u);
    EXPECT_EQ(t.shader.blocks[0].name, "ps_cb0");
    EXPECT_EQ(t.shader.blocks[1].name, "ps_cb1");
    EXPECT_EQ(t.shader.blocks[1].binding, 17u);
    EXPECT_NE(sampler(t.shader, "t0_s0"), nullptr) << t.shader.glsl;
    EXPECT_NE(sampler(t.shader, "t1_s1"), nullptr) << t.shader.glsl;
    // The globals' block must read a from the first block.
    EXPECT_NE(t.shader.glsl.find("uniform ps_cb0"), std::string::npos) << t.shader.glsl;
}

// Explicit registers are reserved before the free ones are handed out, even when the free
// declaration comes first. Fixed holds b0, so Free moves to b1; tex_fixed holds t0, so tex_free
// gets t1; smp_fixed holds s1, so smp_free still gets s0.
TEST(ShaderCompilerTranslate, UnplacedRegistersSkipExplicitOnes) {
    auto t = translate(R"(
cbuffer Free { float4 a; };
cbuffer Fixed : register(b0) { float4 b; };
Texture2D tex_free;
Texture2D tex_fixed : register(t0);
SamplerState smp_fixed : register(s1);
SamplerState smp_free;
float4 main(float2 uv : TEXCOORD0) : SV_Target
{
    return tex_free.Sample(smp_free, uv) * a + tex_fixed.Sample(smp_fixed, uv) * b;
}
)",
                       ShaderStage::pixel);
    ASSERT_TRUE(t.ok) << t.messages;
    ASSERT_NE(block(t.shader, 0), nullptr);
    ASSERT_NE(block(t.shader, 1), nullptr);
    EXPECT_NE(sampler(t.shader, "t1_s0"), nullptr) << t.shader.glsl;
    EXPECT_NE(sampler(t.shader, "t0_s1"), nullptr) << t.shader.glsl;
}

// A block's binding is its register plus a base for its stage: 0 for vertex, 16 for pixel, 32 for
// geometry. Register b2 therefore becomes 2, 18 and 34, and the same register in two stages does
// not share a binding point.
TEST(ShaderCompilerTranslate, BlocksTakeTheirStagesBindingRange) {
    struct Case {
        ShaderStage stage;
        const char* source;
        const char* name;
        uint32_t binding;
    };
    const Case cases[] = {
        {ShaderStage::vertex, "cbuffer C : register(b2) { float4 p; };\nfloat4 main() : SV_Position { return p; }\n",
         "vs_cb2", 2},
        {ShaderStage::pixel, "cbuffer C : register(b2) { float4 p; };\nfloat4 main() : SV_Target { return p; }\n",
         "ps_cb2", 18},
        {ShaderStage::geometry,
         "cbuffer C : register(b2) { float4 p; };\nstruct V { float4 pos : SV_Position; };\n"
         "[maxvertexcount(1)] void main(point V i[1], inout PointStream<V> s) { V o; o.pos = i[0].pos + p; "
         "s.Append(o); }\n",
         "gs_cb2", 34},
    };
    for (const Case& c : cases) {
        auto t = translate(c.source, c.stage);
        ASSERT_TRUE(t.ok) << t.messages;
        // The slot remains the HLSL register, 2 in all three stages; only the binding carries the
        // stage's base.
        const ShaderBlock* b = block(t.shader, 2);
        ASSERT_NE(b, nullptr) << c.name;
        EXPECT_EQ(b->name, c.name);
        EXPECT_EQ(b->binding, c.binding);
        // The number must also stand in the generated GLSL, not just in the table that describes
        // it.
        EXPECT_NE(t.shader.glsl.find("binding = " + std::to_string(c.binding)), std::string::npos) << t.shader.glsl;
    }
}

// GLSL joins texture and sampler in one uniform, so each pair the shader really uses needs its own
// entry. The first pair of a texture takes the unit of its register; a further sampler on the same
// texture needs another unit, because one unit cannot hold two sampler states.
TEST(ShaderCompilerTranslate, SamplersPairedPerRegister) {
    auto t = translate(R"(
Texture2D base : register(t0);
Texture2D detail : register(t3);
Texture2DArray layers : register(t1);
Texture2D shadow : register(t2);
SamplerState point_clamp : register(s0);
SamplerState linear_wrap : register(s2);
SamplerComparisonState compare : register(s1);
float4 main(float2 uv : TEXCOORD0) : SV_Target
{
    return base.Sample(point_clamp, uv) + base.Sample(linear_wrap, uv) + detail.Sample(linear_wrap, uv)
         + layers.Sample(point_clamp, float3(uv, 2)) + shadow.SampleCmp(compare, uv, 0.5)
         + detail.Load(int3(1, 2, 0));
}
)",
                       ShaderStage::pixel);
    ASSERT_TRUE(t.ok) << t.messages;
    struct Want {
        const char* name;
        uint32_t t;
        // Signed, because -1 stands for a read without a sampler, as with Load.
        int32_t s;
        // Set for a texture's second sampler: t0_s0 already holds unit 0, so t0_s2 must come from
        // the spare units. t3_fetch is not spare, as it can share unit 3 with t3_s2.
        bool spare;
        bool array;
        bool comparison;
    };
    const Want wants[] = {{"t0_s0", 0, 0, false, false, false}, {"t0_s2", 0, 2, true, false, false},
                          {"t3_s2", 3, 2, false, false, false}, {"t1_s0", 1, 0, false, true, false},
                          {"t2_s1", 2, 1, false, false, true},  {"t3_fetch", 3, -1, false, false, false}};
    std::set<uint32_t> spare_units;
    for (const Want& w : wants) {
        const ShaderSampler* s = sampler(t.shader, w.name);
        ASSERT_NE(s, nullptr) << w.name << "\n" << t.shader.glsl;
        EXPECT_EQ(s->texture_slot, w.t) << w.name;
        EXPECT_EQ(s->sampler_slot, w.s) << w.name;
        EXPECT_EQ(s->array, w.array) << w.name;
        EXPECT_EQ(s->comparison, w.comparison) << w.name;
        if (w.spare)
            EXPECT_GE(s->unit, kSpareTextureUnit) << w.name;
        else
            EXPECT_EQ(s->unit, w.t) << w.name;
        // The closing parenthesis pins the end of the number, so unit 1 cannot be satisfied by a
        // binding such as 16.
        EXPECT_NE(t.shader.glsl.find("binding = " + std::to_string(s->unit) + ") uniform"), std::string::npos)
            << w.name;
    }
    // Rules out entries for pairs that the shader never combines, such as t3_s0.
    EXPECT_EQ(t.shader.samplers.size(), std::size(wants));
}

// Stages are linked by location, so one semantic must get the same location in both, although the
// pixel shader lists its inputs in another order and case and leaves out NORMAL.
TEST(ShaderCompilerTranslate, VaryingsMeetBySemanticWhateverTheOrder) {
    auto vs = translate(R"(
struct VSOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; float4 col : COLOR0; float3 n : NORMAL; };
VSOut main(float3 p : POSITION)
{
    VSOut o; o.pos = float4(p, 1); o.uv = p.xy; o.col = p.xyzz; o.n = p; return o;
}
)",
                        ShaderStage::vertex);
    auto ps = translate(R"(
struct PSIn { float4 col : color0; float4 pos : SV_Position; float2 uv : TexCoord0; };
float4 main(PSIn i) : SV_Target { return i.col + i.uv.xyxy; }
)",
                        ShaderStage::pixel);
    ASSERT_TRUE(vs.ok) << vs.messages;
    ASSERT_TRUE(ps.ok) << ps.messages;
    for (auto [semantic, index] : {std::pair{"TEXCOORD", 0u}, std::pair{"COLOR", 0u}}) {
        const ShaderVarying* out = varying(vs.shader.outputs, semantic, index);
        const ShaderVarying* in = varying(ps.shader.inputs, semantic, index);
        ASSERT_NE(out, nullptr) << semantic;
        ASSERT_NE(in, nullptr) << semantic;
        // Checked apart from the equality below, which would also hold if both sides were -1.
        EXPECT_GE(out->location, 0);
        EXPECT_EQ(out->location, in->location) << semantic;
    }
    const ShaderVarying* pos = varying(vs.shader.outputs, "SV_POSITION", 0);
    ASSERT_NE(pos, nullptr);
    // -1 marks a varying that has no location; the position is not matched by number as the others
    // are.
    EXPECT_EQ(pos->location, -1);
    const ShaderVarying* target = varying(ps.shader.outputs, "SV_TARGET", 0);
    ASSERT_NE(target, nullptr);
    // SV_Target without a digit counts as index 0 and goes to the first colour output.
    EXPECT_EQ(target->location, 0);
}

TEST(ShaderCompilerTranslate, VertexShaderListsUnusedInputs) {
    // The input-layout builder's signature shader uses none of its inputs.
    auto t = translate(
        "struct Input\n{\n\tfloat3 a1 : Position;\n\tuint4 a2 : Texcoord;\n};\n\nvoid main(Input input)\n{\n}\n",
        ShaderStage::vertex);
    ASSERT_TRUE(t.ok) << t.messages;
    // Both inputs must survive although main is empty, and they take locations 0 and 1 in
    // declaration order.
    ASSERT_EQ(t.shader.inputs.size(), 2u);
    EXPECT_EQ(t.shader.inputs[0].semantic, "POSITION");
    EXPECT_EQ(t.shader.inputs[0].location, 0);
    EXPECT_EQ(t.shader.inputs[1].semantic, "TEXCOORD");
    EXPECT_EQ(t.shader.inputs[1].location, 1);
}

// Only digits at the very end form the index, and all of them do: N10 gives N and 10, while A12B
// keeps its inner digits and gets 0. The name comes back in upper case.
TEST(ShaderCompilerTranslate, SplitSemantic) {
    struct Case {
        const char* text;
        const char* name;
        uint32_t index;
    };
    for (const Case& c : {Case{"TEXCOORD3", "TEXCOORD", 3}, Case{"Color", "COLOR", 0},
                          Case{"sv_target7", "SV_TARGET", 7}, Case{"A12B", "A12B", 0}, Case{"N10", "N", 10}}) {
        std::string name;
        // A value no case expects, so an index of 0 passes only if the call really wrote it.
        uint32_t index = 99;
        split_semantic(c.text, &name, &index);
        EXPECT_EQ(name, c.name) << c.text;
        EXPECT_EQ(index, c.index) << c.text;
    }
}

// A semantic must suit both the stage and the direction: a vertex shader cannot write SV_Target,
// and a pixel shader can neither write SV_Position nor read SV_VertexID. Each refusal has to name
// the profile and the side at fault.
TEST(ShaderCompilerTranslate, StageMismatchFailsWithMessage) {
    struct Case {
        ShaderStage stage;
        const char* source;
        const char* says;
    };
    const Case cases[] = {
        {ShaderStage::vertex, "float4 main(float4 p : SV_Position) : SV_Target { return p; }\n", "vs_4_0 output"},
        {ShaderStage::pixel, "float4 main(float4 p : POSITION) : SV_Position { return p; }\n", "ps_4_0 output"},
        {ShaderStage::pixel, "float4 main(uint id : SV_VertexID) : SV_Target { return id; }\n", "ps_4_0 input"},
    };
    for (const Case& c : cases) {
        auto t = translate(c.source, c.stage);
        EXPECT_FALSE(t.ok) << c.source;
        EXPECT_NE(t.messages.find(c.says), std::string::npos) << t.messages;
    }
}

TEST(ShaderCompilerTranslate, DeclaredBindingsMatchTheTable) {
    auto t = translate(R"(
cbuffer C : register(b1) { float4 tint; };
Texture2D tex : register(t2);
SamplerState smp : register(s1);
float4 main(float2 uv : TEXCOORD0) : SV_Target { return tex.Sample(smp, uv) * tint; }
)",
                       ShaderStage::pixel);
    ASSERT_TRUE(t.ok) << t.messages;
    CompileLog log;
    // The untouched shader must pass first, otherwise the failures below would prove nothing about
    // the edits.
    EXPECT_TRUE(check_declared_bindings(t.shader, &log)) << log.text;

    struct Case {
        // Has to match the generated GLSL letter for letter, so a change in how declarations are
        // spelled must be carried over here.
        const char* find;
        const char* replace;
        const char* says;
    };
    // The first and third cases strip a binding from the GLSL, and the second moves the sampler
    // from unit 2 to 5. The table is left as it was, so text and table disagree each time.
    // Register b1 in the pixel stage gives the 17.
    const Case cases[] = {
        {"layout(binding = 2) uniform sampler2D", "uniform sampler2D", "t2_s1"},
        {"layout(binding = 2) uniform sampler2D", "layout(binding = 5) uniform sampler2D", "t2_s1"},
        {"binding = 17, std140) uniform ps_cb1", "std140) uniform ps_cb1", "ps_cb1"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that one edit does not carry over into the next.
        ShaderCode broken = t.shader;
        size_t at = broken.glsl.find(c.find);
        // Without this stop, replace would throw when the text to edit is not found.
        ASSERT_NE(at, std::string::npos) << broken.glsl;
        broken.glsl.replace(at, std::strlen(c.find), c.replace);
        CompileLog said;
        EXPECT_FALSE(check_declared_bindings(broken, &said)) << c.replace;
        EXPECT_NE(said.text.find(c.says), std::string::npos) << said.text;
    }
    // A sampler the table does not know.
    ShaderCode unknown = t.shader;
    // The GLSL still declares t2_s1 while the table is now empty, so walking the table alone would
    // find nothing wrong; the check must also start from the declarations.
    unknown.samplers.clear();
    CompileLog said;
    EXPECT_FALSE(check_declared_bindings(unknown, &said));
}

}  // namespace
