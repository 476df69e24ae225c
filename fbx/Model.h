// The model of an imported scene: every collected mesh node turned into an
// indexed triangle list in the engine's conventions (vertices split where
// texture coordinates or normals differ, one index range per material,
// positions and normals in world space mirrored in Z, v negated) and the
// scene's material table with the texture names of each material.
#pragma once

#include "OrvFbx/SceneConnector.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace OrvFbxSdk {
class Scene;
struct Node;
struct Mesh;
struct Material;
}  // namespace OrvFbxSdk

namespace OrvFbx {

class Armature;
class Model;
class SceneLog;

class Node {
public:
    explicit Node(const OrvFbxSdk::Node* node) : fbx_node(node) {}
    const OrvFbxSdk::Node* fbx_node;
};

class Mesh : public Node {
public:
    Mesh(const OrvFbxSdk::Node* node, Model* owner);

    // False, with why set, when the mesh cannot be converted (it is then dropped).
    bool extract(const OrvFbxSdk::Scene& scene, std::string& why);
    void fill(MeshData& out) const;

    const OrvFbxSdk::Mesh* fbx_mesh;
    Model* model;
    std::string name;
    std::uint32_t bone_reference = 0;
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> texcoords;
    std::vector<std::uint32_t> indices;
    std::vector<MeshRange> ranges;
};

class Model final : public ModelConnector {
public:
    struct MaterialRecord {
        std::uint32_t id = 0;
        bool processed = false;
        std::string diffuse, second, specular;
    };

    explicit Model(void* scene) : scene(scene) {}

    std::uint32_t get_mesh_count() override { return static_cast<std::uint32_t>(meshes.size()); }
    bool get_mesh(std::uint32_t index, MeshData* out) override;
    std::uint32_t get_material_count() override { return material_count; }
    bool get_material(std::uint32_t id, MaterialData* out) override;

    void add_mesh(const OrvFbxSdk::Node* node);
    // Extracts every collected mesh and drops those that fail, each with one
    // line naming the file (`file_name`) and the mesh.
    void extract(const OrvFbxSdk::Scene& scene, const std::string& file_name);
    // Each mesh's bone reference through its null ancestors.
    void link_bones(const Armature& armature, const SceneLog& log);
    MaterialRecord& material_record(const OrvFbxSdk::Material* material);
    void clear();

    // The diffuse name without its folder, and the specular name made from it.
    static std::string diffuse_name(const std::string& file_name);
    static std::string specular_name(const std::string& diffuse);

    void* scene;
    std::vector<std::shared_ptr<Mesh>> meshes;
    std::map<const OrvFbxSdk::Material*, MaterialRecord> materials;
    std::uint32_t material_count = 0;
};

}  // namespace OrvFbx
