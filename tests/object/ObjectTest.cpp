// Objects: creation, components and their notifications, relations, moving
// between scenes, destruction, saving and loading.
#include "ObjectTestSupport.h"

#include "object/ObjectMessages.h"

using namespace ObjectTests;
using Log = std::vector<std::string>;

namespace {

class ObjectLife : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        // The callbacks write lines into a global Lua table. note looks up log by name on each
        // call, so clear_lua_log can simply put a new table in its place.
        run(R"(
            log = {}
            function note(text) log[#log + 1] = text end
            Thing = {
                on_created = function(self, args) note("on_created " .. tostring(args.x)) end,
                on_destroyed = function(self) note("on_destroyed " .. self.id) end,
                on_child_added = function(self, child) note("child+ " .. child.id .. " on " .. self.id) end,
                on_child_removed = function(self, child) note("child- " .. child.id .. " on " .. self.id) end,
                on_deserialized = function(self) note("on_deserialized") end,
            }
        )");
        scene = make_scene();
    }

    // Copies the Lua lines into a vector, going from 1 to the length because Lua lists start at 1.
    Log lua_log() {
        Log out;
        OrvLua::Object log = global("log");
        for (int i = 1; i <= log.length(); ++i)
            out.push_back(log.get_at(i).to_string());
        return out;
    }
    void clear_lua_log() { run("log = {}"); }

    // Adds a probe set up from a small Lua table. The tag is pasted between single quotes, so it
    // must not contain one. The cast relies on "probe" components being ProbeComponents.
    ProbeComponent* probe(Object* o, const std::string& tag, bool weak = false, int serial = 0) {
        return static_cast<ProbeComponent*>(
            add(o, "probe", "{tag = '" + tag + "', serial = " + std::to_string(serial) + "}", weak));
    }

    Scene* scene = nullptr;
};

TEST_F(ObjectLife, CompletionWritesTheInstanceFields) {
    // The entries under '$$env' end up directly in the instance table, as the colour and __layer
    // checks show. x is passed to on_created as an argument.
    Object* o = create("Thing", scene, "{x = 5, ['$$env'] = {colour = 'red', __layer = 'ui'}}");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->uid, 1u);
    EXPECT_TRUE(o->created);
    OrvLua::Object* t = o->get_table();
    EXPECT_EQ(t->get("id").to_uint(), 1u);
    EXPECT_EQ(t->get("name").to_string(), "Thing");
    EXPECT_EQ(t->get("scene_id").to_uint(), scene->id);
    EXPECT_EQ(t->get("scene").get("id").to_uint(), scene->id);
    EXPECT_TRUE(t->get("just_created").to_bool());
    EXPECT_EQ(t->get("colour").to_string(), "red");
    EXPECT_EQ(t->get("__layer").to_string(), "ui");
    EXPECT_EQ(lua_log(), Log{"on_created 5"});
    EXPECT_EQ(scene->instances, std::vector<std::uint32_t>{1});

    // A keeping component is added before the step, because an object without one may be destroyed
    // when it is validated. The step then clears just_created.
    probe(o, "a");
    step();
    EXPECT_FALSE(t->get("just_created").is_valid());
}

// Components already there are told of a newcomer before it hears that it is attached. With c,
// that means a, then b, then c itself.
TEST_F(ObjectLife, AddAndRemoveNotifyInOrder) {
    Object* o = create("Thing", scene);
    ProbeComponent* a = probe(o, "a");
    probe(o, "b");
    probe(o, "c");
    EXPECT_EQ(probe_log(), (Log{"a:attached", "a:added b", "b:attached", "a:added c", "b:added c", "c:attached"}));

    probe_log().clear();
    o->remove_component(a);
    // The others hear of it first; then the component is detached and only
    // then ended, so nothing runs on an ended component.
    EXPECT_EQ(probe_log(), (Log{"b:removed a", "c:removed a", "a:detached", "a:release", "a:destroyed"}));
    EXPECT_EQ(o->components.size(), 2u);
    // b and c still keep the object, so losing a does not destroy it.
    EXPECT_TRUE(o->created);
}

