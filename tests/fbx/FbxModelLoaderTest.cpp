// The FBX model loader on a real headless renderer, the real factory and file
// system and the real FBX library: files from the tests' writer and files
// written by other tools (tests/fbx/files).
#include "../resource/ResourceTestSupport.h"
#include "../support/CoreShaders.h"
#include "FbxWriter.h"

#include "core/Holders.h"
#include "resource/ArmatureLoader_FBX.h"
#include "resource/ArmatureSource.h"
#include "resource/MeshModel.h"
#include "resource/MeshModelLoader_FBX.h"
#include "resource/ModelInstance.h"
#include "resource/ModelLoader_Native.h"
#include "resource/Texture.h"

#include "OrvRenderer/MeshConnector.h"
#include "ReportCapture.h"

#include <iterator>
#include <set>

namespace {

using namespace ResourceTests;
using namespace OrvEngine;

// Opens in binary mode so that FBX bytes arrive unchanged. A path that cannot be opened gives an
// empty string and no error, so a wrong path shows up later as a failed load.
std::string source_file(const std::string& path) {
    std::ifstream in(std::string(ORV_SOURCE_DIR) + "/" + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Any ".png" request gives a fresh renderer texture; the names asked are kept.
class NamedTextureLoader final : public ResourceLoader {
public:
    explicit NamedTextureLoader(std::shared_ptr<Renderer> renderer_) : renderer(std::move(renderer_)) {}
    // The bytes of the file are not read, which lets the fixture write the text "png" as an image.
    // A new renderer texture is made on each call, so two equal texture pointers in a test mean
    // that the factory answered both requests with one resource.
    std::shared_ptr<Resource> load(OrvFS::File& file, const ResourceOptions&) override {
        asked.insert(fs->connector->get_file_name(file.hash));
        return std::make_shared<Texture>(renderer->connector->create_texture(), renderer);
    }
    std::shared_ptr<Resource> load_by_name(const ResourceOptions&) override { return {}; }
    std::shared_ptr<Renderer> renderer;
    // Not owned. It must be set before the first load, which dereferences it; SetUp does so before
    // it registers the loader.
    OrvFS::FileSystemInterface* fs = nullptr;
    std::set<std::string> asked;
};

class FbxModelLoader : public ResourceFactoryTest {
protected:
    void SetUp() override {
        ResourceFactoryTest::SetUp();
        // The shaders are written first, so that they exist when the renderer is built on this
        // file system and initialised.
        for (const char* name : OrvTestSupport::kCoreShaderFiles)
            write(name, source_file(std::string("content/core/") + name));
        renderer = std::make_shared<Renderer>(fs.get());
        OrvRenderer::WindowDescription headless;
        ASSERT_TRUE(renderer->connector->initialize(&headless));
        textures = std::make_shared<NamedTextureLoader>(renderer);
        textures->fs = fs.get();
        ASSERT_TRUE(factory->add_loader("png", false, textures));
        loader = std::make_shared<MeshModelLoader_FBX>(renderer);
        // asynchronous() is virtual and is called here rather than in a constructor, so the
        // override of a derived fixture takes effect.
        ASSERT_TRUE(factory->add_loader("fbx", asynchronous(), loader, fbx_lock));
        for (const char* name :
             {"gfx/other/white.png", "gfx/other/default_effect.png", "units/wood.png", "units/wood_effect.png"})
            write(name, "png");
    }
    // The base fixture is torn down while the loaders and the renderer still live. The renderer
    // goes last because the texture loader holds it and makes its textures from it.
    void TearDown() override {
        ResourceFactoryTest::TearDown();
        loader.reset();
        textures.reset();
        renderer.reset();
    }
    virtual bool asynchronous() const { return false; }
    // Persistent requests are synchronous even where the loader is registered asynchronous, so the
    // model is already filled on return. The result is null when the load fails or when the
    // resource is of another type.
    MeshModel* model(const std::string& key) {
        return dynamic_cast<MeshModel*>(factory->get_resource(key, ResourceOptions(ResourceMode::Persistent)));
    }
    // Uses the default mode, which still loads at once because the png loader is registered as
    // synchronous.
    Texture* texture(const std::string& key) {
        return dynamic_cast<Texture*>(factory->get_resource(key, ResourceOptions()));
    }

    // A triangle with a textured material and a quad without material, as two models.
    static std::string crate(FbxTest::Format format, double width = 1) {
        FbxTest::SceneBuilder b;
        const auto crate = b.model("Crate", "Mesh");
        FbxTest::SceneBuilder::MeshSpec spec;
        // The width is the x of the second point. At 4 the triangle reaches x = 4 while the plank
        // ends at 1, so the model's box is 4 wide. A width below 1 would not show in the box,
        // since the plank would then set it.
        spec.points = {0, 0, 0, width, 0, 0, 0, 1, 0};
        // The last corner of a polygon is stored as its complement: ~2 is -3, which ends the
        // polygon at control point 2.
        spec.polygons = {0, 1, ~2};
        b.mesh(crate, spec);
        // The folder exists on no test machine. The loader has to keep just "wood.png" and look
        // for it beside the model, as units/wood.png.
        b.material(crate, "Wood", "D:\\textures\\wood.png");
        const auto plank = b.model("Plank", "Mesh");
        FbxTest::SceneBuilder::MeshSpec quad;
        quad.points = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
        quad.polygons = {0, 1, 2, ~3};
        b.mesh(plank, quad);
        return b.bytes(format);
    }

    std::shared_ptr<Renderer> renderer;
    std::shared_ptr<NamedTextureLoader> textures;
    std::shared_ptr<MeshModelLoader_FBX> loader;
    // One mutex for the FBX loaders: FbxModelConversion registers its armature loader with the
    // same one, so keep the two registrations on this member.
    std::shared_ptr<std::mutex> fbx_lock = std::make_shared<std::mutex>();
};

TEST_F(FbxModelLoader, AWrittenSceneGivesMeshesPartsMaterialsAndTextures) {
    for (const auto format : {FbxTest::Format::Binary7400, FbxTest::Format::Binary7500, FbxTest::Format::Ascii}) {
        SCOPED_TRACE(static_cast<int>(format));
        // The format number makes each name a key of its own. With one shared name the factory
        // could answer the second and third rounds with the model of the first.
        const std::string name = "units/crate" + std::to_string(static_cast<int>(format)) + ".fbx";
        write(name, crate(format));
        MeshModel* m = model(name);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->meshes.size(), 2u);
        ASSERT_EQ(m->parts.size(), 2u);
        // The plank has no material and adds none to the list; its missing textures are replaced
        // by the two defaults checked below.
        ASSERT_EQ(m->materials.size(), 1u);
        EXPECT_EQ(m->materials[0].texture, "wood.png");
        const Renderable& wood = m->parts[0];
        EXPECT_EQ(wood.draw.mesh, m->meshes[0]);
        EXPECT_EQ(wood.material_index, 0);
        EXPECT_EQ(wood.draw.index_count, 3u);
        EXPECT_EQ(m->meshes[0]->get_count(), 3);
        EXPECT_EQ(m->meshes[0]->get_vertex_count(), 3);
        EXPECT_EQ(wood.draw.texture0, texture("units/wood.png")->texture);
        // The second texture is found by name: "_effect" goes before the extension, so wood.png
        // leads to wood_effect.png.
        EXPECT_EQ(wood.draw.texture1, texture("units/wood_effect.png")->texture);
        const Renderable& bare = m->parts[1];
        EXPECT_EQ(bare.draw.mesh, m->meshes[1]);
        EXPECT_EQ(bare.draw.index_count, 6u);  // the quad as two triangles
        EXPECT_EQ(bare.draw.texture0, texture("gfx/other/white.png")->texture);
        EXPECT_EQ(bare.draw.texture1, texture("gfx/other/default_effect.png")->texture);
        // The comparisons above would also hold if both sides were null, so one pointer is checked
        // on its own.
        EXPECT_NE(bare.draw.texture0, nullptr);
        // Mirrored in z, the box still spans the triangle's width.
        EXPECT_NEAR(m->bounds.max.x - m->bounds.min.x, 1.0f, 1e-5f);
    }
}

TEST_F(FbxModelLoader, AFileThatIsNoSceneLoadsNothingAndAReloadKeepsTheModel) {
    write("units/bad.fbx", "no fbx at all");
    OrvTestSupport::reports_of([&] { EXPECT_EQ(model("units/bad.fbx"), nullptr); });

    write("units/crate.fbx", crate(FbxTest::Format::Binary7400));
    MeshModel* m = model("units/crate.fbx");
    ASSERT_NE(m, nullptr);
    const std::uint32_t id = m->id;
    OrvFS::File bad = fs->open("units/bad.fbx", false);
    // A file that cannot be read still makes reload answer true, and the model keeps its parts and
    // its id. False is the answer for a resource that is not a model, as with the TestResource
    // below.
    OrvTestSupport::reports_of([&] { EXPECT_TRUE(loader->reload(m, bad)); });
    EXPECT_EQ(m->parts.size(), 2u);
    EXPECT_EQ(m->id, id);
    TestResource other(std::make_shared<Journal>());
    EXPECT_FALSE(loader->reload(&other, bad));
}

TEST_F(FbxModelLoader, AReloadKeepsTheObjectAndItsIdAndTellsItsUsersOnce) {
    write("units/crate.fbx", crate(FbxTest::Format::Binary7500, 1));
    MeshModel* m = model("units/crate.fbx");
    ASSERT_NE(m, nullptr);
    const std::uint32_t id = m->id;
    ModelInstance user;
    int rebuilds = 0;
    user.set_model_with_callback(m, [&] { ++rebuilds; });
    // Setting the model may itself run the callback, so the count starts again here and covers the
    // reload alone.
    rebuilds = 0;
    write("units/crate.fbx", crate(FbxTest::Format::Binary7500, 4));
    OrvFS::File changed = fs->open("units/crate.fbx", false);
    ASSERT_TRUE(loader->reload(m, changed));
    // The same path still answers with the same object, so pointers held by users stay valid
    // across a reload.
    EXPECT_EQ(model("units/crate.fbx"), m);
    EXPECT_EQ(m->id, id);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_NEAR(m->bounds.max.x - m->bounds.min.x, 4.0f, 1e-5f);
    EXPECT_EQ(user.renderables.size(), 2u);
    // The callback refers to rebuilds, which is destroyed before user because it was declared
    // later. Letting go of the model here happens while both still exist.
    user.set_model(nullptr);
}

// Files written by other tools: every mesh is built, parts stay inside their
// mesh's indices, and the box is not empty.
TEST_F(FbxModelLoader, FilesWrittenByOtherToolsLoad) {
    for (const char* file : {"box.fbx", "box_compressed_7500.fbx", "cubes_with_names.fbx", "huesitos.fbx", "spider.fbx",
                             "animation_with_skeleton.fbx"}) {
        SCOPED_TRACE(file);
        const std::string name = std::string("art/") + file;
        // Nothing but the FBX file is put under art/, yet both texture slots of each part must be
        // filled below.
        write(name, source_file(std::string("tests/fbx/files/") + file));
        MeshModel* m = model(name);
        ASSERT_NE(m, nullptr);
        EXPECT_FALSE(m->meshes.empty());
        EXPECT_FALSE(m->parts.empty());
        for (const Renderable& part : m->parts) {
            ASSERT_NE(part.draw.mesh, nullptr);
            EXPECT_LE(part.draw.first_index + part.draw.index_count,
                      static_cast<std::uint32_t>(part.draw.mesh->get_count()));
            EXPECT_NE(part.draw.texture0, nullptr);
            EXPECT_NE(part.draw.texture1, nullptr);
        }
        EXPECT_LT(m->bounds.min.x, m->bounds.max.x);
    }
}

// box.fbx scales, turns and moves its 200-unit cube by the node's geometric
// transform: the model is the 0.51 x 0.41 x 0.53 box about (0.03, 0.04, -0.2)
// (z mirrored) that `assimp export` (assimp-utils 5.2) gives for the file.
TEST_F(FbxModelLoader, ABoxWithAGeometricTransformIsTheSizeOtherReadersGive) {
    write("art/box.fbx", source_file("tests/fbx/files/box.fbx"));
    MeshModel* m = model("art/box.fbx");
    ASSERT_NE(m, nullptr);
    const float size[3] = {0.510557f, 0.406213f, 0.529306f}, centre[3] = {0.029183f, 0.041242f, -0.200007f};
    const float min[3] = {m->bounds.min.x, m->bounds.min.y, m->bounds.min.z};
    const float max[3] = {m->bounds.max.x, m->bounds.max.y, m->bounds.max.z};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(max[k] - min[k], size[k], 1e-4f) << k;
        // Checking size and centre together fixes both faces: in x the box runs from 0.029183 -
        // 0.255279 to 0.029183 + 0.255279, that is from about -0.2261 to 0.2845.
        EXPECT_NEAR((max[k] + min[k]) / 2, centre[k], 1e-4f) << k;
    }
}

// The loaders and the conversion as the client registers them, the FBX
// model loader here registered asynchronous (requests in the default mode
// go through the pool; persistent ones stay synchronous).
class FbxModelConversion : public FbxModelLoader {
protected:
    // The base SetUp has to run first, because the native loader registered here needs its
    // renderer.
    void SetUp() override {
        FbxModelLoader::SetUp();
        ASSERT_TRUE(factory->add_loader("omodel", false, std::make_shared<ModelLoader_Native>(renderer)));
        // This key is no file extension. A request reaches the armature loader by naming it in
        // ResourceOptions::loader_key.
        ASSERT_TRUE(factory->add_loader("fbx-armature", false, std::make_shared<ArmatureLoader_FBX>(), fbx_lock));
        ASSERT_TRUE(factory->add_conversion("fbx", "omodel"));
    }
    bool asynchronous() const override { return true; }
};

TEST_F(FbxModelConversion, AnFbxModelIsWrittenAsANativeFileThatServesTheNextRequest) {
    write("units/crate.fbx", crate(FbxTest::Format::Binary7500, 2));
    MeshModel* first = model("units/crate.fbx");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->loader_key, "fbx");
    ASSERT_TRUE(on_disk("units/crate.omodel"));
    // What the second load is compared with is copied out now, since first must not be read once
    // it has been freed.
    std::vector<std::uint32_t> counts;
    for (const Renderable& part : first->parts)
        counts.push_back(part.draw.index_count);
    const float width = first->bounds.max.x - first->bounds.min.x;
    ASSERT_TRUE(factory->free_resource(first));

