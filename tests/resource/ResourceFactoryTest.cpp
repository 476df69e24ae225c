/*
 * Drives a resource factory from loader registration through requests, conversions, reloads and
 * freeing to concurrent use. A test writes files, asks the factory for a key, and then judges the
 * outcome by the resource's fields, the loaders' counters and the files left on disk. The stub
 * loaders share one journal, so its unload and destroy counts add up across formats. Work given to
 * the pool shows its result once the test thread has pumped the completion, which is why some
 * tests wait before they look. Resource pointers are borrowed from the factory, so an id needed
 * after a free is copied first.
 */
#include "ResourceTestSupport.h"

#include "ReportCapture.h"
#include "object/Hash.h"
#include "resource/Font.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace ResourceTests {
namespace {

// The engine's configuration in miniature: source formats ("tga" decoded on
// the pool, "fbx", "fbx-armature") with their native targets, a file format
// ("png") and the type names.
class ResourceFactoryConfigured : public ResourceFactoryTest {
protected:
    void SetUp() override {
        ResourceFactoryTest::SetUp();
        tga = std::make_shared<TextLoader>(journal);
        png = std::make_shared<TextLoader>(journal);
        fbx = std::make_shared<TextLoader>(journal);
        fbx_armature = std::make_shared<TextLoader>(journal);
        texture = std::make_shared<TextLoader>(journal);
        // With this switch the Texture loader builds its own resource for a type-name request, so
        // the id comes from the creation counter and not from the hash of the key. Model is left
        // to fill a resource made beforehand, which gives the tests both kinds.
        texture->makes_by_name = true;
        dds = std::make_shared<FillLoader>(journal);
        omodel = std::make_shared<FillLoader>(journal);
        oarmature = std::make_shared<FillLoader>(journal);
        model = std::make_shared<FillLoader>(journal);
        // Reloads through the two fbx loaders finish inside the call. The tests on outdated files
        // and on reloading look at the new content straight after the request, without pumping,
        // and depend on this.
        fbx->synchronous_reload = true;
        fbx_armature->synchronous_reload = true;

        ASSERT_TRUE(factory->add_loader("omodel", false, omodel));
        ASSERT_TRUE(factory->add_loader("oarmature", false, oarmature));
        ASSERT_TRUE(factory->add_loader("png", false, png));
        // Among the loaders registered here tga alone is asynchronous. A plain request that
        // reaches it answers a resource still in Loading, while png or fbx finish within the
        // request.
        ASSERT_TRUE(factory->add_loader("tga", true, tga));
        ASSERT_TRUE(factory->add_loader("dds", false, dds));
        ASSERT_TRUE(factory->add_loader("Texture", false, texture));
        ASSERT_TRUE(factory->add_loader("Model", false, model));
        // Both fbx loaders are given the same mutex object, so holding it for one of them excludes
        // the other as well.
        auto fbx_mutex = std::make_shared<std::mutex>();
        ASSERT_TRUE(factory->add_loader("fbx", false, fbx, fbx_mutex));
        ASSERT_TRUE(factory->add_loader("fbx-armature", false, fbx_armature, fbx_mutex));
        ASSERT_TRUE(factory->add_conversion("tga", "dds"));
        // No loader exists for jpg. A conversion can be registered without one, and the extension
        // test uses this to show that a conversion alone does not make a format loadable.
        ASSERT_TRUE(factory->add_conversion("jpg", "dds"));
        ASSERT_TRUE(factory->add_conversion("fbx", "omodel"));
        ASSERT_TRUE(factory->add_conversion("fbx-armature", "oarmature"));
    }

    // Requests a key and casts the answer to the test type. If the factory answers a resource that
    // as_test turns into null, the check fails here, so a wrong type can't pass for a refused
    // request.
    TestResource* get(const std::string& key, const ResourceOptions& options = ResourceOptions()) {
        Resource* resource = factory->get_resource(key, options);
        TestResource* test = as_test(resource);
        EXPECT_EQ(resource == nullptr, test == nullptr) << key;
        return test;
    }

    // Looks up the hash of the key, not the key itself. This suits resources whose id is derived
    // from their key; one with a counter id is not found this way, and after a reload or a hash
    // collision the entry may belong to a different resource than the key does.
    bool registered_id(const std::string& key) { return factory->find_resource_by_id(name_hash(key)) != nullptr; }

