// A scene's contents against the real object system, Lua state and resource
// factory: the instance list and its callbacks, undo, picking, the ground
// height, the heightmap built from objects, the heightmap table and the fog.
#include "TerrainTestUtil.h"
#include "WorldEngine.h"

#include "core/Base64.h"
#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectBasicSubsystem.h"
#include "object/ObjectFactory.h"
#include "object/ObjectSystem.h"
#include "object/SystemFactory.h"
#include "object/TableHandle.h"
#include "resource/ResourceFactory.h"
#include "resource/ResourceLoader.h"
#include "resource/Texture.h"
#include "scene/Scene.h"
#include "scene/SceneFactory.h"

#include "OrvLua/StateInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace OrvEngine;
using TerrainTest::FakeTexture;

// A solid slab: the top face at `top` over an x/z rectangle (everywhere by
// default). Answers the ray tests and the transform messages, and saves
// itself, so instances can be picked, measured, moved and brought back.
class BodyComponent : public ObjectPoolEntry {
public:
    // A non-table argument still succeeds and leaves the defaults. In a table, each missing number
    // falls back to the field's current value, so "{top = 10}" alone gives a slab at height 10
    // with no practical x limit.
    bool configure(OrvLua::Object& args) override {
        if (args.is_table()) {
            top = args.get("top").to_float(top);
            min_x = args.get("min_x").to_float(min_x);
            max_x = args.get("max_x").to_float(max_x);
            position = args.get_vector3("position");
        }
        return true;
    }
    // The static_cast relies on the source being the same component type; nothing is checked here.
    bool copy_from(ObjectComponent& source) override {
        const auto& other = static_cast<BodyComponent&>(source);
        top = other.top;
        min_x = other.min_x;
        max_x = other.max_x;
        position = other.position;
        angle = other.angle;
        scale = other.scale;
        uniform = other.uniform;
        return true;
    }
    // Both ray messages lead to the same hit(), so a body answers identically whichever of the two
    // names the sender uses.
    void subscribe_messages() override {
        using ObjectSubscribe::make_functor;
        owner->subscribe(message_id("intersect2"), make_functor(this, &BodyComponent::hit));
        owner->subscribe(message_id("intersect"), make_functor(this, &BodyComponent::hit));
        owner->subscribe(message_id("get_position"), make_functor(this, &BodyComponent::get_position));
        owner->subscribe(message_id("get_local_angle"), make_functor(this, &BodyComponent::get_angle));
        owner->subscribe(message_id("get_local_scale"), make_functor(this, &BodyComponent::get_scale));
        owner->subscribe(message_id("get_local_uniform_scale"), make_functor(this, &BodyComponent::get_uniform));
        owner->subscribe(message_id("set_position"), make_functor(this, &BodyComponent::set_position));
        owner->subscribe(message_id("set_angle"), make_functor(this, &BodyComponent::set_angle));
        owner->subscribe(message_id("set_scale"), make_functor(this, &BodyComponent::set_scale));
        owner->subscribe(message_id("set_uniform_scale"), make_functor(this, &BodyComponent::set_uniform));
    }
    // Writes the top and the x position, nothing else. A body brought back from saved data
    // therefore has default x limits, angle and scale, which is why the undo test checks just top
    // and position.x after the deletion is taken back. The name equals the one the subsystem is
    // registered under in make_engine.
    bool serialize(TableHandle& target) override {
        target.object()->set("name", "body");
        target.object()->set("top", top);
        target.object()->set("px", position.x);
        return true;
    }
    // Missing keys read as 0 here, unlike configure, which keeps the current values.
    bool deserialize(TableHandle& source) override {
        top = source.get("top").to_float(0.0f);
        position.x = source.get("px").to_float(0.0f);
        return true;
    }
    void update() {}

    // Intersects the ray with the plane y = top. Rays that are level or point upward miss, which
    // also keeps the division away from zero. The x limits are tested at the ray's origin rather
    // than at the hit point, so they are exact for vertical rays. From y = 1000 straight down onto
    // top = 250 the distance is (1000 - 250) / 1 = 750.
    bool hit(const OrvMath::Ray* ray, OrvMath::IntersectResult* result) {
        if (!ray || !result || ray->direction.y >= 0.0f)
            return false;
        if (ray->origin.x < min_x || ray->origin.x > max_x)
            return false;
        result->distance = (ray->origin.y - top) / -ray->direction.y;
        // A negative distance means the ray starts below the top face. That is a miss, although
        // the result has already been written by then, so callers must go by the return value.
        return result->distance >= 0.0f;
    }
    Vector3& get_position() { return position; }
    Vector3& get_angle() { return angle; }
    Vector3* get_scale() { return &scale; }
    Vector3* get_uniform() { return &uniform; }
    void set_position(const Vector3& v, bool) { position = v; }
    void set_angle(float x, float y, float z) { angle = Vector3(x, y, z); }
    void set_scale(float x, float y, float z) { scale = Vector3(x, y, z); }
    // The uniform factor lives in x, with y and z at zero, matching the default of (1, 0, 0).
    void set_uniform(float f) { uniform = Vector3(f, 0, 0); }

    float top = 0.0f;
    float min_x = -1e30f;
    float max_x = 1e30f;
    Vector3 position;
    Vector3 angle;
    Vector3 scale = Vector3(1, 1, 1);
    Vector3 uniform = Vector3(1, 0, 0);
};

