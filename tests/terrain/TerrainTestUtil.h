// Helpers shared by the terrain tests.
#pragma once

#include "terrain/Grid2D.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace TerrainTest {

// FNV-1a over the bytes of a grid's cells: the golden value of a texel array.
template <typename T>
std::uint32_t checksum(const OrvEngine::Grid2D<T>& grid) {
    std::uint32_t hash = 2166136261u;
    const auto* bytes = reinterpret_cast<const unsigned char*>(grid.cells.data());
    for (std::size_t i = 0; i < grid.cells.size() * sizeof(T); ++i) {
        hash = (hash ^ bytes[i]) * 16777619u;
    }
    return hash;
}

inline std::uint32_t channel(std::uint32_t texel, int k) { return (texel >> (8 * k)) & 0xFFu; }

}  // namespace TerrainTest

#include "../support/NullTexture.h"

namespace TerrainTest {

// A texture that keeps what it was last handed.
class FakeTexture : public OrvTestSupport::NullTexture {
public:
    FakeTexture(int w, int h) : width(w), height(h) {}
    int width, height;
    int uploads = 0;
    std::vector<unsigned char> pixels;

    int upload_pixels(const void* data) override {
        ++uploads;
        const auto* bytes = static_cast<const unsigned char*>(data);
        pixels.assign(bytes, bytes + static_cast<std::size_t>(width) * height * 4);
        return 0;
    }
    int get_width() override { return width; }
    int get_height() override { return height; }
};

}  // namespace TerrainTest
