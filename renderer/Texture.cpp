/*
 * Turns raw pixels, image files, DDS data and swap chain buffers into GPU textures, and binds them
 * as shader inputs or drawing targets. The creating methods fill a fresh Objects set and pass it
 * to publish, which parks it under pending_lock; adopt, reached through the accessors, moves it
 * into use once the main thread asks. New objects, uploads and copies advance a generation number,
 * and TextureArray compares that number with the one stored for a slice to decide whether to copy
 * again. RectPacker supplies the positions for add_atlas_entry, and TextureLoader owns what it
 * decodes.
 */
#include "Texture.h"

#include "OrvOs/Report.h"
#include "Renderer.h"
#include "image/Dds.h"
#include "image/Image.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace OrvRenderer {

using namespace OrvGpu;

namespace {

// Atomic because textures are also constructed by loads running on workers. Counting starts at 1,
// so 0 is not the serial of the first texture.
std::atomic<std::uint64_t> next_serial{1};

// Limits the chain create builds from raw pixels; files decoded by create_from_memory keep their
// whole chain.
constexpr int kMaxCreateLevels = 4;
// Limits the mipmapped kind made without pixels, in create_render_target.
constexpr int kMaxTargetLevels = 8;

// Callers cast the sides to unsigned and multiply them for buffer sizes, so zero, negative and
// oversized values have to be stopped here first.
bool valid_size(int w, int h) {
    return w > 0 && h > 0 && w <= static_cast<int>(OrvImage::kMaxSide) && h <= static_cast<int>(OrvImage::kMaxSide);
}

// Takes the smaller of the full chain and the cap: with most at 4, a count of 9 gives 4 and a
// count of 2 stays 2. Both sides must already have passed valid_size, or the casts would turn a
// negative into a huge number.
std::uint32_t levels_for(int w, int h, int most) {
    return std::min<std::uint32_t>(OrvImage::mip_count(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)),
                                   static_cast<std::uint32_t>(most));
}

}  // namespace

// ---- RectPacker ----

RectPacker::RectPacker(int w, int h) : width(w), height(h) { entries.reserve(2000); }

// Puts the rectangle right of the last one added, or back at the left edge when the row is full,
// and drops it below whatever it overlaps horizontally. In a 100x100 atlas three 40x20 pictures
// take 42x22 each: the first lands at 0,0, the second at 42,0, and the third would end at 126, so
// it goes to 0,22. The returned index is what get expects.
int RectPacker::add(int w, int h) {
    // One pixel of margin on either side; get takes the same two pixels off again.
    w += 2;
    h += 2;
    int x = 0, y = 0;
    if (!entries.empty()) {
        const Entry& last = entries.back();
        x = last.x + last.w;
        if (x + w > width)
            x = 0;
        // Every entry overlapping [x, x + w] horizontally: the ones starting
        // left of x are found by their right edge, so all keys up to x + w.
        for (auto it = by_x.begin(); it != by_x.end() && it->first <= x + w; ++it) {
            const Entry& e = entries[it->second];
            // The left test is strict, so a neighbour that ends exactly at x does not push the new
            // one down. The right test also counts an entry that starts exactly at x + w.
            if (x < e.x + e.w && e.x <= x + w)
                y = std::max(y, e.y + e.h);
        }
        y = std::min(y, height - h);
    }
    // Entries are only appended, so an index handed out stays valid. The maps hold indices and not
    // pointers because the vector may move its contents when it grows past the reserve.
    entries.push_back({x, y, w, h, -1});
    std::size_t index = entries.size() - 1;
    by_x.emplace(x, index);
    by_y.emplace(y, index);
    return static_cast<int>(index);
}

// Any of the output pointers may be null. An entry stored as 0,22 with size 42x22 is answered as
// 1,23 with size 40x20. On false the outputs are left untouched.
bool RectPacker::get(int index, int* x, int* y, int* w, int* h, int* tag) const {
    if (index < 0 || static_cast<std::size_t>(index) >= entries.size())
        return false;
    const Entry& e = entries[static_cast<std::size_t>(index)];
    if (x)
        *x = e.x + 1;
    if (y)
        *y = e.y + 1;
    if (w)
        *w = e.w - 2;
    if (h)
        *h = e.h - 2;
    if (tag)
        *tag = e.tag;
    return true;
}

