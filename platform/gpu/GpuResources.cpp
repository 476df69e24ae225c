// The GL side of buffers, textures and views: made on the context's thread
// from the copies taken at creation, and deleted with the object.
#include "gpu/detail/GpuImpl.h"

#include <cstdio>

namespace OrvGpu {

// Creates GL buffers, textures and texture views on first use and releases them when their owners
// are destroyed. Each realize makes the GL object, then sets the realized flag that ensure and
// name_for test, so later calls go straight to the existing name. A shader resource view realizes
// its texture first, because it either borrows that texture's name or makes a GL view over its
// storage. State objects draw serials from an atomic counter that starts at 1 and is separate for
// each template instantiation, so serials are unique only within one kind of state.
template <class Base, class Desc>
std::uint64_t StateImpl<Base, Desc>::next_serial() {
    static std::atomic<std::uint64_t> next{1};
    return next++;
}
// The member template is defined in this source file, so each state type needs its instantiation
// here or other files fail to link.
template struct StateImpl<BlendState, BlendDesc>;
template struct StateImpl<DepthStencilState, DepthStencilDesc>;
template struct StateImpl<RasterizerState, RasterizerDesc>;

namespace {

// Destructors below go through this, so the device state must still exist when they run.
Device::State& dev_of(const Object* o) { return o->get_device()->state(); }

}  // namespace

// ---- buffers ----

bool BufferImpl::realize() {
    glCreateBuffers(1, &name);
    // A constant buffer of default usage is rewritten by update_subresource
    // as often as every draw: GL's hint for that is dynamic.
    GLenum usage = desc.usage == Usage::dynamic                ? GL_STREAM_DRAW
                   : (desc.bind_flags & Bind::constant_buffer) ? GL_DYNAMIC_DRAW
                                                               : GL_STATIC_DRAW;
    // GL reads byte_width bytes from the pointer, so a non-empty initial copy must be at least
    // that long. With none, the storage is allocated with undefined contents.
    glNamedBufferData(name, desc.byte_width, initial.empty() ? nullptr : initial.data(), usage);
    // GL has its own copy by now. Swapping with an empty vector gives the memory back, which
    // clear() would not.
    std::vector<std::uint8_t>().swap(initial);
    realized.store(true, std::memory_order_release);
    ++Counters::objects_realized;
    return true;
}

// The test and the realize are not one atomic step, so first use belongs on the context's thread.
void BufferImpl::ensure() {
    if (!realized.load(std::memory_order_acquire))
        realize();
}

BufferImpl::~BufferImpl() {
    if (name)
        glDeleteBuffers(1, &name);
}

// ---- textures ----

bool TextureImpl::realize() {
    std::vector<const void*> subresources;
    for (const std::vector<std::uint8_t>& bytes : initial)
        subresources.push_back(bytes.data());
    // Only pointers are gathered, so initial has to stay untouched until the uploads are done. A
    // null argument means no starting data.
    return realize_from(subresources.empty() ? nullptr : subresources.data());
}

bool TextureImpl::realize_from(const void* const* subresources) {
    glCreateTextures(target(), 1, &name);
    // The storage is immutable: size, level count and format are fixed from here on, and
    // make_texture_view depends on that. A single-slice texture gets plain 2D storage, so target()
    // has to agree with this test.
    if (desc.array_size > 1)
        glTextureStorage3D(name, desc.mip_levels, format->internal, desc.width, desc.height, desc.array_size);
    else
        glTextureStorage2D(name, desc.mip_levels, format->internal, desc.width, desc.height);
    const std::uint32_t count = subresources ? desc.mip_levels * desc.array_size : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Subresources run through all mips of one slice before the next slice. With 3 levels and
        // 2 slices, index 4 is level 1 of slice 1.
        std::uint32_t level = i % desc.mip_levels;
        std::uint32_t slice = i / desc.mip_levels;
        upload(level, slice, 0, 0, level_width(level), level_height(level), subresources[i]);
    }
    std::vector<std::vector<std::uint8_t>>().swap(initial);
    realized.store(true, std::memory_order_release);
    ++Counters::objects_realized;
    return true;
}

void TextureImpl::ensure() {
    if (!realized.load(std::memory_order_acquire))
        realize();
}

