// The server's "network" subsystem: the listening server connector, the
// peers as clients come and go, chat relay, the clients' commands, the
// routing of object messages to the right clients, the scripts' message
// filter, the server parameters and the first synchronisation of a joining
// client. Object replication is the shared base's.
//
// Routing of an outgoing object message: a target id goes to that client
// only ("TO OWNER"); while a client's message or event is handled, a first
// synchronisation sends to the client it is for, a remote call of route kind
// 1 to every other client ("FORWARD"), anything else to all ("BROADCAST FROM
// RESPOND"); outside any client's event to all ("BROADCAST"). During
// send_first_sync(id) every routed message goes to id alone, whichever
// client is current.
//
// Any client may call any routed function of any object: the server checks
// the route and the filter, not who owns the object. The filter receives the
// sender id, the function's name, its arguments and the object's table, and
// decides (the bundled demo's filter accepts a call only on an object whose
// "owner" is the sender).
//
// What one client sends is charged to it (RelayLimits): past its rate or
// size its messages are dropped, and one that keeps on is closed. Leaves
// change the peer list; all those of one poll go out as one full list after
// it.
//
// Everything runs on the main thread: the connector's callbacks inside
// poll_transport (once per fixed step, whether or not the scripts opened a
// scene), the Lua functions when scripts call them.
#pragma once

#include "RelayLimits.h"

#include "network/NetworkObjectSubsystem.h"
#include "service/SdkSupport.h"

#include "OrvLua/Object.h"
#include "OrvNet/Arguments.h"
#include "OrvNet/ServerInterface.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

class NetworkComponentServer;

class NetworkSubsystemServer : public OrvEngine::NetworkObjectSubsystem, public OrvNet::ServerInterface {
public:
    // The player limit published and enforced unless "-max_players" says otherwise.
    static constexpr std::int32_t published_max_players = 12;
    static constexpr std::int32_t default_round_timer = 60;

    explicit NetworkSubsystemServer(OrvEngine::Sandbox* sandbox);
    ~NetworkSubsystemServer() override;

    // --- ObjectSubsystem / NetworkObjectSubsystem ---
    // The base's, then the `server` table, is_server true and routes required.
    void configure(const OrvEngine::SubsystemContext& context) override;
    // The connector's poll: its callbacks run from here.
    void poll_transport() override;
    std::shared_ptr<OrvEngine::NetworkObjectComponent> create_network_component() override;
    void route(OrvLua::Object& message, OrvEngine::NetworkSendRequest& request) override;
    bool route_bytes(char* data, std::uint32_t length, OrvEngine::NetworkSendRequest& request) override;
    bool filter_message(bool& out, OrvEngine::NetworkMessageInfo& info) override;
    void on_peer_sync(std::uint32_t sender, OrvLua::Object& table) override;

    // --- OrvNet::ServerCallbacks ---
    void on_client_connected(std::uint32_t id) override;
    void on_client_disconnected(std::uint32_t id) override;
    void on_message(std::uint32_t id, OrvNet::Bytes* body) override;
    void on_owner_identified(std::uint32_t id) override;
    // Null for handle 0; else the Asd override (server side) over the SdkChannel the handle names.
    OrvNet::ChannelOverride* get_override(OrvNet::ChannelOverride::InjectCallbacks* channel,
                                          std::uintptr_t handle) override;

    // --- What the application calls ---
    // A support of its own instead of the record's (a test's recorder).
    void set_sdk_support(SdkSupport* support) { sdk_support = support; }
    // The parameters from the command-line options (names without the dash).
    void set_params(OrvLua::Object& options);
    void publish_server_info();
    // The connector's host_on; false when the port cannot be listened on.
    bool host_on(const std::string& address, int port);

    // --- The functions clients call ---
    void on_chat_say(const std::string& text);
    void on_cmd(const std::string& name, OrvNet::Argument value);
    void on_kick(unsigned id, const std::string& reason);
    void on_server_param(const std::string& name, OrvNet::Argument value);

    // --- The `server` table ---
    void lua_broadcast(const std::string& name, OrvLua::Object& value);
    void lua_say_to(int id, const std::string& text);
    void broadcast_full_peer_sync();
    void broadcast_params();
    void lua_set_filter(const std::string& name, OrvLua::Object& filter);
    void lua_set_event_handler(OrvLua::Object& handler);
    void lua_set_server_param_handler(OrvLua::Object& handler);
    void lua_drop_client(int id, const std::string& reason);
    void send_first_sync(int id);
    void send_partial_sync(int id);

    const std::string& get_server_name() const { return server_name; }
    OrvLua::Object& get_params() { return params; }

    SdkSupport* sdk_support = nullptr;  // null: the record's
    OrvLua::Object filter;
    OrvLua::Object event_handler;
    OrvLua::Object server_param_handler;
    OrvLua::Object params;
    std::string server_name = "local server";
    std::int32_t max_players = published_max_players;
    // "-relay_messages", "-relay_bytes" (a second) and "-relay_size".
    RelayLimits relay_limits;
    bool first_sync_running = false;
    // The client a running first synchronisation is for.
    std::uint32_t first_sync_target = 0;

private:
    enum class PeerSyncSend { current, all, others };
    // Builds, serialises (first word 2) and sends a peer synchronisation;
    // nothing for nil or a value that cannot be serialised.
    void send_peer_sync(std::uint32_t id, PeerSyncSend how);
    // The bytes of an argument handed to the deserialiser; invalid when none decode.
    OrvLua::Object argument_value(const OrvNet::Argument& value);
    template <class... Args>
    void fire_event(const char* name, Args&&... args);

    // Tells the client why, then closes its connection; its leave is not
    // reported to the game, which never saw it arrive.
    void refuse(std::uint32_t id, const std::string& reason);

    // Charges what the client sent; false when it is not to be handled
    // (dropped, or the client is being closed for sending too much).
    bool admit(std::uint32_t sender, std::size_t bytes);

    OrvLua::Object server_table;
    std::set<std::uint32_t> refused;  // connections closed before the game saw them
    bool peer_list_changed = false;   // a leave since the last full list
    // The client whose "new_client" event runs (a script may drop it there).
    std::uint32_t joining = 0;
    bool joining_dropped = false;
};
