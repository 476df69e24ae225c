// Renderables, mesh models, the built-in models, the OSM loader and model
// instances on the real renderer (a headless device), the real factory and
// the real file system on a temporary folder.
#include "../support/CoreShaders.h"
#include "ResourceTestSupport.h"

#include "ReportCapture.h"
#include "WorldEngine.h"

#include "core/Holders.h"
#include "core/IdentityMatrix.h"
#include "draw/Renderable.h"
#include "render/RenderPipeline.h"
#include "resource/BuiltinModels.h"
#include "resource/MeshModel.h"
#include "resource/MeshModelLoader_OSM.h"
#include "resource/ModelInstance.h"
#include "resource/Texture.h"
#include "resource/animation/Armature.h"

#include "OrvRenderer/MeshConnector.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace {

using namespace ResourceTests;

// Reads the whole file as raw bytes. A file that can't be opened gives an empty string instead of
// an error, so a wrong path shows up only later, when something uses the content.
std::string source_file(const std::string& path) {
    std::ifstream in(std::string(ORV_SOURCE_DIR) + "/" + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The suites below are aliases of this one class, so each group of tests has its own suite name
// while sharing the same set-up. Each test gets a fresh engine, renderer, pipeline and pair of
// registered loaders.
class ModelFixture : public ResourceFactoryTest {
protected:
    void SetUp() override {
        ResourceFactoryTest::SetUp();
        // The shaders are copied into the test's folder before the engine is made and the device
        // initialised, so they are in place by the time either could look for them.
        for (const char* name : OrvTestSupport::kCoreShaderFiles)
            write(name, source_file(std::string("content/core/") + name));
        // The renderer and the pipeline an engine makes over the folder; the
        // models load through the suite's own factory.
        OrvTestSupport::WorldParts parts;
        parts.file_system = fs;
        parts.renderer = parts.pipeline = true;
        engine = std::make_unique<OrvTestSupport::WorldEngine>(std::move(parts));
        // The test takes its own share of the renderer, because it has to outlive the engine in
        // TearDown.
        renderer = engine->get_systems().renderer->shared_from_this();
        pipeline = engine->share(engine->get_systems().render_pipeline);
        OrvRenderer::WindowDescription headless;
        // A fatal failure here leaves SetUp at once, and the test body is then skipped, so no test
        // runs on a device that failed to start.
        ASSERT_TRUE(renderer->connector->initialize(&headless));
        // One loader class serves two kinds of key: "name@Model", which names a model without a
        // file, and a path ending in "osm".
        for (const char* key : {"Model", "osm"})
            ASSERT_TRUE(factory->add_loader(key, false, std::make_shared<MeshModelLoader_OSM>(renderer)));
    }
    // The order matters. The pipeline and the engine go first, then the base class cleans up, and
    // the renderer is let go last, so whatever the base class still releases finds the renderer
    // alive.
    void TearDown() override {
        pipeline.reset();
        engine.reset();
        ResourceFactoryTest::TearDown();
        renderer.reset();
    }

    // Null means either that the factory gave nothing or that the resource is no MeshModel. With
    // the default mode the model is freed when its last user leaves, so a test that reads the
    // model after that must ask for Persistent.
    MeshModel* model(const std::string& key, std::uint32_t mode = ResourceMode::Normal) {
        return dynamic_cast<MeshModel*>(factory->get_resource(key, ResourceOptions(mode)));
    }
    // The caller owns the mesh. It has to be released by hand unless it is put into a model's mesh
    // list.
    OrvRenderer::MeshConnector* new_mesh() {
        OrvRenderer::MeshConnector* mesh = renderer->connector->create_mesh();
        mesh->set_mesh_layout();
        return mesh;
    }
    // Starting a frame resets the count, so the result covers only what the given function drew,
    // and calls can follow one another in a test without adding up.
    int draws_of(const std::function<void()>& drawing) {
        renderer->connector->begin_frame();
        drawing();
        OrvRenderer::Statistics statistics;
        renderer->connector->get_statistics(&statistics);
        return statistics.draw_calls;
    }
    // A triangle list over the given corners, all of them used.
    static void fill(OrvRenderer::MeshConnector* mesh, const std::vector<float>& positions,
                     const std::vector<std::uint32_t>& indices) {
        // Three floats make one vertex, so nine floats are passed on as three vertices.
        mesh->append_positions(positions.data(), static_cast<int>(positions.size() / 3));
        mesh->set_indices32(indices.data(), static_cast<int>(indices.size()));
        mesh->build_buffers();
        // Without this step the mesh would have no bounds, and a model's box is merged only from
        // meshes that have them.
        mesh->compute_bounds();
    }

    std::unique_ptr<OrvTestSupport::WorldEngine> engine;
    // Also handed to loaders and to models made by hand, which need it without going through the
    // engine.
    std::shared_ptr<OrvEngine::Renderer> renderer;
    std::shared_ptr<RenderPipeline> pipeline;
};

// ---- Renderable ----------------------------------------------------------

using RenderableTest = ModelFixture;

// Answers a fixed index list of a width the renderer never makes.
class WideIndexMesh final : public OrvRenderer::MeshConnector {
public:
    int add_stream(const char*, unsigned) override { return -1; }
    void* resize_stream(int, int) override { return nullptr; }
    MeshConnector* build_buffers() override { return this; }
    void release() override {}
    void set_mesh_layout() override {}
    void set_particle_layout() override {}
    void set_point_light_layout() override {}
    void* resize_positions(int) override { return nullptr; }
    void* resize_normals(int) override { return nullptr; }
    void* resize_texcoords(int) override { return nullptr; }
    void* resize_bytes(int) override { return nullptr; }
    void* append_elements(int, int) override { return nullptr; }
    void add_index(unsigned) override {}
    void append_positions(const void*, int) override {}
    void append_normals(const void*, int) override {}
    void append_texcoords(const void*, int) override {}
    void append_bytes(const void*, int) override {}
    int get_vertex_count() override { return 0; }
    float* get_positions() override { return nullptr; }
    float* get_normals() override { return nullptr; }
    float* get_texcoords() override { return nullptr; }
    std::uint8_t* get_bytes() override { return nullptr; }
    int get_count() override { return 4; }
    int get_index_width() override { return width; }
    const void* get_index_data() override { return values; }
    void set_indices16(const std::uint16_t*, int) override {}
    void set_indices32(const std::uint32_t*, int) override {}
    bool intersect_ray(const OrvMath::Ray&, OrvMath::IntersectResult*) override { return false; }
    void compute_bounds() override {}
    OrvMath::AxisAlignedBox* get_bounds(OrvMath::AxisAlignedBox* out) override { return out; }

    // Public so that a test can switch the reported width while the index data stays the same.
    int width = 8;
    // Three distinct values, chosen so that a wrong element size shows. 70000 is 0x11170, so on a
    // little-endian machine the first four bytes are 0x70, 0x11, 0x01 and 0x00, and the first four
    // 16-bit halves are 0x1170, 1, 5 and 0. Either misreading would count four vertices, not
    // three.
    std::uint32_t values[4] = {70000, 5, 70000, 6};
};

TEST_F(RenderableTest, IndexRangeCountsTheDistinctVerticesInsideTheList) {
    OrvRenderer::MeshConnector* narrow = new_mesh();
    const std::uint16_t six[] = {0, 1, 2, 2, 1, 3};
    narrow->set_indices16(six, 6);
    OrvRenderer::MeshConnector* wide = new_mesh();
    // 70000 is above 65535, so the list needs 32-bit indices. It repeats, which leaves two
    // distinct vertices among three indices.
    const std::uint32_t large[] = {70000, 0, 70000};
    wide->set_indices32(large, 3);
    ASSERT_EQ(wide->get_index_width(), 32);
    WideIndexMesh odd;

    // Worked on the narrow list 0, 1, 2, 2, 1, 3: the range 3+3 reads 2, 1, 3 and gives three
    // vertices. The range 4+10 reads only 1 and 3 before the list ends and gives two. The range
    // 10+5 starts past the end and gives none.
    struct Case {
        OrvRenderer::MeshConnector* mesh;
        std::uint32_t first, count, vertices;
    } cases[] = {
        {narrow, 0, 6, 4},  {narrow, 0, 0, 0}, {narrow, 3, 3, 3}, {narrow, 4, 10, 2},  // cut at the end
        {narrow, 10, 5, 0}, {wide, 0, 3, 2},   {&odd, 0, 4, 3},                        // width 8 reads 32 bits
    };
    for (const Case& c : cases) {
        Renderable r;
        r.draw.mesh = c.mesh;
        // A value no case expects, so even an expected count of 0 proves that the call wrote the
        // field.
        r.draw.vertex_count = 99;
        r.set_index_range(c.first, c.count);
        EXPECT_EQ(r.draw.first_index, c.first);
        // The requested count is stored as given, even where the list is shorter: the range 4+10
        // keeps an index count of 10 although only two indices were there to look at.
        EXPECT_EQ(r.draw.index_count, c.count);
        EXPECT_EQ(r.draw.vertex_count, c.vertices) << c.first << "+" << c.count;
    }
    // The same data under the ordinary width of 32 must give the same three vertices as the odd
    // width did.
    odd.width = 32;
    Renderable r;
    r.draw.mesh = &odd;
    r.set_index_range(0, 4);
    EXPECT_EQ(r.draw.vertex_count, 3u);

    // Without a mesh there is no index list to count, so the range is stored but the earlier
    // vertex count of 7 stays.
    Renderable meshless;
    meshless.draw.vertex_count = 7;
    meshless.set_index_range(1, 2);
    EXPECT_EQ(meshless.draw.first_index, 1u);
    EXPECT_EQ(meshless.draw.index_count, 2u);
    EXPECT_EQ(meshless.draw.vertex_count, 7u);
    // No model ever took these meshes, so nothing else would release them.
    narrow->release();
    wide->release();
}

TEST_F(RenderableTest, NewOnesShareTheIdentityAndCopiesKeepMaterialIndexAndCallback) {
    Renderable a, b;
    // These compare addresses: untouched renderables point at one shared identity matrix and hold
    // no copy of it.
    EXPECT_EQ(a.draw.matrices, b.draw.matrices);
    EXPECT_EQ(a.draw.matrices, shared_identity_matrix());
    EXPECT_EQ(*a.draw.matrices, Matrix::identity());
    EXPECT_EQ(a.material_index, 0);
    EXPECT_EQ(a.draw.mesh, nullptr);
    EXPECT_EQ(a.draw.flags, OrvRenderer::MESH_DRAW_VISIBLE);
    EXPECT_FALSE(a.immediate);

    int calls = 0;
    // The index is a single byte, so 300 wraps to 300 - 256 = 44, the value both copies must
    // carry.
    a.material_index = static_cast<std::uint8_t>(300);
    // Setting a callback by hand also switches the renderable to immediate, which bind_render does
    // not do.
    a.set_render_callback([&calls](DrawPass*) { ++calls; });
    EXPECT_TRUE(a.immediate);
    // Copy construction and assignment are checked separately. The lambda holds the counter by
    // reference, so a call through either copy raises the same number, giving 2.
    Renderable copy(a);
    Renderable assigned;
    assigned = a;
    EXPECT_EQ(copy.material_index, 44);
    EXPECT_EQ(assigned.material_index, 44);
    copy.render_callback(nullptr);
    assigned.render_callback(nullptr);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(copy.immediate);
}

TEST_F(RenderableTest, RenderDrawsItsRecordThroughThePipelinesMeshDrawer) {
    OrvRenderer::MeshConnector* mesh = new_mesh();
    fill(mesh, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    Renderable r;
    r.draw.mesh = mesh;
    r.set_index_range(0, 3);
    // Installs a callback that draws the renderable's own record, so calling it with the pipeline
    // below yields one draw.
    r.bind_render();
    EXPECT_FALSE(r.immediate);
    EXPECT_EQ(r.draw.color, nullptr);  // the drawer's default block
    EXPECT_EQ(draws_of([&] { r.render_callback(pipeline.get()); }), 1);

    Renderable hidden = r;
    hidden.draw.flags &= ~OrvRenderer::MESH_DRAW_VISIBLE;
    Renderable empty;
    // Three reasons to draw nothing: the visible flag is cleared, there is no mesh, or there is no
    // pipeline.
    EXPECT_EQ(draws_of([&] {
                  hidden.render(pipeline.get());
                  empty.render(pipeline.get());
                  r.render(nullptr);
              }),
              0);
    RenderPipeline without_renderer(nullptr);
    EXPECT_EQ(without_renderer.get_mesh_renderer(), nullptr);
    // No draws are counted here. The call only has to return when the pipeline has no mesh drawer.
    r.render(&without_renderer);

    MaterialRecord material;
    EXPECT_EQ(material.color[3], 0.0f);
    EXPECT_EQ(material.uv_scale[0], 1.0f);
    EXPECT_EQ(material.uv_scale[1], 1.0f);
    // The draw record keeps a pointer to the material's data, not a copy, so the material must
    // live as long as the renderable draws with it.
    r.set_material(&material);
    EXPECT_EQ(r.draw.color, material.data());
    mesh->release();
}

// ---- MeshModel -----------------------------------------------------------

using MeshModelTest = ModelFixture;

TEST_F(MeshModelTest, RemoveUserOfANonUserStillRunsTheFreeCheck) {
    MeshModel* shown = model("shown@Model");
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(shown->is_ready());
    // The id is saved while the model is alive. If the model were freed, its pointer could no
    // longer be read, but the factory can still be asked for the id.
    const std::uint32_t id = shown->id;
    ModelInstance user, stranger;
    user.set_model(shown);
    // The stranger was never registered, so the list still holds the real user and the model
    // stays.
    shown->remove_user(&stranger);
    ASSERT_EQ(factory->find_resource_by_id(id), shown);
    ASSERT_EQ(shown->users.size(), 1u);

    MeshModel* lonely = model("lonely@Model");
    const std::uint32_t lonely_id = lonely->id;
    lonely->remove_user(&stranger);  // nobody shows it: freed
    EXPECT_EQ(factory->find_resource_by_id(lonely_id), nullptr);
}

TEST_F(MeshModelTest, LastUserOfAPersistentModelLeavesItRegistered) {
    MeshModel* kept = model("kept@Model", ResourceMode::Persistent);
    ASSERT_NE(kept, nullptr);
    {
        // The inner scope ends the instance's life, and its destructor takes it off the model's
        // user list. That makes it the last user to leave.
        ModelInstance user;
        user.set_model(kept);
    }
    EXPECT_EQ(factory->find_resource_by_id(kept->id), kept);
    EXPECT_TRUE(kept->users.empty());

    MeshModel* passing = model("passing@Model");
    const std::uint32_t passing_id = passing->id;
    {
        ModelInstance user;
        user.set_model(passing);
    }
    EXPECT_EQ(factory->find_resource_by_id(passing_id), nullptr);
}

TEST_F(MeshModelTest, UnloadLeavesEveryInstanceWithoutRenderables) {
    MeshModel* shown = model("shown@Model", ResourceMode::Persistent);
    ModelInstance a, b;
    a.set_model(shown);
    b.set_model(shown);
    // A model loaded by name starts with one empty part, so each instance starts with one
    // renderable that unloading can take away.
    ASSERT_EQ(a.renderables.size(), 1u);
    shown->unload();
    EXPECT_TRUE(shown->meshes.empty());
    EXPECT_TRUE(a.renderables.empty());
    EXPECT_TRUE(b.renderables.empty());
    // Rebuilding from a model that has no parts left must also give an empty list, not bring old
    // renderables back.
    b.rebuild();
    EXPECT_TRUE(b.renderables.empty());
}

TEST_F(MeshModelTest, TakeOverMovesTheMeshesWithoutReleasingThem) {
    MeshModel* target = model("target@Model", ResourceMode::Persistent);
    MeshModel* source = model("source@Model", ResourceMode::Persistent);
    build_plane_model(source, 2, 2);
    // Remembered before the move, so that the test can show the very same mesh arrives in the
    // target.
    OrvRenderer::MeshConnector* moved = source->meshes.at(0);
    ModelInstance user;
    user.set_model(target);
    int rebuilt = 0;
    // Installed after set_model, so the counter covers only what take_over causes.
    user.rebuild_callback = [&rebuilt] { ++rebuilt; };

    target->take_over(*source);
    EXPECT_EQ(rebuilt, 1);  // its own parts went first
    ASSERT_EQ(target->meshes.size(), 1u);
    EXPECT_EQ(target->meshes[0], moved);
    EXPECT_EQ(target->parts.at(0).draw.mesh, moved);
    EXPECT_TRUE(source->meshes.empty());
    EXPECT_TRUE(source->parts.empty());
    EXPECT_EQ(moved->get_count(), 6);  // alive: AddressSanitizer watches
    // The one rebuild so far came from dropping the old parts, so the instance is told again here,
    // and only then does its renderable point at the moved mesh.
    target->notify_users();
    EXPECT_EQ(user.renderables.at(0).draw.mesh, moved);
}

TEST_F(MeshModelTest, TheBoxMergesTheMeshesThatHaveBounds) {
    // Made by hand, outside the factory, so the renderer has to be set here. The model gets meshes
    // but no parts, which shows that the box comes from the mesh list.
    auto made = std::make_shared<MeshModel>();
    made->renderer = renderer;
    OrvRenderer::MeshConnector* right = new_mesh();
    fill(right, {6, 1, 1, 8, 2, 1, 7, 3, 4}, {0, 1, 2});
    OrvRenderer::MeshConnector* empty = new_mesh();  // no indices, no bounds
    made->meshes = {right, empty};
    made->on_loaded();
    EXPECT_EQ(made->bounds.min, Vector3(6, 1, 1));  // not pulled to the origin
    EXPECT_EQ(made->bounds.max, Vector3(8, 3, 4));

    OrvRenderer::MeshConnector* left = new_mesh();
    fill(left, {-2, -1, 0, 0, 0, 0, 1, 1, 2}, {0, 1, 2});
    made->meshes.push_back(left);
    made->on_loaded();
    EXPECT_EQ(made->bounds.min, Vector3(-2, -1, 0));
    EXPECT_EQ(made->bounds.max, Vector3(8, 3, 4));
    // From the corners (-2, -1, 0) and (8, 3, 4): the centre is half their sum, (3, 1, 2), and the
    // half extents are half their difference, (5, 2, 2).
    EXPECT_EQ(made->bounds.position, Vector3(3, 1, 2));  // centre
    EXPECT_EQ(made->bounds.spare, Vector3(5, 2, 2));     // half extents
    made->on_loaded();                                   // finishing again keeps it
    EXPECT_EQ(made->bounds.min, Vector3(-2, -1, 0));
    EXPECT_EQ(made->bounds.max, Vector3(8, 3, 4));
}

TEST_F(MeshModelTest, AModelDyingUnderItsInstancesLeavesThemWithoutIt) {
    MeshModel* shown = model("shown@Model");
    ModelInstance user;
    user.set_model(shown);
    // A model in the normal mode can be freed while an instance still shows it. The pointer in
    // shown is dead afterwards, so only the instance is examined.
    ASSERT_TRUE(factory->free_resource(shown));  // a script's free
    EXPECT_EQ(user.model, nullptr);
    EXPECT_TRUE(user.renderables.empty());
}

// ---- Built-in models -----------------------------------------------------

using BuiltinModelTest = ModelFixture;

TEST_F(BuiltinModelTest, SphereRingsAndCounts) {
    build_builtin_models(*factory);
    MeshModel* sphere = model("Sphere@Model");
    ASSERT_NE(sphere, nullptr);
    OrvRenderer::MeshConnector* mesh = sphere->parts.at(0).draw.mesh;
    // 272 vertices are 17 rings of 16, from pole to pole. 1536 indices are 16 bands of 16 quads
    // with six indices each.
    ASSERT_EQ(mesh->get_vertex_count(), 272);
    ASSERT_EQ(mesh->get_count(), 1536);
    EXPECT_EQ(sphere->parts[0].draw.index_count, 1536u);
    const float* p = mesh->get_positions();
    for (int k = 0; k < 16; ++k) {
        const float* top = p + 3 * k;
        // The last ring starts at vertex 16 * 16 = 256. Each pole is a full ring of 16 vertices at
        // the same point, not a single vertex.
        const float* bottom = p + 3 * (256 + k);
        EXPECT_NEAR(top[0], 0, 1e-4);
        EXPECT_NEAR(top[1], 100, 1e-4);
        EXPECT_NEAR(top[2], 0, 1e-4);
        EXPECT_NEAR(bottom[0], 0, 0.01);
        EXPECT_NEAR(bottom[1], -100, 1e-3);
        EXPECT_NEAR(bottom[2], 0, 0.01);
    }
    const float* uv = mesh->get_texcoords();
    // Two floats per vertex. The poles are the delicate spots, since x and z are both zero there
    // and leave no direction around the axis.
    for (int i = 0; i < 272 * 2; ++i)
        ASSERT_FALSE(std::isnan(uv[i])) << i;
    EXPECT_EQ(uv[0], 0.5f);  // the pole
    EXPECT_NEAR(sphere->bounds.max.y, 100, 1e-3);
    EXPECT_NEAR(sphere->bounds.min.y, -100, 1e-3);
}

TEST_F(BuiltinModelTest, PlaneAndSpriteCornersAndIndices) {
    build_builtin_models(*factory);
    // The plane lies flat at y = 0 and is centred on the origin, 100 units on a side. The sprite
    // stands upright at z = 0 with one corner on the origin and sides of one unit.
    struct Case {
        const char* key;
        std::vector<float> positions;
        std::vector<std::uint16_t> indices;
    } cases[] = {
        {"Plane@Model", {-50, 0, -50, 50, 0, -50, 50, 0, 50, -50, 0, 50}, {0, 1, 2, 2, 3, 0}},
        {"Sprite@Model", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 3, 1, 1, 3, 2}},
    };
    for (const Case& c : cases) {
        MeshModel* made = model(c.key);
        ASSERT_NE(made, nullptr) << c.key;
        OrvRenderer::MeshConnector* mesh = made->parts.at(0).draw.mesh;
        ASSERT_EQ(mesh->get_vertex_count(), 4);
        EXPECT_EQ(std::vector<float>(mesh->get_positions(), mesh->get_positions() + 12), c.positions) << c.key;
        // Has to hold before the cast below, which reads the index data as 16-bit values.
        ASSERT_EQ(mesh->get_index_width(), 16);
        const auto* indices = static_cast<const std::uint16_t*>(mesh->get_index_data());
        EXPECT_EQ(std::vector<std::uint16_t>(indices, indices + mesh->get_count()), c.indices) << c.key;
        EXPECT_EQ(made->parts[0].draw.vertex_count, 4u);
    }
}

TEST_F(BuiltinModelTest, RaysShownByAnInstanceHitEachAndFreeingIsRefused) {
    build_builtin_models(*factory);
    // The distances follow from the shapes: from y = 500 down to the sphere's top at 100 is 400,
    // from y = 50 down to the plane at 0 is 50, and from z = -5 to the sprite at 0 is 5.
    struct Case {
        const char* key;
        OrvMath::Ray ray;
        float distance;
    } cases[] = {
        {"Sphere@Model", {{0, 500, 0}, {0, -1, 0}}, 400},
        {"Plane@Model", {{10, 50, 10}, {0, -1, 0}}, 50},
        {"Sprite@Model", {{0.5f, 0.5f, -5}, {0, 0, 1}}, 5},
    };
    OrvTestSupport::ReportCapture reports;
    for (const Case& c : cases) {
        MeshModel* made = model(c.key);
        // Lives for one round only. The model is persistent, so it remains when its instance goes.
        ModelInstance shown;
        shown.set_model(made);
        OrvMath::IntersectResult hit;
        ASSERT_TRUE(shown.intersect(c.ray, &hit)) << c.key;
        EXPECT_NEAR(hit.distance, c.distance, 0.1) << c.key;

        EXPECT_FALSE(factory->free_resource(made));
        EXPECT_NE(reports.take().find("Attempting to free persistent resource: "), std::string::npos);
        // After the refusal the key must still lead to the same object, and its mesh must still
        // have vertices.
        EXPECT_EQ(model(c.key), made);
        EXPECT_EQ(made->parts.at(0).draw.mesh->get_vertex_count() > 0, true);
    }
}

// ---- OSM loader ----------------------------------------------------------

using OsmLoaderTest = ModelFixture;

TEST_F(OsmLoaderTest, ANameGivesOneEmptyPartAndMeshTwoNamesTwoMeshes) {
    MeshModel* a = model("x@Model");
    MeshModel* b = model("y@Model");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->parts.size(), 1u);
    ASSERT_EQ(a->meshes.size(), 1u);
    EXPECT_EQ(a->parts[0].draw.mesh, a->meshes[0]);
    EXPECT_EQ(a->parts[0].draw.index_count, 0u);
    EXPECT_EQ(a->meshes[0]->get_vertex_count(), 0);
    EXPECT_EQ(a->meshes[0]->get_count(), 0);
    // Each name gets its own mesh, so filling or releasing one model's mesh leaves the other
    // alone.
    EXPECT_NE(a->meshes[0], b->meshes[0]);
    EXPECT_NE(a, b);
}

TEST_F(OsmLoaderTest, AnOsmFileIsTheUnitWireCube) {
    write("test.osm", "");
    MeshModel* cube = model("test.osm");
    ASSERT_NE(cube, nullptr);
    EXPECT_TRUE(cube->is_ready());
    MeshModelLoader_OSM loader(renderer);
    // A default-made File, with nothing opened through it. The result must pass the same checks as
    // the model loaded through the factory, so the cube's shape does not come from the file.
    OrvFS::File file;
    // This pointer owns the second model and has to stay in scope while the loop below uses it
    // raw.
    std::shared_ptr<Resource> direct = loader.load(file, ResourceOptions());
    for (MeshModel* m : {cube, dynamic_cast<MeshModel*>(direct.get())}) {
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->parts.size(), 1u);
        ASSERT_EQ(m->meshes.size(), 1u);
        OrvRenderer::MeshConnector* mesh = m->meshes[0];
        // Eight corners, and 24 indices for twelve edges with two ends each.
        ASSERT_EQ(mesh->get_vertex_count(), 8);
        ASSERT_EQ(mesh->get_count(), 24);
        EXPECT_EQ(mesh->get_texcoords(), nullptr);
        // Eight corners of three floats make 24 values. Each normal is simply the corner's own
        // position, so it is not of unit length.
        EXPECT_EQ(std::vector<float>(mesh->get_normals(), mesh->get_normals() + 24),
                  std::vector<float>(mesh->get_positions(), mesh->get_positions() + 24));
        EXPECT_EQ(mesh->get_positions()[0], -0.5f);
        EXPECT_EQ(mesh->get_positions()[18], 0.5f);
        const Renderable& part = m->parts[0];
        // The mask picks out bits 8 to 11, which must hold the line list value and nothing else.
        // Drawn as triangles, the edge indices would make no cube.
        EXPECT_EQ(part.draw.flags & 0xF00u, OrvRenderer::MESH_DRAW_LINE_LIST);
        EXPECT_EQ(part.draw.index_count, 24u);
        EXPECT_EQ(part.draw.vertex_count, 8u);
    }
}

