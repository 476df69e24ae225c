// The device: opening a GL 4.5 core context (EGL without a surface, or SDL
// on a window), reference counting, the queues that let other threads make
// and drop objects, and the creation of every object from its description.
// Descriptions are checked here, on the caller's thread, so a refused
// description is answered at once even when the GL side comes later.
#include "OrvOs/Report.h"
#include "gpu/detail/GpuImpl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace OrvGpu {

namespace Counters {
// Shared by all devices in the process, and atomic because objects can be made and dropped on
// threads other than the device's own.
std::atomic<std::int64_t> draws, programs_linked, framebuffers_made, vertex_arrays_made, objects_realized,
    calls_refused, gl_errors, live_objects, contexts_created, watched_draws;
std::atomic<const PixelShader*> watched_pixel_shader{nullptr};
}  // namespace Counters

namespace {

// Guards g_refused_version, which create_device writes and error_text reads, possibly on different
// threads.
std::mutex g_text_lock;
std::string g_refused_version = "unknown";

// llvmpipe keeps a scene in 64 KiB heap blocks, about one per draw that
// changes a pixel-stage constant, and frees them once the scene is drawn.
// glibc gives the freed top of the heap back to the kernel, and the next
// scene faults each page in again: half the processor time of a frame of
// 2,000 such draws. Keep up to 64 MiB; the fixed mmap threshold is the
// largest one glibc's own sliding threshold reaches.
void keep_freed_heap() {
#if defined(__GLIBC__)
    // The settings hold for the whole process, so they are made once, however many devices are
    // opened.
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    });
#endif
}

// Errors are counted and reported at any severity; other messages are reported only when GL rates
// them high. create_device turns on synchronous output, so this runs inside the GL call that
// caused the message and gl_errors is up to date when that call returns.
void APIENTRY on_gl_message(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message, const void*) {
    if (type == GL_DEBUG_TYPE_ERROR) {
        ++Counters::gl_errors;
        OrvOs::report_error_format("OrvGpu: GL error: %s\n", message);
    } else if (severity == GL_DEBUG_SEVERITY_HIGH) {
        OrvOs::report_error_format("OrvGpu: GL: %s\n", message);
    }
}

// EGL displays are shared by every headless device; the last one terminates.
std::mutex g_egl_lock;
// Guarded by g_egl_lock. open_headless adds one when it stores the display in a DeviceGl, and that
// DeviceGl's destructor takes it off again.
int g_egl_users = 0;

}  // namespace

// Owns one context, either SDL's or EGL's. A non-null sdl selects the SDL path in make_current and
// in the destructor. The window is borrowed and is not destroyed here.
struct DeviceGl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext egl = EGL_NO_CONTEXT;
    SDL_Window* window = nullptr;
    Uint32 window_id = 0;
    SDL_GLContext sdl = nullptr;

    // SDL reports success as 0 and EGL as EGL_TRUE, hence the two comparisons. The EGL context is
    // bound without a surface, so it has no default framebuffer to draw into.
    bool make_current() {
        if (sdl)
            return SDL_GL_MakeCurrent(window, sdl) == 0;
        return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, egl) == EGL_TRUE;
    }

    ~DeviceGl() {
        if (sdl) {
            SDL_GL_DeleteContext(sdl);
        } else if (egl != EGL_NO_CONTEXT) {
            // EGL only marks a context for deletion while it is current, so it is unbound first.
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(display, egl);
        }
        // A set display means this object was counted in g_egl_users, even if creating its context
        // failed. The count is therefore given back independently of the context.
        if (display != EGL_NO_DISPLAY) {
            std::lock_guard<std::mutex> hold(g_egl_lock);
            if (--g_egl_users == 0)
                eglTerminate(display);
        }
    }
};

namespace {

// The DeviceGl last bound on this thread, kept so that State::make_current can skip a costly
// rebind. Code that binds or destroys a context must keep it in step.
thread_local DeviceGl* t_current = nullptr;

// Tries Mesa's surfaceless platform first and then the first device EGL lists. Returns an
// initialized display or EGL_NO_DISPLAY. The query yields null where EGL has no client extensions,
// which is treated as an empty list.
EGLDisplay open_display() {
    const char* ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    std::string client = ext ? ext : "";
    EGLDisplay display = EGL_NO_DISPLAY;
    if (client.find("EGL_MESA_platform_surfaceless") != std::string::npos)
        display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY && client.find("EGL_EXT_platform_device") != std::string::npos) {
        // This is an extension function, so its address is asked for at run time and may be null.
        // Up to four devices are listed, but only the first is used.
        auto query = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
        EGLDeviceEXT devices[4];
        EGLint found = 0;
        if (query && query(4, devices, &found) == EGL_TRUE && found > 0)
            display = eglGetPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[0], nullptr);
    }
    if (display == EGL_NO_DISPLAY)
        return EGL_NO_DISPLAY;
    if (eglInitialize(display, nullptr, nullptr) != EGL_TRUE)
        return EGL_NO_DISPLAY;
    return display;
}

