/*
 * Connects the application to the platform, as a client and as the host of a game server. update()
 * drives both: client_update pings and reads packets for the client, Server::receive() does the
 * server's share. A client joins by send_connect_request, which records the server asked in
 * awaited_server; that server's connect info is answered with an auth ticket, and only then is the
 * channel created and handed to the application. Server searches end in on_server_listed, whether
 * the entries come from lobbies or from a server list.
 */
#include "service/SteamSupport.h"

#include "os/Os.h"
#include "service/SteamChannel.h"
#include "service/SteamGameServer.h"
#include "service/SteamMessages.h"
#include "service/SteamOutput.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// Stands in for the debugger output: seen only under a debugger, so dropped.
void debugger_output(const char*) {}

// A decimal number of the whole text; 0 for anything else.
int whole_number(const std::string& text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "12a" would pass as 12 without the
    // end check. Empty text and overflow are reported as errors.
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// Signs, blanks and numbers above 64 bits are refused, so the text can be passed on unchanged as
// an id.
bool is_decimal_id(const std::string& text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// Passing the limit takes a fifth due period without an answer, because the comparison is strict.
constexpr int kMissedLimit = 4;

}  // namespace

SteamSupport::SteamSupport(SdkSupport::Callbacks* owner, bool required)
    : api(OrvSteam::Api::start_from_environment()), callbacks(owner) {
    start(required);
}

SteamSupport::SteamSupport(SdkSupport::Callbacks* owner, bool required, std::shared_ptr<OrvSteam::Api> platform)
    : api(std::move(platform)), callbacks(owner) {
    start(required);
}

// Shared by both constructors, after api and callbacks are set. When the platform is not required,
// a missing api leaves the object in place, and methods such as update() and
// send_connect_request() then do nothing or report failure.
void SteamSupport::start(bool required) {
    using namespace OrvSteam;
    if (api) {
        // Each token is kept so the destructor can unregister its handler; several of them capture
        // this.
        auto add = [&](int id, auto handler) { registrations.push_back(api->register_callback(id, false, handler)); };
        add(CallbackId::lobby_join_requested,
            [](const CallbackEvent& e) { steam_line("join lobby: " + std::to_string(e.steam_id)); });
        add(CallbackId::lobby_enter, [](const CallbackEvent&) { steam_line("GOT CONNECTED TO LOBBY"); });
        add(CallbackId::lobby_match_list, [this](const CallbackEvent& e) { on_lobby_match_list(e.result); });
        add(CallbackId::rich_presence_join_requested,
            [this](const CallbackEvent& e) { on_rich_presence_join(e.text); });
        add(CallbackId::server_connect_failure, [](const CallbackEvent&) {});
        add(CallbackId::servers_disconnected, [](const CallbackEvent&) {});
        add(CallbackId::validate_auth_ticket, [](const CallbackEvent&) { steam_line("got auth ticket"); });
        // A session request opens no channel here: channels come from the
        // connect info of the game server this client asked.
        add(CallbackId::p2p_session_request, [this](const CallbackEvent& e) {
            // Accepting only lets packets arrive; handle_client_packet still decides by sender
            // what counts.
            if (Networking* net = api->networking())
                net->accept_p2p_session_with_user(e.steam_id);
            steam_line("SessionAccept: " + std::to_string(e.steam_id));
        });
        add(CallbackId::p2p_session_connect_fail, [this](const CallbackEvent& e) {
            steam_line("SessionConnectFail: " + std::to_string(e.result));
            callbacks->on_channel_failed("session connect failed");
        });
    }
    ping_timer = OrvEngine::PeriodTimer(1);
    if (!api) {
        debugger_output("SteamAPI_Init() failed\n");
        if (required)
            OrvOs::fatal("Fatal Error: Steam must be running to play this game.", 5);
        return;
    }
    // The warning hook writes to the debugger output: nothing to install.
    if (!api->logged_on() && required) {
        debugger_output("Steam user is not logged in\n");
        OrvOs::fatal("Fatal Error: Steam user must be logged in to play this game.", 6);
    }
}

// The channel and the server are released before this object's own callbacks are unregistered. The
// handlers capture this, so they must be gone before the members are destroyed.
SteamSupport::~SteamSupport() {
    arguments.clear();
    channel.reset();
    server.reset();
    if (api)
        for (int token : registrations)
            api->unregister_callback(token);
}

void SteamSupport::parse_launch_options(const std::vector<std::string>& list) {
    arguments = list;
    if (is_loaded()) {
        // Writing the bound as i + 1 < size leaves out an option without a value at the end, and
        // also works for an empty list, where size - 1 would wrap around.
        for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
            const std::string& next = arguments[i + 1];
            if (arguments[i] == "+connect_lobby") {
                // Text that is not a number gives 0 here.
                std::uint64_t lobby = std::strtoull(next.c_str(), nullptr, 10);
                OrvOs::message_box("lobby join", next);
                api->join_lobby(lobby);
            } else if (arguments[i] == "+connect_server") {
                callbacks->on_request_steam_server_join(next);
            }
        }
    }
    ping_timer = OrvEngine::PeriodTimer(1);
}