// ---- Model instances -----------------------------------------------------

using ModelInstanceTest = ModelFixture;

TEST_F(ModelInstanceTest, DefaultsAndLinking) {
    ModelInstance instance;
    EXPECT_EQ(instance.palette, &instance.world);
    EXPECT_EQ(instance.parent, shared_identity_matrix());
    EXPECT_EQ(instance.material.color[0], 1.0f);
    EXPECT_EQ(instance.material.color[3], 1.0f);
    EXPECT_EQ(instance.material.uv_scale[0], 1.0f);

    // Persistent, so that the model survives the instance letting go of it at the end and its user
    // list can still be read.
    MeshModel* shown = model("Plane@Model", ResourceMode::Persistent);
    build_plane_model(shown, 4, 4);
    OrvRenderer::TextureConnector* picture = renderer->connector->create_texture();
    Texture override_texture(picture, renderer);
    Armature armature;
    armature.joint_count = 3;
    // Set before set_model, because linking copies the texture into the renderables at that
    // moment.
    instance.texture1 = &override_texture;
    instance.set_model(shown);
    ASSERT_EQ(instance.renderables.size(), 1u);
    const Renderable& r = instance.renderables[0];
    EXPECT_EQ(r.owner, &instance);
    EXPECT_EQ(r.draw.matrices, &instance.world);
    EXPECT_EQ(r.draw.color, instance.material.data());
    EXPECT_EQ(r.draw.texture0, nullptr);
    EXPECT_EQ(r.draw.texture1, picture);
    // Without an armature the record names no owner matrix and counts no palette matrices. It just
    // uses the instance's world matrix.
    EXPECT_EQ(r.draw.owner_matrix, nullptr);
    EXPECT_EQ(r.draw.matrix_count, 0u);
    instance.armature = &armature;
    instance.palette = armature.joint_matrices;
    // Changing the armature or the palette does not reach the draw records by itself. Linking
    // again writes the joint count, the joint matrices and the instance's local matrix into them.
    instance.link_renderables();
    EXPECT_EQ(instance.renderables[0].draw.matrix_count, 3u);
    EXPECT_EQ(instance.renderables[0].draw.owner_matrix, &instance.local);
    EXPECT_EQ(instance.renderables[0].draw.matrices, armature.joint_matrices);
    // With no palette at all, the record falls back to the shared identity and is never left with
    // a null matrix pointer.
    instance.palette = nullptr;
    instance.link_renderables();
    EXPECT_EQ(instance.renderables[0].draw.matrices, shared_identity_matrix());

    instance.set_model(nullptr);
    EXPECT_TRUE(instance.renderables.empty());
    EXPECT_TRUE(shown->users.empty());
}

