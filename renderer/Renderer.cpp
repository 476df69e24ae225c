/*
 * Opens the GPU device, keeps the textures and meshes handed out to callers, and passes frames,
 * target binding and draws on to the helper objects the constructor makes. initialize creates the
 * device first, then the targets, the constant buffers and the default state, and loads the two
 * drawers last. depth_texture, width, height and inverse_size are shared by the target functions;
 * resize and bind_targets refresh the inverse size. The textures set is guarded by textures_lock
 * because workers create textures too, while the meshes set has no lock. Pointers from callers are
 * looked up in these sets before they are cast or deleted.
 */
#include "Renderer.h"

#include "Mesh.h"

#include "OrvOs/Report.h"
#include "gpu/Debug.h"
#include "image/Dds.h"
#include "image/Image.h"

#include <SDL.h>

#include <algorithm>

#include <strings.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>

namespace OrvRenderer {

using namespace OrvGpu;

namespace {
// The size used when the window's own size cannot be read.
constexpr int kDefaultWidth = 1600;
constexpr int kDefaultHeight = 900;
constexpr std::uint32_t kRendererRegister = 7;
}  // namespace

// The helpers exist from here on, even if initialize is never called, which is why begin_frame can
// use device_state without a null test.
Renderer::Renderer(RendererCallbacks* owner) : callbacks(owner) {
    // The two built-in textures join the set so that owns accepts them and begin_frame visits
    // them. They are members, not heap objects, so destroy_texture turns them away by address.
    textures.insert(&back_buffer);
    textures.insert(&depth_map);
    texture_loader = std::make_unique<TextureLoader>(*this);
    device_state = std::make_unique<RendererDeviceState>(*this);
    shader_factory = std::make_unique<ShaderFactory>(*this);
    intermediate_renderer = std::make_unique<IntermediateRenderer>(*this);
    mesh_renderer = std::make_unique<MeshRenderer>(*this);
}

// In the reverse order of creation, while the context is still alive.
Renderer::~Renderer() {
    // Meshes that callers did not destroy are deleted here, so a mesh pointer must not be used
    // once the renderer is gone.
    for (const MeshConnector* m : meshes)
        delete m;
    meshes.clear();
    mesh_renderer.reset();
    intermediate_renderer.reset();
    renderer_test.reset();
    constants_buffer.reset();
    renderer_buffer.reset();
    shader_factory.reset();
    device_state.reset();
    texture_loader.reset();
    // Both are members and would otherwise outlive the context reset below, so they are released
    // by hand.
    depth_map.release();
    back_buffer.release();
    swap_chain.reset();
    context.reset();
    device.reset();
}

bool Renderer::initialize(const WindowDescription* window) {
    main_thread = std::this_thread::get_id();
    auto* sdl_window = static_cast<SDL_Window*>(window ? window->handle : nullptr);
    int w = 0, h = 0;
    bool readable = get_client_size(sdl_window, &w, &h);
    // A client area of 1284 by 724 gives 1280 by 720. A readable window with a side of 4 pixels or
    // less keeps its window but gets the default size.
    if (readable && w > 4 && h > 4) {
        width = w - 4;
        height = h - 4;
    } else {
        width = kDefaultWidth;
        height = kDefaultHeight;
    }
    // A handle that is no live window is never handed to the window system:
    // the device opens without a window.
    if (!readable)
        sdl_window = nullptr;
    // Set on each call, so a set_vsync(false) made before initialize does not last.
    vsync = true;
    inverse_size[0] = 1.0f / static_cast<float>(width);
    inverse_size[1] = 1.0f / static_cast<float>(height);
    log << "trying directx device creation: 11_0";
    log.end();

    DeviceSetup setup;
    setup.window = sdl_window;
    setup.width = static_cast<std::uint32_t>(width);
    setup.height = static_cast<std::uint32_t>(height);
    // Without a window no swap chain is asked for and swap_chain stays null; present, resize and
    // read_back_buffer test for that.
    Result r = create_device(setup, &device, &context, sdl_window ? &swap_chain : nullptr);
    if (r != Result::ok) {
        log << "create device: " << error_text(r);
        log.end();
        return false;
    }

    if (swap_chain) {
        Ref<Texture2D> buffer;
        if (swap_chain->get_buffer(&buffer) != Result::ok)
            return false;
        // The comma joins the message and log.end() into one statement, so the if covers both.
        if (back_buffer.wrap(buffer.get()))
            log << "create rendertarget: "
                << "ok",
                log.end();
        log << "pBuffer->Release(): "
            << "ok",
            log.end();
        // Has to come before set_render_target below, because bind_single_target compares the
        // depth texture's size with the target's before attaching it.
        depth_map.create_render_target(width, height, TEXTURE_KIND_DEPTH);
        log << "depthmap.create(): "
            << "ok",
            log.end();
        context->ia_set_input_layout(nullptr);
        context->ia_set_primitive_topology(Topology::triangle_list);
        log << "context set to default values: "
            << "ok",
            log.end();
        depth_texture = &depth_map;
        default_target = &back_buffer;
        set_render_target();
        log << "set_render_target(NULL): "
            << "ok",
            log.end();
    }

    renderer_buffer = std::make_unique<ShaderBuffer>(*this, 256);
    // renderer_buffer must exist by now: upload_inverse_size skips the upload when it is null.
    upload_inverse_size(static_cast<float>(width), static_cast<float>(height));
    renderer_buffer->bind_all(kRendererRegister);
    log << "renderer_buffer: "
        << "ok",
        log.end();

    constants_buffer = std::make_unique<ShaderBuffer>(*this, kConstantsSize);
    renderer_test = std::make_unique<RendererTest>(*this);
    renderer_test->apply_default_state();
    log << "renderer_test default state: "
        << "ok",
        log.end();

    device_state->on_device_loaded(context.get());
    log << "renderer_state->on_device_loaded(): "
        << "ok",
        log.end();

    log << "loading intermediate_renderer: "
        << "ok",
        log.end();
    intermediate_renderer->load();
    log << "loading mesh_renderer: "
        << "ok",
        log.end();
    // Missing mesh shaders end the process inside load, so they do not show up as a false return
    // from initialize.
    mesh_renderer->load();
    log << "Renderer has been created", log.end();
    return true;
}

// 1600 by 900 puts 0.000625 and about 0.00111 into the first 8 bytes; the rest of the block is
// zero. If either side is 0 or less, the previous inverse is kept and uploaded again, which avoids
// a division by zero.
void Renderer::upload_inverse_size(float w, float h) {
    if (w > 0 && h > 0) {
        inverse_size[0] = 1.0f / w;
        inverse_size[1] = 1.0f / h;
    }
    std::uint8_t block[256] = {};
    std::memcpy(block, inverse_size, sizeof inverse_size);
    if (renderer_buffer)
        renderer_buffer->update(block);
}

// Returns true on each path; a failed resize_buffers is reported as text, not to the caller.
bool Renderer::resize(int w, int h) {
    if (!swap_chain)
        return true;  // nothing to resize without a window
    // The targets are unbound and both textures released first, so that this class no longer holds
    // the old buffer when resize_buffers replaces it.
    context->om_set_render_targets(0, nullptr, nullptr);
    back_buffer.release();
    depth_map.release();
    Result r = swap_chain->resize_buffers(w > 0 ? static_cast<std::uint32_t>(w) : 0,
                                          h > 0 ? static_cast<std::uint32_t>(h) : 0);
    if (r != Result::ok) {
        // The old buffer and its size stay, the inverse size with them.
        OrvOs::report_format("RESIZE FAILED %s\n", error_text(r));
    } else {
        width = w;
        height = h;
        upload_inverse_size(static_cast<float>(width), static_cast<float>(height));
    }
    // Runs after a failure too: both textures were released above, so the buffer has to be wrapped
    // again and the depth map rebuilt at the unchanged size.
    Ref<Texture2D> buffer;
    swap_chain->get_buffer(&buffer);
    if (back_buffer.wrap(buffer.get()))
        log << "create rendertarget: "
            << "ok",
            log.end();
    log << "pBuffer->Release(): "
        << "ok",
        log.end();
    depth_map.create_render_target(width, height, TEXTURE_KIND_DEPTH);
    log << "depthmap.create(): "
        << "ok",
        log.end();
    set_render_target();
    return true;
}

void Renderer::begin_frame() {
    if (context) {
        context->realize_pending();
        {
            // Keeps a worker's create_texture from changing the set during the loop.
            std::lock_guard<std::mutex> hold(textures_lock);
            for (const TextureConnector* t : textures)
                const_cast<Texture*>(static_cast<const Texture*>(t))->adopt();
        }
        // Clearing buffers that nothing wrote since their last clear would
        // write the same values again: a frame that draws nothing (a waiting
        // game) costs no full-screen clears, which a software rasteriser
        // pays for with most of an idle client's time.
        if (!frame_buffers_still_clear()) {
            back_buffer.clear();
            depth_map.clear();
            // Recorded after the clears, so writes counted for the clears themselves do not make
            // the next frame look drawn on.
            frame_clear.writes = context->texture_writes();
            frame_clear.back_buffer_generation = back_buffer.get_generation();
            frame_clear.depth_map_generation = depth_map.get_generation();
            std::copy_n(back_buffer.get_clear_color(), 4, frame_clear.color);
        }
    }
    // Outside the context test, so the counters restart without a device as well.
    device_state->zero_counters();
}

// Needs a context; begin_frame tests for one before calling. The write count is one number for the
// whole context, so a write to some other texture also brings on a clear. The colour is compared
// because a changed clear colour needs a clear even when nothing was drawn.
bool Renderer::frame_buffers_still_clear() const {
    return context->texture_writes() == frame_clear.writes &&
           back_buffer.get_generation() == frame_clear.back_buffer_generation &&
           depth_map.get_generation() == frame_clear.depth_map_generation &&
           std::equal(frame_clear.color, frame_clear.color + 4, back_buffer.get_clear_color());
}

void Renderer::clear_depth() { depth_map.clear(); }

int Renderer::present() {
    if (!swap_chain)
        return 0;
    // 0 means shown, or nothing to show; 1 means the present failed.
    return swap_chain->present(vsync ? 1 : 0) == Result::ok ? 0 : 1;
}

TextureConnector* Renderer::set_depth_texture(TextureConnector* texture) {
    // Null, a foreign texture or one without a depth view falls back to depth_map, so
    // depth_texture is never null and the bind functions read it unchecked. Nothing is bound here:
    // the choice takes effect at the next target bind.
    auto* mine = owns(texture) ? static_cast<Texture*>(texture) : nullptr;
    depth_texture = (mine && mine->get_depth_view()) ? mine : &depth_map;
    return depth_texture;
}

void Renderer::set_render_target() { bind_single_target(default_target); }

void Renderer::bind_single_target(Texture* target) {
    if (!context || !target)
        return;
    viewports.clear();
    render_target_views.clear();
    Viewport vp;
    vp.width = static_cast<float>(target->get_width());
    vp.height = static_cast<float>(target->get_height());
    viewports.push_back(vp);
    render_target_views.push_back(target->get_target_view());
    context->rs_set_viewports(1, viewports.data());
    // With a 512 by 512 target and a 1600 by 900 depth map, the target is bound without depth.
    const bool sized =
        depth_texture->get_width() == target->get_width() && depth_texture->get_height() == target->get_height();
    context->om_set_render_targets(1, render_target_views.data(), sized ? depth_texture->get_depth_view() : nullptr);
}

void Renderer::bind_targets(RenderTargetView* const* views, int count, DepthStencilView* depth,
                            const TargetRectangle* rectangle) {
    // A depth-only pass has a count of 0 and a depth view, but views must still be non-null.
    if (!context || !views || (count == 0 && !depth))
        return;
    Ref<Texture2D> sized;
    if (depth)
        depth->get_resource(&sized);
    else if (views[0])
        views[0]->get_resource(&sized);
    if (!sized)
        return;
    auto tw = static_cast<float>(sized->get_desc().width), th = static_cast<float>(sized->get_desc().height);
    // The whole texture's size is used, even when rectangle narrows the viewport.
    upload_inverse_size(tw, th);
    Viewport vp;
    // A rectangle whose width and height add up to 0 or less counts as none and gives the full
    // target.
    if (rectangle && rectangle->width + rectangle->height > 0)
        vp = {float(rectangle->left), float(rectangle->top), float(rectangle->width), float(rectangle->height), 0, 1};
    else
        vp = {0, 0, tw, th, 0, 1};
    context->rs_set_viewports(1, &vp);
    if (count > 0) {
        // The current depth texture goes with targets of its own size only: a
        // framebuffer of mixed sizes would draw just their common area.
        if (!depth && depth_texture->get_width() == static_cast<int>(tw) &&
            depth_texture->get_height() == static_cast<int>(th))
            depth = depth_texture->get_depth_view();
        context->om_set_render_targets(static_cast<std::uint32_t>(count), views, depth);
    } else
        context->om_set_render_targets(0, nullptr, depth);
}

void Renderer::draw_vertices(int count) {
    if (!context || count <= 0)
        return;
    // Four vertices form a quad as a strip of two triangles; counts other than 4 and 1 keep the
    // topology already set.
    if (count == 4)
        context->ia_set_primitive_topology(Topology::triangle_strip);
    else if (count == 1)
        context->ia_set_primitive_topology(Topology::point_list);
    device_state->draw(static_cast<std::uint32_t>(count), 0);
    // The strip is left behind after each draw, whatever was set before. It goes straight to the
    // context, so the device state is told separately to keep its record in step.
    context->ia_set_primitive_topology(Topology::triangle_strip);
    device_state->record_topology(Topology::triangle_strip);
}

void Renderer::set_constants(const void* data) {
    if (!constants_buffer || !data)
        return;
    // The pointer carries no length: data has to supply the kConstantsSize bytes the buffer was
    // made with.
    constants_buffer->update(data);
    constants_buffer->bind_all(0);
}

TextureConnector* Renderer::create_texture() {
    auto* t = new (std::nothrow) Texture(this);
    if (t) {
        std::lock_guard<std::mutex> hold(textures_lock);
        textures.insert(t);
    }
    return t;
}

void Renderer::destroy_texture(TextureConnector* texture) {
    if (!texture || texture == &depth_map || texture == &back_buffer)
        return;
    {
        // The erase compares addresses and reads nothing through the pointer, so an unknown
        // texture is turned away before the delete.
        std::lock_guard<std::mutex> hold(textures_lock);
        if (!textures.erase(texture))
            return;  // not one of ours
    }
    // Otherwise depth_texture would dangle and the next target bind would read freed memory.
    if (depth_texture == texture)
        depth_texture = &depth_map;
    delete texture;
}

MeshConnector* Renderer::create_mesh() {
    auto* mesh = new (std::nothrow) Mesh(*this);
    if (mesh)
        meshes.insert(mesh);
    return mesh;
}

void Renderer::destroy_mesh(MeshConnector* mesh) {
    // erase returns 0 for a pointer not in the set, so destroying the same mesh twice in a row
    // does nothing the second time.
    if (!mesh || !meshes.erase(mesh))
        return;
    delete mesh;
}

bool Renderer::owns(const TextureConnector* texture) const {
    // textures_lock is not recursive, so owns must not be called by code that already holds it.
    std::lock_guard<std::mutex> hold(textures_lock);
    return texture && textures.count(texture) != 0;
}

void Renderer::get_statistics(Statistics* out) {
    if (!out)
        return;
    *out = Statistics{};
    // These count from the last begin_frame, which zeroes them.
    out->draw_calls = device_state->draw_calls;
    out->vertex_count = device_state->vertices;
    out->index_count = device_state->indices;
}

}  // namespace OrvRenderer

