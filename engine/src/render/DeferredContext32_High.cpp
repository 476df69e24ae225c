/*
 * Gives the deferred walk a target set with four geometry targets, bloom and a blurred light
 * buffer, and composes them into the output. prepare_targets picks or makes the set for the frame
 * size and clears it, and the shared section table then draws into it through section_targets and
 * begin_scene. compose has to follow those sections, since it samples what they drew. The current
 * pointer refers to a set owned by target_sets and is looked up again by size when an outer walk
 * resumes.
 */
#include "render/DeferredContext32_High.h"

#include "core/Holders.h"
#include "resource/Texture.h"

namespace OrvEngine {

namespace {

constexpr int kHighShadowSize = 2048;

}  // namespace

void DeferredContext32_High::TargetSet::make(DeferredContext32_High& c, int w, int h) {
    // A 640x360 frame gets 320x180 bloom and blur targets and a 160x90 background, while the
    // shadow map is 2048x2048 for any frame. Odd sizes round down: 1281 gives 640.
    const int half_w = w / 2, half_h = h / 2;
    const int blur_w = static_cast<int>(w * 0.5), blur_h = static_cast<int>(h * 0.5);
    diffuse = c.make_target("diffuse", kKindColor, w, h, w, h);
    geometry1 = c.make_target("geometry1", kKindColor, w, h, w, h);
    geometry2 = c.make_target("geometry2", kKindFloat, w, h, w, h);
    if (OrvRenderer::TextureConnector* t = gpu_texture(geometry2))
        t->set_clear_color(1, 0, 0, 1);
    geometry3 = c.make_target("geometry3", kKindColor, w, h, w, h);
    light = c.make_target("light", kKindColor, w, h, w, h);
    shadow = c.make_target("shadow", kKindDepth, kHighShadowSize, kHighShadowSize, w, h);
    heat_haze = c.make_target("heat_haze", kKindOneChannel, w, h, w, h);
    bloom = c.make_target("bloom", kKindColor, half_w, half_h, w, h);
    bloom_blur = c.make_target("bloom_blur", kKindColor, half_w, half_h, w, h);
    bloom_result = c.make_target("bloom_result", kKindColor, half_w, half_h, w, h);
    low_blur = c.make_target("low_blur", kKindColor, blur_w, blur_h, w, h);
    low_blur_result = c.make_target("low_blur_result", kKindColor, blur_w, blur_h, w, h);
    background = c.make_target("background", kKindColor, w / 4, h / 4, w, h);
    // Attach order matters to the effects that write the group: geometry3 is fourth here and
    // second in light_group. Since geometry2 is not in light_group, the light_diffuse section can
    // sample it while drawing.
    group = c.make_group({diffuse, geometry1, geometry2, geometry3});
    light_group = c.make_group({light, geometry3});
}

void DeferredContext32_High::TargetSet::release(DeferredContext32_High& c) {
    // Must name each target that make creates; one left out would not be given back.
    for (Texture** target : {&diffuse, &shadow, &geometry1, &geometry2, &geometry3, &light, &heat_haze, &bloom,
                             &bloom_blur, &bloom_result, &low_blur, &low_blur_result, &background})
        c.free_target(*target);
    c.destroy_group(group);
    c.destroy_group(light_group);
}

// Done here because the base destructor cannot reach target_sets, while the renderer and factory
// pointers it needs are still there.
DeferredContext32_High::~DeferredContext32_High() { release_all(*this, target_sets); }

void DeferredContext32_High::initialize(const DeferredLinks& links) {
    renderer = links.renderer;
    resource_factory = links.resource_factory;
    name = "32:high";
}

bool DeferredContext32_High::prepare_targets(RenderSubsystemState* frame) {
    if (!begin_prepare(frame))
        return false;
    // Needs the frame size that begin_prepare has just set, as that is the key.
    current = get_target_set(*this, target_sets);
    prepare_output();
    // The shadow map is left out because its own section clears it.
    for (Texture* target : {current->diffuse, current->geometry1, current->geometry2, current->geometry3,
                            current->light, current->heat_haze, current->bloom, current->bloom_blur,
                            current->bloom_result, current->low_blur, current->low_blur_result, current->background})
        clear(target);
    return true;
}

void DeferredContext32_High::resume_target_set() {
    auto found = target_sets.find({frame_width, frame_height});
    // Looks up without making. If the inner walk caused this set to be released, current becomes
    // null, sections bind nothing and compose returns early.
    current = found == target_sets.end() ? nullptr : found->second.get();
}

bool DeferredContext32_High::section_targets(SectionTargets& t) const {
    if (!current)
        return false;
    t.diffuse = current->diffuse;
    t.shadow = current->shadow;
    t.geometry1 = current->geometry1;
    t.geometry2 = current->geometry2;
    t.light = current->light;
    t.heat_haze = current->heat_haze;
    t.background = current->background;
    t.light_diffuse = current->light_group;
    return true;
}

void DeferredContext32_High::begin_scene() {
    // begin_section gets here only after section_targets has found a set, so current is not null.
    if (current->group)
        current->group->bind_target(viewport());
    bind_resource(current->background, 4);
    bind_scene_textures();
}

void DeferredContext32_High::compose() {
    OrvRenderer::RendererConnector* g = gpu();
    if (!deferred() || !current || !g)
        return;
    const TargetSet& s = *current;
    g->push_state();
    // Adds onto what the bloom targets hold, so they rely on the clear in prepare_targets.
    g->set_blend_additive();
    g->set_depth_write(false);
    g->set_depth_mode(0);
    bind_target(s.bloom, nullptr);
    bind_resource(s.diffuse, 0);
    bind_resource(s.light, 1);
    bind_resource(s.geometry2, 2);
    bind_resource(s.geometry3, 3);
    g->use_effect("bloom");
    g->draw_vertices(4);
    // Each step samples the target before it and writes another: bloom to bloom_blur, then
    // bloom_blur to bloom_result.
    bind_target(s.bloom_blur, nullptr);
    bind_resource(s.bloom, 0);
    g->use_effect("addh");
    g->draw_vertices(4);
    bind_target(s.bloom_result, nullptr);
    bind_resource(s.bloom_blur, 0);
    g->use_effect("addv");
    g->draw_vertices(4);
    g->pop_state();

    if (map_mode) {
        g->set_depth_write(false);
        g->set_depth_mode(0);
        // The same two-step scheme for the light buffer; the result is sampled by the map
        // composition below.
        bind_target(s.low_blur, nullptr);
        bind_resource(s.light, 0);
        g->use_effect("blurh");
        g->draw_vertices(4);
        bind_target(s.low_blur_result, nullptr);
        bind_resource(s.low_blur, 0);
        g->use_effect("blurv");
        g->draw_vertices(4);
    }

    bind_target(state->output_texture, viewport());
    g->set_blend(0, 0, 0);
    // Clears by drawing, so that the viewport applies; clear() on the texture takes no rectangle.
    g->use_effect("clear");
    g->draw_vertices(4);
    // Blending back on for the composition and the sections after it: with
    // blending off, set_blend alone would only change the factors.
    g->set_target_blend(0, 5, 6, 1, 15);

    bind_resource(s.diffuse, 0);
    bind_resource(s.geometry2, 1);
    bind_resource(s.geometry3, 2);
    bind_resource(s.light, 3);
    bind_resource(s.bloom_result, 4);
    bind_resource(s.heat_haze, 5);
    bind_resource(texture_by_path("gfx/other/rg_noise.png"), 6);
    bind_resource(texture_by_path("gfx/other/ice.png"), 7);

    g->push_state();
    if (map_mode) {
        // Replaces ice.png, bound to slot 7 just above, so this has to come after it.
        bind_resource(s.low_blur_result, 7);
        g->use_effect("add:edgeblur");
    } else {
        g->use_effect("add:basic");
    }
    g->draw_vertices(4);
    g->pop_state();
}

}  // namespace OrvEngine
