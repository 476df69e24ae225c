// The renderer library through its holder, before a device is opened (the
// dedicated server's renderer never opens one). The renderer on a device is
// tested in tests/renderer.
#include "OrvRenderer/MeshConnector.h"
#include "OrvRenderer/RendererInterface.h"
#include "ReportCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The holder must be declared before the pointer: members are initialised in that order, and the
// pointer is read from the holder. A fixture is built for each test, so none sees another's
// textures or counts.
struct RendererTest : ::testing::Test {
    OrvRenderer::RendererInterface holder;
    OrvRenderer::RendererConnector* renderer = holder.connector;
};

TEST_F(RendererTest, WithoutADeviceTheFrameRunsAndDrawsNothing) {
    EXPECT_EQ(renderer->get_width(), 0);
    EXPECT_EQ(renderer->get_height(), 0);
    renderer->set_vsync(false);
    renderer->begin_frame();
    renderer->draw_vertices(4);
    renderer->set_blend_alpha();
    renderer->push_state();
    renderer->pop_state();
    OrvRenderer::Statistics stats;
    // The counters start at 77, so the zeros below show that get_statistics wrote them and did not
    // just leave the structure alone.
    stats.draw_calls = stats.vertex_count = stats.index_count = 77;
    renderer->get_statistics(&stats);
    EXPECT_EQ(stats.draw_calls, 0);
    EXPECT_EQ(stats.vertex_count, 0);
    EXPECT_EQ(stats.index_count, 0);
    // A null structure must be accepted without a crash.
    renderer->get_statistics(nullptr);
    EXPECT_EQ(renderer->present(), 0);
    EXPECT_TRUE(renderer->resize(1024, 768));  // nothing to resize
    EXPECT_EQ(renderer->get_width(), 0);
}

TEST_F(RendererTest, TheScenesImmediateCallsDoNothingWithoutADevice) {
    OrvRenderer::IntermediateRendererConnector* immediate = renderer->get_intermediate_renderer();
    ASSERT_NE(immediate, nullptr);
    unsigned char block[512] = {};
    immediate->begin();
    immediate->set_constant_buffer_1(block);
    immediate->set_constant_buffer_2(block);
    immediate->set_texture(nullptr);
    immediate->set_color(0, 0, 0, 0.5f);
    OrvRenderer::QuadRecord quad;
    quad.width = 1920;
    quad.height = 1080;
    // A rectangle and a triangle are handed over with valid data, so the count of zero at the end
    // comes from the lack of a device and not from empty input.
    immediate->draw_rect(&quad);
    float positions[9] = {};
    OrvRenderer::VertexBlock vertices;
    vertices.positions = positions;
    vertices.count = 3;
    immediate->draw_vertex_block(&vertices);
    immediate->end();
    renderer->get_mesh_renderer()->draw(nullptr);
    OrvRenderer::Statistics stats;
    renderer->get_statistics(&stats);
    EXPECT_EQ(stats.draw_calls, 0);
}

TEST_F(RendererTest, TexturesKeepTheirSizeAndTheirPixelsWhenAsked) {
    OrvRenderer::TextureConnector* texture = renderer->create_texture();
    ASSERT_NE(texture, nullptr);
    // 2 pixels wide, 3 high and 4 bytes each make 24 bytes; a row is 2 * 4 = 12, the third
    // argument of create.
    std::vector<unsigned char> pixels(2 * 3 * 4);
    // Every byte gets its own value from 0 to 23, so a swapped row or a shifted byte fails the
    // comparison.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i);
    ASSERT_TRUE(texture->create(2, 3, 12, pixels.data()));
    EXPECT_EQ(texture->get_width(), 2);
    EXPECT_EQ(texture->get_height(), 3);
    const void* data = nullptr;
    int size = 0;
    ASSERT_TRUE(texture->get_pixels(&data, &size));
    ASSERT_EQ(size, 24);
    EXPECT_EQ(std::memcmp(data, pixels.data(), 24), 0);
    std::vector<unsigned char> replaced(24, 0xAB);
    // The kept copy must follow the upload, although no device receives the pixels.
    EXPECT_EQ(texture->upload_pixels(replaced.data()), 0);
    ASSERT_TRUE(texture->get_pixels(&data, &size));
    EXPECT_EQ(std::memcmp(data, replaced.data(), 24), 0);
    texture->free_cpu_copy();
    // Once the copy is freed, the texture still exists but can no longer give its pixels back.
    EXPECT_FALSE(texture->get_pixels(&data, &size));
    renderer->destroy_texture(texture);

    OrvRenderer::TextureConnector* plain = renderer->create_texture();
    // Created without pixels, so there is no copy to ask for from the start.
    ASSERT_TRUE(plain->create(4, 4, 0, nullptr));
    EXPECT_FALSE(plain->get_pixels(&data, &size));
    EXPECT_EQ(plain->upload_pixels(replaced.data()), 0);
    renderer->destroy_texture(plain);
    renderer->destroy_texture(nullptr);
    renderer->destroy_texture(renderer->get_depth_map());  // the renderer's own: ignored
    // The name ends in .dds, but bytes that are all 0xAB carry no DDS header; the answer is null
    // and there is nothing to destroy.
    EXPECT_EQ(renderer->load_texture(replaced.data(), 24, "a.dds"), nullptr);
    // Meshes are CPU-side until a device uploads them.
    OrvRenderer::MeshConnector* mesh = renderer->create_mesh();
    ASSERT_NE(mesh, nullptr);
    mesh->set_mesh_layout();
    mesh->resize_positions(3);
    EXPECT_EQ(mesh->build_buffers(), mesh);
    // A mesh is given up through its own release, unlike the textures, which go back to the
    // renderer.
    mesh->release();
}

// The library carries its own copy of the report code; its reports still
// reach the sink this program installed (here: standard error, which a death
// test reads), not the library's standard output.
using RendererLibraryDeathTest = ::testing::Test;

TEST_F(RendererLibraryDeathTest, AMissingShaderIsReportedThroughTheProgramsSink) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is anchored at both ends, so the child's standard error must be this one report
    // and nothing else. It leaves open which vertex or pixel shader is looked for first.
    EXPECT_EXIT(
        {
            OrvTestSupport::report_to_standard_error();
            OrvRenderer::RendererInterface holder;  // finds no file
            holder.connector->use_effect("bloom");
        },
        ::testing::ExitedWithCode(1), "^SHADER FILE NOT FOUND shaders/[a-z_]+\\.[vp]s\n$");
}

}  // namespace
