/*
 * Parses OBJ text into tables that live for one load, then builds a mesh and a part from each
 * group. read_model handles the outer level and passes the stream to a group's read, which
 * consumes statements until one belongs to the outer level, puts that keyword back and returns.
 * Both levels share one stream, so a number that cannot be read sets its fail bit and ends both
 * loops. Face indices are checked against the pool only after the whole text is read, and
 * build_mesh relies on that check.
 */
#include "resource/MeshModelLoader_OBJ.h"

#include "resource/MeshModel.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"

#include "OrvFS/FileSystemConnector.h"
#include "OrvFS/PathCheck.h"
#include "OrvRenderer/MeshConnector.h"
#include "os/Report.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

namespace OrvEngine {

namespace {

constexpr std::streamsize kLineLimit = 1000;
constexpr const char* kDefaultGroup = "default";
constexpr const char* kWhite = "gfx/other/white.png";

void skip_line(std::istream& in) { in.ignore(kLineLimit, '\n'); }

void report(const std::string& path, const std::string& why) { OrvOs::report("OBJ model " + path + ": " + why + "\n"); }

// One index of a face corner: 1-based, or negative to count back from the
// last of the `read` elements so far (-1 is the last). 0 when it names none,
// which the face check then drops; `readable` is cleared for a text that is
// no number.
std::uint32_t resolve_index(std::string_view text, std::size_t read, bool& readable) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be consumed: "3x" and "+3" are unreadable, and so is a number too
    // large for 64 bits.
    if (error != std::errc() || end != text.data() + text.size()) {
        readable = false;
        return 0;
    }
    if (value > 0)
        return value <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(value) : 0;
    if (value == 0)
        return 0;
    // Adding 1 before negating keeps the smallest 64-bit value from overflowing. With 8 elements
    // read, -1 gives back 1 and index 8, -8 gives index 1, and -9 reaches past the start and gives
    // 0.
    const std::uint64_t back = static_cast<std::uint64_t>(-(value + 1)) + 1;
    return back <= read && read - back + 1 <= std::numeric_limits<std::uint32_t>::max()
               ? static_cast<std::uint32_t>(read - back + 1)
               : 0;
}

}  // namespace

void MeshGroup_OBJ::read(std::istream& in, VertexPool_OBJ& pool) {
    std::string keyword;
    while (in >> keyword) {
        if (keyword == "v") {
            Vector3 p;
            // The failed read leaves the fail bit set, so read_model's loop stops as well and load
            // can report it.
            if (!(in >> p.x >> p.y >> p.z))
                return;
            pool.positions.push_back(p);
            // Drops whatever follows the three numbers, such as a fourth coordinate, which would
            // otherwise be read as a keyword.
            skip_line(in);
        } else if (keyword == "vn") {
            Vector3 n;
            if (!(in >> n.x >> n.y >> n.z))
                return;
            pool.normals.push_back(n);
            skip_line(in);
        } else if (keyword == "vt") {
            float u = 0, v = 0;
            if (!(in >> u >> v))
                return;
            pool.texcoords.emplace_back(u, v);
            skip_line(in);
        } else if (keyword == "f") {
            read_face(in, pool);
        } else if (keyword == "g") {
            // Steps back over the one letter so that read_model reads "g" again and opens the next
            // group.
            in.seekg(-1, std::ios::cur);
            return;
        } else if (keyword == "usemtl") {
            // A named group takes its first usemtl as its own material, and a second one ends it.
            // After "g body", "usemtl red", "usemtl blue", the faces that follow go to a group
            // named "blue". The default group ends at any usemtl, so it never gets a material. The
            // step back of 6 is the length of the keyword.
            if (has_material || name == kDefaultGroup) {
                in.seekg(-6, std::ios::cur);
                return;
            }
            in >> material;
            has_material = true;
        } else {
            skip_line(in);
        }
    }
}

