// The object registry (uids, global uids, deferred destruction) and the
// object factory (templates and instantiation).
#include "ObjectTestSupport.h"

#include "os/Random.h"

using namespace ObjectTests;

namespace {

class ObjectRegistry : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        // The two tables serve as templates found by their global names. NotATable is a name that
        // exists but leads to a number, so no object can be made from it.
        run(R"(
            Unit = { kind = "unit" }
            Tree = { kind = "tree" }
            NotATable = 5
        )");
        scene = make_scene();
    }

    // An object made from a Lua value (an expression), registered and completed.
    std::shared_ptr<Object> make_from(const std::string& expression) {
        std::shared_ptr<Object> o = factory->instantiate(eval(expression));
        if (o) {
            o->scene = scene;
            objects->add_instance(o);
            o->complete_creation(eval("{}"));
            add(o.get(), "probe");
        }
        return o;
    }

    Scene* scene = nullptr;
};

TEST_F(ObjectRegistry, UidsCountFromOneAndAreNeverReused) {
    Object* a = create("Unit", scene);
    Object* b = create("Unit", scene);
    EXPECT_EQ(a->uid, 1u);
    EXPECT_EQ(b->uid, 2u);
    EXPECT_EQ(a->object_system, objects.get());
    // Uid 2 is the highest handed out so far. Even after it is destroyed and erased at the end of
    // the step, the next object gets 3.
    objects->destroy_instance(2, false);
    step();
    EXPECT_EQ(create("Unit", scene)->uid, 3u);
}

TEST_F(ObjectRegistry, SavedGlobalUidIsKeptInBothSpellings) {
    // A saved global uid may be a text with a leading U or a plain number. The text look-up takes
    // both spellings too, and gives null for a text that is not a number.
    auto a = make_from("{__template = 'Unit', __guid = 'U12345'}");
    auto b = make_from("{__template = 'Unit', __guid = 54321}");
    EXPECT_EQ(a->global_uid, 12345u);
    EXPECT_EQ(b->global_uid, 54321u);
    EXPECT_EQ(objects->find_by_global_uid_string("U12345"), a.get());
    EXPECT_EQ(objects->find_by_global_uid_string("54321"), b.get());
    EXPECT_EQ(objects->find_by_global_uid_string("garbage"), nullptr);
    EXPECT_EQ(objects->find_by_global_uid_string(""), nullptr);
}

TEST_F(ObjectRegistry, DuplicateSavedGlobalUidDrawsAFreshOne) {
    // The first object keeps 777. The second must end up with some other non-zero number, and both
    // must be found under the number they carry.
    auto a = make_from("{__template = 'Unit', __guid = 'U777'}");
    auto b = make_from("{__template = 'Unit', __guid = 'U777'}");
    EXPECT_EQ(a->global_uid, 777u);
    EXPECT_NE(b->global_uid, 777u);
    EXPECT_NE(b->global_uid, 0u);
    EXPECT_EQ(objects->find_by_global_uid(777), a.get());
    EXPECT_EQ(objects->find_by_global_uid(b->global_uid), b.get());
}

TEST_F(ObjectRegistry, DestroyErasesOnlyItsOwnGlobalUidEntry) {
    auto a = make_from("{__template = 'Unit', __guid = 'U100'}");
    auto b = make_from("{__template = 'Unit'}");
    b->global_uid = 100;  // claims a's number without owning the entry
    // Erasing by number alone would remove a's entry here. The registry has to check that the
    // entry belongs to the object being destroyed.
    objects->destroy_instance(b->uid, false);
    EXPECT_EQ(objects->find_by_global_uid(100), a.get());
    objects->destroy_instance(a->uid, false);
    EXPECT_EQ(objects->find_by_global_uid(100), nullptr);
}

