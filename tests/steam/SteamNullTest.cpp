/*
 * Checks SteamSupport where the platform is not loaded. With the second constructor argument
 * false, calls go through, give plain defaults, print nothing and raise no event; with true,
 * construction ends the process.
 */
#include "ReportCapture.h"
#include "service/SteamSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Every callback adds to one counter, so a single comparison with 0 covers them all.
struct Runner : SdkSupport::Callbacks {
    void on_request_lobby_join(const std::string&, int) override { ++events; }
    void on_request_steam_server_join(const std::string&) override { ++events; }
    void on_channel_failed(const std::string&) override { ++events; }
    void on_channel_opened(SdkChannel*) override { ++events; }
    void reserved(std::uintptr_t) override { ++events; }
    void on_game_server_ready(std::uint64_t) override { ++events; }
    void on_server_listed(const SdkSupport::ServerInfo&) override { ++events; }
    int events = 0;
};

TEST(SteamSupport, WithoutSteamTheGameGoesOnSilently) {
    Runner runner;
    OrvTestSupport::ReportCapture reports;
    std::shared_ptr<SdkSupport> steam = std::make_shared<SteamSupport>(&runner, false);
    steam->parse_launch_options({"/opt/game/Client", "+connect_server", "90071992547409921"});
    steam->update();
    SdkSupport::ServerInfo info;
    info.server_name = "lan game";
    steam->publish_lobby(info);  // before host: nothing
    steam->host();
    steam->request_server_list("lan");
    SteamSupport::run_callbacks();
    EXPECT_EQ(steam->get_player_name(), "{steam not loaded}");
    EXPECT_FALSE(steam->is_logged_on());
    EXPECT_FALSE(steam->send_connect_request(5));
    steam->shutdown();
    EXPECT_EQ(reports.take(), "");
    EXPECT_EQ(reports.take_errors(), "");
    EXPECT_EQ(runner.events, 0);
    auto* support = static_cast<SteamSupport*>(steam.get());
    EXPECT_FALSE(support->is_loaded());
    // The arguments are kept, program path included, although the connect option raised no join
    // event.
    EXPECT_EQ(support->launch_arguments().size(), 3u);
}

TEST(SteamSupportDeathTest, RequiredSteamThatIsMissingEndsTheProcessWithCode5) {
    // The threadsafe style starts the test program anew for the child instead of only forking, so
    // threads of the parent cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Runner runner;
    // The constructor runs in the child process; the text is matched against what the child writes
    // to standard error.
    EXPECT_EXIT({ SteamSupport steam(&runner, true); }, ::testing::ExitedWithCode(5),
                "Fatal Error: Steam must be running to play this game.");
}

}  // namespace
