// A generated OBJ of 200,000 triangles with normals and texture coordinates
// in 4 groups, loaded through the resource factory into a model with its GPU
// meshes (real file system on a temporary folder, a headless renderer),
// against Assimp's OBJ importer reading the same bytes without
// post-processing. The bytes are in the file system's cache for every load;
// the best of several rounds counts. Last line: "obj loader / assimp: <ratio>x".
#include "BenchQuick.h"
#include "TempFolder.h"

#include "core/Holders.h"
#include "resource/MeshModel.h"
#include "resource/MeshModelLoader_OBJ.h"
#include "resource/ResourceFactory.h"

#include "OrvFS/FileSystemInterface.h"

#include <assimp/scene.h>
#include <assimp/Importer.hpp>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTriangles = 200000;
constexpr int kGroups = 4;
const int kRounds = OrvBench::rounds(5, 1);

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A grid of quads (two triangles each), its vertex data first, then the
// faces split into groups as exporters write them.
std::string generated_obj() {
    const int quads = kTriangles / 2;
    // One row holds 317 quads, so the 100,000 quads fill 315 rows and 145 places of the next. A
    // smaller side would need more rows than the vertex grid has, and faces would name vertices
    // that don't exist.
    const int side = 317;  // 317 × 316 quads ≥ 100,000
    std::ostringstream out;
    out << "# generated\n";
    // Both bounds are inclusive because a row of 317 quads has 318 corners, which gives 318 × 318
    // = 101,124 positions.
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x)
            out << "v " << x * 0.5f << " " << ((x * 7 + y * 3) % 11) * 0.1f << " " << y * 0.5f << "\n";
    // Written in the same order as the positions, so one index serves both in a face.
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x)
            out << "vt " << x / float(side) << " " << y / float(side) << "\n";
    out << "vn 0 1 0\nvn 0 0.7071 0.7071\n";
    int written = 0;
    for (int g = 0; g < kGroups; ++g) {
        out << "g part" << g << "\nusemtl m" << g << "\n";
        // Must divide evenly, as 100,000 / 4 = 25,000 does, or the remainder would be dropped from
        // the file.
        const int count = quads / kGroups;
        // The counter runs on across groups: group 1 starts at quad 25,000, which is x 274, y 78.
        for (int q = 0; q < count; ++q, ++written) {
            const int x = written % side, y = written / side;
            // OBJ indices start at 1 and a vertex row is side + 1 long. Quad 0 gets a = 1, b = 2,
            // c = 320, d = 319.
            const int a = y * (side + 1) + x + 1, b = a + 1, c = a + side + 2, d = a + side + 1;
            // Neighbouring quads alternate between the two normals, so corners they share in
            // position differ in their index triple.
            const int n = 1 + (written & 1);
            out << "f " << a << "/" << a << "/" << n << " " << b << "/" << b << "/" << n << " " << c << "/" << c << "/"
                << n << "\n";
            out << "f " << a << "/" << a << "/" << n << " " << c << "/" << c << "/" << n << " " << d << "/" << d << "/"
                << n << "\n";
        }
    }
    return out.str();
}

}  // namespace

int main() {
    using namespace OrvEngine;
    // The final 0 keeps a value already set in the environment. This has to precede the renderer's
    // start to affect its shaders.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    OrvTestSupport::TempFolder folder("orv-obj-bench-");
    if (!folder.made())
        return 1;
    const std::string root = folder.string();
    std::filesystem::copy(std::string(ORV_SOURCE_DIR) + "/content/core/shaders", root + "/shaders");
    // copy_file does not create missing parent folders.
    std::filesystem::create_directories(root + "/gfx/other");
    std::filesystem::copy_file(std::string(ORV_SOURCE_DIR) + "/content/core/gfx/other/white.png",
                               root + "/gfx/other/white.png");
    const std::string text = generated_obj();
    auto files = std::make_shared<OrvFS::FileSystemInterface>();
    files->connector->mount(root.c_str(), "", true);
    auto renderer = std::make_shared<Renderer>(files.get());
    OrvRenderer::WindowDescription headless;
    if (!renderer->connector->initialize(&headless)) {
        std::printf("obj_load: no device\n");
        return 1;
    }
    ResourceFactory factory(files);
    factory.add_loader("obj", false, std::make_shared<MeshModelLoader_OBJ>(renderer));

    double loader_best = 1e9, assimp_best = 1e9;
    std::size_t parts = 0, indices = 0, assimp_faces = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string name = "grid" + std::to_string(round) + ".obj";
        // The temporary stream closes at the end of this statement, so the whole file is written
        // before it is mounted and opened. Each round uses a name the factory has not been asked
        // for before.
        std::ofstream(root + "/" + name, std::ios::binary) << text;
        files->connector->mount(root.c_str(), "", true);
        OrvFS::File warm = files->open(name, false);
        (void)warm;
        auto start = Clock::now();
        auto* model = dynamic_cast<MeshModel*>(factory.get_resource(name));
        auto end = Clock::now();
        loader_best = std::min(loader_best, seconds(start, end));
        if (model) {
            parts = model->parts.size();
            // Reset so that the sum covers one load, not all rounds.
            indices = 0;
            for (const Renderable& part : model->parts)
                indices += part.draw.index_count;
            // Freed only after its parts are counted, and outside the timed span.
            factory.free_resource(model);
        }
        std::filesystem::remove(root + "/" + name);

        // The importer owns the scene it returns, so it must outlive the face count below.
        Assimp::Importer importer;
        start = Clock::now();
        // Flags of 0 request no post-processing; the "obj" hint stands in for the file extension
        // that a memory buffer lacks.
        const aiScene* scene = importer.ReadFileFromMemory(text.data(), text.size(), 0, "obj");
        end = Clock::now();
        assimp_best = std::min(assimp_best, seconds(start, end));
        assimp_faces = 0;
        // A failed import returns null, which ends the loop at once and leaves 0 faces.
        for (unsigned m = 0; scene && m < scene->mNumMeshes; ++m)
            assimp_faces += scene->mMeshes[m]->mNumFaces;
    }
    std::printf("obj loader: %.1f ms, %zu parts, %zu indices; assimp: %.1f ms, %zu faces (%zu bytes)\n",
                loader_best * 1e3, parts, indices, assimp_best * 1e3, assimp_faces, text.size());
    // Below 1 means the engine's loader was faster, even with its file access and mesh creation
    // included.
    std::printf("obj loader / assimp: %.2fx\n", loader_best / assimp_best);
    folder.remove();
    return 0;
}
