// A drawable piece of geometry: vertices in named streams (the names are the
// vertex shader's semantics), 16- or 32-bit indices, ray picks and bounds.
// Filled on the CPU side, then build_buffers makes or refreshes the GPU side.
// Main thread only.
#pragma once

#include "OrvMath/Geometry.h"

#include <cstdint>

namespace OrvRenderer {

class MeshConnector {
public:
    // Releases buffers, input layout, indices and streams.
    virtual ~MeshConnector() = default;
    // A stream of one element (format: a DXGI value); its index. "Position"
    // also becomes the positions stream.
    virtual int add_stream(const char* name, unsigned format) = 0;
    // Stream id's data becomes count vertices (new bytes zero).
    virtual void* resize_stream(int id, int count) = 0;
    virtual MeshConnector* build_buffers() = 0;
    // Hands the mesh back to the renderer that made it.
    virtual void release() = 0;
    // Position, Normal, Texcoord, TransformIndex streams.
    virtual void set_mesh_layout() = 0;
    virtual void set_particle_layout() = 0;
    virtual void set_point_light_layout() = 0;
    virtual void* resize_positions(int count) = 0;
    virtual void* resize_normals(int count) = 0;
    virtual void* resize_texcoords(int count) = 0;
    virtual void* resize_bytes(int count) = 0;
    // Grows stream index by count vertices; the first new one, or null for
    // count 0 or an index outside the list.
    virtual void* append_elements(int index, int count) = 0;
    virtual void add_index(unsigned value) = 0;
    virtual void append_positions(const void* data, int count) = 0;
    virtual void append_normals(const void* data, int count) = 0;
    virtual void append_texcoords(const void* data, int count) = 0;
    virtual void append_bytes(const void* data, int count) = 0;
    virtual int get_vertex_count() = 0;
    virtual float* get_positions() = 0;
    virtual float* get_normals() = 0;
    virtual float* get_texcoords() = 0;
    virtual std::uint8_t* get_bytes() = 0;
    // Number of indices.
    virtual int get_count() = 0;
    virtual int get_index_width() = 0;
    virtual const void* get_index_data() = 0;
    virtual void set_indices16(const std::uint16_t* data, int count) = 0;
    // Kept as 16 bits while every value fits and there are at most 65535.
    virtual void set_indices32(const std::uint32_t* data, int count) = 0;
    // The nearest triangle hit; false (out untouched) without indices.
    virtual bool intersect_ray(const OrvMath::Ray& ray, OrvMath::IntersectResult* out) = 0;
    virtual void compute_bounds() = 0;
    // min and max as of the last compute_bounds (zero before it).
    virtual OrvMath::AxisAlignedBox* get_bounds(OrvMath::AxisAlignedBox* out) = 0;
};

}  // namespace OrvRenderer
