/*
 * Runs the server's end of the connection: it accepts and drops clients, takes their messages and
 * sends the scene's state to them. Incoming traffic arrives while the transport is polled; it is
 * charged against the sender's limits before it is decoded or handed to a script handler. Outgoing
 * object calls meet in route_bytes, which picks the receivers from the request's target, a running
 * first synchronisation and the connection being answered. The script steers this through the
 * global "server" table, whose params field is the same table that goes out to clients and feeds
 * the published lobby entry. Configuration must come before the parameters are set, since it
 * creates that table.
 */
#include "NetworkSubsystemServer.h"

#include "NetworkComponentServer.h"

#include "lua/Sandbox.h"
#include "network/NetworkPeer.h"
#include "object/Object.h"
#include "object/PoolRefusal.h"
#include "os/Report.h"
#include "scene/Scene.h"
#include "scene/SceneContext.h"
#include "scene/SceneFactory.h"
#include "scene/SceneSystem.h"
#include "service/Asd.h"

#include "OrvLua/Bind.h"
#include "OrvLua/StateInterface.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A text option, or the fallback when it is missing (numbers read as text).
std::string option_text(OrvLua::Object& options, const char* key, const char* fallback) {
    OrvLua::Object value = options.is_table() ? options.get(key) : OrvLua::Object();
    if (value.is_string() || value.is_number())
        return value.to_string();
    return fallback;
}

// An integer option as Lua converts it: a number, or a text holding one
// (else 0); the fallback when the option is missing.
int option_integer(OrvLua::Object& options, const char* key, int fallback) {
    // Options that are not a table behave like an empty one, so each key then yields its fallback.
    OrvLua::Object value = options.is_table() ? options.get(key) : OrvLua::Object();
    if (value.is_number())
        return value.to_int(fallback);
    if (!value.is_string())
        return fallback;
    // Text goes through strtod and must be a number to its end, apart from trailing white space.
    // "12 " gives 12, "3.7" is cut to 3, while "12abc" and an empty text give 0, not the fallback.
    const std::string text = value.to_string();
    const char* start = text.c_str();
    char* end = nullptr;
    const double number = std::strtod(start, &end);
    if (end == start)
        return 0;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r' || *end == '\f' || *end == '\v')
        ++end;
    // The range test is written as a negation so that NaN, which fails both comparisons, also ends
    // as 0. Converting a double outside the range of int would be undefined behaviour.
    if (*end != '\0' || !(number > INT_MIN - 1.0 && number < INT_MAX + 1.0))
        return 0;
    return static_cast<int>(number);
}

// Lowest byte first, whatever the machine's own order: 0x01020304 is written as 04 03 02 01. The
// caller must make sure that four bytes are there.
void write_first_word(char* data, std::uint32_t word) {
    for (int i = 0; i < 4; ++i)
        data[i] = static_cast<char>((word >> (8 * i)) & 0xFF);
}

}  // namespace

NetworkSubsystemServer::NetworkSubsystemServer(OrvEngine::Sandbox* sandbox_) : NetworkObjectSubsystem(sandbox_) {
    using OrvNet::FunctionMemberTyped1;
    using OrvNet::FunctionMemberTyped2;
    using Self = NetworkSubsystemServer;
    // These functions are not given the sender as an argument; the handlers read it from
    // current_connection_id while the call is being handled. "cmd" and "server_param" take their
    // value undecoded, so that it can be charged by size before it becomes a Lua object.
    connector->register_function("chat:say",
                                 new FunctionMemberTyped1<Self, const std::string&>(this, &Self::on_chat_say));
    connector->register_function(
        "cmd", new FunctionMemberTyped2<Self, const std::string&, OrvNet::Argument>(this, &Self::on_cmd));
    connector->register_function("kick",
                                 new FunctionMemberTyped2<Self, unsigned, const std::string&>(this, &Self::on_kick));
    connector->register_function("server_param", new FunctionMemberTyped2<Self, const std::string&, OrvNet::Argument>(
                                                     this, &Self::on_server_param));
}

NetworkSubsystemServer::~NetworkSubsystemServer() {
    server_name.clear();
    params.reset();
    server_param_handler.reset();
    event_handler.reset();
    filter.reset();
    server_table.reset();
    // The connector goes with ServerInterface (DeleteServer, no disconnect
    // first), then the base.
}

