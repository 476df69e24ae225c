/*
 * Drives SteamSupport on top of the platform library, with a recording Callbacks object as the
 * application. A platform user is started on a temporary registry and handed to SteamSupport;
 * searches and friend joins are then answered while callbacks are pumped, and the tests compare
 * the recorded events and the printed text. Hosted adds a dedicated server to the same registry,
 * which a player's SteamSupport finds through its lobby or through the server browser.
 */
#include "SteamTestSupport.h"

#include "ReportCapture.h"
#include "service/SteamGameServer.h"
#include "service/SteamSupport.h"

namespace {

using namespace steam_test;

// The order of the members matters: api needs the folder, and steam needs both app and api.
// Destruction runs the other way, so steam goes first and the folder last.
struct LocalSupport : ::testing::Test {
    TempFolder folder;
    Callbacks app;
    std::shared_ptr<OrvSteam::Api> api = make_user(folder.registry(), "Ayla");
    SteamSupport steam{&app, false, api};
};

TEST_F(LocalSupport, NameAndLogOnComeFromThePlatform) {
    EXPECT_TRUE(steam.is_loaded());
    EXPECT_TRUE(steam.is_logged_on());
    EXPECT_EQ(steam.get_player_name(), "Ayla");
    // After shutdown the answers are those of a platform that was never loaded.
    steam.shutdown();
    EXPECT_EQ(steam.get_player_name(), "{steam not loaded}");
    EXPECT_FALSE(steam.is_logged_on());
}

TEST_F(LocalSupport, ConnectServerOptionsAskTheApplication) {
    // The second option stands last and has no value, so it asks for nothing and only "9" is
    // recorded.
    steam.parse_launch_options({"/opt/Client", "+connect_server", "9", "+connect_server"});
    ASSERT_EQ(app.joins.size(), 1u);
    EXPECT_EQ(app.joins[0], "9");
    // The value after an option is looked at again as an argument.
    steam.parse_launch_options({"/opt/Client", "+connect_server", "+connect_server", "12"});
    // One earlier join plus two new ones: the first option takes the second as its value, and the
    // second, looked at again, takes "12".
    ASSERT_EQ(app.joins.size(), 3u);
    EXPECT_EQ(app.joins[1], "+connect_server");
    EXPECT_EQ(app.joins[2], "12");
    // Options are compared with their letter case, so this spelling is passed over.
    steam.parse_launch_options({"/opt/Client", "+Connect_server", "13"});
    EXPECT_EQ(app.joins.size(), 3u);
}

TEST_F(LocalSupport, ConnectLobbyShowsTheIdAndJoinsTheLobby) {
    auto owner = make_user(folder.registry(), "owner");
    std::uint64_t lobby = 0;
    owner->register_callback(OrvSteam::CallbackId::lobby_created, false,
                             [&](const OrvSteam::CallbackEvent& e) { lobby = e.steam_id; });
    owner->create_lobby(2, 8);
    owner->run_callbacks();
    ASSERT_NE(lobby, 0u);
    // Capturing starts after the owner made the lobby, so the exact comparison of the output sees
    // only what the joining side prints.
    OrvTestSupport::ReportCapture reports;
    steam.parse_launch_options({"/opt/Client", "+connect_lobby", std::to_string(lobby)});
    // No lobby has the id 5, yet both lines are printed for it too. The printed text is therefore
    // no proof of a join, and membership is asked from the platform below.
    steam.parse_launch_options({"/opt/Client", "+connect_lobby", "5"});
    api->run_callbacks();
    const std::string err = reports.take_errors();
    const std::string out = reports.take();
    EXPECT_NE(err.find("lobby join: " + std::to_string(lobby) + "\n"), std::string::npos);
    EXPECT_NE(err.find("lobby join: 5\n"), std::string::npos);
    EXPECT_EQ(out, "GOT CONNECTED TO LOBBY\nGOT CONNECTED TO LOBBY\n");
    EXPECT_TRUE(api->is_lobby_member(lobby));
    EXPECT_EQ(owner->lobby_member_count(lobby), 2);
}

TEST_F(LocalSupport, PublishingBeforeHostingDoesNothing) {
    SdkSupport::ServerInfo info;
    info.server_name = "early";
    // Publishing must not start a server as a side effect; only host() does that.
    steam.publish_lobby(info);
    EXPECT_EQ(steam.game_server(), nullptr);
    EXPECT_EQ(api->game_server(), nullptr);
}

// The request is refused for an id that no game server in the registry has, and accepted once a
// host on the same folder has set one up.
TEST_F(LocalSupport, ConnectRequestsNeedAKnownGameServer) {
    EXPECT_FALSE(steam.send_connect_request(5));
    auto host = make_user(folder.registry(), "host");
    ASSERT_TRUE(host->game_server_init(0, 8766, 32801, 27016, 2, "1.0.0.0"));
    EXPECT_TRUE(steam.send_connect_request(host->game_server()->steam_id()));
}

// A dedicated server on the platform, as the server program makes it.
struct Hosted {
    explicit Hosted(const std::string& registry, const std::string& name = "host",
                    std::uint32_t app = OrvSteam::kDefaultAppId)
        : api(make_user(registry, name, app)), steam(&app_callbacks, false, api) {
        // What hosting prints is kept for the tests and stays out of the suite's own output.
        output = OrvTestSupport::reports_of([&] {
            steam.host();
            // Hosting needs callbacks and updates to finish. After these rounds the server has its
            // lobby, which the tests use straight after construction.
            for (int i = 0; i < 3; ++i) {
                SteamSupport::run_callbacks();
                steam.update();
            }
        });
    }
    // Valid only after the constructor has run host(), since the game server does not exist
    // before.
    std::uint64_t id() { return api->game_server()->steam_id(); }
    // Declared ahead of steam, which is given its address and the api while being constructed.
    Callbacks app_callbacks;
    std::shared_ptr<OrvSteam::Api> api;
    SteamSupport steam;
    std::string output;
};

TEST(SteamLobbyList, InternetSearchesLobbiesAndSkipsClosedOrServerlessOnes) {
    TempFolder folder;
    Hosted open_server(folder.registry(), "open");
    EXPECT_NE(open_server.output.find("BINDING SERVER LOBBY STEAM ID " + std::to_string(open_server.id())),
              std::string::npos);
    SdkSupport::ServerInfo info;
    info.server_name = "Open game";
    info.map_name = "Snow";
    info.max_players = 12;
    info.round_timer = 300;
    info.is_public = true;
    open_server.steam.publish_lobby(info);
    Hosted closed_server(folder.registry(), "closed");
    closed_server.steam.publish_lobby(info);
    // The same info was published for both servers, so this mark alone separates the closed one.
    // It is set through the owner's api because only the owner may write lobby data.
    closed_server.api->set_lobby_data(closed_server.steam.game_server()->lobby_id(), "closed", "1");
    // A lobby made directly on the platform has no server behind it: the search matches it but
    // must not list it.
    auto bare = make_user(folder.registry(), "bare");
    bare->create_lobby(2, 4);
    bare->run_callbacks();

    Callbacks app;
    auto player = make_user(folder.registry(), "player");
    SteamSupport steam(&app, false, player);
    OrvTestSupport::ReportCapture reports;
    // Two searches are started before any callback runs; each has to give its own full answer.
    steam.request_server_list("internet");
    steam.request_server_list("internet");
    player->run_callbacks();
    const std::string out = reports.take();
    // An internet search goes over lobbies and not through the server browser, so no browser
    // request is open.
    EXPECT_EQ(steam.browser_request(), 0u);
    // The three matches are the open, the closed and the bare lobby; they are sorted out only
    // after this line is printed.
    std::size_t first = out.find("Lobbies MATCHED 3\n");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("Lobbies MATCHED 3\n", first + 1), std::string::npos);
    EXPECT_NE(out.find("Lobby without server "), std::string::npos);
    EXPECT_NE(out.find(" Lobby valid 1\n"), std::string::npos);
    ASSERT_EQ(app.listed.size(), 2u);  // the open lobby, once per search
    const SdkSupport::ServerInfo& entry = app.listed[0];
    EXPECT_EQ(entry.server_name, "Open game");
    EXPECT_EQ(entry.map_name, "Snow");
    EXPECT_EQ(entry.max_players, 12);
    EXPECT_EQ(entry.round_timer, 300);
    EXPECT_EQ(entry.players, 1);
    EXPECT_TRUE(entry.password);
    EXPECT_EQ(entry.ping, -1);
    // The connect text is the server's id in decimal, the form that +connect_server takes as its
    // value.
    EXPECT_EQ(entry.connect, std::to_string(open_server.id()));
}

