// The engine's FBX import step, against a fake library (exact records, a
// blocking load) and against the real one through a real file system.
#include "FbxWriter.h"
#include "OrvFS/FileSystemInterface.h"
#include "OrvFbx/SceneConnector.h"
#include "ReportCapture.h"
#include "resource/FbxImport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace OrvEngine;
using testing::ElementsAre;

namespace {

// A library that answers what the test puts in `records`.
struct FakeRecords {
    std::vector<OrvFbx::MeshData> meshes;
    std::vector<OrvFbx::MaterialData> materials;
    OrvFbx::SkeletonData skeleton;
    OrvFbx::AnimationData animation;
    bool loads = true;
    // Together these two let a test stop an import in the middle: entered reports that loading has
    // begun, and hold keeps it there. Both stay null in tests that do not need them.
    std::atomic<bool>* hold = nullptr;  // while set, load_from_memory waits
    std::atomic<bool>* entered = nullptr;
    std::vector<std::string> calls;
};
// The fake scene is made by a plain function that gets nothing from the test, so it finds its
// records through this pointer. The fixture sets it before each test and clears it afterwards.
FakeRecords* records = nullptr;

// One object plays all three roles and hands itself out as model and armature, so deleting the
// scene ends everything at once.
class FakeScene final : public OrvFbx::SceneConnector, OrvFbx::ModelConnector, OrvFbx::ArmatureConnector {
public:
    void skip_models() override { records->calls.push_back("skip_models"); }
    void skip_armature() override { records->calls.push_back("skip_armature"); }
    void skip_animation() override { records->calls.push_back("skip_animation"); }
    bool load_from_memory(const void*, std::uint32_t, const char* name) override {
        records->calls.push_back(std::string("load ") + name);
        if (records->entered)
            *records->entered = true;
        while (records->hold && *records->hold)
            std::this_thread::yield();
        return records->loads;
    }
    // Loading by path fails here, so an import succeeds only if it passes the file's bytes from
    // memory.
    bool load_from_file(const char*) override { return false; }
    OrvFbx::ModelConnector* get_model() override { return this; }
    OrvFbx::ArmatureConnector* get_armature() override { return this; }
    std::uint32_t get_mesh_count() override { return static_cast<std::uint32_t>(records->meshes.size()); }
    bool get_mesh(std::uint32_t i, OrvFbx::MeshData* out) override {
        if (i >= records->meshes.size())
            return false;
        *out = records->meshes[i];
        return true;
    }
    std::uint32_t get_material_count() override { return static_cast<std::uint32_t>(records->materials.size()); }
    bool get_material(std::uint32_t id, OrvFbx::MaterialData* out) override {
        // A record without a diffuse name answers like an unknown id, although get_material_count
        // still counts it. This gives the tests a gap in the middle of valid ids.
        if (id >= records->materials.size() || !records->materials[id].diffuse)
            return false;
        *out = records->materials[id];
        return true;
    }
    const OrvFbx::SkeletonData* get_skeleton() override { return &records->skeleton; }
    const OrvFbx::AnimationData* get_animation() override { return &records->animation; }
};

OrvFbx::SceneConnector* fake_create(void*) {
    records->calls.push_back("new_scene");
    return new FakeScene;
}
void fake_destroy(OrvFbx::SceneConnector* scene) {
    records->calls.push_back("delete_scene");
    // The cast back to the concrete type makes the delete run the right destructor, whatever the
    // interface declares.
    delete static_cast<FakeScene*>(scene);
}
const FbxLibrary fake_library{&fake_create, &fake_destroy};

class FbxImport : public testing::Test {
protected:
    void SetUp() override {
        records = &fake;
        // The process id in the name keeps test programs that run at the same time out of each
        // other's files.
        root = std::filesystem::temp_directory_path() / ("orv_fbx_import_" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "units");
        ASSERT_TRUE(fs.connector->mount(root.c_str(), "", true));
    }
    void TearDown() override {
        records = nullptr;
        std::filesystem::remove_all(root);
    }
    // Writes the file, mounts the directory again and opens it. The folder must already exist, and
    // SetUp creates only "units". The checks are EXPECTs because ASSERT cannot be used in a
    // function that returns a value.
    OrvFS::File file(const std::string& path, const std::string& bytes) {
        // The stream is a temporary, closed at the end of this statement, so all bytes are on disk
        // before the mount.
        std::ofstream(root / path, std::ios::binary) << bytes;
        EXPECT_TRUE(fs.connector->mount(root.c_str(), "", true));
        OrvFS::File f = fs.open(path, false);
        EXPECT_NE(f.hash, 0u) << path;
        return f;
    }