// ---- Texture ----

Texture::Texture(Renderer* owner) : renderer(owner), serial(next_serial.fetch_add(1)) {}

Texture::~Texture() { release(); }

// Null for a texture without a renderer; the creating and binding methods check for that before
// they touch the GPU.
Device* Texture::device() const { return renderer ? renderer->get_device() : nullptr; }
Context* Texture::context() const { return renderer ? renderer->get_context() : nullptr; }

// Every accessor comes through here, so the usual case of nothing waiting costs one atomic read
// and no lock. On a worker it returns at once, leaving the set parked for the main thread.
void Texture::adopt() {
    if (!has_pending.load(std::memory_order_acquire) || !renderer || !renderer->on_main_thread())
        return;
    std::lock_guard<std::mutex> hold(pending_lock);
    // The flag was read before the lock was held, and release may have dropped the parked set in
    // between.
    if (!pending)
        return;
    // The move assignment also lets go of the references to the previous objects, so a view
    // fetched earlier as a plain pointer must not be used past this point unless something else
    // holds it.
    objects = std::move(*pending);
    description = objects.description;
    pending.reset();
    has_pending.store(false, std::memory_order_release);
}

// A set published before the previous one was adopted replaces it, and the older one is never
// seen.
void Texture::publish(Objects&& made) {
    {
        // The scope must end before adopt is called: adopt takes the same mutex, which is not
        // recursive.
        std::lock_guard<std::mutex> hold(pending_lock);
        pending = std::make_unique<Objects>(std::move(made));
        has_pending.store(true, std::memory_order_release);
    }
    // Advanced after the set is parked, so whoever sees the new number can already reach the new
    // contents through adopt.
    generation.fetch_add(1);
    adopt();
}

void Texture::set_size(int w, int h) {
    width.store(w);
    height.store(h);
}

// Returns the texture to its empty state but leaves its kind, serial and clear colour, so the same
// object can be filled again.
void Texture::release() {
    {
        // A parked set has to go as well, or the next adopt would bring back contents made before
        // the release.
        std::lock_guard<std::mutex> hold(pending_lock);
        pending.reset();
        has_pending.store(false);
    }
    objects = Objects{};
    description = Texture2DDesc{};
    for (auto& r : attached_resources)
        r.reset();
    for (auto& v : attached_views)
        v.reset();
    attached_resource_count = 0;
    attached_target_count = 0;
    set_size(0, 0);
    cpu_copy.clear();
}

// Clearing alone keeps the vector's capacity; shrink_to_fit asks for the memory back.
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

// Publishes only when both the texture and its view were made, so a failure leaves the current GPU
// objects in use.
bool Texture::create_levels(const Texture2DDesc& d, const SubresourceData* levels, std::vector<std::uint8_t>* givable) {
    Device* dev = device();
    if (!dev)
        return false;
    Objects made;
    if (dev->create_texture_2d(d, levels, &made.resource, givable) != Result::ok)
        return false;
    if (dev->create_shader_resource_view(made.resource.get(), nullptr, &made.srv) != Result::ok)
        return false;
    made.description = d;
    publish(std::move(made));
    return true;
}