TEST_F(ObjectLife, WeakOnlyObjectIsDestroyedAtItsFirstStep) {
    Object* o = create("Thing", scene);
    // A null functor must not be stored, since a later send of this message would have nothing to
    // call.
    o->subscribe(Messages::validated, nullptr);  // ignored
    probe(o, "weak", true);
    // The uid is copied because o is a plain pointer and must not be used once the second step has
    // erased the object.
    const std::uint32_t uid = o->uid;
    probe_log().clear();
    step();  // validation destroys it
    EXPECT_EQ(lua_log().back(), "on_destroyed 1");
    EXPECT_NE(objects->find_instance(uid), nullptr);
    step();  // and the next end of step erases it
    EXPECT_EQ(objects->find_instance(uid), nullptr);
    EXPECT_EQ(probe_log(), (Log{"weak:detached", "weak:release", "weak:destroyed"}));
}

// Two steps pass but the message comes once: validation belongs to the object's first step and is
// not repeated.
TEST_F(ObjectLife, KeepingComponentGetsValidated) {
    Object* o = create("Thing", scene);
    ProbeComponent* keep = probe(o, "keep");
    int validated = 0;
    // This counter only receives the message. It is not added to the object and so has no part in
    // keeping it.
    struct Counter : ObjectComponent {
        int* n = nullptr;
        bool configure(OrvLua::Object&) override { return true; }
        void hit() { ++*n; }
    } counter;
    counter.n = &validated;
    o->subscribe(Messages::validated, ObjectSubscribe::make_functor(&counter, &Counter::hit));
    step();
    step();
    EXPECT_EQ(validated, 1);
    EXPECT_TRUE(o->created);
    // The counter is local to the test while the object lives on in the fixture, so the entry is
    // dropped before the counter goes out of scope.
    o->unsubscribe(&counter);
    (void)keep;
}

TEST_F(ObjectLife, RemovingTheLastKeepingComponentDestroysAtOnce) {
    Object* o = create("Thing", scene);
    ProbeComponent* keep = probe(o, "keep");
    probe(o, "weak", true);
    // Takes the object past its validation, so the destruction below is caused by the removal and
    // not by the first step.
    step();
    clear_lua_log();
    // The weak component that remains does not keep the object. Within this call it is marked as
    // not created, its callback runs and it leaves the scene's list, but the registry holds it
    // until the step ends.
    o->remove_component(keep);
    EXPECT_FALSE(o->created);
    EXPECT_EQ(lua_log(), Log{"on_destroyed 1"});
    EXPECT_TRUE(scene->instances.empty());
    EXPECT_NE(objects->find_instance(1), nullptr);
    step();
    EXPECT_EQ(objects->find_instance(1), nullptr);
}

TEST_F(ObjectLife, DestroySendsCallsAndUnlistsOnce) {
    run("Thing2 = { on_destroyed = function(self) note('template') end }");
    Object* o = create("Thing2", scene);
    probe(o, "a");
    // The instance's own function has a different key, without the underscore. Both run, the
    // template's on_destroyed first.
    o->get_table()->set("ondestroyed", eval("function(self) note('own') end"));
    struct Heard : ObjectComponent {
        int n = 0;
        bool configure(OrvLua::Object&) override { return true; }
        void hit() { ++n; }
    } heard;
    o->subscribe(Messages::destroy, ObjectSubscribe::make_functor(&heard, &Heard::hit));
    EXPECT_TRUE(objects->destroy_instance(o->uid, false));
    EXPECT_EQ(heard.n, 1);
    EXPECT_EQ(lua_log(), (Log{"template", "own"}));
    EXPECT_EQ(o->scene, nullptr);
    EXPECT_FALSE(objects->destroy_instance(o->uid, false));
    // Destroys directly, past the registry. The object is already destroyed, so neither the
    // message nor the callbacks may run again.
    o->destroy();
    EXPECT_EQ(heard.n, 1);
    EXPECT_EQ(lua_log().size(), 2u);
    o->unsubscribe(&heard);
}

