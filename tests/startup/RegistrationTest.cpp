// The registration tables (what each program registers, in which order,
// sharing which instances) and the registration itself.
#include "StartupTestSupport.h"

#include "Runner.h"

#include "engine/Registration.h"
#include "object/Hash.h"
#include "object/ObjectSubsystem.h"
#include "object/SystemFactory.h"
#include "object/TimerObjectComponent.h"
#include "resource/ResourceFactory.h"
#include "resource/ResourceLoader.h"

#include <gmock/gmock.h>

#include <set>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Keeps the table's order and any repeated key, so comparing the result checks the sequence as
// well as the content.
std::vector<std::string> loader_keys(const OrvEngine::RegistrationTable& table) {
    std::vector<std::string> keys;
    for (const auto& row : table.loaders)
        keys.push_back(row.key);
    return keys;
}

std::vector<std::string> subsystem_names(const OrvEngine::RegistrationTable& table) {
    std::vector<std::string> names;
    for (const auto& row : table.subsystems)
        names.push_back(row.name);
    return names;
}

// Returns a reference, so the fallback row has to be static to outlive the call. An unknown key
// fails the test without stopping it, and the fallback's empty strings can still be compared by
// the caller.
const OrvEngine::LoaderRow& row_of(const OrvEngine::RegistrationTable& table, const std::string& key) {
    for (const auto& row : table.loaders)
        if (row.key == key)
            return row;
    static const OrvEngine::LoaderRow none{"", "", "", 0, false, nullptr, false, nullptr};
    ADD_FAILURE() << "no row " << key;
    return none;
}

TEST(RegistrationTable, ClientLoadersInOrderWithTheirFlagsAndSharedInstances) {
    const auto& table = OrvEngine::client_registration_table();
    EXPECT_THAT(loader_keys(table),
                ElementsAre("otexture", "omodel", "oarmature", "png", "jpg", "tga", "tga-pure", "dds", "Texture",
                            "Model", "ttf", "otf", "wav", "ogg", "ogv", "osm", "obj", "fbx", "fbx-armature"));
    // Sets, because only membership matters here; the order of the rows is already checked by the
    // list of keys.
    std::set<std::string> async;
    std::set<std::string> locked;
    for (const auto& row : table.loaders) {
        if (row.async)
            async.insert(row.key);
        if (row.fbx_lock)
            locked.insert(row.key);
    }
    EXPECT_EQ(async, (std::set<std::string>{"tga", "tga-pure", "ttf", "otf"}));
    EXPECT_EQ(locked, (std::set<std::string>{"fbx", "fbx-armature"}));
    for (const auto& row : table.loaders) {
        // As a std::string the key is compared by its text with the literals below.
        const std::string key = row.key;
        if (key == "otf")
            EXPECT_STREQ(row.same_as, "ttf");
        else if (key == "ogg")
            EXPECT_STREQ(row.same_as, "wav");
        else
            EXPECT_EQ(row.same_as, nullptr) << key;
    }
    // "png", "jpg" and "Texture": three instances of one class.
    EXPECT_STREQ(row_of(table, "png").class_name, row_of(table, "Texture").class_name);
    EXPECT_STREQ(row_of(table, "jpg").class_name, row_of(table, "Texture").class_name);
    // Each conversion is flattened to "source>target", so one ordered comparison covers both ends.
    // Two sources may share a target, as tga and jpg do with dds.
    std::vector<std::string> conversions;
    for (const auto& c : table.conversions)
        conversions.push_back(std::string(c.source) + ">" + c.target);
    EXPECT_THAT(conversions, ElementsAre("tga>dds", "jpg>dds", "fbx>omodel", "fbx-armature>oarmature"));
    EXPECT_THAT(subsystem_names(table),
                ElementsAre("transform", "physics", "collision", "script", "network", "timer", "interval", "draw",
                            "particle", "sound", "edit", "order", "mount", "light", "armature", "__render"));
}

