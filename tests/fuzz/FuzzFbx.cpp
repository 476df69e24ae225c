// libFuzzer target for the FBX import library: the input is loaded as a
// scene from memory with every option at its default (meshes, skeleton and
// animation), and every record it answers is read to its end. A sound
// reader never crashes, never reads outside the input and keeps its
// allocations within what the input can justify.
#include "Scene.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFFFFFFu)
        return 0;
    OrvFbx::Scene scene(nullptr);
    if (!scene.load_from_memory(data, static_cast<std::uint32_t>(size), "fuzz"))
        return 0;
    volatile float sink = 0;
    OrvFbx::ModelConnector* model = scene.get_model();
    for (std::uint32_t i = 0; i < model->get_mesh_count(); ++i) {
        OrvFbx::MeshData mesh;
        model->get_mesh(i, &mesh);
        for (std::uint32_t k = 0; k < mesh.index_count; ++k)
            sink = sink + mesh.positions[3 * mesh.indices[k]] + mesh.normals[3 * mesh.indices[k]] +
                   mesh.texcoords[2 * mesh.indices[k]];
        for (std::uint32_t r = 0; r < mesh.range_count; ++r)
            sink = sink + static_cast<float>(mesh.ranges[r].first_triangle + mesh.ranges[r].triangle_count);
    }
    for (std::uint32_t id = 0; id < model->get_material_count(); ++id) {
        OrvFbx::MaterialData material;
        if (model->get_material(id, &material))
            for (const char* text : {material.diffuse, material.second, material.specular})
                while (*text)
                    sink = sink + static_cast<float>(*text++);
    }
    const OrvFbx::SkeletonData* skeleton = scene.get_armature()->get_skeleton();
    for (std::uint32_t b = 0; b < skeleton->bone_count; ++b)
        sink = sink + skeleton->rest_matrices[16 * b + 15] + static_cast<float>(skeleton->bones[b].name[0]);
    const OrvFbx::AnimationData* animation = scene.get_armature()->get_animation();
    const std::uint64_t matrices = std::uint64_t(animation->frame_count) * animation->bone_count;
    if (matrices)
        sink = sink + animation->matrices[16 * matrices - 1];
    return 0;
}