void MeshGroup_OBJ::read_face(std::istream& in, VertexPool_OBJ& pool) {
    std::string line;
    std::getline(in, line);
    struct Corner {
        std::uint32_t p, t, n;
    };
    std::vector<Corner> corners;
    bool readable = true;
    std::size_t at = 0;
    while (readable) {
        at = line.find_first_not_of(" \t\r", at);
        if (at == std::string::npos)
            break;
        const std::size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
        const std::string_view token(line.data() + at, end - at);
        at = end;
        // p, p/t, p/t/n or p//n; an index left out is 1.
        std::string_view fields[3];
        std::size_t field_count = 0;
        for (std::size_t from = 0;;) {
            const std::size_t slash = token.find('/', from);
            // A fourth field, as in "1/2/3/4", makes the whole line unreadable.
            if (field_count == 3) {
                readable = false;
                break;
            }
            fields[field_count++] = token.substr(from, slash == token.npos ? token.npos : slash - from);
            if (slash == token.npos)
                break;
            from = slash + 1;
        }
        // The counts are taken now, while the file is still being read, because negative indices
        // count back from the elements read up to this line. The order matches the fields:
        // position, texture coordinate, normal.
        const std::size_t total[3] = {pool.positions.size(), pool.texcoords.size(), pool.normals.size()};
        std::uint32_t index[3] = {1, 1, 1};
        for (std::size_t k = 0; k < field_count && readable; ++k) {
            if (fields[k].empty()) {
                // Only the texture coordinate of p//n may be left out.
                readable = k == 1 && field_count == 3;
                continue;
            }
            index[k] = resolve_index(fields[k], total[k], readable);
        }
        corners.push_back({index[0], index[1], index[2]});
    }
    // One bad corner refuses the whole line, counted once. An index of 0 or one out of range is
    // readable and passes here; valid_faces drops its triangle later.
    if (!readable || corners.size() < 3) {
        ++pool.refused_faces;
        return;
    }
    // A face of n corners gives n - 2 triangles. Five corners give (0, 1, 2), (2, 3, 0) and (3, 4,
    // 0), all running the same way round.
    for (std::size_t i = 1; i + 1 < corners.size(); ++i) {
        Face_OBJ face;
        // Corners (0, 1, 2), then (i, i + 1, 0): a quad keeps its (2, 3, 0).
        const Corner* fan[3] = {&corners[i == 1 ? 0 : i], &corners[i == 1 ? 1 : i + 1], &corners[i == 1 ? 2 : 0]};
        for (int j = 0; j < 3; ++j) {
            face.positions[j] = fan[j]->p;
            face.texcoords[j] = fan[j]->t;
            face.normals[j] = fan[j]->n;
        }
        faces.push_back(face);
    }
}

std::vector<Face_OBJ> MeshGroup_OBJ::valid_faces(const VertexPool_OBJ& pool) const {
    // Runs after the whole file is read, since a positive index may name an element that comes
    // later in the text. An empty texture-coordinate or normal list accepts any index because
    // build_mesh then does not read that list; positions have no such exception.
    const auto inside = [](std::uint32_t index, std::size_t size) { return index >= 1 && index <= size; };
    std::vector<Face_OBJ> kept;
    for (const Face_OBJ& face : faces) {
        bool ok = true;
        for (int j = 0; j < 3 && ok; ++j)
            ok = inside(face.positions[j], pool.positions.size()) &&
                 (pool.texcoords.empty() || inside(face.texcoords[j], pool.texcoords.size())) &&
                 (pool.normals.empty() || inside(face.normals[j], pool.normals.size()));
        if (ok)
            kept.push_back(face);
    }
    return kept;
}

MeshGroup_OBJ& MeshModelLoader_OBJ::open_group(Tables& tables, const std::string& name) {
    // An existing name gives back its group, so faces from separate stretches of the file collect
    // in one part. A group that the file itself calls "default" shares the entry of the leading
    // faces.
    MeshGroup_OBJ& group = tables.groups[name];
    group.name = name;
    return group;
}