    FakeRecords fake;
    std::mutex lock;
    std::filesystem::path root;
    OrvFS::FileSystemInterface fs;
};

TEST_F(FbxImport, ModelRecordsBecomeMaterialsMeshesAndParts) {
    const float positions[6] = {1, 2, 3, 4, 5, 6};
    const std::uint32_t indices[3] = {0, 1, 1};
    // Ranges count triangles while parts count indices, so {10, 5, ...} becomes first index 30 and
    // 15 indices. They reach past the three indices of the mesh, and the test expects them
    // converted as they stand.
    const OrvFbx::MeshRange ranges[2] = {{10, 5, 1, 1}, {0, 10, 0, -1}};
    OrvFbx::MeshData skinned;
    skinned.has_positions = 1;
    skinned.has_indices = 1;
    skinned.has_bone_reference = 1;
    skinned.vertex_count = 2;
    skinned.index_count = 3;
    skinned.positions = positions;
    skinned.indices = indices;
    skinned.range_count = 2;
    skinned.ranges = ranges;
    skinned.bone_reference = 7;
    OrvFbx::MeshData bare;  // no flag set: pointers that must not be read
    bare.vertex_count = 1000;
    // Nothing readable is expected at address 16, so an import that ignored the flags would most
    // likely crash on these 1000 vertices.
    bare.positions = reinterpret_cast<const float*>(16);
    bare.normals = reinterpret_cast<const float*>(16);
    fake.meshes = {skinned, bare};
    fake.materials = {{0, "rock_v2.dds", "", "rock_Spec_v2.dds"}, {0, "stone", "", "stone_Spec"}, {}};

    FbxImportedModel model;
    ASSERT_TRUE(import_fbx_model(fake_library, lock, file("units/tank.fbx", "bytes"), model));
    // Parts to be skipped have to be named before the load. The library is given the bare file
    // name without its folder, and the scene is gone when the import returns, so the results below
    // must be copies.
    EXPECT_THAT(fake.calls, ElementsAre("new_scene", "skip_animation", "load tank.fbx", "delete_scene"));
    ASSERT_EQ(model.materials.size(), 3u);
    EXPECT_EQ(model.materials[0].texture, "rock_v2.dds");
    EXPECT_EQ(model.materials[0].third_name, "rock_Spec_v2.dds");
    EXPECT_EQ(model.materials[2].texture, "");  // an id the library does not know
    ASSERT_EQ(model.meshes.size(), 2u);
    const FbxImportedMesh& m = model.meshes[0];
    EXPECT_THAT(m.positions, ElementsAre(1, 2, 3, 4, 5, 6));
    EXPECT_TRUE(m.normals.empty());
    // The mesh has a single bone reference, repeated here for each of its two vertices.
    EXPECT_THAT(m.transform_indices, ElementsAre(7, 7));
    EXPECT_THAT(m.indices, ElementsAre(0, 1, 1));
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_EQ(m.parts[0].first_index, 30u);
    EXPECT_EQ(m.parts[0].index_count, 15u);  // indices 30 to 44
    EXPECT_EQ(m.parts[0].material_index, 1);
    // The folder of the FBX file is put in front of the texture's name.
    EXPECT_EQ(m.parts[0].texture, "units/stone");
    EXPECT_EQ(m.parts[0].effect, "");  // no "." in the name: the default effect
    // A range whose material is -1 has no material, and its index reads 0 rather than -1.
    EXPECT_FALSE(m.parts[1].has_material);
    EXPECT_EQ(m.parts[1].material_index, 0);
    EXPECT_EQ(m.parts[1].texture, "");
    const FbxImportedMesh& b = model.meshes[1];
    EXPECT_TRUE(b.positions.empty() && b.normals.empty() && b.transform_indices.empty() && b.parts.empty());

    fake.meshes[0].ranges = &ranges[0];
    fake.meshes[0].range_count = 1;
    // With a dot in the name, the effect's name is formed by putting "_effect" in front of the
    // extension. The import goes into the model used before, whose first mesh must now show the
    // new texture.
    fake.materials[1] = fake.materials[0];
    ASSERT_TRUE(import_fbx_model(fake_library, lock, file("units/tank.fbx", "bytes"), model));
    EXPECT_EQ(model.meshes[0].parts[0].texture, "units/rock_v2.dds");
    EXPECT_EQ(model.meshes[0].parts[0].effect, "units/rock_v2_effect.dds");
}

TEST_F(FbxImport, AFailedLoadLeavesTheResultAndDeletesTheScene) {
    fake.loads = false;
    FbxImportedModel model;
    // Three materials here and nine frames below differ from an empty result, so an import that
    // cleared its output before failing would be noticed.
    model.materials.resize(3);
    EXPECT_FALSE(import_fbx_model(fake_library, lock, file("a.fbx", "x"), model));
    EXPECT_EQ(model.materials.size(), 3u);
    FbxImportedArmature armature;
    armature.frame_count = 9;
    EXPECT_FALSE(import_fbx_armature(fake_library, lock, file("a.fbx", "x"), armature));
    EXPECT_EQ(armature.frame_count, 9u);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "delete_scene"), 2);
    // Both failed imports must have released the lock. It is taken only to prove that, and given
    // back before the fixture destroys it.
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

