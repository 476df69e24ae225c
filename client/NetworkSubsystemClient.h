// The client's "network" subsystem: one connection to a server (TCP, or a
// Steam channel through the Asd override), the functions the server calls on
// the client ("unit:create", "unit:destroy", "unit:shared", "chat:message",
// "server:params", "lua"), the scripts' global table `client`, and the local
// server launcher. Object replication is the shared base's.
//
// Everything runs on the main thread: the connector's callbacks inside
// poll_transport (once per fixed step, with or without a scene), and the Lua
// functions when scripts call them.
//
// The owner key of a local server is sent only to that server: while a live
// local server is recorded and the connection goes to a loopback host
// (127.0.0.0/8, "::1", "localhost") or over the Steam channel to the
// game-server id that local server announced. `client.request_remote_host`
// still sends what a script gives it.
#pragma once

#include "LocalServerLauncher.h"

#include "network/NetworkObjectSubsystem.h"
#include "service/SdkSupport.h"

#include "OrvLua/Object.h"
#include "OrvNet/Arguments.h"
#include "OrvNet/ClientInterface.h"

#include <cstdint>
#include <memory>
#include <string>

class SdkChannel;

class NetworkSubsystemClient : public OrvEngine::NetworkObjectSubsystem, public OrvNet::ClientInterface {
public:
    explicit NetworkSubsystemClient(OrvEngine::Sandbox* sandbox);
    ~NetworkSubsystemClient() override;

    // --- ObjectSubsystem / NetworkObjectSubsystem ---
    // The base's, then the `client` table and the globals is_server and is_remote_called (false).
    void configure(const OrvEngine::SubsystemContext& context) override;
    // The connector's poll: its callbacks run from here.
    void poll_transport() override;
    std::shared_ptr<OrvEngine::NetworkObjectComponent> create_network_component() override;
    // The serialised message (first word 0) as a raw data message; nothing
    // for a value that cannot be serialised.
    void route(OrvLua::Object& message, OrvEngine::NetworkSendRequest& request) override;
    bool route_bytes(char* data, std::uint32_t length, OrvEngine::NetworkSendRequest& request) override;
    bool accept_message() override { return true; }
    bool filter_message(bool& out, OrvEngine::NetworkMessageInfo&) override {
        out = true;
        return true;
    }

    // --- OrvNet::ClientCallbacks ---
    void on_connected(std::uint32_t id) override;
    void on_disconnected(std::uint32_t reason) override;
    void on_error(std::uint32_t code, const char* text) override;
    void on_message(OrvNet::Bytes* body) override;
    // Null for handle 0 (plain TCP); else the Asd override over the SdkChannel the handle names.
    OrvNet::ChannelOverride* get_override(OrvNet::ChannelOverride::InjectCallbacks* channel,
                                          std::uintptr_t handle) override;

    // --- Peer events ---
    void on_peer_added(std::uint32_t id, const std::shared_ptr<OrvEngine::NetworkPeer>& peer) override;
    void on_peer_list_changed(std::uint32_t id, const std::shared_ptr<OrvEngine::NetworkPeer>& peer) override;
    void on_peer_removed(std::uint32_t id, const std::shared_ptr<OrvEngine::NetworkPeer>& peer) override;

    // --- What the application calls ---
    // A support of its own instead of the record's (a test's recorder).
    void set_sdk_support(SdkSupport* support) { sdk_support = support; }
    // Also `client.name`.
    void set_player_name(const std::string& name);
    // The local server's game-server id, announced to the client window.
    void on_local_server_started(std::uint64_t id);
    void add_server_info(const SdkSupport::ServerInfo& entry);
    // The connector's connect_override with the channel as handle; the
    // channel's peer is remembered for the owner-key rule.
    bool connect_channel(SdkChannel* channel);

    // --- The functions the server calls ---
    void on_unit_create(unsigned uid, const std::string& template_name);
    void on_unit_destroy(unsigned uid);
    void on_unit_shared(unsigned uid, unsigned shared_id);
    void on_chat_message(unsigned peer_id, const std::string& text);
    void on_server_params(OrvNet::Argument raw);
    void on_lua_event(const std::string& name, OrvNet::Argument raw);
    void on_server_refused(const std::string& reason);

    // --- The `client` table ---
    bool lua_connect(const std::string& host, int port);
    void lua_disconnect();
    bool lua_is_connected();
    bool lua_is_connecting();
    void lua_request_remote_host(const std::string& key);
    unsigned lua_get_network_id();
    void lua_say(const std::string& text);
    void lua_set_chat_callback(OrvLua::Object& callback);
    OrvLua::Object lua_get_self();
    void lua_update_self();
    void lua_set_event_callback(OrvLua::Object& callback);
    void lua_send(const std::string& command, OrvLua::Object& value);
    void lua_start_local_server(OrvLua::Object& settings);
    void lua_terminate_local_server();
    bool lua_has_local_server();
    void lua_refresh_server_list(const std::string& kind);
    void lua_set_server_param(const std::string& name, OrvLua::Object& value);
    void lua_kick(unsigned peer_id, const std::string& reason);

    // "127.0.0.0/8" in dotted form, "::1" and "localhost", read as text (never resolved).
    static bool is_loopback_host(const std::string& host);
    // The key goes to this connection (see the header's note).
    bool owner_key_goes_to_connection();
    // The event callback with the name and the values (a missing callback does nothing).
    template <class... Args>
    void fire_event(const char* name, Args&&... args);
    template <class... Args>
    void fire_chat(Args&&... args);

    SdkSupport* sdk_support = nullptr;
    LocalServerLauncher local_server;
    std::string player_name;
    OrvLua::Object chat_callback;
    OrvLua::Object event_callback;
    OrvLua::Object server_params;
    OrvLua::Object client_table;
    // Where the connection goes: the host of client.connect, or the Steam
    // peer of connect_channel (0 for TCP).
    std::string connected_host;
    std::uint64_t connected_peer = 0;
    // The game-server id the running local server announced; 0 before.
    std::uint64_t local_server_id = 0;

private:
    // The value's serialised bytes; false for one that cannot be serialised.
    bool serialize(OrvLua::Object& value, const char*& data, std::uint32_t& length);
};
