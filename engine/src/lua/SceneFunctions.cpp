// Script functions for scenes: creation, lookup and the stack operations of
// the default context and of named contexts. Each only translates between Lua
// values and the scene system, which owns every rule about when a scene
// enters or leaves a stack (operations requested while it is busy wait in its
// work queue, so they may not have happened when the function returns).
#include "lua/Sandbox.h"

#include "object/Hash.h"
#include "object/SystemFactory.h"
#include "scene/Scene.h"
#include "scene/SceneContext.h"
#include "scene/SceneFactory.h"
#include "scene/SceneSystem.h"

#include "OrvFS/PathCheck.h"

#include <algorithm>

namespace OrvEngine {

namespace {

SceneContext* default_of(SceneSystem* system) {
    return system && system->default_context ? system->default_context.get() : nullptr;
}

}  // namespace

OrvLua::VarReturn Sandbox::scene_create(std::string& name, OrvLua::Object& options) {
    if (!scene_factory || !scene_system || !OrvFS::is_c_text(name))
        return {0};
    std::shared_ptr<Scene> scene = scene_factory->create_scene(name);
    if (!scene)
        return {0};
    if (scene_metatable && scene->get_table())
        scene->get_table()->set_metatable(*scene_metatable);
    scene_system->add_scene(scene);
    scene->configure(options);
    return push_scene(scene.get());
}

OrvLua::VarReturn Sandbox::scene_query(std::string& name, OrvLua::Object& options) {
    if (scene_system)
        if (Scene* found = scene_system->find_scene_by_name(name))
            return push_scene(found);
    return scene_create(name, options);
}

OrvLua::VarReturn Sandbox::scene_find(OrvLua::Object& scene) { return push_scene(scene_of(scene)); }

bool Sandbox::scene_push(OrvLua::Object& scene) {
    if (Scene* s = scene_of(scene))
        scene_system->push(scene_system->default_context, s);
    return true;
}

bool Sandbox::scene_insert(OrvLua::Object& scene, OrvLua::Object& reference) {
    if (Scene* s = scene_of(scene))
        scene_system->insert(scene_system->default_context, s, scene_of(reference), false);
    return true;
}

bool Sandbox::scene_insert_before(OrvLua::Object& scene, OrvLua::Object& reference) {
    if (Scene* s = scene_of(scene))
        scene_system->insert(scene_system->default_context, s, scene_of(reference), true);
    return true;
}

bool Sandbox::scene_pop(OrvLua::Object& scene) {
    if (Scene* s = scene_of(scene))
        scene_system->pop(scene_system->default_context, s);
    return true;
}

OrvLua::VarReturn Sandbox::scene_get(int index) {
    SceneContext* context = default_of(scene_system);
    return push_scene(context ? context->get_scene(index) : nullptr);
}

bool Sandbox::scene_is_open(OrvLua::Object& scene) {
    Scene* s = scene_of(scene);
    SceneContext* context = default_of(scene_system);
    return s && context && context->contains(s);
}

bool Sandbox::scene_jump(OrvLua::Object& scene, bool force) {
    if (Scene* s = scene_of(scene))
        scene_system->jump(scene_system->default_context, s, force);
    return true;
}

bool Sandbox::scene_jump_back() {
    if (scene_system)
        scene_system->jump_back(scene_system->default_context);
    return true;
}

void Sandbox::scene_leave(OrvLua::Object& scene) {
    if (Scene* s = scene_of(scene))
        scene_system->leave(scene_system->default_context, s);
}

void Sandbox::scene_reopen() {
    if (SceneContext* context = default_of(scene_system))
        scene_system->jump(scene_system->default_context, context->main, true);
}

void Sandbox::scene_update(OrvLua::Object& scene, std::string& subsystem) {
    Scene* s = scene_of(scene);
    if (s && system_factory)
        system_factory->update_systems(s->states, name_hash(subsystem));
}

bool Sandbox::scene_push_ctx(std::string& context, OrvLua::Object& scene) {
    std::shared_ptr<SceneContext> target = context_of(context);
    Scene* s = scene_of(scene);
    if (target && s)
        scene_system->push(target, s);
    return true;
}

bool Sandbox::scene_pop_ctx(std::string& context, OrvLua::Object& scene) {
    std::shared_ptr<SceneContext> target = context_of(context);
    Scene* s = scene_of(scene);
    if (target && s)
        scene_system->pop(target, s);
    return true;
}

bool Sandbox::scene_jump_ctx(std::string& context, OrvLua::Object& scene) {
    std::shared_ptr<SceneContext> target = context_of(context);
    Scene* s = scene_of(scene);
    if (target && s)
        scene_system->jump(target, s, false);
    return true;
}

void Sandbox::scene_reopen_ctx(std::string& context) {
    if (std::shared_ptr<SceneContext> target = context_of(context))
        scene_system->jump(target, target->main, true);
}

void Sandbox::scene_push_stack(OrvLua::Object& scene) {
    // A missing scene appends nothing: an empty entry would make every
    // current-scene query answer nil until a script removed it again.
    Scene* s = scene_of(scene);
    SceneContext* context = default_of(scene_system);
    if (s && context)
        context->active.push_back(s);
}

void Sandbox::scene_pop_stack() {
    SceneContext* context = default_of(scene_system);
    if (context && !context->active.empty())
        context->active.pop_back();
}

void Sandbox::scene_push_history(OrvLua::Object& scene) {
    Scene* s = scene_of(scene);
    SceneContext* context = default_of(scene_system);
    if (s && context)
        context->history.push_back(s);
}

void Sandbox::scene_pop_history() {
    SceneContext* context = default_of(scene_system);
    if (context && !context->history.empty())
        context->history.pop_back();
}

Scene* Sandbox::current_callback_scene() const {
    if (!scene_system)
        return nullptr;
    SceneContext* context = scene_system->get_current_context();
    return context ? context->current_scene() : nullptr;
}

OrvLua::VarReturn Sandbox::get_current_scene() { return push_scene(current_callback_scene()); }

unsigned int Sandbox::get_current_scene_id() {
    Scene* scene = current_callback_scene();
    return scene ? scene->get_id() : 0u;
}

OrvLua::VarReturn Sandbox::get_root_scene() {
    SceneContext* context = default_of(scene_system);
    return push_scene(context ? context->main : nullptr);
}

OrvLua::VarReturn Sandbox::get_main_top_scene() {
    SceneContext* context = default_of(scene_system);
    return push_scene(context && !context->stack.empty() ? context->stack.back() : nullptr);
}

// ---- "Scene" table ----------------------------------------------------------

OrvLua::VarReturn Sandbox::scene_get_template(OrvLua::Object& scene) {
    Scene* s = scene_of(scene);
    if (!s || !lua)
        return {0};
    SceneTemplate* scene_template = s->get_template();
    if (scene_template && scene_template->table)
        lua->push_object(*scene_template->table);
    else
        lua->push_nil();
    return {1};
}

bool Sandbox::scene_has_focus(OrvLua::Object& scene) {
    Scene* s = scene_of(scene);
    return s && !s->updates_blocked && s->focus_fade <= 0;
}

void Sandbox::scene_set_update_skip(OrvLua::Object& scene, int count) {
    if (Scene* s = scene_of(scene))
        s->update_skip = count;
}

}  // namespace OrvEngine
