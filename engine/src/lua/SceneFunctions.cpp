// Script functions for scenes: creation, lookup and the stack operations of
// the default context and of named contexts. Each only translates between Lua
// values and the scene system, which owns every rule about when a scene
// enters or leaves a stack (operations requested while it is busy wait in its
// work queue, so they may not have happened when the function returns).
#include "lua/SceneFunctions.h"
#include "core/MissingNames.h"

#include "object/Hash.h"
#include "object/SystemFactory.h"
#include "scene/Scene.h"
#include "scene/SceneContext.h"
#include "scene/SceneFactory.h"
#include "scene/SceneSystem.h"

#include "OrvFS/PathCheck.h"

#include <algorithm>

namespace OrvEngine::Script {

namespace {

// Gives a plain pointer that owns nothing, and null both when there is no scene system and when it
// has no default context, so callers need one test for the two cases. Functions that ask the
// system to change a stack pass it the shared default_context itself instead.
SceneContext* default_of(SceneSystem* system) {
    return system && system->default_context ? system->default_context.get() : nullptr;
}

}  // namespace

// Returns the new scene, or no Lua values at all when a system is missing, the name is not C text
// or no template matches. Only the last case is reported.
OrvLua::VarReturn scene_create(ScriptContext* script, std::string& name, OrvLua::Object& options) {
    if (!script->systems->scene_factory || !script->systems->scene_system || !OrvFS::is_c_text(name))
        return {0};
    std::shared_ptr<Scene> scene = script->systems->scene_factory->create_scene(name);
    if (!scene) {
        report_missing("Cannot create scene " + told_name(name) + ": no scene template of that name",
                       script->lua ? script->lua->connector : nullptr);
        return {0};
    }
    // The metatable goes on before the scene is added and configured, so both of those steps
    // already see the scene's table with it.
    if (script->scene_metatable && scene->get_table())
        scene->get_table()->set_metatable(*script->scene_metatable);
    script->systems->scene_system->add_scene(scene);
    // The options are applied last, to a scene the system already holds. The local shared pointer
    // keeps the scene alive until it has been pushed to Lua.
    scene->configure(options);
    return push_scene(script, scene.get());
}

// Looks for an existing scene by name before creating one. When one is found, options is ignored:
// a second query with the same name and other options returns the first scene without configuring
// it again.
OrvLua::VarReturn scene_query(ScriptContext* script, std::string& name, OrvLua::Object& options) {
    if (script->systems->scene_system)
        if (Scene* found = script->systems->scene_system->find_scene_by_name(name))
            return push_scene(script, found);
    return scene_create(script, name, options);
}

OrvLua::VarReturn scene_find(ScriptContext* script, OrvLua::Object& scene) {
    return push_scene(script, scene_of(script, scene));
}

// The result is true even when no scene was found, so a script cannot read success from it. The
// other functions here that end in a plain "return true" follow the same rule.
bool scene_push(ScriptContext* script, OrvLua::Object& scene) {
    if (Scene* s = scene_of(script, scene))
        script->systems->scene_system->push(script->systems->scene_system->default_context, s);
    return true;
}

// Differs from scene_insert_before only in the last argument, false here and true there. The
// reference is looked up separately and passed on even if that lookup finds nothing; only a
// missing scene stops the call.
bool scene_insert(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& reference) {
    if (Scene* s = scene_of(script, scene))
        script->systems->scene_system->insert(script->systems->scene_system->default_context, s,
                                              scene_of(script, reference), false);
    return true;
}

bool scene_insert_before(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& reference) {
    if (Scene* s = scene_of(script, scene))
        script->systems->scene_system->insert(script->systems->scene_system->default_context, s,
                                              scene_of(script, reference), true);
    return true;
}

bool scene_pop(ScriptContext* script, OrvLua::Object& scene) {
    if (Scene* s = scene_of(script, scene))
        script->systems->scene_system->pop(script->systems->scene_system->default_context, s);
    return true;
}

OrvLua::VarReturn scene_get(ScriptContext* script, int index) {
    SceneContext* context = default_of(script->systems->scene_system);
    return push_scene(script, context ? context->get_scene(index) : nullptr);
}

// Answers false, not an error, when the scene or the default context is missing. Since stack
// operations may still be queued, a scene pushed just before can also answer false.
bool scene_is_open(ScriptContext* script, OrvLua::Object& scene) {
    Scene* s = scene_of(script, scene);
    SceneContext* context = default_of(script->systems->scene_system);
    return s && context && context->contains(s);
}

// The script chooses force here, whereas scene_jump_ctx always passes false and the two reopen
// functions always pass true.
bool scene_jump(ScriptContext* script, OrvLua::Object& scene, bool force) {
    if (Scene* s = scene_of(script, scene))
        script->systems->scene_system->jump(script->systems->scene_system->default_context, s, force);
    return true;
}

bool scene_jump_back(ScriptContext* script) {
    if (script->systems->scene_system)
        script->systems->scene_system->jump_back(script->systems->scene_system->default_context);
    return true;
}

void scene_leave(ScriptContext* script, OrvLua::Object& scene) {
    if (Scene* s = scene_of(script, scene))
        script->systems->scene_system->leave(script->systems->scene_system->default_context, s);
}

// Reopening is a forced jump to the context's own main scene, so the script names no scene.
void scene_reopen(ScriptContext* script) {
    if (SceneContext* context = default_of(script->systems->scene_system))
        script->systems->scene_system->jump(script->systems->scene_system->default_context, context->main, true);
}

// The subsystem is selected by the hash of its name, and only the given scene's states are handed
// to the update. Without a scene or a system factory nothing happens.
void scene_update(ScriptContext* script, OrvLua::Object& scene, std::string& subsystem) {
    Scene* s = scene_of(script, scene);
    if (s && script->systems->system_factory)
        script->systems->system_factory->update_systems(s->states, name_hash(subsystem));
}

// The named-context variants need both lookups to succeed. The local shared pointer holds the
// context for the length of the call, so it cannot be destroyed while the system works on it.
bool scene_push_ctx(ScriptContext* script, std::string& context, OrvLua::Object& scene) {
    std::shared_ptr<SceneContext> target = context_of(script, context);
    Scene* s = scene_of(script, scene);
    if (target && s)
        script->systems->scene_system->push(target, s);
    return true;
}

bool scene_pop_ctx(ScriptContext* script, std::string& context, OrvLua::Object& scene) {
    std::shared_ptr<SceneContext> target = context_of(script, context);
    Scene* s = scene_of(script, scene);
    if (target && s)
        script->systems->scene_system->pop(target, s);
    return true;
}

bool scene_jump_ctx(ScriptContext* script, std::string& context, OrvLua::Object& scene) {
    std::shared_ptr<SceneContext> target = context_of(script, context);
    Scene* s = scene_of(script, scene);
    if (target && s)
        script->systems->scene_system->jump(target, s, false);
    return true;
}

void scene_reopen_ctx(ScriptContext* script, std::string& context) {
    if (std::shared_ptr<SceneContext> target = context_of(script, context))
        script->systems->scene_system->jump(target, target->main, true);
}

// Edits the default context's active list directly, without going through the scene system. The
// change is therefore in place on return, unlike a scene_push, which may wait in the queue. It
// leaves the context's stack member alone.
void scene_push_stack(ScriptContext* script, OrvLua::Object& scene) {
    // A missing scene appends nothing: an empty entry would make every
    // current-scene query answer nil until a script removed it again.
    Scene* s = scene_of(script, scene);
    SceneContext* context = default_of(script->systems->scene_system);
    if (s && context)
        context->active.push_back(s);
}

// Removes whatever entry is last, not a particular scene, so a script must pair its pushes and
// pops in reverse order. The empty test is needed because popping an empty container is undefined.
void scene_pop_stack(ScriptContext* script) {
    SceneContext* context = default_of(script->systems->scene_system);
    if (context && !context->active.empty())
        context->active.pop_back();
}

// Appends to the history list directly, with no check for duplicates: pushing the same scene twice
// leaves two entries, which take two pops to remove.
void scene_push_history(ScriptContext* script, OrvLua::Object& scene) {
    Scene* s = scene_of(script, scene);
    SceneContext* context = default_of(script->systems->scene_system);
    if (s && context)
        context->history.push_back(s);
}

void scene_pop_history(ScriptContext* script) {
    SceneContext* context = default_of(script->systems->scene_system);
    if (context && !context->history.empty())
        context->history.pop_back();
}

OrvLua::VarReturn get_current_scene(ScriptContext* script) {
    return push_scene(script, current_callback_scene(script));
}

// An id of 0 stands for no current scene.
unsigned int get_current_scene_id(ScriptContext* script) {
    Scene* scene = current_callback_scene(script);
    return scene ? scene->get_id() : 0u;
}

OrvLua::VarReturn get_root_scene(ScriptContext* script) {
    SceneContext* context = default_of(script->systems->scene_system);
    return push_scene(script, context ? context->main : nullptr);
}

// Reads the back of the stack member, not the active list that scene_push_stack changes, so the
// two can name different scenes. The empty test must come before back(), which has no valid result
// on an empty container.
OrvLua::VarReturn get_main_top_scene(ScriptContext* script) {
    SceneContext* context = default_of(script->systems->scene_system);
    return push_scene(script, context && !context->stack.empty() ? context->stack.back() : nullptr);
}

// ---- "Scene" table ----------------------------------------------------------

OrvLua::VarReturn scene_get_template(ScriptContext* script, OrvLua::Object& scene) {
    Scene* s = scene_of(script, scene);
    // Without a scene or a Lua state the script gets no value; a scene whose template or template
    // table is missing gives an explicit nil below.
    if (!s || !script->lua)
        return {0};
    SceneTemplate* scene_template = s->get_template();
    if (scene_template && scene_template->table)
        script->lua->push_object(*scene_template->table);
    else
        script->lua->push_nil();
    // Both branches above push exactly one value, and this count must match what was pushed.
    return {1};
}

// True only once the fade has run down: with updates not blocked, a focus_fade of 1 gives false
// and 0 gives true. Blocked updates give false whatever the fade.
bool scene_has_focus(ScriptContext* script, OrvLua::Object& scene) {
    Scene* s = scene_of(script, scene);
    return s && !s->updates_blocked && s->focus_fade <= 0;
}

// Stores the count as given, with no range check, so zero and negative values reach the scene too.
void scene_set_update_skip(ScriptContext* script, OrvLua::Object& scene, int count) {
    if (Scene* s = scene_of(script, scene))
        s->update_skip = count;
}

}  // namespace OrvEngine::Script
