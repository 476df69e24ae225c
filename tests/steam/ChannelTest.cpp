// The client side of the peer-to-peer exchange against a game server that
// the test plays by hand.
#include "ReportCapture.h"
#include "SteamPeers.h"

namespace {

using namespace steam_test;
using namespace SteamMessage;

// Runs a SteamSupport client against a second Api, `host`, whose game server the tests drive by
// hand; both users live in one registry folder. SetUp starts that server and makes two lobbies,
// and connect() plays the handshake from the request to the opened channel. step() moves the clock
// and both sides and gathers what the server received in server_packets, which server_got() and
// tickets() count. The tests read the outcome from app.opened, app.receivers and
// current_channel(), so connect() has to come before a look at receivers[0].
struct ClientSide : ::testing::Test {
    FakeClock clock;
    TempFolder folder;
    Callbacks app;
    std::shared_ptr<OrvSteam::Api> api = make_user(folder.registry(), "player");
    SteamSupport steam{&app, false, api};
    std::shared_ptr<OrvSteam::Api> host = make_user(folder.registry(), "host");
    std::uint64_t lobby1 = 0, lobby2 = 0;

    void SetUp() override {
        ASSERT_TRUE(host->game_server_init(0, 8766, 32801, 27016, 2, "1.0.0.0"));
        // Nothing on the host's side answers a session request by itself, so the test accepts each
        // one here; the client's packets depend on it.
        host->register_callback(OrvSteam::CallbackId::p2p_session_request, true,
                                [this](const OrvSteam::CallbackEvent& e) {
                                    host->game_server_networking()->accept_p2p_session_with_user(e.steam_id);
                                });
        std::vector<std::uint64_t> lobbies;
        host->register_callback(OrvSteam::CallbackId::lobby_created, false,
                                [&](const OrvSteam::CallbackEvent& e) { lobbies.push_back(e.steam_id); });
        host->create_lobby(2, 8);
        host->create_lobby(2, 8);
        // The lobby ids arrive through the lobby_created callback, so they are known only once the
        // callbacks have run.
        host->run_callbacks();
        ASSERT_EQ(lobbies.size(), 2u);
        lobby1 = lobbies[0];
        lobby2 = lobbies[1];
    }
    std::uint64_t server() { return host->game_server()->steam_id(); }
    OrvSteam::Networking& server_net() { return *host->game_server_networking(); }
    // Sender and bytes of what the game server received since the last clear(); the counts below
    // cover that span.
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> server_packets;

