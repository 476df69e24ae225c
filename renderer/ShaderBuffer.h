// A constant buffer of a size fixed at creation (default usage).
#pragma once

#include "gpu/Gpu.h"

#include <cstdint>

namespace OrvRenderer {

class Renderer;

class ShaderBuffer {
public:
    ShaderBuffer(Renderer& renderer, std::uint32_t size);
    // Copies the whole buffer from data; true.
    bool update(const void* data);
    OrvGpu::Buffer* get() const { return buffer.get(); }
    // Binds it at register b<slot> of the vertex, pixel and geometry stages.
    void bind_all(std::uint32_t slot);

private:
    Renderer& renderer;
    OrvGpu::Ref<OrvGpu::Buffer> buffer;
};

}  // namespace OrvRenderer