// With null pixels the flags are passed on as the target kind. Otherwise pixels must hold w * h *
// 4 bytes; they are copied, so the caller's buffer is no longer needed after the return.
bool Texture::create(int w, int h, int flags, const void* pixels) {
    if (!pixels) {
        create_render_target(w, h, flags);
        // create_render_target returns nothing, so success is read from what it left behind. On a
        // worker the new objects are still parked and resource is empty, which is why has_pending
        // counts too. A group has no resource of its own.
        return !device() || flags == TEXTURE_KIND_GROUP || static_cast<bool>(adopted().resource) || has_pending.load();
    }
    if (!valid_size(w, h))
        return false;
    kind = flags;
    Texture2DDesc d;
    d.width = static_cast<std::uint32_t>(w);
    d.height = static_cast<std::uint32_t>(h);
    d.format = Formats::r8g8b8a8_unorm;
    d.bind_flags = Bind::shader_resource;
    // A dynamic texture gets one level because upload_pixels rewrites it by mapping level 0 and
    // does not regenerate lower levels on that path.
    if (flags & TEXTURE_DYNAMIC) {
        d.usage = Usage::dynamic;
        d.cpu_access_flags = CpuAccess::write;
        d.mip_levels = 1;
    } else {
        d.mip_levels = levels_for(w, h, kMaxCreateLevels);
    }
    // The lower levels are filtered from level 0, never a corner of it.
    OrvImage::Image top;
    top.width = d.width;
    top.height = d.height;
    // Converting w to size_t before multiplying keeps the byte count from overflowing int.
    top.pixels.assign(static_cast<const std::uint8_t*>(pixels),
                      static_cast<const std::uint8_t*>(pixels) + std::size_t(w) * h * 4);
    std::vector<OrvImage::Image> chain;
    chain.push_back(std::move(top));
    for (std::uint32_t i = 1; i < d.mip_levels; ++i)
        chain.push_back(OrvImage::half(chain.back()));
    // Filled only once the chain is complete, since it stores raw pointers into the levels'
    // buffers.
    std::vector<SubresourceData> init;
    for (const OrvImage::Image& level : chain)
        init.push_back({level.pixels.data(), level.width * 4, 0});
    // The copy takes level 0's buffer itself (moving keeps its address, so
    // the upload below still reads it).
    if (flags & TEXTURE_KEEP_PIXELS)
        cpu_copy = std::move(chain[0].pixels);
    else
        cpu_copy.clear();
    // Set before the device is asked for anything, so the size can be read while the objects still
    // wait for the main thread.
    set_size(w, h);
    if (!device())
        return true;  // a renderer without a device keeps the size and the copy
    // The levels are ours to give: made off the context's thread, the device
    // keeps them for it without copying.
    std::vector<std::vector<std::uint8_t>> givable;
    // With TEXTURE_KEEP_PIXELS level 0's buffer has already gone to cpu_copy, so the first entry
    // here is empty while init[0] points into cpu_copy.
    for (OrvImage::Image& level : chain)
        givable.push_back(std::move(level.pixels));
    return create_levels(d, init.data(), givable.data());
}

// Releases first, so unlike create with pixels, a failure here leaves no old contents behind. The
// kind is stored before the early return because a group has nothing else to show what it is, and
// the binding methods go by it.
void Texture::create_render_target(int w, int h, int target_kind) {
    release();
    kind = target_kind;
    if (target_kind == TEXTURE_KIND_GROUP || !valid_size(w, h))
        return;
    set_size(w, h);
    Device* dev = device();
    if (!dev)
        return;
    Texture2DDesc d;
    d.width = static_cast<std::uint32_t>(w);
    d.height = static_cast<std::uint32_t>(h);
    d.bind_flags = Bind::shader_resource | Bind::render_target;
    // The numbered kinds differ only in format and can all be both drawn to and sampled. Any other
    // kind except depth falls to the default, which can be sampled but not drawn to.
    switch (kind) {
        case 2:
        case 8:
            d.format = Formats::r32_float;
            break;
        case 3:
        case 6:
            d.format = Formats::r8g8b8a8_unorm;
            break;
        case 7:
            d.format = Formats::r16g16_unorm;
            break;
        case 9:
            d.format = Formats::r8_unorm;
            break;
        case 10:
            d.format = Formats::r16g16b16a16_float;
            break;
        case 11:
            d.format = Formats::r32g32_float;
            break;
        case TEXTURE_KIND_DEPTH:
            // Typeless storage lets one resource carry two views: a depth view for drawing and an
            // r32_float view for sampling, created below.
            d.format = Formats::r32_typeless;
            d.bind_flags = Bind::shader_resource | Bind::depth_stencil;
            break;
        default:
            d.format = Formats::r8g8b8a8_unorm;
            d.bind_flags = Bind::shader_resource;
            if (kind & TEXTURE_KIND_MIPMAPPED)
                d.mip_levels = levels_for(w, h, kMaxTargetLevels);
            break;
    }
    std::vector<std::uint8_t> zeros;
    std::vector<SubresourceData> init;
    // The bind flag test limits this to the default case above, the one that sets a level count
    // and uses four bytes a pixel.
    if ((kind & TEXTURE_KIND_MIPMAPPED) && d.bind_flags == Bind::shader_resource) {
        zeros.assign(std::size_t(w) * h * 4, 0);
        // Every level reads from the same zeros, which suffices because level 0 is the largest.
        // Only the pitch changes: a width of 256 gives 1024, 512, 256 and so on.
        init.assign(d.mip_levels, SubresourceData{zeros.data(), 0, 0});
        std::uint32_t lw = d.width;
        for (auto& level : init) {
            level.sys_mem_pitch = lw * 4;
            lw = lw > 1 ? lw / 2 : 1;
        }
    }
    Objects made;
    // After a refusal the texture stays without a resource, which is how create notices the
    // failure.
    if (dev->create_texture_2d(d, init.empty() ? nullptr : init.data(), &made.resource) != Result::ok)
        return;
    made.description = d;
    if (kind == TEXTURE_KIND_DEPTH) {
        DepthStencilViewDesc dv;
        dev->create_depth_stencil_view(made.resource.get(), &dv, &made.depth_stencil_view);
        ShaderResourceViewDesc sv;
        // The view must name a format itself, as the storage has none that a shader could read.
        sv.format = Formats::r32_float;
        dev->create_shader_resource_view(made.resource.get(), &sv, &made.srv);
    } else {
        if (d.bind_flags & Bind::render_target)
            dev->create_render_target_view(made.resource.get(), nullptr, &made.view);
        dev->create_shader_resource_view(made.resource.get(), nullptr, &made.srv);
    }
    publish(std::move(made));
}

