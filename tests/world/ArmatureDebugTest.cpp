// The armature's debug drawing: the skeleton lines through the media
// renderer's immediate drawer (a recording one), and where the joint indices
// go over the picture.
#include "ArmatureTestSupport.h"
#include "LineLogDrawer.h"
#include "WorldTestSupport.h"

#include "render/MediaRenderer.h"
#include "resource/ResourceFactory.h"
#include "resource/ResourceLoader.h"
#include "world/ArmatureObjectComponent.h"

#include <cstdio>

namespace WorldTest {
namespace {

using LineRecorder = OrvTestSupport::LineLogDrawer;

OrvTestSupport::WorldParts with_renderer() {
    OrvTestSupport::WorldParts parts;
    parts.renderer = true;
    return parts;
}

struct DebugKit {
    // Declared before the kit, whose initializer registers it through the captured pointer.
    std::shared_ptr<ArmatureObjectSubsystem> armatures = std::make_shared<ArmatureObjectSubsystem>();
    WorldKit kit{
        [this](SystemFactory& f) { f.register_system("armature", armatures); }, {{"rig.fbx", "rig"}}, with_renderer()};
    LineRecorder drawer;

    DebugKit() {
        // The loader has to be in place before the first spawn, which is when the file's armature
        // is asked for.
        kit.resources->add_loader("fbx-armature", false, std::make_shared<SourceLoader>(make_source({0, 1}, 4)));
        kit.media->immediate = &drawer;
    }
    // The drawer is declared after the kit and so destroyed before it. Clearing the pointer here
    // keeps the renderer from holding a dead drawer while the kit is torn down.
    ~DebugKit() { kit.media->immediate = nullptr; }
    // The step after the spawn brings the joints to the object's place, so positions read from the
    // result are in world space.
    ArmatureObjectComponent* spawn(const std::string& keys) {
        const auto id = kit.spawn("{{'transform', {position = {5, 0, 0}}}, {'armature', {" + keys + "}}}");
        kit.step();
        return kit.component<ArmatureObjectComponent>(id, *armatures);
    }
};

TEST(ArmatureDebug, NothingWithoutTheFlagOrUnbound) {
    // The first case has a skeleton but no flag, the second the flag but no skeleton. Each of the
    // drawing entries must then leave both the drawer's log and the canvas stack untouched.
    for (const char* keys : {"armature = 'rig.fbx'", "show_debug_armature = true"}) {
        SCOPED_TRACE(keys);
        DebugKit d;
        ArmatureObjectComponent* a = d.spawn(keys);
        ASSERT_NE(a, nullptr);
        const std::size_t canvases = d.kit.media->canvases.size();
        a->debug_render();
        a->debug_overlay();
        d.armatures->render_overlay(d.kit.scene->get_subsystem_state(d.armatures->id));
        EXPECT_TRUE(d.drawer.log.empty());
        EXPECT_TRUE(a->overlay_labels().empty() || a->armature.joint_count == 0);
        EXPECT_EQ(d.kit.media->canvases.size(), canvases);
    }
    DebugKit d;
    EXPECT_EQ(d.spawn("armature = 'rig.fbx'")->renderable.layers[0], 0u) << "no layer without the flag";
}

// Expects the exact sequence of calls. The line ends are read from the armature itself, so the log
// proves the order, colours and joint pairs, and the last check ties the root to the object's
// position.
TEST(ArmatureDebug, TheLinesAndColoursOfAThreeJointSkeleton) {
    DebugKit d;
    ArmatureObjectComponent* a = d.spawn("armature = 'rig.fbx', show_debug_armature = true");
    ASSERT_EQ(a->armature.joint_count, 3u);
    EXPECT_EQ(a->renderable.layers[0], message_id("debug"));
    ASSERT_TRUE(a->renderable.render_callback);
    const std::size_t canvases = d.kit.media->canvases.size();
    a->renderable.render_callback(nullptr);
    EXPECT_EQ(d.kit.media->canvases.size(), canvases) << "pushes and pops balanced";

    LineRecorder expected;
    const auto& j = a->armature.joints;
    // Written through the same recorder as the real calls, so numbers are formatted alike and the
    // logs can be compared as text.
    const auto line = [&](const Vector3& p, const Vector3& q) { expected.add("line", {p.x, p.y, p.z, q.x, q.y, q.z}); };
    expected.log.push_back("no texture");
    expected.add("colour", {1, 1, 1, 1});
    // The root gets three axis lines ten units long in world directions, whatever its own rotation
    // is.
    line(j[0].position, j[0].position + Vector3(10, 0, 0));
    line(j[0].position, j[0].position + Vector3(0, 10, 0));
    line(j[0].position, j[0].position + Vector3(0, 0, 10));
    // Each other joint gets a line from its parent, then a short one along its own x axis. The
    // axis goes through transform_normal, which leaves out the translation, so it can be added to
    // the joint's position.
    for (int k : {1, 2}) {
        expected.add("colour", {1, 0, 0, 0.33f});
        line(j[j[k].parent].position, j[k].position);
        expected.add("colour", {1, 0, 1, 1});
        line(j[k].position, j[k].position + OrvMath::transform_normal(Vector3(1, 0, 0), j[k].global));
    }
    expected.add("colour", {1, 1, 1, 1});  // the pop gives the drawer the canvas's colour back
    EXPECT_EQ(d.drawer.log, expected.log);
    EXPECT_EQ(j[1].parent, 0);
    EXPECT_EQ(j[2].parent, 1);
    expect_near(j[0].position, Vector3(5, 0, 0), 1e-4f, "the root at the object");
}

TEST(ArmatureDebug, OneIndexPerNonRootJointAndNoneBehindTheCamera) {
    DebugKit d;
    ArmatureObjectComponent* a = d.spawn("armature = 'rig.fbx', show_debug_armature = true");
    Scene& scene = *d.kit.scene;
    // With an identity view the world position is already the clip position, with w = 1.
    scene.camera.view_projection = Matrix::identity();
    scene.ui_camera.projection = OrvMath::scaling(2.0f / 1920.0f, -2.0f / 1080.0f, 1.0f);
    auto labels = a->overlay_labels();
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0].joint, 1u);
    EXPECT_EQ(labels[1].joint, 2u);
    const Vector3 p = a->armature.joints[1].position;
    // The label is in units of the 1920 by 1080 interface, so this comes to (x + 1) * 960 and (1 -
    // y) * 540. A joint at x = 5, y = 1 gets 5760 and 0: labels beyond the picture's edge are
    // still listed.
    EXPECT_NEAR(labels[0].x, (p.x + 1.0f) * 0.5f / (0.5f * 2.0f / 1920.0f), 1e-2f);
    EXPECT_NEAR(labels[0].y, (1.0f - (p.y + 1.0f) * 0.5f) / (-0.5f * -2.0f / 1080.0f), 1e-2f);

