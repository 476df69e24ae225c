// Fonts from DejaVu Sans (fonts-dejavu-core), packed by the test into a
// package of its own, through the real factory, thread pool and renderer
// (a headless device) and the real "Texture" loader for the atlas.
#include "ResourceTestSupport.h"

#include "ReportCapture.h"
#include "core/Holders.h"
#include "lua/RunnerFunctions.h"
#include "resource/Font.h"
#include "resource/FontLoader.h"
#include "resource/Texture.h"
#include "resource/TextureLoader.h"

#include "OrvFont/BuilderInterface.h"
#include "OrvRenderer/TextureConnector.h"
#include "Texture.h"  // the renderer's own texture, for its option

#include <ft2build.h>
#include FT_FREETYPE_H

#include <chrono>
#include <iterator>
#include <mutex>
#include <set>

namespace {

using namespace ResourceTests;

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A file that cannot be opened gives an empty string, not an error; SetUp tells by the size
// whether the font is there.
std::string read_real(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the pool's completions until done holds; the limit only ends a test
// that hangs (a busy machine merely takes longer).
bool pump(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < limit) {
        ThreadPool::instance()->update();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
}

// Waits, without running completions, until some task's work has finished.
bool wait_finished() {
    // Since update is not called here, a finished task keeps its completion waiting, and a test
    // can look at the font in between.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (ThreadPool::instance()->finished_count() == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return ThreadPool::instance()->finished_count() > 0;
}

// The "Texture" loader as the client has it, counting the textures it makes.
class CountingTextureLoader : public TextureLoader {
public:
    using TextureLoader::TextureLoader;
    // Counts every attempt, refused ones too, before it hands over to the real loader. Only
    // textures that were made are remembered.
    std::shared_ptr<Resource> load_by_name(const ResourceOptions& options) override {
        ++made;
        if (refuse)
            return {};
        std::shared_ptr<Resource> texture = TextureLoader::load_by_name(options);
        if (texture) {
            const std::lock_guard<std::mutex> hold(lock);  // loads run on the pool's threads
            textures.push_back(texture);
        }
        return texture;
    }
    std::atomic<int> made{0};
    bool refuse = false;
    std::mutex lock;
    // Weak, so that the list keeps no texture alive and a test can see whether each one was freed.
    std::vector<std::weak_ptr<Resource>> textures;
};

// Serves the fonts out of packages and wires the loaders to a real renderer. Each test starts with
// a texture count of 0 and asks for fonts through font().
class FontTest : public ResourceFactoryTest {
protected:
    void SetUp() override {
        ResourceFactoryTest::SetUp();
        font_bytes = read_real(kDejaVu);
        ASSERT_GT(font_bytes.size(), 100000u) << kDejaVu;
        const std::filesystem::path packed = std::filesystem::path(root) / "packed";
        std::filesystem::create_directories(packed);
        // The engine's shaders (a device loads some at once), in the mounted folder.
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(ORV_SOURCE_DIR) / "content/core/shaders"))
            if (entry.is_regular_file())
                write("shaders/" + entry.path().filename().string(), read_real(entry.path().string()));
        std::ofstream(packed / "DejaVuSans.ttf", std::ios::binary) << font_bytes;
        std::ofstream(packed / "DejaVuSans.otf", std::ios::binary) << font_bytes;
        for (int i = 0; i < 4; ++i)
            std::ofstream(packed / ("copy" + std::to_string(i) + ".ttf"), std::ios::binary) << font_bytes;
        std::ofstream(packed / "words.ttf", std::ios::binary) << "these bytes are no font at all";
        // Starts like a real font and breaks off in the middle, so the refusal cannot rest on the
        // first bytes alone.
        std::ofstream(packed / "half.ttf", std::ios::binary) << font_bytes.substr(0, font_bytes.size() / 2);
        // One package of each extension.
        for (const char* extension : {"ttf", "otf"}) {
            const std::string package = root + "/" + extension + ".orvum.package";
            {
                // The stream closes at the end of this block. Mounting before that could find a
                // package whose last bytes are still in the buffer.
                std::ofstream out(package, std::ios::binary);
                fs->connector->get_package_bytes(out, "", packed.c_str(), extension);
            }
            ASSERT_TRUE(fs->connector->mount(package.c_str(), "", false));
        }
        std::filesystem::remove_all(packed);
        ASSERT_TRUE(fs->connector->exists("DejaVuSans.ttf"));
        ASSERT_TRUE(fs->connector->exists("DejaVuSans.otf"));

        renderer = std::make_shared<OrvEngine::Renderer>(fs.get());
        OrvRenderer::WindowDescription headless;
        ASSERT_TRUE(renderer->connector->initialize(&headless));
        textures = std::make_shared<CountingTextureLoader>(renderer);
        ASSERT_TRUE(factory->add_loader("Texture", false, textures));
        // One loader object serves both extensions, so a single set_language reaches the fonts of
        // either.
        fonts = std::make_shared<FontLoader>();
        ASSERT_TRUE(factory->add_loader("ttf", true, fonts));
        ASSERT_TRUE(factory->add_loader("otf", true, fonts));
    }
    void TearDown() override {
        // The base class is torn down first, while the loaders and the renderer are still held
        // here; the renderer goes last because the texture loader was built on it.
        ResourceFactoryTest::TearDown();
        fonts.reset();
        textures.reset();
        renderer.reset();
    }
    // Null when the request gives nothing and also when it gives a resource of another type. A
    // loader key names the loader instead of leaving the choice to the extension.
    Font* font(const std::string& key, std::uint32_t mode = ResourceMode::Normal, const std::string& loader = "") {
        ResourceOptions options(mode);
        options.loader_key = loader;
        return dynamic_cast<Font*>(factory->get_resource(key, options));
    }
    // The key holds the handle's address as a decimal number: a handle at 0x1000 gives
    // font-family#4096@Texture. Two fonts alive at once thus never share an atlas key.
    static std::string atlas_key(const Font& f) {
        return "font-family#" + std::to_string(reinterpret_cast<std::uintptr_t>(f.handle)) + "@Texture";
    }
    // -1 stands for a resource that is no texture or has no renderer texture, so it cannot pass
    // for the option 1 that the tests expect.
    static int option_of(Resource* atlas) {
        auto* texture = dynamic_cast<Texture*>(atlas);
        if (texture == nullptr || texture->texture == nullptr)
            return -1;
        return static_cast<OrvRenderer::Texture*>(texture->texture)->get_option();
    }