// ---- Subsystem ------------------------------------------------------------------------

void NetworkSubsystemServer::configure(const OrvEngine::SubsystemContext& context_) {
    NetworkObjectSubsystem::configure(context_);
    // Without a Lua state there is no server table and params stays invalid, which set_params,
    // broadcast_params and publish_server_info each test for.
    OrvLua::StateConnector* lua = lua_connector();
    if (!lua)
        return;
    using Self = NetworkSubsystemServer;
    server_table = lua->create_table();
    OrvLua::Object& t = server_table;
    t.bind<&Self::lua_broadcast>("broadcast", this);
    t.bind<&Self::lua_say_to>("say_to", this);
    t.bind<&Self::broadcast_full_peer_sync>("broadcast_full_peer_sync", this);
    t.bind<&Self::broadcast_params>("broadcast_params", this);
    t.bind<&Self::lua_set_filter>("set_filter", this);
    t.bind<&Self::lua_set_event_handler>("set_event_handler", this);
    t.bind<&Self::lua_set_server_param_handler>("set_server_param_handler", this);
    t.bind<&Self::lua_drop_client>("drop_client", this);
    t.bind<&Self::send_first_sync>("send_first_sync", this);
    t.bind<&Self::send_partial_sync>("send_partial_sync", this);
    params = lua->create_table();
    // The member and the script's server.params are one table. What a script writes there goes out
    // with the next broadcast_params, and what set_params writes is visible to the script.
    t.set("params", params);
    lua->get_globals().set("server", server_table);
    lua->set_global_bool("is_server", true);
    routes_required = true;
}

void NetworkSubsystemServer::poll_transport() {
    // What clients make the game create (an avatar for each that joins...)
    // must not end the server: past what a scene holds, it is refused.
    OrvEngine::PeerCreations peer_made;
    connector->poll();
    // However many left during the poll, the others get one list.
    if (peer_list_changed) {
        // Cleared before the broadcast, so a change noted while the list is being sent is kept for
        // the next poll.
        peer_list_changed = false;
        broadcast_full_peer_sync();
    }
}

std::shared_ptr<OrvEngine::NetworkObjectComponent> NetworkSubsystemServer::create_network_component() {
    return std::make_shared<NetworkComponentServer>();
}

bool NetworkSubsystemServer::host_on(const std::string& address, int port) {
    return connector->host_on(address.c_str(), port);
}

// ---- Routing ------------------------------------------------------------------------------

void NetworkSubsystemServer::route(OrvLua::Object& message, OrvEngine::NetworkSendRequest& request) {
    OrvLua::StateConnector* lua = lua_connector();
    char* data = nullptr;
    std::uint32_t length = 0;
    // A message that cannot be serialized is dropped without a report.
    if (!lua || !lua->serialize(&message, data, length))
        return;
    route_bytes(data, length, request);
}

// The first case that fits decides. An explicit target wins even over a first synchronisation:
// with target 7 while client 3 is being synchronised, the message goes to 7. The return value is
// true also for data too short to send.
bool NetworkSubsystemServer::route_bytes(char* data, std::uint32_t length, OrvEngine::NetworkSendRequest& request) {
    if (!data || length < 4)
        return true;
    // The message kind overwrites the first four bytes of the serialized data, which is why
    // anything shorter than four bytes is turned away above.
    write_first_word(data, kind_object_message);
    OrvNet::Bytes body{reinterpret_cast<const std::uint8_t*>(data), length};
    if (request.target != 0) {
        connector->send_raw_to(request.target, &body);
        // The routing trace, like the message lines, only with debug reports.
        if (OrvOs::debug_reports())
            OrvOs::report("TO OWNER\n");
    } else if (first_sync_running) {
        // A joining client's first synchronisation is for that client alone,
        // whichever client's event runs it.
        connector->send_raw_to(first_sync_target, &body);
    } else if (connector->current_connection_id() != 0) {
        // The server is answering a client here. A call on a forwarding route goes to everyone but
        // that client, which made the call itself; any other call made meanwhile goes to all, that
        // client included.
        if (remote_call.active && remote_call.route.kind == OrvEngine::network_route_forward) {
            if (OrvOs::debug_reports())
                OrvOs::report("FORWARD\n");
            connector->send_raw_others(&body);
        } else {
            if (OrvOs::debug_reports())
                OrvOs::report("BROADCAST FROM RESPOND\n");
            connector->send_raw_all(&body);
        }
    } else {
        if (OrvOs::debug_reports())
            OrvOs::report("BROADCAST\n");
        connector->send_raw_all(&body);
    }
    return true;
}

