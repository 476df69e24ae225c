// The FBX armature loader on the real factory, file system and FBX library,
// over skinned scenes from the tests' writer.
#include "../resource/ResourceTestSupport.h"
#include "FbxWriter.h"

#include "ReportCapture.h"
#include "resource/ArmatureLoader_FBX.h"
#include "resource/ArmatureSource.h"
#include "resource/animation/Armature.h"

#include <gmock/gmock.h>

#include <cmath>

namespace {

using namespace ResourceTests;
using namespace OrvEngine;
using testing::ElementsAre;

// A source that counts how often its users are told of a change.
class CountedSource final : public ArmatureSource {
public:
    // Replaces the base's notification instead of adding to it, so a reload in these tests raises
    // the count and does nothing else to the source's users.
    void notify_users() override { ++notified; }
    int notified = 0;
};

// bones: name and parent (index into the list, -1 for none); a translation
// curve on the first bone over `seconds` at 30 frames a second when above 0.
std::string skinned(const std::vector<std::pair<std::string, int>>& bones, std::int64_t seconds,
                    FbxTest::Format format) {
    // The list must name a parent before its children, because ids[parent] is read while ids is
    // still being filled. In {{"Hip", -1}, {"Leg", 0}}, Leg finds Hip's id at ids[0]. A negative
    // parent passes 0 to the builder.
    FbxTest::SceneBuilder b;
    std::vector<std::int64_t> ids;
    for (const auto& [name, parent] : bones) {
        ids.push_back(b.node(name, "LimbNode", "LimbNode", parent < 0 ? 0 : ids[parent]));
        // Every bone gets the same local transform, moved along z and turned 30 degrees about y.
        // With a plain identity, the mirroring in z that the first test looks for would leave the
        // translation and rotation as they were.
        b.vector_property(ids.back(), "Lcl Translation", {0, 2, 3});
        b.vector_property(ids.back(), "Lcl Rotation", {0, 30, 0});
    }
    // With 0 seconds no stack, layer or curve is written at all, which is how the tests get a file
    // without animation. Otherwise the first bone moves in x from 0 to 1 over the whole stack, so
    // the bone list must not be empty.
    if (seconds > 0)
        b.curve(
            b.curve_node(b.layer(b.stack("Walk", 0, seconds * FbxTest::kSecond)), ids[0], "Lcl Translation", {0, 2, 3}),
            "d|X", {0, seconds * FbxTest::kSecond}, {0, 1});
    // One triangle is enough to give the scene a mesh. FBX marks the last corner of a polygon by
    // storing the complement of its index, so ~2 (that is, -3) means corner 2 and the end of the
    // polygon.
    const auto crate = b.model("Crate", "Mesh");
    FbxTest::SceneBuilder::MeshSpec spec;
    spec.points = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    spec.polygons = {0, 1, ~2};
    b.mesh(crate, spec);
    return b.bytes(format);
}

// The tolerance is absolute and applied to each component by itself, which suits the small values
// used here but would be too tight for coordinates in the thousands.
void expect_near(const Vector3& a, const Vector3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

// The fixture keeps the very loader it registers, so a test can load through the factory and then
// call reload on the same object directly.
class FbxArmatureLoader : public ResourceFactoryTest {
protected:
    void SetUp() override {
        ResourceFactoryTest::SetUp();
        loader = std::make_shared<ArmatureLoader_FBX>();
        ASSERT_TRUE(factory->add_loader("fbx-armature", false, loader, std::make_shared<std::mutex>()));
    }
    // Gives nullptr both when the factory has no resource to return and when the resource is of
    // another type, since dynamic_cast passes null through. The loader key in the options picks
    // the FBX loader by the name it was registered under.
    ArmatureSource* armature(const std::string& name) {
        ResourceOptions options(ResourceMode::Persistent);
        options.loader_key = "fbx-armature";
        return dynamic_cast<ArmatureSource*>(factory->get_resource(name, options));
    }
    std::shared_ptr<ArmatureLoader_FBX> loader;
};

// Checks the numbering that the other tests rely on: "$root" is put in front as joint 0, so bone i
// of the file becomes joint i + 1, and names are stored in lower case.
TEST_F(FbxArmatureLoader, ASkinnedSceneGivesJointsNamesKeysAndTheBindPoseInEveryFormat) {
    for (FbxTest::Format format : {FbxTest::Format::Binary7400, FbxTest::Format::Binary7500, FbxTest::Format::Ascii}) {
        SCOPED_TRACE(static_cast<int>(format));
        // Each format gets a file name of its own. The factory answers a repeated name with the
        // object it already holds, so a shared name would test only the first format.
        const std::string name = "units/walk" + std::to_string(static_cast<int>(format)) + ".fbx";
        write(name, skinned({{"Hip", -1}, {"Leg", 0}, {"Arm", 0}}, 1, format));
        ArmatureSource* source = armature(name);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->loader_key, "fbx-armature");
        EXPECT_THAT(source->joint_names, ElementsAre("$root", "hip", "leg", "arm"));
        ASSERT_EQ(source->joints.size(), 4u);
        // Parents move up by one along with the joints. Hip's -1 becomes 0, the added root, and
        // the 0 of Leg and Arm becomes 1, which is Hip.
        EXPECT_EQ(source->joints[0].parent, -1);
        EXPECT_EQ(source->joints[1].parent, 0);
        EXPECT_EQ(source->joints[2].parent, 1);
        EXPECT_EQ(source->joints[3].parent, 1);
        EXPECT_EQ(source->joint_index.at("hip"), 1u);
        EXPECT_EQ(source->joint_index.at("leg"), 2u);
        EXPECT_EQ(source->joint_index.at("arm"), 3u);
        // The bind pose: a child's global is its local under its parent's global, and inverses match.
        const Matrix product = source->joints[2].local.matrix * source->joints[1].global.matrix;
        const Matrix identity = source->joints[2].global.matrix * source->joints[2].inverse_global.matrix;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                EXPECT_NEAR(source->joints[2].global.matrix.m[r][c], product.m[r][c], 1e-4f);
                EXPECT_NEAR(identity.m[r][c], r == c ? 1.0f : 0.0f, 1e-4f);
            }
        // 30 frames of three keys; the root key of every frame is mirrored in z, the others not.
        EXPECT_EQ(source->animation.frame_count, 30u);
        // The added root has no keys, so the animation counts three joints where the source has
        // four: 30 frames times 3 gives the 90 keys below.
        EXPECT_EQ(source->animation.joint_count, 3u);
        ASSERT_EQ(source->animation.keys.size(), 90u);
        for (std::size_t k = 0; k < source->animation.keys.size(); ++k) {
            const ArmatureKey& key = source->animation.keys[k];
            // Keys lie frame by frame, so k % 3 == 0 picks the hip of frame k / 3. For it, the
            // translation and scale must come from the mirrored matrix, although key.matrix itself
            // is stored without the mirror. The constructor splits a matrix into these parts,
            // which gives the values to compare with.
            ArmatureKey expected(k % 3 == 0 ? key.matrix * OrvMath::scaling(1.0f, 1.0f, -1.0f) : key.matrix);
            expect_near(key.translation, expected.translation);
            expect_near(key.scale, expected.scale);
        }
        const ArmatureKey& root = source->animation.keys[0];
        const ArmatureKey unflipped(root.matrix);
        // Shows that the mirror really reaches the split parts of the hip's key. The differences
        // are summed so that a change in either the scale or the rotation is enough, however the
        // split shares out the mirror.
        EXPECT_GT(std::abs(root.scale.z - unflipped.scale.z) + std::abs(root.rotation.y - unflipped.rotation.y) +
                      std::abs(root.rotation.w - unflipped.rotation.w),
                  1e-3f);
    }
}

