// Scene templates and the factory that makes scenes from them.
//
// A scene template is a global Lua table that a game script defines under the
// scene's name; its fields are the scene's callbacks. The factory registers a
// template at the first creation of a scene of that name (and keeps it for
// its whole life), numbers the scenes from 1 (ids are never reused) and gives
// each its own Lua table with the field "id". Scenes read their callbacks
// through the template every time, so `reload_templates` (after scripts ran
// again) makes running scenes call the new functions at once.
// Main thread only.
#pragma once

#include "core/EngineSystems.h"
#include "scene/Scene.h"

#include "OrvLua/Object.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace OrvLua {
class StateInterface;
}

namespace OrvEngine {

class ObjectFactory;
class ObjectSystem;
class Renderer;
class ResourceFactory;
class SceneCanvas;
class SystemFactory;

struct SceneTemplate {
    std::string name;                       // also the name of its global table
    std::shared_ptr<OrvLua::Object> table;  // empty when the global is gone
};

class SceneFactory {
public:
    // Keeps the resource factory, object factory, system factory, scene
    // canvas and object system of the record (any may be null) and takes the
    // Lua state from the object factory.
    explicit SceneFactory(const EngineSystems& systems);
    // The same with the Lua state given directly (no object factory).
    SceneFactory(const EngineSystems& systems, std::shared_ptr<OrvLua::StateInterface> lua);

    // A new scene with the next id and its own table; empty (nothing
    // registered, the counter unchanged) when the name's global is not a table.
    std::shared_ptr<Scene> create_scene(const std::string& name);
    // Every template takes whatever its global now holds.
    void reload_templates();
    // The registered template of that name, or null.
    SceneTemplate* find_template(const std::string& name) const;

    std::map<std::string, std::shared_ptr<SceneTemplate>> templates;
    ResourceFactory* resource_factory = nullptr;
    ObjectFactory* object_factory = nullptr;
    SystemFactory* system_factory = nullptr;
    std::shared_ptr<OrvLua::StateInterface> lua;
    SceneCanvas* canvas = nullptr;
    ObjectSystem* object_system = nullptr;
    std::uint32_t counter = 0;  // last scene id handed out
    // Development keys (the sun camera's 'P') act only with "-devel".
    bool development_keys = false;
};

}  // namespace OrvEngine
