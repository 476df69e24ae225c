// The immediate drawer on the real GPU layer with the engine's own draw
// shaders: batching seen through the statistics and the stream sets, the
// state and transform tables, texture arrays, queue modes, meshes, and
// pictures read back from the back buffer.
#include "IntermediateRenderer.h"
#include "Mesh.h"
#include "OrvRenderer/MeshDrawRecord.h"
#include "RendererFixture.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

namespace {

using namespace RendererTestSupport;
using OrvRenderer::ImmediateVertex;
using OrvRenderer::IntermediateRenderer;
using OrvRenderer::Mesh;
using OrvRenderer::MeshDrawRecord;
using OrvRenderer::QuadRecord;
using OrvRenderer::Statistics;
using OrvRenderer::Texture;

// Helpers shared by the headless tests and the picture tests. Textures made through texture() are
// remembered here and handed back to the renderer in TearDown, before the base fixture's own
// teardown.
class ImmediateRendererBase : public RendererFixture {
protected:
    void TearDown() override {
        for (Texture* t : textures)
            renderer->destroy_texture(t);
        textures.clear();
        RendererFixture::TearDown();
    }
    IntermediateRenderer& drawer() {
        return *static_cast<IntermediateRenderer*>(renderer->get_intermediate_renderer());
    }
    int draw_calls() {
        Statistics s;
        renderer->get_statistics(&s);
        return s.draw_calls;
    }
    // A texture of one colour, made by this renderer.
    Texture* texture(int w, int h, std::uint32_t rgba = 0xFFFFFFFF) {
        // The cast comes first, so the product is worked out in size_t and not in int.
        std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            // Splits a 0xRRGGBBAA word into bytes in the order R, G, B, A: 0x0000FFFF becomes 0,
            // 0, 255, 255, an opaque blue. Debug pixels compare against words of the same order.
            pixels[i] = std::uint8_t(rgba >> 24);
            pixels[i + 1] = std::uint8_t(rgba >> 16);
            pixels[i + 2] = std::uint8_t(rgba >> 8);
            pixels[i + 3] = std::uint8_t(rgba);
        }
        auto* t = static_cast<Texture*>(renderer->create_texture());
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
        // function has to return a pointer.
        EXPECT_TRUE(t->create(w, h, 0, pixels.data()));
        textures.push_back(t);
        return t;
    }
    // Sets position and size and leaves the border and the corner colours at the record's
    // defaults; such a rectangle comes out as six vertices.
    static QuadRecord quad(float x, float y, float w, float h) {
        QuadRecord q;
        q.x = x;
        q.y = y;
        q.width = w;
        q.height = h;
        return q;
    }
    std::vector<Texture*> textures;
};

class ImmediateRenderer : public ImmediateRendererBase {
protected:
    // The target is a 16 x 16 texture turned into a render target and bound before the frame
    // begins, so these tests need no window.
    void SetUp() override {
        ImmediateRendererBase::SetUp();
        ASSERT_TRUE(start(nullptr));
        target = texture(16, 16);
        target->create_render_target(16, 16, 6);
        renderer->bind_single_target(target);
        renderer->begin_frame();
    }
    Texture* target = nullptr;
};

TEST_F(ImmediateRenderer, LoadMakesFourSetsCamerasAndZeroTables) {
    IntermediateRenderer& d = drawer();
    ASSERT_TRUE(d.is_loaded());
    for (int set = 0; set < 4; ++set)
        EXPECT_EQ(d.vertex_count(set), 0u);
    // The screen camera maps the virtual screen's corners to the clip corners.
    const OrvMath::Matrix& vp = d.get_screen_camera().view_projection;
    // Virtual y runs down and clip y runs up, so the origin lands at (-1, 1) and (1920, 1080) at
    // (1, -1).
    OrvMath::Vector3 top_left = OrvMath::transform_coord(OrvMath::Vector3{0, 0, 0}, vp);
    OrvMath::Vector3 bottom_right = OrvMath::transform_coord(OrvMath::Vector3{1920, 1080, 0}, vp);
    EXPECT_FLOAT_EQ(top_left.x, -1);
    EXPECT_FLOAT_EQ(top_left.y, 1);
    EXPECT_FLOAT_EQ(bottom_right.x, 1);
    EXPECT_FLOAT_EQ(bottom_right.y, -1);
    EXPECT_FLOAT_EQ(d.get_world_camera().zoom, 500);
    // A zoom of 500 shows 500 units to each side of the centre, so x is scaled by 2 / 1000.
    EXPECT_FLOAT_EQ(d.get_world_camera().projection.m[0][0], 2.0f / 1000);
    EXPECT_EQ(d.get_state_table().index, 0);
    EXPECT_EQ(d.get_transform_table().entries[0].m[0], 1.0f);  // the identity at start
    Ref<Buffer> b6;
    renderer->get_context()->ps_get_constant_buffers(6, 1, &b6);
    EXPECT_TRUE(b6);  // the time block
}

