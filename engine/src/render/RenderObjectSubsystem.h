// The render subsystem ("__render", registered after every other subsystem):
// where a scene's render pass hands over to the render pipeline. Its
// per-scene state is the scene's frame state (RenderSubsystemState); its
// render runs the pipeline's frame walk over what the subsystems before it
// filed. It never makes a component, so its pool stays empty and its overlay
// pass calls nothing. Main thread only.
#pragma once

#include "object/ObjectBasicSubsystem.h"
#include "object/ObjectPool.h"

#include "OrvMath/Vector.h"

#include <memory>

namespace OrvEngine {

class RenderPipeline;
class Renderer;

class RenderObjectComponent : public ObjectPoolEntry {
public:
    bool configure(OrvLua::Object&) override { return true; }
    bool copy_from(ObjectComponent&) override { return true; }
    // The owner's "get_position" answer, or a zero vector all share.
    void relink() override;
    // The template's "on_render_overlay"(instance, x, y, z), looked up anew
    // each call; nothing when it is not a function.
    void render_overlay_script();

    const Vector3* position = nullptr;
};

class RenderObjectSubsystem : public ObjectBasicSubsystem<RenderObjectComponent> {
public:
    explicit RenderObjectSubsystem(std::shared_ptr<Renderer> renderer_) : renderer(std::move(renderer_)) {}

    void configure(const SubsystemContext& context) override;
    ObjectComponent* create_component(OrvLua::Object&, Object*, SubsystemState*) override { return nullptr; }
    std::shared_ptr<SubsystemState> create_state() override;
    void update_default_scene() override {}
    void update(SubsystemState*) override {}
    void render(SubsystemState* state) override;
    void render_overlay(SubsystemState* state) override;
    void destroy_scene_components(SubsystemState*) override {}

    std::shared_ptr<Renderer> renderer;  // held for the subsystem's life; not called
    RenderPipeline* pipeline = nullptr;
};

}  // namespace OrvEngine
