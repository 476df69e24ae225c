/*
 * Joins the engine's object replication to one server connection and gives Lua scripts the
 * `client` table. Traffic comes in through poll_transport: the connector calls back into the
 * handlers registered in the constructor or into on_message, and these change the scene or the
 * peer pool, or end in fire_event and fire_chat, which run the script callbacks. Traffic goes out
 * through the lua_ functions, which serialise a value and either send it raw or call a named
 * function on the server. connected_host, connected_peer and local_server_id are shared by both
 * directions: they are recorded before a connection opens and read in on_connected to decide
 * whether the owner key is sent. configure has to run before scripts can use the table; without a
 * Lua state it stays unset.
 */
#include "NetworkSubsystemClient.h"

#include "NetworkComponentClient.h"

#include "lua/Sandbox.h"
#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectFactory.h"
#include "object/ObjectSystem.h"
#include "object/PoolRefusal.h"
#include "os/Report.h"
#include "service/Asd.h"
#include "service/SteamChannel.h"

#include "OrvLua/Bind.h"
#include "OrvLua/StateInterface.h"

#include <arpa/inet.h>

#include <climits>

#include <cstring>
#include <string>

namespace {

// Affects only the text lua_set_server_param reports; the bytes it sends are serialised
// separately.
constexpr int render_depth = 8;

// The bytes of a raw argument (negative tag); none for any other.
bool raw_bytes(const OrvNet::Argument& raw, const char*& data, std::uint32_t& length) {
    // A raw argument carries its length as a negative tag, so tag -12 means 12 bytes. INT_MIN is
    // turned away because its negation does not fit in an int. On false the outputs are left as
    // they were.
    if (raw.tag >= 0 || raw.tag == INT_MIN || raw.value == nullptr)
        return false;
    data = static_cast<const char*>(raw.value);
    length = static_cast<std::uint32_t>(-raw.tag);
    return true;
}

// The bytes of any received argument (a text's without its end); false
// when the message has none.
bool argument_bytes(const OrvNet::Argument& a, const char*& data, std::uint32_t& length) {
    if (raw_bytes(a, data, length))
        return true;
    // A null value gives false whatever the tag, so even an empty argument needs a pointer to
    // count as present.
    if (a.value == nullptr)
        return false;
    data = static_cast<const char*>(a.value);
    switch (a.tag) {
        case OrvNet::kArgumentUnsigned:
        case OrvNet::kArgumentWord:
            length = 4;
            return true;
        case OrvNet::kArgumentBool:
            length = 1;
            return true;
        case OrvNet::kArgumentText:
            // The text must end in a zero byte, and a zero inside it ends it early.
            length = static_cast<std::uint32_t>(std::strlen(data));
            return true;
        case OrvNet::kArgumentEmpty:
            length = 0;
            return true;
        default:
            return false;
    }
}

}  // namespace

// Both bases are complete before this body runs, so the connector exists. The names and argument
// types are the protocol: each string is what the server calls, and a changed type here has to be
// matched on the server. The functions can be registered before configure because those that need
// Lua or the sandbox test for it themselves. "server:params" and the second argument of "lua" are
// taken undecoded, since their handlers read the bytes themselves.
NetworkSubsystemClient::NetworkSubsystemClient(OrvEngine::Sandbox* sandbox_) : NetworkObjectSubsystem(sandbox_) {
    using OrvNet::FunctionMemberTyped1;
    using OrvNet::FunctionMemberTyped2;
    using Self = NetworkSubsystemClient;
    connector->register_function(
        "unit:create", new FunctionMemberTyped2<Self, unsigned, const std::string&>(this, &Self::on_unit_create));
    connector->register_function("unit:destroy",
                                 new FunctionMemberTyped1<Self, unsigned>(this, &Self::on_unit_destroy));
    connector->register_function("unit:shared",
                                 new FunctionMemberTyped2<Self, unsigned, unsigned>(this, &Self::on_unit_shared));
    connector->register_function(
        "chat:message", new FunctionMemberTyped2<Self, unsigned, const std::string&>(this, &Self::on_chat_message));
    connector->register_function("server:params",
                                 new FunctionMemberTyped1<Self, OrvNet::Argument>(this, &Self::on_server_params));
    connector->register_function(
        "lua", new FunctionMemberTyped2<Self, const std::string&, OrvNet::Argument>(this, &Self::on_lua_event));
    connector->register_function("server:refused",
                                 new FunctionMemberTyped1<Self, const std::string&>(this, &Self::on_server_refused));
}

