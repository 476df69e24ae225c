// The collision component on the world kit: the overlap test, the pair
// table's callbacks and messages, the ray test, hover, resting contacts, the
// scripts that release components from inside the callbacks, and a
// differential run of the usual path against the walk over every ordered pair.
#include "WorldTestSupport.h"

#include "os/Random.h"
#include "render/RenderPipeline.h"
#include "resource/MeshModel.h"
#include "resource/ResourceFactory.h"
#include "resource/ResourceLoader.h"
#include "world/CollisionObjectSubsystem.h"

#include <cstdio>
#include <numbers>
#include <random>

namespace WorldTest {
namespace {

using Calls = std::vector<std::string>;

// Records every "collision" an object receives into one log shared by the kit.
class CollisionRecorder : public ObjectPoolEntry {
public:
    bool configure(OrvLua::Object&) override { return true; }
    // The handler is bound to this component's address through its owner, so the message reaches
    // on_collision with the partner, the contact direction and the signed amount as the sender
    // passed them.
    void subscribe_messages() override {
        owner->subscribe(message_id("collision"),
                         ObjectSubscribe::make_functor(this, &CollisionRecorder::on_collision));
    }
    // A null partner is logged as uid 0 rather than dereferenced. The numbers go through %g, with
    // six significant digits, so an amount of -0.5 prints as "-0.5" and the tests can compare
    // whole lines as text.
    void on_collision(Object* other, const Vector3& contact, float amount) {
        char line[160];
        std::snprintf(line, sizeof line, "collision #%u <- #%u (%g,%g,%g) %.6g", owner->uid, other ? other->uid : 0u,
                      contact.x, contact.y, contact.z, amount);
        log->push_back(line);
    }
    std::vector<std::string>* log = nullptr;
};

// Keeps one log for the recorders it creates, so the order of lines is the order of delivery
// across objects, not just within one.
class RecorderSubsystem : public ObjectBasicSubsystem<CollisionRecorder> {
public:
    // The base makes the component first, and only then is its log pointer set. No collision may
    // therefore be delivered before this returns, and the components must not outlive the
    // subsystem that owns the log. A null result is passed on untouched.
    ObjectComponent* create_component(OrvLua::Object& arguments, Object* object, SubsystemState* state) override {
        auto* c = static_cast<CollisionRecorder*>(
            ObjectBasicSubsystem<CollisionRecorder>::create_component(arguments, object, state));
        if (c)
            c->log = &log;
        return c;
    }
    std::vector<std::string> log;
};

// note(name): logs "name,#self,#other" into the kit's calls.
const char* const kit_lua = R"lua(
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
Box = {on_collision_enter = note("enter"), on_collision_leave = note("leave"), on_hover = note("hover")}
function instance(id) return instance_find(id) end
-- A scene with room for many objects, replacing the kit's for spawning.
function roomy_scene()
    RoomyLevel = {}
    local level = scene_create("RoomyLevel", {capacity = 700})
    scene_push(level)
    __kit_scene = level
end
)lua";

// Bundles a world kit with the two subsystems under test and keeps shared pointers to both, so a
// test can look up components, read the pair table and compare the recorder's log with the script
// calls.
struct CollisionKit {
    std::shared_ptr<CollisionObjectSubsystem> collisions = std::make_shared<CollisionObjectSubsystem>();
    std::shared_ptr<RecorderSubsystem> recorders = std::make_shared<RecorderSubsystem>();
    // The lambda reads the two subsystems through this, so they have to be declared above kit to
    // exist when kit is built. Members are destroyed in reverse order, which also keeps both alive
    // until the kit is gone.
    WorldKit kit{[this](SystemFactory& f) {
        f.register_system("collision", collisions);
        f.register_system("recorder", recorders);
    }};

    // The script defines the Box template and note(), so it has to run before the first box()
    // call.
    CollisionKit() { kit.run(kit_lua); }

