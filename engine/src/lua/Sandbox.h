// The scripting sandbox: the engine object through which the game's scripts
// reach the engine.
//
// The engine creates it last of its systems and calls register_api once:
// that builds the whole scripting interface in the Lua state from one
// declarative table (SandboxApi.cpp) — the "Renderer" table, the global
// functions, the metatable shared by light userdata (component handles), the
// "Scene" and "Instance" tables and the two metatables that make scene and
// instance tables answer method calls. Every name is a closure over a script
// function with the sandbox's script context, a member of the media renderer
// or of the file-system holder, or a free function; both programs register
// the same names in the same order.
//
// Of the fixed step (engine/StepTable.h) the sandbox runs the script hook;
// the step's table drains its own key table at the end of the step. The
// handlers are free functions in one binding file per area (SceneFunctions.h,
// InstanceFunctions.h, ...) over the script context (ScriptContext.h); each
// reads its arguments with the closure defaults and never raises a Lua error.
//
// All pointers are non-owning: the engine owns those systems and destroys the
// sandbox before any of them. Main thread only.
#pragma once

#include "core/EngineSystems.h"
#include "core/InputSubscriber.h"
#include "lua/ScriptContext.h"

#include "OrvLua/Object.h"

#include <cstdint>

namespace OrvEngine {

class Object;
class Scene;

class Sandbox : public InputSubscriber {
public:
    // Over the engine's record, read live (the engine's sandbox), with the
    // object factory's Lua holder; registers nothing. The sandbox's own key
    // table is enabled at once, so the global input queries answer from the
    // first event on.
    explicit Sandbox(const EngineSystems* systems);
    // Over a record of its own, a copy of this one (a sandbox made without an
    // engine).
    explicit Sandbox(const EngineSystems& systems);
    ~Sandbox() override;
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Builds the scripting interface. Only the first call registers; later
    // calls change nothing and answer false.
    bool register_api();

    // The step's script hook: the global "on_engine_step" with no arguments;
    // a global that is not a function is skipped without a report.
    void run_step_hook();
    // The main scene's template "on_file_drop"(scene table, name); nothing
    // without a main scene or such a function.
    void on_file_drop(const char* name);
    // An instance of the template numbered template_id in the default
    // context's main scene; null when there is no main scene or nothing was made.
    Object* create_network_instance(std::uint32_t template_id, OrvLua::Object* arguments);
    // An instance of a template name, template table or saved instance table
    // in scene; null for a null scene or when nothing was made.
    Object* create_instance(Scene* scene, const OrvLua::Object& template_value, OrvLua::Object arguments);
    // A copy of the instance whose uid source holds; null when none.
    Object* copy_instance(Scene* scene, const OrvLua::Object& source, OrvLua::Object arguments);

private:
    void start();

    // The record of a sandbox made without an engine.
    EngineSystems own_systems;

public:
    // What every handler acts on; the program and tests may set its opener
    // and guide address.
    ScriptContext script;

private:
    bool registered = false;
};

}  // namespace OrvEngine
