// The small records of object replication: a route of a networked function,
// a shared id waiting for its uid, the remote call being run, a script's send
// request and what a filter is asked about a received call.
#pragma once

#include "OrvLua/Object.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace OrvEngine {

class NetworkObjectComponent;

// Route kinds as scripts know them (NETWORK_ROUTE_*); 0 is no route.
enum NetworkRouteKind : std::uint32_t {
    network_route_none = 0,
    network_route_forward = 1,
    network_route_replace = 2,
    network_route_disable = 3,
    network_route_forward_cond = 4,
    network_route_to_owner = 5,
};

struct NetworkRoute {
    std::uint32_t name_hash = 0;  // name_hash of the function name
    std::uint32_t kind = 0;
};

// A component's routes: the first few inside the component itself. Every
// received call looks its route up, and an array of its own was one more
// cache miss a message.
class NetworkRouteList {
public:
    void push_back(const NetworkRoute& route) {
        if (held_count < held.size())
            held[held_count++] = route;
        else
            more.push_back(route);
    }
    void clear() {
        held_count = 0;
        more.clear();
    }
    // The first route with the hash; {0, 0} without one.
    NetworkRoute find(std::uint32_t name_hash) const {
        for (std::uint32_t i = 0; i < held_count; ++i)
            if (held[i].name_hash == name_hash)
                return held[i];
        for (const NetworkRoute& route : more)
            if (route.name_hash == name_hash)
                return route;
        return {};
    }

private:
    std::array<NetworkRoute, 6> held{};
    std::uint32_t held_count = 0;
    std::vector<NetworkRoute> more;
};

// Until confirmed: the local id of the component that declared the shared id;
// once confirmed: the uid the other side gave it.
struct PendingShared {
    bool confirmed = false;
    std::uint32_t id = 0;
};

// Valid only while a received call runs (NetworkObjectSubsystem::dispatch).
struct RemoteCallState {
    bool active = false;
    std::uint32_t function_hash = 0;
    NetworkRoute route;
};

// What a component hands to send_call when a script calls one of its
// networked functions; the call's arguments are read from the running Lua call.
struct NetworkSendRequest {
    NetworkObjectComponent* component = nullptr;
    std::string function_name;
    std::uint32_t target = 0;  // connection id; 0 = no single target
    OrvLua::Object condition;  // called with (object table, arguments); nil: always send
    OrvLua::Object extra;      // not read by the base
};

// Everything in it is borrowed from the running dispatch.
struct NetworkMessageInfo {
    std::uint32_t sender = 0;
    const std::string& function_name;
    NetworkObjectComponent* component = nullptr;
    OrvLua::Object object_table;  // borrowed
    OrvLua::Object arguments;     // borrowed
    // The name as the message's Lua string (borrowed; nil when it was a
    // number): handed on as it is, it costs no new string.
    OrvLua::Object function_value;
};

}  // namespace OrvEngine
