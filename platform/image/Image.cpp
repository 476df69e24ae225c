/*
 * Turns encoded picture bytes into RGBA8 through stb, resizes them, averages them down into mip
 * levels and encodes them as PNG. What can fail returns false or an empty vector, and writes its
 * output only once the work has succeeded. decode has read_size check the header before any texels
 * are unpacked, and mip_chain runs half on its own last level until mip_count's total is reached.
 */
#include "image/Image.h"

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <climits>
#include <cstring>

namespace OrvImage {

bool read_size(const void* data, std::size_t size, std::uint32_t* width, std::uint32_t* height) {
    // stb takes the length as an int, so a larger size would not survive the casts below.
    if (!data || size == 0 || size > static_cast<std::size_t>(INT_MAX))
        return false;
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(static_cast<const stbi_uc*>(data), static_cast<int>(size), &w, &h, &channels))
        return false;
    if (w <= 0 || h <= 0)
        return false;
    *width = static_cast<std::uint32_t>(w);
    *height = static_cast<std::uint32_t>(h);
    return true;
}

bool decode(const void* data, std::size_t size, Image* out) {
    std::uint32_t w = 0, h = 0;
    // Bounding the sides first caps the decoded texels at 16384 x 16384 x 4 bytes, 1 GiB.
    if (!read_size(data, size, &w, &h) || w > kMaxSide || h > kMaxSide)
        return false;
    int iw = 0, ih = 0, channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(static_cast<const stbi_uc*>(data), static_cast<int>(size), &iw, &ih, &channels, 4);
    if (!pixels)
        return false;
    // The copy below is sized from the header's w and h, so a decoder reporting other sides must
    // not reach it.
    if (static_cast<std::uint32_t>(iw) != w || static_cast<std::uint32_t>(ih) != h) {
        stbi_image_free(pixels);
        return false;
    }
    out->width = w;
    out->height = h;
    out->pixels.assign(pixels, pixels + std::size_t(w) * h * 4);
    stbi_image_free(pixels);
    return true;
}

bool resize(const Image& in, std::uint32_t width, std::uint32_t height, Image* out) {
    if (in.width == 0 || in.height == 0 || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
        in.pixels.size() < std::size_t(in.width) * in.height * 4)
        return false;
    if (width == in.width && height == in.height) {
        *out = in;
        return true;
    }
    // Filled apart from *out, so out may be the same image as in, and a failed resize leaves it as
    // it was.
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    if (!stbir_resize_uint8(in.pixels.data(), static_cast<int>(in.width), static_cast<int>(in.height), 0, pixels.data(),
                            static_cast<int>(width), static_cast<int>(height), 0, 4))
        return false;
    out->width = width;
    out->height = height;
    out->pixels = std::move(pixels);
    return true;
}

std::uint32_t mip_count(std::uint32_t width, std::uint32_t height) {
    std::uint32_t side = width > height ? width : height;
    std::uint32_t levels = 1;
    // Halving rounds down, as half does: a longer side of 5 goes 5, 2, 1 and gives 3 levels.
    while (side > 1) {
        side /= 2;
        ++levels;
    }
    return levels;
}

Image half(const Image& in) {
    Image out;
    out.width = in.width > 1 ? in.width / 2 : 1;
    out.height = in.height > 1 ? in.height / 2 : 1;
    out.pixels.resize(std::size_t(out.width) * out.height * 4);
    // A side of 1 stays: both samples of that axis are the same texel.
    std::uint32_t dx = in.width > 1 ? 1 : 0;
    std::uint32_t dy = in.height > 1 ? 1 : 0;
    for (std::uint32_t y = 0; y < out.height; ++y) {
        // pixels must hold width x height x 4 bytes. With a height of 5, the two output rows read
        // rows 0 to 3, so row1 stays inside the image.
        const std::uint8_t* row0 = in.pixels.data() + std::size_t(y * 2) * in.width * 4;
        const std::uint8_t* row1 = in.pixels.data() + std::size_t(y * 2 + dy) * in.width * 4;
        std::uint8_t* target = out.pixels.data() + std::size_t(y) * out.width * 4;
        for (std::uint32_t x = 0; x < out.width; ++x) {
            std::size_t a = std::size_t(x * 2) * 4, b = std::size_t(x * 2 + dx) * 4;
            for (int c = 0; c < 4; ++c) {
                unsigned sum = row0[a + c] + row0[b + c] + row1[a + c] + row1[b + c];
                // Adding 2 rounds to nearest: 1, 2, 2, 2 sum to 7 and give 2, where plain division
                // would give 1.
                target[x * 4 + c] = static_cast<std::uint8_t>((sum + 2) / 4);
            }
        }
    }
    return out;
}

std::vector<Image> mip_chain(const Image& in) {
    std::vector<Image> levels;
    std::uint32_t count = mip_count(in.width, in.height);
    levels.reserve(count);
    levels.push_back(in);
    for (std::uint32_t i = 1; i < count; ++i)
        levels.push_back(half(levels.back()));
    return levels;
}

namespace {

// stb hands over the encoded bytes through this callback; appending keeps them whole however many
// pieces they come in.
void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

std::vector<std::uint8_t> write_png(const Image& in) {
    std::vector<std::uint8_t> out;
    if (in.width == 0 || in.height == 0 || in.width > kMaxSide || in.height > kMaxSide ||
        in.pixels.size() != std::size_t(in.width) * in.height * 4)
        return out;
    const int w = static_cast<int>(in.width);
    const int h = static_cast<int>(in.height);
    // Rows are packed, so the stride is w * 4 bytes.
    if (!stbi_write_png_to_func(append_bytes, &out, w, h, 4, in.pixels.data(), w * 4))
        out.clear();
    return out;
}

}  // namespace OrvImage