// The lock is held from opening the display until after it is counted. Otherwise another device's
// destructor could bring the count to zero and terminate the display in between.
Result open_headless(DeviceGl* gl) {
    std::lock_guard<std::mutex> hold(g_egl_lock);
    EGLDisplay display = open_display();
    if (display == EGL_NO_DISPLAY || eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
        // EGL hands out the same display for the same platform, so terminating it while another
        // device is counted would take that device's context away.
        if (display != EGL_NO_DISPLAY && g_egl_users == 0)
            eglTerminate(display);
        return Result::no_device;
    }
    // From here on the destructor of gl gives the count back, so the later failure returns need no
    // cleanup of their own.
    ++g_egl_users;
    gl->display = display;
    const EGLint wanted[] = {EGL_CONTEXT_MAJOR_VERSION,
                             4,
                             EGL_CONTEXT_MINOR_VERSION,
                             5,
                             EGL_CONTEXT_OPENGL_PROFILE_MASK,
                             EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                             EGL_CONTEXT_OPENGL_DEBUG,
                             EGL_TRUE,
                             EGL_NONE};
    // No config is chosen because the context is not used with an EGL surface.
    gl->egl = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, wanted);
    if (gl->egl == EGL_NO_CONTEXT) {
        // Open whatever the driver offers, so the refusal can name it.
        const EGLint any[] = {EGL_NONE};
        // A context opened this way still counts as success here; create_device reads its version
        // and turns it down if it is too low.
        gl->egl = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, any);
        if (gl->egl == EGL_NO_CONTEXT)
            return Result::no_device;
    }
    return gl->make_current() ? Result::ok : Result::no_device;
}

Result open_on_window(DeviceGl* gl, SDL_Window* window) {
    gl->window = window;
    gl->window_id = SDL_GetWindowID(window);
    // SDL reads these attributes when the context is created, so they have to be set before
    // SDL_GL_CreateContext.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_DEBUG_FLAG);
    gl->sdl = SDL_GL_CreateContext(window);
    if (!gl->sdl) {
        // Asks for less, 3.0 with no set profile, so that an older driver still yields a context
        // whose version create_device can name in its refusal.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
        gl->sdl = SDL_GL_CreateContext(window);
        // SDL keeps the attributes globally, so the lowered request is put back to 4.5 core for
        // the next context, whether or not this attempt worked.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        if (!gl->sdl)
            return Result::no_device;
    }
    return gl->make_current() ? Result::ok : Result::no_device;
}

// Needs a current context. A core profile lists extensions one at a time instead of in one string.
// Whole names are compared, so GL_EXT_texture_compression_s3tc is not found merely because the
// longer GL_EXT_texture_compression_s3tc_srgb is present.
bool has_extension(const char* name) {
    GLint n = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &n);
    for (GLint i = 0; i < n; ++i)
        if (std::strcmp(reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i)), name) == 0)
            return true;
    return false;
}

}  // namespace

// ---- results ----

const char* error_text(Result result) {
    switch (result) {
        case Result::ok:
            return "The operation completed successfully.";
        case Result::fail:
            return "The GL object could not be made.";
        case Result::invalid_argument:
            return "An invalid parameter was passed to the GPU layer.";
        case Result::out_of_memory:
            return "Out of memory.";
        case Result::unsupported_format:
            return "The format is not supported by this OpenGL context.";
        case Result::no_device:
            return "No OpenGL device could be opened (EGL or the window offers no OpenGL 4.5 core context).";
        case Result::version_too_low: {
            // The text is built per thread, so the returned pointer stays valid after the lock is
            // released. It holds until the same thread asks for this result again.
            thread_local std::string text;
            std::lock_guard<std::mutex> hold(g_text_lock);
            text = "OpenGL 4.5 core is needed; the context offers " + g_refused_version + ".";
            return text.c_str();
        }
        case Result::wrong_thread:
            return "The call was made off the device context's thread.";
        case Result::resize_failed:
            return "The swap chain cannot take a size without area or above the largest texture.";
    }
    return "Unknown error.";
}

// ---- reference counting ----

Object::Object(Device* d) : device(d) {
    // The object counts on its device from construction to destruction, so the device outlives it.
    device->add_ref();
    ++Counters::live_objects;
}

Object::~Object() {
    --Counters::live_objects;
    // This may be the last reference and delete the device, so nothing may touch the device after
    // it.
    device->release();
}

// Relaxed order is enough, since the caller already holds a reference and no other data is
// published through the count.
std::uint32_t Object::add_ref() { return ObjectAccess::count(this).fetch_add(1, std::memory_order_relaxed) + 1; }

// Acquire-release order lets the thread that drops the last reference see what other threads wrote
// to the object before they let go. Destruction may delete GL names, which needs the context, so
// off the device's thread the object is only put in doomed and drain destroys it later.
std::uint32_t Object::release() {
    std::uint32_t left = ObjectAccess::count(this).fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        Device::State& dev = device->state();
        if (dev.on_thread()) {
            dev.make_current();
            delete this;
        } else {
            std::lock_guard<std::mutex> hold(dev.lock);
            dev.doomed.push_back(this);
        }
    }
    return left;
}

void View::get_resource(Ref<Texture2D>* out) const { *out = texture; }

// ---- device state ----

void Device::State::make_current() {
    // Rebinds only when this thread last used another device. t_current changes only after a
    // successful bind, so a failed one is tried again at the next call.
    if (t_current != gl.get() && gl->make_current())
        t_current = gl.get();
}

// The gate for creation calls that work only on the device's thread. On success the context is
// already current, so callers can go straight to GL.
bool Device::State::check_thread() {
    if (on_thread()) {
        make_current();
        return true;
    }
    refuse();
    return false;
}

// The queue holds a reference of its own, so the object survives until drain even if its maker
// drops it first.
void Device::State::queue_pending(Object* o) {
    std::lock_guard<std::mutex> hold(lock);
    pending.push_back(Ref<Object>::share(o));
}

// Must run with the context current, since it destroys and realizes GL objects. Both lists are
// swapped out under the lock and worked through after it is released, so other threads can go on
// queueing meanwhile.
void Device::State::drain() {
    std::vector<Object*> dying;
    std::vector<Ref<Object>> made;
    {
        std::lock_guard<std::mutex> hold(lock);
        dying.swap(doomed);
        made.swap(pending);
    }
    // The count of these objects has already reached zero, so they are destroyed directly and not
    // released again.
    for (Object* o : dying)
        ObjectAccess::destroy(o);
    // The queue holds plain Objects, so the cast finds those that have a GL side to make. The flag
    // skips any that were realized after they were queued.
    for (Ref<Object>& o : made)
        if (auto* r = dynamic_cast<Realizable*>(o.get()); r && !r->realized.load(std::memory_order_acquire))
            r->realize();
}