NetworkSubsystemClient::~NetworkSubsystemClient() {
    // The launcher is stopped and the Lua references are let go in the body, while the other
    // members and both bases still exist.
    local_server.stop();
    server_params.reset();
    event_callback.reset();
    chat_callback.reset();
    client_table.reset();
    player_name.clear();
    // The connector goes with ClientInterface (DeleteClient, no disconnect
    // first), then the base.
}

// ---- Subsystem ------------------------------------------------------------------------

void NetworkSubsystemClient::configure(const OrvEngine::SubsystemContext& context_) {
    NetworkObjectSubsystem::configure(context_);
    OrvLua::StateConnector* lua = lua_connector();
    // Without Lua client_table stays invalid, which is why set_player_name and on_server_params
    // test it before writing.
    if (!lua)
        return;
    using Self = NetworkSubsystemClient;
    client_table = lua->create_table();
    OrvLua::Object& t = client_table;
    t.bind<&Self::lua_connect>("connect", this);
    t.bind<&Self::lua_disconnect>("disconnect", this);
    t.bind<&Self::lua_is_connected>("is_connected", this);
    t.bind<&Self::lua_is_connecting>("is_connecting", this);
    t.bind<&Self::lua_request_remote_host>("request_remote_host", this);
    t.bind<&Self::lua_get_network_id>("get_network_id", this);
    t.bind<&Self::lua_say>("say", this);
    t.bind<&Self::lua_set_chat_callback>("set_chat_callback", this);
    t.bind<&Self::lua_get_self>("get_self", this);
    t.bind<&Self::lua_update_self>("update_self", this);
    t.bind<&Self::lua_set_event_callback>("set_event_callback", this);
    t.bind<&Self::lua_send>("send", this);
    t.bind<&Self::lua_start_local_server>("start_local_server", this);
    t.bind<&Self::lua_terminate_local_server>("terminate_local_server", this);
    t.bind<&Self::lua_has_local_server>("has_local_server", this);
    t.bind<&Self::lua_refresh_server_list>("refresh_server_list", this);
    t.bind<&Self::lua_set_server_param>("set_server_param", this);
    t.bind<&Self::lua_kick>("kick", this);
    // Scripts can index client.server_params before the server has sent any. on_server_params
    // later puts a new table in its place, so a script should read the field again and not keep
    // the old table.
    server_params = lua->create_table();
    t.set("server_params", server_params);
    // The name may have been set before the table existed; set_player_name then only stored it.
    if (!player_name.empty())
        t.set("name", player_name);
    lua->get_globals().set("client", client_table);
    lua->set_global_bool("is_server", false);
    lua->set_global_bool("is_remote_called", false);
}

void NetworkSubsystemClient::poll_transport() {
    // What the server announces must not end the client: past what the
    // scene holds, its objects are refused.
    OrvEngine::PeerCreations peer_made;
    // The guard above is a named local so that it lasts until poll returns: on_unit_create and the
    // other handlers run inside this call.
    connector->poll();
}

std::shared_ptr<OrvEngine::NetworkObjectComponent> NetworkSubsystemClient::create_network_component() {
    return std::make_shared<NetworkComponentClient>();
}

bool NetworkSubsystemClient::serialize(OrvLua::Object& value, const char*& data, std::uint32_t& length) {
    OrvLua::StateConnector* lua = lua_connector();
    char* bytes = nullptr;
    if (!lua || !lua->serialize(&value, bytes, length))
        return false;
    // Nothing is copied: data is the pointer the Lua connector returned. route sends it straight
    // away, while callers that change the bytes or make further calls first take a std::string
    // copy.
    data = bytes;
    return true;
}

void NetworkSubsystemClient::route(OrvLua::Object& message, OrvEngine::NetworkSendRequest&) {
    const char* data = nullptr;
    std::uint32_t length = 0;
    if (!serialize(message, data, length))
        return;
    OrvNet::Bytes body{reinterpret_cast<const std::uint8_t*>(data), length};
    connector->send_raw(&body);
}