void SteamSupport::shutdown() {
    // Disconnecting comes before the shutdown because the channel works through the same api.
    if (channel)
        channel->disconnect();
    if (api)
        api->shutdown();
}

void SteamSupport::update() {
    if (!api)
        return;
    // The client half runs only while the process has no game server; once one exists, packets are
    // read by the server half instead.
    if (api->networking() && !api->game_server())
        client_update();
    if (server && api->game_server())
        server->receive();
}

// The member is emptied before the old channel is released. Releasing closes the receiver, and
// code called from there must find no current channel rather than one being destroyed.
void SteamSupport::release_channel() {
    std::shared_ptr<SteamChannel> old = std::move(channel);
    channel.reset();
    old.reset();
}

void SteamSupport::client_update() {
    OrvSteam::Networking* net = api->networking();
    if (ping_timer.is_due() && channel) {
        auto ping = SteamMessage::make_word(SteamMessage::kPing);
        // The server echoes this word, and the echo resets missed. Without echoes the count
        // reaches 5 on the fifth due period, and the channel is released.
        net->send_p2p_packet(channel->remote, ping.data(), 4, OrvSteam::SendType::unreliable, 0);
        if (++channel->missed > kMissedLimit)
            release_channel();
    }
    std::uint32_t size = 0;
    std::vector<std::uint8_t> buffer;
    // Networking is looked up on each round because a handled packet can run application code that
    // shuts it down.
    while ((net = api->networking()) && net->is_p2p_packet_available(&size, 0)) {
        buffer.resize(size);
        std::uint32_t length = 0;
        std::uint64_t sender = 0;
        if (!net->read_p2p_packet(buffer.data(), size, &length, &sender, 0))
            break;
        handle_client_packet(sender, buffer.data(), length);
    }
}

void SteamSupport::handle_client_packet(std::uint64_t sender, const std::uint8_t* bytes, std::uint32_t length) {
    using SteamMessage::ClientPacket;
    OrvSteam::Networking* net = api ? api->networking() : nullptr;
    if (!net)
        return;
    ClientPacket kind = SteamMessage::classify_client(bytes, length);
    if (kind == ClientPacket::ignored)
        return;
    // Connect info counts only from the game server asked, while its answer
    // is awaited; otherwise anybody could move this client elsewhere.
    if (kind == ClientPacket::connect_info && awaited_server != 0 && sender == awaited_server) {
        const SteamMessage::ConnectInfo info = SteamMessage::read_connect_info(bytes);
        // Cleared at once, so a second copy of the answer is no longer taken as connect info and
        // cannot rebuild the channel.
        awaited_server = 0;
        const std::string join = "+connect_server " + std::to_string(info.server) + "\n";
        steam_text("Set Friends join: " + join);
        api->set_rich_presence("connect", join);
        api->advertise_game(info.server, info.ip, SteamMessage::kAdvertisedPort);
        // The buffer has the size of the packet's ticket field. If no ticket is written, the
        // length stays 0 and the message still has its full size.
        std::uint8_t ticket[SteamMessage::kMaxTicket] = {};
        std::uint32_t ticket_length = 0;
        api->auth_session_ticket(ticket, sizeof(ticket), &ticket_length);
        auto message = SteamMessage::make_auth_ticket(ticket, ticket_length, api->steam_id());
        // Sent before the application gets the channel, because the server discards a peer's
        // stream data until its ticket is accepted.
        net->send_p2p_packet(sender, message.data(), static_cast<std::uint32_t>(message.size()),
                             OrvSteam::SendType::reliable, 0);
        // The old channel goes first, so moving within one lobby keeps the
        // player in it.
        release_channel();
        channel = std::make_shared<SteamChannel>(api, sender, info.lobby);
        callbacks->on_channel_opened(channel.get());
        return;
    }
    // From the current server this may be a 32-byte stream chunk that merely begins with the same
    // word, so it must reach the receiver. From anyone else the next check drops it.
    if (kind == ClientPacket::connect_info)
        kind = ClientPacket::data;
    // Pings, close notices and data count only from the server this channel belongs to, so other
    // users can neither keep it alive nor end it.
    if (!channel || sender != channel->remote)
        return;
    if (kind == ClientPacket::ping) {
        steam_line("ping from server");
        channel->missed = 0;
    } else if (kind == ClientPacket::close_notice) {
        // The member is null after this call, so nothing further down may use it.
        release_channel();
    } else if (kind == ClientPacket::data) {
        if (channel->receiver)
            channel->receiver->inject(bytes, length);
        else
            steam_line("WARNING: received data on channel without callbacks");
    }
}

bool SteamSupport::send_connect_request(std::uint64_t steam_id) {
    OrvSteam::Networking* net = api ? api->networking() : nullptr;
    auto request_word = SteamMessage::make_word(SteamMessage::kConnectRequest);
    if (!net || !net->send_p2p_packet(steam_id, request_word.data(), SteamMessage::kConnectRequestSize,
                                      OrvSteam::SendType::reliable, 0))
        return false;
    // Recorded only after the send succeeded. A later request replaces the earlier one, so an
    // answer from the server asked before no longer counts as connect info.
    awaited_server = steam_id;
    return true;
}

