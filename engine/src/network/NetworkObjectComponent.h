// The base of both programs' network components: the object's network
// identity (a local id until the other side confirms a uid), the shared id a
// creation table may declare, and the routes of the functions the object
// accepts from the network. Components are made with new and held by shared
// pointers in NetworkObjectSubsystem, never pooled: leaving the object does
// not end one, the subsystem drops it at its next update.
#pragma once

#include "network/NetworkRecords.h"
#include "object/ObjectComponent.h"

#include "OrvLua/Object.h"

#include <cstdint>
#include <memory>
#include <string>

namespace OrvEngine {

class NetworkObjectSubsystem;

class NetworkObjectComponent : public ObjectComponent, public std::enable_shared_from_this<NetworkObjectComponent> {
public:
    // Leaving the object takes the component out of the subsystem's maps.
    void on_detached() override;

    virtual void on_verified(std::uint32_t uid);
    virtual void on_before_route(const std::string& function_name, OrvLua::Object& arguments);
    virtual void on_after_route(const std::string& function_name, OrvLua::Object& arguments);
    virtual void on_before_receive(const std::string& function_name, OrvLua::Object& arguments);
    virtual void on_after_receive(const std::string& function_name, OrvLua::Object& arguments);
    // True when on_before_route or on_after_route may look at (or change) the
    // arguments table; false lets a send skip making it.
    virtual bool routes_through_hooks() const { return false; }

    // The answer to "get_network_id".
    std::uint32_t get_network_id() { return uid; }
    // The first route declared for the name; {0, 0} without one.
    NetworkRoute find_route(const std::string& function_name) const;
    // The same by the name's name_hash.
    NetworkRoute find_route(std::uint32_t name_hash) const;
    // Subscribes "get_network_id" on the owner.
    void subscribe_network_id();

    NetworkObjectSubsystem* network_subsystem() const;

    bool verified = false;
    std::uint32_t uid = 0;        // the local id until verified
    std::uint32_t shared_id = 0;  // 0: none
    NetworkRouteList routes;
};

}  // namespace OrvEngine
