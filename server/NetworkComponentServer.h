// The server's "network" component: makes an object of the server's scene a
// network object that the clients mirror.
//
// Creation table: on_sync, on_post_sync, on_post_created, on_before_route,
// on_after_route (functions), priority (5; only 0 to 9 take part in a first
// synchronisation), start_disabled, owner (a connection id), sync = {create,
// destroy, shared = text (its name_hash, create cleared) or integer (create
// set when not 0)}, client = {name = route kind or {op = kind}} (what clients
// may call), server = {name = kind} (the server script's functions sent to
// the clients):
//   1: sent, then the script's own function runs (hook option 0);
//   2: sent instead of the script's function (a plain field);
//   3: nothing installed;
//   4: the script's function runs first, sent when it answers true (option 1);
//   5: sent to the owner only, then the script's function (option 0).
// A sent function answers true, or false inside a synchronisation callback
// (the message still goes out); while disabled it sends nothing and answers true.
//
// Attached: "unit:create" (uid, name) or "unit:shared" (uid, shared id) to
// every client, and verified at once with its local id as uid.
#pragma once

#include "network/NetworkObjectComponent.h"

#include "OrvLua/Object.h"

#include <cstdint>
#include <string>
#include <vector>

class NetworkSubsystemServer;

class NetworkComponentServer : public OrvEngine::NetworkObjectComponent {
public:
    static constexpr std::int32_t default_priority = 5;
    static constexpr std::int32_t first_sync_priorities = 10;  // 0 .. 9

    ~NetworkComponentServer() override;

    bool configure(OrvLua::Object& arguments) override;
    void subscribe_messages() override;
    void on_attached() override;
    void release() override;
    void on_before_route(const std::string& function_name, OrvLua::Object& arguments) override;
    void on_after_route(const std::string& function_name, OrvLua::Object& arguments) override;
    bool routes_through_hooks() const override {
        return before_route_hook.is_function() || after_route_hook.is_function();
    }

    // What the bound server functions do; the answer goes back to the hook.
    bool call_networked(const std::string& name);
    bool call_owner(const std::string& name);

    // Object messages.
    void remove_route(const std::string& name);
    void network_relay(OrvLua::Object& value);
    void enable_network(bool enabled);
    void validated();

    // Runs one callback with syncing set: (object table, uid, first).
    void run_sync_callback(OrvLua::Object& callback, bool first);

    // Null once the subsystem has let the component go.
    NetworkSubsystemServer* server_network() const { return subsystem ? network : nullptr; }

    NetworkSubsystemServer* network = nullptr;
    std::uint32_t owner_id = 0;
    bool create = false;
    bool destroy = false;
    std::uint32_t server_shared_id = 0;
    bool syncing = false;
    bool disabled = false;
    std::int32_t priority = default_priority;
    OrvLua::Object on_sync;
    OrvLua::Object on_post_sync;
    OrvLua::Object on_post_created;
    OrvLua::Object before_route_hook;
    OrvLua::Object after_route_hook;
    std::vector<std::string> server_functions;

private:
    void call_route_hook(OrvLua::Object& hook, const std::string& function_name, OrvLua::Object& arguments);
};