TEST_F(ObjectRegistry, DrawnGlobalUidWithZeroFirstDrawIsTheSecondDrawMadeUnique) {
    // A seed whose first draw is 0 gives g = r2.
    std::uint32_t seed = 0;
    // Tries seeds from 0 upward until one gives 0 as its first draw. The loop has no upper limit
    // and relies on such a seed existing.
    for (;; ++seed) {
        OrvOs::Random probe(seed);
        if (probe.next() == 0)
            break;
    }
    // Replays the found seed from its start and skips the zero, which makes the next draw the
    // number the registry should come to.
    OrvOs::Random replay(seed);
    replay.next();
    const std::uint64_t r2 = static_cast<std::uint64_t>(replay.next());

    // A saved object takes r2 beforehand, so the drawn number collides and must move on to r2 + 1.
    auto holder = make_from("{__template = 'Unit', __guid = " + std::to_string(r2) + "}");
    ASSERT_EQ(holder->global_uid, r2);
    // Seeded after the holder is made and right before the object under test, so that its draws
    // are the first two of the sequence.
    OrvOs::srand(seed);
    Object* drawn = create("Unit", scene);
    EXPECT_EQ(drawn->global_uid, r2 + 1);  // r2 is taken
}

TEST_F(ObjectRegistry, DrawnGlobalUidIsNeverZero) {
    const std::uint32_t seed = 939717873;  // its first two draws are both 0
    // Confirms what the test relies on: if the generator gave other draws for this seed, the test
    // would stop here and not fail further down for an unclear reason.
    OrvOs::Random check(seed);
    ASSERT_EQ(check.next(), 0);
    ASSERT_EQ(check.next(), 0);
    OrvOs::srand(seed);
    Object* drawn = create("Unit", scene);
    EXPECT_EQ(drawn->global_uid, 1u);  // 0 reads as "none" everywhere
    // A text that cannot be read gives 0, so an object registered under 0 would be found by any
    // such text.
    EXPECT_EQ(objects->find_by_global_uid_string("garbage"), nullptr);
}

TEST_F(ObjectRegistry, DestroyedObjectIsFoundByUidUntilTheEndOfTheStep) {
    auto a = make_from("{__template = 'Unit', __guid = 'U5'}");
    // The first call succeeds and removes the global uid entry at once, while the uid entry stays.
    // A second call finds the object already destroyed and gives false.
    EXPECT_TRUE(objects->destroy_instance(a->uid, false));
    EXPECT_EQ(objects->find_instance(a->uid), a.get());
    EXPECT_EQ(objects->find_by_global_uid_string("U5"), nullptr);
    EXPECT_FALSE(objects->destroy_instance(a->uid, false));
    // Clears the destroyed objects directly, without a whole step. a still owns the object, so its
    // uid can be read afterwards.
    objects->clear_instances();
    EXPECT_EQ(objects->find_instance(a->uid), nullptr);
    EXPECT_FALSE(objects->destroy_instance(a->uid, false));
}

TEST_F(ObjectRegistry, UncompletedObjectIsNotDestroyed) {
    std::shared_ptr<Object> o = factory->instantiate_by_name("Unit");
    objects->add_instance(o);
    const std::uint64_t guid = o->global_uid;
    // complete_creation has not run, so the call returns false and the object stays findable by
    // uid. Its global uid entry is removed all the same.
    EXPECT_FALSE(objects->destroy_instance(o->uid, false));
    EXPECT_EQ(objects->find_instance(o->uid), o.get());
    EXPECT_EQ(objects->find_by_global_uid(guid), nullptr);
    EXPECT_FALSE(objects->destroy_instance(999, false));
}

// The Tree has uid 1 and the Units 2 and 3. Both Units match the name, and the one with uid 2 is
// returned.
TEST_F(ObjectRegistry, FindByNameGivesTheLowestUid) {
    create("Tree", scene);
    Object* first = create("Unit", scene);
    create("Unit", scene);
    EXPECT_EQ(objects->find_by_name("Unit"), first);
    EXPECT_EQ(objects->find_by_name("Rock"), nullptr);
}

