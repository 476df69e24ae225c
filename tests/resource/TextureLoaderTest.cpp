// The image-file texture loader through the real factory, file system and
// renderer (a headless device): PNG and JPG files made by ImageMagick, reloads
// through the thread pool, textures made by name.
#include "../support/CoreShaders.h"
#include "ResourceTestSupport.h"

#include "core/Holders.h"
#include "resource/Texture.h"
#include "resource/TextureLoader.h"

#include "OrvRenderer/TextureConnector.h"

#include <iterator>

namespace {

using namespace ResourceTests;

// Reads in binary so the bytes pass unchanged. A path that cannot be opened gives an empty string,
// not an error, so a missing fixture only shows at a later check.
std::string source_file(const std::string& path) {
    std::ifstream in(std::string(ORV_SOURCE_DIR) + "/" + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TextureLoaderTest : public ResourceFactoryTest {
protected:
    // The shader files are written before the renderer is made over the same file system, so they
    // are in place when it initializes.
    void SetUp() override {
        ResourceFactoryTest::SetUp();
        for (const char* name : OrvTestSupport::kCoreShaderFiles)
            write(name, source_file(std::string("content/core/") + name));
        renderer = std::make_shared<OrvEngine::Renderer>(fs.get());
        OrvRenderer::WindowDescription headless;
        ASSERT_TRUE(renderer->connector->initialize(&headless));
        // The first two keys are file extensions. "Texture" is the part after the @ in a name such
        // as "fog@Texture", which has no file behind it.
        for (const char* key : {"png", "jpg", "Texture"})
            ASSERT_TRUE(factory->add_loader(key, false, std::make_shared<TextureLoader>(renderer)));
    }
    // The base teardown runs while this fixture still holds the renderer; the reference is dropped
    // only afterwards.
    void TearDown() override {
        ResourceFactoryTest::TearDown();
        renderer.reset();
    }
    // Null means either that the factory gave nothing or that the resource is not a Texture.
    Texture* texture(const std::string& key, const ResourceOptions& options = ResourceOptions()) {
        return dynamic_cast<Texture*>(factory->get_resource(key, options));
    }

    std::shared_ptr<OrvEngine::Renderer> renderer;
};

TEST_F(TextureLoaderTest, PngAndJpgAreReadyInTheSameCall) {
    write("ui/rgb.png", source_file("tests/image/fixtures/rgb.png"));
    write("ui/green.jpg", source_file("tests/image/fixtures/green.jpg"));
    Texture* png = texture("ui/rgb.png");
    ASSERT_NE(png, nullptr);
    EXPECT_TRUE(png->is_ready());
    ASSERT_NE(png->texture, nullptr);
    EXPECT_EQ(png->texture->get_width(), 2);
    Texture* jpg = texture("ui/green.jpg");
    ASSERT_NE(jpg, nullptr);
    EXPECT_EQ(jpg->texture->get_width(), 16);
    write("ui/broken.png", "not a picture");
    EXPECT_EQ(factory->get_resource("ui/broken.png"), nullptr);
}

TEST_F(TextureLoaderTest, ChangedPngReloadsIntoTheSameTextureOnAWorker) {
    write("ui/picture.png", source_file("tests/image/fixtures/rgb.png"));
    Texture* first = texture("ui/picture.png");
    ASSERT_NE(first, nullptr);
    // The connector and id are noted before the reload, so the checks below can tell a refill in
    // place from a replacement.
    OrvRenderer::TextureConnector* renderer_texture = first->texture;
    const std::uint32_t id = first->id;
    write("ui/picture.png", source_file("tests/image/fixtures/rgb16.png"));
    ASSERT_TRUE(factory->reload_resource("ui/picture.png"));
    // The new picture arrives from a worker, so its size, 2 by 1, is waited for and not read
    // straight after the reload call.
    ASSERT_TRUE(pump_until([&] { return first->texture->get_width() == 2 && first->texture->get_height() == 1; }));
    ASSERT_TRUE(pump_until_idle());
    EXPECT_TRUE(first->is_ready());
    EXPECT_EQ(texture("ui/picture.png"), first);
    EXPECT_EQ(first->id, id);
    EXPECT_EQ(first->texture, renderer_texture);
    // A refill that cannot decode keeps the picture.
    write("ui/picture.png", "garbage");
    // True only means the reload was taken up: garbage gets it too, since decoding comes later.
    // With no change of size to wait for, the test pumps until idle before it looks at the
    // picture.
    ASSERT_TRUE(factory->reload_resource("ui/picture.png"));
    ASSERT_TRUE(pump_until_idle());
    EXPECT_EQ(first->texture->get_height(), 1);
}

TEST_F(TextureLoaderTest, TextureByNameHasACreationIdAndIsUsableAtOnce) {
    ResourceOptions options;
    options.width = 8;
    options.height = 4;
    options.mode = 6;  // an RGBA target
    Texture* made = texture("fog@Texture", options);
    ASSERT_NE(made, nullptr);
    EXPECT_GE(made->id, 10000u);
    // The state is still Loading although the renderer texture exists, so code using a texture
    // made by name cannot wait for the state to change first.
    EXPECT_EQ(made->state.load(), ResourceState::Loading);
    ASSERT_NE(made->texture, nullptr);
    EXPECT_EQ(made->texture->get_width(), 8);
    made->texture->set_clear_color(1, 0, 0, 1);
    made->texture->clear();
}

// Calls the loader directly, without the factory: a resource that is not a Texture must be
// answered with false.
TEST_F(TextureLoaderTest, ReloadOfSomethingElseIsRefused) {
    TextureLoader loader(renderer);
    TestResource other(journal);
    OrvFS::File file;
    EXPECT_FALSE(loader.reload(&other, file));
}

}  // namespace
