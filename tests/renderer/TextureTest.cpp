// The renderer's textures on a headless device: creation with and without a
// CPU copy, mip levels, targets and groups, atlases and their packer, texture
// arrays, DDS files (ImageMagick's and written byte by byte) sampled back,
// and the files save_texture writes, read by ImageMagick.
#include "../image/DdsBytes.h"
#include "RendererFixture.h"
#include "ReportCapture.h"
#include "gpu/ShaderCompiler.h"
#include "image/Dds.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using namespace RendererTestSupport;
using DdsTest::Bytes;
using OrvRenderer::RectPacker;
using OrvRenderer::Texture;
using OrvRenderer::TextureArray;

// Reads a whole file from the source tree. A missing file gives an empty result and no error,
// which then shows up as a failed load in the test that uses it.
Bytes fixture(const char* name) {
    std::ifstream in(std::string(ORV_SOURCE_DIR) + "/tests/image/fixtures/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The bytes of the DDS file ImageMagick writes for its arguments.
Bytes made_by_imagemagick(const std::string& arguments) {
    // The folder carries the process number, so test programs running side by side do not
    // overwrite each other's file.
    const auto dir = std::filesystem::temp_directory_path() / ("orv_texture_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "made.dds").string();
    // The arguments go through the shell unchanged, so callers must quote colours such as
    // '#00FF80', where a bare # could start a comment.
    const std::string command = "/usr/bin/convert " + arguments + " '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove_all(dir);
    return bytes;
}

// Fills a picture with one colour given with red in the highest byte: 0x11223344 becomes the bytes
// 0x11, 0x22, 0x33, 0x44. Debug::Pixels packs texels in the same way, so the same constant serves
// for input and for the check.
std::vector<std::uint8_t> solid(int w, int h, std::uint32_t rgba) {
    std::vector<std::uint8_t> p;
    p.reserve(std::size_t(w) * h * 4);
    for (int i = 0; i < w * h; ++i)
        p.insert(p.end(),
                 {std::uint8_t(rgba >> 24), std::uint8_t(rgba >> 16), std::uint8_t(rgba >> 8), std::uint8_t(rgba)});
    return p;
}

// Compiles HLSL directly, without the renderer's shader files and cache. No entry point is set,
// and the sources passed in this test program call theirs main.
Ref<Blob> compiled(const char* profile, const char* source) {
    CompileRequest request;
    request.source = source;
    request.source_size = std::strlen(source);
    request.profile = profile;
    Ref<Blob> code, messages;
    EXPECT_EQ(compile(request, &code, &messages), Result::ok);
    return code;
}

// Starts a headless renderer for each test and can draw a texture to read it as a shader sees it.
// That shows decoding and channel order, which reading the resource's raw contents would not.
class TextureTestBase : public RendererFixture {
protected:
    void SetUp() override {
        RendererFixture::SetUp();
        ASSERT_TRUE(start(nullptr));
    }
    void TearDown() override {
        // The two shaders were made by the device, so they are let go before the fixture takes the
        // renderer down.
        load_vs.reset();
        load_ps.reset();
        RendererFixture::TearDown();
    }

    // The texture's level 0 as t0 shows it, texel by texel, on an RGBA8 target.
    Debug::Pixels sampled(Texture& texture) {
        // The shaders are compiled at the first call and kept for the rest of the test, since some
        // tests call this many times.
        if (!load_vs) {
            auto vc = compiled("vs_4_0", R"(
float4 main(uint id : SV_VertexID) : SV_Position
{
    float2 c = float2((id & 1) ? 1.0 : 0.0, (id & 2) ? 1.0 : 0.0);
    return float4(c.x * 2 - 1, 1 - c.y * 2, 0.5, 1);
})");
            // Load fetches one texel by whole numbers, with no sampler and no filtering. Pixel
            // positions lie at centres, so 1.5 is cut to texel 1.
            auto pc = compiled("ps_4_0", R"(
Texture2D t : register(t0);
float4 main(float4 pos : SV_Position) : SV_Target { return t.Load(int3(pos.xy, 0)); }
)");
            renderer->get_device()->create_vertex_shader(vc->get_buffer_pointer(), vc->get_buffer_size(), &load_vs);
            renderer->get_device()->create_pixel_shader(pc->get_buffer_pointer(), pc->get_buffer_size(), &load_ps);
        }
        renderer->get_context()->vs_set_shader(load_vs.get());
        renderer->get_context()->ps_set_shader(load_ps.get());
        Texture target(renderer.get());
        // The target has the texture's own size, which makes each pixel show the texel with the
        // same coordinates.
        target.create_render_target(texture.get_width(), texture.get_height(), 6);
        texture.bind_resource(0, 0);
        renderer->bind_single_target(&target);
        renderer->draw_vertices(4);
        return Debug::read_pixels(target.get_resource());
    }

    Ref<OrvGpu::VertexShader> load_vs;
    Ref<OrvGpu::PixelShader> load_ps;
};

class TextureCreate : public TextureTestBase {};

TEST_F(TextureCreate, BitsPerPixelIs32EvenForAnR32FloatTarget) {
    Texture t(renderer.get());
    t.create_render_target(4, 4, 2);
    EXPECT_EQ(t.get_description().format, Formats::r32_float);
    EXPECT_EQ(t.get_bits_per_pixel(), 32);
}

// The third argument decides whether the pixels also stay in memory: 8 keeps them, 0 does not.
// Creating the same texture again with 0 must drop the earlier copy.
TEST_F(TextureCreate, CpuCopyIsKeptOnlyWithItsFlags) {
    auto pixels = solid(64, 32, 0x11223344);
    Texture t(renderer.get());
    ASSERT_TRUE(t.create(64, 32, 8, pixels.data()));
    const void* data = nullptr;
    int size = 0;
    ASSERT_TRUE(t.get_pixels(&data, &size));
    // 64 x 32 texels of 4 bytes are 8192 bytes.
    EXPECT_EQ(size, 8192);
    EXPECT_EQ(std::memcmp(data, pixels.data(), 8192), 0);
    ASSERT_TRUE(t.create(64, 32, 0, pixels.data()));
    EXPECT_FALSE(t.get_pixels(&data, &size));
    EXPECT_EQ(Debug::read_pixels(t.get_resource()).at(63, 31), 0x11223344u);
}

// With null pixels the third argument is read as a target kind and not as flags, and the result
// must match create_render_target with the same number.
TEST_F(TextureCreate, NullPixelsMakeTheRenderTargetOfThatKind) {
    Texture a(renderer.get()), b(renderer.get());
    EXPECT_TRUE(a.create(8, 4, 10, nullptr));
    b.create_render_target(8, 4, 10);
    EXPECT_EQ(a.get_kind(), 10);
    EXPECT_EQ(a.get_description().format, b.get_description().format);
    EXPECT_EQ(a.get_description().bind_flags, b.get_description().bind_flags);
    EXPECT_NE(a.get_target_view(), nullptr);
    EXPECT_EQ(a.get_width(), 8);
}

TEST_F(TextureCreate, TwoByOneGetsTwoLevelsTheLowerOneFiltered) {
    std::vector<std::uint8_t> pixels = {200, 0, 0, 255, 100, 50, 0, 255};
    Texture t(renderer.get());
    ASSERT_TRUE(t.create(2, 1, 0, pixels.data()));
    // A 2 x 1 picture has two levels, 2 x 1 and 1 x 1. The lower texel is the average of both:
    // (200 + 100) / 2 = 150 = 0x96 and (0 + 50) / 2 = 25 = 0x19.
    EXPECT_EQ(t.get_description().mip_levels, 2u);
    EXPECT_EQ(Debug::read_pixels(t.get_resource(), 1).at(0, 0), 0x961900FFu);
    Texture big(renderer.get());
    auto more = solid(64, 64, 0xFFFFFFFF);
    ASSERT_TRUE(big.create(64, 64, 0, more.data()));
    // A full chain for 64 x 64 would have seven levels, down to 1 x 1, but create stops at four.
    EXPECT_EQ(big.get_description().mip_levels, 4u);
}

TEST_F(TextureCreate, DynamicTextureHasOneLevelAndTakesUploads) {
    auto red = solid(4, 4, 0xFF0000FF), blue = solid(4, 4, 0x0000FFFF);
    Texture t(renderer.get());
    // The value 0x80 makes a texture meant for repeated uploads. It has a single level, so an
    // upload has no lower ones to rebuild.
    ASSERT_TRUE(t.create(4, 4, 0x80, red.data()));
    EXPECT_EQ(t.get_description().mip_levels, 1u);
    EXPECT_EQ(t.upload_pixels(blue.data()), 0);
    EXPECT_EQ(Debug::read_pixels(t.get_resource()).at(3, 3), 0x0000FFFFu);
}

TEST_F(TextureCreate, UploadRebuildsTheLowerLevels) {
    auto red = solid(8, 8, 0xFF0000FF), green = solid(8, 8, 0x00FF00FF);
    Texture t(renderer.get());
    ASSERT_TRUE(t.create(8, 8, 4, red.data()));
    std::uint64_t before = t.get_generation();
    EXPECT_EQ(t.upload_pixels(green.data()), 0);
    // The generation has to grow with an upload, so that whoever remembers the earlier number can
    // tell that the contents changed.
    EXPECT_GT(t.get_generation(), before);
    // Level 2 of an 8 x 8 texture is 2 x 2, so (1, 1) is its last texel. It would still be red if
    // the upload had replaced level 0 alone.
    EXPECT_EQ(Debug::read_pixels(t.get_resource(), 2).at(1, 1), 0x00FF00FFu);
    const void* data;
    int size;
    ASSERT_TRUE(t.get_pixels(&data, &size));
    // Byte 1 is the green channel of the first texel: 0 in the red picture, 255 in the green one.
    EXPECT_EQ(static_cast<const std::uint8_t*>(data)[1], 255);  // the copy follows
}

// For kinds 2 and 3 clear() is expected to do nothing. The grey is therefore written through the
// context first, and it survives there, while kind 6 turns to the clear colour.
TEST_F(TextureCreate, ClearingKindsTwoAndThreeLeavesTheirContents) {
    const float grey[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    for (int kind : {2, 3, 6}) {
        Texture t(renderer.get());
        t.create_render_target(2, 2, kind);
        renderer->get_context()->clear_render_target_view(t.get_target_view(), grey);
        t.set_clear_color(1, 1, 1, 1);
        t.clear();
        Debug::Pixels p = Debug::read_pixels(t.get_resource());
        // Kind 2 holds one float per texel and is read as a value. For the others the first
        // channel is the top byte, scaled to 0..1; half grey may round to 127 or 128, which the
        // tolerance allows.
        float first = kind == 2 ? p.value(0, 0) : float(p.at(0, 0) >> 24) / 255.0f;
        EXPECT_NEAR(first, kind == 6 ? 1.0f : 0.5f, 0.01f) << "kind " << kind;
    }
}

TEST_F(TextureCreate, MipmappedTargetKindMakesTheLevelsItsSizeAllows) {
    Texture t(renderer.get());
    t.create_render_target(4, 2, 0x100);
    ASSERT_NE(t.get_resource(), nullptr);
    // The levels are 4 x 2, 2 x 1 and 1 x 1. Each side is halved until both have reached 1.
    EXPECT_EQ(t.get_description().mip_levels, 3u);
    EXPECT_EQ(Debug::read_pixels(t.get_resource(), 2).at(0, 0), 0u);
}

TEST_F(TextureCreate, DescriptionRowsAreElementsTimesLevelWidth) {
    // Two levels of R32 float: 4 x 2 then 2 x 1.
    std::vector<float> values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    OrvRenderer::TextureDescription d;
    d.pixels = values.data();
    d.bytes_per_element = 4;
    d.format = Formats::r32_float;
    d.width = 4;
    d.height = 2;
    d.mip_levels = 2;
    Texture t(renderer.get());
    // No row length is given, so it follows from the level: 4 x 4 = 16 bytes at the top and 2 x 4
    // = 8 below. Texel (1, 1) is value number 4 + 1, counted from 0, which is 6. The second level
    // starts after eight values, so its (1, 0) is 10.
    t.create_from_description(&d);
    Debug::Pixels top = Debug::read_pixels(t.get_resource());
    EXPECT_EQ(top.value(1, 1), 6.0f);
    EXPECT_EQ(Debug::read_pixels(t.get_resource(), 1).value(1, 0), 10.0f);
}

TEST_F(TextureCreate, ImageFileBytesGetTheFullChain) {
    Bytes png = fixture("rgb.png");
    Texture t(renderer.get());
    ASSERT_TRUE(t.create_from_memory(png.data(), static_cast<unsigned>(png.size())));
    EXPECT_EQ(t.get_description().mip_levels, 2u);
    EXPECT_EQ(sampled(t).at(1, 0), 0x00FF00FFu);
    const char junk[] = "junk";
    Texture u(renderer.get());
    // Bytes that are no known image make the call return false and leave the texture without a
    // resource.
    EXPECT_FALSE(u.create_from_memory(junk, sizeof junk));
    EXPECT_EQ(u.get_resource(), nullptr);
}

TEST_F(TextureCreate, CopyFromPlacesTheSourceAndFiltersBelow) {
    auto black = solid(8, 8, 0x000000FF), white = solid(2, 2, 0xFFFFFFFF);
    Texture* dest = static_cast<Texture*>(renderer->create_texture());
    Texture* src = static_cast<Texture*>(renderer->create_texture());
    ASSERT_TRUE(dest->create(8, 8, 0, black.data()));
    ASSERT_TRUE(src->create(2, 2, 0, white.data()));
    // The 2 x 2 source covers columns 4 and 5 and rows 2 and 3. So (5, 3) is its last texel, and
    // (3, 3) lies just left of it and stays black.
    EXPECT_TRUE(dest->copy_from(src, 4, 2));
    Debug::Pixels p = Debug::read_pixels(dest->get_resource());
    EXPECT_EQ(p.at(5, 3), 0xFFFFFFFFu);
    EXPECT_EQ(p.at(3, 3), 0x000000FFu);
    // Texel (2, 1) of level 1 averages exactly the four texels that were copied, so it must be
    // pure white.
    EXPECT_EQ(Debug::read_pixels(dest->get_resource(), 1).at(2, 1), 0xFFFFFFFFu);
    Texture foreign(renderer.get());  // not made by create_texture: another library's
    // The result is true here too, although this texture has no pixels to give. The return value
    // therefore does not tell a caller that something was copied.
    EXPECT_TRUE(dest->copy_from(&foreign, 0, 0));
    renderer->destroy_texture(src);
    renderer->destroy_texture(dest);
}

class TextureTargets : public TextureTestBase {};

// A group, kind 4, holds at most four targets. Attaching a fifth still returns true, so the count
// is what shows that it was left out.
TEST_F(TextureTargets, FifthAttachIsIgnoredAndTrue) {
    Texture* group = static_cast<Texture*>(renderer->create_texture());
    group->create_render_target(0, 0, 4);
    std::vector<Texture*> targets;
    for (int i = 0; i < 5; ++i) {
        targets.push_back(static_cast<Texture*>(renderer->create_texture()));
        targets.back()->create_render_target(4, 4, 6);
        EXPECT_TRUE(group->attach_target(targets.back()));
    }
    EXPECT_EQ(group->get_target_count(), 4);
    Texture foreign(renderer.get());
    // The group is already full at this point, and the answer is false and not the true of a fifth
    // target. A texture not made by create_texture is refused before the limit matters.
    EXPECT_FALSE(group->attach_target(&foreign));
    for (Texture* t : targets)
        renderer->destroy_texture(t);
    renderer->destroy_texture(group);
}

TEST_F(TextureTargets, GroupOfTwoBindsBothWithTheCurrentDepthTexture) {
    Texture* depth = static_cast<Texture*>(renderer->create_texture());
    depth->create_render_target(4, 4, 5);
    renderer->set_depth_texture(depth);
    Texture* group = static_cast<Texture*>(renderer->create_texture());
    group->create_render_target(0, 0, 4);
    Texture* a = static_cast<Texture*>(renderer->create_texture());
    Texture* b = static_cast<Texture*>(renderer->create_texture());
    a->create_render_target(4, 4, 6);
    b->create_render_target(4, 4, 3);
    group->attach_target(a);
    group->attach_target(b);
    // Binding a group binds the targets attached to it, in the order they were attached, together
    // with the renderer's depth texture. The third view is asked for to prove that the rest stays
    // empty.
    group->bind_target(nullptr);
    Ref<RenderTargetView> views[3];
    Ref<DepthStencilView> bound_depth;
    renderer->get_context()->om_get_render_targets(3, views, &bound_depth);
    EXPECT_EQ(views[0].get(), a->get_target_view());
    EXPECT_EQ(views[1].get(), b->get_target_view());
    EXPECT_EQ(views[2].get(), nullptr);
    EXPECT_EQ(bound_depth.get(), depth->get_depth_view());
    // Bound as a resource (drawing elsewhere), the group gives its two views
    // from the slot asked.
    renderer->bind_single_target(depth);
    // The result is the number of views bound, here at slots 2 and 3, so that a caller knows how
    // many slots a group takes.
    EXPECT_EQ(group->bind_resource(2, 0), 2);
    Ref<ShaderResourceView> resources[2];
    renderer->get_context()->ps_get_shader_resources(2, 2, resources);
    EXPECT_EQ(resources[1].get(), b->get_resource_view());
    // Cleared, a group drops both lists, so a new attach is first again.
    group->clear();
    EXPECT_EQ(group->get_target_count(), 0);
    group->attach_target(b);
    group->bind_target(nullptr);
    renderer->get_context()->om_get_render_targets(1, views, &bound_depth);
    EXPECT_EQ(views[0].get(), b->get_target_view());
    for (Texture* t : {a, b, group, depth})
        renderer->destroy_texture(t);
}

// A target of another size than the depth texture in force is bound without
// depth, so it is drawn whole (mixed sizes would draw only the common area).
TEST_F(TextureTargets, TheCurrentDepthGoesOnlyWithTargetsOfItsSize) {
    Texture* depth = static_cast<Texture*>(renderer->create_texture());
    depth->create_render_target(4, 4, 5);
    renderer->set_depth_texture(depth);
    Texture* same = static_cast<Texture*>(renderer->create_texture());
    same->create_render_target(4, 4, 6);
    Texture* larger = static_cast<Texture*>(renderer->create_texture());
    larger->create_render_target(8, 8, 6);
    Texture* group = static_cast<Texture*>(renderer->create_texture());
    group->create_render_target(0, 0, 4);
    // The group has no size of its own, having been made as 0 x 0. What counts is the size of the
    // 8 x 8 target attached to it.
    group->attach_target(larger);
    Ref<RenderTargetView> view;
    Ref<DepthStencilView> bound_depth;
    struct Case {
        Texture* target;
        DepthStencilView* expected;
    } cases[] = {{same, depth->get_depth_view()}, {larger, nullptr}, {group, nullptr}};
    for (const Case& c : cases) {
        c.target->bind_target(nullptr);
        renderer->get_context()->om_get_render_targets(1, &view, &bound_depth);
        EXPECT_EQ(bound_depth.get(), c.expected);
    }
    use_quad_shaders(0, 1, 0, 1);
    larger->set_clear_color(0, 0, 0, 0);
    larger->clear();
    larger->bind_target(nullptr);
    renderer->draw_vertices(4);
    // Texel (7, 7) lies outside the 4 x 4 area shared with the depth texture. It turns green only
    // if the target was bound without that depth.
    EXPECT_EQ(Debug::read_pixels(larger->get_resource()).at(7, 7), 0x00FF00FFu);
    for (Texture* t : {same, larger, group, depth})
        renderer->destroy_texture(t);
}

// A depth texture set on the target itself is bound with it, although the renderer has none of its
// own in force here. Setting one that create_texture did not make takes the earlier one away
// again.
TEST_F(TextureTargets, OwnDepthViewGoesWithATargetAndAnotherLibrarysClearsIt) {
    Texture* depth = static_cast<Texture*>(renderer->create_texture());
    depth->create_render_target(4, 4, 5);
    Texture* target = static_cast<Texture*>(renderer->create_texture());
    target->create_render_target(4, 4, 6);
    target->set_depth_texture(depth);
    // The last two numbers are a width and a height, not a far corner: the viewport is expected to
    // be 2 wide, where a corner at 2 would leave 1.
    OrvRenderer::TargetRectangle r{1, 1, 2, 2};
    target->bind_target(&r);
    Ref<RenderTargetView> view;
    Ref<DepthStencilView> bound_depth;
    renderer->get_context()->om_get_render_targets(1, &view, &bound_depth);
    EXPECT_EQ(bound_depth.get(), depth->get_depth_view());
    // The count goes in as the room available in the output, so it must be set before the call.
    std::uint32_t count = 1;
    Viewport vp;
    renderer->get_context()->rs_get_viewports(&count, &vp);
    EXPECT_EQ(vp.width, 2.0f);
    Texture foreign(renderer.get());
    target->set_depth_texture(&foreign);
    target->bind_target(nullptr);
    renderer->get_context()->om_get_render_targets(1, &view, &bound_depth);
    EXPECT_EQ(bound_depth.get(), nullptr);
    renderer->destroy_texture(target);
    renderer->destroy_texture(depth);
}

// Where an entry's picture lies in the atlas, with the margin of one texel on each side left out.
struct Packed {
    int x, y, w, h;
};

// Adds the sizes in turn and reads each place back at once. The order is part of the test, since
// each place depends on the entries before it.
std::vector<Packed> pack(int width, int height, const std::vector<std::pair<int, int>>& sources) {
    RectPacker packer(width, height);
    std::vector<Packed> out;
    for (auto [w, h] : sources) {
        Packed p{};
        EXPECT_TRUE(packer.get(packer.add(w, h), &p.x, &p.y, &p.w, &p.h, nullptr));
        out.push_back(p);
    }
    return out;
}

void expect_packed(const std::vector<Packed>& got, const std::vector<Packed>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].x, want[i].x) << "entry " << i;
        EXPECT_EQ(got[i].y, want[i].y) << "entry " << i;
        EXPECT_EQ(got[i].w, want[i].w) << "entry " << i;
        EXPECT_EQ(got[i].h, want[i].h) << "entry " << i;
    }
}

// Each entry takes its size plus one texel on each side, so 10 becomes 12. The cells start at 0,
// 12 and 24, and the pictures one texel further in, at 1, 13 and 25.
TEST(RectPacker, ThreeTenByTenInARow) {
    expect_packed(pack(64, 64, {{10, 10}, {10, 10}, {10, 10}}), {{1, 1, 10, 10}, {13, 1, 10, 10}, {25, 1, 10, 10}});
}

// Cells go rightwards until one no longer fits, and each lies just below the lowest cell that
// shares its columns. The first two end at column 204, so the 62 wide third starts a new row at
// 32. The last cell starts at column 202 and meets only the second entry, which ends at row 22, so
// its picture is at y = 23 although its row began at 84.
TEST(RectPacker, SixEntriesOf256By128) {
    expect_packed(
        pack(256, 128, {{100, 30}, {100, 20}, {60, 50}, {30, 30}, {200, 10}, {50, 50}}),
        {{1, 1, 100, 30}, {103, 1, 100, 20}, {1, 33, 60, 50}, {63, 33, 30, 30}, {1, 85, 200, 10}, {203, 23, 50, 50}});
}

TEST(RectPacker, EntryRightOfAWideOneLandsBelowIt) {
    // The second cell is 202 wide and finds 512 - 402 = 110 columns left, so it wraps to row 42.
    // The third lies right of it, yet still under the first, which reaches column 402, so it gets
    // y = 43 as well.
    expect_packed(pack(512, 256, {{400, 40}, {200, 10}, {50, 10}}),
                  {{1, 1, 400, 40}, {1, 43, 200, 10}, {203, 43, 50, 10}});
}

TEST(RectPacker, SourceWiderThanTheRowLeftWrapsBelowTheTallest) {
    // After cells of 42 and 32 columns, 26 are left, too few for 52. The new row spans columns 0
    // to 52 and so lies under both, and the taller one ends at 22, which gives y = 23.
    expect_packed(pack(100, 100, {{40, 10}, {30, 20}, {50, 5}}), {{1, 1, 40, 10}, {43, 1, 30, 20}, {1, 23, 50, 5}});
}

// Adding to a full atlas does not fail. The entry is moved up until it ends at the bottom edge,
// which here puts it over the first one.
TEST(RectPacker, FullAtlasPlacesTheEntryAtItsBottomEdge) {
    auto got = pack(20, 20, {{18, 18}, {18, 18}});
    EXPECT_EQ(got[1].y, 1);  // y = 20 - 20, then the margin
    RectPacker packer(20, 20);
    // Nothing was added, so index 0 does not exist, and get must return false before it writes
    // through the null pointers.
    EXPECT_FALSE(packer.get(0, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(TextureTargets, AtlasEntriesAreCopiedInAndTheirUvsRead) {
    auto base = solid(64, 64, 0x000000FF), red = solid(10, 10, 0xFF0000FF);
    Texture* atlas = static_cast<Texture*>(renderer->create_texture());
    Texture* source = static_cast<Texture*>(renderer->create_texture());
    ASSERT_TRUE(atlas->create(64, 64, 0, base.data()));
    ASSERT_TRUE(source->create(10, 10, 0, red.data()));
    float uv[4];
    EXPECT_FALSE(atlas->get_atlas_uv(0, uv, 0));  // no atlas yet
    int index = -1;
    // A null source and a null index are both refused, and neither may use up an entry: the first
    // valid call still gets index 0.
    EXPECT_FALSE(atlas->add_atlas_entry(nullptr, &index));
    EXPECT_FALSE(atlas->add_atlas_entry(source, nullptr));
    ASSERT_TRUE(atlas->add_atlas_entry(source, &index));
    EXPECT_EQ(index, 0);
    ASSERT_TRUE(atlas->get_atlas_uv(0, uv, 0));
    // The entry covers texels 1 to 10, so its edges are 1 / 64 and 11 / 64. With 1 as the last
    // argument the far edge moves in by one texel, to 10 / 64.
    EXPECT_FLOAT_EQ(uv[0], 1.0f / 64);
    EXPECT_FLOAT_EQ(uv[1], 1.0f / 64);
    EXPECT_FLOAT_EQ(uv[2], 11.0f / 64);
    EXPECT_FLOAT_EQ(uv[3], 11.0f / 64);
    ASSERT_TRUE(atlas->get_atlas_uv(0, uv, 1));
    EXPECT_FLOAT_EQ(uv[2], 10.0f / 64);
    EXPECT_FALSE(atlas->get_atlas_uv(1, uv, 0));
    EXPECT_FALSE(atlas->get_atlas_uv(0, nullptr, 0));
    Debug::Pixels p = Debug::read_pixels(atlas->get_resource());
    EXPECT_EQ(p.at(1, 1), 0xFF0000FFu);
    // The texels just outside the entry, (0, 0) and (11, 11), must keep the base colour, since the
    // margin is left as it was.
    EXPECT_EQ(p.at(0, 0), 0x000000FFu);
    EXPECT_EQ(p.at(11, 11), 0x000000FFu);
    renderer->destroy_texture(source);
    renderer->destroy_texture(atlas);
}

TEST_F(TextureTargets, ArraySlicesFollowReloadsAndNeverConfuseATextureAtAFreedAddress) {
    TextureArray array(renderer.get());
    auto red = solid(4, 4, 0xFF0000FF), green = solid(4, 4, 0x00FF00FF), blue = solid(4, 4, 0x0000FFFF);
    auto first = std::make_unique<Texture>(renderer.get());
    ASSERT_TRUE(first->create(4, 4, 0, red.data()));
    int slice = -1;
    ASSERT_TRUE(array.add(first.get(), &slice));
    EXPECT_EQ(slice, 0);
    EXPECT_EQ(Debug::read_pixels(array.get_array(), 0, 0).at(0, 0), 0xFF0000FFu);
    first->upload_pixels(green.data());
    // Adding a texture that is already in the array returns the slice it has. Its pixels were
    // replaced since, so the slice must be copied again and turn green.
    ASSERT_TRUE(array.add(first.get(), &slice));
    EXPECT_EQ(slice, 0);
    EXPECT_EQ(Debug::read_pixels(array.get_array(), 0, 0).at(0, 0), 0x00FF00FFu);

    Texture other_size(renderer.get());
    auto small = solid(2, 2, 0xFFFFFFFF);
    other_size.create(2, 2, 0, small.data());
    // All slices of an array share one size, set here by the first texture added, so a 2 x 2
    // picture is refused.
    EXPECT_FALSE(array.add(&other_size, &slice));
    EXPECT_FALSE(array.add(nullptr, &slice));

    first.reset();
    // A block of the size just freed may well come back at the same address. The array must see a
    // new texture all the same and give it slice 1; going by the address alone would return slice
    // 0 with the old picture.
    void* where = ::operator new(sizeof(Texture));
    auto* second = new (where) Texture(renderer.get());
    ASSERT_TRUE(second->create(4, 4, 0, blue.data()));
    ASSERT_TRUE(array.add(second, &slice));
    EXPECT_EQ(slice, 1);
    EXPECT_EQ(Debug::read_pixels(array.get_array(), 0, 1).at(0, 0), 0x0000FFFFu);
    // The object was built in memory obtained by hand, so its destructor is called explicitly
    // before that memory is returned.
    second->~Texture();
    ::operator delete(where);

    std::vector<std::unique_ptr<Texture>> more;
    // Slices 0 and 1 are taken, so the textures numbered 2 to 31 fill the array up to 32. The one
    // numbered 32 must be refused.
    for (int i = 2; i < 33; ++i) {
        more.push_back(std::make_unique<Texture>(renderer.get()));
        more.back()->create(4, 4, 0, red.data());
        EXPECT_EQ(array.add(more.back().get(), &slice), i < 32) << i;
    }
    EXPECT_EQ(array.bind(5, 0), 1);
    Ref<ShaderResourceView> bound;
    // The view is expected at slot 0, although 5 was passed as the first argument.
    renderer->get_context()->ps_get_shader_resources(0, 1, &bound);
    EXPECT_EQ(bound.get(), array.get_view());
}

class TextureThreads : public TextureTestBase {};

// Each worker calls create on a texture of its own while the main thread draws all of them. A
// drawn picture may be the old or the new one, but its size and colour must at all times belong to
// one of the three pictures.
TEST_F(TextureThreads, WorkersReplacePicturesWhileTheMainThreadDrawsTheOldOrTheNew) {
    constexpr int kWorkers = 4;
    constexpr int kRounds = 12;
    const std::uint32_t kColours[] = {0xFF0000FF, 0x00FF00FF, 0x0000FFFF};
    std::vector<std::unique_ptr<Texture>> textures;
    auto red = solid(4, 4, kColours[0]);
    for (int i = 0; i < kWorkers; ++i) {
        textures.push_back(std::make_unique<Texture>(renderer.get()));
        ASSERT_TRUE(textures.back()->create(4, 4, 0, red.data()));
    }
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.emplace_back([&, i] {
            // The lambda uses the test's locals by reference, apart from its own number, so the
            // workers must be joined before those go out of scope.
            auto green = solid(4, 4, kColours[1]), blue = solid(4, 4, kColours[2]);
            for (int round = 0; round < kRounds; ++round)
                textures[i]->create(4, 4, 0, (round % 2 ? blue : green).data());
            done.fetch_add(1);
        });
    int frames = 0;
    // At least three frames are drawn even if the workers finish at once. The checks inside are
    // EXPECT and not ASSERT, because returning early with threads still running would end the
    // whole program.
    while (done.load() < kWorkers || frames < 3) {
        renderer->begin_frame();
        for (auto& t : textures) {
            EXPECT_EQ(t->get_width(), 4);
            std::uint32_t shown = sampled(*t).at(1, 1);
            EXPECT_TRUE(shown == kColours[0] || shown == kColours[1] || shown == kColours[2]) << std::hex << shown;
        }
        ++frames;
    }
    for (auto& w : workers)
        w.join();
    // A new frame is begun after the join, so the last picture of each worker must now show.
    // Rounds count from 0 and the last is 11, an odd one, so the colour is blue.
    renderer->begin_frame();
    for (auto& t : textures)
        EXPECT_EQ(sampled(*t).at(0, 0), kColours[(kRounds - 1) % 2 ? 2 : 1]);
}

class TextureDds : public TextureTestBase {};

struct DdsColour {
    const char* what;
    Bytes file;
    std::uint32_t left, right;  // expected texels at (0, 0) and (w - 1, 0)
    // The greatest difference allowed per channel, for formats whose decoding or encoding does not
    // give back the exact value.
    int tolerance;
};

// BC7 mode 6, every index 0: the block is its first end point (7 bits and a
// shared low bit per channel).
Bytes bc7_solid(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    // Fields are written from the lowest bit of the first byte upwards, each with its own lowest
    // bit first. The 63 bits left after the last one stay 0 and are the indices.
    Bytes block(16, 0);
    int bit = 0;
    auto put = [&](std::uint32_t value, int bits) {
        for (int i = 0; i < bits; ++i, ++bit)
            if (value >> i & 1)
                block[bit / 8] |= std::uint8_t(1 << (bit % 8));
    };
    // The mode is the number of zero bits before the first one: six zeros and then a 1.
    put(1 << 6, 7);
    for (std::uint8_t c : {r, g, b, a}) {
        // Both end points get the same seven bits, channel by channel, so every index would give
        // the same colour.
        put(c >> 1, 7);
        put(c >> 1, 7);
    }
    // The shared low bit is 1 for both end points, so 255 comes back exactly while 0 comes back as
    // 1. This is why the BC7 case allows a difference of 1.
    put(1, 1);
    put(1, 1);
    return block;
}

// Each file is loaded and drawn, and its first and last texel in the top row are compared. The
// files made by hand cover layouts for which the channel masks or the format number alone say how
// to read the bytes.
TEST_F(TextureDds, FilesDecodeToTheirColours) {
    std::vector<DdsColour> cases;
    cases.push_back({"ImageMagick DXT1", fixture("dxt1.dds"), 0xFF0000FF, 0x0000FFFF, 0});
    cases.push_back({"ImageMagick DXT5", fixture("dxt5.dds"), 0xFF000080, 0x0000FF80, 2});
    cases.push_back({"ImageMagick uncompressed", fixture("rgba.dds"), 0xFF0000FF, 0x00FF00FF, 0});
    // An opaque picture: 24 bits a texel, with its mip chain.
    cases.push_back({"ImageMagick 24-bit",
                     made_by_imagemagick("-size 4x4 xc:red xc:'#00FF80' +append -define dds:compression=none"),
                     0xFF0000FF, 0x00FF80FF, 0});
    cases.push_back({"ImageMagick 24-bit grey",
                     made_by_imagemagick("-size 2x2 xc:'#404040' xc:white +append -colorspace Gray "
                                         "-define dds:compression=none -define dds:mipmaps=0"),
                     0x404040FF, 0xFFFFFFFF, 0});
    const std::uint32_t r5g6b5[4] = {0xF800, 0x07E0, 0x001F, 0};
    Bytes r565 = DdsTest::header(2, 1, 1, 0x40, 0, r5g6b5);
    // The word at byte 88 of the file is the number of bits per texel. It is changed to 16 here
    // because the texels below are two bytes each.
    DdsTest::set_word(r565, 88, 16);
    // Texels are stored low byte first: 00 F8 is 0xF800, all five red bits, and E0 07 is 0x07E0,
    // all six green bits.
    r565.insert(r565.end(), {0x00, 0xF8, 0xE0, 0x07});
    cases.push_back({"R5G6B5", r565, 0xFF0000FF, 0x00FF00FF, 0});
    const std::uint32_t a8l8[4] = {0x00FF, 0, 0, 0xFF00};
    Bytes luminance = DdsTest::header(2, 1, 1, 0x20000 | 0x1, 0, a8l8);
    DdsTest::set_word(luminance, 88, 16);
    // The luminance byte comes first and spreads over red, green and blue, and the second byte is
    // alpha: 40 80 becomes 0x40404080.
    luminance.insert(luminance.end(), {0x40, 0x80, 0xFF, 0xFF});
    cases.push_back({"A8L8", luminance, 0x40404080, 0xFFFFFFFF, 0});
    const std::uint32_t x8r8g8b8[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    Bytes no_alpha = DdsTest::header(1, 1, 1, 0x40, 0, x8r8g8b8);
    // The bytes are blue, green, red and an unused one. That last byte is 0, but with no alpha
    // mask it must not be taken as alpha, so the texel is opaque.
    no_alpha.insert(no_alpha.end(), {0x00, 0x00, 0xFF, 0x00});
    cases.push_back({"X8R8G8B8 is opaque", no_alpha, 0xFF0000FF, 0xFF0000FF, 0});
    // The two end points are 200 and 100, and every index is 0, which picks the first. So red is
    // 200 = 0xC8, with green and blue 0 and alpha full.
    Bytes bc4 = {200, 100, 0, 0, 0, 0, 0, 0};
    cases.push_back({"BC4", DdsTest::dx10(80, 4, 4, 1, 1, bc4), 0xC80000FF, 0xC80000FF, 0});
    cases.push_back({"BC7", DdsTest::dx10(98, 4, 4, 1, 1, bc7_solid(255, 0, 255, 255)), 0xFF00FFFF, 0xFF00FFFF, 1});
    // Sampling an sRGB format gives linear values: 128 / 255 becomes about 0.216, which is 55 =
    // 0x37. Alpha is not converted.
    Bytes srgb = {128, 128, 128, 255, 255, 255, 255, 255};
    cases.push_back({"sRGB RGBA8", DdsTest::dx10(29, 2, 1, 1, 1, srgb), 0x373737FF, 0xFFFFFFFF, 1});
    for (const DdsColour& c : cases) {
        SCOPED_TRACE(c.what);
        Texture t(renderer.get());
        ASSERT_TRUE(t.create_from_memory(c.file.data(), static_cast<unsigned>(c.file.size())));
        Debug::Pixels p = sampled(t);
        // The right texel is found from the width, so for the 1 x 1 file both checks read the same
        // one. The channels are compared one at a time, since a tolerance on the packed number
        // would mean nothing.
        for (auto [x, want] : {std::pair{0u, c.left}, std::pair{p.width - 1, c.right}})
            for (int shift = 0; shift < 32; shift += 8)
                EXPECT_NEAR(int(p.at(x, 0) >> shift & 0xFF), int(want >> shift & 0xFF), c.tolerance)
                    << std::hex << p.at(x, 0);
    }
}

// The name decides whether the bytes are read as DDS at all. Another extension or a null name
// gives null without a report, while a .dds name with bad contents gives null and one line naming
// the file and the reason.
TEST_F(TextureDds, LoadTextureTakesDotDdsInAnyCaseAndNamesWhatItRefuses) {
    Bytes file = fixture("dxt1.dds");
    auto size = static_cast<unsigned>(file.size());
    OrvTestSupport::ReportCapture reports;
    EXPECT_EQ(renderer->load_texture(file.data(), size, "a/b.png"), nullptr);
    EXPECT_EQ(renderer->load_texture(file.data(), size, nullptr), nullptr);
    EXPECT_EQ(reports.take(), "");  // not asked to read a DDS file
    // A DDS file starts with a 4 byte mark and a header of 124 bytes, so 100 bytes cannot hold
    // them.
    EXPECT_EQ(renderer->load_texture(file.data(), 100, "a/b.dds"), nullptr);
    EXPECT_EQ(reports.take(), "Cannot load DDS texture a/b.dds: shorter than a DDS header\n");
    Bytes odd = DdsTest::legacy_rgba(2, 2, 1, Bytes(16, 7));
    // Byte 92 of the file holds the red mask, directly after the bit count. A mask of 0xF800 does
    // not go with the other masks of a file with 8 bits per channel.
    DdsTest::set_word(odd, 4 + 88, 0x0000F800);
    EXPECT_EQ(renderer->load_texture(odd.data(), static_cast<unsigned>(odd.size()), "ui/odd.dds"), nullptr);
    EXPECT_EQ(reports.take(), "Cannot load DDS texture ui/odd.dds: unsupported channel masks\n");
    for (const char* name : {"a/b.dds", "a/b.DDS", "a/b.Dds"}) {
        OrvRenderer::TextureConnector* t = renderer->load_texture(file.data(), size, name);
        ASSERT_NE(t, nullptr) << name;
        EXPECT_EQ(t->get_width(), 8);
        EXPECT_TRUE(renderer->owns(t));
    }
}

class TextureSave : public TextureTestBase {
protected:
    void SetUp() override {
        TextureTestBase::SetUp();
        dir = std::filesystem::temp_directory_path() / ("orv_save_" + std::to_string(::getpid()));
        // The models folder is needed because some files are written into it, and the folder in a
        // path also takes part in the size rules.
        std::filesystem::create_directories(dir / "models");
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        TextureTestBase::TearDown();
    }
    // Size and first texel as ImageMagick reads the file.
    std::string read_by_imagemagick(const std::string& path) {
        // The first program prints width and height, and the second prints the texel at (0, 0) as
        // text. If either cannot run, the text stays short or empty and the caller's checks fail.
        std::string command = "/usr/bin/identify -format '%w %h ' '" + path + "' && /usr/bin/convert '" + path +
                              "' -crop 1x1+0+0 -depth 8 txt:-";
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        char buffer[256];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        if (pipe)
            ::pclose(pipe);
        return out;
    }
    std::filesystem::path dir;
};

// The name alone picks the rule. Pictures under models are reduced to fit 512 and others to fit
// 1024, keeping their shape, so 1500 x 600 becomes 1024 x 409, from 409.6 cut down. Names with
// .2048 or _effect get a fixed square even if that enlarges them, and .noscale and endscreen keep
// their size, also under models.
TEST_F(TextureSave, SizeRulesFollowTheName) {
    struct Case {
        const char* name;
        int w, h, out_w, out_h;
    } cases[] = {
        {"units/models/tank.dds", 2048, 1024, 512, 256}, {"units/models/tank.noscale.dds", 2048, 1024, 2048, 1024},
        {"menu/logo.dds", 1500, 600, 1024, 409},         {"menu/logo.2048.dds", 100, 50, 2048, 2048},
        {"fx/spark_effect.dds", 100, 50, 256, 256},      {"x/models/endscreen.dds", 1000, 800, 1000, 800},
        {"x/models/small.dds", 256, 100, 256, 100}};
    for (const Case& c : cases) {
        int w = 0, h = 0;
        OrvRenderer::saved_size(c.name, c.w, c.h, &w, &h);
        EXPECT_EQ(w, c.out_w) << c.name;
        EXPECT_EQ(h, c.out_h) << c.name;
    }
}

TEST_F(TextureSave, WrittenFilesAreReadByImageMagickAtTheirSizes) {
    struct Case {
        std::string name;
        int w, h;
        const char* size;
        const char* rule_name;  // null: the rules look at the file name
    } cases[] = {{(dir / "models/tank.dds").string(), 2048, 1024, "512 256 ", nullptr},
                 {(dir / "models/tank.noscale.dds").string(), 2048, 1024, "2048 1024 ", nullptr},
                 {(dir / "logo.dds").string(), 1500, 600, "1024 409 ", nullptr},
                 // The folder it is written to decides nothing when the name in the game is given.
                 {(dir / "models/menu_effect.dds").string(), 1500, 600, "1024 409 ", "/menu/logo.dds"},
                 {(dir / "flat.dds").string(), 1024, 512, "512 256 ", "/models/flat.dds"}};
    for (const Case& c : cases) {
        auto pixels = solid(c.w, c.h, 0x20A0F0FF);
        auto* t = static_cast<Texture*>(renderer->create_texture());
        // The 4 asks create to keep a copy of the pixels in memory, which saving reads.
        ASSERT_TRUE(t->create(c.w, c.h, 4, pixels.data()));
        ASSERT_TRUE(renderer->save_texture(t, c.name.c_str(), c.rule_name)) << c.name;
        std::string said = read_by_imagemagick(c.name);
        // Tests that the text starts with the size, so that the same digits further on cannot pass
        // for it.
        EXPECT_EQ(said.rfind(c.size, 0), 0u) << said;
        EXPECT_NE(said.find("#20A0F0"), std::string::npos) << said;
        // The file is written under a name ending in .writing, and none of that name may remain
        // after a successful save.
        EXPECT_FALSE(std::filesystem::exists(c.name + ".writing"));
        renderer->destroy_texture(t);
    }
    auto* bare = static_cast<Texture*>(renderer->create_texture());
    auto pixels = solid(4, 4, 0);
    bare->create(4, 4, 0, pixels.data());
    // Without a copy in memory there is nothing to write, so the save returns false.
    EXPECT_FALSE(renderer->save_texture(bare, (dir / "none.dds").string().c_str(), nullptr));  // no CPU copy
    renderer->destroy_texture(bare);
}

}  // namespace
