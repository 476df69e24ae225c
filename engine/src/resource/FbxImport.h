// The import half of the two FBX loaders: under the shared FBX lock, one
// scene of the FBX library is made, loaded from the file's bytes and read
// into plain engine-side copies, then deleted. What a model and an armature
// make of the copies (renderer meshes, parts, texture requests; joints, keys,
// the bind pose) is the loaders' own part.
//
// The library reads the bytes where they are and keeps no process-wide
// state, so the lock is only the engine's promise that FBX imports run one
// at a time, as content tools expect.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace OrvFS {
struct File;
}
namespace OrvFbx {
class SceneConnector;
}

namespace OrvEngine {

// The library's two exports; tests put fakes in their place.
struct FbxLibrary {
    OrvFbx::SceneConnector* (*create)(void* holder) = nullptr;
    void (*destroy)(OrvFbx::SceneConnector* scene) = nullptr;

    // new_scene and delete_scene of libOrvAutodeskFBX.so.
    static const FbxLibrary& standard();
};

struct FbxImportedMaterial {
    std::string texture, second_name, third_name;
};

struct FbxImportedPart {
    std::uint32_t first_index = 0;  // first triangle x 3
    std::uint32_t index_count = 0;  // triangle count x 3
    bool has_material = false;
    std::uint8_t material_index = 0;  // low 8 bits of the record's material id
    std::string texture;              // directory + the material's texture; empty: the default texture
    std::string effect;               // directory + stem + "_effect" + extension; empty: the default effect
};

struct FbxImportedMesh {
    std::vector<float> positions, normals, texcoords;  // empty where the record has none
    std::vector<std::uint8_t> transform_indices;       // one per vertex, empty without a bone reference
    std::vector<std::uint32_t> indices;
    std::uint32_t vertex_count = 0;
    std::vector<FbxImportedPart> parts;
};

struct FbxImportedModel {
    std::vector<FbxImportedMaterial> materials;
    std::vector<FbxImportedMesh> meshes;
};

inline constexpr const char* kFbxDefaultTexture = "gfx/other/white.png";
inline constexpr const char* kFbxDefaultEffect = "gfx/other/default_effect.png";

struct FbxImportedJoint {
    std::int32_t parent = -1;
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

struct FbxImportedArmature {
    std::vector<FbxImportedJoint> joints;  // joint 0 is the root "$root"; bone i is joint i + 1
    std::vector<std::string> joint_names;  // "$root", then every bone name but "$root"
    std::map<std::string, std::uint32_t> joint_indices;
    std::vector<float> keys;  // frame_count x keys_per_frame x 16
    std::uint32_t frame_count = 0;
    std::uint32_t keys_per_frame = 0;
};

// False when the bytes are no FBX scene the library can import (it says why
// on standard output); `out` is then untouched.
bool import_fbx_model(const FbxLibrary& library, std::mutex& lock, const OrvFS::File& file, FbxImportedModel& out);
bool import_fbx_armature(const FbxLibrary& library, std::mutex& lock, const OrvFS::File& file,
                         FbxImportedArmature& out);

}  // namespace OrvEngine