void MeshModelLoader_OBJ::read_model(ModelDataStream_OBJ& data, Tables& tables) {
    std::istream& in = data.stream;
    std::string keyword;
    while (in >> keyword) {
        if (keyword == "mtllib") {
            std::string name;
            in >> name;
            // The name is checked as the file gives it, before the directory is put in front.
            const bool safe = OrvFS::is_safe_relative_path(name);
            std::shared_ptr<OrvFS::File> library =
                factory && safe ? factory->open_file(data.directory + name) : nullptr;
            if (library && library->data) {
                std::istringstream text(std::string(library->data, library->size));
                read_material_library(text, data.directory, tables);
            } else {
                report(tables.path, "material library " + name +
                                        (safe ? " cannot be opened" : " refused: the name could leave its folder"));
            }
        } else if (keyword == "usemtl") {
            std::string name;
            in >> name;
            auto found = tables.groups.find(name);
            if (found == tables.groups.end()) {
                MeshGroup_OBJ& group = open_group(tables, name);
                group.material = name;
                group.has_material = true;
                group.read(in, tables.pool);
            } else {
                // The material was used before, so its faces are added to the group already there.
                found->second.read(in, tables.pool);
            }
        } else if (keyword == "g") {
            std::string name;
            // The name is the rest of the line without its leading spaces, so it may contain
            // spaces or be empty.
            std::getline(in, name);
            name.erase(0, name.find_first_not_of(' ') == std::string::npos ? name.size() : name.find_first_not_of(' '));
            open_group(tables, name).read(in, tables.pool);
        } else if (keyword == "v") {
            // Reached only before the first group, as an open group reads its own vertices.
            // Stepping back one letter lets the default group's read see this "v" again.
            in.seekg(-1, std::ios::cur);
            open_group(tables, kDefaultGroup).read(in, tables.pool);
        } else {
            skip_line(in);
        }
    }
}

void MeshModelLoader_OBJ::read_material_library(std::istream& in, const std::string& directory, Tables& tables) {
    // Stays null until the first newmtl, so a map_Kd before it sets nothing. The pointer remains
    // valid while further materials are added, because std::map does not move its entries.
    Material_OBJ* current = nullptr;
    std::string keyword;
    while (in >> keyword) {
        if (keyword == "newmtl") {
            std::string name;
            in >> name;
            current = &tables.materials[name];
        } else if (keyword == "map_Kd") {
            std::string name;
            in >> name;
            const bool safe = OrvFS::is_safe_relative_path(name);
            // A resource that is not a Texture gives null here, and load then uses the white
            // texture.
            if (current && factory && safe)
                current->diffuse = dynamic_cast<Texture*>(factory->get_resource(directory + name));
            else if (current)
                current->diffuse = nullptr;  // a name that could leave its folder is missing
            if (!safe)
                report(tables.path, "texture " + name + " refused: the name could leave its folder");
        } else if (keyword == "map_Ks") {
            std::string ignored;
            in >> ignored;
        } else {
            skip_line(in);
        }
    }
}