TEST_F(ObjectRegistry, InstantiationVariants) {
    struct Case {
        std::string value;
        bool made;
        std::string name;
        std::uint64_t guid;
    };
    // A text must name a table, or no object is made. true and a table without a name give
    // "[object]", while a missing template still yields an object that carries the template's
    // name.
    const Case cases[] = {
        {"'Unit'", true, "Unit", 0},
        {"'Nobody'", false, "", 0},
        {"'NotATable'", false, "", 0},
        {"true", true, "[object]", 0},
        {"{}", true, "[object]", 0},
        {"{name = 'Rock', __guid = 'U9'}", true, "Rock", 9},
        {"{__template = 'Tree', __guid = 'U31'}", true, "Tree", 31},
        {"{__template = 'Missing', __guid = '17'}", true, "Missing", 17},
    };
    for (const Case& c : cases) {
        std::shared_ptr<Object> o = factory->instantiate(eval(c.value));
        ASSERT_EQ(o != nullptr, c.made) << c.value;
        if (!o)
            continue;
        EXPECT_EQ(o->get_name(), c.name) << c.value;
        EXPECT_EQ(o->global_uid, c.guid) << c.value;
        // The factory leaves registration and completion to its caller, so uid, scene and created
        // keep their initial values.
        EXPECT_EQ(o->uid, 0u);
        EXPECT_EQ(o->scene, nullptr);
        EXPECT_FALSE(o->created);
    }
    // Names that lead to tables are registered; tables made up on the spot are not.
    EXPECT_NE(factory->find_template("Unit"), nullptr);
    EXPECT_NE(factory->find_template("Tree"), nullptr);
    EXPECT_EQ(factory->find_template("Rock"), nullptr);
    EXPECT_EQ(factory->find_template("Missing"), nullptr);
}

TEST_F(ObjectRegistry, TemplateFromTheSavedTableKeepsItsCallbacks) {
    // No global is called Loose, so the given table itself serves as the template, and the
    // template's hash comes from the name in it.
    std::shared_ptr<Object> o = factory->instantiate(eval("{name = 'Loose', kind = 'loose'}"));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->object_template->table->get("kind").to_string(), "loose");
    EXPECT_EQ(o->object_template->hash, name_hash("Loose"));
}

TEST_F(ObjectRegistry, EnvironmentFieldsComeBeforeGlobals) {
    // The global Unit has the kind "unit", so reading "shadowed" shows that the environment was
    // asked first.
    factory->environment.set("Unit", eval("{kind = 'shadowed'}"));
    std::shared_ptr<Object> o = factory->instantiate_by_name("Unit");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->object_template->table->get("kind").to_string(), "shadowed");
}

TEST_F(ObjectRegistry, MetatableAndReload) {
    // greet is not in the template or the instance, so it can be found only through the
    // metatable's __index.
    factory->set_instance_metatable(eval("{__index = {greet = 'hi'}}").to_shared());
    std::shared_ptr<Object> o = factory->instantiate_by_name("Unit");
    EXPECT_EQ(o->get_table()->get("greet").to_string(), "hi");
    std::shared_ptr<Object> like = factory->instantiate_like(*o);
    // The second object shares the template but has an instance table of its own, so writing to
    // one does not change the other.
    EXPECT_EQ(like->object_template, o->object_template);
    EXPECT_NE(like->table, o->table);
    EXPECT_EQ(like->get_table()->get("greet").to_string(), "hi");

    run("Unit = { kind = 'reloaded' }");
    // o was made before the reload and sees the new kind, so an existing object reaches the
    // reloaded table through the template it already holds.
    factory->reload_templates();
    EXPECT_EQ(o->object_template->table->get("kind").to_string(), "reloaded");
}

TEST_F(ObjectRegistry, ReadGuid) {
    struct Case {
        std::string table;
        std::uint64_t guid;
    };
    // The largest accepted value is 2 to the power 64 minus 1. One more gives 0, meaning none, and
    // does not wrap or stop at the maximum. The U is optional for a text.
    const Case cases[] = {
        {"{}", 0},
        {"{__guid = 'U18446744073709551615'}", 18446744073709551615ull},
        {"{__guid = 'U18446744073709551616'}", 0},  // beyond 64 bits
        {"{__guid = 'Uxyz'}", 0},
        {"{__guid = '42'}", 42},
        {"{__guid = {}}", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ObjectFactory::read_guid(eval(c.table)), c.guid) << c.table;
}

TEST_F(ObjectRegistry, TimeScaleReachesComponents) {
    Object* o = create("Unit", scene);
    ObjectComponent* c = add(o, "probe");
    EXPECT_EQ(c->get_time_scale(), 1.0f);
    // The component was added before the change and still reports 0.25. One that belongs to no
    // object falls back to 1.
    objects->set_time_scale(0.25f);
    EXPECT_EQ(c->get_time_scale(), 0.25f);
    ProbeComponent loose;
    EXPECT_EQ(loose.get_time_scale(), 1.0f);
}

}  // namespace