    // A box object: transform at x, y, z, a collision box and a recorder.
    std::uint32_t box(const Vector3& at, const std::string& keys = "width = 1, height = 1, depth = 1",
                      const std::string& more = "") {
        char position[96];
        // Nine significant digits are enough to bring a float back unchanged from text, so 2.01f
        // or 1.7f reaches the transform as the value the test compares with.
        std::snprintf(position, sizeof position, "{%.9g, %.9g, %.9g}", at.x, at.y, at.z);
        // keys becomes the inside of the collision table, while more is pasted after the recorder
        // entry and so has to begin with a comma when it isn't empty.
        return kit.spawn(std::string("{{'transform', {position = ") + position + "}}, {'collision', {" + keys +
                             "}}, {'recorder', {}}" + more + "}",
                         "Box");
    }
    CollisionObjectComponent* collision(std::uint32_t id) {
        return kit.component<CollisionObjectComponent>(id, *collisions);
    }
    // Matches the "#uid" form that note() writes for objects and the recorder writes for messages.
    std::string id(std::uint32_t uid) const { return "#" + std::to_string(uid); }
};

TEST(CollisionOverlap, TouchingCountsAndTheLeastPenetrationAxisWins) {
    struct Case {
        Vector3 other;
        bool overlap;
        Vector3 contact;
        float amount;
    };
    // Width, height and depth act as half extents here, so two boxes of 1 touch at a distance of
    // 2. At (1.7, 0, 1.5) the overlap is 0.3 on x and 0.5 on z, so x wins with 0.3. At (1.5, 0,
    // 1.5) x and z tie at 0.5 and the answer falls to y. The y rows expect an amount of 0 even at
    // 1.8, where the boxes overlap by 0.2. The contact points from the other box towards the
    // first.
    const Case cases[] = {
        {{2.0f, 0, 0}, true, {-1, 0, 0}, 0.0f},       {{2.01f, 0, 0}, false, {}, 0.0f},
        {{0, 2.0f, 0}, true, {0, -1, 0}, 0.0f},       {{0, 0, -2.0f}, true, {0, 0, 1}, 0.0f},
        {{1.7f, 0, 1.5f}, true, {-1, 0, 0}, 0.3f},    {{1.5f, 0, 1.5f}, true, {0, -1, 0}, 0.0f},
        {{1.5f, 1.5f, 1.5f}, true, {0, -1, 0}, 0.0f}, {{0.5f, 1.8f, 0.5f}, true, {0, -1, 0}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.other.x << "," << c.other.y << "," << c.other.z);
        CollisionKit k;
        const auto a = k.box(Vector3(0, 0, 0));
        const auto b = k.box(c.other);
        k.kit.step();
        Vector3 contact;
        float amount = -1.0f;
        // An ASSERT, because contact and amount are only checked on an overlap and a wrong answer
        // here would make the remaining rows of little use.
        ASSERT_EQ(k.collision(a)->collide(*k.collision(b), contact, amount), c.overlap);
        if (c.overlap) {
            expect_near(contact, c.contact, 0.0f);
            // The amount needs a tolerance since 2 - 1.7 isn't exact in floats, whereas the
            // contact is a unit axis and is compared exactly.
            EXPECT_NEAR(amount, c.amount, 1e-5f);
        }
    }
}

// Enter and leave must come in both cases, while the "collision" message depends on the partner
// being solid. With centres 1.5 apart and half extents of 1, the overlap is 2 - 1.5 = 0.5, which
// is the amount in the message.
TEST(CollisionPairs, EnterOnceCollisionEveryStepLeaveOnce) {
    for (bool solid : {true, false}) {
        SCOPED_TRACE(solid ? "solid" : "not solid");
        CollisionKit k;
        const auto a = k.box(Vector3(0, 0, 0));
        const auto b = k.box(Vector3(1.5f, 0, 0),
                             std::string("width = 1, height = 1, depth = 1, solid = ") + (solid ? "true" : "false"));
        k.kit.clear_calls();
        k.kit.step(3);
        // Three steps of contact give a single enter for each side, the earlier box being told
        // first.
        EXPECT_EQ(k.kit.calls(), (Calls{"enter," + k.id(a) + "," + k.id(b), "enter," + k.id(b) + "," + k.id(a)}));
        // Only a's partner is solid; the contact points from the first box to
        // the second, the amount away from the other for the receiver.
        const std::string message = "collision " + k.id(a) + " <- " + k.id(b) + " (1,0,0) -0.5";
        // One equal line for each of the three steps. The second box gets none, because its own
        // partner isn't solid.
        EXPECT_EQ(k.recorders->log, solid ? Calls(3, message) : Calls{});
        // A distance of 5 is well past the reach of 2, so the boxes no longer touch.
        k.kit.transform(b)->local_position.x = 5.0f;
        k.kit.clear_calls();
        k.kit.step(2);  // the transform moves in the first, the pair leaves in the second
        EXPECT_EQ(k.kit.calls(), (Calls{"leave," + k.id(a) + "," + k.id(b), "leave," + k.id(b) + "," + k.id(a)}));
        // The entry itself has to be gone from the table, not just its callbacks finished.
        EXPECT_TRUE(k.collision(a)->scene_state->pairs.empty());
    }
}

// Here the surviving box hears of the leave before the destroyed one, the reverse of the order
// when a pair simply moves apart.
TEST(CollisionPairs, ReleasingOneCallsTheOthersLeaveFirst) {
    CollisionKit k;
    const auto a = k.box(Vector3(0, 0, 0));
    const auto b = k.box(Vector3(1, 0, 0));
    k.kit.step();
    k.kit.clear_calls();
    k.kit.run("instance_destroy(instance(" + std::to_string(a) + "))");
    // The calls are read only after both the destroy and this step, so the test doesn't fix which
    // of the two makes them.
    k.kit.step();
    EXPECT_EQ(k.kit.calls(), (Calls{"leave," + k.id(b) + "," + k.id(a), "leave," + k.id(a) + "," + k.id(b)}));
    // Read through the surviving box, as the other one's component no longer exists.
    EXPECT_TRUE(k.collision(b)->scene_state->pairs.empty());
}

// Two pairs far from each other are built so that their uids add up to the same number; a key made
// of the sum alone would merge them into one entry.
TEST(CollisionPairs, PairsWhoseOldSumsWouldCoincideStayTwo) {
    CollisionKit k;
    // Ids 1 + 4 and 2 + 3: the sums of the ids alone coincide.
    const auto one = k.box(Vector3(0, 0, 0));
    const auto two = k.box(Vector3(100, 0, 0));
    const auto three = k.box(Vector3(101, 0, 0));
    const auto four = k.box(Vector3(1, 0, 0));
    // Guards the premise: if the kit gave out uids in another sequence, the rest would prove
    // nothing about coinciding sums.
    ASSERT_EQ(one + four, two + three);
    EXPECT_NE(collision_pair_key(one, four), collision_pair_key(two, three));
    // The key must not depend on the order of its arguments, so a pair is found from either side.
    EXPECT_EQ(collision_pair_key(one, four), collision_pair_key(four, one));
    k.kit.step();
    EXPECT_EQ(k.collision(one)->scene_state->pairs.size(), 2u);
    // Two pairs with an enter for each side make four calls.
    EXPECT_EQ(k.kit.calls().size(), 4u);
}

// The overlap test ignores turn and scale: the first box stays at x = 3 ± 2, from 1 to 5, and
// meets the second, which spans 4.9 to 6.9. The ray test applies both, and takes the sizes as full
// lengths instead of half extents.
TEST(CollisionShape, TurnedOrScaledObjectsKeepTheirOverlapBoxWhileTheRayFollows) {
    CollisionKit k;
    const auto a = k.box(Vector3(0, 0, 0), "width = 2, height = 1, depth = 1, x = 3");
    const auto b = k.box(Vector3(5.9f, 0, 0));
    k.kit.transform(a)->angle.y = static_cast<float>(std::numbers::pi / 2);
    // The target gets the same angle, so the steps below find no difference between the two to
    // work off.
    k.kit.transform(a)->target_angle.y = k.kit.transform(a)->angle.y;
    k.kit.transform(a)->uniform_scale = 3.0f;
    k.kit.step(2);
    Vector3 contact;
    float amount = 0.0f;
    EXPECT_TRUE(k.collision(a)->collide(*k.collision(b), contact, amount)) << "box at 3 ± 2 reaches 5";
    // The ray box follows: offset (3, 0, 0) turned a quarter about y and
    // scaled by 3 lies at about (0, 0, -9), 6 × 3 × 3 units.
    OrvMath::IntersectResult result;
    EXPECT_TRUE(k.collision(a)->intersect(OrvMath::Ray(Vector3(0, 50, -9), Vector3(0, -1, 0)), &result));
    // The height of 1 scaled by 3 puts the top face at 1.5, and 50 - 1.5 = 48.5.
    EXPECT_NEAR(result.distance, 48.5f, 1e-3f);
    // After the turn the width of 2 lies along z: 2 × 3 = 6 gives z from -12 to -6, and the depth
    // gives x from -1.5 to 1.5. The point (1.4, -11.9) is just inside both ranges.
    EXPECT_TRUE(k.collision(a)->intersect(OrvMath::Ray(Vector3(1.4f, 50, -11.9f), Vector3(0, -1, 0)), &result))
        << "near the far corner of the grown box";
    // x = 3 and z = 0 are both outside those ranges, so an answer that ignored the turn would show
    // up here.
    EXPECT_FALSE(k.collision(a)->intersect(OrvMath::Ray(Vector3(3, 50, 0), Vector3(0, -1, 0)), &result))
        << "where the unturned box would be";
}

TEST(CollisionShape, RayTests) {
    struct Case {
        const char* name;
        float scale;
        Vector3 origin;
        bool hit;
        float distance;
    };
    // With full lengths a box of 1 has its top at 0.5, so a ray from 10 travels 9.5 and one at x =
    // 0.6 passes beside it. Scaled by 3 the half size is 1.5, which lets in 1.45 and shortens the
    // way to 8.5. A scale of 0 must give a plain miss.
    const Case cases[] = {
        {"plain", 1.0f, {0, 10, 0}, true, 9.5f},
        {"beside", 1.0f, {0.6f, 10, 0}, false, 0.0f},
        {"far corner of a x3 object", 3.0f, {1.45f, 10, 1.45f}, true, 8.5f},
        {"scaled to 0", 0.0f, {0, 10, 0}, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollisionKit k;
        const auto a = k.box(Vector3(0, 0, 0));
        k.kit.transform(a)->uniform_scale = c.scale;
        k.kit.step();
        OrvMath::IntersectResult result;
        // No real distance is negative, so finding -7 again after a miss proves that the result
        // wasn't written.
        result.distance = -7.0f;
        EXPECT_EQ(k.collision(a)->intersect(OrvMath::Ray(c.origin, Vector3(0, -1, 0)), &result), c.hit);
        EXPECT_NEAR(result.distance, c.hit ? c.distance : -7.0f, 1e-4f) << "untouched on a miss";
    }
}

TEST(CollisionShape, InstanceIntersectAnswersTheHitPoint) {
    CollisionKit k;
    const auto a = k.box(Vector3(4, 0, 0));
    k.kit.step();
    // The six numbers are the ray's origin and direction. The script gets the hit flag followed by
    // the point, here on the top face at y = 0.5.
    const std::string hit =
        k.kit.run("return results(Instance.intersect(instance(" + std::to_string(a) + "), 4, 10, 0, 0, -1, 0))")
            .to_string();
    EXPECT_EQ(hit, "true,4,0.5,0");
}

// The first ray meets two boxes at the same place, both at a distance of 19.5, and only the one
// spawned earlier may be told. The second ray starts so high that the box under it is out of
// range.
TEST(CollisionHover, NearestAlongThePointerRayEarlierOnTies) {
    CollisionKit k;
    const auto far_one = k.box(Vector3(0, -5, 0));
    const auto first = k.box(Vector3(3, 0, 0));
    const auto twin = k.box(Vector3(3, 0, 0));
    (void)twin;
    k.kit.step();
    // Drops the enter calls of the two coinciding boxes, leaving the next step's calls to the
    // hover.
    k.kit.clear_calls();
    k.kit.set_pointer(OrvMath::Ray(Vector3(3, 20, 0), Vector3(0, -1, 0)), Vector3(3, 0, 0));
    k.kit.step();
    Calls calls = k.kit.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "hover," + k.id(first)), 1) << testing::PrintToString(calls);
    // Counts by prefix over all objects, so a hover sent to the twin as well would be caught.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& s) { return s.rfind("hover", 0) == 0; }),
              1);
    k.kit.clear_calls();
    // The top of the lower box is at -4.5, so the distance is 10004.5 + 4.5 = 10009, past the
    // limit of 9999.
    k.kit.set_pointer(OrvMath::Ray(Vector3(0, 10004.5f, 0), Vector3(0, -1, 0)), Vector3(0, 0, 0));
    k.kit.step();
    calls = k.kit.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "hover," + k.id(far_one)), 0) << "9999 and beyond never count";
}