TEST_F(ObjectLife, DestructorEndsComponentsAfterDetachingThem) {
    Object* o = create("Thing", scene);
    probe(o, "a");
    probe(o, "b");
    // Called from the instance table as the very last Lua callback, after on_destroyed.
    o->get_table()->set("__destroyed", eval("function(self) note('__destroyed') end"));
    objects->destroy_instance(o->uid, true);
    EXPECT_TRUE(o->destroy_immediately);
    // Emptied after the destroy call, so what follows was logged while the step erased the object.
    // Each component is detached, released and ended before the next one's turn.
    probe_log().clear();
    step();
    EXPECT_EQ(lua_log().back(), "__destroyed");
    EXPECT_EQ(probe_log(), (Log{"a:detached", "a:release", "a:destroyed", "b:detached", "b:release", "b:destroyed"}));
    EXPECT_EQ(probe_alive(), 0);
}

TEST_F(ObjectLife, ChildrenGatherOnTheMountRoot) {
    Object* root = create("Thing", scene);
    Object* rider = create("Thing", scene);
    Object* child = create("Thing", scene);
    // The link is set by hand in both directions: mounted_on leads from the rider up to the root,
    // and mounted leads back down.
    rider->mounted_on = root;
    root->mounted.insert(rider);
    clear_lua_log();
    // The child is given to the rider but lands on the object at the top of the mount chain, so
    // its parent is uid 1 and the rider's own list stays empty.
    rider->add_child(child);
    EXPECT_EQ(child->parent_uid, root->uid);
    EXPECT_EQ(root->children, std::vector<Object*>{child});
    EXPECT_TRUE(rider->children.empty());
    EXPECT_EQ(lua_log(), Log{"child+ 3 on 1"});

    root->unmount(child);  // looks the parent up by uid and removes the child
    EXPECT_TRUE(root->children.empty());
    EXPECT_EQ(lua_log().back(), "child- 3 on 1");
    // A repeated removal must not call on_child_removed again, so the log stays at two lines.
    root->remove_child(child);  // not a child any more: nothing
    EXPECT_EQ(lua_log().size(), 2u);
}

TEST_F(ObjectLife, RelativesArePostOrderAndCyclesEnd) {
    Object* a = create("Thing", scene);
    Object* b = create("Thing", scene);
    Object* c = create("Thing", scene);
    a->mounted.insert(b);
    b->mounted.insert(c);
    // b is mounted on a and c on b. The deepest comes first, giving c, b, and the starting object
    // is not part of its own list.
    EXPECT_EQ(a->collect_relatives(), (std::vector<Object*>{c, b}));
    c->mounted.insert(a);  // a script made a loop
    // The ring leads from c back to a. Objects already seen are not entered again, so the walk
    // ends with the same list.
    EXPECT_EQ(a->collect_relatives(), (std::vector<Object*>{c, b}));
    probe(a, "pa");
    probe(b, "pb");
    probe(c, "pc");
    // Works on the relatives alone: b and c lose their probes and a keeps its own.
    a->remove_components_from_relatives("probe");
    EXPECT_EQ(a->components.size(), 1u);
    EXPECT_TRUE(b->components.empty());
    EXPECT_TRUE(c->components.empty());
    // The sets hold plain pointers between the three objects, so the ring is taken apart before
    // the fixture ends them.
    a->mounted.clear();
    b->mounted.clear();
    c->mounted.clear();
}