TEST_F(ImmediateRenderer, TwoColouredRectanglesAreOneDrawWithMaterialsZeroAndOne) {
    IntermediateRenderer& d = drawer();
    d.begin();
    QuadRecord q = quad(0, 0, 10, 10);
    d.set_color(1, 0, 0, 1);
    d.draw_rect(&q);
    d.set_color(0, 1, 0, 1);
    d.draw_rect(&q);
    // A vertex carries indices into the state and transform tables instead of the values
    // themselves. That is why a change of colour between two rectangles does not break the batch.
    std::vector<ImmediateVertex> v = d.vertices(0);
    ASSERT_EQ(v.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(v[i].material_id, i < 6 ? 0 : 1);
        EXPECT_EQ(v[i].model_id, 0);
    }
    EXPECT_EQ(d.get_state_table().entries[0].color[0], 1.0f);
    EXPECT_EQ(d.get_state_table().entries[1].color[1], 1.0f);
    // Nothing is drawn while shapes are queued; end() sends the whole set in one call and empties
    // it.
    EXPECT_EQ(draw_calls(), 0);
    d.end();
    EXPECT_EQ(draw_calls(), 1);
    EXPECT_EQ(d.vertex_count(0), 0u);
}

TEST_F(ImmediateRenderer, SquareTexturesOfOneSizeShareAnArrayAndOthersFlushAndBindAlone) {
    IntermediateRenderer& d = drawer();
    Texture* a = texture(64, 64);
    Texture* b = texture(64, 64);
    Texture* wide = texture(64, 32);
    d.begin();
    d.set_texture(a);
    d.draw_texture(0, 0, 10, 10);
    d.set_texture(b);
    d.draw_texture(0, 0, 10, 10);
    EXPECT_EQ(draw_calls(), 0);  // no flush between the two
    // Both textures are square and 64 wide, so they become slices 0 and 1 of the array kept under
    // the key 64. The slice is part of the state entry, which lets one draw use both pictures.
    EXPECT_EQ(d.get_state_table().entries[0].slice, 0.0f);
    EXPECT_EQ(d.get_state_table().entries[1].slice, 1.0f);
    EXPECT_EQ(d.get_state_table().entries[1].amount, 1.0f);
    ASSERT_EQ(d.get_texture_arrays().count(64), 1u);
    EXPECT_EQ(d.get_bound_resource(), d.get_texture_arrays().at(64).get());
    // 64 x 32 is not square, so it cannot join an array. Another resource has to be bound, and the
    // queued vertices still need the old one.
    d.set_texture(wide);
    EXPECT_EQ(draw_calls(), 1);  // the pending rectangles drew first
    EXPECT_EQ(d.get_bound_resource(), static_cast<OrvRenderer::ShaderResource*>(wide));
    EXPECT_EQ(d.get_state_table().current().slice, 0.0f);
    // Taking the texture away sets the amount to zero and leaves the binding alone, so it costs no
    // flush.
    d.set_texture(nullptr);
    EXPECT_EQ(d.get_state_table().current().amount, 0.0f);
    EXPECT_EQ(d.get_bound_resource(), static_cast<OrvRenderer::ShaderResource*>(wide));  // stays bound
    d.end();
}

TEST_F(ImmediateRenderer, ATextureMadeAfterTheBoundOneWasDestroyedIsBound) {
    IntermediateRenderer& d = drawer();
    d.begin();
    // Not made through texture(), because the test destroys it itself and TearDown would destroy
    // it a second time.
    auto* first = static_cast<Texture*>(renderer->create_texture());
    std::vector<std::uint8_t> pixels(64 * 32 * 4, 0xFF);
    ASSERT_TRUE(first->create(64, 32, 0, pixels.data()));
    d.set_texture(first);
    // The drawer last bound this address. If it compared bare pointers, a new texture at the same
    // address would pass for the bound one and its view would never be set.
    renderer->destroy_texture(first);
    Texture* second = texture(64, 32);  // often at the freed address
    d.set_texture(second);
    // Asks the context and not the drawer's own record, since the record is the thing that could
    // be out of date.
    Ref<ShaderResourceView> bound;
    renderer->get_context()->ps_get_shader_resources(0, 1, &bound);
    EXPECT_EQ(bound.get(), second->get_resource_view());
    d.end();
}

