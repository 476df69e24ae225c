// The network library's channels over the platform's peer-to-peer channels:
// a real client and server connector of libOrvNetwork.so joined through the
// Steam support on both sides.
#include "SteamPeers.h"

#include "OrvNet/ClientInterface.h"
#include "OrvNet/ServerInterface.h"
#include "ReportCapture.h"
#include "service/Asd.h"

namespace {

using namespace steam_test;

// Joins a client and a server connector of the network library through SteamSupport on both sides.
// When a Steam channel opens, ClientApp or ServerApp passes its pointer to its connector as a
// number; get_override receives such a handle and Asd::make builds the library's channel on it.
// NetClient and NetServer record events and messages for the tests. OverSteam's SetUp brings both
// ends to the connected state, and step() moves Steam first and the connectors after it.
struct NetClient : OrvNet::ClientInterface {
    void on_connected(std::uint32_t id) override { events.push_back("connected " + std::to_string(id)); }
    void on_disconnected(std::uint32_t) override { events.push_back("disconnected"); }
    void on_message(OrvNet::Bytes* body) override { messages.emplace_back(body->data, body->data + body->size); }
    OrvNet::ChannelOverride* get_override(OrvNet::ChannelOverride::InjectCallbacks* channel,
                                          std::uintptr_t handle) override {
        return Asd::make(channel, handle, false);
    }
    std::vector<std::string> events;
    std::vector<std::vector<std::uint8_t>> messages;
};

struct NetServer : OrvNet::ServerInterface {
    void on_client_connected(std::uint32_t id) override { events.push_back("connected " + std::to_string(id)); }
    void on_client_disconnected(std::uint32_t id) override { events.push_back("disconnected " + std::to_string(id)); }
    void on_message(std::uint32_t, OrvNet::Bytes* body) override {
        // The bytes are copied, so a test can look at them after the callback has returned.
        messages.emplace_back(body->data, body->data + body->size);
        // Asked for inside the callback, so that addresses[n] belongs to messages[n].
        addresses.push_back(connector->current_address());
    }
    void on_owner_identified(std::uint32_t) override {}
    OrvNet::ChannelOverride* get_override(OrvNet::ChannelOverride::InjectCallbacks* channel,
                                          std::uintptr_t handle) override {
        // True on the server's side, false in NetClient; otherwise the two overrides are built
        // alike.
        return Asd::make(channel, handle, true);
    }
    std::vector<std::string> events;
    std::vector<std::vector<std::uint8_t>> messages;
    std::vector<std::string> addresses;
};

struct ClientApp : Callbacks {
    explicit ClientApp(NetClient& n) : net(n) {}
    void on_channel_opened(SdkChannel* channel) override {
        // The channel travels as an integer, since the library knows nothing of SdkChannel. It
        // stays a borrowed pointer: the cast hands over no ownership.
        net.connector->connect_override(reinterpret_cast<std::uintptr_t>(channel));
    }
    NetClient& net;
};

struct ServerApp : Callbacks {
    explicit ServerApp(NetServer& n) : net(n) {}
    void on_channel_opened(SdkChannel* channel) override {
        net.connector->add_override_channel(reinterpret_cast<std::uintptr_t>(channel));
    }
    NetServer& net;
};

// The order of the members matters: the apps hold references to the connectors' interfaces and the
// Steam supports hold pointers to the apps. Destruction runs backwards, so each user goes before
// what it uses.
struct OverSteam : ::testing::Test {
    FakeClock clock;
    TempFolder folder;
    NetClient client_net;
    NetServer server_net;
    ClientApp client_app{client_net};
    ServerApp server_app{server_net};
    std::shared_ptr<OrvSteam::Api> server_api = make_user(folder.registry(), "host");
    std::shared_ptr<OrvSteam::Api> client_api = make_user(folder.registry(), "player");
    SteamSupport server_steam{&server_app, false, server_api};
    SteamSupport client_steam{&client_app, false, client_api};

