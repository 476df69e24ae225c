/*
 * Wraps the make and release functions of four libraries so that each call is logged before
 * control returns to the engine. The wrappers are static functions stamped out per library, so
 * they carry no state; they share one process-wide list, which a test clears before the calls it
 * wants to see.
 */
#include "EngineLibraries.h"

namespace EngineLibs {

std::vector<LibraryCall>& library_calls() {
    // Built on first use and never emptied here; callers get the list itself, so clear() on it
    // affects later readers.
    static std::vector<LibraryCall> calls;
    return calls;
}

namespace {

// The recorder of one library around its real pair.
template <auto Make, auto Release, const char* Name>
struct Recorder {
    template <class Callbacks>
    static auto make(Callbacks* callbacks) {
        // Made first, since the entry needs the resulting pointer.
        auto* connector = Make(callbacks);
        library_calls().push_back({std::string("new ") + Name, connector});
        return connector;
    }
    template <class Connector>
    static void release(Connector* connector) {
        // Logged before the real release, while the pointer is still valid.
        library_calls().push_back({std::string("delete ") + Name, connector});
        Release(connector);
    }
};

// Named arrays, because a string literal can't be a template argument.
constexpr char kFileSystem[] = "filesystem";
constexpr char kState[] = "state";
constexpr char kRenderer[] = "renderer";
constexpr char kAudio[] = "audiosystem";

}  // namespace

OrvEngine::EngineParts recorded_libraries() {
    using Files = Recorder<&new_filesystem, &delete_filesystem, kFileSystem>;
    using State = Recorder<&new_state, &delete_state, kState>;
    using Renderer = Recorder<&new_renderer, &delete_renderer, kRenderer>;
    using Audio = Recorder<&new_audiosystem, &delete_audiosystem, kAudio>;
    // Parts not set below keep their defaults.
    OrvEngine::EngineParts parts;
    parts.file_system_library = {&Files::make<OrvFS::FileSystemCallbacks>, &Files::release<OrvFS::FileSystemConnector>};
    parts.lua_library = {&State::make<OrvLua::StateCallbacks>, &State::release<OrvLua::StateConnector>};
    parts.renderer_library = {&Renderer::make<OrvRenderer::RendererCallbacks>,
                              &Renderer::release<OrvRenderer::RendererConnector>};
    parts.audio_library = {&Audio::make<OrvAudio::AudioSystemCallbacks>,
                           &Audio::release<OrvAudio::AudioSystemConnector>};
    return parts;
}

}  // namespace EngineLibs
