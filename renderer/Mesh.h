// Meshes: vertex streams (one GPU vertex buffer each), the index list, and
// the fixed dynamic stream set of the immediate renderer. Main thread only.
#pragma once

#include "OrvRenderer/MeshConnector.h"
#include "ShaderFactory.h"
#include "gpu/Gpu.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace OrvRenderer {

class Renderer;

// Bytes a vertex element of the DXGI format takes.
std::uint32_t element_size(OrvGpu::Format format);

class VertexStream {
public:
    VertexStream() = default;
    VertexStream(const char* name, OrvGpu::Format format, bool dynamic);
    void add_element(const char* name, OrvGpu::Format format);
    // Makes or refreshes the buffer from data; nothing for empty data or a
    // disabled stream.
    void upload(Renderer& renderer);
    // Data of count vertices (new bytes zero); a larger size drops the buffer.
    std::uint8_t* resize(std::size_t count);
    // Grows by count vertices; the first new one.
    std::uint8_t* append(std::size_t count);

    OrvGpu::Ref<OrvGpu::Buffer> buffer;
    OrvGpu::BufferDesc description;
    VertexStreamDescription layout;  // enabled flag and elements
    std::uint32_t stride = 0;
    std::vector<std::uint8_t> data;
};

class IndexBuffer {
public:
    // Made once, from the list in use; later changes are not uploaded.
    void upload(Renderer& renderer);
    void add(std::uint32_t value);
    void set16(const std::uint16_t* values, int count);
    void set32(const std::uint32_t* values, int count);
    std::uint32_t at(std::size_t i) const { return format == OrvGpu::Formats::r16_uint ? indices16[i] : indices32[i]; }

    OrvGpu::Ref<OrvGpu::Buffer> buffer;
    std::vector<std::uint32_t> indices32;
    std::vector<std::uint16_t> indices16;
    std::size_t count = 0;
    OrvGpu::Format format = OrvGpu::Formats::r16_uint;
};

class Mesh final : public MeshConnector {
public:
    explicit Mesh(Renderer& renderer) : renderer(renderer) {}

    int add_stream(const char* name, unsigned format) override;
    void* resize_stream(int id, int count) override;
    MeshConnector* build_buffers() override;
    void release() override;
    void set_mesh_layout() override;
    void set_particle_layout() override;
    void set_point_light_layout() override;
    void* resize_positions(int count) override { return resize_shortcut(positions, count); }
    void* resize_normals(int count) override { return resize_shortcut(normals, count); }
    void* resize_texcoords(int count) override { return resize_shortcut(texcoords, count); }
    void* resize_bytes(int count) override { return resize_shortcut(bytes, count); }
    void* append_elements(int index, int count) override;
    void add_index(unsigned value) override { indices.add(value); }
    void append_positions(const void* data, int count) override { append_shortcut(positions, data, count); }
    void append_normals(const void* data, int count) override { append_shortcut(normals, data, count); }
    void append_texcoords(const void* data, int count) override { append_shortcut(texcoords, data, count); }
    void append_bytes(const void* data, int count) override { append_shortcut(bytes, data, count); }
    int get_vertex_count() override;
    float* get_positions() override { return shortcut_data<float>(positions); }
    float* get_normals() override { return shortcut_data<float>(normals); }
    float* get_texcoords() override { return shortcut_data<float>(texcoords); }
    std::uint8_t* get_bytes() override { return shortcut_data<std::uint8_t>(bytes); }
    int get_count() override { return static_cast<int>(indices.count); }
    int get_index_width() override { return indices.format == OrvGpu::Formats::r16_uint ? 16 : 32; }
    const void* get_index_data() override;
    void set_indices16(const std::uint16_t* data, int count) override { indices.set16(data, count); }
    void set_indices32(const std::uint32_t* data, int count) override { indices.set32(data, count); }
    bool intersect_ray(const OrvMath::Ray& ray, OrvMath::IntersectResult* out) override;
    void compute_bounds() override;
    OrvMath::AxisAlignedBox* get_bounds(OrvMath::AxisAlignedBox* out) override;

    // A stream without elements; its index.
    int add_empty_stream();
    bool add_element(int id, const char* name, OrvGpu::Format format);
    // Input layout, vertex buffers from slot 0, and the index buffer.
    void bind();
    bool has_index_buffer() const { return static_cast<bool>(indices.buffer); }
    const std::vector<std::shared_ptr<VertexStream>>& get_streams() const { return streams; }
    const std::vector<std::uint32_t>& get_strides() const { return strides; }
    const InputLayoutRecord& get_layout() const { return layout; }
    // The shortcut streams (null without one).
    const VertexStream* position_stream() const { return positions; }
    const VertexStream* texcoord_stream() const { return texcoords; }
    const VertexStream* normal_stream() const { return normals; }

private:
    void* resize_shortcut(VertexStream* stream, int count);
    void append_shortcut(VertexStream* stream, const void* data, int count);
    template <class T>
    T* shortcut_data(VertexStream* stream) {
        return stream && !stream->data.empty() ? reinterpret_cast<T*>(stream->data.data()) : nullptr;
    }
    VertexStream& stream_at(int id);
    bool position(std::uint32_t index, OrvMath::Vector3* out) const;

    Renderer& renderer;
    std::vector<std::shared_ptr<VertexStream>> streams;
    std::vector<OrvGpu::Buffer*> buffers;
    std::vector<std::uint32_t> strides;
    IndexBuffer indices;
    InputLayoutRecord layout;
    VertexStream* positions = nullptr;
    VertexStream* normals = nullptr;
    VertexStream* texcoords = nullptr;
    VertexStream* bytes = nullptr;
    OrvMath::Vector3 bounds_min;
    OrvMath::Vector3 bounds_max;
};

// Six dynamic streams (Position, Texcoord, Color, Normal, Model_ID,
// Material_ID) with buffers of their initial sizes, for the immediate renderer.
class VertexStreamSet {
public:
    VertexStreamSet(Renderer& renderer, int mode);
    int get_mode() const { return mode; }

    std::shared_ptr<VertexStream> position, texcoord, color, normal, model_id, material_id;
    std::vector<VertexStreamDescription> descriptions() const;
    std::vector<std::shared_ptr<VertexStream>> list;
    InputLayoutRecord layout;

private:
    int mode;
};

}  // namespace OrvRenderer