    // The fixture keeps its own references so that tests can read counters and flip failure
    // switches after the factory has been handed the loaders.
    std::shared_ptr<TextLoader> tga, png, fbx, fbx_armature, texture;
    std::shared_ptr<FillLoader> dds, omodel, oarmature, model;
};

TEST_F(ResourceFactoryTest, DuplicateLoaderKeyIsRefusedAndTheFirstKept) {
    auto first = std::make_shared<TextLoader>();
    auto second = std::make_shared<TextLoader>();
    EXPECT_TRUE(factory->add_loader("png", false, first));
    EXPECT_TRUE(logged("adding loader: png"));
    // The second attempt differs in both the flag and the loader. The checks below can therefore
    // tell that a refused registration changed neither the stored flag nor the stored loader, and
    // that the refused loader was not attached to the factory.
    EXPECT_FALSE(factory->add_loader("png", true, second));
    EXPECT_TRUE(logged("failed adding loader: png"));
    EXPECT_EQ(factory->find_loader("png"), first);
    EXPECT_FALSE(first->is_async());
    EXPECT_EQ(first->get_factory(), factory.get());
    EXPECT_EQ(second->get_factory(), nullptr);

    EXPECT_TRUE(factory->add_conversion("tga", "dds"));
    EXPECT_TRUE(logged("adding resource conversion: tga > dds"));
    // Conversions are keyed by their source, so a second one from tga is refused although its
    // target is different. The refusal is logged with the same wording as a refused loader.
    EXPECT_FALSE(factory->add_conversion("tga", "otexture"));
    EXPECT_TRUE(logged("failed adding loader: tga > otexture"));
}

TEST_F(ResourceFactoryTest, OneLoaderUnderTwoKeysAndTheSharedLock) {
    auto fonts = std::make_shared<TextLoader>();
    auto lock = std::make_shared<std::mutex>();
    EXPECT_TRUE(factory->add_loader("ttf", true, fonts, lock));
    EXPECT_TRUE(factory->add_loader("otf", true, fonts, lock));
    EXPECT_EQ(factory->find_loader("ttf"), factory->find_loader("otf"));
    EXPECT_TRUE(fonts->is_async());
    EXPECT_EQ(fonts->get_shared_lock(), lock);
    // The key is unused at this point, so the refusal is due to the null loader and not to a
    // duplicate.
    EXPECT_FALSE(factory->add_loader("null", false, nullptr));
}

TEST_F(ResourceFactoryConfigured, KeysPickTheirLoader) {
    // The file has to exist. Otherwise the plain key "a.b" could fail for want of a file instead
    // of a loader, and "a.b@Texture" would not show that the type wins over a file that is really
    // there.
    write("a.b", "file named a.b");
    struct Case {
        const char* key;
        const char* loader;  // nullptr: the request answers nothing
    };
    const Case cases[] = {
        {"Sphere@Model", "Model"},   // name and type
        {"a.b@Texture", "Texture"},  // "@" wins over "."
        {"x@y@Texture", "Texture"},  // the last "@" names the type
        {"Texture", "Texture"},      // a bare key: the loader of the whole key
        {"readme", nullptr},         // a bare key without such a loader
        {"thing@Unknown", nullptr},
        {"a.b", nullptr},          // a file with no loader for its extension
        {"missing.png", nullptr},  // a loader but no file
        {"", nullptr},
    };
    for (const Case& c : cases) {
        Resource* resource = factory->get_resource(c.key);
        if (c.loader == nullptr) {
            EXPECT_EQ(resource, nullptr) << c.key;
            // A request that answers nothing must not leave an id entry behind, or a later lookup
            // by id would find a resource that was never handed out.
            EXPECT_FALSE(registered_id(c.key)) << c.key;
            continue;
        }
        ASSERT_NE(resource, nullptr) << c.key;
        EXPECT_EQ(resource->loader_key, c.loader) << c.key;
        EXPECT_EQ(resource->factory, factory.get());
        EXPECT_EQ(factory->get_resource(c.key), resource) << "cached: " << c.key;
    }
}

TEST_F(ResourceFactoryConfigured, ExtensionsPickTheirLoaderInAnyCase) {
    write("cam/PHOTO.PNG", "a camera's picture");
    write("cam/Mixed.Png", "an exporter's picture");
    write("units/Rig.FBX", "an exporter's model");
    write("skins/Coat.TGA", "a source");
    write("skins/Coat.dds", "its converted file");
    ResourceOptions armature;
    armature.loader_key = "fbx-armature";
    struct Case {
        const char* key;
        ResourceOptions options;
        const char* loader;
        const char* path;
    } cases[] = {
        {"cam/PHOTO.PNG", ResourceOptions(), "png", "cam/PHOTO.PNG"},
        {"cam/Mixed.Png", ResourceOptions(), "png", "cam/Mixed.Png"},
        {"units/Rig.FBX", ResourceOptions(), "fbx", "units/Rig.FBX"},
        {"units/Rig.FBX", armature, "fbx-armature", "units/Rig.FBX"},
        {"skins/Coat.TGA", ResourceOptions(), "dds", "skins/Coat.dds"},
    };
    // Letter case is ignored for choosing the loader but kept in the path. For "skins/Coat.TGA"
    // the conversion leads from tga to dds, and replacing the extension gives "skins/Coat.dds",
    // whose stem still has its capital. The repeated request must pass the same options, since
    // Rig.FBX stands for two resources depending on the loader key.
    for (const Case& c : cases) {
        TestResource* resource = get(c.key, c.options);
        ASSERT_NE(resource, nullptr) << c.key << " " << c.loader;
        EXPECT_EQ(resource->loader_key, c.loader) << c.key;
        EXPECT_EQ(resource->path, c.path) << c.key;
        EXPECT_EQ(get(c.key, c.options), resource) << "cached: " << c.key;
    }

    // The source of a converted file is found under its upper-case name too.
    write("skins/Coat.TGA", "v2");
    // The key was being served by the converted file, so this reload goes back to the source and
    // gives the key a new resource. It finishes within the call although tga is asynchronous,
    // which is why the content can be checked without pumping.
    EXPECT_TRUE(factory->reload_resource("skins/Coat.TGA"));
    TestResource* fresh = get("skins/Coat.TGA");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->loader_key, "tga");
    EXPECT_EQ(fresh->content, "v2");
    EXPECT_EQ(read_disk("skins/Coat.dds"), "v2");
}

