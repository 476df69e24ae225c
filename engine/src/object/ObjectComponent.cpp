/*
 * Gives components their default behaviour, so a concrete type overrides only the steps it needs.
 * Attaching, sibling changes and notify all lead to relink, which does nothing here; an override
 * of one of those hooks has to call relink itself if it still depends on it.
 */
#include "object/ObjectComponent.h"

#include "object/Object.h"
#include "object/ObjectSystem.h"

#include "OrvLua/Object.h"

#include <algorithm>

namespace OrvEngine {

ObjectComponent::~ObjectComponent() { subsystem = nullptr; }

bool ObjectComponent::copy_from(ObjectComponent&) { return true; }
void ObjectComponent::subscribe_messages() {}
void ObjectComponent::on_attached() { relink(); }
void ObjectComponent::release() {}
void ObjectComponent::on_detached() {}
void ObjectComponent::on_component_added(ObjectComponent*) { relink(); }
void ObjectComponent::on_component_removed(ObjectComponent*) { relink(); }
void ObjectComponent::notify() { relink(); }
void ObjectComponent::relink() {}
bool ObjectComponent::serialize(TableHandle&) { return false; }
bool ObjectComponent::deserialize(TableHandle&) { return false; }
void ObjectComponent::set_params(const std::string&, OrvLua::Object&) {}
OrvLua::VarReturn ObjectComponent::get_params(const std::string&) { return {}; }

void ObjectComponent::detach() {
    if (owner == nullptr)
        return;
    Object* from = owner;
    // Looked up before the removal: afterwards this component may be gone, and the answer decides
    // whether owner may still be written.
    const bool held = std::find(from->components.begin(), from->components.end(), this) != from->components.end();
    // Removing a held component may end it: nothing of it is touched after.
    from->remove_component(this);
    if (!held)
        owner = nullptr;
}

// An owner without an object system gives 1.0 as well.
float ObjectComponent::get_time_scale() const {
    if (owner == nullptr || owner->object_system == nullptr)
        return 1.0f;
    return owner->object_system->time_scale;
}

}  // namespace OrvEngine
