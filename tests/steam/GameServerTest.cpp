// The game server's side of the peer-to-peer exchange, against clients that
// the test plays by hand.
#include "ReportCapture.h"
#include "SteamPeers.h"

namespace {

using namespace steam_test;
using namespace SteamMessage;

// Hosts a game server through SteamSupport and lets RawPeer clients send it single packets. SetUp
// hosts and steps until the server is ready, keeping the printed lines in `output`. A peer then
// goes through request(), which puts it in peer_list(), and send_ticket(), after which an accepted
// ticket opens its channel in app.opened. settle() gives both sides rounds to exchange what is
// under way, and longer steps of the clock make peers time out.
struct ServerSide : ::testing::Test {
    FakeClock clock;
    TempFolder folder;
    Callbacks app;
    std::shared_ptr<OrvSteam::Api> api = make_user(folder.registry(), "host");
    SteamSupport steam{&app, false, api};
    RawPeer player{folder.registry(), "player"};
    std::string output;

    void SetUp() override {
        // The start-up lines are printed before a test's body runs, so they are captured here for
        // the first test to read.
        output = OrvTestSupport::reports_of([&] {
            steam.host();
            for (int i = 0; i < 3; ++i)
                step();
        });
    }
    std::uint64_t id() { return api->game_server()->steam_id(); }
    // Valid once host() has run, which SetUp sees to.
    SteamService::Server& server() { return *steam.game_server(); }
    void step(int ms = 0) {
        clock.advance_ms(ms);
        SteamSupport::run_callbacks();
        steam.update();
    }
    // Steps until the server holds the player as a peer (or gives up).
    bool request(RawPeer& peer) {
        peer.send_word(id(), kConnectRequest, 4);
        // Up to 20 rounds of 10 ms. It waits for the peer's entry in the list and not for a
        // channel, which needs a ticket as well.
        for (int i = 0; i < 20; ++i) {
            step(10);
            peer.received();
            if (server().peer_list().count(peer.api->steam_id()))
                return true;
        }
        return false;
    }
    // Ten rounds are 100 ms of test time, a tenth of a ping period, so settling hardly counts
    // towards a timeout.
    void settle(RawPeer& peer, int rounds = 10) {
        for (int i = 0; i < rounds; ++i) {
            step(10);
            peer.received();
        }
    }
};

TEST_F(ServerSide, LogsOnBindsALobbyAndReportsReady) {
    EXPECT_NE(output.find("BINDING SERVER STEAM ID " + std::to_string(id()) + "\n"), std::string::npos);
    EXPECT_NE(output.find("SERVER IP: 127.0.0.1\n"), std::string::npos);
    EXPECT_NE(output.find("BINDING SERVER LOBBY STEAM ID " + std::to_string(id()) + "\n"), std::string::npos);
    EXPECT_NE(output.find("Set Friends join: +connect_server " + std::to_string(id()) + "\n"), std::string::npos);
    ASSERT_EQ(app.ready.size(), 1u);
    EXPECT_EQ(app.ready[0], id());
    const std::uint64_t lobby = server().lobby_id();
    // Asked of the lobby itself, to show that the binding was stored there and not just printed.
    std::uint64_t bound = 0;
    ASSERT_TRUE(api->lobby_game_server(lobby, nullptr, nullptr, &bound));
    EXPECT_EQ(bound, id());
    EXPECT_EQ(api->game_server()->settings().name, "Tasmorin Dev Server");
    EXPECT_EQ(api->game_server()->settings().map, "Snow");
    EXPECT_EQ(api->game_server()->settings().mod_dir, "tasmorin");
    // Values that differ from the defaults checked above, so a match can come only from
    // publish_lobby. Numbers are stored as text: 600 is read back as "600".
    SdkSupport::ServerInfo info;
    info.server_name = "Published";
    info.map_name = "Mud";
    info.max_players = 12;
    info.round_timer = 600;
    info.is_public = false;
    steam.publish_lobby(info);
    EXPECT_EQ(api->game_server()->settings().key_values.at("lobby"), std::to_string(lobby));
    EXPECT_EQ(api->lobby_data(lobby, "server_name"), "Published");
    EXPECT_EQ(api->lobby_data(lobby, "round_timer"), "600");
    player.api->request_lobby_list();
    EXPECT_EQ(player.api->lobby_by_index(0), 0u);  // friends only now
}

// Built without the fixture, because the failure must be switched on before host() and SetUp would
// already have called it. The ready report still carries the server's id, so a game can go on
// without a lobby.
TEST(SteamGameServer, AFailedLobbyStillReportsTheServerReady) {
    TempFolder folder;
    Callbacks app;
    auto api = make_user(folder.registry(), "host");
    api->controls().fail_lobby_creation = true;
    SteamSupport steam(&app, false, api);
    OrvTestSupport::ReportCapture reports;
    steam.host();
    for (int i = 0; i < 3; ++i) {
        SteamSupport::run_callbacks();
        steam.update();
    }
    EXPECT_NE(reports.take().find("FAILED TO BIND SERVER TO LOBBY\n"), std::string::npos);
    ASSERT_EQ(app.ready.size(), 1u);
    EXPECT_EQ(app.ready[0], api->game_server()->steam_id());
}

TEST_F(ServerSide, APeerGetsItsChannelOnlyAfterAnAcceptedTicket) {
    OrvTestSupport::ReportCapture reports;
    ASSERT_TRUE(request(player));
    EXPECT_EQ(player.count_word(kConnectInfo), 1);
    auto& info_packet = player.all[0].second;
    ASSERT_EQ(info_packet.size(), kConnectInfoSize);
    ConnectInfo info = read_connect_info(info_packet.data());
    EXPECT_EQ(info.server, id());
    EXPECT_EQ(info.lobby, server().lobby_id());
    EXPECT_EQ(info.port, kConnectInfoPort);
    player.send(id(), {0x10, 0x20, 0x30, 0x40, 0x50});  // before the ticket: not injected anywhere
    settle(player);
    EXPECT_TRUE(app.opened.empty());
    player.send_ticket(id());
    settle(player);
    ASSERT_EQ(app.opened.size(), 1u);
    EXPECT_NE(reports.take().find("ConnectInfo: sent\n"), std::string::npos);
    // The size that marks a ticket must not decide on its own: once the ticket is accepted, a
    // chunk of that size is plain data.
    std::vector<std::uint8_t> chunk(kAuthTicketSize, 7);  // a stream chunk of a ticket's size
    player.send(id(), chunk);
    settle(player);
    // Exactly one chunk also shows that the five bytes sent before the ticket were dropped and not
    // kept for the channel.
    ASSERT_EQ(app.receivers[0]->chunks.size(), 1u);
    EXPECT_EQ(app.receivers[0]->chunks[0], chunk);
    app.opened[0]->send(reinterpret_cast<const std::uint8_t*>("hello"), 5);
    settle(player);
    bool hello = false;
    // The peer's list also holds earlier packets such as the connect info, so the answer is
    // searched for by sender and content.
    for (auto& [from, bytes] : player.all)
        hello = hello || (from == id() && bytes == std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'});
    EXPECT_TRUE(hello);
}

TEST_F(ServerSide, ASecondConnectRequestEndsTheOldConnectionFirst) {
    ASSERT_TRUE(request(player));
    player.send_ticket(id());
    settle(player);
    ASSERT_EQ(app.opened.size(), 1u);
    ASSERT_TRUE(request(player));
    // request() waits just for the player to be listed, so these two checks show the state before
    // any new ticket: the old channel closed, no new one opened.
    EXPECT_EQ(app.receivers[0]->closes, 1);
    EXPECT_EQ(app.opened.size(), 1u);
    // The first ticket does not carry over; the new connection needs its own before the count goes
    // from 1 to 2.
    player.send_ticket(id());
    settle(player);
    EXPECT_EQ(app.opened.size(), 2u);
    EXPECT_EQ(app.receivers[1]->closes, 0);
}

TEST_F(ServerSide, PeersThatPingStayAndSilentOnesAreDropped) {
    ASSERT_TRUE(request(player));
    player.send_ticket(id());
    settle(player);
    ASSERT_EQ(app.opened.size(), 1u);
    // Three rounds of four silent periods are over 12 seconds in all, well past the limit of five.
    // The peer survives because each ping sets its count back to 0.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i)
            step(1000);
        player.send_word(id(), kPing, 4, false);
        settle(player, 3);
    }
    EXPECT_EQ(app.receivers[0]->closes, 0);
    EXPECT_GE(player.count_word(kPing), 3);  // echoed
    // Counted from the last ping: after four periods the peer is still listed, the fifth removes
    // it and closes its channel.
    for (int i = 0; i < 4; ++i)
        step(1000);
    EXPECT_EQ(server().peer_list().size(), 1u);
    step(1000);
    EXPECT_TRUE(server().peer_list().empty());
    EXPECT_EQ(app.receivers[0]->closes, 1);
}

TEST_F(ServerSide, GoodbyesOfStrangersAndOversizedTicketsChangeNothing) {
    ASSERT_TRUE(request(player));
    RawPeer stranger(folder.registry(), "stranger");
    // A goodbye ends the connection of its sender, and the stranger has none, so the player's
    // entry must stay.
    stranger.send_word(id(), kGoodbye, kGoodbyeSize);
    settle(stranger);
    EXPECT_EQ(server().peer_list().size(), 1u);
    std::uint8_t ticket[1024];
    std::uint32_t length = 0;
    player.api->auth_session_ticket(ticket, sizeof(ticket), &length);
    // A genuine message in which just the length is altered next, so nothing else can be the cause
    // of its refusal.
    auto message = make_auth_ticket(ticket, length, player.api->steam_id());
    // The length is stored low byte first: 0x01 + 0x04 * 256 = 1025, one more than the 1024 bytes
    // of the ticket buffer above.
    message[0] = 0x01;
    message[1] = 0x04;  // 1025
    player.send(id(), message);
    settle(player);
    EXPECT_TRUE(app.opened.empty());
    // The state stays `none`, not refused: the bad message does not use up the peer's chance, and
    // the real ticket below is accepted.
    EXPECT_EQ(server().peer_list().at(player.api->steam_id())->ticket, SteamChannel::Ticket::none);
    player.send_ticket(id());  // the real one is still taken
    settle(player);
    EXPECT_EQ(app.opened.size(), 1u);
    player.send_word(id(), kGoodbye, kGoodbyeSize);
    settle(player);
    EXPECT_TRUE(server().peer_list().empty());
    EXPECT_EQ(app.receivers[0]->closes, 1);
}

TEST_F(ServerSide, ARefusedTicketDropsThePeerWithoutAChannel) {
    // Refusal strikes at the ticket, so the request before it still succeeds. The 100 ms of
    // settle() are too short for a timeout, which leaves the refusal as the reason the peer goes.
    api->controls().refuse_tickets = true;
    ASSERT_TRUE(request(player));
    player.send_ticket(id());
    settle(player);
    EXPECT_TRUE(app.opened.empty());
    EXPECT_TRUE(server().peer_list().empty());
}

TEST_F(ServerSide, APeerWithoutATicketIsDroppedAfterFivePeriodsEvenWhilePinging) {
    ASSERT_TRUE(request(player));
    // Each round lasts 1020 ms and ends with a ping. Pings reset the count of a peer with a
    // channel, but they buy no time for one that has sent no ticket: the fifth period drops it.
    for (int i = 0; i < 4; ++i) {
        step(1000);
        player.send_word(id(), kPing, 4, false);
        settle(player, 2);
    }
    EXPECT_EQ(server().peer_list().size(), 1u);
    step(1000);
    EXPECT_TRUE(server().peer_list().empty());
    EXPECT_TRUE(app.opened.empty());
}

}  // namespace