TEST_F(ImmediateRenderer, The33rdTextureOfOneSizeIsBoundAlone) {
    IntermediateRenderer& d = drawer();
    d.begin();
    // Fills the 32 slices of the array for size 8. The next texture of that size has no slice left
    // and is bound by itself, although it is square.
    for (int i = 0; i < 32; ++i)
        d.set_texture(texture(8, 8));
    EXPECT_EQ(d.get_texture_arrays().at(8)->get_count(), 32);
    Texture* extra = texture(8, 8);
    d.set_texture(extra);
    EXPECT_EQ(d.get_bound_resource(), static_cast<OrvRenderer::ShaderResource*>(extra));
    d.end();
}

TEST_F(ImmediateRenderer, The257thColourFlushesAndDrawingGoesOnAtIndexZero) {
    IntermediateRenderer& d = drawer();
    d.begin();
    for (int i = 0; i < 256; ++i) {
        // Each colour differs from the one before and is used by a shape, so it takes an entry of
        // its own. A colour set before anything was drawn goes into entry 0, so 256 colours end at
        // index 255.
        d.set_color(float(i) / 255.0f, 0, 0, 1);
        d.draw_texture(0, 0, 1, 1);
    }
    EXPECT_EQ(d.get_state_table().index, 255);
    EXPECT_EQ(draw_calls(), 0);
    // The table is full, and its entries are still needed by the queued vertices. They are drawn
    // first, and then the new colour is written to entry 0.
    d.set_color(0, 0, 1, 1);
    EXPECT_EQ(draw_calls(), 1);
    EXPECT_EQ(d.get_state_table().index, 0);
    EXPECT_EQ(d.get_state_table().entries[0].color[2], 1.0f);
    d.draw_texture(0, 0, 1, 1);
    std::vector<ImmediateVertex> v = d.vertices(0);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].material_id, 0);
    d.end();
}

TEST_F(ImmediateRenderer, The129thTransformFlushesAndDrawingGoesOnAtIndexZero) {
    IntermediateRenderer& d = drawer();
    d.begin();
    for (int i = 0; i < 128; ++i) {
        // As with the colours, each matrix is followed by a shape. The 128 transforms fill entries
        // 0 to 127 without a draw.
        OrvMath::Matrix m = OrvMath::translation(float(i), 0, 0);
        d.set_transform(m.data());
        d.draw_texture(0, 0, 1, 1);
    }
    EXPECT_EQ(d.get_transform_table().index, 127);
    // Stored transposed: the translation in the fourth column.
    EXPECT_EQ(d.get_transform_table().entries[127].m[3], 127.0f);
    EXPECT_EQ(draw_calls(), 0);
    OrvMath::Matrix last = OrvMath::translation(500, 0, 0);
    // The 129th transform finds no free entry: the queue is drawn and the matrix becomes entry 0,
    // so the next shape's model_id is 0.
    d.set_transform(last.data());
    EXPECT_EQ(draw_calls(), 1);
    EXPECT_EQ(d.get_transform_table().index, 0);
    EXPECT_EQ(d.get_transform_table().entries[0].m[3], 500.0f);
    d.draw_texture(0, 0, 1, 1);
    EXPECT_EQ(d.vertices(0)[0].model_id, 0);
    d.end();
}

// Drawing queued outside any frame (a game's step while nobody sees the
// window) is dropped whole, drawn by nobody; what is drawn after it starts
// from the tables' first entries.
TEST_F(ImmediateRenderer, DroppedDrawingIsNeitherKeptNorDrawn) {
    // There is no begin() before the shapes below; they pile up as a step outside a frame would
    // leave them.
    IntermediateRenderer& d = drawer();
    QuadRecord q = quad(0, 0, 10, 10);
    for (int i = 0; i < 3; ++i) {
        // A different blue each time, so the state table has moved past entry 0 by the time the
        // queue is dropped.
        d.set_color(1, 0, static_cast<float>(i), 1);
        d.draw_rect(&q);
    }
    d.set_queue_mode(2);
    d.draw_line(0, 0, 0, 1, 1, 0);
    d.set_queue_mode(0);
    // Three rectangles of six vertices in set 0; the line queued in mode 2 went to set 3.
    EXPECT_EQ(d.vertex_count(0), 18u);
    EXPECT_EQ(d.vertex_count(3), 2u);
    d.drop_queued();
    for (int set = 0; set < 4; ++set)
        EXPECT_EQ(d.vertex_count(set), 0u) << set;
    EXPECT_EQ(d.get_state_table().index, 0);
    EXPECT_EQ(draw_calls(), 0);
    d.begin();
    // No colour is set after the drop. The last one, (1, 0, 2, 1), has to be carried into entry 0
    // or this rectangle would be drawn with a stale or empty entry.
    d.draw_rect(&q);
    const std::vector<ImmediateVertex> v = d.vertices(0);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].material_id, 0);
    EXPECT_EQ(d.get_state_table().entries[0].color[2], 2.0f);  // the colour set last still holds
    d.end();
    EXPECT_EQ(draw_calls(), 1);
}