// Which keys have a loader for their extension, and which extensions the
// loaders of one class read: those registered, not type names or variants.
TEST_F(ResourceFactoryConfigured, ExtensionsWithoutALoaderAndTheExtensionsALoaderClassReads) {
    // The question is about the extension, not about whether a request would succeed. "readme"
    // passes because it has no extension to miss a loader for, yet requesting it answers nothing.
    // "a.png.bak" fails below because its last extension counts.
    for (const char* key : {"a.png", "cam/PHOTO.PNG", "b.fbx", "a.b@Texture", "readme", "Sphere@Model"})
        EXPECT_TRUE(factory->has_loader_for(key)) << key;
    // "jpg" only has a conversion.
    for (const char* key : {"wood.jpeg", "wood.bmp", "wood.jpg", "units/tank.dae", "a.png.bak"})
        EXPECT_FALSE(factory->has_loader_for(key)) << key;

    const auto text_loaders = [](const ResourceLoader& l) { return dynamic_cast<const TextLoader*>(&l) != nullptr; };
    const auto fill_loaders = [](const ResourceLoader& l) { return dynamic_cast<const FillLoader*>(&l) != nullptr; };
    // The answer is sorted by name and does not follow registration order: png was registered
    // before fbx, and omodel before dds.
    EXPECT_EQ(factory->file_extensions(text_loaders), (std::vector<std::string>{"fbx", "png", "tga"}));
    EXPECT_EQ(factory->file_extensions(fill_loaders), (std::vector<std::string>{"dds", "oarmature", "omodel"}));
    // A loader registered later reads its extension from then on.
    ASSERT_TRUE(factory->add_loader("webp", false, std::make_shared<TextLoader>(journal)));
    EXPECT_TRUE(factory->has_loader_for("wood.webp"));
    EXPECT_EQ(factory->file_extensions(text_loaders), (std::vector<std::string>{"fbx", "png", "tga", "webp"}));
}

TEST_F(ResourceFactoryConfigured, ResourcesMadeByTypeName) {
    // A loader that fills a resource made first: finished, id from its key.
    TestResource* sphere = get("Sphere@Model");
    ASSERT_NE(sphere, nullptr);
    EXPECT_EQ(get("Sphere@Model"), sphere);
    // The name is built from the creation counter and the type, in the form "10000@Model", so the
    // "Sphere" of the key does not appear in it. The id still comes from the whole key, which
    // makes name and id independent here.
    const std::size_t at = sphere->name.find('@');
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(std::stoul(sphere->name.substr(0, at)), 10000u);
    EXPECT_EQ(sphere->name.substr(at), "@Model");
    EXPECT_EQ(sphere->id, name_hash("Sphere@Model"));
    EXPECT_EQ(sphere->state, ResourceState::Ready);
    EXPECT_EQ(sphere->loaded_count, 1);
    EXPECT_TRUE(sphere->path.empty());

    // A loader that makes its own: the id is the creation counter, and the
    // resource stays Loading although its data is there.
    ResourceOptions options;
    options.width = 64;
    options.height = 32;
    options.mode = 9;
    // The options are observable in the result: 64 and 32 come back in the content "made 64x32",
    // and the mode is copied to the resource. The text before the "@" has no influence on the
    // name.
    TestResource* target = get("deferred:light@Texture", options);
    ASSERT_NE(target, nullptr);
    EXPECT_GE(target->id, 10000u);
    EXPECT_EQ(target->name, std::to_string(target->id) + "@Texture");
    EXPECT_EQ(target->content, "made 64x32");
    EXPECT_EQ(target->mode, 9u);
    EXPECT_EQ(target->state, ResourceState::Loading);
    EXPECT_EQ(factory->find_resource_by_id(target->id), target);
    TestResource* next = get("other@Texture");
    ASSERT_NE(next, nullptr);
    EXPECT_GT(next->id, target->id);

    // A key not used before is needed here. "Sphere@Model" would be answered from the table and
    // the failing initialisation would never run.
    model->fail_init = true;
    EXPECT_EQ(get("Plane@Model"), nullptr);
}

// Both calls register under the same key, "Texture", and the later one takes the entry over. The
// first resource stays alive and reachable by its id, since counter ids differ.
TEST_F(ResourceFactoryConfigured, CreateResourceAlwaysMakesANewOne) {
    Resource* first = factory->create_resource("Texture");
    Resource* second = factory->create_resource("Texture");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(factory->get_resource("Texture"), second);  // the entry under the type is the latest
    EXPECT_EQ(factory->find_resource_by_id(first->id), first);
    EXPECT_EQ(factory->find_resource_by_id(second->id), second);
    EXPECT_EQ(factory->create_resource(""), nullptr);
    EXPECT_EQ(factory->create_resource("Unknown"), nullptr);
    // The id is copied because freeing destroys the resource, and the lookup afterwards must not
    // read from it.
    const std::uint32_t first_id = first->id;
    EXPECT_TRUE(factory->free_resource(first));
    EXPECT_EQ(factory->find_resource_by_id(first_id), nullptr);
    EXPECT_EQ(factory->find_resource_by_id(second->id), second);
}

