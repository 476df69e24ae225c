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
#include "lua/RenderFunctions.h"

#include "core/Holders.h"
#include "core/MissingNames.h"
#include "core/Program.h"
#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectSubsystem.h"
#include "object/ObjectSystem.h"
#include "object/SystemFactory.h"
#include "render/DeferredContext.h"
#include "render/MediaRenderer.h"
#include "render/RenderPipeline.h"
#include "resource/ResourceFactory.h"
#include "scene/RenderSubsystemState.h"
#include "scene/Scene.h"

#include "OrvLua/StateInterface.h"

#include <cmath>
#include <utility>

namespace OrvEngine::Script {

namespace {

// Lets the loaders wrap a factory lookup directly: a null resource becomes 0 instead of being
// dereferenced.
std::uint32_t id_of(Resource* resource) { return resource ? resource->id : 0; }

}  // namespace

// ---- resources ---------------------------------------------------------------------

unsigned int load_texture(ScriptContext* script, std::string& key, OrvLua::Object& options) {
    if (!script->systems->resource_factory)
        return 0;
    ResourceOptions request;
    // The table test comes first because scripts may pass nothing or another type as options; a
    // table without "forced" also ends up false.
    request.forced = options.is_table() && options.get("forced").to_bool(false);
    return id_of(script->systems->resource_factory->get_resource(key, request));
}

// Takes the same get_resource path as load_texture, but with default options, as scripts have none
// to give here.
unsigned int load_sound(ScriptContext* script, std::string& key) {
    return script->systems->resource_factory
               ? id_of(script->systems->resource_factory->get_resource(key, ResourceOptions()))
               : 0;
}

// Looks the id up without requesting a load, so asking has no effect on what is loaded. Without a
// factory the answer is false.
bool resource_exists(ScriptContext* script, unsigned int handle) {
    return script->systems->resource_factory &&
           script->systems->resource_factory->find_resource_by_id(handle) != nullptr;
}

void resource_free(ScriptContext* script, unsigned int handle) {
    if (script->systems->resource_factory)
        script->systems->resource_factory->free_resource_by_id(handle);
}

// ---- subsystems and settings -------------------------------------------------------

void kill_all_sounds(ScriptContext* script) {
    // The shared pointer keeps the subsystem alive for the length of the call. The work is left to
    // its extra_update, which is skipped while the subsystem is inactive or not registered.
    if (std::shared_ptr<ObjectSubsystem> sound =
            script->systems->system_factory ? script->systems->system_factory->find("sound") : nullptr)
        if (sound->active)
            sound->extra_update();
}

void kill_all_particles(ScriptContext* script) {
    // Same path as kill_all_sounds, for the subsystem registered as "particle".
    if (std::shared_ptr<ObjectSubsystem> particle =
            script->systems->system_factory ? script->systems->system_factory->find("particle") : nullptr)
        if (particle->active)
            particle->extra_update();
}

void set_component_active(ScriptContext* script, std::string& name, bool active) {
    // Sets the same flag that kill_all_sounds and kill_all_particles test, so after switching
    // "sound" off here, kill_all_sounds no longer reaches it. A name the factory does not find is
    // ignored.
    if (std::shared_ptr<ObjectSubsystem> subsystem =
            script->systems->system_factory ? script->systems->system_factory->find(name) : nullptr)
        subsystem->active = active;
}

void set_world_speed(ScriptContext* script, float speed) {
    // NaN or infinity would reach every component's time factor.
    if (script->systems->object_system && std::isfinite(speed))
        script->systems->object_system->set_time_scale(speed);
}

namespace {

// A scene drawn deferred without an architecture goes straight to the
// screen and has no texture of its own: said once, where the script asked.
// The server draws nothing, so it misses no architecture.
void report_if_no_architecture(ScriptContext* script, const char* function) {
    // Only reports and never stops the caller: both users go on to the scene afterwards. The
    // function name is put into the text, as in "Cannot use Scene.get_render_texture: no render
    // architecture is set". Without a pipeline nothing is said.
    RenderPipeline* pipeline = script->systems->render_pipeline;
    if (pipeline && !pipeline->get_context() && !is_server_program())
        report_missing(std::string("Cannot use ") + function +
                           ": no render architecture is set (set_render_architecture names one)",
                       script->lua ? script->lua->connector : nullptr);
}

}  // namespace

OrvLua::VarReturn get_render_architecture(ScriptContext* script) {
    DeferredContext* context =
        script->systems->render_pipeline ? script->systems->render_pipeline->get_context() : nullptr;
    // Returns zero results rather than an empty string, so a script can tell "none set" from a
    // name.
    if (!context || !script->lua)
        return {0};
    script->lua->push_string(context->get_name());
    return {1};
}

bool set_render_architecture(ScriptContext* script, std::string& name) {
    // False means either that there is no pipeline or that the pipeline itself returned false for
    // the name.
    return script->systems->render_pipeline && script->systems->render_pipeline->set_render_architecture(name);
}

void renderer_set_value(ScriptContext* script, std::string& name, OrvLua::Object& value) {
    // The comparison is exact, so "VSync" or any other name is ignored without a message.
    if (name != "vsync" || !script->systems->render_pipeline)
        return;
    // The renderer and its connector can each be absent, so both are tested before the call.
    Renderer* renderer = script->systems->render_pipeline->get_renderer();
    if (renderer && renderer->connector)
        renderer->connector->set_vsync(value.to_bool(true));  // absent: on; only false is off
}

// ---- scene rendering ---------------------------------------------------------------

void scene_render_content(ScriptContext* script, OrvLua::Object& scene) {
    // scene_of turns the script's value into a Scene pointer, or null when it yields none. The
    // scene functions below use the same guard, and those that return an id give 0 in that case.
    if (Scene* s = scene_of(script, scene))
        s->render_content();
}

void scene_render_content_with_postprocessing(ScriptContext* script, OrvLua::Object& scene) {
    if (Scene* s = scene_of(script, scene))
        s->render_content_with_postprocessing();
}

void scene_render_content_deferred(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& parameters) {
    Scene* s = scene_of(script, scene);
    if (!s)
        return;
    // Reported before drawing, but the draw still goes ahead without an architecture.
    report_if_no_architecture(script, "Scene.render_content_deferred");
    // The parameters are handed over by move, so treat the object as emptied and do not read it
    // after this line.
    s->render_content_deferred(std::move(parameters));
}

void scene_render_content_deferred_forced(ScriptContext* script, OrvLua::Object& scene) {
    // Unlike scene_render_content_deferred, this takes no parameters and makes no report about a
    // missing architecture.
    if (Scene* s = scene_of(script, scene))
        s->render_content_deferred_forced();
}

void scene_render_overlay_content(ScriptContext* script, OrvLua::Object& scene) {
    // The scene does not draw this itself: the system factory renders its subsystems with the
    // scene's states, so both the scene and the factory are needed.
    if (Scene* s = scene_of(script, scene); s && script->systems->system_factory)
        script->systems->system_factory->render_systems(s->states);
}

void scene_force_update_instances(ScriptContext* script, OrvLua::Object& scene) {
    if (Scene* s = scene_of(script, scene))
        s->force_update_instances();
}

void scene_set_render_viewport(ScriptContext* script, OrvLua::Object& scene, int width, int height, int left, int top,
                               int viewport_width, int viewport_height) {
    // The first two sizes stay separate and the last four form the viewport in the order left,
    // top, width, height. For example 800, 600, 10, 20, 400, 300 passes 800 x 600 with the
    // viewport {10, 20, 400, 300}.
    if (Scene* s = scene_of(script, scene))
        s->set_render_viewport(width, height, RenderViewport{left, top, viewport_width, viewport_height});
}

unsigned int scene_get_render_texture(ScriptContext* script, OrvLua::Object& scene) {
    Scene* s = scene_of(script, scene);
    if (!s)
        return 0;
    // Comes after the scene check, so a script passing no scene gets 0 without a message about the
    // architecture.
    report_if_no_architecture(script, "Scene.get_render_texture");
    return s->get_render_texture();
}

void scene_clear_render_texture(ScriptContext* script, OrvLua::Object& scene, bool second_only) {
    if (Scene* s = scene_of(script, scene))
        s->clear_render_texture(second_only);
}

// ---- terrain, ground effects and fog -----------------------------------------------

void scene_render_heightmap(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& cells) {
    Scene* s = scene_of(script, scene);
    if (!s)
        return;
    // Must stay ahead of the vertex count and the block below, which are read after the heightmap
    // has taken these cells. It also runs when there is no media renderer to draw with.
    s->heightmap.render(cells);
    OrvRenderer::IntermediateRendererConnector* immediate =
        script->systems->media_renderer ? script->systems->media_renderer->get_immediate() : nullptr;
    if (!immediate || s->heightmap.vertex_count() == 0)
        return;
    // The block is a local passed by address, so it has to be built before the draw and is gone
    // once this function returns.
    const OrvRenderer::VertexBlock block = s->heightmap.tile_vertex_block();
    immediate->draw_vertex_block(&block);
}

void scene_render_ground_effects(ScriptContext* script, OrvLua::Object& scene) {
    Scene* s = scene_of(script, scene);
    OrvRenderer::IntermediateRendererConnector* immediate =
        script->systems->media_renderer ? script->systems->media_renderer->get_immediate() : nullptr;
    if (!s || !immediate)
        return;
    // Set before the vertex test, so the media renderer holds the ground effect texture even when
    // the heightmap has no vertices and nothing is drawn.
    script->systems->media_renderer->set_texture_resource(s->ground_effect_texture);
    if (s->heightmap.vertex_count() == 0)
        return;
    // Uses the map block, where scene_render_heightmap uses the tile block of the same heightmap.
    const OrvRenderer::VertexBlock block = s->heightmap.map_vertex_block();
    immediate->draw_vertex_block(&block);
}

void scene_update_ground_effects(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& cells) {
    // The cells come from the script, while the effect data and the texture connector belong to
    // the scene; scene_add_impact_effect paints into the same pair.
    if (Scene* s = scene_of(script, scene))
        s->heightmap.update_ground_effects(cells, s->ground_effects, s->ground_effect_texture_connector());
}

void scene_add_impact_effect(ScriptContext* script, OrvLua::Object& scene, float fx, float fy, float radius,
                             float strength) {
    Scene* s = scene_of(script, scene);
    // One bad number drops the whole effect instead of being clamped, which keeps NaN and infinity
    // out of the effect data that later updates work on.
    if (!s || !std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(radius) || !std::isfinite(strength))
        return;
    // A static call that is given the effect data and texture but no heightmap object, so it does
    // not depend on the heightmap having vertices.
    Heightmap::add_impact_effect(s->ground_effects, s->ground_effect_texture_connector(), fx, fy, radius, strength);
}

unsigned int scene_get_ground_effect_texture(ScriptContext* script, OrvLua::Object& scene) {
    Scene* s = scene_of(script, scene);
    return s ? s->ground_effect_texture_id() : 0;
}

unsigned int scene_get_fog_texture(ScriptContext* script, OrvLua::Object& scene) {
    Scene* s = scene_of(script, scene);
    return s ? s->fog_texture_id() : 0;
}

void scene_remove_fog(ScriptContext* script, OrvLua::Object& scene, int x, int y, int radius, float strength) {
    // Also static: it is given the scene's fog grid and fog texture connector together, with a
    // whole-number position and radius.
    if (Scene* s = scene_of(script, scene))
        Heightmap::remove_fog(s->fog_grid, s->fog_texture_connector(), x, y, radius, strength);
}

void scene_restore_fog(ScriptContext* script, OrvLua::Object& scene, std::string& data) {
    if (Scene* s = scene_of(script, scene))
        s->restore_fog(data);
}

OrvLua::VarReturn scene_get_fog_values(ScriptContext* script, OrvLua::Object& scene) {
    Scene* s = scene_of(script, scene);
    // Both the scene and the Lua state are needed, since the values are returned as one pushed
    // string; otherwise the script gets no result at all.
    if (!s || !script->lua)
        return {0};
    script->lua->push_string(s->get_fog_values());
    return {1};
}

// ---- quads and canvas transforms from instances --------------------------------------

void draw_quad(ScriptContext* script, OrvLua::Object& corners) {
    // The corners are read by key, so the argument has to be a table before get_vector3 is used on
    // it.
    if (!script->systems->media_renderer || !corners.is_table())
        return;
    script->systems->media_renderer->draw_quad(corners.get_vector3("a"), corners.get_vector3("b"),
                                               corners.get_vector3("c"), corners.get_vector3("d"));
}

void draw_quad_fade(ScriptContext* script, OrvLua::Object& corners, float a1, float a2, float a3, float a4) {
    if (!script->systems->media_renderer || !corners.is_table())
        return;
    // The four fade values follow the corners in the same call, a1 to a4 after "a" to "d".
    script->systems->media_renderer->draw_quad_fade(corners.get_vector3("a"), corners.get_vector3("b"),
                                                    corners.get_vector3("c"), corners.get_vector3("d"), a1, a2, a3, a4);
}

void add_rotation_from(ScriptContext* script, OrvLua::Object& instance) {
    Object* object = instance_of(script, instance);
    // A missing object and an object that does not answer the message both end as a null pointer,
    // so one test below covers the two cases.
    const Matrix* transform = object ? object->send_matrix_ptr(message_id("get_transform")) : nullptr;
    if (!script->systems->media_renderer || !transform)
        return;
    // Works on a copy, because the pointer refers to a matrix the object handed out and clearing
    // its translation there would be wrong for other readers. A translation row of (5, 2, 0, 1)
    // becomes (0, 0, 0, 1), leaving the upper rows as they were.
    Matrix rotation = *transform;
    rotation.m[3][0] = rotation.m[3][1] = rotation.m[3][2] = 0.0f;  // the translation row; its w stays
    script->systems->media_renderer->add_transformation(rotation);
}

void add_transformation_from(ScriptContext* script, OrvLua::Object& instance, int joint) {
    Object* object = instance_of(script, instance);
    if (!script->systems->media_renderer || !object)
        return;
    // With joint 3 the joint's matrix is asked for first and the object's own is the fallback;
    // with 0 or a negative joint the first message is never sent.
    const Matrix* transform = joint > 0 ? object->send_matrix_ptr(message_id("get_joint_transform"), joint) : nullptr;
    if (!transform)
        transform = object->send_matrix_ptr(message_id("get_transform"));
    // The matrix is applied whole, translation included, unlike in add_rotation_from.
    if (transform)
        script->systems->media_renderer->add_transformation(*transform);
}

}  // namespace OrvEngine::Script