    // w = limit - y: the higher joint lies behind the eye plane.
    const float y1 = a->armature.joints[1].position.y, y2 = a->armature.joints[2].position.y;
    ASSERT_NE(y1, y2);
    Matrix behind = Matrix::identity();
    behind.m[1][3] = -1.0f;
    // The limit is the midpoint of the two heights. With joints at y = 1 and y = 3 it is 2, which
    // gives w = 1 for the lower joint and -1 for the higher.
    behind.m[3][3] = (y1 + y2) * 0.5f;
    // Turns the signs round if joint 1 is the higher one, so it stays in front and is the label
    // left in either case.
    if (y1 > y2) {
        behind.m[1][3] = 1.0f;
        behind.m[3][3] = -(y1 + y2) * 0.5f;
    }
    scene.camera.view_projection = behind;
    labels = a->overlay_labels();
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].joint, 1u);

    const std::size_t canvases = d.kit.media->canvases.size();
    a->debug_overlay();
    EXPECT_EQ(d.kit.media->canvases.size(), canvases) << "pushes and pops balanced";
    // The comparison covers the drawer's whole log, so it also shows that nothing was drawn before
    // this call.
    EXPECT_EQ(d.drawer.log, (std::vector<std::string>{"colour 1 1 1 1", "colour 1 1 1 1"}))
        << "no font: the colour, no text, and the pop's colour";
}

}  // namespace
}  // namespace WorldTest