// The verdict is in out; the return value is true in every case. Without a filter function each
// message passes.
bool NetworkSubsystemServer::filter_message(bool& out, OrvEngine::NetworkMessageInfo& info) {
    out = true;
    if (!filter.is_function())
        return true;
    // The object's table comes fourth: without it a filter could not tell
    // whether the sender owns the object it calls. No second reference of
    // the filter is taken: the call puts the function on the stack first, so
    // a filter that sets another one runs to its end.
    OrvLua::Object answer = info.function_value.is_string()
                                ? filter.call(static_cast<unsigned>(info.sender), info.function_value.borrow(),
                                              info.arguments.borrow(), info.object_table.borrow())
                                : filter.call(static_cast<unsigned>(info.sender), info.function_name,
                                              info.arguments.borrow(), info.object_table.borrow());
    // A filter that returns nothing, or nil, lets the message through, so a script has to answer
    // false to stop one.
    out = !answer.is_valid() || answer.is_nil() || answer.to_bool(true);
    if (!out)
        OrvOs::report("ignored message from " + std::to_string(info.sender) + "\n");
    return true;
}

// ---- Peers --------------------------------------------------------------------------------

void NetworkSubsystemServer::send_peer_sync(std::uint32_t id, PeerSyncSend how) {
    OrvLua::StateConnector* lua = lua_connector();
    if (!lua)
        return;
    // An id of 0 stands for the whole list, as broadcast_full_peer_sync uses it; another id asks
    // for that peer's part. If the pool builds nothing for the id, nothing is sent.
    OrvLua::Object sync = peer_pool.build_peer_sync(id);
    if (!sync.is_valid() || sync.is_nil())
        return;
    char* data = nullptr;
    std::uint32_t length = 0;
    if (!lua->serialize(&sync, data, length) || length < 4)
        return;
    write_first_word(data, kind_peer_sync);
    OrvNet::Bytes body{reinterpret_cast<const std::uint8_t*>(data), length};
    switch (how) {
        case PeerSyncSend::current:
            connector->send_raw_current(&body);
            break;
        case PeerSyncSend::all:
            connector->send_raw_all(&body);
            break;
        case PeerSyncSend::others:
            connector->send_raw_others(&body);
            break;
    }
}

void NetworkSubsystemServer::broadcast_full_peer_sync() { send_peer_sync(0, PeerSyncSend::all); }

void NetworkSubsystemServer::on_peer_sync(std::uint32_t sender, OrvLua::Object& table) {
    using OwnEntry = OrvEngine::NetworkPeerPool::OwnEntry;
    // The limits are applied by the pool. An entry over them is neither passed on to the other
    // clients nor shown to the script; its sender gets a chat line with the reason instead.
    if (peer_pool.apply_own_entry(sender, table) == OwnEntry::too_large) {
        const std::string why = "more than " + std::to_string(OrvEngine::NetworkPeerPool::kMaxEntryFields) +
                                " fields or " + std::to_string(OrvEngine::NetworkPeerPool::kMaxEntryBytes) + " bytes";
        OrvOs::report("server: peer entry of client " + std::to_string(sender) + " refused: " + why + "\n");
        const std::string notice = "your sync has been refused: " + why;
        OrvNet::ArgumentList arguments = OrvNet::make_arguments(notice);
        connector->call_current("chat:say", &arguments);
        return;
    }
    // Sent before the script's callback runs, so the clients hear of the entry ahead of anything
    // the callback sends in reply.
    send_peer_sync(sender, PeerSyncSend::all);
    OrvEngine::Sandbox* scripts = get_sandbox();
    OrvEngine::Scene* scene = scripts ? OrvEngine::Script::current_callback_scene(&scripts->script) : nullptr;
    // The callback is looked up in the scene's template but called with the scene's own table as
    // its first argument. Each link of the chain may be missing, and the client is told of the
    // applied entry all the same.
    if (scene && scene->get_template() && scene->get_template()->table && scene->get_table()) {
        OrvLua::Object function = scene->get_template()->table->get("on_peer_sync");
        if (function.is_function())
            function.call(scene->get_table()->borrow(), static_cast<unsigned>(sender), table.borrow());
    }
    const std::string notice = "your sync has been applied";
    OrvNet::ArgumentList arguments = OrvNet::make_arguments(notice);
    connector->call_current("chat:say", &arguments);
}

