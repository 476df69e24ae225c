/*
 * Keeps the uids of one scene's objects and its subsystem states, each state at the position its
 * subsystem has in the factory.
 */
#include "object/SceneStandIn.h"

#if !__has_include("scene/Scene.h")

#include "object/Object.h"

#include <algorithm>

namespace OrvEngine {

Scene::Scene(SystemFactory* factory, std::uint32_t id_, std::shared_ptr<OrvLua::Object> table_)
    : id(id_), table(std::move(table_)), system_factory(factory) {
    if (system_factory)
        system_factory->create_scene_states(states);
    // The back pointer is filled in only after create_scene_states returns, so reserve_scene has
    // already run for these states by then.
    for (auto& state : states)
        if (state)
            state->scene = this;
}

Scene::~Scene() {
    if (system_factory)
        system_factory->release_scene_states(states);
}

void Scene::add_instance(Object* object) {
    if (object)
        instances.push_back(object->uid);
}

void Scene::remove_instance(Object* object) {
    if (!object)
        return;
    auto it = std::find(instances.begin(), instances.end(), object->uid);
    if (it != instances.end())
        instances.erase(it);
}

void Scene::move_instance(Object* object) {
    if (!object)
        return;
    // Unlisting comes first, so an object already in this scene moves to the end of the list
    // instead of appearing twice.
    if (object->scene)
        object->scene->remove_instance(object);
    add_instance(object);
}

SubsystemState* Scene::get_subsystem_state(std::uint32_t subsystem_id) {
    if (!system_factory)
        return nullptr;
    const int position = system_factory->find_position(subsystem_id);
    // A subsystem registered after this scene was made has a position past the end of states.
    if (position < 0 || static_cast<std::size_t>(position) >= states.size())
        return nullptr;
    return states[static_cast<std::size_t>(position)].get();
}

void Scene::update_systems() {
    if (system_factory)
        system_factory->update_systems(states, 0);
}

}  // namespace OrvEngine

#endif
