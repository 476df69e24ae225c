// The scene's two raster layers as the terrain shows them: ground effects
// (red burning, green ice, blue impacts, 12 texels per heightmap sample) and
// the 128 × 128 fog of reveal values. Scripts paint them through the scene;
// every change is uploaded whole to the layer's texture when it has one.
#include "terrain/Heightmap.h"

#include "OrvLua/Object.h"
#include "OrvRenderer/TextureConnector.h"
#include "os/Random.h"

#include <cmath>
#include <cstdint>

namespace OrvEngine {

namespace {

// Truncation towards zero for script numbers; false for NaN and values
// beyond the int32 range.
bool script_int(double value, std::int32_t& out) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) {
        return false;
    }
    out = static_cast<std::int32_t>(value);
    return true;
}

}  // namespace

bool Heightmap::upload_layer(OrvRenderer::TextureConnector* texture, const void* cells, std::size_t bytes) {
    if (!texture || !cells) {
        return false;
    }
    // The texture reads width × height × 4 bytes whatever it is handed.
    const std::int64_t w = texture->get_width();
    const std::int64_t h = texture->get_height();
    if (w <= 0 || h <= 0 || static_cast<std::uint64_t>(w * h * 4) > bytes) {
        return false;
    }
    texture->upload_pixels(cells);
    return true;
}

void Heightmap::update_ground_effects(const OrvLua::Object& cells, Grid2D<std::uint32_t>& pixels,
                                      OrvRenderer::TextureConnector* texture) const {
    pixels.scale_channels(0.0f, 0.0f, 1.0f, 0.0f);
    if (cells.is_valid()) {
        OrvLua::Object key;
        OrvLua::Object value;
        while (cells.next(key, value)) {
            const std::int32_t x = value.get("x").to_int(0);
            const std::int32_t y = value.get("y").to_int(0);
            const float burning = value.get("burning").to_float(0.0f);
            const float ice = value.get("ice").to_float(0.0f);
            paint_ground_effect_cell(pixels, x, y, burning, ice);
        }
    }
    upload_layer(texture, pixels);
}

void Heightmap::add_impact_effect(Grid2D<std::uint32_t>& pixels, OrvRenderer::TextureConnector* texture, float fx,
                                  float fy, float radius, float strength) {
    std::int32_t cx = 0, cy = 0, r = 0;
    if (script_int(static_cast<double>(pixels.width) * fx, cx) &&
        script_int(static_cast<double>(pixels.height) * fy, cy) && script_int(radius, r)) {
        pixels.add_color_spot(cx, cy, r, 0.0f, 0.0f, strength, 0.0f);
    }
    upload_layer(texture, pixels);
}

void Heightmap::remove_fog(Grid2D<float>& fog, OrvRenderer::TextureConnector* texture, std::int32_t x, std::int32_t y,
                           std::int32_t radius, float strength) {
    if (!texture) {
        return;  // the fog exists only once it has been restored
    }
    fog.clear_fog_spot(x, y, radius, strength);
    upload_layer(texture, fog);
}

// ---- ground effects ------------------------------------------------------------

void Heightmap::paint_ground_effect_cell(Grid2D<std::uint32_t>& pixels, std::int32_t x, std::int32_t y, float burning,
                                         float ice) {
    if (!(burning > 0.1f || ice > 0.1f)) {
        return;
    }
    // A cell whose spots cannot reach the layer paints nothing (and its
    // centre would not fit the texel coordinates).
    const std::int64_t cx = std::int64_t{12} * x + 4;
    const std::int64_t cy = std::int64_t{12} * y + 4;
    constexpr std::int64_t reach = 16;
    if (cx < -reach || cy < -reach || cx > std::int64_t{pixels.width} + reach ||
        cy > std::int64_t{pixels.height} + reach) {
        return;
    }
    const float b = std::ceil(burning);
    pixels.add_color_spot(static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy), 10, b * 0.4f, ice * 0.4f, 0.0f,
                          0.0f);

    // Seeded from the cell so its satellites never move; a private generator
    // of the runtime's algorithm keeps the engine-wide sequence untouched.
    OrvOs::Random random(static_cast<std::uint32_t>(y) * 1000u + static_cast<std::uint32_t>(x));
    const float b_satellite = b * 0.3f;
    const double ice_satellite = ice * 0.3;
    for (int k = 0; k < 3; ++k) {
        const double dx = (random.next() / 32767.0 * 2.0 - 1.0) * 3.0;
        const double dy = (random.next() / 32767.0 * 2.0 - 1.0) * 3.0;
        const double r = random.next() / 32767.0 * 3.0 + 2.0;
        pixels.add_color_spot(static_cast<std::int32_t>(static_cast<double>(cx) + dx),
                              static_cast<std::int32_t>(static_cast<double>(cy) + dy), static_cast<std::int32_t>(r),
                              static_cast<float>(b_satellite * r), static_cast<float>(r * ice_satellite), 0.0f, 0.0f);
    }
}

}  // namespace OrvEngine