TEST_F(ResourceFactoryConfigured, SynchronousFileLoadIsReadyAtOnce) {
    write("textures/grass.png", "green");
    TestResource* grass = get("textures/grass.png");
    ASSERT_NE(grass, nullptr);
    EXPECT_EQ(grass->state, ResourceState::Ready);
    EXPECT_EQ(grass->loaded_count, 1);
    EXPECT_EQ(grass->content, "green");
    // The name is the last part of the path, whereas the id is the hash of the full key. Two files
    // called grass.png in different folders therefore share a name but are hashed from different
    // keys.
    EXPECT_EQ(grass->name, "grass.png");
    EXPECT_EQ(grass->path, "textures/grass.png");
    EXPECT_EQ(grass->loader_key, "png");
    EXPECT_EQ(grass->get_directory(), "textures/");
    EXPECT_EQ(grass->id, name_hash("textures/grass.png"));
    EXPECT_EQ(factory->find_resource_by_id(grass->id), grass);
    EXPECT_EQ(png->loads, 1);
}

TEST_F(ResourceFactoryConfigured, LoaderVerdicts) {
    // Only Rejected and Outdated lead to a conversion source; without one the
    // resource stays Loading.
    struct Case {
        const char* file;
        const char* text;
        bool answered;
        ResourceState state;
    };
    const Case cases[] = {
        {"fine.png", "pixels", true, ResourceState::Ready},
        {"wrong.png", "reject: not a png", true, ResourceState::Loading},
        {"aged.png", "old version", true, ResourceState::Loading},
        {"wrong.dds", "reject: no banner", false, ResourceState::Loading},  // filled first: the request answers nothing
    };
    // For wrong.dds the expected state is not compared, since no resource is answered. The png
    // cases differ because that loader makes its resource while loading, so there is one to hand
    // out even when the content was turned down.
    for (const Case& c : cases) {
        write(c.file, c.text);
        TestResource* resource = get(c.file);
        EXPECT_EQ(resource != nullptr, c.answered) << c.file;
        if (resource != nullptr) {
            EXPECT_EQ(resource->state, c.state) << c.file;
        }
    }
    // A load that fails outright is not the same as rejected content: the request answers nothing
    // and registers nothing, where a rejected png is handed out in Loading.
    png->fail_loads = true;
    write("broken.png", "x");
    EXPECT_EQ(get("broken.png"), nullptr);
    EXPECT_FALSE(registered_id("broken.png"));
}

TEST_F(ResourceFactoryConfigured, ConvertedFileServesTheSourceRequest) {
    write("x.tga", "tga bytes");
    write("x.dds", "dds bytes");
    TestResource* x = get("x.tga");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->loader_key, "dds");
    EXPECT_EQ(x->path, "x.dds");
    EXPECT_EQ(x->name, "x.dds");
    EXPECT_EQ(x->content, "dds bytes");
    EXPECT_EQ(x->state, ResourceState::Ready);
    EXPECT_EQ(get("x.dds"), x);  // registered under both keys
    // The id follows the key that was requested first, not the file that was read. Requesting
    // "x.dds" afterwards adds a second key to the same resource and leaves the id as it was.
    EXPECT_EQ(x->id, name_hash("x.tga"));
    EXPECT_EQ(tga->loads + tga->async_loads, 0);
    EXPECT_TRUE(dds->saved.empty());
}

TEST_F(ResourceFactoryConfigured, AsynchronousRequestIsLoadingUntilItsCompletionRuns) {
    write("x.tga", "tga bytes");
    TestResource* x = get("x.tga");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(tga->async_loads, 1);
    EXPECT_EQ(x->loader_key, "tga");
    EXPECT_EQ(x->path, "x.tga");

    // The work is done on a worker; until update runs the completion the
    // resource is Loading and nothing was converted.
    ASSERT_TRUE(pump_until_finished());
    EXPECT_EQ(x->state, ResourceState::Loading);
    EXPECT_FALSE(on_disk("x.dds"));

    // The completion runs inside this call on the test thread. It makes the resource Ready, counts
    // the load and has the dds loader save the converted file, so all three can be checked right
    // after it.
    ThreadPool::instance()->update();
    EXPECT_EQ(x->state, ResourceState::Ready);
    EXPECT_EQ(x->content, "tga bytes");
    EXPECT_EQ(x->loaded_count, 1);
    ASSERT_EQ(dds->saved, std::vector<std::string>{"x.dds"});
    EXPECT_EQ(read_disk("x.dds"), "tga bytes");

    // A synchronous request of the same kind finishes inside the request.
    write("y.tga", "now");
    // The Synchronous mode overrides the loader's asynchronous registration. The request goes
    // through load instead of the asynchronous path, and the converted file is on disk when it
    // returns.
    TestResource* y = get("y.tga", ResourceOptions(ResourceMode::Synchronous));
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->state, ResourceState::Ready);
    EXPECT_EQ(tga->loads, 1);
    EXPECT_EQ(read_disk("y.dds"), "now");

    // Once written, the converted file serves the next request.
    EXPECT_TRUE(factory->free_resource(x));
    mount();
    TestResource* again = get("x.tga");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->loader_key, "dds");
    EXPECT_EQ(again->content, "tga bytes");
}

