#include "Texture.h"

#include "Renderer.h"

#include <cstring>

namespace OrvRenderer {

using namespace OrvGpu;

void Texture::release() {
    resource.reset();
    resource_view.reset();
    target_view.reset();
    depth_stencil_view.reset();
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
    release();
    width = w > 0 ? w : 0;
    height = h > 0 ? h : 0;
    kind = target_kind;
    Device* device = renderer ? renderer->get_device() : nullptr;
    if (!device || kind == TEXTURE_KIND_GROUP || width == 0 || height == 0)
        return;
    Texture2DDesc d;
    d.width = static_cast<std::uint32_t>(width);
    d.height = static_cast<std::uint32_t>(height);
    d.bind_flags = Bind::shader_resource | Bind::render_target;
    switch (kind) {
    case 2: case 8: d.format = Formats::r32_float; break;
    case 3: case 6: d.format = Formats::r8g8b8a8_unorm; break;
    case 7: d.format = Formats::r16g16_unorm; break;
    case 9: d.format = Formats::r8_unorm; break;
    case 10: d.format = Formats::r16g16b16a16_float; break;
    case 11: d.format = Formats::r32g32_float; break;
    case TEXTURE_KIND_DEPTH:
        d.format = Formats::r32_typeless;
        d.bind_flags = Bind::shader_resource | Bind::depth_stencil;
        break;
    default:
        d.format = Formats::r8g8b8a8_unorm;
        d.bind_flags = Bind::shader_resource;
        if (kind & 0x100)
            d.mip_levels = 8;
        break;
    }
    std::vector<std::uint8_t> zeros;
    std::vector<SubresourceData> init;
    if ((kind & 0x100) && d.bind_flags == Bind::shader_resource) {
        // Zero-filled levels; a chain shorter than 8 cannot be made.
        zeros.assign(std::size_t(width) * height * 4, 0);
        init.assign(8, SubresourceData{zeros.data(), static_cast<std::uint32_t>(width) * 4, 0});
    }
    if (device->create_texture_2d(d, init.empty() ? nullptr : init.data(), &resource) != Result::ok)
        return;
    if (kind == TEXTURE_KIND_DEPTH) {
        DepthStencilViewDesc dv;
        device->create_depth_stencil_view(resource.get(), &dv, &depth_stencil_view);
        ShaderResourceViewDesc sv;
        sv.format = Formats::r32_float;
        device->create_shader_resource_view(resource.get(), &sv, &resource_view);
        return;
    }
    if (d.bind_flags & Bind::render_target)
        device->create_render_target_view(resource.get(), nullptr, &target_view);
    device->create_shader_resource_view(resource.get(), nullptr, &resource_view);
}

bool Texture::wrap(Texture2D* buffer) {
    release();
    kind = 0;
    Device* device = renderer ? renderer->get_device() : nullptr;
    if (!device || !buffer)
        return false;
    resource = Ref<Texture2D>::share(buffer);
    width = static_cast<int>(buffer->get_desc().width);
    height = static_cast<int>(buffer->get_desc().height);
    return device->create_render_target_view(buffer, nullptr, &target_view) == Result::ok;
}

void Texture::clear() {
    Context* context = renderer ? renderer->get_context() : nullptr;
    if (!context)
        return;
    if (target_view && (kind == 0 || (kind >= 6 && kind <= 11)))
        context->clear_render_target_view(target_view.get(), clear_color);
    else if (depth_stencil_view && kind == TEXTURE_KIND_DEPTH)
        context->clear_depth_stencil_view(depth_stencil_view.get(), 1, 1.0f, 0);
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
