/*
 * Turns the triangle meshes of an FBX scene into flat vertex, index and range arrays, with one
 * shared record for each material. add_mesh() gathers the nodes, then extract() converts each mesh
 * and drops those that fail; material ids are handed out on first use along the way. link_bones()
 * looks up bone names, so the armature must be built before it runs. get_mesh() and get_material()
 * give out raw pointers into the stored arrays and strings, which clear() ends.
 */
#include "Model.h"

#include "Armature.h"
#include "Names.h"
#include "OrvOs/Report.h"
#include "SceneLog.h"
#include "fbxsdk/FbxScene.h"

#include <algorithm>
#include <cmath>

namespace OrvFbx {

namespace {

// Marks the end of a chain in extract()'s duplicate table, so it cannot serve as a vertex index.
constexpr std::uint32_t kNoLink = 0xFFFFFFFFu;

}  // namespace

// extract() uses fbx_mesh without a null test; add_mesh() keeps to that by creating a Mesh only
// for nodes that have one.
Mesh::Mesh(const OrvFbxSdk::Node* node, Model* owner)
    : Node(node), fbx_mesh(node->mesh), model(owner), name(normalise_name(node)) {}

// Runs once for each Mesh, since ranges is added to and not reset. Both failures return before a
// material record is requested, so a dropped mesh uses up no material id.
bool Mesh::extract(const OrvFbxSdk::Scene& scene, std::string& why) {
    const OrvFbxSdk::Mesh& mesh = *fbx_mesh;
    const std::size_t triangles = mesh.polygon_count();
    const std::size_t points = mesh.control_point_count();
    if (points == 0) {
        why = "it has no control points";
        return false;
    }

    // Ranges: one per material index, laid out in material order.
    const bool by_polygon = mesh.material_mapping == OrvFbxSdk::MaterialMapping::ByPolygon;
    std::vector<std::uint32_t> placed;
    if (by_polygon) {
        if (mesh.materials.size() != triangles) {
            why = "its material indices do not match its triangles";
            return false;
        }
        // Counts triangles by material, growing ranges to the highest index seen; an index that is
        // skipped leaves an empty range. Materials 0, 2, 0 give counts 2, 0, 1, and the running
        // sum below then gives first triangles 0, 2, 2.
        for (std::int32_t m : mesh.materials) {
            if (static_cast<std::size_t>(m) >= ranges.size())
                ranges.resize(static_cast<std::size_t>(m) + 1, MeshRange{0, 0, 0, -1});
            ++ranges[static_cast<std::size_t>(m)].triangle_count;
        }
        std::uint32_t first = 0;
        for (MeshRange& range : ranges) {
            range.first_triangle = first;
            first += range.triangle_count;
        }
        // How many triangles each range has received so far in the loop below.
        placed.assign(ranges.size(), 0);
    } else {
        ranges.push_back(MeshRange{0, static_cast<std::uint32_t>(triangles), 0, -1});
    }

    positions.assign(points * 3, 0.f);
    normals.assign(points * 3, 0.f);
    // May have room for more entries than there are vertices, which is why the growth further down
    // tests the size first.
    texcoords.assign(std::max(points, mesh.uv_element_count) * 2, 0.f);
    indices.assign(triangles * 3, 0);
    std::size_t vertex_count = points;
    // Links each vertex to the next one split off from the same control point, so a chain starts
    // at the control point's own index.
    std::vector<std::uint32_t> duplicate(points, kNoLink);
    // Whether a vertex holds a corner's coordinates / normal yet: a stored
    // (0, 0) is a real coordinate, not a free slot.
    std::vector<std::uint8_t> uv_written(points, 0), normal_written(points, 0);

    for (std::size_t t = 0; t < triangles; ++t) {
        std::size_t q;
        if (by_polygon) {
            const auto m = static_cast<std::size_t>(mesh.materials[t]);
            // Sorts triangles by material while keeping their order within a range. With materials
            // 0, 2, 0, triangle 1 goes to slot 2 (q = 6) and triangle 2 to slot 1 (q = 3).
            q = (ranges[m].first_triangle + placed[m]++) * 3;
        } else {
            q = 3 * t;
        }
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t corner = 3 * t + c;
            const std::uint32_t w = mesh.corners[corner];
            float n[3] = {0, 0, 0};
            if (mesh.has_normals)
                std::copy_n(&mesh.normals[3 * corner], 3, n);
            float uv[2] = {0, 0};
            if (mesh.has_uvs)
                std::copy_n(&mesh.uvs[2 * corner], 2, uv);
            std::uint32_t v = w;
            // Follows the chain from the control point until a vertex agrees with this corner:
            // each UV coordinate within 0.005 and a normal product of at least 0.85, about 32
            // degrees apart for unit normals. A vertex not yet written agrees with anything. At
            // the end of the chain a new vertex is added and taken without a test.
            for (;;) {
                const bool uv_fits = !uv_written[v] || (std::fabs(texcoords[2 * v] - uv[0]) <= 0.005f &&
                                                        std::fabs(texcoords[2 * v + 1] - uv[1]) <= 0.005f);
                const float* s = &normals[3 * v];
                const bool normal_fits = !normal_written[v] || s[0] * n[0] + s[1] * n[1] + s[2] * n[2] >= 0.85f;
                if (uv_fits && normal_fits)
                    break;
                if (duplicate[v] == kNoLink) {
                    // The new index is the old vertex count. The arrays kept for each vertex must
                    // all grow here, or the next lookup at this index would run past their end.
                    const auto added = static_cast<std::uint32_t>(vertex_count++);
                    duplicate[v] = added;
                    duplicate.push_back(kNoLink);
                    uv_written.push_back(0);
                    normal_written.push_back(0);
                    positions.resize(vertex_count * 3, 0.f);
                    normals.resize(vertex_count * 3, 0.f);
                    if (texcoords.size() < vertex_count * 2)
                        texcoords.resize(vertex_count * 2, 0.f);
                    v = added;
                    break;
                }
                v = duplicate[v];
            }
            for (int k = 0; k < 3; ++k) {
                // Read at w, not v: a split vertex keeps the position of its control point and
                // differs only in UV or normal.
                positions[3 * v + k] = static_cast<float>(mesh.control_points[3 * w + k]);
                normals[3 * v + k] = n[k];
            }
            // Written for reused vertices too, so later corners are compared with the values of
            // the latest corner stored, not the first.
            texcoords[2 * v] = uv[0];
            texcoords[2 * v + 1] = uv[1];
            // Stays 0 for a mesh without UVs, so UVs then never cause a split; the normal flag
            // works alike. With neither present, the vertices are exactly the control points.
            uv_written[v] = mesh.has_uvs;
            normal_written[v] = mesh.has_normals;
            indices[q + c] = v;
        }
    }