// "Texture" made by name, over a fake renderer texture; remembers the kinds
// and sizes asked for.
struct MadeTexture {
    // kind holds the mode of the load options. with_pixels tells whether initial pixel data came
    // along with the request; the pointer itself is not kept.
    std::uint32_t kind, width, height;
    bool with_pixels;
};
// Stands in for the real texture loader, so scenes can create their fog and ground effect textures
// without a renderer. The tests read `made` to see how many textures were requested and in what
// shape.
class FakeTextureLoader : public ResourceLoader {
public:
    std::vector<MadeTexture> made;
    // Loading from a file yields an empty pointer; the textures in these tests come through
    // load_by_name.
    std::shared_ptr<Resource> load(OrvFS::File&, const ResourceOptions&) override { return {}; }
    std::shared_ptr<Resource> load_by_name(const ResourceOptions& options) override {
        made.push_back({options.mode, options.width, options.height, options.pixels != nullptr});
        auto* texture = new FakeTexture(static_cast<int>(options.width), static_cast<int>(options.height));
        // The deleter travels with the raw pointer, so the Texture resource can release the fake
        // in the way it was allocated.
        return std::make_shared<Texture>(texture, [](OrvRenderer::TextureConnector* t) { delete t; });
    }
};

// destroy_now is bound to Lua as a plain function and has no fixture to reach, so SetUp points
// this at the object system of the running test.
ObjectSystem* bound_objects = nullptr;
// Lua: destroy_now(uid) destroys an instance and erases it from the registry
// at once, as a script that clears the scene's instances does.
void destroy_now(std::uint32_t uid) {
    // Destroying alone leaves the object in the registry; clear_instances then erases it. Together
    // they make an instance vanish in the middle of a scene operation, which the pick filter test
    // depends on.
    bound_objects->destroy_instance(uid, true);
    bound_objects->clear_instances();
}

