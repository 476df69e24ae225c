/*
 * Runs a scripted scene by turning engine events into calls of its Lua template's functions, with
 * native work in between. Callbacks go through call_template and call_modules, which skip quietly
 * when the template, the scene table or the function is missing. A step counts the transition,
 * runs the subsystems over the shared states list and reports focus and blocking back through
 * StepResult. A frame draws its passes on the canvas, and scripts ask for the 3D content from
 * inside them through the render_content calls, which first set flags in the "__render" state. The
 * fades in both drawing paths derive from the same transition counter.
 */
#include "scene/Scene.h"

#include "core/CanvasSize.h"
#include "core/Program.h"
#include "image/Image.h"
#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectSystem.h"
#include "resource/Texture.h"
#include "scene/RenderSubsystemState.h"
#include "scene/SceneCanvas.h"
#include "scene/SceneFactory.h"

#include "OrvLua/StateInterface.h"
#include "OrvRenderer/IntermediateRendererConnector.h"
#include "OrvRenderer/TextureConnector.h"

#include <algorithm>
#include <utility>

namespace OrvEngine {

namespace {

// Copies the view camera into the sun camera during update, but only with development_keys on and
// the scene in focus.
constexpr int key_sun_camera = 80;  // 'P'
// The same angle as view_fov_degrees: 50 × π / 180 ≈ 0.8727. The projection takes radians and
// Camera::fov holds degrees, so change both together.
constexpr float view_fov_radians = 0.8727f;
constexpr float view_fov_degrees = 50.0f;

}  // namespace

Scene::Scene(const SceneSetup& setup)
    : id(setup.id),
      resource_factory(setup.resource_factory),
      scene_template(setup.scene_template),
      scene_factory(setup.scene_factory),
      system_factory(setup.scene_factory ? setup.scene_factory->system_factory : nullptr),
      lua(setup.scene_factory ? setup.scene_factory->lua.get() : nullptr),
      object_system(setup.object_system),
      canvas(setup.canvas) {
    // Members are initialised by now, which make_states relies on: it reads system_factory and
    // returns without states when that is null.
    set_up_cameras();
    make_states();
}

Scene::Scene(SystemFactory* systems, std::uint32_t id_, std::shared_ptr<OrvLua::Object> scene_table)
    : id(id_), table(std::move(scene_table)), system_factory(systems) {
    set_up_cameras();
    make_states();
}

// The projection matrix and the plain fov, aspect and plane fields are written separately, so a
// change to one has to be repeated in the other; on_resize_window reads the planes back from the
// fields.
void Scene::set_up_cameras() {
    camera.projection = OrvMath::perspective_fov_lh(view_fov_radians, 1.7778f, 10.0f, 3000.0f);
    camera.fov = view_fov_degrees;
    camera.aspect = 1.7778f;
    camera.near_plane = 10.0f;
    camera.far_plane = 3000.0f;
    camera.overlay = false;
    camera.update(1.0);

    // Top is 0 and bottom is canvas_height, so y grows downwards and the origin is the upper left
    // corner.
    ui_camera.projection = OrvMath::ortho_off_center_lh(0.0f, canvas_width, canvas_height, 0.0f, -1.0f, 1.0f);
    ui_camera.overlay = true;
    ui_camera.update(1.0);

    // 1.0472 radians is the 60 degrees stored below.
    sun_camera.projection = OrvMath::perspective_fov_lh(1.0472f, 1.0f, 40.0f, 2000.0f);
    sun_camera.fov = 60.0f;
    sun_camera.aspect = 1.0f;
    sun_camera.near_plane = 40.0f;
    sun_camera.far_plane = 2000.0f;
    sun_camera.position = {2.0f, 270.0f, -550.0f};
    sun_camera.orientation = OrvMath::normalize(Vector3{0.0f, -0.8f, 0.6f});
    sun_camera.update(1.0);
}

// The states keep a plain pointer to this scene, which stays valid because a scene can't be copied
// and owns them. Empty slots are tolerated here and in configure.
void Scene::make_states() {
    if (!system_factory)
        return;
    system_factory->create_scene_states(states);
    for (auto& state : states)
        if (state)
            state->scene = this;
}

// The system factory releases the states while the list is still filled; clearing it first would
// leave nothing to release. The member destructors run only after this body.
Scene::~Scene() {
    if (system_factory)
        system_factory->release_scene_states(states);
    render_arguments.reset();
    states.clear();
}

void Scene::set_table(std::shared_ptr<OrvLua::Object> scene_table) { table = std::move(scene_table); }

ObjectFactory* Scene::get_object_factory() const { return scene_factory ? scene_factory->object_factory : nullptr; }

template <class... Args>
OrvLua::Object Scene::call_template(const char* name, Args&&... args) {
    // The scene table is passed as self, so a scene without one makes no callbacks even when the
    // template defines them.
    if (!scene_template || !scene_template->table || !table)
        return {};
    OrvLua::Object function = scene_template->table->get(name);
    if (!function.is_function())
        return {};
    return function.call(table->borrow(), std::forward<Args>(args)...);
}

template <class... Args>
void Scene::call_modules(const char* name, Args&&... args) {
    if (!scene_template || !scene_template->table || !table)
        return;
    OrvLua::Object modules = scene_template->table->get("modules");
    if (!modules.is_table())
        return;
    OrvLua::Object key;
    OrvLua::Object module;
    while (modules.next(key, module)) {
        if (!module.is_table())
            continue;
        // The arguments are passed on as they are, not forwarded, because the loop may call
        // several functions with them and a moved value would be empty for the second module.
        OrvLua::Object function = module.get(name);
        if (function.is_function())
            function.call(table->borrow(), args...);
    }
}

// ---- lifecycle ---------------------------------------------------------------

void Scene::configure(const OrvLua::Object& args) {
    block_input = args.get("block_input").to_bool(false);
    only_one = args.get("only_one").to_bool(true);
    push_duration = args.get("push_duration").to_int(0);
    if (table)
        table->set("no_pop", args.get("no_pop"));
    const int capacity = args.get("capacity").to_int(10);
    for (auto& state : states)
        if (state)
            state->reserve_count = capacity;
    call_template("on_created", args.borrow());
}

// A missing function lets the scene in, but a function without a scene table to call it on
// refuses. A function that returns nothing also refuses, since nil converts to false.
bool Scene::check_enter_condition() {
    if (!scene_template || !scene_template->table)
        return true;
    OrvLua::Object function = scene_template->table->get("on_enter_condition");
    if (!function.is_function())
        return true;
    if (!table)
        return false;
    return function.call(table->borrow()).to_bool(false);
}

void Scene::on_enter() {
    call_modules("on_enter");
    call_template("on_enter");
    // Set after the callbacks, so whatever they left in these counters is overwritten. With
    // push_duration 20 the transition starts at -20 and reaches 0 after 20 updates; with 0 the
    // length is 0 and fade_factor gives 1 at once.
    transition = -push_duration;
    transition_length = push_duration;
    step = 0;
    update_skip = 0;
}

void Scene::on_leave(bool keep) {
    call_modules("on_leave", keep);
    call_template("on_leave", keep);
    transition = 0;
    transition_length = 0;
    step = 0;
    update_skip = 0;
    // The object system is reached by pointer and outlives this visit to the scene, so a slow-down
    // set here would otherwise carry on after leaving.
    if (object_system)
        object_system->set_time_scale(1.0f);
    free_ground_effect_texture();
}

void Scene::on_before_leave(std::int32_t duration) {
    call_template("on_before_leave", static_cast<int>(duration));
    transition_length = duration;
    transition = duration;
}

void Scene::on_after_leave() { call_template("on_after_leave"); }

void Scene::on_focus() { call_template("on_focus"); }

// Only the view camera follows the window, for example 1920 by 1080 giving 1.7778. The ui camera
// keeps its fixed canvas units and the sun camera its square aspect.
void Scene::on_resize_window(int width, int height, bool flag) {
    if (is_server_program())
        return;
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    camera.projection = OrvMath::perspective_fov_lh(view_fov_radians, aspect, camera.near_plane, camera.far_plane);
    camera.fov = view_fov_degrees;
    camera.aspect = aspect;
    camera.overlay = false;
    call_template("on_resize_window", width, height, flag);
}

void Scene::on_input(int key, int state) {
    if (is_server_program())
        return;
    if (state == InputSubscriber::state_character) {
        // 8 and 127 are backspace and delete, and both remove the last byte. Tab, return and
        // escape (9, 13, 27) leave the text alone; other codes below 256 are appended as one byte.
        if (key == 8 || key == 127) {
            if (!text.empty())
                text.pop_back();
        } else if (key == 9 || key == 13 || key == 27) {
        } else if (key >= 0 && key < 256) {
            text.push_back(static_cast<char>(key));
        }
    }
    // Runs for key events as well as characters, and after the text was edited, so the callback
    // sees the new text.
    call_template("on_input", key, state);
}

// ---- step ----------------------------------------------------------------------

void Scene::update(StepResult& result) {
    // A blocked scene leaves result as the caller passed it and freezes here: transition, focus
    // fade and step number all stand still.
    if (updates_blocked)
        return;

    process_events();

    const bool development_keys = scene_factory && scene_factory->development_keys;
    if (development_keys && has_focus() && (step_state(key_sun_camera) & InputSubscriber::step_pressed)) {
        sun_camera.position = camera.position;
        sun_camera.orientation = OrvMath::normalize(camera.orientation);
        sun_camera.turning = false;
    }

    // Both directions move one towards 0 and stop there, so the sign tells entering from leaving
    // until the end.
    if (transition > 0)
        --transition;
    else if (transition < 0)
        ++transition;

    if (lua && table)
        result.takes_focus = lua->get_global("ui_update").call(table->borrow()).to_bool(false);
    // Comes after the ui_update result so that block_input wins whatever the script answered.
    if (block_input)
        result.takes_focus = true;

    // A counter held between -5 and 12: it climbs without focus and falls with it, so a full swing
    // takes 17 steps.
    if (!has_focus()) {
        if (focus_fade != 12)
            ++focus_fade;
    } else if (focus_fade != -5) {
        --focus_fade;
    }

    // The subsystems run between the two callbacks, so "on_step" can prepare what they process and
    // "on_step_end" sees the outcome. Both get the same step number, which is 0 in the first
    // update after on_enter.
    call_template("on_step", static_cast<int>(step));
    update_systems();
    call_template("on_step_end", static_cast<int>(step));

    // Read after the callbacks, so a script that sets block_updates during this step takes effect
    // with this step's result.
    result.blocks_updates = table && table->get("block_updates").to_bool(false);

    camera.update(1.0);
    sun_camera.update(1.0);
    ++step;
}

// Leaves step, transition and focus fade untouched, so it can bring instances up to date without
// advancing the scene.
void Scene::force_update_instances() {
    camera.update(1.0);
    sun_camera.update(1.0);
    update_systems();
}

void Scene::update_systems() {
    if (system_factory)
        system_factory->update_systems(states, 0);
}

// ---- frame ---------------------------------------------------------------------

float Scene::fade_factor() const {
    if (transition_length == 0)
        return 1.0f;
    // Squared for an eased curve. Entering over 10 steps, a transition of -5 gives 1 - 0.25 =
    // 0.75; leaving over 10, a transition of 5 gives 0.25.
    const float x = static_cast<float>(transition) / static_cast<float>(transition_length);
    return transition > 0 ? x * x : 1.0f - x * x;
}

// Closes what begin opened: the immediate drawer ends first, then the canvas goes back to its
// default. The reset happens even when there is no drawer, so settings a script left behind don't
// reach the next pass.
void Scene::end_pass() {
    if (!canvas)
        return;
    if (OrvRenderer::IntermediateRendererConnector* immediate = canvas->get_immediate())
        immediate->end();
    canvas->reset_canvas();
}

void Scene::render(const RenderParams& params) {
    if (is_server_program())
        return;
    if (!canvas)
        return;
    OrvRenderer::IntermediateRendererConnector* immediate = canvas->get_immediate();
    // Set before any script draws, since the mouse tests made in the callbacks depend on it.
    canvas->prevent_further_interaction(params.hidden);
    if (lua && table)
        lua->get_global("ui_begin_render").call(table->borrow());

    const float t = fade_factor();

    // Looked up beforehand so that a template without this function costs no extra begin and end;
    // the other two passes are framed either way.
    if (scene_template && scene_template->table && scene_template->table->get("on_render_foreground").is_function()) {
        canvas->set_camera(ui_camera);
        canvas->begin();
        call_template("on_render_foreground", t, updates_blocked);
        end_pass();
    }

    canvas->set_camera(camera);
    if (immediate) {
        immediate->set_constant_buffer_1(&sun_camera.shader_block);
        immediate->set_constant_buffer_2(&shader_params);
    }
    canvas->begin();
    call_template("on_render", t, updates_blocked);
    end_pass();

    canvas->set_camera(ui_camera);
    canvas->begin();
    call_template("on_render_overlay", t, updates_blocked);
    if (params.tooltips && lua && table)
        lua->get_global("ui_tooltip_render").call(table->borrow());
    end_pass();
}

void Scene::render_transition() {
    if (is_server_program())
        return;
    // A zero length means no transition runs: nothing to fade.
    if (!canvas || transition_length == 0)
        return;
    // The black is the reverse of the scene's fade: entering starts at alpha 1 and leaving at 0.
    // Halfway through either one it is 0.25.
    const float x = static_cast<float>(transition) / static_cast<float>(transition_length);
    const float f = transition > 0 ? 1.0f - x : -x;
    const float alpha = f * f;

    canvas->set_camera(ui_camera);
    canvas->begin();
    const float blend_alpha = canvas->top_blend_alpha();
    const OrvMath::Vector2 align = canvas->top_draw_align();
    if (OrvRenderer::IntermediateRendererConnector* immediate = canvas->get_immediate()) {
        immediate->set_texture(nullptr);
        immediate->set_color(0.0f, 0.0f, 0.0f, blend_alpha * alpha);
        OrvRenderer::QuadRecord quad;
        // The quad is shifted by the canvas's drawing alignment. An alignment of 0.5 on a 1920
        // wide canvas gives x = -960.
        quad.x = -align.x * canvas_width;
        quad.y = -align.y * canvas_height;
        quad.width = canvas_width;
        quad.height = canvas_height;
        immediate->draw_rect(&quad);
    }
    end_pass();
}

// ---- render calls --------------------------------------------------------------

RenderSubsystemState* Scene::select_render_state() {
    render_state = get_subsystem_state(name_hash("__render"));
    return dynamic_cast<RenderSubsystemState*>(render_state);
}

void Scene::render_content() {
    RenderSubsystemState* state = select_render_state();
    if (!state)
        return;
    state->deferred = false;
    if (system_factory)
        system_factory->render_content_systems(states);
}

void Scene::render_content_with_postprocessing() {
    RenderSubsystemState* state = select_render_state();
    if (!state)
        return;
    state->deferred = true;
    if (system_factory)
        system_factory->render_content_systems(states);
}

void Scene::render_content_deferred(OrvLua::Object args) {
    RenderSubsystemState* state = select_render_state();
    if (!state)
        return;
    state->deferred = true;
    // The mode must be read before args is moved into render_arguments on the next line. That
    // table stays held until another deferred call replaces it or the scene is destroyed.
    state->view_mode = args.get("mode").to_int(0);
    render_arguments = std::move(args);
    if (system_factory)
        system_factory->render_content_systems(states);
}

// Frames its own pass with begin and end_pass, unlike the other render calls, which draw inside a
// pass that render has already begun. It leaves the earlier render_arguments in place.
void Scene::render_content_deferred_forced() {
    if (canvas) {
        canvas->begin();
        if (OrvRenderer::IntermediateRendererConnector* immediate = canvas->get_immediate())
            immediate->set_constant_buffer_2(&shader_params);
    }
    if (RenderSubsystemState* state = select_render_state()) {
        state->deferred = true;
        state->view_mode = 0;
        if (system_factory)
            system_factory->render_content_systems(states);
    }
    end_pass();
}

void Scene::set_render_viewport(std::int32_t width, std::int32_t height, const RenderViewport& viewport) {
    RenderSubsystemState* state = select_render_state();
    if (!state)
        return;
    const auto largest = static_cast<std::int32_t>(OrvImage::kMaxSide);
    state->width = std::clamp(width, 0, largest);
    state->height = std::clamp(height, 0, largest);
    state->viewport = viewport;
}

// Reads the state remembered by the last select_render_state, so it gives 0 until a render call or
// set_render_viewport has run.
std::uint32_t Scene::get_render_texture() const {
    const auto* state = dynamic_cast<const RenderSubsystemState*>(render_state);
    return state && state->output_texture ? state->output_texture->id : 0;
}

void Scene::clear_render_texture(bool depth_only) {
    // Looks the state up directly, so clearing works before the first render call and doesn't
    // change which state is current.
    auto* state = dynamic_cast<RenderSubsystemState*>(get_subsystem_state(name_hash("__render")));
    if (!state)
        return;
    Texture* textures[2] = {depth_only ? nullptr : state->output_texture, state->depth_texture};
    for (Texture* texture : textures)
        if (texture && texture->texture)
            texture->texture->clear();
}

SubsystemState* Scene::get_subsystem_state(std::uint32_t subsystem_id) {
    if (!system_factory)
        return nullptr;
    // A missing subsystem's position, -1, is beyond every index.
    return get_shared_at(states, static_cast<std::uint32_t>(system_factory->find_position(subsystem_id)));
}

void Scene::set_directional_light(int index, const Vector3& direction, const Vector3& colour) {
    if (index < 0 || index >= 4)
        return;
    const Vector3 d = OrvMath::normalize(direction);
    float c[3] = {colour.x, colour.y, colour.z};
    // Decided per component: (255, 128, 0) becomes (1, 0.502, 0). The small margin above 1 keeps a
    // full component with rounding error from being divided down to almost black.
    for (float& value : c)
        if (value > 1.0001f)
            value /= 255.0f;
    float* light = shader_params.light_color[index];
    light[0] = c[0];
    light[1] = c[1];
    light[2] = c[2];
    light[3] = 1.0f;
    float* dir = shader_params.light_direction[index];
    dir[0] = d.x;
    dir[1] = d.y;
    dir[2] = d.z;
    dir[3] = 1.0f;
}

// The instance list, undo, picking and the heightmap table: SceneInstances.cpp.

}  // namespace OrvEngine