// A failed reload has to leave the source as it was, because armatures may be bound to it and
// would otherwise be left with half a skeleton.
TEST_F(FbxArmatureLoader, AFileThatIsNoSceneLoadsNothingAndAReloadWithItChangesNothing) {
    write("units/bad.fbx", "no fbx at all");
    OrvTestSupport::reports_of([&] { EXPECT_EQ(armature("units/bad.fbx"), nullptr); });

    CountedSource source;
    OrvFS::File good = fs->open("units/bad.fbx", false);
    OrvTestSupport::reports_of([&] { EXPECT_FALSE(loader->reload(&source, good)); });
    // One joint is what a newly made source holds, so the size shows that the failed reload
    // neither cleared nor filled the list.
    EXPECT_EQ(source.joints.size(), 1u);
    EXPECT_EQ(source.notified, 0);
    TestResource other(std::make_shared<Journal>());
    write("units/walk.fbx", skinned({{"Hip", -1}}, 1, FbxTest::Format::Binary7500));
    OrvFS::File walk = fs->open("units/walk.fbx", false);
    // The file is a good scene this time, so the refusal comes from the resource, which is not an
    // armature source.
    EXPECT_FALSE(loader->reload(&other, walk));
}

TEST_F(FbxArmatureLoader, AReloadLeavesExactlyTheNewFileAndTellsTheUsersOnce) {
    write("units/walk.fbx", skinned({{"Hip", -1}, {"Leg", 0}, {"Arm", 1}}, 1, FbxTest::Format::Binary7500));
    CountedSource source;
    OrvFS::File first = fs->open("units/walk.fbx", false);
    ASSERT_TRUE(loader->reload(&source, first));
    EXPECT_EQ(source.notified, 1);
    EXPECT_EQ(source.animation.keys.size(), 90u);

    // The second file has fewer bones, another name, no animation and another format. Anything
    // kept from the first would show up as an extra joint, a stale "hip" entry or some of the 90
    // old keys.
    write("units/walk.fbx", skinned({{"Spine", -1}}, 0, FbxTest::Format::Ascii));
    OrvFS::File changed = fs->open("units/walk.fbx", false);
    ASSERT_TRUE(loader->reload(&source, changed));
    EXPECT_EQ(source.notified, 2);
    EXPECT_THAT(source.joint_names, ElementsAre("$root", "spine"));
    ASSERT_EQ(source.joints.size(), 2u);
    // The name index holds one entry for two joints because "$root" is listed in joint_names but
    // cannot be looked up.
    EXPECT_EQ(source.joint_index.size(), 1u);
    EXPECT_EQ(source.joint_index.at("spine"), 1u);
    EXPECT_TRUE(source.animation.keys.empty());
    EXPECT_EQ(source.animation.frame_count, 0u);
}

