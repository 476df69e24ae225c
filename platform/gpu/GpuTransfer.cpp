// Clears, uploads, maps, copies and mip generation of the immediate context.
// Clears ignore the scissor test and the write masks as Direct3D's do: the
// layer lifts both around the clear and the next draw puts them back.
#include "gpu/detail/GpuImpl.h"

#include <algorithm>
#include <cstring>

namespace OrvGpu {

namespace {

// Gate for the objects callers pass in: null, or one made by another device, is reported through
// refuse() here, so callers just return.
bool mine(Device* device, Object* o) {
    if (!o || o->get_device() != device) {
        refuse();
        return false;
    }
    return true;
}

// Lifts what would limit a clear; the next draw re-applies the states.
void open_for_clear(Context::State* s) {
    glDisable(GL_SCISSOR_TEST);
    // All ones stands for no known state, which keeps the cache from claiming that the scissor
    // setting is still applied.
    s->applied_raster = ~0ull;
}

}  // namespace

// Clears through a framebuffer holding just this view, found by the view's serial, so the targets
// currently set for drawing need not include it.
void Context::clear_render_target_view(RenderTargetView* view, const float color[4]) {
    if (!impl->dev->check_thread() || !mine(device, view) || !color)
        return;
    ++impl->texture_writes;
    auto* v = static_cast<RtvImpl*>(view);
    // The key has one serial per colour slot and a last one for depth. Slots left at zero have no
    // attachment.
    std::array<std::uint64_t, kMaxTargets + 1> key{};
    key[0] = v->serial;
    RtvImpl* rtvs[kMaxTargets] = {v};
    GLuint fbo = impl->framebuffer_for(key, rtvs, nullptr);
    open_for_clear(impl);
    // GL clears obey the colour write mask, so a mask left by an earlier draw would keep channels
    // from being cleared.
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // The write mask is tracked with the blend state, so that cache entry is dropped too.
    impl->applied_blend = ~0ull;
    // GL leaves a float clear of an integer target undefined, so these formats take the unsigned
    // call.
    if (v->tex()->format->integer) {
        GLuint values[4];
        // Negative values become 0 before the cast, which is undefined for them; 3.7 is cut to 3.
        for (int i = 0; i < 4; ++i)
            values[i] = static_cast<GLuint>(std::max(0.0f, color[i]));
        glClearNamedFramebufferuiv(fbo, GL_COLOR, 0, values);
    } else {
        glClearNamedFramebufferfv(fbo, GL_COLOR, 0, color);
    }
}

void Context::clear_depth_stencil_view(DepthStencilView* view, std::uint32_t flags, float depth, std::uint8_t) {
    if (!impl->dev->check_thread() || !mine(device, view))
        return;
    // Bit 0 asks for depth. Without it there is nothing to do, whatever the other bits say.
    if (!(flags & 1))
        return;  // the layer's depth formats carry no stencil
    ++impl->texture_writes;
    auto* v = static_cast<DsvImpl*>(view);
    std::array<std::uint64_t, kMaxTargets + 1> key{};
    // Depth uses the key's last slot; the colour slots stay zero and the target array null.
    key[kMaxTargets] = v->serial;
    RtvImpl* rtvs[kMaxTargets] = {};
    GLuint fbo = impl->framebuffer_for(key, rtvs, v);
    open_for_clear(impl);
    // With depth writes left off by an earlier draw, the clear would change nothing. The cached
    // depth state is dropped next so that a later draw sets its own mask.
    glDepthMask(GL_TRUE);
    impl->applied_depth = ~0ull;
    glClearNamedFramebufferfv(fbo, GL_DEPTH, 0, &depth);
}

namespace {

// One box within one mip level of one array slice, in texels of that level.
struct Region {
    std::uint32_t level, slice, x, y, w, h;
};

// The subresource and box of a texture update, clipped to the level; false
// when nothing remains.
bool texture_region(TextureImpl* t, std::uint32_t subresource, const Box* box, Region* r) {
    const Texture2DDesc& d = t->get_desc();
    // Checked before the division below; a mip count of zero also stops here, as the product is
    // then zero.
    if (subresource >= d.mip_levels * d.array_size)
        return false;
    // Subresources run through all levels of a slice before the next slice: with 4 levels, number
    // 6 is level 2 of slice 1.
    r->level = subresource % d.mip_levels;
    r->slice = subresource / d.mip_levels;
    std::uint32_t lw = t->level_width(r->level), lh = t->level_height(r->level);
    r->x = box ? box->left : 0;
    r->y = box ? box->top : 0;
    // Only the far edges are clipped. A box from 200 to 300 on a level 256 wide gives x = 200 and
    // w = 56.
    std::uint32_t right = box ? std::min(box->right, lw) : lw;
    std::uint32_t bottom = box ? std::min(box->bottom, lh) : lh;
    // Tested before the subtractions, which would wrap around for an origin at or past the far
    // edge.
    if (r->x >= right || r->y >= bottom)
        return false;
    r->w = right - r->x;
    r->h = bottom - r->y;
    return true;
}

}  // namespace

// Writes caller memory into a default-usage resource; dynamic ones go through map and unmap. The
// data pointer stands for the box's first byte, not the resource's.
void Context::update_subresource(Resource* resource, std::uint32_t subresource, const Box* box, const void* data,
                                 std::uint32_t row_pitch, std::uint32_t) {
    if (!impl->dev->check_thread() || !mine(device, resource) || !data)
        return;
    if (resource->get_kind() == Resource::Kind::buffer) {
        auto* b = static_cast<BufferImpl*>(resource);
        std::uint32_t size = b->get_desc().byte_width;
        // For buffers the box counts bytes, and only left and right matter. Both are clipped to
        // the buffer, so a box wholly past the end becomes empty and is refused.
        std::uint32_t left = box ? std::min(box->left, size) : 0;
        std::uint32_t right = box ? std::min(box->right, size) : size;
        if (subresource != 0 || left >= right || b->get_desc().usage != Usage::default_usage) {
            refuse();
            return;
        }
        b->ensure();
        // Where the buffer keeps a CPU copy, it gets the same bytes so that the two stay equal.
        if (!b->cpu.empty())
            std::memcpy(b->cpu.data() + left, data, right - left);
        glNamedBufferSubData(b->name, left, right - left, data);
        ++b->version;
        return;
    }
    ++impl->texture_writes;
    auto* t = static_cast<TextureImpl*>(resource);
    Region r;
    if (t->get_desc().usage != Usage::default_usage || !texture_region(t, subresource, box, &r)) {
        refuse();
        return;
    }
    const FormatInfo& f = *t->format;
    // Compressed formats are stored in blocks of 4 by 4 texels, so an update must start on a block
    // corner: x = 8 passes, x = 6 is refused.
    if (f.compressed && (r.x % 4 || r.y % 4)) {
        refuse();
        return;
    }
    std::uint32_t row = row_bytes(f, r.w), rows = row_count(f, r.h);
    // A zero pitch means the source rows follow one another without padding.
    std::uint32_t pitch = row_pitch ? row_pitch : row;
    t->ensure();
    // Drops the caller's row padding, as upload gets no pitch. With 400-byte rows at a pitch of
    // 512, row 2 is read from offset 1024 and written at 800.
    std::vector<std::uint8_t> tight(std::size_t(row) * rows);
    for (std::uint32_t y = 0; y < rows; ++y)
        std::memcpy(tight.data() + std::size_t(y) * row,
                    static_cast<const std::uint8_t*>(data) + std::size_t(y) * pitch, row);
    t->upload(r.level, r.slice, r.x, r.y, r.w, r.h, tight.data());
}

// Hands out CPU memory and makes no GL call for it; what the caller writes reaches the GPU in
// unmap. Only a discarding write to subresource 0 of a dynamic resource is accepted.
Result Context::map(Resource* resource, std::uint32_t subresource, MapKind kind, std::uint32_t,
                    MappedSubresource* out) {
    if (!impl->dev->check_thread())
        return Result::wrong_thread;
    if (!mine(device, resource) || !out || kind != MapKind::write_discard || subresource != 0)
        return Result::invalid_argument;
    if (resource->get_kind() == Resource::Kind::buffer) {
        auto* b = static_cast<BufferImpl*>(resource);
        if (b->get_desc().usage != Usage::dynamic) {
            refuse();
            return Result::invalid_argument;
        }
        out->data = b->cpu.data();
        out->row_pitch = out->depth_pitch = b->get_desc().byte_width;
        return Result::ok;
    }
    auto* t = static_cast<TextureImpl*>(resource);
    if (t->get_desc().usage != Usage::dynamic) {
        refuse();
        return Result::invalid_argument;
    }
    out->data = t->map_area.data();
    // The pitch is the bare row size, so unmap can upload the area as it stands, without
    // repacking.
    out->row_pitch = row_bytes(*t->format, t->get_desc().width);
    out->depth_pitch = static_cast<std::uint32_t>(t->map_area.size());
    return Result::ok;
}

// Second half of map: sends the whole CPU area to GL, however little of it was written.
void Context::unmap(Resource* resource, std::uint32_t subresource) {
    if (!impl->dev->check_thread() || !mine(device, resource) || subresource != 0)
        return;
    if (resource->get_kind() == Resource::Kind::buffer) {
        auto* b = static_cast<BufferImpl*>(resource);
        if (b->get_desc().usage != Usage::dynamic)
            return;
        b->ensure();
        // Discard: a fresh store, so draws still reading the old one need not wait.
        glNamedBufferData(b->name, b->get_desc().byte_width, b->cpu.data(), GL_STREAM_DRAW);
        ++b->version;
        return;
    }
    ++impl->texture_writes;
    auto* t = static_cast<TextureImpl*>(resource);
    if (t->get_desc().usage != Usage::dynamic)
        return;
    t->ensure();
    // Map accepts only subresource 0, hence level 0 of slice 0 at full size.
    t->upload(0, 0, 0, 0, t->get_desc().width, t->get_desc().height, t->map_area.data());
}

// Copies between two buffers or two textures of this device. Buffer positions are bytes, and both
// kinds clip the region to source and destination.
void Context::copy_subresource_region(Resource* destination, std::uint32_t destination_subresource, std::uint32_t x,
                                      std::uint32_t y, std::uint32_t, Resource* source,
                                      std::uint32_t source_subresource, const Box* source_box) {
    if (!impl->dev->check_thread() || !mine(device, destination) || !mine(device, source))
        return;
    if (destination->get_kind() != source->get_kind()) {
        refuse();
        return;
    }
    if (destination->get_kind() == Resource::Kind::buffer) {
        auto* d = static_cast<BufferImpl*>(destination);
        auto* s = static_cast<BufferImpl*>(source);
        std::uint32_t ssize = s->get_desc().byte_width, dsize = d->get_desc().byte_width;
        std::uint32_t left = source_box ? std::min(source_box->left, ssize) : 0;
        std::uint32_t right = source_box ? std::min(source_box->right, ssize) : ssize;
        // An empty range is no error here. The test on x also keeps dsize - x below from wrapping.
        if (x >= dsize || left >= right)
            return;
        // Copying 256 bytes to x = 900 in a 1024-byte buffer moves 124.
        std::uint32_t n = std::min(right - left, dsize - x);
        d->ensure();
        s->ensure();
        glCopyNamedBufferSubData(s->name, d->name, left, x, n);
        if (!d->cpu.empty() && !s->cpu.empty())
            std::memcpy(d->cpu.data() + x, s->cpu.data() + left, n);
        ++d->version;
        return;
    }
    ++impl->texture_writes;
    auto* d = static_cast<TextureImpl*>(destination);
    auto* s = static_cast<TextureImpl*>(source);
    Region sr;
    // The copy moves raw bits without conversion, so the formats may differ as long as texel sizes
    // match and both or neither are compressed.
    if (d->format->bytes != s->format->bytes || d->format->compressed != s->format->compressed ||
        !texture_region(s, source_subresource, source_box, &sr)) {
        refuse();
        return;
    }
    const Texture2DDesc& dd = d->get_desc();
    if (destination_subresource >= dd.mip_levels * dd.array_size) {
        refuse();
        return;
    }
    std::uint32_t dlevel = destination_subresource % dd.mip_levels;
    std::uint32_t dslice = destination_subresource / dd.mip_levels;
    std::uint32_t dw = d->level_width(dlevel), dh = d->level_height(dlevel);
    // Clipped to the destination: a region reaching past it writes only what fits.
    if (x >= dw || y >= dh)
        return;
    // Both subtractions are at least 1 thanks to the test above.
    std::uint32_t w = std::min(sr.w, dw - x), h = std::min(sr.h, dh - y);
    d->ensure();
    s->ensure();
    // The slice goes in as the z coordinate, with a depth of 1, so one call copies one
    // subresource.
    glCopyImageSubData(s->name, s->target(), sr.level, sr.x, sr.y, sr.slice, d->name, d->target(), dlevel, x, y, dslice,
                       w, h, 1);
}

// Rebuilds the lower levels from the base level for the view's whole texture, whatever part of it
// the view covers.
void Context::generate_mips(ShaderResourceView* view) {
    if (!impl->dev->check_thread() || !mine(device, view))
        return;
    ++impl->texture_writes;
    TextureImpl* t = static_cast<SrvImpl*>(view)->tex();
    // GL makes mips by filtering, which it does not offer for integer or depth formats; compressed
    // ones are refused as well.
    if (t->format->compressed || t->format->integer || t->format->depth) {
        refuse();
        return;
    }
    t->ensure();
    glGenerateTextureMipmap(t->name);
}

}  // namespace OrvGpu
