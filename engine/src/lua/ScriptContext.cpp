// The helpers the binding files share: lookups by id and uid, the pushes of
// scene and instance tables, and instance creation.
#include "lua/ScriptContext.h"
#include "core/MissingNames.h"

#include "object/Object.h"
#include "object/ObjectFactory.h"
#include "object/ObjectSystem.h"
#include "object/PoolRefusal.h"
#include "scene/Scene.h"
#include "scene/SceneContext.h"
#include "scene/SceneSystem.h"

namespace OrvEngine::Script {

Scene* scene_of(ScriptContext* script, const OrvLua::Object& value) {
    if (!script->systems->scene_system || !value.is_valid())
        return nullptr;
    // 0 is the fallback handed to to_uint and also means no scene, so a value without a usable id
    // ends in null without a lookup.
    std::uint32_t id = value.to_uint(0);
    return id ? script->systems->scene_system->find_scene(id) : nullptr;
}

Object* instance_of(ScriptContext* script, const OrvLua::Object& value) {
    if (!script->systems->object_system || !value.is_valid())
        return nullptr;
    std::uint32_t uid = value.to_uint(0);
    return uid ? script->systems->object_system->find_instance(uid) : nullptr;
}

std::shared_ptr<SceneContext> context_of(ScriptContext* script, const std::string& name) {
    if (!script->systems->scene_system)
        return nullptr;
    return script->systems->scene_system->find_context(name);
}

Scene* main_scene(ScriptContext* script) {
    if (!script->systems->scene_system || !script->systems->scene_system->default_context)
        return nullptr;
    return script->systems->scene_system->default_context->main;
}

Scene* current_callback_scene(ScriptContext* script) {
    if (!script->systems->scene_system)
        return nullptr;
    SceneContext* context = script->systems->scene_system->get_current_context();
    return context ? context->current_scene() : nullptr;
}

OrvLua::VarReturn push_scene(ScriptContext* script, Scene* scene) {
    // The count returned must match what was pushed, so the cases that push nothing return {0}; a
    // scene without a table is treated like no scene.
    if (!scene || !scene->get_table() || !script->lua)
        return {0};
    script->lua->push_object(*scene->get_table());
    return {1};
}

OrvLua::VarReturn push_instance(ScriptContext* script, Object* object) {
    if (!object || !object->get_table() || !script->lua)
        return {0};
    script->lua->push_object(*object->get_table());
    return {1};
}

OrvLua::VarReturn push_xyz(ScriptContext* script, float x, float y, float z) {
    if (!script->lua)
        return {0};
    const float xyz[3] = {x, y, z};
    script->lua->push_floats(xyz, 3);
    return {3};
}

OrvLua::VarReturn push_nil_result(ScriptContext* script) {
    if (!script->lua)
        return {0};
    // Unlike {0}, which gives the script no value, this gives it an explicit nil that counts as
    // one result.
    script->lua->push_nil();
    return {1};
}

// Must run after completion, when the watch has seen the components being made. The object has to
// be in the object system already, since a refused one is destroyed by uid. Callers go on with the
// returned pointer, not with the object they passed.
Object* refused_or_made(ScriptContext* script, Object& object, const CreationWatch& watch) {
    if (!watch.refused())
        return &object;
    // Half an object (a peer's, whose component a pool refused) is worse than none.
    watch.report_refused(object.get_name());
    // Neither its making nor its end is an edit to take back.
    object.kept_off_undo = true;
    // Done before the destruction, because the scene and the uid are both read from the object.
    if (object.scene)
        object.scene->forget_undo(object.uid);
    script->systems->object_system->destroy_instance(object.uid, false);
    return nullptr;
}

Object* create_instance(ScriptContext* script, Scene* scene, const OrvLua::Object& template_value,
                        OrvLua::Object arguments) {
    if (!scene || !script->systems->object_system)
        return nullptr;
    std::shared_ptr<Object> object = scene->create_instance(template_value);
    if (!object) {
        // Only one cause of a null object is reported: a template given by name that the factory
        // cannot register. Other failures return null silently.
        ObjectFactory* factory = script->systems->object_factory;
        if (template_value.is_string() && factory && !factory->register_template(template_value.to_string()))
            report_missing("Cannot create an instance of " + told_name(template_value.to_string()) +
                               ": no object template of that name",
                           script->lua ? script->lua->connector : nullptr);
        return nullptr;
    }
    // Added before completion, so that refused_or_made can end the object by its uid if a pool
    // refuses a component.
    script->systems->object_system->add_instance(object);
    // The watch has to exist before complete_creation, since it answers for what was refused
    // during that call.
    CreationWatch watch;
    object->complete_creation(std::move(arguments));
    return refused_or_made(script, *object, watch);
}

Object* copy_instance(ScriptContext* script, Scene* scene, const OrvLua::Object& source, OrvLua::Object arguments) {
    if (!scene || !script->systems->object_system)
        return nullptr;
    // Only the uid is taken from source. The copy is made from the live instance, so a uid without
    // one gives null.
    Object* original = script->systems->object_system->find_instance(source.to_uint(0));
    if (!original)
        return nullptr;
    std::shared_ptr<Object> copy = scene->clone_instance(original);
    if (!copy)
        return nullptr;
    script->systems->object_system->add_instance(copy);
    CreationWatch watch;
    // The clone is completed from the original rather than from arguments alone, which is why the
    // original is passed a second time.
    copy->complete_creation_from_template(*original, std::move(arguments));
    return refused_or_made(script, *copy, watch);
}

}  // namespace OrvEngine::Script