// Reloading fills the existing object, so pointers and ids handed out earlier stay good. The
// second file runs for 2 seconds, hence 60 frames.
TEST_F(FbxArmatureLoader, AReloadThroughTheFactoryKeepsTheObjectAndItsId) {
    write("units/walk.fbx", skinned({{"Hip", -1}, {"Leg", 0}}, 1, FbxTest::Format::Binary7400));
    ArmatureSource* source = armature("units/walk.fbx");
    ASSERT_NE(source, nullptr);
    const std::uint32_t id = source->id;
    write("units/walk.fbx", skinned({{"Hip", -1}, {"Leg", 0}, {"Arm", 1}}, 2, FbxTest::Format::Binary7400));
    OrvFS::File changed = fs->open("units/walk.fbx", false);
    ASSERT_TRUE(loader->reload(source, changed));
    EXPECT_EQ(armature("units/walk.fbx"), source);
    EXPECT_EQ(source->id, id);
    EXPECT_EQ(source->joints.size(), 4u);
    EXPECT_EQ(source->animation.frame_count, 60u);
}

// Armatures bound to a source follow its reloads (a shorter joint list
// included) and are left unbound when the source is freed.
TEST_F(FbxArmatureLoader, AReloadRebindsTheBoundArmaturesAndAFreeUnbindsThem) {
    write("units/walk.fbx",
          skinned({{"Hip", -1}, {"Leg", 0}, {"Arm", 1}, {"Hand", 2}}, 1, FbxTest::Format::Binary7500));
    ArmatureSource* source = armature("units/walk.fbx");
    ASSERT_NE(source, nullptr);
    Armature kept;
    kept.bind(source);
    {
        // The inner scope ends this armature's life while the source lives on. Its destructor has
        // to take it off the user list, or the reload below would notify a dead object.
        Armature gone;
        gone.bind(source);
        gone.bind(source);  // binding again does not join twice
        EXPECT_EQ(source->users.size(), 2u);
    }
    ASSERT_EQ(source->users.size(), 1u);
    EXPECT_EQ(kept.joint_count, 5u);
    // Frame 29 is the last of the 30 loaded. Placing the player there makes the coming reload,
    // which brings no frames, leave it beyond the end.
    kept.player.set_frame(29.0f);
    ASSERT_TRUE(kept.update());

    write("units/walk.fbx", skinned({{"Spine", -1}, {"Neck", 0}}, 0, FbxTest::Format::Ascii));
    OrvFS::File changed = fs->open("units/walk.fbx", false);
    ASSERT_TRUE(loader->reload(source, changed));
    EXPECT_EQ(kept.source, source);
    // Two bones and the added root. The armature took these values during the reload, as nothing
    // here binds it again.
    EXPECT_EQ(kept.joint_count, 3u);
    EXPECT_EQ(kept.joints[1].parent, 0);
    EXPECT_EQ(kept.joints[2].parent, 1);
    // The player's frame lies past the new, empty animation.
    ASSERT_TRUE(kept.update());
    EXPECT_TRUE(std::isfinite(kept.joints[2].position.y));

    // The armature outlives its source here, so freeing has to clear its pointer. Otherwise the
    // update below and the destructor at the end of the test would use freed memory.
    ASSERT_TRUE(factory->free_resource(source));
    EXPECT_FALSE(kept.is_bound());
    EXPECT_EQ(kept.joint_count, 0u);
    // An unbound armature has nothing to compute, and its update still counts as a success.
    EXPECT_TRUE(kept.update());
}

}  // namespace