    std::string font_bytes;
    std::shared_ptr<OrvEngine::Renderer> renderer;
    std::shared_ptr<CountingTextureLoader> textures;
    std::shared_ptr<FontLoader> fonts;
};

TEST_F(FontTest, ASynchronousRequestIsReadyAtOnceWithItsAtlasTexture) {
    Font* f = font("DejaVuSans.ttf", ResourceMode::Synchronous);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->is_ready());
    ASSERT_NE(f->handle, nullptr);
    ASSERT_NE(f->builder, nullptr);
    auto* atlas = dynamic_cast<Texture*>(f->atlas);
    ASSERT_NE(atlas, nullptr);
    ASSERT_NE(atlas->texture, nullptr);
    EXPECT_EQ(atlas->texture->get_width(), 1024);
    EXPECT_EQ(atlas->texture->get_height(), 1024);
    EXPECT_EQ(option_of(atlas), 1);
    // Registered under the handle's key, and found by its id.
    EXPECT_EQ(factory->get_resource(atlas_key(*f)), atlas);
    EXPECT_EQ(factory->find_resource_by_id(atlas->id), atlas);
    // Still 1 after the lookups above: asking by key gave back the registered atlas and made no
    // second one.
    EXPECT_EQ(textures->made.load(), 1);
}

TEST_F(FontTest, AnAsynchronousRequestIsLoadingUntilItsCompletionRuns) {
    for (const char* key : {"DejaVuSans.ttf", "DejaVuSans.otf"}) {
        SCOPED_TRACE(key);
        Font* f = font(key);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->state.load(), ResourceState::Loading);
        // The work is finished but no completion has run, so the font must still be Loading and
        // without an atlas. Only pump, on this thread, makes it ready.
        ASSERT_TRUE(wait_finished());
        EXPECT_EQ(f->state.load(), ResourceState::Loading);
        EXPECT_EQ(f->atlas, nullptr);
        ASSERT_TRUE(pump([&] { return f->is_ready(); }));
        ASSERT_NE(f->atlas, nullptr);
        EXPECT_EQ(option_of(f->atlas), 1);
        EXPECT_EQ(font(key), f);
    }
}