// ---- Connector events ---------------------------------------------------------------------

template <class... Args>
void NetworkSubsystemServer::fire_event(const char* name, Args&&... args) {
    if (!event_handler.is_function())
        return;
    // The handler may replace itself while it runs.
    OrvLua::Object handler = event_handler.hold();
    handler.call(name, std::forward<Args>(args)...);
}

void NetworkSubsystemServer::on_client_connected(std::uint32_t id) {
    // Counts the peers already in the pool, which the new client has not joined yet: with
    // max_players 8 and 8 peers, the ninth is refused and the script never sees "new_client" for
    // it.
    if (peer_pool.get_peers().size() >= static_cast<std::size_t>(max_players)) {
        refuse(id, "the server is full (" + std::to_string(max_players) + " players)");
        return;
    }
    const std::string address = connector->current_address();
    // Set only while the handler runs. The client is not in the peer pool yet, so this is how
    // lua_drop_client recognises it and how the drop is reported back here.
    joining = id;
    joining_dropped = false;
    fire_event("new_client", static_cast<unsigned>(id), address);
    joining = 0;
    // Dropped by the script while it welcomed the client (no room for it).
    if (joining_dropped)
        return;
    // The client joins the pool before the lists are built, so the full list it receives includes
    // itself. The peers already there get the newcomer's part alone.
    broadcast_params();
    peer_pool.add_peer(id);
    send_peer_sync(0, PeerSyncSend::current);
    send_peer_sync(id, PeerSyncSend::others);
}

void NetworkSubsystemServer::refuse(std::uint32_t id, const std::string& reason) {
    OrvOs::report("server: connection " + std::to_string(id) + " refused: " + reason + "\n");
    // Remembered so that on_client_disconnected can tell this connection from one that was let in.
    // It has to be noted before disconnect_client, which may lead to that event.
    refused.insert(id);
    OrvNet::ArgumentList arguments = OrvNet::make_arguments(reason);
    connector->call_to(id, "server:refused", &arguments);
    disconnect_client(id);
}

void NetworkSubsystemServer::lua_drop_client(int id, const std::string& reason) {
    const std::uint32_t connection = static_cast<std::uint32_t>(id);
    // Only a peer in the pool or the client being welcomed can be dropped. Outside a welcome
    // joining is 0, which a positive id never equals.
    if (id <= 0 || (connection != joining && !peer_pool.find_peer(connection)))
        return;
    // Stays true once set, so dropping some other peer later in the same handler does not undo it.
    joining_dropped = joining_dropped || connection == joining;
    OrvOs::report("server: dropping client " + std::to_string(id) + ": " + reason + "\n");
    OrvNet::ArgumentList arguments = OrvNet::make_arguments(reason);
    connector->call_to(connection, "server:refused", &arguments);
    disconnect_client(connection);
}

void NetworkSubsystemServer::on_client_disconnected(std::uint32_t id) {
    // Done for refused connections too, so no relay account stays behind for an id that has gone.
    relay_limits.forget(id);
    // A refused client never entered the pool and the script was never told of it, so there is no
    // list to renew and no event to fire.
    if (refused.erase(id))
        return;
    peer_pool.remove_peer(id);
    // Only noted here; poll_transport sends the list after the poll. Ten clients leaving in one
    // poll cost one broadcast, not ten.
    peer_list_changed = true;
    OrvOs::report("client disconnected " + std::to_string(id) + "\n");
    fire_event("dropped_client", static_cast<unsigned>(id), 0u);
}

