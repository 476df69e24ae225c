/*
 * Builds the engine's systems into one shared record, then drives the program through script
 * start-up and a loop of fixed steps and drawn frames. The constructor fills the record through
 * own, so later systems can be made from earlier ones, and the destructor blocks script calls and
 * drains the workers before the owners let go. In run, steps advance step_count, draw adds up
 * timing, and publish_statistics turns those sums into Lua globals and clears them. Input, file
 * drops and scene changes reach scripts through optional global functions.
 */
#include "engine/Engine.h"

#include "core/ThreadPool.h"

#include "core/Holders.h"
#include "core/StopSignals.h"
#include "lua/Sandbox.h"
#include "object/ObjectFactory.h"
#include "object/ObjectSubsystem.h"
#include "object/ObjectSystem.h"
#include "object/SystemFactory.h"
#include "os/Os.h"
#include "os/Report.h"
#include "render/MediaRenderer.h"
#include "render/RenderPipeline.h"
#include "resource/BuiltinModels.h"
#include "resource/ResourceFactory.h"
#include "scene/Scene.h"
#include "scene/SceneFactory.h"
#include "service/NetworkLoopback.h"

#include "OrvFS/FileSystemInterface.h"

namespace OrvEngine {

namespace {

// Drives the step timer and is also published as engine_updates_per_second, so scripts see the
// rate the loop really uses.
constexpr int kStepsPerSecond = 60;
constexpr int kCollectStep = 100;

// The engine's virtual-key codes that scripts name.
constexpr int kKeyDelete = 46;
constexpr int kKeyShift = 16;

}  // namespace

Engine::Engine(EngineParts parts) {
    // Each system is made from the record: what takes its address (the system
    // factory, the sandbox) reads it live, what takes it by reference takes
    // the ones made before it.
    if (parts.file_system)
        own(systems.file_system, std::move(parts.file_system));
    else if (parts.files)
        own(systems.file_system, std::make_shared<OrvFS::FileSystemInterface>(parts.file_system_library));
    // engine_lua is set in the second case alone; with a Lua holder handed in it stays null, and
    // run skips end_pass.
    if (parts.lua)
        own(systems.lua, std::move(parts.lua));
    else
        engine_lua = own(systems.lua, std::make_shared<LuaState>(systems.file_system, parts.lua_library));
    if (parts.renderer)
        own(systems.renderer, std::make_shared<Renderer>(systems.file_system, parts.renderer_library));
    // Takes a share, not the bare pointer, so the file system outlives its own owner for as long
    // as the factory holds it. Without a file system the share is empty.
    own(systems.resource_factory, std::make_shared<ResourceFactory>(share(systems.file_system)));
    if (parts.audio)
        own(systems.audio, std::make_shared<AudioSystem>(systems.file_system, parts.audio_library));
    if (systems.renderer)
        own(systems.media_renderer, std::make_shared<MediaRenderer>(systems));
    // An alias without an owner of its own: it is null when there is no renderer.
    systems.scene_canvas = systems.media_renderer;
    if (systems.renderer && parts.pipeline) {
        own(systems.deferred_renderer, std::make_shared<DeferredRenderer>(systems));
        own(systems.render_pipeline, std::make_shared<RenderPipeline>(systems.deferred_renderer));
    }
    own(systems.object_factory, std::make_shared<ObjectFactory>(share(systems.lua)));
    own(systems.object_system, std::make_shared<ObjectSystem>());
    // The engine passes itself as the callbacks object, which is how the on_scene functions below
    // come to be called.
    own(systems.scene_system, std::make_shared<SceneSystem>(this));
    own(systems.system_factory, std::make_shared<SystemFactory>(&systems));
    if (parts.register_systems)
        parts.register_systems(*systems.system_factory);
    own(systems.scene_factory, std::make_shared<SceneFactory>(systems));
    if (parts.loopback)
        own(systems.network_loopback, std::make_shared<NetworkLoopback>());
    // Capturing this is sound because the record holding the function is a member of the same
    // engine. The request just sets a flag; the loop ends when is_running acts on it.
    systems.request_quit = [this] { quit_requested = true; };
    own(systems.sandbox, std::make_shared<Sandbox>(&systems));
    if (parts.before_api)
        parts.before_api(*systems.sandbox);
    systems.sandbox->register_api();

    OrvLua::Object globals = systems.lua->get_globals();
    globals.set("VK_DELETE", kKeyDelete);
    globals.set("VK_SHIFT", kKeyShift);

    input.set_enabled(true);
}

// The owners release the systems as members go, in their order.
Engine::~Engine() {
    // Both steps belong in the body, because the members, and with them the systems, are destroyed
    // after it ends.
    refuse_script_calls();
    // A worker may still be loading into the systems about to go.
    ThreadPool::instance()->complete_all();
}

// Finds the owner by comparing plain addresses, so pass a pointer of the field's own type: a
// pointer to another base of the same object may hold a different address and match nothing. share
// joins the result with the typed pointer, so both count as one ownership.
std::shared_ptr<void> Engine::keeper_of(const void* system) const {
    std::shared_ptr<void> keep;
    if (system)
        decltype(owners)::for_each(owners, [&](const auto& owner) {
            if (!keep && owner.kept && static_cast<const void*>(owner.kept.get()) == system)
                keep = owner.kept;
        });
    return keep;
}

void Engine::refuse_script_calls() {
    // The field may be empty already, since release clears it when a system goes early.
    if (systems.lua && systems.lua->connector)
        systems.lua->connector->refuse_calls();
}

namespace {

// A borrowed reference to the scene's table; an empty one (nil in Lua) when
// the scene has none.
OrvLua::Object table_of(Scene* scene) {
    OrvLua::Object* table = scene ? scene->get_table() : nullptr;
    return table ? table->borrow() : OrvLua::Object();
}

}  // namespace

void Engine::call_scene_callback(const char* name, Scene* scene) {
    // Looked up at the time of the call, so a script may define, replace or remove the function
    // while the game runs.
    OrvLua::Object callback = systems.lua->get_global(name);
    if (callback.is_valid() && callback.is_function())
        callback.call(table_of(scene));
}

void Engine::on_scene_jump(Scene* main, Scene* requested) {
    OrvLua::Object callback = systems.lua->get_global("on_scene_jump");
    if (callback.is_valid() && callback.is_function())
        callback.call(table_of(main), table_of(requested));
}

void Engine::on_scene_push(Scene* scene) { call_scene_callback("on_scene_push", scene); }

void Engine::on_scene_pop(Scene* scene) { call_scene_callback("on_scene_pop", scene); }

void Engine::idle(const PeriodTimer&) { OrvOs::yield_thread(); }

int Engine::run(int argc, char** argv) {
    // A stop signal from here on interrupts the script that runs.
    const StopScope stop_scope(systems.lua->connector);
    Arguments arguments;
    // A null argument becomes an empty string, which keeps the positions of the others.
    for (int i = 0; i < argc; ++i)
        arguments.emplace_back(argv[i] ? argv[i] : "");

    if (!initialize(arguments))
        return 0;

    // The built-in models stay loaded for the program's life.
    build_builtin_models(*systems.resource_factory);

    {
        // Set before main runs, so scripts can read numbers from the start instead of nil.
        OrvLua::Object globals = systems.lua->get_globals();
        globals.set_raw("engine_fps", 0);
        globals.set_raw("engine_draw_calls", 0);
        globals.set_raw("engine_frame_time", 0);
        globals.set_raw("engine_updates_per_second", kStepsPerSecond);
    }

    OrvLua::Object main_function = systems.lua->get_global("main");
    OrvLua::Object argument_table = systems.lua->create_table();
    for (const std::string& argument : arguments)
        argument_table.append(argument);
    {
        const Activity starting("starting the game");
        main_function.call(argument_table.borrow());
    }

    apply_arguments(arguments);

    PeriodTimer step_timer(kStepsPerSecond);
    PeriodTimer statistics_timer(1);
    unsigned int passes = 0;
    // A pass's output lines leave in one write at its end, not one each.
    struct HeldReports {
        HeldReports() { OrvOs::hold_reports(true); }
        ~HeldReports() { OrvOs::hold_reports(false); }
    } held_reports;
    while (is_running()) {
        systems.lua->connector->collect_step(kCollectStep);

        // At most two steps a pass; a slow machine drops time instead.
        run_due_steps(step_timer, [&] {
            const Activity stepping("running a step");
            update(step_count);
            ++step_count;
            return !holds_frame_after(step_count) && !stop_signalled();
        });
        // A stop signal ends the pass here: no further script runs (the
        // one it interrupted may well loop again in the next callback).
        if (stop_signalled())
            continue;

        // Cleared between the steps and the frame, so the globals written below carry just the
        // movement added during this frame. The steps above can still read what the previous pass
        // left.
        mouse_dx = 0.0f;
        mouse_dy = 0.0f;
        {
            const Activity drawing("drawing a frame");
            frame(step_timer.fraction);
        }

        {
            OrvLua::Object globals = systems.lua->get_globals();
            globals.set_raw("mouse_x", mouse_x);
            globals.set_raw("mouse_y", mouse_y);
            globals.set_raw("mouse_dx", mouse_dx);
            globals.set_raw("mouse_dy", mouse_dy);
        }

        // The current pass is counted after publishing, so it belongs to the next interval: if the
        // timer comes due on the 61st pass, 60 is published and this pass becomes the first of the
        // new count.
        if (statistics_timer.is_due()) {
            publish_statistics(passes);
            passes = 0;
        }
        ++passes;
        if (engine_lua)
            engine_lua->end_pass();
        OrvOs::flush_reports();
        idle(step_timer);
    }
    if (stop_signalled())
        OrvOs::report("stopping: " + stop_signal_text() + "\n");
    return 0;
}

void Engine::publish_statistics(unsigned int passes) {
    // An interval without a drawn frame (always so in the server) has no
    // mean; scripts read 0 rather than NaN.
    frame_time_ms = frames_drawn > 0 ? draw_seconds / static_cast<float>(frames_drawn) * 1000.0f : 0.0f;
    // Both sums restart together; clearing one alone would skew the next mean.
    frames_drawn = 0;
    draw_seconds = 0.0f;
    OrvLua::Object globals = systems.lua->get_globals();
    globals.set_raw("engine_frame_time", frame_time_ms);
    globals.set_raw("engine_fps", static_cast<int>(passes));
}

void Engine::draw() {
    FrameTimer& timer = FrameTimer::instance();
    const int sample = timer.begin_sample();

    systems.scene_system->render();

    OrvRenderer::Statistics statistics;
    // Without a renderer the counts keep their initial values and are still published.
    if (systems.renderer)
        systems.renderer->connector->get_statistics(&statistics);
    {
        OrvLua::Object globals = systems.lua->get_globals();
        globals.set_raw("engine_draw_calls", static_cast<int>(statistics.draw_calls));
        globals.set_raw("engine_vertex_count", static_cast<int>(statistics.vertex_count));
        globals.set_raw("engine_index_count", static_cast<int>(statistics.index_count));
    }

    // The sample ends after the statistics are fetched and published, so that work is part of the
    // measured time as well as the rendering.
    const float duration = timer.end_sample(sample);
    frames_drawn += 1;
    draw_seconds += duration;
}

void Engine::on_engine_input(int key, int state) {
    input.queue_input(key, state);
    systems.scene_system->on_input(key, state);
    systems.sandbox->queue_input(key, state);
    OrvLua::Object callback = systems.lua->get_global("on_engine_input");
    if (callback.is_valid() && callback.is_function())
        callback.call(key, state);
}

void Engine::on_file_drop(const std::string& path) {
    if (!systems.file_system || !systems.file_system->connector->add_temp_file(path.c_str()))
        return;
    const char* added = systems.file_system->connector->get_last_added_name();
    // Copied at once, so a callback that makes the file system add another file cannot change the
    // name the sandbox receives afterwards. Both get the name the file system gave, not the
    // dropped path.
    const std::string name = added ? added : "";
    OrvLua::Object callback = systems.lua->get_global("on_file_drop");
    if (callback.is_valid() && callback.is_function())
        callback.call(name);
    systems.sandbox->on_file_drop(name.c_str());
}

bool Engine::register_subsystem(const std::string& name, std::shared_ptr<ObjectSubsystem> subsystem) {
    // Hands the caller's share on to the factory. Unlike the register_systems hook, this runs when
    // the scene factory and the Lua interface already exist.
    return systems.system_factory->register_system(name, std::move(subsystem));
}

}  // namespace OrvEngine