TEST_F(FontTest, TwoLoadsOfOneFileGiveTwoHandlesAndTwoAtlases) {
    Font* first = font("DejaVuSans.ttf", ResourceMode::Synchronous);
    // Naming the loader makes this a separate resource; the same request without it would return
    // the first font.
    Font* second = font("DejaVuSans.ttf", ResourceMode::Synchronous, "ttf");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_NE(first->handle, second->handle);
    EXPECT_NE(first->atlas, second->atlas);
    EXPECT_NE(atlas_key(*first), atlas_key(*second));
    EXPECT_EQ(textures->made.load(), 2);
}

TEST_F(FontTest, BytesThatAreNoFontAreRefusedWithOneLineAndNoAtlas) {
    for (const char* key : {"words.ttf", "half.ttf"}) {
        SCOPED_TRACE(key);
        {
            // This capture ends with its block, so the line of the synchronous request does not
            // count towards the asynchronous one below.
            OrvTestSupport::ReportCapture report;
            EXPECT_EQ(font(key, ResourceMode::Synchronous), nullptr);
            EXPECT_EQ(report.text(), std::string("Failed to load font: ") + key + "\n");
        }
        OrvTestSupport::ReportCapture report;
        Font* f = font(key);
        ASSERT_NE(f, nullptr);
        // A refused font stays Loading, so the report is the only sign that the completion has
        // run.
        ASSERT_TRUE(pump([&] { return !report.text().empty(); }));
        // Rejected fonts have no conversion source: they stay Loading.
        EXPECT_EQ(f->state.load(), ResourceState::Loading);
        EXPECT_EQ(f->atlas, nullptr);
        EXPECT_EQ(f->handle, nullptr);
        EXPECT_EQ(report.text(), std::string("Failed to load font: ") + key + "\n");
    }
    EXPECT_EQ(textures->made.load(), 0);
}

TEST_F(FontTest, AFontWhoseAtlasTextureCannotBeMadeIsRefused) {
    textures->refuse = true;
    OrvTestSupport::ReportCapture report;
    EXPECT_EQ(font("DejaVuSans.ttf", ResourceMode::Synchronous), nullptr);
    EXPECT_EQ(report.text(), "Failed to load font: DejaVuSans.ttf\n");
    // The attempt was counted, so the font itself was accepted and the load failed only at the
    // texture.
    EXPECT_EQ(textures->made.load(), 1);
    // The builder is left as it was: the next attempt builds normally.
    textures->refuse = false;
    Font* f = font("DejaVuSans.ttf", ResourceMode::Synchronous);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->is_ready());
}

TEST_F(FontTest, ALanguageChangeFreesEveryFontAndTheNextRequestBuildsAnew) {
    Font* ready = font("DejaVuSans.ttf", ResourceMode::Synchronous);
    Font* other = font("DejaVuSans.otf");
    ASSERT_NE(ready, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(pump([&] { return other->is_ready(); }));
    // One more build still in flight when the language changes.
    Font* late = font("copy0.ttf");
    ASSERT_NE(late, nullptr);
    // Taken before the change, because the plain pointers dangle afterwards. late is still in
    // flight and has no atlas to list.
    std::weak_ptr<Resource> gone[] = {ready->weak_from_this(), other->weak_from_this(), late->weak_from_this(),
                                      ready->atlas->weak_from_this(), other->atlas->weak_from_this()};

    EngineSystems systems;
    systems.resource_factory = factory.get();
    systems.set_font_language = [this](const std::string& language) { fonts->set_language(language); };
    RunnerContext runner(systems);
    std::string language = "de";
    Script::set_game_lang(&runner, language);
    EXPECT_EQ(fonts->get_language(), "de");
    // The late build gives back what it made once its completion runs.
    ASSERT_TRUE(pump([&] { return gone[2].expired(); }));
    for (const auto& weak : gone)
        EXPECT_TRUE(weak.expired()) << &weak - gone;
    // Every atlas made so far is gone, the late build's included.
    {
        const std::lock_guard<std::mutex> hold(textures->lock);
        for (const auto& weak : textures->textures)
            EXPECT_TRUE(weak.expired());
    }

    Font* again = font("DejaVuSans.ttf");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->state.load(), ResourceState::Loading);
    ASSERT_TRUE(pump([&] { return again->is_ready(); }));
    // ready, other, late and again account for one each; the atlas for late was made although
    // nobody received that font ready.
    EXPECT_EQ(textures->made.load(), 4);
}

