/*
 * Connects the object system to the render pipeline: configure stores the pipeline, create_state
 * makes the per-scene state, and render hands that state to the pipeline's walk.
 */
#include "render/RenderObjectSubsystem.h"

#include "core/IdentityMatrix.h"
#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectTemplate.h"
#include "render/RenderPipeline.h"
#include "scene/RenderSubsystemState.h"

namespace OrvEngine {

// The address is kept, not the value, so later moves show without relinking, and it must stay
// valid until the next relink.
void RenderObjectComponent::relink() {
    position = &shared_zero_vector();
    if (owner)
        if (const Vector3* p = owner->send_vector3_ptr(message_id("get_position")))
            position = p;
}

void RenderObjectComponent::render_overlay_script() {
    if (!owner || !owner->object_template || !owner->object_template->table || !owner->get_table())
        return;
    OrvLua::Object callback = owner->object_template->table->get("on_render_overlay");
    // Before the first relink position is null, so the script gets 0, 0, 0.
    const Vector3& p = position ? *position : shared_zero_vector();
    callback.call(owner->get_table()->borrow(), p.x, p.y, p.z);
}

void RenderObjectSubsystem::configure(const SubsystemContext& context) {
    ObjectBasicSubsystem<RenderObjectComponent>::configure(context);
    pipeline = context.render_pipeline;
}

std::shared_ptr<SubsystemState> RenderObjectSubsystem::create_state() {
    return std::make_shared<RenderSubsystemState>();
}

void RenderObjectSubsystem::render(SubsystemState* state) {
    // A null state, or one of another type, reaches the pipeline as null and is drawn forward.
    if (pipeline)
        pipeline->render(dynamic_cast<RenderSubsystemState*>(state));
}

void RenderObjectSubsystem::render_overlay(SubsystemState* state) {
    if (state)
        pool.for_each_live(state->key, [](RenderObjectComponent& c) { c.render_overlay_script(); });
}

}  // namespace OrvEngine