void NetworkSubsystemServer::on_message(std::uint32_t id, OrvNet::Bytes* body) {
    // The size is charged before receive looks at the content, so a message over the limit costs
    // no decoding.
    if (body && admit(id, body->size))
        receive(id, *body);
}

// Shared gate for raw messages and for the functions clients call; a false answer means the caller
// must do nothing more with the input. Each call charges the sender, so it should be asked once
// for each message.
bool NetworkSubsystemServer::admit(std::uint32_t sender, std::size_t bytes) {
    const RelayLimits::Verdict verdict = relay_limits.charge(sender, bytes, RelayLimits::Clock::now());
    // previous_state is read after the charge and gives the state the sender was in before it.
    // Starting from taking, a drop verdict is the first of its run, and only that one is reported,
    // which keeps a flood out of the log.
    const bool changed = relay_limits.previous_state() == RelayLimits::State::taking;
    if (verdict == RelayLimits::Verdict::take)
        return true;
    const std::string who = "server: client " + std::to_string(sender);
    if (verdict == RelayLimits::Verdict::drop) {
        if (changed)
            OrvOs::report(who + " sends more than it may: its messages are dropped\n");
        return false;
    }
    // Messages may still come in after the close was ordered. They are refused as well, but the
    // notice and the disconnection happen only the first time.
    if (relay_limits.previous_state() != RelayLimits::State::closing) {
        OrvOs::report(who + " kept sending more than it may: closing it\n");
        const std::string reason = "you sent more than the server takes";
        OrvNet::ArgumentList arguments = OrvNet::make_arguments(reason);
        connector->call_to(sender, "server:refused", &arguments);
        disconnect_client(sender);
    }
    return false;
}

void NetworkSubsystemServer::on_owner_identified(std::uint32_t id) {
    // Every peer is written, not just the new host, so the flag of a former host is cleared. The
    // Lua table gets the same value, as it is what scripts see.
    for (const std::shared_ptr<OrvEngine::NetworkPeer>& peer : peer_pool.get_peers()) {
        peer->host = peer->connection_id == id;
        peer->table.set("host", peer->host);
    }
    fire_event("new_remote_host", static_cast<unsigned>(id));
    broadcast_full_peer_sync();
}

// A handle of 0 yields no override.
OrvNet::ChannelOverride* NetworkSubsystemServer::get_override(OrvNet::ChannelOverride::InjectCallbacks* channel,
                                                              std::uintptr_t handle) {
    return handle == 0 ? nullptr : Asd::make(channel, handle, true);
}

// ---- The functions clients call ------------------------------------------------------------

namespace {

// The bytes an argument carries; 0 without a value.
std::uint32_t argument_size(const OrvNet::Argument& value) {
    if (value.value == nullptr)
        return 0;
    if (value.tag == OrvNet::kArgumentUnsigned || value.tag == OrvNet::kArgumentWord)
        return 4;
    if (value.tag == OrvNet::kArgumentBool)
        return 1;
    if (value.tag == OrvNet::kArgumentText)
        return static_cast<std::uint32_t>(std::strlen(static_cast<const char*>(value.value))) + 1;
    if (value.tag < 0 && value.tag != INT_MIN)
        return static_cast<std::uint32_t>(-value.tag);
    return 0;
}

}  // namespace

OrvLua::Object NetworkSubsystemServer::argument_value(const OrvNet::Argument& value) {
    OrvLua::StateConnector* lua = lua_connector();
    // An argument without a value, or of an unknown kind, has length 0 and gives an empty Object.
    // The handlers are then called without that argument.
    const std::uint32_t length = argument_size(value);
    if (!lua || length == 0)
        return OrvLua::Object();
    return lua->deserialize_remote(value.value, length);
}

void NetworkSubsystemServer::on_chat_say(const std::string& text) {
    const unsigned sender = connector->current_connection_id();
    // The text is charged before it is logged or passed on, so a client over its limit fills
    // neither the log nor the others' chat.
    if (!admit(sender, text.size()))
        return;
    OrvOs::report("say [" + std::to_string(sender) + "] = " + printable(text) + "\n");
    OrvNet::ArgumentList arguments = OrvNet::make_arguments(&sender, text);
    // The sender is left out and gets no echo of its own line.
    connector->call_others("chat:message", &arguments);
}