TEST_F(FbxImport, ArmatureRecordsBecomeJointsNamesAndKeys) {
    const OrvFbx::SkeletonBone bones[3] = {{-1, 0, "hip"}, {0, 0, "leg"}, {0, 0, "arm"}};
    // There are three bones but four keys in each frame, so the number of keys per frame must be
    // read from the animation and not from the skeleton.
    std::vector<float> rest(48, 0.f), keys(10 * 4 * 16, 0.f);
    rest[16 + 12] = 5;
    // Key 39 is the last of 10 times 4, so finding its first value again proves that the whole
    // array was copied.
    keys[16 * 39] = 3;
    fake.skeleton = {3, bones, rest.data()};
    fake.animation = {10, 4, keys.data()};
    FbxImportedArmature armature;
    ASSERT_TRUE(import_fbx_armature(fake_library, lock, file("walk.fbx", "x"), armature));
    EXPECT_THAT(fake.calls, ElementsAre("new_scene", "skip_models", "load walk.fbx", "delete_scene"));
    ASSERT_EQ(armature.joints.size(), 4u);
    EXPECT_EQ(armature.joints[0].parent, -1);
    // The rest matrices are zero here apart from one value, so this 1 shows that the added root
    // gets a matrix of its own.
    EXPECT_EQ(armature.joints[0].matrix[0], 1.f);
    EXPECT_EQ(armature.joints[1].parent, 0);
    EXPECT_EQ(armature.joints[2].parent, 1);
    EXPECT_EQ(armature.joints[3].parent, 1);
    EXPECT_EQ(armature.joints[2].matrix[12], 5.f);
    EXPECT_THAT(armature.joint_names, ElementsAre("$root", "hip", "leg", "arm"));
    EXPECT_EQ(armature.joint_indices.at("hip"), 1u);
    EXPECT_EQ(armature.joint_indices.at("arm"), 3u);
    EXPECT_EQ(armature.frame_count, 10u);
    EXPECT_EQ(armature.keys_per_frame, 4u);
    ASSERT_EQ(armature.keys.size(), 40u * 16);
    EXPECT_EQ(armature.keys[16 * 39], 3.f);

    // The armature is used a second time, so the old keys have to go, and there must still be four
    // joints, not eight.
    fake.animation = {};
    ASSERT_TRUE(import_fbx_armature(fake_library, lock, file("walk.fbx", "x"), armature));
    EXPECT_TRUE(armature.keys.empty());
    EXPECT_EQ(armature.frame_count, 0u);
    EXPECT_EQ(armature.joints.size(), 4u);
}

