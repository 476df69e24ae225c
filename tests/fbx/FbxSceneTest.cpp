// The library: names, options, vertex splitting, ranges, materials, bone
// references, the skeleton and its sampling, the exports.
#include "FbxTestUtil.h"
#include "Names.h"
#include "ReportCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <filesystem>

using namespace FbxTest;
using testing::Contains;
using testing::ElementsAre;

namespace {

TEST(FbxScene, NamesNormalise) {
    // The part up to the first colon goes, the rest is lowered, and the name is cut where "mesh"
    // or "joint" begins, together with an underscore before it. "Rig:Arm_Mesh01" becomes
    // "arm_mesh01" and then "arm". "Meshy" is cut at its start and leaves nothing. "A:B:C" keeps
    // its second colon.
    const std::pair<const char*, const char*> cases[] = {
        {"Rig:Arm_Mesh01", "arm"},
        {"LeftHandJoint", "lefthand"},
        {"Body:Spine_joint2", "spine"},
        {"Meshy", ""},
        {"", ""},
        {"Arm_joint", "arm"},
        {"arm", "arm"},
        {"A:B:C", "b:c"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(OrvFbx::normalise_name(std::string(in)), out) << in;
    // The cast chooses the overload for nodes; a null node is named "-", which differs from the
    // empty string that an empty name gives.
    EXPECT_EQ(OrvFbx::normalise_name(static_cast<const OrvFbxSdk::Node*>(nullptr)), "-");
}

TEST(FbxScene, LoadLogsAndMeshNames) {
    SceneBuilder b;
    b.settings(2, 6);
    b.mesh(b.model("Rig:Arm_Mesh01", "Mesh"), cube_spec());
    Loaded l(b.bytes(Format::Binary7400));
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.scene->log().name(), "test.fbx");
    EXPECT_THAT(l.lines, Contains("fbx 2016.1.2"));
    EXPECT_THAT(l.lines, Contains("loading fbx 7, 4, 0"));
    EXPECT_THAT(l.lines, Contains("starting parse... test.fbx"));
    // Up axis 2 from the settings is logged as z with the number 3, counted from one.
    EXPECT_THAT(l.lines, Contains("up is z axis 3"));
    // The number is the mesh's bone reference, here 0 because the scene has no bones, and the name
    // is the normalised one.
    EXPECT_THAT(l.lines, Contains("MODEL REF: 0\tarm"));
}

TEST(FbxScene, SkipModelsCollectsNoMesh) {
    SceneBuilder b;
    b.mesh(b.model("Cube", "Mesh"), cube_spec());
    b.node("Bone", "LimbNode", "LimbNode");
    // The option drops the meshes and leaves the bones. It also adds "-nomodel" to the name of the
    // log.
    Loaded l(b.bytes(Format::Ascii), [](OrvFbx::Scene& s) { s.skip_models(); });
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.scene->get_model()->get_mesh_count(), 0u);
    EXPECT_EQ(l.skeleton().bone_count, 1u);
    EXPECT_EQ(l.scene->log().name(), "test.fbx-nomodel");
}

TEST(FbxScene, ExportsAndAnUnreadableFile) {
    OrvFbx::SceneConnector* scene = new_scene(nullptr);
    ASSERT_TRUE(scene);
    // A scene that has loaded nothing can be asked already and answers with zero counts.
    EXPECT_EQ(scene->get_model()->get_mesh_count(), 0u);
    OrvTestSupport::ReportCapture reports;
    EXPECT_FALSE(scene->load_from_memory("not fbx", 7, "bad.fbx"));
    EXPECT_FALSE(scene->load_from_file("/nonexistent/file.fbx"));
    const std::string out = reports.take();
    // One line for each of the two failed loads.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_EQ(scene->get_model()->get_mesh_count(), 0u);
    EXPECT_EQ(scene->get_model()->get_material_count(), 0u);
    EXPECT_EQ(scene->get_armature()->get_skeleton()->bone_count, 0u);
    EXPECT_EQ(scene->get_armature()->get_animation()->frame_count, 0u);
    OrvFbx::MeshData mesh;
    EXPECT_FALSE(scene->get_model()->get_mesh(0, &mesh));
    // The same scene object is used again after two failures and loads normally.
    EXPECT_TRUE(scene->load_from_file((files_dir() + "box.fbx").c_str()));
    // A mesh exists by now, so it is the null target that makes this answer false.
    EXPECT_FALSE(scene->get_model()->get_mesh(0, nullptr));
    EXPECT_TRUE(scene->get_model()->get_mesh(0, &mesh));
    EXPECT_EQ(mesh.last_flag, 1);
    delete_scene(scene);
    delete_scene(nullptr);
}

TEST(FbxScene, TwoProcessesLoadFromMemoryInOneFolderAndWriteNothing) {
    // The process id keeps two runs of this test at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("orv_fbx_procs_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto previous = std::filesystem::current_path();
    // The children inherit this working folder, so a file written under a relative name by either
    // of them would appear in dir.
    std::filesystem::current_path(dir);
    SceneBuilder one, two;
    one.mesh(one.model("A", "Mesh"), cube_spec());
    two.mesh(two.model("A", "Mesh"), cube_spec());
    two.mesh(two.model("B", "Mesh"), cube_spec());
    const std::string files[2] = {one.bytes(Format::Binary7400), two.bytes(Format::Binary7500)};
    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
        children[k] = fork();
        if (children[k] == 0) {
            bool good = true;
            for (int round = 0; round < 40 && good; ++round) {
                Loaded l(files[k]);
                // The first child's file has one mesh and the second child's has two, so data that
                // crossed from one process to the other would show as a wrong count.
                good = l.ok && l.scene->get_model()->get_mesh_count() == static_cast<std::uint32_t>(k + 1);
            }
            // Leaves at once without returning into the test framework; otherwise the child would
            // go on to run the remaining tests as a second copy of the parent.
            _exit(good ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child ended by a signal fails here too, since it has no exit status of its own.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    // The process leaves the folder before deleting it, so that later tests do not run in a
    // working folder that is gone.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
}

TEST(FbxScene, CubeWithFaceNormalsSplitsEveryCorner) {
    SceneBuilder b;
    b.mesh(b.model("Cube", "Mesh"), cube_spec());
    Loaded l(b.bytes(Format::Binary7400));
    ASSERT_TRUE(l.ok);
    const auto m = l.mesh(0);
    // Each control point meets three faces with three different normals, so none can be shared: 6
    // faces of 4 corners give 24 vertices. Each face becomes two triangles, which makes 6 * 2 * 3
    // = 36 indices.
    EXPECT_EQ(m.vertex_count, 24u);
    EXPECT_EQ(m.index_count, 36u);
    EXPECT_TRUE(m.has_positions && m.has_normals && m.has_texcoords && m.has_indices);
    EXPECT_FALSE(m.has_bone_reference);
    // Mirrored in Z: the +Z face's normal points to -Z.
    bool found = false;
    for (std::uint32_t v = 0; v < m.vertex_count; ++v)
        found |= m.normals[3 * v + 2] == -1.f && m.positions[3 * v + 2] == -1.f;
    EXPECT_TRUE(found);
}

// A node's geometric transform places its own mesh (scaled, then turned
// about X and then Z, then moved) and not its children's; normals of a mesh
// scaled unevenly stay square to their face.
TEST(FbxScene, GeometricTransformsPlaceTheirNodesMeshOnly) {
    Loaded l(geometric_scene().bytes(Format::Binary7400));
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.scene->get_model()->get_mesh_count(), 3u);
    // cos 30 + sin 30 is about 1.366, so the parent's box runs from 8.634 to 11.366 in x.
    const double turned = std::cos(M_PI / 6) + std::sin(M_PI / 6);  // a unit cube's half-extent after 30 degrees
    const struct {
        const char* what;
        double min[3], max[3];
    } cases[] = {
        {"parent", {10 - turned, 3, -turned}, {10 + turned, 7, turned}},
        {"child", {9, -1, -4}, {11, 1, -2}},
        {"wedge", {0, 0, -1}, {2, 1, 0}},
    };
    for (std::uint32_t i = 0; i < 3; ++i) {
        const auto m = l.mesh(i);
        // The start values lie far outside the meshes, so the first vertex replaces all of them.
        float min[3] = {1e9f, 1e9f, 1e9f}, max[3] = {-1e9f, -1e9f, -1e9f};
        for (std::uint32_t v = 0; v < m.vertex_count; ++v)
            for (int k = 0; k < 3; ++k) {
                min[k] = std::min(min[k], m.positions[3 * v + k]);
                max[k] = std::max(max[k], m.positions[3 * v + k]);
            }
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(min[k], cases[i].min[k], 1e-5) << cases[i].what << " " << k;
            EXPECT_NEAR(max[k], cases[i].max[k], 1e-5) << cases[i].what << " " << k;
        }
    }
    // The plane x + y = 1 stretched along x is x / 2 + y = 1.
    const auto wedge = l.mesh(2);
    // The stretched plane has the normal (0.5, 1, 0) with the length sqrt(0.25 + 1), which gives
    // about (0.447, 0.894, 0). Stretching the old normal like a point would give (2, 1, 0), about
    // (0.894, 0.447, 0), and the checks would fail.
    const float length = std::sqrt(1.25f);
    EXPECT_NEAR(wedge.normals[0], 0.5f / length, 1e-6f);
    EXPECT_NEAR(wedge.normals[1], 1.f / length, 1e-6f);
    EXPECT_NEAR(wedge.normals[2], 0.f, 1e-6f);
}

// Two triangles (0 1 2) and (0 2 3) sharing control point 0 with the given
// coordinates at its two corners.
std::uint32_t vertices_with(double u0, double v0, double u1, double v1) {
    SceneBuilder b;
    SceneBuilder::MeshSpec spec;
    spec.points = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    spec.polygons = {0, 1, ~2, 0, 2, ~3};
    // One pair for each polygon corner, in polygon order. Both corners at control point 2 have (1,
    // 1) and always merge, so the result is 4 vertices when the two corners at point 0 merge and 5
    // when they split.
    spec.uvs = {u0, v0, 1, 0, 1, 1, u1, v1, 1, 1, 0, 1};
    b.mesh(b.model("Quad", "Mesh"), spec);
    Loaded l(b.bytes(Format::Ascii));
    // A failed load gives 0, which no caller expects.
    return l.ok ? l.mesh(0).vertex_count : 0;
}

TEST(FbxScene, CornersShareAVertexWithinTheCoordinateThreshold) {
    // The limit lies between 0.004 and 0.006 and applies to u and v separately, as the next two
    // cases show.
    EXPECT_EQ(vertices_with(0.5, 0.5, 0.504, 0.5), 4u);
    EXPECT_EQ(vertices_with(0.5, 0.5, 0.506, 0.5), 5u);
    EXPECT_EQ(vertices_with(0.5, 0.5, 0.5, 0.506), 5u);
    // A stored (0, 0) is a written coordinate, not a free slot.
    EXPECT_EQ(vertices_with(0, 0, 0.5, 0.5), 5u);
}

TEST(FbxScene, TextureNamesLoseTheirFolder) {
    // Folders are dropped with either kind of slash. "_Spec" goes in before the underscore of the
    // name, so rock_v2.dds becomes rock_Spec_v2.dds; without an underscore it goes before the
    // extension, and without that at the end. An empty name stays empty and does not turn into
    // "_Spec".
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"C:\\art\\rock_v2.dds", "rock_v2.dds", "rock_Spec_v2.dds"},
        {"art/walls/wall.tga", "wall.tga", "wall_Spec.tga"},
        {"name", "name", "name_Spec"},
        {"", "", ""},
    };
    for (const auto& [file, diffuse, specular] : cases) {
        EXPECT_EQ(OrvFbx::Model::diffuse_name(file), diffuse);
        EXPECT_EQ(OrvFbx::Model::specular_name(diffuse), specular);
    }
    SceneBuilder b;
    const auto cube = b.model("Cube", "Mesh");
    b.mesh(cube, cube_spec());
    b.material(cube, "Rock", "C:\\art\\rock_v2.dds");
    Loaded l(b.bytes(Format::Binary7500));
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.scene->get_model()->get_material_count(), 1u);
    OrvFbx::MaterialData d;
    // Set beforehand to show that get_material leaves this field as the caller had it.
    d.reserved = 77;
    ASSERT_TRUE(l.scene->get_model()->get_material(0, &d));
    EXPECT_EQ(d.reserved, 77u);
    EXPECT_STREQ(d.diffuse, "rock_v2.dds");
    // A texture that is not there is an empty string and not a null pointer, so the names can be
    // read without a check.
    EXPECT_STREQ(d.second, "");
    EXPECT_STREQ(d.specular, "rock_Spec_v2.dds");
    EXPECT_FALSE(l.scene->get_model()->get_material(1, &d));
}

