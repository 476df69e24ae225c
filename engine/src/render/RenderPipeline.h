// The render pipeline and its deferred renderer as far as the engine core
// needs them: they exist, are created in the engine's fixed order and are
// handed to subsystems and the sandbox. Sections, layers and the deferred
// contexts build on these classes.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace OrvEngine {

class Renderer;
class ResourceFactory;

struct DeferredRendererSetup {
    ResourceFactory* resource_factory = nullptr;
    Renderer* renderer = nullptr;
};

class DeferredRenderer {
public:
    explicit DeferredRenderer(const DeferredRendererSetup& setup)
        : resource_factory(setup.resource_factory), renderer(setup.renderer) {}

    ResourceFactory* resource_factory;
    Renderer* renderer;
    unsigned counter = 0;
    std::map<unsigned, unsigned> targets;
};

class RenderPipeline {
public:
    explicit RenderPipeline(DeferredRenderer* deferred_renderer_) : deferred_renderer(deferred_renderer_) {}

    DeferredRenderer* deferred_renderer;
};

}  // namespace OrvEngine