// Reports nothing: a null or invalid description leaves the texture released, with size 0 by 0.
void Texture::create_from_description(const void* raw) {
    release();
    const auto* in = static_cast<const TextureDescription*>(raw);
    if (!in || !valid_size(in->width, in->height) || in->bytes_per_element <= 0 || in->mip_levels <= 0)
        return;
    Texture2DDesc d;
    d.width = static_cast<std::uint32_t>(in->width);
    d.height = static_cast<std::uint32_t>(in->height);
    // Asking for more levels than the size allows is cut down to the full chain.
    d.mip_levels =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(in->mip_levels), OrvImage::mip_count(d.width, d.height));
    d.format = in->format;
    d.bind_flags = Bind::shader_resource;
    std::vector<SubresourceData> init;
    if (in->pixels) {
        const auto* p = static_cast<const std::uint8_t*>(in->pixels);
        std::uint32_t lw = d.width, lh = d.height;
        auto bpe = static_cast<std::uint32_t>(in->bytes_per_element);
        // The levels lie back to back without padding. For 4x2 elements of 4 bytes, level 0 starts
        // at 0, the 2x1 level at 32 and the 1x1 level at 40; a side never falls below 1.
        for (std::uint32_t i = 0; i < d.mip_levels; ++i) {
            // A row holds a level's width of elements.
            init.push_back({p, bpe * lw, 0});
            p += std::size_t(bpe) * lw * lh;
            lw = lw > 1 ? lw / 2 : 1;
            lh = lh > 1 ? lh / 2 : 1;
        }
    }
    set_size(in->width, in->height);
    create_levels(d, init.empty() ? nullptr : init.data());
}

// The kind and size change only after the device accepted both texture and view, so a refused file
// leaves the texture as it was. Without a device it fails, where create with pixels would succeed.
bool Texture::create_from_dds(const OrvImage::DdsTexture& dds) {
    Texture2DDesc d;
    d.width = dds.width;
    d.height = dds.height;
    d.mip_levels = dds.mip_count;
    d.array_size = dds.array_size;
    d.format = dds.format;
    d.bind_flags = Bind::shader_resource;
    std::vector<SubresourceData> init;
    // One entry per subresource, in the order the reader lists them.
    for (const OrvImage::DdsLevel& level : dds.levels)
        init.push_back({level.data, level.row_pitch, 0});
    Device* dev = device();
    if (!dev)
        return false;
    Objects made;
    if (dev->create_texture_2d(d, init.data(), &made.resource) != Result::ok)
        return false;
    ShaderResourceViewDesc sv;
    // A file with several slices needs an array view so that shaders can reach more than the
    // first.
    if (d.array_size > 1) {
        sv.view_dimension = SrvDimension::texture_2d_array;
        sv.array_size = d.array_size;
    }
    if (dev->create_shader_resource_view(made.resource.get(), &sv, &made.srv) != Result::ok)
        return false;
    made.description = d;
    kind = 0;
    set_size(static_cast<int>(d.width), static_cast<int>(d.height));
    publish(std::move(made));
    return true;
}

