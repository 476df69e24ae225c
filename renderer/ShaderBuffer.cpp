/*
 * Creates one GPU constant buffer, refills it from the caller's memory and binds it to three
 * shader stages.
 */
#include "ShaderBuffer.h"

#include "Renderer.h"

namespace OrvRenderer {

ShaderBuffer::ShaderBuffer(Renderer& owner, std::uint32_t size) : renderer(owner) {
    OrvGpu::BufferDesc d;
    d.byte_width = size;
    d.bind_flags = OrvGpu::Bind::constant_buffer;
    renderer.get_device()->create_buffer(d, nullptr, &buffer);
}

// The data must cover the full size given at creation. A null pointer or missing buffer skips the
// copy, yet the result is still true.
bool ShaderBuffer::update(const void* data) {
    if (buffer && data)
        renderer.get_context()->update_subresource(buffer.get(), 0, nullptr, data, 0, 0);
    return true;
}

void ShaderBuffer::bind_all(std::uint32_t slot) {
    OrvGpu::Buffer* b = buffer.get();
    OrvGpu::Context* c = renderer.get_context();
    c->vs_set_constant_buffers(slot, 1, &b);
    c->ps_set_constant_buffers(slot, 1, &b);
    c->gs_set_constant_buffers(slot, 1, &b);
}

}  // namespace OrvRenderer