std::string SteamSupport::get_player_name() {
    // An account that is not an individual one gets the fallback text too.
    if (is_loaded() && OrvSteam::is_individual_account(api->steam_id()))
        return api->persona_name();
    return "{steam not loaded}";
}

bool SteamSupport::is_logged_on() { return is_loaded() && api->logged_on(); }

// This only begins the log-on. The application learns the server's id later, through
// on_game_server_ready, once the lobby request has been answered.
void SteamSupport::host() { server = std::make_shared<SteamService::Server>(api, callbacks); }

void SteamSupport::publish_lobby(const ServerInfo& info) {
    if (server)
        server->publish(info);
}

void SteamSupport::request_server_list(const std::string& kind) {
    // A running search is released first, so a new one does not leave the old request open; 0
    // means there is none.
    if (request != 0) {
        if (api)
            api->release_request(request);
        request = 0;
    }
    OrvSteam::KeyValuePair filter;
    std::snprintf(filter.key, sizeof(filter.key), "%s", "gamedir");
    std::snprintf(filter.value, sizeof(filter.value), "%s", "tasmorin");
    if (!is_loaded())
        return;
    // Internet searches go through lobbies and leave request at 0, with results arriving in
    // on_lobby_match_list. The other two kinds answer through server_responded, and an unknown
    // kind starts nothing.
    if (kind == "internet") {
        api->add_lobby_distance_filter(2);
        api->request_lobby_list();
    } else if (kind == "friends") {
        request = api->request_friends_servers(api->app_id(), &filter, 1, this);
    } else if (kind == "lan") {
        request = api->request_lan_servers(api->app_id(), this);
    }
}

void SteamSupport::server_responded(OrvSteam::ServerListRequest handle, int index) {
    const OrvSteam::ServerDetails* details = api ? api->server_details(handle, index) : nullptr;
    // Servers of other applications are left out, which matters most for the LAN search, as that
    // one is given no filter.
    if (!details || details->app_id != api->app_id())
        return;
    ServerInfo info;
    info.server_name = details->name;
    if (info.server_name.empty())
        info.server_name = dotted_address(details->ip) + ":" + std::to_string(details->connection_port);
    info.map_name = details->map;
    info.players = details->players;
    info.max_players = details->max_players;
    info.password = details->password;
    info.ping = details->ping;
    info.round_timer = 0;  // the game server reports none
    // The id as decimal text, the same form the lobby list uses, so both kinds of entry are joined
    // alike.
    info.connect = std::to_string(details->steam_id);
    callbacks->on_server_listed(info);
}

void SteamSupport::server_failed(OrvSteam::ServerListRequest, int index) {
    steam_line("failed to get server " + std::to_string(index));
}

void SteamSupport::refresh_complete(OrvSteam::ServerListRequest, int) {}

void SteamSupport::on_lobby_match_list(int count) {
    steam_line("Lobbies MATCHED " + std::to_string(count));
    for (int i = 0; i < count; ++i) {
        const std::uint64_t lobby = api->lobby_by_index(i);
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        std::uint64_t game_server = 0;
        // Without a game server there is no id to connect to, so the lobby is not listed.
        if (!api->lobby_game_server(lobby, &ip, &port, &game_server)) {
            steam_line("Lobby without server " + std::to_string(lobby));
            continue;
        }
        steam_line(std::to_string(i) + " Lobby valid " + (OrvSteam::is_valid_id(game_server) ? "1" : "0"));
        // The server sets this value when it shuts down, before it leaves the lobby.
        if (api->lobby_data(lobby, "closed") == "1")
            continue;
        ServerInfo info;
        info.server_name = api->lobby_data(lobby, "server_name");
        info.map_name = api->lobby_data(lobby, "map_name");
        // A missing or malformed value becomes 0 instead of spoiling the whole entry.
        info.max_players = whole_number(api->lobby_data(lobby, "max_players"));
        info.players = api->lobby_member_count(lobby);
        info.password = true;
        // No ping is measured for a lobby, so -1 takes the place of a time.
        info.ping = -1;
        info.round_timer = whole_number(api->lobby_data(lobby, "round_timer"));
        info.connect = std::to_string(game_server);
        callbacks->on_server_listed(info);
    }
}

// The text comes from another user's presence, so only the exact option with a purely decimal id
// is passed on. For "+connect_server 123" and a newline, the extraction yields the option and
// "123"; further words are ignored.
void SteamSupport::on_rich_presence_join(const std::string& connect) {
    std::istringstream words(connect);
    std::string option, id;
    words >> option >> id;
    if (option == "+connect_server" && is_decimal_id(id))
        callbacks->on_request_steam_server_join(id);
}

void SteamSupport::run_callbacks() { OrvSteam::Api::run_all_callbacks(); }
