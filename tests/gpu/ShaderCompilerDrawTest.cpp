// Compiled HLSL drawn through the GPU layer and read back: packing, linking
// by semantic, resources at their registers, positions and inputs.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cstring>
#include <string>
#include <vector>

#include "GpuFixture.h"
#include "ReportCapture.h"
#include "gpu/ShaderBindingCheck.h"
#include "gpu/ShaderCompiler.h"

namespace {

using namespace GpuTest;

// A full-target quad (strip of 4) with uv (0, 0) at the top left.
const char* const kQuadVs = R"(
struct V { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
V main(uint id : SV_VertexID)
{
    V o;
    float2 c = float2((id & 1) ? 1.0 : 0.0, (id & 2) ? 1.0 : 0.0);
    o.pos = float4(c.x * 2 - 1, 1 - c.y * 2, 0.5, 1);
    o.uv = c;
    return o;
}
)";

// Red goes in the top byte and alpha in the lowest, so rgba(255, 0, 0) is 0xFF0000FF. The tests
// compare these words with what at() returns from a readback, and texture() unpacks them in the
// same order, so both uses depend on this layout.
std::uint32_t rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    return (std::uint32_t(r) << 24) | (std::uint32_t(g) << 16) | (std::uint32_t(b) << 8) | a;
}

// The helpers report trouble through EXPECT, which lets the test run on, so a shader that fails to
// compile or to be created can come back as an empty Ref. Tests that would make no sense after
// that follow with ASSERT_TRUE on the result.
class ShaderCompilerDraw : public GpuFixture {
protected:
    // Compiles one source for one profile and returns the compiled bytes, which the shader
    // creators below hand straight to the device. The request carries no texture unit count; the
    // test about too many textures relies on that when it compiles the same source a second time
    // here.
    std::vector<std::uint8_t> code(const char* profile, const std::string& source, std::string* messages = nullptr) {
        CompileRequest request;
        request.source = source.data();
        request.source_size = source.size();
        request.profile = profile;
        Ref<Blob> out, text;
        Result r = compile(request, &out, &text);
        // The message blob may be absent, which reads as an empty string. The text is built from
        // pointer and size, so nothing here depends on a terminating zero.
        std::string said =
            text ? std::string(static_cast<const char*>(text->get_buffer_pointer()), text->get_buffer_size())
                 : std::string();
        // Filled on success as well as on failure, so a caller can require that a compile which
        // succeeded also had nothing to say.
        if (messages)
            *messages = said;
        EXPECT_EQ(r, Result::ok) << said;
        // With no output there is nothing to copy. The empty vector then goes on to the device as
        // size 0, and the caller's creation check records a second failure beside this one.
        if (!out)
            return {};
        auto* p = static_cast<const std::uint8_t*>(out->get_buffer_pointer());
        return std::vector<std::uint8_t>(p, p + out->get_buffer_size());
    }

    // Compiles and creates in one step. The byte vector is local and is gone when the function
    // returns, so the device gets the code for the length of the call alone. The geometry and
    // pixel versions below work the same way with their own profiles.
    Ref<VertexShader> vs(const std::string& source) {
        auto bytes = code("vs_4_0", source);
        Ref<VertexShader> s;
        EXPECT_EQ(device->create_vertex_shader(bytes.data(), bytes.size(), &s), Result::ok);
        return s;
    }
    Ref<GeometryShader> gs(const std::string& source) {
        auto bytes = code("gs_4_0", source);
        Ref<GeometryShader> s;
        EXPECT_EQ(device->create_geometry_shader(bytes.data(), bytes.size(), &s), Result::ok);
        return s;
    }
    Ref<PixelShader> ps(const std::string& source) {
        auto bytes = code("ps_4_0", source);
        Ref<PixelShader> s;
        EXPECT_EQ(device->create_pixel_shader(bytes.data(), bytes.size(), &s), Result::ok);
        return s;
    }

    // A w x h texture (array_size slices) of RGBA8 texels, row 0 first.
    Ref<ShaderResourceView> texture(std::uint32_t w, std::uint32_t h, const std::vector<std::uint32_t>& texels,
                                    std::uint32_t slices = 1) {
        // The texel list must hold w * h * slices entries, slice after slice, because the pointers
        // made below index into it without a check.
        Texture2DDesc d;
        d.width = w;
        d.height = h;
        d.array_size = slices;
        d.format = Formats::r8g8b8a8_unorm;
        d.bind_flags = Bind::shader_resource;
        std::vector<std::uint8_t> bytes;
        // Shifting from 24 down to 0 writes the bytes in memory order R, G, B, A whatever the byte
        // order of the host, which is what the r8g8b8a8 format reads. Copying the words directly
        // would reverse them on a little-endian machine.
        for (std::uint32_t t : texels)
            for (int shift : {24, 16, 8, 0})
                bytes.push_back(static_cast<std::uint8_t>(t >> shift));
        std::vector<SubresourceData> init;
        // One entry per slice, each pointing into the shared byte array. For three 1 x 1 slices
        // the offsets are 0, 4 and 8 bytes, with a row pitch of 4. The byte array is complete
        // before any pointer is taken, since growing it later could move it.
        for (std::uint32_t s = 0; s < slices; ++s)
            init.push_back({bytes.data() + s * w * h * 4, w * 4, 0});
        Ref<Texture2D> tex;
        EXPECT_EQ(device->create_texture_2d(d, init.data(), &tex), Result::ok);
        ShaderResourceViewDesc v;
        v.format = Formats::r8g8b8a8_unorm;
        // The view's dimension has to agree with the HLSL declaration: more than one slice is for
        // Texture2DArray, a single one for Texture2D.
        v.view_dimension = slices > 1 ? SrvDimension::texture_2d_array : SrvDimension::texture_2d;
        v.array_size = slices;
        Ref<ShaderResourceView> view;
        EXPECT_EQ(device->create_shader_resource_view(tex.get(), &v, &view), Result::ok);
        return view;
    }

    // The comparison matters for the comparison filters alone, so the ordinary samplers leave it
    // at its default. One address mode serves all three axes.
    Ref<SamplerState> sampler(Filter filter, Address address, Comparison cmp = Comparison::never) {
        SamplerDesc d;
        d.filter = filter;
        d.address_u = d.address_v = d.address_w = address;
        d.comparison_func = cmp;
        Ref<SamplerState> s;
        EXPECT_EQ(device->create_sampler_state(d, &s), Result::ok);
        return s;
    }

    // Sets all three stages on each call, so a geometry shader left by an earlier draw is removed
    // when g is null. Constant buffers, textures, samplers, the input layout and the render target
    // are used as the caller left them, so they must be bound first.
    void draw_quad(VertexShader* v, PixelShader* p, GeometryShader* g = nullptr) {
        context->vs_set_shader(v);
        context->gs_set_shader(g);
        context->ps_set_shader(p);
        context->ia_set_primitive_topology(Topology::triangle_strip);
        context->draw(4, 0);
    }

    // One float4 target of w x h pixels, cleared to 0 and bound.
    Target& float_target(std::uint32_t w, std::uint32_t h) {
        // A float target keeps values outside 0 to 1, so a test can read back -7 or 43 as the
        // shader wrote it. The clear to 0 makes a pixel that was never drawn differ from the
        // nonzero values expected.
        Target& t = target(w, h, Formats::r32g32b32a32_float);
        clear(t, 0, 0, 0, 0);
        bind(t);
        return t;
    }

    // The tolerance covers rounding in values such as 0.1 or 51 / 255 that binary floats can't
    // hold exactly. Taking the array by reference fixes its length at four and still lets callers
    // pass a braced list.
    static void expect_rgba(const Debug::Pixels& p, std::uint32_t x, std::uint32_t y, const float (&want)[4]) {
        for (std::uint32_t c = 0; c < 4; ++c)
            EXPECT_NEAR(p.value(x, y, c), want[c], 1e-5f) << "pixel (" << x << ", " << y << ") channel " << c;
    }
};

// ---- packing ----