// The crate lands on the same table in two ways: through its own collision box, or without one
// when the table is set as the scene's blocking instance.
TEST(CollisionRest, FallingBodiesComeToRestOnASolidBoxAndOnTheGroundObject) {
    for (bool ground_object : {false, true}) {
        SCOPED_TRACE(ground_object ? "scene's ground object" : "solid box");
        CollisionKit k;
        const auto table = k.box(Vector3(0, 5, 0), "width = 4, height = 1, depth = 4, solid = true");
        const auto crate =
            k.kit.spawn(std::string("{{'transform', {position = {0, 12, 0}}}, {'physics', {gravity = -0.05}}") +
                            (ground_object ? "" : ", {'collision', {width = 0.5, height = 0.5, depth = 0.5}}") + "}",
                        "Box");
        if (ground_object)
            k.kit.run("Scene.set_blocking_instance(__kit_scene, instance(" + std::to_string(table) + "))");
        k.kit.step(200);
        // The height after 200 steps is kept and compared 30 steps later, so a crate that still
        // sinks or jitters fails.
        const float y = k.kit.transform(crate)->local_position.y;
        k.kit.step(30);
        EXPECT_FLOAT_EQ(k.kit.transform(crate)->local_position.y, y) << "at rest";
        EXPECT_TRUE(k.kit.physics(crate)->contact);
        if (ground_object) {
            // Without a box of its own the crate rests with its origin on the face the ray tests
            // measure, 5 + 0.5. In the other branch the half extents count, so the boxes first
            // touch at 5 + 1 + 0.5 = 6.5.
            EXPECT_NEAR(y, 5.5f, 1e-4f) << "on the box's top face";
        } else {
            // Met one step after its box reached the table's, pushed back by that step's fall.
            EXPECT_LE(y, 6.5f);
            EXPECT_GT(y, 5.7f);
        }
    }
}