// Takes only faces that passed valid_faces: the indices are reduced by 1 and used without a range
// check.
OrvRenderer::MeshConnector* MeshModelLoader_OBJ::build_mesh(const std::vector<Face_OBJ>& faces,
                                                            const VertexPool_OBJ& pool) const {
    OrvRenderer::MeshConnector* mesh = new_mesh();
    if (!mesh)
        return nullptr;
    const int count = static_cast<int>(faces.size() * 3);
    // All three arrays get the same length even when the file has no normals or texture
    // coordinates; those values then stay as the resize left them.
    auto* positions = static_cast<float*>(mesh->resize_positions(count));
    auto* normals = static_cast<float*>(mesh->resize_normals(count));
    auto* texcoords = static_cast<float*>(mesh->resize_texcoords(count));
    std::vector<std::uint32_t> indices;
    indices.reserve(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < faces.size(); ++i) {
        for (int j = 0; j < 3; ++j) {
            // Corners are not shared between faces: corner 1 of face 2 is vertex 7, with its
            // position at floats 21 to 23 and its texture coordinate at 14 and 15.
            const std::size_t v = i * 3 + static_cast<std::size_t>(j);
            const Vector3& p = pool.positions[faces[i].positions[j] - 1];
            positions[v * 3] = p.x;
            positions[v * 3 + 1] = p.y;
            positions[v * 3 + 2] = p.z;
            if (!pool.normals.empty()) {
                const Vector3& n = pool.normals[faces[i].normals[j] - 1];
                normals[v * 3] = n.x;
                normals[v * 3 + 1] = n.y;
                normals[v * 3 + 2] = n.z;
            }
            if (!pool.texcoords.empty()) {
                const auto& t = pool.texcoords[faces[i].texcoords[j] - 1];
                texcoords[v * 2] = t.first;
                texcoords[v * 2 + 1] = t.second;
            }
        }
        const auto base = static_cast<std::uint32_t>(i * 3);
        // Swapping the last two corners reverses the winding written in the file; face 1 gets the
        // indices 3, 5, 4.
        indices.insert(indices.end(), {base, base + 2, base + 1});
    }
    mesh->set_indices32(indices.data(), count);
    mesh->build_buffers();
    mesh->compute_bounds();
    return mesh;
}

std::shared_ptr<Resource> MeshModelLoader_OBJ::load(OrvFS::File& file, const ResourceOptions&) {
    std::shared_ptr<MeshModel> model = new_model();
    ModelDataStream_OBJ data;
    const char* path = file.owner ? file.owner->get_file_path(file.hash) : nullptr;
    Resource located;
    located.path = path ? path : "";
    // Library and texture names are appended to this directly, with no separator added.
    data.directory = located.get_directory();
    data.stream.str(file.data ? std::string(file.data, file.size) : std::string());
    Tables tables;
    tables.path = located.path;
    read_model(data, tables);
    // A normal end sets both the fail and the end bit; a bad number in mid-text, as in "v 1 x 3",
    // sets only fail. What was read before it is still built.
    if (data.stream.fail() && !data.stream.eof())
        report(tables.path, "reading ended early: a number that cannot be read");
    if (tables.pool.refused_faces)
        report(tables.path, std::to_string(tables.pool.refused_faces) +
                                " face lines refused: fewer than three corners, or a corner that is no index");

    if (tables.pool.positions.empty())
        return model;
    std::size_t dropped = 0;
    // The map is sorted, so parts come out in order of group name and not in file order.
    for (auto& [name, group] : tables.groups) {
        // The faces before any "g" or "usemtl", when there are any; "default"
        // alone is the model's one part even without.
        if (name == kDefaultGroup && group.faces.empty() && tables.groups.size() > 1)
            continue;
        const std::vector<Face_OBJ> faces = group.valid_faces(tables.pool);
        dropped += group.faces.size() - faces.size();
        group.mesh = build_mesh(faces, tables.pool);
        // A material named like the group wins over the one its usemtl names. For "g body" with
        // "usemtl red", "body" is looked up first, then "red".
        auto material = tables.materials.find(name);
        if (material == tables.materials.end())
            material = tables.materials.find(group.material);
        Texture* diffuse = material != tables.materials.end() ? material->second.diffuse : nullptr;
        if (!diffuse && factory)
            diffuse = dynamic_cast<Texture*>(factory->get_resource(kWhite));
        Renderable part;
        part.draw.mesh = group.mesh;
        part.draw.texture0 = diffuse ? diffuse->texture : nullptr;
        // Without a mesh the part is still added, with an empty index range.
        part.set_index_range(0, group.mesh ? static_cast<std::uint32_t>(group.mesh->get_count()) : 0);
        model->parts.push_back(part);
        if (group.mesh && std::find(model->meshes.begin(), model->meshes.end(), group.mesh) == model->meshes.end())
            model->meshes.push_back(group.mesh);
    }
    if (dropped)
        report(tables.path, std::to_string(dropped) +
                                " triangles dropped: a corner names a position, texture coordinate or normal the file "
                                "does not have");
    return model;
}

}  // namespace OrvEngine