TEST_F(ShaderCompilerDraw, CbufferMembersReadWhereHlslPutsThem) {
    struct Case {
        const char* members;
        const char* result;
        std::vector<float> bytes;  // the buffer as HLSL lays it out
        float want[4];
    };
    // HLSL lets a vector start anywhere in a 16-byte register as long as it doesn't cross into the
    // next. In the second row b therefore sits at byte 4 and reads (0.2, 0.3); std140 would move
    // it to byte 8, where it would read (0.3, 0). In the array row the nines belong to arr[1], and
    // would show up in the result if the stride were wrong.
    const Case cases[] = {
        {"float a; float3 b;", "float4(b, a)", {0.1f, 0.2f, 0.3f, 0.4f}, {0.2f, 0.3f, 0.4f, 0.1f}},
        {"float a; float2 b;", "float4(b, a, 1)", {0.1f, 0.2f, 0.3f, 0.0f}, {0.2f, 0.3f, 0.1f, 1.0f}},
        {"float4 arr[3];",
         "arr[2] - arr[0]",
         {1, 1, 1, 1, 9, 9, 9, 9, 1.5f, 1.25f, 1.125f, 2},
         {0.5f, 0.25f, 0.125f, 1.0f}},
        {"float2 a; float b; float c; float4 d;", "float4(a.y, b, c, d.w)", {1, 2, 3, 4, 5, 6, 7, 8}, {2, 3, 4, 8}},
    };
    auto quad = vs(kQuadVs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        Target& t = float_target(2, 2);
        auto p = ps(std::string("cbuffer C { ") + c.members + " };\nfloat4 main() : SV_Target { return " + c.result +
                    "; }\n");
        std::vector<float> padded = c.bytes;
        // Rounds up to whole registers of four floats, since constant buffers come in multiples of
        // 16 bytes. The rows above hold 4, 8 or 12 floats and stay as they are; a row of 5 would
        // grow to 8.
        padded.resize((padded.size() + 3) / 4 * 4);
        auto cb = constant_buffer(padded.data(), static_cast<std::uint32_t>(padded.size() * 4));
        // The setter takes an array of pointers, so a named local is needed to have an address to
        // pass as an array of one.
        Buffer* b = cb.get();
        context->ps_set_constant_buffers(0, 1, &b);
        draw_quad(quad.get(), p.get());
        expect_rgba(Debug::read_pixels(t.texture.get()), 1, 1, c.want);
    }
}

TEST_F(ShaderCompilerDraw, CbufferIntsBesideAFloat3ReadBitForBit) {
    // std140 cannot place a float3 at offset 4, so these blocks are
    // flattened; their ints and uints must keep every bit.
    auto bits = [](float f) {
        // Copying the bytes keeps the exact bit pattern, with no numeric conversion, and avoids
        // the undefined behaviour of reading a float through an integer pointer.
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    struct Case {
        const char* declarations;  // before the cbuffer
        const char* members;
        const char* result;
        std::vector<std::uint32_t> words;  // the buffer as HLSL lays it out
        float want[4];
    };
    // The words are indexed as the shader sees them. In the last row arr[0] is word 4 and arr[1]
    // word 8, so 3 + 4 * 10 gives 43; the struct starts at word 12, so p.y is word 13 (0.25), kind
    // is 9 and mask is 12, and 0.25 + b.z gives 0.75. In the middle row each comparison gives 1
    // only if the integer arrived unchanged. INT_MIN is written as -2147483647 - 1 because
    // 2147483648 doesn't fit an int.
    const Case cases[] = {
        {"",
         "float a; float3 b; int flag;",
         "float4(b, flag)",
         {bits(0.5f), bits(0.25f), bits(0.125f), bits(2), static_cast<std::uint32_t>(-7)},
         {0.25f, 0.125f, 2, -7}},
        // Bit patterns that are NaNs as floats, and the largest magnitudes.
        {"",
         "float a; float3 b; uint u; int2 v;",
         "float4(u == 0xFFFFFFFFu, v.x == -2147483647 - 1, v.y == 0x7F800001, a)",
         {bits(0.75f), 0, 0, 0, 0xFFFFFFFFu, 0x80000000u, 0x7F800001u},
         {1, 1, 1, 0.75f}},
        // An array starts a register of its own; so does a struct.
        {"struct L { float2 p; int kind; uint mask; };\n",
         "float a; float3 b; int arr[2]; L light;",
         "float4(arr[0] + arr[1] * 10, light.kind, light.mask, light.p.y + b.z)",
         {bits(0), bits(0), bits(0), bits(0.5f), 3, 0, 0, 0, 4, 0, 0, 0, bits(0), bits(0.25f), 9, 12},
         {43, 9, 12, 0.75f}},
    };
    auto quad = vs(kQuadVs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        Target& t = float_target(2, 2);
        auto p = ps(std::string(c.declarations) + "cbuffer C : register(b0) { " + c.members +
                    " };\nfloat4 main() : SV_Target { return " + c.result + "; }\n");
        ASSERT_TRUE(p);
        std::vector<std::uint32_t> padded = c.words;
        // Here the rounding does work: the first row has 5 words and the second 7, and both grow
        // to 8. The added words are zero and lie behind the last member read.
        padded.resize((padded.size() + 3) / 4 * 4);
        auto cb = constant_buffer(padded.data(), static_cast<std::uint32_t>(padded.size() * 4));
        Buffer* b = cb.get();
        context->ps_set_constant_buffers(0, 1, &b);
        draw_quad(quad.get(), p.get());
        expect_rgba(Debug::read_pixels(t.texture.get()), 1, 1, c.want);
    }
}

TEST_F(ShaderCompilerDraw, TypeNamesInAnyLetterCaseDraw) {
    // A course's shared header spells Direct3D's type names its own way;
    // names of those spellings stay names.
    auto quad = vs(kQuadVs);
    // The local variables named Matrix and Texture2d, and the comment mentioning Matrix, sit
    // beside real uses of those type spellings. Replacing the names without regard to context
    // would break the body.
    auto p = ps(R"(
cbuffer Frame : register(b0) { Matrix reflectWorld; Vector<float, 4> tint; };
texture2D tex : register(t0);
SAMPLERSTATE smp : register(s0);
float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target
{
    float Matrix = 0.5;  // Matrix m;
    float4 Texture2d = tex.Sample(smp, uv) * Matrix;
    return Texture2d + mul(tint, reflectWorld);
}
)");
    ASSERT_TRUE(p);
    // Rows of the matrix as HLSL reads them: the identity with the last row
    // adding 0.25 to blue.
    const float data[20] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0.25f, 1, 0, 0.5f, 0, 0};
    auto cb = constant_buffer(data, sizeof data);
    // Red with alpha 0, halved by the local factor, contributes (0.5, 0, 0, 0). The tint (0, 0.5,
    // 0, 0) comes through the matrix unchanged, so each term owns one channel of the expected sum.
    // An opaque texel would have put 0.5 into alpha.
    auto view = texture(1, 1, {rgba(255, 0, 0, 0)});
    auto point = sampler(Filters::min_mag_mip_point, Address::clamp);
    Target& t = float_target(2, 2);
    Buffer* b = cb.get();
    ShaderResourceView* v = view.get();
    SamplerState* s = point.get();
    context->ps_set_constant_buffers(0, 1, &b);
    context->ps_set_shader_resources(0, 1, &v);
    context->ps_set_samplers(0, 1, &s);
    draw_quad(quad.get(), p.get());
    // mul(row vector, m) with column-major storage: tint.w (0) times the
    // translation adds nothing; tint's green passes through.
    expect_rgba(Debug::read_pixels(t.texture.get()), 0, 0, {0.5f, 0.5f, 0, 0});
}

TEST_F(ShaderCompilerDraw, Color0To7PixelOutputsAreRenderTargets) {
    // A G-buffer shader of the Direct3D 9 names.
    auto quad = vs(kQuadVs);
    // The two outputs carry different values in each of their first three channels and in alpha,
    // so swapped targets or one output written to both can't pass.
    auto p = ps(R"(
struct GBuffer { float4 Albedo : COLOR0; float4 Normal : COLOR1; };
GBuffer main(float4 pos : SV_Position)
{
    GBuffer o;
    o.Albedo = float4(1, 0.5, 0.25, 1);
    o.Normal = float4(0, 0, 1, 0.5);
    return o;
}
)");
    ASSERT_TRUE(p);
    Target& albedo = target(2, 2, Formats::r32g32b32a32_float);
    Target& normal = target(2, 2, Formats::r32g32b32a32_float);
    clear(albedo, 0, 0, 0, 0);
    clear(normal, 0, 0, 0, 0);
    // The array index is the render target number, so COLOR0 has to land in albedo and COLOR1 in
    // normal.
    RenderTargetView* views[2] = {albedo.view.get(), normal.view.get()};
    context->om_set_render_targets(2, views, nullptr);
    // The viewport is set by hand because the targets are bound straight through the context here,
    // not with the one-target bind() helper. It matches the 2 x 2 size of both.
    Viewport vp;
    vp.width = vp.height = 2;
    context->rs_set_viewports(1, &vp);
    draw_quad(quad.get(), p.get());
    expect_rgba(Debug::read_pixels(albedo.texture.get()), 1, 1, {1, 0.5f, 0.25f, 1});
    expect_rgba(Debug::read_pixels(normal.texture.get()), 1, 1, {0, 0, 1, 0.5f});
    // An input of that name keeps its meaning: a varying.
    std::string said;
    // code() itself expects the compile to succeed; the captured text must be empty as well, so
    // the compiler may not even warn about COLOR0 as an input.
    code("ps_4_0", "float4 main(float4 c : COLOR0) : SV_Target { return c; }\n", &said);
    EXPECT_EQ(said, "");
}