TEST_F(ImmediateRenderer, QueueTwoIsDiscardedByEndAndDrawnByFlush) {
    IntermediateRenderer& d = drawer();
    d.begin();
    d.set_queue_mode(2);
    d.draw_texture(0, 0, 1, 1);
    d.draw_line(0, 0, 0, 1, 1, 0);
    EXPECT_EQ(d.vertex_count(2), 6u);
    EXPECT_EQ(d.vertex_count(3), 2u);
    d.set_queue_mode(0);
    // Mode 2 shapes need an explicit flush. Without one, end() empties sets 2 and 3 and the draw
    // count stays at zero.
    d.end();
    EXPECT_EQ(draw_calls(), 0);
    EXPECT_EQ(d.vertex_count(2), 0u);
    EXPECT_EQ(d.vertex_count(3), 0u);

    d.begin();
    d.set_queue_mode(2);
    d.draw_texture(0, 0, 1, 1);
    d.draw_line(0, 0, 0, 1, 1, 0);
    // The same shapes as above, but flushed before end(): now they are drawn.
    d.flush();
    EXPECT_EQ(draw_calls(), 2);  // the triangle set and the line set
    EXPECT_EQ(d.vertex_count(2), 0u);
    d.end();
    // The test left the mode at 2, so the zero here is the drawer's own doing.
    EXPECT_EQ(d.get_queue_mode(), 0);
}

TEST_F(ImmediateRenderer, QueueModesAreClampedAndOneCountsAsZero) {
    IntermediateRenderer& d = drawer();
    // Pairs of the mode asked for and the mode that results: values above 2 become 2, negative
    // ones 0, and 1 is taken as 0.
    const int cases[][2] = {{7, 2}, {-1, 0}, {1, 0}, {2, 2}, {0, 0}};
    for (const auto& c : cases) {
        d.set_queue_mode(c[0]);
        EXPECT_EQ(d.get_queue_mode(), c[1]) << c[0];
    }
    // In what was mode 1 lines would have gone to the second triangle set.
    d.set_queue_mode(1);
    // With 1 counting as 0, the line goes to set 1 and the triangles go to set 0.
    d.draw_line(0, 0, 0, 1, 0, 0);
    d.draw_texture(0, 0, 1, 1);
    EXPECT_EQ(d.vertex_count(1), 2u);
    EXPECT_EQ(d.vertex_count(0), 6u);
    d.set_queue_mode(0);
    d.flush();
}

TEST_F(ImmediateRenderer, LinesInQueueTwoAfterTrianglesInQueueZeroLandInSetThree) {
    IntermediateRenderer& d = drawer();
    d.begin();
    d.draw_texture(0, 0, 1, 1);
    d.set_queue_mode(2);
    // The set is the queue mode, plus one for lines: 2 + 1 = 3. Set 1, the lines of mode 0, stays
    // empty.
    d.draw_line(0, 0, 0, 1, 0, 0);
    EXPECT_EQ(d.vertex_count(0), 6u);
    EXPECT_EQ(d.vertex_count(3), 2u);
    EXPECT_EQ(d.vertex_count(1), 0u);
    d.set_queue_mode(0);
    d.end();
}

TEST_F(ImmediateRenderer, PopStateFlushesFirst) {
    IntermediateRenderer& d = drawer();
    d.begin();
    renderer->push_state();
    d.draw_texture(0, 0, 1, 1);
    // The queued shape belongs to the state in force when it was queued, and the pop is about to
    // replace that state. It is therefore drawn before the snapshot comes back.
    renderer->pop_state();
    EXPECT_EQ(draw_calls(), 1);
    EXPECT_EQ(d.vertex_count(0), 0u);
    d.end();
}