namespace OrvRenderer {

TextureConnector* Renderer::load_texture(const void* data, unsigned size, const char* name) {
    // A null name counts as length 0 and is refused. For "a.DDS" the comparison starts at the
    // second character and ignores case.
    std::size_t length = name ? std::strlen(name) : 0;
    if (length < 4 || strcasecmp(name + length - 4, ".dds") != 0)
        return nullptr;
    Texture* t = texture_loader->load(data, size, name);
    if (t) {
        // Taken after the load, so decoding does not hold up other users of the set.
        std::lock_guard<std::mutex> hold(textures_lock);
        textures.insert(t);
    }
    return t;
}

bool Renderer::save_texture(TextureConnector* texture, const char* file_name, const char* rule_name) {
    if (!owns(texture) || !file_name || !*file_name)
        return false;
    const void* pixels = nullptr;
    int size = 0;
    int w = texture->get_width(), h = texture->get_height();
    // The CPU copy must be exactly 4 bytes per pixel: 256 by 128 needs 131072 bytes.
    if (!texture->get_pixels(&pixels, &size) || w <= 0 || h <= 0 || size != w * h * 4)
        return false;
    int target_w = 0, target_h = 0;
    // rule_name affects the size alone; the path comes from file_name.
    saved_size(rule_name ? rule_name : file_name, w, h, &target_w, &target_h);
    OrvImage::Image image, sized;
    image.width = static_cast<std::uint32_t>(w);
    image.height = static_cast<std::uint32_t>(h);
    image.pixels.assign(static_cast<const std::uint8_t*>(pixels), static_cast<const std::uint8_t*>(pixels) + size);
    if (!OrvImage::resize(image, static_cast<std::uint32_t>(std::max(target_w, 1)),
                          static_cast<std::uint32_t>(std::max(target_h, 1)), &sized)) {
        OrvOs::report_format("resize failed\n");
        return false;
    }
    std::vector<std::uint8_t> bytes = OrvImage::write_dds(OrvImage::mip_chain(sized));
    // Readers never see half a file: written aside, then renamed over.
    std::string final_name = file_name;
    // Kept in the same directory as the final file, so the rename stays within one file system.
    std::string temporary = final_name + ".writing";
    {
        // The enclosing block closes the stream before the rename. A leftover temporary file of
        // the same name is overwritten.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, final_name, error);
    // error is passed to remove as well, so that a failed cleanup does not throw.
    if (error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

bool Renderer::read_back_buffer(void* pixels, int size) {
    // The product is taken in 64 bits, so large sides do not overflow int. A 1600 by 900 buffer
    // asks for exactly 5760000 bytes.
    if (!pixels || !swap_chain || !context || width <= 0 || height <= 0 ||
        static_cast<long long>(size) != static_cast<long long>(width) * height * 4)
        return false;
    // Every batched draw has reached the buffer before it is read.
    intermediate_renderer->flush();
    OrvGpu::Debug::Pixels read = OrvGpu::Debug::read_pixels(back_buffer.get_resource());
    // The loop below writes 4 bytes for each word read, so any other word count would overrun the
    // caller's memory or leave part of it unfilled.
    if (read.width != static_cast<std::uint32_t>(width) || read.height != static_cast<std::uint32_t>(height) ||
        read.rgba.size() != static_cast<std::size_t>(width) * height)
        return false;
    auto* out = static_cast<std::uint8_t*>(pixels);
    // The highest byte goes first, whatever the machine's byte order: 0x11223344 is written as 11
    // 22 33 44.
    for (std::uint32_t word : read.rgba) {
        *out++ = static_cast<std::uint8_t>(word >> 24);
        *out++ = static_cast<std::uint8_t>(word >> 16);
        *out++ = static_cast<std::uint8_t>(word >> 8);
        *out++ = static_cast<std::uint8_t>(word);
    }
    return true;
}

// Repeating the current value does not flush, so it does not split a batch.
void Renderer::set_scissor_enable(bool on) {
    // The test is read when a batch is drawn, not when its shapes are queued.
    if (on != device_state->rasterizer.desc.scissor_enable && intermediate_renderer)
        intermediate_renderer->flush();
    device_state->set_scissor_enable(on);
}

void Renderer::set_shader_time(double seconds) { intermediate_renderer->set_fixed_time(seconds); }

}  // namespace OrvRenderer
