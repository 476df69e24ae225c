/*
 * Hands the renderables of a scene's live draw components to the render pipeline and runs their
 * overlay callbacks. Both passes walk the pool by the state's key. configure has to store the
 * pipeline first, because render returns at once without one.
 */
#include "render/DrawObjectSubsystem.h"

#include "object/Object.h"
#include "render/RenderPipeline.h"
#include "scene/Scene.h"

#include "OrvLua/StateInterface.h"

namespace OrvEngine {

void DrawObjectSubsystem::configure(const SubsystemContext& c) {
    ObjectBasicSubsystem<DrawObjectComponent>::configure(c);
    resource_factory = c.resource_factory;
    media_renderer = c.media_renderer;
    render_pipeline = c.render_pipeline;
}

void DrawObjectSubsystem::render(SubsystemState* state) {
    if (!state || !render_pipeline)
        return;
    OrvLua::StateConnector* lua = context->lua ? context->lua->connector : nullptr;
    Scene* scene = state->scene;
    pool.for_each_live(state->key, [&](DrawObjectComponent& c) {
        if (c.update_count < DrawObjectComponent::drawable_after || c.release_waiting)
            return;
        // Without a connector or an object table there is nothing to test, and the component is
        // filed unfiltered.
        if (lua && c.owner && c.owner->get_table()) {
            // The filter is script code: it may take this very component away.
            const ObjectPoolEntry::Watch watch = c.watch();
            OrvLua::Object nil_filter;
            OrvLua::Object* filter = scene ? &scene->render_arguments : &nil_filter;
            // The watch is asked before c is read again, since the script may have freed it;
            // release_waiting then catches a component that still exists but is due to go.
            if (!lua->test_filter(filter, c.owner->get_table()) || !watch.alive() || c.release_waiting)
                return;
        }
        for (Renderable& r : c.model_instance.renderables)
            render_pipeline->add_to_layers(r, c.shadow_caster);
        if (c.show_bounds)
            render_pipeline->add_to_layers(c.bounds_renderable, 0);
    });
}

void DrawObjectSubsystem::render_overlay(SubsystemState* state) {
    if (!state)
        return;
    pool.for_each_live(state->key, [](DrawObjectComponent& c) { c.render_overlay_script(); });
}

}  // namespace OrvEngine
