// Files written by other tools: orvfbx prints the counts the library answers
// for each, against the values kept here; the tree of a skeleton file.
#include "FbxTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// Runs the tool through a shell, so several arguments can be joined with spaces. Joining the error
// stream to the output lets the tests see messages as well as counts. The exit status is not
// passed on.
std::string run(const std::string& arguments) {
    const std::string command = std::string(ORV_PRODUCTION_DIR) + "/orvfbx " + arguments + " 2>&1";
    // The pointer closes the pipe with pclose, which also waits for the tool to end. If popen
    // fails the pointer is null, the deleter is not called, and the result is an empty string.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    // fgets hands out at most 4095 characters at a time, so a longer line arrives in pieces that
    // are simply joined again.
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    return out;
}

// The whole output is compared, final newline included, so a warning printed next to the right
// counts also fails the test.
TEST(FbxFiles, CountsOfEveryFileMatchTheGoldenValues) {
    // Indices come in threes: 36 of them are 12 triangles in both box files, although one has 24
    // vertices and the other 8. Files without a skeleton must report 0 bones and 0 frames.
    const std::pair<const char*, const char*> golden[] = {
        {"animation_with_skeleton.fbx", "meshes 1 vertices 1338 indices 6336 materials 1 bones 16 frames 20"},
        {"huesitos.fbx", "meshes 1 vertices 128 indices 360 materials 1 bones 11 frames 39"},
        {"spider.fbx", "meshes 19 vertices 1007 indices 4104 materials 4 bones 0 frames 0"},
        {"box.fbx", "meshes 1 vertices 24 indices 36 materials 1 bones 0 frames 0"},
        {"box_compressed_7500.fbx", "meshes 1 vertices 8 indices 36 materials 0 bones 0 frames 0"},
        {"cubes_with_names.fbx", "meshes 4 vertices 372 indices 1260 materials 2 bones 0 frames 0"},
    };
    for (const auto& [file, counts] : golden)
        EXPECT_EQ(run(FbxTest::files_dir() + file), std::string(counts) + "\n") << file;
}

TEST(FbxFiles, TreeShowsTheNodeWalk) {
    const std::string tree = run("--tree " + FbxTest::files_dir() + "huesitos.fbx");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test and the rest of the tree is free to differ. Each level is indented by two more spaces.
    EXPECT_EQ(tree.rfind(" \"RootNode\"\n  Null \"Armature\"\n    LimbNode \"Bone\"\n", 0), 0u) << tree;
}

TEST(FbxFiles, ToolReportsAFileItCannotRead) {
    // No such file exists, so the message must name the path as it was given. The second call
    // passes no arguments and looks only for the word "usage".
    EXPECT_EQ(run("/nonexistent.fbx"), "fbx: /nonexistent.fbx: cannot open the file\n");
    EXPECT_NE(run("").find("usage"), std::string::npos);
}

TEST(FbxFiles, SkinnedFileGivesBoneNamesAndAnimatedRoot) {
    FbxTest::Loaded l(FbxTest::read_bytes(FbxTest::files_dir() + "huesitos.fbx"));
    ASSERT_TRUE(l.ok);
    const auto& s = l.skeleton();
    ASSERT_EQ(s.bone_count, 11u);
    // The node is called "Bone" in the tree of the same file, so names are put in lower case on
    // the way. Its parent there is a Null node, which is not a bone, hence -1.
    EXPECT_STREQ(s.bones[0].name, "bone");
    EXPECT_EQ(s.bones[0].parent, -1);
    EXPECT_EQ(s.bones[1].parent, 0);
    // Every sampled matrix is a finite rigid transform.
    const auto& a = l.animation();
    // The matrices lie one after another, 16 floats each, with all bones of a frame together. This
    // file has 39 frames of 11 bones, so k runs over 429 matrices.
    for (std::uint32_t k = 0; k < a.frame_count * a.bone_count; ++k) {
        const float* m = a.matrices + 16 * k;
        for (int i = 0; i < 16; ++i)
            ASSERT_TRUE(std::isfinite(m[i]));
        EXPECT_FLOAT_EQ(m[15], 1.f);
    }
}

// Every mesh vertex of a loaded file, in the library's space.
struct Extent {
    // The bounds start inside out, so the first vertex sets both of them. A scene without vertices
    // keeps min above max.
    float min[3] = {1e30f, 1e30f, 1e30f};
    float max[3] = {-1e30f, -1e30f, -1e30f};
};

Extent extent_of(const FbxTest::Loaded& l) {
    Extent e;
    for (std::uint32_t i = 0; i < l.scene->get_model()->get_mesh_count(); ++i) {
        const OrvFbx::MeshData m = l.mesh(i);
        for (std::uint32_t v = 0; v < m.vertex_count; ++v)
            for (int k = 0; k < 3; ++k) {
                e.min[k] = std::min(e.min[k], m.positions[3 * v + k]);
                e.max[k] = std::max(e.max[k], m.positions[3 * v + k]);
            }
    }
    return e;
}

