// Script functions for instances: creation, lookup and destruction, and the
// "Scene" functions that act on a scene's whole content (removing, visiting,
// counting and finding instances, counting components, the heightmap table,
// the undo list).
//
// Instances cross the Lua boundary as uids; a uid the object registry does
// not hold is a missing instance and gives nil, no value, false or 0 without
// a word. Objects stay in the registry until the end of the step in which
// they were destroyed, so every walk that runs Lua (the for_each family,
// clear_instances, remove_instances_of_type) walks a copy of uids, looks each
// one up at its turn and holds the object while its callback runs; an object
// destroyed meanwhile (no longer created) is passed over, one created
// meanwhile is not in the copy. Main thread only.
#include "lua/InstanceFunctions.h"

#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectFactory.h"
#include "object/ObjectSystem.h"
#include "object/ObjectTemplate.h"
#include "object/SystemFactory.h"
#include "scene/Scene.h"
#include "scene/SceneSystem.h"

#include "OrvFS/PathCheck.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace OrvEngine::Script {

namespace {

// The registry's own reference, so a callback that ends the step's
// destructions cannot free the object we are about to hand to Lua.
std::shared_ptr<Object> hold(const ObjectSystem* objects, std::uint32_t uid) {
    return objects ? objects->hold_instance(uid) : nullptr;
}

std::uint32_t type_hash(const Object& object) {
    return object.object_template ? object.object_template->hash : name_hash(std::string());
}

// The text of a type or key argument; "" when it has none.
std::string text_of(const OrvLua::Object& value) { return value.is_valid() ? value.to_string("") : std::string(); }

// Calls function(instance table) for every uid, as described at the top. The
// uids come by value: the callbacks change the scene's own list.
template <class Accept>
void walk(const ObjectSystem* objects, const std::vector<std::uint32_t> uids, const OrvLua::Object& function,
          Accept accept) {
    for (std::uint32_t uid : uids) {
        std::shared_ptr<Object> object = hold(objects, uid);
        if (!object || !object->created || !object->table || !accept(*object))
            continue;
        OrvLua::Object callback = function.borrow();
        callback.call(object->table->borrow());
    }
}

}  // namespace

// ---- global functions ------------------------------------------------------------

OrvLua::VarReturn instance_create(ScriptContext* script, OrvLua::Object& template_value, OrvLua::Object& arguments) {
    return push_instance(script,
                         create_instance(script, current_callback_scene(script), template_value, arguments.borrow()));
}

OrvLua::VarReturn instance_find(ScriptContext* script, OrvLua::Object& key) {
    if (!script->systems->object_system)
        return {0};
    const std::string text = text_of(key);
    if (!text.empty() && text[0] == 'U')
        if (Object* found = script->systems->object_system->find_by_global_uid_string(text))
            return push_instance(script, found);
    if (Object* found = script->systems->object_system->find_instance(key.to_uint(0)))
        return push_instance(script, found);
    return push_instance(script, script->systems->object_system->find_by_name(text));
}

bool instance_destroy(ScriptContext* script, OrvLua::Object& instance) {
    return script->systems->object_system &&
           script->systems->object_system->destroy_instance(instance.to_uint(0), false);
}

void register_object(ScriptContext* script, std::string& name, OrvLua::Object& table) {
    if (script->systems->object_factory && OrvFS::is_c_text(name))
        script->systems->object_factory->environment.set(name.c_str(), table);
}

// ---- "Scene": whole contents ---------------------------------------------------------

bool scene_serialize(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& table) {
    Scene* s = scene_of(script, scene);
    if (!s || !table.is_valid())
        return false;
    s->serialize(table);
    return true;
}

bool scene_deserialize(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& table) {
    Scene* s = scene_of(script, scene);
    return s && table.is_valid() && s->deserialize(table);
}

void scene_undo(ScriptContext* script, OrvLua::Object& scene) {
    if (Scene* s = scene_of(script, scene))
        s->undo();
}

void scene_reset_undo(ScriptContext* script, OrvLua::Object& scene) {
    if (Scene* s = scene_of(script, scene))
        s->undo_records.clear();
}

OrvLua::VarReturn scene_instance_create(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& template_value,
                                        OrvLua::Object& arguments) {
    return push_instance(script, create_instance(script, scene_of(script, scene), template_value, arguments.borrow()));
}

OrvLua::VarReturn scene_instance_copy(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& source,
                                      OrvLua::Object& arguments) {
    return push_instance(script, copy_instance(script, scene_of(script, scene), source, arguments.borrow()));
}

