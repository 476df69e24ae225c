// Wavefront OBJ files ("obj") with their MTL material libraries, as mesh
// models: positions, texture coordinates, normals, triangle and quad faces,
// groups by "g" and by "usemtl", and "mtllib", "newmtl", "map_Kd" and
// "map_Ks". Every group but "default" becomes one part with a mesh of its
// own (one vertex per face corner) and its material's diffuse texture;
// a file whose faces all stand in "default" gets that group as its one part.
// Loads are synchronous; the group and material tables belong to each load.
// Faces naming an element outside their lists are dropped; a number that
// cannot be read ends the reading; texture and library names that could
// leave their folder count as missing.
#pragma once

#include "resource/MeshModelLoader.h"

#include "OrvMath/Vector.h"

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace OrvEngine {

class Texture;

// One triangle as written: position, texture-coordinate and normal indices
// (1-based) of its three corners.
struct Face_OBJ {
    std::uint32_t positions[3] = {0, 0, 0};
    std::uint32_t texcoords[3] = {1, 1, 1};
    std::uint32_t normals[3] = {1, 1, 1};
};

struct Material_OBJ {
    Texture* diffuse = nullptr;  // owned by the factory
};

// The text being read and the directory names are resolved against.
struct ModelDataStream_OBJ {
    std::istringstream stream;
    std::string directory;
};

struct MeshGroup_OBJ {
    std::string name;
    std::string material;
    bool has_material = false;
    OrvRenderer::MeshConnector* mesh = nullptr;
    std::vector<Vector3> positions;
    std::vector<Vector3> normals;
    std::vector<std::pair<float, float>> texcoords;
    std::vector<Face_OBJ> faces;

    // The statements of the group, until the text ends or a statement that
    // belongs to the outer level.
    void read(std::istream& in);
    // One "f" line: a triangle or a quad (two triangles); anything else adds nothing.
    void read_face(std::istream& in);
    // The faces whose indices all lie inside the vertex group's lists.
    std::vector<Face_OBJ> valid_faces(const MeshGroup_OBJ& vertices) const;
};

class MeshModelLoader_OBJ : public MeshModelLoader {
public:
    using MeshModelLoader::MeshModelLoader;

    bool creates_resource_first() const override { return false; }
    std::shared_ptr<Resource> create_resource() override { return {}; }
    // Always a model, possibly without parts.
    std::shared_ptr<Resource> load(OrvFS::File& file, const ResourceOptions& options) override;
    std::shared_ptr<Resource> load_by_name(const ResourceOptions&) override { return {}; }

private:
    struct Tables {
        std::map<std::string, MeshGroup_OBJ> groups;
        std::map<std::string, Material_OBJ> materials;
    };
    void read_model(ModelDataStream_OBJ& data, Tables& tables);
    MeshGroup_OBJ& open_group(Tables& tables, const std::string& name);
    void read_material_library(std::istream& in, const std::string& directory, Tables& tables);
    OrvRenderer::MeshConnector* build_mesh(const MeshGroup_OBJ& group, const MeshGroup_OBJ& vertices) const;
};

}  // namespace OrvEngine