    // One engine step of both sides, `ms` later.
    void step(int ms = 0) {
        // The clock moves first, so both sides see the same time. The server is drained before the
        // client updates, so what the client sends in one step is counted in the next at the
        // earliest.
        clock.advance_ms(ms);
        host->run_game_server_callbacks();
        for (auto& packet : drain(server_net()))
            server_packets.push_back(packet);
        SteamSupport::run_callbacks();
        steam.update();
    }
    int server_got(std::uint32_t word, std::uint32_t size) {
        int n = 0;
        // Size and first word must both match, which keeps a longer packet that merely begins with
        // the same word out of the count.
        for (auto& [from, bytes] : server_packets)
            n += bytes.size() == size && first_word(bytes.data(), size) == word;
        return n;
    }
    int tickets() {
        int n = 0;
        // A ticket is told by its size alone, so other data of kAuthTicketSize bytes would count
        // too.
        for (auto& [from, bytes] : server_packets)
            n += bytes.size() == kAuthTicketSize;
        return n;
    }
    // By default the info comes from the host's game server and names it. `from` and `id` replace
    // the sender and the named server; an id of 0 means the host's.
    void send_connect_info(std::uint64_t lobby, OrvSteam::Networking* from = nullptr, std::uint64_t id = 0) {
        ConnectInfo info;
        info.ip = 0x7F000001;
        info.port = kConnectInfoPort;
        info.server = id ? id : server();
        info.lobby = lobby;
        auto bytes = make_connect_info(info);
        (from ? from : &server_net())
            ->send_p2p_packet(api->steam_id(), bytes.data(), kConnectInfoSize, OrvSteam::SendType::reliable, 0);
    }
    // Connects through a connect request answered with that lobby.
    void connect(std::uint64_t lobby) {
        // Taken before the request, so that a second connect() in one test waits for its own
        // channel and not for the earlier one.
        const std::size_t before = app.opened.size();
        ASSERT_TRUE(steam.send_connect_request(server()));
        // At most 20 steps of 10 ms, 200 ms of test time. The request has to be out before the
        // info is sent, as an info without a pending request is not taken for one.
        for (int i = 0; i < 20 && server_got(kConnectRequest, 4) == 0; ++i)
            step(10);
        send_connect_info(lobby);
        for (int i = 0; i < 20 && app.opened.size() == before; ++i)
            step(10);
        ASSERT_EQ(app.opened.size(), before + 1);
        // An old request left here would end the first wait of the next connect() before the new
        // request had arrived.
        server_packets.clear();
    }
    void send_from_server(const std::vector<std::uint8_t>& bytes, bool reliable = true) {
        server_net().send_p2p_packet(api->steam_id(), bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                     reliable ? OrvSteam::SendType::reliable : OrvSteam::SendType::unreliable, 0);
    }
};

TEST_F(ClientSide, TheHandshakeSendsATicketJoinsTheLobbyAndOpensAChannel) {
    OrvTestSupport::ReportCapture reports;
    connect(lobby1);
    step();
    const std::string out = reports.take();
    EXPECT_NE(out.find("Set Friends join: +connect_server " + std::to_string(server()) + "\n"), std::string::npos);
    EXPECT_EQ(api->friend_rich_presence(api->steam_id(), "connect"),
              "+connect_server " + std::to_string(server()) + "\n");
    EXPECT_TRUE(api->is_lobby_member(lobby1));
    ASSERT_NE(steam.current_channel(), nullptr);
    EXPECT_EQ(steam.current_channel()->remote, server());
    // The ticket reached the server before the channel opened.
    for (int i = 0; i < 10 && tickets() == 0; ++i)
        step(10);
    // Emptied so that the tickets() check at the end counts just what the late connect info might
    // have set off.
    server_packets.clear();
    send_connect_info(lobby1);  // no request pending: not a connect info any more
    std::vector<std::uint8_t> data = {1, 2, 3, 4, 5};
    send_from_server(data);
    for (int i = 0; i < 10 && app.receivers[0]->chunks.size() < 2; ++i)
        step(10);
    ASSERT_EQ(app.receivers[0]->chunks.size(), 2u);  // the late connect info is data of the channel
    EXPECT_EQ(app.receivers[0]->chunks[1], data);
    EXPECT_EQ(tickets(), 0);
}

TEST_F(ClientSide, PingsWithoutAChannelAreDroppedAndFromTheServerResetTheCount) {
    OrvTestSupport::ReportCapture reports;
    // Handed in directly with no channel open: the ping must leave no report behind.
    steam.handle_client_packet(server(), make_word(kPing).data(), 4);
    EXPECT_EQ(reports.take(), "");
    connect(lobby1);
    // Each 1000 ms without a ping from the server adds one to `missed`, so four steps bring it
    // from 0 to 4.
    for (int i = 0; i < 4; ++i)
        step(1000);
    EXPECT_EQ(steam.current_channel()->missed, 4);
    reports.take();
    // The fourth ping left in the client's part of the last step, after the server was drained;
    // this step, with no time added, collects it.
    step();
    EXPECT_EQ(server_got(kPing, 4), 4);
    const auto ping = make_word(kPing);
    send_from_server({ping.begin(), ping.end()}, false);
    // These steps take 0 ms, so no further period can end while the ping is on its way.
    for (int i = 0; i < 10 && steam.current_channel()->missed != 0; ++i)
        step();
    EXPECT_EQ(reports.take(), "ping from server\n");
    EXPECT_EQ(steam.current_channel()->missed, 0);
    // Counted from the reset, four silent periods leave the channel open and the fifth, below,
    // closes it. Had the count gone on from 4, the first of these steps would have closed it.
    for (int i = 0; i < 4; ++i)
        step(1000);
    ASSERT_NE(steam.current_channel(), nullptr);
    EXPECT_EQ(app.receivers[0]->closes, 0);
    step(1000);
    EXPECT_EQ(steam.current_channel(), nullptr);
    EXPECT_EQ(app.receivers[0]->closes, 1);
    EXPECT_FALSE(api->is_lobby_member(lobby1));
    // The goodbye goes out as the channel closes and needs further steps to reach the server.
    for (int i = 0; i < 10 && server_got(kGoodbye, kGoodbyeSize) == 0; ++i)
        step(10);
    EXPECT_EQ(server_got(kGoodbye, kGoodbyeSize), 1);
}

TEST_F(ClientSide, ASecondConnectInfoMovesToTheNewLobby) {
    connect(lobby1);
    connect(lobby2);
    // receivers[0] belongs to the first connect(), receivers[1] to the second: the old channel
    // closes once and the new one stays open.
    EXPECT_EQ(app.receivers[0]->closes, 1);
    EXPECT_EQ(app.receivers[1]->closes, 0);
    EXPECT_FALSE(api->is_lobby_member(lobby1));
    EXPECT_TRUE(api->is_lobby_member(lobby2));
}

// Moving to a lobby means leaving the old one. Here both are the same, so leaving after the join
// would put the player out of the lobby just joined. The channel is still replaced; the two
// members are the host, who made the lobby, and the player.
TEST_F(ClientSide, TheSameLobbyTwiceKeepsThePlayerInIt) {
    connect(lobby1);
    connect(lobby1);
    EXPECT_EQ(app.receivers[0]->closes, 1);
    EXPECT_TRUE(api->is_lobby_member(lobby1));
    EXPECT_EQ(host->lobby_member_count(lobby1), 2);
}

TEST_F(ClientSide, DataFromAnotherUserNeverReachesTheReceiver) {
    connect(lobby1);
    RawPeer other(folder.registry(), "other");
    other.send(api->steam_id(), {9, 9, 9, 9, 9});
    send_from_server({1, 2, 3, 4, 5});
    for (int i = 0; i < 20 && app.receivers[0]->chunks.empty(); ++i) {
        other.received();
        step(10);
    }
    // Five more rounds after the server's data came through, so that a chunk of the other user
    // that was merely slower would still show up in the count.
    for (int i = 0; i < 5; ++i) {
        other.received();
        step(10);
    }
    ASSERT_EQ(app.receivers[0]->chunks.size(), 1u);
    EXPECT_EQ(app.receivers[0]->chunks[0], (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
}

TEST_F(ClientSide, ConnectInfoIsExactly32BytesFromTheServerAsked) {
    ASSERT_TRUE(steam.send_connect_request(server()));
    ConnectInfo info;
    info.server = server();
    info.lobby = lobby1;
    auto bytes = make_connect_info(info);
    std::vector<std::uint8_t> longer(bytes.begin(), bytes.end());
    longer.push_back(0);
    // Calling the handler directly gives exact control of the size: 33 bytes, then the same
    // message cut to 31. Neither may open a channel.
    steam.handle_client_packet(server(), longer.data(), 33);
    steam.handle_client_packet(server(), bytes.data(), 31);
    EXPECT_TRUE(app.opened.empty());
    // Another game server's connect info: no ticket, nothing changes.
    auto intruder = make_user(folder.registry(), "intruder");
    ASSERT_TRUE(intruder->game_server_init(0, 8766, 32801, 27016, 2, "1.0.0.0"));
    // A well-formed info that truthfully names its sender; it differs from a good one in that the
    // request went to another server.
    send_connect_info(lobby2, intruder->game_server_networking(), intruder->game_server()->steam_id());
    for (int i = 0; i < 10; ++i) {
        intruder->run_game_server_callbacks();
        step(10);
    }
    EXPECT_TRUE(app.opened.empty());
    EXPECT_FALSE(api->is_lobby_member(lobby2));
    // A ticket sent to the intruder would be waiting here.
    EXPECT_TRUE(drain(*intruder->game_server_networking()).empty());
    // The three refused infos left the request pending, so the right size from the right server
    // still opens the channel.
    steam.handle_client_packet(server(), bytes.data(), 32);
    EXPECT_EQ(app.opened.size(), 1u);
}

TEST_F(ClientSide, ACloseNoticeReleasesTheChannel) {
    connect(lobby1);
    send_from_server(make_padded(kCloseNotice, kCloseNoticeSize));
    // At most 100 ms pass here, far less than the five silent periods that would close the
    // channel, so the notice must be what closes it.
    for (int i = 0; i < 10 && steam.current_channel(); ++i)
        step(10);
    EXPECT_EQ(steam.current_channel(), nullptr);
    EXPECT_EQ(app.receivers[0]->closes, 1);
}

}  // namespace
