// A scene world for tests: a real engine (WorldEngine.h) with the recording
// renderer as its renderer's library (and so a media renderer over it), no
// files, audio, pipeline or loopback. The engine answers the scene system's
// callbacks by calling the Lua globals "on_scene_jump", "on_scene_push" and
// "on_scene_pop"; the harness binds a few scene functions of its own, by
// scene id, so scripts can ask for stack changes from inside their callbacks.
//
// Every template made by make_template logs its callbacks into the Lua list
// `log` as "Name:callback[:argument]"; log() returns and clears it.
#pragma once

#include "FakeRenderer.h"
#include "WorldEngine.h"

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

class Harness {
public:
    Harness() : engine(make_engine()), objects(*engine->get_systems().object_system) {
        const OrvEngine::EngineSystems& e = engine->get_systems();
        lua = e.lua;
        renderer = e.renderer;
        fake = static_cast<FakeRenderer*>(renderer->connector);
        media = e.media_renderer;
        fake->watch_hidden = &media->interaction_blocked;
        systems = e.system_factory;
        object_factory = e.object_factory;
        factory = e.scene_factory;
        system = e.scene_system;

        run(kPrelude);
        OrvLua::Object globals = lua->get_globals();
        globals.bind("scene_push", &Harness::lua_push, this);
        globals.bind("scene_pop", &Harness::lua_pop, this);
        globals.bind("scene_jump", &Harness::lua_jump, this);
        globals.bind("scene_leave", &Harness::lua_leave, this);
        globals.bind("scene_insert", &Harness::lua_insert, this);
        globals.bind("mark", &Harness::lua_mark, this);
    }
    ~Harness() { engine->release_world(); }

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

    std::unique_ptr<OrvTestSupport::WorldEngine> engine;
    OrvEngine::ObjectSystem& objects;
    OrvLua::StateInterface* lua = nullptr;
    OrvEngine::Renderer* renderer = nullptr;
    FakeRenderer* fake = nullptr;
    OrvEngine::MediaRenderer* media = nullptr;
    OrvEngine::SystemFactory* systems = nullptr;
    OrvEngine::ObjectFactory* object_factory = nullptr;
    OrvEngine::SceneFactory* factory = nullptr;
    OrvEngine::SceneSystem* system = nullptr;

private:
    static std::unique_ptr<OrvTestSupport::WorldEngine> make_engine() {
        OrvTestSupport::WorldParts parts;
        parts.files = false;
        parts.renderer = true;
        parts.renderer_library = fake_renderer_library();
        return std::make_unique<OrvTestSupport::WorldEngine>(std::move(parts));
    }
};

}  // namespace scene_test
