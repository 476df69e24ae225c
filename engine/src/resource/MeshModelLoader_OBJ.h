// Wavefront OBJ files ("obj") with their MTL material libraries, as mesh
// models: positions, texture coordinates, normals, faces of three or more
// corners (fanned into triangles from the first corner; negative indices
// count back from the last element read), groups by "g" and by "usemtl",
// and "mtllib", "newmtl", "map_Kd" and "map_Ks". Positions, normals and
// texture coordinates are one pool for the whole file, whatever group is
// open when they are read, as face indices count them. Every group becomes
// one part with a mesh of its own (one vertex per face corner) and its
// material's diffuse texture, but for "default" (the faces before any "g" or
// "usemtl"), which is a part when it has faces or is all there is.
// Loads are synchronous; the group and material tables belong to each load.
// Faces naming an element outside their lists are dropped, and face lines
// that are no face are refused; a number that cannot be read ends the
// reading; texture and library names that could leave their folder count as
// missing. Each of these prints one line naming the file.
#pragma once

#include "resource/MeshModelLoader.h"

#include "OrvMath/Vector.h"

#include <cstddef>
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

// The vertex data of the whole file, which face indices address (negative
// ones count back from the last element read so far), and the face lines
// that gave nothing.
struct VertexPool_OBJ {
    std::vector<Vector3> positions;
    std::vector<Vector3> normals;
    std::vector<std::pair<float, float>> texcoords;
    std::size_t refused_faces = 0;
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
    std::vector<Face_OBJ> faces;

    // The statements of the group, until the text ends or a statement that
    // belongs to the outer level; vertex data goes to the file's pool.
    void read(std::istream& in, VertexPool_OBJ& pool);
    // One "f" line: a fan of triangles around its first corner; a line of
    // fewer than three corners, or with a corner that is no index, adds nothing.
    void read_face(std::istream& in, VertexPool_OBJ& pool);
    // The faces whose indices all lie inside the pool's lists.
    std::vector<Face_OBJ> valid_faces(const VertexPool_OBJ& pool) const;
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
        VertexPool_OBJ pool;
        std::string path;  // of the OBJ file, for its report lines
    };
    void read_model(ModelDataStream_OBJ& data, Tables& tables);
    MeshGroup_OBJ& open_group(Tables& tables, const std::string& name);
    void read_material_library(std::istream& in, const std::string& directory, Tables& tables);
    OrvRenderer::MeshConnector* build_mesh(const std::vector<Face_OBJ>& faces, const VertexPool_OBJ& pool) const;
};

}  // namespace OrvEngine
