// libFuzzer target over one of the engine's file loaders, chosen when it is
// built (ORV_FUZZ_FORMAT):
//   obj        a Wavefront OBJ file; the bytes after its first NUL are the
//              material library "lib.mtl" beside it
//   omodel     the engine's own model format
//   oarmature  the engine's own armature format
//   otexture   the engine's own texture format
// Each input goes through the loader as the engine calls it: a real file
// system over a scratch folder, a resource factory and a renderer without a
// device, as the Server has (meshes and textures keep their CPU side).
// With ORV_FUZZ_WRITE_SEEDS=<folder> it writes its seeds there (the loaders'
// test files, and files made the way their tests make them) and exits.
#include "core/Holders.h"
#include "resource/ArmatureLoader_Native.h"
#include "resource/MeshModel.h"
#include "resource/MeshModelLoader_OBJ.h"
#include "resource/ModelLoader_Native.h"
#include "resource/ResourceFactory.h"
#include "resource/TextureLoader_Native.h"

#include "OrvFS/FileSystemInterface.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifndef ORV_FUZZ_FORMAT
#error "ORV_FUZZ_FORMAT names the loader"
#endif

namespace {

using namespace OrvEngine;

// The format name steers the whole program at run time: it picks the seed maker in write_seeds,
// the loader class in Loaders, the name that loader is registered under, and the extension of the
// scratch file. A value outside the four known names makes write_seeds return 1 and the Loaders
// constructor abort.
const std::string kFormat = ORV_FUZZ_FORMAT;

// Truncation matters because the same scratch files are rewritten for each input: a short input
// must not keep the tail of a longer one. The stream closes on return, so the bytes are out before
// the loader opens the file.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The stream buffer iterator copies raw bytes without skipping whitespace. A file that can't be
// opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Appends the object's bytes as they lie in memory, so the struct layout and the machine's byte
// order are the file layout. T has to be trivially copyable; callers zero their records first with
// {} so that unset fields are written as zeros.
template <class T>
void put(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// ---- seeds -------------------------------------------------------------------------------

// The OBJ loader's fixtures with their libraries, and the kinds of text its
// tests write (groups, materials, negative indices, polygons).
std::vector<std::string> obj_seeds() {
    std::vector<std::string> seeds;
    const std::filesystem::path fixtures = ORV_FUZZ_FIXTURES;
    for (const char* name : {"box", "made"}) {
        std::string obj = read_file(fixtures / (std::string(name) + ".obj"));
        const std::string library = std::string("mtllib ") + name + ".mtl";
        // The fixture names its own library, but run() puts the library at lib.mtl, so the
        // reference is renamed to match. Without a match the text stays as it is.
        const std::size_t at = obj.find(library);
        if (at != std::string::npos)
            obj.replace(at, library.size(), "mtllib lib.mtl");
        // The NUL is the separator that run() splits on: geometry before it, library text after
        // it.
        seeds.push_back(obj + '\0' + read_file(fixtures / (std::string(name) + ".mtl")));
    }
    // The NUL is built as a one-character string because a literal starting with \0 would convert
    // to an empty string and lose the library.
    const std::string library = std::string(1, '\0') + "newmtl A\nmap_Kd a.png\nnewmtl B\nmap_Kd b.png\nmap_Ks b.png\n";
    const std::string vertices =
        "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\n";
    seeds.push_back(vertices + "g one\nusemtl A\nf 1/1/1 2/2/1 3/3/1\ng two\nusemtl B\nf 1 2 3 4\n" + library);
    // Negative indices count back from the latest element: with four positions, three texture
    // coordinates and one normal, -1/-1/-1 means 4/3/1. The face after them leaves out texture
    // coordinates, and the last one uses a material the library lacks.
    seeds.push_back(vertices + "f -1/-1/-1 -2/-2/-1 -3/-3/-1\nf 1//1 2//1 3//1\nusemtl missing\nf 4 3 2\n" + library);
    // No NUL here, so run() pairs this text with an empty library. It ends in a nameless group, a
    // face with two corners and one whose indices are not numbers.
    seeds.push_back("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\ng\nf 1 2\nf x y z\n");
    return seeds;
}

// One mesh to be written by model_file: positions holds three floats per vertex, and flags decides
// which optional blocks follow them in the file.
struct MeshBlock {
    std::vector<std::uint32_t> indices;
    std::vector<float> positions;
    std::uint32_t flags = 1 | ModelLoader_Native::kMeshFlagPositions;
};

// Writes the header, the materials, each mesh with its blocks, then the parts. The header's counts
// come from the vectors themselves, so they agree with what follows.
std::string model_file(const std::vector<MeshBlock>& meshes, const std::vector<NativeModelPart>& parts,
                       const std::vector<std::string>& textures) {
    NativeModelHeader header{};
    std::memcpy(header.banner, ModelLoader_Native::kBanner, std::strlen(ModelLoader_Native::kBanner));
    header.version_minor = 8;
    header.material_count = static_cast<std::uint32_t>(textures.size());
    header.mesh_count = static_cast<std::uint32_t>(meshes.size());
    header.part_count = static_cast<std::uint32_t>(parts.size());
    std::string out;
    put(out, header);
    for (const std::string& texture : textures) {
        NativeModelMaterial material{};
        material.value = 1024;
        // A name is cut at 127 bytes. An empty one copies nothing and leaves the field zeroed.
        std::memcpy(material.texture, texture.data(), std::min<std::size_t>(texture.size(), 127));
        put(out, material);
    }
    for (const MeshBlock& mesh : meshes) {
        // Three floats make a vertex: the 9 floats of the triangle seed give 3, the 12 of the full
        // one give 4.
        const auto vertices = static_cast<std::uint32_t>(mesh.positions.size() / 3);
        put(out, NativeModelMeshHeader{mesh.flags, vertices, static_cast<std::uint32_t>(mesh.indices.size()), 0});
        out.append(reinterpret_cast<const char*>(mesh.indices.data()), mesh.indices.size() * 4);
        out.append(reinterpret_cast<const char*>(mesh.positions.data()), mesh.positions.size() * 4);
        // Positions double as filler for the normals, which take the same three floats per vertex.
        // The optional blocks have to stay in this order: normals, texture coordinates, bytes.
        if (mesh.flags & ModelLoader_Native::kMeshFlagNormals)
            out.append(reinterpret_cast<const char*>(mesh.positions.data()), mesh.positions.size() * 4);
        // Two floats per vertex, taken from the front of the positions: 4 vertices use 32 of their
        // 48 bytes, so the read stays inside the vector.
        if (mesh.flags & ModelLoader_Native::kMeshFlagTexcoords)
            out.append(reinterpret_cast<const char*>(mesh.positions.data()), vertices * 8);
        if (mesh.flags & ModelLoader_Native::kMeshFlagBytes)
            out.append(std::string(vertices * 4, '\1'));
    }
    for (const NativeModelPart& part : parts)
        put(out, part);
    return out;
}

std::vector<std::string> omodel_seeds() {
    const MeshBlock triangle{{0, 1, 2}, {0, 0, 0, 1, 0, 0, 0, 1, 0}};
    MeshBlock full{{0, 1, 2, 2, 1, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}};
    full.flags |= ModelLoader_Native::kMeshFlagNormals | ModelLoader_Native::kMeshFlagTexcoords |
                  ModelLoader_Native::kMeshFlagBytes;
    // The seeds differ in shape: a bare mesh without parts or materials, two meshes with three
    // parts and two materials, and a mesh whose only material has an empty texture name.
    return {
        model_file({triangle}, {}, {}),
        model_file({triangle, full}, {{0, 0, 0, 3}, {1, 1, 0, 6}, {1, 0, 3, 3}}, {"a.png", "textures/b.png"}),
        model_file({full}, {{0, 0, 0, 6}}, {""}),
    };
}

// Writes the header, one joint per parent, the names, then frames * per_frame key transforms. The
// joint count comes from parents alone, so callers pass exactly one name for each parent.
std::string armature_file(const std::vector<std::int32_t>& parents, const std::vector<std::string>& names,
                          std::uint32_t flags, std::uint32_t frames, std::uint32_t per_frame) {
    NativeArmatureHeader header{};
    std::memcpy(header.banner, ArmatureLoader_Native::kBanner, std::strlen(ArmatureLoader_Native::kBanner));
    header.version_minor = 1;
    header.flags = flags;
    header.joint_count = static_cast<std::uint32_t>(parents.size());
    header.frame_count = frames;
    header.key_joint_count = per_frame;
    NativeArmatureTransform identity{};
    // Steps of five hit the diagonal of a 4x4 matrix: elements 0, 5, 10 and 15.
    for (int i = 0; i < 4; ++i)
        identity.matrix[i * 5] = 1;
    identity.scale[0] = identity.scale[1] = identity.scale[2] = 1;
    identity.rotation[3] = 1;
    std::string out;
    put(out, header);
    for (std::size_t i = 0; i < parents.size(); ++i) {
        NativeArmatureJoint joint{parents[i], 0, identity, identity, identity};
        // Only the local transform is moved, by the joint's index, so joint 3 gets 3 while its
        // other two transforms stay identity.
        joint.local.translation[1] = static_cast<float>(i);
        put(out, joint);
    }
    for (const std::string& name : names) {
        NativeArmatureName record{};
        std::memcpy(record.name, name.data(), std::min<std::size_t>(name.size(), 63));
        put(out, record);
    }
    // The last seed has 3 frames of 4 keys, so 12 transforms; with no frames nothing is written.
    for (std::uint32_t k = 0; k < frames * per_frame; ++k)
        put(out, identity);
    return out;
}

std::vector<std::string> oarmature_seeds() {
    return {
        armature_file({-1}, {"$root"}, 0, 0, 0),
        armature_file({-1, 0}, {"$root", "hip"}, 1, 1, 1),
        armature_file({-1, 0, 1, 1}, {"$root", "hip", "left", "right"}, 1, 3, 4),
    };
}

// Four 32-bit values and then four bytes per pixel: a 4 by 3 texture is 16 + 48 = 64 bytes.
std::string texture_file(std::uint32_t width, std::uint32_t height) {
    std::string out;
    for (std::uint32_t value : {TextureLoader_Native::kMagic, width, height, 32u})
        put(out, value);
    // The cast keeps the low byte, so the pattern wraps: byte 7 is 259, stored as 3.
    for (std::uint32_t i = 0; i < width * height * 4; ++i)
        out.push_back(static_cast<char>(i * 37));
    return out;
}

std::vector<std::string> otexture_seeds() { return {texture_file(1, 1), texture_file(4, 3), texture_file(17, 9)}; }

// The folder must already exist, since write_file creates none. The result becomes the exit code:
// 1 when the format yields no seeds.
int write_seeds(const char* folder) {
    std::vector<std::string> seeds;
    if (kFormat == "obj")
        seeds = obj_seeds();
    else if (kFormat == "omodel")
        seeds = omodel_seeds();
    else if (kFormat == "oarmature")
        seeds = oarmature_seeds();
    else if (kFormat == "otexture")
        seeds = otexture_seeds();
    int n = 0;
    for (const std::string& seed : seeds)
        write_file(std::filesystem::path(folder) / ("seed" + std::to_string(++n)), seed);
    return n > 0 ? 0 : 1;
}

// ---- the loaders -------------------------------------------------------------------------

// Made once: the file system over a scratch folder, the factory and the one
// loader, registered as the engine registers it.
struct Loaders {
    std::filesystem::path root;
    std::shared_ptr<OrvFS::FileSystemInterface> fs;
    std::shared_ptr<Renderer> renderer;
    std::unique_ptr<ResourceFactory> factory;
    std::shared_ptr<ResourceLoader> loader;

    Loaders() {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/orv_fuzz_loader_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made)
            std::abort();
        root = made;
        // Made once here because run() writes under m and write_file creates no folders.
        std::filesystem::create_directories(root / "m");
        fs = std::make_shared<OrvFS::FileSystemInterface>();
        fs->connector->initialize();
        // The renderer gets a plain pointer to the file system, so fs has to outlive it; the
        // destructor keeps to that order.
        renderer = std::make_shared<Renderer>(fs.get());
        factory = std::make_unique<ResourceFactory>(fs);
        factory->set_log_sink([](const std::string&) {});
        if (kFormat == "obj")
            loader = std::make_shared<MeshModelLoader_OBJ>(renderer);
        else if (kFormat == "omodel")
            loader = std::make_shared<ModelLoader_Native>(renderer);
        else if (kFormat == "oarmature")
            loader = std::make_shared<ArmatureLoader_Native>();
        else if (kFormat == "otexture")
            loader = std::make_shared<TextureLoader_Native>(renderer);
        // A null loader means that no format name matched. Stopping here keeps the fuzzer from
        // running on without exercising a loader.
        if (!loader || !factory->add_loader(kFormat, false, loader))
            std::abort();
    }
    // Users go before what they use, with the file system last, and the folder is removed only
    // once all are released. The error code overload keeps a failed removal from throwing out of
    // the destructor.
    ~Loaders() {
        loader.reset();
        factory.reset();
        renderer.reset();
        fs.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    void run(const std::uint8_t* data, std::size_t size) {
        std::string bytes(reinterpret_cast<const char*>(data), size);
        const std::string path = "m/input." + kFormat;
        if (kFormat == "obj") {
            // Only the first NUL splits: "f 1 2 3", NUL, "newmtl A" gives a 7-byte OBJ file and an
            // 8-byte library. Later NULs stay in the library.
            const std::size_t nul = bytes.find('\0');
            // Written even when there is no NUL, so that the library of an earlier input can't
            // carry over and make a result depend on run order. It also has to come before the
            // resize, which drops these bytes.
            write_file(root / "m/lib.mtl", nul == std::string::npos ? std::string() : bytes.substr(nul + 1));
            if (nul != std::string::npos)
                bytes.resize(nul);
        }
        write_file(root / path, bytes);
        fs->connector->mount(root.c_str(), "", true);
        OrvFS::File file = fs->open(path, false);
        if (file.hash != 0) {
            // Loaders work in one of two ways: filling a resource made beforehand, or returning
            // one they make. Asking the loader keeps the call in the form it expects. Results are
            // ignored, as refusing a malformed input is a normal outcome.
            if (loader->creates_resource_first()) {
                std::shared_ptr<Resource> resource = loader->create_resource();
                if (resource)
                    loader->load_into(resource.get(), file, ResourceOptions());
            } else {
                std::shared_ptr<Resource> resource = loader->load(file, ResourceOptions());
                (void)resource;
            }
        }
        // The file cache lets a transient buffer go at its second tick.
        fs->connector->update_cache();
        fs->connector->update_cache();
    }
};

}  // namespace

// With ORV_FUZZ_WRITE_SEEDS set, writes the seeds there and ends.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // libFuzzer calls this before the first input, so writing seeds exits before the scratch
    // folder or a loader exists. An empty variable counts as unset.
    const char* folder = std::getenv("ORV_FUZZ_WRITE_SEEDS");
    if (folder && *folder)
        std::exit(write_seeds(folder));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and kept for the rest, so the file system, factory and loader carry
    // their state from one input to the next.
    static Loaders loaders;
    loaders.run(data, size);
    return 0;
}