TEST_F(ShaderCompilerDraw, TranslationUploadedTransposedMovesTheQuad) {
    // A row-major CPU matrix with its translation in the last row, uploaded
    // transposed as the renderer does; tint follows it.
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1};
    float data[20];
    // Element (r, c) of the row-major source goes to data[c * 4 + r], so the x translation in
    // m[12] ends up in data[3]. HLSL packs matrices by column by default, so the first register is
    // then column 0, (1, 0, 0, 0.5), and mul with a row vector gives x + 0.5.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            data[c * 4 + r] = m[r * 4 + c];
    const float tint[4] = {0, 1, 0, 1};
    // The matrix takes four registers, so tint starts at float 16. A wrong size for the matrix
    // would show as a wrong colour.
    std::memcpy(data + 16, tint, sizeof tint);
    auto cb = constant_buffer(data, sizeof data);

    auto v = vs(R"(
cbuffer Frame { float4x4 m; float4 tint; };
float4 main(uint id : SV_VertexID) : SV_Position
{
    float2 c = float2((id & 1) ? 0.5 : -0.5, (id & 2) ? -0.5 : 0.5);
    return mul(float4(c, 0.5, 1), m);
}
)");
    auto p = ps("cbuffer Frame { float4x4 m; float4 tint; };\nfloat4 main() : SV_Target { return tint; }\n");
    Target& t = target(8, 8);
    clear(t, 0, 0, 0, 1);
    bind(t);
    Buffer* b = cb.get();
    // Each stage has its own constant buffer slots, so the one buffer is bound twice. The vertex
    // shader reads the matrix from it and the pixel shader the tint.
    context->vs_set_constant_buffers(0, 1, &b);
    context->ps_set_constant_buffers(0, 1, &b);
    draw_quad(v.get(), p.get());
    // The quad spans clip x in [0, 1] and y in [0, 1]: the top right quarter.
    Debug::Pixels px = Debug::read_pixels(t.texture.get());
    // On 8 x 8 pixels the moved quad covers columns 4 to 7 and rows 0 to 3. Without the
    // translation it would cover columns and rows 2 to 5, and both pixels expected to be black,
    // (2, 2) and (5, 5), would be green.
    EXPECT_EQ(px.at(5, 2), 0x00FF00FFu);
    EXPECT_EQ(px.at(2, 2), 0x000000FFu);
    EXPECT_EQ(px.at(5, 5), 0x000000FFu);
}

TEST_F(ShaderCompilerDraw, NoRegistersMeansB0T0S0) {
    auto quad = vs(kQuadVs);
    auto p = ps(R"(
cbuffer Scale { float4 scale; };
Texture2D tex;
SamplerState smp;
float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target { return tex.Sample(smp, uv) * scale; }
)");
    Target& t = target(2, 2);
    clear(t, 0, 0, 0, 1);
    bind(t);
    auto view = texture(1, 1, {rgba(255, 255, 255)});
    auto smp = sampler(Filters::min_mag_mip_point, Address::clamp);
    // Zeroing green alone tells the failures apart: the white texel times this scale is magenta,
    // whereas an unscaled texel would stay white and a missing draw would leave the black clear
    // colour.
    const float scale[4] = {1, 0, 1, 1};
    auto cb = constant_buffer(scale, sizeof scale);
    ShaderResourceView* v = view.get();
    SamplerState* s = smp.get();
    Buffer* b = cb.get();
    context->ps_set_shader_resources(0, 1, &v);
    context->ps_set_samplers(0, 1, &s);
    context->ps_set_constant_buffers(0, 1, &b);
    draw_quad(quad.get(), p.get());
    EXPECT_EQ(Debug::read_pixels(t.texture.get()).at(0, 0), 0xFF00FFFFu);
}

// ---- linking by semantic ----

TEST_F(ShaderCompilerDraw, PixelInputsMatchVertexOutputsBySemantic) {
    // The outputs are constant over the quad, so the result doesn't depend on interpolation. The
    // normal is output but the pixel shader never reads it, and its nines would stand out if an
    // input were joined to the wrong output.
    auto v = vs(R"(
struct V { float4 pos : SV_Position; float2 uv : TEXCOORD0; float4 col : COLOR0; float3 n : NORMAL; };
V main(uint id : SV_VertexID)
{
    V o;
    float2 c = float2((id & 1) ? 1.0 : 0.0, (id & 2) ? 1.0 : 0.0);
    o.pos = float4(c.x * 2 - 1, 1 - c.y * 2, 0.5, 1);
    o.uv = float2(0.25, 0.5);
    o.col = float4(1, 0, 0, 1);
    o.n = float3(9, 9, 9);
    return o;
}
)");
    // The pixel inputs are in a different order from the vertex outputs, and the position is left
    // out. Matching by place in the struct would feed uv into col; matching by semantic gives (1,
    // 0.25, 0.5, 1).
    auto p = ps(R"(
struct P { float4 col : COLOR0; float2 uv : TEXCOORD0; };
float4 main(P i) : SV_Target { return float4(i.col.r, i.uv, i.col.a); }
)");
    Target& t = float_target(2, 2);
    draw_quad(v.get(), p.get());
    expect_rgba(Debug::read_pixels(t.texture.get()), 0, 0, {1, 0.25f, 0.5f, 1});
}

TEST_F(ShaderCompilerDraw, GeometryShaderExpandsPointsIntoQuads) {
    auto v = vs(R"(
struct V { float4 pos : SV_Position; float4 col : COLOR0; };
V main(uint id : SV_VertexID)
{
    V o;
    o.pos = float4(id == 0 ? -0.5 : 0.5, 0.5, 0.5, 1);
    o.col = id == 0 ? float4(1, 0, 0, 1) : float4(0, 0, 1, 1);
    return o;
}
)");
    // Each point appends four vertices, and the strip ends with the invocation, so the two squares
    // aren't joined. One clip unit is 4 pixels on an 8-pixel target, so an offset of 0.25 is one
    // pixel: the point at clip (-0.5, 0.5) is at pixel position (2, 2) and its square covers
    // pixels 1 and 2 each way.
    auto g = gs(R"(
struct V { float4 pos : SV_Position; float4 col : COLOR0; };
[maxvertexcount(4)]
void main(point V input[1], inout TriangleStream<V> stream)
{
    for (int k = 0; k < 4; ++k) {
        V o;
        o.pos = input[0].pos + float4((k & 1) ? 0.25 : -0.25, (k & 2) ? -0.25 : 0.25, 0, 0);
        o.col = input[0].col;
        stream.Append(o);
    }
}
)");
    auto p = ps("float4 main(float4 pos : SV_Position, float4 col : COLOR0) : SV_Target { return col; }\n");
    Target& t = target(8, 8);
    clear(t, 0, 0, 0, 1);
    bind(t);
    // The stages are set by hand because draw_quad() would choose a triangle strip of four
    // vertices, while this geometry shader takes points and there are two of them.
    context->vs_set_shader(v.get());
    context->gs_set_shader(g.get());
    context->ps_set_shader(p.get());
    context->ia_set_primitive_topology(Topology::point_list);
    context->draw(2, 0);
    // Each point becomes a 2 x 2 pixel square centred at (2, 2) and (6, 2).
    Debug::Pixels px = Debug::read_pixels(t.texture.get());
    // Two opposite corners of each square are checked, then (4, 2) in the gap between the squares
    // and (2, 5) below them. Squares that were too large, joined together or flipped vertically
    // would fail one of these.
    EXPECT_EQ(px.at(1, 1), 0xFF0000FFu);
    EXPECT_EQ(px.at(2, 2), 0xFF0000FFu);
    EXPECT_EQ(px.at(5, 1), 0x0000FFFFu);
    EXPECT_EQ(px.at(6, 2), 0x0000FFFFu);
    EXPECT_EQ(px.at(4, 2), 0x000000FFu);
    EXPECT_EQ(px.at(2, 5), 0x000000FFu);
    context->gs_set_shader(nullptr);
}

// ---- resources ----