namespace {

using namespace ResourceTests;
using namespace OrvEngine;

// Both armature loaders and their conversion, as the programs register them.
class FbxArmatureConversion : public ResourceFactoryTest {
protected:
    void SetUp() override {
        ResourceFactoryTest::SetUp();
        ASSERT_TRUE(factory->add_loader("oarmature", false, std::make_shared<ArmatureLoader_Native>()));
        ASSERT_TRUE(factory->add_loader("fbx-armature", false, std::make_shared<ArmatureLoader_FBX>(),
                                        std::make_shared<std::mutex>()));
        // The conversion refers to the loaders by key, so both strings must match the ones
        // registered above.
        ASSERT_TRUE(factory->add_conversion("fbx-armature", "oarmature"));
    }
    // The request always names the FBX loader. Which loader really served it can be read only from
    // the result's loader_key, and the test below depends on that.
    ArmatureSource* armature(const std::string& name) {
        ResourceOptions options(ResourceMode::Persistent);
        options.loader_key = "fbx-armature";
        return dynamic_cast<ArmatureSource*>(factory->get_resource(name, options));
    }
};

TEST_F(FbxArmatureConversion, AnFbxArmatureIsWrittenAsANativeFileThatServesTheNextRequest) {
    write("units/walk.fbx", skinned({{"Hip", -1}, {"Leg", 0}, {"Arm", 1}}, 1, FbxTest::Format::Binary7500));
    ArmatureSource* first = armature("units/walk.fbx");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->loader_key, "fbx-armature");
    ASSERT_TRUE(on_disk("units/walk.oarmature"));
    // These values are copied out before the resource is freed, since first must not be read
    // afterwards. They are then compared with what the native file gives back.
    const std::vector<std::string> names = first->joint_names;
    const std::size_t keys = first->animation.keys.size();
    const float root_z = first->animation.keys[0].scale.z;
    const float hip_y = first->joints[1].global.matrix.m[3][1];
    ASSERT_TRUE(factory->free_resource(first));

    mount();
    ArmatureSource* again = armature("units/walk.fbx");
    ASSERT_NE(again, nullptr);
    // Name and options are the same as in the first request, yet the key shows that the converted
    // file was read this time.
    EXPECT_EQ(again->loader_key, "oarmature");
    EXPECT_EQ(again->joint_names, names);
    EXPECT_EQ(again->joints.size(), 4u);
    EXPECT_EQ(again->joints[3].parent, 2);
    EXPECT_EQ(again->animation.keys.size(), keys);
    EXPECT_EQ(again->animation.frame_count, 30u);
    // The mirrored scale of the hip's key has to survive the round trip, so the native file must
    // not be mirrored a second time when it is read.
    EXPECT_FLOAT_EQ(again->animation.keys[0].scale.z, root_z);
    EXPECT_FLOAT_EQ(again->joints[1].global.matrix.m[3][1], hip_y);
}

}  // namespace
