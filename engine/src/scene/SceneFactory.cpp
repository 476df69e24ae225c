/*
 * Builds scenes from Lua tables looked up by name and caches each table in a SceneTemplate. The
 * map owns the templates and the scene setup gets a raw pointer, so an entry must outlive the
 * scenes made from it. Without a Lua state, creation yields nothing and a reload does nothing.
 */
#include "scene/SceneFactory.h"

#include "object/ObjectFactory.h"

#include "OrvLua/StateInterface.h"

namespace OrvEngine {

SceneFactory::SceneFactory(const EngineSystems& systems)
    : SceneFactory(systems, systems.object_factory ? systems.object_factory->get_lua() : nullptr) {}

SceneFactory::SceneFactory(const EngineSystems& systems, std::shared_ptr<OrvLua::StateInterface> lua_)
    : resource_factory(systems.resource_factory),
      object_factory(systems.object_factory),
      system_factory(systems.system_factory),
      lua(std::move(lua_)),
      canvas(systems.scene_canvas),
      object_system(systems.object_system) {}

std::shared_ptr<Scene> SceneFactory::create_scene(const std::string& name) {
    if (!lua)
        return {};
    // Only an unknown name is checked against the Lua globals; a registered one is used as it
    // stands, even if its global has changed since.
    auto found = templates.find(name);
    if (found == templates.end()) {
        OrvLua::Object global = lua->get_global(name);
        if (!global.is_table())
            return {};
        auto created = std::make_shared<SceneTemplate>();
        created->name = name;
        created->table = global.to_shared();
        found = templates.emplace(name, std::move(created)).first;
    }

    // Raised only after the table check, so a refused name uses up no id; the first scene gets 1.
    ++counter;
    SceneSetup setup;
    setup.resource_factory = resource_factory;
    setup.scene_factory = this;
    setup.scene_template = found->second.get();
    setup.id = counter;
    setup.object_system = object_system;
    setup.canvas = canvas;
    auto scene = std::make_shared<Scene>(setup);

    OrvLua::Object scene_table = lua->create_table();
    scene_table.set("id", static_cast<unsigned int>(counter));
    scene->set_table(scene_table.to_shared());
    return scene;
}

void SceneFactory::reload_templates() {
    if (!lua)
        return;
    // Replaces the table inside the existing template object, so pointers that scenes already hold
    // stay valid.
    for (auto& [name, scene_template] : templates)
        scene_template->table = lua->get_global(name).to_shared();
}

SceneTemplate* SceneFactory::find_template(const std::string& name) const {
    auto found = templates.find(name);
    return found == templates.end() ? nullptr : found->second.get();
}

}  // namespace OrvEngine
