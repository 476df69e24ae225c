// The lookups of network objects (provisional ids, routes, the serialiser
// hooks), the Lua interface of the subsystem, and how long components live.
#include "ReplicationKit.h"

#include "object/Object.h"
#include "object/ObjectSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using OrvEngine::NetworkObjectSubsystem;
using ReplicationTest::ReplicationWorld;

class Lookup : public ::testing::Test {
protected:
    ReplicationWorld world;
    OrvTestSupport::WorldKit& kit = *world.kit;
    ReplicationTest::TestNetworkSubsystem& net = *world.network;
};

// A component is found under its provisional id until sync_object verifies it; from then on only
// the network id finds it.
TEST_F(Lookup, ProvisionalIds) {
    EXPECT_EQ(net.find_object_component(0), nullptr);
    std::uint32_t instance = world.spawn();
    auto* c = world.component(instance);
    EXPECT_EQ(net.find_object_component(1), c);
    net.sync_object(c, 15);
    EXPECT_EQ(net.find_object_component(1), nullptr);
    EXPECT_EQ(net.find_network_component(15), c);
    // A refused creation takes no id.
    kit.run("__kit_spawn('KitThing', {{'network', {refuse = true}}})");
    // Id 1 was freed by the verification above but is not handed out again, and had the refused
    // creation used one, this would be 3.
    EXPECT_EQ(world.component(world.spawn())->uid, 2u);
}

TEST_F(Lookup, Routes) {
    struct Case {
        const char* routes;
        const char* name;
        std::uint32_t hash;
        std::uint32_t kind;
    };
    // The first matching record wins, so 'fire' gives 2 and not 5. A missing route returns hash 0
    // and kind 0, while a record of kind 0 still carries its hash; the hash is what tells the two
    // apart.
    const Case cases[] = {
        {"{{'fire', 2}, {'fire', 5}}", "fire", OrvEngine::name_hash("fire"), 2},
        {"{{'', 3}}", "", 5381, 3},
        {"{{'fire', 0}}", "fire", OrvEngine::name_hash("fire"), 0},
        {"{{'walk', 1}}", "fire", 0, 0},
        {"{}", "fire", 0, 0},
    };
    for (const Case& c : cases) {
        auto* component = world.component(world.spawn(std::string("{routes = ") + c.routes + "}"));
        OrvEngine::NetworkRoute route = component->find_route(c.name);
        EXPECT_EQ(route.name_hash, c.hash) << c.routes;
        EXPECT_EQ(route.kind, c.kind) << c.routes;
    }
}