TEST_F(ShaderCompilerDraw, TexturesAndSamplersAtTheirRegisters) {
    auto quad = vs(kQuadVs);
    // The registers have gaps on purpose. Numbering the resources in order of declaration would
    // look for the second texture at t1 and its sampler at s1, where this test binds nothing.
    auto p = ps(R"(
Texture2D first : register(t0);
Texture2D second : register(t3);
SamplerState a : register(s0);
SamplerState b : register(s2);
float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target
{
    return first.Sample(a, uv) + second.Sample(b, uv);
}
)");
    Target& t = target(2, 2);
    clear(t, 0, 0, 0, 1);
    bind(t);
    auto red = texture(1, 1, {rgba(255, 0, 0)});
    // Alpha is 0 so that the sum keeps the alpha of the red texel. The two add up to magenta, and
    // a texture that wasn't found would take its channel away.
    auto blue = texture(1, 1, {rgba(0, 0, 255, 0)});
    auto point = sampler(Filters::min_mag_mip_point, Address::clamp);
    ShaderResourceView* v0 = red.get();
    ShaderResourceView* v3 = blue.get();
    SamplerState* s = point.get();
    // Each slot is set by its own call, since a call covers a run of consecutive slots and these
    // are not next to each other.
    context->ps_set_shader_resources(0, 1, &v0);
    context->ps_set_shader_resources(3, 1, &v3);
    context->ps_set_samplers(0, 1, &s);
    context->ps_set_samplers(2, 1, &s);
    draw_quad(quad.get(), p.get());
    EXPECT_EQ(Debug::read_pixels(t.texture.get()).at(1, 1), 0xFF00FFFFu);
}

TEST_F(ShaderCompilerDraw, TextureArraySampledAtASlice) {
    auto quad = vs(kQuadVs);
    auto p = ps(R"(
Texture2DArray layers : register(t0);
SamplerState smp : register(s0);
float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target { return layers.Sample(smp, float3(uv, 2)); }
)");
    Target& t = target(2, 2);
    clear(t, 0, 0, 0, 1);
    bind(t);
    // Slice 2 is yellow, unlike slice 0 (red) and slice 1 (green), so the colour read back tells
    // which slice was sampled.
    auto view = texture(1, 1, {rgba(255, 0, 0), rgba(0, 255, 0), rgba(255, 255, 0)}, 3);
    auto point = sampler(Filters::min_mag_mip_point, Address::clamp);
    ShaderResourceView* v = view.get();
    SamplerState* s = point.get();
    context->ps_set_shader_resources(0, 1, &v);
    context->ps_set_samplers(0, 1, &s);
    draw_quad(quad.get(), p.get());
    EXPECT_EQ(Debug::read_pixels(t.texture.get()).at(0, 0), 0xFFFF00FFu);
}

TEST_F(ShaderCompilerDraw, SampleCmpAnswersEitherSideOfTheReference) {
    Depth depth = depth_target(2, 2);
    context->clear_depth_stencil_view(depth.view.get(), 1, 0.5f, 0);
    auto quad = vs(kQuadVs);
    // The two references lie on either side of the stored depth. A comparison with its operands
    // swapped would give (0, 1) in the first two channels, and one that ignored the reference
    // would give two equal values.
    auto p = ps(R"(
Texture2D depth : register(t0);
SamplerComparisonState cmp : register(s0);
float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target
{
    return float4(depth.SampleCmp(cmp, uv, 0.25), depth.SampleCmp(cmp, uv, 0.75), 0, 1);
}
)");
    Target& t = float_target(2, 2);
    // The shader's SamplerComparisonState needs a comparison filter. With less, the test is
    // reference < stored: 0.25 < 0.5 gives 1 and 0.75 < 0.5 gives 0.
    auto cmp = sampler(Filters::comparison_min_mag_point_mip_linear, Address::clamp, Comparison::less);
    ShaderResourceView* v = depth.resource.get();
    SamplerState* s = cmp.get();
    context->ps_set_shader_resources(0, 1, &v);
    context->ps_set_samplers(0, 1, &s);
    draw_quad(quad.get(), p.get());
    // less: the reference below the stored 0.5 passes.
    expect_rgba(Debug::read_pixels(t.texture.get()), 0, 0, {1, 0, 0, 1});
}

TEST_F(ShaderCompilerDraw, LoadReadsOneTexel) {
    auto quad = vs(kQuadVs);
    auto p = ps(R"(
Texture2D tex : register(t2);
float4 main(float4 pos : SV_Position) : SV_Target { return tex.Load(int3(1, 1, 0)); }
)");
    Target& t = target(2, 2);
    clear(t, 0, 0, 0, 1);
    bind(t);
    // The four texels all differ, and rows come first to last, so (1, 1) is entry 1 * 2 + 1 = 3.
    // Mixed-up coordinates such as (1, 0) or (0, 1) would return another entry. Load takes whole
    // texel positions and no sampler, so none is bound.
    auto view = texture(2, 2, {rgba(1, 2, 3), rgba(4, 5, 6), rgba(7, 8, 9), rgba(10, 20, 30)});
    ShaderResourceView* v = view.get();
    context->ps_set_shader_resources(2, 1, &v);
    draw_quad(quad.get(), p.get());
    EXPECT_EQ(Debug::read_pixels(t.texture.get()).at(0, 0), rgba(10, 20, 30));
}

TEST_F(ShaderCompilerDraw, OneTextureWithTwoSamplers) {
    auto quad = vs(kQuadVs);
    // At u = 1.25 wrap reads the left texel and clamp the right one.
    auto p = ps(R"(
Texture2D tex : register(t0);
SamplerState wrap : register(s0);
SamplerState clampy : register(s1);
float4 main(float4 pos : SV_Position) : SV_Target
{
    return float4(tex.Sample(wrap, float2(1.25, 0.5)).r, tex.Sample(clampy, float2(1.25, 0.5)).g, 0, 1);
}
)");
    Target& t = target(2, 2);
    clear(t, 0, 0, 0, 1);
    bind(t);
    auto view = texture(2, 1, {rgba(255, 0, 0), rgba(0, 255, 0)});
    auto wrap = sampler(Filters::min_mag_mip_point, Address::wrap);
    auto clamp = sampler(Filters::min_mag_mip_point, Address::clamp);
    ShaderResourceView* v = view.get();
    // One call fills s0 and s1 in array order. Both samplers read the same view, so the shader
    // must keep two sampling states apart for a single texture.
    SamplerState* s[2] = {wrap.get(), clamp.get()};
    context->ps_set_shader_resources(0, 1, &v);
    context->ps_set_samplers(0, 2, s);
    draw_quad(quad.get(), p.get());
    // Red comes from the wrapping read and green from the clamping one. If both reads shared a
    // sampler, wrap alone would leave green at 0 and clamp alone would leave red at 0.
    EXPECT_EQ(Debug::read_pixels(t.texture.get()).at(0, 0), 0xFFFF00FFu);
}

TEST_F(ShaderCompilerDraw, LoopCounterOffsetsReadTheNeighbouringTexels) {
    // A separable blur as samples write it, weighted so that order counts.
    auto quad = vs(kQuadVs);
    auto view = texture(3, 1, {rgba(51, 0, 0), rgba(102, 0, 0), rgba(153, 0, 0)});
    auto point = sampler(Filters::min_mag_mip_point, Address::clamp);
    // A texel offset passed to Sample has to be a compile-time constant, and here it is the loop
    // counter. Both spellings run over -1, 0 and 1, one asking for unrolling and one not, and both
    // must give the same sums.
    for (const char* loop : {"[unroll] for (int x = -1; x < 2; ++x)", "for (int x = -1; x <= 1; x++)"}) {
        SCOPED_TRACE(loop);
        auto p = ps(std::string("Texture2D t;\nSamplerState s;\n"
                                "float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target\n{\n"
                                "    float d = 0;\n    ") +
                    loop + " d += t.Sample(s, uv, int2(x, 0)).r * (x + 2);\n    return float4(d, 0, 0, 1);\n}\n");
        ASSERT_TRUE(p);
        // One pixel per texel, so each pixel centre falls on a texel centre and point sampling
        // with an offset lands cleanly on a neighbour.
        Target& t = float_target(3, 1);
        ShaderResourceView* v = view.get();
        SamplerState* smp = point.get();
        context->ps_set_shader_resources(0, 1, &v);
        context->ps_set_samplers(0, 1, &smp);
        draw_quad(quad.get(), p.get());
        Debug::Pixels px = Debug::read_pixels(t.texture.get());
        // The texels are 0.2, 0.4 and 0.6. At pixel 0 the offset -1 is clamped back to texel 0,
        // giving 0.2 + 0.4 + 1.2 = 1.8; pixel 1 gives 0.2 + 0.8 + 1.8 = 2.8. With the offsets
        // reversed pixel 1 would be 2.0, which is what the unequal weights are for.
        expect_rgba(px, 0, 0, {0.2f * 1 + 0.2f * 2 + 0.4f * 3, 0, 0, 1});  // clamped at the left edge
        expect_rgba(px, 1, 0, {0.2f * 1 + 0.4f * 2 + 0.6f * 3, 0, 0, 1});
    }
}