void scene_clear_instances(ScriptContext* script, OrvLua::Object& scene) {
    Scene* s = scene_of(script, scene);
    if (!s || !script->systems->object_system)
        return;
    const std::vector<std::uint32_t> uids = s->instances;
    for (std::uint32_t uid : uids)
        script->systems->object_system->destroy_instance(uid, true);
    s->instances.clear();
    // While scenes are being updated, drawn or fed input, erasing objects
    // would end components that the running walk still holds; the step's own
    // clear, right after the scene update, carries the destructions out.
    if (script->systems->scene_system && script->systems->scene_system->busy)
        return;
    script->systems->object_system->clear_instances();
    if (script->systems->system_factory)
        for (const std::shared_ptr<ObjectSubsystem>& subsystem : script->systems->system_factory->get_systems())
            if (subsystem && subsystem->active)
                subsystem->purge(s->get_subsystem_state(subsystem->id));
}

void scene_remove_instances_of_type(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& type) {
    Scene* s = scene_of(script, scene);
    if (!s || !script->systems->object_system)
        return;
    const std::uint32_t h = name_hash(text_of(type));
    const std::vector<std::uint32_t> uids = s->instances;
    for (std::uint32_t uid : uids) {
        std::shared_ptr<Object> object = hold(script->systems->object_system, uid);
        if (object && type_hash(*object) == h)
            script->systems->object_system->destroy_instance(uid, false);
    }
}

void scene_for_each_instance(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& function) {
    if (Scene* s = scene_of(script, scene))
        walk(script->systems->object_system, s->instances, function, [](const Object&) { return true; });
}

void scene_for_each_instance_by_type(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& type,
                                     OrvLua::Object& function) {
    Scene* s = scene_of(script, scene);
    if (!s)
        return;
    const std::uint32_t h = name_hash(text_of(type));
    walk(script->systems->object_system, s->instances, function, [h](const Object& o) { return type_hash(o) == h; });
}

void scene_for_each_instance_with_component(ScriptContext* script, OrvLua::Object& scene, const char* subsystem,
                                            OrvLua::Object& function) {
    Scene* s = scene_of(script, scene);
    // A nil name names no subsystem.
    if (!s || !subsystem || !script->systems->system_factory)
        return;
    std::shared_ptr<ObjectSubsystem> found = script->systems->system_factory->find(subsystem);
    if (!found || !found->active)
        return;
    SubsystemState* state = s->get_subsystem_state(found->id);
    if (!state)
        return;
    // The subsystem refills its list on every collect, and the owners may go
    // while Lua runs: keep their uids, one per live component.
    std::vector<std::uint32_t> owners;
    if (std::vector<Object*>* collected = found->collect_components(state))
        for (Object* owner : *collected)
            if (owner)
                owners.push_back(owner->uid);
    walk(script->systems->object_system, owners, function, [](const Object&) { return true; });
}

int scene_instance_count(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& type) {
    Scene* s = scene_of(script, scene);
    if (!s)
        return 0;
    if (!type.is_valid())
        return static_cast<int>(s->instances.size());
    const std::uint32_t h = name_hash(text_of(type));
    int count = 0;
    for (std::uint32_t uid : s->instances) {
        Object* object = script->systems->object_system ? script->systems->object_system->find_instance(uid) : nullptr;
        if (object && type_hash(*object) == h)
            ++count;
    }
    return count;
}

OrvLua::VarReturn scene_instance_find(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& key) {
    Scene* s = scene_of(script, scene);
    if (!s || !key.is_valid() || !script->systems->object_system)
        return {0};
    const std::uint32_t h = name_hash(text_of(key));
    const std::uint32_t uid = key.to_uint(0);
    for (std::uint32_t listed : s->instances) {
        Object* object = script->systems->object_system->find_instance(listed);
        if (object && (type_hash(*object) == h || listed == uid))
            return push_instance(script, object);
    }
    return {0};
}

bool scene_instance_exists(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& type) {
    Scene* s = scene_of(script, scene);
    if (!s || !type.is_valid() || !script->systems->object_system)
        return false;
    const std::uint32_t h = name_hash(text_of(type));
    return std::any_of(s->instances.begin(), s->instances.end(), [&](std::uint32_t uid) {
        Object* object = script->systems->object_system->find_instance(uid);
        return object && type_hash(*object) == h;
    });
}

int scene_component_count(ScriptContext* script, OrvLua::Object& scene, std::string& subsystem) {
    Scene* s = scene_of(script, scene);
    if (!s || !script->systems->system_factory)
        return 0;
    std::shared_ptr<ObjectSubsystem> found = script->systems->system_factory->find(subsystem);
    if (!found || !found->active)
        return 0;
    return found->count_components(s->get_subsystem_state(found->id));
}

}  // namespace OrvEngine::Script
