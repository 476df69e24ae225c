// Image files made by ImageMagick (tests/image/fixtures/make.sh) and DDS
// files written byte by byte: decoding, sizes, mip chains, the DDS reader's
// refusals, and our DDS writer read back by ImageMagick.
#include "DdsBytes.h"
#include "image/Dds.h"
#include "image/Image.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace OrvImage;
using DdsTest::Bytes;

// A file that cannot be opened gives an empty vector, not an error, so a test that needs the file
// has to notice that itself.
Bytes fixture(const char* name) {
    std::ifstream in(std::string(ORV_SOURCE_DIR) + "/tests/image/fixtures/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Red lands in the top byte, so a result can be compared with a literal written 0xRRGGBBAA. In an
// image 2 wide, texel (1, 1) is index 3 and starts at byte 12. x and y are not checked against the
// size.
std::uint32_t texel(const Image& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

struct DecodeCase {
    const char* file;
    std::uint32_t width, height;
    // May hold fewer texels than the image; only those listed are compared.
    std::vector<std::uint32_t> texels;  // 0xRRGGBBAA, row 0 first
    // Largest difference allowed in each channel: 0 for the lossless files, 3 for the JPEG, whose
    // compression shifts colours slightly.
    int tolerance;
};

class ImageCodecDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ImageCodecDecode, FixtureDecodesToItsColours) {
    const DecodeCase& c = GetParam();
    Bytes bytes = fixture(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    Image image;
    ASSERT_TRUE(decode(bytes.data(), bytes.size(), &image));
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    // The list index is turned back into a position: with width 2, index 2 is x = 0, y = 1. The
    // size was asserted first, so these positions lie inside the image the case describes.
    for (std::size_t i = 0; i < c.texels.size(); ++i) {
        std::uint32_t got = texel(image, std::uint32_t(i % c.width), std::uint32_t(i / c.width));
        // Each channel is compared alone. Subtracting the packed values would let a difference of
        // 1 in red weigh far more than the same difference in alpha.
        for (int shift = 0; shift < 32; shift += 8) {
            int a = int((got >> shift) & 0xFF), b = int((c.texels[i] >> shift) & 0xFF);
            EXPECT_LE(std::abs(a - b), c.tolerance) << c.file << " texel " << i << std::hex << " got " << got;
        }
    }
}

// Red and lime in the top row, blue and white below. Four different colours, so a flipped or
// mirrored image cannot match.
const std::vector<std::uint32_t> kPattern = {0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0xFFFFFFFF};

INSTANTIATE_TEST_SUITE_P(Fixtures, ImageCodecDecode,
                         ::testing::Values(DecodeCase{"rgb.png", 2, 2, kPattern, 0},
                                           DecodeCase{"grey.png", 2, 2, {0x404040FF, 0x404040FF}, 0},
                                           DecodeCase{"rgba.png", 2, 2, {0xFF000080}, 0},
                                           DecodeCase{"rgb16.png", 2, 1, {0xFF0000FF, 0xFF0000FF}, 0},
                                           DecodeCase{"green.jpg", 16, 16, {0x00FF00FF}, 3},
                                           // Stored bottom row first: red and lime are the bottom row.
                                           DecodeCase{"tga24.tga", 2, 2, {0x0000FFFF, 0xFFFFFFFF, 0xFF0000FF}, 0},
                                           DecodeCase{"tga24_top.tga", 2, 2, kPattern, 0}),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) {
                             std::string name = info.param.file;
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so "rgb.png" becomes "rgb_png". The names must also
                             // stay unique within the suite, which keeping the extension helps
                             // with.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(ImageCodec, GarbageAndEmptyBytesDoNotDecode) {
    Image image;
    // A marker value: if a failed decode wrote to its output, the check at the end would no longer
    // find 7.
    image.width = 7;
    const char junk[] = "not an image at all, not even close";
    EXPECT_FALSE(decode(junk, sizeof junk, &image));
    EXPECT_FALSE(decode(nullptr, 0, &image));
    Bytes png = fixture("rgb.png");
    // Half of a real PNG keeps its signature, so the format is recognised and the refusal has to
    // come from the missing rest.
    EXPECT_FALSE(decode(png.data(), png.size() / 2, &image));
    EXPECT_EQ(image.width, 7u);  // untouched
}

TEST(ImageCodec, SidesAbove16384AreRefusedBeforeDecoding) {
    // A PNG header claiming 20000 x 1 and nothing behind it.
    Bytes png = fixture("rgb.png");
    // The width in a PNG is a big-endian word at byte 16, after the 8-byte signature and the
    // length and type of the first chunk. 0x4E20 is 20000. The other bytes, the chunk's checksum
    // among them, stay as they were.
    png[16] = 0, png[17] = 0, png[18] = 0x4E, png[19] = 0x20;
    std::uint32_t w = 0, h = 0;
    // The size must still be readable, which shows that read_size reports the claimed width even
    // where decode refuses the image.
    ASSERT_TRUE(read_size(png.data(), png.size(), &w, &h));
    EXPECT_EQ(w, 20000u);
    Image image;
    EXPECT_FALSE(decode(png.data(), png.size(), &image));
}

TEST(ImageCodec, MipChainAveragesAndEndsAtOneByOne) {
    Image image;
    image.width = 4;
    image.height = 1;
    // One row of four opaque texels with red 0, 100, 200 and 255. Level 1 averages pairs into 50
    // and 228, and level 2 averages those into 139. The height is already 1 and stays there while
    // the width goes 4, 2, 1.
    image.pixels = {0, 0, 0, 255, 100, 0, 0, 255, 200, 0, 0, 255, 255, 0, 0, 255};
    std::vector<Image> chain = mip_chain(image);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[1].width, 2u);
    EXPECT_EQ(chain[1].height, 1u);
    EXPECT_EQ(chain[1].pixels[0], 50);
    EXPECT_EQ(chain[1].pixels[4], 228);  // (200 + 255) / 2 rounded
    EXPECT_EQ(chain[2].pixels[0], 139);
    EXPECT_EQ(mip_count(1, 1), 1u);
    EXPECT_EQ(mip_count(2, 1), 2u);
    // The longer side decides: 1024 takes ten halvings to reach 1, which with the full size makes
    // 11 levels.
    EXPECT_EQ(mip_count(1024, 3), 11u);
}

TEST(ImageCodec, ResizeKeepsASolidColour) {
    Image image;
    image.width = 8;
    image.height = 4;
    for (int i = 0; i < 32; ++i)
        image.pixels.insert(image.pixels.end(), {10, 200, 30, 255});
    Image out;
    // One side shrinks and the other grows, neither by a whole factor, so the filter has to blend
    // neighbours; in a solid image every blend must give the same colour.
    ASSERT_TRUE(resize(image, 3, 5, &out));
    EXPECT_EQ(out.width, 3u);
    EXPECT_EQ(out.height, 5u);
    // The last texel of the last row, where a filter reaching over the edge would show. The value
    // is 10, 200, 30, 255 in hex.
    EXPECT_EQ(texel(out, 2, 4), 0x0AC81EFFu);
    EXPECT_FALSE(resize(image, 0, 5, &out));
}

struct DdsCase {
    const char* file;
    std::uint32_t format;
    std::uint32_t width, height, levels;
};

class ImageCodecDds : public ::testing::TestWithParam<DdsCase> {};

TEST_P(ImageCodecDds, ImageMagickFileIsLaidOut) {
    const DdsCase& c = GetParam();
    Bytes bytes = fixture(c.file);
    DdsTexture dds;
    std::string error;
    ASSERT_TRUE(read_dds(bytes.data(), bytes.size(), &dds, &error)) << error;
    EXPECT_EQ(dds.format, c.format);
    EXPECT_EQ(dds.width, c.width);
    EXPECT_EQ(dds.height, c.height);
    EXPECT_EQ(dds.mip_count, c.levels);
    EXPECT_EQ(dds.array_size, 1u);
    // Must stop the test on a mismatch, because back() below needs a level to exist.
    ASSERT_EQ(dds.levels.size(), c.levels);
    const DdsLevel& last = dds.levels.back();
    // The levels point into the bytes passed to read_dds instead of owning a copy, so those bytes
    // must outlive the texture. The last level may end at the end of the file but not past it.
    EXPECT_LE(last.data + last.size, bytes.data() + bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ImageCodecDds,
                         ::testing::Values(DdsCase{"dxt1.dds", DdsFormat::bc1, 8, 4, 1},
                                           DdsCase{"dxt5.dds", DdsFormat::bc3, 8, 4, 1},
                                           DdsCase{"rgba.dds", DdsFormat::b8g8r8a8, 2, 2, 1}),
                         [](const ::testing::TestParamInfo<DdsCase>& info) {
                             return std::string(info.param.file).substr(0, std::string(info.param.file).find('.'));
                         });

TEST(ImageCodec, Dx10HeaderWithMipsAndArraySlices) {
    // The 16 data bytes are only a start; the resize below takes them off again and adds the full
    // 128 that two slices need.
    Bytes file = DdsTest::dx10(DdsFormat::bc7, 8, 4, 3, 2, Bytes(16, 0));
    // 8 x 4 = 2 blocks, 4 x 2 = 1, 2 x 1 = 1: 4 blocks a slice.
    file.resize(file.size() + 16 * 4 * 2 - 16);
    DdsTexture dds;
    ASSERT_TRUE(read_dds(file.data(), file.size(), &dds));
    EXPECT_EQ(dds.format, DdsFormat::bc7);
    // Three levels for each of two slices in one flat list, slice by slice, so a level's index is
    // slice * 3 + mip.
    ASSERT_EQ(dds.levels.size(), 6u);
    EXPECT_EQ(dds.levels[0].size, 32u);
    EXPECT_EQ(dds.levels[2].width, 2u);
    // A 2 x 1 level still takes one whole 16-byte block.
    EXPECT_EQ(dds.levels[2].size, 16u);
    EXPECT_EQ(dds.levels[3].data, dds.levels[0].data + 64);  // slice 1 after slice 0's chain
    // One byte less than the chain needs must be enough for a refusal.
    file.pop_back();
    EXPECT_FALSE(read_dds(file.data(), file.size(), &dds));
}

struct Refusal {
    const char* what;
    Bytes bytes;
};

// The entries start from a well-formed file and spoil one thing in it, and where possible the data
// is long enough for the claimed size, so that a length check cannot hide the check under test.
std::vector<Refusal> refusals() {
    Bytes good = DdsTest::legacy_rgba(2, 2, 1, Bytes(16, 7));
    std::vector<Refusal> r;
    r.push_back({"truncated header", Bytes(good.begin(), good.begin() + 100)});
    r.push_back({"level data short", Bytes(good.begin(), good.end() - 1)});
    // Two levels need 16 + 4 = 20 bytes, and there are 16.
    r.push_back({"chain short", DdsTest::legacy_rgba(2, 2, 2, Bytes(16, 7))});
    // A 2 x 2 image has only two levels. The 24 bytes cover 16 + 4 + 4, so the level count is what
    // must be refused.
    r.push_back({"more levels than the size", DdsTest::legacy_rgba(2, 2, 3, Bytes(24, 7))});
    // Zero slices need no data, so the length alone gives no reason to refuse this.
    r.push_back({"array size 0", DdsTest::dx10(DdsFormat::r8g8b8a8, 1, 1, 1, 0, Bytes(4, 0))});
    r.push_back({"width 0", DdsTest::legacy_rgba(0, 2, 1, Bytes(16, 7))});
    r.push_back({"70000 x 1", DdsTest::legacy_rgba(70000, 1, 1, Bytes(16, 7))});
    Bytes fourcc = DdsTest::legacy_rgba(4, 4, 1, Bytes(64, 0));
    // Offsets written as 4 + n count n from the end of the magic; 4 + 76 is the same word that
    // header() sets at 80.
    DdsTest::set_word(fourcc, 4 + 76, 0x4);         // pixel format: FourCC
    DdsTest::set_word(fourcc, 4 + 80, 0x31545858);  // "XXT1"
    r.push_back({"unknown FourCC", fourcc});
    Bytes cube = good;
    DdsTest::set_word(cube, 4 + 108, 0x200 | 0xFC00);
    r.push_back({"cube flag", cube});
    // Six slices of one 4-byte texel are the full 24 bytes, so only the flag set next is left to
    // refuse.
    Bytes dx10cube = DdsTest::dx10(DdsFormat::r8g8b8a8, 1, 1, 1, 6, Bytes(24, 0));
    DdsTest::set_word(dx10cube, 128 + 8, 0x4);
    r.push_back({"DX10 cube", dx10cube});
    r.push_back({"DX10 other format", DdsTest::dx10(2, 1, 1, 1, 1, Bytes(16, 0))});
    Bytes masks = good;
    // Replaces just the first of the four masks, 0x000000FF; the bit count stays 32 and the other
    // masks stay too.
    DdsTest::set_word(masks, 4 + 88, 0x0000F800);
    r.push_back({"16-bit style masks", masks});
    Bytes magic = good;
    magic[0] = 'X';
    r.push_back({"magic", magic});
    return r;
}

TEST(ImageCodec, BrokenDdsFilesAreRefusedWithoutReadingPastTheBytes) {
    for (const Refusal& r : refusals()) {
        // An exact-size heap copy, so AddressSanitizer sees any read past it.
        std::vector<std::uint8_t> exact(r.bytes);
        exact.shrink_to_fit();
        DdsTexture dds;
        // Not an ASSERT, so one file that is wrongly accepted does not keep the later ones from
        // being tried.
        EXPECT_FALSE(read_dds(exact.data(), exact.size(), &dds)) << r.what;
    }
}

TEST(ImageCodec, WrittenDdsReadsBackHereAndInImageMagick) {
    Image image;
    image.width = 4;
    image.height = 2;
    // Red differs in every texel, from 0 to 210, so swapped or shifted texels show up.
    for (int i = 0; i < 8; ++i)
        image.pixels.insert(image.pixels.end(), {std::uint8_t(i * 30), 0, 255, 255});
    Bytes bytes = write_dds(mip_chain(image));
    DdsTexture dds;
    ASSERT_TRUE(read_dds(bytes.data(), bytes.size(), &dds));
    EXPECT_EQ(dds.format, DdsFormat::b8g8r8a8);
    EXPECT_EQ(dds.mip_count, 3u);
    // Texel 5 of the largest level has red 5 * 30 = 150. The bytes are stored blue first, so red
    // is at offset 2.
    EXPECT_EQ(dds.levels[0].data[4 * 5 + 2], 150);

    // The process id keeps test processes that run at the same time out of each other's files.
    auto dir = std::filesystem::temp_directory_path() / ("orv_dds_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "written.dds").string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the command reads the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string command = "/usr/bin/convert '" + path + "' -depth 8 RGBA:'" + (dir / "out.rgba").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(dir / "out.rgba", std::ios::binary);
    Bytes raw((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove_all(dir);
    // The output may hold more than the largest level, so only its 4 * 2 * 4 = 32 bytes are
    // required. std::equal does not check the length of its second range and relies on this.
    ASSERT_GE(raw.size(), 32u);
    EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.end(), raw.begin()));
}

// The screenshots' writer: RGBA with alpha kept, top row first, read back
// here and by ImageMagick; an image whose bytes do not match its size gives
// no bytes.
TEST(ImageCodec, WrittenPngReadsBackHereAndInImageMagick) {
    Image image;
    image.width = 3;
    image.height = 2;
    // Alpha runs from 100 to 105, so a writer that drops alpha or multiplies it into the colours
    // fails the exact comparison.
    for (int i = 0; i < 6; ++i)
        image.pixels.insert(image.pixels.end(),
                            {std::uint8_t(i * 40), std::uint8_t(255 - i), 7, std::uint8_t(100 + i)});
    Bytes bytes = write_png(image);
    ASSERT_FALSE(bytes.empty());
    Image back;
    ASSERT_TRUE(decode(bytes.data(), bytes.size(), &back));
    EXPECT_EQ(back.width, 3u);
    EXPECT_EQ(back.height, 2u);
    EXPECT_EQ(back.pixels, image.pixels);

    auto dir = std::filesystem::temp_directory_path() / ("orv_png_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "written.png").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string command = "/usr/bin/convert '" + path + "' -depth 8 RGBA:'" + (dir / "out.rgba").string() + "' 2>&1";
    // The exit code is kept and asserted only after the directory is removed, so a failed
    // conversion leaves no files behind.
    const int code = std::system(command.c_str());
    std::ifstream in(dir / "out.rgba", std::ios::binary);
    Bytes raw((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove_all(dir);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(raw, image.pixels);

    Image torn = image;
    // 23 bytes where 3 x 2 needs 24.
    torn.pixels.pop_back();
    EXPECT_TRUE(write_png(torn).empty());
    EXPECT_TRUE(write_png(Image{}).empty());
}

}  // namespace