TEST_F(ShaderCompilerDraw, TextureArrayElementsTakeConsecutiveRegisters) {
    struct Case {
        const char* source;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> views;  // register, colour
        std::uint32_t want;
    };
    const std::uint32_t red = rgba(255, 0, 0), green = rgba(0, 255, 0), blue = rgba(0, 0, 255);
    // The weights make each read visible. In the first row half of red is 127.5, stored as 128,
    // and in the last red is read at 0.5 and again at 0.25, so 0.75 * 255 is stored as 191. Alpha
    // sums above 1 are clamped to 255 by the target's format. In the middle row the lone texture
    // takes t0, which pushes the array to t1 and t2.
    const Case cases[] = {
        {"Texture2D t[2];\nSamplerState s;\nfloat4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target\n"
         "{ return t[0].Sample(s, uv) * 0.5 + t[1].Sample(s, uv); }\n",
         {{0, red}, {1, green}},
         rgba(128, 255, 0)},
        {"Texture2D first;\nTexture2D pair[2];\nSamplerState s;\n"
         "float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target\n"
         "{ return float4(first.Sample(s, uv).r, pair[0].Sample(s, uv).g, pair[1].Sample(s, uv).b, 1); }\n",
         {{0, red}, {1, green}, {2, blue}},
         rgba(255, 255, 255)},
        // At a register of its own, each element read with two samplers.
        {"Texture2D pair[2] : register(t3);\nSamplerState a : register(s0);\nSamplerState b : register(s1);\n"
         "float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target\n"
         "{ return pair[0].Sample(a, uv) * 0.5 + pair[1].Sample(a, uv) + pair[0].Sample(b, uv) * 0.25; }\n",
         {{3, red}, {4, green}},
         rgba(191, 255, 0)},
    };
    auto quad = vs(kQuadVs);
    auto point = sampler(Filters::min_mag_mip_point, Address::clamp);
    // Both slots hold the same sampler. The last row reads through two sampler registers, and the
    // rows with one sampler ignore the second.
    SamplerState* samplers[2] = {point.get(), point.get()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        auto p = ps(c.source);
        ASSERT_TRUE(p);
        Target& t = target(2, 2);
        clear(t, 0, 0, 0, 1);
        bind(t);
        // Holds the references until the end of the pass, because the context is handed raw
        // pointers and the draw comes after the loop that makes the views.
        std::vector<Ref<ShaderResourceView>> views;
        for (auto [slot, colour] : c.views) {
            views.push_back(texture(1, 1, {colour}));
            ShaderResourceView* v = views.back().get();
            context->ps_set_shader_resources(slot, 1, &v);
        }
        context->ps_set_samplers(0, 2, samplers);
        draw_quad(quad.get(), p.get());
        EXPECT_EQ(Debug::read_pixels(t.texture.get()).at(1, 1), c.want);
        // Slots 0 to 4 reach up to the highest register a row uses, t4. Clearing them keeps a
        // texture bound for one row from hiding a wrong register in the next.
        ShaderResourceView* none[5] = {};
        context->ps_set_shader_resources(0, 5, none);
    }
}

TEST_F(ShaderCompilerDraw, TexturesAtRegistersFromT16OnDraw) {
    // A post effect's inputs at t20 and t21, and the last register there is.
    auto quad = vs(kQuadVs);
    auto p = ps(R"(
Texture2D scene : register(t20);
Texture2D bloom : register(t21);
Texture2D last : register(t127);
SamplerState smp : register(s0);
float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target
{
    return scene.Sample(smp, uv) + bloom.Sample(smp, uv) + last.Load(int3(0, 0, 0));
}
)");
    ASSERT_TRUE(p);
    Target& t = target(2, 2);
    clear(t, 0, 0, 0, 1);
    bind(t);
    // Each texture supplies one colour channel and the last also the alpha, so white comes out
    // only if all three registers were read. A missing one takes away its own channel.
    auto red = texture(1, 1, {rgba(255, 0, 0, 0)});
    auto green = texture(1, 1, {rgba(0, 255, 0, 0)});
    auto blue = texture(1, 1, {rgba(0, 0, 255, 255)});
    auto point = sampler(Filters::min_mag_mip_point, Address::clamp);
    ShaderResourceView* views[] = {red.get(), green.get()};
    ShaderResourceView* b = blue.get();
    SamplerState* s = point.get();
    // The first two views go to t20 and t21 in one call. Direct3D 11 has 128 texture slots per
    // stage, so 127 is the highest.
    context->ps_set_shader_resources(20, 2, views);
    context->ps_set_shader_resources(127, 1, &b);
    context->ps_set_samplers(0, 1, &s);
    draw_quad(quad.get(), p.get());
    EXPECT_EQ(Debug::read_pixels(t.texture.get()).at(1, 1), 0xFFFFFFFFu);
    ShaderResourceView* none[2] = {};
    context->ps_set_shader_resources(20, 2, none);
    context->ps_set_shader_resources(127, 1, none);
}

TEST_F(ShaderCompilerDraw, MoreTexturesThanTheDriverHasUnitsAreRefusedWithALine) {
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    ASSERT_GT(units, 0);
    // The shader built below needs units + 1 registers, and there are 128 of them, so the test can
    // only be posed on a driver with fewer units than that.
    ASSERT_LT(units, 128) << "the driver has a unit for every register";
    std::string declarations = "SamplerState smp;\n";
    std::string sum = "float4(0, 0, 0, 0)";
    // The <= makes one texture more than the driver has units: with 16 units, t0 to t16 are 17
    // textures. Each is also sampled in the sum, so that none counts as unused.
    for (GLint i = 0; i <= units; ++i) {
        declarations += "Texture2D t" + std::to_string(i) + ";\n";
        sum += " + t" + std::to_string(i) + ".Sample(smp, uv)";
    }
    std::string source = declarations +
                         "float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target { return " + sum +
                         "; }\n";
    // Told the driver's limit, the compiler refuses with its line.
    CompileRequest request;
    request.source = source.data();
    request.source_size = source.size();
    request.source_name = "many.ps";
    request.profile = "ps_4_0";
    request.texture_units = device->shader_texture_units();
    // The device must report the same figure that OpenGL does; the error text checked below is
    // built from it.
    EXPECT_EQ(request.texture_units, static_cast<std::uint32_t>(units));
    Ref<Blob> out, text;
    // A refused compile must still hand back its text, since that is where the reason is. The line
    // is matched with its source name and both numbers.
    EXPECT_EQ(compile(request, &out, &text), Result::fail);
    ASSERT_TRUE(text);
    std::string said(static_cast<const char*>(text->get_buffer_pointer()), text->get_buffer_size());
    EXPECT_NE(said.find("many.ps: error: the shader reads " + std::to_string(units + 1) +
                        " textures, and the GPU driver has " + std::to_string(units) + " texture units"),
              std::string::npos)
        << said;
    // Without it, the layer refuses the shader with a line of its own.
    auto bytes = code("ps_4_0", source);
    // Has to exist before the shader is created, as it is there to collect what is reported during
    // that call.
    OrvTestSupport::ReportCapture reports;
    Ref<PixelShader> shader;
    EXPECT_EQ(device->create_pixel_shader(bytes.data(), bytes.size(), &shader), Result::invalid_argument);
    EXPECT_NE(reports.errors().find("pixel shader refused: it reads " + std::to_string(units + 1) + " textures"),
              std::string::npos)
        << reports.errors();
}

TEST_F(ShaderCompilerDraw, SourceSavedWithAByteOrderMarkAndUnsignedIntDraws) {
    auto quad = vs(kQuadVs);
    // The three escaped bytes are the UTF-8 byte order mark. A hex escape in C++ takes in as many
    // hex digits as follow it, so the text right after \xBF must not begin with one; the slash is
    // fine. The shader then gives 2 / 4.0 = 0.5.
    auto p =
        ps("\xEF\xBB\xBF// saved as UTF-8 with signature\nstatic const unsigned int level = 2u;\n"
           "float4 main() : SV_Target { return float4(level / 4.0, 0, 0, 1); }\n");
    ASSERT_TRUE(p);
    Target& t = float_target(2, 2);
    draw_quad(quad.get(), p.get());
    expect_rgba(Debug::read_pixels(t.texture.get()), 0, 0, {0.5f, 0, 0, 1});
}