TEST_F(ModelInstanceTest, LayersAndCallbacksBoundToTheInstancesOwnCopies) {
    MeshModel* shown = model("Sprite@Model", ResourceMode::Persistent);
    build_sprite_model(shown, 1, 1);
    ModelInstance instance;
    int rebuilt = 0;
    instance.set_model_with_callback(shown, [&rebuilt] { ++rebuilt; });
    instance.set_layer(7);
    instance.add_layer(9);
    // A layer already present takes no second slot, so the list stays 7, 9, 0, 0, where 0 marks a
    // free slot.
    instance.add_layer(9);
    EXPECT_EQ(std::vector<std::uint32_t>(std::begin(instance.renderables[0].layers),
                                         std::end(instance.renderables[0].layers)),
              (std::vector<std::uint32_t>{7, 9, 0, 0}));
    // 10 and 11 take the last two of the four slots, so 12 is dropped without an error.
    for (std::uint32_t id : {10u, 11u, 12u})
        instance.add_layer(id);  // the last finds no free slot
    EXPECT_EQ(instance.renderables[0].layers[3], 11u);
    // Removal leaves a hole in place; the later entries do not move up.
    instance.remove_layer(9);
    EXPECT_EQ(std::vector<std::uint32_t>(std::begin(instance.renderables[0].layers),
                                         std::end(instance.renderables[0].layers)),
              (std::vector<std::uint32_t>{7, 0, 10, 11}));
    // Only the first slot holding the id is cleared (slots written directly).
    const std::uint32_t twice[4] = {7, 3, 7, 0};
    std::copy(std::begin(twice), std::end(twice), std::begin(instance.renderables[0].layers));
    instance.remove_layer(7);
    EXPECT_EQ(std::vector<std::uint32_t>(std::begin(instance.renderables[0].layers),
                                         std::end(instance.renderables[0].layers)),
              (std::vector<std::uint32_t>{0, 3, 7, 0}));
    // Setting a layer replaces the whole list, so the 7 left in the third slot is cleared as well.
    instance.set_layer(7);
    EXPECT_EQ(instance.renderables[0].layers[2], 0u);
    EXPECT_FALSE(instance.renderables[0].immediate);

    // A copy registers as a user of its own, and its renderables are linked to its own world
    // matrix, not to that of the instance it came from.
    ModelInstance copy(instance);
    EXPECT_EQ(shown->users.size(), 2u);
    EXPECT_EQ(copy.renderables[0].draw.matrices, &copy.world);
    EXPECT_EQ(copy.renderables[0].owner, &copy);
    copy.renderables[0].draw.flags = 0;  // the copy's own record is drawn
    // Only the copy's flags were cleared. No draw here and one draw for the original show that
    // each callback draws its own instance's record.
    EXPECT_EQ(draws_of([&] { copy.renderables[0].render_callback(pipeline.get()); }), 0);
    EXPECT_EQ(draws_of([&] { instance.renderables[0].render_callback(pipeline.get()); }), 1);

    shown->notify_users();
    EXPECT_EQ(rebuilt, 2);  // both carry the callback
    // The rebuild makes the renderables anew from the model, yet the layer chosen on the instance
    // has to survive it.
    EXPECT_EQ(instance.renderables[0].layers[0], 7u);
    EXPECT_EQ(draws_of([&] { instance.renderables[0].render_callback(pipeline.get()); }), 1);
}