    mount();
    MeshModel* again = model("units/crate.fbx");
    ASSERT_NE(again, nullptr);
    // The request still names the .fbx file; the loader key shows that the native file answered
    // it.
    EXPECT_EQ(again->loader_key, "omodel");
    ASSERT_EQ(again->parts.size(), counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i)
        EXPECT_EQ(again->parts[i].draw.index_count, counts[i]);
    ASSERT_EQ(again->materials.size(), 1u);
    EXPECT_EQ(again->materials[0].texture, "wood.png");
    EXPECT_EQ(again->parts[0].draw.texture0, texture("units/wood.png")->texture);
    EXPECT_FLOAT_EQ(again->bounds.max.x - again->bounds.min.x, width);
}

TEST_F(FbxModelConversion, AnAsynchronousLoadIsFilledOnTheMainThreadAndTellsItsUsersOnce) {
    write("units/crate.fbx", crate(FbxTest::Format::Ascii, 3));
    auto* m = dynamic_cast<MeshModel*>(factory->get_resource("units/crate.fbx", ResourceOptions()));
    ASSERT_NE(m, nullptr);
    // Holds even if the pool has already finished its work, because the model is filled on the
    // main thread and that happens while pump_until runs.
    EXPECT_FALSE(m->is_ready());
    ModelInstance user;
    int rebuilds = 0;
    user.set_model_with_callback(m, [&] { ++rebuilds; });
    rebuilds = 0;
    ASSERT_TRUE(pump_until([&] { return m->is_ready(); }));
    EXPECT_EQ(rebuilds, 1);
    ASSERT_EQ(m->meshes.size(), 2u);
    ASSERT_EQ(m->parts.size(), 2u);
    EXPECT_EQ(user.renderables.size(), 2u);
    EXPECT_EQ(m->parts[0].draw.texture0, texture("units/wood.png")->texture);
    EXPECT_EQ(m->parts[1].draw.texture1, texture("gfx/other/default_effect.png")->texture);
    EXPECT_NEAR(m->bounds.max.x - m->bounds.min.x, 3.0f, 1e-5f);
    // Finished as a synchronous load is: the native file is written.
    EXPECT_TRUE(on_disk("units/crate.omodel"));
    user.set_model(nullptr);
}

