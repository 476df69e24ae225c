/*
 * Holds the subsystems in registration order and walks them for a scene, passing each the state
 * from the same slot of that scene's list. Slot and position have to match, so subsystems are only
 * appended here and a scene's list is sized once, when it is first filled. Lookups go by name
 * through a map or by id through a linear search.
 */
#include "object/SystemFactory.h"

#include "object/Hash.h"
#include "object/Object.h"

#include "OrvLua/StateInterface.h"

namespace OrvEngine {

SystemFactory::SystemFactory(const EngineSystems* systems) : context(systems ? systems : &no_systems()) {}

SystemFactory::SystemFactory(const SubsystemContext& c) : own_context(c) {}

bool SystemFactory::register_system(const std::string& name, std::shared_ptr<ObjectSubsystem> subsystem) {
    if (!subsystem || by_name.count(name) != 0)
        return false;
    by_name.emplace(name, subsystem);
    subsystem->id = remember_name_hash(name);
    subsystem->index = static_cast<std::uint32_t>(systems.size() + 1);
    // The id and index are set before configure, which can thus read them, but the subsystem joins
    // the walks only after it returns.
    subsystem->configure(*context);
    systems.push_back(std::move(subsystem));
    return true;
}

bool SystemFactory::create_scene_states(SubsystemStates& states) {
    if (states.empty()) {
        states.resize(systems.size());
        for (std::size_t i = 0; i < systems.size(); ++i) {
            std::shared_ptr<SubsystemState> state = systems[i]->create_state();
            if (state) {
                systems[i]->reserve_scene(state.get());
                // A subsystem that keeps nothing per scene leaves its slot null, so the later
                // slots still line up with their subsystems.
                states[i] = std::move(state);
            }
        }
        return true;
    }
    // A list that is already filled keeps its states and only has their pool ranges reserved
    // again.
    for (std::size_t i = 0; i < systems.size(); ++i)
        if (SubsystemState* state = state_at(states, i))
            systems[i]->reserve_scene(state);
    return true;
}

void SystemFactory::release_scene_states(SubsystemStates& states) {
    for (std::size_t i = 0; i < systems.size(); ++i)
        if (SubsystemState* state = state_at(states, i))
            systems[i]->release_scene_again(state);
}

void SystemFactory::update_systems(SubsystemStates& states, std::uint32_t id) {
    // An id of 0 selects every subsystem. Unlike the render walks, this one ignores active, and a
    // subsystem without a state is still called, with whatever state_at gives for it.
    for (std::size_t i = 0; i < systems.size(); ++i)
        if (id == 0 || systems[i]->id == id)
            systems[i]->update(state_at(states, i));
}

void SystemFactory::render_systems_main(SubsystemStates& states) {
    // From the first filing to the end of the walk the pipeline holds
    // renderables by address.
    const Object::DrawingHold hold;
    for (std::size_t i = 0; i < systems.size(); ++i)
        if (systems[i]->active)
            systems[i]->render(state_at(states, i));
}

void SystemFactory::render_systems(SubsystemStates& states) {
    for (std::size_t i = 0; i < systems.size(); ++i)
        if (systems[i]->active)
            systems[i]->render_overlay(state_at(states, i));
}

OrvLua::Object SystemFactory::new_table() const {
    if (context->lua == nullptr || context->lua->connector == nullptr)
        return {};
    return context->lua->create_table();
}

std::shared_ptr<ObjectSubsystem> SystemFactory::find(const std::string& name) const {
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
}

// The result is 0-based, one less than the subsystem's index: the third one registered has index 3
// and position 2.
int SystemFactory::find_position(std::uint32_t id) const {
    for (std::size_t i = 0; i < systems.size(); ++i)
        if (systems[i]->id == id)
            return static_cast<int>(i);
    return -1;
}

}  // namespace OrvEngine