TEST_F(FontTest, TheGlyphOfAAt32PixelsHasTheFacesAdvanceAndEmptyTexelsAroundItsCell) {
    Font* f = font("DejaVuSans.ttf", ResourceMode::Synchronous);
    ASSERT_NE(f, nullptr);
    OrvFont::BuilderConnector* builder = f->builder->connector;
    const OrvFont::GlyphSet* set = builder->get_glyph_set(f->handle, 32);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->base_size, 32.0f);
    EXPECT_EQ(set->first_code, 32);
    // Codes 32 to 255, since 32 + 224 = 256; a glyph's index is its code minus first_code.
    EXPECT_EQ(set->count, 224);
    EXPECT_EQ(builder->get_glyph_set(f->handle, 32), set);
    // Sizes in between go up to the next set: 20 is served from 24, and 1 from the smallest, 16.
    EXPECT_EQ(builder->get_glyph_set(f->handle, 20)->base_size, 24.0f);
    // Above the largest size rasterised, the largest.
    const OrvFont::GlyphSet* largest = builder->get_glyph_set(f->handle, 1e6f);
    EXPECT_GE(largest->base_size, 48.0f);
    EXPECT_EQ(builder->get_glyph_set(f->handle, largest->base_size + 1), largest);
    EXPECT_EQ(builder->get_glyph_set(f->handle, 1)->base_size, 16.0f);

    // FreeType's own figures for the face at 32 pixels.
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(font_bytes.data()),
                                 static_cast<FT_Long>(font_bytes.size()), 0, &face),
              0);
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 32), 0);
    ASSERT_EQ(FT_Load_Char(face, 'A', FT_LOAD_NO_HINTING), 0);
    // linearHoriAdvance is in 16.16 fixed point and the size metrics are in 26.6, hence 65536 and
    // 64; a stored height of 2432 would mean 38 pixels.
    const float advance = static_cast<float>(face->glyph->linearHoriAdvance) / 65536.0f;
    const float line_height = static_cast<float>(face->size->metrics.height) / 64.0f;
    const float ascender = static_cast<float>(face->size->metrics.ascender) / 64.0f;
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    const OrvFont::Glyph& a = set->glyphs['A' - set->first_code];
    // The glyph's own advance covers only what remains after its width, so the two are added
    // before they are compared with FreeType's full advance.
    EXPECT_NEAR(a.width + a.advance, advance, 1.0f);
    EXPECT_NEAR(set->line_height, line_height, 1.0f);
    // The baseline is the ascender less the line height: 30 and 38 would give -8, so it is
    // normally below zero.
    EXPECT_NEAR(set->baseline, ascender - line_height, 1.0f);
    EXPECT_GT(a.width, 10.0f);
    EXPECT_GT(a.height, 10.0f);
    EXPECT_GT(a.top, 15.0f);

    const OrvFont::Atlas* atlas = builder->get_atlas(f->handle);
    ASSERT_NE(atlas, nullptr);
    ASSERT_EQ(atlas->width, 1024u);
    ASSERT_EQ(atlas->height, 1024u);
    const int x0 = static_cast<int>(a.atlas_x);
    const int y0 = static_cast<int>(a.atlas_y);
    const int x1 = x0 + static_cast<int>(a.width);
    const int y1 = y0 + static_cast<int>(a.height);
    // The loops below read 6 texels beyond the cell on each side; these four checks keep them
    // inside the atlas.
    ASSERT_GE(x0, 6);
    ASSERT_GE(y0, 6);
    ASSERT_LE(x1 + 6, 1024);
    ASSERT_LE(y1 + 6, 1024);
    auto alpha = [&](int x, int y) {
        // Four bytes a texel, alpha last, rows of 1024: texel (10, 2) has its alpha at byte (2 *
        // 1024 + 10) * 4 + 3 = 8235.
        return reinterpret_cast<const std::uint8_t*>(atlas->pixels)[(static_cast<std::size_t>(y) * 1024 + x) * 4 + 3];
    };
    int covered = 0;
    int ring = 0;
    for (int y = y0 - 6; y < y1 + 6; ++y)
        for (int x = x0 - 6; x < x1 + 6; ++x) {
            const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
            if (inside)
                covered += alpha(x, y) > 128;
            else
                ring += alpha(x, y) != 0;
        }
    // At least 51 texels are more than half covered, so the cell holds a letter. The ring must be
    // fully clear, or filtering at the cell's edge could draw parts of a neighbour.
    EXPECT_GT(covered, 50);
    EXPECT_EQ(ring, 0);
    // White everywhere: only the alpha carries the coverage.
    const auto* first =
        reinterpret_cast<const std::uint8_t*>(atlas->pixels) + (static_cast<std::size_t>(y0) * 1024 + x0) * 4;
    EXPECT_EQ(first[0], 255);
    EXPECT_EQ(first[1], 255);
    EXPECT_EQ(first[2], 255);
}