TEST_F(ImmediateRenderer, DrawMeshDrawsWithTheCurrentTransformAndKeepsTheBatchState) {
    IntermediateRenderer& d = drawer();
    auto* mesh = static_cast<Mesh*>(renderer->create_mesh());
    mesh->set_mesh_layout();
    const float p[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    mesh->append_positions(p, 3);
    // Normals, texture coordinates and bytes get the same length as the three positions.
    mesh->resize_normals(3);
    mesh->resize_texcoords(3);
    mesh->resize_bytes(3);
    for (unsigned i : {0u, 1u, 2u})
        mesh->add_index(i);
    mesh->build_buffers();
    MeshDrawRecord record;
    record.mesh = mesh;
    record.index_count = 3;
    record.vertex_count = 3;

    d.begin();
    d.set_color(0.5f, 0.5f, 0.5f, 1);
    OrvMath::Matrix m = OrvMath::translation(3, 0, 0);
    d.set_transform(m.data());
    d.draw_texture(0, 0, 1, 1);
    // Shader and constant buffer are noted before the mesh draw, which needs its own, so that the
    // checks below can tell whether the drawer put them back.
    Ref<OrvGpu::VertexShader> before;
    renderer->get_context()->vs_get_shader(&before);
    Ref<Buffer> before_b0;
    renderer->get_context()->vs_get_constant_buffers(0, 1, &before_b0);
    d.draw_mesh(&record);
    EXPECT_EQ(draw_calls(), 2);  // the pending rectangle, then the mesh
    Statistics s;
    renderer->get_statistics(&s);
    // Six from the rectangle and three from the mesh.
    EXPECT_EQ(s.index_count, 6 + 3);
    Ref<OrvGpu::VertexShader> after;
    renderer->get_context()->vs_get_shader(&after);
    Ref<Buffer> after_b0;
    renderer->get_context()->vs_get_constant_buffers(0, 1, &after_b0);
    EXPECT_EQ(after.get(), before.get());        // the draw shaders again
    EXPECT_EQ(after_b0.get(), before_b0.get());  // the transform table again
    // The mesh draw may have changed the texture binding, so the drawer's record is emptied. With
    // no resource on record the next set_texture cannot mistake its texture for one already bound.
    EXPECT_EQ(d.get_bound_resource(), nullptr);
    // Colour and transform outlive the mesh draw; a shape queued after it would still be grey and
    // moved by 3.
    EXPECT_EQ(d.get_state_table().current().color[0], 0.5f);
    EXPECT_EQ(d.get_transform_table().current().m[3], 3.0f);
    d.end();
    mesh->release();
}

TEST_F(ImmediateRenderer, DrawModelReadsThirtyTwoBitIndicesAndOnlyWholeTrianglesInRange) {
    IntermediateRenderer& d = drawer();
    auto* mesh = static_cast<Mesh*>(renderer->create_mesh());
    mesh->set_mesh_layout();
    // More vertices than a 16-bit index can name, which is what makes the mesh keep 32-bit
    // indices. Values up to 70000 are exact in a float, so the checks below can compare for
    // equality.
    const int vertices = 70000;
    auto* positions = static_cast<float*>(mesh->resize_positions(vertices));
    auto* texcoords = static_cast<float*>(mesh->resize_texcoords(vertices));
    mesh->resize_normals(vertices);
    for (int i = 0; i < vertices; ++i) {
        positions[i * 3] = float(i);
        texcoords[i * 2 + 1] = float(i) * 0.5f;
    }
    std::vector<std::uint32_t> indices(vertices);
    for (int i = 0; i < vertices; ++i)
        indices[i] = std::uint32_t(vertices - 1 - i);
    // Index 3 is the first corner of the second triangle; one corner out of range leaves out the
    // whole triangle.
    indices[3] = vertices + 5;                                 // the second triangle names a vertex past the arrays
    mesh->set_indices32(indices.data(), int(indices.size()));  // 70000 is not a multiple of 3
    ASSERT_EQ(mesh->get_index_width(), 32);
    MeshDrawRecord record;
    record.mesh = mesh;
    d.set_draw_model(&record);
    d.set_draw_model(nullptr);  // keeps the model
    d.draw_model();
    std::vector<ImmediateVertex> v = d.vertices(0);
    // 70000 / 3 gives 23333 whole triangles, and the spare index is ignored. Less the bad triangle
    // that is 23332 * 3 = 69996 vertices.
    ASSERT_EQ(v.size(), std::size_t(vertices / 3 - 1) * 3);
    EXPECT_EQ(v[0].position[0], float(vertices - 1));
    EXPECT_EQ(v[2].position[0], float(vertices - 3));
    // The fourth vertex comes from index 6, since 3 to 5 were skipped: 69999 - 6 = 69993.
    EXPECT_EQ(v[3].position[0], float(vertices - 7));  // the second triangle was left out
    EXPECT_EQ(v[3].texcoord[1], float(vertices - 7) * 0.5f);
    // The mesh was given no colours, yet its vertices come out with full alpha.
    EXPECT_EQ(v[3].color[3], 1.0f);
    d.flush();
    mesh->release();
    d.draw_model();  // a destroyed mesh is never read
    EXPECT_EQ(d.vertex_count(0), 0u);
}

TEST_F(ImmediateRenderer, ScissorValuesAreTruncated) {
    IntermediateRenderer& d = drawer();
    // The arguments are edges, not a position and a size. The cut goes towards zero, so 10.99
    // becomes 10 and -0.5 becomes 0 where a floor would give -1.
    d.set_scissor_rect(1.9f, 2.5f, 10.99f, -0.5f);
    std::uint32_t count = 1;
    Rect r;
    renderer->get_context()->rs_get_scissor_rects(&count, &r);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, 2);
    EXPECT_EQ(r.right, 10);
    EXPECT_EQ(r.bottom, 0);
}

