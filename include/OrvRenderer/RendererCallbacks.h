// What the renderer library asks of its owner: whole files by path (shader
// sources and includes).
#pragma once

#include <cstdint>

namespace OrvRenderer {

// Bytes of a file as the owner's file system holds them; the renderer reads
// them and never frees them.
struct FileBuffer {
    const void* data = nullptr;
    std::uint32_t size = 0;
};

class RendererCallbacks {
public:
    // False when the file is missing; `out` is then left as it was.
    virtual bool read_file(const char* path, FileBuffer* out) = 0;
    // Never called by the renderer.
    virtual void extra_callback(void* value) = 0;

protected:
    ~RendererCallbacks() = default;
};

}  // namespace OrvRenderer