void NetworkSubsystemServer::on_cmd(const std::string& name, OrvNet::Argument value) {
    const unsigned sender = connector->current_connection_id();
    if (!admit(sender, name.size() + argument_size(value)))
        return;
    OrvLua::Object decoded = argument_value(value);
    if (!event_handler.is_function())
        return;
    // The handler is the one that also receives connection events. It is held for the call because
    // it may set another one while it runs.
    OrvLua::Object handler = event_handler.hold();
    if (decoded.is_valid())
        handler.call(name, sender, std::move(decoded));
    else
        handler.call(name, sender);
}

void NetworkSubsystemServer::on_kick(unsigned id, const std::string& reason) {
    const std::uint32_t sender = connector->current_connection_id();
    if (!admit(sender, reason.size()))
        return;
    // Only the connection the connector regards as the owner can kick, and it cannot kick itself.
    // Other requests are ignored without an answer.
    if (id != sender && connector->is_owner(sender))
        disconnect_client(id);
}

void NetworkSubsystemServer::on_server_param(const std::string& name, OrvNet::Argument value) {
    const unsigned sender = connector->current_connection_id();
    if (!admit(sender, name.size() + argument_size(value)))
        return;
    OrvLua::Object decoded = argument_value(value);
    // Reported for any client whose message was admitted, before the owner test; only the owner's
    // request goes further.
    OrvOs::report(printable(decoded.is_valid() ? render(decoded) : std::string("nil")) + "\n");
    if (!connector->is_owner(sender))
        return;
    if (server_param_handler.is_function()) {
        OrvLua::Object handler = server_param_handler.hold();
        if (decoded.is_valid())
            handler.call(sender, name, std::move(decoded));
        else
            handler.call(sender, name);
    }
    // The server does not store the value itself: that is left to the script's handler, which may
    // change params. The broadcast follows it so that clients receive the table as the handler
    // left it.
    broadcast_params();
}

// ---- Parameters ---------------------------------------------------------------------------

void NetworkSubsystemServer::set_params(OrvLua::Object& options) {
    const int limit = option_integer(options, "max_players", published_max_players);
    // Zero, a negative number or a text that is no number falls back to the published value, so
    // max_players can never make the server refuse everyone.
    max_players = limit > 0 ? limit : published_max_players;
    const int silence = option_integer(options, "silence_timeout", 0);
    connector->set_silence_timeout(silence > 0 ? static_cast<std::uint32_t>(silence) : 0);
    // A fresh default object, so an option left out returns to its default instead of keeping what
    // an earlier call set.
    const RelayLimits::Settings relay_defaults;
    auto relay_option = [&](const char* key, std::int64_t fallback) {
        const int value = option_integer(options, key, static_cast<int>(fallback));
        // For the relay limits 0 does not mean unlimited: with relay_messages = 0 the default
        // applies.
        return value > 0 ? value : fallback;
    };
    relay_limits.settings.messages_per_second = relay_option("relay_messages", relay_defaults.messages_per_second);
    relay_limits.settings.bytes_per_second = relay_option("relay_bytes", relay_defaults.bytes_per_second);
    relay_limits.settings.message_size = relay_option("relay_size", relay_defaults.message_size);
    const std::string name = option_text(options, "server_name", "unnamed");
    // Read twice on purpose of the two uses: params shows "unnamed" when no name was given, while
    // this member stays empty and goes into the lobby entry that way.
    server_name = option_text(options, "server_name", "");
    // The limits above are in force even without a params table; only the values meant for scripts
    // and clients are skipped.
    if (!params.is_valid())
        return;
    params.set("server_name", name);
    params.set("dedicated", option_text(options, "dedicated", "true") == "true");
    params.set("rounds", option_integer(options, "rounds", 1));
    params.set("round_timer", option_integer(options, "round_timer", default_round_timer));
    params.set("access", option_text(options, "access", "friends"));
    params.set("gamemode", option_text(options, "gamemode", "dm"));
    params.set("level", option_text(options, "map", "abondonedtransportstation"));
}