TEST(SteamLobbyList, LobbyNumbersThatAreNoNumbersGiveZero) {
    TempFolder folder;
    Hosted server(folder.registry());
    SdkSupport::ServerInfo info;
    info.server_name = "x";
    info.is_public = true;
    server.steam.publish_lobby(info);
    const std::uint64_t lobby = server.steam.game_server()->lobby_id();
    // Published first and then overwritten, so the lobby is complete except for these two texts.
    // "12abc" has to give 0 and not 12, and the empty text gives 0 as well.
    server.api->set_lobby_data(lobby, "max_players", "12abc");
    server.api->set_lobby_data(lobby, "round_timer", "");
    Callbacks app;
    SteamSupport steam(&app, false, make_user(folder.registry(), "player"));
    OrvTestSupport::reports_of([&] {
        steam.request_server_list("internet");
        // The player was handed over without keeping a pointer to it, so the callbacks are run
        // through the static function.
        SteamSupport::run_callbacks();
    });
    // Unreadable numbers do not drop the lobby from the list.
    ASSERT_EQ(app.listed.size(), 1u);
    EXPECT_EQ(app.listed[0].max_players, 0);
    EXPECT_EQ(app.listed[0].round_timer, 0);
}

TEST(SteamServerList, BrowserListsNamelessServersByAddressAndSkipsOtherApplications) {
    TempFolder folder;
    Hosted nameless(folder.registry(), "nameless");
    nameless.api->game_server()->set_server_name("");
    // This server runs under another application id, so it is in the registry but must not appear
    // in the list.
    Hosted foreign(folder.registry(), "foreign", 12345);
    Callbacks app;
    auto player = make_user(folder.registry(), "player");
    SteamSupport steam(&app, false, player);
    steam.request_server_list("lan");
    EXPECT_NE(steam.browser_request(), 0u);
    // The browser reports one server per run, so several runs are needed before the list can be
    // taken as complete.
    for (int i = 0; i < 4; ++i)
        player->run_callbacks();
    ASSERT_EQ(app.listed.size(), 1u);
    EXPECT_EQ(app.listed[0].server_name, "127.0.0.1:32801");
    EXPECT_EQ(app.listed[0].map_name, "Snow");
    EXPECT_EQ(app.listed[0].connect, std::to_string(nameless.id()));
    steam.request_server_list("friends");
    for (int i = 0; i < 4; ++i)
        player->run_callbacks();
    // The count carries on from the LAN search: the friends search adds the same server once more.
    EXPECT_EQ(app.listed.size(), 2u);
    // Another letter case starts nothing, but ends the running request.
    steam.request_server_list("Internet");
    EXPECT_EQ(steam.browser_request(), 0u);
    OrvTestSupport::ReportCapture reports;
    player->run_callbacks();
    // Called directly with a handle of no running request. It prints the server's index, 3, and
    // lists nothing.
    steam.server_failed(7, 3);
    EXPECT_EQ(reports.take(), "failed to get server 3\n");
    EXPECT_EQ(app.listed.size(), 2u);
}

