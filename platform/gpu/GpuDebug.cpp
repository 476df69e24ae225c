// Read-back and counters for tests and benchmarks.
#include "gpu/detail/GpuImpl.h"

namespace OrvGpu::Debug {

namespace {

// Formats not named here, such as GL_RGBA and GL_BGRA, fall to the default of four, so a new one-
// to three-channel format needs its own case or read_pixels sizes its result too large.
std::uint32_t channels_of(GLenum pixel_format) {
    switch (pixel_format) {
        case GL_RED:
        case GL_RED_INTEGER:
        case GL_DEPTH_COMPONENT:
            return 1;
        case GL_RG:
        case GL_RG_INTEGER:
            return 2;
        case GL_RGB:
            return 3;
        default:
            return 4;
    }
}

}  // namespace

// Returns an empty Pixels for a null texture, a level or slice out of range, or a call off the
// device's thread. The result lands in either rgba or values, depending on the format.
Pixels read_pixels(Texture2D* texture, std::uint32_t level, std::uint32_t slice) {
    Pixels p;
    if (!texture)
        return p;
    auto* t = static_cast<TextureImpl*>(texture);
    Device::State& dev = t->get_device()->state();
    const Texture2DDesc& d = t->get_desc();
    if (!dev.on_thread() || level >= d.mip_levels || slice >= d.array_size)
        return p;
    dev.make_current();
    t->ensure();
    p.width = t->level_width(level);
    p.height = t->level_height(level);
    std::size_t n = std::size_t(p.width) * p.height;
    const FormatInfo& f = *t->format;
    // Compressed formats and plain 8-bit, four-byte colour are read as RGBA bytes and packed, red
    // in the top byte: 255, 128, 0, 255 becomes 0xFF8000FF.
    bool bytes = f.compressed || (!f.integer && !f.depth && f.pixel_type == GL_UNSIGNED_BYTE && f.bytes == 4);
    if (bytes) {
        std::vector<std::uint8_t> raw(n * 4);
        glGetTextureSubImage(t->name, level, 0, 0, slice, p.width, p.height, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                             static_cast<GLsizei>(raw.size()), raw.data());
        p.rgba.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            p.rgba[i] = std::uint32_t(raw[i * 4]) << 24 | std::uint32_t(raw[i * 4 + 1]) << 16 |
                        std::uint32_t(raw[i * 4 + 2]) << 8 | raw[i * 4 + 3];
        return p;
    }
    p.channels = channels_of(f.pixel_format);
    p.values.resize(n * p.channels);
    if (f.integer) {
        // GL refuses to read integer textures as GL_FLOAT, so they come back as unsigned integers
        // and are converted here. Values above 2^24 can lose their low bits.
        std::vector<GLuint> raw(n * p.channels);
        glGetTextureSubImage(t->name, level, 0, 0, slice, p.width, p.height, 1, f.pixel_format, GL_UNSIGNED_INT,
                             static_cast<GLsizei>(raw.size() * 4), raw.data());
        for (std::size_t i = 0; i < raw.size(); ++i)
            p.values[i] = static_cast<float>(raw[i]);
    } else {
        // Asking for GL_RGBA puts red first in values, whatever order the texture is uploaded in.
        GLenum format = f.pixel_format == GL_BGRA ? GL_RGBA : f.pixel_format;
        glGetTextureSubImage(t->name, level, 0, 0, slice, p.width, p.height, 1, format, GL_FLOAT,
                             static_cast<GLsizei>(p.values.size() * 4), p.values.data());
    }
    return p;
}

Counters counters() {
    Counters c;
    // The full name reaches the atomics; plain Counters in this namespace is the struct being
    // filled. They are read one by one, so work on other threads can fall between two of them.
    c.draws = OrvGpu::Counters::draws;
    c.programs_linked = OrvGpu::Counters::programs_linked;
    c.framebuffers_made = OrvGpu::Counters::framebuffers_made;
    c.vertex_arrays_made = OrvGpu::Counters::vertex_arrays_made;
    c.objects_realized = OrvGpu::Counters::objects_realized;
    c.calls_refused = OrvGpu::Counters::calls_refused;
    c.gl_errors = OrvGpu::Counters::gl_errors;
    c.live_objects = OrvGpu::Counters::live_objects;
    c.contexts_created = OrvGpu::Counters::contexts_created;
    c.watched_draws = OrvGpu::Counters::watched_draws;
    return c;
}

// live_objects is left out because it is a balance: zeroed while objects exist, it would go
// negative as they are destroyed.
void reset_counters() {
    for (auto* c :
         {&OrvGpu::Counters::draws, &OrvGpu::Counters::programs_linked, &OrvGpu::Counters::framebuffers_made,
          &OrvGpu::Counters::vertex_arrays_made, &OrvGpu::Counters::objects_realized, &OrvGpu::Counters::calls_refused,
          &OrvGpu::Counters::gl_errors, &OrvGpu::Counters::contexts_created, &OrvGpu::Counters::watched_draws})
        *c = 0;
}

// Only the address is stored and no reference is taken.
void watch_pixel_shader(const PixelShader* shader) { OrvGpu::Counters::watched_pixel_shader = shader; }

}  // namespace OrvGpu::Debug
