// The scripts' functions for resources, subsystems, world speed, the render
// architecture and renderer values, and the "Scene" functions that draw a
// scene's 3D content and terrain, read its render and effect textures and
// change its fog.
//
// Resources go to the resource factory by key and come back as ids (0: none);
// the render functions hand over to the scene, whose "__render" state the
// render pipeline draws with; the terrain functions paint the scene's layers
// and draw the heightmap through the media renderer's immediate drawer. A
// missing scene gives the documented default and prints nothing. Main
// thread only.
#include "lua/Sandbox.h"

#include "engine/Holders.h"
#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectSubsystem.h"
#include "object/ObjectSystem.h"
#include "object/SystemFactory.h"
#include "render/DeferredContext.h"
#include "render/MediaRenderer.h"
#include "render/RenderPipeline.h"
#include "render/RenderSubsystemState.h"
#include "resource/ResourceFactory.h"
#include "scene/Scene.h"

#include "OrvLua/StateInterface.h"

#include <cmath>
#include <utility>

namespace OrvEngine {

namespace {

std::uint32_t id_of(Resource* resource) { return resource ? resource->id : 0; }

}  // namespace

// ---- resources ---------------------------------------------------------------------

unsigned int Sandbox::load_texture(std::string& key, OrvLua::Object& options) {
    if (!resource_factory)
        return 0;
    ResourceOptions request;
    request.forced = options.is_table() && options.get("forced").to_bool(false);
    return id_of(resource_factory->get_resource(key, request));
}

unsigned int Sandbox::load_sound(std::string& key) {
    return resource_factory ? id_of(resource_factory->get_resource(key, ResourceOptions())) : 0;
}

bool Sandbox::resource_exists(unsigned int handle) {
    return resource_factory && resource_factory->find_resource_by_id(handle) != nullptr;
}

void Sandbox::resource_free(unsigned int handle) {
    if (resource_factory)
        resource_factory->free_resource_by_id(handle);
}

// ---- subsystems and settings -------------------------------------------------------

void Sandbox::kill_all_sounds() {
    if (std::shared_ptr<ObjectSubsystem> sound = system_factory ? system_factory->find("sound") : nullptr)
        if (sound->active)
            sound->extra_update();
}

void Sandbox::kill_all_particles() {
    if (std::shared_ptr<ObjectSubsystem> particle = system_factory ? system_factory->find("particle") : nullptr)
        if (particle->active)
            particle->extra_update();
}

void Sandbox::set_component_active(std::string& name, bool active) {
    if (std::shared_ptr<ObjectSubsystem> subsystem = system_factory ? system_factory->find(name) : nullptr)
        subsystem->active = active;
}

void Sandbox::set_world_speed(float speed) {
    // NaN or infinity would reach every component's time factor.
    if (object_system && std::isfinite(speed))
        object_system->set_time_scale(speed);
}

OrvLua::VarReturn Sandbox::get_render_architecture() {
    DeferredContext* context = render_pipeline ? render_pipeline->get_context() : nullptr;
    if (!context || !lua)
        return {0};
    lua->push_string(context->get_name());
    return {1};
}

bool Sandbox::set_render_architecture(std::string& name) {
    return render_pipeline && render_pipeline->set_render_architecture(name);
}

void Sandbox::renderer_set_value(std::string& name, OrvLua::Object& value) {
    if (name != "vsync" || !render_pipeline)
        return;
    Renderer* renderer = render_pipeline->get_renderer();
    if (renderer && renderer->connector)
        renderer->connector->set_vsync(value.to_bool(true));  // absent: on; only false is off
}

// ---- scene rendering ---------------------------------------------------------------

void Sandbox::scene_render_content(OrvLua::Object& scene) {
    if (Scene* s = scene_of(scene))
        s->render_content();
}

void Sandbox::scene_render_content_with_postprocessing(OrvLua::Object& scene) {
    if (Scene* s = scene_of(scene))
        s->render_content_with_postprocessing();
}

void Sandbox::scene_render_content_deferred(OrvLua::Object& scene, OrvLua::Object& parameters) {
    if (Scene* s = scene_of(scene))
        s->render_content_deferred(std::move(parameters));
}

void Sandbox::scene_render_content_deferred_forced(OrvLua::Object& scene) {
    if (Scene* s = scene_of(scene))
        s->render_content_deferred_forced();
}

void Sandbox::scene_render_overlay_content(OrvLua::Object& scene) {
    if (Scene* s = scene_of(scene); s && system_factory)
        system_factory->render_systems(s->states);
}

void Sandbox::scene_force_update_instances(OrvLua::Object& scene) {
    if (Scene* s = scene_of(scene))
        s->force_update_instances();
}

void Sandbox::scene_set_render_viewport(OrvLua::Object& scene, int width, int height, int left, int top,
                                        int viewport_width, int viewport_height) {
    if (Scene* s = scene_of(scene))
        s->set_render_viewport(width, height, RenderViewport{left, top, viewport_width, viewport_height});
}

unsigned int Sandbox::scene_get_render_texture(OrvLua::Object& scene) {
    Scene* s = scene_of(scene);
    return s ? s->get_render_texture() : 0;
}

void Sandbox::scene_clear_render_texture(OrvLua::Object& scene, bool second_only) {
    if (Scene* s = scene_of(scene))
        s->clear_render_texture(second_only);
}

// ---- terrain, ground effects and fog -----------------------------------------------

void Sandbox::scene_render_heightmap(OrvLua::Object& scene, OrvLua::Object& cells) {
    Scene* s = scene_of(scene);
    if (!s)
        return;
    s->heightmap.render(cells);
    OrvRenderer::IntermediateRendererConnector* immediate = media_renderer ? media_renderer->get_immediate() : nullptr;
    if (!immediate || s->heightmap.vertex_count() == 0)
        return;
    const OrvRenderer::VertexBlock block = s->heightmap.tile_vertex_block();
    immediate->draw_vertex_block(&block);
}

void Sandbox::scene_render_ground_effects(OrvLua::Object& scene) {
    Scene* s = scene_of(scene);
    OrvRenderer::IntermediateRendererConnector* immediate = media_renderer ? media_renderer->get_immediate() : nullptr;
    if (!s || !immediate)
        return;
    media_renderer->set_texture_resource(s->ground_effect_texture);
    if (s->heightmap.vertex_count() == 0)
        return;
    const OrvRenderer::VertexBlock block = s->heightmap.map_vertex_block();
    immediate->draw_vertex_block(&block);
}

void Sandbox::scene_update_ground_effects(OrvLua::Object& scene, OrvLua::Object& cells) {
    if (Scene* s = scene_of(scene))
        s->heightmap.update_ground_effects(cells, s->ground_effects, s->ground_effect_texture_connector());
}

void Sandbox::scene_add_impact_effect(OrvLua::Object& scene, float fx, float fy, float radius, float strength) {
    Scene* s = scene_of(scene);
    if (!s || !std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(radius) || !std::isfinite(strength))
        return;
    Heightmap::add_impact_effect(s->ground_effects, s->ground_effect_texture_connector(), fx, fy, radius, strength);
}

unsigned int Sandbox::scene_get_ground_effect_texture(OrvLua::Object& scene) {
    Scene* s = scene_of(scene);
    return s ? s->ground_effect_texture_id() : 0;
}

unsigned int Sandbox::scene_get_fog_texture(OrvLua::Object& scene) {
    Scene* s = scene_of(scene);
    return s ? s->fog_texture_id() : 0;
}

void Sandbox::scene_remove_fog(OrvLua::Object& scene, int x, int y, int radius, float strength) {
    if (Scene* s = scene_of(scene))
        Heightmap::remove_fog(s->fog_grid, s->fog_texture_connector(), x, y, radius, strength);
}

void Sandbox::scene_restore_fog(OrvLua::Object& scene, std::string& data) {
    if (Scene* s = scene_of(scene))
        s->restore_fog(data);
}

OrvLua::VarReturn Sandbox::scene_get_fog_values(OrvLua::Object& scene) {
    Scene* s = scene_of(scene);
    if (!s || !lua)
        return {0};
    lua->push_string(s->get_fog_values());
    return {1};
}

// ---- quads and canvas transforms from instances --------------------------------------

void Sandbox::draw_quad(OrvLua::Object& corners) {
    if (!media_renderer || !corners.is_table())
        return;
    media_renderer->draw_quad(corners.get_vector3("a"), corners.get_vector3("b"), corners.get_vector3("c"),
                              corners.get_vector3("d"));
}

void Sandbox::draw_quad_fade(OrvLua::Object& corners, float a1, float a2, float a3, float a4) {
    if (!media_renderer || !corners.is_table())
        return;
    media_renderer->draw_quad_fade(corners.get_vector3("a"), corners.get_vector3("b"), corners.get_vector3("c"),
                                   corners.get_vector3("d"), a1, a2, a3, a4);
}

void Sandbox::add_rotation_from(OrvLua::Object& instance) {
    Object* object = instance_of(instance);
    const Matrix* transform = object ? object->send_matrix_ptr(message_id("get_transform")) : nullptr;
    if (!media_renderer || !transform)
        return;
    Matrix rotation = *transform;
    rotation.m[3][0] = rotation.m[3][1] = rotation.m[3][2] = 0.0f;  // the translation row; its w stays
    media_renderer->add_transformation(rotation);
}

void Sandbox::add_transformation_from(OrvLua::Object& instance, int joint) {
    Object* object = instance_of(instance);
    if (!media_renderer || !object)
        return;
    const Matrix* transform = joint > 0 ? object->send_matrix_ptr(message_id("get_joint_transform"), joint) : nullptr;
    if (!transform)
        transform = object->send_matrix_ptr(message_id("get_transform"));
    if (transform)
        media_renderer->add_transformation(*transform);
}

}  // namespace OrvEngine