TEST_F(FbxModelConversion, AnAsynchronousLoadOfANonSceneIsReadyEmptyAndWritesNothing) {
    write("units/bad.fbx", "no fbx at all");
    // Stays alive to the end of the test, because the load reports its failure at some point
    // during the pumping and not inside the request.
    OrvTestSupport::ReportCapture quiet;
    auto* m = dynamic_cast<MeshModel*>(factory->get_resource("units/bad.fbx", ResourceOptions()));
    // The request returns before the file has been read, so it cannot answer null as the
    // synchronous load does. Failure shows as a model that becomes ready with no parts and no
    // meshes.
    ASSERT_NE(m, nullptr);
    ModelInstance user;
    user.set_model(m);
    ASSERT_TRUE(pump_until([&] { return m->is_ready(); }));
    EXPECT_TRUE(m->parts.empty());
    EXPECT_TRUE(m->meshes.empty());
    EXPECT_FALSE(on_disk("units/bad.omodel"));
    user.set_model(nullptr);
}

// One file written by another tool, under both FBX loader keys.
TEST_F(FbxModelConversion, OneFileUnderTheModelAndTheArmatureKeysGivesTwoResources) {
    write("art/rig.fbx", source_file("tests/fbx/files/huesitos.fbx"));
    MeshModel* m = model("art/rig.fbx");
    ResourceOptions as_armature(ResourceMode::Persistent);
    // Without this key the extension would choose the model loader, as it does for the request
    // above.
    as_armature.loader_key = "fbx-armature";
    auto* a = dynamic_cast<ArmatureSource*>(factory->get_resource("art/rig.fbx", as_armature));
    ASSERT_NE(m, nullptr);
    ASSERT_NE(a, nullptr);
    // The two pointer types are compared through their common base.
    EXPECT_NE(static_cast<Resource*>(m), static_cast<Resource*>(a));
    EXPECT_NE(m->id, a->id);
    EXPECT_EQ(m->loader_key, "fbx");
    EXPECT_EQ(a->loader_key, "fbx-armature");
    EXPECT_EQ(m->meshes.size(), 1u);
    EXPECT_EQ(a->joints.size(), 12u);  // "$root" and the file's 11 bones
    EXPECT_EQ(a->animation.frame_count, 39u);
    // Asked again, each key answers its own resource.
    EXPECT_EQ(model("art/rig.fbx"), m);
    EXPECT_EQ(factory->get_resource("art/rig.fbx", as_armature), a);
}

}  // namespace