TEST_F(ObjectLife, SerializeWritesItsOwnKeysOnly) {
    Object* o = create("Thing", scene);
    probe(o, "first", false, 0);  // serializes nothing
    probe(o, "second", false, 42);
    // The number is 4294967297, one more than fits into 32 bits plus one, so a 32-bit cut would
    // write U1. It is saved as a text with a leading U.
    o->global_uid = (1ull << 32) + 1;
    OrvLua::Object* t = o->get_table();
    t->set("hp", 7);
    t->set("__private", 1);
    t->set("my__thing", 2);
    t->set("__layer", "units");
    t->set("fn", eval("function() end"));
    TableHandle saved = TableHandle::create(*lua);
    o->serialize(saved);
    OrvLua::Object* s = saved.object();
    EXPECT_EQ(s->get("__template").to_string(), "Thing");
    EXPECT_EQ(s->get("__guid").to_string(), "U4294967297");
    EXPECT_EQ(s->get("__layer").to_string(), "units");
    EXPECT_EQ(s->get("hp").to_int(), 7);
    // Left out are fields that completion writes itself, keys with two underscores anywhere in
    // them, and functions. __layer is saved in spite of its underscores.
    for (const char* absent : {"id", "name", "scene_id", "__private", "my__thing", "fn"})
        EXPECT_FALSE(s->get(absent).is_valid()) << absent;
    OrvLua::Object list = s->get("__components");
    // The first probe writes nothing and leaves no gap: the second one's data sits at index 1.
    EXPECT_EQ(list.length(), 1);
    EXPECT_EQ(list.get_at(1).get("serial").to_int(), 42);

    // The exception for __layer covers the key and not the kind of value: a function is left out
    // there too.
    t->set("__layer", eval("function() end"));
    TableHandle again = TableHandle::create(*lua);
    o->serialize(again);
    EXPECT_FALSE(again.get("__layer").is_valid());
}

TEST_F(ObjectLife, DeserializeFeedsExistingComponentsAndMakesMissingOnes) {
    auto inactive = std::make_shared<ProbeSubsystem>();
    systems->register_system("sleepy", inactive);
    // An inactive subsystem makes no component, so its saved entry is passed over just like the
    // one with an unknown name.
    inactive->active = false;
    Scene* second = make_scene();  // made after "sleepy" registered, so it has a state for it
    Object* o = create("Thing", second);
    ProbeComponent* existing = probe(o, "old");
    clear_lua_log();
    probe_log().clear();

    TableHandle saved = TableHandle::from_object(eval(R"({
        hp = 3, __secret = 1,
        __components = { {name = "probe", serial = 11}, {name = "probe", serial = 12},
                         {name = "sleepy", serial = 13}, {name = "nothing", serial = 14} } })"));
    o->deserialize(saved, *systems);
    EXPECT_EQ(o->get_table()->get("hp").to_int(), 3);
    EXPECT_EQ(existing->serial, 12);  // both "probe" entries went to the one component
    EXPECT_EQ(o->components.size(), 1u);
    // Two "loaded" lines and nothing else show that the entries were read in order and that no
    // component was attached or replaced.
    EXPECT_EQ(probe_log(), (Log{"old:loaded 11", "old:loaded 12"}));
    EXPECT_EQ(lua_log(), Log{"on_deserialized"});

    Object* bare = create("Thing", second);
    TableHandle one = TableHandle::from_object(eval("{ __components = { {name = 'probe', serial = 5} } }"));
    probe_log().clear();
    // This object has no probe yet, so one is made from the saved entry, and it counts as a
    // keeping component.
    bare->deserialize(one, *systems);
    ASSERT_EQ(bare->components.size(), 1u);
    EXPECT_FALSE(bare->components[0]->weak_ref);
    EXPECT_EQ(static_cast<ProbeComponent*>(bare->components[0])->serial, 5);
}