// Five control points in a strip, where each triangle shares an edge with the next. There are no
// normals or coordinates to split corners, so the mesh keeps five vertices.
SceneBuilder::MeshSpec three_triangles() {
    SceneBuilder::MeshSpec spec;
    spec.points = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 2, 0};
    spec.polygons = {0, 1, ~2, 1, 3, ~2, 2, 3, ~4};
    return spec;
}

TEST(FbxScene, MaterialRangesGroupTrianglesByMaterial) {
    SceneBuilder b;
    const auto m = b.model("Strip", "Mesh");
    SceneBuilder::MeshSpec spec = three_triangles();
    // One material index for each triangle. Grouped by material the triangles come in the order 1,
    // 0, 2: one triangle with material 0, then two with material 1.
    spec.materials = {1, 0, 1};
    b.mesh(m, spec);
    // The indices count the materials in the order they are attached, so "Zero" has to come before
    // "One".
    b.material(m, "Zero");
    b.material(m, "One");
    Loaded l(b.bytes(Format::Binary7400));
    ASSERT_TRUE(l.ok);
    const auto mesh = l.mesh(0);
    ASSERT_EQ(mesh.range_count, 2u);
    EXPECT_EQ(mesh.ranges[0].first_triangle, 0u);
    EXPECT_EQ(mesh.ranges[0].triangle_count, 1u);
    EXPECT_EQ(mesh.ranges[1].first_triangle, 1u);
    EXPECT_EQ(mesh.ranges[1].triangle_count, 2u);
    EXPECT_EQ(mesh.ranges[0].has_material, 1u);
    EXPECT_EQ(mesh.ranges[0].material_id, 0);
    EXPECT_EQ(mesh.ranges[1].material_id, 1);
    // Triangle 1 (control points 1 3 2) comes first.
    auto point = [&](std::uint32_t index) {
        const float* p = mesh.positions + 3 * mesh.indices[index];
        return std::vector<float>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(point(0), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(point(1), (std::vector<float>{1, 1, 0}));
    // Index 3 is the first corner of the second range, which starts with triangle 0 at the origin.
    // The z values are all zero, and a mirrored -0 compares equal to 0.
    EXPECT_EQ(point(3), (std::vector<float>{0, 0, 0}));
}

// A mesh that cannot be converted is dropped with one line naming the file
// and the mesh; the others stay.
TEST(FbxScene, AMeshThatCannotBeConvertedIsDroppedWithALine) {
    SceneBuilder b;
    b.mesh(b.model("Good", "Mesh"), three_triangles());
    SceneBuilder::MeshSpec torn = three_triangles();
    torn.materials = {0, 1};  // three triangles
    b.mesh(b.model("Torn", "Mesh"), torn);
    b.mesh(b.model("Empty", "Mesh"), SceneBuilder::MeshSpec{});
    // Created before the scene, whose constructor loads the file and writes the reports. The text
    // is compared whole, so the order of the two lines is checked as well.
    OrvTestSupport::ReportCapture reports;
    Loaded l(b.bytes(Format::Binary7400));
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.scene->get_model()->get_mesh_count(), 1u);
    EXPECT_EQ(reports.take(),
              "fbx: test.fbx: mesh \"Torn\" dropped: its material indices do not match its triangles\n"
              "fbx: test.fbx: mesh \"Empty\" dropped: it has no control points\n");
}

TEST(FbxScene, NoMaterialElementGivesOneRangeInMeshOrder) {
    SceneBuilder b;
    b.mesh(b.model("Strip", "Mesh"), three_triangles());
    Loaded l(b.bytes(Format::Ascii));
    ASSERT_TRUE(l.ok);
    const auto mesh = l.mesh(0);
    ASSERT_EQ(mesh.range_count, 1u);
    EXPECT_EQ(mesh.ranges[0].first_triangle, 0u);
    EXPECT_EQ(mesh.ranges[0].triangle_count, 3u);
    EXPECT_EQ(mesh.ranges[0].has_material, 0u);
    // -1 marks the absence of a material, since 0 is a valid id.
    EXPECT_EQ(mesh.ranges[0].material_id, -1);
    EXPECT_THAT(std::vector<std::uint32_t>(mesh.indices, mesh.indices + 9), ElementsAre(0, 1, 2, 1, 3, 2, 2, 3, 4));
}

TEST(FbxScene, MeshesFindTheirBoneThroughNullAncestors) {
    SceneBuilder b;
    auto bone = b.node("Root", "LimbNode", "LimbNode");
    bone = b.node("Spine", "LimbNode", "LimbNode", bone);                    // index 1
    const auto shoulder = b.node("Shoulder", "LimbNode", "LimbNode", bone);  // index 2
    b.node("Neck", "LimbNode", "LimbNode", shoulder);                        // index 3
    b.node("Hand_R", "LimbNode", "LimbNode", shoulder);                      // index 4
    b.node("arm_overarm", "LimbNode", "LimbNode", shoulder);                 // index 5, parent 2
    // A node that is no bone but whose normalised name, "hand_r", is that of bone 4. The sword's
    // own name and "grip" match no bone, so the search has to climb two levels to get here.
    const auto hand = b.node("Hand_R_joint", "Null", "Null");
    b.mesh(b.model("Sword", "Mesh", b.model("Grip", "Null", hand)), cube_spec());
    const auto over = b.node("Arm_overarm", "Null", "Null");
    b.mesh(b.model("Sleeve", "Mesh", over), cube_spec());
    b.mesh(b.model("Loose", "Mesh"), cube_spec());
    Loaded l(b.bytes(Format::Binary7400));
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.scene->get_model()->get_mesh_count(), 3u);
    // The reference is the bone index plus one, so that 0 can mean no bone: Hand_R has index 4 and
    // gives 5.
    EXPECT_EQ(l.mesh(0).bone_reference, 5u);
    EXPECT_TRUE(l.mesh(0).has_bone_reference);
    // An "overarm" match refers to the parent of the bone it names: arm_overarm is bone 5 with
    // parent 2, and 2 + 1 = 3.
    EXPECT_EQ(l.mesh(1).bone_reference, 3u);
    EXPECT_EQ(l.mesh(2).bone_reference, 0u);
    EXPECT_THAT(l.lines, Contains("MODEL REF: 5\tsword"));
}

