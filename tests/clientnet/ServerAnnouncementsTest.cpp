// The client against a server that announces more than the client's scene
// holds: what fits is made, the rest is refused with a line each, the client
// stays connected and goes on, and the refusals leave no memory behind.
#include "ClientNetKit.h"

#include "object/ObjectSystem.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>
#include <string>

namespace {

using ClientNetTest::ClientWorld;
using ClientNetTest::ScriptedServer;

// A client joined to the test's server, with the server's "Crate": a
// transform (pooled: the kit's scene holds 10) and a network component.
class ServerAnnouncements : public ::testing::Test {
protected:
    void SetUp() override {
        kit.define_template("Crate",
                            "{ on_created = function(self) Instance.add_component(self, 'transform', {}) "
                            "Instance.add_component(self, 'network', {}) end }");
        id = world.connect(server);
    }

    ClientWorld world;
    ScriptedServer server;
    OrvTestSupport::WorldKit& kit = *world.kit;
    std::uint32_t id = 0;
};

TEST_F(ServerAnnouncements, UnitsPastWhatTheSceneHoldsAreRefusedAndTheClientGoesOn) {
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
    // The server's crates are not the user's edits, made or refused.
    EXPECT_TRUE(kit.scene->undo_records.empty());

    // A crate that goes makes room for the next one announced.
    const unsigned first = 1;
    server.call(id, "unit:destroy", {ScriptedServer::number(first)});
    ASSERT_TRUE(world.pump(server, [&] { return world.network->find_network_component(1) == nullptr; }));
    kit.step();
    const unsigned next = kAnnounced + 1;
    server.call(id, "unit:create", {ScriptedServer::number(next), ScriptedServer::text(name)});
    ASSERT_TRUE(world.pump(server, [&] { return world.network->find_network_component(next) != nullptr; }));
    EXPECT_TRUE(kit.scene->undo_records.empty());
}

// What the allocator has handed out and not had back.
std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST_F(ServerAnnouncements, AHundredThousandRefusedUnitsLeaveTheClientsMemoryWhereItWas) {
    const std::string name = "Crate";
    unsigned uid = 0;
    // Announces `count` more crates and waits until the client has read them;
    // the refusals' lines are dropped, they are the test's own memory.
    auto announce = [&](unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            ++uid;
            server.call(id, "unit:create", {ScriptedServer::number(uid), ScriptedServer::text(name)});
        }
        const unsigned from_server = 0;
        const std::string marker = "after " + std::to_string(uid);
        server.call(id, "chat:message", {ScriptedServer::number(from_server), ScriptedServer::text(marker)});
        const bool read = world.pump(server, [&] {
            const std::vector<std::string> chats = world.chats();
            return !chats.empty() && chats.back().find(marker) != std::string::npos;
        });
        world.clear_records();
        kit.step();
        world.report.take();
        return read;
    };
    // The scene's ten crates, and what the first refusals leave warm.
    ASSERT_TRUE(announce(2000));
    kit.run("collectgarbage('collect')");
    const std::size_t heap_before = heap_in_use();
    const double lua_before = kit.eval("collectgarbage('count')").to_float(0);
    constexpr unsigned kRefused = 100000;
    for (unsigned done = 0; done < kRefused; done += 10000)
        ASSERT_TRUE(announce(10000)) << done;
    kit.run("collectgarbage('collect')");
    const double heap_growth = (static_cast<double>(heap_in_use()) - static_cast<double>(heap_before)) / 1e6;
    const double lua_growth = (kit.eval("collectgarbage('count')").to_float(0) - lua_before) / 1e3;
    std::printf("100,000 refused units: heap in use %+.2f MB, Lua state %+.2f MB\n", heap_growth, lua_growth);
    EXPECT_LT(heap_growth + lua_growth, 10.0);
    EXPECT_EQ(world.network->attached_count(), 10u);
    EXPECT_TRUE(kit.scene->undo_records.empty());
    EXPECT_TRUE(world.network->is_connected());
}

}  // namespace