// Passes the serial on to the context's state. Without a context there is nothing to forget, so
// the call does nothing; the two functions below work the same way.
void Device::State::forget_view(std::uint64_t serial) {
    if (context)
        context->state().forget_view(serial);
}
void Device::State::forget_layout(std::uint64_t serial) {
    if (context)
        context->state().forget_layout(serial);
}
void Device::State::forget_shader(std::uint64_t serial) {
    if (context)
        context->state().forget_shader(serial);
}

// ---- device ----

Device::Device(State* s) : impl(s) {
    // The state gets its way back to the device here.
    impl->device = this;
    ++Counters::live_objects;
}

Device::~Device() {
    // The queues live in the state, so they are emptied before it is deleted. Deleting the state
    // also destroys the context, which is why release makes it current first.
    impl->drain();
    delete impl;
    --Counters::live_objects;
    // The DeviceGl is gone. A later one could be allocated at the same address and be mistaken for
    // the context already bound, so the pointer is cleared.
    t_current = nullptr;
}

std::uint32_t Device::add_ref() { return impl->count.fetch_add(1, std::memory_order_relaxed) + 1; }

std::uint32_t Device::release() {
    std::uint32_t left = impl->count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        // The context is bound directly, without consulting t_current, because the destructor
        // drains the queues and needs it current on whichever thread drops the last reference.
        if (impl->gl)
            impl->gl->make_current();
        t_current = impl->gl.get();
        delete this;
    }
    return left;
}

std::uint32_t Device::max_texture_size() const { return impl->max_texture; }
// The smallest limit of the stages, so a number of textures within it fits any of them: limits of
// 32, 16 and 32 give 16.
std::uint32_t Device::shader_texture_units() const {
    return *std::min_element(std::begin(impl->stage_texture_units), std::end(impl->stage_texture_units));
}
// The pointer leads into the device's state and is valid only while the device lives.
const char* Device::version_text() const { return impl->version.c_str(); }

void Device::get_immediate_context(Ref<Context>* out) { *out = Ref<Context>::share(impl->context); }

