// A row-major two-dimensional array with one outside cell that stands for
// every position off the grid. It holds the terrain's height samples, the
// scene's ground-effect texels (RGBA bytes packed in a uint32, red in the
// lowest byte, so the cells vector is the texture's pixel memory on a
// little-endian host) and its fog reveal values.
//
// Reads off the grid give the outside value; `at` off the grid hands out the
// outside cell. The painting operations below never write off the grid: a
// spot that reaches past an edge simply stops there.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace OrvEngine {

template <typename T>
class Grid2D {
public:
    std::vector<T> cells;
    T outside{};
    std::int32_t width = 0;
    std::int32_t height = 0;

    Grid2D() = default;
    Grid2D(std::int32_t w, std::int32_t h, T fill = T{}, T outside_value = T{}) : outside(outside_value) {
        reset(w, h, fill);
    }

    // Copies another grid's cells and its size; the outside value stays ours.
    Grid2D& operator=(const Grid2D& other) {
        if (this != &other) {
            cells = other.cells;
            width = other.width;
            height = other.height;
        }
        return *this;
    }
    Grid2D& operator=(Grid2D&& other) noexcept {
        cells = std::move(other.cells);
        width = other.width;
        height = other.height;
        other.width = other.height = 0;
        return *this;
    }
    Grid2D(const Grid2D&) = default;
    Grid2D(Grid2D&&) noexcept = default;

    // Resizes to w × h cells, all `fill`; a negative size counts as 0.
    void reset(std::int32_t w, std::int32_t h, T fill = T{}) {
        width = std::max(w, 0);
        height = std::max(h, 0);
        cells.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
    }

    bool contains(std::int64_t x, std::int64_t y) const {
        return x >= 0 && y >= 0 && x < width && y < height && static_cast<std::size_t>(y * width + x) < cells.size();
    }

    T& at(std::int32_t x, std::int32_t y) {
        return contains(x, y) ? cells[static_cast<std::size_t>(y) * width + x] : outside;
    }
    const T& at(std::int32_t x, std::int32_t y) const {
        return contains(x, y) ? cells[static_cast<std::size_t>(y) * width + x] : outside;
    }
    T get(std::int32_t x, std::int32_t y) const { return at(x, y); }

    // ---- RGBA texel grids -------------------------------------------------

    // Adds a round spot of radius r centred on texel (cx, cy) to every byte
    // channel: pow(falloff × strength, 1.5) × 255, saturating at 255. A
    // strength is clamped to 0..255 and a NaN strength leaves its channel
    // alone; a radius below 1 paints nothing; the radius is clamped to the
    // grid's size so a hostile value cannot stall the caller.
    void add_color_spot(std::int32_t cx, std::int32_t cy, std::int32_t r, float c0, float c1, float c2,
                        float c3) requires std::is_same_v<T, std::uint32_t> {
        if (r < 1) {
            return;
        }
        r = std::min<std::int64_t>(r, clamp_radius());
        float strength[4] = {c0, c1, c2, c3};
        bool active[4];
        for (int k = 0; k < 4; ++k) {
            active[k] = !std::isnan(strength[k]);
            strength[k] = active[k] ? std::clamp(strength[k], 0.0f, 255.0f) : 0.0f;
        }
        const float r2 = static_cast<float>(static_cast<std::int64_t>(r) * r);
        for_each_spot_texel(cx, cy, r, [&](std::int64_t x, std::int64_t y, std::int64_t d2) {
            const float f = 1.0f - static_cast<float>(d2) / r2;
            T& p = cells[static_cast<std::size_t>(y) * width + x];
            for (int k = 0; k < 4; ++k) {
                if (!active[k]) {
                    continue;
                }
                const std::uint32_t shift = 8u * k;
                const float old = static_cast<float>((p >> shift) & 0xFFu);
                const float v = std::pow(f * strength[k], 1.5f) * 255.0f + old;
                const auto byte = static_cast<std::uint32_t>(std::min(v, 255.0f));
                p = (p & ~(0xFFu << shift)) | (byte << shift);
            }
        });
    }

    // Every texel's byte k becomes truncate(byte k × s_k).
    void scale_channels(float s0, float s1, float s2, float s3) requires std::is_same_v<T, std::uint32_t> {
        const float scale[4] = {s0, s1, s2, s3};
        // Factors of 0 and 1 only (the ground effects' fade keeps the impacts
        // and clears the rest, every repaint) give the same bytes as a mask.
        std::uint32_t keep = 0;
        bool masks = true;
        for (int k = 0; k < 4; ++k) {
            if (scale[k] == 1.0f)
                keep |= 0xFFu << (8u * k);
            else if (scale[k] != 0.0f)
                masks = false;
        }
        if (masks) {
            for (T& p : cells)
                p &= keep;
            return;
        }
        for (T& p : cells) {
            std::uint32_t out = 0;
            for (int k = 0; k < 4; ++k) {
                const float v = static_cast<float>((p >> (8u * k)) & 0xFFu) * scale[k];
                const float clamped = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 255.0f);
                out |= static_cast<std::uint32_t>(clamped) << (8u * k);
            }
            p = out;
        }
    }

    // ---- fog grids ---------------------------------------------------------

    // Raises the reveal values inside a round spot; the reveal fades out over
    // the 16 columns next to the left and right edges. Values only grow; a
    // negative or NaN strength reveals nothing.
    void clear_fog_spot(std::int32_t cx, std::int32_t cy, std::int32_t r,
                        float strength) requires std::is_same_v<T, float> {
        if (r < 1 || std::isnan(strength)) {
            return;
        }
        r = std::min<std::int64_t>(r, clamp_radius());
        const float r2 = static_cast<float>(static_cast<std::int64_t>(r) * r);
        const std::int64_t w = width;
        for_each_spot_texel(cx, cy, r, [&](std::int64_t x, std::int64_t y, std::int64_t d2) {
            const float f = 1.0f - static_cast<float>(d2) / r2;
            const std::int64_t right = std::max<std::int64_t>(0, x - (w - 16));
            const std::int64_t left = std::max<std::int64_t>(0, 16 - x);
            const double base = strength * f * (1.0 - right * 0.0625) * (1.0 - left * 0.0625);
            const auto v = static_cast<float>(std::pow(base, 1.5));
            T& cell = cells[static_cast<std::size_t>(y) * width + x];
            if (v > cell) {
                cell = v;
            }
        });
    }

private:
    // The largest radius worth visiting: a spot centred anywhere on the grid
    // covers all of it long before this.
    std::int64_t clamp_radius() const { return std::max<std::int64_t>(1, std::int64_t{width} + height); }

    // Visits the on-grid texels of a round spot, rows from the top, columns
    // from the left, with their squared distance from the centre.
    template <typename Visit>
    void for_each_spot_texel(std::int64_t cx, std::int64_t cy, std::int64_t r, Visit&& visit) {
        const std::int64_t r2 = r * r;
        const std::int64_t y_lo = std::max(-r, -cy), y_hi = std::min(r, std::int64_t{height} - 1 - cy);
        const std::int64_t x_lo = std::max(-r, -cx), x_hi = std::min(r, std::int64_t{width} - 1 - cx);
        for (std::int64_t dy = y_lo; dy <= y_hi; ++dy) {
            for (std::int64_t dx = x_lo; dx <= x_hi; ++dx) {
                const std::int64_t d2 = dx * dx + dy * dy;
                if (d2 > r2 || !contains(cx + dx, cy + dy)) {
                    continue;
                }
                visit(cx + dx, cy + dy, d2);
            }
        }
    }
};

}  // namespace OrvEngine
