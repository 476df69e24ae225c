// What the context binds reaches the shaders by Direct3D's registers:
// constant buffers per stage, t# with the sampler of s#, vertex inputs by
// semantic; and Direct3D's rules between output and input bindings.
#include "GpuFixture.h"

#include <cstring>

namespace {

using namespace GpuTest;

class GpuBindings : public GpuFixture {
protected:
    // Creates an RGBA8 texture from tightly packed texels, one slice after another, so the vector
    // must hold w * h * array_size entries. A failed creation is recorded by EXPECT_EQ, and the
    // test carries on with whatever the reference holds.
    Ref<Texture2D> texture(std::uint32_t w, std::uint32_t h, const std::vector<std::uint32_t>& texels,
                           std::uint32_t array_size = 1) {
        Texture2DDesc d;
        d.width = w;
        d.height = h;
        d.array_size = array_size;
        d.format = Formats::r8g8b8a8_unorm;
        d.bind_flags = Bind::shader_resource;
        std::vector<SubresourceData> init(array_size);
        // Slice i starts i * w * h texels in, and a row takes w * 4 bytes. For a 1x1 texture with
        // two slices, slice 1 is the texel at index 1.
        for (std::uint32_t i = 0; i < array_size; ++i)
            init[i] = {texels.data() + i * w * h, w * 4, 0};
        Ref<Texture2D> t;
        EXPECT_EQ(device->create_texture_2d(d, init.data(), &t), Result::ok);
        return t;
    }

    // Point filtering returns a texel unblended, which lets the tests compare exact colours.
    Ref<SamplerState> point_sampler() {
        SamplerDesc d;
        d.filter = Filters::min_mag_mip_point;
        Ref<SamplerState> s;
        EXPECT_EQ(device->create_sampler_state(d, &s), Result::ok);
        return s;
    }