// Opens the context, checks its version, reads the limits, sets the fixed GL state and only then
// builds the objects. The device and context references are assigned at the very end, so a failure
// leaves the caller's old ones untouched.
Result create_device(const DeviceSetup& setup, Ref<Device>* device, Ref<Context>* context, Ref<SwapChain>* swap_chain) {
    // A swap chain reference is required only with a window; a headless device ignores it.
    if (!device || !context || (setup.window && !swap_chain))
        return Result::invalid_argument;
    const char* why = "";
    // Comes before anything else that uses SDL, EGL or GL. On failure, why carries the reason to
    // report.
    if (!detail::load_api(&why)) {
        OrvOs::report_error(why);
        return Result::no_device;
    }
    keep_freed_heap();
    // Until the state takes it over, this pointer closes the context on each early return.
    auto gl = std::make_unique<DeviceGl>();
    Result r = setup.window ? open_on_window(gl.get(), setup.window) : open_headless(gl.get());
    if (r != Result::ok)
        return r;
    ++Counters::contexts_created;
    // Opening has already made the context current on this thread, so it only needs recording.
    t_current = gl.get();

    GLint major = 0, minor = 0, profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // Version 4.5 gives 45 and passes, 3.3 gives 33 and is refused. The profile bit is tested as
    // well, so a 4.6 compatibility context is refused too.
    if (major * 10 + minor < 45 || !(profile & GL_CONTEXT_CORE_PROFILE_BIT)) {
        {
            std::lock_guard<std::mutex> hold(g_text_lock);
            // The string belongs to the context, which is destroyed on return, so it is copied for
            // error_text.
            g_refused_version = version ? version : "no version";
        }
        // Returning destroys the DeviceGl this points to, so it must not stay recorded as current.
        t_current = nullptr;
        return Result::version_too_low;
    }

    auto* state = new Device::State;
    state->gl = std::move(gl);
    // The creating thread becomes the device's GL thread. Calls from other threads are either
    // queued or refused.
    state->thread = std::this_thread::get_id();
    state->version = version ? version : "";
    GLint max_texture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
    state->max_texture = static_cast<std::uint32_t>(max_texture);
    // GL reports limits as signed numbers. A failed query leaves 0, and a negative answer is
    // raised to 0 so that it cannot turn into a huge unsigned limit.
    auto limit = [](GLenum name) {
        GLint v = 0;
        glGetIntegerv(name, &v);
        return static_cast<std::uint32_t>(std::max(v, 0));
    };
    // The combined limit covers the units of all stages together, the ones below a single stage.
    // textures_fit checks a shader against both.
    state->texture_units = limit(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    state->stage_texture_units[static_cast<int>(ShaderStage::vertex)] = limit(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS);
    state->stage_texture_units[static_cast<int>(ShaderStage::geometry)] = limit(GL_MAX_GEOMETRY_TEXTURE_IMAGE_UNITS);
    // Despite its general name, this GL limit is the one for the fragment stage.
    state->stage_texture_units[static_cast<int>(ShaderStage::pixel)] = limit(GL_MAX_TEXTURE_IMAGE_UNITS);
    // The sRGB variants need an extension beyond the base one, and drivers offer them under either
    // of two names, so they get a flag of their own.
    state->s3tc = has_extension("GL_EXT_texture_compression_s3tc");
    state->s3tc_srgb =
        state->s3tc && (has_extension("GL_EXT_texture_sRGB") || has_extension("GL_EXT_texture_compression_s3tc_srgb"));

    glEnable(GL_DEBUG_OUTPUT);
    // Messages then arrive on the calling thread, before the GL call returns.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(on_gl_message, nullptr);
    // Direct3D's conventions: row 0 is the top row, depth runs 0..1.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    // Encodes colours on writing to sRGB targets; linear targets are not affected.
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    // GL otherwise expects rows to start on four-byte boundaries. A one-byte format three pixels
    // wide has 3-byte rows, which GL would read 4 bytes apart, skewing tightly packed data.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);

    Ref<Device> made(new Device(state));
    Ref<Context> ctx(new Context(made.get(), new Context::State));
    // The state keeps a bare pointer and takes no reference to the context.
    state->context = ctx.get();
    if (setup.window) {
        // On failure ctx and made go out of scope in that order, so the context is released before
        // the device.
        Result sr = make_swap_chain(made.get(), setup.window, setup.width, setup.height, swap_chain);
        if (sr != Result::ok)
            return sr;
    }
    *device = std::move(made);
    *context = std::move(ctx);
    return Result::ok;
}

// Works without a device, so it loads the API itself. Either output may be null. When it returns
// false, neither is written.
bool get_client_size(SDL_Window* window, int* width, int* height) {
    if (!window || !detail::load_api(nullptr) || !window_alive(window, 0))
        return false;
    int w = 0, h = 0;
    // On high-density screens a GL window can have more pixels than its size in screen units: 800
    // x 600 at double scale draws 1600 x 1200. The GL size is the one that matters for rendering.
    if (SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL)
        SDL_GL_GetDrawableSize(window, &w, &h);
    else
        SDL_GetWindowSize(window, &w, &h);
    if (width)
        *width = w;
    if (height)
        *height = h;
    return true;
}

// SDL answers for a destroyed window only through its id list: look the
// pointer up there instead of touching it.
bool window_alive(SDL_Window* window, std::uint32_t known_id) {
    // With a known id one lookup is enough, and the pointer must match too. An id of 0 means
    // unknown and leads to the search below. Callers must rule out a null window first, because an
    // unused id also yields null.
    if (known_id)
        return SDL_GetWindowFromID(known_id) == window;
    // SDL numbers windows from 1. The search stops at 65535, so pass the id where it is known;
    // that also avoids thousands of lookups.
    for (Uint32 id = 1; id < 65536; ++id)
        if (SDL_GetWindowFromID(id) == window)
            return true;
    return false;
}

// ---- creation ----

namespace {

// Takes over the first reference of a new object and passes it to the caller. With a null out the
// reference is dropped on return, so the caller learns only whether the object could be made.
template <class T>
Result hand_out(T* made, Ref<T>* out) {
    Ref<T> held(made);
    if (!out)
        return Result::ok;  // a check of the description only
    *out = std::move(held);
    return Result::ok;
}

// The accepted values have a gap: 11 and 14 pass, while 0, 12, 13 and anything above 19 are
// refused.
bool valid_blend(Blend b) {
    auto v = static_cast<std::uint32_t>(b);
    return (v >= 1 && v <= 11) || (v >= 14 && v <= 19);
}
// The subtraction is unsigned, so 0 wraps round to the largest value and fails along with those
// above the range. Here 1 to 5 pass; in the two checks below, 1 to 8.
bool valid_op(BlendOp o) { return static_cast<std::uint32_t>(o) - 1 < 5; }
bool valid_cmp(Comparison c) { return static_cast<std::uint32_t>(c) - 1 < 8; }
bool valid_stencil(StencilOp s) { return static_cast<std::uint32_t>(s) - 1 < 8; }
bool valid_face(const DepthStencilOpDesc& f) {
    return valid_stencil(f.stencil_fail_op) && valid_stencil(f.stencil_depth_fail_op) &&
           valid_stencil(f.stencil_pass_op) && valid_cmp(f.stencil_func);
}

// create_sampler_state refuses values outside the enumeration before calling this, so the last
// return is only a fallback.
GLint gl_address(Address a) {
    switch (a) {
        case Address::wrap:
            return GL_REPEAT;
        case Address::mirror:
            return GL_MIRRORED_REPEAT;
        case Address::clamp:
            return GL_CLAMP_TO_EDGE;
        case Address::border:
            return GL_CLAMP_TO_BORDER;
        case Address::mirror_once:
            return GL_MIRROR_CLAMP_TO_EDGE;
    }
    return GL_REPEAT;
}

}  // namespace

// GL numbers its comparisons consecutively from GL_NEVER to GL_ALWAYS, in the same order as
// Comparison: 1 becomes GL_NEVER and 8 GL_ALWAYS. The value must have been checked with valid_cmp.
GLenum gl_compare(Comparison c) { return GL_NEVER + static_cast<GLenum>(c) - 1; }

Result Device::create_buffer(const BufferDesc& desc, const SubresourceData* initial, Ref<Buffer>* out) {
    const std::uint32_t known = Bind::vertex_buffer | Bind::index_buffer | Bind::constant_buffer;
    bool dynamic = desc.usage == Usage::dynamic;
    // A dynamic buffer needs CPU write access, an immutable one needs its data now because it
    // cannot be filled later, and a constant buffer must be a multiple of 16 bytes: 64 passes, 72
    // does not. Initial data, if given, must have a pointer.
    if (desc.byte_width == 0 || desc.bind_flags == 0 || (desc.bind_flags & ~known) ||
        (desc.usage != Usage::default_usage && !dynamic && desc.usage != Usage::immutable) ||
        (dynamic && !(desc.cpu_access_flags & CpuAccess::write)) ||
        (desc.usage == Usage::immutable && !(initial && initial->sys_mem)) ||
        ((desc.bind_flags & Bind::constant_buffer) && desc.byte_width % 16 != 0) || (initial && !initial->sys_mem)) {
        refuse();
        return Result::invalid_argument;
    }
    auto* b = new BufferImpl(this, desc);
    b->serial = impl->serials++;
    if (initial)
        b->initial.assign(static_cast<const std::uint8_t*>(initial->sys_mem),
                          static_cast<const std::uint8_t*>(initial->sys_mem) + desc.byte_width);
    // Constant and dynamic buffers keep a copy in main memory. Without initial data the resize
    // fills it with zeros up to the full width.
    if ((desc.bind_flags & Bind::constant_buffer) || dynamic) {
        b->cpu = b->initial;
        b->cpu.resize(desc.byte_width);
    }
    // On the device's thread the GL buffer is made now; elsewhere drain makes it. A caller off the
    // thread therefore gets an object whose GL side may not exist yet.
    if (impl->on_thread()) {
        impl->make_current();
        b->realize();
    } else {
        impl->queue_pending(b);
    }
    return hand_out<Buffer>(b, out);
}

// May be called from any thread. initial, if given, has one entry per level and slice. givable, if
// given, runs parallel to it and names vectors whose storage may be moved into the texture instead
// of copied.
Result Device::create_texture_2d(const Texture2DDesc& in, const SubresourceData* initial, Ref<Texture2D>* out,
                                 std::vector<std::uint8_t>* givable) {
    const FormatInfo* f = find_format(in.format);
    // A format can be in the table and still have no GL storage format; both cases are refused.
    if (!f || !f->internal) {
        refuse();
        return Result::unsupported_format;
    }
    // Only formats marked as needing an extension are tested, the sRGB ones against their own
    // flag.
    if (f->needs_extension && !(f->srgb ? impl->s3tc_srgb : impl->s3tc)) {
        refuse();
        return Result::unsupported_format;
    }
    Texture2DDesc desc = in;
    std::uint32_t chain = full_mip_chain(desc.width, desc.height);
    // Zero asks for the full chain. It is resolved here so that the checks and loops below work
    // with the real number of levels.
    if (desc.mip_levels == 0)
        desc.mip_levels = chain;
    const std::uint32_t known = Bind::shader_resource | Bind::render_target | Bind::depth_stencil;
    bool dynamic = desc.usage == Usage::dynamic;
    bool ok = desc.width >= 1 && desc.height >= 1 && desc.width <= impl->max_texture &&
              desc.height <= impl->max_texture && desc.mip_levels <= chain && desc.array_size >= 1 &&
              desc.array_size <= 2048 && desc.sample_desc.count == 1 && desc.bind_flags != 0 &&
              !(desc.bind_flags & ~known) &&
              (desc.usage == Usage::default_usage || dynamic || desc.usage == Usage::immutable);
    // Bindings have to suit the format: a colour target can be neither compressed nor depth, and a
    // depth target must have a depth format.
    if (desc.bind_flags & Bind::render_target)
        ok = ok && !f->compressed && !f->depth;
    if (desc.bind_flags & Bind::depth_stencil)
        ok = ok && f->depth;
    if (f->depth)
        ok = ok && !(desc.bind_flags & Bind::render_target);
    // A dynamic texture is limited to one level and one slice because its map_area, sized below,
    // holds just one full-size image.
    if (dynamic)
        ok = ok && desc.mip_levels == 1 && desc.array_size == 1 && (desc.cpu_access_flags & CpuAccess::write) &&
             !(desc.bind_flags & (Bind::render_target | Bind::depth_stencil));
    if (desc.usage == Usage::immutable)
        ok = ok && initial;
    if (!ok) {
        refuse();
        return Result::invalid_argument;
    }
    auto* t = new TextureImpl(this, desc, f);
    t->serial = impl->serials++;
    const bool now = impl->on_thread();
    // Made at once, the texture uploads tightly packed levels straight from
    // the caller's memory; what waits for the context's thread is copied,
    // unless the caller gives its buffer up.
    std::vector<const void*> tight;
    if (initial) {
        // Entries run through all levels of one slice before the next slice. With 3 levels and 2
        // slices, entry 4 is level 1 of slice 1.
        std::uint32_t count = desc.mip_levels * desc.array_size;
        t->initial.resize(count);
        tight.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t level = i % desc.mip_levels;
            std::uint32_t w = t->level_width(level), h = t->level_height(level);
            std::uint32_t row = row_bytes(*f, w), rows = row_count(*f, h);
            const SubresourceData& src = initial[i];
            // A pitch of zero means tightly packed rows. One smaller than a row would make rows
            // overlap and is refused.
            std::uint32_t pitch = src.sys_mem_pitch ? src.sys_mem_pitch : row;
            if (!src.sys_mem || pitch < row) {
                // No reference has been handed out or queued yet, so the object is deleted
                // directly.
                delete t;
                refuse();
                return Result::invalid_argument;
            }
            const auto* from = static_cast<const std::uint8_t*>(src.sys_mem);
            // The caller's memory can be used in place because realize_from below reads it before
            // this function returns.
            if (now && pitch == row) {
                tight[i] = from;
                continue;
            }
            std::vector<std::uint8_t>& copy = t->initial[i];
            // Reached with a tight pitch only off the device's thread. The vector must start
            // exactly at the source and be long enough. Moving it keeps its storage, so nothing is
            // copied, but the caller's vector loses its contents.
            if (givable && pitch == row && givable[i].data() == from && givable[i].size() >= std::size_t(row) * rows) {
                copy = std::move(givable[i]);
                tight[i] = copy.data();
                continue;
            }
            // Drops the padding between rows: with 12-byte rows at a pitch of 16, row 2 is read
            // from byte 32 and written to byte 24.
            copy.resize(std::size_t(row) * rows);
            for (std::uint32_t y = 0; y < rows; ++y)
                std::memcpy(copy.data() + std::size_t(y) * row, from + std::size_t(y) * pitch, row);
            tight[i] = copy.data();
        }
    }
    if (dynamic)
        t->map_area.resize(level_bytes(*f, desc.width, desc.height));
    if (now) {
        impl->make_current();
        // A null pointer means storage without initial data. Because the GL side is made here, a
        // failure can still be returned to the caller.
        if (!t->realize_from(tight.empty() ? nullptr : tight.data())) {
            delete t;
            return Result::fail;
        }
    } else {
        // drain will make the texture from the copies kept in t->initial.
        impl->queue_pending(t);
    }
    return hand_out<Texture2D>(t, out);
}

