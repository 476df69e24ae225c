// The calls the object-world suites make (a scene, an object of a template,
// a component, a step) over whichever parts hold the world: a suite's own
// registry, factory and system factory, or an engine's.
#pragma once

#include "object/Object.h"
#include "object/ObjectFactory.h"
#include "object/ObjectSubsystem.h"
#include "object/ObjectSystem.h"
#include "object/SystemFactory.h"
#include "scene/Scene.h"

#include "OrvLua/StateInterface.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace OrvTestSupport {

// What the tests do in a world of objects, over whichever parts hold it
// (WorldTest's own, or an engine's); not owning.
struct WorldCalls {
    OrvLua::StateInterface* lua;
    OrvEngine::ObjectFactory* factory;
    OrvEngine::ObjectSystem* objects;
    OrvEngine::SystemFactory* systems;
    std::vector<std::unique_ptr<OrvEngine::Scene>>* scenes;

    OrvLua::Object eval(const std::string& expression) const {
        const std::string code = "return " + expression;
        return lua->load_buffer(code.data(), static_cast<std::uint32_t>(code.size()), "eval");
    }

    // A scene over the system factory, its table's id its number.
    OrvEngine::Scene* make_scene() const {
        const std::uint32_t id = static_cast<std::uint32_t>(scenes->size() + 1);
        auto table = lua->create_table().to_shared();
        table->set("id", static_cast<unsigned int>(id));
        scenes->push_back(std::make_unique<OrvEngine::Scene>(systems, id, std::move(table)));
        return scenes->back().get();
    }

    // An object of the template named in Lua, in the scene, registered and
    // completed with the arguments (a Lua expression).
    OrvEngine::Object* create(const std::string& template_name, OrvEngine::Scene* scene,
                              const std::string& arguments = "{}") const {
        std::shared_ptr<OrvEngine::Object> object = factory->instantiate_by_name(template_name);
        if (!object)
            return nullptr;
        object->scene = scene;
        objects->add_instance(object);
        object->complete_creation(eval(arguments));
        return object.get();
    }

    // A component of the named subsystem made in the object's scene.
    OrvEngine::ObjectComponent* add(OrvEngine::Object* object, const std::string& subsystem,
                                    const std::string& arguments = "{}", bool weak = false) const {
        std::shared_ptr<OrvEngine::ObjectSubsystem> s = systems->find(subsystem);
        if (!s || !object->scene)
            return nullptr;
        OrvLua::Object args = eval(arguments);
        OrvEngine::ObjectComponent* c = s->create_component(args, object, object->scene->get_subsystem_state(s->id));
        object->add_component(c, weak);
        return c;
    }

    // One engine step: every scene's subsystems, then the registry's end of step.
    void step() const {
        for (auto& scene : *scenes)
            scene->update_systems();
        objects->clear_instances();
    }
};

}  // namespace OrvTestSupport
