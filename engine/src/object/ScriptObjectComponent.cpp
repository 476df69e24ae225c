#include "object/ScriptObjectComponent.h"

#include "object/Object.h"
#include "object/ObjectTemplate.h"

namespace OrvEngine {

bool ScriptObjectComponent::configure(OrvLua::Object&) { return true; }

bool ScriptObjectComponent::copy_from(ObjectComponent& source) {
    step = static_cast<ScriptObjectComponent&>(source).step;
    return true;
}

void ScriptObjectComponent::update() {
    // The callback may remove this component: nothing of it is touched after.
    const std::uint32_t current = step++;
    Object* object = owner;
    if (object == nullptr || !object->object_template || !object->object_template->table || !object->table)
        return;
    // Most templates have no "on_update": a nil read is not called at all
    // (calling it would do nothing either).
    OrvLua::Object callback = object->object_template->table->get("on_update");
    if (callback.is_valid())
        callback.call(object->table->borrow(), static_cast<unsigned int>(current));
}

}  // namespace OrvEngine