// Rows in tight follow each other without padding, while GL reads them under the current unpack
// state. At an alignment of 4, a 5-texel r8 row would be read as 8 bytes.
void TextureImpl::upload(std::uint32_t level, std::uint32_t slice, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                         std::uint32_t h, const void* tight) {
    if (format->compressed) {
        // GL rejects a size that differs from the block count: a 2x2 BC1 mip is one whole block, 8
        // bytes. Offsets must fall on block boundaries.
        auto size = static_cast<GLsizei>(level_bytes(*format, w, h));
        if (desc.array_size > 1)
            glCompressedTextureSubImage3D(name, level, x, y, slice, w, h, 1, format->internal, size, tight);
        else
            glCompressedTextureSubImage2D(name, level, x, y, w, h, format->internal, size, tight);
    } else if (desc.array_size > 1) {
        glTextureSubImage3D(name, level, x, y, slice, w, h, 1, format->pixel_format, format->pixel_type, tight);
    } else {
        glTextureSubImage2D(name, level, x, y, w, h, format->pixel_format, format->pixel_type, tight);
    }
}

TextureImpl::~TextureImpl() {
    if (name)
        glDeleteTextures(1, &name);
}

GLuint make_texture_view(GLenum target, const TextureImpl* t, std::uint32_t first_level, std::uint32_t levels,
                         std::uint32_t first_slice, std::uint32_t slices) {
    GLuint view = 0;
    // glTextureView wants a name that has never had a target, so glCreateTextures would not do
    // here. The texture must already have its storage.
    glGenTextures(1, &view);
    glTextureView(view, target, t->name, t->format->internal, first_level, levels, first_slice, slices);
    return view;
}

// ---- views ----

bool SrvImpl::realize() {
    TextureImpl* t = tex();
    t->ensure();
    const Texture2DDesc& td = t->get_desc();
    bool array = desc.view_dimension == SrvDimension::texture_2d_array;
    // The texture's own name serves only if the view covers every level and slice and has the same
    // dimension. An array view of a one-slice texture fails the first test, as its GL target
    // differs.
    whole = array == (td.array_size > 1) && desc.most_detailed_mip == 0 && desc.mip_levels == td.mip_levels &&
            desc.first_array_slice == 0 && desc.array_size == td.array_size;
    if (!whole)
        own = make_texture_view(array ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D, t, desc.most_detailed_mip, desc.mip_levels,
                                desc.first_array_slice, desc.array_size);
    realized.store(true, std::memory_order_release);
    ++Counters::objects_realized;
    return true;
}

// Returns a name whose target fits what the caller asks for, array or plain 2D, even when the view
// was described as the other kind.
GLuint SrvImpl::name_for(bool array) {
    if (!realized.load(std::memory_order_acquire))
        realize();
    bool own_array = desc.view_dimension == SrvDimension::texture_2d_array;
    if (array == own_array)
        return whole ? tex()->name : own;
    // Made on first demand and kept. It covers one slice only: an array view starting at slice 3,
    // asked for as 2D, shows slice 3.
    if (!other)
        other = make_texture_view(array ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D, tex(), desc.most_detailed_mip,
                                  desc.mip_levels, desc.first_array_slice, 1);
    return other;
}

SrvImpl::~SrvImpl() {
    // GL ignores zero names, so unused entries need no test. A borrowed texture name is never in
    // this list.
    GLuint names[2] = {own, other};
    glDeleteTextures(2, names);
}

RtvImpl::~RtvImpl() { dev_of(this).forget_view(serial); }
DsvImpl::~DsvImpl() { dev_of(this).forget_view(serial); }

SamplerImpl::~SamplerImpl() {
    if (name)
        glDeleteSamplers(1, &name);
}

InputLayoutImpl::~InputLayoutImpl() { dev_of(this).forget_layout(serial); }

template <class Base>
ShaderImpl<Base>::~ShaderImpl() {
    // The device state drops the serial before the GL shader is deleted; a zero serial means there
    // is nothing to forget.
    if (data.serial)
        dev_of(this).forget_shader(data.serial);
    if (data.name)
        glDeleteShader(data.name);
}
template struct ShaderImpl<VertexShader>;
template struct ShaderImpl<GeometryShader>;
template struct ShaderImpl<PixelShader>;

}  // namespace OrvGpu
