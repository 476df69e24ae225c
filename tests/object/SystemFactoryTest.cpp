// The system factory: registration, per-scene states and the update and
// render walks.
#include "object/Hash.h"
#include "object/SystemFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace OrvEngine;

namespace {

// One log for all recorders, so the order of calls across subsystems can be compared. Tests clear
// it between steps to look at one factory call at a time.
std::vector<std::string> calls;

// Records what the factory asks of it.
class Recording : public ObjectEmptySubsystem {
public:
    // Passing false for with_state makes create_state return null, which stands for a subsystem
    // that keeps nothing per scene.
    explicit Recording(std::string n, bool with_state = true) : name(std::move(n)), states(with_state) {}
    void configure(const SubsystemContext& c) override {
        configured = true;
        context = c;
    }
    std::shared_ptr<SubsystemState> create_state() override {
        return states ? std::make_shared<SubsystemState>() : nullptr;
    }
    // Writes to the state without checking it, so it relies on the factory not reserving for a
    // subsystem that has no state.
    bool reserve_scene(SubsystemState* state) override {
        calls.push_back(name + ":reserve");
        state->count = 1;
        return true;
    }
    // The factory's release_scene_states arrives here, not at release_scene.
    void release_scene_again(SubsystemState*) override { calls.push_back(name + ":release"); }
    // Logs whether a state was passed, since a subsystem without one is still updated.
    void update(SubsystemState* state) override { calls.push_back(name + (state ? ":update" : ":update-null")); }
    void render(SubsystemState*) override { calls.push_back(name + ":render"); }
    void render_overlay(SubsystemState*) override { calls.push_back(name + ":overlay"); }

    std::string name;
    bool states;
    bool configured = false;
    SubsystemContext context;
};

class ObjectSystemFactory : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        // A marker value with no object behind it. It may be compared, to see that the context was
        // handed on, but must not be followed.
        context.object_system = reinterpret_cast<ObjectSystem*>(0x10);
        factory = std::make_unique<SystemFactory>(context);
        transform = std::make_shared<Recording>("transform");
        physics = std::make_shared<Recording>("physics");
        mount = std::make_shared<Recording>("mount", false);
        // The order of these three calls fixes each index and the order of every walk the tests
        // expect.
        ASSERT_TRUE(factory->register_system("transform", transform));
        ASSERT_TRUE(factory->register_system("physics", physics));
        ASSERT_TRUE(factory->register_system("mount", mount));
    }

    SubsystemContext context;
    std::unique_ptr<SystemFactory> factory;
    // Shared with the factory, so tests can inspect and change a subsystem after registering it.
    std::shared_ptr<Recording> transform, physics, mount;
};

TEST_F(ObjectSystemFactory, RegistrationGivesIdIndexAndContext) {
    EXPECT_EQ(transform->index, 1u);
    EXPECT_EQ(physics->index, 2u);
    EXPECT_EQ(mount->index, 3u);
    EXPECT_EQ(transform->id, name_hash("transform"));
    EXPECT_TRUE(transform->configured);
    EXPECT_EQ(transform->context.object_system, context.object_system);
    EXPECT_EQ(factory->find("physics"), physics);
    EXPECT_EQ(factory->find("nothing"), nullptr);
    // Positions count from 0 while index counts from 1, so mount has index 3 and position 2.
    EXPECT_EQ(factory->find_position(name_hash("mount")), 2);
}

TEST_F(ObjectSystemFactory, SecondRegistrationUnderANameIsRefused) {
    auto second = std::make_shared<Recording>("transform2");
    // The refusal comes before anything is written to the newcomer: it is not configured, its id
    // and index stay 0, and the first holder of the name remains.
    EXPECT_FALSE(factory->register_system("transform", second));
    EXPECT_FALSE(second->configured);
    EXPECT_EQ(second->id, 0u);
    EXPECT_EQ(second->index, 0u);
    EXPECT_EQ(factory->get_systems().size(), 3u);
    EXPECT_EQ(factory->find("transform"), transform);
}

TEST_F(ObjectSystemFactory, SceneStatesFollowRegistrationOrder) {
    SubsystemStates states;
    EXPECT_TRUE(factory->create_scene_states(states));
    // Slots match the registration list by position, so mount keeps a null slot instead of being
    // left out. It is neither reserved nor released.
    ASSERT_EQ(states.size(), 3u);
    EXPECT_NE(states[0], nullptr);
    EXPECT_NE(states[1], nullptr);
    EXPECT_EQ(states[2], nullptr);  // a subsystem without per-scene state
    EXPECT_EQ(calls, (std::vector<std::string>{"transform:reserve", "physics:reserve"}));

    calls.clear();
    factory->create_scene_states(states);  // filled: reserves again, makes nothing
    EXPECT_EQ(calls, (std::vector<std::string>{"transform:reserve", "physics:reserve"}));

    calls.clear();
    factory->release_scene_states(states);
    EXPECT_EQ(calls, (std::vector<std::string>{"transform:release", "physics:release"}));
}

TEST_F(ObjectSystemFactory, UpdateRunsInRegistrationOrderOrOneById) {
    SubsystemStates states;
    factory->create_scene_states(states);
    calls.clear();
    // An id of 0 updates every subsystem, including mount with its null state. Another id picks
    // the one whose name hash matches, and an unknown id such as 12345 does nothing.
    factory->update_systems(states, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"transform:update", "physics:update", "mount:update-null"}));

    calls.clear();
    factory->update_systems(states, name_hash("physics"));
    EXPECT_EQ(calls, (std::vector<std::string>{"physics:update"}));

    calls.clear();
    factory->update_systems(states, 12345);
    EXPECT_TRUE(calls.empty());

    // A vector shorter than the list means "no state" for the rest.
    SubsystemStates short_states;
    calls.clear();
    factory->update_systems(short_states, name_hash("transform"));
    EXPECT_EQ(calls, (std::vector<std::string>{"transform:update-null"}));
}

TEST_F(ObjectSystemFactory, RenderWalksSkipInactiveSubsystems) {
    SubsystemStates states;
    factory->create_scene_states(states);
    // Physics still has its state; the flag alone takes it out of both walks. Mount is drawn
    // although its state is null.
    physics->active = false;
    calls.clear();
    factory->render_systems_main(states);
    factory->render_systems(states);
    // All render calls come before the first overlay, so overlays are not mixed in subsystem by
    // subsystem.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"transform:render", "mount:render", "transform:overlay", "mount:overlay"}));
    // Updates do not look at the flag.
    calls.clear();
    factory->update_systems(states, name_hash("physics"));
    EXPECT_EQ(calls, (std::vector<std::string>{"physics:update"}));
}

// SetUp fills in only the object system, so the context has no Lua state and the factory hands
// back an invalid handle.
TEST_F(ObjectSystemFactory, NewTableNeedsALuaState) { EXPECT_FALSE(factory->new_table().is_valid()); }

}  // namespace
