// The scripts' name table: every name the sandbox registers, in registration
// order, with the binder that makes it a Lua function. One table serves both
// programs. A name whose handler is not built yet keeps its place with no
// binder; those names form the still-to-come list and are not registered.
#pragma once

#include "OrvLua/Object.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace OrvEngine {

struct ScriptContext;

namespace SandboxApi {

// The Lua tables, in the order register_api fills them.
enum class Table { renderer, globals, light_userdata, scene, instance };

// Binds table[name] to the handler over the script context (or one of its
// systems).
using Binder = void (*)(OrvLua::Object& table, const char* name, ScriptContext& script);

struct Entry {
    Table table;
    const char* name;
    Binder bind;  // null: still to come
};

// Every entry, in registration order.
std::span<const Entry> entries();
// "Renderer", "" for the globals, "__light_userdata", "Scene", "Instance".
const char* table_name(Table table);
// "Scene.get_template", "scene_create", ... of the entries without a binder.
std::vector<std::string> still_to_come();

}  // namespace SandboxApi
}  // namespace OrvEngine