// Data starting with the four bytes "DDS " goes to the DDS reader; everything else goes to the
// general decoder. The length test keeps the comparison inside the buffer.
bool Texture::create_from_memory(const void* data, unsigned size) {
    if (!data || size == 0)
        return false;
    if (size >= 4 && std::memcmp(data, "DDS ", 4) == 0) {
        OrvImage::DdsTexture dds;
        return OrvImage::read_dds(data, size, &dds) && create_from_dds(dds);
    }
    OrvImage::Image image;
    if (!OrvImage::decode(data, size, &image))
        return false;
    std::vector<OrvImage::Image> chain = OrvImage::mip_chain(image);
    std::vector<SubresourceData> init;
    for (const OrvImage::Image& level : chain)
        init.push_back({level.pixels.data(), level.width * 4, 0});
    Texture2DDesc d;
    d.width = image.width;
    d.height = image.height;
    d.mip_levels = static_cast<std::uint32_t>(chain.size());
    d.format = Formats::r8g8b8a8_unorm;
    d.bind_flags = Bind::shader_resource;
    kind = 0;
    // Any kept pixels belong to the previous picture, and get_pixels would otherwise go on
    // returning them.
    cpu_copy.clear();
    if (!create_levels(d, init.data()))
        return false;
    set_size(static_cast<int>(d.width), static_cast<int>(d.height));
    return true;
}

// Brings the smaller levels back in line after level 0 was written; a single-level texture has
// nothing to rebuild.
void Texture::rebuild_lower_levels() {
    Objects& o = adopted();
    if (context() && o.srv && o.description.mip_levels != 1)
        context()->generate_mips(o.srv.get());
}

// Replaces level 0 and returns 0, or -1 for null pixels, a missing resource or a failed map. The
// source must be tightly packed, four bytes a pixel, at the texture's full size.
int Texture::upload_pixels(const void* pixels) {
    if (!pixels)
        return -1;
    // Updated before the GPU is looked at, so the kept copy follows the upload even without a
    // context. A copy whose size does not match the current dimensions is left alone.
    if (!cpu_copy.empty() && cpu_copy.size() == std::size_t(get_width()) * std::size_t(get_height()) * 4)
        std::memcpy(cpu_copy.data(), pixels, cpu_copy.size());
    Objects& o = adopted();
    Context* ctx = context();
    if (!ctx)
        return 0;  // nothing on a GPU to replace
    if (!o.resource)
        return -1;
    std::uint32_t w = o.description.width, h = o.description.height;
    if (o.description.usage == Usage::dynamic) {
        MappedSubresource m;
        if (ctx->map(o.resource.get(), 0, MapKind::write_discard, 0, &m) != Result::ok)
            return -1;
        // Copied row by row because the mapped rows may be wider than the picture: 100 pixels fill
        // 400 bytes, while row_pitch may well be larger.
        for (std::uint32_t y = 0; y < h; ++y)
            std::memcpy(static_cast<std::uint8_t*>(m.data) + std::size_t(y) * m.row_pitch,
                        static_cast<const std::uint8_t*>(pixels) + std::size_t(y) * w * 4, std::size_t(w) * 4);
        ctx->unmap(o.resource.get(), 0);
    } else {
        ctx->update_subresource(o.resource.get(), 0, nullptr, pixels, w * 4, 0);
        rebuild_lower_levels();
    }
    // Makes a TextureArray that holds this texture copy its slice again at the next add.
    generation.fetch_add(1);
    return 0;
}

// Copies the source's level 0 with its corner at x, y, negative positions counting as 0. It
// returns true even when there was nothing to copy, so the result does not tell whether pixels
// moved.
bool Texture::copy_from(TextureConnector* source, int x, int y) {
    // Ownership is checked before the cast, since the interface pointer could belong to another
    // implementation.
    auto* from = renderer && renderer->owns(source) ? static_cast<Texture*>(source) : nullptr;
    Objects& o = adopted();
    if (!from || !context() || !o.resource || !from->get_resource())
        return true;
    context()->copy_subresource_region(o.resource.get(), 0, static_cast<std::uint32_t>(std::max(x, 0)),
                                       static_cast<std::uint32_t>(std::max(y, 0)), 0, from->get_resource(), 0, nullptr);
    rebuild_lower_levels();
    generation.fetch_add(1);
    return true;
}