TEST_F(ImmediateRenderer, ShaderTimeCountsFromTheProcessStart) {
    IntermediateRenderer& d = drawer();
    d.begin();
    float first = d.get_time();
    EXPECT_GT(first, 0.0f);
    // The bound of an hour would catch a clock that counts from some far earlier moment and not
    // from the start of the process.
    EXPECT_LT(first, 3600.0f);
    d.end();
}

// Pictures on the back buffer of a 196 x 112 window: 192 x 108, a tenth of
// the virtual screen in each direction.
class ImmediatePicture : public ImmediateRendererBase {
protected:
    // Draws to the back buffer itself: no target is bound, unlike in the headless fixture. The
    // width is checked at once, because the pixel coordinates in these tests rest on ten virtual
    // units to a pixel.
    void SetUp() override {
        ImmediateRendererBase::SetUp();
        ASSERT_TRUE(start(open_window(196, 112)));
        ASSERT_EQ(renderer->get_width(), 192);
        renderer->begin_frame();
    }
    Debug::Pixels back_buffer() { return Debug::read_pixels(renderer->get_back_buffer().get_resource()); }
};

TEST_F(ImmediatePicture, RectangleTileAndLineCoverTheirPixels) {
    IntermediateRenderer& d = drawer();
    Texture* blue = texture(4, 4, 0x0000FFFF);
    d.begin();
    d.set_color(1, 0, 0, 1);
    // 100 / 10 = 10 is the first column and (100 + 400) / 10 = 50 the first one past the
    // rectangle. The checks look at both sides of that edge.
    QuadRecord red = quad(100, 100, 400, 200);  // pixels 10..49 x 10..29
    d.draw_rect(&red);
    d.set_color(1, 1, 1, 1);
    d.set_texture(blue);
    d.draw_tile(1000, 500, 300, 200, 0, 0, 1, 1);  // pixels 100..129 x 50..69
    d.set_texture(nullptr);
    d.set_color(0, 1, 0, 1);
    // 905 / 10 = 90.5 is the middle of row 90, so the line cannot fall into a neighbouring row
    // through rounding.
    d.draw_line(0, 905, 0, 1920, 905, 0);  // row 90
    d.end();
    Debug::Pixels p = back_buffer();
    ASSERT_EQ(p.width, 192u);
    ASSERT_EQ(p.height, 108u);
    EXPECT_EQ(p.at(10, 10), 0xFF0000FFu);
    EXPECT_EQ(p.at(49, 29), 0xFF0000FFu);
    // The shift drops the alpha byte: outside the shapes the colour must be black, whatever alpha
    // the background has.
    EXPECT_EQ(p.at(9, 10) >> 8, 0u);
    EXPECT_EQ(p.at(50, 20) >> 8, 0u);
    EXPECT_EQ(p.at(30, 30) >> 8, 0u);
    EXPECT_EQ(p.at(100, 50), 0x0000FFFFu);
    EXPECT_EQ(p.at(129, 69), 0x0000FFFFu);
    EXPECT_EQ(p.at(130, 60) >> 8, 0u);
    EXPECT_EQ(p.at(5, 90), 0x00FF00FFu);
    EXPECT_EQ(p.at(150, 90), 0x00FF00FFu);
    EXPECT_EQ(p.at(150, 89) >> 8, 0u);
    EXPECT_EQ(p.at(150, 91) >> 8, 0u);
}