    // Bake into world space, mirrored in Z (row vectors: p * geometric *
    // global * diag(1, 1, -1, 1)); the geometric transform places this
    // node's geometry only.
    OrvFbxSdk::Matrix m =
        scene.global_transform(*fbx_node, OrvFbxSdk::kInfinite) * OrvFbxSdk::Scene::geometric_transform(*fbx_node);
    // The matrix as held here multiplies column vectors, so row 2 yields the world z and negating
    // it mirrors the result.
    for (int j = 0; j < 4; ++j)
        m.m[2][j] = -m.m[2][j];
    // Normals go through the inverse transpose, so that a scale that differs
    // by axis keeps them square to their faces; a transform that flattens the
    // mesh has no inverse and turns them as it turns the points.
    const double det = m.m[0][0] * (m.m[1][1] * m.m[2][2] - m.m[1][2] * m.m[2][1]) -
                       m.m[0][1] * (m.m[1][0] * m.m[2][2] - m.m[1][2] * m.m[2][0]) +
                       m.m[0][2] * (m.m[1][0] * m.m[2][1] - m.m[1][1] * m.m[2][0]);
    OrvFbxSdk::Matrix normal_matrix = m;
    if (det != 0 && std::isfinite(det)) {
        // For a scale of 2 along x, the inverse transpose scales x by 0.5: normal (1, 1, 0)
        // becomes (0.5, 1, 0), square to the stretched face, and is brought to unit length below.
        const OrvFbxSdk::Matrix inverse = m.inverse();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                normal_matrix.m[r][c] = inverse.m[c][r];
    }
    const auto& nm = normal_matrix.m;
    for (std::size_t v = 0; v < vertex_count; ++v) {
        float* p = &positions[3 * v];
        const OrvFbxSdk::Vector3 world = m.transform_point({p[0], p[1], p[2]});
        p[0] = static_cast<float>(world.x);
        p[1] = static_cast<float>(world.y);
        p[2] = static_cast<float>(world.z);
        float* n = &normals[3 * v];
        double x = nm[0][0] * n[0] + nm[0][1] * n[1] + nm[0][2] * n[2];
        double y = nm[1][0] * n[0] + nm[1][1] * n[1] + nm[1][2] * n[2];
        double z = nm[2][0] * n[0] + nm[2][1] * n[1] + nm[2][2] * n[2];
        const double length = std::sqrt(x * x + y * y + z * z);
        // A mesh without normals has zero vectors here; they stay zero instead of becoming NaN
        // through a division by zero.
        if (length > 0) {
            x /= length;
            y /= length;
            z /= length;
        }
        n[0] = static_cast<float>(x);
        n[1] = static_cast<float>(y);
        n[2] = static_cast<float>(z);
    }
    // Flips the sign of v, the second float of each pair, after the UV comparisons above have used
    // the file's own values.
    for (std::size_t i = 1; i < texcoords.size(); i += 2)
        texcoords[i] = -texcoords[i];

    // Materials of the node, range k taking material k.
    const std::size_t count = std::min(fbx_node->materials.size(), ranges.size());
    for (std::size_t k = 0; k < count; ++k) {
        Model::MaterialRecord& record = model->material_record(fbx_node->materials[k]);
        // Meshes can share a material, so its names are worked out only at the first use. Of
        // several textures that are not layered, the last one gives the file name.
        if (!record.processed) {
            std::string file;
            for (const OrvFbxSdk::Texture* texture : fbx_node->materials[k]->diffuse)
                if (!texture->layered)
                    file = texture->file_name;
            record.diffuse = Model::diffuse_name(file);
            record.specular = Model::specular_name(record.diffuse);
            record.processed = true;
        }
        ranges[k].has_material = 1;
        ranges[k].material_id = static_cast<std::int32_t>(record.id);
    }
    return true;
}

