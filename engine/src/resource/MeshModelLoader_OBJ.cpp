#include "resource/MeshModelLoader_OBJ.h"

#include "resource/MeshModel.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"

#include "OrvFS/FileSystemConnector.h"
#include "OrvFS/PathCheck.h"
#include "OrvRenderer/MeshConnector.h"

#include <algorithm>
#include <cstring>

namespace OrvEngine {

namespace {

constexpr std::streamsize kLineLimit = 1000;
constexpr int kMaxCorners = 32;
constexpr const char* kDefaultGroup = "default";
constexpr const char* kWhite = "gfx/other/white.png";

void skip_line(std::istream& in) { in.ignore(kLineLimit, '\n'); }

bool is_line_end(int c) { return c == '\n' || c == '\r' || c == std::char_traits<char>::eof(); }

}  // namespace

void MeshGroup_OBJ::read(std::istream& in) {
    std::string keyword;
    while (in >> keyword) {
        if (keyword == "v") {
            Vector3 p;
            if (!(in >> p.x >> p.y >> p.z))
                return;
            positions.push_back(p);
            skip_line(in);
        } else if (keyword == "vn") {
            Vector3 n;
            if (!(in >> n.x >> n.y >> n.z))
                return;
            normals.push_back(n);
            skip_line(in);
        } else if (keyword == "vt") {
            float u = 0, v = 0;
            if (!(in >> u >> v))
                return;
            texcoords.emplace_back(u, v);
            skip_line(in);
        } else if (keyword == "f") {
            read_face(in);
        } else if (keyword == "g") {
            in.seekg(-1, std::ios::cur);
            return;
        } else if (keyword == "usemtl") {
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

void MeshGroup_OBJ::read_face(std::istream& in) {
    std::uint32_t p[kMaxCorners], t[kMaxCorners], n[kMaxCorners];
    int corners = 0;
    bool complete = false;
    while (corners < kMaxCorners && !complete) {
        t[corners] = n[corners] = 1;
        if (!(in >> p[corners]))
            return;  // the reading ends
        int slashes = 0;
        while (slashes < 3 && in.peek() == '/') {
            in.get();
            ++slashes;
        }
        if (slashes == 1) {
            if (!(in >> t[corners]))
                return;
            if (in.peek() == '/') {
                in.get();
                if (!(in >> n[corners]))
                    return;
            }
        } else if (slashes == 2) {
            if (!(in >> n[corners]))
                return;
        }
        ++corners;
        for (int look = 0; look < 4; ++look) {
            const int c = in.peek();
            if (c != ' ') {
                // The end of the text ends the last line too.
                complete = is_line_end(c);
                break;
            }
            in.get();
            const int after = in.peek();
            if (is_line_end(after)) {
                complete = true;
                break;
            }
            if (after != ' ') {
                in.unget();
                break;
            }
        }
    }
    in.clear(in.rdstate() & ~std::ios::failbit);  // a peek at the end is no failed read
    if (complete && (corners == 3 || corners == 4)) {
        const int order[2][3] = {{0, 1, 2}, {2, 3, 0}};
        for (int f = 0; f < (corners == 4 ? 2 : 1); ++f) {
            Face_OBJ face;
            for (int j = 0; j < 3; ++j) {
                face.positions[j] = p[order[f][j]];
                face.texcoords[j] = t[order[f][j]];
                face.normals[j] = n[order[f][j]];
            }
            faces.push_back(face);
        }
    }
    skip_line(in);
}

std::vector<Face_OBJ> MeshGroup_OBJ::valid_faces(const MeshGroup_OBJ& vertices) const {
    const auto inside = [](std::uint32_t index, std::size_t size) { return index >= 1 && index <= size; };
    std::vector<Face_OBJ> kept;
    for (const Face_OBJ& face : faces) {
        bool ok = true;
        for (int j = 0; j < 3 && ok; ++j)
            ok = inside(face.positions[j], vertices.positions.size()) &&
                 (vertices.texcoords.empty() || inside(face.texcoords[j], vertices.texcoords.size())) &&
                 (vertices.normals.empty() || inside(face.normals[j], vertices.normals.size()));
        if (ok)
            kept.push_back(face);
    }
    return kept;
}

MeshGroup_OBJ& MeshModelLoader_OBJ::open_group(Tables& tables, const std::string& name) {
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
            std::shared_ptr<OrvFS::File> library =
                factory && OrvFS::is_safe_relative_path(name) ? factory->open_file(data.directory + name) : nullptr;
            if (library && library->data) {
                std::istringstream text(std::string(library->data, library->size));
                read_material_library(text, data.directory, tables);
            }
        } else if (keyword == "usemtl") {
            std::string name;
            in >> name;
            auto found = tables.groups.find(name);
            if (found == tables.groups.end()) {
                MeshGroup_OBJ& group = open_group(tables, name);
                group.material = name;
                group.has_material = true;
                group.read(in);
            } else {
                found->second.read(in);
            }
        } else if (keyword == "g") {
            std::string name;
            std::getline(in, name);
            name.erase(0, name.find_first_not_of(' ') == std::string::npos ? name.size() : name.find_first_not_of(' '));
            open_group(tables, name).read(in);
        } else if (keyword == "v") {
            in.seekg(-1, std::ios::cur);
            open_group(tables, kDefaultGroup).read(in);
        } else {
            skip_line(in);
        }
    }
}

void MeshModelLoader_OBJ::read_material_library(std::istream& in, const std::string& directory, Tables& tables) {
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
            if (current && factory && OrvFS::is_safe_relative_path(name))
                current->diffuse = dynamic_cast<Texture*>(factory->get_resource(directory + name));
            else if (current)
                current->diffuse = nullptr;  // a name that could leave its folder is missing
        } else if (keyword == "map_Ks") {
            std::string ignored;
            in >> ignored;
        } else {
            skip_line(in);
        }
    }
}