TEST(SteamFriendJoin, OnlyAConnectServerTextWithADecimalIdJoins) {
    // Each case pairs a friend's connect text with the join it should cause. "+connect_server
    // 123\n" gives "123" without the line end; a missing value, another option, letters or an
    // empty text give nothing.
    struct Case {
        const char* text;
        const char* join;  // nullptr: nothing
    } cases[] = {
        {"+connect_server 123\n", "123"},
        {"+connect_server", nullptr},
        {"+connect_lobby 5", nullptr},
        {"+connect_server abc", nullptr},
        {"", nullptr},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        Callbacks app;
        // Both users are made anew for each case, so no event or text is left over from the one
        // before.
        auto player = make_user(folder.registry(), "player");
        auto friend_user = make_user(folder.registry(), "friend");
        friend_user->set_rich_presence("connect", c.text);
        SteamSupport steam(&app, false, player);
        player->request_join_through_friend(friend_user->steam_id());
        // The join request is delivered in this run, so the cases that expect nothing are checked
        // only after it had its chance to arrive.
        player->run_callbacks();
        if (c.join) {
            ASSERT_EQ(app.joins.size(), 1u) << c.text;
            EXPECT_EQ(app.joins[0], c.join);
        } else {
            EXPECT_TRUE(app.joins.empty()) << c.text;
        }
    }
}

}  // namespace