// The request is not consulted, as there is just the one connection to send to.
bool NetworkSubsystemClient::route_bytes(char* data, std::uint32_t length, OrvEngine::NetworkSendRequest&) {
    OrvNet::Bytes body{reinterpret_cast<const std::uint8_t*>(data), length};
    connector->send_raw(&body);
    return true;
}

// ---- Events -----------------------------------------------------------------------------

template <class... Args>
void NetworkSubsystemClient::fire_event(const char* name, Args&&... args) {
    if (!event_callback.is_function())
        return;
    // The callback may replace itself while it runs.
    OrvLua::Object callback = event_callback.hold();
    callback.call(name, std::forward<Args>(args)...);
}

template <class... Args>
void NetworkSubsystemClient::fire_chat(Args&&... args) {
    if (!chat_callback.is_function())
        return;
    // Held as in fire_event: the callback may call client.set_chat_callback, which moves another
    // object over chat_callback during the call.
    OrvLua::Object callback = chat_callback.hold();
    callback.call(std::forward<Args>(args)...);
}

void NetworkSubsystemClient::on_connected(std::uint32_t id) {
    // Peers of an earlier connection go first, then the own id is added, so that a script handling
    // "connected" already finds itself in the pool.
    peer_pool.clear();
    peer_pool.add_peer(id);
    // Decided from what lua_connect or connect_channel recorded, and sent before scripts hear of
    // the connection.
    if (owner_key_goes_to_connection())
        send_key(local_server.owner_key.c_str());
    fire_event("connected", id);
}

void NetworkSubsystemClient::on_disconnected(std::uint32_t reason) {
    // Cleared before the event, so the callback no longer sees the peers of the lost connection.
    peer_pool.clear();
    fire_event("disconnected", reason);
}

void NetworkSubsystemClient::on_error(std::uint32_t code, const char* text) {
    // The same event as on_server_refused fires with code 403; scripts tell the cases apart by the
    // code. A null text becomes an empty string.
    fire_event("connect_rejected", code, std::string(text ? text : ""));
}

void NetworkSubsystemClient::on_message(OrvNet::Bytes* body) {
    if (body)
        receive(0, *body);
}

OrvNet::ChannelOverride* NetworkSubsystemClient::get_override(OrvNet::ChannelOverride::InjectCallbacks* channel,
                                                              std::uintptr_t handle) {
    // The handle is the SdkChannel pointer that connect_channel cast to an integer, so the channel
    // has to be alive when the connector asks for the override.
    return handle == 0 ? nullptr : Asd::make(channel, handle, false);
}

void NetworkSubsystemClient::on_peer_added(std::uint32_t id, const std::shared_ptr<OrvEngine::NetworkPeer>& peer) {
    fire_event("peer_list_changed", id);
    // Notices reach the chat callback as two values, 0 and the text, whereas a player's message
    // has three: id, name and text. A missing peer gives an empty name between the quotes.
    fire_chat(0u, "player connected \"" + (peer ? peer->name : std::string()) + "\"");
}

void NetworkSubsystemClient::on_peer_list_changed(std::uint32_t id, const std::shared_ptr<OrvEngine::NetworkPeer>&) {
    fire_event("peer_list_changed", id);
}

void NetworkSubsystemClient::on_peer_removed(std::uint32_t id, const std::shared_ptr<OrvEngine::NetworkPeer>& peer) {
    fire_event("peer_list_changed", id);
    fire_chat(0u, "player disconnected \"" + (peer ? peer->name : std::string()) + "\"");
}

// ---- What the application calls ------------------------------------------------------

void NetworkSubsystemClient::set_player_name(const std::string& name) {
    player_name = name;
    if (client_table.is_valid())
        client_table.set("name", player_name);
}

void NetworkSubsystemClient::on_local_server_started(std::uint64_t id) {
    // Stored before the event, so a callback that connects at once already meets the owner-key
    // rule. The id goes to Lua as text because a number held as a double is exact only up to 2^53:
    // 9007199254740993 would turn into 9007199254740992.
    local_server_id = id;
    fire_event("local_server_started", std::to_string(id));
}

