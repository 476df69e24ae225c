// Meshes and the mesh drawer on a headless device: stream layouts, index
// widths, uploads, ray picks and bounds; draws read back with test shaders
// served as the drawer's own.
#include "Mesh.h"
#include "OrvRenderer/MeshDrawRecord.h"
#include "RendererFixture.h"

#include <cmath>
#include <limits>

namespace {

using namespace RendererTestSupport;
using OrvMath::Matrix;
using OrvRenderer::Mesh;
using OrvRenderer::MeshDrawRecord;
using OrvRenderer::Texture;

// Starts the renderer with a null handle, so no window is opened. Each test releases the meshes it
// made while the renderer still lives, because the base teardown destroys the renderer and then
// expects a live object count of zero.
class MeshTestBase : public RendererFixture {
protected:
    void SetUp() override {
        RendererFixture::SetUp();
        ASSERT_TRUE(start(nullptr));
    }
    Mesh* make() { return static_cast<Mesh*>(renderer->create_mesh()); }
};

class MeshStreams : public MeshTestBase {};

TEST_F(MeshStreams, StandardLayoutsHaveTheirStrides) {
    Mesh* mesh = make();
    mesh->set_mesh_layout();
    // Stream order is positions, normals, texcoords, bytes: three floats, three floats, two floats
    // and one byte per vertex. Two positions therefore take 2 * 12 = 24 bytes.
    EXPECT_EQ(mesh->get_strides(), (std::vector<std::uint32_t>{12, 12, 8, 1}));
    mesh->resize_positions(2);
    EXPECT_EQ(mesh->get_streams()[0]->data.size(), 24u);
    EXPECT_EQ(mesh->get_vertex_count(), 2);
    // Streams are sized independently: three bytes here beside two positions. The returned pointer
    // is the start of the stream's data.
    void* resized = mesh->resize_bytes(3);
    EXPECT_EQ(resized, mesh->get_bytes());
    EXPECT_EQ(mesh->get_streams()[3]->data.size(), 3u);
    Mesh* particles = make();
    particles->set_particle_layout();
    EXPECT_EQ(particles->get_strides(), (std::vector<std::uint32_t>{24, 4, 32, 4}));
    Mesh* lights = make();
    lights->set_point_light_layout();
    EXPECT_EQ(lights->get_strides(), (std::vector<std::uint32_t>{20}));
    for (Mesh* m : {mesh, particles, lights})
        m->release();
}

TEST_F(MeshStreams, The65536thIndexWidensAndKeepsEveryValue) {
    Mesh* mesh = make();
    // Values 0 to 65534 fill 65535 entries, the last count that still keeps 16-bit storage.
    for (unsigned i = 0; i < 65535; ++i)
        mesh->add_index(i);
    EXPECT_EQ(mesh->get_index_width(), 16);
    // The value 7 would fit in 16 bits, so it is the count reaching 65536 that widens the list.
    mesh->add_index(7);
    // Fatal checks, because the cast below reads the data as 32-bit values and would misread a
    // list that had stayed narrow.
    ASSERT_EQ(mesh->get_index_width(), 32);
    ASSERT_EQ(mesh->get_count(), 65536);
    auto* values = static_cast<const std::uint32_t*>(mesh->get_index_data());
    EXPECT_EQ(values[0], 0u);
    EXPECT_EQ(values[65534], 65534u);
    EXPECT_EQ(values[65535], 7u);
    Mesh* other = make();
    other->add_index(1);
    other->add_index(70000);  // a value that does not fit widens at once
    EXPECT_EQ(other->get_index_width(), 32);
    EXPECT_EQ(static_cast<const std::uint32_t*>(other->get_index_data())[1], 70000u);
    mesh->release();
    other->release();
}

TEST_F(MeshStreams, ThirtyTwoBitIndicesStayThirtyTwoOnlyWhenAValueNeedsIt) {
    Mesh* mesh = make();
    const std::uint32_t big[3] = {70000, 70000, 70000};
    mesh->set_indices32(big, 3);
    EXPECT_EQ(mesh->get_index_width(), 32);
    EXPECT_EQ(static_cast<const std::uint32_t*>(mesh->get_index_data())[2], 70000u);
    // 65535 is the largest value 16 bits can hold, so this list pins the exact limit. It also
    // replaces the earlier one, which shows that the width can go back down from 32.
    const std::uint32_t small[3] = {0, 65535, 2};
    mesh->set_indices32(small, 3);
    EXPECT_EQ(mesh->get_index_width(), 16);
    EXPECT_EQ(static_cast<const std::uint16_t*>(mesh->get_index_data())[1], 65535);
    mesh->release();
}

TEST_F(MeshStreams, GrownStreamGetsABufferOfTheNewSize) {
    Mesh* mesh = make();
    mesh->set_mesh_layout();
    mesh->resize_positions(3);
    mesh->add_index(0);
    mesh->build_buffers();
    ASSERT_TRUE(mesh->get_streams()[0]->buffer);
    // Three vertices of 12 bytes make 36; five make 60 below. A second build that kept the first
    // buffer would still report 36.
    EXPECT_EQ(mesh->get_streams()[0]->buffer->get_desc().byte_width, 36u);
    mesh->resize_positions(5);
    mesh->build_buffers();
    EXPECT_EQ(mesh->get_streams()[0]->buffer->get_desc().byte_width, 60u);
    EXPECT_TRUE(mesh->get_layout().layout);
    mesh->release();
}

TEST_F(MeshStreams, AppendOfNothingOrOutsideTheListGivesNull) {
    Mesh* mesh = make();
    mesh->set_mesh_layout();
    mesh->resize_positions(2);
    // No elements, a stream past the four of the layout, and a negative stream. Each gives null,
    // and the vertex count must stay at 2.
    EXPECT_EQ(mesh->append_elements(0, 0), nullptr);
    EXPECT_EQ(mesh->append_elements(9, 2), nullptr);
    EXPECT_EQ(mesh->append_elements(-1, 2), nullptr);
    EXPECT_EQ(mesh->get_vertex_count(), 2);
    auto* added = static_cast<float*>(mesh->append_elements(0, 1));
    ASSERT_NE(added, nullptr);
    // The new element starts after two vertices of three floats, at float 6. The base pointer is
    // fetched again after the append rather than kept from before it.
    EXPECT_EQ(added, mesh->get_positions() + 6);
    const float normals[6] = {0, 1, 0, 0, 1, 0};
    mesh->append_normals(normals, 2);
    // Float 4 is the y of the second normal, so both appended normals have to be in place.
    EXPECT_EQ(mesh->get_normals()[4], 1.0f);
    mesh->release();
}

// A mesh of the mesh layout from positions and 16-bit indices.
Mesh* filled(Mesh* mesh, const std::vector<float>& positions, const std::vector<std::uint16_t>& indices) {
    // The layout comes first because it creates the streams that the following calls fill.
    // Positions hold three floats per vertex, hence the division by 3.
    mesh->set_mesh_layout();
    mesh->append_positions(positions.data(), static_cast<int>(positions.size() / 3));
    // The other three streams get the same vertex count but no values from here; the test shaders
    // compute their output from the position alone.
    mesh->resize_normals(static_cast<int>(positions.size() / 3));
    mesh->resize_texcoords(static_cast<int>(positions.size() / 3));
    mesh->resize_bytes(static_cast<int>(positions.size() / 3));
    mesh->set_indices16(indices.data(), static_cast<int>(indices.size()));
    return mesh;
}

TEST_F(MeshStreams, BoundsAreZeroUntilComputedAndFollowTheIndexedVertices) {
    Mesh* mesh = filled(make(), {-3, 1, 2, -1, -2, 5, -2, 0, 0, 100, 100, 100}, {0, 1, 2});
    OrvMath::AxisAlignedBox box;
    mesh->get_bounds(&box);
    EXPECT_EQ(box.max.x, 0.0f);
    // All indexed x values are negative (-3, -1, -2), so a maximum that started from 0 would give
    // 0 instead of -1.
    mesh->compute_bounds();
    mesh->get_bounds(&box);
    EXPECT_EQ(box.min.x, -3.0f);
    EXPECT_EQ(box.max.x, -1.0f);  // vertex 3 is named by no index
    EXPECT_EQ(box.max.z, 5.0f);
    // The position stays at 0 and does not become the middle of the box, which would be -2 in x.
    EXPECT_EQ(box.position.x, 0.0f);
    mesh->release();
}

TEST_F(MeshStreams, RayThroughTwoTrianglesReportsTheNearer) {
    // The triangle at z = 5 comes first in the index list and the one at z = 2 second, so stopping
    // at the first hit would report 5.
    Mesh* mesh = filled(make(), {-1, -1, 5, 1, -1, 5, 0, 1, 5, -1, -1, 2, 1, -1, 2, 0, 1, 2}, {0, 1, 2, 3, 4, 5});
    OrvMath::IntersectResult hit;
    ASSERT_TRUE(mesh->intersect_ray(OrvMath::Ray({0, 0, 0}, {0, 0, 1}), &hit));
    EXPECT_FLOAT_EQ(hit.distance, 2.0f);
    // This ray runs parallel to both triangles and misses. A miss on a mesh with triangles resets
    // the distance to the largest float.
    EXPECT_FALSE(mesh->intersect_ray(OrvMath::Ray({0, 0, 0}, {0, 1, 0}), &hit));
    EXPECT_EQ(hit.distance, std::numeric_limits<float>::max());
    Mesh* empty = make();
    // A marker value: a mesh without triangles returns false and leaves the caller's result
    // untouched, unlike the miss above.
    hit.distance = 7;
    EXPECT_FALSE(empty->intersect_ray(OrvMath::Ray({0, 0, 0}, {0, 0, 1}), &hit));
    EXPECT_EQ(hit.distance, 7.0f);
    mesh->release();
    empty->release();
}

TEST_F(MeshStreams, ShortAndOutOfRangeIndexListsAreSafe) {
    // 7 indices: two whole triangles; the last names vertex 1000 of 4.
    Mesh* mesh = filled(make(), {-1, -1, 5, 1, -1, 5, 0, 1, 5, 0, 0, 1}, {0, 1, 2, 0, 1, 1000, 3});
    OrvMath::IntersectResult hit;
    // Triangle 0, 1, 2 is hit at distance 5. Triangle 0, 1, 1000 has to be passed over, and the
    // seventh index starts no whole triangle.
    EXPECT_TRUE(mesh->intersect_ray(OrvMath::Ray({0, 0, 0}, {0, 0, 1}), &hit));
    EXPECT_FLOAT_EQ(hit.distance, 5.0f);
    mesh->compute_bounds();
    OrvMath::AxisAlignedBox box;
    mesh->get_bounds(&box);
    // The bounds go through single indices, not whole triangles: the leftover index 3 names the
    // vertex at z = 1 and sets the minimum, while index 1000 adds nothing.
    EXPECT_EQ(box.min.z, 1.0f);
    EXPECT_EQ(box.max.z, 5.0f);
    mesh->release();
}

TEST_F(MeshStreams, StreamIdOutsideTheListStopsTheProgram) {
    // This style runs the test again from its start in a new process instead of continuing in a
    // forked copy, which matters when the parent may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Mesh* mesh = make();
    // No layout has been set, so the stream list is empty and even id 0 is out of range. The
    // statements run in a child process, so the mesh here can still be released. The parentheses
    // are escaped because the expected message is a regular expression.
    EXPECT_DEATH(mesh->resize_stream(3, 1), "id < streams.size\\(\\)");
    EXPECT_DEATH(mesh->add_element(0, "x", Formats::r32_float), "id < streams.size\\(\\)");
    mesh->release();
}

TEST_F(MeshStreams, StreamSetHasSixDynamicBuffersOfTheirSizes) {
    OrvRenderer::VertexStreamSet set(*renderer, 4);
    ASSERT_EQ(set.list.size(), 6u);
    const std::uint32_t sizes[] = {12000, 8000, 16000, 12000, 4000, 4000};
    for (std::size_t i = 0; i < 6; ++i) {
        ASSERT_TRUE(set.list[i]->buffer);
        EXPECT_EQ(set.list[i]->buffer->get_desc().byte_width, sizes[i]);
        EXPECT_EQ(set.list[i]->buffer->get_desc().usage, Usage::dynamic);
        // The buffers come from the constructor at full size, with no vertex data held on the CPU
        // side and no build call.
        EXPECT_TRUE(set.list[i]->data.empty());
    }
    EXPECT_EQ(set.list[4]->layout.elements[0].name, "Model_ID");
}

// The drawer's shaders replaced by ones that show what it uploaded: red =
// the several-matrix flag, green = the first parameter, blue = the material's
// blue, drawn with palette entry 44 when the flag is set.
const char* const kTestVs = R"(
cbuffer Draw : register(b0) { float4 d0; float4 d1; };  // flag at byte 0, parameters from byte 4
cbuffer Matrices : register(b1) { float4x4 world[45]; };
struct I { float3 p : Position; float3 n : Normal; float2 t : Texcoord; uint i : TransformIndex; };
struct O { float4 pos : SV_Position; float4 col : COLOR0; };
O main(I input)
{
    O o;
    int multi = asint(d0.x);
    o.pos = mul(float4(input.p, 1), world[multi != 0 ? 44 : 0]);
    o.col = float4(multi != 0 ? 1 : 0, d0.y, 0, 1);
    return o;
}
)";
// Red and green pass through from the vertex shader; blue is read from the pixel stage's own b1,
// which is separate from the vertex stage's b1 holding the matrices.
const char* const kTestPs = R"(
cbuffer Material : register(b1) { float4 color; };
float4 main(float4 pos : SV_Position, float4 col : COLOR0) : SV_Target { return float4(col.r, col.g, color.b, 1); }
)";

