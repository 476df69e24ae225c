// The server against clients that ask too much: objects made for joining
// clients past what the scene holds, a client that floods what the server
// relays, and many clients leaving together.
#include "ServerNetKit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

using ServerNetTest::ServerWorld;
using ServerNetTest::TestClient;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;

// Runs real clients against a real server that is pushed past its bounds, and checks two things in
// each test: what becomes of the clients that go too far, and that the others are still served.
// Each test sets its limits on the server, connects clients, pumps until an outcome is seen at the
// client or in the peer pool, and then settles so that late messages are in before anything is
// counted. The evidence comes from the clients' logs, the server's captured trace, its peer pool
// and values left in its Lua state. Clients are addressed by index but named in messages by id,
// which is one higher: clients[1] is client 2.
class HostilePeers : public ::testing::Test {
protected:
    ServerWorld world;
    OrvTestSupport::WorldKit& kit = *world.kit;
    ServerNetTest::TestServerNetwork& net = *world.network;

    // The argument only points into value, so the string must outlive the call it is passed to;
    // hence the named strings in the tests.
    static OrvNet::Argument text(const std::string& value) { return {OrvNet::kArgumentText, value.c_str()}; }

    // Counts matches that do not overlap, as the search resumes after the one just found. The line
    // must not be empty, or the search would stay where it is.
    std::size_t count_lines(const std::string& text, const std::string& line) {
        std::size_t n = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
            ++n;
        return n;
    }
    std::size_t received(const TestClient& client, const std::string& summary) {
        const std::vector<std::string> lines = world.lines(client);
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), summary));
    }
};

// The kit's scene holds 10 transforms: the eleventh and twelfth players get
// no avatar, the script drops them, and everybody else plays on.
TEST_F(HostilePeers, AvatarsPastWhatTheSceneHoldsAreRefusedAndTheServerGoesOn) {
    // Well above the twelve clients, so that the scene's pool and not the player limit does the
    // refusing.
    net.max_players = 100;
    kit.define_template("Avatar",
                        "{ on_created = function(self) Instance.add_component(self, 'transform', {}) "
                        "Instance.add_component(self, 'network', {}) end }");
    kit.run(R"lua(
        made, refused = 0, 0
        server.set_event_handler(function(name, id)
            if name ~= 'new_client' then return end
            local avatar = Scene.instance_create(__kit_scene, 'Avatar', {})
            if avatar then
                made = made + 1
            else
                refused = refused + 1
                server.drop_client(id, 'no room for another player')
            end
        end)
    )lua");
    for (int i = 0; i < 10; ++i)
        world.connect();
    // The last two connect by hand: world.connect() expects the client to become a peer and stay
    // known, and these are dropped as they join.
    for (int i = 0; i < 2; ++i) {
        world.clients.push_back(std::make_unique<TestClient>());
        world.clients.back()->connector->connect("127.0.0.1", world.port);
    }
    ASSERT_TRUE(world.pump([&] { return world.clients[10]->disconnected && world.clients[11]->disconnected; }));
    world.settle();
    EXPECT_EQ(kit.eval("made").to_int(-1), 10);
    EXPECT_EQ(kit.eval("refused").to_int(-1), 2);
    const std::string trace = world.report.text();
    EXPECT_EQ(count_lines(trace,
                          "Avatar not made: subsystem pool ran out of memory "
                          "OrvEngine::TransformObjectComponent (10)\n"),
              2u)
        << trace;
    for (int i : {10, 11})
        EXPECT_THAT(world.lines(*world.clients[i]), Contains("server:refused no room for another player")) << i;
    EXPECT_EQ(net.get_peer_pool().get_peers().size(), 10u);

    // The refused avatars are gone whole, and the ten players still chat.
    kit.step();
    // Each avatar adds a network component, so more than ten attached would mean that a refused
    // avatar left its component behind.
    EXPECT_EQ(net.attached_count(), 10u);
    world.clear_logs();
    const std::string line = "still here";
    world.clients[0]->call("chat:say", {text(line)});
    ASSERT_TRUE(world.pump([&] { return received(*world.clients[9], "chat:message 1 still here") == 1; }));
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(world.clients[i]->disconnected) << i;
}