TEST_F(ResourceFactoryConfigured, OutdatedConvertedFileIsReplacedFromItsSource) {
    // The request first creates a resource through the omodel loader, which finds the content
    // outdated. The conversion table is then followed backwards from omodel to fbx, the source is
    // loaded into that resource and x.omodel is saved again. The request itself still answers
    // nothing, so it takes a second one to get the refreshed model.
    write("x.omodel", "old model format");
    write("x.fbx", "model v2");
    EXPECT_EQ(get("x.omodel"), nullptr);

    // The dropped resource was loaded again from the source, into the same
    // object, and the converted file written anew.
    ASSERT_EQ(omodel->created.size(), 1u);
    EXPECT_EQ(fbx->reloads, 1);
    EXPECT_EQ(omodel->saved, std::vector<std::string>{"x.omodel"});
    EXPECT_EQ(read_disk("x.omodel"), "model v2");
    EXPECT_FALSE(registered_id("x.omodel"));

    TestResource* next = get("x.omodel");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(omodel->created.size(), 2u);
    EXPECT_EQ(next->loader_key, "omodel");
    EXPECT_EQ(next->content, "model v2");
    EXPECT_EQ(next->state, ResourceState::Ready);
}

TEST_F(ResourceFactoryConfigured, LoaderKeyOptionKeepsOneFileAsTwoResources) {
    // Both orders are tried because neither resource may take over the entry of the other,
    // whichever came first. Separate files are used since the factory, with its cached entries,
    // lives through both rounds.
    for (const bool armature_first : {true, false}) {
        SCOPED_TRACE(armature_first ? "armature first" : "model first");
        const std::string file = armature_first ? "units/a.fbx" : "units/b.fbx";
        write(file, "fbx scene");
        ResourceOptions as_armature;
        as_armature.loader_key = "fbx-armature";

        TestResource* armature = nullptr;
        TestResource* mesh = nullptr;
        if (armature_first) {
            armature = get(file, as_armature);
            mesh = get(file);
        } else {
            mesh = get(file);
            armature = get(file, as_armature);
        }
        ASSERT_NE(armature, nullptr);
        ASSERT_NE(mesh, nullptr);
        EXPECT_NE(armature, mesh);
        EXPECT_EQ(armature->loader_key, "fbx-armature");
        EXPECT_EQ(mesh->loader_key, "fbx");
        // The variant is registered under the file name, a "$" and the loader key, for example
        // "units/a.fbx$fbx-armature". That gives it an id of its own, while the plain request
        // keeps the hash of the file name.
        EXPECT_EQ(armature->id, name_hash(file + "$fbx-armature"));
        EXPECT_EQ(mesh->id, name_hash(file));
        EXPECT_EQ(get(file, as_armature), armature);
        EXPECT_EQ(get(file), mesh);
    }
}

TEST_F(ResourceFactoryConfigured, EqualHashesLeaveTheSecondUnfindableById) {
    // The test needs two different keys with one hash. Should the hash function change so that
    // these no longer collide, the build stops here instead of the test passing without checking a
    // collision.
    static_assert(name_hash("Ab@Model") == name_hash("BA@Model"));
    TestResource* first = get("Ab@Model");
    TestResource* second = get("BA@Model");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->id, second->id);
    // The id entry stays with the resource that was registered first. Requests by key still tell
    // the two apart, because they compare the full key and not its hash.
    EXPECT_EQ(factory->find_resource_by_id(first->id), first);
    EXPECT_EQ(get("BA@Model"), second);

    // Freeing the second leaves the first one's id entry alone.
    EXPECT_TRUE(factory->free_resource(second));
    EXPECT_EQ(factory->find_resource_by_id(first->id), first);
    EXPECT_EQ(get("Ab@Model"), first);
    EXPECT_TRUE(factory->free_resource(first));
    EXPECT_EQ(factory->find_resource_by_id(name_hash("Ab@Model")), nullptr);
    EXPECT_EQ(journal->destroyed, 2);
}

TEST_F(ResourceFactoryConfigured, FreeingUnloadsOncePerKey) {
    write("x.tga", "source");
    write("x.dds", "native");
    TestResource* x = get("x.tga");
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(get("x.dds"), x);
    EXPECT_TRUE(factory->free_resource(x));
    // The resource stands under "x.tga" and "x.dds" and is unloaded once for each of them, but it
    // is destroyed a single time. Unload code in a resource must therefore bear being called
    // again.
    EXPECT_EQ(journal->unloads, 2);
    EXPECT_EQ(journal->destroyed, 1);
    EXPECT_FALSE(registered_id("x.tga"));
    EXPECT_FALSE(factory->free_resource(nullptr));
}

TEST_F(ResourceFactoryConfigured, FreeingPersistentResourceIsRefused) {
    TestResource* sphere = get("Sphere@Model", ResourceOptions(ResourceMode::Persistent));
    ASSERT_NE(sphere, nullptr);
    // The capture has to exist before the two refused calls, or their messages would be missed.
    OrvTestSupport::ReportCapture reports;
    EXPECT_FALSE(factory->free_resource(sphere));
    EXPECT_FALSE(factory->free_resource_by_id(sphere->id));
    const std::string out = reports.text();
    EXPECT_NE(out.find("Attempting to free persistent resource: " + sphere->name + "\n"), std::string::npos);
    EXPECT_EQ(factory->find_resource_by_id(sphere->id), sphere);
    EXPECT_EQ(sphere->state, ResourceState::Ready);
    // The refusal comes before any unloading, so the resource is still usable afterwards.
    EXPECT_EQ(sphere->unload_count, 0);
}