// The Level callbacks append to a global log that take_log reads. Crate copies its tag in
// on_created, so a line such as "before a" also proves that on_created had run before the scene's
// callback; otherwise the tag would print as nil.
const char* const prelude = R"lua(
log = {}
Level = {}
function Level.on_before_instance_added(self, inst) log[#log + 1] = "before " .. tostring(inst.tag) end
function Level.on_instance_added(self, inst) log[#log + 1] = "added " .. tostring(inst.tag) end
function Level.on_instance_removed(self, inst) log[#log + 1] = "removed " .. tostring(inst.tag) end
Crate = {}
function Crate.on_created(self, args) self.tag = args.tag end
)lua";

class SceneContents : public ::testing::Test {
protected:
    // The initialisers depend on the declaration order of the members: bodies must exist before
    // make_engine takes it, and the engine before its object system can be bound to the reference.
    SceneContents() : engine(make_engine(bodies)), objects(*engine->get_systems().object_system) {}

    // The prelude has to run before new_scene, since the scene is created under the name of its
    // Level table. The texture loader is registered before a scene exists that could ask for a
    // texture.
    void SetUp() override {
        const EngineSystems& e = engine->get_systems();
        lua = e.lua;
        ASSERT_NE(lua->connector, nullptr);
        run(prelude);
        bound_objects = &objects;
        OrvLua::Object globals = lua->get_globals();
        globals.bind("destroy_now", &destroy_now);

        resources = e.resource_factory;
        textures = std::make_shared<FakeTextureLoader>();
        resources->add_loader("Texture", false, textures);
        scene_factory = e.scene_factory;
        scene = new_scene();
    }

    void TearDown() override {
        // Objects first (their components live in the pools of the
        // subsystems), scenes before the subsystems and the resource factory.
        engine->release_instances();
        // Both the `scene` pointer and the `scenes` list own the default scene, so both must let
        // go before it can be destroyed.
        scene.reset();
        scenes.clear();
        engine->release_world();
    }

    // Each scene made here stays alive in `scenes` until TearDown, even after a test drops its own
    // pointer. A test that wants a scene destroyed earlier has to remove it from the list as well.
    std::shared_ptr<Scene> new_scene() {
        std::shared_ptr<Scene> made = scene_factory->create_scene("Level");
        scenes.push_back(made);
        return made;
    }

    void run(const std::string& code) {
        lua->load_buffer(code.data(), static_cast<std::uint32_t>(code.size()), "test");
    }
    // The code is prefixed with "return", so it must be a single Lua expression: a table, a
    // literal or a function, not a statement.
    OrvLua::Object eval(const std::string& expression) {
        const std::string code = "return " + expression;
        return lua->load_buffer(code.data(), static_cast<std::uint32_t>(code.size()), "eval");
    }
    // Copies the log, counting from 1 as Lua arrays do, and then empties it. Each call thus
    // returns just the lines written since the previous one, and tests also call it to discard the
    // noise of their setup.
    std::vector<std::string> take_log() {
        std::vector<std::string> lines;
        OrvLua::Object log = lua->get_global("log");
        for (int i = 1; i <= log.length(); ++i)
            lines.push_back(log.get_at(i).to_string());
        run("log = {}");
        return lines;
    }

    // A Crate in `in` with a body, registered and completed as the engine does.
    Object* spawn(const std::string& tag, const std::string& body = "{}", const std::string& layer = "",
                  Scene* in = nullptr) {
        Scene* target = in ? in : scene.get();
        // Wrapping the name in inner quotes makes eval return the Lua string Crate rather than the
        // global table of that name.
        std::shared_ptr<Object> object = target->create_instance(eval("'Crate'"));
        if (!object)
            return nullptr;
        // Registration comes before completion because it gives the object its uid; an object
        // fresh from the scene still has uid 0.
        objects.add_instance(object);
        // Without a layer the __layer key is left out altogether, which is a different case from
        // naming the default layer "def".
        const std::string env = layer.empty() ? "{}" : "{__layer = '" + layer + "'}";
        object->complete_creation(eval("{tag = '" + tag + "', ['$$env'] = " + env + "}"));
        OrvLua::Object args = eval(body);
        // The body is attached by hand after complete_creation, so the creation callbacks run on
        // an object that has no body yet. The component is made with the state that the target
        // scene holds for this subsystem.
        ObjectComponent* c = bodies->create_component(args, object.get(), target->get_subsystem_state(bodies->id));
        object->add_component(c, false);
        // The raw pointer outlives the local shared_ptr because the object system keeps the
        // object. It becomes invalid once the instance is destroyed and clear_instances has run.
        return object.get();
    }
    BodyComponent* body_of(Object* object) {
        return object ? static_cast<BodyComponent*>(object->find_component(bodies->id)) : nullptr;
    }
    // Distinct texts for a null object ("none") and an object without a tag ("?") let a failed
    // comparison show which of the two happened.
    std::string tag_of(Object* object) { return object ? object->table->get("tag").to_string("?") : "none"; }

    // An engine with the "body" subsystem over the suite's own Lua holder;
    // no files, renderer, audio, pipeline or loopback.
    static std::unique_ptr<OrvTestSupport::WorldEngine> make_engine(
        const std::shared_ptr<ObjectBasicSubsystem<BodyComponent>>& bodies) {
        OrvTestSupport::WorldParts parts;
        parts.files = false;
        parts.lua = std::make_shared<OrvLua::StateInterface>();
        // The lambda holds its own shared_ptr to the subsystem, so the engine and the fixture use
        // the same one and body_of can look up components by its id.
        parts.register_systems = [bodies](SystemFactory& systems) { systems.register_system("body", bodies); };
        return std::make_unique<OrvTestSupport::WorldEngine>(std::move(parts));
    }

    // Must stay declared ahead of engine and objects, which are initialised from it in turn.
    std::shared_ptr<ObjectBasicSubsystem<BodyComponent>> bodies =
        std::make_shared<ObjectBasicSubsystem<BodyComponent>>();
    std::unique_ptr<OrvTestSupport::WorldEngine> engine;
    ObjectSystem& objects;
    OrvLua::StateInterface* lua = nullptr;
    ResourceFactory* resources = nullptr;
    std::shared_ptr<FakeTextureLoader> textures;
    SceneFactory* scene_factory = nullptr;
    std::vector<std::shared_ptr<Scene>> scenes;
    std::shared_ptr<Scene> scene;
};

// ---- instances ----------------------------------------------------------------

TEST_F(SceneContents, InstanceListAndCallbacks) {
    // The list keeps the order of creation, which pick later uses to settle ties.
    Object* a = spawn("a");
    Object* b = spawn("b");
    EXPECT_EQ(scene->instances, (std::vector<std::uint32_t>{a->uid, b->uid}));
    EXPECT_EQ(take_log(), (std::vector<std::string>{"before a", "added a", "before b", "added b"}));
    // Marking a as the ground shows that destroying the ground instance also resets the scene's
    // reference to 0, the value for no ground.
    scene->ground_instance = a->uid;
    // clear_instances is not called afterwards, so `a` may still be dereferenced below, when it is
    // handed to remove_instance a second time.
    objects.destroy_instance(a->uid, false);
    EXPECT_EQ(scene->instances, std::vector<std::uint32_t>{b->uid});
    EXPECT_EQ(scene->ground_instance, 0u);
    EXPECT_EQ(take_log(), std::vector<std::string>{"removed a"});
    scene->remove_instance(a);  // no longer listed: no callback
    scene->remove_instance(nullptr);
    EXPECT_TRUE(take_log().empty());
}

TEST_F(SceneContents, CreationByTemplateIdAndClone) {
    spawn("first");  // registers the template "Crate"
    std::shared_ptr<Object> by_id = scene->create_instance_by_template_id(name_hash("Crate"));
    ASSERT_TRUE(by_id);
    EXPECT_EQ(by_id->get_name(), "Crate");
    EXPECT_EQ(by_id->scene, scene.get());
    EXPECT_EQ(by_id->uid, 0u);  // not registered by the scene
    // No Barrel was ever created here, so no template is registered under that hash and the result
    // is an empty pointer.
    EXPECT_FALSE(scene->create_instance_by_template_id(name_hash("Barrel")));
    EXPECT_FALSE(scene->clone_instance(nullptr));
    std::shared_ptr<Object> clone = scene->clone_instance(by_id.get());
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->get_name(), "Crate");
    EXPECT_EQ(clone->scene, scene.get());
}

TEST_F(SceneContents, MovingBetweenScenes) {
    std::shared_ptr<Scene> other = new_scene();
    Object* a = spawn("a");
    take_log();
    // The move keeps the uid and takes the instance out of the old scene before adding it to the
    // new one, hence "removed" ahead of "before" and "added". Both scenes share the Level table,
    // so one log shows the whole order.
    other->move_instance(a);
    EXPECT_TRUE(scene->instances.empty());
    EXPECT_EQ(other->instances, std::vector<std::uint32_t>{a->uid});
    EXPECT_EQ(take_log(), (std::vector<std::string>{"removed a", "before a", "added a"}));
}

// ---- undo ------------------------------------------------------------------------

TEST_F(SceneContents, UndoTakesBackDeletionMoveAndCreationWithUidRemapping) {
    // A layer other than "def" is needed for the scene to record anything about this instance.
    // Spawning it leaves the first record.
    Object* a = spawn("a", "{top = 5}", "props");
    const std::uint32_t old_uid = a->uid;
    ASSERT_EQ(scene->undo_records.size(), 1u);
    EXPECT_EQ(scene->undo_records[0].kind, UndoRecord::added);

    // The edit component records the transform before it moves the instance.
    BodyComponent* body = body_of(a);
    body->position = Vector3(1, 2, 3);
    body->angle = Vector3(0.1f, 0.2f, 0.3f);
    body->scale = Vector3(2, 3, 4);
    body->uniform = Vector3(1.5f, 0, 0);
    // Stores the transform as it is at the call, so it has to come before the change it is meant
    // to take back.
    scene->record_transform(*a);
    body->position = Vector3(50, 60, 70);
    body->scale = Vector3(9, 9, 9);
    ASSERT_EQ(scene->undo_records.back().kind, UndoRecord::transformed);
    EXPECT_EQ(scene->undo_records.back().scale[1], 3.0f);  // the real scale, not (1, 1, 1)

    // The removal record saves the body as it is now, with x = 50, and not as it was at the
    // recorded transform, with x = 1. The three records are now added, transformed and removed,
    // and undo works through them from the newest.
    objects.destroy_instance(old_uid, false);
    objects.clear_instances();
    ASSERT_EQ(scene->undo_records.size(), 3u);
    EXPECT_EQ(scene->undo_records.back().kind, UndoRecord::removed);
    EXPECT_TRUE(scene->instances.empty());
    take_log();

    // 1: the deletion comes back under the next uid; later records follow it.
    scene->undo();
    ASSERT_EQ(scene->instances.size(), 1u);
    const std::uint32_t new_uid = scene->instances[0];
    // A deleted object returns as a new instance, so it cannot have its old uid. Just one uid had
    // been handed out before, which makes the next one old_uid + 1.
    EXPECT_EQ(new_uid, old_uid + 1);
    Object* back = objects.find_instance(new_uid);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->table->get("__layer").to_string(), "props");
    EXPECT_EQ(tag_of(back), "a");
    ASSERT_NE(body_of(back), nullptr);
    EXPECT_EQ(body_of(back)->top, 5.0f);
    // The x position at deletion; taking back the move is the task of the next undo.
    EXPECT_EQ(body_of(back)->position.x, 50.0f);
    EXPECT_EQ(scene->undo_records.size(), 2u);  // the replay added no record
    // The added and transformed records were written for the old uid. Unless they are rewritten,
    // the next two undos would look for an instance that no longer exists.
    for (const UndoRecord& r : scene->undo_records)
        EXPECT_EQ(r.uid, new_uid);
    EXPECT_FALSE(scene->undo_suspended);

    // 2: the move, applied to the new uid.
    scene->undo();
    BodyComponent* back_body = body_of(back);
    EXPECT_EQ(back_body->position, Vector3(1, 2, 3));
    EXPECT_EQ(back_body->angle, Vector3(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(back_body->scale, Vector3(2, 3, 4));
    EXPECT_EQ(back_body->uniform.x, 1.5f);

    // 3: the creation: the instance goes, without a record of its removal.
    scene->undo();
    EXPECT_TRUE(scene->instances.empty());
    // The object is marked as not created but has not been erased, since clear_instances has not
    // run, so `back` can still be read.
    EXPECT_FALSE(back->created);
    EXPECT_TRUE(scene->undo_records.empty());
    scene->undo();  // empty list: nothing
    EXPECT_TRUE(scene->undo_records.empty());
}

// Neither the creation nor the deletion on layer "def" leaves a record, while the same two steps
// on "other" leave two. An instance with no __layer key at all is recorded too, as the next test
// shows.
TEST_F(SceneContents, DefaultLayerIsNotRecorded) {
    Object* a = spawn("a", "{}", "def");
    objects.destroy_instance(a->uid, false);
    EXPECT_TRUE(scene->undo_records.empty());
    Object* b = spawn("b", "{}", "other");
    objects.destroy_instance(b->uid, false);
    EXPECT_EQ(scene->undo_records.size(), 2u);
}

TEST_F(SceneContents, AnObjectKeptOffTheListIsNotRecordedAndTheRecordsOfARefusedOneGo) {
    Object* kept = spawn("kept");
    Object* edited = spawn("edited");
    ASSERT_EQ(scene->undo_records.size(), 2u);
    // Set after the spawn, so the creation of `kept` is already on the list and stays there. The
    // flag suppresses just the removal record.
    kept->kept_off_undo = true;
    objects.destroy_instance(kept->uid, false);
    EXPECT_EQ(scene->undo_records.size(), 2u);  // no removal recorded
    scene->record_transform(*edited);
    // Drops every record of that uid: of the three on the list, the creation and the transform of
    // `edited` go, and the creation of `kept` remains.
    scene->forget_undo(edited->uid);
    ASSERT_EQ(scene->undo_records.size(), 1u);
    EXPECT_EQ(scene->undo_records[0].kind, UndoRecord::added);
}

TEST_F(SceneContents, TheListKeepsTheNewestRecordsAndTheOldestGo) {
    Object* a = spawn("a");
    BodyComponent* body = body_of(a);
    // One creation and undo_limit + 4 moves make undo_limit + 5 records, so five must go: the
    // creation and the moves with x = 0, 1, 2 and 3. The oldest one left has x = 4.
    const int moves = static_cast<int>(Scene::undo_limit) + 4;
    for (int i = 0; i < moves; ++i) {
        body->position = Vector3(static_cast<float>(i), 0, 0);
        scene->record_transform(*a);
    }
    // The creation and the first four moves went.
    ASSERT_EQ(scene->undo_records.size(), Scene::undo_limit);
    EXPECT_EQ(scene->undo_records.front().kind, UndoRecord::transformed);
    EXPECT_EQ(scene->undo_records.front().position.x, 4.0f);
    EXPECT_EQ(scene->undo_records.back().position.x, static_cast<float>(moves - 1));
    scene->undo();
    // The position was set before it was recorded, so the newest record equals the current
    // position and undo leaves the body where it is while still using up the record.
    EXPECT_EQ(body_of(a)->position.x, static_cast<float>(moves - 1));
    EXPECT_EQ(scene->undo_records.size(), Scene::undo_limit - 1);
}

TEST_F(SceneContents, UndoSurvivesCallbacksThatChangeTheList) {
    // A removal callback that wipes the undo list while a record is replayed.
    run("function Level.on_instance_removed(self, inst) clear_undo() end");
    // A lambda turned into a plain function pointer by the unary plus cannot capture, so the scene
    // is reached through a static.
    static Scene* current = nullptr;
    current = scene.get();
    lua->get_globals().bind(
        "clear_undo", +[]() { current->undo_records.clear(); });
    spawn("a");
    spawn("b");
    ASSERT_EQ(scene->undo_records.size(), 2u);
    // The record replayed is the creation of b. Its removal callback empties the list while undo
    // is still running, so undo cannot count on finding the list as it left it. The record for a
    // is lost as well, but a itself stays.
    scene->undo();  // destroys b, whose removal callback clears the list
    EXPECT_TRUE(scene->undo_records.empty());
    EXPECT_EQ(scene->instances.size(), 1u);
    EXPECT_FALSE(scene->undo_suspended);
}

TEST_F(SceneContents, UndoOfUnreadableDataIsDropped) {
    UndoRecord record;
    record.kind = UndoRecord::removed;
    // No instance has this uid, and the data below is not a readable Lua table, so there is
    // nothing to rebuild an object from.
    record.uid = 77;
    record.data = {'n', 'o', 't', ' ', 'l', 'u', 'a'};
    scene->undo_records.push_back(record);
    UndoRecord odd;
    // Matches none of the known kinds. It was pushed last, so the first undo meets it and the
    // second meets the unreadable removal. Both records are used up without creating an instance
    // or stopping the list.
    odd.kind = 9;
    scene->undo_records.push_back(odd);
    scene->undo();
    scene->undo();
    EXPECT_TRUE(scene->undo_records.empty());
    EXPECT_TRUE(scene->instances.empty());
    EXPECT_EQ(objects.instance_count(), 0u);
}

// ---- picking and the ground --------------------------------------------------------

TEST_F(SceneContents, PickNearestWithTiesToTheEarlierAndAFilter) {
    // Straight down from y = 1000, so the distance to a slab is 1000 - top, and the highest slab
    // under x = 0 is the nearest.
    scene->pointer_ray = OrvMath::Ray(Vector3(0, 1000, 0), Vector3(0, -1, 0));
    EXPECT_EQ(scene->pick(OrvLua::Object()), nullptr);
    spawn("low", "{top = 10}");
    spawn("high1", "{top = 50}");
    spawn("high2", "{top = 50}");
    // Highest of the four and so nearest at 910, but its x range starts at 100 and the ray runs at
    // x = 0, so it is missed.
    spawn("elsewhere", "{top = 90, min_x = 100}");
    // high1 and high2 are both 950 away. A later hit replaces the best so far only when it is
    // strictly nearer, so the earlier one stays.
    EXPECT_EQ(tag_of(scene->pick(OrvLua::Object())), "high1");
    EXPECT_EQ(tag_of(scene->pick(eval("function(i) return i.tag ~= 'high1' end"))), "high2");
    EXPECT_EQ(tag_of(scene->pick(eval("function(i) return i.tag == 'low' end"))), "low");
    // The filter must return true itself; nil counts as a refusal.
    EXPECT_EQ(scene->pick(eval("function(i) return nil end")), nullptr);
    EXPECT_EQ(scene->pick(eval("function(i) return 1 end")), nullptr);  // not a boolean
}

TEST_F(SceneContents, PickFilterThatDestroysInstances) {
    scene->pointer_ray = OrvMath::Ray(Vector3(0, 1000, 0), Vector3(0, -1, 0));
    // The distances are 750 for x, 700 for a, 800 for b and 600 for c, visited in that order. At b
    // the best so far is a, so pick must be able to fall back to x once a is gone rather than
    // return a stale pointer.
    Object* x = spawn("x", "{top = 250}");
    Object* a = spawn("a", "{top = 300}");
    Object* b = spawn("b", "{top = 200}");
    spawn("c", "{top = 400}");
    const std::uint32_t a_uid = a->uid;
    // Uids are handed out in sequence, so b_uid + 1 is the uid of c.
    const std::uint32_t b_uid = b->uid;
    // Seeing b, the filter erases a (the nearest so far) and the not yet
    // visited c (nearer still): x, hit before a, is the nearest left.
    const std::string filter = "function(i) if i.tag == 'b' then destroy_now(" + std::to_string(a_uid) +
                               "); destroy_now(" + std::to_string(b_uid + 1) + ") end return true end";
    Object* picked = scene->pick(eval(filter));
    ASSERT_NE(picked, nullptr);
    EXPECT_EQ(picked, x);
    EXPECT_EQ(objects.find_instance(a_uid), nullptr);
    // x and b are left.
    EXPECT_EQ(scene->instances.size(), 2u);
}

TEST_F(SceneContents, GroundHeightFallbacks) {
    EXPECT_EQ(scene->intersect(Vector3(0, 0, 0)), 0.0f);  // default heightmap: no mesh, no ground
    Object* ground = spawn("ground", "{top = 25}");
    scene->ground_instance = ground->uid;
    // The slab's top at 25 lies above the point's y of 10, and hit() refuses a ray that starts
    // below the top, so the probing ray has to start higher than the point itself.
    EXPECT_FLOAT_EQ(scene->intersect(Vector3(5, 10, 5)), 25.0f);
    scene->heightmap.build(Grid2D<float>(3, 3, 8.0f), 0, 0);  // spans -32..32
    // Once there is terrain under the point, the ground instance with its 25 no longer decides the
    // result. It does again at x = 100, outside the terrain.
    EXPECT_FLOAT_EQ(scene->intersect(Vector3(5, 10, 5)), 10.0f);
    EXPECT_FLOAT_EQ(scene->intersect(Vector3(100, 10, 5)), 25.0f);  // off the terrain
    // No instance has this uid. With neither terrain nor a ground instance to hit, the height
    // falls back to 0.
    scene->ground_instance = 999;
    EXPECT_EQ(scene->intersect(Vector3(100, 10, 5)), 0.0f);
}

TEST_F(SceneContents, HeightmapFromObjects) {
    spawn("floor", "{top = 40, min_x = 100}");
    // Higher than the floor and without x limits, so it would win at every sample if the filter
    // let it through.
    spawn("ignored", "{top = 90}");
    // The arguments count cells while the heightmap stores their corners, so 3 x 2 cells give 4 x
    // 3 samples.
    scene->set_heightmap_from_objects(3, 2, eval("function(i) return i.tag == 'floor' end"), 100.0f, 50.0f);
    const Grid2D<float>& h = scene->heightmap.heights;
    ASSERT_EQ(h.width, 4);
    ASSERT_EQ(h.height, 3);
    // Corner one column left and one row before the centre: x = 68, 100, 132, 164.
    for (int r = 0; r < 3; ++r) {
        // The first column is probed at x = 68, left of the floor's edge at 100. A sample that
        // hits nothing gets height 0.
        EXPECT_EQ(h.get(0, r), 0.0f);
        for (int c = 1; c < 4; ++c)
            EXPECT_FLOAT_EQ(h.get(c, r), 40.0f) << c << "," << r;
    }
    EXPECT_EQ(scene->heightmap.offset, Vector3(100, 0, 50));
    // Four samples 32 apart span 96, and the mesh is centred on its offset, so its first vertex
    // lies 48 to the left, at x = 52.
    EXPECT_EQ(scene->heightmap.positions.front().x, 100.0f - 48.0f);

    // An invalid filter takes every instance; the nearer top wins.
    scene->set_heightmap_from_objects(1, 1, OrvLua::Object(), 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(scene->heightmap.heights.get(0, 0), 90.0f);

    struct Case {
        std::int32_t columns, rows, width, height;
    };
    // Negative counts are treated as 0 cells, which still gives one sample: -5 columns become a
    // width of 1. The extreme values check that the adding of one does not overflow, and the
    // largest is narrowed to 1365 samples.
    const Case cases[] = {{-5, 2, 1, 3},
                          {4, -1, 5, 1},
                          {std::numeric_limits<std::int32_t>::min(), 0, 1, 1},
                          {std::numeric_limits<std::int32_t>::max(), 0, 1365, 1}};
    for (const Case& c : cases) {
        scene->set_heightmap_from_objects(c.columns, c.rows, OrvLua::Object(), 0.0f, 0.0f);
        EXPECT_EQ(scene->heightmap.heights.width, c.width) << c.columns;
        EXPECT_EQ(scene->heightmap.heights.height, c.height) << c.rows;
    }
}

// ---- the heightmap table -------------------------------------------------------------

TEST_F(SceneContents, HeightmapTableRoundTrip) {
    // Different width and height, and a different value in each cell, make swapped axes or rows
    // show up. The steps of 1.5 and 0.25 are exact in binary, so the cells can be compared for
    // equality.
    Grid2D<float> samples(5, 3);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 5; ++i)
            samples.at(i, j) = i * 1.5f - j * 0.25f;
    scene->heightmap.build(samples, 10.0f, -20.0f);
    // Set after build so that the table carries a y that differs from 0, which makes it visible
    // below that loading ignores it.
    scene->heightmap.offset.y = 7.0f;
    OrvLua::Object table = lua->create_table();
    scene->serialize(table);
    OrvLua::Object saved = table.get("heightmap");
    EXPECT_EQ(saved.get("width").to_int(), 5);
    EXPECT_EQ(saved.get("height").to_int(), 3);
    // Entries count from 1 as in Lua: x, y, z.
    EXPECT_EQ(saved.get("offset").get_at(1).to_float(), 10.0f);
    EXPECT_EQ(saved.get("offset").get_at(2).to_float(), 7.0f);
    EXPECT_EQ(saved.get("data").to_string().size(), 80u);  // 60 bytes as base64

    std::shared_ptr<Scene> other = new_scene();
    ASSERT_TRUE(other->deserialize(table));
    EXPECT_EQ(other->heightmap.heights.width, 5);
    EXPECT_EQ(other->heightmap.heights.height, 3);
    EXPECT_EQ(other->heightmap.heights.cells, samples.cells);
    EXPECT_EQ(other->heightmap.offset, Vector3(10, 0, -20));  // offset.y is not restored
    EXPECT_EQ(other->heightmap.positions, scene->heightmap.positions);
    // The effect layer has 12 texels per sample in each direction: 5 * 12 = 60 and 3 * 12 = 36.
    EXPECT_EQ(other->ground_effects.width, 60);
    EXPECT_EQ(other->ground_effects.height, 36);
    // One texture in total, so building and serializing the first scene requested none; it was
    // loading into the second that did.
    ASSERT_EQ(textures->made.size(), 1u);
    EXPECT_EQ(textures->made[0].width, 60u);
    EXPECT_EQ(textures->made[0].height, 36u);
    EXPECT_TRUE(textures->made[0].with_pixels);
    EXPECT_NE(other->ground_effect_texture_id(), 0u);
    EXPECT_NE(other->ground_effect_texture_connector(), nullptr);
}

TEST_F(SceneContents, ALoadedTableReplacesTheGroundEffectLayer) {
    OrvLua::Object table = lua->create_table();
    scene->heightmap.build(Grid2D<float>(2, 2), 0, 0);
    scene->serialize(table);
    ASSERT_TRUE(scene->deserialize(table));
    const std::uint32_t first = scene->ground_effect_texture_id();
    // Paints something into the layer first; without this the check for zero cells after the
    // second load would prove nothing.
    Heightmap::add_impact_effect(scene->ground_effects, scene->ground_effect_texture_connector(), 0.5f, 0.5f, 3, 1);
    ASSERT_TRUE(scene->deserialize(table));
    EXPECT_EQ(resources->find_resource_by_id(first), nullptr);  // the old texture was freed
    EXPECT_NE(scene->ground_effect_texture_id(), first);
    // ASSERT stops at the first bad cell instead of reporting up to 24 * 24 of them.
    for (std::uint32_t t : scene->ground_effects.cells)
        ASSERT_EQ(t, 0u);

    // Leaving the scene frees the texture; painting goes on without uploads.
    const std::uint32_t second = scene->ground_effect_texture_id();
    scene->on_leave(false);
    EXPECT_EQ(scene->ground_effect_texture, nullptr);
    EXPECT_EQ(scene->ground_effect_texture_id(), 0u);
    EXPECT_EQ(resources->find_resource_by_id(second), nullptr);
    // There is no check after this call; it passes by returning normally when the scene has no
    // effect texture.
    Heightmap::add_impact_effect(scene->ground_effects, scene->ground_effect_texture_connector(), 0.5f, 0.5f, 3, 1);
}

TEST_F(SceneContents, HostileHeightmapTablesAreRefused) {
    // Gives the scene a recognisable state, so that a refused table which had changed even part of
    // it would be noticed.
    scene->heightmap.build(Grid2D<float>(4, 4, 3.0f), 1.0f, 2.0f);
    const auto positions = scene->heightmap.positions;
    const std::string four = "'AAAAAAAAAAAAAAAAAAAAAA=='";  // 16 bytes: 2 x 2 samples
    // Each case breaks one rule. A width and height of -2 multiply to a plausible 4, so the signs
    // must be checked apart from the product. 1366 is one sample over the limit, and 1e10 and 0/0
    // do not convert to a usable integer. The data must be a string of exactly width * height * 4
    // bytes: 3 bytes are too few for 2 x 2, and 16 are too many for 1 x 2. A width given as the
    // string '2' is refused although Lua itself would convert it.
    const char* const cases[] = {
        "{}",
        "{heightmap = 5}",
        "{heightmap = {width = 0, height = 2, offset = {0, 0, 0}, data = ''}}",
        "{heightmap = {width = -2, height = -2, offset = {0, 0, 0}, data = ''}}",
        "{heightmap = {width = 2049, height = 1, offset = {0, 0, 0}, data = ''}}",
        "{heightmap = {width = 1e10, height = 1e10, offset = {0, 0, 0}, data = ''}}",
        "{heightmap = {width = 0/0, height = 2, offset = {0, 0, 0}, data = ''}}",
        "{heightmap = {width = 1366, height = 1, offset = {0, 0, 0}, data = ''}}",
        "{heightmap = {width = 2, height = 2, offset = {0, 0, 0}, data = 'AAAA'}}",
        "{heightmap = {width = 2, height = 2, offset = {0, 0, 0}, data = 12}}",
        "{heightmap = {width = 2, height = 2, offset = {0, 0, 0}}}",
        "{heightmap = {width = 1, height = 2, offset = {0, 0, 0}, data = 'AAAAAAAAAAAAAAAAAAAAAA=='}}",
        "{heightmap = {width = '2', height = 2, offset = {0, 0, 0}, data = 'AAAAAAAAAAAAAAAAAAAAAA=='}}",
    };
    // A refusal must leave no trace: the old mesh and grid stay, and no effect layer appears, so
    // validation has to be finished before anything is replaced.
    for (const char* text : cases) {
        EXPECT_FALSE(scene->deserialize(eval(text))) << text;
        EXPECT_EQ(scene->heightmap.positions, positions) << text;
        EXPECT_EQ(scene->heightmap.heights.width, 4) << text;
        EXPECT_TRUE(scene->ground_effects.cells.empty()) << text;
    }
    EXPECT_FALSE(scene->deserialize(OrvLua::Object()));
    EXPECT_TRUE(textures->made.empty());
    // The same table with sound numbers is taken; a missing offset reads 0.
    EXPECT_TRUE(scene->deserialize(eval("{heightmap = {width = 2, height = 2, data = " + four + "}}")));
    EXPECT_EQ(scene->heightmap.heights.width, 2);
    EXPECT_EQ(scene->heightmap.offset, Vector3(0, 0, 0));
}

// What the scene builds it must read back: at the largest grid and one cell
// beyond it (which the builder narrows to the largest).
TEST_F(SceneContents, AHeightmapBuiltFromObjectsLoadsBackAtTheLimitAndBeyond) {
    // 1364 cells need exactly 1365 samples, the largest width. 1365 and 1401 cells would need 1366
    // and 1402, and both are narrowed to 1365, so the table they produce is still accepted on
    // loading.
    for (std::int32_t columns : {1364, 1365, 1401}) {
        SCOPED_TRACE(columns);
        scene->set_heightmap_from_objects(columns, 1, OrvLua::Object(), 0.0f, 0.0f);
        EXPECT_EQ(scene->heightmap.heights.width, 1365);
        OrvLua::Object table = lua->create_table();
        scene->serialize(table);
        std::shared_ptr<Scene> other = new_scene();
        ASSERT_TRUE(other->deserialize(table));
        EXPECT_EQ(other->heightmap.heights.width, 1365);
        EXPECT_EQ(other->heightmap.heights.height, 2);
        EXPECT_EQ(other->heightmap.heights.cells, scene->heightmap.heights.cells);
    }
}

TEST_F(SceneContents, LargestTableThatFitsTheTexture) {
    // One row of 1365 floats at 4 bytes each, 5460 zero bytes. The text has to decode to exactly
    // this length or the table is refused.
    const std::string exact = OrvEngine::base64_encode(std::string(1365 * 4, '\0'));
    EXPECT_TRUE(scene->deserialize(eval("{heightmap = {width = 1365, height = 1, data = '" + exact + "'}}")));
    // 16380 texels; one more sample would add another 12, and the table test above shows that 1366
    // is refused.
    EXPECT_EQ(scene->ground_effects.width, 1365 * 12);
}

// ---- fog --------------------------------------------------------------------------------

TEST_F(SceneContents, FogRoundTrip) {
    EXPECT_EQ(scene->get_fog_values(), "");
    Heightmap::remove_fog(scene->fog_grid, scene->fog_texture_connector(), 64, 64, 5, 1.0f);
    EXPECT_TRUE(scene->fog_grid.cells.empty());  // no fog before restore_fog

    // An empty text still creates the 128 x 128 grid and its texture, so this is also the way to
    // start fog afresh.
    scene->restore_fog("");
    ASSERT_EQ(scene->fog_grid.width, 128);
    ASSERT_EQ(textures->made.size(), 1u);
    EXPECT_EQ(textures->made[0].kind, 8u);  // one float a texel
    EXPECT_EQ(textures->made[0].width, 128u);
    EXPECT_NE(scene->fog_texture_id(), 0u);
    auto* texture = static_cast<FakeTexture*>(scene->fog_texture_connector());
    // The upload made by restore_fog itself. Each remove_fog below adds one more, which gives 3.
    EXPECT_EQ(texture->uploads, 1);

    Heightmap::remove_fog(scene->fog_grid, scene->fog_texture_connector(), 40, 70, 9, 0.9f);
    Heightmap::remove_fog(scene->fog_grid, scene->fog_texture_connector(), 120, 10, 6, 2.0f);
    EXPECT_EQ(texture->uploads, 3);
    const std::string text = scene->get_fog_values();
    // 128 * 128 floats of 4 bytes are 65536 bytes. Base64 turns each started group of 3 bytes into
    // 4 characters: 21846 * 4 = 87384.
    EXPECT_EQ(text.size(), 87384u);  // 65536 bytes as base64

    std::shared_ptr<Scene> other = new_scene();
    other->restore_fog(text);
    EXPECT_EQ(other->fog_grid.cells, scene->fog_grid.cells);
    EXPECT_EQ(TerrainTest::checksum(other->fog_grid), TerrainTest::checksum(scene->fog_grid));
    auto* other_texture = static_cast<FakeTexture*>(other->fog_texture_connector());
    // Compares the texture with the grid byte by byte, so a restore that filled the grid without
    // uploading it would fail here.
    EXPECT_EQ(std::memcmp(other_texture->pixels.data(), other->fog_grid.cells.data(), 128 * 128 * 4), 0);

    // A short text overwrites only the cells it covers; an empty one clears all.
    const float seven = 7.0f;
    // Four bytes cover a single float, so just cell 0 changes.
    other->restore_fog(OrvEngine::base64_encode(&seven, sizeof seven));
    EXPECT_EQ(other->fog_grid.cells[0], 7.0f);
    // The cell in column 40 of row 70, where the first remove_fog was aimed; it lies beyond the
    // short text and keeps its earlier value.
    EXPECT_EQ(other->fog_grid.cells[40 + 70 * 128], scene->fog_grid.cells[40 + 70 * 128]);
    other->restore_fog("");
    for (float v : other->fog_grid.cells)
        ASSERT_EQ(v, 0.0f);
    // `other` was restored three times and still uses its first texture; the second one counted
    // belongs to `scene`.
    EXPECT_EQ(textures->made.size(), 2u);  // one texture per scene, made once
}

TEST_F(SceneContents, DestroyedSceneFreesItsTextures) {
    std::shared_ptr<Scene> other = new_scene();
    other->restore_fog("");
    other->heightmap.build(Grid2D<float>(2, 2), 0, 0);
    OrvLua::Object table = lua->create_table();
    other->serialize(table);
    ASSERT_TRUE(other->deserialize(table));
    // The ids are taken while the scene lives, since they are needed for the lookup after it is
    // gone.
    const std::uint32_t fog = other->fog_texture_id();
    const std::uint32_t ground = other->ground_effect_texture_id();
    // Shows that the lookup finds a live texture, so the null results below mean that it was freed
    // and not that the id was wrong.
    ASSERT_NE(resources->find_resource_by_id(fog), nullptr);
    // new_scene put `other` at the end of the list. Both this entry and the local pointer must go
    // before the scene is destroyed.
    scenes.pop_back();
    other.reset();
    EXPECT_EQ(resources->find_resource_by_id(fog), nullptr);
    EXPECT_EQ(resources->find_resource_by_id(ground), nullptr);
}

TEST_F(SceneContents, ResourceLoadParams) {
    // Mode 0 is what a scene asks for by default; the blocking flag changes it to 2 and leaves the
    // size and the loader key unset.
    EXPECT_EQ(scene->get_resource_load_params().mode, 0u);
    scene->blocking_resource_loading = true;
    const ResourceOptions options = scene->get_resource_load_params();
    EXPECT_EQ(options.mode, 2u);
    EXPECT_EQ(options.width, 0u);
    EXPECT_TRUE(options.loader_key.empty());
}

}  // namespace
