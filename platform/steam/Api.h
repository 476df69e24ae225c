// The local platform ("Steam" of our own): the services the engine's Steam
// support calls, for the processes of one user on one machine, without a
// daemon. Every instance publishes itself in the user's registry folder
// (Registry.h) and talks to the others over UDP on 127.0.0.1
// (Networking.h); every datagram and session ticket carries a tag made with
// the user's secret, so other users' processes can neither read nor forge
// them.
//
// An instance is one user (an individual id, the persona name, every other
// local user as a friend) and optionally one game server (its own id and
// endpoint). Events go to the client side or the game-server side and are
// delivered only inside run_callbacks or run_game_server_callbacks, on the
// calling thread. Nothing here takes a lock: one thread drives an instance.
//
// start_from_environment answers null unless ORVUM_STEAM is "local": with the
// null back end every service is absent and the engine runs without Steam.
#pragma once

#include "steam/Callbacks.h"
#include "steam/Networking.h"
#include "steam/Registry.h"
#include "steam/SteamId.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace OrvSteam {

// Our own application id; ORVUM_STEAM_APP_ID replaces it.
constexpr std::uint32_t kDefaultAppId = 417100;

struct Options {
    std::string registry_folder;  // "" = the per-user default
    std::string persona_name;     // "" = the login name
    std::uint32_t app_id = kDefaultAppId;
};

// One key/value filter of the server browser.
struct KeyValuePair {
    char key[256] = {};
    char value[256] = {};
};

// One server-browser entry.
struct ServerDetails {
    std::uint32_t app_id = 0;
    std::string name;
    std::string map;
    std::string game_dir;
    int players = 0;
    int max_players = 0;
    int bots = 0;
    bool password = false;
    int ping = 0;
    std::uint32_t ip = 0;
    std::uint16_t connection_port = 0;
    std::uint16_t query_port = 0;
    std::uint64_t steam_id = 0;
};

using ServerListRequest = std::uint32_t;  // 0 = none

// The receiver of a server-browser request's answers.
class ServerListResponse {
public:
    virtual void server_responded(ServerListRequest request, int index) = 0;
    virtual void server_failed(ServerListRequest request, int index) = 0;
    virtual void refresh_complete(ServerListRequest request, int result) = 0;

protected:
    ~ServerListResponse() = default;
};

class Api;

// Begin-authentication results.
constexpr int kBeginAuthOk = 0;
constexpr int kBeginAuthInvalidTicket = 1;
constexpr int kBeginAuthDuplicate = 2;
constexpr int kAuthResponseOk = 0;
constexpr int kAuthResponseRefused = 2;
constexpr std::size_t kTicketBytes = 32;

class GameServer {
public:
    GameServer(Api& owner, const ServerRecord& settings);

    void set_dedicated(bool dedicated);
    void set_mod_dir(const std::string& text);
    void set_product(const std::string& text);
    void set_game_description(const std::string& text);
    // Logged on at the next game-server callback run (event 101).
    void log_on_anonymous();
    void log_off();
    bool logged_on() const { return record.logged_on; }
    void enable_heartbeats(bool on) { heartbeats = on; }
    bool heartbeats_enabled() const { return heartbeats; }
    void set_max_players(int count);
    void set_password_protected(bool password);
    void set_server_name(const std::string& text);
    void set_bot_count(int count);
    void set_map_name(const std::string& text);
    void set_key_value(const std::string& key, const std::string& value);
    std::uint64_t steam_id() const { return record.id; }
    // The loopback address: no other machine takes part.
    std::uint32_t public_ip() const { return 0x7F000001; }
    // kBeginAuthOk, kBeginAuthInvalidTicket or kBeginAuthDuplicate; after
    // OK the ticket's verdict follows as event 143 on the game-server side.
    int begin_auth_session(const void* ticket, int length, std::uint64_t steam_id);
    void end_auth_session(std::uint64_t steam_id);

    Networking* networking() { return endpoint.get(); }
    const ServerRecord& settings() const { return record; }

private:
    friend class Api;
    Api& api;
    ServerRecord record;
    bool heartbeats = false;
    std::set<std::uint64_t> sessions;
    std::unique_ptr<Networking> endpoint;
};

class Api final : public NetworkingHost {
public:
    // The local back end with these options (never null).
    static std::shared_ptr<Api> start(const Options& options);
    // Null unless ORVUM_STEAM is "local"; ORVUM_STEAM_NAME and
    // ORVUM_STEAM_APP_ID give the persona name and the application id.
    static std::shared_ptr<Api> start_from_environment();
    // Runs the client-side callbacks of every live instance of the process.
    static void run_all_callbacks();

    explicit Api(const Options& options);
    ~Api();
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;

    // Ends the user side (its endpoint, lobbies and entry); a game server
    // lives on until game_server_shutdown.
    void shutdown();
    bool is_running() const { return running; }

    // --- callbacks ---
    int register_callback(int id, bool game_server_side, std::function<void(const CallbackEvent&)> handler);
    void unregister_callback(int token);
    void run_callbacks();
    void run_game_server_callbacks();

