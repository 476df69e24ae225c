/*
 * Copies the models or the armature of an FBX file into plain engine-side structs. Both import
 * functions take the shared lock, build an ImportScene with the option that skips the half they do
 * not need, and walk the library's records into a local result. That result moves into the
 * caller's object as the last step, so a failed load leaves the object as it was. The records
 * belong to the scene and are read while it lives; the result holds its own copies.
 */
#include "resource/FbxImport.h"

#include "OrvFS/File.h"
#include "OrvFS/FileSystemConnector.h"
#include "OrvFbx/SceneConnector.h"

#include <algorithm>

namespace OrvEngine {

namespace {

// The scene of one import: made, given its option and loaded from the
// file's bytes; given back however the import ends.
class ImportScene {
public:
    // Either early return leaves loaded false; the destructor still gives back a scene that was
    // made.
    ImportScene(const FbxLibrary& library, const OrvFS::File& file, void (OrvFbx::SceneConnector::*option)())
        : library(library), scene(library.create(nullptr)) {
        if (!scene || !file.data)
            return;
        (scene->*option)();
        const char* name = file.owner ? file.owner->get_file_name(file.hash) : nullptr;
        loaded = scene->load_from_memory(file.data, file.size, name ? name : "");
    }
    ~ImportScene() {
        if (scene)
            library.destroy(scene);
    }
    ImportScene(const ImportScene&) = delete;
    ImportScene& operator=(const ImportScene&) = delete;

    const FbxLibrary& library;
    OrvFbx::SceneConnector* const scene;
    bool loaded = false;
};

// Building a std::string from a null pointer is undefined, so a missing name becomes an empty one
// here.
std::string text(const char* value) { return value ? value : ""; }

}  // namespace

bool import_fbx_model(const FbxLibrary& library, std::mutex& lock, const OrvFS::File& file, FbxImportedModel& out) {
    // Declared before the scene, so the scene is destroyed while the lock is still held.
    std::lock_guard<std::mutex> hold(lock);
    ImportScene import(library, file, &OrvFbx::SceneConnector::skip_animation);
    if (!import.loaded)
        return false;
    OrvFbx::ModelConnector* model = import.scene->get_model();
    FbxImportedModel result;
    for (std::uint32_t m = 0; m < model->get_material_count(); ++m) {
        OrvFbx::MaterialData record{};
        FbxImportedMaterial material;
        // A material that cannot be read keeps its place, empty: the ranges' material ids index
        // this list, and dropping one would shift the rest.
        if (model->get_material(m, &record))
            material = {text(record.diffuse), text(record.second), text(record.specular)};
        result.materials.push_back(std::move(material));
    }
    const char* directory = file.owner ? file.owner->get_file_directory(file.hash) : nullptr;
    const std::string folder = text(directory);
    for (std::uint32_t i = 0; i < model->get_mesh_count(); ++i) {
        OrvFbx::MeshData record;
        if (!model->get_mesh(i, &record))
            continue;
        FbxImportedMesh mesh;
        const std::uint32_t n = record.vertex_count;
        mesh.vertex_count = n;
        // Each array is read only when its flag says the record has it.
        if (record.has_positions && record.positions)
            mesh.positions.assign(record.positions, record.positions + 3 * std::size_t(n));
        if (record.has_normals && record.normals)
            mesh.normals.assign(record.normals, record.normals + 3 * std::size_t(n));
        if (record.has_texcoords && record.texcoords)
            mesh.texcoords.assign(record.texcoords, record.texcoords + 2 * std::size_t(n));
        if (record.has_bone_reference)
            mesh.transform_indices.assign(n, static_cast<std::uint8_t>(record.bone_reference & 0xFF));
        if (record.has_indices && record.indices)
            mesh.indices.assign(record.indices, record.indices + record.index_count);
        for (std::uint32_t k = 0; k < record.range_count && record.ranges; ++k) {
            const OrvFbx::MeshRange& range = record.ranges[k];
            FbxImportedPart part;
            part.first_index = range.first_triangle * 3;
            part.index_count = range.triangle_count * 3;
            part.has_material = range.has_material != 0;
            if (part.has_material) {
                part.material_index = static_cast<std::uint8_t>(range.material_id & 0xFF);
                // The lookup uses the whole id, not the 8 bits stored above: id 300 is stored as
                // 44 but looks for material 300. An id past the list leaves both names empty.
                const auto m = static_cast<std::uint32_t>(range.material_id);
                if (m < result.materials.size() && !result.materials[m].texture.empty()) {
                    const std::string& name = result.materials[m].texture;
                    part.texture = folder + name;
                    // Folder "units/" and name "tank.tga" give "units/tank_effect.tga"; a name
                    // without a dot leaves the effect empty.
                    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos)
                        part.effect = folder + name.substr(0, dot) + "_effect" + name.substr(dot);
                }
            }
            mesh.parts.push_back(std::move(part));
        }
        result.meshes.push_back(std::move(mesh));
    }
    out = std::move(result);
    return true;
}

bool import_fbx_armature(const FbxLibrary& library, std::mutex& lock, const OrvFS::File& file,
                         FbxImportedArmature& out) {
    std::lock_guard<std::mutex> hold(lock);
    ImportScene import(library, file, &OrvFbx::SceneConnector::skip_models);
    if (!import.loaded)
        return false;
    FbxImportedArmature result;
    result.joints.emplace_back();
    result.joint_names.emplace_back("$root");
    const OrvFbx::SkeletonData* skeleton = import.scene->get_armature()->get_skeleton();
    for (std::uint32_t i = 0; skeleton && i < skeleton->bone_count; ++i) {
        FbxImportedJoint joint;
        // Bones move up one place to make room for the added root: parent -1 becomes 0, the root,
        // and parent 2 becomes joint 3.
        joint.parent = skeleton->bones[i].parent + 1;
        std::copy_n(skeleton->rest_matrices + 16 * std::size_t(i), 16, joint.matrix);
        const std::string name = text(skeleton->bones[i].name);
        // A repeated name keeps the index of its last bone. A bone named "$root" is indexed at its
        // own joint but adds no second name, so joint_names can be shorter than joints.
        result.joint_indices[name] = i + 1;
        if (name != "$root")
            result.joint_names.push_back(name);
        result.joints.push_back(joint);
    }
    const OrvFbx::AnimationData* animation = import.scene->get_armature()->get_animation();
    // Keys cover the bones without the added root: 10 frames of 20 bones give 3200 floats. With no
    // animation the counts stay 0 and the import still succeeds.
    if (animation && animation->frame_count && animation->bone_count && animation->matrices) {
        result.frame_count = animation->frame_count;
        result.keys_per_frame = animation->bone_count;
        result.keys.assign(animation->matrices,
                           animation->matrices + std::size_t(animation->frame_count) * animation->bone_count * 16);
    }
    out = std::move(result);
    return true;
}

}  // namespace OrvEngine
