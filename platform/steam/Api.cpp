#include "steam/Api.h"
#include "steam/LittleEndian.h"

#include <pwd.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace OrvSteam {

namespace {

std::vector<Api*>& live_instances() {
    static std::vector<Api*> instances;
    return instances;
}

std::uint32_t random_account() {
    std::uint32_t account = 0;
    while (account == 0)
        if (!random_bytes(reinterpret_cast<std::uint8_t*>(&account), sizeof(account)))
            return 0;
    return account;
}

std::string login_name() {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    const char* user = std::getenv("USER");
    return user ? user : "player";
}

std::string bounded_text(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

void put64(std::uint8_t* out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// --- game server ---

GameServer::GameServer(Api& owner, const ServerRecord& settings) : api(owner), record(settings) {}

void GameServer::set_dedicated(bool dedicated) {
    record.dedicated = dedicated;
    api.publish();
}

void GameServer::set_mod_dir(const std::string& text) {
    record.mod_dir = text;
    api.publish();
}

void GameServer::set_product(const std::string& text) {
    record.product = text;
    api.publish();
}

void GameServer::set_game_description(const std::string& text) {
    record.description = text;
    api.publish();
}

void GameServer::log_on_anonymous() {
    if (!api.registry.is_open() || !endpoint) {
        CallbackEvent failure;
        failure.id = CallbackId::server_connect_failure;
        api.post_event(failure, true);
        return;
    }
    record.logged_on = true;
    api.publish();
    CallbackEvent event;
    event.id = CallbackId::servers_connected;
    api.post_event(event, true);
}

void GameServer::log_off() {
    if (!record.logged_on)
        return;
    record.logged_on = false;
    api.publish();
    CallbackEvent event;
    event.id = CallbackId::servers_disconnected;
    api.post_event(event, true);
}

void GameServer::set_max_players(int count) {
    record.max_players = count;
    api.publish();
}

void GameServer::set_password_protected(bool password) {
    record.password = password;
    api.publish();
}

void GameServer::set_server_name(const std::string& text) {
    record.name = text;
    api.publish();
}

void GameServer::set_bot_count(int count) {
    record.bots = count;
    api.publish();
}

void GameServer::set_map_name(const std::string& text) {
    record.map = text;
    api.publish();
}

void GameServer::set_key_value(const std::string& key, const std::string& value) {
    record.key_values[key] = value;
    api.publish();
}

int GameServer::begin_auth_session(const void* ticket, int length, std::uint64_t owner) {
    if (sessions.count(owner))
        return kBeginAuthDuplicate;
    const auto* bytes = static_cast<const std::uint8_t*>(ticket);
    if (!bytes || length != static_cast<int>(kTicketBytes) || get64(bytes) != owner || !is_individual_account(owner) ||
        get64(bytes + 24) != api.ticket_tag(bytes))
        return kBeginAuthInvalidTicket;
    sessions.insert(owner);
    record.players = static_cast<int>(sessions.size());
    api.publish();
    CallbackEvent event;
    event.id = CallbackId::validate_auth_ticket;
    event.steam_id = owner;
    event.other_id = owner;
    event.result = api.test_controls.refuse_tickets ? kAuthResponseRefused : kAuthResponseOk;
    api.post_event(event, true);
    return kBeginAuthOk;
}

void GameServer::end_auth_session(std::uint64_t owner) {
    if (sessions.erase(owner)) {
        record.players = static_cast<int>(sessions.size());
        api.publish();
    }
}

// --- instance ---

std::shared_ptr<Api> Api::start(const Options& options) { return std::make_shared<Api>(options); }

std::shared_ptr<Api> Api::start_from_environment() {
    const char* mode = std::getenv("ORVUM_STEAM");
    if (!mode || std::strcmp(mode, "local") != 0)
        return nullptr;
    Options options;
    if (const char* name = std::getenv("ORVUM_STEAM_NAME"))
        options.persona_name = name;
    if (const char* id = std::getenv("ORVUM_STEAM_APP_ID")) {
        char* end = nullptr;
        unsigned long value = std::strtoul(id, &end, 10);
        if (end && *end == 0 && value > 0 && value <= 0xFFFFFFFFul)
            options.app_id = static_cast<std::uint32_t>(value);
    }
    return start(options);
}

void Api::run_all_callbacks() {
    std::vector<Api*> instances = live_instances();
    for (Api* api : instances)
        if (std::find(live_instances().begin(), live_instances().end(), api) != live_instances().end())
            api->run_callbacks();
}

Api::Api(const Options& options) : app(options.app_id) {
    static unsigned counter = 0;
    entry_name = std::to_string(getpid()) + "-" + std::to_string(++counter);
    persona = options.persona_name.empty() ? login_name() : options.persona_name;
    user_id = make_id(AccountKind::individual, random_account());
    registry.open(options.registry_folder.empty() ? Registry::default_folder() : options.registry_folder);
    if (registry.is_open()) {
        user_endpoint = std::make_unique<Networking>(*this, user_id, false);
        if (!user_endpoint->open())
            user_endpoint.reset();
    }
    live_instances().push_back(this);
    publish();
}

Api::~Api() {
    game_server_shutdown();
    shutdown();
    registry.remove(entry_name);
    auto& instances = live_instances();
    instances.erase(std::remove(instances.begin(), instances.end(), this), instances.end());
}

void Api::shutdown() {
    if (!running)
        return;
    running = false;
    user_endpoint.reset();
    lobbies.clear();
    member_of.clear();
    rich_presence.clear();
    requests.clear();
    client_events.clear();
    if (server)
        publish();
    else
        registry.remove(entry_name);
}

void Api::publish() {
    if (!registry.is_open() || (!running && !server))
        return;
    ProcessEntry entry;
    entry.pid = static_cast<int>(getpid());
    entry.user_id = user_id;
    entry.user_port = running && user_endpoint ? user_endpoint->port() : 0;
    entry.app_id = app;
    entry.name = persona;
    entry.rich_presence = rich_presence;
    entry.member_of = member_of;
    entry.lobbies = lobbies;
    if (server) {
        entry.server = server->record;
        entry.server->port = server->endpoint ? server->endpoint->port() : 0;
    }
    registry.publish(entry_name, entry);
}

// --- callbacks ---

int Api::register_callback(int id, bool game_server_side, std::function<void(const CallbackEvent&)> handler) {
    int token = next_token++;
    handlers.push_back(Handler{token, id, game_server_side, std::move(handler)});
    return token;
}

void Api::unregister_callback(int token) {
    handlers.erase(std::remove_if(handlers.begin(), handlers.end(), [&](const Handler& h) { return h.token == token; }),
                   handlers.end());
}

void Api::dispatch(std::deque<CallbackEvent>& queue, bool game_server_side) {
    // Events raised by the handlers wait for the next run.
    std::deque<CallbackEvent> events;
    events.swap(queue);
    for (const CallbackEvent& event : events) {
        std::vector<int> tokens;
        for (const Handler& h : handlers)
            if (h.id == event.id && h.game_server_side == game_server_side)
                tokens.push_back(h.token);
        for (int token : tokens) {
            auto it =
                std::find_if(handlers.begin(), handlers.end(), [&](const Handler& h) { return h.token == token; });
            if (it == handlers.end())
                continue;
            std::function<void(const CallbackEvent&)> function = it->function;
            function(event);
        }
    }
}

void Api::run_callbacks() {
    if (!running)
        return;
    if (user_endpoint)
        user_endpoint->pump();
    step_browser_requests();
    dispatch(client_events, false);
}

void Api::run_game_server_callbacks() {
    if (!server)
        return;
    if (server->endpoint)
        server->endpoint->pump();
    dispatch(server_events, true);
}

void Api::post_event(const CallbackEvent& event, bool game_server_side) {
    if (game_server_side)
        server_events.push_back(event);
    else if (running)
        client_events.push_back(event);
}

std::uint16_t Api::resolve_port(std::uint64_t id) {
    if (!is_valid_id(id))
        return 0;
    for (const ProcessEntry& entry : registry.read_all()) {
        if (entry.user_id == id)
            return entry.user_port;
        if (entry.server && entry.server->id == id)
            return entry.server->port;
    }
    return 0;
}

// --- user and friends ---

std::uint64_t Api::ticket_tag(const std::uint8_t* issuer_and_nonce) const {
    std::uint8_t message[12 + 24];
    std::memcpy(message, "orvum-ticket", 12);
    std::memcpy(message + 12, issuer_and_nonce, 24);
    return make_tag(registry.secret(), message, sizeof(message));
}

std::uint32_t Api::auth_session_ticket(void* buffer, int capacity, std::uint32_t* length) {
    if (!running || !registry.is_open() || !buffer || capacity < static_cast<int>(kTicketBytes))
        return 0;
    std::uint8_t ticket[kTicketBytes];
    put64(ticket, user_id);
    if (!random_bytes(ticket + 8, 16))
        return 0;
    put64(ticket + 24, ticket_tag(ticket));
    std::memcpy(buffer, ticket, sizeof(ticket));
    if (length)
        *length = kTicketBytes;
    return next_ticket++;
}

void Api::advertise_game(std::uint64_t, std::uint32_t, std::uint16_t) {}

bool Api::set_rich_presence(const std::string& key, const std::string& value) {
    if (!running)
        return false;
    if (value.empty())
        rich_presence.erase(key);
    else
        rich_presence[key] = value;
    publish();
    return true;
}

std::string Api::friend_rich_presence(std::uint64_t friend_id, const std::string& key) {
    for (const ProcessEntry& entry : registry.read_all())
        if (entry.user_id == friend_id) {
            auto it = entry.rich_presence.find(key);
            return it == entry.rich_presence.end() ? std::string() : it->second;
        }
    return {};
}

void Api::request_join_through_friend(std::uint64_t friend_id) {
    CallbackEvent event;
    event.id = CallbackId::rich_presence_join_requested;
    event.steam_id = friend_id;
    event.text = friend_rich_presence(friend_id, "connect");
    post_event(event, false);
}

// --- matchmaking ---

LobbyRecord* Api::own_lobby(std::uint64_t lobby) {
    for (LobbyRecord& record : lobbies)
        if (record.id == lobby)
            return &record;
    return nullptr;
}

const LobbyRecord* Api::find_lobby(const std::vector<ProcessEntry>& entries, std::uint64_t lobby) const {
    for (const ProcessEntry& entry : entries)
        for (const LobbyRecord& record : entry.lobbies)
            if (record.id == lobby)
                return &record;
    return nullptr;
}

bool Api::is_lobby_member(std::uint64_t lobby) const {
    return std::find(member_of.begin(), member_of.end(), lobby) != member_of.end();
}

void Api::join_lobby(std::uint64_t lobby) {
    if (!running)
        return;
    CallbackEvent event;
    event.id = CallbackId::lobby_enter;
    event.steam_id = lobby;
    event.result = 2;
    if (is_valid_id(lobby) && (own_lobby(lobby) || find_lobby(registry.read_all(), lobby))) {
        if (!is_lobby_member(lobby)) {
            member_of.push_back(lobby);
            publish();
        }
        event.result = 1;
    }
    post_event(event, false);
}

void Api::leave_lobby(std::uint64_t lobby) {
    auto it = std::find(member_of.begin(), member_of.end(), lobby);
    if (it == member_of.end())
        return;
    member_of.erase(it);
    publish();
}

void Api::create_lobby(int type, int max_members) {
    if (!running)
        return;
    CallbackEvent event;
    event.id = CallbackId::lobby_created;
    if (test_controls.fail_lobby_creation || !registry.is_open()) {
        event.result = 2;
    } else {
        LobbyRecord record;
        record.id = make_id(AccountKind::lobby, random_account());
        record.type = type;
        record.max_members = max_members;
        lobbies.push_back(record);
        member_of.push_back(record.id);
        publish();
        event.steam_id = record.id;
        event.result = 1;
    }
    post_event(event, false);
}

void Api::request_lobby_list() {
    if (!running)
        return;
    lobby_results.clear();
    std::vector<ProcessEntry> entries = registry.read_all();
    for (const ProcessEntry& entry : entries) {
        if (entry.app_id != app)
            continue;
        for (const LobbyRecord& record : entry.lobbies) {
            if (record.type != 2)
                continue;
            bool has_member = false;
            for (const ProcessEntry& other : entries)
                has_member = has_member || std::find(other.member_of.begin(), other.member_of.end(), record.id) !=
                                               other.member_of.end();
            if (has_member)
                lobby_results.push_back(record.id);
        }
    }
    CallbackEvent event;
    event.id = CallbackId::lobby_match_list;
    event.result = static_cast<int>(lobby_results.size());
    post_event(event, false);
}

std::uint64_t Api::lobby_by_index(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < lobby_results.size() ? lobby_results[index] : 0;
}

std::string Api::lobby_data(std::uint64_t lobby, const std::string& key) {
    const LobbyRecord* record = own_lobby(lobby);
    std::vector<ProcessEntry> entries;
    if (!record) {
        entries = registry.read_all();
        record = find_lobby(entries, lobby);
    }
    if (!record)
        return {};
    auto it = record->data.find(key);
    return it == record->data.end() ? std::string() : it->second;
}

bool Api::set_lobby_data(std::uint64_t lobby, const std::string& key, const std::string& value) {
    LobbyRecord* record = running ? own_lobby(lobby) : nullptr;
    if (!record)
        return false;
    record->data[key] = value;
    publish();
    return true;
}

int Api::lobby_member_count(std::uint64_t lobby) {
    int count = 0;
    for (const ProcessEntry& entry : registry.read_all())
        count += static_cast<int>(std::count(entry.member_of.begin(), entry.member_of.end(), lobby) > 0);
    return count;
}

bool Api::lobby_game_server(std::uint64_t lobby, std::uint32_t* ip, std::uint16_t* port, std::uint64_t* server_id) {
    const LobbyRecord* record = own_lobby(lobby);
    std::vector<ProcessEntry> entries;
    if (!record) {
        entries = registry.read_all();
        record = find_lobby(entries, lobby);
    }
    if (!record || (record->server_id == 0 && record->server_ip == 0))
        return false;
    if (ip)
        *ip = record->server_ip;
    if (port)
        *port = record->server_port;
    if (server_id)
        *server_id = record->server_id;
    return true;
}

void Api::set_lobby_game_server(std::uint64_t lobby, std::uint32_t ip, std::uint16_t port, std::uint64_t server_id) {
    LobbyRecord* record = running ? own_lobby(lobby) : nullptr;
    if (!record)
        return;
    record->server_ip = ip;
    record->server_port = port;
    record->server_id = server_id;
    publish();
}

bool Api::set_lobby_type(std::uint64_t lobby, int type) {
    LobbyRecord* record = running ? own_lobby(lobby) : nullptr;
    if (!record)
        return false;
    record->type = type;
    publish();
    return true;
}

// --- server browser ---

ServerListRequest Api::start_browser_request(const KeyValuePair* filters, int count, ServerListResponse* response) {
    if (!running || !response)
        return 0;
    std::string game_dir;
    bool filtered = false;
    for (int i = 0; filters && i < count; ++i)
        if (bounded_text(filters[i].key, sizeof(filters[i].key)) == "gamedir") {
            game_dir = bounded_text(filters[i].value, sizeof(filters[i].value));
            filtered = true;
        }
    BrowserRequest request;
    request.handle = next_request++;
    request.response = response;
    for (const ProcessEntry& entry : registry.read_all()) {
        if (!entry.server || !entry.server->logged_on || (filtered && entry.server->mod_dir != game_dir))
            continue;
        const ServerRecord& s = *entry.server;
        ServerDetails details;
        details.app_id = entry.app_id;
        details.name = s.name;
        details.map = s.map;
        details.game_dir = s.mod_dir;
        details.players = s.players;
        details.max_players = s.max_players;
        details.bots = s.bots;
        details.password = s.password;
        details.ip = 0x7F000001;
        details.connection_port = s.game_port;
        details.query_port = s.query_port;
        details.steam_id = s.id;
        request.entries.push_back(details);
    }
    requests.push_back(std::move(request));
    return requests.back().handle;
}

ServerListRequest Api::request_friends_servers(std::uint32_t, const KeyValuePair* filters, int count,
                                               ServerListResponse* response) {
    return start_browser_request(filters, count, response);
}

ServerListRequest Api::request_lan_servers(std::uint32_t, ServerListResponse* response) {
    return start_browser_request(nullptr, 0, response);
}

const ServerDetails* Api::server_details(ServerListRequest request, int index) const {
    for (const BrowserRequest& r : requests)
        if (r.handle == request)
            return index >= 0 && static_cast<std::size_t>(index) < r.entries.size() ? &r.entries[index] : nullptr;
    return nullptr;
}

void Api::release_request(ServerListRequest request) {
    requests.erase(
        std::remove_if(requests.begin(), requests.end(), [&](const BrowserRequest& r) { return r.handle == request; }),
        requests.end());
}

// One answer per request and run, as a real browser's answers trickle in.
void Api::step_browser_requests() {
    std::vector<ServerListRequest> handles;
    for (const BrowserRequest& r : requests)
        if (!r.complete)
            handles.push_back(r.handle);
    for (ServerListRequest handle : handles) {
        auto it =
            std::find_if(requests.begin(), requests.end(), [&](const BrowserRequest& r) { return r.handle == handle; });
        if (it == requests.end())
            continue;
        ServerListResponse* response = it->response;
        if (it->next < it->entries.size()) {
            int index = static_cast<int>(it->next++);
            response->server_responded(handle, index);
        } else {
            it->complete = true;
            response->refresh_complete(handle, 0);
        }
    }
}

// --- game server ---

bool Api::game_server_init(std::uint32_t ip, std::uint16_t, std::uint16_t game_port, std::uint16_t query_port, int,
                           const std::string& version) {
    if (server || !registry.is_open())
        return false;
    ServerRecord record;
    record.id = make_id(AccountKind::game_server, random_account());
    record.ip = ip;
    record.game_port = game_port;
    record.query_port = query_port;
    record.version = version;
    auto created = std::make_unique<GameServer>(*this, record);
    created->endpoint = std::make_unique<Networking>(*this, record.id, true);
    if (!created->endpoint->open())
        return false;
    server = std::move(created);
    publish();
    return true;
}

void Api::game_server_shutdown() {
    if (!server)
        return;
    server.reset();
    server_events.clear();
    if (running)
        publish();
    else
        registry.remove(entry_name);
}

}  // namespace OrvSteam