void NetworkSubsystemClient::add_server_info(const SdkSupport::ServerInfo& entry) {
    OrvLua::StateConnector* lua = lua_connector();
    if (!lua)
        return;
    // A new table for each server, so a script may keep the one it is given.
    OrvLua::Object info = lua->create_table();
    info.set("server_name", entry.server_name);
    info.set("map_name", entry.map_name);
    info.set("players", static_cast<int>(entry.players));
    info.set("max_players", static_cast<int>(entry.max_players));
    info.set("connect", entry.connect);
    info.set("password", entry.password);
    info.set("ping", static_cast<int>(entry.ping));
    info.set("round_timer", static_cast<int>(entry.round_timer));
    fire_event("server_info_add", info.borrow());
}

bool NetworkSubsystemClient::connect_channel(SdkChannel* channel) {
    if (!channel)
        return false;
    // Both fields are set before the connection starts, since on_connected relies on them.
    // Clearing the host keeps an earlier "localhost" from counting for this channel. A channel
    // that is not a SteamChannel leaves the peer at 0 and the host empty, which is_loopback_host
    // rejects, so it never gets the owner key.
    auto* steam = dynamic_cast<SteamChannel*>(channel);
    connected_host.clear();
    connected_peer = steam ? steam->remote : 0;
    return connector->connect_override(reinterpret_cast<std::uintptr_t>(channel));
}

// ---- Owner key ---------------------------------------------------------------------------

bool NetworkSubsystemClient::is_loopback_host(const std::string& host) {
    // An exact match: other spellings, such as capitals, fall through to inet_pton and fail there.
    if (host == "localhost" || host == "::1")
        return true;
    in_addr address{};
    // inet_pton accepts only four dotted decimal numbers, so a host name, an empty string or the
    // short form "127.1" is not loopback.
    if (inet_pton(AF_INET, host.c_str(), &address) != 1)
        return false;
    return (ntohl(address.s_addr) >> 24) == 127;
}

bool NetworkSubsystemClient::owner_key_goes_to_connection() {
    // With no live server the announced id is forgotten too, so it cannot match a later
    // connection.
    if (local_server.live_owner_key().empty()) {
        local_server_id = 0;
        return false;
    }
    // A nonzero peer means a Steam connection, and the host is then ignored. Until the local
    // server has announced its id, local_server_id is 0 and the answer is false.
    if (connected_peer != 0)
        return local_server_id != 0 && connected_peer == local_server_id;
    return is_loopback_host(connected_host);
}

// ---- Functions the server calls ----------------------------------------------------------

void NetworkSubsystemClient::on_unit_create(unsigned uid, const std::string& template_name) {
    if (OrvEngine::NetworkObjectComponent* known = find_network_component(uid)) {
        // The object stays: only its network component goes.
        if (OrvEngine::Object* owner = known->owner)
            owner->remove_components("network");
    }
    if (!sandbox)
        return;
    // Templates are registered when first used: one this client has not
    // made yet is only found by its id once it is.
    if (sandbox->script.systems->object_factory)
        sandbox->script.systems->object_factory->register_template(template_name);
    OrvEngine::Object* object = sandbox->create_network_instance(OrvEngine::name_hash(template_name), nullptr);
    // No object was made, for instance because the scene's limit refused it; the message is
    // dropped and polling goes on.
    if (!object)
        return;
    for (OrvEngine::ObjectComponent* component : object->components) {
        if (auto* network = dynamic_cast<OrvEngine::NetworkObjectComponent*>(component)) {
            // Ties the new object to the server's uid, by which find_network_component finds it
            // for later messages. The first network component takes it and the search ends.
            sync_object(network, uid);
            break;
        }
    }
}

void NetworkSubsystemClient::on_unit_destroy(unsigned uid) {
    OrvEngine::NetworkObjectComponent* known = find_network_component(uid);
    if (!known || !known->verified || !known->owner || !sandbox || !sandbox->script.systems->object_system)
        return;
    // Two numberings meet here: the parameter is the server's network uid, while owner->uid is the
    // object's own id, which destroy_instance needs. Unverified components were turned away above.
    sandbox->script.systems->object_system->destroy_instance(known->owner->uid, false);
}

// confirm_shared takes the shared id first. Both are unsigned, so the compiler would not notice
// them swapped.
void NetworkSubsystemClient::on_unit_shared(unsigned uid, unsigned shared_id) { confirm_shared(shared_id, uid); }

