// The sandbox's own work: construction, registration from the name table,
// the per-step script hook and the three creation entry points. The handlers are in
// the binding files of their areas.
#include "lua/Sandbox.h"

#include "lua/SandboxApi.h"

#include "object/Object.h"
#include "object/ObjectFactory.h"
#include "object/ObjectSystem.h"
#include "object/PoolRefusal.h"
#include "scene/Scene.h"
#include "scene/SceneContext.h"
#include "scene/SceneFactory.h"
#include "scene/SceneSystem.h"

namespace OrvEngine {

Sandbox::Sandbox(const EngineSystems* systems) : script(systems ? systems : &own_systems) { start(); }

Sandbox::Sandbox(const EngineSystems& systems) : own_systems(systems), script(&own_systems) { start(); }

void Sandbox::start() {
    // The object factory's Lua holder, which Lua results are pushed through
    // (the record's own in an engine); none without an object factory.
    if (script.systems->object_factory) {
        std::shared_ptr<OrvLua::StateInterface> lua = script.systems->object_factory->get_lua();
        script.lua = lua.get();
        script.lua_holder = lua;
    }
    script.input = this;
    // The global key queries read this table; a disabled subscriber would
    // answer false for every key.
    set_enabled(true);
}

Sandbox::~Sandbox() {
    script.instance_metatable.reset();
    script.scene_metatable.reset();
}

bool Sandbox::register_api() {
    // Registering twice would put a second set of closures over the first and
    // hand the object factory a second instance metatable.
    if (registered || !script.lua || !script.lua->connector)
        return false;
    registered = true;

    OrvLua::StateInterface& state = *script.lua;
    OrvLua::Object globals = state.get_globals();
    auto bind_all = [this](SandboxApi::Table table, OrvLua::Object& target) {
        for (const SandboxApi::Entry& entry : SandboxApi::entries())
            if (entry.table == table && entry.bind)
                entry.bind(target, entry.name, script);
    };

    {
        OrvLua::Object renderer = state.create_table();
        bind_all(SandboxApi::Table::renderer, renderer);
        globals.set("Renderer", renderer);
    }
    bind_all(SandboxApi::Table::globals, globals);
    {
        OrvLua::Object handles = state.create_table();
        bind_all(SandboxApi::Table::light_userdata, handles);
        // Shared by every handle: locked, so one script cannot change them all.
        handles.set("__metatable", false);
        state.connector->set_light_userdata_metatable(&handles);
    }
    {
        OrvLua::Object scene = state.create_table();
        bind_all(SandboxApi::Table::scene, scene);
        OrvLua::Object meta = state.create_table();
        state.connector->set_field_object(&meta, "__index", &scene);
        script.scene_metatable = meta.to_shared();
        globals.set("Scene", scene);
    }
    {
        OrvLua::Object instance = state.create_table();
        bind_all(SandboxApi::Table::instance, instance);
        OrvLua::Object meta = state.create_table();
        // A name the instance table lacks: the "Instance" functions, then the
        // instance's template.
        OrvLua::Object index = script.systems->object_factory ? script.systems->object_factory->instance_index(instance)
                                                              : OrvLua::Object();
        state.connector->set_field_object(&meta, "__index", index.is_function() ? &index : &instance);
        script.instance_metatable = meta.to_shared();
        if (script.systems->object_factory)
            script.systems->object_factory->set_instance_metatable(script.instance_metatable);
        globals.set("Instance", instance);
    }
    return true;
}

void Sandbox::run_step_hook() {
    if (!script.lua || !script.lua->connector)
        return;
    OrvLua::Object hook = script.lua->get_global("on_engine_step");
    if (hook.is_function())
        hook.call();
}

void Sandbox::on_file_drop(const char* name) {
    Scene* scene = Script::main_scene(&script);
    if (!scene || !scene->get_table())
        return;
    SceneTemplate* scene_template = scene->get_template();
    if (!scene_template || !scene_template->table)
        return;
    OrvLua::Object callback = scene_template->table->get("on_file_drop");
    if (!callback.is_function())
        return;
    callback.call(scene->get_table()->borrow(), name ? name : "");
}

Object* Sandbox::create_network_instance(std::uint32_t template_id, OrvLua::Object* arguments) {
    Scene* scene = Script::main_scene(&script);
    ObjectSystem* object_system = script.systems->object_system;
    if (!scene || !object_system)
        return nullptr;
    std::shared_ptr<Object> object = scene->create_instance_by_template_id(template_id);
    if (!object)
        return nullptr;
    object_system->add_instance(object);
    // The server's object, not the user's edit.
    object->kept_off_undo = true;
    CreationWatch watch;
    object->complete_creation(arguments ? arguments->borrow() : OrvLua::Object());
    return Script::refused_or_made(&script, *object, watch);
}

Object* Sandbox::create_instance(Scene* scene, const OrvLua::Object& template_value, OrvLua::Object arguments) {
    return Script::create_instance(&script, scene, template_value, std::move(arguments));
}

Object* Sandbox::copy_instance(Scene* scene, const OrvLua::Object& source, OrvLua::Object arguments) {
    return Script::copy_instance(&script, scene, source, std::move(arguments));
}

}  // namespace OrvEngine