TEST(CollisionMend, ScriptsReleasingComponentsFromInsideTheCallbacks) {
    // The first box's enter and leave callbacks remove collision components
    // (its own, its partner's, a third object's that is listed later) or
    // destroy objects; nothing is called for a component released meanwhile.
    const char* const actions[] = {
        "Instance.remove_components(self, 'collision')",
        "Instance.remove_components(other, 'collision')",
        "Instance.remove_components(instance(third), 'collision')",
        "instance_destroy(self); instance_destroy(other)",
        "instance_destroy(instance(third))",
    };
    // Each pairing gets a fresh kit, since the script's globals and the released components must
    // not carry over.
    for (const char* action : actions) {
        for (const char* callback : {"on_collision_enter", "on_collision_leave"}) {
            SCOPED_TRACE(std::string(callback) + ": " + action);
            CollisionKit k;
            k.kit.define_template("Trigger", std::string("{on_collision_enter = note('enter'), on_collision_leave = "
                                                         "note('leave')}"));
            // Replaces one of the two noted callbacks by one that logs its full name and then runs
            // the action once. done is set before the action, because the action can itself cause
            // another callback, which must not run it again.
            k.kit.run(std::string("Trigger.") + callback + " = function(self, other) note('" + callback +
                      "')(self, other); if not done then done = true; " + action + " end end");
            const auto a =
                k.kit.spawn("{{'transform', {}}, {'collision', {width = 1, height = 1, depth = 1}}}", "Trigger");
            const auto b = k.box(Vector3(1, 0, 0));
            const auto third = k.box(Vector3(10, 0, 0));
            const auto fourth = k.box(Vector3(10.5f, 0, 0));
            // The action looks up this global when the callback fires, so it has to be set before
            // the first step.
            k.kit.run("third = " + std::to_string(third));
            k.kit.step();
            // Pulls both pairs apart so that the leave callbacks run too. An action may already
            // have destroyed one of the objects, in which case there is no transform to move.
            for (const auto& [id, x] : {std::pair{b, 30.0f}, std::pair{fourth, 40.0f}})
                if (TransformObjectComponent* t = k.kit.transform(id))
                    t->local_position.x = x;
            k.kit.step(3);
            const Calls calls = k.kit.calls();
            EXPECT_GE(calls.size(), 2u);
            // Only this pairing has its whole sequence spelled out. Removing the partner's
            // component makes both leaves come at once, inside the first enter, and the third and
            // fourth boxes then enter and leave undisturbed.
            if (std::string(action) == "Instance.remove_components(other, 'collision')" &&
                std::string(callback) == "on_collision_enter") {
                const std::string A = "#" + std::to_string(a), B = "#" + std::to_string(b),
                                  C = "#" + std::to_string(third), D = "#" + std::to_string(fourth);
                EXPECT_EQ(calls, (Calls{"on_collision_enter," + A + "," + B, "leave," + A + "," + B,
                                        "leave," + B + "," + A, "enter," + C + "," + D, "enter," + D + "," + C,
                                        "leave," + C + "," + D, "leave," + D + "," + C}))
                    << "the partner's enter is skipped after its release";
            }
        }
    }
}