// Draws one quad into an 8 by 8 target through the renderer's mesh drawer and checks pixels, bound
// state or statistics. The record is shared by the draws of a test, so a field set for one draw
// still holds for the next.
class MeshRenderer : public MeshTestBase {
protected:
    void SetUp() override {
        // Stored before the base setup starts the renderer, so that any read of these paths from
        // then on gets the test sources.
        files.files["shaders/mesh_normal.vs"] = kTestVs;
        files.files["shaders/mesh_normal.ps"] = kTestPs;
        MeshTestBase::SetUp();
        target = std::make_unique<Texture>(renderer.get());
        target->create_render_target(8, 8, 6);
        // A square over the middle half, counter-clockwise on screen.
        quad = filled(make(), {-0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f, 0.5f, 0.5f, 0.5f, -0.5f, 0.5f, 0.5f},
                      {0, 1, 2, 0, 2, 3});
        quad->build_buffers();
        renderer->use_effect("mesh@normal");  // the drawer binds no shaders of its own
        record.mesh = quad;
        record.index_count = 6;
        record.vertex_count = 4;
    }
    void TearDown() override {
        // The mesh and the target must go before the base teardown, which destroys the renderer
        // they belong to and then counts live objects.
        quad->release();
        target.reset();
        MeshTestBase::TearDown();
    }
    // Clearing first means the pixels show this draw alone; a skipped record leaves them at 0.
    // State bound by the drawer stays on the context for the caller to inspect.
    Debug::Pixels draw() {
        target->clear();
        renderer->bind_single_target(target.get());
        renderer->get_mesh_renderer()->draw(&record);
        return Debug::read_pixels(target->get_resource());
    }

