/*
 * Runs the game server's end of the peer-to-peer link. The constructor registers callbacks and
 * logs on; the platform's answers then lead through on_servers_connected to a lobby and through
 * on_lobby_created to the application. After that receive() is the driver: it dispatches
 * callbacks, counts silent periods and feeds waiting packets to handle_packet. The peers map is
 * the shared state: a connect request creates an entry, a ticket moves it from none to begun, and
 * on_auth_response moves it to accepted. Peers leave one at a time through drop_peer, which also
 * ends the auth session and closes the receiver.
 */
#include "service/SteamGameServer.h"

#include "service/SteamChannel.h"
#include "service/SteamMessages.h"
#include "service/SteamOutput.h"
#include "steam/Api.h"

#include <vector>

namespace SteamService {

namespace {

// Start-up failures go to the debugger output, which nobody reads here.
void debugger_output(const char*) {}

// Both counters are compared with a strict greater-than, so counts 1 to 4 are tolerated and the
// fifth due period drops the peer.
constexpr int kMissedLimit = 4;

}  // namespace

Server::Server(std::shared_ptr<OrvSteam::Api> platform, SdkSupport::Callbacks* owner)
    : callbacks(owner), api(std::move(platform)) {
    using namespace OrvSteam;
    // The handlers capture this, so their tokens are kept for the destructor to unregister.
    if (api) {
        registrations[0] = api->register_callback(CallbackId::validate_auth_ticket, true,
                                                  [this](const CallbackEvent& e) { on_auth_response(e); });
        registrations[1] = api->register_callback(CallbackId::lobby_created, false,
                                                  [this](const CallbackEvent& e) { on_lobby_created(e); });
        registrations[2] = api->register_callback(CallbackId::servers_connected, true,
                                                  [this](const CallbackEvent&) { on_servers_connected(); });
        registrations[3] = api->register_callback(CallbackId::p2p_session_request, true,
                                                  [this](const CallbackEvent& e) { on_session_request(e); });
    }
    // Failure here does not stop construction. The game_server() lookup below decides whether
    // there is anything to configure, and later methods look it up again rather than keep a
    // pointer.
    if (!api || !api->game_server_init(0, 8766, 32801, 27016, 2, "1.0.0.0"))
        debugger_output("Steam Server failed\n");
    if (GameServer* gs = api ? api->game_server() : nullptr) {
        gs->set_dedicated(true);
        gs->set_mod_dir("tasmorin");
        gs->set_product("tasmorin");
        gs->set_game_description("Tasmorin");
        gs->log_on_anonymous();
        gs->enable_heartbeats(true);
        gs->set_max_players(4);
        gs->set_password_protected(false);
        // Provisional names: on_servers_connected and publish() overwrite them.
        gs->set_server_name("{placeholder}");
        gs->set_bot_count(0);
        gs->set_map_name("{nomap}");
    } else {
        debugger_output("SteamGameServer() interface is invalid\n");
    }
    ping_timer = OrvEngine::PeriodTimer(1);
}

// The lobby is marked closed before it is left, because clients skip lobbies whose "closed" value
// is "1" when they build their list. The handlers capture this, so they are unregistered before
// the members they use are destroyed.
Server::~Server() {
    if (OrvSteam::GameServer* gs = api ? api->game_server() : nullptr) {
        gs->enable_heartbeats(false);
        if (OrvSteam::is_valid_id(lobby)) {
            api->set_lobby_data(lobby, "closed", "1");
            api->leave_lobby(lobby);
        }
        gs->log_off();
        api->game_server_shutdown();
    }
    if (api)
        for (int token : registrations)
            api->unregister_callback(token);
    peers.clear();
}

// Yields 0 while there is no game server.
std::uint64_t Server::own_id() const {
    OrvSteam::GameServer* gs = api ? api->game_server() : nullptr;
    return gs ? gs->steam_id() : 0;
}

// Runs once the log-on has succeeded, when the server has an id to announce. The lobby is only
// requested here; its id arrives later in on_lobby_created.
void Server::on_servers_connected() {
    OrvSteam::GameServer* gs = api->game_server();
    if (!gs)
        return;
    const std::uint64_t id = gs->steam_id();
    steam_line("BINDING SERVER STEAM ID " + std::to_string(id));
    if (api->is_running()) {
        const std::uint32_t ip = gs->public_ip();
        steam_line("SERVER IP: " + dotted_address(ip));
        gs->set_max_players(4);
        gs->set_password_protected(false);
        gs->set_server_name("Tasmorin Dev Server");
        gs->set_bot_count(0);
        gs->set_map_name("Snow");
        api->advertise_game(id, ip, SteamMessage::kAdvertisedPort);
        api->create_lobby(2, 8);
    }
    // The joining client splits this text into option and number at white space, so the trailing
    // newline does no harm there.
    const std::string join = "+connect_server " + std::to_string(id) + "\n";
    steam_text("Set Friends join: " + join);
    if (api->is_running())
        api->set_rich_presence("connect", join);
}

// Readiness is reported on failure too. In that case lobby keeps its old value, 0 at first, and
// the connect info sent to clients carries that value.
void Server::on_lobby_created(const OrvSteam::CallbackEvent& event) {
    const std::uint64_t id = own_id();
    if (event.result == 1) {
        lobby = event.steam_id;
        steam_line("BINDING SERVER LOBBY STEAM ID " + std::to_string(id));
        // Address and port are left 0: clients that read the lobby connect by the server's id
        // alone.
        api->set_lobby_game_server(lobby, 0, 0, id);
    } else {
        steam_line("FAILED TO BIND SERVER TO LOBBY");
    }
    callbacks->on_game_server_ready(id);
}

// Accepting the session only lets packets through. A peer entry still needs a connect request, and
// its data still needs an accepted ticket.
void Server::on_session_request(const OrvSteam::CallbackEvent& event) {
    if (OrvSteam::Networking* net = api->game_server_networking())
        net->accept_p2p_session_with_user(event.steam_id);
    steam_line("SessionAccept: " + std::to_string(event.steam_id));
}

void Server::on_auth_response(const OrvSteam::CallbackEvent& event) {
    auto it = peers.find(event.steam_id);
    if (it == peers.end())
        return;
    // The copy keeps the channel alive during the application callback, even if the map entry goes
    // meanwhile.
    std::shared_ptr<SteamChannel> channel = it->second;
    // Checked before the ticket state, so a refusal that arrives after acceptance still drops the
    // peer.
    if (event.result != OrvSteam::kAuthResponseOk) {
        drop_peer(event.steam_id);
        return;
    }
    // Stops a repeated approval from opening the channel twice, and a late one from opening a
    // channel made by a newer connect request, whose ticket is still none.
    if (channel->ticket != SteamChannel::Ticket::begun)
        return;
    channel->ticket = SteamChannel::Ticket::accepted;
    callbacks->on_channel_opened(channel.get());
}

// The entry is erased and the receiver pointer cleared before close() is called, so code that
// comes back in from the callback finds neither the peer nor a receiver to close again. An unknown
// id does nothing.
void Server::drop_peer(std::uint64_t id) {
    auto it = peers.find(id);
    if (it == peers.end())
        return;
    std::shared_ptr<SteamChannel> channel = it->second;
    peers.erase(it);
    if (OrvSteam::GameServer* gs = api->game_server())
        gs->end_auth_session(id);
    if (OrvNet::ChannelOverride::InjectCallbacks* receiver = channel->receiver) {
        channel->receiver = nullptr;
        receiver->close();
    }
}

void Server::receive() {
    if (!api)
        return;
    api->run_game_server_callbacks();
    // Looked up after the callbacks, since these may change what the platform offers.
    OrvSteam::Networking* net = api->game_server_networking();
    if (!net)
        return;
    if (ping_timer.is_due()) {
        // Ids are collected first because drop_peer erases from the map being walked, which would
        // invalidate the loop's iterator.
        std::vector<std::uint64_t> dropped;
        for (auto& [id, channel] : peers) {
            // A ping sets missed back to 0, but nothing resets periods_without_ticket. A client
            // that pings steadily without getting a ticket accepted therefore still goes at its
            // fifth period.
            ++channel->missed;
            if (channel->ticket != SteamChannel::Ticket::accepted)
                ++channel->periods_without_ticket;
            if (channel->missed > kMissedLimit || channel->periods_without_ticket > kMissedLimit)
                dropped.push_back(id);
        }
        for (std::uint64_t id : dropped)
            drop_peer(id);
    }
    std::uint32_t size = 0;
    std::vector<std::uint8_t> buffer;
    while (net->is_p2p_packet_available(&size, 0)) {
        buffer.resize(size);
        std::uint32_t length = 0;
        std::uint64_t sender = 0;
        // A failed read ends this step's loop instead of retrying the same packet forever.
        if (!net->read_p2p_packet(buffer.data(), size, &length, &sender, 0))
            break;
        handle_packet(sender, buffer.data(), length);
        // Fetched again because handling a packet can run application code that shuts the
        // networking down.
        net = api->game_server_networking();
        if (!net)
            break;
    }
}

void Server::handle_packet(std::uint64_t sender, const std::uint8_t* bytes, std::uint32_t length) {
    using SteamMessage::ServerPacket;
    OrvSteam::Networking* net = api ? api->game_server_networking() : nullptr;
    if (!net)
        return;
    auto it = peers.find(sender);
    // Holding a copy keeps the channel valid if a case below drops the peer.
    std::shared_ptr<SteamChannel> peer = it == peers.end() ? nullptr : it->second;
    ServerPacket kind = SteamMessage::classify_server(bytes, length);
    // After its ticket, a peer's 1040-byte packets are stream chunks.
    if (kind == ServerPacket::auth_ticket && peer && peer->ticket != SteamChannel::Ticket::none)
        kind = ServerPacket::data;
    switch (kind) {
        case ServerPacket::garbage:
            debugger_output("Got garbage on server socket, too short\n");
            return;
        case ServerPacket::connect_request: {
            SteamMessage::ConnectInfo info;
            info.ip = api->game_server()->public_ip();
            info.port = SteamMessage::kConnectInfoPort;
            info.server = own_id();
            info.lobby = lobby;
            auto message = SteamMessage::make_connect_info(info);
            if (net->send_p2p_packet(sender, message.data(), static_cast<std::uint32_t>(message.size()),
                                     OrvSteam::SendType::reliable, 0))
                steam_line("ConnectInfo: sent");
            // A repeated request starts over: the old receiver is closed and its auth session
            // ended, and the new channel begins with zero counters and no ticket.
            drop_peer(sender);
            auto channel = std::make_shared<SteamChannel>(api, sender);
            channel->server = own_id();
            peers[sender] = channel;
            return;
        }
        case ServerPacket::ping:
            if (peer) {
                // Pings count even before a ticket is accepted. The same four bytes go back, and
                // the client takes them as its sign of life.
                peer->missed = 0;
                net->send_p2p_packet(sender, bytes, length, OrvSteam::SendType::unreliable, 0);
            }
            return;
        case ServerPacket::goodbye:
            if (peer)
                drop_peer(sender);
            return;
        case ServerPacket::auth_ticket: {
            if (!peer)
                return;
            SteamMessage::AuthTicket ticket = SteamMessage::read_auth_ticket(bytes);
            // The length comes from the packet, so it is checked against the 1024-byte ticket
            // field before use. The owner must be the sender, so nobody can present a ticket in
            // another account's name.
            if (ticket.length > SteamMessage::kMaxTicket || ticket.owner != sender)
                return;
            // Set before the call because on_auth_response opens only a begun channel. An
            // immediate refusal drops the whole peer, so a new attempt needs a new connect
            // request.
            peer->ticket = SteamChannel::Ticket::begun;
            OrvSteam::GameServer* gs = api->game_server();
            if (gs->begin_auth_session(ticket.bytes, static_cast<int>(ticket.length), ticket.owner) !=
                OrvSteam::kBeginAuthOk)
                drop_peer(sender);
            return;
        }
        case ServerPacket::data:
            if (!peer || peer->ticket != SteamChannel::Ticket::accepted)
                return;
            if (peer->receiver)
                peer->receiver->inject(bytes, length);
            else
                steam_line("WARNING: received data on channel without callbacks");
            return;
    }
}

void Server::publish(const SdkSupport::ServerInfo& info) {
    OrvSteam::GameServer* gs = api ? api->game_server() : nullptr;
    if (!gs)
        return;
    gs->set_max_players(info.max_players);
    gs->set_server_name(info.server_name);
    gs->set_map_name(info.map_name);
    // Lets a reader of the server's entry find the lobby that belongs to it.
    gs->set_key_value("lobby", std::to_string(lobby));
    if (!api->is_running())
        return;
    // These keys must match the ones the client reads in on_lobby_match_list. Numbers travel as
    // decimal text and are parsed back there.
    api->set_lobby_data(lobby, "max_players", std::to_string(info.max_players));
    api->set_lobby_data(lobby, "server_name", info.server_name);
    api->set_lobby_data(lobby, "map_name", info.map_name);
    api->set_lobby_data(lobby, "round_timer", std::to_string(info.round_timer));
    api->set_lobby_type(lobby, info.is_public ? 2 : 1);
}

}  // namespace SteamService
