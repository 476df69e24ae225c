// The render pipeline and its deferred renderer as far as the engine core
// needs them: they exist, are created in the engine's fixed order and are
// handed to subsystems and the sandbox. Sections, layers and the deferred
// contexts build on these classes.
#pragma once

#include "core/EngineSystems.h"
#include "engine/Holders.h"

#include "OrvMath/Vector.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace OrvRenderer {
class MeshRendererConnector;
}

namespace OrvEngine {

class ResourceFactory;


class DeferredRenderer {
public:
    explicit DeferredRenderer(const EngineSystems& systems)
        : resource_factory(systems.resource_factory), renderer(systems.renderer) {}

    ResourceFactory* resource_factory;
    Renderer* renderer;
    unsigned counter = 0;
    std::map<unsigned, unsigned> targets;
};

// A range outline to draw this frame (a positional sound's reach).
struct RenderMarker {
    float x = 0, y = 0, z = 0;
    float radius = 0;
};

class RenderPipeline {
public:
    // Nothing draws the markers yet: the list is kept to one frame's worth.
    static constexpr std::size_t max_markers = 4096;

    explicit RenderPipeline(DeferredRenderer* deferred_renderer_) : deferred_renderer(deferred_renderer_) {}

    void add_marker(const Vector3& position, float radius) {
        if (markers.size() >= max_markers)
            markers.clear();
        markers.push_back({position.x, position.y, position.z, radius});
    }

    // The renderer's mesh drawer; null without a renderer.
    OrvRenderer::MeshRendererConnector* get_mesh_renderer() const {
        Renderer* renderer = deferred_renderer ? deferred_renderer->renderer : nullptr;
        return renderer ? renderer->connector->get_mesh_renderer() : nullptr;
    }

    DeferredRenderer* deferred_renderer;
    std::vector<RenderMarker> markers;
};

}  // namespace OrvEngine
