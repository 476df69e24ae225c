// The native model reader and writer through the real factory, file system
// and renderer (a headless device); files built byte by byte in the tests.
#include "../support/CoreShaders.h"
#include "ResourceTestSupport.h"

#include "core/Holders.h"
#include "resource/MeshModel.h"
#include "resource/ModelInstance.h"
#include "resource/ModelLoader_Native.h"
#include "resource/Texture.h"
#include "resource/TextureLoader.h"

#include "OrvRenderer/MeshConnector.h"
#include "ReportCapture.h"

#include <cstring>
#include <iterator>

namespace {

using namespace ResourceTests;

// Reads a file of the source tree whole and in binary, so the bytes arrive unchanged. A path that
// cannot be opened gives an empty string and no error here; the mistake shows up later, in the
// code that uses the bytes.
std::string source_file(const std::string& path) {
    std::ifstream in(std::string(ORV_SOURCE_DIR) + "/" + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Appends the value's memory as it lies, so byte order and any padding are those of the machine
// that runs the test. This suits plain structs; a type that holds a pointer would put an address
// in the file.
template <class T>
void put(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// One mesh of a test file. The header's counts are derived from the two lists when the file is
// written, so a test can change an index or a flag without keeping any count in step.
struct MeshBlock {
    std::vector<std::uint32_t> indices;
    std::vector<float> positions;  // 3 a vertex
    // Written to the file as it stands, but bytes() looks at the positions bit alone when it
    // appends data. Any further bit therefore promises data that the file does not hold.
    std::uint32_t flags = 1 | ModelLoader_Native::kMeshFlagPositions;
    // Nine floats make 3 vertices, numbered 0 to 2; a remainder that is not a whole vertex is not
    // counted.
    std::uint32_t vertex_count() const { return static_cast<std::uint32_t>(positions.size() / 3); }
};

// Describes a file by its contents and leaves sizes and counts to bytes(). As it is created it
// stands for an acceptable file of version 0.8 with no materials, meshes or parts.
struct ModelFile {
    std::string banner = ModelLoader_Native::kBanner;
    std::uint32_t major = 0, minor = 8;
    std::vector<std::pair<std::uint32_t, std::string>> materials;  // value, texture
    std::vector<MeshBlock> meshes;
    std::vector<NativeModelPart> parts;

    // Writes the header, then all materials, then each mesh as header, indices and positions, then
    // the parts. The tests compute offsets from this order: 52 bytes of header, 388 a material, 16
    // a mesh header. With one material, the first mesh header starts at 52 + 388 = 440.
    std::string bytes() const {
        // Zeroed first, so the banner field is filled up with zero bytes behind a shorter banner.
        NativeModelHeader header{};
        // The banner field takes 32 bytes at most; a longer banner is cut there instead of running
        // into the version.
        std::memcpy(header.banner, banner.data(), std::min<std::size_t>(banner.size(), 32));
        header.version_major = major;
        header.version_minor = minor;
        header.material_count = static_cast<std::uint32_t>(materials.size());
        header.mesh_count = static_cast<std::uint32_t>(meshes.size());
        header.part_count = static_cast<std::uint32_t>(parts.size());
        std::string out;
        put(out, header);
        for (const auto& [value, texture] : materials) {
            NativeModelMaterial record{};
            record.value = value;
            // Copies at most 127 characters, which leaves the last byte of the 128 at zero and so
            // keeps the name terminated.
            std::memcpy(record.texture, texture.data(), std::min<std::size_t>(texture.size(), 127));
            put(out, record);
        }
        for (const MeshBlock& mesh : meshes) {
            put(out, NativeModelMeshHeader{mesh.flags, mesh.vertex_count(),
                                           static_cast<std::uint32_t>(mesh.indices.size()), 0});
            out.append(reinterpret_cast<const char*>(mesh.indices.data()), mesh.indices.size() * 4);
            // Without the positions bit the header still gives the vertex count, but no position
            // data follows it.
            if (mesh.flags & ModelLoader_Native::kMeshFlagPositions)
                out.append(reinterpret_cast<const char*>(mesh.positions.data()), mesh.positions.size() * 4);
        }
        for (const NativeModelPart& part : parts)
            put(out, part);
        return out;
    }
};

// The smallest model with something to draw: corners (0,0,0), (1,0,0) and (0,1,0), one triangle,
// no materials and no parts. Tests start from it and change one thing.
ModelFile triangle_file() {
    ModelFile file;
    file.meshes.push_back({{0, 1, 2}, {0, 0, 0, 1, 0, 0, 0, 1, 0}});
    return file;
}

// Gives each test a factory with the texture and model loaders on a headless renderer. Tests that
// need the reader's own result call read(); tests that compare textures go through texture_of(),
// which asks the same factory the loader belongs to.
class NativeModelTest : public ResourceFactoryTest {
protected:
    void SetUp() override {
        ResourceFactoryTest::SetUp();
        // The shader files must be in place before the renderer is initialized below.
        for (const char* name : OrvTestSupport::kCoreShaderFiles)
            write(name, source_file(std::string("content/core/") + name));
        // The default textures: the first two serve parts whose material gives no usable texture,
        // the third a model whose file lists no parts.
        for (const char* name :
             {"gfx/other/white.png", "gfx/other/default_effect.png", "textures/default_specular.png"})
            write(name, source_file(std::string("content/core/") + name));
        // The renderer gets a plain pointer to the file system, so it takes no share in keeping it
        // alive.
        renderer = std::make_shared<OrvEngine::Renderer>(fs.get());
        OrvRenderer::WindowDescription headless;
        ASSERT_TRUE(renderer->connector->initialize(&headless));
        factory->add_loader("png", false, std::make_shared<TextureLoader>(renderer));
        factory->add_loader("omodel", false, std::make_shared<ModelLoader_Native>(renderer));
        // The same loader object the factory holds, kept so that read() can call it directly.
        loader = factory->find_loader("omodel");
    }
    // The order matters: this share of the loader goes first, then the base class tears down, and
    // the fixture's share of the renderer goes last, so whatever the base class destroys can still
    // reach the renderer.
    void TearDown() override {
        loader.reset();
        ResourceFactoryTest::TearDown();
        renderer.reset();
    }
    // The reader on a new model; its state and result.
    std::shared_ptr<MeshModel> read(const std::string& path, const std::string& bytes, bool* ok = nullptr) {
        // The path matters beyond its name, because the loader looks for a material's textures in
        // the model's folder.
        write(path, bytes);
        // The cast is unchecked; it holds because this loader creates MeshModel objects.
        auto model = std::static_pointer_cast<MeshModel>(loader->create_resource());
        OrvFS::File file = fs->open(path, false);
        // Called without the factory's get_resource(), so nothing completes the model afterwards:
        // an accepted one stays in state Loading, which is what the tests expect of it.
        const bool result = loader->load_into(model.get(), file, ResourceOptions());
        if (ok)
            *ok = result;
        return model;
    }
    // Asks the factory by key, which loads the texture if need be. Tests compare the returned
    // pointer with a part's, so they check which texture is used, not what it looks like. A key
    // that gives no Texture yields null.
    OrvRenderer::TextureConnector* texture_of(const std::string& key) {
        auto* texture = dynamic_cast<Texture*>(factory->get_resource(key));
        return texture ? texture->texture : nullptr;
    }

    std::shared_ptr<OrvEngine::Renderer> renderer;
    std::shared_ptr<ResourceLoader> loader;
};

// Version 0.8 is the oldest accepted: 0.7 is Outdated, which is kept apart from Rejected, while
// 0.9 and 1.0 pass. Both wrong banners come with version 0.8, so the banner alone decides those
// cases.
TEST_F(NativeModelTest, BannerAndVersions) {
    struct Case {
        std::string banner;
        std::uint32_t major, minor;
        ResourceState state;  // Loading: accepted
    } cases[] = {
        {ModelLoader_Native::kBanner, 0, 7, ResourceState::Outdated},
        {ModelLoader_Native::kBanner, 0, 8, ResourceState::Loading},
        {ModelLoader_Native::kBanner, 1, 0, ResourceState::Loading},
        {ModelLoader_Native::kBanner, 0, 9, ResourceState::Loading},
        {std::string(ModelLoader_Native::kBanner) + "!", 0, 8, ResourceState::Rejected},
        {"orvum model binary - bet", 0, 8, ResourceState::Rejected},
    };
    int n = 0;
    for (const Case& c : cases) {
        ModelFile file = triangle_file();
        file.banner = c.banner;
        file.major = c.major;
        file.minor = c.minor;
        bool ok = false;
        auto model = read("m/v" + std::to_string(n++) + ".omodel", file.bytes(), &ok);
        EXPECT_EQ(model->state.load(), c.state) << c.major << "." << c.minor << " " << c.banner;
        EXPECT_EQ(ok, c.state == ResourceState::Loading);
        // The file lists no parts, so an accepted model has the one part the loader makes itself;
        // a refused one has none.
        EXPECT_EQ(model->parts.size(), ok ? 1u : 0u);
    }
}

// Covers how a material's texture name becomes the two textures of a part. The name is looked up
// in the model's folder, and the effect texture's name comes from putting "_effect" before the
// last dot: units/tank.red.png gives units/tank.red_effect.png.
TEST_F(NativeModelTest, PartTexturesEffectsDefaultsAndMissingOnes) {
    for (const char* name : {"units/tank.red.png", "units/tank.red_effect.png"})
        write(name, source_file("tests/image/fixtures/rgb.png"));
    ModelFile file = triangle_file();
    // One name that exists, one without a dot, one with no file, and one that climbs out of the
    // folder. The last three must end with the default textures and a report, not a failed load.
    file.materials = {{1536, "tank.red.png"}, {0, "plain"}, {0, "nothere.png"}, {0, "../../etc/passwd.png"}};
    // Five parts over the same triangle, one for each of the four materials and one more, so part
    // and material numbers agree up to 3.
    for (std::uint32_t m = 0; m < 5; ++m)  // material 4 is past the list
        file.parts.push_back({0, m, 0, 3});
    OrvTestSupport::ReportCapture reports;
    bool ok = false;
    auto model = read("units/tank.omodel", file.bytes(), &ok);
    const std::string printed = reports.take();
    ASSERT_TRUE(ok);
    ASSERT_EQ(model->parts.size(), 5u);
    EXPECT_EQ(model->meshes.size(), 1u);
    // The file holds the number as a whole count of 1/1024: 1536 / 1024 = 1.5.
    EXPECT_FLOAT_EQ(model->materials[0].number, 1.5f);
    OrvRenderer::TextureConnector* white = texture_of("gfx/other/white.png");
    OrvRenderer::TextureConnector* effect = texture_of("gfx/other/default_effect.png");
    EXPECT_EQ(model->parts[0].draw.texture0, texture_of("units/tank.red.png"));
    EXPECT_EQ(model->parts[0].draw.texture1, texture_of("units/tank.red_effect.png"));
    EXPECT_EQ(model->parts[1].draw.texture1, effect);  // no "." asks for no effect texture
    for (int p : {1, 2, 3, 4}) {
        EXPECT_EQ(model->parts[p].draw.texture0, white) << p;
        EXPECT_EQ(model->parts[p].draw.texture1, effect) << p;
    }
    // One line for each texture not found, in material order. A missing effect texture prints
    // nothing, as units/nothere_effect.png shows, and neither does part 4.
    EXPECT_EQ(printed,
              " >> MISSING TEXTURE: units/plain\n >> MISSING TEXTURE: units/nothere.png\n >> MISSING TEXTURE: "
              "units/../../etc/passwd.png\n");
    // A material number past the list is stored as 0, yet the part got the white texture above and
    // not material 0's red one. The stored index alone does not tell which texture is drawn.
    EXPECT_EQ(model->parts[4].material_index, 0);
    EXPECT_EQ(model->parts[2].material_index, 2);
    EXPECT_EQ(model->parts[0].draw.vertex_count, 3u);
}

// A part made by the loader differs from one in the file: it takes the default specular texture
// and no second texture, and it covers all 3 indices of the first mesh. With no mesh there is
// nothing to cover, but the file is still accepted.
TEST_F(NativeModelTest, NoPartsGiveOneOverTheFirstMeshAndNoMeshesNone) {
    auto model = read("m/bare.omodel", triangle_file().bytes());
    ASSERT_EQ(model->parts.size(), 1u);
    EXPECT_EQ(model->parts[0].draw.texture0, texture_of("textures/default_specular.png"));
    EXPECT_EQ(model->parts[0].draw.texture1, nullptr);
    EXPECT_EQ(model->parts[0].draw.index_count, 3u);
    bool ok = false;
    auto empty = read("m/empty.omodel", ModelFile().bytes(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(empty->parts.empty());
    EXPECT_TRUE(empty->meshes.empty());
}

// Each case starts from one good file and breaks one thing, so the expected refusal has a single
// cause.
TEST_F(NativeModelTest, HostileFilesAreRejectedWithoutAReadPastTheBytes) {
    ModelFile good = triangle_file();
    good.materials = {{0, "a.png"}};
    good.parts = {{0, 0, 0, 3}};
    const std::string bytes = good.bytes();
    std::vector<std::pair<std::string, std::string>> cases;
    // The cuts fall inside the banner, right after the header, inside the material, inside the
    // mesh header, inside the second index, and twice near the end of the file. The header still
    // promises the full contents wherever it is whole.
    for (std::size_t cut : {std::size_t(10), std::size_t(52), std::size_t(100), std::size_t(52 + 388 + 8),
                            std::size_t(52 + 388 + 16 + 6), bytes.size() - 20, bytes.size() - 1})
        cases.push_back({"cut at " + std::to_string(cut), bytes.substr(0, cut)});
    ModelFile wrong_mesh = good;
    // With one mesh, 0 is the only valid number, so 1 is the first value out of range.
    wrong_mesh.parts[0].mesh_index = 1;
    cases.push_back({"mesh_index = mesh_count", wrong_mesh.bytes()});
    ModelFile long_range = good;
    // First index 1 and count 3 reach to index 4, one past the 3 the mesh has.
    long_range.parts[0].first_index = 1;
    cases.push_back({"range past the indices", long_range.bytes()});
    ModelFile far_index = good;
    // Three vertices allow indices 0 to 2.
    far_index.meshes[0].indices[2] = 3;
    cases.push_back({"index past the vertices", far_index.bytes()});
    ModelFile huge = good;
    huge.meshes[0].flags |= ModelLoader_Native::kMeshFlagNormals;  // promised, not there
    cases.push_back({"missing normals", huge.bytes()});
    int n = 0;
    for (const auto& [what, content] : cases) {
        // Starts as true, the opposite of what is expected.
        bool ok = true;
        auto model = read("bad/" + std::to_string(n++) + ".omodel", content, &ok);
        EXPECT_FALSE(ok) << what;
        EXPECT_EQ(model->state.load(), ResourceState::Rejected) << what;
        EXPECT_TRUE(model->parts.empty()) << what;
        // Several of these files fail after a whole material was readable, so a refusal must also
        // leave nothing of what came before the fault.
        EXPECT_TRUE(model->materials.empty()) << what;
    }
}

// Two meshes of unequal make-up go through write() and back through the reader. The first has 10
// vertices and 30 indices with normals and bytes, the second 4 vertices and 6 indices with
// positions alone.
TEST_F(NativeModelTest, TheWriterMergesMeshesAndWritesOnePartPerSubset) {
    auto model = std::make_shared<MeshModel>();
    model->renderer = renderer;
    // The numbers test the conversion to 1/1024 steps: 1.5 gives 1536, and 0.0001 gives about 0.1,
    // which is stored as 0. The name of 200 characters is longer than its field.
    model->materials = {{1.5f, "a.png", "b", "c"}, {0.0001f, "", "", ""}, {2.0f, std::string(200, 'x'), "", ""}};
    OrvRenderer::MeshConnector* first = renderer->connector->create_mesh();
    OrvRenderer::MeshConnector* second = renderer->connector->create_mesh();
    for (OrvRenderer::MeshConnector* mesh : {first, second})
        mesh->set_mesh_layout();
    std::vector<float> ten(30, 1.0f), four(12, 2.0f);
    first->append_positions(ten.data(), 10);
    first->append_normals(ten.data(), 10);
    const std::uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 9};
    first->append_bytes(bytes, 10);
    second->append_positions(four.data(), 4);  // no normals, no TransformIndex
    for (int i = 0; i < 30; ++i)
        first->add_index(static_cast<unsigned>(i % 10));
    for (int i = 0; i < 6; ++i)
        second->add_index(static_cast<unsigned>(i % 4));
    model->meshes = {first, second};
    const struct {
        OrvRenderer::MeshConnector* mesh;
        std::uint8_t material;
        std::uint32_t first, count;
    } parts[] = {{first, 0, 0, 15}, {second, 2, 0, 6}, {first, 0, 15, 15}};
    for (const auto& p : parts) {
        Renderable r;
        r.draw.mesh = p.mesh;
        r.material_index = p.material;
        r.set_index_range(p.first, p.count);
        model->parts.push_back(r);
    }
    OrvTestSupport::ReportCapture reports;
    const std::string written = ModelLoader_Native::write(*model);
    const std::string printed = reports.take();
    // The merged mesh has 10 + 4 vertices and 30 + 6 indices. The second mesh's part starts at 0
    // in its own mesh and at 30 in the merged one.
    EXPECT_NE(printed.find("mesh vertices 14\n"), std::string::npos);
    EXPECT_NE(printed.find("mesh indices 36\n"), std::string::npos);
    EXPECT_NE(printed.find("subset: 30 - 6 * mesh offset: 30 - material 2\n"), std::string::npos);

    NativeModelHeader header;
    std::memcpy(&header, written.data(), sizeof header);
    EXPECT_EQ(header.mesh_count, 1u);
    EXPECT_EQ(header.part_count, 3u);
    NativeModelMaterial m0, m1, m2;
    // Records are copied out at fixed offsets instead of pointed at, so their alignment within the
    // string does not matter.
    std::memcpy(&m0, written.data() + 52, sizeof m0);
    std::memcpy(&m1, written.data() + 52 + 388, sizeof m1);
    std::memcpy(&m2, written.data() + 52 + 2 * 388, sizeof m2);
    EXPECT_EQ(m0.value, 1536u);
    EXPECT_EQ(m1.value, 0u);
    // Cut to 127 characters, so strlen still finds a terminator within the field.
    EXPECT_EQ(std::strlen(m2.texture), 127u);
    NativeModelMeshHeader mesh;
    std::memcpy(&mesh, written.data() + 52 + 3 * 388, sizeof mesh);
    EXPECT_EQ(mesh.vertex_count, 14u);
    EXPECT_EQ(mesh.index_count, 36u);
    EXPECT_EQ(mesh.flags, 1u | 2u | 4u | 16u);

    // Read back: the same vertices, indices and parts, zero normals and bytes for the second mesh.
    write("m/copy.omodel", written);
    auto copy = std::static_pointer_cast<MeshModel>(loader->create_resource());
    OrvFS::File file = fs->open("m/copy.omodel", false);
    ASSERT_TRUE(loader->load_into(copy.get(), file, ResourceOptions()));
    ASSERT_EQ(copy->meshes.size(), 1u);
    OrvRenderer::MeshConnector* merged = copy->meshes[0];
    ASSERT_EQ(merged->get_vertex_count(), 14);
    ASSERT_EQ(merged->get_count(), 36);
    // The file holds 32-bit indices; the highest value here is 13, so the mesh keeps them in 16
    // bits.
    ASSERT_EQ(merged->get_index_width(), 16);  // every value fits
    const auto* indices = static_cast<const std::uint16_t*>(merged->get_index_data());
    EXPECT_EQ(indices[30], 10u);  // the second mesh's first index, raised by 10
    EXPECT_EQ(indices[35], 11u);
    // Vertex 13 is the last of the second mesh, which had no normals; the merge filled in zeros to
    // keep the arrays equally long.
    EXPECT_EQ(merged->get_normals()[3 * 13], 0.0f);
    EXPECT_EQ(merged->get_normals()[0], 1.0f);
    EXPECT_EQ(merged->get_bytes()[12], 0);
    EXPECT_EQ(merged->get_bytes()[1], 2);
    ASSERT_EQ(copy->parts.size(), 3u);
    EXPECT_EQ(copy->parts[1].draw.first_index, 30u);
    EXPECT_EQ(copy->parts[1].draw.index_count, 6u);
    EXPECT_EQ(copy->parts[1].material_index, 2);
    // Parts of the first mesh keep their start, because its indices come first in the merged mesh.
    EXPECT_EQ(copy->parts[2].draw.first_index, 15u);
    EXPECT_FLOAT_EQ(copy->materials[0].number, 1.5f);
    EXPECT_EQ(copy->materials[0].second_name, "b");
    EXPECT_EQ(copy->materials[1].number, 0.0f);
}

// Follows a model through the factory's deferred loading: get_resource() returns it unfinished,
// and pumping brings it to ready.
TEST_F(NativeModelTest, TheAsynchronousPathCompletesOnTheMainThread) {
    // A second factory over the same files, so the loader for this ending can be registered
    // differently from the one in SetUp.
    ResourceFactory later(fs);
    later.add_loader("png", false, std::make_shared<TextureLoader>(renderer));
    // True where SetUp passes false: get_resource() then hands back a model that is still Loading.
    later.add_loader("omodel", true, std::make_shared<ModelLoader_Native>(renderer));
    ModelFile file = triangle_file();
    file.parts = {{0, 0, 0, 3}};
    write("m/later.omodel", file.bytes());
    auto* model = dynamic_cast<MeshModel*>(later.get_resource("m/later.omodel"));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->state.load(), ResourceState::Loading);
    // Shown before it finishes (a model nobody shows is freed when it does).
    ModelInstance shown;
    int rebuilt = 0;
    // Must come before the pumping below. The instance is declared after the factory and so is
    // destroyed before it.
    shown.set_model_with_callback(model, [&rebuilt] { ++rebuilt; });
    ASSERT_TRUE(pump_until([&] { return model->is_ready(); }));
    ASSERT_EQ(model->parts.size(), 1u);
    EXPECT_GE(rebuilt, 1);  // the completion told the users
    EXPECT_EQ(shown.renderables.size(), 1u);
    // The part names material 0, but the file lists none, so it takes the white default.
    EXPECT_EQ(model->parts[0].draw.texture0,
              dynamic_cast<Texture*>(later.get_resource("gfx/other/white.png"))->texture);
    EXPECT_EQ(model->meshes[0]->get_count(), 3);
    EXPECT_EQ(model->bounds.max.x, 1.0f);
}

}  // namespace