// Copies no arrays: the pointers lead into this Mesh and hold as long as its vectors are
// unchanged. The flags say that an array has entries, not that the file supplied the data;
// extract() sizes normals and UVs even when the file has none.
void Mesh::fill(MeshData& out) const {
    out.has_positions = !positions.empty();
    out.has_normals = !normals.empty();
    out.reserved_flag0 = 0;
    out.reserved_flag1 = 0;
    out.has_texcoords = !texcoords.empty();
    out.has_indices = !indices.empty();
    out.has_bone_reference = bone_reference != 0;
    out.last_flag = 1;
    out.vertex_count = static_cast<std::uint32_t>(positions.size() / 3);
    out.index_count = static_cast<std::uint32_t>(indices.size());
    out.positions = positions.data();
    out.normals = normals.data();
    out.reserved_pointers[0] = out.reserved_pointers[1] = nullptr;
    out.texcoords = texcoords.data();
    out.indices = indices.data();
    out.range_count = static_cast<std::uint32_t>(ranges.size());
    out.ranges = ranges.data();
    out.bone_reference = bone_reference;
}

bool Model::get_mesh(std::uint32_t index, MeshData* out) {
    if (!out || index >= meshes.size())
        return false;
    meshes[index]->fill(*out);
    return true;
}

bool Model::get_material(std::uint32_t id, MaterialData* out) {
    if (!out)
        return false;
    // The records are keyed by material pointer, so an id has to be searched for. The strings stay
    // owned by the record.
    for (const auto& [material, record] : materials)
        if (record.id == id) {
            out->diffuse = record.diffuse.c_str();
            out->second = record.second.c_str();
            out->specular = record.specular.c_str();
            return true;
        }
    return false;
}

void Model::add_mesh(const OrvFbxSdk::Node* node) {
    if (node->mesh)
        meshes.push_back(std::make_shared<Mesh>(node, this));
}

void Model::extract(const OrvFbxSdk::Scene& scene, const std::string& file_name) {
    // Removing a mesh shifts those after it, so indices for get_mesh() are settled only once this
    // has finished.
    std::erase_if(meshes, [&](const std::shared_ptr<Mesh>& mesh) {
        std::string why;
        if (mesh->extract(scene, why))
            return false;
        OrvOs::report("fbx: " + file_name + ": mesh \"" + mesh->fbx_node->name + "\" dropped: " + why + "\n");
        return true;
    });
}

Model::MaterialRecord& Model::material_record(const OrvFbxSdk::Material* material) {
    auto [it, added] = materials.try_emplace(material);
    // Ids count up from 0 in order of first request; a material seen before keeps its id.
    if (added)
        it->second.id = material_count++;
    return it->second;
}

void Model::link_bones(const Armature& armature, const SceneLog& log) {
    for (auto& mesh : meshes) {
        mesh->bone_reference = 0;
        const OrvFbxSdk::Node* ancestor = mesh->fbx_node->parent;
        // Climbs at most 8 ancestors and stops at the nearest null node whose name matches a bone.
        // Nodes of other kinds are not compared but still use up a step. The reference is a bone
        // index + 1, and 0 leaves the mesh unlinked.
        for (int visited = 0; ancestor && visited < 8 && mesh->bone_reference == 0; ++visited) {
            if (ancestor->attribute == OrvFbxSdk::AttributeKind::Null)
                mesh->bone_reference = armature.find_bone(normalise_name(ancestor));
            ancestor = ancestor->parent;
        }
        log.line("MODEL REF: " + std::to_string(mesh->bone_reference) + "\t" + mesh->name);
    }
}

void Model::clear() {
    meshes.clear();
    materials.clear();
    // Ids start from 0 again for the next import.
    material_count = 0;
}

std::string Model::diffuse_name(const std::string& file_name) {
    // Accepts both separators: "tex\wall_v2.tga" and "tex/wall_v2.tga" both give "wall_v2.tga".
    const std::size_t slash = file_name.find_last_of("\\/");
    return slash == std::string::npos ? file_name : file_name.substr(slash + 1);
}

std::string Model::specular_name(const std::string& diffuse) {
    if (diffuse.empty())
        return {};
    // The suffix goes before the last "_v", or failing that before the last dot: "wall_v2.tga"
    // becomes "wall_Spec_v2.tga", "wall.tga" becomes "wall_Spec.tga", and "wall" becomes
    // "wall_Spec". An empty name stays empty, so a material without a texture gets no specular
    // name.
    std::size_t split = diffuse.rfind("_v");
    if (split == std::string::npos)
        split = diffuse.rfind('.');
    if (split == std::string::npos)
        return diffuse + "_Spec";
    return diffuse.substr(0, split) + "_Spec" + diffuse.substr(split);
}

}  // namespace OrvFbx
