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

#include "OrvRenderer/TextureConnector.h"

namespace TerrainTest {

// A texture that keeps what it was last handed.
class FakeTexture : public OrvRenderer::TextureConnector {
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

    void release() override {}
    void free_cpu_copy() override {}
    void clear() override {}
    void set_clear_color(float, float, float, float) override {}
    void set_option(int) override {}
    bool create_from_memory(const void*, unsigned) override { return false; }
    bool create(int, int, int, const void*) override { return false; }
    void create_from_description(const void*) override {}
    void create_render_target(int, int, int) override {}
    int get_bits_per_pixel() override { return 32; }
    int bind_resource(int, int) override { return 0; }
    void bind_target(const OrvRenderer::TargetRectangle*) override {}
    bool get_pixels(const void**, int*) override { return false; }
    void do_nothing() override {}
    bool copy_from(OrvRenderer::TextureConnector*, int, int) override { return false; }
    bool add_atlas_entry(OrvRenderer::TextureConnector*, int*) override { return false; }
    bool get_atlas_uv(int, float*, int) override { return false; }
    bool attach_target(OrvRenderer::TextureConnector*) override { return false; }
    int get_target_count() override { return 0; }
    void set_depth_texture(OrvRenderer::TextureConnector*) override {}
};

}  // namespace TerrainTest
