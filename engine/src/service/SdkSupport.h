// The engine's interface to the platform SDK (Steam): start-up and shutdown,
// the per-step update, launch options, the player's name, lobbies and the
// server list. SdkSupport::Callbacks carries the platform's events to the
// application. The only implementation is SteamSupport.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One peer-to-peer connection of the platform; owned by the support.
class SdkChannel;

class SdkSupport {
public:
    // One listed or published game.
    struct ServerInfo {
        std::string server_name;
        std::string level;
        std::string map_name;
        std::int32_t players = 0;
        std::int32_t max_players = 0;
        bool password = false;
        std::int32_t ping = -1;  // milliseconds; -1 when not measured
        bool is_public = false;
        std::int32_t round_timer = 0;
        std::string connect;  // the game server's 64-bit id in decimal
    };

    // Events of the platform, implemented by each program's Runner.
    class Callbacks {
    public:
        virtual void on_request_lobby_join(const std::string& lobby, int value) = 0;
        virtual void on_request_steam_server_join(const std::string& connect) = 0;
        virtual void on_channel_failed(const std::string& reason) = 0;
        virtual void on_channel_opened(SdkChannel* channel) = 0;
        virtual void reserved(std::uintptr_t value) = 0;  // never fired
        virtual void on_game_server_ready(std::uint64_t steam_id) = 0;
        virtual void on_server_listed(const ServerInfo& entry) = 0;

    protected:
        ~Callbacks() = default;
    };

    virtual ~SdkSupport() = default;
    // Keeps the arguments and acts on "+connect_lobby" and "+connect_server".
    virtual void parse_launch_options(const std::vector<std::string>& arguments) = 0;
    virtual void shutdown() = 0;
    // One engine step of platform work.
    virtual void update() = 0;
    // The persona name, or "{steam not loaded}".
    virtual std::string get_player_name() = 0;
    virtual bool is_logged_on() = 0;
    virtual void host() = 0;
    virtual void publish_lobby(const ServerInfo& info) = 0;
    // "internet", "friends" or "lan".
    virtual void request_server_list(const std::string& kind) = 0;
    // Asks that game server for a connection (the 4-byte connect request,
    // reliable); its connect info is accepted only while awaited. False
    // when the request cannot be sent.
    virtual bool send_connect_request(std::uint64_t steam_id) = 0;
};
