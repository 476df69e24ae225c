// Armature sources (the root joint, the bind pose) and the native armature
// reader and writer, on the real file system on a temporary folder; files
// built byte by byte in the tests.
#include "ResourceTestSupport.h"

#include "resource/ArmatureLoader_Native.h"
#include "resource/ArmatureSource.h"

#include "OrvMath/Matrix.h"

#include <cstring>

namespace {

using namespace ResourceTests;

// Builds native armature files in memory and checks what the reader accepts and what the writer
// gives back, along with the bind pose and root key arithmetic on sources made in code. A file is
// a fixed header, the joint records, the name records and then the keys, appended in that order as
// raw object bytes. Tests pass those bytes to the reader directly, or write them to disk and go
// through the factory, then look at the source's state and contents. Raw copying suits only
// trivially copyable types and keeps the machine's own byte order.
template <class T>
void put(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A native armature file of the given joints (parents and names) and keys.
std::string armature_file(const std::vector<std::int32_t>& parents, const std::vector<std::string>& names,
                          std::uint32_t flags = 1, std::uint32_t frames = 0, std::uint32_t per_frame = 0,
                          std::uint32_t major = 0, std::uint32_t minor = 1,
                          std::string banner = ArmatureLoader_Native::kBanner) {
    NativeArmatureHeader header{};
    // Copies at most 32 bytes into a zeroed header, so a shorter banner is followed by zeros and a
    // longer one cannot run over the next field.
    std::memcpy(header.banner, banner.data(), std::min<std::size_t>(banner.size(), 32));
    header.version_major = major;
    header.version_minor = minor;
    header.flags = flags;
    header.joint_count = static_cast<std::uint32_t>(parents.size());
    header.frame_count = frames;
    // Keys per frame are counted apart from the joints: some tests store one key per frame for two
    // joints.
    header.key_joint_count = per_frame;
    std::string out;
    put(out, header);
    for (std::size_t i = 0; i < parents.size(); ++i) {
        ArmatureJoint joint;
        joint.parent = parents[i];
        // Each joint is raised by its own index, so a record read into the wrong place shows in
        // its translation.
        joint.local = JointTransform(OrvMath::translation(0, static_cast<float>(i), 0));
        put(out, joint);
    }
    for (const std::string& name : names) {
        NativeArmatureName record{};
        std::memcpy(record.name, name.data(), std::min<std::size_t>(name.size(), 63));
        put(out, record);
    }
    // Keys are numbered across frames, with x equal to the running number: with 2 keys per frame,
    // the second key of frame 1 has x = 3.
    for (std::uint32_t k = 0; k < frames * per_frame; ++k)
        put(out, JointTransform(OrvMath::translation(static_cast<float>(k), 0, 0)));
    return out;
}

TEST(ArmatureSource, ANewSourceHasItsRootAndNothingElse) {
    ArmatureSource source;
    ASSERT_EQ(source.joints.size(), 1u);
    EXPECT_EQ(source.joints[0].parent, -1);
    EXPECT_EQ(source.joints[0].global.matrix, Matrix::identity());
    EXPECT_EQ(source.joints[0].local.scale, Vector3());  // not the identity's decomposition
    EXPECT_EQ(source.joint_names, std::vector<std::string>{"$root"});
    // The name is present but the index is not; the reader is what fills joint_index from a file.
    EXPECT_TRUE(source.joint_index.empty());
    EXPECT_TRUE(source.animation.keys.empty());
    EXPECT_EQ(source.animation.frame_count, 0u);
}

TEST(ArmatureSource, BindPoseOfAChainAndOfAJointBeforeItsParent) {
    ArmatureSource source;
    source.joints.resize(3);
    source.joints[1].parent = 0;
    source.joints[2].parent = 1;
    // Only the matrix is set by hand. The separate translation and scale fields are filled in by
    // compute_bind_pose, as the check on joint 1's local translation shows.
    source.joints[1].local.matrix = OrvMath::translation(0, 1, 0);
    source.joints[2].local.matrix = OrvMath::translation(0, 1, 0);
    source.compute_bind_pose();
    // Each link adds 1 in y, so the globals are 0, 1 and 2, and the inverses are the same with the
    // sign turned.
    for (int j = 0; j < 3; ++j) {
        EXPECT_FLOAT_EQ(source.joints[j].global.translation.y, static_cast<float>(j)) << j;
        EXPECT_FLOAT_EQ(source.joints[j].inverse_global.translation.y, -static_cast<float>(j)) << j;
    }
    EXPECT_FLOAT_EQ(source.joints[1].local.translation.y, 1.0f);
    EXPECT_FLOAT_EQ(source.joints[0].global.scale.x, 1.0f);

    // Joint 1's parent is joint 2, listed after it: joint 2's global matrix
    // is still its local one when joint 1 uses it.
    ArmatureSource odd;
    odd.joints.resize(3);
    odd.joints[1].parent = 2;
    odd.joints[2].parent = 0;
    odd.joints[1].local.matrix = OrvMath::translation(1, 0, 0);
    odd.joints[2].local.matrix = OrvMath::translation(0, 5, 0);
    odd.joints[0].local.matrix = OrvMath::translation(0, 0, 7);
    odd.compute_bind_pose();
    // Joint 1 gets (1,0,0) + (0,5,0) and misses the root's 7 in z, because joints are handled in
    // index order. Joint 2 comes after its parent and does get it. Visiting parents first would
    // change joint 1 to (1, 5, 7).
    EXPECT_EQ(odd.joints[1].global.translation, Vector3(1, 5, 0));
    EXPECT_EQ(odd.joints[2].global.translation, Vector3(0, 5, 7));
}

TEST(ArmatureSource, FlipRootZChangesOnlyTheRootKeys) {
    ArmatureAnimation animation;
    // Ten frames of four joints. The z of 3 matters: with a z of 0 the flip could not be seen.
    std::vector<Matrix> matrices(40, OrvMath::translation(1, 2, 3));
    animation.set_keys(matrices.data(), 10, 4);
    const std::vector<ArmatureKey> before = animation.keys;
    animation.flip_root_z();
    for (std::size_t k = 0; k < 40; ++k) {
        // Keys are stored frame by frame with the root first, so the root's keys are 0, 4, 8 and
        // so on.
        const bool root = k % 4 == 0;
        EXPECT_EQ(animation.keys[k].translation == before[k].translation, !root) << k;
    }
    EXPECT_FLOAT_EQ(animation.keys[4].translation.z, -3.0f);
}

class NativeArmature : public ResourceFactoryTest {
protected:
    void SetUp() override {
        // Has to run first, since the lines below use the factory.
        ResourceFactoryTest::SetUp();
        factory->add_loader("oarmature", false, std::make_shared<ArmatureLoader_Native>());
        loader = factory->find_loader("oarmature");
    }
    std::shared_ptr<ArmatureSource> read(const std::string& bytes, bool* ok = nullptr) {
        auto source = std::make_shared<ArmatureSource>();
        const bool result = ArmatureLoader_Native::read(*source, bytes.data(), bytes.size());
        if (ok)
            *ok = result;
        // The source is returned whether or not the read succeeded, so a test can see the state
        // and contents a refusal left.
        return source;
    }
    std::shared_ptr<ResourceLoader> loader;
};

TEST_F(NativeArmature, VersionsAndNamesInJointOrder) {
    struct Case {
        std::uint32_t major, minor;
        ResourceState state;
    } cases[] = {{0, 0, ResourceState::Outdated},
                 {0, 1, ResourceState::Loading},
                 {0, 7, ResourceState::Loading},
                 {2, 0, ResourceState::Loading}};
    // Loading is the good outcome here: the static read does not itself mark a source as ready. Of
    // these versions only 0.0 is turned down; a higher minor or major number is still read.
    for (const Case& c : cases) {
        bool ok = false;
        auto source = read(armature_file({-1, 0, 1}, {"$root", "hip", "leg"}, 1, 0, 0, c.major, c.minor), &ok);
        EXPECT_EQ(source->state.load(), c.state) << c.major << "." << c.minor;
        EXPECT_EQ(ok, c.state == ResourceState::Loading);
    }
    auto source = read(armature_file({-1, 0, 1}, {"$root", "hip", "leg"}));
    EXPECT_EQ(source->joint_names, (std::vector<std::string>{"$root", "hip", "leg"}));
    EXPECT_EQ(source->joint_index, (std::map<std::string, std::uint32_t>{{"$root", 0}, {"hip", 1}, {"leg", 2}}));
    ASSERT_EQ(source->joints.size(), 3u);
    EXPECT_EQ(source->joints[2].parent, 1);
    EXPECT_FLOAT_EQ(source->joints[2].local.translation.y, 2.0f);
}

TEST_F(NativeArmature, KeysOnlyWithTheFlag) {
    // Five frames of one key give five keys, although the file has two joints; the last has x = 4.
    auto keyed = read(armature_file({-1, 0}, {"$root", "a"}, 1, 5, 1));
    EXPECT_EQ(keyed->animation.keys.size(), 5u);
    EXPECT_EQ(keyed->animation.frame_count, 5u);
    EXPECT_FLOAT_EQ(keyed->animation.keys[4].translation.x, 4.0f);

    auto source = std::make_shared<ArmatureSource>();
    // Two keys are put in beforehand, so an animation left alone can be told from one that was
    // emptied.
    std::vector<Matrix> earlier(2, Matrix::identity());
    source->animation.set_keys(earlier.data(), 2, 1);
    // Flag bit 0 clear with frame_count 5: no key bytes are read, the animation stays.
    const std::string flagless = armature_file({-1, 0}, {"$root", "a"}, 0, 5, 1).substr(0, 56 + 2 * 320 + 2 * 72);
    ASSERT_TRUE(ArmatureLoader_Native::read(*source, flagless.data(), flagless.size()));
    EXPECT_EQ(source->animation.keys.size(), 2u);
    EXPECT_EQ(source->animation.frame_count, 2u);
}

TEST_F(NativeArmature, RefusedFilesAllocateNothing) {
    const std::string good = armature_file({-1, 0, 1}, {"$root", "a", "b"}, 1, 2, 2);
    // Each entry breaks one rule. The cuts fall inside the second joint, after the first name and
    // one byte before the end. The oversized counts multiply to 2^32, which is 0 in 32 bits, so a
    // check done in that width would see no keys to miss. For the joints, the root must come first
    // and only once, and a parent must come before its child.
    struct Case {
        const char* what;
        std::string bytes;
        ResourceState state;
    } cases[] = {
        {"banner", armature_file({-1}, {"$root"}, 1, 0, 0, 0, 1, "orvum armature binary - beta2"),
         ResourceState::Rejected},
        {"short header", good.substr(0, 40), ResourceState::Rejected},
        {"cut in the joints", good.substr(0, 56 + 320 + 10), ResourceState::Rejected},
        {"cut in the names", good.substr(0, 56 + 3 * 320 + 72), ResourceState::Rejected},
        {"cut in the keys", good.substr(0, good.size() - 1), ResourceState::Rejected},
        {"no joints", armature_file({}, {}), ResourceState::Rejected},
        {"counts beyond the bytes", armature_file({-1}, {"$root"}, 1, 0x10000, 0x10000), ResourceState::Rejected},
        {"no root first", armature_file({-1, 0}, {"hip", "$root"}), ResourceState::Rejected},
        {"a second root", armature_file({-1, 0, 1}, {"$root", "a", "$root"}), ResourceState::Rejected},
        {"parent after child", armature_file({-1, 2, 0}, {"$root", "a", "b"}), ResourceState::Rejected},
        {"own parent", armature_file({-1, 1}, {"$root", "a"}), ResourceState::Rejected},
    };
    for (const Case& c : cases) {
        bool ok = true;
        auto source = read(c.bytes, &ok);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(source->state.load(), c.state) << c.what;
        // One joint is what a new source starts with, so nothing from the file was stored before
        // the refusal.
        EXPECT_EQ(source->joints.size(), 1u) << c.what;  // untouched
        EXPECT_TRUE(source->animation.keys.empty()) << c.what;
    }
}

TEST_F(NativeArmature, WriterRoundTripsAndCutsLongNames) {
    const std::string file = armature_file({-1, 0, 1}, {"$root", "a", "b"}, 1, 2, 3);
    auto source = read(file);
    EXPECT_EQ(ArmatureLoader_Native::write(*source), file);  // byte for byte

    ArmatureSource bare;
    const std::string written = ArmatureLoader_Native::write(bare);
    NativeArmatureHeader header;
    std::memcpy(&header, written.data(), sizeof header);
    // The key flag is set even with no animation; zero frames and zero keys per frame are what say
    // there is none.
    EXPECT_EQ(header.flags, 1u);
    EXPECT_EQ(header.frame_count, 0u);
    EXPECT_EQ(header.key_joint_count, 0u);
    // One header, one joint and one name make 448 bytes, with nothing after them.
    EXPECT_EQ(written.size(), 56u + 320 + 72);
    auto back = read(written);
    EXPECT_TRUE(back->animation.keys.empty());
    EXPECT_EQ(back->animation.frame_count, 0u);

    ArmatureSource named;
    named.joints.resize(3);
    named.joints[1].parent = 0;
    named.joints[2].parent = 0;
    // One name for each joint. The name of 62 characters comes back whole, while the one of 63 is
    // replaced by a fixed text instead of being shortened, so the original cannot be recovered
    // from the file.
    named.joint_names = {"$root", std::string(62, 'n'), std::string(63, 'm')};
    auto again = read(ArmatureLoader_Native::write(named));
    EXPECT_EQ(again->joint_names[1], std::string(62, 'n'));
    EXPECT_EQ(again->joint_names[2], "{namemustbe64long}");
}

TEST_F(NativeArmature, ThroughTheFactoryAndSavedBesideItsSource) {
    write("units/walk.oarmature", armature_file({-1, 0}, {"$root", "hip"}, 1, 1, 1));
    auto* source = dynamic_cast<ArmatureSource*>(factory->get_resource("units/walk.oarmature"));
    ASSERT_NE(source, nullptr);
    // Through the factory the source does end up ready, unlike after the bare read used in the
    // other tests.
    EXPECT_TRUE(source->is_ready());
    EXPECT_EQ(source->joint_names.size(), 2u);
    // The name is given without a folder, and the file lands in units, next to the source it was
    // made from.
    ASSERT_TRUE(loader->save_converted("copy.oarmature", source));
    EXPECT_EQ(read_disk("units/copy.oarmature"), read_disk("units/walk.oarmature"));
    EXPECT_TRUE(fs->connector->exists("units/copy.oarmature"));
    OrvFS::File file = fs->open("units/walk.oarmature", false);
    std::shared_ptr<Resource> refused_too = loader->load(file, ResourceOptions());
    ASSERT_NE(refused_too, nullptr);
    write("units/bad.oarmature", "not an armature");
    OrvFS::File bad = fs->open("units/bad.oarmature", false);
    std::shared_ptr<Resource> answered = loader->load(bad, ResourceOptions());
    ASSERT_NE(answered, nullptr);  // answered with its state
    // A refused file still gives a resource, so a caller has to look at the state; checking for
    // null would not notice the failure.
    EXPECT_EQ(answered->state.load(), ResourceState::Rejected);
}

}  // namespace