    // Four vertices as a strip make two triangles. Shaders, target and any vertex buffer must be
    // bound by the caller beforehand.
    void draw_quad() {
        context->ia_set_primitive_topology(Topology::triangle_strip);
        context->draw(4, 0);
    }
};

// Little-endian bytes r, g, b, a of an RGBA8 texel.
constexpr std::uint32_t texel(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    // The cast keeps an alpha of 128 or more from being shifted into the sign bit of an int.
    // texel(10, 20, 30, 255) gives 0xFF1E140A, while the expected pixel values are written the
    // other way round, red first: 0x0A141EFF.
    return r | g << 8 | b << 16 | std::uint32_t(a) << 24;
}

// Both stages use register 0 with different contents, so a mix-up shows. If the vertex stage got
// the colour buffer, scale.x would be 0 and the clear colour would stay; if the pixel stage got
// the scale buffer, the pixel would be red with alpha 0.
TEST_F(GpuBindings, VertexAndPixelB0EachReachTheirOwnStage) {
    Target& t = target(4, 4);
    // Opaque black differs from the blue expected below, so a quad that was never drawn fails the
    // test.
    clear(t, 0, 0, 0, 1);
    bind(t);
    // The vertex stage's b0 scales the quad (0 would draw nothing); the pixel
    // stage's b0 is the colour. No layout(binding): the record's table binds.
    auto vs = vertex_shader(
        "#version 450\nlayout(std140) uniform vs_cb0 { vec4 scale; };\nvoid main() {\n"
        "  vec2 p = vec2((gl_VertexID & 1) != 0 ? 1.0 : -1.0, (gl_VertexID & 2) != 0 ? -1.0 : 1.0);\n"
        "  gl_Position = vec4(p * scale.x, 0.5, 1.0);\n}\n",
        {}, {{0, 0, "vs_cb0", false, 16}});
    auto ps = pixel_shader(
        "#version 450\nlayout(std140) uniform ps_cb0 { vec4 color; };\n"
        "layout(location = 0) out vec4 o;\nvoid main() { o = color; }\n",
        {{0, 16, "ps_cb0", false, 16}});
    const float scale[4] = {1, 0, 0, 0};
    const float color[4] = {0, 0, 1, 1};
    auto vb = constant_buffer(scale, 16);
    auto pb = constant_buffer(color, 16);
    // The setters take an array of raw pointers, so each needs a variable whose address can be
    // passed. The Ref keeps ownership.
    Buffer* v = vb.get();
    Buffer* p = pb.get();
    context->vs_set_constant_buffers(0, 1, &v);
    context->ps_set_constant_buffers(0, 1, &p);
    context->vs_set_shader(vs.get());
    context->ps_set_shader(ps.get());
    draw_quad();
    EXPECT_EQ(Debug::read_pixels(t.texture.get()).at(2, 2), 0x0000FFFFu);
}

// Here the shader declares a plain uniform array instead of a uniform block, so OpenGL can't read
// it from a bound buffer and the values have to be copied into the program. The test checks that
// the copy is made again once the buffer's contents change.
TEST_F(GpuBindings, FlattenedBlockIsUploadedFromTheBufferWhenItChanges) {
    Target& t = target(2, 2);
    bind(t);
    auto vs = vertex_shader(quad_vs());
    auto ps = pixel_shader(
        "#version 450\nuniform vec4 ps_cb1[2];\nlayout(location = 0) out vec4 o;\n"
        "void main() { o = vec4(ps_cb1[0].y, ps_cb1[1].x, 0.0, 1.0); }\n",
        {{1, 17, "ps_cb1", true, 32}});
    // Four floats make one vector: values[1] is ps_cb1[0].y, shown as red, and values[4] is
    // ps_cb1[1].x, shown as green.
    float values[8] = {0, 1, 0, 0, 0, 0, 0, 0};
    auto cb = constant_buffer(values, 32);
    Buffer* b = cb.get();
    context->ps_set_constant_buffers(1, 1, &b);
    context->vs_set_shader(vs.get());
    context->ps_set_shader(ps.get());
    draw_quad();
    EXPECT_EQ(Debug::read_pixels(t.texture.get()).at(0, 0), 0xFF0000FFu);
    values[1] = 0;
    values[4] = 1;
    // The buffer isn't bound again after this, so the second draw must notice the new contents by
    // itself. A stale copy would leave the pixel red.
    context->update_subresource(cb.get(), 0, nullptr, values, 0, 0);
    draw_quad();
    EXPECT_EQ(Debug::read_pixels(t.texture.get()).at(0, 0), 0x00FF00FFu);
}

TEST_F(GpuBindings, TextureRegisterWithItsSamplerReadsTheTexel) {
    Target& t = target(2, 2);
    bind(t);
    // Row 0 is red then green, row 1 blue then white: four different colours, so a flipped or
    // swapped axis is visible.
    auto tex =
        texture(2, 2, {texel(255, 0, 0, 255), texel(0, 255, 0, 255), texel(0, 0, 255, 255), texel(255, 255, 255, 255)});
    Ref<ShaderResourceView> view;
    ASSERT_EQ(device->create_shader_resource_view(tex.get(), nullptr, &view), Result::ok);
    auto sampler = point_sampler();
    // t3 with s2: texture unit 3 carries the sampler object of s2.
    auto vs = vertex_shader(quad_vs());
    // Pixel centres divided by 2 fall on texel centres: pixel 0 samples at 0.5 / 2 = 0.25, pixel 1
    // at 1.5 / 2 = 0.75.
    auto ps = pixel_shader(
        "#version 450\nuniform sampler2D t3_s2;\nlayout(location = 0) out vec4 o;\n"
        "void main() { o = texture(t3_s2, gl_FragCoord.xy / 2.0); }\n",
        {}, {{"t3_s2", 3, 2, 3, false, false}});
    ShaderResourceView* v = view.get();
    SamplerState* s = sampler.get();
    // Texture and sampler go to different slots on purpose; pairing them by equal number would
    // miss one of the two.
    context->ps_set_shader_resources(3, 1, &v);
    context->ps_set_samplers(2, 1, &s);
    context->vs_set_shader(vs.get());
    context->ps_set_shader(ps.get());
    draw_quad();
    Debug::Pixels p = Debug::read_pixels(t.texture.get());
    EXPECT_EQ(p.at(0, 0), 0xFF0000FFu);  // texel row 0 at the top
    EXPECT_EQ(p.at(1, 0), 0x00FF00FFu);
    // The first texel of the second row.
    EXPECT_EQ(p.at(0, 1), 0x0000FFFFu);
}

// In OpenGL a sampler2D can't read an array texture, nor a sampler2DArray a plain one, while the
// shaders here are paired with views of either kind. Each view is drawn through both shaders and
// must give the same texel.
TEST_F(GpuBindings, TwoDimensionalAndArrayViewsReadTheSameTexelEitherWay) {
    const std::vector<std::uint32_t> texels = {texel(10, 20, 30, 255), texel(40, 50, 60, 255)};
    auto plain = texture(1, 1, {texels[0]});
    auto layered = texture(1, 1, texels, 2);
    Ref<ShaderResourceView> plain_view;
    ASSERT_EQ(device->create_shader_resource_view(plain.get(), nullptr, &plain_view), Result::ok);
    ShaderResourceViewDesc slice1;
    // A one-slice view that starts at slice 1. Layers count from the start of the view, so layer 0
    // in the shader means slice 1 of the texture, the texel (40, 50, 60).
    slice1.view_dimension = SrvDimension::texture_2d_array;
    slice1.first_array_slice = 1;
    slice1.array_size = 1;
    Ref<ShaderResourceView> layer_view;
    ASSERT_EQ(device->create_shader_resource_view(layered.get(), &slice1, &layer_view), Result::ok);
    auto sampler = point_sampler();
    SamplerState* s = sampler.get();
    context->ps_set_samplers(0, 1, &s);
    auto vs = vertex_shader(quad_vs());
    auto as_array = pixel_shader(
        "#version 450\nuniform sampler2DArray t0_s0;\nlayout(location = 0) out vec4 o;\n"
        "void main() { o = texture(t0_s0, vec3(0.5, 0.5, 0.0)); }\n",
        {}, {{"t0_s0", 0, 0, 0, true, false}});
    auto as_plain = pixel_shader(
        "#version 450\nuniform sampler2D t0_s0;\nlayout(location = 0) out vec4 o;\n"
        "void main() { o = texture(t0_s0, vec2(0.5)); }\n",
        {}, {{"t0_s0", 0, 0, 0, false, false}});
    struct Case {
        ShaderResourceView* view;
        PixelShader* shader;
        std::uint32_t expected;
    };
    // Mismatched pairs come first, then matching ones. The expected colour alternates from case to
    // case, so a draw that did nothing would leave the previous colour and fail, though the target
    // isn't cleared in between.
    const Case cases[] = {{plain_view.get(), as_array.get(), 0x0A141EFFu},
                          {layer_view.get(), as_plain.get(), 0x28323CFFu},
                          {plain_view.get(), as_plain.get(), 0x0A141EFFu},
                          {layer_view.get(), as_array.get(), 0x28323CFFu}};
    Target& t = target(1, 1);
    bind(t);
    context->vs_set_shader(vs.get());
    for (const Case& c : cases) {
        context->ps_set_shader_resources(0, 1, &c.view);
        context->ps_set_shader(c.shader);
        draw_quad();
        EXPECT_EQ(Debug::read_pixels(t.texture.get()).at(0, 0), c.expected);
    }
}

TEST_F(GpuBindings, VertexFormatsReachTheShaderWithTheirValues) {
    // One vertex per pixel of a 1-pixel target: float2 position, normalised
    // bytes (28), and the integer formats 30, 50, 57 and 62.
    struct Vertex {
        // Offsets are 0 for pos, 8 for color, 12 for u4, 16 for u2, 18 for u1 and 20 for b1. The
        // input elements below append in this same order and must land on the same offsets.
        float pos[2];
        std::uint8_t color[4];
        std::uint8_t u4[4];
        std::uint8_t u2[2];
        std::uint16_t u1;
        std::uint8_t b1;
        std::uint8_t pad[3];
    };
    // The 21 bytes of data and 3 of padding make 24, which is also the stride passed when the
    // buffer is bound.
    static_assert(sizeof(Vertex) == 24);
    // The corners run top left, top right, bottom left, bottom right, as a strip needs. All other
    // attributes are equal in the four vertices, so interpolation can't change them.
    Vertex quad[4];
    for (int i = 0; i < 4; ++i)
        quad[i] = {
            {(i & 1) ? 1.0f : -1.0f, (i & 2) ? -1.0f : 1.0f}, {255, 0, 51, 255}, {1, 2, 3, 4}, {5, 6}, 300, 7, {}};
    BufferDesc bd;
    bd.byte_width = sizeof quad;
    bd.bind_flags = Bind::vertex_buffer;
    SubresourceData init{quad, 0, 0};
    Ref<Buffer> vb;
    ASSERT_EQ(device->create_buffer(bd, &init, &vb), Result::ok);

    // Each entry gives a semantic, its index and the shader location it feeds. SV_VERTEXID has
    // location -1 and gets no input element: the layout with the six elements below is still
    // expected to succeed.
    const std::vector<ShaderVarying> inputs = {{"POSITION", 0, 0},     {"COLOR", 0, 1},        {"BLENDINDICES", 0, 2},
                                               {"BLENDINDICES", 1, 3}, {"BLENDINDICES", 2, 4}, {"BLENDINDICES", 3, 5},
                                               {"SV_VERTEXID", 0, -1}};
    auto code =
        record(ShaderStage::vertex,
               "#version 450\nlayout(location = 0) in vec2 pos;\nlayout(location = 1) in vec4 color;\n"
               "layout(location = 2) in uvec4 a;\nlayout(location = 3) in uvec2 b;\n"
               "layout(location = 4) in uint c;\nlayout(location = 5) in uint d;\n"
               "layout(location = 0) out vec4 v_color;\nlayout(location = 1) flat out vec4 v_ints;\n"
               "void main() { v_color = color; v_ints = vec4(a.w, b.y, c, d); gl_Position = vec4(pos, 0.5, 1); }\n",
               inputs);
    Ref<VertexShader> vs;
    ASSERT_EQ(device->create_vertex_shader(code.data(), code.size(), &vs), Result::ok);
    // The names are spelt in another case than in the signature, since Direct3D matches semantics
    // without regard to case.
    const InputElementDesc elements[] = {{"Position", 0, Formats::r32g32_float, 0, kAppendAlignedElement},
                                         {"color", 0, Formats::r8g8b8a8_unorm, 0, kAppendAlignedElement},
                                         {"BLENDINDICES", 0, Formats::r8g8b8a8_uint, 0, kAppendAlignedElement},
                                         {"BLENDINDICES", 1, Formats::r8g8_uint, 0, kAppendAlignedElement},
                                         {"BLENDINDICES", 2, Formats::r16_uint, 0, kAppendAlignedElement},
                                         {"BLENDINDICES", 3, Formats::r8_uint, 0, kAppendAlignedElement}};
    Ref<InputLayout> layout;
    ASSERT_EQ(device->create_input_layout(elements, 6, code.data(), code.size(), &layout), Result::ok);
    // Every input of the signature needs an element.
    Ref<InputLayout> missing;
    // Passing 5 leaves out the last element, BLENDINDICES 3, which the signature asks for.
    EXPECT_EQ(device->create_input_layout(elements, 5, code.data(), code.size(), &missing), Result::invalid_argument);

    auto color_ps = pixel_shader(
        "#version 450\nlayout(location = 0) in vec4 v_color;\n"
        "layout(location = 0) out vec4 o;\nvoid main() { o = v_color; }\n");
    // Both pixel shaders run with the same vertex shader and each reads one of its two outputs.
    // The integers are passed flat, as the vertex stage declares them.
    auto ints_ps = pixel_shader(
        "#version 450\nlayout(location = 1) flat in vec4 v_ints;\n"
        "layout(location = 0) out vec4 o;\nvoid main() { o = v_ints; }\n");
    Buffer* b = vb.get();
    std::uint32_t stride = sizeof(Vertex), offset = 0;
    context->ia_set_vertex_buffers(0, 1, &b, &stride, &offset);
    context->ia_set_input_layout(layout.get());
    context->vs_set_shader(vs.get());

    Target& bytes = target(1, 1);
    bind(bytes);
    context->ps_set_shader(color_ps.get());
    draw_quad();
    // The bytes 255, 0, 51, 255 are normalised to 1, 0, 0.2, 1 and come back unchanged, 51 being
    // 0x33.
    EXPECT_EQ(Debug::read_pixels(bytes.texture.get()).at(0, 0), 0xFF0033FFu);

    // A float target is needed because an 8-bit normalised one would clamp each of these values to
    // 1.
    Target& floats = target(1, 1, Formats::r32g32b32a32_float);
    bind(floats);
    context->ps_set_shader(ints_ps.get());
    draw_quad();
    Debug::Pixels p = Debug::read_pixels(floats.texture.get());
    ASSERT_EQ(p.channels, 4u);
    // The shader passes on the last component of each input: a.w is 4 and b.y is 6, so components
    // dropped or read in the wrong order show up.
    EXPECT_EQ(p.value(0, 0, 0), 4.0f);
    EXPECT_EQ(p.value(0, 0, 1), 6.0f);
    // 300 needs both bytes of the 16-bit format; its low byte alone would read as 44.
    EXPECT_EQ(p.value(0, 0, 2), 300.0f);
    EXPECT_EQ(p.value(0, 0, 3), 7.0f);
}

// The outer references are filled inside the block and used after it, when the references from
// creation have been released. Reading the buffer's description then relies on the getter having
// handed out a reference of its own.
TEST_F(GpuBindings, GettersAnswerWhatWasBoundAndKeepItAlive) {
    Ref<VertexShader> got;
    Ref<Buffer> got_buffer;
    {
        auto vs = vertex_shader(quad_vs());
        const float data[4] = {};
        auto cb = constant_buffer(data, 16);
        Buffer* b = cb.get();
        context->vs_set_shader(vs.get());
        context->ps_set_constant_buffers(2, 1, &b);
        context->vs_get_shader(&got);
        context->ps_get_constant_buffers(2, 1, &got_buffer);
        // Compares addresses: the getter must return the very object that was set.
        EXPECT_EQ(got.get(), vs.get());
        EXPECT_EQ(got_buffer.get(), cb.get());
    }
    // The creators' references are gone; the context's and ours remain.
    EXPECT_EQ(got_buffer->get_desc().byte_width, 16u);
    context->vs_set_shader(nullptr);
    // With no shader bound, the getter must overwrite the earlier result with null.
    context->vs_get_shader(&got);
    EXPECT_FALSE(got);
}

// Direct3D doesn't let one texture be written as a target and read through a shader view at the
// same time. The output side wins, both when the target is bound after the view and when the view
// is set after the target.
TEST_F(GpuBindings, OutputBindingUnbindsTheTexturesShaderViews) {
    Target& a = target(2, 2);
    Target& b = target(2, 2);
    ShaderResourceView* v = a.resource.get();
    context->ps_set_shader_resources(0, 1, &v);
    Ref<ShaderResourceView> bound;
    context->ps_get_shader_resources(0, 1, &bound);
    EXPECT_EQ(bound.get(), a.resource.get());
    bind(a);  // a becomes a target: its view leaves t0
    context->ps_get_shader_resources(0, 1, &bound);
    EXPECT_FALSE(bound);
    context->ps_set_shader_resources(0, 1, &v);  // a view of a bound target binds as null
    context->ps_get_shader_resources(0, 1, &bound);
    EXPECT_FALSE(bound);
    // A view of a texture that isn't a target still binds to the same slot, which shows that the
    // null above came from the conflict with a.
    ShaderResourceView* other = b.resource.get();
    context->ps_set_shader_resources(0, 1, &other);
    context->ps_get_shader_resources(0, 1, &bound);
    EXPECT_EQ(bound.get(), b.resource.get());
}

TEST_F(GpuBindings, ObjectsOfAnotherDeviceAreRefused) {
    Ref<Device> other;
    Ref<Context> other_context;
    ASSERT_EQ(create_device(DeviceSetup{}, &other, &other_context, nullptr), Result::ok);
    const float data[4] = {};
    BufferDesc d;
    d.byte_width = 16;
    d.bind_flags = Bind::constant_buffer;
    SubresourceData init{data, 0, 0};
    Ref<Buffer> foreign;
    ASSERT_EQ(other->create_buffer(d, &init, &foreign), Result::ok);
    Buffer* f = foreign.get();
    // Taken as a starting value, because the check below is on the difference and not on the
    // total.
    std::int64_t refused = Debug::counters().calls_refused;
    // The setter returns nothing, so the refusal is observed in two other ways: the slot reads
    // back as null, and the counter rises by exactly one.
    context->ps_set_constant_buffers(0, 1, &f);
    Ref<Buffer> got;
    context->ps_get_constant_buffers(0, 1, &got);
    EXPECT_FALSE(got);
    EXPECT_EQ(Debug::counters().calls_refused, refused + 1);
    Texture2DDesc td;
    td.width = td.height = 1;
    td.format = Formats::r8g8b8a8_unorm;
    td.bind_flags = Bind::shader_resource;
    Ref<Texture2D> foreign_texture;
    ASSERT_EQ(other->create_texture_2d(td, nullptr, &foreign_texture), Result::ok);
    Ref<ShaderResourceView> view;
    // Creation calls do return a result, so here the foreign texture is reported as an invalid
    // argument.
    EXPECT_EQ(device->create_shader_resource_view(foreign_texture.get(), nullptr, &view), Result::invalid_argument);
    // The second device's resources are released first, then its context, and the device last.
    foreign.reset();
    foreign_texture.reset();
    other_context.reset();
    other.reset();
}

}  // namespace