void Texture::clear() {
    Context* ctx = context();
    Objects& o = adopted();
    if (!o.view && !o.depth_stencil_view) {
        // A group: what was attached is dropped, for sampling and drawing
        // alike, so later attaches stay paired.
        for (auto& r : attached_resources)
            r.reset();
        for (auto& v : attached_views)
            v.reset();
        attached_resource_count = 0;
        attached_target_count = 0;
        return;
    }
    if (!ctx)
        return;
    // Kind 0 is a wrapped swap chain buffer. Kinds 2 and 3 have a target view too, but they keep
    // their contents here.
    if (o.view && (kind == 0 || (kind >= 6 && kind <= 11)))
        ctx->clear_render_target_view(o.view.get(), clear_color);
    else if (o.depth_stencil_view && kind == TEXTURE_KIND_DEPTH)
        ctx->clear_depth_stencil_view(o.depth_stencil_view.get(), 1, 1.0f, 0);
}

// Takes up to four textures; a fifth is ignored, still with true. The group shares the views as
// they are now, so they outlive a release of the texture, and recreating it does not change what
// the group holds.
bool Texture::attach_target(TextureConnector* texture) {
    if (!renderer || !renderer->owns(texture))
        return false;
    auto* t = static_cast<Texture*>(texture);
    // Both counters advance together, so the same position in the two arrays belongs to the same
    // texture.
    if (attached_resource_count < 4)
        attached_resources[attached_resource_count++] = Ref<ShaderResourceView>::share(t->get_resource_view());
    if (attached_target_count < 4)
        attached_views[attached_target_count++] = Ref<RenderTargetView>::share(t->get_target_view());
    return true;
}

// Binds the texture's own view followed by the attached ones, at consecutive slots from
// first_slot. The count is returned even when there is no context or the slot is negative and
// nothing was bound.
int Texture::bind_resource(int first_slot, int) {
    Context* ctx = context();
    Objects& o = adopted();
    // Room for its own view and four attached ones.
    ShaderResourceView* views[5] = {};
    int count = 0;
    if (kind != TEXTURE_KIND_GROUP)
        views[count++] = o.srv.get();
    for (int i = 0; i < attached_resource_count; ++i)
        views[count++] = attached_resources[i].get();
    if (!ctx || first_slot < 0)
        return count;
    if (count > 0)
        ctx->ps_set_shader_resources(static_cast<std::uint32_t>(first_slot), static_cast<std::uint32_t>(count), views);
    renderer->get_device_state().record_resources(first_slot, views, count);
    return count;
}

void Texture::bind_target(const TargetRectangle* rectangle) {
    if (!context())
        return;
    Objects& o = adopted();
    RenderTargetView* views[5] = {};
    int count = 0;
    DepthStencilView* depth = nullptr;
    DepthStencilView* recorded = nullptr;
    // A depth map is bound as depth alone and adds no colour target of its own. Other kinds except
    // a group use the view given to set_depth_texture.
    if (kind == TEXTURE_KIND_DEPTH) {
        depth = recorded = o.depth_stencil_view.get();
    } else if (kind != TEXTURE_KIND_GROUP) {
        views[count++] = o.view.get();
        depth = recorded = depth_view.get();
    }
    for (int i = 0; i < attached_target_count; ++i)
        views[count++] = attached_views[i].get();
    if (kind == TEXTURE_KIND_GROUP)
        recorded = nullptr;  // the renderer's current depth texture goes with it
    renderer->get_device_state().record_targets(views, count, recorded);
    renderer->bind_targets(views, count, depth, rectangle);
}

// Hands out a pointer into the texture's own copy, not a new buffer. It is good until the copy is
// released, freed or replaced, and upload_pixels overwrites it in place.
bool Texture::get_pixels(const void** data, int* size) {
    if (cpu_copy.empty())
        return false;
    if (data)
        *data = cpu_copy.data();
    if (size)
        *size = static_cast<int>(cpu_copy.size());
    return true;
}