TEST_F(ModelInstanceTest, ParentMatrixAndPicksInWorldSpace) {
    MeshModel* sphere = model("Sphere@Model", ResourceMode::Persistent);
    build_sphere_model(sphere, 2);
    ModelInstance instance;
    instance.set_model(sphere);
    instance.local = OrvMath::scaling(2, 2, 2);
    Matrix parent = OrvMath::translation(1000, 0, 0);
    instance.set_parent_matrix(&parent);
    // The local matrix comes first: the sphere is scaled about its own centre and then moved, so
    // it ends up at x = 1000. The other order would put it at 2000.
    EXPECT_EQ(instance.world, OrvMath::scaling(2, 2, 2) * parent);
    OrvMath::IntersectResult hit;
    ASSERT_TRUE(instance.intersect({{1000, 500, 0}, {0, -1, 0}}, &hit));
    // The radius of 100 is doubled, so the top is at y = 200 and the ray from 500 travels 300.
    // This is a world-space length; in the model's own space it would be 150.
    EXPECT_NEAR(hit.distance, 300, 0.1);
    EXPECT_FALSE(instance.intersect({{0, 500, 0}, {0, -1, 0}}, &hit));
    instance.set_parent_matrix(nullptr);
    EXPECT_EQ(instance.parent, shared_identity_matrix());
    EXPECT_EQ(instance.world, OrvMath::scaling(2, 2, 2));
    instance.world = Matrix();  // all zero: no inverse
    EXPECT_FALSE(instance.intersect({{0, 500, 0}, {0, -1, 0}}, &hit));
    // An instance that was never given a model answers with a miss.
    ModelInstance empty;
    EXPECT_FALSE(empty.intersect({{0, 500, 0}, {0, -1, 0}}, &hit));
}