TEST_F(ResourceFactoryTest, FreeingWithNothingRegisteredAnswersFalse) {
    // This resource lives on the stack and belongs to no factory. Freeing it must answer false
    // without touching it, since destroying it there would be followed by a second destruction at
    // the end of the scope.
    TestResource loose(nullptr);
    EXPECT_FALSE(factory->free_resource(&loose));
    EXPECT_FALSE(factory->free_resource_by_id(12345));
}

TEST_F(ResourceFactoryConfigured, UnloadCampaignResourcesFreesBothEndsOfAConversion) {
    for (const char* campaign_key : {"x.tga", "x.dds"}) {
        SCOPED_TRACE(campaign_key);
        // The previous round left a converted file. It has to go from the disk and from the
        // connector, or the request for x.tga would be served by x.dds and no separate source
        // resource would come about.
        std::filesystem::remove(std::filesystem::path(root) / "x.dds");
        fs->connector->remove_files("x.dds", false);
        write("x.tga", "source");
        // The source loads and writes the converted file; a request for the
        // converted file then makes a resource of its own.
        TestResource* source = get("x.tga");
        ASSERT_NE(source, nullptr);
        ASSERT_TRUE(pump_until([&] { return source->is_ready(); }));
        mount();
        TestResource* native = get("x.dds");
        ASSERT_NE(native, nullptr);
        // When the source was requested there was no x.dds, so it was registered under "x.tga"
        // alone. That is why the converted file gets a second resource, and why unloading by one
        // key has two to free.
        ASSERT_NE(native, source);
        ASSERT_TRUE(registered_id("x.tga"));
        ASSERT_TRUE(registered_id("x.dds"));

        factory->unload_campaign_resources(campaign_key, true);
        EXPECT_FALSE(registered_id("x.tga"));
        EXPECT_FALSE(registered_id("x.dds"));
    }
    // Two rounds with two resources each, the source and the converted one, make four.
    EXPECT_EQ(journal->destroyed, 4);

    // Not by file: the resource is requested first, then freed.
    write("level.png", "p");
    factory->unload_campaign_resources("level.png", false);
    EXPECT_EQ(png->loads, 1);
    EXPECT_FALSE(registered_id("level.png"));
}

TEST_F(ResourceFactoryConfigured, ResourceFreedWhileItsTaskIsPendingDiesAfterTheCompletion) {
    std::promise<void> open_gate;
    // The worker waits on this gate, so the task is certain to be unfinished when the resource is
    // freed below.
    tga->gate = open_gate.get_future().share();
    write("x.tga", "late");
    TestResource* x = get("x.tga");
    ASSERT_NE(x, nullptr);
    bool finished_before_death = false;
    // The hook runs while the resource is being destroyed and notes whether the load had been
    // completed by then. It writes to a local variable, so the test has to wait for the
    // destruction before it returns.
    x->on_destroy = [x, &finished_before_death] { finished_before_death = x->loaded_count == 1; };

    EXPECT_TRUE(factory->free_resource(x));
    EXPECT_FALSE(registered_id("x.tga"));
    // The key and the id are gone at once, yet the object lives on until its pending task is
    // through. Destroying it earlier would leave the completion working on a dead resource.
    EXPECT_EQ(journal->destroyed, 0);

    open_gate.set_value();
    ASSERT_TRUE(pump_until([&] { return journal->destroyed == 1; }));
    EXPECT_TRUE(finished_before_death);
}

TEST_F(ResourceFactoryConfigured, ReloadIntoTheSameResource) {
    EXPECT_FALSE(factory->reload_resource("never-loaded.png"));

    // A loader that reloads on the spot.
    write("a.fbx", "first");
    TestResource* a = get("a.fbx");
    ASSERT_NE(a, nullptr);
    write("a.fbx", "second");
    EXPECT_TRUE(factory->reload_resource("a.fbx"));
    EXPECT_EQ(get("a.fbx"), a);
    EXPECT_EQ(a->content, "second");

    // A loader that reloads through the pool: same object, same id, finished
    // again on the main thread, converted file written again.
    write("t.tga", "one");
    TestResource* t = get("t.tga");
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(pump_until([&] { return t->is_ready(); }));
    const std::uint32_t id = t->id;
    write("t.tga", "two");
    EXPECT_TRUE(factory->reload_resource("t.tga"));
    // Waiting for Ready could be satisfied by the first load. The count is 1 after that load and
    // reaches 2 when the reload has been completed.
    ASSERT_TRUE(pump_until([&] { return t->loaded_count == 2; }));
    EXPECT_EQ(t->content, "two");
    EXPECT_EQ(t->id, id);
    EXPECT_EQ(factory->find_resource_by_id(id), t);
    EXPECT_EQ(read_disk("t.dds"), "two");

    // The file is gone: nothing to reload.
    std::filesystem::remove(std::filesystem::path(root) / "a.fbx");
    // The file is removed from the disk and from the connector's records. The resource is still
    // cached at this point, so the refusal below comes from the missing file and not from an
    // unknown key.
    fs->connector->remove_files("a.fbx", false);
    EXPECT_FALSE(factory->reload_resource("a.fbx"));
}

