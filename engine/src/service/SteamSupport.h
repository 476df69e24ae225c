// SdkSupport over the platform stand-in (platform/steam). With the null
// back end (ORVUM_STEAM unset or "off") the platform never starts: the
// support exists, answers "{steam not loaded}" and false and does nothing,
// and the game runs on over TCP; with `required` true the process ends with
// the "Fatal Error" message box and exit code 5 (6 for a user who is not
// logged on). With ORVUM_STEAM=local it drives the local platform: the
// client side of the peer-to-peer exchange in `update` (pings once a
// second, the read loop), the game server after `host`, launch options,
// lobbies and the server browser. Main thread only: the platform's events
// arrive inside run_callbacks and inside update.
#pragma once

#include "core/PeriodTimer.h"
#include "service/SdkSupport.h"
#include "steam/Api.h"

#include <memory>

class SteamChannel;
namespace SteamService {
class Server;
}

class SteamSupport final : public SdkSupport, public OrvSteam::ServerListResponse {
public:
    // The platform chosen by the environment.
    SteamSupport(SdkSupport::Callbacks* callbacks, bool required);
    // This platform instance (null = none), for tests with several users.
    SteamSupport(SdkSupport::Callbacks* callbacks, bool required, std::shared_ptr<OrvSteam::Api> api);
    ~SteamSupport() override;

    void parse_launch_options(const std::vector<std::string>& arguments) override;
    void shutdown() override;
    void update() override;
    std::string get_player_name() override;
    bool is_logged_on() override;
    void host() override;
    void publish_lobby(const ServerInfo& info) override;
    void request_server_list(const std::string& kind) override;
    bool send_connect_request(std::uint64_t steam_id) override;

    // Runs the platform's client-side callbacks of this process (the client
    // once per frame, the server at the start of each step).
    static void run_callbacks();

    // --- server browser answers ---
    void server_responded(OrvSteam::ServerListRequest request, int index) override;
    void server_failed(OrvSteam::ServerListRequest request, int index) override;
    void refresh_complete(OrvSteam::ServerListRequest request, int result) override;

    bool is_loaded() const { return api && api->is_running(); }
    const std::vector<std::string>& launch_arguments() const { return arguments; }
    OrvSteam::Api* platform() const { return api.get(); }
    SteamChannel* current_channel() const { return channel.get(); }
    SteamService::Server* game_server() const { return server.get(); }
    OrvSteam::ServerListRequest browser_request() const { return request; }

    // One packet of the client side's read loop.
    void handle_client_packet(std::uint64_t sender, const std::uint8_t* bytes, std::uint32_t length);

private:
    void start(bool required);
    void client_update();
    void release_channel();
    void on_lobby_match_list(int count);
    void on_rich_presence_join(const std::string& connect);

    std::shared_ptr<OrvSteam::Api> api;
    std::vector<int> registrations;
    SdkSupport::Callbacks* const callbacks;
    std::shared_ptr<SteamService::Server> server;
    std::shared_ptr<SteamChannel> channel;
    std::vector<std::string> arguments;
    OrvEngine::PeriodTimer ping_timer{1};
    OrvSteam::ServerListRequest request = 0;
    // The game server whose connect info this client waits for (0 = none).
    std::uint64_t awaited_server = 0;
};
