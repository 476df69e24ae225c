/*
 * Exercises the small pieces of the resource layer one by one, mostly on objects built by hand
 * rather than requested from a factory. The plain tests need no file system; those on the
 * `ResourceFactoryTest` fixture get one mounted on a temporary folder. Several cases concern
 * ownership: who holds a file's bytes, a renderer texture or a font handle, and that each is given
 * up once. They watch this through counters and callbacks that outlive the object under test, so
 * its destructor can still report to them.
 */
#include "ResourceTestSupport.h"

#include "resource/Font.h"
#include "resource/Sound.h"
#include "resource/Texture.h"

#include "NullTexture.h"
#include "ReportCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace ResourceTests {
namespace {

TEST(ResourceBase, GetDirectory) {
    struct Case {
        const char* path;
        const char* directory;
    };
    const Case cases[] = {
        {"textures/grass.png", "textures/"},
        {"units/tank/body.omodel", "units/tank/"},
        {"grass.png", ""},
        {"/grass.png", ""},  // a leading "/" alone is no directory
        {"", ""},
        {"a/", "a/"},
        {"a//b", "a//"},
    };
    for (const Case& c : cases) {
        // A null journal is allowed: `TestResource` tests the pointer before it counts an unload
        // or a destruction.
        TestResource resource(nullptr);
        resource.path = c.path;
        // The directory runs up to and including the last slash, so it can be put straight before
        // a file name: "units/tank/body.omodel" gives "units/tank/", and "a//b" keeps both
        // slashes.
        EXPECT_EQ(resource.get_directory(), c.directory) << '"' << c.path << '"';
    }
}

TEST(ResourceBase, DefaultsOfAResourceAndOfOptions) {
    TestResource resource(nullptr);
    EXPECT_EQ(resource.factory, nullptr);
    EXPECT_EQ(resource.id, 0u);
    EXPECT_EQ(resource.state, ResourceState::Loading);
    EXPECT_EQ(resource.mode, 0u);
    EXPECT_TRUE(resource.name.empty() && resource.path.empty() && resource.loader_key.empty());
    EXPECT_TRUE(resource.state.is_lock_free());

    const ResourceOptions options;
    EXPECT_EQ(options.mode, 0u);
    EXPECT_EQ(options.width, 0u);
    EXPECT_EQ(options.height, 0u);
    EXPECT_EQ(options.pixels, nullptr);
    EXPECT_TRUE(options.loader_key.empty());
    EXPECT_FALSE(options.forced);

    Sound sound;
    EXPECT_EQ(sound.source, nullptr);
}

// Records which of the two fill operations the dispatch picked.
class DispatchLoader : public ResourceLoader {
public:
    std::shared_ptr<Resource> load(OrvFS::File&, const ResourceOptions&) override { return nullptr; }
    std::shared_ptr<Resource> load_by_name(const ResourceOptions&) override { return nullptr; }
    // Both fill operations succeed, so the dispatch returns true either way and only `picked`
    // tells them apart.
    bool load_into(Resource*, OrvFS::File&, const ResourceOptions&) override {
        picked = "now";
        return true;
    }
    bool load_into_async(Resource*, OrvFS::File&, const ResourceOptions&) override {
        picked = "posted";
        return true;
    }
    void set_async(bool value) { async = value; }
    std::string picked;
};

TEST(ResourceLoaderBase, DispatchFollowsTheFlagAndTheResourceMode) {
    struct Case {
        bool async;
        std::uint32_t mode;
        const char* picked;
    };
    const Case cases[] = {
        {false, 0, "now"},   {false, 2, "now"},
        {true, 0, "posted"}, {true, 3, "posted"},  // persistent is not synchronous here: only mode 2 is
        {true, 2, "now"},
    };
    for (const Case& c : cases) {
        DispatchLoader loader;
        loader.set_async(c.async);
        TestResource resource(nullptr);
        resource.mode = c.mode;
        // A file that was never opened will do, because the overrides above ignore it.
        OrvFS::File file;
        EXPECT_TRUE(loader.load_into_dispatch(&resource, file, ResourceOptions()));
        EXPECT_EQ(loader.picked, c.picked) << c.async << " " << c.mode;
    }

    // The defaults of the base refuse everything.
    DispatchLoader base;
    TestResource resource(nullptr);
    OrvFS::File file;
    // The qualified name bypasses the override in `DispatchLoader` and reaches the base's own
    // version. The calls below need no qualifier, since the class doesn't override those methods.
    EXPECT_FALSE(base.ResourceLoader::load_into(&resource, file, ResourceOptions()));
    EXPECT_FALSE(base.init_resource(&resource, ResourceOptions()));
    EXPECT_FALSE(base.reload(&resource, file));
    EXPECT_FALSE(base.save_converted("x.dds", &resource));
    EXPECT_EQ(base.load_async(file, ResourceOptions()), nullptr);
    EXPECT_EQ(base.create_resource(), nullptr);
    EXPECT_FALSE(base.creates_resource_first());
    EXPECT_FALSE(base.opens_as_stream());
    EXPECT_FALSE(base.is_async());
}

TEST_F(ResourceFactoryTest, HeldFileBytesSurviveCacheTicksUntilLetGo) {
    write("big.bin", std::string(10000, 'q'));
    OrvFS::File file = fs->open("big.bin", false);
    ASSERT_NE(file.hash, 0u);
    std::shared_ptr<OrvFS::File> held = ResourceLoader::hold_file(file);
    ASSERT_TRUE(held);
    EXPECT_EQ(file.valid, 0u);  // the caller's record gave its ownership up
    for (int tick = 0; tick < 4; ++tick)
        fs->connector->update_cache();
    EXPECT_EQ(bytes_of(*held), std::string(10000, 'q'));

    OrvTestSupport::ReportCapture reports;
    // The footprint report names the files whose bytes are in memory. It is printed once with the
    // holder alive and once without, and `take()` in between keeps the two texts apart.
    fs->print_memory_footprint();
    const std::string while_held = reports.take();
    // This was the only reference to the held file, so its bytes are let go here and the next
    // report no longer lists them.
    held.reset();
    fs->print_memory_footprint();
    const std::string after = reports.take();
    EXPECT_NE(while_held.find("big.bin"), std::string::npos);
    EXPECT_EQ(after.find("big.bin"), std::string::npos);

    // A file that could not be opened yields an empty pointer, which is why the test loaders check
    // `held` before they read through it.
    OrvFS::File missing = fs->open("missing.bin", false);
    EXPECT_FALSE(ResourceLoader::hold_file(missing));
}

// A renderer texture that only counts what is done to it.
class CountingTexture : public OrvTestSupport::NullTexture {
public:
    void release() override { ++releases; }
    bool create_from_memory(const void*, unsigned) override { return true; }
    bool create(int, int, int, const void*) override { return true; }

