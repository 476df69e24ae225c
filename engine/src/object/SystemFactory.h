// The registry of component subsystems.
//
// Start-up registers every subsystem once, by name, before any scene exists;
// registration order is update order. The factory gives each subsystem its id
// (name_hash of the name), its 1-based index and the engine's record (live:
// see core/EngineSystems.h), makes and releases the per-scene states (a scene keeps one state
// per subsystem, at the subsystem's position), and runs the per-step update
// and the render passes of all subsystems for one scene. It owns the
// subsystems; nothing is ever unregistered. Main thread only.
#pragma once

#include "object/ObjectSubsystem.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace OrvEngine {

using SubsystemStates = std::vector<std::shared_ptr<SubsystemState>>;

// The pointer the element at index holds, or null when index is not below
// the size (an index of -1 included); takes no share of it.
template <class T>
T* get_shared_at(const std::vector<std::shared_ptr<T>>& items, std::uint32_t index) {
    return index < items.size() ? items[index].get() : nullptr;
}

class SystemFactory {
public:
    // Over the engine's record, read live: the subsystems' configure gets it,
    // and what they keep of it is its address.
    explicit SystemFactory(const EngineSystems* systems);
    // Over a record of its own, a copy of this one (a factory made without an
    // engine, as tests make them).
    explicit SystemFactory(const SubsystemContext& context = {});
    SystemFactory(const SystemFactory&) = delete;
    SystemFactory& operator=(const SystemFactory&) = delete;

    // False (and nothing changes) when the name is taken.
    bool register_system(const std::string& name, std::shared_ptr<ObjectSubsystem> subsystem);

    // An empty vector is filled with one state per subsystem (empty where a
    // subsystem keeps none) and each pooled subsystem reserves the scene's
    // first range; a filled one only has its ranges reserved again.
    bool create_scene_states(SubsystemStates& states);
    void release_scene_states(SubsystemStates& states);
    // id 0 updates every subsystem, otherwise only the one with that id.
    void update_systems(SubsystemStates& states, std::uint32_t id);
    // render of every active subsystem.
    void render_systems_main(SubsystemStates& states);
    void render_content_systems(SubsystemStates& states) { render_systems_main(states); }
    // render_overlay of every active subsystem.
    void render_systems(SubsystemStates& states);

    // A new empty table of the context's Lua state (invalid without one).
    OrvLua::Object new_table() const;

    // The subsystem registered under name, or empty.
    std::shared_ptr<ObjectSubsystem> find(const std::string& name) const;
    // 0-based position of the first subsystem with that id, or -1.
    int find_position(std::uint32_t id) const;

    const std::vector<std::shared_ptr<ObjectSubsystem>>& get_systems() const { return systems; }
    const SubsystemContext& get_context() const { return *context; }

    std::map<std::string, std::shared_ptr<ObjectSubsystem>> by_name;
    std::vector<std::shared_ptr<ObjectSubsystem>> systems;
    // Component types the other program has and this one lacks (the
    // server's "draw"): a game's shared scripts add them everywhere, so
    // asking for one here is no mistake to tell.
    std::set<std::string> other_program_types;

private:
    SubsystemContext own_context;
    const SubsystemContext* context = &own_context;

    static SubsystemState* state_at(SubsystemStates& states, std::size_t position) {
        return position < states.size() ? get_shared_at(states, static_cast<std::uint32_t>(position)) : nullptr;
    }
};

}  // namespace OrvEngine
