/*
 * Gathers a scene's lights each step, copies them into a vertex stream and describes the draw with
 * one renderable. The per-scene state owns the mesh and carries the results from update to render.
 * Creating or copying a component makes the mesh on demand, so a scene without lights has none.
 * update has to run before render, which just files the renderable left by the last step.
 */
#include "render/LightObjectSubsystem.h"

#include "core/Holders.h"
#include "object/Hash.h"
#include "render/RenderPipeline.h"

#include "OrvRenderer/MeshConnector.h"
#include "OrvRenderer/MeshDrawRecord.h"
#include "OrvRenderer/RendererConnector.h"

#include <algorithm>
#include <cstring>

namespace OrvEngine {

LightSubsystemState::~LightSubsystemState() {
    // The state holds the mesh by raw pointer, so this release is what gives it back.
    if (mesh)
        mesh->release();
}

void LightObjectSubsystem::configure(const SubsystemContext& c) {
    ObjectBasicSubsystem<LightObjectComponent>::configure(c);
    renderer = c.renderer;
    render_pipeline = c.render_pipeline;
    resource_factory = c.resource_factory;
}

ObjectComponent* LightObjectSubsystem::create_component(OrvLua::Object& arguments, Object* object,
                                                        SubsystemState* state) {
    auto* scene_state = dynamic_cast<LightSubsystemState*>(state);
    if (!scene_state)
        return nullptr;
    ObjectComponent* component = ObjectBasicSubsystem<LightObjectComponent>::create_component(arguments, object, state);
    // The mesh is made once the component exists, so a refused component leaves no mesh behind.
    if (component)
        ensure_mesh(*scene_state);
    return component;
}

ObjectComponent* LightObjectSubsystem::copy_component(ObjectComponent* source, Object* object, SubsystemState* state) {
    auto* scene_state = dynamic_cast<LightSubsystemState*>(state);
    if (!scene_state)
        return nullptr;
    ObjectComponent* component = ObjectBasicSubsystem<LightObjectComponent>::copy_component(source, object, state);
    if (component)
        ensure_mesh(*scene_state);
    return component;
}

std::shared_ptr<SubsystemState> LightObjectSubsystem::create_state() { return std::make_shared<LightSubsystemState>(); }

void LightObjectSubsystem::ensure_mesh(LightSubsystemState& state) {
    // An existing mesh ends the call here, which makes it cheap to repeat for each new light.
    // After a failed create_mesh the pointer is still null, and the next light tries again.
    if (state.mesh || !renderer || !renderer->connector)
        return;
    state.mesh = renderer->connector->create_mesh();
    if (!state.mesh)
        return;
    state.mesh->set_point_light_layout();
    state.vertices = static_cast<LightRecord*>(state.mesh->resize_stream(0, initial_vertex_count));
    // A capacity of 0 after a failed resize makes update ask for the stream again as soon as there
    // is a light.
    state.vertex_capacity = state.vertices ? initial_vertex_count : 0;
}

void LightObjectSubsystem::update(SubsystemState* s) {
    auto* state = dynamic_cast<LightSubsystemState*>(s);
    if (!state)
        return;
    state->lights.clear();
    pool.for_each_live(state->key, [state](LightObjectComponent& c) {
        c.update();
        state->lights.push_back(c.light);
    });
    if (!state->mesh)
        return;

    // More lights than the stream holds: the stream grows (its data may move).
    const auto count = static_cast<std::uint32_t>(state->lights.size());
    if (count > state->vertex_capacity) {
        // Doubling spares a resize for each added light: 101 lights at capacity 100 ask for 200,
        // while 450 lights ask for 450 at once.
        const std::uint32_t grown = std::max(count, 2 * state->vertex_capacity);
        // The pointer and capacity change only together and only on success, so they keep
        // describing the same block.
        if (void* data = state->mesh->resize_stream(0, static_cast<int>(grown))) {
            state->vertices = static_cast<LightRecord*>(data);
            state->vertex_capacity = grown;
        }
    }
    // If growing failed, the lights beyond the old capacity are left out instead of being written
    // past the end of the stream.
    const std::uint32_t written = state->vertices ? std::min(count, state->vertex_capacity) : 0;
    if (written > 0)
        std::memcpy(state->vertices, state->lights.data(), written * sizeof(LightRecord));
    state->mesh->build_buffers();

    // Rebuilt from scratch each step, so the layer, mesh and counts match this step; with no
    // lights the renderable remains and has a vertex count of 0.
    state->renderables.clear();
    state->renderables.emplace_back();
    Renderable& r = state->renderables.back();
    r.draw.mesh = state->mesh;
    r.set_primitive(OrvRenderer::MESH_DRAW_POINT_LIST);
    r.layers[0] = message_id("light:point");
    r.bind_render();
    r.set_index_range(0, written);
    // Without index data the draw takes this many vertices from the first.
    r.draw.vertex_count = written;
}

void LightObjectSubsystem::render(SubsystemState* s) {
    if (!s || !render_pipeline)
        return;
    auto* state = dynamic_cast<LightSubsystemState*>(s);
    if (!state)
        return;
    for (Renderable& r : state->renderables)
        render_pipeline->add_to_layers(r, 0);
}

}  // namespace OrvEngine