TEST(FbxScene, SkeletonParentsNamesAndRestMatrices) {
    SceneBuilder b;
    const auto root = b.node("Root_joint", "LimbNode", "LimbNode");
    b.vector_property(root, "Lcl Translation", {1, 2, 3});
    const auto arm = b.node("Arm_joint", "LimbNode", "LimbNode", root);
    b.vector_property(arm, "Lcl Translation", {0, 4, 0});
    // Its normalised name equals that of its parent. The two must stay separate bones, with the
    // parent found by node and not by name.
    b.node("arm", "LimbNode", "LimbNode", arm);
    // A skeleton node that is no LimbNode stops the parent chain.
    const auto helper = b.node("Helper", "Null", "LimbNode");
    b.node("Tip", "LimbNode", "LimbNode", helper);
    Loaded l(b.bytes(Format::Binary7500));
    ASSERT_TRUE(l.ok);
    const auto& s = l.skeleton();
    ASSERT_EQ(s.bone_count, 4u);
    EXPECT_STREQ(s.bones[0].name, "root");
    EXPECT_STREQ(s.bones[1].name, "arm");
    EXPECT_STREQ(s.bones[2].name, "arm");
    EXPECT_STREQ(s.bones[3].name, "tip");
    EXPECT_EQ(s.bones[0].parent, -1);
    EXPECT_EQ(s.bones[1].parent, 0);
    EXPECT_EQ(s.bones[2].parent, 1);
    // Helper is not counted as a bone, and the search for a parent ends there, so Tip becomes a
    // second root.
    EXPECT_EQ(s.bones[3].parent, -1);
    EXPECT_EQ(s.bones[1].reserved, 0u);
    // Bone 0 global and mirrored in Z; the others local.
    EXPECT_THAT(std::vector<float>(s.rest_matrices + 12, s.rest_matrices + 16), ElementsAre(1, 2, -3, 1));
    // The mirroring is part of the matrix and not just of its translation, so the z axis itself is
    // turned round.
    EXPECT_EQ(s.rest_matrices[10], -1.f);
    // Elements 12 to 14 hold the translation. Relative to its parent the bone is at (0, 4, 0); a
    // global matrix would show (1, 6) in x and y.
    EXPECT_THAT(std::vector<float>(s.rest_matrices + 16 + 12, s.rest_matrices + 32), ElementsAre(0, 4, 0, 1));
    EXPECT_THAT(l.lines, Contains("ARMATURE REF: 1\tarm"));
    EXPECT_EQ(l.animation().frame_count, 0u);
}

