// The engine's own model files ("omodel"): a 52-byte header (banner "orvum
// model binary - beta", version, counts), the materials (388 bytes each), the
// mesh blocks (a 16-byte header, 32-bit indices, then positions, normals,
// texture coordinates and TransformIndex bytes as its flags say) and the
// parts (16 bytes each), little-endian, without padding.
//
// The reader trusts no count: the whole file is checked (every block against
// the bytes there are, every part's mesh and index range, every index against
// its mesh's vertices) before anything is made; a file that fails is Rejected
// and an old version Outdated, so the factory falls back to the conversion
// source. The writer flattens a model into one mesh, beside its source or,
// for a packaged source, in the converted-files cache.
#pragma once

#include "resource/MeshModelLoader.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace OrvEngine {

#pragma pack(push, 1)
struct NativeModelHeader {
    char banner[32];
    std::uint32_t version_major;
    std::uint32_t version_minor;
    std::uint32_t material_count;
    std::uint32_t mesh_count;
    std::uint32_t part_count;
};
struct NativeModelMaterial {
    std::uint32_t value;  // the number × 1024, truncated
    char texture[128];
    char second_name[128];
    char third_name[128];
};
struct NativeModelMeshHeader {
    std::uint32_t flags;
    std::uint32_t vertex_count;
    std::uint32_t index_count;
    std::uint32_t reserved;
};
struct NativeModelPart {
    std::uint32_t mesh_index;
    std::uint32_t material_index;
    std::uint32_t first_index;
    std::uint32_t index_count;
};
#pragma pack(pop)
static_assert(sizeof(NativeModelHeader) == 52 && offsetof(NativeModelHeader, version_major) == 32 &&
              offsetof(NativeModelHeader, part_count) == 48);
static_assert(sizeof(NativeModelMaterial) == 388 && offsetof(NativeModelMaterial, texture) == 4 &&
              offsetof(NativeModelMaterial, second_name) == 132 && offsetof(NativeModelMaterial, third_name) == 260);
static_assert(sizeof(NativeModelMeshHeader) == 16 && offsetof(NativeModelMeshHeader, index_count) == 8);
static_assert(sizeof(NativeModelPart) == 16 && offsetof(NativeModelPart, index_count) == 12);

class MeshModel;

class ModelLoader_Native : public MeshModelLoader {
public:
    static constexpr const char* kBanner = "orvum model binary - beta";
    static constexpr std::uint32_t kMeshFlagPositions = 2, kMeshFlagNormals = 4, kMeshFlagTexcoords = 8,
                                   kMeshFlagBytes = 16;

    using MeshModelLoader::MeshModelLoader;

    bool opens_as_stream() const override { return true; }
    std::shared_ptr<Resource> load(OrvFS::File&, const ResourceOptions&) override { return {}; }
    std::shared_ptr<Resource> load_by_name(const ResourceOptions&) override { return {}; }
    // The reader; false with the state Rejected (or Outdated) for a file it
    // refuses, the model untouched.
    bool load_into(Resource* resource, OrvFS::File& file, const ResourceOptions& options) override;
    // Reading and mesh filling on a worker; the meshes' buffers are built in
    // the completion on the main thread (uploads use the immediate context),
    // then the users are told and the model finished. True.
    bool load_into_async(Resource* resource, OrvFS::File& file, const ResourceOptions& options) override;
    // The writer; false for a resource that is no model or a file that could
    // not be made.
    bool save_converted(const std::string& name, Resource* resource) override;

    // The file's bytes in native form (exposed for the writer's tests).
    static std::string write(const MeshModel& model);

private:
    bool read(MeshModel& model, const OrvFS::File& file, bool build_now);
};

}  // namespace OrvEngine
