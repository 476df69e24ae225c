// Component subsystems: the owner of every component of one type.
//
// The system factory registers each subsystem once at start-up (giving it its
// id, its 1-based index and the engine's record), makes one SubsystemState per
// scene with create_state and reserve_scene, runs update for every scene each
// step in registration order and the render passes on drawing, and releases
// the scene's state when the scene goes. Objects ask their scene's state of a
// subsystem for new and copied components.
//
// A state argument is the SubsystemState of one scene; null where the scene
// holds none.
#pragma once

#include "core/EngineSystems.h"

#include "OrvLua/Object.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace OrvLua {
class StateInterface;
}

namespace OrvEngine {

class Object;
class ObjectComponent;
class ObjectSystem;
class MediaRenderer;
class RenderPipeline;
class Renderer;
class ResourceFactory;
class Scene;
class SceneSystem;

// The engine systems handed to every subsystem's configure: the engine's
// record itself (see core/EngineSystems.h), which stays where it is for the
// subsystem's life; a subsystem keeps its address and reads a system when it
// needs it, so it sees the ones made after it (the sandbox, the runner's parts).
using SubsystemContext = EngineSystems;

// What one subsystem keeps for one scene; owned (shared) by the scene.
struct SubsystemState {
    SubsystemState() = default;
    SubsystemState(const SubsystemState&) = delete;
    SubsystemState& operator=(const SubsystemState&) = delete;
    virtual ~SubsystemState() = default;

    std::int32_t key = -1;            // start of the scene's pool range; -1 none
    std::int32_t count = 0;           // entries reserved for the scene
    std::int32_t reserve_count = 10;  // entries to reserve for the first component (the scene's "capacity")
    Scene* scene = nullptr;
    OrvLua::Object table;  // a Lua value of the subsystem's own
};

class ObjectSubsystem {
public:
    ObjectSubsystem() = default;
    ObjectSubsystem(const ObjectSubsystem&) = delete;
    ObjectSubsystem& operator=(const ObjectSubsystem&) = delete;
    virtual ~ObjectSubsystem() = default;

    virtual void configure(const SubsystemContext& context) = 0;
    // A new configured component owned by object, or null (arguments refused).
    virtual ObjectComponent* create_component(OrvLua::Object& arguments, Object* object, SubsystemState* state) = 0;
    // A copy of source for object, or null.
    virtual ObjectComponent* copy_component(ObjectComponent* source, Object* object, SubsystemState* state) = 0;
    // Empty for subsystems that keep nothing per scene.
    virtual std::shared_ptr<SubsystemState> create_state() = 0;
    virtual void reserve_from_settings(SubsystemState* state) = 0;
    virtual bool reserve(std::int32_t count, SubsystemState* state) = 0;
    virtual bool reserve_scene(SubsystemState* state) = 0;
    virtual void release_scene(SubsystemState* state) = 0;
    virtual void release_scene_again(SubsystemState* state) = 0;
    virtual void update_default_scene() = 0;
    virtual void update(SubsystemState* state) = 0;
    virtual void post_update() = 0;
    virtual void render(SubsystemState* state) = 0;
    virtual void render_overlay(SubsystemState* state) = 0;
    // The owners of the scene's live components in pool order (the
    // subsystem's own vector, refilled); null where there is no pool.
    virtual std::vector<Object*>* collect_components(SubsystemState* state) = 0;
    virtual int count_components(SubsystemState* state) = 0;
    virtual void extra_update() = 0;
    virtual void purge(SubsystemState* state) = 0;
    virtual void destroy_scene_components(SubsystemState* state) = 0;
    virtual void render_shadow(SubsystemState* state) = 0;
    virtual void set_component_params(std::uint32_t index, const std::string& name, OrvLua::Object& value) = 0;
    // Number of values pushed on the running Lua call.
    virtual OrvLua::VarReturn get_component_params(std::uint32_t index, const std::string& name) = 0;

    std::uint32_t id = 0;     // name_hash of the registration name; 0 before registration
    std::uint32_t index = 0;  // 1-based position in the system factory; 0 before registration
    bool active = true;       // switched by scripts; render walks and deserialize skip inactive ones
};

// The base of subsystems that keep their components themselves (mount,
// network): every operation does nothing, reserve only records the count.
class ObjectEmptySubsystem : public ObjectSubsystem {
public:
    void configure(const SubsystemContext&) override {}
    ObjectComponent* create_component(OrvLua::Object&, Object*, SubsystemState*) override { return nullptr; }
    ObjectComponent* copy_component(ObjectComponent*, Object*, SubsystemState*) override { return nullptr; }
    std::shared_ptr<SubsystemState> create_state() override { return {}; }
    void reserve_from_settings(SubsystemState*) override {}
    bool reserve(std::int32_t count, SubsystemState* state) override {
        if (state)
            state->count = count;
        return true;
    }
    bool reserve_scene(SubsystemState*) override { return true; }
    void release_scene(SubsystemState*) override {}
    void release_scene_again(SubsystemState*) override {}
    void update_default_scene() override {}
    void update(SubsystemState*) override {}
    void post_update() override {}
    void render(SubsystemState*) override {}
    void render_overlay(SubsystemState*) override {}
    std::vector<Object*>* collect_components(SubsystemState*) override { return nullptr; }
    int count_components(SubsystemState*) override { return 0; }
    void extra_update() override {}
    void purge(SubsystemState*) override {}
    void destroy_scene_components(SubsystemState*) override {}
    void render_shadow(SubsystemState*) override {}
    void set_component_params(std::uint32_t, const std::string&, OrvLua::Object&) override {}
    OrvLua::VarReturn get_component_params(std::uint32_t, const std::string&) override { return {}; }
};

}  // namespace OrvEngine