// One client floods: past its allowance its lines are dropped, and as it
// keeps on it is closed; the others stay and go on talking.
TEST_F(HostilePeers, AFlooderIsThrottledThenClosedAndTheOthersStay) {
    struct Case {
        const char* name;
        std::int64_t messages_per_second;
        std::int64_t message_size;
        std::size_t line_size;
        int lines;
    };
    // The first case goes over the count (3000 lines at 20 a second), the second over the size
    // (each line has 1200 characters where 1000 are set).
    for (const Case& c :
         {Case{"many small lines", 20, 65536, 10, 3000}, Case{"lines over the size", 1000, 1000, 1200, 3000}}) {
        // Each case has a server of its own, so no account, log or trace of the first reaches the
        // second.
        ServerWorld flood;
        flood.network->relay_limits.settings.messages_per_second = c.messages_per_second;
        flood.network->relay_limits.settings.message_size = c.message_size;
        flood.connect_clients(3);
        TestClient& flooder = *flood.clients[1];
        const std::string line(c.line_size, 'x');
        // Polling after every 50 lines lets the server take the flood in bursts, and lets the loop
        // stop early once the flooder has seen itself closed.
        for (int i = 0; i < c.lines && !flooder.disconnected; ++i) {
            flooder.call("chat:say", {text(line)});
            if (i % 50 == 0)
                flood.poll_all();
        }
        ASSERT_TRUE(flood.pump([&] { return flooder.disconnected; })) << c.name;
        flood.settle();
        const std::string trace = flood.report.text();
        EXPECT_THAT(trace, HasSubstr("server: client 2 sends more than it may: its messages are dropped\n")) << c.name;
        EXPECT_THAT(trace, HasSubstr("server: client 2 kept sending more than it may: closing it\n")) << c.name;
        EXPECT_THAT(flood.lines(flooder), Contains("server:refused you sent more than the server takes")) << c.name;
        // What was relayed stayed within the first second's allowance and what the slow test added.
        const std::size_t relayed =
            std::count_if(flood.clients[0]->log.begin(), flood.clients[0]->log.end(),
                          [](const ServerNetTest::Received& r) { return r.name == "chat:message"; });
        EXPECT_LT(relayed, static_cast<std::size_t>(c.lines) / 2) << c.name;

        // Cleared so that the next entry in the first client's log can only come after the flood.
        flood.clear_logs();
        const std::string hello = "hello";
        flood.clients[2]->call("chat:say", {text(hello)});
        ASSERT_TRUE(flood.pump([&] { return !flood.clients[0]->log.empty(); })) << c.name;
        EXPECT_THAT(flood.lines(*flood.clients[0]), Contains("chat:message 3 hello")) << c.name;
        EXPECT_FALSE(flood.clients[0]->disconnected) << c.name;
        EXPECT_FALSE(flood.clients[2]->disconnected) << c.name;
    }
}

// The leaves of one poll reach the players as one full list.
TEST_F(HostilePeers, ClientsLeavingTogetherGiveOneFullPeerListPerStep) {
    net.max_players = 100;
    world.connect_clients(32);
    // All but the first two go at once.
    while (world.clients.size() > 2)
        world.clients.pop_back();
    // Nobody polls during this wait, so the 30 closings pile up and the server meets them
    // together.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int steps = 0;
    // Uses the plain pump instead of the world's, to count the server's steps on the way.
    ASSERT_TRUE(NetTest::pump(
        [&] {
            world.poll_all();
            ++steps;
        },
        [&] { return net.get_peer_pool().get_peers().size() == 2; }));
    world.settle();
    // settle() polls without counting; 40 is added as room for its steps.
    steps += 40;
    for (const auto& client : world.clients) {
        const std::vector<std::string> lines = world.lines(*client);
        const std::size_t lists = std::count_if(lines.begin(), lines.end(),
                                                [](const std::string& l) { return l.rfind("peers full", 0) == 0; });
        EXPECT_GE(lists, 1u);
        EXPECT_LE(lists, static_cast<std::size_t>(steps));
        // 32 clients less the 2 that stay make 30 leaves, so 30 lists would mean one for each.
        EXPECT_LT(lists, 30u) << "one list for each leave";
        EXPECT_EQ(lines.back(), "peers full 1,2");
        EXPECT_FALSE(client->disconnected);
    }
}

}  // namespace
