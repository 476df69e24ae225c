// Loading the GPU libraries on first use (see detail/GlApi.h).
#define ORV_GPU_LOADING_API 1
#include "gpu/detail/GlApi.h"

#include <dlfcn.h>

#include <mutex>

namespace OrvGpu::detail {

Api api;

namespace {

std::mutex g_load_lock;
bool g_tried = false;
bool g_loaded = false;
const char* g_why = "";

// The libraries stay loaded for the life of the process: contexts made
// through them may outlive any one device.
void* open_library(const char* name) { return ::dlopen(name, RTLD_NOW | RTLD_LOCAL); }

template <class F>
bool find(void* library, const char* name, F* out) {
    void* entry = library ? ::dlsym(library, name) : nullptr;
    if (!entry)
        return false;
    *out = reinterpret_cast<F>(entry);
    return true;
}

bool load() {
    void* gl = open_library("libOpenGL.so.0");
    void* egl = open_library("libEGL.so.1");
    if (!gl || !egl) {
        g_why = "OrvGpu: libOpenGL.so.0 or libEGL.so.1 cannot be loaded\n";
        return false;
    }
    Api found;
    bool complete = true;
#define ORV_FIND(library, name) complete = find(library, #name, &found.name##_) && complete;
#define ORV_FIND_GL(name) ORV_FIND(gl, name)
#define ORV_FIND_EGL(name) ORV_FIND(egl, name)
    ORV_GL_FUNCTIONS(ORV_FIND_GL)
    ORV_EGL_FUNCTIONS(ORV_FIND_EGL)
    if (!complete) {
        g_why = "OrvGpu: an OpenGL 4.5 or EGL 1.5 entry point is missing\n";
        return false;
    }
    // SDL is needed only for a device on a window, which the window library
    // (and so SDL) made; a headless device does without it.
    if (void* sdl = open_library("libSDL2-2.0.so.0")) {
        Api with_sdl = found;
        bool sdl_complete = true;
#define ORV_FIND_SDL(name) sdl_complete = find(sdl, #name, &with_sdl.name##_) && sdl_complete;
        ORV_SDL_FUNCTIONS(ORV_FIND_SDL)
        if (sdl_complete)
            found = with_sdl;
    }
#undef ORV_FIND_SDL
#undef ORV_FIND_EGL
#undef ORV_FIND_GL
#undef ORV_FIND
    api = found;
    return true;
}

}  // namespace

bool load_api(const char** why) {
    std::lock_guard<std::mutex> hold(g_load_lock);
    if (!g_tried) {
        g_tried = true;
        g_loaded = load();
    }
    if (!g_loaded && why)
        *why = g_why;
    return g_loaded;
}

}  // namespace OrvGpu::detail