// ---- positions ----

TEST_F(ShaderCompilerDraw, PositionYIsHalfInRowZero) {
    auto quad = vs(kQuadVs);
    auto p = ps("float main(float4 pos : SV_Position) : SV_Target { return pos.y; }\n");
    // A float format is needed because the second row's value, 1.5, would be clamped in an 8-bit
    // target.
    Target& t = target(2, 2, Formats::r32_float);
    clear(t, 0, 0, 0, 0);
    bind(t);
    draw_quad(quad.get(), p.get());
    Debug::Pixels px = Debug::read_pixels(t.texture.get());
    // Pixel centres lie at half positions and Direct3D counts rows from the top. OpenGL's usual
    // count from the bottom would give 1.5 in row 0 and 0.5 in row 1, so both rows are checked.
    EXPECT_FLOAT_EQ(px.value(0, 0), 0.5f);
    EXPECT_FLOAT_EQ(px.value(0, 1), 1.5f);
}

TEST_F(ShaderCompilerDraw, IsFrontFaceForTheTrianglesKept) {
    // Clockwise on screen: Direct3D's front face by default.
    auto v = vs(R"(
float4 main(uint id : SV_VertexID) : SV_Position
{
    float2 p = id == 0 ? float2(-1, 1) : id == 1 ? float2(3, 1) : float2(-1, -3);
    return float4(p, 0.5, 1);
}
)");
    auto p =
        ps("float4 main(bool front : SV_IsFrontFace) : SV_Target { return front ? float4(0, 1, 0, 1) : float4(1, 0, 0, "
           "1); }\n");
    // The same clockwise triangle is drawn under both winding rules. It reaches out to 3 and -3 so
    // that it covers the whole target, which makes any pixel good for checking.
    for (bool ccw : {false, true}) {
        SCOPED_TRACE(ccw ? "front counter-clockwise" : "front clockwise");
        Target& t = target(2, 2);
        clear(t, 0, 0, 0, 1);
        bind(t);
        RasterizerDesc rd;
        rd.cull_mode = Cull::back;
        rd.front_counter_clockwise = ccw;
        auto rs = raster(rd);
        context->rs_set_state(rs.get());
        context->vs_set_shader(v.get());
        context->ps_set_shader(p.get());
        context->ia_set_primitive_topology(Topology::triangle_list);
        context->draw(3, 0);
        // Kept only when clockwise is front, and then it is a front face.
        EXPECT_EQ(Debug::read_pixels(t.texture.get()).at(0, 0), ccw ? 0x000000FFu : 0x00FF00FFu);
        // With culling off the triangle is drawn under either rule, so the shader's own answer can
        // be seen: green when clockwise is front, red when it is not. In the second pass the pixel
        // was still black from the clear, which proves that the red comes from this draw.
        rd.cull_mode = Cull::none;
        auto none = raster(rd);
        context->rs_set_state(none.get());
        context->draw(3, 0);
        EXPECT_EQ(Debug::read_pixels(t.texture.get()).at(0, 0), ccw ? 0xFF0000FFu : 0x00FF00FFu);
    }
    // Null returns the context to the default rasterizer state.
    context->rs_set_state(nullptr);
}

// ---- inputs ----

TEST_F(ShaderCompilerDraw, VertexBufferInputsThroughALayoutCheckedAgainstASignature) {
    // The input-layout builder's shape: a signature shader using nothing.
    auto signature =
        code("vs_4_0",
             "struct Input\n{\n\tfloat3 a1 : Position;\n\tfloat2 a2 : Texcoord;\n\tuint4 a3 : Blendindices;\n"
             "};\n\nvoid main(Input input)\n{\n}\n");
    // Appended elements follow each other without gaps, at bytes 0, 12 and 20, for 24 bytes in
    // all. The names differ in letter case from the semantics of the shader drawn later, so
    // matching must ignore case.
    const InputElementDesc elements[] = {
        {"Position", 0, Formats::r32g32b32_float, 0, kAppendAlignedElement, InputClassification::per_vertex, 0},
        {"Texcoord", 0, Formats::r32g32_float, 0, kAppendAlignedElement, InputClassification::per_vertex, 0},
        {"Blendindices", 0, Formats::r8g8b8a8_uint, 0, kAppendAlignedElement, InputClassification::per_vertex, 0},
    };
    Ref<InputLayout> layout;
    // The layout is checked against the signature shader and then used with a different vertex
    // shader, which works because both take the same semantics with the same types.
    ASSERT_EQ(device->create_input_layout(elements, 3, signature.data(), signature.size(), &layout), Result::ok);
    // Missing an element for Blendindices: refused.
    Ref<InputLayout> short_layout;
    // Passing a count of 2 drops the last element of the same array, which leaves the third input
    // of the signature without a source.
    EXPECT_NE(device->create_input_layout(elements, 2, signature.data(), signature.size(), &short_layout), Result::ok);

    // The indices arrive as whole numbers, not as fractions of 255, so the shader divides them
    // itself: 51 / 255 is 0.2 and 102 / 255 is 0.4. The first and last components are used, which
    // also shows the order of the four bytes.
    auto v = vs(R"(
struct I { float3 p : POSITION; float2 uv : TEXCOORD; uint4 idx : BLENDINDICES; };
struct O { float4 pos : SV_Position; float4 c : COLOR; };
O main(I i)
{
    O o;
    o.pos = float4(i.p, 1);
    o.c = float4(i.uv, i.idx.x / 255.0, i.idx.w / 255.0);
    return o;
}
)");
    auto p = ps("float4 main(float4 pos : SV_Position, float4 c : COLOR) : SV_Target { return c; }\n");
    struct Vertex {
        float p[3];
        float uv[2];
        std::uint8_t idx[4];
    };
    // The structure must be as tightly packed as the appended elements, as its size is also the
    // stride. Padding would shift the attributes of the vertices after the first.
    static_assert(sizeof(Vertex) == 24);
    const Vertex quad[4] = {{{-1, 1, 0.5f}, {0.25f, 0.5f}, {51, 0, 0, 102}},
                            {{1, 1, 0.5f}, {0.25f, 0.5f}, {51, 0, 0, 102}},
                            {{-1, -1, 0.5f}, {0.25f, 0.5f}, {51, 0, 0, 102}},
                            {{1, -1, 0.5f}, {0.25f, 0.5f}, {51, 0, 0, 102}}};
    BufferDesc bd;
    bd.byte_width = sizeof quad;
    bd.bind_flags = Bind::vertex_buffer;
    SubresourceData init{quad, 0, 0};
    Ref<Buffer> vb;
    ASSERT_EQ(device->create_buffer(bd, &init, &vb), Result::ok);
    Target& t = float_target(2, 2);
    Buffer* b = vb.get();
    std::uint32_t stride = sizeof(Vertex), offset = 0;
    context->ia_set_input_layout(layout.get());
    context->ia_set_vertex_buffers(0, 1, &b, &stride, &offset);
    draw_quad(v.get(), p.get());
    expect_rgba(Debug::read_pixels(t.texture.get()), 1, 1, {0.25f, 0.5f, 0.2f, 0.4f});
    // The quad made from vertex ids needs no layout, so none is left set.
    context->ia_set_input_layout(nullptr);
}

// Forms other projects write, each drawn beside the form written out plainly:
// the two pictures are the same.
class ShaderFormsDraw : public ShaderCompilerDraw {
protected:
    // A fixture's members are destroyed after TearDown, so without the reset the cached shader
    // would outlive the base class's cleanup. It has to be released before that call.
    void TearDown() override {
        quad.reset();
        ShaderCompilerDraw::TearDown();
    }
    // Draws the full-target quad with p into a fresh 4 x 4 float target.
    Debug::Pixels draw_with(PixelShader* p, VertexShader* v = nullptr) {
        Target& t = float_target(4, 4);
        // The default vertex shader is compiled on first use and kept for later draws in the same
        // test. A caller that passes its own shader doesn't cause it to be built.
        if (!v)
            quad = quad ? quad : vs(kQuadVs);
        // The pixels are read back before returning, so two results can be held side by side
        // although each call draws into a target of its own.
        draw_quad(v ? v : quad.get(), p);
        return Debug::read_pixels(t.texture.get());
    }
    // Compares for exact equality, with no tolerance, because two spellings of the same
    // computation should give the same picture. The sizes come first, since the loops use a's size
    // to index both; a mismatch leaves this function but not the calling test.
    static void expect_same(const Debug::Pixels& a, const Debug::Pixels& b) {
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        for (std::uint32_t y = 0; y < a.height; ++y)
            for (std::uint32_t x = 0; x < a.width; ++x)
                for (std::uint32_t c = 0; c < 4; ++c)
                    EXPECT_EQ(a.value(x, y, c), b.value(x, y, c)) << "pixel (" << x << ", " << y << ") channel " << c;
    }
    Ref<VertexShader> quad;
};

