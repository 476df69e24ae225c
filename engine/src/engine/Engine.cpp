#include "engine/Engine.h"

#include "core/Holders.h"
#include "lua/Sandbox.h"
#include "object/ObjectFactory.h"
#include "object/ObjectSubsystem.h"
#include "object/ObjectSystem.h"
#include "object/SystemFactory.h"
#include "os/Os.h"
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

constexpr int kStepsPerSecond = 60;
constexpr int kCollectStep = 100;

// The engine's virtual-key codes that scripts name.
constexpr int kKeyDelete = 46;
constexpr int kKeyShift = 16;

}  // namespace

Engine::Engine(EngineParts parts) {
    // Each system is made from the record as it stands, so it sees the ones
    // made before it.
    if (parts.file_system)
        file_system = std::move(parts.file_system);
    else if (parts.files)
        file_system = std::make_shared<OrvFS::FileSystemInterface>(parts.file_system_library);
    systems.file_system = file_system.get();
    lua_state = parts.lua ? std::move(parts.lua) : std::make_shared<LuaState>(file_system.get(), parts.lua_library);
    systems.lua = lua_state.get();
    if (parts.renderer)
        renderer = std::make_shared<Renderer>(file_system.get(), parts.renderer_library);
    systems.renderer = renderer.get();
    resource_factory = std::make_shared<ResourceFactory>(file_system);
    systems.resource_factory = resource_factory.get();
    if (parts.audio)
        audio_system = std::make_shared<AudioSystem>(file_system.get(), parts.audio_library);
    systems.audio = audio_system.get();
    if (renderer)
        media_renderer = std::make_shared<MediaRenderer>(systems);
    systems.media_renderer = media_renderer.get();
    systems.scene_canvas = media_renderer.get();
    if (renderer && parts.pipeline) {
        deferred_renderer = std::make_shared<DeferredRenderer>(systems);
        systems.deferred_renderer = deferred_renderer.get();
        render_pipeline = std::make_shared<RenderPipeline>(deferred_renderer.get());
        systems.render_pipeline = render_pipeline.get();
    }
    object_factory = std::make_shared<ObjectFactory>(lua_state);
    systems.object_factory = object_factory.get();
    object_system = std::make_shared<ObjectSystem>();
    systems.object_system = object_system.get();
    scene_system = std::make_shared<SceneSystem>(this);
    systems.scene_system = scene_system.get();
    system_factory = std::make_shared<SystemFactory>(systems);
    systems.system_factory = system_factory.get();
    if (parts.register_systems)
        parts.register_systems(*system_factory);
    scene_factory = std::make_shared<SceneFactory>(systems);
    systems.scene_factory = scene_factory.get();
    if (parts.loopback)
        network_loopback = std::make_unique<NetworkLoopback>();
    systems.network_loopback = network_loopback.get();
    systems.request_quit = [this] { quit_requested = true; };
    sandbox = std::make_shared<Sandbox>(systems);
    systems.sandbox = sandbox.get();
    if (parts.before_api)
        parts.before_api(*sandbox);
    sandbox->register_api();

    OrvLua::Object globals = lua_state->get_globals();
    globals.set("VK_DELETE", kKeyDelete);
    globals.set("VK_SHIFT", kKeyShift);

    input.set_enabled(true);
}

Engine::~Engine() { refuse_script_calls(); }

void Engine::refuse_script_calls() {
    if (lua_state && lua_state->connector)
        lua_state->connector->refuse_calls();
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
    OrvLua::Object callback = lua_state->get_global(name);
    if (callback.is_valid() && callback.is_function())
        callback.call(table_of(scene));
}

void Engine::on_scene_jump(Scene* main, Scene* requested) {
    OrvLua::Object callback = lua_state->get_global("on_scene_jump");
    if (callback.is_valid() && callback.is_function())
        callback.call(table_of(main), table_of(requested));
}

void Engine::on_scene_push(Scene* scene) { call_scene_callback("on_scene_push", scene); }

void Engine::on_scene_pop(Scene* scene) { call_scene_callback("on_scene_pop", scene); }

void Engine::idle(const PeriodTimer&) { OrvOs::yield_thread(); }

