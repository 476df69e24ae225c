// The swap chain: a back buffer of our own (an RGBA8 texture the renderer
// draws into like any target) blitted over the window's drawable at present,
// flipped so that the back buffer's row 0 is the window's top row, and
// stretched when the sizes differ.
#include "gpu/detail/GpuImpl.h"

namespace OrvGpu {

// Shared state behind the public handle. The texture and the framebuffer that reads it belong
// together: make_buffer replaces both in one go, and present blits through blit_fbo without
// looking at the texture's GL name.
struct SwapChain::State {
    // Starts at 1 for whoever creates the chain; the release that takes it to 0 deletes the
    // object.
    std::atomic<std::uint32_t> count{1};
    Device* device = nullptr;  // holds a reference
    SDL_Window* window = nullptr;
    Uint32 window_id = 0;
    Ref<Texture2D> buffer;
    GLuint blit_fbo = 0;
    // Last interval handed to SDL. -1 matches neither 0 nor 1, so the first present sets it
    // whatever is asked for.
    int interval = -1;

    Result make_buffer(std::uint32_t width, std::uint32_t height) {
        Device::State& dev = device->state();
        // Zero sizes and sizes above the device's limit are turned down before anything changes,
        // so a failed resize leaves the current buffer usable.
        if (width == 0 || height == 0 || width > dev.max_texture || height > dev.max_texture)
            return Result::resize_failed;
        Texture2DDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = Formats::r8g8b8a8_unorm;
        desc.bind_flags = Bind::render_target | Bind::shader_resource;
        // Built in a local first: if creation fails, the old texture and its framebuffer are still
        // in place.
        Ref<Texture2D> made;
        Result r = device->create_texture_2d(desc, nullptr, &made);
        if (r != Result::ok)
            return Result::resize_failed;
        buffer = std::move(made);
        if (blit_fbo)
            glDeleteFramebuffers(1, &blit_fbo);
        // The framebuffer is rebuilt because its attachment names the texture just replaced. The
        // named calls set it up without disturbing the current bindings.
        glCreateFramebuffers(1, &blit_fbo);
        glNamedFramebufferTexture(blit_fbo, GL_COLOR_ATTACHMENT0, static_cast<TextureImpl*>(buffer.get())->name, 0);
        glNamedFramebufferReadBuffer(blit_fbo, GL_COLOR_ATTACHMENT0);
        return Result::ok;
    }
};

Result make_swap_chain(Device* device, SDL_Window* window, std::uint32_t width, std::uint32_t height,
                       Ref<SwapChain>* out) {
    int w = static_cast<int>(width), h = static_cast<int>(height);
    // If either size is zero, both come from the window: 800 by 0 does not keep the 800.
    if (!w || !h)
        SDL_GL_GetDrawableSize(window, &w, &h);
    auto* s = new SwapChain::State;
    s->device = device;
    device->add_ref();
    s->window = window;
    s->window_id = SDL_GetWindowID(window);
    Ref<SwapChain> chain(new SwapChain(s));
    Result r = s->make_buffer(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    // Every failure to make the buffer reaches the caller as invalid_argument, and out is left
    // untouched.
    if (r != Result::ok)
        return Result::invalid_argument;
    *out = std::move(chain);
    return Result::ok;
}

SwapChain::SwapChain(State* s) : impl(s) { ++Counters::live_objects; }

// The context is made current first because the texture and framebuffer go with GL calls. The
// device pointer is saved before impl is deleted and released last, since this may be its final
// reference.
SwapChain::~SwapChain() {
    Device::State& dev = impl->device->state();
    dev.make_current();
    impl->buffer.reset();
    if (impl->blit_fbo)
        glDeleteFramebuffers(1, &impl->blit_fbo);
    Device* d = impl->device;
    delete impl;
    --Counters::live_objects;
    d->release();
}

std::uint32_t SwapChain::add_ref() { return impl->count.fetch_add(1, std::memory_order_relaxed) + 1; }

std::uint32_t SwapChain::release() {
    // Acquire-release ordering makes other threads' earlier writes visible to the thread that
    // deletes; add_ref needs only the atomic count.
    std::uint32_t left = impl->count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

// A texture obtained here stays the old one after resize_buffers, so callers must fetch the buffer
// again to draw into what present shows.
Result SwapChain::get_buffer(Ref<Texture2D>* out) {
    if (!out)
        return Result::invalid_argument;
    *out = impl->buffer;
    return Result::ok;
}

Result SwapChain::resize_buffers(std::uint32_t width, std::uint32_t height) {
    if (!impl->device->state().check_thread())
        return Result::wrong_thread;
    return impl->make_buffer(width, height);
}

Result SwapChain::present(std::uint32_t sync_interval) {
    Device::State& dev = impl->device->state();
    if (!dev.check_thread())
        return Result::wrong_thread;
    if (!window_alive(impl->window, impl->window_id))
        return Result::invalid_argument;
    // Any non-zero interval becomes 1: a request for 4 still waits for one refresh.
    int interval = sync_interval ? 1 : 0;
    if (interval != impl->interval) {
        SDL_GL_SetSwapInterval(interval);
        impl->interval = interval;
    }
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(impl->window, &dw, &dh);
    const Texture2DDesc& d = impl->buffer->get_desc();
    // The scissor test would clip the blit to the renderer's last rectangle.
    glDisable(GL_SCISSOR_TEST);
    if (Context* c = dev.context) {
        // The calls here change GL behind the context's cached state. All-ones values mark the
        // raster state and framebuffer as unknown, so that a later draw does not take them for
        // still applied.
        c->state().applied_raster = ~0ull;
        c->state().bound_fbo = ~0u;
        c->state().targets_dirty = true;
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Equal sizes copy texel for texel; only a stretch needs filtering.
    GLenum filter = (GLsizei(d.width) == dw && GLsizei(d.height) == dh) ? GL_NEAREST : GL_LINEAR;
    // The window shows the back buffer's values as they are, as a swap chain
    // in a UNORM format does: an sRGB-capable window framebuffer would encode
    // them a second time while sRGB writes are on (they stay on for the
    // renderer's sRGB targets). The window's row 0 is at the bottom: flip.
    glDisable(GL_FRAMEBUFFER_SRGB);
    // Destination y runs from dh down to 0. With a height of 1080, source row 0 lands between y
    // 1079 and 1080, the window's top row.
    glBlitNamedFramebuffer(impl->blit_fbo, 0, 0, 0, d.width, d.height, 0, dh, dw, 0, GL_COLOR_BUFFER_BIT, filter);
    glEnable(GL_FRAMEBUFFER_SRGB);
    SDL_GL_SwapWindow(impl->window);
    return Result::ok;
}

namespace Debug {

// Returns the window's pixels top row first, one 32-bit value each with red in the highest byte. A
// null chain, the wrong thread or a dead window gives an empty result.
Pixels read_window_pixels(SwapChain* chain) {
    Pixels p;
    if (!chain)
        return p;
    SwapChain::State* s = &chain->state();
    Device::State& dev = s->device->state();
    if (!dev.on_thread() || !window_alive(s->window, s->window_id))
        return p;
    dev.make_current();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(s->window, &w, &h);
    std::vector<std::uint8_t> bytes(std::size_t(w) * h * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    p.width = static_cast<std::uint32_t>(w);
    p.height = static_cast<std::uint32_t>(h);
    p.rgba.resize(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // GL returns the bottom row first: for h = 600, output row 0 reads row 599.
            const std::uint8_t* c = &bytes[(std::size_t(h - 1 - y) * w + x) * 4];
            // Bytes 0x11, 0x22, 0x33, 0xFF pack to 0x112233FF.
            p.rgba[std::size_t(y) * w + x] =
                std::uint32_t(c[0]) << 24 | std::uint32_t(c[1]) << 16 | std::uint32_t(c[2]) << 8 | c[3];
        }
    return p;
}

}  // namespace Debug

}  // namespace OrvGpu