void NetworkSubsystemClient::on_chat_message(unsigned peer_id, const std::string& text) {
    // The message carries only the sender's id; the name comes from this client's own peer pool.
    fire_chat(peer_id, peer_pool.get_peer_name(peer_id), text);
}

void NetworkSubsystemClient::on_server_params(OrvNet::Argument raw) {
    OrvLua::StateConnector* lua = lua_connector();
    const char* data = nullptr;
    std::uint32_t length = 0;
    if (!lua || !raw_bytes(raw, data, length))
        return;
    OrvLua::Object decoded = lua->deserialize_remote(data, length);
    // Decoded into a local first, so bytes that do not decode leave the previous parameters in
    // place.
    if (!decoded.is_valid())
        return;
    server_params = std::move(decoded);
    if (client_table.is_valid())
        client_table.set("server_params", server_params);
}

void NetworkSubsystemClient::on_server_refused(const std::string& reason) {
    // Shown whole but bounded: the text is the server's.
    const std::string shown = reason.substr(0, 200);
    OrvOs::report("client: the server refused the connection: " + shown + "\n");
    fire_event("connect_rejected", 403u, shown);
}

// The value server.broadcast serialised, decoded as the server decodes what
// client.send sends. Bytes that do not decode (only another peer sends them)
// and arguments of other kinds reach the callback as a string of their
// bytes: what was sent is not lost.
void NetworkSubsystemClient::on_lua_event(const std::string& name, OrvNet::Argument raw) {
    OrvLua::StateConnector* lua = lua_connector();
    const char* data = nullptr;
    std::uint32_t length = 0;
    if (!lua || !event_callback.is_function())
        return;
    OrvLua::Object value;
    if (raw_bytes(raw, data, length))
        value = lua->deserialize_remote(data, length);
    // Also reached by a raw argument that failed to decode, whose bytes argument_bytes returns
    // again. An unsigned argument, for example, arrives as a string of four bytes.
    if (!value.is_valid() && argument_bytes(raw, data, length))
        value = lua->create_string(data, length);
    // With neither a decoded value nor bytes, the callback still runs and gets the name alone.
    if (value.is_valid())
        fire_event(name.c_str(), std::move(value));
    else
        fire_event(name.c_str());
}

// ---- The client table --------------------------------------------------------------------

bool NetworkSubsystemClient::lua_connect(const std::string& host, int port) {
    // Recorded before connecting, because on_connected reads them. Setting the peer to 0 makes the
    // owner-key rule judge by the host, even after an earlier Steam connection.
    connected_host = host;
    connected_peer = 0;
    return connect(host.c_str(), port);
}

void NetworkSubsystemClient::lua_disconnect() { disconnect(); }
bool NetworkSubsystemClient::lua_is_connected() { return is_connected(); }
bool NetworkSubsystemClient::lua_is_connecting() { return is_connecting(); }
void NetworkSubsystemClient::lua_request_remote_host(const std::string& key) { send_key(key.c_str()); }
unsigned NetworkSubsystemClient::lua_get_network_id() { return get_connection_id(); }

void NetworkSubsystemClient::lua_say(const std::string& text) {
    if (text.empty())
        return;
    OrvNet::ArgumentList arguments = OrvNet::make_arguments(text);
    call("chat:say", &arguments);
    const std::uint32_t own = get_connection_id();
    // The player's own line is shown at once, without waiting for the server.
    fire_chat(own, peer_pool.get_peer_name(own), text);
}

// Passing something that is not a function, such as nil, switches chat delivery off, since
// fire_chat tests for a function.
void NetworkSubsystemClient::lua_set_chat_callback(OrvLua::Object& callback) { chat_callback = std::move(callback); }

OrvLua::Object NetworkSubsystemClient::lua_get_self() { return peer_pool.get_peer_table(get_connection_id()); }