bool Texture::add_atlas_entry(TextureConnector* source, int* index) {
    if (!source || !index)
        return false;
    // The packer takes its size from the texture at the first entry, so the atlas must have been
    // created before anything is added.
    if (!atlas)
        atlas = std::make_unique<RectPacker>(get_width(), get_height());
    *index = atlas->add(source->get_width(), source->get_height());
    int x = 0, y = 0;
    // Gives the corner inside the margin, so the copy does not write the margin pixels.
    atlas->get(*index, &x, &y, nullptr, nullptr, nullptr);
    copy_from(source, x, y);
    return true;
}

// Writes left, top, right and bottom as fractions of the atlas. With a width of 256, an entry at x
// 1 and 40 wide runs from 1/256 to 41/256; an inset of 1 narrows that to 2/256 and 40/256.
bool Texture::get_atlas_uv(int index, float* uv, int inset) {
    int x, y, w, h;
    if (!atlas || !uv || !atlas->get(index, &x, &y, &w, &h, nullptr))
        return false;
    auto W = static_cast<float>(get_width()), H = static_cast<float>(get_height());
    uv[0] = static_cast<float>(x + inset) / W;
    uv[1] = static_cast<float>(y + inset) / H;
    uv[2] = static_cast<float>(x + w - inset) / W;
    uv[3] = static_cast<float>(y + h - inset) / H;
    return true;
}

// Shares the depth view the other texture has at this moment; null or a texture of another
// renderer removes the current one.
void Texture::set_depth_texture(TextureConnector* texture) {
    auto* t = renderer && renderer->owns(texture) ? static_cast<Texture*>(texture) : nullptr;
    if (!t) {
        depth_view.reset();
        return;
    }
    depth_view = Ref<DepthStencilView>::share(t->get_depth_view());
}

// Shares the buffer with its other holders and takes the size from it. No view for sampling is
// made. False after the buffer was published means the target view could not be created.
bool Texture::wrap(Texture2D* buffer) {
    release();
    kind = 0;
    Device* dev = device();
    if (!dev || !buffer)
        return false;
    Objects made;
    made.resource = Ref<Texture2D>::share(buffer);
    made.description = buffer->get_desc();
    bool ok = dev->create_render_target_view(buffer, nullptr, &made.view) == Result::ok;
    set_size(static_cast<int>(made.description.width), static_cast<int>(made.description.height));
    publish(std::move(made));
    return ok;
}

// ---- TextureArray ----

bool TextureArray::add(Texture* texture, int* slice) {
    if (!texture)
        return false;
    int w = texture->get_width(), h = texture->get_height();
    // The first texture added fixes the size for all; a width of 0 means none has been added yet.
    if (width != 0 && (w != width || h != height))
        return false;
    for (std::size_t i = 0; i < textures.size(); ++i) {
        // Compares the stored serial and does not follow the stored pointer, which does not keep
        // its texture alive.
        if (textures[i].serial != texture->get_serial())
            continue;
        if (textures[i].generation != texture->get_generation() && array)
            copy_slice(i);  // reloaded since: the slice takes the new picture
        if (slice)
            *slice = static_cast<int>(i);
        return true;
    }
    // Tested after the search, so a full array still answers for the textures it already holds.
    if (textures.size() >= static_cast<std::size_t>(kSlices))
        return false;
    width = w;
    height = h;
    if (!renderer)
        renderer = texture->get_renderer();
    textures.push_back({texture, texture->get_serial(), texture->get_generation()});
    if (!bring_up_to_date())
        return false;
    if (slice)
        *slice = static_cast<int>(textures.size() - 1);
    return true;
}

// The slice number serves directly as the subresource number, which holds only while each slice
// has a single level.
void TextureArray::copy_slice(std::size_t index) {
    Slice& s = textures[index];
    Context* ctx = renderer ? renderer->get_context() : nullptr;
    if (ctx && s.texture->get_resource())
        ctx->copy_subresource_region(array.get(), static_cast<std::uint32_t>(index), 0, 0, 0, s.texture->get_resource(),
                                     0, nullptr);
    s.generation = s.texture->get_generation();
}