namespace {

// The texture of a view, or null when it is none of this device's or cannot take the binding.
TextureImpl* view_texture(Device* device, Resource* resource, std::uint32_t bind) {
    if (!resource || resource->get_device() != device || resource->get_kind() != Resource::Kind::texture_2d)
        return nullptr;
    // The kind was checked above, so the cast is valid. With several bits in bind, one match would
    // be enough; the callers here pass one.
    auto* t = static_cast<TextureImpl*>(resource);
    return (t->get_desc().bind_flags & bind) ? t : nullptr;
}

}  // namespace

// Unlike the target views below, this one can be made off the device's thread, its GL side then
// being left to drain.
Result Device::create_shader_resource_view(Resource* resource, const ShaderResourceViewDesc* in,
                                           Ref<ShaderResourceView>* out) {
    TextureImpl* t = view_texture(this, resource, Bind::shader_resource);
    if (!t) {
        refuse();
        return Result::invalid_argument;
    }
    const Texture2DDesc& td = t->get_desc();
    ShaderResourceViewDesc desc;
    if (in) {
        desc = *in;
    } else {
        // Without a description the view takes in all slices, as an array if there is more than
        // one.
        desc.view_dimension = td.array_size > 1 ? SrvDimension::texture_2d_array : SrvDimension::texture_2d;
        desc.array_size = td.array_size;
    }
    // All bits set means all remaining levels: from level 3 of a texture with 10, that is 7.
    if (desc.mip_levels == ~0u && desc.most_detailed_mip < td.mip_levels)
        desc.mip_levels = td.mip_levels - desc.most_detailed_mip;
    // A plain 2D view shows one slice, whatever count the caller gave.
    if (desc.view_dimension == SrvDimension::texture_2d)
        desc.array_size = 1;
    // An unknown format stands for the texture's own. The one reinterpretation allowed is reading
    // a depth texture as r32_float.
    bool format_ok = desc.format == Formats::unknown || desc.format == td.format ||
                     (t->format->depth && desc.format == Formats::r32_float);
    bool ok =
        format_ok && desc.mip_levels >= 1 && desc.most_detailed_mip + desc.mip_levels <= td.mip_levels &&
        desc.array_size >= 1 && desc.first_array_slice + desc.array_size <= td.array_size &&
        (desc.view_dimension == SrvDimension::texture_2d || desc.view_dimension == SrvDimension::texture_2d_array);
    if (!ok) {
        refuse();
        return Result::invalid_argument;
    }
    // The view holds a reference to its texture, so the texture lives at least as long.
    auto* v = new SrvImpl(this, Ref<Texture2D>::share(t), desc);
    if (impl->on_thread()) {
        impl->make_current();
        v->realize();
    } else {
        impl->queue_pending(v);
    }
    return hand_out<ShaderResourceView>(v, out);
}

