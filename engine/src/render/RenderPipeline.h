// The render pipeline draws a scene's 3D content. It holds a fixed table of
// layers (render state plus the effects to draw with), grouped into
// sections, and one deferred context that decides which targets each
// section draws into.
//
// During a scene's render pass the drawing subsystems file renderables with
// add_to_layers (addresses only: a renderable stays put and unchanged until
// the walk ends); the render subsystem, registered last, then runs render,
// which walks the sections in a fixed order through the context, lets the
// context compose the frame and empties the buckets. The tables are built
// once, in the constructor, and never change. Main thread only.
//
// A draw callback may render a scene itself (a picture in a picture): the
// walk takes the store it draws from for itself and files what comes
// meanwhile into a store of the next depth, so an inner pass fills, draws
// and empties only its own renderables, and the outer walk reads a store
// that nothing changes under it. The context's record of the outer walk is
// put back when the inner one ends. Passes nested deeper than
// max_walk_depth (a scene that draws itself) are emptied without drawing.
#pragma once

#include "OrvMath/Vector.h"
#include "draw/DrawPass.h"
#include "render/DeferredContext.h"
#include "render/DeferredRenderer.h"
#include "render/RenderLayer.h"
#include "render/RenderSection.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace OrvRenderer {
class IntermediateRendererConnector;
class MeshRendererConnector;
}  // namespace OrvRenderer

namespace OrvEngine {

class Renderable;
struct RenderSubsystemState;

// A range outline to draw this frame (a positional sound's reach).
struct RenderMarker {
    float x = 0, y = 0, z = 0;
    float radius = 0;
};

class RenderPipeline final : public DrawPass {
public:
    // Null (or a deferred renderer without a renderer) makes a pipeline that
    // files renderables and draws nothing.
    explicit RenderPipeline(DeferredRenderer* deferred_renderer);
    ~RenderPipeline();
    RenderPipeline(const RenderPipeline&) = delete;
    RenderPipeline& operator=(const RenderPipeline&) = delete;

    // Null, inserting nothing, when a layer has the id already.
    RenderLayer* add_layer(const std::string& name);
    RenderLayer* add_layer_by_id(std::uint32_t id);
    // "{unnamed}" for a numbered layer; empty for an unknown id.
    std::string get_layer_name(std::uint32_t id) const;
    RenderLayer* find_layer(std::uint32_t id) const;

    // "32:low" or "32:high" (any other name makes "32:high" while no context
    // exists). False when the context has the name already, or for another
    // name once a context exists.
    bool set_render_architecture(const std::string& name);
    // Null before the first successful set_render_architecture.
    DeferredContext* get_context() const { return context.get(); }

    // Mode 0: under each of its layers up to the first empty slot; mode 1:
    // also under "shadow-caster"; any other mode: nothing.
    void add_to_layers(Renderable& renderable, int mode);
    void add_marker(const Vector3& position, float radius);

    // The frame walk; without a context it draws forward.
    void render(RenderSubsystemState* state);
    // Walks running now (0 outside the frame walk).
    int walk_depth() const { return static_cast<int>(walks.size()); }
    static constexpr int max_walk_depth = 4;
    // Nothing for an unknown section id.
    void draw_section(std::uint32_t section_id);

    OrvRenderer::MeshRendererConnector* get_mesh_renderer() const override { return mesh_renderer; }
    OrvRenderer::IntermediateRendererConnector* get_immediate_renderer() const { return immediate_renderer; }
    Renderer* get_renderer() const { return renderer; }

    // The layers of a section in drawing order; null for an unknown id.
    const std::vector<RenderLayer*>* find_section(std::uint32_t section_id) const;

    // Nothing draws the markers yet; the walk empties the list.
    static constexpr std::size_t max_markers = 4096;

    // Where add_to_layers files: the store of the pass being filled.
    std::shared_ptr<RenderSection> section_store;
    std::map<std::uint32_t, std::shared_ptr<RenderLayer>> layers;
    std::map<std::uint32_t, std::vector<RenderLayer*>> sections;
    std::vector<RenderMarker> markers;
    DeferredRenderer* deferred_renderer;

private:
    // One running walk: the store it draws and the context it began with
    // (kept to its end, should a callback change the architecture).
    struct Walk {
        std::shared_ptr<RenderSection> store;
        std::shared_ptr<DeferredContext> context;
    };

    void build_tables();
    void walk_sections(RenderSubsystemState* state, DeferredContext* walking);
    // The store the running walk draws, or the filing store outside a walk.
    RenderSection& drawn_store() const { return walks.empty() ? *section_store : *walks.back().store; }
    RenderLayer* insert_layer(std::uint32_t id, const std::string& name);
    // The begin of a section name through the context (true without one).
    bool begin(const char* section);
    void draw_section(const char* section);
    void shadow_pass();
    void lights_pass();

    std::shared_ptr<DeferredContext> context;
    std::vector<Walk> walks;
    // Filing stores of the nested depths, kept so nesting allocates once.
    std::vector<std::shared_ptr<RenderSection>> nested_stores;
    Renderer* renderer = nullptr;
    OrvRenderer::IntermediateRendererConnector* immediate_renderer = nullptr;
    OrvRenderer::MeshRendererConnector* mesh_renderer = nullptr;
};

}  // namespace OrvEngine
