// Plain records that cross the boundary of libOrvAutodeskFBX.so. Pointers in
// them point into the scene that answered them and stay valid until
// delete_scene. A matrix is 16 floats row by row, translation in the fourth
// row (row vectors, as the engine's Matrix).
#pragma once

#include <cstddef>
#include <cstdint>

namespace OrvFbx {

// Triangles [first_triangle, first_triangle + triangle_count) of a mesh's
// index list, drawn with one material.
struct MeshRange {
    std::uint32_t first_triangle = 0;
    std::uint32_t triangle_count = 0;
    std::uint32_t has_material = 0;  // 0 or 1
    std::int32_t material_id = -1;   // -1 or 0 without a material
};

struct MeshData {
    std::uint8_t has_positions = 0;
    std::uint8_t has_normals = 0;
    std::uint8_t reserved_flag0 = 0;
    std::uint8_t reserved_flag1 = 0;
    std::uint8_t has_texcoords = 0;
    std::uint8_t has_indices = 0;
    std::uint8_t has_bone_reference = 0;
    std::uint8_t last_flag = 1;  // always 1
    std::uint32_t reserved = 0;  // left as the caller set it
    std::uint32_t vertex_count = 0;
    std::uint32_t index_count = 0;     // three per triangle
    const float* positions = nullptr;  // vertex_count x 3
    const float* normals = nullptr;    // vertex_count x 3
    const void* reserved_pointers[2] = {nullptr, nullptr};
    const float* texcoords = nullptr;          // vertex_count x 2, u then v
    std::uint32_t reserved_words[2] = {0, 0};  // left as the caller set them
    const std::uint32_t* indices = nullptr;
    std::uint32_t range_count = 0;
    const MeshRange* ranges = nullptr;
    std::uint32_t bone_reference = 0;  // 0 none, else bone index + 1
};

struct MaterialData {
    std::uint32_t reserved = 0;     // left as the caller set it
    const char* diffuse = nullptr;  // texture file name without its folder
    const char* second = nullptr;   // always empty
    const char* specular = nullptr;
};

struct SkeletonBone {
    std::int32_t parent = -1;  // -1: no parent bone
    std::uint32_t reserved = 0;
    const char* name = nullptr;
};

struct SkeletonData {
    std::uint32_t bone_count = 0;
    const SkeletonBone* bones = nullptr;
    const float* rest_matrices = nullptr;  // bone_count x 16
};

struct AnimationData {
    std::uint32_t frame_count = 0;
    std::uint32_t bone_count = 0;
    const float* matrices = nullptr;  // frame_count x bone_count x 16, frame by frame
};

static_assert(sizeof(MeshRange) == 16);
static_assert(offsetof(MeshRange, has_material) == 8 && offsetof(MeshRange, material_id) == 12);
static_assert(offsetof(MeshData, reserved) == 8 && offsetof(MeshData, vertex_count) == 12);
static_assert(offsetof(MeshData, index_count) == 16 && offsetof(MeshData, positions) == 24);
static_assert(offsetof(MeshData, normals) == 32 && offsetof(MeshData, reserved_pointers) == 40);
static_assert(offsetof(MeshData, texcoords) == 56 && offsetof(MeshData, reserved_words) == 64);
static_assert(offsetof(MeshData, indices) == 72 && offsetof(MeshData, range_count) == 80);
static_assert(offsetof(MeshData, ranges) == 88 && offsetof(MeshData, bone_reference) == 96);
static_assert(sizeof(MeshData) == 104);
static_assert(offsetof(MaterialData, diffuse) == 8 && sizeof(MaterialData) == 32);
static_assert(offsetof(SkeletonBone, name) == 8 && sizeof(SkeletonBone) == 16);
static_assert(offsetof(SkeletonData, bones) == 8 && sizeof(SkeletonData) == 24);
static_assert(offsetof(AnimationData, matrices) == 8 && sizeof(AnimationData) == 16);

}  // namespace OrvFbx
