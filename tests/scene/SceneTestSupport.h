// A scene world for tests: a real Lua state, the object and system
// factories, a media renderer over the recording renderer, the scene factory
// and the scene system. The harness stands where the engine will: it answers
// the scene system's callbacks by calling the Lua globals "on_scene_jump",
// "on_scene_push" and "on_scene_pop", and it binds a few scene functions so
// scripts can ask for stack changes from inside their callbacks.
//
// Every template made by make_template logs its callbacks into the Lua list
// `log` as "Name:callback[:argument]"; log() returns and clears it.
#pragma once

#include "FakeRenderer.h"

#include "core/Holders.h"
#include "object/ObjectFactory.h"
#include "object/ObjectSystem.h"
#include "object/SystemFactory.h"
#include "render/MediaRenderer.h"
#include "scene/Scene.h"
#include "scene/SceneFactory.h"
#include "scene/SceneSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace scene_test {

inline const char* const kPrelude = R"lua(
log = {}
function rec(...)
    local parts = {}
    for i = 1, select("#", ...) do parts[#parts + 1] = tostring((select(i, ...))) end
    log[#log + 1] = table.concat(parts, ":")
end
log_steps = false
log_renders = false
log_focus = false
function make_template(name)
    local t = {}
    function t.on_created(self, args) self.tag = name; rec(name, "created") end
    function t.on_enter(self) rec(name, "enter") end
    function t.on_leave(self, keep) rec(name, "leave", keep) end
    function t.on_before_leave(self, d) rec(name, "before_leave", d) end
    function t.on_after_leave(self) rec(name, "after_leave") end
    function t.on_focus(self) if log_focus then rec(name, "focus") end end
    function t.on_step(self, step) if log_steps then rec(name, "step", step) end end
    function t.on_step_end(self, step) if log_steps then rec(name, "step_end", step) end end
    function t.on_render(self, t_, blocked) if log_renders then rec(name, "render") end end
    function t.on_render_overlay(self, t_, blocked) if log_renders then rec(name, "overlay") end end
    _G[name] = t
    return t
end
function on_scene_jump(a, b) rec("engine", "jump", a and a.tag, b and b.tag) end
function on_scene_push(s) rec("engine", "push", s.tag) end
function on_scene_pop(s) rec("engine", "pop", s.tag) end
)lua";

class Harness : public OrvEngine::SceneSystem::Callbacks {
public:
    Harness() {
        lua = std::make_shared<OrvEngine::LuaState>(nullptr);
        renderer = std::make_shared<OrvEngine::Renderer>(nullptr, fake_renderer_library());
        fake = static_cast<FakeRenderer*>(renderer->connector);
        OrvEngine::EngineSystems media_setup;
        media_setup.renderer = renderer.get();
        media_setup.lua = lua.get();
        media = std::make_unique<OrvEngine::MediaRenderer>(media_setup);
        fake->watch_hidden = &media->interaction_blocked;

        OrvEngine::SubsystemContext context;
        context.lua = lua.get();
        context.renderer = renderer.get();
        context.media_renderer = media.get();
        context.object_system = &objects;
        systems = std::make_shared<OrvEngine::SystemFactory>(context);
        object_factory = std::make_shared<OrvEngine::ObjectFactory>(lua);
        OrvEngine::EngineSystems setup;
        setup.object_factory = object_factory.get();
        setup.system_factory = systems.get();
        setup.media_renderer = media.get();
        setup.object_system = &objects;
        factory = std::make_unique<OrvEngine::SceneFactory>(setup);
        system = std::make_unique<OrvEngine::SceneSystem>(this);

        run(kPrelude);
        OrvLua::Object globals = lua->get_globals();
        globals.bind("scene_push", &Harness::lua_push, this);
        globals.bind("scene_pop", &Harness::lua_pop, this);
        globals.bind("scene_jump", &Harness::lua_jump, this);
        globals.bind("scene_leave", &Harness::lua_leave, this);
        globals.bind("scene_insert", &Harness::lua_insert, this);
        globals.bind("mark", &Harness::lua_mark, this);
    }
    ~Harness() override { system.reset(); }

    // Runs a chunk; its returned value.
    OrvLua::Object run(const std::string& chunk) {
        return lua->load_buffer(chunk.data(), static_cast<std::uint32_t>(chunk.size()), "test");
    }
    OrvLua::Object eval(const std::string& expression) { return run("return " + expression); }

    void templates(std::initializer_list<const char*> names) {
        for (const char* name : names)
            run(std::string("make_template('") + name + "')");
    }

    // What the scripting interface's scene creation does: create, register,
    // configure with the options (a Lua expression).
    OrvEngine::Scene* create(const std::string& name, const std::string& options = "nil") {
        std::shared_ptr<OrvEngine::Scene> scene = factory->create_scene(name);
        if (!scene)
            return nullptr;
        system->add_scene(scene);
        OrvLua::Object args = eval(options);
        scene->configure(args);
        return scene.get();
    }

    std::string log() {
        std::string text = eval("table.concat(log, ' ')").to_string();
        run("log = {}");
        return text;
    }

    void steps(int n) {
        for (int i = 0; i < n; ++i)
            system->update();
    }

    std::shared_ptr<OrvEngine::SceneContext> ctx() const { return system->default_context; }
    std::shared_ptr<OrvEngine::SceneContext> debug() const { return system->find_context("debug"); }

    // Tags of the default stack, bottom first.
    std::string stack(const OrvEngine::SceneContext& context) const {
        std::string text;
        for (OrvEngine::Scene* s : context.stack)
            text += (text.empty() ? "" : " ") + s->get_table()->get("tag").to_string("?");
        return text;
    }

    // ---- SceneSystem::Callbacks, as the engine answers them ----
    void on_scene_jump(OrvEngine::Scene* a, OrvEngine::Scene* b) override {
        OrvLua::Object f = lua->get_global("on_scene_jump");
        if (f.is_valid())
            f.call(table_of(a), table_of(b));
    }
    void on_scene_push(OrvEngine::Scene* s) override {
        OrvLua::Object f = lua->get_global("on_scene_push");
        if (f.is_valid())
            f.call(table_of(s));
    }
    void on_scene_pop(OrvEngine::Scene* s) override {
        OrvLua::Object f = lua->get_global("on_scene_pop");
        if (f.is_valid())
            f.call(table_of(s));
    }

    // mark(text): a line in the renderer's call record, to place script
    // callbacks among the drawer's calls.
    void lua_mark(std::string text) { fake->record(std::move(text)); }

    // ---- scene functions for the scripts (default context) ----
    bool lua_push(unsigned int id) {
        system->push(ctx(), system->find_scene(id));
        return true;
    }
    bool lua_pop(unsigned int id) {
        system->pop(ctx(), system->find_scene(id));
        return true;
    }
    bool lua_jump(unsigned int id, bool force) {
        system->jump(ctx(), system->find_scene(id), force);
        return true;
    }
    bool lua_leave(unsigned int id) {
        system->leave(ctx(), system->find_scene(id));
        return true;
    }
    bool lua_insert(unsigned int id, unsigned int reference, bool before) {
        system->insert(ctx(), system->find_scene(id), system->find_scene(reference), before);
        return true;
    }

    std::shared_ptr<OrvEngine::LuaState> lua;
    std::shared_ptr<OrvEngine::Renderer> renderer;
    FakeRenderer* fake = nullptr;
    std::unique_ptr<OrvEngine::MediaRenderer> media;
    OrvEngine::ObjectSystem objects;
    std::shared_ptr<OrvEngine::SystemFactory> systems;
    std::shared_ptr<OrvEngine::ObjectFactory> object_factory;
    std::unique_ptr<OrvEngine::SceneFactory> factory;
    std::unique_ptr<OrvEngine::SceneSystem> system;

private:
    static OrvLua::Object table_of(OrvEngine::Scene* s) {
        return s && s->get_table() ? s->get_table()->borrow() : OrvLua::Object();
    }
};

}  // namespace scene_test