// One bone with a take of `stop` ticks at 30 frames a second; X moves 30 a second.
std::string animated(std::int64_t stop, bool second_stack = false) {
    SceneBuilder b;
    b.settings(1, 6);
    const auto bone = b.node("Bone", "LimbNode", "LimbNode");
    auto cn = b.curve_node(b.layer(b.stack("Walk", 0, stop)), bone, "Lcl Translation", {0, 0, 0});
    b.curve(cn, "d|X", {0, kSecond}, {0, 30});
    if (second_stack) {
        // The second take holds x at 100 throughout, a value the first one does not reach, so
        // sampling the wrong take shows at once.
        cn = b.curve_node(b.layer(b.stack("Run", 0, kSecond / 2)), bone, "Lcl Translation", {0, 0, 0});
        b.curve(cn, "d|X", {0, kSecond}, {100, 100});
    }
    b.mesh(b.model("Cube", "Mesh"), cube_spec());
    return b.bytes(Format::Binary7400);
}

TEST(FbxScene, TakeOfOneSecondAtThirtyFramesGivesThirtyFrames) {
    Loaded l(animated(kSecond));
    ASSERT_TRUE(l.ok);
    const auto& a = l.animation();
    // Frames 0 to 29 are sampled at multiples of 1/30 s. The end of the take is not a frame of its
    // own; it would be a thirty-first one at x = 30.
    ASSERT_EQ(a.frame_count, 30u);
    EXPECT_EQ(a.bone_count, 1u);
    // With one bone a frame is 16 floats, so frame 29 starts at 16 * 29, and element 12 of its
    // matrix is the x translation.
    EXPECT_NEAR(a.matrices[16 * 29 + 12], 29.f, 1e-4);  // frame 29 at 29/30 s
    EXPECT_NEAR(a.matrices[16 * 1 + 12], 1.f, 1e-4);
    Loaded empty(animated(0));
    ASSERT_TRUE(empty.ok);
    // A take of no length loads without error and gives no frames.
    EXPECT_EQ(empty.animation().frame_count, 0u);
}

