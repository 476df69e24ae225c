// Test hooks of the GPU layer, for tests and benchmarks only: read-back of
// texture and window pixels, and process-wide counters.
#pragma once

#include "gpu/Gpu.h"

#include <cstdint>
#include <vector>

namespace OrvGpu::Debug {

struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // RGBA8 formats: one 0xRRGGBBAA word a pixel, row 0 first.
    std::vector<std::uint32_t> rgba;
    // Float, integer and depth formats: `channels` values a pixel, row 0 first
    // (integers converted to float).
    std::vector<float> values;
    std::uint32_t channels = 0;
    std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return rgba[y * width + x]; }
    float value(std::uint32_t x, std::uint32_t y, std::uint32_t c = 0) const {
        return values[(y * width + x) * channels + c];
    }
};

// A mip level of one slice; empty for a null texture or one of a device that
// is not current on this thread. Realises the texture when it is pending.
Pixels read_pixels(Texture2D* texture, std::uint32_t level = 0, std::uint32_t slice = 0);
// The window's framebuffer as last presented, row 0 the window's top row.
Pixels read_window_pixels(SwapChain* swap_chain);

struct Counters {
    std::int64_t draws = 0;
    std::int64_t programs_linked = 0;
    std::int64_t framebuffers_made = 0;
    std::int64_t vertex_arrays_made = 0;
    std::int64_t objects_realized = 0;
    std::int64_t calls_refused = 0;  // other thread, unknown values, objects of other devices
    std::int64_t gl_errors = 0;      // KHR_debug messages of type error
    std::int64_t live_objects = 0;   // objects, devices, contexts and swap chains alive (not reset)
    std::int64_t contexts_created = 0;
    std::int64_t watched_draws = 0;  // draws made with the watched pixel shader bound
};

Counters counters();
// Zeroes every counter but live_objects.
void reset_counters();
// From now on Counters::watched_draws counts the draws made while `shader` is
// the bound pixel shader; null watches none.
void watch_pixel_shader(const PixelShader* shader);

}  // namespace OrvGpu::Debug