void NetworkSubsystemClient::lua_update_self() {
    OrvLua::Object sync = peer_pool.build_peer_sync(get_connection_id());
    if (!sync.is_valid())
        return;
    if (!player_name.empty()) {
        // Index 1 is the first entry in Lua's counting. The entry refers to the table inside sync,
        // so the name set on it is part of what gets serialised.
        OrvLua::Object entry = sync.get_at(1);
        entry.set("name", player_name);
    }
    const char* data = nullptr;
    std::uint32_t length = 0;
    // The first four bytes are overwritten below, so a shorter result cannot be sent.
    if (!serialize(sync, data, length) || length < 4)
        return;
    std::string bytes(data, length);
    const std::uint32_t kind = kind_peer_sync;
    // Writes the message kind over the first word, lowest byte first whatever the machine's order:
    // 0x01020304 would become 04 03 02 01. Messages from route keep 0 in that word, which tells
    // the two apart.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((kind >> (8 * i)) & 0xFF);
    OrvNet::Bytes body{reinterpret_cast<const std::uint8_t*>(bytes.data()), length};
    connector->send_raw(&body);
}

void NetworkSubsystemClient::lua_set_event_callback(OrvLua::Object& callback) { event_callback = std::move(callback); }

void NetworkSubsystemClient::lua_send(const std::string& command, OrvLua::Object& value) {
    const char* data = nullptr;
    std::uint32_t length = 0;
    if (!serialize(value, data, length))
        return;
    std::string bytes(data, length);
    // The negative length marks a raw argument, the form raw_bytes reads: 12 bytes get tag -12.
    // The argument only points into bytes, so that string has to live until call returns.
    OrvNet::ArgumentList arguments =
        OrvNet::make_arguments(command, OrvNet::Argument{-static_cast<std::int32_t>(length), bytes.data()});
    call("cmd", &arguments);
}

void NetworkSubsystemClient::lua_start_local_server(OrvLua::Object& settings) {
    LocalServerLauncher::Settings read;
    auto text = [&](const char* key, std::optional<std::string>& out) {
        // A missing key or a value of another type leaves the setting empty instead of failing.
        // Settings that are not a table leave all of them empty.
        OrvLua::Object value = settings.get(key);
        if (value.is_string())
            out = value.to_string();
    };
    auto number = [&](const char* key, std::optional<int>& out) {
        OrvLua::Object value = settings.get(key);
        if (value.is_number())
            out = value.to_int(0);
    };
    if (settings.is_table()) {
        text("server_name", read.server_name);
        text("access", read.access);
        text("map", read.map);
        number("rounds", read.rounds);
        number("round_timer", read.round_timer);
        text("gamemode", read.gamemode);
    }
    // Done before start, because the new server announces its id later through
    // on_local_server_started. While a server still runs, its id is kept.
    if (!local_server.has_server())
        local_server_id = 0;
    local_server.start(read, player_name);
}

void NetworkSubsystemClient::lua_terminate_local_server() {
    local_server.stop();
    // Without this, a later Steam connection could still be compared with the stopped server's id.
    local_server_id = 0;
}

bool NetworkSubsystemClient::lua_has_local_server() { return local_server.has_server(); }

void NetworkSubsystemClient::lua_refresh_server_list(const std::string& kind) {
    // The support given to set_sdk_support wins over the context's; with neither, the request does
    // nothing.
    if (SdkSupport* support = sdk_support ? sdk_support : context->sdk_support)
        support->request_server_list(kind);
}

void NetworkSubsystemClient::lua_set_server_param(const std::string& name, OrvLua::Object& value) {
    OrvLua::StateConnector* lua = lua_connector();
    const char* data = nullptr;
    std::uint32_t length = 0;
    if (!lua || !serialize(value, data, length))
        return;
    // Copied before the next call into the Lua connector, so what is sent does not depend on how
    // long the connector keeps its buffer.
    std::string bytes(data, length);
    const char* shown = lua->to_display_string(&value, render_depth);
    OrvOs::report(std::string(shown ? shown : "") + "\nsize: " + std::to_string(length) + "\n");
    OrvNet::ArgumentList arguments =
        OrvNet::make_arguments(name, OrvNet::Argument{-static_cast<std::int32_t>(length), bytes.data()});
    call("server_param", &arguments);
}

void NetworkSubsystemClient::lua_kick(unsigned peer_id, const std::string& reason) {
    // The id goes in by address; the parameter lives until call has returned. The local peer pool
    // is not touched here.
    OrvNet::ArgumentList arguments = OrvNet::make_arguments(&peer_id, reason);
    call("kick", &arguments);
}