Result Device::create_render_target_view(Resource* resource, const RenderTargetViewDesc* in,
                                         Ref<RenderTargetView>* out) {
    // Needed because ensure below may do GL work at once.
    if (!impl->check_thread())
        return Result::wrong_thread;
    TextureImpl* t = view_texture(this, resource, Bind::render_target);
    RenderTargetViewDesc desc = in ? *in : RenderTargetViewDesc{};
    // Only level 0 can be a target, with the slice inside the array. A given format must equal the
    // texture's.
    if (!t || desc.mip_slice != 0 || desc.first_array_slice >= t->get_desc().array_size ||
        (desc.format != Formats::unknown && desc.format != t->get_desc().format)) {
        refuse();
        return Result::invalid_argument;
    }
    // The texture may have been created on another thread and still be waiting in the queue, so
    // its GL side is made now if needed.
    t->ensure();
    auto* v = new RtvImpl(this, Ref<Texture2D>::share(t), desc);
    v->serial = impl->serials++;
    return hand_out<RenderTargetView>(v, out);
}

Result Device::create_depth_stencil_view(Resource* resource, const DepthStencilViewDesc* in,
                                         Ref<DepthStencilView>* out) {
    if (!impl->check_thread())
        return Result::wrong_thread;
    TextureImpl* t = view_texture(this, resource, Bind::depth_stencil);
    DepthStencilViewDesc desc = in ? *in : DepthStencilViewDesc{};
    // The same limits as for a render target view, except that a given format must be d32_float.
    if (!t || desc.mip_slice != 0 || desc.first_array_slice >= t->get_desc().array_size ||
        (desc.format != Formats::unknown && desc.format != Formats::d32_float)) {
        refuse();
        return Result::invalid_argument;
    }
    t->ensure();
    auto* v = new DsvImpl(this, Ref<Texture2D>::share(t), desc);
    v->serial = impl->serials++;
    return hand_out<DepthStencilView>(v, out);
}

