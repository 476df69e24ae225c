// The mount component on the world kit: the matrix it hands the rider's
// transform, the links and callbacks of mounting and unmounting, and the
// scripts that change the mount from inside its callbacks.
#include "UnitTestSupport.h"

#include "core/IdentityMatrix.h"

namespace WorldTest {
namespace {

using Calls = std::vector<std::string>;

// note(name): a Lua function that logs "name,arg,..." with instances as #id.
const char* const note_lua = R"lua(
function note(name)
    return function(...)
        local parts = {name}
        for i = 1, select("#", ...) do
            local v = select(i, ...)
            parts[#parts + 1] = type(v) == "table" and ("#" .. tostring(v.id)) or tostring(v)
        end
        __kit_calls[#__kit_calls + 1] = table.concat(parts, ",")
    end
end
)lua";

// Adds Lua spawners and raw lookups to UnitKit. The constructor installs note at once, so a test
// body can hand note('name') to a callback before it spawns anything.
struct MountKit : UnitKit {
    MountKit() { kit.run(note_lua); }

    // extra is pasted behind the transform entry, so it must bring its own leading comma: ",
    // {'unit', {joints = 4}}" gives "{{'transform', {}}, {'unit', {joints = 4}}}".
    std::uint32_t thing(const std::string& extra = "") { return kit.spawn("{{'transform', {}}" + extra + "}"); }
    // keys go inside the mount table and need no leading comma, since one is added here: rider(7,
    // "slot = 3") spawns with {target = 7, slot = 3}. before is a whole component entry between
    // transform and mount and must start with a comma.
    std::uint32_t rider(std::uint32_t target, const std::string& keys = "", const std::string& before = "") {
        return kit.spawn("{{'transform', {}}" + before + ", {'mount', {target = " + std::to_string(target) +
                         (keys.empty() ? "" : ", " + keys) + "}}}");
    }
    // Hands out the pointer itself, so the tests can tell which matrix a rider follows even where
    // two matrices hold equal values.
    Matrix* parent(std::uint32_t id) { return kit.transform(id)->parent_matrix; }
    Object* object(std::uint32_t id) { return kit.object(id); }
};

// The table fixes which key wins. A slot beats position_only, and no_scale beats position_only. A
// slot of -1 counts as no slot, the unknown name 'hand' lands on joint 0, and a slot on a target
// without joints falls back to the world matrix.
TEST(MountModes, TheMatrixFollowedBySlotAndMode) {
    struct Case {
        const char* keys;
        bool armature;
        const char* expected;  // "world", "position", "noscale", "joint<n>"
    };
    const Case cases[] = {
        {"", true, "world"},
        {"position_only = true", true, "position"},
        {"no_scale = true", true, "noscale"},
        {"no_scale = true, position_only = true", true, "noscale"},
        {"slot = 3, position_only = true", true, "joint3"},
        {"slot = 'joint2'", true, "joint2"},
        {"slot = 'hand'", true, "joint0"},
        {"slot = -1", true, "world"},
        {"slot = 2", false, "world"},
        {"slot = 'joint2'", false, "world"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + (c.armature ? "" : " without armature"));
        MountKit m;
        const auto target = m.thing(c.armature ? ", {'unit', {joints = 4}}" : "");
        const auto rider = m.rider(target, c.keys);
        TransformObjectComponent* t = m.kit.transform(target);
        const std::string e = c.expected;
        // Any name other than the first three is taken as a joint, and its last character is the
        // index: "joint3" gives '3' - '0' = 3. This holds for single digits, which is enough for
        // the four joints spawned above.
        Matrix* expected = e == "world"      ? &t->world_matrix
                           : e == "position" ? &t->position_matrix
                           : e == "noscale"  ? &t->rotation_matrix
                                             : &m.unit(target)->joints[e.back() - '0'];
        EXPECT_EQ(m.parent(rider), expected);
        // Checked in the fallback cases too: a slot that finds no joint changes the matrix, not
        // the fact of being mounted.
        EXPECT_EQ(m.mount(rider)->target_id, target);
    }
}

TEST(MountLinks, MountingSetsTheLinksAndTheRiderFollows) {
    MountKit m;
    const auto target = m.thing();
    // Written straight into the transform after spawning, so the world position is still old until
    // the step below.
    m.kit.transform(target)->local_position = Vector3(5, 0, 0);
    const auto rider = m.rider(target);
    m.kit.transform(rider)->local_position = Vector3(0, 2, 0);
    m.kit.step();
    EXPECT_EQ(m.object(rider)->mounted_on, m.object(target));
    // The link is kept from both ends: the rider points at its target, and the target holds the
    // rider in mounted as well as in children. A change to one side has to keep the others in
    // line.
    EXPECT_EQ(m.object(target)->mounted.count(m.object(rider)), 1u);
    EXPECT_EQ(m.object(target)->children, (std::vector<Object*>{m.object(rider)}));
    EXPECT_EQ(m.object(rider)->parent_uid, target);
    // The rider's (0, 2, 0) is added to the target's (5, 0, 0). A single step is enough, so the
    // target's matrix must be up to date when the rider's is built.
    expect_near(m.kit.transform(rider)->world_position, Vector3(5, 2, 0));
    EXPECT_EQ(send(m.kit, rider, "get_mount_target").word(), target);
}

// The id sent with unmount has to match the current target. A wrong id leaves everything in place;
// the right one clears all links but, unlike a destroyed target or rider, calls neither scene
// callback.
TEST(MountLinks, UnmountWithAnotherIdDoesNothingAndWithItsOwnIsSilent) {
    MountKit m;
    m.kit.run("KitLevel.on_unmounted = note('scene_unmounted'); KitLevel.on_mount_removed = note('removed')");
    const auto target = m.thing();
    const auto other = m.thing();
    const auto rider = m.rider(target);
    m.kit.clear_calls();
    send(m.kit, rider, "unmount", {Argument::from_uint(other)});
    EXPECT_EQ(m.mount(rider)->target_id, target);
    EXPECT_EQ(m.parent(rider), &m.kit.transform(target)->world_matrix);
    m.kit.run("Instance.post(instance(" + std::to_string(rider) + "), 'unmount', " + std::to_string(target) + ")");
    // The same unmounted state reads as nil through Instance.get_mount_target and as 0 through the
    // message.
    EXPECT_TRUE(m.kit.run("return Instance.get_mount_target(instance(" + std::to_string(rider) + "))").is_nil());
    EXPECT_EQ(send(m.kit, rider, "get_mount_target").word(), 0u);
    // An unmounted rider gets the shared identity matrix as its parent, not a null pointer, so its
    // local position becomes its world position.
    EXPECT_EQ(m.parent(rider), shared_identity_matrix());
    EXPECT_EQ(m.object(rider)->mounted_on, nullptr);
    EXPECT_TRUE(m.object(target)->mounted.empty());
    EXPECT_TRUE(m.object(target)->children.empty());
    EXPECT_TRUE(m.kit.calls().empty());
    // Destroying a target is what calls on_unmounted on its riders. The former rider must not hear
    // it any more.
    send(m.kit, target, "destroy");
    EXPECT_TRUE(m.kit.calls().empty()) << "no longer subscribed to the target";
}

// With destroy_on_unmount the mount component goes when the target does. Whether the object goes
// as well depends on what else holds it: an ordinary transform keeps it, one marked 'weak' does
// not.
TEST(MountLinks, DestroyingTheTargetWithDestroyOnUnmount) {
    for (bool keeps : {true, false}) {
        SCOPED_TRACE(keeps ? "a transform keeps the rider" : "only the mount keeps it");
        MountKit m;
        m.kit.run("KitLevel.on_unmounted = note('scene_unmounted')");
        const auto target = m.thing();
        const auto rider =
            m.kit.spawn(std::string("{{'transform', {}") + (keeps ? "" : ", 'weak'") +
                        "}, {'mount', {destroy_on_unmount = true, target = " + std::to_string(target) + "}}}");
        m.kit.step();
        m.kit.run("instance_destroy(instance(" + std::to_string(target) + "))");
        // The callback has run by the time instance_destroy returns, with the rider first and the
        // target second. The removals are checked after the next step.
        EXPECT_EQ(m.kit.calls(), (Calls{"scene_unmounted,#" + std::to_string(rider) + ",#" + std::to_string(target)}));
        m.kit.step();
        if (keeps) {
            ASSERT_NE(m.object(rider), nullptr);
            EXPECT_EQ(m.mount(rider), nullptr);
            EXPECT_EQ(m.object(rider)->mounted_on, nullptr);
            EXPECT_EQ(m.parent(rider), shared_identity_matrix());
        } else {
            EXPECT_EQ(m.object(rider), nullptr);
        }
        EXPECT_EQ(m.mounts->count, 0) << "purged";
    }
}

// The target side has two possible listeners, and the scene's on_mount_removed takes precedence.
// The target's own mount_removed is set in both rounds, so the exact list of calls also shows that
// it stays silent when the scene answers.
TEST(MountLinks, DestroyingTheRiderCallsItsSceneThenTheTargetSide) {
    for (bool scene_side : {true, false}) {
        SCOPED_TRACE(scene_side ? "the scene's on_mount_removed" : "the target's mount_removed");
        MountKit m;
        m.kit.run("KitLevel.on_unmounted = note('scene_unmounted')");
        if (scene_side)
            m.kit.run("KitLevel.on_mount_removed = note('scene_removed')");
        const auto target = m.thing();
        m.kit.set_own(target, "mount_removed", "note('own_removed')");
        const auto rider = m.rider(target);
        m.kit.clear_calls();
        m.kit.run("instance_destroy(instance(" + std::to_string(rider) + "))");
        const std::string r = "#" + std::to_string(rider), t = "#" + std::to_string(target);
        // The argument order flips between the two calls: on_unmounted gets the rider first, the
        // removal callback gets the target first.
        EXPECT_EQ(m.kit.calls(), (Calls{"scene_unmounted," + r + "," + t,
                                        (scene_side ? "scene_removed," : "own_removed,") + t + "," + r}));
        // The surviving target must drop its links at once, before any step, or it would keep
        // pointers to a rider that the steps below take away.
        EXPECT_TRUE(m.object(target)->mounted.empty());
        EXPECT_TRUE(m.object(target)->children.empty());
        m.kit.step(2);
        EXPECT_EQ(m.object(rider), nullptr);
        EXPECT_EQ(m.mounts->count, 0);
    }
}

TEST(MountLinks, AChainHangsOnItsRootWhileFollowingTheDirectTarget) {
    MountKit m;
    const auto horse = m.thing();
    const auto rider = m.rider(horse);
    const auto hat = m.rider(rider);
    // The hat is mounted on the rider, yet it is listed flat under the horse. So children and
    // parent_uid describe the root of the chain, while mounted_on and the parent matrix describe
    // the direct target.
    EXPECT_EQ(m.object(horse)->children, (std::vector<Object*>{m.object(rider), m.object(hat)}));
    EXPECT_EQ(m.object(hat)->parent_uid, horse);
    EXPECT_EQ(m.object(hat)->mounted_on, m.object(rider));
    EXPECT_EQ(m.parent(hat), &m.kit.transform(rider)->world_matrix);
    // The relatives come back with the hat before the rider, the reverse of the children list.
    EXPECT_EQ(m.object(horse)->collect_relatives(), (std::vector<Object*>{m.object(hat), m.object(rider)}));
}

// Fixes the whole sequence of one mount: the child link first, then the rider's side (scene, then
// its own), then the target's side, where the scene's callback again replaces the target's own.
TEST(MountCallbacks, OrderAndArgumentsOfTheAttachCallbacks) {
    for (bool scene_side : {true, false}) {
        SCOPED_TRACE(scene_side ? "scene's on_mount_added" : "target's mount_added");
        MountKit m;
        m.kit.run("KitLevel.on_mounted = note('scene_mounted')");
        if (scene_side)
            m.kit.run("KitLevel.on_mount_added = note('scene_added')");
        m.kit.define_template("Rider", "{}");
        const auto target = m.thing(", {'unit', {joints = 4}}");
        m.kit.set_own(target, "mount_added", "note('own_added')");
        m.kit.run("KitThing.on_child_added = note('child_added')");
        m.kit.clear_calls();
        // The rider's own on_mounted is set by its creation callback.
        m.kit.run("Rider.on_created = function(self) self.on_mounted = note('own_mounted') end");
        // That own_mounted shows up in the log means the creation callback runs before the mount
        // makes its calls.
        const auto rider = m.kit.spawn(
            "{{'transform', {}}, {'mount', {target = " + std::to_string(target) + ", slot = 'joint2'}}}", "Rider");
        const std::string r = "#" + std::to_string(rider), t = "#" + std::to_string(target);
        // A slot given by name arrives as two arguments, the resolved index 2 and the name
        // "socket2", which is not the 'joint2' that was asked for.
        EXPECT_EQ(m.kit.calls(), (Calls{"child_added," + t + "," + r, "scene_mounted," + r + "," + t + ",2,socket2",
                                        "own_mounted," + r + "," + t + ",2,socket2",
                                        (scene_side ? "scene_added," : "own_added,") + t + "," + r}));
    }
}

TEST(MountMend, RefusedTargetsStayUnmounted) {
    MountKit m;
    const auto a = m.thing();
    // Itself.
    const auto lone = m.thing();
    // The mount is added after spawning because the object's own id has to be known before it can
    // be named as its target.
    m.kit.run("Instance.add_component(instance(" + std::to_string(lone) +
              "), 'mount', {target = " + std::to_string(lone) + "})");
    EXPECT_EQ(m.mount(lone)->target_id, 0u);
    EXPECT_EQ(m.object(lone)->mounted_on, nullptr);
    EXPECT_TRUE(m.object(lone)->children.empty());
    EXPECT_EQ(m.parent(lone), shared_identity_matrix());

    // A on B, then B on A.
    const auto b = m.thing();
    m.kit.run("Instance.add_component(instance(" + std::to_string(a) + "), 'mount', {target = " + std::to_string(b) +
              "})");
    // This would close the loop a, b, a. The second mount is the one refused; the first, a on b,
    // stays intact.
    m.kit.run("Instance.add_component(instance(" + std::to_string(b) + "), 'mount', {target = " + std::to_string(a) +
              "})");
    EXPECT_EQ(m.mount(a)->target_id, b);
    EXPECT_EQ(m.mount(b)->target_id, 0u);
    EXPECT_EQ(m.object(b)->mounted_on, nullptr);
    EXPECT_EQ(m.parent(b), shared_identity_matrix());
    m.kit.step(3);  // no matrix follows itself
    EXPECT_TRUE(finite(m.kit.transform(a)->world_position));

    // No object has this id. The rider is still created, and it answers like one that was never
    // mounted.
    const auto missing = m.rider(9999);
    EXPECT_EQ(send(m.kit, missing, "get_mount_target").word(), 0u);
}

// The two riders depend on different components of one target: the first on its transform, the
// second on a joint of its unit. Removing a component must redirect just those riders whose matrix
// came from it.
TEST(MountMend, ATargetLosingItsTransformHandsTheRiderTheNewAnswer) {
    MountKit m;
    const auto target = m.thing(", {'unit', {joints = 4}}");
    const auto rider = m.rider(target);
    const auto on_joint = m.rider(target, "slot = 1");
    m.kit.run("Instance.remove_components(instance(" + std::to_string(target) + "), 'transform')");
    EXPECT_EQ(m.parent(rider), shared_identity_matrix());
    EXPECT_EQ(m.parent(on_joint), &m.unit(target)->joints[1]) << "the joint still answers";
    // The freed entry goes to a new object; the rider does not follow it.
    const auto newcomer = m.thing();
    // Placed far off so that a rider still pointing into the reused entry would end up near x =
    // 100 instead of at the origin.
    m.kit.transform(newcomer)->local_position = Vector3(100, 0, 0);
    m.kit.step();
    expect_near(m.kit.transform(rider)->world_position, Vector3(0, 0, 0));
    m.kit.run("Instance.remove_components(instance(" + std::to_string(target) + "), 'unit')");
    EXPECT_EQ(m.parent(on_joint), shared_identity_matrix()) << "nothing answers any more";
}

// Each action runs inside on_mounted, halfway through mounting. The mount has to look again after
// the call and stop, or it would go on to tell a target of a rider that has already left.
TEST(MountMend, CallbacksThatDestroyTheTargetOrUnmountStopTheMount) {
    for (const char* action :
         {"instance_destroy(t)", "Instance.post(r, 'unmount', t.id)", "Instance.remove_components(r, 'mount')"}) {
        SCOPED_TRACE(action);
        MountKit m;
        m.kit.define_template("Rider", "{}");
        const auto target = m.thing();
        m.kit.set_own(target, "mount_added", "note('own_added')");
        m.kit.run(std::string("KitLevel.on_mounted = function(r, t) ") + action + " end");
        const auto rider = m.kit.spawn("{{'transform', {}}, {'mount', {target = " + std::to_string(target) + "}}}");
        EXPECT_EQ(m.parent(rider), shared_identity_matrix());
        EXPECT_TRUE(m.kit.calls().empty()) << "no mount_added for a mount that ended";
        EXPECT_EQ(m.object(rider)->mounted_on, nullptr);
        m.kit.step(2);
        // One of the actions destroys the target, so after the steps it may be gone and must not
        // be dereferenced.
        if (m.object(target) != nullptr) {
            EXPECT_TRUE(m.object(target)->mounted.empty());
        }
    }
}

TEST(MountLua, ARiderFollowsItsWalkingTargetThroughTheSandbox) {
    MountKit m;
    const auto horse = m.kit.spawn("{{'transform', {}}, {'physics', {}}, {'order', {}}}");
    const auto rider = m.rider(horse);
    m.kit.transform(rider)->local_position = Vector3(0, 1, 0);
    // Globals, so that the later kit.run chunks can use horse and rider as well.
    m.kit.run("horse = instance(" + std::to_string(horse) + "); rider = instance(" + std::to_string(rider) + ")");
    EXPECT_TRUE(m.kit.run("return Instance.get_mount_target(rider) == horse").to_bool(false));
    m.kit.run("Instance.queue_order(horse, 'move', {position = {6, 0, 0}})");
    for (int i = 0; i < 12; ++i) {
        m.kit.step();
        const Vector3 h = m.kit.transform(horse)->world_position;
        // Compared after each step and not just at the end, so a rider trailing its target by one
        // step would fail. The 1 is the rider's own local height.
        expect_near(m.kit.transform(rider)->world_position, Vector3(h.x, h.y + 1, h.z), 1e-4f, "step");
    }
    EXPECT_GT(m.kit.transform(horse)->world_position.x, 3.0f);
    // Twelve steps need not complete the walk to x = 6, so either an order still pending or a
    // horse already past 5 will do.
    EXPECT_TRUE(m.kit.run("return Instance.post(horse, 'has_order', true)").to_bool(false) ||
                m.kit.transform(horse)->world_position.x > 5.0f);
    m.kit.run("Instance.post(rider, 'unmount', horse.id)");
    EXPECT_TRUE(m.kit.run("return Instance.get_mount_target(rider)").is_nil());
}

}  // namespace
}  // namespace WorldTest
