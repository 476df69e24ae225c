// The "Instance" functions that tell scripts who an instance is, save and
// restore it, move it between scenes, give it components and take them away,
// and send it named messages with Lua arguments.
//
// Component handles are light userdata: the subsystem's 1-based registration
// index in the top 8 bits, the component's pool index in the low 24.
#include "lua/InstanceMessageFunctions.h"

#include "core/MissingNames.h"

#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectComponent.h"
#include "object/ObjectSubscribe.h"
#include "object/ObjectSubsystem.h"
#include "object/ObjectSystem.h"
#include "object/ObjectTemplate.h"
#include "object/SystemFactory.h"
#include "object/TableHandle.h"
#include "scene/Scene.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

namespace OrvEngine::Script {

namespace {

using ObjectSubscribe::Argument;
using ObjectSubscribe::Arguments;

// Turns script calls into work on engine objects and pushes the answers back to Lua, returning the
// number of values pushed. Most functions resolve their Lua object with instance_of and return no
// values when that, or a system they need, is absent. Adding and finding a component both answer
// through the same handle encoding, so one component gives equal handles either way. The two post
// functions instead read raw Lua positions into a PostFrame, look the uid up in the object
// registry and hold shared references until their sends are done.
void* handle_of(const ObjectComponent* component) {
    // Registration indices start at 1, so 0 marks a component that has no subsystem.
    const std::uint32_t index = component->subsystem ? component->subsystem->index : 0u;
    // Subsystem 3 with pool index 5 gives 0x03000005. The masks keep each part in its own bits, so
    // handles are distinct only for subsystem indices up to 255 and pool indices up to 0xFFFFFF.
    const std::uintptr_t value =
        (static_cast<std::uintptr_t>(index & 0xFFu) << 24) | (component->pool_index & 0xFFFFFFu);
    return reinterpret_cast<void*>(value);
}

// The message and its arguments of a post: Lua positions 2 and 3..6. Lua
// values other than booleans, numbers, strings and nil are held here for the
// duration of the send.
struct PostFrame {
    // Stays 0 when position 2 holds neither a number nor a string.
    std::uint32_t message = 0;
    Arguments frame;
    // The frame is built from addresses inside this array, so a PostFrame has to stay in place,
    // neither copied nor moved, until the send returns.
    OrvLua::Object held[4];

