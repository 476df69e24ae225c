// Copies clipped to their destination, mip generation, block-compressed
// uploads, maps, updates and indexed draws.
#include "GpuFixture.h"

#include <cstdlib>

namespace {

using namespace GpuTest;

// Checks the ways bytes get into textures and buffers: initial levels, region copies, maps,
// updates, mip generation and compressed blocks, and ends with indexed draws from a vertex buffer.
// Colours are written as 0xRRGGBBAA, turned into memory order by bytes_of on the way in, and read
// back as 0xRRGGBBAA through Debug::Pixels. Textures made by filled have zeros below level 0, so
// content found there later must have come from the operation under test.
class GpuTransfer : public GpuFixture {
protected:
    Ref<Texture2D> filled(std::uint32_t w, std::uint32_t h, std::uint32_t levels, std::uint32_t bind,
                          const std::vector<std::uint32_t>& level0) {
        Texture2DDesc d;
        d.width = w;
        d.height = h;
        d.mip_levels = levels;
        d.format = Formats::r8g8b8a8_unorm;
        d.bind_flags = bind;
        // init holds bare pointers into these vectors, so they must stay alive and unresized until
        // the create call returns.
        std::vector<std::vector<std::uint32_t>> data(levels);
        std::vector<SubresourceData> init(levels);
        for (std::uint32_t l = 0; l < levels; ++l) {
            // Each level halves and stops at 1, so 8 x 8 with 4 levels gives 8, 4, 2 and 1.
            std::uint32_t lw = std::max(1u, w >> l), lh = std::max(1u, h >> l);
            // level0 must hold w * h texels; its size is not checked here.
            data[l] = l == 0 ? level0 : std::vector<std::uint32_t>(lw * lh, 0);
            init[l] = {data[l].data(), lw * 4, 0};
        }
        Ref<Texture2D> t;
        EXPECT_EQ(device->create_texture_2d(d, init.data(), &t), Result::ok);
        return t;
    }
};

// 0xRRGGBBAA as the little-endian bytes of an RGBA8 texel.
std::uint32_t bytes_of(std::uint32_t rgba) {
    // For example 0x11223344 becomes 0x44332211, which little-endian memory holds as 11 22 33 44,
    // red first.
    return (rgba >> 24) | ((rgba >> 8) & 0xFF00) | ((rgba << 8) & 0xFF0000) | (rgba << 24);
}

void expect_near(std::uint32_t got, std::uint32_t want, int tolerance) {
    // Each channel is cast to int before subtracting, since an unsigned difference would wrap to a
    // huge value when got is below want.
    for (int shift = 24; shift >= 0; shift -= 8)
        EXPECT_LE(std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)), tolerance)
            << std::hex << got << " want " << want;
}

TEST_F(GpuTransfer, CopyReachingPastTheDestinationIsClipped) {
    Target& dst = target(4, 4);
    clear(dst, 0, 0, 0, 1);
    auto src = filled(4, 4, 1, Bind::shader_resource, std::vector<std::uint32_t>(16, bytes_of(0xFF0000FFu)));
    // The null box means the whole 4 x 4 source. Placed at (2, 3), only columns 2 and 3 of row 3
    // fall inside the destination, so 2 of the 16 texels land.
    context->copy_subresource_region(dst.texture.get(), 0, 2, 3, 0, src.get(), 0, nullptr);
    Debug::Pixels p = Debug::read_pixels(dst.texture.get());
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(p.at(x, y), (x >= 2 && y >= 3) ? 0xFF0000FFu : 0x000000FFu) << x << "," << y;
    // Entirely outside: nothing at all.
    context->copy_subresource_region(dst.texture.get(), 0, 4, 0, 0, src.get(), 0, nullptr);
    // Column 3 is the last one, right beside the copy's start at x = 4, so it would show a copy
    // that was shifted instead of dropped.
    EXPECT_EQ(Debug::read_pixels(dst.texture.get()).at(3, 0), 0x000000FFu);
    // A source box: one texel.
    Box one{1, 1, 0, 2, 2, 1};
    // Right, bottom and back are exclusive, so the box from (1, 1) to (2, 2) holds a single texel
    // and the neighbour at (1, 0) stays black.
    context->copy_subresource_region(dst.texture.get(), 0, 0, 0, 0, src.get(), 0, &one);
    EXPECT_EQ(Debug::read_pixels(dst.texture.get()).at(0, 0), 0xFF0000FFu);
    EXPECT_EQ(Debug::read_pixels(dst.texture.get()).at(1, 0), 0x000000FFu);
}