TEST_F(FbxImport, TheLockIsHeldAcrossTheImport) {
    std::atomic<bool> hold{true}, entered{false};
    fake.hold = &hold;
    fake.entered = &entered;
    OrvFS::File f = file("slow.fbx", "x");
    // The import needs a thread of its own, because calling try_lock on a std::mutex the same
    // thread already holds is undefined.
    std::thread worker([&] {
        FbxImportedModel model;
        import_fbx_model(fake_library, lock, f, model);
    });
    while (!entered)
        std::this_thread::yield();
    // An ASSERT here could leave the test with the thread still running, which ends the program.
    // With EXPECT, the hold is lifted and the thread joined even after a failure.
    EXPECT_FALSE(lock.try_lock());
    hold = false;
    worker.join();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

TEST_F(FbxImport, TheRealLibraryImportsAModelAndAnArmature) {
    FbxTest::SceneBuilder b;
    const auto hip = b.node("Hip", "LimbNode", "LimbNode");
    b.node("Leg", "LimbNode", "LimbNode", hip);
    b.curve(b.curve_node(b.layer(b.stack("Walk", 0, FbxTest::kSecond)), hip, "Lcl Translation", {0, 0, 0}), "d|X",
            {0, FbxTest::kSecond}, {0, 1});
    const auto crate = b.model("Crate", "Mesh");
    FbxTest::SceneBuilder::MeshSpec spec;
    spec.points = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    spec.polygons = {0, 1, ~2};
    b.mesh(crate, spec);
    // Of this path only the last part is kept, even with backslashes on another system, and it is
    // joined to the folder of the FBX file.
    b.material(crate, "Wood", "D:\\textures\\wood.png");
    const OrvFS::File f = file("units/crate.fbx", b.bytes(FbxTest::Format::Binary7500));
    FbxImportedModel model;
    ASSERT_TRUE(import_fbx_model(FbxLibrary::standard(), lock, f, model));
    ASSERT_EQ(model.meshes.size(), 1u);
    EXPECT_EQ(model.meshes[0].vertex_count, 3u);
    ASSERT_EQ(model.meshes[0].parts.size(), 1u);
    EXPECT_EQ(model.meshes[0].parts[0].texture, "units/wood.png");
    EXPECT_EQ(model.meshes[0].parts[0].effect, "units/wood_effect.png");
    FbxImportedArmature armature;
    ASSERT_TRUE(import_fbx_armature(FbxLibrary::standard(), lock, f, armature));
    EXPECT_THAT(armature.joint_names, ElementsAre("$root", "hip", "leg"));
    // The curve lasts one second, which is sampled at 30 frames, each with one key for Hip and one
    // for Leg.
    EXPECT_EQ(armature.frame_count, 30u);
    EXPECT_EQ(armature.keys_per_frame, 2u);

    OrvTestSupport::ReportCapture reports;
    EXPECT_FALSE(import_fbx_model(FbxLibrary::standard(), lock, file("units/bad.fbx", "no fbx"), model));
    // Only the start is compared: the report must name the file without its folder, while the
    // wording of the reason is left open.
    EXPECT_EQ(reports.take().rfind("fbx: bad.fbx: ", 0), 0u);
    // The mesh comes from the successful import above, which the failed one must not touch.
    EXPECT_EQ(model.meshes.size(), 1u);
}

}  // namespace
