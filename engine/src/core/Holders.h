// The engine's holders of the Lua, renderer and audio libraries. Each adds to
// its library's own holder one thing: the files those libraries ask for are
// read through the engine's file system. The bytes stay in the file system's
// cache (transient: valid until the second cache tick), so the libraries read
// them at once and never free them.
#pragma once

#include "core/RepeatedLines.h"
#include "core/StopSignals.h"

#include "OrvAudio/AudioSystemInterface.h"
#include "OrvFS/FileSystemInterface.h"
#include "OrvLua/StateInterface.h"
#include "OrvRenderer/RendererInterface.h"
#include "os/Os.h"
#include "os/Report.h"

#include <memory>

namespace OrvEngine {

// Fills data/size from the file system; false (record untouched) when the
// file is unknown or unreadable.
template <typename Buffer>
bool read_through_file_system(OrvFS::FileSystemInterface* file_system, const char* path, Buffer& out) {
    if (!file_system || !path)
        return false;
    const Activity reading("reading a file");
    char* data = nullptr;
    std::uint32_t size = 0;
    if (!file_system->read_whole_file(path, data, size))
        return false;
    out.data = data;
    out.size = size;
    return true;
}

// Its error lines go out through RepeatedLines: one that repeats is counted,
// not printed again (end_pass tells a burst that stopped).
class LuaState : public OrvLua::StateInterface {
public:
    explicit LuaState(OrvFS::FileSystemInterface* file_system_, OrvLua::StateLibrary library = {})
        : StateInterface(library), file_system(file_system_) {}
    bool load_file(const char* path, OrvLua::FileBuffer& out) override {
        return read_through_file_system(file_system, path, out);
    }
    void print_error(const char* const& text) override { error_lines.line(text ? text : "", OrvOs::monotonic_ns()); }
    void end_pass() { error_lines.end_pass(OrvOs::monotonic_ns()); }
    OrvFS::FileSystemInterface* file_system;

private:
    RepeatedLines error_lines{[](const std::string& line) { OrvOs::report(line + "\n"); }, OrvOs::reports_sent};
};

// Loaders take shares of it from the engine's record (shared_from_this).
class Renderer : public OrvRenderer::RendererInterface, public std::enable_shared_from_this<Renderer> {
public:
    explicit Renderer(OrvFS::FileSystemInterface* file_system_, OrvRenderer::RendererLibrary library = {})
        : RendererInterface(library), file_system(file_system_) {}
    bool read_file(const char* path, OrvRenderer::FileBuffer* out) override {
        return out && read_through_file_system(file_system, path, *out);
    }
    OrvFS::FileSystemInterface* file_system;
};

class AudioSystem : public OrvAudio::AudioSystemInterface, public std::enable_shared_from_this<AudioSystem> {
public:
    explicit AudioSystem(OrvFS::FileSystemInterface* file_system_, OrvAudio::AudioLibrary library = {})
        : AudioSystemInterface(library), file_system(file_system_) {}
    bool load_file(const char* path, OrvAudio::SoundBuffer* out) override {
        return out && read_through_file_system(file_system, path, *out);
    }
    void extra_callback(void*) override {}
    OrvFS::FileSystemInterface* file_system;
};

}  // namespace OrvEngine
