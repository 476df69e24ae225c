/*
 * Supplies the base behaviour of a network component: leaving its object takes it out of the
 * subsystem, and its hooks do nothing unless a derived class overrides them. Route lookups by name
 * are reduced to a name hash, so both forms search the same list. Once subscribe_network_id has
 * run, the owner's "get_network_id" message is answered with the component's uid.
 */
#include "network/NetworkObjectComponent.h"

#include "network/NetworkObjectSubsystem.h"
#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectSubscribe.h"

namespace OrvEngine {

void NetworkObjectComponent::on_detached() {
    if (NetworkObjectSubsystem* network = network_subsystem())
        network->remove_network_component(this);
}

void NetworkObjectComponent::on_verified(std::uint32_t) {}
void NetworkObjectComponent::on_before_route(const std::string&, OrvLua::Object&) {}
void NetworkObjectComponent::on_after_route(const std::string&, OrvLua::Object&) {}
void NetworkObjectComponent::on_before_receive(const std::string&, OrvLua::Object&) {}
void NetworkObjectComponent::on_after_receive(const std::string&, OrvLua::Object&) {}

NetworkRoute NetworkObjectComponent::find_route(const std::string& function_name) const {
    return find_route(name_hash(function_name));
}

NetworkRoute NetworkObjectComponent::find_route(std::uint32_t h) const { return routes.find(h); }

void NetworkObjectComponent::subscribe_network_id() {
    if (owner)
        owner->subscribe(message_id("get_network_id"),
                         ObjectSubscribe::make_functor<&NetworkObjectComponent::get_network_id>(this));
}

// Null both without a subsystem and for one of another type, so on_detached checks the answer
// before using it.
NetworkObjectSubsystem* NetworkObjectComponent::network_subsystem() const {
    return dynamic_cast<NetworkObjectSubsystem*>(subsystem);
}

}  // namespace OrvEngine