TEST_F(ResourceFactoryConfigured, ReloadOfAConversionSourceFinishesAndRewritesTheConvertedFile) {
    write("x.tga", "v1");
    write("x.dds", "v1 converted");
    TestResource* served = get("x.tga");
    ASSERT_NE(served, nullptr);
    ASSERT_EQ(served->loader_key, "dds");

    write("x.tga", "v2");
    // The resource under this key was made by the dds loader, so it is not filled from the source.
    // The key moves to a new tga resource, finished within the call. The old one keeps "x.dds" and
    // the id entry for the hash of "x.tga", so the new one is reachable by key but not by that id.
    EXPECT_TRUE(factory->reload_resource("x.tga"));
    TestResource* fresh = get("x.tga");
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, served);
    EXPECT_EQ(fresh->loader_key, "tga");
    EXPECT_EQ(fresh->path, "x.tga");
    EXPECT_EQ(fresh->content, "v2");
    EXPECT_EQ(fresh->state, ResourceState::Ready);
    EXPECT_EQ(read_disk("x.dds"), "v2");
    // The old resource keeps its other key and its id.
    EXPECT_EQ(get("x.dds"), served);
    EXPECT_EQ(factory->find_resource_by_id(name_hash("x.tga")), served);
}

TEST_F(ResourceFactoryConfigured, ReloadHandedToAWorkerKeepsItsFileBytes) {
    write("x.tga", "first");
    TestResource* x = get("x.tga");
    ASSERT_NE(x, nullptr);
    ASSERT_TRUE(pump_until([&] { return x->is_ready(); }));

    std::promise<void> open_gate;
    tga->gate = open_gate.get_future().share();
    // The new content is long and differs from the first, and it is compared in full at the end,
    // so bytes lost or overwritten while the worker was held back would show.
    const std::string changed(4096, 'z');
    write("x.tga", changed);
    ASSERT_TRUE(factory->reload_resource("x.tga"));
    // Cache ticks that would free a transient buffer twice over.
    for (int tick = 0; tick < 4; ++tick)
        fs->connector->update_cache();
    // The gate opens after the cache ticks. If the worker could start sooner, it might have read
    // the buffer before the ticks put it at risk, and the test would prove nothing.
    open_gate.set_value();
    ASSERT_TRUE(pump_until([&] { return x->loaded_count == 2; }));
    EXPECT_EQ(x->content, changed);
}

TEST_F(ResourceFactoryConfigured, AsynchronousFillOfAStreamOpenedFile) {
    // A native loader that reads on the worker after a stream open.
    auto streamed = std::make_shared<FillLoader>(journal);
    streamed->stream = true;
    ASSERT_TRUE(factory->add_loader("ostream", true, streamed));
    write("m.ostream", "mesh data");
    TestResource* m = get("m.ostream");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(streamed->async_fills, 1);
    // This holds even if the worker is already done, because the state changes when the completion
    // is pumped on this thread.
    EXPECT_EQ(m->state, ResourceState::Loading);
    ASSERT_TRUE(pump_until([&] { return m->is_ready(); }));
    EXPECT_EQ(m->content, "mesh data");

    // Mode 2 loads it within the request.
    write("n.ostream", "now");
    TestResource* n = get("n.ostream", ResourceOptions(ResourceMode::Synchronous));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->state, ResourceState::Ready);
    EXPECT_EQ(streamed->fills, 1);
}

TEST_F(ResourceFactoryConfigured, UnloadThatFreesOtherResourcesWhileBeingFreed) {
    write("x.tga", "source");
    write("x.dds", "native");
    TestResource* a = get("x.tga");  // stands under "x.tga" and "x.dds"
    TestResource* b = get("b@Model");
    TestResource* c = get("c@Model");
    ASSERT_TRUE(a && b && c);
    const std::uint32_t b_id = b->id;
    const std::uint32_t c_id = c->id;
    ResourceFactory* owner = factory.get();
    // Both hooks call back into the factory from inside free_resource, one during unloading and
    // one during destruction. Freeing must therefore bear being entered again, with the table
    // changing under it. The first hook runs twice, as a has two keys; the second time the id is
    // no longer registered and the call finds nothing.
    a->on_unload = [owner, b_id] { owner->free_resource_by_id(b_id); };
    a->on_destroy = [owner, c_id] { owner->free_resource_by_id(c_id); };

    EXPECT_TRUE(factory->free_resource(a));
    EXPECT_EQ(factory->find_resource_by_id(b_id), nullptr);
    EXPECT_EQ(factory->find_resource_by_id(c_id), nullptr);
    EXPECT_FALSE(registered_id("x.tga"));
    EXPECT_EQ(journal->unloads, 4);  // a twice, b and c once
    EXPECT_EQ(journal->destroyed, 3);
}

