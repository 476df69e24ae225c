// The client against a server that announces more than the client's scene
// holds: what fits is made, the rest is refused with a line each, and the
// client stays connected and goes on.
#include "ClientNetKit.h"

#include "object/ObjectSystem.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ClientNetTest::ClientWorld;
using ClientNetTest::ScriptedServer;

TEST(ServerAnnouncements, UnitsPastWhatTheSceneHoldsAreRefusedAndTheClientGoesOn) {
    ClientWorld world;
    ScriptedServer server;
    OrvTestSupport::WorldKit& kit = *world.kit;
    // Pooled: the kit's scene holds 10 transforms.
    kit.define_template("Crate",
                        "{ on_created = function(self) Instance.add_component(self, 'transform', {}) "
                        "Instance.add_component(self, 'network', {}) end }");
    const std::uint32_t id = world.connect(server);
    const std::size_t objects_before = kit.objects->instance_count();
    constexpr unsigned kAnnounced = 5000;
    const std::string name = "Crate";
    for (unsigned uid = 1; uid <= kAnnounced; ++uid)
        server.call(id, "unit:create", {ScriptedServer::number(uid), ScriptedServer::text(name)});
    const unsigned from_server = 0;
    const std::string after = "after the crates";
    server.call(id, "chat:message", {ScriptedServer::number(from_server), ScriptedServer::text(after)});
    ASSERT_TRUE(world.pump(server, [&] {
        const std::vector<std::string> chats = world.chats();
        return !chats.empty() && chats.back().find(after) != std::string::npos;
    }));
    kit.step();

    unsigned made = 0;
    for (unsigned uid = 1; uid <= kAnnounced; ++uid)
        made += world.network->find_network_component(uid) != nullptr ? 1 : 0;
    EXPECT_EQ(made, 10u);
    EXPECT_EQ(kit.objects->instance_count(), objects_before + 10);
    EXPECT_EQ(world.network->attached_count(), 10u);
    const std::string trace = world.report.text();
    const std::string line =
        "Crate not made: subsystem pool ran out of memory OrvEngine::TransformObjectComponent (10)\n";
    std::size_t lines = 0;
    for (std::size_t at = trace.find(line); at != std::string::npos; at = trace.find(line, at + line.size()))
        ++lines;
    EXPECT_EQ(lines, kAnnounced - 10);
    EXPECT_TRUE(world.network->is_connected());

    // A crate that goes makes room for the next one announced.
    const unsigned first = 1;
    server.call(id, "unit:destroy", {ScriptedServer::number(first)});
    ASSERT_TRUE(world.pump(server, [&] { return world.network->find_network_component(1) == nullptr; }));
    kit.step();
    const unsigned next = kAnnounced + 1;
    server.call(id, "unit:create", {ScriptedServer::number(next), ScriptedServer::text(name)});
    ASSERT_TRUE(world.pump(server, [&] { return world.network->find_network_component(next) != nullptr; }));
}

}  // namespace