// box.fbx holds a cube of 200 units whose node scales, turns and moves it by
// its geometric transform. `assimp export box.fbx box.obj` (assimp-utils 5.2)
// puts it at x -0.2261 .. 0.2845, y -0.1619 .. 0.2443, z -0.0646 .. 0.4647;
// here z is mirrored.
TEST(FbxFiles, ABoxWithAGeometricTransformStandsWhereOtherReadersPutIt) {
    FbxTest::Loaded l(FbxTest::read_bytes(FbxTest::files_dir() + "box.fbx"));
    ASSERT_TRUE(l.ok);
    const Extent e = extent_of(l);
    // Mirroring z changes the sign and swaps the ends: the other reader's -0.0646 .. 0.4647
    // becomes -0.4647 .. 0.0646. The x and y ranges stay as they are.
    const float min[3] = {-0.226096f, -0.161864f, -0.464660f}, max[3] = {0.284462f, 0.244348f, 0.064646f};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(e.min[k], min[k], 1e-4f) << k;
        EXPECT_NEAR(e.max[k], max[k], 1e-4f) << k;
    }
}

}  // namespace

#if ORV_HAVE_ASSIMP
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/Importer.hpp>

namespace {

// An independent reader of the same files: the triangle totals must agree.
TEST(FbxFiles, TriangleTotalsAgreeWithAssimp) {
    for (const char* file : {"animation_with_skeleton.fbx", "huesitos.fbx", "spider.fbx", "box.fbx",
                             "box_compressed_7500.fbx", "cubes_with_names.fbx"}) {
        const std::string bytes = FbxTest::read_bytes(FbxTest::files_dir() + file);
        Assimp::Importer importer;
        // The importer owns the scene, so it has to live until the counting is done. Bytes in
        // memory have no file extension, so the hint "fbx" tells it which format to expect.
        const aiScene* scene = importer.ReadFileFromMemory(bytes.data(), bytes.size(), aiProcess_Triangulate, "fbx");
        ASSERT_TRUE(scene) << file;
        std::uint64_t theirs = 0;
        for (unsigned m = 0; m < scene->mNumMeshes; ++m)
            for (unsigned f = 0; f < scene->mMeshes[m]->mNumFaces; ++f)
                theirs += scene->mMeshes[m]->mFaces[f].mNumIndices == 3;
        FbxTest::Loaded ours(bytes);
        ASSERT_TRUE(ours.ok) << file;
        std::uint64_t triangles = 0;
        for (std::uint32_t i = 0; i < ours.scene->get_model()->get_mesh_count(); ++i)
            triangles += ours.mesh(i).index_count / 3;
        EXPECT_EQ(triangles, theirs) << file;
    }
}

// Positions and normals as Assimp places them (node transforms baked, its
// normals through the inverse transpose), with z mirrored into the
// library's space: every vertex here must be one of Assimp's.
void expect_vertices_match_assimp(const std::string& bytes, const std::string& what) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFileFromMemory(bytes.data(), bytes.size(),
                                                       aiProcess_Triangulate | aiProcess_PreTransformVertices, "fbx");
    // In a helper, a failed ASSERT returns from the helper alone, so the caller goes on with its
    // next file.
    ASSERT_TRUE(scene) << what;
    std::vector<std::array<float, 6>> theirs;
    float size = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            const aiVector3D p = mesh->mVertices[v];
            const aiVector3D n = mesh->HasNormals() ? mesh->mNormals[v] : aiVector3D();
            theirs.push_back({p.x, p.y, -p.z, n.x, n.y, -n.z});
            size = std::max({size, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
        }
    }
    FbxTest::Loaded ours(bytes);
    ASSERT_TRUE(ours.ok) << what;
    // The tolerance grows with the scene: where the largest coordinate is 200, positions may
    // differ by 0.02.
    const float near = size * 1e-4f;
    std::size_t checked = 0, unmatched = 0;
    std::string first;
    for (std::uint32_t i = 0; i < ours.scene->get_model()->get_mesh_count(); ++i) {
        const OrvFbx::MeshData m = ours.mesh(i);
        for (std::uint32_t v = 0; v < m.vertex_count; ++v) {
            const float* p = m.positions + 3 * v;
            const float* n = m.normals + 3 * v;
            // Both normals are taken to have unit length, so a dot product above 0.9999 means they
            // are less than about one degree apart. Two zero normals would give 0 and fail, which
            // is why they are let through separately.
            const bool found = std::any_of(theirs.begin(), theirs.end(), [&](const std::array<float, 6>& t) {
                // A file without normals has none on either side.
                const bool no_normals = t[3] == 0 && t[4] == 0 && t[5] == 0 && n[0] == 0 && n[1] == 0 && n[2] == 0;
                return std::fabs(t[0] - p[0]) <= near && std::fabs(t[1] - p[1]) <= near &&
                       std::fabs(t[2] - p[2]) <= near &&
                       (no_normals || t[3] * n[0] + t[4] * n[1] + t[5] * n[2] > 0.9999f);
            });
            ++checked;
            // The counter goes up only for unmatched vertices, because && skips its right side
            // otherwise. The first of them is kept for the message.
            if (!found && unmatched++ == 0)
                first = std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
        }
    }
    // Without this, a file that gave no vertices at all would pass with nothing unmatched.
    EXPECT_GT(checked, 0u) << what;
    EXPECT_EQ(unmatched, 0u) << what << ": of " << checked << ", first at " << first;
}

TEST(FbxFiles, VerticesAgreeWithAssimp) {
    for (const char* file : {"animation_with_skeleton.fbx", "huesitos.fbx", "spider.fbx", "box.fbx",
                             "box_compressed_7500.fbx", "cubes_with_names.fbx"})
        expect_vertices_match_assimp(FbxTest::read_bytes(FbxTest::files_dir() + file), file);
    // The scene built in memory adds geometric transforms to what the files cover.
    expect_vertices_match_assimp(FbxTest::geometric_scene().bytes(FbxTest::Format::Binary7400),
                                 "geometric transforms written here");
}

}  // namespace
#endif
