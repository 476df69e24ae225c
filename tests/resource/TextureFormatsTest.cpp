// The TGA, DDS and native texture loaders through the real factory, file
// system and renderer (a headless device): ImageMagick's TGA and DDS files,
// TGA and native files written byte by byte for each case, the DDS written
// beside a TGA source or into the converted-files cache for a packaged one.
#include "../support/CoreShaders.h"
#include "ResourceTestSupport.h"

#include "core/Holders.h"
#include "resource/ConvertedFiles.h"
#include "resource/Texture.h"
#include "resource/TextureLoader.h"
#include "resource/TextureLoader_DDS.h"
#include "resource/TextureLoader_Native.h"
#include "resource/TextureLoader_TGA.h"

#include "OrvFS/FileSystemConnector.h"
#include "OrvFS/PathHash.h"
#include "OrvRenderer/TextureConnector.h"

#include "ReportCapture.h"
#include "os/Os.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

using namespace ResourceTests;

// Reads a file of the source tree as raw bytes. A file that can't be opened gives an empty string
// rather than a failure, so a wrong fixture path shows up only later, in the checks on the loaded
// texture.
std::string source_file(const std::string& path) {
    std::ifstream in(std::string(ORV_SOURCE_DIR) + "/" + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Takes the path as it stands, for files a test has generated in the temporary folder.
std::string source_file_at(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A TGA file: header, optional image-ID field, stored pixel bytes.
std::string tga(int width, int height, int depth, int descriptor, const std::vector<std::uint8_t>& stored, int type = 2,
                const std::string& id = "") {
    // The header is 18 bytes, and what isn't set below stays zero, including the colour map fields
    // that `mapped` fills in. Sizes are stored low byte first: a width of 20000 (0x4E20) becomes
    // 0x20 in byte 12 and 0x4E in byte 13.
    std::string out(18, '\0');
    out[0] = static_cast<char>(id.size());
    out[2] = static_cast<char>(type);
    out[12] = static_cast<char>(width & 0xFF);
    out[13] = static_cast<char>(width >> 8);
    out[14] = static_cast<char>(height & 0xFF);
    out[15] = static_cast<char>(height >> 8);
    out[16] = static_cast<char>(depth);
    out[17] = static_cast<char>(descriptor);
    out += id;
    // The pixel bytes are appended without a check against the size in the header, which lets a
    // case describe a file that is cut short.
    out.append(stored.begin(), stored.end());
    return out;
}

// A colour-mapped TGA file: header, map entries, stored indices.
std::string mapped(int width, int height, int depth, int descriptor, int first, int length, int entry_bits,
                   const std::string& map, const std::vector<std::uint8_t>& indices) {
    // Passing no pixels leaves only the header, so the map can be appended before the indices, the
    // order the format wants. For a first index of 5 and 3 entries of 24 bits, bytes 3 to 7 become
    // 5, 0, 3, 0, 24.
    std::string out = tga(width, height, depth, descriptor, {}, 1);
    out[1] = 1;
    out[3] = static_cast<char>(first & 0xFF);
    out[4] = static_cast<char>(first >> 8);
    out[5] = static_cast<char>(length & 0xFF);
    out[6] = static_cast<char>(length >> 8);
    out[7] = static_cast<char>(entry_bits);
    out += map;
    out.append(indices.begin(), indices.end());
    return out;
}

// ImageMagick's convert with the arguments, writing the real file at path.
void magick(const std::string& arguments, const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The command goes through the shell. The arguments bring their own quoting, such as escaped
    // parentheses, while the output path is quoted here and so must not contain a single quote.
    const std::string command = "/usr/bin/convert " + arguments + " '" + path + "'";
    // A fatal assertion returns only from this helper. The calling test goes on and fails again
    // where it misses the file.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Width and height in a DDS file's header; 0, 0 without one.
std::pair<std::uint32_t, std::uint32_t> dds_size(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string header(20, '\0');
    // Twenty bytes are enough: the magic is at 0, the height at 12 and the width at 16. A missing
    // or shorter file fails the read and gives 0, 0, which equals no size the tests expect.
    if (!in.read(header.data(), 20) || header.compare(0, 4, "DDS ") != 0)
        return {0, 0};
    std::uint32_t height = 0, width = 0;
    std::memcpy(&height, header.data() + 12, 4);
    std::memcpy(&width, header.data() + 16, 4);
    // The file stores the height first; the pair has the width first.
    return {width, height};
}

// Builds a native texture file: a header of four 32-bit words, the last of them always 32 here,
// with the pixels from byte 16. The words are copied in the machine's byte order. Nothing ties the
// pixels to the size, so callers can pass too few.
std::string native(std::uint32_t magic, std::uint32_t width, std::uint32_t height, const std::string& pixels) {
    std::string out(16, '\0');
    const std::uint32_t words[4] = {magic, width, height, 32};
    std::memcpy(out.data(), words, 16);
    return out + pixels;
}

// RGBA words 0xRRGGBBAA of a texture's CPU copy, row 0 first.
std::vector<std::uint32_t> texels(OrvRenderer::TextureConnector* texture) {
    const void* data = nullptr;
    int size = 0;
    std::vector<std::uint32_t> out;
    // Without a CPU copy `get_pixels` returns false and the result is empty. A comparison with
    // expected texels therefore also proves that the copy was kept.
    if (!texture || !texture->get_pixels(&data, &size))
        return out;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Four bytes make one word, the first in the top byte: 0x30, 0x20, 0x10, 0x40 becomes
    // 0x30201040. Spare bytes at the end that don't fill a texel are ignored.
    for (int i = 0; i + 3 < size; i += 4)
        out.push_back(std::uint32_t(bytes[i]) << 24 | std::uint32_t(bytes[i + 1]) << 16 |
                      std::uint32_t(bytes[i + 2]) << 8 | bytes[i + 3]);
    return out;
}

// Adds a headless renderer and the texture loaders to the factory fixture. The shader files go
// into the mounted folder before the renderer is made, as it reads them through the file system.
// The roaming folder lies below the temporary one too, so converted files disappear with it.
class TextureLoaderFormats : public ResourceFactoryTest {
protected:
    void SetUp() override {
        ResourceFactoryTest::SetUp();
        roaming = root + "/roaming";
        std::filesystem::create_directories(roaming);
        for (const char* name : OrvTestSupport::kCoreShaderFiles)
            write(name, source_file(std::string("content/core/") + name));
        renderer = std::make_shared<OrvEngine::Renderer>(fs.get());
        OrvRenderer::WindowDescription headless;
        // If the device doesn't start, this returns before any loader is registered, and the test
        // body is not run.
        ASSERT_TRUE(renderer->connector->initialize(&headless));
        register_loaders(*factory);
    }
    void TearDown() override {
        // The base runs the completions still queued and destroys the factory with its textures.
        // Both still work with the renderer, so the fixture gives up its own reference only
        // afterwards.
        ResourceFactoryTest::TearDown();
        renderer.reset();
    }
    // Makes new loaders on each call, because a loader works through the one factory it belongs
    // to. The flag registers a loader as asynchronous, so only the two TGA keys need `settle`
    // after a default request; the others are finished on return. "tga-pure" is the same loader
    // class under a key without a conversion, and that is what keeps it from writing a DDS.
    void register_loaders(ResourceFactory& into) {
        into.add_loader("otexture", false, std::make_shared<TextureLoader_Native>(renderer));
        into.add_loader("png", false, std::make_shared<TextureLoader>(renderer));
        into.add_loader("jpg", false, std::make_shared<TextureLoader>(renderer));
        into.add_loader("tga", true, std::make_shared<TextureLoader_TGA>(renderer));
        into.add_loader("tga-pure", true, std::make_shared<TextureLoader_TGA>(renderer));
        into.add_loader("dds", false, std::make_shared<TextureLoader_DDS>(renderer));
        into.add_conversion("tga", "dds");
        into.add_conversion("jpg", "dds");
    }
    // Gives null both when the factory returns nothing and when the resource isn't a texture.
    Texture* texture(const std::string& key, const ResourceOptions& options = ResourceOptions()) {
        return dynamic_cast<Texture*>(factory->get_resource(key, options));
    }
    // Synchronous mode overrides the asynchronous registration of the TGA loader. The texture is
    // complete on return, and a TGA loaded this way under its usual key keeps the CPU copy that
    // `texels` reads.
    Texture* now(const std::string& key) { return texture(key, ResourceOptions(ResourceMode::Synchronous)); }
    // Runs completions until the resource is finished.
    static bool settle(Resource* resource) {
        // Gives up after the fixed number of passes in `pump_until` and then returns false.
        // Callers that ignore the result check the state themselves afterwards.
        return pump_until([resource] { return resource->is_ready(); });
    }

    std::string roaming;
    std::shared_ptr<OrvEngine::Renderer> renderer;
};

// ---- TGA -----------------------------------------------------------------

TEST_F(TextureLoaderFormats, TgaFilesOfImageMagickAndByHand) {
    // Pixels are stored as blue, green, red, so this is two blue pixels followed by two red ones.
    // In a 2 x 2 image the file's first row is blue and its second red, which makes a flipped row
    // order visible.
    const std::vector<std::uint8_t> blue_then_red = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};
    const std::uint32_t red = 0xFF0000FF, lime = 0x00FF00FF, blue = 0x0000FFFF, white = 0xFFFFFFFF;
    // A map of blue, red, lime entries (blue, green, red bytes) for 8-bit indices.
    const std::string map = std::string("\xFF\x00\x00\x00\x00\xFF\x00\xFF\x00", 9);
    // red, lime / blue, white; ImageMagick stores it as the 2 x 2 files of the fixtures.
    const std::string pattern = "-size 1x1 \\( xc:red xc:lime +append \\) \\( xc:blue xc:white +append \\) -append";
    const std::string greys =
        "-size 1x1 \\( xc:black xc:'#404040' +append \\) \\( xc:'#808080' xc:white +append \\) -append";
    // A case either expects texels and no report, or has no texels and a refusal text. Its bytes
    // come from `bytes`, unless `magick_arguments` is set.
    struct Case {
        const char* name;
        std::string bytes;                    // empty: made by ImageMagick from magick_arguments
        std::vector<std::uint32_t> expected;  // empty: refused
        int width;
        const char* refusal = "";
        std::string magick_arguments = "";
    } cases[] = {
        // ImageMagick writes its rows top first under descriptor 0x00, which
        // says bottom first: read as the file says (as stb_image does).
        {"magick24", source_file("tests/image/fixtures/tga24.tga"), {blue, white, red, lime}, 2},
        {"magick24top", source_file("tests/image/fixtures/tga24_top.tga"), {red, lime, blue, white}, 2},
        {"magick32",
         source_file("tests/image/fixtures/tga32.tga"),
         {0x0000FF40, 0xFFFFFF40, 0xFF000040, 0x00FF0040},
         2},
        {"magickid", source_file("tests/image/fixtures/tga24_id.tga"), {blue, white, red, lime}, 2},
        {"magick palette", "", {blue, white, red, lime}, 2, "", pattern + " -type Palette"},
        {"magick palette rle", "", {blue, white, red, lime}, 2, "", pattern + " -type Palette -compress RLE"},
        {"magick rle", "", {blue, white, red, lime}, 2, "", pattern + " -type TrueColor -compress RLE"},
        {"magick grey", "", {0x808080FF, white, 0x000000FF, 0x404040FF}, 2, "", greys + " -type Grayscale"},
        {"magick grey rle",
         "",
         {0x808080FF, white, 0x000000FF, 0x404040FF},
         2,
         "",
         greys + " -type Grayscale -compress RLE"},
        {"bottom", tga(2, 2, 24, 0x00, blue_then_red), {red, red, blue, blue}, 2},
        {"top", tga(2, 2, 24, 0x20, blue_then_red), {blue, blue, red, red}, 2},
        {"channels", tga(1, 1, 32, 0x20, {0x10, 0x20, 0x30, 0x40}), {0x30201040}, 1},
        {"with id", tga(1, 1, 24, 0x20, {0, 0, 255}, 2, "an image id"), {red}, 1},
        {"truncated", tga(2, 2, 24, 0x20, {0, 0, 255, 0, 255, 0, 255, 0, 0}), {red, lime, blue, blue}, 2},
        {"grey with alpha", tga(2, 1, 16, 0x20, {0x40, 0x80, 0xFF, 0x10}, 3), {0x40404080, 0xFFFFFF10}, 2},
        {"mapped", mapped(3, 1, 8, 0x20, 0, 3, 24, map, {2, 1, 0}), {lime, red, blue}, 3},
        // First index 5: index 5 is the first entry; one outside the map takes it too.
        {"mapped from 5", mapped(3, 1, 8, 0x20, 5, 3, 24, map, {7, 5, 9}), {lime, blue, blue}, 3},
        // 16-bit entries: 0x7C00 red, 0x03E0 lime.
        {"mapped 16-bit", mapped(2, 1, 8, 0x20, 0, 2, 16, std::string("\x00\x7C\xE0\x03", 4), {1, 0}), {lime, red}, 2},
        // A run of three blue pixels, then one raw red one.
        {"rle", tga(4, 1, 24, 0x20, {0x82, 255, 0, 0, 0x00, 0, 0, 255}, 10), {blue, blue, blue, red}, 4},
        {"rle truncated", tga(3, 1, 24, 0x20, {0x00, 0, 0, 255, 0x81, 0, 255}, 10), {red, red, red}, 3},
        {"depth 16", tga(1, 1, 16, 0, {1, 2}), {}, 0, "true colour of other than 24 or 32 bits a pixel"},
        {"no colour map", tga(1, 1, 8, 0, {0}, 1), {}, 0, "colour-mapped without a colour map"},
        {"greyscale 24", tga(1, 1, 24, 0, {0, 0, 255}, 3), {}, 0, "greyscale of other than 8 or 16 bits a pixel"},
        {"type 32", tga(1, 1, 24, 0, {0, 0, 255}, 32), {}, 0, "not a colour-mapped, true-colour or greyscale image"},
        {"map cut", mapped(1, 1, 8, 0, 0, 200, 24, map, {}), {}, 0, "shorter than its colour map"},
        {"header only", tga(1, 1, 24, 0, {}).substr(0, 17), {}, 0, "shorter than a TGA header"},
        {"less than a row", tga(4, 1, 24, 0, {1, 2, 3, 4, 5, 6}), {}, 0, "shorter than one row of its pixels"},
        {"rle too few bytes",
         tga(16384, 16384, 24, 0, {0xFF, 1, 2, 3}, 10),
         {},
         0,
         "fewer bytes than its run-length encoded pixels need"},
        {"too wide",
         tga(20000, 1, 24, 0, std::vector<std::uint8_t>(60000, 7)),
         {},
         0,
         "wider or taller than 16384 pixels"},
        {"zero height", tga(2, 0, 24, 0, {1, 2, 3}), {}, 0, "no pixels"},
    };
    // The short files show where the line runs. "truncated" holds 9 of its 12 bytes, which is one
    // full row and more, so it loads and the last pixel fills the rest. "less than a row" holds 6
    // of the 12 bytes its single row needs and is refused. In "rle too few bytes" the packet 0xFF
    // covers 128 pixels, while the header asks for 16384 x 16384.
    for (const Case& c : cases) {
        const std::string path = std::string("cases/") + c.name + ".tga";
        if (c.magick_arguments.empty())
            write(path, c.bytes);
        else
            magick(c.magick_arguments, root + "/" + path);
        // ImageMagick writes to the disk behind the file system's back, so its files are found
        // only after the folder is mounted again.
        mount();
        Texture* loaded = nullptr;
        const std::string said = OrvTestSupport::reports_of([&] { loaded = now(path); });
        if (c.expected.empty()) {
            EXPECT_EQ(loaded, nullptr) << c.name;
            // The report gives the file name without its folder: "cases/depth 16.tga" is reported
            // as "depth 16.tga". Comparing the whole text also proves that it is said just once.
            EXPECT_EQ(said, std::string("Cannot load TGA texture ") + c.name + ".tga: " + c.refusal + "\n");
            continue;
        }
        // A file that loads, even a truncated one, is loaded silently.
        EXPECT_EQ(said, "") << c.name;
        ASSERT_NE(loaded, nullptr) << c.name;
        EXPECT_EQ(loaded->texture->get_width(), c.width) << c.name;
        EXPECT_EQ(texels(loaded->texture), c.expected) << c.name;  // a synchronous load keeps its copy
    }
}

// Rows wide enough for the decoder's blocks of pixels and an odd tail, in
// both orders and depths, against ImageMagick's own reading of the same
// picture; and such a file cut inside a row.
TEST_F(TextureLoaderFormats, WideTgaRowsMatchImageMagicksReading) {
    const std::string picture = root + "/wide/picture.png";
    // A plasma with an alpha ramp across it: every channel varies.
    magick("-size 37x5 -seed 7 plasma: \\( +clone -fx 'i/w' \\) -alpha off -compose CopyOpacity -composite -depth 8",
           picture);
    // A width of 37 leaves a remainder for blocks of 2, 4, 8 or 16 pixels, so the code for the end
    // of a row runs as well as the code for whole blocks.
    const int width = 37, height = 5;
    struct Case {
        const char* name;
        const char* tga_arguments;
        bool top_first;       // byte 17 set to 0x20 after ImageMagick wrote it
        // The cut is counted in bytes of four-byte pixels, so it suits only the 32-bit files. (2 *
        // 37 + 10) * 4 = 336 bytes is two whole rows and ten pixels of the third.
        std::size_t cut = 0;  // the file ends after this many pixel bytes
    } cases[] = {
        {"wide32", "-type TrueColorAlpha", false},
        {"wide32top", "-type TrueColorAlpha", true},
        {"wide24", "-alpha off -type TrueColor", false},
        {"wide24top", "-alpha off -type TrueColor", true},
        {"wide32cut", "-type TrueColorAlpha", true, (2 * 37 + 10) * 4},
    };
    for (const Case& c : cases) {
        const std::string path = std::string("wide/") + c.name + ".tga";
        magick("'" + picture + "' " + c.tga_arguments, root + "/" + path);
        // The reference is the same picture as bare RGBA bytes without a header. For the 24-bit
        // files the alpha is dropped here too, as the loader can only report those pixels as
        // opaque.
        magick("'" + picture + "' " + (std::strstr(c.tga_arguments, "alpha off") ? "-alpha off " : "") + "-depth 8",
               "RGBA:" + root + "/wide/" + c.name + ".rgba");
        std::string bytes = source_file_at(root + "/" + path);
        // 18 + 37 * 5 * 3 = 573 bytes is the least an uncompressed true-colour file of this size
        // can have.
        ASSERT_GE(bytes.size(), 18u + width * height * 3) << c.name;
        ASSERT_EQ(bytes[0], 0) << c.name;  // pixels from byte 18
        // Only the descriptor bit for "top row first" is set; the pixel bytes stay where they are.
        // The same stored rows must now come out in the opposite order, and the other descriptor
        // bits are kept.
        if (c.top_first)
            bytes[17] = static_cast<char>(bytes[17] | 0x20);
        // Cuts behind the 18 header bytes, which the check on byte 0 above makes the start of the
        // pixels.
        if (c.cut)
            bytes.resize(18 + c.cut);
        write(path, bytes);
        const std::string raw = source_file_at(root + "/wide/" + c.name + ".rgba");
        ASSERT_EQ(raw.size(), std::size_t(width) * height * 4) << c.name;

        // ImageMagick stores its rows top first under a descriptor that says
        // bottom first; the file is read as its descriptor says.
        std::vector<std::uint32_t> stored;  // in file order
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto* p = reinterpret_cast<const std::uint8_t*>(raw.data()) + (y * width + x) * 4;
                stored.push_back(std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
                                 p[3]);
            }
        // For the cut of 336 bytes the last pixel read is number 83. It replaces pixels 84 to 184,
        // the rest of the 185.
        if (c.cut)
            for (std::size_t i = c.cut / 4; i < stored.size(); ++i)
                stored[i] = stored[c.cut / 4 - 1];  // the last pixel read, repeated
        std::vector<std::uint32_t> expected;
        for (int row = 0; row < height; ++row) {
            // Row 0 of the texture is the top one. In a file stored bottom first it is the last
            // stored row: for a height of 5, row 0 takes stored row 4.
            const int from = c.top_first ? row : height - 1 - row;
            expected.insert(expected.end(), stored.begin() + from * width, stored.begin() + (from + 1) * width);
        }
        mount();
        Texture* loaded = now(path);
        ASSERT_NE(loaded, nullptr) << c.name;
        EXPECT_EQ(loaded->texture->get_width(), width) << c.name;
        EXPECT_EQ(texels(loaded->texture), expected) << c.name;
    }
}

TEST_F(TextureLoaderFormats, RunLengthEncodedTgaIsReadAndARefusedOneNamesItself) {
    // The packet 0x80 is a run of a single pixel, the shortest there is. Its bytes 1, 2, 3 are
    // blue, green, red, hence 0x030201FF with full alpha.
    write("fx/packed.tga", tga(1, 1, 24, 0, {0x80, 1, 2, 3}, 10));
    OrvTestSupport::ReportCapture reports;
    Texture* packed = now("fx/packed.tga");
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(texels(packed->texture), std::vector<std::uint32_t>{0x030201FF});
    EXPECT_EQ(reports.take(), "");

    write("fx/wide.tga", tga(1, 1, 16, 0, {1, 2}));
    EXPECT_EQ(now("fx/wide.tga"), nullptr);
    EXPECT_EQ(reports.take(), "Cannot load TGA texture wide.tga: true colour of other than 24 or 32 bits a pixel\n");
    // Asynchronously: an empty texture that still finishes.
    Texture* later = texture("fx/wide.tga", ResourceOptions());
    ASSERT_NE(later, nullptr);
    settle(later);
    // The same message comes a second time, so the refused synchronous request left nothing behind
    // that could have answered this one. The asynchronous request had handed out its texture
    // before the file was decoded, so the refusal shows as a width of 0 instead of a null pointer.
    EXPECT_EQ(reports.take(), "Cannot load TGA texture wide.tga: true colour of other than 24 or 32 bits a pixel\n");
    EXPECT_TRUE(later->is_ready());
    EXPECT_EQ(later->texture->get_width(), 0);
    EXPECT_FALSE(on_disk("fx/wide.dds"));
}

TEST_F(TextureLoaderFormats, ATgaWritesItsDdsBesideItAndTheNextRequestLoadsTheDds) {
    write("units/tank.tga", source_file("tests/image/fixtures/tga24.tga"));
    Texture* first = texture("units/tank.tga");
    ASSERT_NE(first, nullptr);
    // The completion runs only when the pool is pumped, so the state can't have changed yet,
    // however fast the worker was.
    EXPECT_EQ(first->state.load(), ResourceState::Loading);
    settle(first);
    EXPECT_TRUE(first->is_ready());
    EXPECT_EQ(first->texture->get_width(), 2);
    // With null arguments the call only asks whether there is a copy.
    EXPECT_FALSE(first->texture->get_pixels(nullptr, nullptr));  // the copy went after the write-back
    ASSERT_TRUE(on_disk("units/tank.dds"));
    EXPECT_EQ(read_disk("units/tank.dds").substr(0, 4), "DDS ");
    EXPECT_TRUE(fs->connector->exists("units/tank.dds"));  // registered at once

    // A second factory on the same file system has no resources yet, so it must look the key up
    // afresh and come upon the DDS.
    ResourceFactory again(fs);
    register_loaders(again);
    auto* served = dynamic_cast<Texture*>(again.get_resource("units/tank.tga"));
    ASSERT_NE(served, nullptr);
    EXPECT_EQ(served->loader_key, "dds");
    EXPECT_EQ(served->path, "units/tank.dds");
    // The DDS loader is registered as synchronous, so the texture is ready without any pumping.
    EXPECT_TRUE(served->is_ready());
    EXPECT_EQ(served->texture->get_width(), 2);

    // A changed source writes its DDS again.
    const std::string old_dds = read_disk("units/tank.dds");
    // Twelve bytes are the pixels of a 4 x 1 image at 24 bits, so both size and content differ
    // from the first file.
    write("units/tank.tga", tga(4, 1, 24, 0x20, std::vector<std::uint8_t>(12, 200)));
    // The reload is asked for by the TGA key although the resource was served from the DDS.
    EXPECT_TRUE(again.reload_resource("units/tank.tga"));
    // The test pumps nothing in between, so the new DDS must be on disk by the time the reload
    // returns.
    EXPECT_NE(read_disk("units/tank.dds"), old_dds);
}

TEST_F(TextureLoaderFormats, PureTgaRequestsAndJpgsWriteNothing) {
    write("units/plain.tga", source_file("tests/image/fixtures/tga24.tga"));
    // An explicit loader key takes the place of the one found from the extension, and no
    // conversion is registered for "tga-pure".
    ResourceOptions pure;
    pure.loader_key = "tga-pure";
    Texture* loaded = texture("units/plain.tga", pure);
    ASSERT_NE(loaded, nullptr);
    settle(loaded);
    EXPECT_TRUE(loaded->is_ready());
    EXPECT_FALSE(on_disk("units/plain.dds"));
    // Nothing is written, so not even a synchronous load keeps a CPU copy.
    write("units/plain2.tga", source_file("tests/image/fixtures/tga24.tga"));
    pure.mode = ResourceMode::Synchronous;
    Texture* at_once = texture("units/plain2.tga", pure);
    ASSERT_NE(at_once, nullptr);
    EXPECT_EQ(at_once->texture->get_width(), 2);
    EXPECT_FALSE(at_once->texture->get_pixels(nullptr, nullptr));

    // A conversion from "jpg" to "dds" is registered, but it only lets an existing DDS be served:
    // the JPEG loader writes none.
    write("ui/green.jpg", source_file("tests/image/fixtures/green.jpg"));
    Texture* jpg = texture("ui/green.jpg");
    ASSERT_NE(jpg, nullptr);
    EXPECT_EQ(jpg->texture->get_width(), 16);
    EXPECT_FALSE(on_disk("ui/green.dds"));
}

TEST_F(TextureLoaderFormats, AResourceFreedWhileItsTaskIsPendingDiesAfterTheCompletion) {
    write("units/brief.tga", source_file("tests/image/fixtures/tga24.tga"));
    Texture* pending = texture("units/brief.tga");
    ASSERT_NE(pending, nullptr);
    // The weak pointer watches the resource without keeping it alive. The raw `pending` must not
    // be used once the resource has been freed.
    std::weak_ptr<Resource> watch = pending->weak_from_this();
    ASSERT_TRUE(factory->free_resource(pending));
    // This doesn't depend on the worker's speed: the task's completion keeps a reference, and
    // completions run only in the pump below.
    EXPECT_FALSE(watch.expired());  // the task holds it
    pump_until([&] { return watch.expired(); });
    EXPECT_TRUE(watch.expired());
}

// ---- Packaged sources ----------------------------------------------------

TEST_F(TextureLoaderFormats, APackagedTgaGetsItsDdsInTheConvertedFilesCache) {
    // Points the roaming directory at the temporary folder, so the cache is not written among the
    // user's own data. It has to be set before `roaming_directory` is first called here.
    setenv("XDG_DATA_HOME", roaming.c_str(), 1);
    const std::string source = root + "/pack_source";
    std::filesystem::create_directories(source + "/units");
    std::ofstream(source + "/units/tank.tga", std::ios::binary) << source_file("tests/image/fixtures/tga24.tga");
    const std::string package = root + "/packs/game.orvum.package";
    std::filesystem::create_directories(root + "/packs");
    {
        // The inner block closes the stream, so the package is completely written before it is
        // mounted.
        std::ofstream out(package, std::ios::binary);
        fs->connector->get_package_bytes(out, "", source.c_str(), "tga");
    }
    // Stands for one start of the program: a new file system and a new factory, with only the
    // files on disk carried over. The folder of converted files is mounted before its package, and
    // the loaders come last.
    auto start = [&](std::shared_ptr<OrvFS::FileSystemInterface>& files, std::unique_ptr<ResourceFactory>& made) {
        files = std::make_shared<OrvFS::FileSystemInterface>();
        ConvertedFiles::mount_before_package(*files->connector, package, OrvOs::roaming_directory());
        ASSERT_TRUE(files->connector->mount(package.c_str(), "", false));
        made = std::make_unique<ResourceFactory>(files);
        register_loaders(*made);
    };

    std::shared_ptr<OrvFS::FileSystemInterface> files;
    std::unique_ptr<ResourceFactory> game;
    start(files, game);
    Resource* converting = game->get_resource("units/tank.tga");
    ASSERT_NE(converting, nullptr);
    settle(converting);
    // Below the package's cache folder a converted file keeps its virtual path. The folder's own
    // path already ends in a slash.
    const std::string cached = ConvertedFiles::folder_of(package, OrvOs::roaming_directory()) + "units/tank.dds";
    EXPECT_NE(cached.find("/converted/game-"), std::string::npos);
    ASSERT_TRUE(std::filesystem::exists(cached));
    // Neither the folder the fixture has mounted nor the working directory may receive the file.
    EXPECT_FALSE(std::filesystem::exists(root + "/units/tank.dds"));
    EXPECT_FALSE(std::filesystem::exists("units/tank.dds"));  // never the working directory
    // The factory shares ownership of the file system, so the file system is really gone only once
    // both are reset, in this order.
    game.reset();
    files.reset();

    start(files, game);  // the next start
    auto* served = dynamic_cast<Texture*>(game->get_resource("units/tank.tga"));
    ASSERT_NE(served, nullptr);
    EXPECT_EQ(served->loader_key, "dds");
    // Ready without pumping, as the cached DDS is loaded synchronously and the packaged TGA is not
    // decoded again.
    EXPECT_TRUE(served->is_ready());
    game.reset();
    files.reset();

    // A package that changed empties its cache.
    std::ofstream(package, std::ios::binary | std::ios::app) << "changed";
    start(files, game);
    // No resource has been requested since the start, so it is the mounting that empties the
    // cache. A stale DDS would otherwise be served in place of the changed source.
    EXPECT_FALSE(std::filesystem::exists(cached));
    EXPECT_FALSE(files->connector->exists("units/tank.dds"));
    game.reset();
    files.reset();
    unsetenv("XDG_DATA_HOME");
}

TEST_F(TextureLoaderFormats, SameNamedPackagesInTwoFoldersKeepTheirOwnConvertedFiles) {
    setenv("XDG_DATA_HOME", roaming.c_str(), 1);
    // Both packages have the same file name and contain the same path. They differ in folder,
    // mount target and picture width, and the width tells later whose converted file was served.
    struct Pack {
        std::string package;
        std::string target;
        const char* size;
        int width;
    } packs[] = {
        {root + "/mods/first/game.orvum.package", "first", "2x2", 2},
        {root + "/mods/second/game.orvum.package", "second", "4x2", 4},
    };
    for (const Pack& pack : packs) {
        const std::string source = root + "/source_" + pack.target;
        magick(std::string("-size ") + pack.size + " xc:red -type TrueColor", source + "/units/tank.tga");
        std::filesystem::create_directories(std::filesystem::path(pack.package).parent_path());
        // The stream closes at the end of each pass, so both packages are complete before `start`
        // mounts them.
        std::ofstream out(pack.package, std::ios::binary);
        fs->connector->get_package_bytes(out, "", source.c_str(), "tga");
    }
    auto start = [&](std::shared_ptr<OrvFS::FileSystemInterface>& files, std::unique_ptr<ResourceFactory>& made) {
        files = std::make_shared<OrvFS::FileSystemInterface>();
        // Each package follows its own folder of converted files, and its target keeps the two
        // `units/tank.tga` apart in the file system.
        for (const Pack& pack : packs) {
            ConvertedFiles::mount_before_package(*files->connector, pack.package, OrvOs::roaming_directory());
            ASSERT_TRUE(files->connector->mount(pack.package.c_str(), pack.target.c_str(), false));
        }
        made = std::make_unique<ResourceFactory>(files);
        register_loaders(*made);
    };

    std::shared_ptr<OrvFS::FileSystemInterface> files;
    std::unique_ptr<ResourceFactory> game;
    start(files, game);
    for (const Pack& pack : packs) {
        Resource* converting = game->get_resource(pack.target + "/units/tank.tga");
        ASSERT_NE(converting, nullptr) << pack.target;
        settle(converting);
    }
    // The file names are equal, so the difference can come only from where the packages lie.
    EXPECT_NE(ConvertedFiles::folder_of(packs[0].package, OrvOs::roaming_directory()),
              ConvertedFiles::folder_of(packs[1].package, OrvOs::roaming_directory()));
    // The mount target is part of the path inside the cache: the first file lies under
    // "first/units/tank.dds".
    for (const Pack& pack : packs)
        EXPECT_TRUE(std::filesystem::exists(ConvertedFiles::folder_of(pack.package, OrvOs::roaming_directory()) +
                                            pack.target + "/units/tank.dds"))
            << pack.target;
    game.reset();
    files.reset();

    start(files, game);  // the next start serves both from their converted files
    for (const Pack& pack : packs) {
        auto* served = dynamic_cast<Texture*>(game->get_resource(pack.target + "/units/tank.tga"));
        ASSERT_NE(served, nullptr) << pack.target;
        EXPECT_EQ(served->loader_key, "dds") << pack.target;
        EXPECT_EQ(served->path, pack.target + "/units/tank.dds");
        EXPECT_TRUE(served->is_ready());
        // Widths of 2 and 4 show that neither package was given the other's DDS.
        EXPECT_EQ(served->texture->get_width(), pack.width) << pack.target;
    }
    game.reset();
    files.reset();
    unsetenv("XDG_DATA_HOME");
}

// ---- Converted sizes -----------------------------------------------------

TEST_F(TextureLoaderFormats, ConvertedSizesFollowTheGamesOwnNamesNotTheFoldersAroundIt) {
    // The data folder lies below folders whose names the size rules know.
    const std::string data = root + "/sound_effects/models/game";
    // Holds the source size for ImageMagick and the size expected in the DDS. Below a "models"
    // folder 600 x 300 becomes 512 x 256, unless the name contains ".noscale"; the effect picture
    // grows from 64 x 32 to 256 x 256. "ui/wide.tga" must keep its size although the real path has
    // "models" in it.
    struct Case {
        const char* path;
        const char* size;
        std::uint32_t width, height;
    } cases[] = {
        {"ui/wide.tga", "600x300", 600, 300},           {"models/tank.tga", "600x300", 512, 256},
        {"units/models/hull.tga", "600x300", 512, 256}, {"units/models/plate.noscale.tga", "600x300", 600, 300},
        {"fx/spark_effect.tga", "64x32", 256, 256},
    };
    for (const Case& c : cases)
        magick(std::string("-size ") + c.size + " xc:'#336699' -type TrueColor", data + "/" + c.path);
    // A file system of its own has the data folder as its root, so virtual paths begin below
    // "sound_effects/models/game".
    auto files = std::make_shared<OrvFS::FileSystemInterface>();
    ASSERT_TRUE(files->connector->mount(data.c_str(), "", false));
    ResourceFactory game(files);
    register_loaders(game);
    for (const Case& c : cases) {
        Resource* converting = game.get_resource(c.path);
        ASSERT_NE(converting, nullptr) << c.path;
        settle(converting);
        // Only the last extension is replaced: "plate.noscale.tga" becomes "plate.noscale.dds".
        const std::string written = data + "/" + std::string(c.path).substr(0, std::string(c.path).rfind('.')) + ".dds";
        // Reads the size from the written file rather than from the texture. A DDS that was never
        // written gives 0, 0 and fails here.
        EXPECT_EQ(dds_size(written), std::make_pair(c.width, c.height)) << c.path;
    }
}

// ---- DDS -----------------------------------------------------------------

TEST_F(TextureLoaderFormats, DdsFilesOfImageMagick) {
    for (const char* name : {"dxt1", "dxt5", "rgba"})
        write(std::string("ui/") + name + ".dds", source_file(std::string("tests/image/fixtures/") + name + ".dds"));
    EXPECT_EQ(texture("ui/dxt1.dds")->texture->get_width(), 8);
    EXPECT_EQ(texture("ui/dxt5.dds")->texture->get_height(), 4);
    Texture* rgba = texture("ui/rgba.dds");
    ASSERT_NE(rgba, nullptr);
    // No `settle` is needed, because DDS files are loaded before the request returns.
    EXPECT_TRUE(rgba->is_ready());
    EXPECT_EQ(rgba->texture->get_width(), 2);
    // An opaque picture without compression: 24 bits a texel.
    magick("-size 6x3 xc:'#336699' -define dds:compression=none", root + "/ui/opaque.dds");
    mount();
    OrvTestSupport::ReportCapture reports;
    Texture* opaque = texture("ui/opaque.dds");
    ASSERT_NE(opaque, nullptr);
    EXPECT_TRUE(opaque->is_ready());
    EXPECT_EQ(opaque->texture->get_width(), 6);
    EXPECT_EQ(opaque->texture->get_height(), 3);
    EXPECT_EQ(reports.take(), "");
    // What it still refuses, it names.
    write("ui/broken.dds", "DDS not really");
    // The text begins with the right four bytes, so it is the length that gets it refused.
    EXPECT_EQ(texture("ui/broken.dds"), nullptr);
    EXPECT_EQ(reports.take(), "Cannot load DDS texture broken.dds: shorter than a DDS header\n");
    EXPECT_EQ(texture("ui/missing.dds"), nullptr);
    // A missing file gives null without a report, unlike a file that is there but can't be read.
    EXPECT_EQ(reports.take(), "");
}

TEST_F(TextureLoaderFormats, UpperCaseExtensionsLoadAndConvert) {
    magick("-size 4x2 xc:'#20A040'", root + "/cam/PHOTO.JPG");
    magick("-size 3x2 xc:'#20A040'", root + "/ui/Logo.PNG");
    magick("-size 5x1 xc:'#20A040' -define dds:compression=none", root + "/ui/Box.DDS");
    magick("-size 2x2 xc:'#20A040' -type TrueColor", root + "/units/Tank.TGA");
    mount();
    // Each picture has a different width, so a texture served under the wrong key would be
    // noticed.
    for (auto [key, width] : {std::pair{"cam/PHOTO.JPG", 4}, std::pair{"ui/Logo.PNG", 3}, std::pair{"ui/Box.DDS", 5}}) {
        Texture* loaded = now(key);
        ASSERT_NE(loaded, nullptr) << key;
        EXPECT_EQ(loaded->texture->get_width(), width) << key;
    }
    Texture* tank = texture("units/Tank.TGA");
    ASSERT_NE(tank, nullptr);
    // The loader key is in lower case although the extension is not.
    EXPECT_EQ(tank->loader_key, "tga");
    settle(tank);
    EXPECT_EQ(tank->texture->get_width(), 2);
    // The converted file keeps the case of the name and takes the extension in lower case, which
    // matters on a file system that tells the two apart.
    ASSERT_TRUE(on_disk("units/Tank.dds"));

    ResourceFactory again(fs);
    register_loaders(again);
    auto* served = dynamic_cast<Texture*>(again.get_resource("units/Tank.TGA"));
    ASSERT_NE(served, nullptr);
    // The conversion is also found from the upper-case extension, under the name just written.
    EXPECT_EQ(served->loader_key, "dds");
    EXPECT_EQ(served->texture->get_width(), 2);
}

TEST_F(TextureLoaderFormats, APictureTheDecoderCannotReadNamesItself) {
    write("ui/broken.png", "not a picture at all");
    OrvTestSupport::ReportCapture reports;
    EXPECT_EQ(now("ui/broken.png"), nullptr);
    EXPECT_EQ(reports.take(), "Cannot load texture broken.png: not a picture the decoder reads\n");
}

// ---- Native textures -----------------------------------------------------

TEST_F(TextureLoaderFormats, NativeFilesAreCheckedBeforeAByteIsRead) {
    // Eight bytes are exactly the pixels of a 2 x 1 texture at four bytes each.
    const std::string eight(8, '\x7f');
    // "good" spells out the magic byte by byte in place of the first word, which fixes its order
    // in the file independently of the constant. "short" lacks one of its eight pixel bytes,
    // "header cut" ends after 12 of the 16 header bytes, and "huge" declares a width of 20000 that
    // eight bytes can't fill.
    struct Case {
        const char* name;
        std::string bytes;
        int width;  // 0: refused
    } cases[] = {
        {"good", std::string("\x1a\x2a\x75\x00", 4) + native(0, 2, 1, eight).substr(4), 2},
        {"swapped magic", std::string("\x00\x75\x2a\x1a", 4) + native(0, 2, 1, eight).substr(4), 0},
        {"short", native(TextureLoader_Native::kMagic, 2, 1, eight.substr(0, 7)), 0},
        {"huge", native(TextureLoader_Native::kMagic, 20000, 1, eight), 0},
        {"header cut", native(TextureLoader_Native::kMagic, 2, 1, "").substr(0, 12), 0},
    };
    for (const Case& c : cases) {
        const std::string path = std::string("native/") + c.name + ".otexture";
        write(path, c.bytes);
        Texture* loaded = texture(path);
        if (c.width == 0) {
            EXPECT_EQ(loaded, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(loaded, nullptr) << c.name;
        EXPECT_EQ(loaded->texture->get_width(), c.width);
        EXPECT_EQ(loaded->texture->get_height(), 1);
    }
}

TEST_F(TextureLoaderFormats, NativeSaveLoadsBackAndAReloadTakesTheNewSize) {
    write("skins/source.tga", tga(2, 1, 32, 0x20, {1, 2, 3, 4, 5, 6, 7, 8}));
    // The load must be synchronous: saving needs the CPU copy, which an asynchronous load gives up
    // once its DDS is written.
    Texture* source = now("skins/source.tga");
    ASSERT_NE(source, nullptr);
    std::shared_ptr<ResourceLoader> writer = factory->find_loader("otexture");
    // The name is relative to the folder of the source texture, so the file lands in "skins/".
    ASSERT_TRUE(writer->save_converted("copy.otexture", source));
    // The TGA stores blue, green, red, alpha and the native file red, green, blue, alpha: 1, 2, 3,
    // 4 is written as 3, 2, 1, 4.
    EXPECT_EQ(read_disk("skins/copy.otexture"),
              native(TextureLoader_Native::kMagic, 2, 1, "\x03\x02\x01\x04\x07\x06\x05\x08"));
    mount();
    Texture* copy = texture("skins/copy.otexture");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->texture->get_width(), 2);

    // The id and the renderer texture are remembered to show that a reload fills the existing
    // objects, so pointers held elsewhere stay valid.
    const std::uint32_t id = copy->id;
    OrvRenderer::TextureConnector* same = copy->texture;
    // 4 x 2 texels at four bytes each make the 32 pixel bytes.
    write("skins/copy.otexture", native(TextureLoader_Native::kMagic, 4, 2, std::string(32, '\x10')));
    ASSERT_TRUE(factory->reload_resource("skins/copy.otexture"));
    EXPECT_EQ(copy->id, id);
    EXPECT_EQ(copy->texture, same);
    EXPECT_EQ(copy->texture->get_width(), 4);
    write("skins/copy.otexture", "broken");
    // Six bytes are less than the header, so the file is refused before the texture is touched.
    EXPECT_FALSE(factory->reload_resource("skins/copy.otexture"));
    EXPECT_EQ(copy->texture->get_width(), 4);  // the old picture stays
}

}  // namespace