TEST(RegistrationTable, ServerSet) {
    const auto& table = OrvEngine::server_registration_table();
    EXPECT_THAT(loader_keys(table), ElementsAre("oarmature", "fbx-armature"));
    EXPECT_FALSE(row_of(table, "oarmature").async);
    EXPECT_FALSE(row_of(table, "fbx-armature").async);
    // Fatal on a mismatch, because the next lines index the first conversion.
    ASSERT_EQ(table.conversions.size(), 1u);
    EXPECT_STREQ(table.conversions[0].source, "fbx-armature");
    EXPECT_STREQ(table.conversions[0].target, "oarmature");
    EXPECT_THAT(subsystem_names(table), ElementsAre("transform", "physics", "collision", "script", "network", "timer",
                                                    "order", "mount", "armature"));
}

// One row per loader and per component type: a program has the rows that
// name it, in the table's order, and every row can be made.
TEST(RegistrationTable, EachProgramHasTheRowsThatNameIt) {
    // The full table is the reference: filtering its rows by a program's bit must give exactly
    // that program's own table. Comparing vectors rather than sets means a row out of order fails
    // too.
    const auto& all = OrvEngine::registration_table();
    // Each program is one bit of the programs mask, so a row can name both of them.
    const std::pair<unsigned, const OrvEngine::RegistrationTable*> programs[] = {
        {OrvEngine::in_client, &OrvEngine::client_registration_table()},
        {OrvEngine::in_server, &OrvEngine::server_registration_table()},
    };
    for (const auto& [program, table] : programs) {
        std::vector<std::string> keys;
        for (const auto& row : all.loaders)
            if (row.programs & program)
                keys.push_back(row.key);
        EXPECT_EQ(loader_keys(*table), keys);
        std::vector<std::string> names;
        for (const auto& row : all.subsystems)
            if (row.programs & program)
                names.push_back(row.name);
        EXPECT_EQ(subsystem_names(*table), names);
    }
    std::set<std::string> keys;
    const std::set<std::string> kinds = {"texture", "model", "armature", "font", "sound", "video"};
    for (const auto& row : all.loaders) {
        // insert() reports false in second when the key is already there, which is how a duplicate
        // row is found.
        EXPECT_TRUE(keys.insert(row.key).second) << "two rows for " << row.key;
        // A loader row either makes its own instance or borrows that of the row it names in
        // same_as; with neither it could not be registered.
        EXPECT_TRUE(row.make || row.same_as) << row.key;
        // A mask of zero would leave the row in no program's table, unnoticed by the comparison
        // above because both sides would lack it.
        EXPECT_NE(row.programs, 0u) << row.key;
        EXPECT_TRUE(kinds.count(row.kind)) << row.key << ": " << row.kind;
    }
    std::set<std::string> names;
    for (const auto& row : all.subsystems) {
        EXPECT_TRUE(names.insert(row.name).second) << "two rows for " << row.name;
        // Component rows are not offered a same_as here, so each needs its own make function.
        EXPECT_TRUE(row.make) << row.name;
        EXPECT_NE(row.programs, 0u) << row.name;
    }
}

// --- The registration itself, over a table of test loaders ------------------

class TestLoader : public OrvEngine::ResourceLoader {
public:
    // Both loads return a null resource: the test looks at how loaders are registered and does not
    // load through them.
    std::shared_ptr<OrvEngine::Resource> load(OrvFS::File&, const OrvEngine::ResourceOptions&) override { return {}; }
    std::shared_ptr<OrvEngine::Resource> load_by_name(const OrvEngine::ResourceOptions&) override { return {}; }
};

// Counts the instances made. It lives outside the loader because the rows hold a plain function,
// which has no state of its own; the test sets it to zero just before registering.
int g_made = 0;
std::shared_ptr<OrvEngine::ResourceLoader> make_test_loader(const OrvEngine::EngineSystems&) {
    ++g_made;
    return std::make_shared<TestLoader>();
}

// Used for every component row that can be made, so the registered systems differ by the id taken
// from their row and not by their class.
std::shared_ptr<OrvEngine::ObjectSubsystem> make_timer(const OrvEngine::EngineSystems&) {
    return std::make_shared<OrvEngine::TimerObjectSubsystem>();
}