    std::unique_ptr<Texture> target;
    Mesh* quad = nullptr;
    MeshDrawRecord record;
};

// A negative factor mirrors its axis, and zero factors collapse the geometry so that nothing is
// covered.
Matrix scale(float x, float y, float z) {
    Matrix m = Matrix::identity();
    m.m[0][0] = x;
    m.m[1][1] = y;
    m.m[2][2] = z;
    return m;
}

TEST_F(MeshRenderer, OneMatrixCoversTheMiddleWithTheDefaultMaterial) {
    record.params[0] = 1.0f;
    Debug::Pixels p = draw();
    // Pixels are packed with red in the top byte and alpha in the lowest. The quad spans -0.5 to
    // 0.5, which is pixels 2 to 5 of 8, so (2, 2) is inside while (1, 1) and (6, 6) are not.
    EXPECT_EQ(p.at(4, 4), 0x00FF00FFu);  // no flag, parameter 1, default blue 0
    EXPECT_EQ(p.at(2, 2), 0x00FF00FFu);
    EXPECT_EQ(p.at(1, 1), 0u);
    EXPECT_EQ(p.at(6, 6), 0u);
    // The third float is blue. Green stays at full from the parameter set above, giving 00 FF FF
    // FF.
    const float material[16] = {0, 0, 1, 1};
    record.color = material;
    EXPECT_EQ(draw().at(4, 4), 0x00FFFFFFu);
}