int Engine::run(int argc, char** argv) {
    Arguments arguments;
    for (int i = 0; i < argc; ++i)
        arguments.emplace_back(argv[i] ? argv[i] : "");

    if (!initialize(arguments))
        return 0;

    // The built-in models stay loaded for the program's life.
    build_builtin_models(*resource_factory);

    {
        OrvLua::Object globals = lua_state->get_globals();
        globals.set_raw("engine_fps", 0);
        globals.set_raw("engine_draw_calls", 0);
        globals.set_raw("engine_frame_time", 0);
        globals.set_raw("engine_updates_per_second", kStepsPerSecond);
    }

    OrvLua::Object main_function = lua_state->get_global("main");
    OrvLua::Object argument_table = lua_state->create_table();
    for (const std::string& argument : arguments)
        argument_table.append(argument);
    main_function.call(argument_table.borrow());

    apply_arguments(arguments);

    PeriodTimer step_timer(kStepsPerSecond);
    PeriodTimer statistics_timer(1);
    unsigned int passes = 0;
    while (is_running()) {
        lua_state->connector->collect_step(kCollectStep);

        // At most two steps a pass; a slow machine drops time instead.
        run_due_steps(step_timer, [&] {
            update(step_count);
            ++step_count;
            return !holds_frame_after(step_count);
        });

        mouse_dx = 0.0f;
        mouse_dy = 0.0f;
        frame(step_timer.fraction);

        {
            OrvLua::Object globals = lua_state->get_globals();
            globals.set_raw("mouse_x", mouse_x);
            globals.set_raw("mouse_y", mouse_y);
            globals.set_raw("mouse_dx", mouse_dx);
            globals.set_raw("mouse_dy", mouse_dy);
        }

        if (statistics_timer.is_due()) {
            publish_statistics(passes);
            passes = 0;
        }
        ++passes;
        idle(step_timer);
    }
    return 0;
}

void Engine::publish_statistics(unsigned int passes) {
    // An interval without a drawn frame (always so in the server) has no
    // mean; scripts read 0 rather than NaN.
    frame_time_ms = frames_drawn > 0 ? draw_seconds / static_cast<float>(frames_drawn) * 1000.0f : 0.0f;
    frames_drawn = 0;
    draw_seconds = 0.0f;
    OrvLua::Object globals = lua_state->get_globals();
    globals.set_raw("engine_frame_time", frame_time_ms);
    globals.set_raw("engine_fps", static_cast<int>(passes));
}

void Engine::draw() {
    FrameTimer& timer = FrameTimer::instance();
    const int sample = timer.begin_sample();

    scene_system->render();

    OrvRenderer::Statistics statistics;
    if (renderer)
        renderer->connector->get_statistics(&statistics);
    {
        OrvLua::Object globals = lua_state->get_globals();
        globals.set_raw("engine_draw_calls", static_cast<int>(statistics.draw_calls));
        globals.set_raw("engine_vertex_count", static_cast<int>(statistics.vertex_count));
        globals.set_raw("engine_index_count", static_cast<int>(statistics.index_count));
    }

    const float duration = timer.end_sample(sample);
    frames_drawn += 1;
    draw_seconds += duration;
}

void Engine::on_engine_input(int key, int state) {
    input.queue_input(key, state);
    scene_system->on_input(key, state);
    sandbox->queue_input(key, state);
    OrvLua::Object callback = lua_state->get_global("on_engine_input");
    if (callback.is_valid() && callback.is_function())
        callback.call(key, state);
}

void Engine::on_file_drop(const std::string& path) {
    if (!file_system || !file_system->connector->add_temp_file(path.c_str()))
        return;
    const char* added = file_system->connector->get_last_added_name();
    const std::string name = added ? added : "";
    OrvLua::Object callback = lua_state->get_global("on_file_drop");
    if (callback.is_valid() && callback.is_function())
        callback.call(name);
    sandbox->on_file_drop(name.c_str());
}

bool Engine::register_subsystem(const std::string& name, std::shared_ptr<ObjectSubsystem> subsystem) {
    return system_factory->register_system(name, std::move(subsystem));
}

}  // namespace OrvEngine