// Packing turns an instance uid into a network id, and unpacking turns a network id into the Lua
// reference of the owner's table. Both answer 0 when there is nothing to name.
TEST_F(Lookup, SerialiserHooks) {
    std::uint32_t instance = world.spawn();
    auto* c = world.component(instance);
    EXPECT_EQ(NetworkObjectSubsystem::pack_instance(instance, &net), 0u) << "not verified yet";
    EXPECT_EQ(NetworkObjectSubsystem::pack_instance(9999, &net), 0u);
    EXPECT_EQ(NetworkObjectSubsystem::unpack_instance(77, &net), 0u);
    net.sync_object(c, 77);
    EXPECT_EQ(NetworkObjectSubsystem::pack_instance(instance, &net), 77u);
    OrvEngine::Object* object = kit.object(instance);
    EXPECT_EQ(NetworkObjectSubsystem::unpack_instance(77, &net), static_cast<std::uint32_t>(object->table->reference));
    // An object inside a message travels as its network id and comes back
    // as the same table.
    world.expose("probe", instance);
    std::vector<char> bytes = world.bytes_of("{target = probe}");
    OrvLua::Object decoded = kit.lua->deserialize_remote(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    ASSERT_TRUE(decoded.is_table());
    // rawequal compares identity without metamethods, so a copy with equal fields would fail.
    OrvLua::Object same = kit.eval("function(t) return rawequal(t.target, probe) end");
    EXPECT_TRUE(same.call(std::move(decoded)).to_bool(false));
    // A verified component without owner names no table.
    OrvEngine::Object* owner = c->owner;
    // Detached for this one check and put back, so that the teardown finds the owner link intact.
    c->owner = nullptr;
    EXPECT_EQ(NetworkObjectSubsystem::unpack_instance(77, &net), 0u);
    c->owner = owner;
}

TEST_F(Lookup, LuaInterface) {
    net.get_peer_pool().add_peer(5);
    net.get_peer_pool().add_peer(0);
    // The pieces of the expected text in order: peers as added (5 before 0), a lookup that
    // succeeds, one that gives nil, the five route constants joined as 12345, and
    // is_remote_called, false outside a received call.
    OrvLua::Object text = kit.eval(R"((function()
        local names = {}
        for _, p in ipairs(network.get_peers()) do names[#names + 1] = p.name end
        return table.concat(names, ',') .. ' ' .. network.get_peer(5).name .. ' ' .. tostring(network.get_peer(6)) ..
            ' ' .. NETWORK_ROUTE_FORWARD .. NETWORK_ROUTE_REPLACE .. NETWORK_ROUTE_DISABLE ..
            NETWORK_ROUTE_FORWARD_COND .. NETWORK_ROUTE_TO_OWNER .. ' ' .. tostring(is_remote_called)
    end)())");
    EXPECT_EQ(text.to_string(), "Peer (5),Peer (0) Peer (5) nil 12345 false");
    world.spawn("{shared = 4}");
    std::uint32_t verified = world.spawn();
    net.sync_object(world.component(verified), 0);
    kit.run("network.clear()");
    EXPECT_EQ(net.find_network_component(2), nullptr);
    EXPECT_NE(net.find_object_component(1), nullptr) << "clear forgets verified components only";
}

TEST_F(Lookup, AComponentKeptAfterClearIsFreedWhenItsObjectLetsItGo) {
    std::uint32_t instance = world.spawn();
    auto* c = world.component(instance);
    net.sync_object(c, 70);
    // A weak pointer shows when the component is freed without keeping it alive; the raw pointer c
    // could not tell.
    std::weak_ptr<OrvEngine::NetworkObjectComponent> watch = c->weak_from_this();
    kit.run("network.clear()");
    kit.step();
    ASSERT_FALSE(watch.expired()) << "still on its object";
    EXPECT_EQ(world.component(instance), c);
    // After clear the object's hold is what keeps the component, so removing it there and stepping
    // once must free it.
    kit.object(instance)->remove_component(c);
    kit.step();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(net.released_count(), 0u);
}

// The received function removes its own component and runs the scene update while receive is still
// on the stack. The component must outlive that inner update, because on_after_receive is still to
// be called on it.
TEST_F(Lookup, ACallThatTakesItsComponentOffAndRunsTheUpdateEndsOnALiveComponent) {
    std::uint32_t instance = world.spawn();
    auto* c = world.component(instance);
    net.sync_object(c, 30);
    std::weak_ptr<OrvEngine::NetworkObjectComponent> watch = c->weak_from_this();
    // leave captures the object's table from the enclosing function, so the message can send empty
    // arguments.
    OrvLua::Object setup = kit.run(
        "return function(self) function self.leave() Instance.remove_components(self, 'network') "
        "scene_update(__kit_scene, 'network') end end");
    setup.call(kit.object(instance)->table->borrow());
    kit.run("__kit_message = {self = 30, ['function'] = 'leave', arguments = {}}");
    std::vector<char> bytes = world.bytes_of("__kit_message");
    // Drops the earlier "verified 30" line, so the last entry can only come from this message.
    net.log.clear();
    net.receive_bytes(3, bytes);
    // The hook after the call runs on the component the call removed.
    ASSERT_FALSE(net.log.empty());
    EXPECT_EQ(net.log.back(), "after_receive leave");
    EXPECT_FALSE(watch.expired()) << "kept until the next step";
    kit.step();
    EXPECT_TRUE(watch.expired());
}

TEST_F(Lookup, ReleasedComponentsAndLuaReferencesStayBounded) {
    auto cycle = [&](std::uint32_t uid) {
        std::uint32_t instance = world.spawn();
        net.sync_object(world.component(instance), uid);
        kit.objects->destroy_instance(instance, false);
    };
    // A hundred warm-up cycles let tables and pools reach their working size before the baseline
    // is read.
    for (std::uint32_t uid = 1; uid <= 100; ++uid)
        cycle(uid);
    kit.step(2);
    const int baseline = kit.lua->connector->live_references();
    std::size_t most_released = 0;
    for (std::uint32_t uid = 101; uid <= 10000; ++uid) {
        cycle(uid);
        if (uid % 100 == 0) {
            // Sampled just before the steps, when the count is highest: uids 101 to 200 make 100
            // cycles, hence the limit of 100 below.
            most_released = std::max(most_released, net.released_count());
            kit.step(2);
        }
    }
    kit.step(2);
    EXPECT_LE(most_released, 100u);
    EXPECT_EQ(net.released_count(), 0u);
    EXPECT_EQ(net.attached_count(), 0u);
    // No allowance is needed: one reference lost per cycle would end 9900 above the baseline.
    EXPECT_LE(kit.lua->connector->live_references(), baseline);
}

}  // namespace
