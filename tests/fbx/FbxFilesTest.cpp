// Files written by other tools: orvfbx prints the counts the library answers
// for each, against the values kept here; the tree of a skeleton file.
#include "FbxTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

std::string run(const std::string& arguments) {
    const std::string command = std::string(ORV_PRODUCTION_DIR) + "/orvfbx " + arguments + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    return out;
}

TEST(FbxFiles, CountsOfEveryFileMatchTheGoldenValues) {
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
    EXPECT_EQ(tree.rfind(" \"RootNode\"\n  Null \"Armature\"\n    LimbNode \"Bone\"\n", 0), 0u) << tree;
}

TEST(FbxFiles, ToolReportsAFileItCannotRead) {
    EXPECT_EQ(run("/nonexistent.fbx"), "fbx: /nonexistent.fbx: cannot open the file\n");
    EXPECT_NE(run("").find("usage"), std::string::npos);
}

TEST(FbxFiles, SkinnedFileGivesBoneNamesAndAnimatedRoot) {
    FbxTest::Loaded l(FbxTest::read_bytes(FbxTest::files_dir() + "huesitos.fbx"));
    ASSERT_TRUE(l.ok);
    const auto& s = l.skeleton();
    ASSERT_EQ(s.bone_count, 11u);
    EXPECT_STREQ(s.bones[0].name, "bone");
    EXPECT_EQ(s.bones[0].parent, -1);
    EXPECT_EQ(s.bones[1].parent, 0);
    // Every sampled matrix is a finite rigid transform.
    const auto& a = l.animation();
    for (std::uint32_t k = 0; k < a.frame_count * a.bone_count; ++k) {
        const float* m = a.matrices + 16 * k;
        for (int i = 0; i < 16; ++i)
            ASSERT_TRUE(std::isfinite(m[i]));
        EXPECT_FLOAT_EQ(m[15], 1.f);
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

}  // namespace
#endif