TEST(Registration, SharedInstancesFlagsLocksConversionsOrderAndRefusals) {
    // Declared before the runner, so it is destroyed after it.
    StartupTest::World world;
    Runner runner(StartupTest::fake_parts(), StartupTest::fake_window_library());
    std::vector<std::string> log;
    runner.get_systems().resource_factory->set_log_sink([&](const std::string& line) { log.push_back(line); });

    OrvEngine::RegistrationTable table;
    // The rows cover one situation each: alpha makes an async instance, beta borrows it, gamma and
    // delta make their own but share a lock, ghost has neither make nor same_as, and the last row
    // repeats a key already taken.
    table.loaders = {
        {"alpha", "test", "TestLoader", OrvEngine::in_both, true, nullptr, false, &make_test_loader},
        {"beta", "test", "TestLoader", OrvEngine::in_both, true, "alpha", false, nullptr},
        {"gamma", "test", "TestLoader", OrvEngine::in_both, false, nullptr, true, &make_test_loader},
        {"delta", "test", "TestLoader", OrvEngine::in_both, false, nullptr, true, &make_test_loader},
        {"ghost", "test", "NotBuilt", OrvEngine::in_both, false, nullptr, false, nullptr},
        {"alpha", "test", "TestLoader", OrvEngine::in_both, false, nullptr, false, &make_test_loader},
    };
    // The first conversion is accepted, the second has a source without a loader, and the third
    // gives alpha a second target, which is expected to be refused.
    table.conversions = {{"alpha", "gamma"}, {"ghost", "gamma"}, {"alpha", "delta"}};
    // One row without a make function and one repeated name, placed between and after good rows to
    // show that registration carries on past them.
    table.subsystems = {
        {"first", "Timer", OrvEngine::in_both, &make_timer},
        {"missing", "NotBuilt", OrvEngine::in_both, nullptr},
        {"second", "Timer", OrvEngine::in_both, &make_timer},
        {"first", "Timer", OrvEngine::in_both, &make_timer},
    };
    // Reset so the count covers this registration alone.
    g_made = 0;
    const OrvEngine::Registered registered =
        OrvEngine::register_table(table, *runner.get_systems().resource_factory, runner);

    // Alpha, gamma and delta make one each, and the repeated alpha makes a fourth that the factory
    // then refuses. Beta adds none because it uses alpha's.
    EXPECT_EQ(g_made, 4);
    auto& factory = *runner.get_systems().resource_factory;
    // The same pointer under two keys: beta is alpha's instance and not a copy.
    EXPECT_EQ(factory.find_loader("alpha"), factory.find_loader("beta"));
    EXPECT_NE(factory.find_loader("gamma"), factory.find_loader("delta"));
    EXPECT_TRUE(factory.find_loader("alpha")->is_async());
    EXPECT_FALSE(factory.find_loader("gamma")->is_async());
    EXPECT_FALSE(factory.find_loader("alpha")->get_shared_lock());
    // Has to come before the comparison of the two locks, since two null locks would also be
    // equal. Gamma and delta are separate instances, so the lock is all they have in common.
    ASSERT_TRUE(factory.find_loader("gamma")->get_shared_lock());
    EXPECT_EQ(factory.find_loader("gamma")->get_shared_lock(), factory.find_loader("delta")->get_shared_lock());
    EXPECT_FALSE(factory.find_loader("ghost"));
    // Loaders are listed before components, each in table order. The repeated alpha is not
    // missing: its key has a loader, only the second one was refused.
    EXPECT_THAT(registered.missing, ElementsAre("ghost", "missing"));

    // Keeps just the lines with the ">> " marker and cuts everything up to its end, three
    // characters past where it starts, so whatever precedes the marker does not matter.
    std::vector<std::string> adding;
    for (const std::string& line : log)
        if (line.find(">> ") != std::string::npos)
            adding.push_back(line.substr(line.find(">> ") + 3));
    // Ghost appears nowhere in these lines, neither as a loader nor as the source of a conversion;
    // it is reported through the missing list instead.
    EXPECT_THAT(adding,
                ElementsAre("adding loader: alpha", "adding loader: beta", "adding loader: gamma",
                            "adding loader: delta", "failed adding loader: alpha",
                            "adding resource conversion: alpha > gamma", "failed adding loader: alpha > delta"));

    const auto& systems = runner.get_systems().system_factory->get_systems();
    // Four rows give two systems: the one without a make function and the repeated "first" are
    // left out. Fatal, because the entries are indexed next.
    ASSERT_EQ(systems.size(), 2u);
    EXPECT_EQ(systems[0]->id, OrvEngine::name_hash("first"));
    EXPECT_EQ(systems[1]->id, OrvEngine::name_hash("second"));
}

}  // namespace
