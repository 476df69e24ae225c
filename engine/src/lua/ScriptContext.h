// What the script functions act on: the engine's systems they reach, the Lua
// holder, the sandbox's own key table and the two metatables registration
// makes. The sandbox owns one and binds every handler over it; the handlers
// (one header per area: SceneFunctions.h, InstanceFunctions.h, ...) are free
// functions in OrvEngine::Script whose first parameter is this context.
//
// Missing scenes and instances give nil, no value, false or 0 and print
// nothing; no handler raises a Lua error.
//
// The systems are the engine's record (core/EngineSystems.h), read live
// through `systems`: a system the engine adds there reaches the handlers with
// nothing more to write, and the runner's parts, set after the sandbox is
// made, reach them too. All pointers are non-owning: the engine owns those
// systems and destroys the sandbox, and with it this context, before any of
// them. Main thread only.
#pragma once

#include "core/EngineSystems.h"

#include "OrvLua/Object.h"
#include "OrvLua/StateInterface.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class InputSubscriber;

namespace OrvEngine {

class CreationWatch;
class Object;
class Scene;
class SceneContext;

struct ScriptContext {
    explicit ScriptContext(const EngineSystems* systems_ = &no_systems())
        : systems(systems_), request_quit(systems_->request_quit) {}
    ScriptContext(const ScriptContext&) = delete;
    ScriptContext& operator=(const ScriptContext&) = delete;

    // The engine's record; never null.
    const EngineSystems* systems;
    // The object factory's Lua holder, which Lua results are pushed through
    // (the record's own in an engine); null without an object factory.
    OrvLua::StateInterface* lua = nullptr;
    // The record's, as the engine sets it.
    const std::function<void()>& request_quit;
    // The Lua holder again, for what may outlive it (a loopback callback).
    std::weak_ptr<OrvLua::StateInterface> lua_holder;
    // The sandbox's key table, which hears every key the engine receives.
    InputSubscriber* input = nullptr;
    // Set once the interface is registered; null before.
    std::shared_ptr<OrvLua::Object> scene_metatable;
    std::shared_ptr<OrvLua::Object> instance_metatable;
    // The page open_game_guide_page shows, and how it starts the opener
    // ({"xdg-open", address}); replaceable by the program and by tests.
    std::string game_guide_address;
    std::function<int(const std::vector<std::string>& argv)> start_program;
};

// The helpers the binding files share.
namespace Script {

// The scene an id (or a table with "id") names; null when none.
Scene* scene_of(ScriptContext* script, const OrvLua::Object& value);
// The live instance a uid (or a table with "id") names; null when none.
Object* instance_of(ScriptContext* script, const OrvLua::Object& value);
// The context a name names: "" is the default context; null when unknown.
std::shared_ptr<SceneContext> context_of(ScriptContext* script, const std::string& name);
// The main scene of the default context, or null.
Scene* main_scene(ScriptContext* script);
// The scene whose callback runs: the current context's last active entry.
Scene* current_callback_scene(ScriptContext* script);
// Pushes the scene's / instance's table; VarReturn 0 for null.
OrvLua::VarReturn push_scene(ScriptContext* script, Scene* scene);
OrvLua::VarReturn push_instance(ScriptContext* script, Object* object);
// Pushes x, y, z; VarReturn 3.
OrvLua::VarReturn push_xyz(ScriptContext* script, float x, float y, float z);
OrvLua::VarReturn push_nil_result(ScriptContext* script);

// The object whose creation the watch saw; when a pool refused one of its
// components (what a peer's message made), it is ended with one line and the
// answer is null.
Object* refused_or_made(ScriptContext* script, Object& object, const CreationWatch& watch);
// An instance of a template name, template table or saved instance table in
// scene, created and completed; null for a null scene, when nothing was made
// or when a pool refused part of it.
Object* create_instance(ScriptContext* script, Scene* scene, const OrvLua::Object& template_value,
                        OrvLua::Object arguments);
// A copy of the instance whose uid source holds; null when none.
Object* copy_instance(ScriptContext* script, Scene* scene, const OrvLua::Object& source, OrvLua::Object arguments);

}  // namespace Script
}  // namespace OrvEngine