// A font loader in miniature: the font's atlas is a texture resource of the
// factory under its own key.
class FontLoader : public ResourceLoader {
public:
    // Requests the atlas from the factory while the factory is still waiting for this very load,
    // so a request must be possible from within a loader. If the atlas can't be had, the font is
    // dropped and the load counts as failed.
    std::shared_ptr<Resource> load(OrvFS::File& file, const ResourceOptions&) override {
        auto font = std::make_shared<Font>();
        // The counter stands in for a real handle: it starts at 1, so the pointer is not null and
        // differs from font to font. It is not meant to be dereferenced.
        font->handle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(++handles));
        // The callback holds a raw pointer to this loader, so the loader must outlive the fonts it
        // has made.
        font->release_handle = [this](void*) { ++released; };
        ResourceOptions atlas_options;
        atlas_options.width = file.size;
        // The counter was raised above, so the first font asks for "font-family#1@Texture" and the
        // second for "font-family#2@Texture". With one shared key, freeing one font would take
        // away the atlas of the other.
        font->atlas = factory->get_resource("font-family#" + std::to_string(handles) + "@Texture", atlas_options);
        return font->atlas != nullptr ? font : nullptr;
    }
    std::shared_ptr<Resource> load_by_name(const ResourceOptions&) override { return nullptr; }

    int handles = 0;
    int released = 0;
};

TEST_F(ResourceFactoryConfigured, FreeingAFontFreesItsAtlasAndReleasesItsHandle) {
    auto fonts = std::make_shared<FontLoader>();
    ASSERT_TRUE(factory->add_loader("ttf", false, fonts));
    write("ui.ttf", "glyphs");
    write("mono.ttf", "glyphs");
    write("keep.png", "p");
    auto* ui = dynamic_cast<Font*>(factory->get_resource("ui.ttf"));
    auto* mono = dynamic_cast<Font*>(factory->get_resource("mono.ttf"));
    ASSERT_TRUE(ui && mono);
    ASSERT_NE(factory->get_resource("keep.png"), nullptr);
    // The atlas goes together with its font, so its id is copied before the font is freed.
    const std::uint32_t atlas_id = ui->atlas->id;
    ASSERT_NE(factory->find_resource_by_id(atlas_id), nullptr);

    EXPECT_TRUE(factory->free_resource(ui));
    EXPECT_EQ(factory->find_resource_by_id(atlas_id), nullptr);
    EXPECT_EQ(fonts->released, 1);

    // One font is left, and releasing its handle brings the count from 1 to 2. The picture shows
    // that other kinds of resources are not affected.
    factory->free_fonts();
    EXPECT_EQ(fonts->released, 2);
    EXPECT_FALSE(registered_id("mono.ttf"));
    EXPECT_TRUE(registered_id("keep.png"));
}

TEST_F(ResourceFactoryConfigured, OpenFile) {
    write("materials/a.mtl", "newmtl a");
    // No loader is registered for mtl and none is needed: the factory hands out the file itself,
    // or an empty pointer if it doesn't exist.
    std::shared_ptr<OrvFS::File> file = factory->open_file("materials/a.mtl");
    ASSERT_TRUE(file);
    EXPECT_EQ(bytes_of(*file), "newmtl a");
    EXPECT_FALSE(factory->open_file("materials/none.mtl"));
}

TEST_F(ResourceFactoryConfigured, RequestsFromSeveralThreadsShareOneResource) {
    write("shared.png", "s");
    // Each thread writes to a slot of its own and the slots are read after the joins, so the
    // vector needs no lock.
    std::vector<Resource*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = factory->get_resource("shared.png"); });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_NE(seen[0], nullptr);
    for (Resource* resource : seen)
        EXPECT_EQ(resource, seen[0]);
    EXPECT_EQ(png->loads, 1);
}

// A loader that stays inside load until the test lets it go.
class BlockingLoader : public TextLoader {
public:
    using TextLoader::TextLoader;
    // A promise can be fulfilled once and its future fetched once. A second load through the same
    // loader would throw, so an instance serves a single load.
    std::shared_ptr<Resource> load(OrvFS::File& file, const ResourceOptions& options) override {
        entered.set_value();
        release.get_future().wait();
        return TextLoader::load(file, options);
    }
    std::promise<void> entered;
    std::promise<void> release;
};

TEST_F(ResourceFactoryConfigured, ASlowLoadHoldsUpNoOtherKeyAndServesEveryWaiterOnce) {
    write("slow.blk", "slow");
    write("other.png", "o");
    auto blocking = std::make_shared<BlockingLoader>(journal);
    ASSERT_TRUE(factory->add_loader("blk", false, blocking));
    // The future is fetched before the thread starts. Waiting on it guarantees that the slow
    // request is inside the loader before the other key is requested.
    std::future<void> entered = blocking->entered.get_future();

    Resource* first = nullptr;
    // Until both threads are joined the checks are of the EXPECT kind. An ASSERT would leave the
    // test with a joinable thread, and destroying that ends the program.
    std::thread slow([&] { first = factory->get_resource("slow.blk"); });
    entered.wait();
    // The factory's lock is free while the loader works.
    EXPECT_NE(get("other.png"), nullptr);
    Resource* second = nullptr;
    std::thread waiter([&] { second = factory->get_resource("slow.blk"); });
    // The second request may arrive before or after this release. In the first case it waits for
    // the running load, in the second it finds the cached resource; both must give the same
    // pointer and a single load.
    blocking->release.set_value();
    slow.join();
    waiter.join();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(blocking->loads, 1);
    EXPECT_EQ(factory->get_resource("slow.blk"), first);
}

}  // namespace
}  // namespace ResourceTests
