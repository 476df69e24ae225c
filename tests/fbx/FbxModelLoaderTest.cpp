// The FBX model loader on a real headless renderer, the real factory and file
// system and the real FBX library: files from the tests' writer and files
// written by other tools (tests/fbx/files).
#include "../support/CoreShaders.h"
#include "../resource/ResourceTestSupport.h"
#include "FbxWriter.h"

#include "engine/Holders.h"
#include "resource/MeshModel.h"
#include "resource/MeshModelLoader_FBX.h"
#include "resource/Texture.h"
#include "world/ModelInstance.h"

#include "OrvRenderer/MeshConnector.h"

#include <iterator>
#include <set>

namespace {

using namespace ResourceTests;
using namespace OrvEngine;

std::string source_file(const std::string& path) {
    std::ifstream in(std::string(ORV_SOURCE_DIR) + "/" + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Any ".png" request gives a fresh renderer texture; the names asked are kept.
class NamedTextureLoader final : public ResourceLoader {
public:
    explicit NamedTextureLoader(std::shared_ptr<Renderer> renderer_) : renderer(std::move(renderer_)) {}
    std::shared_ptr<Resource> load(OrvFS::File& file, const ResourceOptions&) override {
        asked.insert(fs->connector->get_file_name(file.hash));
        return std::make_shared<Texture>(renderer->connector->create_texture(), renderer);
    }
    std::shared_ptr<Resource> load_by_name(const ResourceOptions&) override { return {}; }
    std::shared_ptr<Renderer> renderer;
    OrvFS::FileSystemInterface* fs = nullptr;
    std::set<std::string> asked;
};

class FbxModelLoader : public ResourceFactoryTest {
protected:
    void SetUp() override {
        ResourceFactoryTest::SetUp();
        for (const char* name : OrvTestSupport::kCoreShaderFiles)
            write(name, source_file(std::string("content/core/") + name));
        renderer = std::make_shared<Renderer>(fs.get());
        OrvRenderer::WindowDescription headless;
        ASSERT_TRUE(renderer->connector->initialize(&headless));
        textures = std::make_shared<NamedTextureLoader>(renderer);
        textures->fs = fs.get();
        ASSERT_TRUE(factory->add_loader("png", false, textures));
        loader = std::make_shared<MeshModelLoader_FBX>(renderer);
        ASSERT_TRUE(factory->add_loader("fbx", false, loader, std::make_shared<std::mutex>()));
        for (const char* name : {"gfx/other/white.png", "gfx/other/default_effect.png", "units/wood.png",
                                 "units/wood_effect.png"})
            write(name, "png");
    }
    void TearDown() override {
        ResourceFactoryTest::TearDown();
        loader.reset();
        textures.reset();
        renderer.reset();
    }
    MeshModel* model(const std::string& key) {
        return dynamic_cast<MeshModel*>(factory->get_resource(key, ResourceOptions(ResourceMode::Persistent)));
    }
    Texture* texture(const std::string& key) {
        return dynamic_cast<Texture*>(factory->get_resource(key, ResourceOptions()));
    }

    // A triangle with a textured material and a quad without material, as two models.
    static std::string crate(FbxTest::Format format, double width = 1) {
        FbxTest::SceneBuilder b;
        const auto crate = b.model("Crate", "Mesh");
        FbxTest::SceneBuilder::MeshSpec spec;
        spec.points = {0, 0, 0, width, 0, 0, 0, 1, 0};
        spec.polygons = {0, 1, ~2};
        b.mesh(crate, spec);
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
};

TEST_F(FbxModelLoader, AWrittenSceneGivesMeshesPartsMaterialsAndTextures) {
    for (const auto format : {FbxTest::Format::Binary7400, FbxTest::Format::Binary7500, FbxTest::Format::Ascii}) {
        SCOPED_TRACE(static_cast<int>(format));
        const std::string name = "units/crate" + std::to_string(static_cast<int>(format)) + ".fbx";
        write(name, crate(format));
        MeshModel* m = model(name);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->meshes.size(), 2u);
        ASSERT_EQ(m->parts.size(), 2u);
        ASSERT_EQ(m->materials.size(), 1u);
        EXPECT_EQ(m->materials[0].texture, "wood.png");
        const Renderable& wood = m->parts[0];
        EXPECT_EQ(wood.draw.mesh, m->meshes[0]);
        EXPECT_EQ(wood.material_index, 0);
        EXPECT_EQ(wood.draw.index_count, 3u);
        EXPECT_EQ(m->meshes[0]->get_count(), 3);
        EXPECT_EQ(m->meshes[0]->get_vertex_count(), 3);
        EXPECT_EQ(wood.draw.texture0, texture("units/wood.png")->texture);
        EXPECT_EQ(wood.draw.texture1, texture("units/wood_effect.png")->texture);
        const Renderable& bare = m->parts[1];
        EXPECT_EQ(bare.draw.mesh, m->meshes[1]);
        EXPECT_EQ(bare.draw.index_count, 6u);  // the quad as two triangles
        EXPECT_EQ(bare.draw.texture0, texture("gfx/other/white.png")->texture);
        EXPECT_EQ(bare.draw.texture1, texture("gfx/other/default_effect.png")->texture);
        EXPECT_NE(bare.draw.texture0, nullptr);
        // Mirrored in z, the box still spans the triangle's width.
        EXPECT_NEAR(m->bounds.max.x - m->bounds.min.x, 1.0f, 1e-5f);
    }
}

TEST_F(FbxModelLoader, AFileThatIsNoSceneLoadsNothingAndAReloadKeepsTheModel) {
    write("units/bad.fbx", "no fbx at all");
    testing::internal::CaptureStdout();
    EXPECT_EQ(model("units/bad.fbx"), nullptr);
    testing::internal::GetCapturedStdout();

    write("units/crate.fbx", crate(FbxTest::Format::Binary7400));
    MeshModel* m = model("units/crate.fbx");
    ASSERT_NE(m, nullptr);
    const std::uint32_t id = m->id;
    OrvFS::File bad = fs->open("units/bad.fbx", false);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(loader->reload(m, bad));
    testing::internal::GetCapturedStdout();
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
    rebuilds = 0;
    write("units/crate.fbx", crate(FbxTest::Format::Binary7500, 4));
    OrvFS::File changed = fs->open("units/crate.fbx", false);
    ASSERT_TRUE(loader->reload(m, changed));
    EXPECT_EQ(model("units/crate.fbx"), m);
    EXPECT_EQ(m->id, id);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_NEAR(m->bounds.max.x - m->bounds.min.x, 4.0f, 1e-5f);
    EXPECT_EQ(user.renderables.size(), 2u);
    user.set_model(nullptr);
}

// Files written by other tools: every mesh is built, parts stay inside their
// mesh's indices, and the box is not empty.
TEST_F(FbxModelLoader, FilesWrittenByOtherToolsLoad) {
    for (const char* file : {"box.fbx", "box_compressed_7500.fbx", "cubes_with_names.fbx", "huesitos.fbx",
                             "spider.fbx", "animation_with_skeleton.fbx"}) {
        SCOPED_TRACE(file);
        const std::string name = std::string("art/") + file;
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

}  // namespace