OrvRenderer::MeshConnector* MeshModelLoader_OBJ::build_mesh(const MeshGroup_OBJ& group,
                                                            const MeshGroup_OBJ& vertices) const {
    OrvRenderer::MeshConnector* mesh = new_mesh();
    if (!mesh)
        return nullptr;
    const std::vector<Face_OBJ> faces = group.valid_faces(vertices);
    const int count = static_cast<int>(faces.size() * 3);
    auto* positions = static_cast<float*>(mesh->resize_positions(count));
    auto* normals = static_cast<float*>(mesh->resize_normals(count));
    auto* texcoords = static_cast<float*>(mesh->resize_texcoords(count));
    std::vector<std::uint32_t> indices;
    indices.reserve(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < faces.size(); ++i) {
        for (int j = 0; j < 3; ++j) {
            const std::size_t v = i * 3 + static_cast<std::size_t>(j);
            const Vector3& p = vertices.positions[faces[i].positions[j] - 1];
            positions[v * 3] = p.x;
            positions[v * 3 + 1] = p.y;
            positions[v * 3 + 2] = p.z;
            if (!vertices.normals.empty()) {
                const Vector3& n = vertices.normals[faces[i].normals[j] - 1];
                normals[v * 3] = n.x;
                normals[v * 3 + 1] = n.y;
                normals[v * 3 + 2] = n.z;
            }
            if (!vertices.texcoords.empty()) {
                const auto& t = vertices.texcoords[faces[i].texcoords[j] - 1];
                texcoords[v * 2] = t.first;
                texcoords[v * 2 + 1] = t.second;
            }
        }
        const auto base = static_cast<std::uint32_t>(i * 3);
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
    data.directory = located.get_directory();
    data.stream.str(file.data ? std::string(file.data, file.size) : std::string());
    Tables tables;
    read_model(data, tables);

    const MeshGroup_OBJ* vertices = nullptr;
    const bool named_default = tables.groups.count(kDefaultGroup) != 0;
    if (named_default) {
        vertices = &tables.groups[kDefaultGroup];
    } else {
        for (const auto& [name, group] : tables.groups)
            if (!group.positions.empty()) {
                vertices = &group;
                break;
            }
    }
    if (!vertices)
        return model;
    // "default" is drawn only when it is all there is.
    const bool draw_default = named_default && tables.groups.size() == 1;
    for (auto& [name, group] : tables.groups) {
        if (named_default && name == kDefaultGroup && !draw_default)
            continue;
        group.mesh = build_mesh(group, *vertices);
        auto material = tables.materials.find(name);
        if (material == tables.materials.end())
            material = tables.materials.find(group.material);
        Texture* diffuse = material != tables.materials.end() ? material->second.diffuse : nullptr;
        if (!diffuse && factory)
            diffuse = dynamic_cast<Texture*>(factory->get_resource(kWhite));
        Renderable part;
        part.draw.mesh = group.mesh;
        part.draw.texture0 = diffuse ? diffuse->texture : nullptr;
        part.set_index_range(0, group.mesh ? static_cast<std::uint32_t>(group.mesh->get_count()) : 0);
        model->parts.push_back(part);
        if (group.mesh && std::find(model->meshes.begin(), model->meshes.end(), group.mesh) == model->meshes.end())
            model->meshes.push_back(group.mesh);
    }
    return model;
}

}  // namespace OrvEngine