TEST(FbxScene, OptionsSkipAnimationAndArmature) {
    // The two options are not symmetric: without the animation the skeleton stays, but without the
    // armature the animation goes too, as it has no bones to move. The mesh is kept.
    Loaded no_animation(animated(kSecond), [](OrvFbx::Scene& s) { s.skip_animation(); });
    ASSERT_TRUE(no_animation.ok);
    EXPECT_EQ(no_animation.animation().frame_count, 0u);
    EXPECT_EQ(no_animation.skeleton().bone_count, 1u);
    Loaded no_armature(animated(kSecond), [](OrvFbx::Scene& s) { s.skip_armature(); });
    ASSERT_TRUE(no_armature.ok);
    EXPECT_EQ(no_armature.skeleton().bone_count, 0u);
    EXPECT_EQ(no_armature.animation().frame_count, 0u);
    EXPECT_EQ(no_armature.scene->get_model()->get_mesh_count(), 1u);
}

TEST(FbxScene, OnlyTheFirstStackIsSampled) {
    Loaded l(animated(kSecond, true));
    ASSERT_TRUE(l.ok);
    const auto& a = l.animation();
    ASSERT_EQ(a.frame_count, 30u);
    // Frame 10 is at a third of a second, where the first take has x = 10 and the second would
    // have 100.
    EXPECT_NEAR(a.matrices[16 * 10 + 12], 10.f, 1e-4);
}

TEST(FbxScene, AnAnimationTooLongForMemoryIsRefused) {
    OrvTestSupport::ReportCapture reports;
    // The shift is done on a 64-bit value because 1 << 62 would overflow an int. The length fits
    // the time type, but the number of frames it asks for does not fit in memory.
    Loaded l(animated(std::int64_t(1) << 62));
    const std::string out = reports.take();
    EXPECT_FALSE(l.ok);
    EXPECT_NE(out.find("too many frames"), std::string::npos);
    // The whole load is refused, so even the bone, which is valid on its own, is not kept.
    EXPECT_EQ(l.skeleton().bone_count, 0u);
}

}  // namespace
