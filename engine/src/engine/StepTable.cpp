/*
 * Builds and runs the ordered phases of one fixed step. The order of the world's rows is kept
 * once, in kWorldRows: world_step_table wraps them as closures and run_world_step calls them
 * directly, so both give the same sequence. engine_step_table puts four engine phases in front of
 * them, and run_step walks whichever table it is handed. The closures hold references to the
 * engine or its record, not copies, and the rows test for their system when they run, so one that
 * appears or goes between steps is noticed.
 */
#include "engine/StepTable.h"

#include "core/EngineSystems.h"
#include "core/ThreadPool.h"
#include "engine/Engine.h"
#include "lua/Sandbox.h"
#include "network/NetworkObjectSubsystem.h"
#include "object/ObjectSystem.h"
#include "object/SystemFactory.h"
#include "scene/Scene.h"
#include "scene/SceneContext.h"
#include "scene/SceneSystem.h"
#include "service/NetworkLoopback.h"

#include "OrvAudio/AudioSystemInterface.h"
#include "OrvFS/FileSystemInterface.h"

namespace OrvEngine {

namespace {

// Null when the scene system, its default context or the main scene itself is absent, so callers
// test the result before using it.
Scene* main_scene(const EngineSystems& systems) {
    if (!systems.scene_system || !systems.scene_system->default_context)
        return nullptr;
    return systems.scene_system->default_context->main;
}

void step_script_hook(const EngineSystems& systems) {
    if (systems.sandbox)
        systems.sandbox->run_step_hook();
}

// The listener stays where it was while the main scene is empty: a loading
// or menu scene's camera is not where the sounds are.
void step_audio(const EngineSystems& systems) {
    OrvAudio::AudioSystemInterface* audio = systems.audio;
    if (!audio || !audio->connector)
        return;
    Scene* scene = main_scene(systems);
    if (scene && !scene->instances.empty()) {
        // This row runs before "scenes", so the listener gets the camera as the last scene update
        // left it, plus anything the script hook has changed since.
        const Vector3& p = scene->camera.position;
        const Vector3& f = scene->camera.orientation;
        audio->connector->set_listener_position(p.x, p.y, p.z);
        audio->connector->set_listener_forward(f.x, f.y, f.z);
    }
    audio->connector->update();
}

void step_scenes(const EngineSystems& systems) {
    if (systems.scene_system)
        systems.scene_system->update();
}

// Polled here, once a step, rather than in each scene's update of the
// subsystem: a server whose scripts open no scene still takes its clients.
// The callbacks run with the main scene current, as the SDK's do.
void step_network(const EngineSystems& systems) {
    if (!systems.system_factory)
        return;
    // The shared pointer is held for the whole function, which keeps the subsystem alive while its
    // callbacks run.
    std::shared_ptr<ObjectSubsystem> found = systems.system_factory->find("network");
    // The cast gives null both when nothing was found and when the subsystem under that name is of
    // another type.
    auto* network = dynamic_cast<NetworkObjectSubsystem*>(found.get());
    if (!network)
        return;
    if (!systems.scene_system) {
        network->poll_transport();
        return;
    }
    // A named local, so the scope lasts until the poll below has returned.
    SceneSystem::MainSceneScope scope(*systems.scene_system);
    network->poll_transport();
}

void step_deferred_destructions(const EngineSystems& systems) {
    if (systems.object_system)
        systems.object_system->clear_instances();
}

void step_script_input(const EngineSystems& systems) {
    if (systems.sandbox)
        systems.sandbox->process_events();
}

using WorldRow = void (*)(const EngineSystems&);

struct WorldStepRow {
    const char* name;
    WorldRow run;
};

const WorldStepRow kWorldRows[] = {
    {"script hook", &step_script_hook},
    {"audio", &step_audio},
    {"scenes", &step_scenes},
    {"network", &step_network},
    {"deferred destructions", &step_deferred_destructions},
    {"script input", &step_script_input},
};

}  // namespace

StepTable world_step_table(const EngineSystems& systems) {
    StepTable table;
    // The row's function pointer is copied but the record is captured by reference, hence the rule
    // that it outlives the table. The step number is dropped, as world rows take none.
    for (const WorldStepRow& row : kWorldRows)
        table.push_back({row.name, [&systems, run = row.run](int) { run(systems); }});
    return table;
}

StepTable engine_step_table(Engine& engine) {
    const EngineSystems& systems = engine.get_systems();
    StepTable table = {
        {"input", [&engine](int) { engine.input.process_events(); }},
        {"loopback",
         [&systems](int) {
             if (systems.network_loopback)
                 systems.network_loopback->update();
         }},
        {"file cache",
         [&systems](int) {
             if (systems.file_system && systems.file_system->connector)
                 systems.file_system->connector->update_cache();
         }},
        {"thread pool", [](int) { ThreadPool::instance()->update(); }},
    };
    for (StepPhase& phase : world_step_table(systems))
        table.push_back(std::move(phase));
    return table;
}

void run_step(const StepTable& table, int step) {
    for (const StepPhase& phase : table)
        phase.run(step);
}

// Needs no table, so a caller with only a record can step it directly.
void run_world_step(const EngineSystems& systems) {
    for (const WorldStepRow& row : kWorldRows)
        row.run(systems);
}

}  // namespace OrvEngine