void NetworkSubsystemServer::broadcast_params() {
    OrvLua::StateConnector* lua = lua_connector();
    if (!lua || !params.is_valid())
        return;
    char* data = nullptr;
    std::uint32_t length = 0;
    if (lua->serialize(&params, data, length)) {
        OrvNet::ArgumentList arguments;
        // A block of bytes is passed with its negated length as the tag, the form argument_size
        // reads back: 200 bytes become the tag -200.
        arguments.entries.push_back(OrvNet::Argument{-static_cast<std::int32_t>(length), data});
        connector->call_all("server:params", &arguments);
    }
    // Runs even if the table could not be serialized, so the lobby entry follows each attempt to
    // broadcast.
    publish_server_info();
}

void NetworkSubsystemServer::publish_server_info() {
    SdkSupport::ServerInfo info;
    info.server_name = server_name;
    // Scripts can write any type into params, so each value is checked before use. A level that is
    // neither text nor number stays empty, a round_timer that is no number becomes the default,
    // and any access other than the exact text "public" makes the entry non-public.
    if (params.is_valid()) {
        OrvLua::Object level = params.get("level");
        if (level.is_string() || level.is_number())
            info.level = level.to_string();
        OrvLua::Object access = params.get("access");
        info.is_public = access.is_string() && access.to_string() == "public";
        OrvLua::Object timer = params.get("round_timer");
        info.round_timer = timer.is_number() ? timer.to_int(default_round_timer) : default_round_timer;
    } else {
        info.round_timer = default_round_timer;
    }
    info.map_name = info.level;
    // Comes from the member and not from params, so it is the limit on_client_connected really
    // applies.
    info.max_players = max_players;
    // The subsystem's own support object takes precedence over the context's; with neither,
    // nothing is published.
    if (SdkSupport* support = sdk_support ? sdk_support : context->sdk_support)
        support->publish_lobby(info);
}

// ---- The server table ---------------------------------------------------------------------

void NetworkSubsystemServer::lua_broadcast(const std::string& name, OrvLua::Object& value) {
    OrvLua::StateConnector* lua = lua_connector();
    char* data = nullptr;
    std::uint32_t length = 0;
    if (!lua || !lua->serialize(&value, data, length))
        return;
    OrvNet::ArgumentList arguments =
        OrvNet::make_arguments(name, OrvNet::Argument{-static_cast<std::int32_t>(length), data});
    connector->call_all("lua", &arguments);
}

void NetworkSubsystemServer::lua_say_to(int id, const std::string& text) {
    // Sender 0 marks a line from the server, in the place where on_chat_say puts the client's
    // connection id. As a destination, 0 means everyone.
    const unsigned server_sender = 0;
    OrvNet::ArgumentList arguments = OrvNet::make_arguments(&server_sender, text);
    if (id == 0)
        connector->call_all("chat:message", &arguments);
    else
        connector->call_to(static_cast<std::uint32_t>(id), "chat:message", &arguments);
}

void NetworkSubsystemServer::lua_set_filter(const std::string&, OrvLua::Object& function) {
    filter = std::move(function);
}

void NetworkSubsystemServer::lua_set_event_handler(OrvLua::Object& handler) { event_handler = std::move(handler); }

void NetworkSubsystemServer::lua_set_server_param_handler(OrvLua::Object& handler) {
    server_param_handler = std::move(handler);
}

// ---- Synchronisation of a joining client ------------------------------------------------------

