// Importing the largest file of tests/fbx/files from memory into the FBX
// library's records (meshes split and baked, skeleton, sampled animation)
// against Assimp importing the same bytes from memory (triangulated, equal
// vertices joined, its own skeleton and animation). Prints the ratio.
#include "OrvFbx/SceneConnector.h"
#include "RatioReporter.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <assimp/Importer.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The static is filled on the first call, and both benchmarks call this before their timed loops,
// so disk reading is not measured and both parse the same bytes.
const std::string& file_bytes() {
    static const std::string bytes = [] {
        std::ifstream in(ORV_FBX_BENCH_FILE, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }();
    return bytes;
}

// Creating and deleting the scene are inside the timed loop, so the figure covers a whole import
// with its clean-up.
void BM_OrvAutodeskFBX(benchmark::State& state) {
    const std::string& bytes = file_bytes();
    for (auto _ : state) {
        OrvFbx::SceneConnector* scene = new_scene(nullptr);
        if (!scene->load_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "bench.fbx"))
            state.SkipWithError("import failed");
        OrvFbx::MeshData mesh;
        // Fetching a mesh and the frame count, and passing them to DoNotOptimize, makes the
        // results count as used.
        scene->get_model()->get_mesh(0, &mesh);
        benchmark::DoNotOptimize(mesh.vertex_count);
        benchmark::DoNotOptimize(scene->get_armature()->get_animation()->frame_count);
        delete_scene(scene);
    }
}
BENCHMARK(BM_OrvAutodeskFBX)->Unit(benchmark::kMillisecond);

void BM_Assimp(benchmark::State& state) {
    const std::string& bytes = file_bytes();
    for (auto _ : state) {
        // A new importer for each iteration: it owns the scene, and its destructor frees it within
        // the timed part, as delete_scene does on the other side.
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFileFromMemory(
            bytes.data(), bytes.size(), aiProcess_Triangulate | aiProcess_JoinIdenticalVertices, "fbx");
        if (!scene)
            state.SkipWithError("import failed");
        benchmark::DoNotOptimize(scene->mMeshes[0]->mNumVertices);
    }
}
BENCHMARK(BM_Assimp)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    OrvBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ratio;
    // Below 1.00x the FBX library is the faster one. The line is printed only when the reporter
    // could supply a ratio.
    if (reporter.ratio("BM_OrvAutodeskFBX", "BM_Assimp", ratio))
        std::printf("import: OrvAutodeskFBX / assimp = %.2fx\n", ratio);
    benchmark::Shutdown();
    return 0;
}