// Rows given tight (pitch 0 or the row's bytes) or padded, on every level:
// each texel lands where it belongs, and the texture holds its own copy once
// made (the caller's memory is scribbled over right after).
TEST_F(GpuTransfer, InitialLevelsTakeTheirPitchAndAreTheTexturesOwn) {
    constexpr std::uint32_t w = 4, h = 4, levels = 2;
    for (std::uint32_t padding : {0u, 4u, 12u}) {
        for (bool pitch_zero : {false, true}) {
            // Pitch 0 means tight rows, so it cannot describe padded ones.
            if (pitch_zero && padding)
                continue;
            std::vector<std::vector<std::uint8_t>> bytes(levels);
            std::vector<SubresourceData> init(levels);
            for (std::uint32_t l = 0; l < levels; ++l) {
                // The padding is in bytes and added to each row: level 1 with padding 12 has a
                // pitch of 2 * 4 + 12 = 20.
                const std::uint32_t lw = w >> l, lh = h >> l, pitch = lw * 4 + padding;
                // Padding bytes keep 0xEE, a value no channel below is given, so padding read as
                // texels cannot match.
                bytes[l].assign(std::size_t(pitch) * lh, 0xEE);
                for (std::uint32_t y = 0; y < lh; ++y)
                    for (std::uint32_t x = 0; x < lw; ++x) {
                        std::uint8_t* texel = &bytes[l][y * pitch + x * 4];
                        texel[0] = static_cast<std::uint8_t>(10 * x);
                        texel[1] = static_cast<std::uint8_t>(10 * y);
                        texel[2] = static_cast<std::uint8_t>(100 + l);
                        texel[3] = 255;
                    }
                init[l] = {bytes[l].data(), pitch_zero ? 0 : pitch, 0};
            }
            Texture2DDesc d;
            d.width = w;
            d.height = h;
            d.mip_levels = levels;
            d.format = Formats::r8g8b8a8_unorm;
            d.bind_flags = Bind::shader_resource;
            Ref<Texture2D> t;
            ASSERT_EQ(device->create_texture_2d(d, init.data(), &t), Result::ok);
            // Overwriting the source before the first read-back exposes a texture that still
            // refers to the caller's memory.
            for (auto& level : bytes)
                std::fill(level.begin(), level.end(), std::uint8_t(0x55));
            for (std::uint32_t l = 0; l < levels; ++l) {
                Debug::Pixels p = Debug::read_pixels(t.get(), l);
                // The expected value rebuilds what was written: at (3, 2) on level 0 the channels
                // are 30, 20, 100 and 255, or 0x1E1464FF.
                for (std::uint32_t y = 0; y < (h >> l); ++y)
                    for (std::uint32_t x = 0; x < (w >> l); ++x)
                        EXPECT_EQ(p.at(x, y), (10u * x) << 24 | (10u * y) << 16 | (100u + l) << 8 | 0xFFu)
                            << "padding " << padding << " level " << l << " at " << x << "," << y;
            }
        }
    }
}