    int releases = 0;
};

TEST(ResourceTexture, HandsItsRendererTextureBackWhenDestroyed) {
    CountingTexture made;
    std::vector<OrvRenderer::TextureConnector*> given_back;
    {
        // The block ends the only reference, so the destructor runs before the checks below, while
        // `made` and `given_back` are still alive.
        auto texture = std::make_shared<Texture>(&made, [&](OrvRenderer::TextureConnector* t) {
            EXPECT_EQ(made.releases, 1);  // device objects go first
            given_back.push_back(t);
        });
    }
    EXPECT_EQ(made.releases, 1);
    ASSERT_EQ(given_back.size(), 1u);
    EXPECT_EQ(given_back[0], &made);

    // A texture the renderer keeps owning is only released.
    CountingTexture kept;
    { Texture texture(&kept, Texture::GiveBack()); }
    EXPECT_EQ(kept.releases, 1);
    Texture empty;  // no renderer texture at all
}

TEST_F(ResourceFactoryTest, FontUnloadRunsOnce) {
    int released = 0;
    auto font = std::make_shared<Font>();
    // The counter's own address serves as the handle: it is non-null, and the callback can check
    // that it gets the same pointer back.
    font->handle = &released;
    font->release_handle = [&](void* handle) {
        EXPECT_EQ(handle, &released);
        ++released;
    };
    font->unload();
    font->unload();  // a font under two keys is unloaded twice
    // The first unload clears the handle, so the second finds nothing to release.
    EXPECT_EQ(released, 1);
    EXPECT_EQ(font->handle, nullptr);
    EXPECT_EQ(font->atlas, nullptr);
}

}  // namespace
}  // namespace ResourceTests