TEST_F(ImmediatePicture, TexturesOfOneArrayKeepTheirOwnPicturesInOneDraw) {
    IntermediateRenderer& d = drawer();
    Texture* red = texture(16, 16, 0xFF0000FF);
    Texture* green = texture(16, 16, 0x00FF00FF);
    d.begin();
    d.set_color(1, 1, 1, 1);
    d.set_texture(red);
    // 200 units are 20 pixels, so the red picture covers columns 0 to 19 and the green one,
    // starting at 300, columns 30 to 49.
    d.draw_texture(0, 0, 200, 200);
    d.set_texture(green);
    d.draw_texture(300, 0, 200, 200);
    d.end();
    // One draw for both shows that each shape took its slice through its own state entry and not
    // through a new binding.
    EXPECT_EQ(draw_calls(), 1);
    Debug::Pixels p = back_buffer();
    EXPECT_EQ(p.at(10, 10), 0xFF0000FFu);
    EXPECT_EQ(p.at(40, 10), 0x00FF00FFu);
}

TEST_F(ImmediatePicture, RenderTargetSwitchDrawsPendingShapesFirstAndTransformsMoveShapes) {
    IntermediateRenderer& d = drawer();
    Texture* side = texture(8, 8);
    side->create_render_target(8, 8, 6);
    d.begin();
    d.set_render_target(side);
    d.set_color(1, 1, 1, 1);
    // Covers the whole virtual screen, and so the whole 8 x 8 target. If it were still queued when
    // the target changes, it would paint the back buffer white instead.
    d.draw_texture(0, 0, 1920, 1080);
    d.set_render_target(nullptr);  // the pending quad goes to the side target first
    d.set_color(0, 0, 1, 1);
    OrvMath::Matrix m = OrvMath::translation(1000, 0, 0);
    d.set_transform(m.data());
    d.draw_texture(0, 0, 100, 100);  // pixels 100..109 x 0..9
    d.end();
    Debug::Pixels s = Debug::read_pixels(side->get_resource());
    EXPECT_EQ(s.at(4, 4), 0xFFFFFFFFu);
    Debug::Pixels p = back_buffer();
    EXPECT_EQ(p.at(105, 5), 0x0000FFFFu);
    // Without the transform the blue square would have covered this pixel.
    EXPECT_EQ(p.at(5, 5) >> 8, 0u);
}

// t0 changed behind the drawer's back (a pop_state putting back what the
// snapshot had, another drawer binding its own texture there, as the mesh
// drawer does) never leaves a textured shape drawing that other texture:
// for a texture of a shared array and one bound alone.
TEST_F(ImmediatePicture, ATextureSetAgainAfterT0ChangedBehindTheDrawerIsTheOneDrawn) {
    IntermediateRenderer& d = drawer();
    struct Case {
        // A label for the trace and the steps to run between begin() and end(): a is the texture
        // that must show, other the one that gets onto t0 by another way.
        const char* what;
        std::function<void(Texture* a, Texture* other)> run;
    };
    auto draw = [&] { d.draw_texture(0, 0, 400, 400); };  // pixels 0..39 x 0..39
    const Case shapes[] = {
        {"a pop_state restores the other at t0",
         [&](Texture* a, Texture* other) {
             // other is on t0 when the snapshot is taken, so the pop brings it back. By then the
             // drawer has bound a, and the second set_texture(a) must not be skipped as a repeat.
             other->bind_resource(0, 0);
             renderer->push_state();
             d.set_texture(a);
             renderer->pop_state();
             d.set_texture(a);
             draw();
         }},
        {"another drawer binds the other at t0",
         [&](Texture* a, Texture* other) {
             d.set_texture(a);
             // This binding does not go through the drawer, so a record of the last texture it set
             // would still name a.
             other->bind_resource(0, 0);
             d.set_texture(a);
             draw();
         }},
        {"the other is bound after the shape was queued",
         [&](Texture* a, Texture* other) {
             d.set_texture(a);
             draw();
             // No set_texture follows here. The shape is still queued when t0 changes, so the
             // right texture has to be bound again when end() draws it.
             other->bind_resource(0, 0);
         }},
    };
    // 16 x 16 is square and goes into a shared array; 16 x 8 is bound alone. The two take
    // different ways to t0, so each case runs with both.
    for (const auto& [width, height] : {std::pair{16, 16}, std::pair{16, 8}}) {
        for (const Case& c : shapes) {
            SCOPED_TRACE(std::string(c.what) + (width == height ? ", in an array" : ", alone"));
            Texture* red = texture(width, height, 0xFF0000FF);
            Texture* blue = texture(width, height, 0x0000FFFF);
            d.begin();
            d.set_color(1, 1, 1, 1);
            c.run(red, blue);
            d.end();
            EXPECT_EQ(back_buffer().at(20, 20), 0xFF0000FFu);
        }
    }
}

