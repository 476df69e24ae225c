// The "draw" subsystem (client only): the pool of draw components.
//
// Each step it brings the world matrices of a scene's draw components up to
// date; in a scene's render pass it files the renderables of every component
// that has seen five steps and whose object the scene's render filter (the
// table of its last "render_content_deferred" call, nil before) accepts,
// with its shadow casters and its bounds; the overlay pass calls every
// component's template "on_render_overlay". Main thread only.
#pragma once

#include "object/ObjectBasicSubsystem.h"
#include "render/DrawObjectComponent.h"

#include <memory>

namespace OrvEngine {

class MediaRenderer;
class Renderer;
class RenderPipeline;
class ResourceFactory;

class DrawObjectSubsystem : public ObjectBasicSubsystem<DrawObjectComponent> {
public:
    // The renderer holder is kept for the subsystem's life and not called.
    explicit DrawObjectSubsystem(std::shared_ptr<Renderer> renderer_ = {}) : renderer(std::move(renderer_)) {
        subscribes_on_create = false;  // the component subscribes in configure
    }

    void configure(const SubsystemContext& context) override;
    void render(SubsystemState* state) override;
    void render_overlay(SubsystemState* state) override;

    std::shared_ptr<Renderer> renderer;
    ResourceFactory* resource_factory = nullptr;
    MediaRenderer* media_renderer = nullptr;
    RenderPipeline* render_pipeline = nullptr;
};

}  // namespace OrvEngine
