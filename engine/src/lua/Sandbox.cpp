// The sandbox's own work: construction, registration from the name table,
// the per-step hook and the three creation entry points. The handlers are in
// the binding files of their areas.
#include "lua/Sandbox.h"

#include "lua/SandboxApi.h"

#include "object/Object.h"
#include "object/ObjectFactory.h"
#include "object/ObjectSystem.h"
#include "scene/Scene.h"
#include "scene/SceneContext.h"
#include "scene/SceneFactory.h"
#include "scene/SceneSystem.h"

#include "OrvAudio/AudioSystemInterface.h"

namespace OrvEngine {

Sandbox::Sandbox(const EngineSystems& systems)
    : media_renderer(systems.media_renderer),
      render_pipeline(systems.render_pipeline),
      request_quit(systems.request_quit),
      audio(systems.audio),
      object_system(systems.object_system),
      scene_system(systems.scene_system),
      scene_factory(systems.scene_factory),
      object_factory(systems.object_factory),
      system_factory(systems.system_factory),
      resource_factory(systems.resource_factory),
      network_loopback(systems.network_loopback) {
    if (object_factory)
        lua = object_factory->get_lua();
    // The global key queries read this table; a disabled subscriber would
    // answer false for every key.
    set_enabled(true);
}

Sandbox::~Sandbox() {
    instance_metatable.reset();
    scene_metatable.reset();
    lua.reset();
}

bool Sandbox::register_api() {
    // Registering twice would put a second set of closures over the first and
    // hand the object factory a second instance metatable.
    if (registered || !lua || !lua->connector)
        return false;
    registered = true;

    OrvLua::StateInterface& state = *lua;
    OrvLua::Object globals = state.get_globals();
    auto bind_all = [this](SandboxApi::Table table, OrvLua::Object& target) {
        for (const SandboxApi::Entry& entry : SandboxApi::entries())
            if (entry.table == table && entry.bind)
                entry.bind(target, entry.name, *this);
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
        state.connector->set_light_userdata_metatable(&handles);
    }
    {
        OrvLua::Object scene = state.create_table();
        bind_all(SandboxApi::Table::scene, scene);
        OrvLua::Object meta = state.create_table();
        state.connector->set_field_object(&meta, "__index", &scene);
        scene_metatable = meta.to_shared();
        globals.set("Scene", scene);
    }
    {
        OrvLua::Object instance = state.create_table();
        bind_all(SandboxApi::Table::instance, instance);
        OrvLua::Object meta = state.create_table();
        state.connector->set_field_object(&meta, "__index", &instance);
        instance_metatable = meta.to_shared();
        if (object_factory)
            object_factory->set_instance_metatable(instance_metatable);
        globals.set("Instance", instance);
    }
    return true;
}

Scene* Sandbox::main_scene() const {
    if (!scene_system || !scene_system->default_context)
        return nullptr;
    return scene_system->default_context->main;
}

void Sandbox::on_engine_step() {
    if (lua && lua->connector) {
        OrvLua::Object hook = lua->get_global("on_engine_step");
        if (hook.is_function())
            hook.call();
    }
    if (audio && audio->connector) {
        Scene* scene = main_scene();
        if (scene && !scene->instances.empty()) {
            const Vector3& p = scene->camera.position;
            const Vector3& f = scene->camera.orientation;
            audio->connector->set_listener_position(p.x, p.y, p.z);
            audio->connector->set_listener_forward(f.x, f.y, f.z);
        }
        audio->connector->update();
    }
    if (scene_system)
        scene_system->update();
    if (object_system)
        object_system->clear_instances();
    process_events();
}

void Sandbox::on_file_drop(const char* name) {
    Scene* scene = main_scene();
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
    Scene* scene = main_scene();
    if (!scene || !object_system)
        return nullptr;
    std::shared_ptr<Object> object = scene->create_instance_by_template_id(template_id);
    if (!object)
        return nullptr;
    object_system->add_instance(object);
    object->complete_creation(arguments ? arguments->borrow() : OrvLua::Object());
    return object.get();
}

Object* Sandbox::create_instance(Scene* scene, const OrvLua::Object& template_value, OrvLua::Object arguments) {
    if (!scene || !object_system)
        return nullptr;
    std::shared_ptr<Object> object = scene->create_instance(template_value);
    if (!object)
        return nullptr;
    object_system->add_instance(object);
    object->complete_creation(std::move(arguments));
    return object.get();
}

Object* Sandbox::copy_instance(Scene* scene, const OrvLua::Object& source, OrvLua::Object arguments) {
    if (!scene || !object_system)
        return nullptr;
    Object* original = object_system->find_instance(source.to_uint(0));
    if (!original)
        return nullptr;
    std::shared_ptr<Object> copy = scene->clone_instance(original);
    if (!copy)
        return nullptr;
    object_system->add_instance(copy);
    copy->complete_creation_from_template(*original, std::move(arguments));
    return copy.get();
}

void Sandbox::quit_to_desktop() {
    // The server never stops by itself.
#if !ORV_SERVER
    if (request_quit)
        request_quit();
#endif
}

Scene* Sandbox::scene_of(const OrvLua::Object& value) const {
    if (!scene_system || !value.is_valid())
        return nullptr;
    std::uint32_t id = value.to_uint(0);
    return id ? scene_system->find_scene(id) : nullptr;
}

Object* Sandbox::instance_of(const OrvLua::Object& value) const {
    if (!object_system || !value.is_valid())
        return nullptr;
    std::uint32_t uid = value.to_uint(0);
    return uid ? object_system->find_instance(uid) : nullptr;
}

std::shared_ptr<SceneContext> Sandbox::context_of(const std::string& name) const {
    if (!scene_system)
        return nullptr;
    return scene_system->find_context(name);
}

OrvLua::VarReturn Sandbox::push_scene(Scene* scene) {
    if (!scene || !scene->get_table() || !lua)
        return {0};
    lua->push_object(*scene->get_table());
    return {1};
}

OrvLua::VarReturn Sandbox::push_xyz(float x, float y, float z) {
    if (!lua)
        return {0};
    const float xyz[3] = {x, y, z};
    lua->push_floats(xyz, 3);
    return {3};
}

OrvLua::VarReturn Sandbox::push_nil_result() {
    if (!lua)
        return {0};
    lua->push_nil();
    return {1};
}

OrvLua::VarReturn Sandbox::push_instance(Object* object) {
    if (!object || !object->get_table() || !lua)
        return {0};
    lua->push_object(*object->get_table());
    return {1};
}

}  // namespace OrvEngine