// Plain shapes never sample the last texture: not after set_texture(none)
// and a texture alpha, not in a frame after one that ended textured.
TEST_F(ImmediatePicture, AnUntexturedStateDrawsNoTextureWhateverWasBoundBefore) {
    IntermediateRenderer& d = drawer();
    Texture* blue = texture(4, 4, 0x0000FFFF);
    d.begin();
    d.set_color(1, 1, 1, 1);
    d.set_texture(blue);
    d.draw_texture(0, 0, 100, 100);
    d.set_texture(nullptr);
    // An alpha set while there is no texture must not switch texturing on again.
    d.set_texture_alpha(1);
    d.set_color(1, 0, 0, 1);
    QuadRecord left = quad(200, 0, 400, 400);  // pixels 20..59 x 0..39
    d.draw_rect(&left);
    d.set_color(1, 1, 1, 1);
    // Leaves the drawer in a textured state as the frame ends, with no shape using it.
    d.set_texture(blue);
    d.end();
    d.begin();  // the state of the last frame was textured
    // No set_texture(nullptr) in this frame: begin() itself has to start without a texture, or the
    // rectangle would sample the blue one.
    d.set_color(1, 0, 0, 1);
    QuadRecord right = quad(1000, 0, 400, 400);  // pixels 100..139 x 0..39
    d.draw_rect(&right);
    d.end();
    Debug::Pixels p = back_buffer();
    EXPECT_EQ(p.at(5, 5), 0x0000FFFFu);
    EXPECT_EQ(p.at(40, 20), 0xFF0000FFu);
    EXPECT_EQ(p.at(120, 20), 0xFF0000FFu);
}

// The scissor is read when a batch is drawn: each change draws the shapes
// queued before it under the setting they were queued with.
TEST_F(ImmediatePicture, ShapesAreClippedByTheScissorInForceWhenTheyWereQueued) {
    IntermediateRenderer& d = drawer();
    d.begin();
    QuadRecord whole = quad(0, 0, 1920, 1080);
    // Goes through the renderer and not the drawer, and still has to act on what the drawer has
    // queued.
    renderer->set_scissor_enable(true);
    // The scissor counts target pixels, not virtual units: 50 is column 50 and not column 5.
    d.set_scissor_rect(0, 0, 50, 50);
    d.set_color(1, 0, 0, 1);
    d.draw_rect(&whole);
    // The red shape is still queued here. It is drawn before the rectangle moves, or it would show
    // up in the green region and be missing from its own.
    d.set_scissor_rect(100, 0, 150, 50);
    d.set_color(0, 1, 0, 1);
    d.draw_rect(&whole);
    // Draws the green shape first; with the scissor already off it would cover the whole picture.
    renderer->set_scissor_enable(false);
    d.set_color(0, 0, 1, 1);
    QuadRecord bottom = quad(0, 800, 1920, 280);  // rows 80..107
    d.draw_rect(&bottom);
    d.end();
    Debug::Pixels p = back_buffer();
    EXPECT_EQ(p.at(25, 25), 0xFF0000FFu);
    EXPECT_EQ(p.at(125, 25), 0x00FF00FFu);
    // This pixel lies between the two scissor regions, and the next one below the first of them;
    // neither may be touched.
    EXPECT_EQ(p.at(75, 25) >> 8, 0u);
    EXPECT_EQ(p.at(25, 60) >> 8, 0u);
    EXPECT_EQ(p.at(5, 90), 0x0000FFFFu);
    EXPECT_EQ(p.at(180, 100), 0x0000FFFFu);
}

}  // namespace

namespace {

using namespace RendererTestSupport;

TEST(ImmediateRendererDeathTest, DrawShaderWithoutCodeEndsTheProcessWithCode1) {
    // In this style the child process runs the test program again from its start instead of going
    // on from a fork, which suits a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The shader source is replaced by text that cannot compile, and initialize() has to end the
    // process with code 1. The exit with 0 after it turns a normal return into a failure of this
    // test.
    EXPECT_EXIT(
        {
            MemoryFiles files;
            add_core_shaders(files);
            files.files["shaders/draw.ps"] = "this is not a shader";
            OrvRenderer::Renderer renderer(&files);
            OrvRenderer::WindowDescription headless;
            renderer.initialize(&headless);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