TEST_F(GpuTransfer, GenerateMipsAveragesATwoColourChecker) {
    std::vector<std::uint32_t> checker(64);
    // Texels are red where x + y is odd and blue where it is even, 32 of each.
    for (std::uint32_t i = 0; i < 64; ++i)
        checker[i] = bytes_of(((i % 8) + (i / 8)) % 2 ? 0xFF0000FFu : 0x0000FFFFu);
    // Direct3D generates mips only for textures that can be bound both as a render target and as a
    // shader resource.
    auto t = filled(8, 8, 4, Bind::shader_resource | Bind::render_target, checker);
    Ref<ShaderResourceView> view;
    ASSERT_EQ(device->create_shader_resource_view(t.get(), nullptr, &view), Result::ok);
    context->generate_mips(view.get());
    // Level 3 is the single last texel. Half red and half blue average 127.5, stored as 0x7F or
    // 0x80, hence the tolerance of 1.
    Debug::Pixels p = Debug::read_pixels(t.get(), 3);
    ASSERT_EQ(p.width, 1u);
    expect_near(p.at(0, 0), 0x800080FFu, 1);
}

TEST_F(GpuTransfer, Bc1BlockReadsBackItsColours) {
    // Red and blue end points, 4-colour mode, indices 0 1 2 3 along each row.
    const std::uint8_t block[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
    Texture2DDesc d;
    d.width = d.height = 4;
    d.format = Formats::bc1_unorm;
    d.bind_flags = Bind::shader_resource;
    // The pitch counts a row of blocks, not of texels: one 4 x 4 block takes 8 bytes.
    SubresourceData init{block, 8, 0};
    Ref<Texture2D> t;
    ASSERT_EQ(device->create_texture_2d(d, &init, &t), Result::ok);
    Debug::Pixels p = Debug::read_pixels(t.get());
    // The third and fourth colours lie between the end points: two thirds of 255 is 170 (0xAA) and
    // one third is 85 (0x55).
    const std::uint32_t expected[4] = {0xFF0000FFu, 0x0000FFFFu, 0xAA0055FFu, 0x5500AAFFu};
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            expect_near(p.at(x, y), expected[x], 1);
}

TEST_F(GpuTransfer, DynamicBuffersAndTexturesTakeWhatIsMapped) {
    Texture2DDesc d;
    d.width = d.height = 2;
    d.format = Formats::r8g8b8a8_unorm;
    d.usage = Usage::dynamic;
    d.cpu_access_flags = CpuAccess::write;
    d.bind_flags = Bind::shader_resource;
    Ref<Texture2D> t;
    ASSERT_EQ(device->create_texture_2d(d, nullptr, &t), Result::ok);
    MappedSubresource m;
    ASSERT_EQ(context->map(t.get(), 0, MapKind::write_discard, 0, &m), Result::ok);
    // Two texels of 4 bytes make 8, so the rows are tight. The loop below relies on this when it
    // writes all four texels in one run without stepping by the pitch.
    ASSERT_EQ(m.row_pitch, 8u);
    auto* texels = static_cast<std::uint32_t*>(m.data);
    for (int i = 0; i < 4; ++i)
        texels[i] = bytes_of(0x11223344u);
    context->unmap(t.get(), 0);
    EXPECT_EQ(Debug::read_pixels(t.get()).at(1, 1), 0x11223344u);
    // A default-usage texture cannot be mapped.
    auto fixed = filled(2, 2, 1, Bind::shader_resource, std::vector<std::uint32_t>(4, 0));
    EXPECT_EQ(context->map(fixed.get(), 0, MapKind::write_discard, 0, &m), Result::invalid_argument);
    // An update of a region.
    const std::uint32_t one = bytes_of(0xAABBCCDDu);
    // Covers the single texel (1, 0), so (0, 0) must keep the zero it was created with.
    Box box{1, 0, 0, 2, 1, 1};
    context->update_subresource(fixed.get(), 0, &box, &one, 4, 0);
    EXPECT_EQ(Debug::read_pixels(fixed.get()).at(1, 0), 0xAABBCCDDu);
    EXPECT_EQ(Debug::read_pixels(fixed.get()).at(0, 0), 0u);
}

TEST_F(GpuTransfer, IndexedDrawWithBaseVertexReadsTheRightVertices) {
    // Eight vertices; the indices 0 1 2 3 with base vertex 4 pick the second
    // quad, whose colour is green.
    struct Vertex {
        float pos[2];
        float color[4];
    };
    std::vector<Vertex> v;
    // Both quads cover the whole target and differ only in colour, blue for q = 0 and green for q
    // = 1, so the colour read back tells which vertices were fetched.
    for (int q = 0; q < 2; ++q)
        for (int i = 0; i < 4; ++i)
            v.push_back({{(i & 1) ? 1.0f : -1.0f, (i & 2) ? -1.0f : 1.0f}, {0, float(q), float(1 - q), 1}});
    BufferDesc bd;
    bd.byte_width = static_cast<std::uint32_t>(v.size() * sizeof(Vertex));
    bd.bind_flags = Bind::vertex_buffer;
    SubresourceData vinit{v.data(), 0, 0};
    Ref<Buffer> vb;
    ASSERT_EQ(device->create_buffer(bd, &vinit, &vb), Result::ok);
    const std::uint16_t indices[4] = {0, 1, 2, 3};
    bd.byte_width = sizeof indices;
    bd.bind_flags = Bind::index_buffer;
    SubresourceData iinit{indices, 0, 0};
    Ref<Buffer> ib;
    ASSERT_EQ(device->create_buffer(bd, &iinit, &ib), Result::ok);
    // Calls record directly because the same bytes are needed twice, for the shader and for the
    // input layout.
    auto code =
        record(ShaderStage::vertex,
               "#version 450\nlayout(location = 0) in vec2 pos;\nlayout(location = 1) in vec4 color;\n"
               "layout(location = 0) out vec4 c;\nvoid main() { c = color; gl_Position = vec4(pos, 0.5, 1); }\n",
               {{"POSITION", 0, 0}, {"COLOR", 0, 1}});
    Ref<VertexShader> vs;
    ASSERT_EQ(device->create_vertex_shader(code.data(), code.size(), &vs), Result::ok);
    // Appending places the colour right after the two position floats, at byte 8, which matches
    // Vertex and its stride of 24.
    const InputElementDesc elements[] = {{"POSITION", 0, Formats::r32g32_float, 0, kAppendAlignedElement},
                                         {"COLOR", 0, Formats::r32g32b32a32_float, 0, kAppendAlignedElement}};
    Ref<InputLayout> layout;
    ASSERT_EQ(device->create_input_layout(elements, 2, code.data(), code.size(), &layout), Result::ok);
    auto ps = pixel_shader(
        "#version 450\nlayout(location = 0) in vec4 c;\nlayout(location = 0) out vec4 o;\n"
        "void main() { o = c; }\n");
    Target& t = target(2, 2);
    bind(t);
    Buffer* b = vb.get();
    std::uint32_t stride = sizeof(Vertex), offset = 0;
    context->ia_set_vertex_buffers(0, 1, &b, &stride, &offset);
    context->ia_set_index_buffer(ib.get(), Formats::r16_uint, 0);
    context->ia_set_input_layout(layout.get());
    context->ia_set_primitive_topology(Topology::triangle_strip);
    context->vs_set_shader(vs.get());
    context->ps_set_shader(ps.get());
    // The base is added to each index, so 0 to 3 fetch vertices 4 to 7.
    context->draw_indexed(4, 0, 4);
    EXPECT_EQ(Debug::read_pixels(t.texture.get()).at(1, 1), 0x00FF00FFu);
    // Draws with the same bindings reuse the vertex array and program.
    Debug::Counters before = Debug::counters();
    // Only the base vertex changes, to 0, so vertices 0 to 3 paint blue over the green while both
    // counters must stay as they were.
    context->draw_indexed(4, 0, 0);
    EXPECT_EQ(Debug::read_pixels(t.texture.get()).at(1, 1), 0x0000FFFFu);
    EXPECT_EQ(Debug::counters().vertex_arrays_made, before.vertex_arrays_made);
    EXPECT_EQ(Debug::counters().programs_linked, before.programs_linked);
}

}  // namespace