TEST_F(ShaderFormsDraw, InoutVertexParametersAreInputsAndOutputs) {
    // A sprite shader's vertex stage: the position and colour pass through
    // its parameters, changed on the way.
    const char* const inout = R"(
cbuffer C : register(b0) { float4 scale; };
void main(inout float4 color : COLOR0, inout float4 position : SV_Position)
{
    position.xy *= scale.xy;
    color.g = 1;
}
)";
    // Takes the same inputs as the inout form but names its outputs in a struct. The scaling
    // touches x and y alone, and green is set to 1 in both.
    const char* const plain = R"(
cbuffer C : register(b0) { float4 scale; };
struct O { float4 color : COLOR0; float4 position : SV_Position; };
O main(float4 color : COLOR0, float4 position : SV_Position)
{
    O o;
    o.position = float4(position.xy * scale.xy, position.zw);
    o.color = float4(color.r, 1, color.ba);
    return o;
}
)";
    auto p = ps("float4 main(float4 pos : SV_Position, float4 c : COLOR0) : SV_Target { return c; }\n");
    // The signature comes from the plain shader, and the one layout serves both because their
    // input semantics are equal. The elements list position before colour while the shaders take
    // colour first, so the match can't rest on order.
    auto signature = code("vs_4_0", plain);
    const InputElementDesc elements[] = {
        {"SV_Position", 0, Formats::r32g32b32a32_float, 0, kAppendAlignedElement, InputClassification::per_vertex, 0},
        {"COLOR", 0, Formats::r32g32b32a32_float, 0, kAppendAlignedElement, InputClassification::per_vertex, 0},
    };
    Ref<InputLayout> layout;
    ASSERT_EQ(device->create_input_layout(elements, 2, signature.data(), signature.size(), &layout), Result::ok);
    struct Vertex {
        float position[4];
        float color[4];
    };
    const Vertex strip[4] = {{{-1, 1, 0.5f, 1}, {0.25f, 0, 0.5f, 1}},
                             {{1, 1, 0.5f, 1}, {0.25f, 0, 0.5f, 1}},
                             {{-1, -1, 0.5f, 1}, {0.25f, 0, 0.5f, 1}},
                             {{1, -1, 0.5f, 1}, {0.25f, 0, 0.5f, 1}}};
    BufferDesc bd;
    bd.byte_width = sizeof strip;
    bd.bind_flags = Bind::vertex_buffer;
    SubresourceData init{strip, 0, 0};
    Ref<Buffer> vb;
    ASSERT_EQ(device->create_buffer(bd, &init, &vb), Result::ok);
    // Halving x and y shrinks the quad to clip -0.5 to 0.5, which on 4 pixels is columns and rows
    // 1 and 2. A position that passed through unchanged would also cover pixel (0, 0).
    const float scale[4] = {0.5f, 0.5f, 0, 0};
    auto cb = constant_buffer(scale, sizeof scale);
    Buffer* b = vb.get();
    Buffer* c = cb.get();
    std::uint32_t stride = sizeof(Vertex), offset = 0;
    context->ia_set_input_layout(layout.get());
    context->ia_set_vertex_buffers(0, 1, &b, &stride, &offset);
    context->vs_set_constant_buffers(0, 1, &c);
    auto with_inout = vs(inout);
    ASSERT_TRUE(with_inout);
    Debug::Pixels drawn = draw_with(p.get(), with_inout.get());
    // The middle 2 x 2 pixels of 4 x 4, in the colour with green set.
    expect_rgba(drawn, 1, 1, {0.25f, 1, 0.5f, 1});
    expect_rgba(drawn, 2, 2, {0.25f, 1, 0.5f, 1});
    expect_rgba(drawn, 0, 0, {0, 0, 0, 0});
    // The temporary reference lives until the end of the full expression, so the shader is still
    // held while draw_with() uses its raw pointer.
    expect_same(drawn, draw_with(p.get(), vs(plain).get()));
    context->ia_set_input_layout(nullptr);
}

TEST_F(ShaderFormsDraw, SamplerArraysIndexedByConstantsPairEachTextureWithItsElement) {
    // At u = 1.25 the wrapping sampler reads the left texel, the clamping
    // one the right; each case's sampler array against separate samplers.
    struct Case {
        const char* what;
        const char* array;
        const char* unrolled;
        int clamping;  // the first register of the clamping sampler; the others wrap
        float want[4];
    };
    // In the second row the lone sampler takes s0 and the array s1 and s2, so pair[1] clamps and
    // pair[0] wraps. The first texture clamped reads its right, green texel, so red is 0; the
    // second wrapped reads its left, green texel, so green is 1. Swapped elements would give (1,
    // 0) in those channels.
    const Case cases[] = {
        {"two elements of one array on one texture",
         "Texture2D tex : register(t0);\nSamplerState samplers[2] : register(s0);\n"
         "float4 main(float4 pos : SV_Position) : SV_Target\n{ return float4(tex.Sample(samplers[0], "
         "float2(1.25, 0.5)).r, tex.Sample(samplers[1], float2(1.25, 0.5)).g, 0, 1); }\n",
         "Texture2D tex : register(t0);\nSamplerState wrap : register(s0);\nSamplerState clampy : register(s1);\n"
         "float4 main(float4 pos : SV_Position) : SV_Target\n{ return float4(tex.Sample(wrap, float2(1.25, 0.5)).r, "
         "tex.Sample(clampy, float2(1.25, 0.5)).g, 0, 1); }\n",
         1,
         {1, 1, 0, 1}},
        {"an array at no register, after a lone sampler, one element per texture",
         "Texture2D first : register(t0);\nTexture2D second : register(t1);\nSamplerState lone;\n"
         "SamplerState pair[2];\nfloat4 main(float4 pos : SV_Position) : SV_Target\n"
         "{ return float4(first.Sample(pair[1], float2(1.25, 0.5)).r, second.Sample(pair[0], float2(1.25, 0.5)).g, "
         "first.Sample(lone, float2(1.25, 0.5)).g, 1); }\n",
         "Texture2D first : register(t0);\nTexture2D second : register(t1);\nSamplerState lone : register(s0);\n"
         "SamplerState wrap : register(s1);\nSamplerState clampy : register(s2);\n"
         "float4 main(float4 pos : SV_Position) : SV_Target\n"
         "{ return float4(first.Sample(clampy, float2(1.25, 0.5)).r, second.Sample(wrap, float2(1.25, 0.5)).g, "
         "first.Sample(lone, float2(1.25, 0.5)).g, 1); }\n",
         2,
         {0, 1, 0, 1}},
    };
    auto left_red = texture(2, 1, {rgba(255, 0, 0), rgba(0, 255, 0)});
    // The mirror image of the texture above, so that the same sampler gives opposite colours on
    // the two and a mixed-up pairing becomes visible.
    auto right_red = texture(2, 1, {rgba(0, 255, 0), rgba(255, 0, 0)});
    auto wrap = sampler(Filters::min_mag_mip_point, Address::wrap);
    auto clamp = sampler(Filters::min_mag_mip_point, Address::clamp);
    ShaderResourceView* views[2] = {left_red.get(), right_red.get()};
    context->ps_set_shader_resources(0, 2, views);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All three registers start out wrapping and then the one the case names is replaced, so
        // the array form and the separate form run with identical bindings.
        SamplerState* samplers[3] = {wrap.get(), wrap.get(), wrap.get()};
        samplers[c.clamping] = clamp.get();
        context->ps_set_samplers(0, 3, samplers);
        auto array = ps(c.array);
        ASSERT_TRUE(array);
        Debug::Pixels drawn = draw_with(array.get());
        expect_same(drawn, draw_with(ps(c.unrolled).get()));
        expect_rgba(drawn, 1, 1, c.want);
    }
    ShaderResourceView* none[2] = {};
    context->ps_set_shader_resources(0, 2, none);
}