TEST_F(ObjectLife, CloneCopiesTableAndComponentsWithoutOnCreated) {
    Object* source = create("Thing", scene, "{x = 1}");
    probe(source, "a", false, 9);
    probe(source, "w", true, 8);
    source->get_table()->set("hp", 4);
    clear_lua_log();

    std::shared_ptr<Object> clone = factory->instantiate_like(*source);
    // The scene is set and the object registered before completion, because completion writes the
    // uid into the table and lists the object in the scene.
    clone->scene = scene;
    objects->add_instance(clone);
    clone->complete_creation_from_template(*source, eval("{}"));
    EXPECT_TRUE(clone->created);
    EXPECT_EQ(clone->get_table()->get("hp").to_int(), 4);
    // The id is the clone's own although the rest of the table was copied; keeping the source's id
    // would point scripts at the wrong object.
    EXPECT_EQ(clone->get_table()->get("id").to_uint(), clone->uid);
    ASSERT_EQ(clone->components.size(), 2u);
    // The added apostrophe shows that this is the probe's own copy and not the source's component.
    // The weak flag is carried over for each of them.
    EXPECT_EQ(static_cast<ProbeComponent*>(clone->components[0])->tag, "a'");
    EXPECT_FALSE(clone->components[0]->weak_ref);
    EXPECT_TRUE(clone->components[1]->weak_ref);
    EXPECT_EQ(clone->count_subscriptions(message_id("probe")), 2u);
    // Both copies subscribed, in the order of the originals. The sender reads the last answer, the
    // weak probe's 8, and not 9.
    EXPECT_EQ(clone->send_uint(message_id("probe")), 8u);  // the later subscriber answers last
    EXPECT_TRUE(lua_log().empty());
    EXPECT_EQ(scene->instances.size(), 2u);
}

TEST_F(ObjectLife, MoveToSceneDeliversEachMessageOnce) {
    Scene* target = make_scene();
    Object* o = create("Thing", scene);
    probe(o, "a", false, 3);
    probe_log().clear();
    // A component lives in its scene's storage, so the move makes a copy in the target and ends
    // the original. The probe pointer taken before the move would no longer be valid.
    o->move_to_scene(target);
    EXPECT_EQ(o->scene, target);
    EXPECT_TRUE(scene->instances.empty());
    EXPECT_EQ(target->instances, std::vector<std::uint32_t>{o->uid});
    ASSERT_EQ(o->components.size(), 1u);
    auto* moved = static_cast<ProbeComponent*>(o->components[0]);
    EXPECT_EQ(moved->tag, "a'");
    // The move is silent for the component: neither "detached" nor a new "attached" is logged,
    // only the end of the original.
    EXPECT_EQ(probe_log(), (Log{"a:release", "a:destroyed"}));

    // The subscription must follow the copy and not be added a second time; with two entries, one
    // send would call the probe twice.
    EXPECT_EQ(o->count_subscriptions(message_id("probe")), 1u);
    EXPECT_EQ(o->send_uint(message_id("probe")), 3u);
    EXPECT_EQ(moved->calls, 1);
    // Its entry now belongs to the target scene's range.
    step();
    // One update in one step shows that the component is not visited through both scenes.
    EXPECT_EQ(moved->updates, 1);
    EXPECT_EQ(probes->count_components(scene->get_subsystem_state(probes->id)), 0);
    EXPECT_EQ(probes->count_components(target->get_subsystem_state(probes->id)), 1);
}

using ObjectLifeDeathTest = ObjectLife;

TEST_F(ObjectLifeDeathTest, SecondCopyIntoAOneEntryRangeEndsTheProgram) {
    Scene* target = make_scene();
    Object* a = create("Thing", scene);
    Object* b = create("Thing", scene);
    probe(a, "a");
    probe(b, "b");
    // This first move fills the one place that the target scene has for probes, so the next move
    // finds no room.
    a->move_to_scene(target);
    // GoogleTest runs the statement in a separate process and checks its exit code and error
    // output, so the test program itself goes on. The text is a regular expression, hence the
    // escaped brackets.
    EXPECT_EXIT(b->move_to_scene(target), ::testing::ExitedWithCode(1),
                "subsystem pool ran out of memory ObjectTests::ProbeComponent \\(1\\)");
}

}  // namespace
