/*
 * Runs a frame through one set of render targets per frame size. prepare_targets selects the set
 * for the current size and clears it, begin_scene binds the geometry group for drawing, and
 * compose reads the diffuse, geometry2 and light textures to draw the output. These steps share
 * current, so prepare_targets must have succeeded before begin_scene, which reads it without a
 * check.
 */
#include "render/DeferredContext32_Low.h"

#include "core/Holders.h"
#include "resource/Texture.h"

namespace OrvEngine {

namespace {

constexpr int kLowShadowSize = 1024;
constexpr int kHeatHazeSize = 8;

}  // namespace

void DeferredContext32_Low::TargetSet::make(DeferredContext32_Low& c, int w, int h) {
    diffuse = c.make_target("diffuse", kKindColor, w, h, w, h);
    geometry1 = c.make_target("geometry1", kKindColor, w, h, w, h);
    geometry2 = c.make_target("geometry2", kKindTwoChannels, w, h, w, h);
    // Red holds linear depth and green the fog amount, so a pixel that no geometry touches reads
    // as depth 1 without fog.
    if (OrvRenderer::TextureConnector* t = gpu_texture(geometry2))
        t->set_clear_color(1, 0, 0, 1);
    light = c.make_target("light", kKindColor, w, h, w, h);
    // The next two ignore the frame for their own size: at 1920 x 1080 the shadow is still 1024 x
    // 1024 and the heat haze 8 x 8.
    shadow = c.make_target("shadow", kKindDepth, kLowShadowSize, kLowShadowSize, w, h);
    heat_haze = c.make_target("heat_haze", kKindOneChannel, kHeatHazeSize, kHeatHazeSize, w, h);
    white = c.texture_by_path("gfx/other/white.png");
    group = c.make_group({diffuse, geometry1, geometry2});
}

void DeferredContext32_Low::TargetSet::release(DeferredContext32_Low& c) {
    for (Texture** target : {&diffuse, &shadow, &geometry1, &geometry2, &light, &heat_haze})
        c.free_target(*target);
    c.destroy_group(group);
    white = nullptr;
}

// Released here, because target_sets is a member of this class and is already gone when the base
// destructor runs.
DeferredContext32_Low::~DeferredContext32_Low() { release_all(*this, target_sets); }

void DeferredContext32_Low::initialize(const DeferredLinks& links) {
    renderer = links.renderer;
    resource_factory = links.resource_factory;
    name = "32:low";
}

bool DeferredContext32_Low::prepare_targets(RenderSubsystemState* frame) {
    if (!begin_prepare(frame))
        return false;
    current = get_target_set(*this, target_sets);
    prepare_output();
    for (Texture* target : {current->diffuse, current->geometry1, current->geometry2, current->light})
        clear(target);
    return true;
}

// Only looks a set up and makes none: a frame size not prepared before leaves current null, which
// section_targets and compose check for.
void DeferredContext32_Low::resume_target_set() {
    auto found = target_sets.find({frame_width, frame_height});
    current = found == target_sets.end() ? nullptr : found->second.get();
}

bool DeferredContext32_Low::section_targets(SectionTargets& t) const {
    if (!current)
        return false;
    t.diffuse = current->diffuse;
    t.shadow = current->shadow;
    t.geometry1 = current->geometry1;
    t.geometry2 = current->geometry2;
    t.light = current->light;
    t.light_diffuse = gpu_texture(current->light);
    // Neither a background nor a heat haze is drawn: the composition reads neither.
    t.draws_heat_haze = t.draws_background = false;
    return true;
}

void DeferredContext32_Low::begin_scene() {
    bind_scene_textures();
    if (current->group && gpu())
        current->group->bind_target(viewport());
    bind_resource(current->white, 4);
}

void DeferredContext32_Low::compose() {
    OrvRenderer::RendererConnector* g = gpu();
    if (!deferred() || !current || !g)
        return;
    bind_target(state->output_texture, viewport());
    bind_resource(current->diffuse, 0);
    bind_resource(current->geometry2, 1);
    bind_resource(current->light, 3);
    g->push_state();
    g->use_effect("compose:32_low");
    g->draw_vertices(4);
    g->pop_state();
}

}  // namespace OrvEngine