// A model loader for "osm" files: one part without a mesh per model.
class PartLoader : public ResourceLoader {
public:
    // One empty part is enough to give an instance a renderable, so the test needs no mesh data
    // and the file's contents are ignored.
    std::shared_ptr<Resource> load(OrvFS::File&, const ResourceOptions&) override {
        auto model = std::make_shared<MeshModel>();
        model->parts.resize(1);
        return model;
    }
    std::shared_ptr<Resource> load_by_name(const ResourceOptions&) override { return {}; }
};

// Built on a bare WorldKit because it needs a renderer, a pipeline and model files, which
// CollisionKit doesn't ask for.
TEST(CollisionShape, OutlineInTheDebugLayerUnlessTheShapeGivesRenderables) {
    auto collisions = std::make_shared<CollisionObjectSubsystem>();
    OrvTestSupport::WorldParts parts;
    parts.renderer = parts.pipeline = true;
    WorldKit kit([&](SystemFactory& f) { f.register_system("collision", collisions); },
                 {{"test.osm", "cube"}, {"crate.osm", "crate"}}, parts);
    // The models are asked for while the objects are spawned, as the checks below run before any
    // step, so the loader has to be registered first.
    kit.resources->add_loader("osm", false, std::make_shared<PartLoader>());
    const auto outlined = kit.spawn(
        "{{'transform', {}}, {'collision', {outline = true, width = 2, height = 3, depth = 4, offset = {1, 2, 3}}}}");
    const auto shaped = kit.spawn("{{'transform', {}}, {'collision', {outline = true, shape = 'crate.osm'}}}");
    const auto plain = kit.spawn("{{'transform', {}}, {'collision', {width = 2}}}");
    auto* c = kit.component<CollisionObjectComponent>(outlined, *collisions);
    ASSERT_EQ(c->outline_instance.renderables.size(), 1u);
    EXPECT_EQ(c->outline_instance.renderables[0].layers[0], message_id("debug"));
    // The size is applied before the offset, so the offset of (1, 2, 3) isn't stretched by it.
    expect_near(c->outline_instance.local, OrvMath::scaling(2, 3, 4) * OrvMath::translation(1, 2, 3));
    EXPECT_TRUE(c->shape_instance.renderables.empty());
    auto* s = kit.component<CollisionObjectComponent>(shaped, *collisions);
    EXPECT_EQ(s->shape_instance.renderables.size(), 1u);
    EXPECT_TRUE(s->outline_instance.renderables.empty()) << "the shape gives renderables";
    EXPECT_TRUE(kit.component<CollisionObjectComponent>(plain, *collisions)->outline_instance.renderables.empty());
    // The instances follow the object's transform.
    kit.transform(outlined)->local_position = Vector3(5, 0, 0);
    kit.step();
    // The object's transform is applied last: the outline's centre goes from (1, 2, 3) to (6, 2,
    // 3).
    expect_near(c->outline_instance.world, c->outline_instance.local * OrvMath::translation(5, 0, 0));
    // Only the outline is filed, under "debug".
    collisions->render(kit.scene->get_subsystem_state(collisions->id));
    const auto& buckets = kit.pipeline->section_store->buckets;
    const auto debug = buckets.find(message_id("debug"));
    ASSERT_NE(debug, buckets.end());
    EXPECT_EQ(debug->second->meshes.size(), 1u);
}

