/*
 * Carries out the parts of a deferred frame walk that do not depend on a particular target set. A
 * derived context's prepare_targets calls begin_prepare, which fixes the state and the frame size,
 * then picks its set by that size and calls prepare_output. After that begin_section binds targets
 * and a camera for each section, and the light section samples what the diffuse, shadow and
 * geometry sections left behind. The walk's state, size and camera are members, so a nested walk
 * has to be bracketed by save_walk and restore_walk. Textures and groups may be null throughout;
 * the helpers skip them.
 */
#include "render/DeferredContext.h"

#include "core/Camera.h"
#include "core/Holders.h"
#include "object/Hash.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"
#include "scene/Scene.h"

namespace OrvEngine {

namespace {

constexpr int kKindColor = 6;
constexpr int kKindDepth = 5;

// A depth texture a context made for one frame state: the state holds it,
// the context only looks; whichever lets go last gives the texture back.
struct DepthLink {
    // Lets release_all_depth find the state that holds this link.
    RenderSubsystemState* state = nullptr;
    // The destructor can run when the frame state goes, with no context at hand, so the link
    // carries the factory itself. The factory has to outlive the last holder.
    ResourceFactory* factory = nullptr;
    Texture* texture = nullptr;
    ~DepthLink() {
        if (factory && texture)
            factory->free_resource(texture);
    }
};

}  // namespace

// Frame states may outlive the context, so the depth textures it gave them are taken back here.
// Target sets belong to the derived class, whose destructor has already run by now.
DeferredContext::~DeferredContext() { release_all_depth(); }

OrvRenderer::TextureConnector* DeferredContext::gpu_texture(Texture* texture) {
    return texture ? texture->texture : nullptr;
}

void DeferredContext::clear(Texture* texture) {
    if (OrvRenderer::TextureConnector* t = gpu_texture(texture))
        t->clear();
}

// A null texture binds nothing, which leaves the target bound before it in place.
void DeferredContext::bind_target(Texture* texture, const OrvRenderer::TargetRectangle* rectangle) {
    if (OrvRenderer::TextureConnector* t = gpu_texture(texture))
        t->bind_target(rectangle);
}

void DeferredContext::bind_resource(Texture* texture, int slot) {
    if (OrvRenderer::TextureConnector* t = gpu_texture(texture))
        t->bind_resource(slot, 2);
}

OrvRenderer::RendererConnector* DeferredContext::gpu() const { return renderer ? renderer->connector : nullptr; }

OrvRenderer::IntermediateRendererConnector* DeferredContext::immediate() const {
    OrvRenderer::RendererConnector* g = gpu();
    return g ? g->get_intermediate_renderer() : nullptr;
}

bool DeferredContext::is_full_size(int w, int h) const {
    OrvRenderer::RendererConnector* g = gpu();
    // Without a renderer no frame counts as full size, so target names then carry the size and the
    // frame gets a depth texture of its own.
    return g && w == g->get_width() && h == g->get_height();
}

const OrvRenderer::TargetRectangle* DeferredContext::viewport() {
    if (!state)
        return nullptr;
    viewport_rectangle.left = state->viewport.left;
    viewport_rectangle.top = state->viewport.top;
    viewport_rectangle.width = state->viewport.width;
    viewport_rectangle.height = state->viewport.height;
    // Points into the context and is rewritten by the next call, so use it for the bind at hand
    // and do not keep it.
    return &viewport_rectangle;
}

std::string DeferredContext::target_name(const char* target, int w, int h) const {
    std::string text = "deferred:";
    text += target;
    // With a 1920x1080 back buffer, a 640x360 frame gives "deferred:light:640x360@Texture" and a
    // full-size one "deferred:light@Texture". Full-size names stay the same when the back buffer
    // changes size, which is why get_target_set releases the earlier full set before it makes the
    // new one.
    if (!is_full_size(w, h))
        text += ":" + std::to_string(w) + "x" + std::to_string(h);
    return text + "@Texture";
}

Texture* DeferredContext::make_target(const char* target, int kind, int target_w, int target_h, int frame_w,
                                      int frame_h) {
    if (!resource_factory)
        return nullptr;
    ResourceOptions options(static_cast<std::uint32_t>(kind));
    // Negative sizes become 0 before the cast; -1 would otherwise turn into 4294967295.
    options.width = static_cast<std::uint32_t>(target_w > 0 ? target_w : 0);
    options.height = static_cast<std::uint32_t>(target_h > 0 ? target_h : 0);
    // The name takes the frame's size, not the target's: a half-size target of a 640x360 frame is
    // still named with 640x360.
    return dynamic_cast<Texture*>(resource_factory->get_resource(target_name(target, frame_w, frame_h), options));
}

OrvRenderer::TextureConnector* DeferredContext::make_group(std::initializer_list<Texture*> members) {
    OrvRenderer::RendererConnector* g = gpu();
    OrvRenderer::TextureConnector* group = g ? g->create_texture() : nullptr;
    if (!group)
        return nullptr;
    group->create_render_target(0, 0, OrvRenderer::TEXTURE_KIND_GROUP);
    for (Texture* member : members)
        if (OrvRenderer::TextureConnector* t = gpu_texture(member))
            group->attach_target(t);
    return group;
}

void DeferredContext::free_target(Texture*& target) {
    if (target && resource_factory)
        resource_factory->free_resource(target);
    // Nulled even when there was no factory to free it, so a second call does nothing.
    target = nullptr;
}

void DeferredContext::destroy_group(OrvRenderer::TextureConnector*& group) {
    if (group && gpu())
        gpu()->destroy_texture(group);
    group = nullptr;
}

Texture* DeferredContext::texture_by_path(const char* path) {
    return resource_factory ? dynamic_cast<Texture*>(resource_factory->get_resource(path)) : nullptr;
}

bool DeferredContext::begin_prepare(RenderSubsystemState* frame) {
    // Stored before the test because deferred() reads it, and kept for a forward walk too.
    state = frame;
    // Forgets the camera of the previous walk, so restore_walk cannot bring back a choice this
    // walk never made.
    camera = kNoCamera;
    if (!deferred())
        return false;
    OrvRenderer::RendererConnector* g = gpu();
    // Width and height fall back separately: a state of 0x360 on a 1920x1080 back buffer gives a
    // 1920x360 frame.
    frame_width = state->width != 0 ? state->width : (g ? g->get_width() : 0);
    frame_height = state->height != 0 ? state->height : (g ? g->get_height() : 0);
    return true;
}

void DeferredContext::release_depth(RenderSubsystemState* frame) {
    if (!frame)
        return;
    frame->depth_texture = nullptr;
    // Drops the state's share. If it was the last one, DepthLink's destructor frees the texture,
    // so the plain pointer is cleared first.
    frame->depth_holder.reset();
}

void DeferredContext::release_all_depth() {
    for (std::weak_ptr<void>& weak : depth_links) {
        // The lock keeps the link alive while the state lets go of it; the texture is then freed
        // at the end of this round.
        std::shared_ptr<void> held = weak.lock();
        if (!held)
            continue;
        auto* link = static_cast<DepthLink*>(held.get());
        // The state may have been given another depth texture since, and that one is left alone.
        if (link->state && link->state->depth_holder == held)
            release_depth(link->state);
    }
    depth_links.clear();
}

void DeferredContext::make_depth_texture(int w, int h) {
    if (!resource_factory)
        return;
    ResourceOptions options(kKindDepth);
    options.width = static_cast<std::uint32_t>(w > 0 ? w : 0);
    options.height = static_cast<std::uint32_t>(h > 0 ? h : 0);
    auto link = std::make_shared<DepthLink>();
    link->state = state;
    link->factory = resource_factory;
    link->texture = dynamic_cast<Texture*>(resource_factory->create_resource("Texture", options));
    state->depth_texture = link->texture;
    state->depth_holder = link;
    // Links whose state has let go are dropped here, so the list does not grow with each size
    // change.
    std::erase_if(depth_links, [](const std::weak_ptr<void>& weak) { return weak.expired(); });
    // Kept as a weak reference: a strong one would hold the texture after the state is gone.
    depth_links.push_back(link);
}

void DeferredContext::prepare_output() {
    const int w = frame_width, h = frame_height;
    const bool full = is_full_size(w, h);
    OrvRenderer::TextureConnector* depth = gpu_texture(state->depth_texture);
    // A full-size frame keeps no depth texture of its own, and one of the wrong size cannot serve.
    // Example with a 1920x1080 back buffer: a state going from 640x360 to 320x180 loses its depth
    // here, and both textures are made anew below.
    if (state->depth_texture && (full || !depth || depth->get_width() != w || depth->get_height() != h))
        release_depth(state);

    bool depth_cleared = false;
    OrvRenderer::TextureConnector* output = gpu_texture(state->output_texture);
    const bool output_fits = output && output->get_width() == w && output->get_height() == h;
    // Without a factory a misfitting output is kept, since nothing could replace it.
    if (!output_fits && resource_factory) {
        if (state->output_texture)
            resource_factory->free_resource(state->output_texture);
        state->output_texture = nullptr;
        ResourceOptions options(kKindColor);
        options.width = static_cast<std::uint32_t>(w > 0 ? w : 0);
        options.height = static_cast<std::uint32_t>(h > 0 ? h : 0);
        if (!full && !state->depth_texture)
            make_depth_texture(w, h);
        state->output_texture = dynamic_cast<Texture*>(resource_factory->create_resource("Texture", options));
        if (!full) {
            clear(state->depth_texture);
            // Spares the depth texture a second clear below.
            depth_cleared = true;
            clear(state->output_texture);
        }
    } else if (!full && !state->depth_texture) {
        // The output fits, but its depth texture went with an earlier context.
        make_depth_texture(w, h);
    }

    if (state->depth_texture) {
        // Every walk starts from a cleared depth, whatever size the frame has.
        if (!depth_cleared)
            clear(state->depth_texture);
        if (OrvRenderer::RendererConnector* g = gpu())
            g->set_depth_texture(gpu_texture(state->depth_texture));
    } else {
        // Reached when the state has no depth texture, as for a full-size frame; the output is
        // cleared instead.
        clear(state->output_texture);
    }
}

DeferredContext::WalkRecord DeferredContext::save_walk() const {
    return {state, frame_width, frame_height, map_mode, camera};
}

void DeferredContext::restore_walk(const WalkRecord& record) {
    state = record.state;
    frame_width = record.frame_width;
    frame_height = record.frame_height;
    map_mode = record.map_mode;
    camera = record.camera;
    // The set is looked up by frame size, so width and height must be restored before this.
    resume_target_set();
    OrvRenderer::RendererConnector* g = gpu();
    if (!g)
        return;
    // A forward outer walk gets null here, so the inner walk's depth texture does not stay bound.
    g->set_depth_texture(deferred() ? gpu_texture(state->depth_texture) : nullptr);
    if (!deferred())
        return;
    if (camera == kOverlay3dCamera)
        use_overlay_3d_camera();
    else if (camera != kNoCamera)
        use_scene_camera(camera);
}

void DeferredContext::use_scene_camera(int index) {
    // Recorded even when there is no immediate renderer, because save_walk and restore_walk go by
    // this value.
    camera = index;
    OrvRenderer::IntermediateRendererConnector* im = immediate();
    if (!im)
        return;
    Scene* scene = state ? state->scene : nullptr;
    const OrvUtility::CameraShaderBlock* block = nullptr;
    if (scene) {
        switch (index) {
            case 0:
                block = &scene->camera.shader_block;
                break;
            case 2:
                block = &scene->ui_camera.shader_block;
                break;
            case 3:
                block = &scene->sun_camera.shader_block;
                break;
            // An index without a camera, such as 1, leaves the block null.
            default:
                break;
        }
    }
    im->set_constant_buffer_0(block);
}

void DeferredContext::use_overlay_3d_camera() {
    // Set before the local below, which hides the member of the same name.
    camera = kOverlay3dCamera;
    OrvRenderer::IntermediateRendererConnector* im = immediate();
    if (!im)
        return;
    OrvUtility::Camera camera;
    // The aspect is fixed at 16:9 (1.7777778), whatever shape the frame has.
    camera.set_perspective(50.0f, 1.7777778f);
    camera.position = Vector3(0.0f, 0.0f, -100.0f);
    camera.look_at(Vector3(0.0f, 0.0f, 0.0f));
    camera.update(1.0);
    im->set_constant_buffer_0(&camera.shader_block);
}

void DeferredContext::directional_light_pass(Texture* light, Texture* diffuse, Texture* shadow, Texture* geometry1,
                                             Texture* geometry2) {
    OrvRenderer::RendererConnector* g = gpu();
    if (!g)
        return;
    // Set before the push, so they stay for the point lights that follow.
    g->set_blend_alpha();
    g->set_depth_write(false);
    g->set_depth_mode(0);
    clear(light);
    bind_target(light, nullptr);
    g->use_effect("lighting_directional");
    // These four are sampled, so the sections that draw them must have run before the light
    // section.
    bind_resource(diffuse, 0);
    bind_resource(shadow, 1);
    bind_resource(geometry1, 2);
    bind_resource(geometry2, 3);
    g->push_state();
    g->draw_vertices(4);
    g->pop_state();
}

bool DeferredContext::begin_section(std::uint32_t id) {
    SectionTargets t;
    // A forward walk, or one without a target set, is told to draw with nothing bound for it.
    if (!deferred() || !section_targets(t))
        return true;
    using Start = bool (*)(DeferredContext & c, const SectionTargets& t);
    // The lambdas capture nothing, so they convert to plain function pointers and the table can be
    // built at compile time. Context and targets therefore come in as arguments.
    struct Section {
        std::uint32_t id;
        Start start;
    };
    static constexpr Section sections[] = {
        {message_id("heat_haze"),
         [](DeferredContext&, const SectionTargets& t) {
             if (!t.draws_heat_haze)
                 return false;
             bind_target(t.heat_haze, nullptr);
             return true;
         }},
        {message_id("screen"),
         [](DeferredContext& c, const SectionTargets&) {
             bind_target(c.state->output_texture, nullptr);
             return true;
         }},
        {message_id("background"),
         [](DeferredContext&, const SectionTargets& t) {
             if (!t.draws_background)
                 return false;
             bind_target(t.background, nullptr);
             return true;
         }},
        {message_id("diffuse"),
         [](DeferredContext&, const SectionTargets& t) {
             bind_target(t.diffuse, nullptr);
             return true;
         }},
        {message_id("shadow"),
         [](DeferredContext& c, const SectionTargets& t) {
             // The sun's camera stays chosen after this section until another one picks its own.
             c.use_scene_camera(3);
             clear(t.shadow);
             bind_target(t.shadow, nullptr);
             return true;
         }},
        {message_id("light"),
         [](DeferredContext& c, const SectionTargets& t) {
             c.directional_light_pass(t.light, t.diffuse, t.shadow, t.geometry1, t.geometry2);
             // The full-screen pass was the whole section, so the walk draws nothing more for it.
             return false;
         }},
        {message_id("overlay"),
         [](DeferredContext& c, const SectionTargets&) {
             // Changes the camera and not the target: the overlay goes into whatever was bound
             // last.
             c.use_scene_camera(2);
             return true;
         }},
        {message_id("overlay_3d"),
         [](DeferredContext& c, const SectionTargets&) {
             c.use_overlay_3d_camera();
             return true;
         }},
        {message_id("light_diffuse"),
         [](DeferredContext& c, const SectionTargets& t) {
             // Draws on with the blend and depth settings that directional_light_pass left in
             // force.
             if (t.light_diffuse)
                 t.light_diffuse->bind_target(c.viewport());
             bind_resource(t.geometry2, 4);
             return true;
         }},
    };
    for (const Section& section : sections)
        if (section.id == id)
            return section.start(*this, t);
    // An id missing from the table, a misspelt one included, ends up here and is drawn as scene
    // geometry.
    use_scene_camera(0);
    begin_scene();
    return true;
}

void DeferredContext::bind_scene_textures() {
    int slot = 5;
    // The slot advances even when a texture is not made, so ice.png is bound to 7 with or without
    // the one before it.
    for (const char* path : {"gfx/other/armor_cubemap.png", "gfx/other/rg_noise.png", "gfx/other/ice.png"})
        bind_resource(texture_by_path(path), slot++);
}

}  // namespace OrvEngine
