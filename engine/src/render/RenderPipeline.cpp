/*
 * Builds layers and sections from two static tables, then draws the renderables filed under layer
 * ids by walking the sections in a fixed order. add_to_layers puts addresses into section_store;
 * render hands that store to a new walk, gives callbacks another store to file into, and lets
 * walk_sections drive the passes. Tables and lookups meet through message_id, so a name must be
 * spelled alike wherever it is used. A context from set_render_architecture is needed for deferred
 * drawing; without one the same walk draws forward.
 */
#include "render/RenderPipeline.h"

#include "core/Holders.h"
#include "core/StopSignals.h"
#include "draw/Renderable.h"
#include "object/Hash.h"
#include "render/DeferredContext32_High.h"
#include "render/DeferredContext32_Low.h"
#include "scene/RenderSubsystemState.h"

#include "OrvRenderer/IntermediateRendererConnector.h"

#include <cmath>

namespace OrvEngine {

namespace {

constexpr const char* kUnnamed = "{unnamed}";
// Below zero, because 0 and 1 are real values for depth write and depth mode.
constexpr std::int8_t kDefault = -1;

// One row of the layer table: what differs from the layer defaults. A
// numbered layer has no name; kDefault, a NaN bias, cull 0, blend source -1
// and null effects keep the default.
struct LayerRow {
    const char* name;
    // Read only when name is null. A named row gets its id from the hash of its name, so the 0
    // written there is ignored.
    std::uint32_t id;
    std::int8_t depth_write;
    std::int8_t depth_mode;
    float depth_bias;
    std::uint32_t cull_mode;
    RenderBlend blend;
    RenderBlend alpha_blend;
    const char* immediate_effect;
    const char* mesh_effect;
};

constexpr float kSame = NAN;
// Only the source is tested. It has to be negative, since source 0 is a real setting that turns
// blending off.
constexpr RenderBlend kKeep{-1, 0, 0};
// Source times one plus destination times zero: the drawn colour replaces what was there, as
// opaque layers need.
constexpr RenderBlend kOneZero{2, 1, 1};

// Layers in creation order.
const LayerRow kLayers[] = {
    {"background", 0, 0, kDefault, kSame, 0, kKeep, kOneZero, nullptr, "background"},
    {"bg_test", 0, 0, 0, kSame, 0, kKeep, kKeep, nullptr, "background_texture"},
    {"clear", 0, 0, 0, kSame, 0, kKeep, kKeep, nullptr, "mesh@level"},
    {"level", 0, kDefault, kDefault, kSame, 3, kOneZero, kOneZero, nullptr, "mesh@level"},
    {"level_alpha", 0, 0, kDefault, kSame, 3, kKeep, kKeep, nullptr, "mesh@alpha"},
    {"level_object", 0, kDefault, kDefault, kSame, 3, kOneZero, kOneZero, nullptr, "mesh@level"},
    {"object", 0, kDefault, kDefault, kSame, 3, kOneZero, kOneZero, nullptr, nullptr},
    {"filter-object", 0, 0, kDefault, -1000.0f, 3, kKeep, kKeep, nullptr, nullptr},
    {"blueprint", 0, 0, kDefault, -2.0f, 0, kKeep, kKeep, nullptr, "blueprint"},
    {"platform", 0, 0, kDefault, -10.0f, 0, kKeep, kKeep, "platform", nullptr},
    {"ground_effects", 0, 0, kDefault, -12.0f, 0, kKeep, kKeep, "ground_effects", nullptr},
    {"mesh_effects", 0, 0, kDefault, kSame, 0, kKeep, kKeep, nullptr, "mesh_effects"},
    {"fog", 0, 0, kDefault, kSame, 0, kKeep, kKeep, nullptr, "fog"},
    {"water", 0, 1, kDefault, kSame, 3, kOneZero, kOneZero, nullptr, "water"},
    {"tools", 0, 0, 0, kSame, 0, kKeep, kKeep, nullptr, nullptr},
    {"debug", 0, 0, 0, kSame, 0, kKeep, kKeep, nullptr, nullptr},
    {"map", 0, 0, 0, kSame, 0, kKeep, kKeep, "world", nullptr},
    {"map_fog", 0, 0, 0, kSame, 0, kKeep, kKeep, "world:fog", nullptr},
    {"shadow-caster", 0, kDefault, kDefault, kSame, 0, kKeep, kKeep, nullptr, nullptr},
    {"blend", 0, 0, kDefault, kSame, 0, {5, 2, 1}, kKeep, nullptr, nullptr},
    {"hud", 0, 0, 1, -10.0f, 0, kKeep, kKeep, nullptr, "mesh@alpha"},
    {"overlay", 0, 0, 0, kSame, 0, kKeep, kKeep, nullptr, "mesh@alpha"},
    {"overlay_3d", 0, 0, 0, kSame, 0, kKeep, kKeep, nullptr, "mesh@alpha"},
    {"alpha", 0, 0, kDefault, -10.0f, 0, kKeep, kKeep, nullptr, "mesh@alpha"},
    {"effects", 0, 0, 0, -10.0f, 0, kKeep, kKeep, nullptr, "mesh@alpha"},
    {"heat", 0, 0, kDefault, -10.0f, 0, kKeep, kKeep, nullptr, nullptr},
    {"light:point", 0, 0, 0, kSame, 0, {2, 2, 1}, kKeep, nullptr, "light:point"},
    // Normal particles lie over the scene: their transparent parts show what is beneath.
    {nullptr, 100, 0, kDefault, kSame, 0, {5, 6, 1}, kKeep, nullptr, "ps@normal"},
    {nullptr, 101, 0, kDefault, kSame, 0, {5, 2, 1}, kKeep, nullptr, "ps@normal"},
    {nullptr, 103, 0, kDefault, kSame, 0, {2, 2, 1}, kKeep, nullptr, "ps@normal"},
    {nullptr, 105, 0, kDefault, kSame, 0, kKeep, kKeep, nullptr, "ps@normal"},
    {nullptr, 102, 0, kDefault, kSame, 0, {5, 2, 1}, kKeep, nullptr, "ps@normal"},
    {nullptr, 110, 0, kDefault, kSame, 0, kKeep, kKeep, nullptr, "ps@fog"},
    {nullptr, 111, 0, kDefault, kSame, 0, kKeep, kKeep, nullptr, "ps@normal"},
    {nullptr, 112, 0, kDefault, kSame, 0, {5, 2, 1}, kKeep, nullptr, "ps@normal"},
};
// 27 named rows and 8 numbered ones. Adding or removing a row stops the build until the number is
// changed too.
static_assert(sizeof kLayers / sizeof kLayers[0] == 35, "the pipeline has 35 layers");

// A section's layer: by name, or the number of a particle layer.
struct SectionLayer {
    const char* name;
    std::uint32_t id;
};

struct SectionRow {
    const char* name;
    // May be empty, as for "solid-effect": the section is then known to find_section but draws
    // nothing.
    std::vector<SectionLayer> layers;
};

// Sections in creation order, each with its layers in drawing order.
const SectionRow kSections[] = {
    {"background", {{"background", 0}}},
    {"pre-solid", {{"bg_test", 0}}},
    {"normal-level",
     {{"background", 0},
      {"level", 0},
      {"level_object", 0},
      {"water", 0},
      {"level_alpha", 0},
      {"ground_effects", 0},
      {"mesh_effects", 0}}},
    {"filter-object", {{"filter-object", 0}}},
    {"normal-object", {{"clear", 0}, {"object", 0}}},
    {"solid-effect", {}},
    {"heat", {{nullptr, 102}, {"heat", 0}}},
    {"append", {{"alpha", 0}, {"blend", 0}}},
    {"platform", {{"platform", 0}}},
    {"platform_effects", {{"effects", 0}}},
    {"particles", {{nullptr, 103}, {nullptr, 105}, {nullptr, 110}, {nullptr, 100}, {nullptr, 101}}},
    {"shadow-caster", {{"level", 0}, {"level_object", 0}, {"object", 0}, {"shadow-caster", 0}}},
    {"lights", {{"light:point", 0}}},
    {"debug", {{"tools", 0}, {"blueprint", 0}, {"debug", 0}}},
    {"hud", {{"hud", 0}}},
    {"overlay_3d", {{"overlay_3d", 0}}},
    {"overlay", {{"overlay", 0}}},
    {"map", {{"map", 0}}},
    {"map_fog", {{"map_fog", 0}}},
};
static_assert(sizeof kSections / sizeof kSections[0] == 19, "the pipeline has 19 sections");

}  // namespace

// The deferred renderer, the renderer and its connectors are kept as plain pointers and not owned,
// so they must outlive the pipeline.
RenderPipeline::RenderPipeline(DeferredRenderer* deferred_renderer_)
    : section_store(std::make_shared<RenderSection>(this)), deferred_renderer(deferred_renderer_) {
    renderer = deferred_renderer ? deferred_renderer->renderer : nullptr;
    if (renderer && renderer->connector) {
        mesh_renderer = renderer->connector->get_mesh_renderer();
        immediate_renderer = renderer->connector->get_intermediate_renderer();
    }
    // Comes after renderer is set, because each layer copies that pointer when it is made and its
    // apply does nothing without it.
    build_tables();
}

RenderPipeline::~RenderPipeline() = default;

// Layers are made before sections, because a section's list is filled by looking up layers that
// exist already. An entry that finds no layer is left out silently, so a misspelled name shows up
// only as missing drawing.
void RenderPipeline::build_tables() {
    for (const LayerRow& row : kLayers) {
        // A null result means the id is taken. The rest of the row is then skipped, and the first
        // layer keeps its settings.
        RenderLayer* layer = row.name ? add_layer(row.name) : add_layer_by_id(row.id);
        if (!layer)
            continue;
        if (row.depth_write != kDefault)
            layer->depth_write = row.depth_write != 0;
        if (row.depth_mode != kDefault)
            layer->depth_mode = static_cast<std::uint8_t>(row.depth_mode);
        // NaN compares unequal even to itself, so a test against kSame would hold for every row
        // and write NaN into the layers; isnan is needed.
        if (!std::isnan(row.depth_bias))
            layer->depth_bias = row.depth_bias;
        if (row.cull_mode != 0)
            layer->cull_mode = row.cull_mode;
        // For example "blend" has {5, 2, 1} and replaces the default {5, 6, 1}, while "hud" has
        // source -1 and keeps it.
        if (row.blend.source >= 0)
            layer->blend = row.blend;
        if (row.alpha_blend.source >= 0)
            layer->alpha_blend = row.alpha_blend;
        if (row.immediate_effect)
            layer->immediate_effect = row.immediate_effect;
        if (row.mesh_effect)
            layer->mesh_effect = row.mesh_effect;
    }
    for (const SectionRow& row : kSections) {
        // The lookup creates the section even when it has no layers. The lists hold plain pointers
        // to layers owned by the layers map, and one layer may stand in several lists, as
        // "background" does in two.
        std::vector<RenderLayer*>& list = sections[message_id(row.name)];
        for (const SectionLayer& entry : row.layers)
            if (RenderLayer* layer = find_layer(entry.name ? message_id(entry.name) : entry.id))
                list.push_back(layer);
    }
}

// The id is the only key, so two names with the same hash collide just as a repeated name does,
// and the second is refused.
RenderLayer* RenderPipeline::insert_layer(std::uint32_t id, const std::string& name) {
    if (layers.count(id) != 0)
        return nullptr;
    auto layer = std::make_shared<RenderLayer>(renderer, name);
    layer->id = id;
    layers.emplace(id, layer);
    return layer.get();
}

RenderLayer* RenderPipeline::add_layer(const std::string& name) { return insert_layer(message_id(name), name); }

RenderLayer* RenderPipeline::add_layer_by_id(std::uint32_t id) { return insert_layer(id, kUnnamed); }

RenderLayer* RenderPipeline::find_layer(std::uint32_t id) const {
    auto found = layers.find(id);
    return found == layers.end() ? nullptr : found->second.get();
}

std::string RenderPipeline::get_layer_name(std::uint32_t id) const {
    const RenderLayer* layer = find_layer(id);
    return layer ? layer->name : std::string();
}

const std::vector<RenderLayer*>* RenderPipeline::find_section(std::uint32_t section_id) const {
    auto found = sections.find(section_id);
    return found == sections.end() ? nullptr : &found->second;
}

bool RenderPipeline::set_render_architecture(const std::string& name) {
    // Asking for the current architecture again must not rebuild it, as that would replace the
    // context and its targets.
    if (context && context->get_name() == name)
        return false;
    std::shared_ptr<DeferredContext> made;
    if (name == "32:low")
        made = std::make_shared<DeferredContext32_Low>();
    else if (name == "32:high" || !context)
        made = std::make_shared<DeferredContext32_High>();
    else
        return false;
    // A walk that is running holds its own reference, so a switch from a draw callback lets the
    // old context live until that walk ends.
    context = made;  // the previous context and its targets go here
    DeferredLinks links;
    links.resource_factory = deferred_renderer ? deferred_renderer->resource_factory : nullptr;
    links.renderer = renderer;
    context->initialize(links);
    return true;
}

void RenderPipeline::add_to_layers(Renderable& renderable, int mode) {
    if (mode != 0 && mode != 1)
        return;
    // The first 0 ends the list: with 100, 101, 0, 102 the renderable is filed under 100 and 101
    // only.
    for (std::uint32_t id : renderable.layers) {
        if (id == 0)
            break;
        section_store->add(id, &renderable);
    }
    if (mode == 1)
        section_store->add(message_id("shadow-caster"), &renderable);
}

void RenderPipeline::add_marker(const Vector3& position, float radius) {
    // A full list is emptied rather than refusing the new marker: the call after the 4096th leaves
    // just one.
    if (markers.size() >= max_markers)
        markers.clear();
    markers.push_back({position.x, position.y, position.z, radius});
}

bool RenderPipeline::begin(const char* section) {
    // Inside a walk the context comes from the walk's entry, not from the member, so that every
    // section of a frame goes through the same context even if a callback changes the
    // architecture.
    DeferredContext* walking = walks.empty() ? context.get() : walks.back().context.get();
    return walking ? walking->begin_section(message_id(section)) : true;
}

void RenderPipeline::draw_section(const char* section) { draw_section(message_id(section)); }

// Draws each layer in two steps, meshes and then immediate shapes, within nested state pushes. It
// reads the running walk's store, so a call from a draw callback does not touch what is being
// filed meanwhile.
void RenderPipeline::draw_section(std::uint32_t section_id) {
    const std::vector<RenderLayer*>* list = find_section(section_id);
    OrvRenderer::RendererConnector* gpu = renderer ? renderer->connector : nullptr;
    if (!list || !gpu)
        return;
    RenderSection& store = drawn_store();
    for (RenderLayer* layer : *list) {
        if (!store.has_content(layer->id))
            continue;
        gpu->push_state();
        layer->apply();
        // The inner level is for the meshes alone: popping it discards state changed while they
        // were drawn, and the immediate shapes start from the layer's state again.
        gpu->push_state();
        layer->apply();
        gpu->use_effect(layer->mesh_effect.c_str());
        store.draw_meshes(layer->id);
        gpu->pop_state();
        gpu->use_effect(layer->immediate_effect.c_str());
        store.draw_immediates(layer->id);
        // Popping also draws the immediate shapes still queued, so it must come after
        // draw_immediates and while the layer's state and effect are set.
        gpu->pop_state();
    }
}

// Runs only from walk_sections, where render has already checked the connector; hence no null test
// here. It follows the steps of draw_section but draws with the depth effects in place of the
// layer's own.
void RenderPipeline::shadow_pass() {
    OrvRenderer::RendererConnector* gpu = renderer->connector;
    const std::vector<RenderLayer*>* list = find_section(message_id("shadow-caster"));
    if (!list)
        return;
    RenderSection& store = drawn_store();
    // These layers are the same objects the level and object sections use, so the cull mode stored
    // below reaches them too: "level" starts with 3 and sends 1 from its next apply on.
    for (RenderLayer* layer : *list) {
        if (!store.has_content(layer->id))
            continue;
        gpu->push_state();
        layer->apply();
        gpu->push_state();
        layer->apply();
        gpu->use_effect(layer->mesh_effect.c_str());
        // Kept in the layer: from now on it draws without culling.
        layer->cull_mode = 1;
        gpu->use_effect("depth");
        store.draw_meshes(layer->id);
        gpu->pop_state();
        gpu->use_effect(layer->immediate_effect.c_str());
        gpu->use_effect("depth_solid");
        store.draw_immediates(layer->id);
        gpu->pop_state();
    }
}

// Draws meshes only, so one state level is enough; immediate shapes filed under a light layer are
// not drawn here. Like shadow_pass it relies on the connector check in render.
void RenderPipeline::lights_pass() {
    OrvRenderer::RendererConnector* gpu = renderer->connector;
    const std::vector<RenderLayer*>* list = find_section(message_id("lights"));
    if (!list)
        return;
    RenderSection& store = drawn_store();
    for (RenderLayer* layer : *list) {
        if (!store.has_content(layer->id))
            continue;
        gpu->push_state();
        layer->apply();
        gpu->use_effect(layer->mesh_effect.c_str());
        store.draw_meshes(layer->id);
        gpu->pop_state();
    }
}

// Fixes the drawing order of a frame. Where begin is tested, a false answer skips the section;
// elsewhere its result is ignored and the section is drawn regardless. The state may be null,
// which means forward drawing.
void RenderPipeline::walk_sections(RenderSubsystemState* state, DeferredContext* walking) {
    if (walking)
        walking->set_view_mode(state && state->view_mode != 0 ? "map" : "");
    OrvRenderer::RendererConnector* gpu = renderer->connector;
    // render has already added this walk's own entry, so a size of 1 is the outermost walk.
    const bool nested = walks.size() > 1;
    if (!nested)
        gpu->clear_depth();
    // Has no matching pop in this method: render pops it after the walk, which brings back the
    // caller's state and targets.
    gpu->push_state();
    if (walking)
        walking->prepare_targets(state);
    // A walk inside another leaves the outer one's depth alone unless it
    // draws with the same depth map.
    if (nested && !(walking && state && state->deferred && state->depth_texture))
        gpu->clear_depth();

    // Drawn forward, the casters would only fill the bound target's depth
    // and then fail the depth test in their own layer.
    const bool deferred = walking && state && state->deferred;
    // The order of the test matters: drawn forward, begin is not called at all and the shadow
    // targets stay unbound.
    if (deferred && begin("shadow"))
        shadow_pass();
    if (begin("background"))
        draw_section("background");
    begin("normal");
    draw_section("normal-level");
    begin("diffuse");
    draw_section("filter-object");
    begin("normal");
    draw_section("normal-object");
    begin("light");
    // Drawn forward there is no light target, nor depth and normals of
    // this frame: the point lights would add onto the finished colours
    // from whatever targets were bound last.
    if (deferred)
        lights_pass();
    if (begin("light_diffuse")) {
        for (const char* section : {"platform", "map", "particles", "map_fog", "platform_effects"})
            draw_section(section);
    }
    if (begin("heat_haze"))
        draw_section("heat");
    // What was drawn before this goes through the context's composition; the sections after it are
    // drawn on top of the finished picture.
    if (walking)
        walking->compose();
    begin("screen");
    for (const char* section : {"append", "hud", "debug"})
        draw_section(section);
    begin("overlay");
    draw_section("overlay");
    begin("overlay_3d");
    draw_section("overlay_3d");
}

// Moves the stores along, runs the walk and puts everything back, in that order. Nested calls come
// from draw callbacks within walk_sections, and each sees walks one entry longer.
void RenderPipeline::render(RenderSubsystemState* state) {
    const std::size_t depth = walks.size();
    if (depth >= static_cast<std::size_t>(max_walk_depth)) {
        // The filings are dropped all the same. Left in place, they would still be in the store
        // when its next pass is filled.
        section_store->clear();
        return;
    }
    // Also when a script asked for the picture: the drawing is the engine's.
    const Activity drawing("drawing a frame");
    OrvRenderer::RendererConnector* gpu = renderer ? renderer->connector : nullptr;
    // Shapes queued before the walk (a terrain drawn from on_render, what a
    // draw callback queued before it renders a scene) are drawn now, under
    // the state they were queued with. Left queued, the first pop_state of
    // the walk would draw them inside one of its passes, with that pass's
    // shaders and targets: the directional light would draw once a triangle.
    if (OrvRenderer::IntermediateRendererConnector* immediate = gpu ? gpu->get_intermediate_renderer() : nullptr)
        immediate->flush();
    // The outer walk's record, taken before this walk changes its context.
    DeferredContext* outer = depth > 0 ? walks.back().context.get() : nullptr;
    const DeferredContext::WalkRecord outer_record = outer ? outer->save_walk() : DeferredContext::WalkRecord{};

    // Depth grows by one per nested call, so at most one store is missing and a single push is
    // enough.
    if (nested_stores.size() <= depth)
        nested_stores.push_back(std::make_shared<RenderSection>(this));
    walks.push_back({section_store, context});
    // Example: the outermost walk draws store A and files into nested store 0. A scene rendered by
    // a callback then draws store 0 and files into nested store 1. When it ends, store 0 is the
    // filing store again and A is still being drawn.
    section_store = nested_stores[depth];
    DeferredContext* walking = walks.back().context.get();
    if (gpu)
        walk_sections(state, walking);

    // The store this walk drew becomes the filing store again, emptied.
    std::shared_ptr<RenderSection> drawn = std::move(walks.back().store);
    walks.pop_back();
    // Drops what callbacks filed during the walk without rendering it, so the next walk at this
    // depth starts with an empty store.
    section_store->clear();
    section_store = std::move(drawn);
    section_store->clear();
    // Markers belong to the whole frame, so a nested walk leaves them for the outer one.
    if (depth == 0)
        markers.clear();
    // Without a connector the stores have still been swapped and emptied, so filings do not pile
    // up from frame to frame.
    if (!gpu)
        return;
    // Matches the push in walk_sections. It comes before the resets below, so that the restored
    // state cannot overwrite them.
    gpu->pop_state();
    if (depth == 0) {
        gpu->set_depth_texture(nullptr);
        gpu->set_render_target();
    } else if (outer) {
        // The targets came back with the state; the depth texture and the
        // camera are the context's to give back.
        outer->restore_walk(outer_record);
    } else {
        // The outer walk runs without a context and so has no record to restore; only the inner
        // walk's depth texture has to be unbound.
        gpu->set_depth_texture(nullptr);
    }
}

}  // namespace OrvEngine