TEST_F(ShaderFormsDraw, MatrixAsAConstructorAndACastDraws) {
    // Uses the capitalised names as a declaration, a constructor and a cast. The zero matrix is
    // added to the result so that the cast takes part in it.
    const char* const capitalised = R"(
float4 main(float4 pos : SV_Position) : SV_Target
{
    Matrix m = Matrix(float4(1, 0, 0, 0), float4(0, 1, 0, 0), float4(0, 0, 1, 0), float4(0.25, 0.5, 0, 1));
    float4x4 zero = (Matrix)0;
    return (mul(float4(0, 0, 0.5, 1), m) + zero[3]) * Vector(1, 1, 1, 0.5);
}
)";
    const char* const plain = R"(
float4 main(float4 pos : SV_Position) : SV_Target
{
    float4x4 m = float4x4(float4(1, 0, 0, 0), float4(0, 1, 0, 0), float4(0, 0, 1, 0), float4(0.25, 0.5, 0, 1));
    float4x4 zero = (float4x4)0;
    return (mul(float4(0, 0, 0.5, 1), m) + zero[3]) * float4(1, 1, 1, 0.5);
}
)";
    auto p = ps(capitalised);
    ASSERT_TRUE(p);
    Debug::Pixels drawn = draw_with(p.get());
    // The row vector takes half of row 2 plus row 3, which is (0.25, 0.5, 0.5, 1). Adding the zero
    // row changes nothing, and the last factor halves alpha.
    expect_rgba(drawn, 2, 2, {0.25f, 0.5f, 0.5f, 0.5f});
    expect_same(drawn, draw_with(ps(plain).get()));
}

TEST_F(ShaderFormsDraw, ScalarCastToAMatrixFillsEveryElement) {
    // A scalar cast to a matrix fills every element with it, whatever the
    // scalar's type or where it comes from; each is drawn beside the same
    // matrix written out element by element. Every case sees 1/8 of each
    // element: 0.25 when the matrix is all twos.
    struct Case {
        const char* what;
        const char* cast;
        const char* elements;
        const char* shown;
    };
    // In the row of casts the sum is 1 * 2 - 1 + 1 = 2, where (float4x4)-1 must be read as a cast
    // of minus one and not as a subtraction. The int2x2 row drops the fraction of 2.75, and
    // dividing by 8 as floats again gives 0.25. The bool row fills with ones, so it divides by 4
    // to reach the same value.
    const Case cases[] = {
        {"an int literal", "float4x4 m = (float4x4)2;",
         "float4x4 m = float4x4(2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0);",
         "m[3] / 8"},
        {"zero added to a matrix", "float4x4 m = (float4x4)0 + float4x4(x, x, x, x) * 2;",
         "float4x4 m = float4x4(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0) + "
         "float4x4(x, x, x, x) * 2;",
         "m[3] / 8"},
        {"a static const int", "float4x4 m = (float4x4)two;",
         "float4x4 m = float4x4(2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0);",
         "m[3] / 8"},
        {"a variable", "int s = int(x.x * 2); float4x4 m = (float4x4)s;",
         "float4x4 m = float4x4(2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0);",
         "m[3] / 8"},
        {"a cbuffer int", "float4x4 m = (float4x4)k;",
         "float4x4 m = float4x4(2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0);",
         "m[3] / 8"},
        {"a bool", "float4x4 m = (float4x4)true;",
         "float4x4 m = float4x4(1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0);",
         "m[3] / 4"},
        {"arithmetic on casts of literals", "float4x4 m = (float4x4)1 * 2 + (float4x4)-1 + (Matrix)true;",
         "float4x4 m = float4x4(2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0);",
         "m[3] / 8"},
        {"a float3x3", "float3x3 m = (float3x3)2;",
         "float3x3 m = float3x3(2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0);", "float4(m[2], m[0].x) / 8"},
        {"a float2x4", "float2x4 m = (float2x4)2;", "float2x4 m = float2x4(2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0);",
         "m[1] / 8"},
        {"an int2x2 from a float", "int2x2 m = (int2x2)2.75;", "int2x2 m = int2x2(2, 2, 2, 2);",
         "float4(m[0], m[1]) / 8"},
        {"the capitalised name", "Matrix m = (Matrix)2;",
         "float4x4 m = float4x4(2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0);",
         "m[3] / 8"},
    };
    // k is 2, x is one.
    const std::int32_t data[4] = {2, 0, 0, 0};
    auto cb = constant_buffer(data, sizeof data);
    Buffer* b = cb.get();
    context->ps_set_constant_buffers(0, 1, &b);
    // Both forms of a case get the same surrounding source, so the matrix statement is the one
    // difference between them. The constant buffer and the static constant are declared for all
    // cases, used or not.
    auto shader = [](const char* body, const char* shown) {
        return std::string("cbuffer C : register(b0) { int k; };\nstatic const int two = 2;\n") +
               "float4 main(float4 pos : SV_Position) : SV_Target\n{\n    float4 x = float4(1, 1, 1, 1);\n    " + body +
               "\n    return " + shown + ";\n}\n";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto cast = ps(shader(c.cast, c.shown));
        auto elements = ps(shader(c.elements, c.shown));
        ASSERT_TRUE(cast);
        ASSERT_TRUE(elements);
        Debug::Pixels drawn = draw_with(cast.get());
        // The pictures are also compared with a known value, because two forms that were wrong in
        // the same way would still match each other.
        expect_rgba(drawn, 1, 1, {0.25f, 0.25f, 0.25f, 0.25f});
        expect_same(drawn, draw_with(elements.get()));
    }
}

// ---- the binding check ----

// Links hand-written fragment GLSL into a program of its own.
GLuint link_fragment(const std::string& glsl) {
    // The compile status isn't asked for separately: a shader that didn't compile makes the link
    // fail, and that is checked. The caller owns the returned program and must delete it.
    GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    const char* text = glsl.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    // The shader is still attached, so OpenGL only marks it here and frees it along with the
    // program.
    glDeleteShader(shader);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    EXPECT_TRUE(ok);
    return program;
}

TEST_F(ShaderCompilerDraw, LinkedCheckCatchesSamplersOffTheirUnits) {
    ShaderCode code;
    code.stage = ShaderStage::pixel;
    code.glsl =
        "#version 450\nuniform sampler2D t3_s0;\nlayout(location = 0) out vec4 o;\n"
        "void main() { o = texture(t3_s0, vec2(0.5)); }\n";
    GLuint program = link_fragment(code.glsl);
    // The array points at code itself, so the sampler entry added further down is seen by the
    // later checks without building the array again.
    const ShaderCode* stages[] = {&code};
    std::string message;
    // Not in the table: left on unit 0.
    EXPECT_FALSE(check_linked_bindings(program, stages, 1, &message));
    EXPECT_NE(message.find("t3_s0"), std::string::npos) << message;
    // In the table at unit 3, but nothing set it there.
    code.samplers.push_back({"t3_s0", 3, 0, 3, false, false, 1});
    // Being listed isn't enough: the check compares the table with the program, where a sampler
    // uniform starts at 0 until something sets it.
    EXPECT_FALSE(check_linked_bindings(program, stages, 1, &message));
    // Sets the uniform on the named program without making it current. Now the unit in the program
    // agrees with the 3 in the table, and the same check passes.
    glProgramUniform1i(program, glGetUniformLocation(program, "t3_s0"), 3);
    EXPECT_TRUE(check_linked_bindings(program, stages, 1, &message)) << message;
    glDeleteProgram(program);
}

TEST_F(ShaderCompilerDraw, LinkedCheckCatchesBlocksOffTheirBindings) {
    ShaderCode code;
    code.stage = ShaderStage::pixel;
    code.glsl =
        "#version 450\nlayout(std140) uniform ps_cb1 { vec4 c; } b;\nlayout(location = 0) out vec4 o;\n"
        "void main() { o = b.c; }\n";
    // The table asks for binding 17, while the GLSL names no binding and so leaves the block at 0
    // after linking. That difference is what the first check has to report, with the block's name.
    code.blocks.push_back({1, 17, "ps_cb1", false, 16});
    GLuint program = link_fragment(code.glsl);
    const ShaderCode* stages[] = {&code};
    std::string message;
    EXPECT_FALSE(check_linked_bindings(program, stages, 1, &message));
    EXPECT_NE(message.find("ps_cb1"), std::string::npos) << message;
    // Index 0 is right because the program has a single uniform block. The call changes the
    // binding of the linked program, so no new link is needed before checking again.
    glUniformBlockBinding(program, 0, 17);
    EXPECT_TRUE(check_linked_bindings(program, stages, 1, &message)) << message;
    glDeleteProgram(program);
}

}  // namespace