Result Device::create_blend_state(const BlendDesc& desc, Ref<BlendState>* out) {
    if (!impl->check_thread())
        return Result::wrong_thread;
    // All entries are checked, including those whose blending is switched off, so unused ones need
    // valid values too. The write mask has four bits, hence at most 15.
    for (const RenderTargetBlendDesc& t : desc.render_target) {
        if (!valid_blend(t.src_blend) || !valid_blend(t.dest_blend) || !valid_op(t.blend_op) ||
            !valid_blend(t.src_blend_alpha) || !valid_blend(t.dest_blend_alpha) || !valid_op(t.blend_op_alpha) ||
            t.render_target_write_mask > 15) {
            refuse();
            return Result::invalid_argument;
        }
    }
    return hand_out<BlendState>(new BlendImpl(this, desc), out);
}

Result Device::create_depth_stencil_state(const DepthStencilDesc& desc, Ref<DepthStencilState>* out) {
    if (!impl->check_thread())
        return Result::wrong_thread;
    // The stencil faces are checked whether or not stencil testing is enabled, so callers must
    // fill them in either way.
    if (desc.depth_write_mask > 1 || !valid_cmp(desc.depth_func) || !valid_face(desc.front_face) ||
        !valid_face(desc.back_face)) {
        refuse();
        return Result::invalid_argument;
    }
    return hand_out<DepthStencilState>(new DepthImpl(this, desc), out);
}

Result Device::create_rasterizer_state(const RasterizerDesc& desc, Ref<RasterizerState>* out) {
    if (!impl->check_thread())
        return Result::wrong_thread;
    auto fill = static_cast<std::uint32_t>(desc.fill_mode);
    auto cull = static_cast<std::uint32_t>(desc.cull_mode);
    // Compared as unsigned numbers, so a negative value turns into a large one and is refused as
    // well.
    if (fill < 2 || fill > 3 || cull < 1 || cull > 3) {
        refuse();
        return Result::invalid_argument;
    }
    return hand_out<RasterizerState>(new RasterImpl(this, desc), out);
}