TEST_F(MeshRenderer, MatrixCountZeroIsOneAndSixtyUploadsFortyFive) {
    std::vector<Matrix> matrices(60, scale(0, 0, 0));
    matrices[0] = Matrix::identity();
    record.matrices = matrices.data();
    // A count of 0 still draws with the first matrix and leaves the flag clear, so red is 0.
    record.matrix_count = 0;
    EXPECT_EQ(draw().at(4, 4), 0x000000FFu);
    // Entry 0 now collapses the quad and entry 44 doubles it to the whole target, so covered
    // corners prove that the last palette entry arrived. The count of 60 has to be cut to the 45
    // the shader's array holds.
    matrices[0] = scale(0, 0, 0);
    matrices[44] = scale(2, 2, 1);
    record.matrix_count = 60;
    Debug::Pixels p = draw();
    EXPECT_EQ(p.at(0, 0), 0xFF0000FFu);  // flag set, drawn by the 45th matrix
    EXPECT_EQ(p.at(7, 7), 0xFF0000FFu);
}

TEST_F(MeshRenderer, OneNegativeAxisFlipsTheWindingTwoDoNot) {
    struct Case {
        // The sign of the product of the three factors decides: one negative axis reverses the
        // winding on screen, two amount to a half turn and keep it. The front face setting must
        // follow, or culling would remove the mirrored quad.
        Matrix m;
        bool front_ccw;
    } cases[] = {{Matrix::identity(), true}, {scale(-1, 1, 1), false}, {scale(-1, -1, 1), true}};
    renderer->set_cull_mode(3);  // back faces culled
    for (const Case& c : cases) {
        record.matrices = &c.m;
        // Only alpha is tested: the pixel shader writes 1 and the clear leaves 0, so 0xFF means
        // the quad was drawn.
        EXPECT_EQ(draw().at(4, 4) & 0xFF, 0xFFu) << "mirrored parts stay visible";
        Ref<RasterizerState> state;
        renderer->get_context()->rs_get_state(&state);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->get_desc().front_counter_clockwise, c.front_ccw);
        EXPECT_EQ(state->get_desc().cull_mode, Cull::back);
    }
}

