// The light subsystem ("light", client only): the pool of point lights and,
// per scene, one point-light mesh with one vertex per live light.
//
// Once per step and scene the lights are gathered in pool order (world
// position, scaled radius, colour), written from the start of the mesh's
// single stream, the stream goes to the GPU, and one renderable in the layer
// "light:point" draws that many points; the render pass files it, and the
// pipeline draws it in its "lights" section into the deferred light target
// (the effect grows each point into the light's screen-space volume). The
// stream holds 100 vertices and grows when a scene has more lights.
//
// A scene's mesh is made with its first light and released with its state.
// Main thread only.
#pragma once

#include "draw/Renderable.h"
#include "object/ObjectBasicSubsystem.h"
#include "render/LightObjectComponent.h"

#include <vector>

namespace OrvRenderer {
class MeshConnector;
}

namespace OrvEngine {

struct LightSubsystemState : SubsystemState {
    LightSubsystemState() = default;
    // Releases the mesh.
    ~LightSubsystemState() override;

    OrvRenderer::MeshConnector* mesh = nullptr;
    std::vector<Renderable> renderables;  // after a step, exactly the light renderable
    std::vector<LightRecord> lights;      // this step's, in pool order
    LightRecord* vertices = nullptr;      // the stream's data
    std::uint32_t vertex_capacity = 0;    // vertices the stream holds
};

class LightObjectSubsystem : public ObjectBasicSubsystem<LightObjectComponent> {
public:
    static constexpr std::uint32_t initial_vertex_count = 100;

    void configure(const SubsystemContext& context) override;
    ObjectComponent* create_component(OrvLua::Object& arguments, Object* object, SubsystemState* state) override;
    ObjectComponent* copy_component(ObjectComponent* source, Object* object, SubsystemState* state) override;
    std::shared_ptr<SubsystemState> create_state() override;
    // Gathers the scene's lights and rebuilds its light renderable.
    void update(SubsystemState* state) override;
    // Files the light renderable (mode 0).
    void render(SubsystemState* state) override;

    // The scene's mesh with room for 100 vertices, made once; nothing
    // without a renderer.
    void ensure_mesh(LightSubsystemState& state);

    Renderer* renderer = nullptr;
    RenderPipeline* render_pipeline = nullptr;
    ResourceFactory* resource_factory = nullptr;  // kept; the lights load nothing
};

}  // namespace OrvEngine