// --- The usual path against the walk over every ordered pair --------------

struct SceneRun {
    // Script callbacks and component messages are kept apart, so a difference shows which of the
    // two went wrong.
    Calls calls;
    Calls messages;
};

// Plays one random scene for 100 steps. Everything random comes from the seed, so two runs that
// differ only in broad_phase see the same boxes, moves, removals and newcomers, and have to
// produce the same logs.
SceneRun run_scene(bool broad_phase, int count, std::uint32_t seed) {
    CollisionKit k;
    k.collisions->broad_phase = broad_phase;
    // Must come before the spawns. The largest run uses 500 boxes and adds four newcomers, which
    // fits the capacity of 700.
    k.kit.run("roomy_scene()");
    std::mt19937 random(seed);
    // Quantised so that exact touches and ties happen.
    const float field = 2.0f + std::sqrt(static_cast<float>(count)) * 2.5f;
    // Rounds down to multiples of 0.5. Together with sizes of 0.5, 1, 1.5 or 2 this makes faces
    // meet exactly.
    auto coordinate = [&] { return std::floor(std::uniform_real_distribution<float>(-field, field)(random) * 2) / 2; };
    auto extent = [&] { return 0.5f * static_cast<float>(1 + random() % 4); };
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < count; ++i) {
        char keys[160];
        // The order in which these arguments draw their numbers is up to the compiler, so a seed
        // may give another scene elsewhere, but both runs within one program get the same.
        std::snprintf(keys, sizeof keys, "width = %g, height = %g, depth = %g, solid = %s", extent(), extent(),
                      extent(), random() % 3 == 0 ? "true" : "false");
        ids.push_back(k.box(Vector3(coordinate(), coordinate() * 0.25f, coordinate()), keys));
    }
    for (int step = 0; step < 100; ++step) {
        for (std::uint32_t id : ids) {
            TransformObjectComponent* t = k.kit.transform(id);
            // Uids of destroyed objects stay in the list and give no transform; no number is drawn
            // for them. The remainder is cast to int before 2 is subtracted, as an unsigned 0 - 2
            // would wrap round. Each move is from -1 to 1 in halves.
            if (t != nullptr && random() % 4 == 0)
                t->local_position += Vector3(static_cast<float>(static_cast<int>(random() % 5) - 2) * 0.5f, 0.0f,
                                             static_cast<float>(static_cast<int>(random() % 5) - 2) * 0.5f);
        }
        // Happens at steps 10, 35, 60 and 85. The pick may be an object that is already gone,
        // which the script checks for.
        if (step % 25 == 10 && !ids.empty()) {
            const std::uint32_t gone = ids[random() % ids.size()];
            k.kit.run("local i = instance(" + std::to_string(gone) + ") if i then instance_destroy(i) end");
        }
        // Newcomers take freed pool entries: pool order then differs from uid order.
        if (step % 25 == 11)
            ids.push_back(k.box(Vector3(coordinate(), 0.0f, coordinate()), "width = 2, height = 2, depth = 2"));
        k.kit.step();
    }
    // Both logs are copied out here, before the kit that owns them is destroyed.
    return {k.kit.calls(), k.recorders->log};
}

TEST(CollisionDifferential, TheUsualPathMeetsThePairsOfTheWalk) {
    for (const auto& [count, seed] : std::vector<std::pair<int, std::uint32_t>>{{2, 1}, {9, 2}, {60, 3}, {500, 4}}) {
        SCOPED_TRACE(count);
        const SceneRun fast = run_scene(true, count, seed);
        const SceneRun walk = run_scene(false, count, seed);
        // Two empty logs would be equal as well, so the walk must have met something.
        EXPECT_GT(walk.calls.size(), 0u);
        EXPECT_EQ(fast.calls.size(), walk.calls.size());
        // Compares order as well as content. EXPECT_TRUE keeps a failure from printing thousands
        // of lines, and the size checks give the numbers instead.
        EXPECT_TRUE(fast.calls == walk.calls);
        EXPECT_EQ(fast.messages.size(), walk.messages.size());
        EXPECT_TRUE(fast.messages == walk.messages);
    }
}

}  // namespace
}  // namespace WorldTest
