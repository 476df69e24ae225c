/*
 * Reads and writes a packed binary model file: a header, material records, mesh blocks with their
 * arrays, then part records. Reading runs in two passes: the first checks the counts, arrays and
 * indices against the file, the second makes meshes and parts, so a refused file adds nothing to
 * the model. The direct load reads into the model itself; the threaded one reads into a scratch
 * model on a worker and moves the result over in a completion step. Writing merges a model's
 * meshes into a single block.
 */
#include "resource/ModelLoader_Native.h"

#include "core/Holders.h"
#include "core/ThreadPool.h"
#include "resource/ConvertedFiles.h"
#include "resource/MeshModel.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvFS/PathCheck.h"
#include "OrvRenderer/MeshConnector.h"
#include "os/Report.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace OrvEngine {

namespace {

// Compared with major * 10 + minor: 0.7 gives 7 and is outdated, 0.8 gives 8 and is read, and
// higher versions pass too.
constexpr std::uint32_t kCurrentVersion = 8;

// One mesh block as the check pass found it: where its arrays start.
struct MeshLayout {
    // The offsets count from the start of the file. Zero means the flags leave that array out; no
    // array can start there, because the file header comes first.
    NativeModelMeshHeader header;
    std::size_t indices = 0, positions = 0, normals = 0, texcoords = 0, bytes = 0;
};

// A name that fills the whole field needs no terminating zero: strnlen stops at the field's end.
std::string name_of(const char (&field)[128]) { return std::string(field, strnlen(field, sizeof field)); }

void put_name(char (&field)[128], const std::string& name) {
    // At most 127 characters and the terminating zero.
    std::memset(field, 0, sizeof field);
    std::memcpy(field, name.data(), std::min<std::size_t>(name.size(), sizeof field - 1));
}

// A null resource or one of another class gives null, so the result of a failed request can be
// passed in unchecked.
OrvRenderer::TextureConnector* texture_of(Resource* resource) {
    auto* texture = dynamic_cast<Texture*>(resource);
    return texture ? texture->texture : nullptr;
}

// Copies the raw bytes of the object, so T has to be a plain record whose memory layout is the
// file layout.
template <class T>
void append(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

// On false the model's state tells why: Rejected for contents that do not fit together, Outdated
// for an older version. With build_now false the caller has to call build_buffers on the meshes
// afterwards.
bool ModelLoader_Native::read(MeshModel& model, const OrvFS::File& file, bool build_now) {
    const char* data = file.data;
    // A file without data counts as zero bytes long and is refused by the first size test.
    const std::uint64_t size = data ? file.size : 0;
    NativeModelHeader header;
    if (size < sizeof header) {
        model.state = ResourceState::Rejected;
        return false;
    }
    std::memcpy(&header, data, sizeof header);
    // Length and bytes must both match: the length test refuses a longer banner that merely begins
    // with kBanner.
    if (strnlen(header.banner, sizeof header.banner) != std::strlen(kBanner) ||
        std::memcmp(header.banner, kBanner, std::strlen(kBanner)) != 0) {
        model.state = ResourceState::Rejected;
        return false;
    }
    if (std::uint64_t(header.version_major) * 10 + header.version_minor < kCurrentVersion) {
        model.state = ResourceState::Outdated;
        return false;
    }

    // The check pass: nothing is made until every block is known to fit.
    std::uint64_t at = sizeof header;
    // Written as a subtraction because at + bytes could wrap, while size - bytes cannot once bytes
    // <= size. With size 100 and at 90, 10 bytes fit (90 <= 90) and 11 do not (90 > 89).
    const auto fits = [&](std::uint64_t bytes) { return bytes <= size && at <= size - bytes; };
    const std::uint64_t materials_at = at;
    // The count is widened first, so a large one cannot wrap to a small product where size_t has
    // 32 bits.
    if (!fits(std::uint64_t(header.material_count) * sizeof(NativeModelMaterial))) {
        model.state = ResourceState::Rejected;
        return false;
    }
    at += std::uint64_t(header.material_count) * sizeof(NativeModelMaterial);
    std::vector<MeshLayout> layouts;
    for (std::uint32_t m = 0; m < header.mesh_count; ++m) {
        MeshLayout layout;
        if (!fits(sizeof layout.header)) {
            model.state = ResourceState::Rejected;
            return false;
        }
        // Copied out rather than read in place, since the block may start at an offset that does
        // not suit the header's alignment.
        std::memcpy(&layout.header, data + at, sizeof layout.header);
        at += sizeof layout.header;
        const std::uint64_t vertices = layout.header.vertex_count;
        const std::uint32_t flags = layout.header.flags;
        // The arrays in file order with their sizes in bytes. Flag 0 marks the index array, which
        // is present in each block. Three indices and three vertices with all four flags take 12 +
        // 36 + 36 + 24 + 3 = 111 bytes.
        const struct {
            std::uint32_t flag;
            std::uint64_t bytes;
            std::size_t* into;
        } arrays[] = {{0, std::uint64_t(layout.header.index_count) * 4, &layout.indices},
                      {kMeshFlagPositions, vertices * 12, &layout.positions},
                      {kMeshFlagNormals, vertices * 12, &layout.normals},
                      {kMeshFlagTexcoords, vertices * 8, &layout.texcoords},
                      {kMeshFlagBytes, vertices, &layout.bytes}};
        for (const auto& array : arrays) {
            // An absent array takes no room in the file, so the position stays where it is.
            if (array.flag != 0 && !(flags & array.flag))
                continue;
            if (!fits(array.bytes)) {
                model.state = ResourceState::Rejected;
                return false;
            }
            *array.into = static_cast<std::size_t>(at);
            at += array.bytes;
        }
        // The index array is known to fit by now, so these reads stay inside the file. Each index
        // must be below the vertex count, which means a mesh without vertices passes only with no
        // indices.
        for (std::uint32_t i = 0; i < layout.header.index_count; ++i) {
            std::uint32_t index;
            std::memcpy(&index, data + layout.indices + std::size_t(i) * 4, 4);
            if (index >= layout.header.vertex_count) {
                model.state = ResourceState::Rejected;
                return false;
            }
        }
        layouts.push_back(layout);
    }
    if (!fits(std::uint64_t(header.part_count) * sizeof(NativeModelPart))) {
        model.state = ResourceState::Rejected;
        return false;
    }
    // Sized only after the fit test, so a wrong count cannot ask for more memory than the file has
    // bytes.
    std::vector<NativeModelPart> parts(header.part_count);
    // An empty vector may give a null pointer, which memcpy does not allow even for zero bytes.
    if (!parts.empty())
        std::memcpy(parts.data(), data + at, parts.size() * sizeof(NativeModelPart));
    for (const NativeModelPart& part : parts) {
        // The mesh test has to come first, as it guards the lookup in layouts. The sum is made in
        // 64 bits: first 4294967295 with count 2 gives 4294967297 and is refused, where 32 bits
        // would wrap to 1.
        if (part.mesh_index >= header.mesh_count ||
            std::uint64_t(part.first_index) + part.index_count > layouts[part.mesh_index].header.index_count) {
            model.state = ResourceState::Rejected;
            return false;
        }
    }

    // The fill pass.
    for (std::uint32_t i = 0; i < header.material_count; ++i) {
        NativeModelMaterial record;
        std::memcpy(&record, data + materials_at + std::size_t(i) * sizeof record, sizeof record);
        // The value is stored in 1024ths: 1536 reads back as 1.5.
        model.materials.push_back({static_cast<float>(record.value) * (1.0f / 1024.0f), name_of(record.texture),
                                   name_of(record.second_name), name_of(record.third_name)});
    }
    std::vector<OrvRenderer::MeshConnector*> meshes;
    for (const MeshLayout& layout : layouts) {
        OrvRenderer::MeshConnector* mesh = new_mesh();
        // Null meshes keep their place, so that a part's mesh_index still finds the right entry.
        meshes.push_back(mesh);
        if (!mesh)
            continue;
        const int vertices = static_cast<int>(layout.header.vertex_count);
        const std::uint32_t flags = layout.header.flags;
        if (flags & kMeshFlagPositions)
            mesh->append_positions(data + layout.positions, vertices);
        if (flags & kMeshFlagNormals)
            mesh->append_normals(data + layout.normals, vertices);
        if (flags & kMeshFlagTexcoords)
            mesh->append_texcoords(data + layout.texcoords, vertices);
        if (flags & kMeshFlagBytes)
            mesh->append_bytes(data + layout.bytes, vertices);
        // The file has no padding: an index array may start at any byte.
        std::vector<std::uint32_t> indices(layout.header.index_count);
        if (!indices.empty())
            std::memcpy(indices.data(), data + layout.indices, indices.size() * 4);
        mesh->set_indices32(indices.data(), static_cast<int>(indices.size()));
        // Left out on the worker, whose meshes get this call in the completion step; the bounds
        // are computed either way.
        if (build_now)
            mesh->build_buffers();
        mesh->compute_bounds();
    }

    const char* directory_text = file.owner ? file.owner->get_file_directory(file.hash) : nullptr;
    // Put in front of texture names as it is, with no separator added. Without an owner or a
    // directory it stays empty.
    const std::string directory = directory_text ? directory_text : "";
    const auto request = [&](const std::string& key) -> Resource* {
        return factory ? factory->get_resource(key, ResourceOptions()) : nullptr;
    };
    // Several parts may draw one mesh, but the model's list names it once.
    const auto add_part = [&](Renderable& part) {
        model.parts.push_back(part);
        if (part.draw.mesh && std::find(model.meshes.begin(), model.meshes.end(), part.draw.mesh) == model.meshes.end())
            model.meshes.push_back(part.draw.mesh);
    };
    for (const NativeModelPart& record : parts) {
        Renderable part;
        part.draw.mesh = meshes[record.mesh_index];
        Resource* texture = nullptr;
        Resource* effect = nullptr;
        // A part whose material index is out of range is still kept: it goes straight to the
        // stand-by textures below, with nothing reported.
        if (record.material_index < header.material_count) {
            part.material_index = static_cast<std::uint8_t>(record.material_index);
            const std::string& name = model.materials[record.material_index].texture;
            // A name that could leave its folder counts as missing.
            if (OrvFS::is_safe_relative_path(name))
                texture = request(directory + name);
            if (!texture)
                OrvOs::report(" >> MISSING TEXTURE: " + directory + name + "\n");
            const std::size_t dot = name.rfind('.');
            // For wood.png this asks for wood_effect.png in the same directory. The effect texture
            // is optional: a missing one is not reported, and a name without a dot asks for none.
            if (dot != std::string::npos && OrvFS::is_safe_relative_path(name))
                effect = request(directory + name.substr(0, dot) + "_effect" + name.substr(dot));
        }
        if (!texture)
            texture = request("gfx/other/white.png");
        if (!effect)
            effect = request("gfx/other/default_effect.png");
        part.draw.texture0 = texture_of(texture);
        part.draw.texture1 = texture_of(effect);
        part.set_index_range(record.first_index, record.index_count);
        add_part(part);
    }
    // A file with meshes but no part records still draws something: one part over the whole first
    // mesh. Any further meshes are drawn by no part and are released below.
    if (parts.empty() && !meshes.empty()) {
        Renderable part;
        part.draw.mesh = meshes.front();
        part.draw.texture0 = texture_of(request("textures/default_specular.png"));
        part.set_index_range(0, meshes.front() ? static_cast<std::uint32_t>(meshes.front()->get_count()) : 0);
        add_part(part);
    }
    // A mesh no part draws would belong to nobody.
    for (OrvRenderer::MeshConnector* mesh : meshes)
        if (mesh && std::find(model.meshes.begin(), model.meshes.end(), mesh) == model.meshes.end())
            mesh->release();
    return true;
}

bool ModelLoader_Native::load_into(Resource* resource, OrvFS::File& file, const ResourceOptions&) {
    auto* model = dynamic_cast<MeshModel*>(resource);
    if (!model)
        return false;
    if (!model->renderer)
        model->renderer = renderer;
    // Buffers are built within this call, so the model is ready to draw when it returns true.
    return read(*model, file, true);
}

// True means only that the work was queued; whether the file was good shows later in the model's
// state.
bool ModelLoader_Native::load_into_async(Resource* resource, OrvFS::File& file, const ResourceOptions&) {
    // The resource must be non-null. The shared pointer made here is captured by the completion
    // step and keeps the model alive until then.
    auto model = std::dynamic_pointer_cast<MeshModel>(resource->shared_from_this());
    if (!model)
        return false;
    if (!model->renderer)
        model->renderer = renderer;
    std::shared_ptr<OrvFS::File> held = hold_file(file);
    // A plain pointer, as is the loader the worker captures: both have to outlive the queued work.
    ResourceFactory* owner = factory;
    // The completion step never uses it, only holds it, so the renderer lives at least until the
    // meshes have been built there.
    std::shared_ptr<Renderer> keep_renderer = renderer;
    // The worker fills a model of its own: the one handed out may be shown
    // (its parts copied) on the main thread meanwhile.
    auto scratch = std::make_shared<MeshModel>();
    scratch->renderer = renderer;
    ThreadPool::instance()->add_task(
        [this, scratch, held] {
            // A stream open leaves the reading to the worker.
            if (held && !held->data && held->owner)
                held->owner->read(*held);
            if (held)
                read(*scratch, *held, false);
            else
                scratch->state = ResourceState::Rejected;
        },
        [model, scratch, held, owner, keep_renderer](const TaskResult&) mutable {
            // The worker drops read's return value, so the scratch state is what carries the
            // verdict. A state other than these two counts as success.
            const ResourceState verdict = scratch->state.load();
            if (verdict == ResourceState::Rejected || verdict == ResourceState::Outdated) {
                model->state = verdict;
            } else {
                for (OrvRenderer::MeshConnector* mesh : scratch->meshes)
                    mesh->build_buffers();
                model->materials = std::move(scratch->materials);
                model->parts = std::move(scratch->parts);
                // Parts and materials are replaced, but meshes are added, so those the model
                // already had stay on its list.
                model->meshes.insert(model->meshes.end(), scratch->meshes.begin(), scratch->meshes.end());
                // Emptied so that the meshes are on one model's list only when the scratch model
                // dies.
                scratch->meshes.clear();
            }
            held.reset();
            // Comes after the move, because users copy the model's parts when they rebuild. This
            // and finish_load run for a refused file as well, so the load is closed either way.
            model->notify_users();
            if (owner)
                owner->finish_load(model.get());
        });
    return true;
}

// Lays the meshes end to end in one block. With meshes of 8 and 4 vertices and 24 and 6 indices,
// the second starts at vertex 8 and index 24: its index 2 is written as 10, and its part starting
// at 0 is written as starting at 24.
std::string ModelLoader_Native::write(const MeshModel& model) {
    // The distinct meshes in the order the parts first use them.
    std::vector<OrvRenderer::MeshConnector*> meshes;
    for (const Renderable& part : model.parts)
        if (part.draw.mesh && std::find(meshes.begin(), meshes.end(), part.draw.mesh) == meshes.end())
            meshes.push_back(part.draw.mesh);
    // One block has one set of flags, so a stream is written for all meshes as soon as one mesh
    // has it.
    bool any_normals = false, any_texcoords = false, any_positions = false;
    for (OrvRenderer::MeshConnector* mesh : meshes) {
        any_positions |= mesh->get_positions() != nullptr;
        any_normals |= mesh->get_normals() != nullptr;
        any_texcoords |= mesh->get_texcoords() != nullptr;
    }

    std::vector<float> positions, normals, texcoords;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> offsets;
    std::uint32_t vertex_base = 0;
    for (OrvRenderer::MeshConnector* mesh : meshes) {
        const std::size_t n = static_cast<std::size_t>(std::max(mesh->get_vertex_count(), 0));
        // Streams a mesh lacks are padded with zeros when another mesh has
        // them, so every flagged stream holds vertex_count elements.
        const auto take = [n](std::vector<float>& into, const float* from, std::size_t width, bool wanted) {
            if (!wanted)
                return;
            if (from)
                into.insert(into.end(), from, from + n * width);
            else
                into.resize(into.size() + n * width, 0.0f);
        };
        take(positions, mesh->get_positions(), 3, any_positions);
        take(normals, mesh->get_normals(), 3, any_normals);
        take(texcoords, mesh->get_texcoords(), 2, any_texcoords);
        // Bytes need no such flag: each mesh adds its own or zeros, so the stream holds one byte
        // for each vertex.
        if (const std::uint8_t* b = mesh->get_bytes())
            bytes.insert(bytes.end(), b, b + n);
        else
            bytes.resize(bytes.size() + n, 0);
        // Taken before this mesh's indices are added, so it is the place where they begin.
        offsets.push_back(static_cast<std::uint32_t>(indices.size()));
        const int count = mesh->get_count();
        if (const void* data = mesh->get_index_data(); data && count > 0) {
            // Indices of both widths become 32-bit before the base is added, so a merged mesh may
            // pass 65535 vertices.
            for (int i = 0; i < count; ++i)
                indices.push_back((mesh->get_index_width() == 16 ? static_cast<const std::uint16_t*>(data)[i]
                                                                 : static_cast<const std::uint32_t*>(data)[i]) +
                                  vertex_base);
        }
        // Raised only after the indices are written, since they need the count of the vertices
        // before this mesh.
        vertex_base += static_cast<std::uint32_t>(n);
    }
    OrvOs::report("mesh vertices " + std::to_string(vertex_base) + "\n");
    OrvOs::report("mesh indices " + std::to_string(indices.size()) + "\n");

    // One part record for every part: a part spanning a material's first to
    // last range would take in (and draw twice) the indices between them.
    std::vector<NativeModelPart> records;
    for (const Renderable& part : model.parts) {
        if (!part.draw.mesh)
            continue;
        // The search cannot fail: the list was gathered from these same parts.
        const std::size_t mesh = std::find(meshes.begin(), meshes.end(), part.draw.mesh) - meshes.begin();
        const std::uint32_t first = offsets[mesh] + part.draw.first_index;
        OrvOs::report("subset: " + std::to_string(first) + " - " + std::to_string(part.draw.index_count) +
                      " * mesh offset: " + std::to_string(offsets[mesh]) + " - material " +
                      std::to_string(unsigned(part.material_index)) + "\n");
        // The mesh index is 0 because the file holds just the merged mesh.
        records.push_back({0, part.material_index, first, part.draw.index_count});
    }

    NativeModelHeader header{};
    std::memcpy(header.banner, kBanner, std::strlen(kBanner));
    header.version_major = 0;
    header.version_minor = kCurrentVersion;
    header.material_count = static_cast<std::uint32_t>(model.materials.size());
    // A model without meshes also gets its one block, with zero vertices and indices.
    header.mesh_count = 1;
    header.part_count = static_cast<std::uint32_t>(records.size());
    std::string out;
    append(out, header);
    for (const MeshModelMaterial& material : model.materials) {
        NativeModelMaterial record{};
        // Zero, negative and NaN values are stored as 0, as converting a negative float to
        // unsigned is undefined. The rest is cut to whole 1024ths: 0.3 becomes 307 and reads back
        // as about 0.2998.
        record.value = material.number > 0.0f ? static_cast<std::uint32_t>(material.number * 1024.0f) : 0u;
        put_name(record.texture, material.texture);
        put_name(record.second_name, material.second_name);
        put_name(record.third_name, material.third_name);
        append(out, record);
    }
    NativeModelMeshHeader mesh_header{};
    // The byte flag uses the same test as the append further down. The two must agree, or read
    // would look for the part records at the wrong offset.
    mesh_header.flags = 1u | (any_positions ? kMeshFlagPositions : 0u) | (any_normals ? kMeshFlagNormals : 0u) |
                        (any_texcoords ? kMeshFlagTexcoords : 0u) | (vertex_base > 0 ? kMeshFlagBytes : 0u);
    mesh_header.vertex_count = vertex_base;
    mesh_header.index_count = static_cast<std::uint32_t>(indices.size());
    append(out, mesh_header);
    // This order must match the arrays table in read, which finds each stream only by the sizes of
    // those before it. A stream no mesh has is an empty vector and adds nothing.
    out.append(reinterpret_cast<const char*>(indices.data()), indices.size() * 4);
    out.append(reinterpret_cast<const char*>(positions.data()), positions.size() * 4);
    out.append(reinterpret_cast<const char*>(normals.data()), normals.size() * 4);
    out.append(reinterpret_cast<const char*>(texcoords.data()), texcoords.size() * 4);
    if (vertex_base > 0)
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (const NativeModelPart& record : records)
        append(out, record);
    return out;
}

// False without a model, a factory or a file system; otherwise the answer is that of write_file.
bool ModelLoader_Native::save_converted(const std::string& name, Resource* resource) {
    auto* model = dynamic_cast<MeshModel*>(resource);
    if (!model || !factory || !factory->get_file_system())
        return false;
    return ConvertedFiles(*factory->get_file_system()).write_file(resource->path, name, write(*model));
}

}  // namespace OrvEngine