// Creates the array at first need, then fills only the slices added since the last call: with
// three textures and copied at 2, just slice 2 is copied.
bool TextureArray::bring_up_to_date() {
    if (!array) {
        Device* dev = renderer ? renderer->get_device() : nullptr;
        if (!dev)
            return false;
        Texture2DDesc d;
        d.width = static_cast<std::uint32_t>(width);
        d.height = static_cast<std::uint32_t>(height);
        d.array_size = kSlices;
        d.format = Formats::r8g8b8a8_unorm;
        d.bind_flags = Bind::shader_resource;
        if (dev->create_texture_2d(d, nullptr, &array) != Result::ok)
            return false;
        ShaderResourceViewDesc sv;
        sv.view_dimension = SrvDimension::texture_2d_array;
        sv.array_size = kSlices;
        sv.mip_levels = 1;
        if (dev->create_shader_resource_view(array.get(), &sv, &array_srv) != Result::ok)
            return false;
        // A new array is blank, so copying has to start again from slice 0.
        copied = 0;
    }
    for (std::size_t i = copied; i < textures.size(); ++i)
        copy_slice(i);
    copied = textures.size();
    return true;
}

// Ignores both arguments: the array goes to slot 0 as one view, whatever the caller asks for.
int TextureArray::bind(int, int) {
    Context* ctx = renderer ? renderer->get_context() : nullptr;
    if (!ctx)
        return 1;
    ShaderResourceView* view = array_srv.get();
    ctx->ps_set_shader_resources(0, 1, &view);
    renderer->get_device_state().record_resources(0, &view, 1);
    return 1;
}

// ---- TextureLoader ----

TextureLoader::~TextureLoader() {
    std::lock_guard<std::mutex> hold(lock);
    loaded.clear();
}

// Reading and creating happen outside the lock, so workers can load side by side; only adding to
// the list is guarded. The loader keeps ownership, and the returned pointer stays valid as the
// list grows because each texture is allocated separately.
Texture* TextureLoader::load(const void* data, unsigned size, const char* name) {
    OrvImage::DdsTexture dds;
    std::string error;
    if (!OrvImage::read_dds(data, size, &dds, &error)) {
        OrvOs::report_format("Cannot load DDS texture %s: %s\n", name ? name : "", error.c_str());
        return nullptr;
    }
    auto texture = std::make_unique<Texture>(&renderer);
    if (!texture->create_from_dds(dds)) {
        OrvOs::report_format("Cannot load DDS texture %s: the device refused its format or size\n", name ? name : "");
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(lock);
    loaded.push_back(std::move(texture));
    return loaded.back().get();
}

// Compares addresses without following the pointer, so it can be asked about a texture of any
// origin.
bool TextureLoader::made(const TextureConnector* texture) const {
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& t : loaded)
        if (t.get() == texture)
            return true;
    return false;
}

// The first matching part of the name decides, so ".noscale" wins over all others and "_effect"
// over "/models/". The ".2048" and "_effect" sizes are square whatever the picture's shape and may
// enlarge it. Both output pointers must be valid.
void saved_size(const char* name, int w, int h, int* out_w, int* out_h) {
    std::string n = name ? name : "";
    auto has = [&](const char* part) { return n.find(part) != std::string::npos; };
    if (has(".noscale")) {
        *out_w = w;
        *out_h = h;
    } else if (has(".2048")) {
        *out_w = *out_h = 2048;
    } else if (has("_effect")) {
        *out_w = *out_h = 256;
    } else if (has("/models/") && !has("endscreen")) {
        // Brings the longer side down to 512 and keeps the proportions: 1024x512 becomes 512x256.
        // The lower bound of 1 keeps a smaller picture, say 300x200, from being enlarged.
        double d = std::max(static_cast<double>(std::max(w, h)) / 512.0, 1.0);
        *out_w = static_cast<int>(w / d);
        *out_h = static_cast<int>(h / d);
    } else if (w <= 1024 && h <= 1024) {
        *out_w = w;
        *out_h = h;
    } else {
        // Reached only when a side exceeds 1024, so the divisor is above 1. Fractions are dropped:
        // 1500x1000 becomes 1024x682.
        double m = static_cast<double>(std::max(w, h)) / 1024.0;
        *out_w = static_cast<int>(w / m);
        *out_h = static_cast<int>(h / m);
    }
}

}  // namespace OrvRenderer