    void step() {
        clock.advance_ms(10);
        SteamSupport::run_callbacks();
        server_steam.update();
        client_steam.update();
        // Polled after both Steam updates, so the connectors can take up in this step what those
        // updates delivered.
        server_net.connector->poll();
        client_net.connector->poll();
    }
    template <typename Done>
    bool run_until(Done done) {
        // Gives up after 300 steps of 10 ms, 3 seconds of test time. At least one step is taken
        // even if the condition already holds.
        for (int i = 0; i < 300; ++i) {
            step();
            if (done())
                return true;
        }
        return false;
    }
    void SetUp() override {
        // Port 0 lets the system pick a free one, so parallel runs do not collide. The player does
        // not use it; it comes in through Steam.
        ASSERT_TRUE(server_net.connector->host_on("127.0.0.1", 0));
        OrvTestSupport::ReportCapture quiet;
        server_steam.host();
        // The client may ask only after this, as the request is addressed to the id of a server
        // that is up.
        ASSERT_TRUE(run_until([&] { return !server_app.ready.empty(); }));
        ASSERT_TRUE(client_steam.send_connect_request(server_api->game_server()->steam_id()));
        // Waiting for both ends leaves exactly one event on each side, which the disconnect tests
        // count on when they wait for a size of 2.
        ASSERT_TRUE(run_until([&] { return !client_net.events.empty() && !server_net.events.empty(); }));
    }
};

TEST_F(OverSteam, ASmallBodyArrivesAsTwoPacketsAndReachesTheServerOnce) {
    EXPECT_EQ(server_net.events, std::vector<std::string>{"connected 1"});
    EXPECT_EQ(client_net.events, std::vector<std::string>{"connected 1"});
    EXPECT_TRUE(client_net.connector->is_connected());
    const std::uint8_t body[5] = {'h', 'e', 'l', 'l', 'o'};
    OrvNet::Bytes bytes{body, 5};
    client_net.connector->send_raw(&bytes);
    ASSERT_TRUE(run_until([&] { return !server_net.messages.empty(); }));
    // Ten further steps after the first arrival, so that a second delivery of the same body would
    // be seen.
    for (int i = 0; i < 10; ++i)
        step();
    ASSERT_EQ(server_net.messages.size(), 1u);
    EXPECT_EQ(server_net.messages[0].size(), 5u);
    // A player who came through Steam has no network address to show, so the text is empty.
    EXPECT_EQ(server_net.addresses[0], "");
    server_net.connector->send_raw_to(1, &bytes);
    ASSERT_TRUE(run_until([&] { return !client_net.messages.empty(); }));
    EXPECT_EQ(client_net.messages[0], std::vector<std::uint8_t>(body, body + 5));
}

TEST_F(OverSteam, TheClientsDisconnectSaysGoodbye) {
    client_net.connector->disconnect();
    // The 3 seconds of run_until are shorter than the five periods a silent peer is given, so the
    // goodbye ends the connection, not a timeout.
    ASSERT_TRUE(run_until([&] { return server_net.events.size() == 2; }));
    EXPECT_EQ(server_net.events[1], "disconnected 1");
    EXPECT_TRUE(server_steam.game_server()->peer_list().empty());
}

TEST_F(OverSteam, TheServersDisconnectSendsTheCloseNotice) {
    server_net.disconnect_client(1);
    ASSERT_TRUE(run_until([&] { return client_net.events.size() == 2; }));
    EXPECT_EQ(client_net.events[1], "disconnected");
    // The Steam side must let go of its channel as well, not just the network library.
    EXPECT_EQ(client_steam.current_channel(), nullptr);
}

TEST(SteamOverride, HandleZeroKeepsPlainTcp) {
    Receiver channel;
    // A handle of 0 means there is no Steam channel; the null result tells the library to keep its
    // own TCP connection.
    EXPECT_EQ(Asd::make(&channel, 0, false), nullptr);
    EXPECT_EQ(Asd::make(&channel, 0, true), nullptr);
    // Built directly without a channel, to show the answers it falls back on: id 1, an empty
    // address, open and connected, while connect() is refused.
    Asd plain(nullptr, &channel, false);
    EXPECT_EQ(plain.get_id(), 1u);
    EXPECT_STREQ(plain.get_address(), "");
    EXPECT_TRUE(plain.is_connected());
    EXPECT_TRUE(plain.is_open());
    EXPECT_FALSE(plain.connect("127.0.0.1", 1));
    plain.send(reinterpret_cast<const std::uint8_t*>("x"), 1);  // no channel: nothing
    plain.close();
}

}  // namespace