TEST_F(ModelInstanceTest, TheNearerMeshWinsAndAMissInsideTheBoxAnswersTheLargestDistance) {
    auto made = std::make_shared<MeshModel>();
    made->renderer = renderer;
    OrvRenderer::MeshConnector* low = new_mesh();
    // Two equal triangles at y = -1 and y = 1, so a ray coming down from y = 10 meets them at
    // distances 11 and 9.
    fill(low, {0, -1, 0, 1, -1, 0, 0, -1, 1}, {0, 1, 2});
    OrvRenderer::MeshConnector* high = new_mesh();
    fill(high, {0, 1, 0, 1, 1, 0, 0, 1, 1}, {0, 1, 2});
    made->meshes = {low, high};
    made->parts.resize(2);
    made->parts[0].draw.mesh = low;  // the farther one first
    made->parts[1].draw.mesh = high;
    made->on_loaded();
    {
        ModelInstance instance;
        instance.set_model(made.get());
        OrvMath::IntersectResult hit;
        // The triangles cover x + z up to 1. The point (0.2, 0.2) is inside them, while (0.9, 0.9)
        // lies outside yet still within the box, which reaches from 0 to 1 on both axes.
        ASSERT_TRUE(instance.intersect({{0.2f, 10, 0.2f}, {0, -1, 0}}, &hit));
        EXPECT_NEAR(hit.distance, 9.0f, 1e-4f);
        // A marker no ray can produce. It tells whether a miss overwrote the distance or left it
        // alone.
        hit.distance = -7.0f;
        EXPECT_FALSE(instance.intersect({{0.9f, 10, 0.9f}, {0, -1, 0}}, &hit)) << "inside the box, off both meshes";
        EXPECT_EQ(hit.distance, std::numeric_limits<float>::max());
        hit.distance = -7.0f;
        EXPECT_FALSE(instance.intersect({{5, 10, 5}, {0, -1, 0}}, &hit));
        EXPECT_EQ(hit.distance, -7.0f) << "off the box: untouched";
    }
    // The model can still be read after its last instance has gone, because the test's own shared
    // pointer keeps it alive.
    EXPECT_TRUE(made->users.empty());
}

