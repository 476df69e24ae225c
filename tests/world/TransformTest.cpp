// The transform component on the world kit: creation keys, the per-step and
// the forced rebuild, the messages and saving.
#include "WorldTestSupport.h"

#include "core/IdentityMatrix.h"
#include "object/TableHandle.h"

#include "OrvMath/Geometry.h"

namespace WorldTest {
namespace {

// Checks how a transform turns its position, angles, scales, normals and mount into matrices, and
// when it does so. Tests change an input by a creation key, a message or a direct write to a
// field, then compare the fields and matrices either at once or after the next step. The
// difference matters: some messages rebuild immediately, while direct writes show only at the next
// update. Expected matrices are built independently from the helper here, which turns about x,
// then y, then z; with row vectors the leftmost factor is applied first.
Matrix angles(const Vector3& a) {
    return OrvMath::rotation_axis({1, 0, 0}, a.x) * OrvMath::rotation_axis({0, 1, 0}, a.y) *
           OrvMath::rotation_axis({0, 0, 1}, a.z);
}

// Only the middle blend of 0.5 is spread over updates; 0, 0.01 and 0.95 all set the angle at once.
// A blended turn stores the goal in target_angle and leaves angle where it is until the next
// update.
TEST(TransformAngle, SetAngleImmediateOrBlended) {
    struct Case {
        float blend;
        bool immediate;
    };
    for (const Case& c : {Case{0.01f, true}, Case{0.5f, false}, Case{0.95f, true}, Case{0.0f, true}}) {
        SCOPED_TRACE(c.blend);
        WorldKit kit;
        const auto id = kit.spawn("{{'transform', {}}}");
        send(kit, id, "set_angle", {f(0.0f), f(1.0f), f(0.0f), f(c.blend)});
        TransformObjectComponent* t = kit.transform(id);
        if (c.immediate) {
            EXPECT_FLOAT_EQ(t->angle.y, 1.0f);
            EXPECT_FLOAT_EQ(kit.number(id, "angle_y"), 1.0f) << "written at once";
            continue;
        }
        EXPECT_FLOAT_EQ(t->angle.y, 0.0f);
        EXPECT_FLOAT_EQ(t->target_angle.y, 1.0f);
        // From 0 towards 1, each update covers half of what is left: 0.5, then 0.75, then 0.875.
        // The object's table must show the angle reached so far, not the goal.
        for (float expected : {0.5f, 0.75f, 0.875f}) {
            kit.step();
            EXPECT_FLOAT_EQ(t->angle.y, expected) << "half of the rest each update";
            EXPECT_FLOAT_EQ(kit.number(id, "angle_y"), expected);
        }
    }
}

TEST(TransformAngle, AngleSpeedTurnsEveryUpdate) {
    WorldKit kit;
    const auto id = kit.spawn("{{'transform', {angle_speed = {0, 0.1, 0}}}}");
    TransformObjectComponent* t = kit.transform(id);
    EXPECT_NEAR(t->angle.y, 0.1f, 1e-6f) << "creation runs one rebuild";
    kit.step(3);
    EXPECT_NEAR(t->angle.y, 0.4f, 1e-5f);
    EXPECT_NEAR(kit.number(id, "angle_y"), 0.4f, 1e-5f);
    EXPECT_FLOAT_EQ(kit.number(id, "angle_x"), 0.0f);
    expect_near(t->world_matrix, angles(t->angle), 1e-6f);
}

// An angle is written when it moves, however it moves: a still object's
// table keeps it, and one written through the reference physics holds
// reaches the table at the next update.
TEST(TransformAngle, TheTableFollowsEveryChange) {
    WorldKit kit;
    const auto id = kit.spawn("{{'transform', {angle = {0.25, 0, 0}}}}");
    TransformObjectComponent* t = kit.transform(id);
    EXPECT_FLOAT_EQ(kit.number(id, "angle_x"), 0.25f) << "written by creation's rebuild";
    kit.step(2);
    EXPECT_FLOAT_EQ(kit.number(id, "angle_x"), 0.25f);
    EXPECT_FLOAT_EQ(kit.number(id, "angle_z"), 0.0f);
    Vector3* held = kit.object(id)->send_vector3_ptr(message_id("get_local_angle"));
    // The message hands out the address of the field itself, which is why the write below bypasses
    // every message and can only be noticed by the next update.
    ASSERT_EQ(held, &t->angle);
    held->z = -0.5f;
    kit.step();
    EXPECT_FLOAT_EQ(kit.number(id, "angle_z"), -0.5f);
    send(kit, id, "set_angle_by_position", {v(Vector3(0, 0, 5)), f(0.0f)});
    const float turned = t->angle.y;
    EXPECT_FLOAT_EQ(kit.number(id, "angle_y"), turned);
    kit.step();
    // This message leaves target_angle alone, so the update must not blend the angle back towards
    // the old target.
    EXPECT_FLOAT_EQ(kit.number(id, "angle_y"), turned);
    send(kit, id, "set_angle", {f(0.0f), f(0.0f), f(0.0f), f(0.0f)});
    kit.step();
    EXPECT_FLOAT_EQ(kit.number(id, "angle_x"), 0.0f);
    EXPECT_FLOAT_EQ(kit.number(id, "angle_y"), 0.0f);
}

// Covers absolute and relative moves, with and without snapping. Snapping goes to the nearest
// multiple of 32, with halves going away from zero: 40 gives 32, -20 gives -32, and 16 gives 32.
// With snap_center 16 is added to x and z afterwards, giving 48 and -16. A move that snaps back to
// the current place counts as no move and makes no call.
TEST(TransformPosition, SnappingAndRelativeMoves) {
    struct Case {
        const char* keys;
        Vector3 start, point;
        bool relative;
        Vector3 expected;
        bool calls_back;
    };
    const Case cases[] = {
        {"always_snap = true", {0, 0, 0}, {40, 10, -20}, false, {32, 0, -32}, true},
        {"always_snap = true, snap_center = true", {0, 0, 0}, {40, 10, -20}, false, {48, 0, -16}, true},
        {"always_snap = true", {32, 0, -32}, {45, 5, -25}, false, {32, 0, -32}, false},
        {"always_snap = true", {0, 0, 0}, {40, 10, -20}, true, {32, 0, -32}, true},
        {"", {1, 2, 3}, {10, 0, 0}, true, {11, 2, 3}, true},
        {"", {1, 2, 3}, {10, 0, 0}, false, {10, 0, 0}, true},
        {"always_snap = true", {0, 0, 0}, {-16, 0, 16}, false, {-32, 0, 32}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + (c.relative ? " relative" : ""));
        WorldKit kit;
        // The callback comes from a template, so it is already there while the object is being
        // created.
        kit.define_template("Crate", "{ on_transform = record('on_transform') }");
        char components[256];
        std::snprintf(components, sizeof components, "{{'transform', {%s%sposition = {%g, %g, %g}}}}", c.keys,
                      *c.keys ? ", " : "", c.start.x, c.start.y, c.start.z);
        const auto id = kit.spawn(components, "Crate");
        // Drops whatever creation recorded, so that only the move under test is left in the list.
        kit.clear_calls();
        send(kit, id, "set_position", {v(c.point), b(c.relative)});
        TransformObjectComponent* t = kit.transform(id);
        EXPECT_EQ(t->local_position, c.expected);
        if (c.calls_back) {
            char line[96];
            // The same number format as in the recorded text, so that whole numbers compare
            // without trailing zeros.
            std::snprintf(line, sizeof line, "on_transform,%g,%g,%g", c.expected.x, c.expected.y, c.expected.z);
            EXPECT_EQ(kit.calls(), std::vector<std::string>{line});
            // No step has run, so the message itself must have rebuilt the world position.
            EXPECT_EQ(t->world_position, c.expected) << "rebuilt at once";
        } else {
            EXPECT_TRUE(kit.calls().empty());
        }
    }
}

// Both normals are brought to length 1 first. An upward normal and a downward transform normal are
// exactly opposed, and this is answered by a mirror in y with no rotation at all.
TEST(TransformCreation, OpposedTransformNormalMirrors) {
    WorldKit kit;
    const auto id = kit.spawn("{{'transform', {normal = {0, 2, 0}, transform_normal = {0, -3, 0}}}}");
    TransformObjectComponent* t = kit.transform(id);
    EXPECT_EQ(t->normal, Vector3(0, 1, 0));
    EXPECT_EQ(t->transform_normal, Vector3(0, -1, 0));
    EXPECT_EQ(t->base_matrix, OrvMath::scaling(1, -1, 1)) << "identity rotation, mirror in y";
}

// A normal that points down is turned up onto the transform normal by a half
// turn (the mirror changes nothing there), as one just off straight down is.
TEST(TransformCreation, AnOpposedNormalIsTurnedHalfWay) {
    // Many different half turns bring straight down to straight up, so checking the normal alone
    // would not settle which one is used. Comparing all three axes with a normal that is slightly
    // off does.
    WorldKit kit;
    const auto down = kit.spawn("{{'transform', {normal = {0, -1, 0}, transform_normal = {0, 1, 0}}}}");
    const auto nearly = kit.spawn("{{'transform', {normal = {0.05, -1, 0}, transform_normal = {0, 1, 0}}}}");
    const Matrix& turned = kit.transform(down)->base_matrix;
    expect_near(OrvMath::transform_normal({0, -1, 0}, turned), {0, 1, 0}, 1e-6f);
    // The second normal is tilted by about 0.05, so its turn differs a little; 0.1 allows for that
    // but not for a half turn about another axis.
    for (const Vector3& axis : {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)})
        expect_near(OrvMath::transform_normal(axis, turned),
                    OrvMath::transform_normal(axis, kit.transform(nearly)->base_matrix), 0.1f);
}

// No normal is given, so the default one, pointing up, is the one that gets turned.
TEST(TransformCreation, TransformNormalTurnsTheNormal) {
    WorldKit kit;
    const auto id = kit.spawn("{{'transform', {transform_normal = {1, 0, 0}}}}");
    const Vector3 turned = OrvMath::transform_normal({0, 1, 0}, kit.transform(id)->base_matrix);
    expect_near(turned, {1, 0, 0}, 1e-6f);
}

// With an unknown id the spread moves the object along its own position: (3, 0, 4) has length 5,
// so 5 more along the same direction gives (6, 0, 8). The random generator must still advance by
// exactly two draws, or everything drawn later from the same seed would change.
TEST(TransformCreation, FaceTowardsAnUnknownIdSpreadsAlongThePositionAndDrawsTwice) {
    const auto draws_after = [](const char* keys) {
        WorldKit kit;
        kit.seed(77);
        const auto id = kit.spawn(std::string("{{'transform', {position = {3, 0, 4}") + keys + "}}}");
        return std::make_pair(kit.transform(id)->local_position, OrvOs::engine_random().state());
    };
    const auto [plain_position, plain_state] = draws_after("");
    // Same seed and same spawn apart from the added keys, so any difference in the generator's
    // state comes from those keys.
    const auto [spread_position, spread_state] = draws_after(", face_towards = 999, position_spread = {0, 0, 5}");
    EXPECT_EQ(plain_position, Vector3(3, 0, 4));
    expect_near(spread_position, {6, 0, 8}, 1e-5f);
    // Starts where the plain spawn ended, so draws made by both spawns cancel out and only the
    // extra ones are counted.
    OrvOs::Random reference(plain_state);
    reference.next();
    reference.next();
    EXPECT_EQ(spread_state, reference.state()) << "exactly two draws";
}

// The object stands at the origin, so the direction to the target at (10, 0, 0) is plain +x, and
// the up axis must be turned onto it.
TEST(TransformCreation, FaceTowardsALiveObjectTurnsTheNormalTowardsIt) {
    WorldKit kit;
    const auto target = kit.spawn("{{'transform', {position = {10, 0, 0}}}}");
    const auto id = kit.spawn("{{'transform', {face_towards = " + std::to_string(target) + "}}}");
    expect_near(OrvMath::transform_normal({0, 1, 0}, kit.transform(id)->base_matrix), {1, 0, 0}, 1e-6f);
}

// A live id wins over the position key, while an id that belongs to no object leaves the position
// key in force.
TEST(TransformCreation, CreateAtTakesALiveObjectsPosition) {
    WorldKit kit;
    const auto there = kit.spawn("{{'transform', {position = {5, 6, 7}}}}");
    const auto at_live =
        kit.spawn("{{'transform', {position = {1, 1, 1}, create_at = " + std::to_string(there) + "}}}");
    const auto at_unknown = kit.spawn("{{'transform', {position = {1, 1, 1}, create_at = 4242}}}");
    EXPECT_EQ(kit.transform(at_live)->local_position, Vector3(5, 6, 7));
    EXPECT_EQ(kit.transform(at_unknown)->local_position, Vector3(1, 1, 1));
}

// The key for a single axis overrides that part of the angle array, so z becomes 0.5 and not 0.3.
// The per-axis scales and the uniform scale are kept apart, and y, which has no key, stays at 1.
TEST(TransformCreation, KeysOfAnglesAndScales) {
    WorldKit kit;
    const auto id = kit.spawn(
        "{{'transform', {angle = {0.1, 0.2, 0.3}, angle_around_z = 0.5, scale_x = 2, scale_z = 3, scale = 4}}}");
    TransformObjectComponent* t = kit.transform(id);
    expect_near(t->angle, {0.1f, 0.2f, 0.5f}, 1e-6f);
    // Starting with equal angles means that there is nothing to blend after creation.
    EXPECT_EQ(t->target_angle, t->angle);
    EXPECT_EQ(t->scale, Vector3(2, 1, 3));
    EXPECT_FLOAT_EQ(t->uniform_scale, 4.0f);
    // An object without a mount points to one shared identity matrix, so the pointer is never null
    // here and can be multiplied without a check.
    EXPECT_EQ(t->parent_matrix, shared_identity_matrix());
}

// Mounting and unmounting differ in timing. A matrix moves the object at once, while null only
// switches the parent pointer to the shared identity and leaves the old world position, 11, until
// the next update.
TEST(TransformMount, NullParentChangesTheWorldOnlyAtTheNextUpdate) {
    WorldKit kit;
    const auto id = kit.spawn("{{'transform', {position = {1, 2, 3}}}}");
    TransformObjectComponent* t = kit.transform(id);
    Matrix parent = OrvMath::translation(10, 0, 0);
    send(kit, id, "set_mount_transform", {p(&parent)});
    EXPECT_EQ(t->world_position, Vector3(11, 2, 3)) << "a matrix rebuilds at once";
    send(kit, id, "set_mount_transform", {p(nullptr)});
    EXPECT_EQ(t->parent_matrix, shared_identity_matrix());
    EXPECT_EQ(t->world_position, Vector3(11, 2, 3));
    kit.step();
    EXPECT_EQ(t->world_position, Vector3(1, 2, 3));
}

// Position, uniform scale and angles make the round trip, but the per-axis scale doesn't: the
// source has scale_x = 5 and the restored object keeps 1. Loading rebuilds the object and calls
// the script once, not once for each value.
TEST(TransformSaving, SerializeThenDeserializeRestoresPositionUniformScaleAndAngle) {
    WorldKit kit;
    kit.define_template("Crate", "{ on_transform = record('on_transform') }");
    const auto source = kit.spawn(
        "{{'transform', {position = {1, 2, 3}, scale = 2, scale_x = 5, "
        "angle = {0.25, 0.5, 0.75}}}}");
    TableHandle saved = TableHandle::create(*kit.lua);
    ASSERT_TRUE(kit.transform(source)->serialize(saved));
    EXPECT_EQ(saved.get("name").to_string(), "transform");

    // The target has other values and the callback, so that every restored value is a visible
    // change.
    const auto target = kit.spawn("{{'transform', {}}}", "Crate");
    kit.clear_calls();
    TransformObjectComponent* t = kit.transform(target);
    ASSERT_TRUE(t->deserialize(saved));
    EXPECT_EQ(t->local_position, Vector3(1, 2, 3));
    EXPECT_FLOAT_EQ(t->uniform_scale, 2.0f);
    EXPECT_EQ(t->angle, Vector3(0.25f, 0.5f, 0.75f));
    EXPECT_EQ(t->scale, Vector3(1, 1, 1)) << "the per-axis scale is not saved";
    EXPECT_EQ(t->world_position, Vector3(1, 2, 3)) << "rebuilt";
    EXPECT_EQ(kit.calls(), std::vector<std::string>{"on_transform,1,2,3"});

    TableHandle bare = TableHandle::create(*kit.lua);
    bare.object()->set("name", "transform");
    ASSERT_TRUE(t->deserialize(bare));
    // The 2 loaded just before isn't kept: a table without the key sets the uniform scale to 0.
    EXPECT_FLOAT_EQ(t->uniform_scale, 0.0f) << "no scale_uniform";
}

// Other components keep these addresses instead of asking again, so an answer must point into the
// component itself and stay the same through updates and through siblings joining or leaving. A
// returned copy or a component moved in memory would break them.
TEST(TransformReferences, AnswersKeepTheirAddresses) {
    WorldKit kit;
    const auto id = kit.spawn("{{'transform', {position = {1, 2, 3}}}}");
    Object* o = kit.object(id);
    TransformObjectComponent* t = kit.transform(id);
    struct Answer {
        const char* message;
        const void* field;
    };
    const Answer answers[] = {
        {"get_position", &t->world_position},
        {"get_local_position", &t->local_position},
        {"get_position_delta", &t->position_delta},
        {"get_local_angle", &t->angle},
        {"get_local_scale", &t->scale},
        {"get_normal", &t->normal},
        {"get_transform_normal", &t->transform_normal},
        {"get_local_uniform_scale", &t->uniform_scale},
        {"get_transform", &t->world_matrix},
        {"get_transform_position", &t->position_matrix},
        {"get_transform_noscale", &t->rotation_matrix},
    };
    const auto check_all = [&](const char* when) {
        for (const Answer& a : answers)
            EXPECT_EQ(send(kit, id, a.message).as_pointer(), a.field) << a.message << " " << when;
    };
    check_all("at creation");
    kit.step(2);
    check_all("after updates");
    kit.run("Instance.add_component(" + std::to_string(id) + ", 'sibling', {})");
    check_all("with a sibling");
    kit.run("Instance.remove_components(" + std::to_string(id) + ", 'sibling')");
    kit.step();
    check_all("after the sibling left");
    EXPECT_EQ(o->send_vector3_ptr(message_id("get_position")), &t->world_position);
}

// A forced rebuild and the per-step one must give the same result. The tolerance is for the matrix
// worked out here; between the two rebuilds the comparison is exact, so a still object doesn't
// shift at its next update.
TEST(TransformRebuild, ForcedRebuildGivesTheMatrixOfTheNextUpdate) {
    WorldKit kit;
    const auto id = kit.spawn("{{'transform', {transform_normal = {1, 1, 0}, angle = {0.3, 0.5, 0.7}, scale = 2}}}");
    TransformObjectComponent* t = kit.transform(id);
    send(kit, id, "set_position", {v(Vector3(4, 5, 6)), b(false)});
    const Matrix forced = t->world_matrix;
    // The order of the factors matters: own angles first, then scale, then the turn onto the
    // normal, and the translation last so that none of the others moves the position.
    const Matrix expected =
        angles(t->angle) * OrvMath::scaling(2, 2, 2) * t->base_matrix * OrvMath::translation(4, 5, 6);
    expect_near(forced, expected, 1e-6f);
    kit.step();
    EXPECT_EQ(t->world_matrix, forced) << "the very matrix";
}

// The delta covers only motion that happens between updates. A direct write of 1 shows as a delta
// of 1, but the message that jumps from 1 to 5 also moves the stored previous position to 5, so
// the next update finds 5 - 5 = 0 and not 4.
TEST(TransformRebuild, PositionDeltaBetweenForcedAndPerStepRebuilds) {
    WorldKit kit;
    const auto id = kit.spawn("{{'transform', {}}}");
    TransformObjectComponent* t = kit.transform(id);
    t->local_position = Vector3(1, 0, 0);  // as physics writes it
    kit.step();
    EXPECT_EQ(t->position_delta, Vector3(1, 0, 0));
    send(kit, id, "set_position", {v(Vector3(5, 0, 0)), b(false)});
    EXPECT_EQ(t->position_delta, Vector3(1, 0, 0)) << "the last per-step delta until the next update";
    kit.step();
    EXPECT_EQ(t->position_delta, Vector3(0, 0, 0)) << "the forced rebuild moved the previous position along";
}

// A still object keeps the matrices it was built with; whatever changes one
// of their inputs between two updates, directly or through a reference a
// sibling holds, shows in every matrix at the next update.
TEST(TransformRebuild, AStillObjectKeepsItsMatricesAndEveryChangeShowsAtTheNextUpdate) {
    struct Case {
        const char* change;
        // The lambdas capture nothing and so fit a plain function pointer. The mount comes in by
        // reference, because one case has to change the very matrix that the transform points to.
        void (*apply)(WorldKit& kit, std::uint32_t id, TransformObjectComponent* t, Matrix& mount);
    };
    const Case cases[] = {
        {"nothing", [](WorldKit&, std::uint32_t, TransformObjectComponent*, Matrix&) {}},
        {"the local position through its reference",
         [](WorldKit& kit, std::uint32_t id, TransformObjectComponent*, Matrix&) {
             kit.object(id)->send_vector3_ptr(message_id("get_local_position"))->x = 7.0f;
         }},
        {"the angle through its reference",
         [](WorldKit& kit, std::uint32_t id, TransformObjectComponent*, Matrix&) {
             kit.object(id)->send_vector3_ptr(message_id("get_local_angle"))->y = -1.25f;
         }},
        {"the scale",
         [](WorldKit& kit, std::uint32_t id, TransformObjectComponent*, Matrix&) {
             send(kit, id, "set_scale", {f(1.0f), f(3.0f), f(0.5f)});
         }},
        {"the uniform scale", [](WorldKit& kit, std::uint32_t id, TransformObjectComponent*,
                                 Matrix&) { send(kit, id, "set_uniform_scale", {f(0.25f)}); }},
        {"the normal", [](WorldKit& kit, std::uint32_t id, TransformObjectComponent*,
                          Matrix&) { send(kit, id, "set_normal", {v(Vector3(1, 0, 0))}); }},
        {"the mount's matrix in place", [](WorldKit&, std::uint32_t, TransformObjectComponent*,
                                           Matrix& mount) { mount = OrvMath::translation(0, -4, 9); }},
        {"the mount left", [](WorldKit& kit, std::uint32_t id, TransformObjectComponent*,
                              Matrix&) { send(kit, id, "set_mount_transform", {p(nullptr)}); }},
        {"a blended turn",
         [](WorldKit& kit, std::uint32_t id, TransformObjectComponent*, Matrix&) {
             send(kit, id, "set_angle", {f(0.0f), f(2.0f), f(0.0f), f(0.5f)});
         }},
        {"the identity",
         [](WorldKit& kit, std::uint32_t id, TransformObjectComponent*, Matrix&) { send(kit, id, "set_identity"); }},
        {"the angle through its reference, then a forced rebuild",
         [](WorldKit& kit, std::uint32_t id, TransformObjectComponent* t, Matrix&) {
             t->angle.z = 2.5f;
             send(kit, id, "force_transform");
         }},
        {"a forced move undone through the reference before the update",
         [](WorldKit& kit, std::uint32_t id, TransformObjectComponent* t, Matrix&) {
             const Vector3 was = t->local_position;
             send(kit, id, "set_position", {v(Vector3(-3, 8, 1)), b(false)});
             send(kit, id, "set_angle", {f(0.9f), f(0.0f), f(0.0f), f(0.0f)});
             send(kit, id, "force_transform");
             t->local_position = was;
             t->angle = Vector3(0.3f, 0.5f, 0.7f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        WorldKit kit;
        const auto id = kit.spawn("{{'transform', {position = {1, 2, 3}, angle = {0.3, 0.5, 0.7}, scale = 2}}}");
        TransformObjectComponent* t = kit.transform(id);
        Matrix mount = OrvMath::translation(10, 0, 0);
        send(kit, id, "set_mount_transform", {p(&mount)});
        // Two updates let the object come to rest with its mount, so that the change is the only
        // reason to rebuild.
        kit.step(2);
        c.apply(kit, id, t, mount);
        kit.step();
        const float u = t->uniform_scale;
        // Taken from the angle after the step, which makes the check hold for a blended turn too,
        // where the angle is only part of the way.
        const Matrix rotation = angles(t->angle);
        const Matrix world = rotation * OrvMath::scaling(t->scale.x * u, t->scale.y * u, t->scale.z * u) *
                             t->base_matrix * OrvMath::translation(t->local_position) * *t->parent_matrix;
        expect_near(t->world_matrix, world);
        const Vector3 at(world.m[3][0], world.m[3][1], world.m[3][2]);
        expect_near(t->world_position, at);
        // This matrix holds the object's own angles and its world place, with neither the scale
        // nor the turn onto the normal.
        Matrix turned = rotation;
        turned.m[3][0] = at.x;
        turned.m[3][1] = at.y;
        turned.m[3][2] = at.z;
        expect_near(t->rotation_matrix, turned);
        expect_near(t->position_matrix, OrvMath::translation(at));
        // A blended turn may still be going on here, but turning doesn't move the object, so the
        // position must be still in every case.
        kit.step();
        EXPECT_EQ(t->position_delta, Vector3(0, 0, 0)) << "still once more";
        expect_near(t->world_position, at);
    }
}

TEST(TransformMessages, NormalIdentityAnglesAndBaking) {
    WorldKit kit;
    const auto id = kit.spawn("{{'transform', {position = {2, 0, 0}, scale = 3, angle = {0, 1, 0}}}}");
    TransformObjectComponent* t = kit.transform(id);

    const Vector3 east(1, 0, 0);
    send(kit, id, "set_normal", {v(east)});
    expect_near(OrvMath::transform_normal({0, 1, 0}, t->base_matrix), east, 1e-6f);
    // Only the base matrix takes the new direction; the normal given at creation is kept as it
    // was.
    EXPECT_EQ(t->normal, Vector3(0, 1, 0)) << "the stored normal stays";

    send(kit, id, "add_angle", {f(0.5f), f(0), f(0), b(false)});
    EXPECT_FLOAT_EQ(t->angle.x, 0.5f);
    const Matrix before = t->base_matrix;
    // With the flag set the turn doesn't go into the angle field but is multiplied onto the base
    // matrix, after what is already there.
    send(kit, id, "add_angle", {f(0), f(0.25f), f(0), b(true)});
    expect_near(t->base_matrix, before * OrvMath::rotation_axis({0, 1, 0}, 0.25f), 1e-6f);

    Matrix parent = OrvMath::translation(0, 7, 0);
    send(kit, id, "set_mount_transform", {p(&parent)});
    const Matrix unbaked = t->base_matrix;
    // Baking multiplies the mount into the base matrix but leaves it mounted, so its effect counts
    // twice until the object is unmounted below.
    send(kit, id, "bake_transform");
    expect_near(t->base_matrix, unbaked * parent, 1e-6f);
    EXPECT_EQ(t->parent_matrix, &parent) << "the parent stays";
    send(kit, id, "set_mount_transform", {p(nullptr)});

    // Goes back to no turn and no scale, clearing the baked base matrix as well, but leaves the
    // object where it stands.
    send(kit, id, "set_identity");
    EXPECT_EQ(t->angle, Vector3());
    EXPECT_EQ(t->scale, Vector3(1, 1, 1));
    EXPECT_FLOAT_EQ(t->uniform_scale, 1.0f);
    EXPECT_EQ(t->base_matrix, Matrix::identity());
    EXPECT_EQ(t->local_position, Vector3(2, 0, 0)) << "the position stays";

    send(kit, id, "set_scale", {f(2), f(3), f(4)});
    send(kit, id, "set_uniform_scale", {f(0.5f)});
    EXPECT_EQ(t->scale, Vector3(2, 3, 4));
    EXPECT_FLOAT_EQ(t->uniform_scale, 0.5f);
}

TEST(TransformMessages, SetAngleByPositionTurnsAboutY) {
    struct Case {
        Vector3 point;
        float offset;
        double expected;
    };
    for (const Case& c : {Case{{0, 0, 10}, 0.0f, std::atan2(10.0, 0.0)}, Case{{-10, 0, 0}, 0.0f, 0.0},
                          Case{{10, 0, 0}, 0.5f, std::atan2(0.0, -10.0) + 0.5}}) {
        WorldKit kit;
        const auto id = kit.spawn("{{'transform', {}}}");
        send(kit, id, "set_angle_by_position", {v(c.point), f(c.offset)});
        EXPECT_FLOAT_EQ(kit.transform(id)->angle.y, static_cast<float>(c.expected));
        EXPECT_FLOAT_EQ(kit.number(id, "angle_y"), static_cast<float>(c.expected));
        // The target angle stays at its old value, unlike the angle, which is changed at once.
        EXPECT_FLOAT_EQ(kit.transform(id)->target_angle.y, 0.0f);
    }
}

// Two ways of copying with different reach. The named one takes position, both angles and both
// scales, and leaves normal, turning speed and snapping at the values of the receiver. The copy
// constructor takes those as well, including the parent pointer, so both objects then share one
// parent matrix.
TEST(TransformCopies, CopyFromTakesPlaceAngleAndScaleOnly) {
    TransformObjectComponent source;
    source.local_position = Vector3(1, 2, 3);
    source.angle = Vector3(0.1f, 0.2f, 0.3f);
    source.target_angle = Vector3(1, 1, 1);
    source.scale = Vector3(2, 2, 2);
    source.uniform_scale = 3.0f;
    source.normal = Vector3(1, 0, 0);
    source.angle_speed = Vector3(0, 1, 0);
    source.always_snap = true;
    TransformObjectComponent copy;
    ASSERT_TRUE(copy.copy_from(source));
    EXPECT_EQ(copy.local_position, source.local_position);
    EXPECT_EQ(copy.angle, source.angle);
    EXPECT_EQ(copy.target_angle, source.target_angle);
    EXPECT_EQ(copy.scale, source.scale);
    EXPECT_FLOAT_EQ(copy.uniform_scale, 3.0f);
    // A component built without creation keys has a zero normal, which shows here that the
    // source's normal wasn't taken.
    EXPECT_EQ(copy.normal, Vector3());
    EXPECT_EQ(copy.angle_speed, Vector3());
    EXPECT_FALSE(copy.always_snap);

    const TransformObjectComponent whole(source);
    EXPECT_EQ(whole.normal, source.normal);
    EXPECT_EQ(whole.angle_speed, source.angle_speed);
    EXPECT_TRUE(whole.always_snap);
    EXPECT_EQ(whole.parent_matrix, source.parent_matrix);
}

// One record covers all that follows: a single undo brings back position, angle and both scales,
// though four messages changed them.
TEST(TransformUndo, UndoOfATransformRecordMovesTheTransformBack) {
    WorldKit kit;
    const auto id = kit.spawn("{{'transform', {position = {1, 2, 3}, angle = {0, 0.5, 0}, scale = 2}}}");
    TransformObjectComponent* t = kit.transform(id);
    kit.scene->record_transform(*kit.object(id));
    send(kit, id, "set_position", {v(Vector3(9, 9, 9)), b(false)});
    send(kit, id, "set_angle", {f(1), f(1), f(1)});
    send(kit, id, "set_uniform_scale", {f(5)});
    send(kit, id, "set_scale", {f(3), f(3), f(3)});
    kit.scene->undo();
    EXPECT_EQ(t->local_position, Vector3(1, 2, 3));
    EXPECT_EQ(t->angle, Vector3(0, 0.5f, 0));
    EXPECT_EQ(t->scale, Vector3(1, 1, 1));
    EXPECT_FLOAT_EQ(t->uniform_scale, 2.0f);
    // No step has run, so the undo itself must have rebuilt the world position.
    EXPECT_EQ(t->world_position, Vector3(1, 2, 3));
}

}  // namespace
}  // namespace WorldTest