namespace {

using Snapshot = std::vector<std::shared_ptr<NetworkComponentServer>>;

// The walks ask for priorities 0 to 9 in turn, so a component with -1 or 10 never matches and
// takes no part in a first synchronisation.
bool in_first_sync(const NetworkComponentServer& component, std::int32_t priority) {
    return component.priority == priority;
}

// 1204 as "1,204".
std::string grouped_digits(std::uint64_t n) {
    std::string digits = std::to_string(n);
    // Works from the right, so an inserted comma does not shift the places still to come: 1234567
    // becomes 1234,567 and then 1,234,567.
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

}  // namespace

// Sends the existing world to one client. Shared objects of every priority come first; then each
// priority in turn has its objects created, its on_sync callbacks run and its on_post_sync
// callbacks run. A callback can therefore count on the objects of its own and lower priorities
// having been announced, but not on those of higher ones.
void NetworkSubsystemServer::send_first_sync(int id) {
    const std::uint32_t target = static_cast<std::uint32_t>(id);
    // Callbacks may start another one; the outer one resumes after it.
    const bool was_running = first_sync_running;
    const std::uint32_t previous_target = first_sync_target;
    first_sync_running = true;
    first_sync_target = target;

    // Kept alive for the walk: callbacks may remove objects.
    Snapshot snapshot;
    for (const auto& [uid, component] : uid_map.ascending())
        if (auto server_component = std::dynamic_pointer_cast<NetworkComponentServer>(component))
            snapshot.push_back(std::move(server_component));

    for (std::int32_t p = 0; p < NetworkComponentServer::first_sync_priorities; ++p) {
        for (const auto& c : snapshot) {
            // The owner is tested at each step because the snapshot keeps the component alive but
            // not its place in the scene.
            if (!in_first_sync(*c, p) || !c->owner || c->server_shared_id == 0)
                continue;
            if (OrvOs::debug_reports())
                OrvOs::report("syncing shared instance " + std::to_string(c->uid) + " " + c->owner->get_name() + "\n");
            unsigned uid = c->uid;
            unsigned shared = c->server_shared_id;
            OrvNet::ArgumentList arguments;
            arguments.entries.push_back(OrvNet::Argument{OrvNet::kArgumentUnsigned, &uid});
            arguments.entries.push_back(OrvNet::Argument{OrvNet::kArgumentUnsigned, &shared});
            connector->call_to(target, "unit:shared", &arguments);
        }
    }
    for (std::int32_t p = 0; p < NetworkComponentServer::first_sync_priorities; ++p) {
        for (const auto& c : snapshot) {
            // Independent of the shared pass: a component with both a shared id and create set is
            // sent in both.
            if (!in_first_sync(*c, p) || !c->owner || !c->create)
                continue;
            if (OrvOs::debug_reports())
                OrvOs::report("syncing creation of instances " + std::to_string(c->uid) + " " + c->owner->get_name() +
                              "\n");
            unsigned uid = c->uid;
            OrvNet::ArgumentList arguments = OrvNet::make_arguments(&uid, c->owner->get_name());
            connector->call_to(target, "unit:create", &arguments);
        }
        // A separate loop from the creations above, so objects of equal priority may refer to each
        // other whatever their uids.
        for (const auto& c : snapshot)
            if (in_first_sync(*c, p))
                c->run_sync_callback(c->on_sync, true);
        for (const auto& c : snapshot)
            if (in_first_sync(*c, p))
                c->run_sync_callback(c->on_post_sync, true);
    }

    // Restores the outer run's values instead of clearing them; otherwise the rest of an
    // interrupted synchronisation would go to the wrong clients.
    first_sync_running = was_running;
    first_sync_target = previous_target;
    // One line a join: with a line an object, each join of a wave printed
    // the whole world again.
    const auto synchronised = std::count_if(snapshot.begin(), snapshot.end(), [](const auto& c) {
        // Counts by priority alone, so a component that had neither a message to send nor a
        // callback to run is counted too.
        return c->priority >= 0 && c->priority < NetworkComponentServer::first_sync_priorities;
    });
    OrvOs::report("client " + std::to_string(target) + ": first synchronisation of " +
                  grouped_digits(static_cast<std::uint64_t>(synchronised)) +
                  (synchronised == 1 ? " object\n" : " objects\n"));
}

// Runs the callbacks only, without "unit:shared" or "unit:create", and for every priority, in
// ascending order of uid. It chooses no receiver: route_bytes decides that for each call, so
// inside a first synchronisation the messages go to the joining client, and the callbacks see
// first as true.
void NetworkSubsystemServer::send_partial_sync(int) {
    Snapshot snapshot;
    for (const auto& [uid, component] : uid_map.ascending())
        if (auto server_component = std::dynamic_pointer_cast<NetworkComponentServer>(component))
            snapshot.push_back(std::move(server_component));
    for (const auto& c : snapshot)
        c->run_sync_callback(c->on_sync, first_sync_running);
    // Starts only after every on_sync has run, so on_post_sync can build on the state of all
    // objects.
    for (const auto& c : snapshot)
        c->run_sync_callback(c->on_post_sync, first_sync_running);
}
