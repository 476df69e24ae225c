// Until engine/src/scene/Scene.h exists, objects live in this thin stand-in
// for OrvEngine::Scene: only the members that objects use (its id and table,
// the instance list with add/remove/move, its subsystem states). The real
// scene replaces it by existing; nothing else changes, because everything in
// object/ includes this header rather than the scene's own.
#pragma once

#if __has_include("scene/Scene.h")
#include "scene/Scene.h"
#else

#include "object/SystemFactory.h"

#include "OrvLua/Object.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace OrvEngine {

class Object;

class Scene {
public:
    // Makes one state per registered subsystem (factory may be null).
    Scene(SystemFactory* factory, std::uint32_t id, std::shared_ptr<OrvLua::Object> table);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    void add_instance(Object* object);
    // Null and unlisted objects are ignored.
    void remove_instance(Object* object);
    // Unlists the object from its current scene and lists it here.
    void move_instance(Object* object);
    // The state of the first subsystem with that id, or null.
    SubsystemState* get_subsystem_state(std::uint32_t subsystem_id);
    // Runs every subsystem's update for this scene.
    void update_systems();

    std::uint32_t id;
    std::shared_ptr<OrvLua::Object> table;
    std::vector<std::uint32_t> instances;
    SubsystemStates states;
    SystemFactory* system_factory;
};

}  // namespace OrvEngine

#endif