    explicit PostFrame(OrvLua::StateConnector* state) {
        // A number is taken as the finished message id, while a string is hashed with message_id
        // on each call.
        OrvLua::Object id = state->arg_object(2, nullptr);
        if (id.is_number())
            message = static_cast<std::uint32_t>(id.to_int(0));
        else if (id.is_string())
            message = message_id(id.to_string());
        // Positions 1 and 2 are the uid and the message. Four Lua arguments give a count of 2, a
        // lone uid gives -1 and is raised to 0, and nine are cut to 4, the size of held.
        frame.count = std::clamp(state->arg_count() - 2, 0, 4);
        for (int i = 0; i < frame.count; ++i) {
            const int position = i + 3;
            OrvLua::Object value = state->arg_object(position, nullptr);
            // A boolean is the one kind whose reading ignores the fallback.
            const bool is_boolean = state->arg_bool(position, false) == state->arg_bool(position, true);
            // Every Lua number travels as a float, so 7 arrives as 7.0f and whole numbers beyond
            // 16,777,216 can lose their last digits. A nil becomes integer 0, which keeps its slot
            // so that later arguments do not shift.
            if (is_boolean)
                frame.args[i] = Argument::from_bool(state->arg_bool(position, false));
            else if (value.is_number())
                frame.args[i] = Argument::from_float(state->arg_float(position, 0.0f));
            else if (value.is_string())
                frame.args[i] = Argument::from_text(state->arg_cstring(position, ""));
            else if (value.is_nil())
                frame.args[i] = Argument::from_int(0);
            else {
                // The value must reach its slot before the address is taken, because the local is
                // gone after this pass of the loop.
                held[i] = std::move(value);
                frame.args[i] = Argument::from_lua(&held[i]);
            }
        }
    }
};

}  // namespace

OrvLua::VarReturn instance_get_global_uid(ScriptContext* script, OrvLua::Object& instance) {
    Object* object = instance_of(script, instance);
    if (!object || !script->lua)
        return {0};
    // The longest text is 'U', 20 digits and the terminator, 22 bytes. A uid of 42 reads "U42"; as
    // text, all 64 bits survive.
    char text[32];
    std::snprintf(text, sizeof text, "U%" PRIu64, static_cast<std::uint64_t>(object->global_uid));
    script->lua->push_string(text);
    return {1};
}

OrvLua::VarReturn instance_get_template(ScriptContext* script, OrvLua::Object& instance) {
    Object* object = instance_of(script, instance);
    if (!object || !object->object_template || !object->object_template->table || !script->lua)
        return {0};
    script->lua->push_object(*object->object_template->table);
    return {1};
}

OrvLua::VarReturn instance_serialize(ScriptContext* script, OrvLua::Object& instance) {
    Object* object = instance_of(script, instance);
    if (!object || !script->lua)
        return {0};
    // The table is made in the script's own Lua state, filled by the object, and pushed only if
    // the handle still holds an object afterwards.
    TableHandle target = TableHandle::create(*script->lua);
    object->serialize(target);
    if (!target.object())
        return {0};
    script->lua->push_object(*target.object());
    return {1};
}

OrvLua::VarReturn instance_deserialize(ScriptContext* script, OrvLua::Object& instance, OrvLua::Object& table) {
    Object* object = instance_of(script, instance);
    // The factory is handed on to the object's deserialize, so nothing is restored without one.
    // Success and failure both return no values, so a script cannot tell them apart.
    if (!object || !table.is_valid() || !script->systems->system_factory)
        return {0};
    TableHandle source = TableHandle::from_object(table.borrow());
    object->deserialize(source, *script->systems->system_factory);
    return {0};
}

OrvLua::VarReturn instance_move(ScriptContext* script, OrvLua::Object& instance, OrvLua::Object& scene) {
    Object* object = instance_of(script, instance);
    Scene* target = scene_of(script, scene);
    // A move into the scene the object is already in is skipped.
    if (object && target && object->scene != target)
        object->move_to_scene(target);
    return {0};
}

OrvLua::VarReturn instance_get_mount_target(ScriptContext* script, OrvLua::Object& instance) {
    Object* object = instance_of(script, instance);
    if (!object || !script->systems->object_system)
        return {0};
    const std::uint32_t uid = object->send_uint(message_id("get_mount_target"));
    // A uid of 0 stands for no mount target, so the registry is not searched and push_instance
    // receives null.
    return push_instance(script, uid ? script->systems->object_system->find_instance(uid) : nullptr);
}

OrvLua::VarReturn instance_get_object_name(ScriptContext* script, OrvLua::Object& instance) {
    Object* object = instance_of(script, instance);
    if (!object || !script->lua)
        return {0};
    script->lua->push_string(object->get_name());
    return {1};
}

namespace {

// The component types a script may add here, by name; the engine's own
// ("__render") left out.
std::string kind_names(const SystemFactory& factory) {
    std::string names;
    for (const auto& [name, subsystem] : factory.by_name) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (name.rfind("__", 0) == 0)
            continue;
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

// Shared body of the strong and weak forms, which differ only in the flag passed on to the
// object's add_component.
OrvLua::VarReturn add_component_to(ScriptContext* script, OrvLua::Object& instance, const std::string& type,
                                   OrvLua::Object& arguments, bool weak) {
    Object* object = instance_of(script, instance);
    if (!object || !script->systems->system_factory || !script->lua)
        return {0};
    std::shared_ptr<ObjectSubsystem> subsystem = script->systems->system_factory->find(type);
    // Types listed in other_program_types are known but not available here, so they fail without a
    // report; only a name found in neither place is reported.
    if (!subsystem && !script->systems->system_factory->other_program_types.count(type))
        report_missing("Cannot add component " + told_name(type) + ": no component type of that name (the types are " +
                           kind_names(*script->systems->system_factory) + ")",
                       script->lua->connector);
    if (!subsystem || !subsystem->active)
        return {0};
    // An object outside a scene has no subsystem state, so create_component is then given null.
    SubsystemState* state = object->scene ? object->scene->get_subsystem_state(subsystem->id) : nullptr;
    ObjectComponent* component = subsystem->create_component(arguments, object, state);
    if (!component)
        return {0};
    object->add_component(component, weak);
    script->lua->push_pointer(handle_of(component));
    return {1};
}

}  // namespace

OrvLua::VarReturn instance_add_component(ScriptContext* script, OrvLua::Object& instance, std::string& type,
                                         OrvLua::Object& arguments) {
    return add_component_to(script, instance, type, arguments, false);
}

OrvLua::VarReturn instance_add_weak_component(ScriptContext* script, OrvLua::Object& instance, std::string& type,
                                              OrvLua::Object& arguments) {
    return add_component_to(script, instance, type, arguments, true);
}

// Looks the type up by the hash of its name on the object itself, without the factory, so a
// misspelt name returns no values and reports nothing.
OrvLua::VarReturn instance_find_component(ScriptContext* script, OrvLua::Object& instance, std::string& type, int) {
    Object* object = instance_of(script, instance);
    if (!object || !script->lua)
        return {0};
    ObjectComponent* component = object->find_component(name_hash(type));
    if (!component)
        return {0};
    script->lua->push_pointer(handle_of(component));
    return {1};
}

void instance_remove_components(ScriptContext* script, OrvLua::Object& instance, std::string& type) {
    if (Object* object = instance_of(script, instance))
        object->remove_components(type);
}

void instance_remove_components_from_relatives(ScriptContext* script, OrvLua::Object& instance, std::string& type) {
    if (Object* object = instance_of(script, instance))
        object->remove_components_from_relatives(type);
}

OrvLua::VarReturn instance_network_relay(ScriptContext* script, OrvLua::Object& instance, OrvLua::Object& arguments) {
    if (Object* object = instance_of(script, instance))
        object->send_relay(message_id("network_relay"), arguments.borrow());
    if (!script->lua)
        return {0};
    // Pushed even when the instance was not found, so true says nothing about delivery.
    script->lua->push_bool(true);
    return {1};
}

namespace {
std::shared_ptr<Object> registered_object(const ObjectSystem* objects, std::uint32_t uid) {
    return objects ? objects->hold_instance(uid) : nullptr;
}
}  // namespace

OrvLua::VarReturn instance_post(ScriptContext* script, OrvLua::StateConnector* state) {
    if (!state || !script->lua)
        return {0};
    PostFrame post(state);
    // The registry's reference keeps the object alive through the send, even
    // when a subscriber clears the scene outside a step.
    std::shared_ptr<Object> object = registered_object(script->systems->object_system, state->arg_uint(1, 0));
    if (!object)
        return {0};
    const Argument result = object->send_post(post.message, post.frame);
    switch (result.tag) {
        case ObjectSubscribe::tag_bool:
            // The word is read as signed, so 1 is true while 0 and 0xFFFFFFFF, which is -1, are
            // false.
            script->lua->push_bool(static_cast<std::int32_t>(result.word()) > 0);
            break;
        case ObjectSubscribe::tag_integer:
            script->lua->push_int(static_cast<std::int32_t>(result.word()));
            break;
        case ObjectSubscribe::tag_float:
            script->lua->push_float(result.as_float());
            break;
        // Any other tag becomes nil, so a post to a found object yields exactly one value and a
        // post to a missing one yields none.
        default:
            script->lua->push_nil();
            break;
    }
    return {1};
}

OrvLua::VarReturn instance_post_to_relatives(ScriptContext* script, OrvLua::StateConnector* state) {
    if (!state)
        return {0};
    PostFrame post(state);
    std::shared_ptr<Object> object = registered_object(script->systems->object_system, state->arg_uint(1, 0));
    if (!object)
        return {0};
    std::vector<Object*> relatives = object->collect_relatives();
    // The collected list holds raw pointers. These references are all taken before the first send,
    // because a subscriber may drop a relative that the second loop has yet to reach.
    std::vector<std::shared_ptr<Object>> held;
    held.reserve(relatives.size());
    for (Object* relative : relatives)
        if (relative)
            held.push_back(registered_object(script->systems->object_system, relative->uid));
    // Each relative gets the same frame, and their answers are not passed to Lua.
    for (Object* relative : relatives)
        if (relative)
            relative->send_frame(post.message, post.frame);
    return {0};
}

OrvLua::VarReturn instance_get_child_objects(ScriptContext* script, OrvLua::Object& instance) {
    Object* object = instance_of(script, instance);
    // An instance without children returns no values rather than an empty table.
    if (!object || object->children.empty() || !script->lua)
        return {0};
    OrvLua::Object list = script->lua->create_table();
    int index = 1;
    // The index advances only when a child is stored, so the list has no gaps: of three children
    // whose second has no table, the first and third land at 1 and 2.
    for (Object* child : object->children)
        if (child && child->get_table())
            list.set_at(index++, *child->get_table());
    script->lua->push_object(list);
    return {1};
}

}  // namespace OrvEngine::Script