TEST_F(FontTest, BytesWithoutAGlyphDrawTheMissingGlyph) {
    Font* f = font("DejaVuSans.ttf", ResourceMode::Synchronous);
    ASSERT_NE(f, nullptr);
    const OrvFont::GlyphSet* set = f->builder->connector->get_glyph_set(f->handle, 16);
    ASSERT_NE(set, nullptr);
    // 0x81 (the missing glyph's code) and 0x8D have no character in
    // Windows-1252; 0x80 is the euro sign.
    const OrvFont::Glyph& none1 = set->glyphs[OrvFont::kMissingGlyphCode - set->first_code];
    const OrvFont::Glyph& none2 = set->glyphs[0x8D - set->first_code];
    const OrvFont::Glyph& euro = set->glyphs[0x80 - set->first_code];
    // The same place in the atlas means the same picture. The width check shows that it takes up
    // space, and the euro check that not every code above 127 falls back to it.
    EXPECT_EQ(none1.atlas_x, none2.atlas_x);
    EXPECT_EQ(none1.atlas_y, none2.atlas_y);
    EXPECT_GT(none1.width, 0.0f);
    EXPECT_FALSE(euro.atlas_x == none1.atlas_x && euro.atlas_y == none1.atlas_y);
}

TEST(FontBuilder, RefusesNothingAndReleasesWhatItIsGiven) {
    OrvFont::BuilderInterface holder;
    ASSERT_NE(holder.connector, nullptr);
    // No bytes, a length of 0 and a null handle each give null, and null may be released.
    EXPECT_EQ(holder.connector->load_font(nullptr, 10, "en"), nullptr);
    EXPECT_EQ(holder.connector->load_font("x", 0, "en"), nullptr);
    EXPECT_EQ(holder.connector->get_glyph_set(nullptr, 32), nullptr);
    EXPECT_EQ(holder.connector->get_atlas(nullptr), nullptr);
    holder.connector->release_font(nullptr);
    const std::string bytes = read_real(kDejaVu);
    // A null language is accepted; this font is released by hand, the one below is left to the
    // holder.
    void* handle = holder.connector->load_font(bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr);
    ASSERT_NE(handle, nullptr);
    holder.connector->release_font(handle);
    // A font left behind is freed with the builder.
    EXPECT_NE(holder.connector->load_font(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "fr"), nullptr);
}

// Four threads request fonts (built on the requesting thread, and on the pool)
// while the main thread runs the pool's completions.
class FontThreads : public FontTest {};

TEST_F(FontThreads, FourThreadsLoadWhileTheMainThreadTicksThePool) {
    // Sized before the threads start. Thread i writes only slots 2i and 2i + 1, so the slots need
    // no lock and the vector never moves.
    std::vector<Font*> made(8, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            const std::string key = "copy" + std::to_string(i) + ".ttf";
            made[static_cast<std::size_t>(2 * i)] = font(key, ResourceMode::Synchronous);
            // Asked for with the key otf, the same file becomes a second resource, so every thread
            // starts two builds.
            made[static_cast<std::size_t>(2 * i + 1)] = font(key, ResourceMode::Normal, "otf");
        });
    std::atomic<bool> joined{false};
    // Joining on the main thread would stop the completions while it waits, so a helper joins and
    // the main thread goes on pumping.
    std::thread joiner([&] {
        for (auto& thread : threads)
            thread.join();
        joined = true;
    });
    ASSERT_TRUE(pump([&] {
        // made is read only after joined is true; the flag is set after the joins, so the writes
        // of the four threads are complete.
        if (!joined)
            return false;
        for (Font* f : made)
            if (f == nullptr || !f->is_ready())
                return false;
        return true;
    }));
    joiner.join();
    std::set<void*> handles;
    for (Font* f : made)
        handles.insert(f->handle);
    EXPECT_EQ(handles.size(), 8u);
    EXPECT_EQ(textures->made.load(), 8);
    factory->free_fonts();
}

}  // namespace
