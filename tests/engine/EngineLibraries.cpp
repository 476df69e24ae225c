// The engine tests' view of the four libraries the engine's holders reach:
// each factory and delete export resolves here first, records the call with
// the connector, and hands over to the real library.
#include "EngineLibraries.h"

#include "OrvAudio/AudioSystemConnector.h"
#include "OrvFS/FileSystemConnector.h"
#include "OrvLua/StateConnector.h"
#include "OrvRenderer/RendererConnector.h"

#include <dlfcn.h>

namespace EngineLibs {

std::vector<LibraryCall>& library_calls() {
    static std::vector<LibraryCall> calls;
    return calls;
}

}  // namespace EngineLibs

namespace {

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

template <class Connector, class Callbacks>
Connector* made(const char* library, Connector* (*factory)(Callbacks*), Callbacks* callbacks) {
    Connector* connector = factory ? factory(callbacks) : nullptr;
    EngineLibs::library_calls().push_back({std::string("new ") + library, connector});
    return connector;
}

template <class Connector>
void deleted(const char* library, void (*release)(Connector*), Connector* connector) {
    EngineLibs::library_calls().push_back({std::string("delete ") + library, connector});
    if (release)
        release(connector);
}

}  // namespace

OrvFS::FileSystemConnector* new_filesystem(OrvFS::FileSystemCallbacks* callbacks) {
    static auto f = real<OrvFS::FileSystemConnector* (*)(OrvFS::FileSystemCallbacks*)>("new_filesystem");
    return made("filesystem", f, callbacks);
}
void delete_filesystem(OrvFS::FileSystemConnector* connector) {
    static auto f = real<void (*)(OrvFS::FileSystemConnector*)>("delete_filesystem");
    deleted("filesystem", f, connector);
}

OrvLua::StateConnector* new_state(OrvLua::StateCallbacks* callbacks) {
    static auto f = real<OrvLua::StateConnector* (*)(OrvLua::StateCallbacks*)>("new_state");
    return made("state", f, callbacks);
}
void delete_state(OrvLua::StateConnector* connector) {
    static auto f = real<void (*)(OrvLua::StateConnector*)>("delete_state");
    deleted("state", f, connector);
}

OrvRenderer::RendererConnector* new_renderer(OrvRenderer::RendererCallbacks* callbacks) {
    static auto f = real<OrvRenderer::RendererConnector* (*)(OrvRenderer::RendererCallbacks*)>("new_renderer");
    return made("renderer", f, callbacks);
}
void delete_renderer(OrvRenderer::RendererConnector* connector) {
    static auto f = real<void (*)(OrvRenderer::RendererConnector*)>("delete_renderer");
    deleted("renderer", f, connector);
}

OrvAudio::AudioSystemConnector* new_audiosystem(OrvAudio::AudioSystemCallbacks* callbacks) {
    static auto f = real<OrvAudio::AudioSystemConnector* (*)(OrvAudio::AudioSystemCallbacks*)>("new_audiosystem");
    return made("audiosystem", f, callbacks);
}
void delete_audiosystem(OrvAudio::AudioSystemConnector* connector) {
    static auto f = real<void (*)(OrvAudio::AudioSystemConnector*)>("delete_audiosystem");
    deleted("audiosystem", f, connector);
}