Result Device::create_sampler_state(const SamplerDesc& desc, Ref<SamplerState>* out) {
    if (!impl->check_thread())
        return Result::wrong_thread;
    bool comparison = (desc.filter & 0x80) != 0;
    bool anisotropic = (desc.filter & 0x40) != 0;
    auto address_ok = [](Address a) { return static_cast<std::uint32_t>(a) - 1 < 5; };
    // Filter bits outside the mask are refused. The comparison function matters only when the
    // filter asks for comparison, so otherwise it is not checked.
    if ((desc.filter & ~0x1D5u) || !address_ok(desc.address_u) || !address_ok(desc.address_v) ||
        !address_ok(desc.address_w) || desc.max_anisotropy > 16 || (comparison && !valid_cmp(desc.comparison_func))) {
        refuse();
        return Result::invalid_argument;
    }
    auto* s = new SamplerImpl(this, desc);
    glCreateSamplers(1, &s->name);
    GLint mag = (desc.filter & 0x4) ? GL_LINEAR : GL_NEAREST;
    // GL folds the choice between mip levels into the minifying filter, so bits 0x10 and 0x1
    // together pick one of four values. A filter of 0x14 gives GL_LINEAR_MIPMAP_NEAREST here and
    // GL_LINEAR for magnifying.
    GLint min = (desc.filter & 0x10) ? ((desc.filter & 0x1) ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                                     : ((desc.filter & 0x1) ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    // Anisotropic filtering overrides the bits read above with linear filters. GL rejects an
    // anisotropy below 1, so a given 0 is raised to 1.
    if (anisotropic) {
        mag = GL_LINEAR;
        min = GL_LINEAR_MIPMAP_LINEAR;
        glSamplerParameterf(s->name, GL_TEXTURE_MAX_ANISOTROPY, static_cast<float>(std::max(1u, desc.max_anisotropy)));
    }
    glSamplerParameteri(s->name, GL_TEXTURE_MAG_FILTER, mag);
    glSamplerParameteri(s->name, GL_TEXTURE_MIN_FILTER, min);
    glSamplerParameteri(s->name, GL_TEXTURE_WRAP_S, gl_address(desc.address_u));
    glSamplerParameteri(s->name, GL_TEXTURE_WRAP_T, gl_address(desc.address_v));
    glSamplerParameteri(s->name, GL_TEXTURE_WRAP_R, gl_address(desc.address_w));
    glSamplerParameterf(s->name, GL_TEXTURE_LOD_BIAS, desc.mip_lod_bias);
    glSamplerParameterf(s->name, GL_TEXTURE_MIN_LOD, desc.min_lod);
    glSamplerParameterf(s->name, GL_TEXTURE_MAX_LOD, desc.max_lod);
    glSamplerParameterfv(s->name, GL_TEXTURE_BORDER_COLOR, desc.border_color);
    if (comparison) {
        glSamplerParameteri(s->name, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glSamplerParameteri(s->name, GL_TEXTURE_COMPARE_FUNC, static_cast<GLint>(gl_compare(desc.comparison_func)));
    }
    return hand_out<SamplerState>(s, out);
}

// The shader code is needed only for its list of inputs; no shader is made from it. It must decode
// as a vertex shader, even when there are no elements.
Result Device::create_input_layout(const InputElementDesc* elements, std::uint32_t count, const void* code,
                                   std::size_t code_size, Ref<InputLayout>* out) {
    if (!impl->check_thread())
        return Result::wrong_thread;
    ShaderCode signature;
    if ((count && !elements) || count > 32 || !decode_shader_code(code, code_size, &signature) ||
        signature.stage != ShaderStage::vertex) {
        refuse();
        return Result::invalid_argument;
    }
    auto* layout = new InputLayoutImpl(this);
    layout->serial = impl->serials++;
    // The next free byte in each vertex buffer slot. Appended elements of 12 and 8 bytes in one
    // slot get offsets 0 and 12, and the next one 20; other slots are counted separately.
    std::uint32_t next[kMaxVertexBuffers] = {};
    for (std::uint32_t i = 0; i < count; ++i) {
        const InputElementDesc& e = elements[i];
        const FormatInfo* f = find_format(e.format);
        // A format without attr_size cannot feed a vertex attribute.
        if (!e.semantic_name || !f || !f->attr_size || e.input_slot >= kMaxVertexBuffers) {
            delete layout;
            refuse();
            return Result::invalid_argument;
        }
        std::uint32_t offset =
            e.aligned_byte_offset == kAppendAlignedElement ? next[e.input_slot] : e.aligned_byte_offset;
        // An explicit offset moves the append position too: 16 bytes placed at 32 make the next
        // appended element start at 48.
        next[e.input_slot] = offset + f->bytes;
        // Names are stored in upper case and the shader's are raised likewise below, so the match
        // ignores case.
        layout->elements.push_back({upper(e.semantic_name), e.semantic_index, f, e.input_slot, offset,
                                    e.input_slot_class == InputClassification::per_instance,
                                    e.instance_data_step_rate});
    }
    // Each input the shader reads from a buffer needs an element with the same semantic and index.
    // Elements the shader does not use are allowed.
    for (const ShaderVarying& in : signature.inputs) {
        if (in.location < 0)
            continue;  // a system value
        bool found = std::any_of(layout->elements.begin(), layout->elements.end(), [&](const LayoutElement& e) {
            return e.semantic == upper(in.semantic.c_str()) && e.index == in.index;
        });
        if (!found) {
            delete layout;
            refuse();
            return Result::invalid_argument;
        }
    }
    return hand_out<InputLayout>(layout, out);
}

namespace {

// Whether the driver has the texture units the record's samplers take;
// refused with a line that says what is short.
bool textures_fit(const Device::State& dev, const ShaderCode& code) {
    // Indexed by ShaderStage, so the order must follow that enumeration.
    static constexpr const char* stage_name[] = {"vertex", "geometry", "pixel"};
    auto stage = static_cast<int>(code.stage);
    std::uint32_t used = 0;
    std::uint32_t end = 0;
    // used adds up the textures, and end is one past the highest unit. One sampler at unit 0 and
    // an array of two at unit 4 give 3 and 6: the 3 is held against the stage's limit, the 6
    // against the combined one.
    for (const ShaderSampler& s : code.samplers) {
        used += s.count;
        end = std::max(end, s.unit + s.count);
    }
    if (used > dev.stage_texture_units[stage]) {
        OrvOs::report_error_format(
            "OrvGpu: %s shader refused: it reads %u textures, and the GPU driver has %u texture units for a %s "
            "shader\n",
            stage_name[stage], used, dev.stage_texture_units[stage], stage_name[stage]);
        return false;
    }
    if (end > dev.texture_units) {
        OrvOs::report_error_format(
            "OrvGpu: %s shader refused: it needs texture unit %u, and the GPU driver has %u texture units\n",
            stage_name[stage], end - 1, dev.texture_units);
        return false;
    }
    return true;
}

// Shared by the three stages. The record is decoded and checked before GL sees it, so a wrong
// stage or too many textures is refused without compiling. A null out still compiles the shader
// and then drops it.
template <class T>
Result create_shader(Device* device, Device::State* dev, ShaderStage stage, GLenum type, const void* bytes,
                     std::size_t size, Ref<T>* out) {
    if (!dev->check_thread())
        return Result::wrong_thread;
    auto* s = new ShaderImpl<T>(device);
    // A record made for another stage is refused even if it decodes well.
    if (!decode_shader_code(bytes, size, &s->data.code) || s->data.code.stage != stage) {
        delete s;
        refuse();
        return Result::invalid_argument;
    }
    if (!textures_fit(*dev, s->data.code)) {
        delete s;
        refuse();
        return Result::invalid_argument;
    }
    s->data.serial = dev->serials++;
    s->data.name = glCreateShader(type);
    const char* text = s->data.code.glsl.c_str();
    // The null length tells GL that the text ends at its terminating zero.
    glShaderSource(s->data.name, 1, &text, nullptr);
    glCompileShader(s->data.name);
    GLint ok = 0;
    glGetShaderiv(s->data.name, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // The log is cut to fit the buffer, and the zero fill leaves an empty string if GL writes
        // nothing.
        char log[2048] = {};
        glGetShaderInfoLog(s->data.name, sizeof log, nullptr, log);
        OrvOs::report_error_format("OrvGpu: shader refused by GL:\n%s\n", log);
        delete s;
        refuse();
        return Result::invalid_argument;
    }
    return hand_out<T>(s, out);
}

}  // namespace

Result Device::create_vertex_shader(const void* code, std::size_t size, Ref<VertexShader>* out) {
    return create_shader(this, impl, ShaderStage::vertex, GL_VERTEX_SHADER, code, size, out);
}
Result Device::create_geometry_shader(const void* code, std::size_t size, Ref<GeometryShader>* out) {
    return create_shader(this, impl, ShaderStage::geometry, GL_GEOMETRY_SHADER, code, size, out);
}
// GL calls the pixel stage the fragment stage.
Result Device::create_pixel_shader(const void* code, std::size_t size, Ref<PixelShader>* out) {
    return create_shader(this, impl, ShaderStage::pixel, GL_FRAGMENT_SHADER, code, size, out);
}

}  // namespace OrvGpu