TEST_F(MeshRenderer, TexturesTakeTheSlotsAfterTheFirstTexturesViews) {
    Texture* a = static_cast<Texture*>(renderer->create_texture());
    Texture* b = static_cast<Texture*>(renderer->create_texture());
    Texture* group = static_cast<Texture*>(renderer->create_texture());
    Texture* second = static_cast<Texture*>(renderer->create_texture());
    a->create_render_target(2, 2, 6);
    b->create_render_target(2, 2, 6);
    // The group has no image of its own size; it stands for the two attached targets and so
    // supplies two views.
    group->create_render_target(0, 0, 4);
    group->attach_target(a);
    group->attach_target(b);
    std::vector<std::uint8_t> pixels(16, 255);
    second->create(2, 2, 0, pixels.data());
    Ref<ShaderResourceView> views[3];

    // With no first texture, the second one moves down to slot 0.
    record.texture1 = second;
    draw();
    renderer->get_context()->ps_get_shader_resources(0, 1, views);
    EXPECT_EQ(views[0].get(), second->get_resource_view());

    // The group's two views take slots 0 and 1, which pushes the second texture to slot 2.
    record.texture0 = group;
    draw();
    renderer->get_context()->ps_get_shader_resources(0, 3, views);
    EXPECT_EQ(views[0].get(), a->get_resource_view());
    EXPECT_EQ(views[1].get(), b->get_resource_view());
    EXPECT_EQ(views[2].get(), second->get_resource_view());
    // The record still points at two of these textures, so no draw may follow.
    for (Texture* t : {a, b, group, second})
        renderer->destroy_texture(t);
}

TEST_F(MeshRenderer, TopologyBitsAndSkippedRecords) {
    record.flags = OrvRenderer::MESH_DRAW_VISIBLE | OrvRenderer::MESH_DRAW_TRIANGLE_STRIP;
    draw();
    EXPECT_EQ(renderer->get_context()->ia_get_primitive_topology(), Topology::triangle_strip);
    record.flags = OrvRenderer::MESH_DRAW_VISIBLE | OrvRenderer::MESH_DRAW_POINT_LIST;
    draw();
    EXPECT_EQ(renderer->get_context()->ia_get_primitive_topology(), Topology::point_list);

    // Resets the statistics, so the two draws above do not count towards the zero expected below.
    renderer->begin_frame();
    record.flags = OrvRenderer::MESH_DRAW_TRIANGLE_LIST;  // bit 0 clear
    draw();
    // A record with no mesh set and a null record are both skipped without counting as draw calls.
    MeshDrawRecord none;
    renderer->get_mesh_renderer()->draw(&none);
    renderer->get_mesh_renderer()->draw(nullptr);
    OrvRenderer::Statistics s;
    renderer->get_statistics(&s);
    EXPECT_EQ(s.draw_calls, 0);
    // The visible bit alone, with no topology bit, is enough to draw. The statistics then match
    // the record's 6 indices and 4 vertices.
    record.flags = OrvRenderer::MESH_DRAW_VISIBLE;
    draw();
    renderer->get_statistics(&s);
    EXPECT_EQ(s.draw_calls, 1);
    EXPECT_EQ(s.index_count, 6);
    EXPECT_EQ(s.vertex_count, 4);
}

TEST_F(MeshRenderer, MeshOfAnotherRendererIsNeverReadThrough) {
    // It is built on the same renderer, so that link alone does not make a mesh drawable. The
    // record keeps the quad's counts of 6 and 4, so a zero count is not what stops the draw.
    Mesh stranger(*renderer);  // not made by create_mesh
    record.mesh = &stranger;
    renderer->begin_frame();
    draw();
    OrvRenderer::Statistics s;
    renderer->get_statistics(&s);
    EXPECT_EQ(s.draw_calls, 0);
}

}  // namespace