TEST_F(ModelInstanceTest, RegistrationsLeaveWithTheInstancesBeforeALaterReload) {
    MeshModel* first = model("Plane@Model", ResourceMode::Persistent);
    build_plane_model(first, 2, 2);
    MeshModel* second = model("Sprite@Model", ResourceMode::Persistent);
    build_sprite_model(second, 1, 1);
    {
        ModelInstance twice;
        twice.set_model(first);
        twice.set_model(first);
        EXPECT_EQ(first->users.size(), 1u) << "one registration per model";
        ModelInstance swapped;
        swapped.set_model(first);
        // Switching models must remove the instance from the first list as well as add it to the
        // second, so the first list is back to the one instance set twice.
        swapped.set_model(second);
        EXPECT_EQ(first->users.size(), 1u);
        EXPECT_EQ(second->users.size(), 1u);
        ModelInstance copy(twice);
        EXPECT_EQ(first->users.size(), 2u);
    }
    EXPECT_TRUE(first->users.empty());
    EXPECT_TRUE(second->users.empty());
    // A reload reaches no destroyed instance (clean under AddressSanitizer).
    first->notify_users();
    // With no users left, notifying has nobody to call. A registration left behind would make it
    // touch an instance that no longer exists.
    second->notify_users();
}

}  // namespace
