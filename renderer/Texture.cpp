#include "Texture.h"

#include <cstring>

namespace OrvRenderer {

void Texture::release() {
    width = 0;
    height = 0;
    cpu_copy.clear();
}

void Texture::free_cpu_copy() {
    cpu_copy.clear();
    cpu_copy.shrink_to_fit();
}

void Texture::set_clear_color(float r, float g, float b, float a) {
    clear_color[0] = r;
    clear_color[1] = g;
    clear_color[2] = b;
    clear_color[3] = a;
}

bool Texture::create_from_memory(const void*, unsigned) {
    // Decoding image files needs the device's image path.
    return false;
}

bool Texture::create(int w, int h, int flags, const void* pixels) {
    if (w <= 0 || h <= 0)
        return false;
    width = w;
    height = h;
    kind = 0;
    keep_pixels = (flags & TEXTURE_KEEP_PIXELS) != 0;
    cpu_copy.clear();
    if (keep_pixels) {
        cpu_copy.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
        if (pixels)
            std::memcpy(cpu_copy.data(), pixels, cpu_copy.size());
    }
    return true;
}

void Texture::create_render_target(int w, int h, int target_kind) {
    width = w > 0 ? w : 0;
    height = h > 0 ? h : 0;
    kind = target_kind;
}

int Texture::upload_pixels(const void* pixels) {
    if (pixels && keep_pixels && !cpu_copy.empty())
        std::memcpy(cpu_copy.data(), pixels, cpu_copy.size());
    return 0;
}

bool Texture::get_pixels(const void** data, int* size) {
    if (cpu_copy.empty())
        return false;
    if (data)
        *data = cpu_copy.data();
    if (size)
        *size = static_cast<int>(cpu_copy.size());
    return true;
}

}  // namespace OrvRenderer