    // --- user ---
    // Logged on whenever the registry folder is usable.
    bool logged_on() const { return running && registry.is_open(); }
    std::uint64_t steam_id() const { return user_id; }
    // Writes a ticket of kTicketBytes; 0 when the buffer is too small.
    std::uint32_t auth_session_ticket(void* buffer, int capacity, std::uint32_t* length);
    void advertise_game(std::uint64_t server, std::uint32_t ip, std::uint16_t port);

    // --- friends ---
    std::string persona_name() const { return persona; }
    bool set_rich_presence(const std::string& key, const std::string& value);
    std::string friend_rich_presence(std::uint64_t friend_id, const std::string& key);

    // --- matchmaking ---
    void join_lobby(std::uint64_t lobby);
    void leave_lobby(std::uint64_t lobby);
    void create_lobby(int type, int max_members);
    void add_lobby_distance_filter(int filter) { distance_filter = filter; }
    void request_lobby_list();
    std::uint64_t lobby_by_index(int index) const;
    std::string lobby_data(std::uint64_t lobby, const std::string& key);
    bool set_lobby_data(std::uint64_t lobby, const std::string& key, const std::string& value);
    int lobby_member_count(std::uint64_t lobby);
    bool lobby_game_server(std::uint64_t lobby, std::uint32_t* ip, std::uint16_t* port, std::uint64_t* server);
    void set_lobby_game_server(std::uint64_t lobby, std::uint32_t ip, std::uint16_t port, std::uint64_t server);
    bool set_lobby_type(std::uint64_t lobby, int type);
    bool is_lobby_member(std::uint64_t lobby) const;

    // --- server browser ---
    ServerListRequest request_friends_servers(std::uint32_t app, const KeyValuePair* filters, int count,
                                              ServerListResponse* response);
    ServerListRequest request_lan_servers(std::uint32_t app, ServerListResponse* response);
    // Null for an unknown request or index.
    const ServerDetails* server_details(ServerListRequest request, int index) const;
    void release_request(ServerListRequest request);

    // --- utils ---
    std::uint32_t app_id() const { return app; }

    // --- networking ---
    // Null while the user side is down or the registry unusable.
    Networking* networking() { return running ? user_endpoint.get() : nullptr; }

    // --- game server ---
    bool game_server_init(std::uint32_t ip, std::uint16_t steam_port, std::uint16_t game_port, std::uint16_t query_port,
                          int mode, const std::string& version);
    GameServer* game_server() { return server.get(); }
    Networking* game_server_networking() { return server ? server->networking() : nullptr; }
    void game_server_shutdown();

    // --- tests ---
    Controls& controls() override { return test_controls; }
    // A friend chose "join" in the friends list: event 337 with that
    // friend's "connect" rich presence.
    void request_join_through_friend(std::uint64_t friend_id);
    const std::string& registry_folder() const { return registry.folder(); }

    // --- NetworkingHost ---
    std::uint16_t resolve_port(std::uint64_t id) override;
    void post_event(const CallbackEvent& event, bool game_server_side) override;
    const Secret& secret() const override { return registry.secret(); }

    // Rewrites this instance's registry entry.
    void publish();

private:
    struct Handler {
        int token;
        int id;
        bool game_server_side;
        std::function<void(const CallbackEvent&)> function;
    };
    struct BrowserRequest {
        ServerListRequest handle = 0;
        ServerListResponse* response = nullptr;
        std::vector<ServerDetails> entries;
        std::size_t next = 0;
        bool complete = false;
    };

    void dispatch(std::deque<CallbackEvent>& queue, bool game_server_side);
    void step_browser_requests();
    ServerListRequest start_browser_request(const KeyValuePair* filters, int count, ServerListResponse* response);
    LobbyRecord* own_lobby(std::uint64_t lobby);
    const LobbyRecord* find_lobby(const std::vector<ProcessEntry>& entries, std::uint64_t lobby) const;
    std::uint64_t ticket_tag(const std::uint8_t* issuer_and_nonce) const;

    friend class GameServer;
    Registry registry;
    std::string entry_name;
    std::uint64_t user_id = 0;
    std::string persona;
    std::uint32_t app = kDefaultAppId;
    bool running = true;
    Controls test_controls;
    std::unique_ptr<Networking> user_endpoint;
    std::unique_ptr<GameServer> server;
    std::map<std::string, std::string> rich_presence;
    std::vector<std::uint64_t> member_of;
    std::vector<LobbyRecord> lobbies;
    std::vector<std::uint64_t> lobby_results;
    int distance_filter = 0;
    std::vector<Handler> handlers;
    int next_token = 1;
    std::deque<CallbackEvent> client_events;
    std::deque<CallbackEvent> server_events;
    std::vector<BrowserRequest> requests;
    ServerListRequest next_request = 1;
    std::uint32_t next_ticket = 1;
};

}  // namespace OrvSteam
