// The name table. Order is registration order and is part of the interface:
// keep each name where it is, and when its handler is built replace the null
// binder with the handler.
#include "lua/SandboxApi.h"

#include "core/InputSubscriber.h"
#include "lua/CameraFunctions.h"
#include "lua/FileFunctions.h"
#include "lua/HandleInputFunctions.h"
#include "lua/InstanceFunctions.h"
#include "lua/InstanceMessageFunctions.h"
#include "lua/InstanceTransformFunctions.h"
#include "lua/LightPickFunctions.h"
#include "lua/MediaFunctions.h"
#include "lua/PathMatrixFunctions.h"
#include "lua/RenderFunctions.h"
#include "lua/SceneFunctions.h"
#include "lua/ScriptContext.h"

#include "object/Hash.h"
#include "resource/ResourceFactory.h"

#include "OrvFS/FileSystemInterface.h"

namespace OrvEngine::SandboxApi {
namespace {

// Turns a script function known at compile time into a binder with the one signature that
// Entry::bind has. Since Function is a template argument, each on_script<&Script::x> is a plain
// function of its own, so handlers with quite different parameters and results can sit side by
// side in kEntries. Sandbox::register_api later calls the binder with the target Lua table, the
// row's name and the sandbox's context. The on_* templates below differ in the object they give
// the closure and in whether they may leave the name unbound.
template <auto Function>
void on_script(OrvLua::Object& table, const char* name, ScriptContext& script) {
    // The closure works on the address of the context, not on a copy, so the context has to stay
    // in place for as long as scripts can call the name. Sandbox keeps it as a direct member and
    // cannot be copied, which keeps that address fixed. No engine part is tested here: the name
    // exists even when a part the handler needs is absent, so it is the handler that has to cope
    // with a null system.
    table.bind<Function>(name, &script);
}

// The sandbox's own key table.
template <auto Function>
void on_input(OrvLua::Object& table, const char* name, ScriptContext& script) {
    // Sandbox::start sets script.input to the sandbox itself before register_api can run, so in a
    // sandbox the name is bound. A context without an input table leaves the name out, because
    // Function is a member of InputSubscriber and needs an object to run on. Only
    // is_global_input_down takes this path; its pressed and released counterparts are script
    // functions bound through on_script.
    if (script.input)
        table.bind<Function>(name, script.input);
}

// Drawing functions act on the sandbox's media renderer; without one the name
// stays unbound rather than calling through null.
template <auto Function>
void on_media_renderer(OrvLua::Object& table, const char* name, ScriptContext& script) {
    // The test is made once, while register_api runs, and register_api does its work only once. A
    // renderer that joins the record afterwards therefore does not bring these names back. The
    // renderer only decides whether to bind: the object handed to the closure is still the script
    // context, so Function must be a handler that takes a ScriptContext. script.systems itself is
    // read without a test, which holds because Sandbox's constructors fall back to the sandbox's
    // own record when given a null pointer.
    if (script.systems->media_renderer)
        table.bind<Function>(name, &script);
}

// The file-system holder that the resource factory reads through.
template <auto Function>
void on_file_system(OrvLua::Object& table, const char* name, ScriptContext& script) {
    // Two things can be absent here, the resource factory and the file system it hands out, and
    // both end as a null file_system. The factory has to be tested first, since get_file_system is
    // called through it.
    OrvFS::FileSystemInterface* file_system =
        script.systems->resource_factory ? script.systems->resource_factory->get_file_system() : nullptr;
    // Function is a member of FileSystemInterface, so the closure needs the holder itself as its
    // object, unlike the script handlers, which get the context. Without a holder the name is not
    // added, as with the media renderer. print_filesystem_memory is the one row that uses this
    // binder.
    if (file_system)
        table.bind<Function>(name, file_system);
}

// For functions that need no engine state, such as hash_event_name and point_on_curve. The context
// parameter is unnamed because it is not used, but it must stay: without it the binder's type
// would no longer match the other rows and it could not be stored in Entry::bind.
template <auto Function>
void on_function(OrvLua::Object& table, const char* name, ScriptContext&) {
    // No object is passed to bind, so the parameters of Function are filled from the script's
    // arguments starting with the first. A function whose first parameter is a ScriptContext
    // pointer belongs with on_script instead.
    table.bind<Function>(name);
}

// A thin wrapper that gives scripts the engine's own message_id, so a number computed in Lua
// equals the one C++ code gets from message_id for the same text. Scripts can hash a name once,
// keep the number and compare numbers afterwards. It stands above the table because the
// "hash_event_name" row takes its address as a template argument.
std::uint32_t hash_event_name(std::string& text) { return message_id(text); }

// Each row holds the table it belongs to, the name scripts see and the binder. Take the row with
// "undo": while register_api fills the Scene table it calls on_script<&Script::scene_undo>(scene,
// "undo", script), which binds the handler under that name, and scene tables then find it through
// their metatable's __index. One handler may serve two names, as scene_insert does for
// scene_insert and scene_insert_after, and one name may stand in several tables, as get_bounds
// does in Scene and Instance. The array takes its length from the rows, so adding one needs no
// count changed.
const Entry kEntries[] = {
    // "Renderer"
    {Table::renderer, "set_value", on_script<&Script::renderer_set_value>},
    // global functions
    {Table::globals, "create_path_matrix", on_script<&Script::create_path_matrix>},
    {Table::globals, "breakpoint", on_script<&Script::breakpoint>},
    {Table::globals, "scene_create", on_script<&Script::scene_create>},
    {Table::globals, "scene_query", on_script<&Script::scene_query>},
    {Table::globals, "scene_find", on_script<&Script::scene_find>},
    {Table::globals, "scene_push", on_script<&Script::scene_push>},
    {Table::globals, "scene_insert", on_script<&Script::scene_insert>},
    {Table::globals, "scene_insert_after", on_script<&Script::scene_insert>},
    {Table::globals, "scene_insert_before", on_script<&Script::scene_insert_before>},
    {Table::globals, "scene_pop", on_script<&Script::scene_pop>},
    {Table::globals, "scene_get", on_script<&Script::scene_get>},
    {Table::globals, "scene_is_open", on_script<&Script::scene_is_open>},
    {Table::globals, "scene_jump", on_script<&Script::scene_jump>},
    {Table::globals, "scene_jump_back", on_script<&Script::scene_jump_back>},
    {Table::globals, "scene_leave", on_script<&Script::scene_leave>},
    {Table::globals, "scene_reopen", on_script<&Script::scene_reopen>},
    {Table::globals, "scene_update", on_script<&Script::scene_update>},
    {Table::globals, "scene_push_ctx", on_script<&Script::scene_push_ctx>},
    {Table::globals, "scene_pop_ctx", on_script<&Script::scene_pop_ctx>},
    {Table::globals, "scene_jump_ctx", on_script<&Script::scene_jump_ctx>},
    {Table::globals, "scene_reopen_ctx", on_script<&Script::scene_reopen_ctx>},
    {Table::globals, "scene_push_stack", on_script<&Script::scene_push_stack>},
    {Table::globals, "scene_pop_stack", on_script<&Script::scene_pop_stack>},
    {Table::globals, "scene_push_history", on_script<&Script::scene_push_history>},
    {Table::globals, "scene_pop_history", on_script<&Script::scene_pop_history>},
    {Table::globals, "get_current_scene", on_script<&Script::get_current_scene>},
    {Table::globals, "get_current_scene_id", on_script<&Script::get_current_scene_id>},
    {Table::globals, "get_root_scene", on_script<&Script::get_root_scene>},
    {Table::globals, "get_main_root_scene", on_script<&Script::get_root_scene>},
    {Table::globals, "get_main_top_scene", on_script<&Script::get_main_top_scene>},
    {Table::globals, "set_component_active", on_script<&Script::set_component_active>},
    {Table::globals, "quit_to_desktop", on_script<&Script::quit_to_desktop>},
    {Table::globals, "get_render_architecture", on_script<&Script::get_render_architecture>},
    {Table::globals, "set_render_architecture", on_script<&Script::set_render_architecture>},
    {Table::globals, "instance_create", on_script<&Script::instance_create>},
    {Table::globals, "instance_find", on_script<&Script::instance_find>},
    {Table::globals, "instance_destroy", on_script<&Script::instance_destroy>},
    {Table::globals, "register_object", on_script<&Script::register_object>},
    {Table::globals, "hash_event_name", on_function<&hash_event_name>},
    {Table::globals, "print_r", on_script<&Script::print_r>},
    {Table::globals, "open_game_guide_page", on_script<&Script::open_game_guide_page>},
    {Table::globals, "flush_render_queue", on_media_renderer<&Script::flush_render_queue>},
    {Table::globals, "begin_draw_later", on_media_renderer<&Script::begin_draw_later>},
    {Table::globals, "end_draw_later", on_media_renderer<&Script::end_draw_later>},
    {Table::globals, "draw_later", on_media_renderer<&Script::draw_later>},
    {Table::globals, "set_scissor_rect", on_media_renderer<&Script::set_scissor_rect>},
    {Table::globals, "set_video_fade_out", on_media_renderer<&Script::set_video_fade_out>},
    {Table::globals, "set_texture", on_media_renderer<&Script::set_texture>},
    {Table::globals, "set_texture_scale", on_media_renderer<&Script::set_texture_scale>},
    {Table::globals, "set_texture_alpha", on_media_renderer<&Script::set_texture_alpha>},
    {Table::globals, "set_draw_model", on_media_renderer<&Script::set_draw_model>},
    {Table::globals, "set_blend_color", on_media_renderer<&Script::set_blend_color>},
    {Table::globals, "set_blend_vertex", on_media_renderer<&Script::set_blend_vertex>},
    {Table::globals, "set_blend_alpha", on_media_renderer<&Script::set_blend_alpha>},
    {Table::globals, "set_alpha_solid", on_media_renderer<&Script::set_alpha_solid>},
    {Table::globals, "set_depth_offset", on_media_renderer<&Script::set_depth_offset>},
    {Table::globals, "set_draw_align", on_media_renderer<&Script::set_draw_align>},
    {Table::globals, "draw_plane", on_media_renderer<&Script::draw_plane>},
    {Table::globals, "draw_plane_outline", on_media_renderer<&Script::draw_plane_outline>},
    {Table::globals, "draw_wall", on_media_renderer<&Script::draw_wall>},
    {Table::globals, "draw_wall_fade", on_media_renderer<&Script::draw_wall_fade>},
    {Table::globals, "draw_wall_circle", on_media_renderer<&Script::draw_wall_circle>},
    {Table::globals, "draw_cube", on_media_renderer<&Script::draw_cube>},
    {Table::globals, "draw_line", on_media_renderer<&Script::draw_line>},
    {Table::globals, "draw_line_flat", on_media_renderer<&Script::draw_line_flat>},
    {Table::globals, "draw_line_curved_flat", on_media_renderer<&Script::draw_line_curved_flat>},
    {Table::globals, "draw_corner", on_media_renderer<&Script::draw_corner>},
    {Table::globals, "draw_circle", on_media_renderer<&Script::draw_circle>},
    {Table::globals, "draw_circle_flat", on_media_renderer<&Script::draw_circle_flat>},
    {Table::globals, "draw_grid", on_media_renderer<&Script::draw_grid>},
    {Table::globals, "draw_pie_chart", on_media_renderer<&Script::draw_pie_chart>},
    {Table::globals, "draw_rect", on_media_renderer<&Script::draw_rect>},
    {Table::globals, "draw_rect_outline", on_media_renderer<&Script::draw_rect_outline>},
    {Table::globals, "draw_rect_fade", on_media_renderer<&Script::draw_rect_fade>},
    {Table::globals, "draw_rect_outline_fade", on_media_renderer<&Script::draw_rect_outline_fade>},
    {Table::globals, "draw_rect_scrolling", on_media_renderer<&Script::draw_rect_scrolling>},
    {Table::globals, "draw_texture", on_media_renderer<&Script::draw_texture>},
    {Table::globals, "draw_tile", on_media_renderer<&Script::draw_tile>},
    {Table::globals, "draw_tile_mirrored", on_media_renderer<&Script::draw_tile_mirrored>},
    {Table::globals, "draw_tile_stretched", on_media_renderer<&Script::draw_tile_stretched>},
    {Table::globals, "draw_tile_repeat", on_media_renderer<&Script::draw_tile_repeat>},
    {Table::globals, "draw_tile_3x3", on_media_renderer<&Script::draw_tile_3x3>},
    {Table::globals, "draw_tile_3x3_repeat", on_media_renderer<&Script::draw_tile_3x3_repeat>},
    {Table::globals, "draw_tile_3x1", on_media_renderer<&Script::draw_tile_3x1>},
    {Table::globals, "draw_quad", on_script<&Script::draw_quad>},
    {Table::globals, "draw_quad_fade", on_script<&Script::draw_quad_fade>},
    {Table::globals, "draw_model", on_media_renderer<&Script::draw_model>},
    {Table::globals, "draw_text", on_media_renderer<&Script::draw_text>},
    {Table::globals, "draw_text_shaded", on_media_renderer<&Script::draw_text_shaded>},
    {Table::globals, "draw_text_area", on_media_renderer<&Script::draw_text_area>},
    {Table::globals, "draw_text_area_shaded", on_media_renderer<&Script::draw_text_area_shaded>},
    {Table::globals, "measure_text", on_media_renderer<&Script::measure_text>},
    {Table::globals, "set_text_font", on_media_renderer<&Script::set_text_font>},
    {Table::globals, "set_text_size", on_media_renderer<&Script::set_text_size>},
    {Table::globals, "set_text_align", on_media_renderer<&Script::set_text_align>},
    {Table::globals, "set_text_spacing", on_media_renderer<&Script::set_text_spacing>},
    {Table::globals, "set_text_color", on_media_renderer<&Script::set_text_color>},
    {Table::globals, "set_identity", on_media_renderer<&Script::set_identity>},
    {Table::globals, "add_translation", on_media_renderer<&Script::add_translation>},
    {Table::globals, "add_rotation_x", on_media_renderer<&Script::add_rotation_x>},
    {Table::globals, "add_rotation_y", on_media_renderer<&Script::add_rotation_y>},
    {Table::globals, "add_rotation_z", on_media_renderer<&Script::add_rotation_z>},
    {Table::globals, "add_rotation_normal", on_media_renderer<&Script::add_rotation_normal>},
    {Table::globals, "add_rotation_towards_viewport", on_media_renderer<&Script::add_rotation_towards_viewport>},
    {Table::globals, "add_rotation_from", on_script<&Script::add_rotation_from>},
    {Table::globals, "add_transformation_from", on_script<&Script::add_transformation_from>},
    {Table::globals, "add_scaling", on_media_renderer<&Script::add_scaling>},
    {Table::globals, "push", on_media_renderer<&Script::push>},
    {Table::globals, "push_scaled_canvas", on_media_renderer<&Script::push_scaled_canvas>},
    {Table::globals, "pop", on_media_renderer<&Script::pop>},
    {Table::globals, "hide_canvas_elements", on_media_renderer<&Script::hide_canvas_elements>},
    {Table::globals, "is_canvas_hidden", on_media_renderer<&Script::is_canvas_hidden>},
    {Table::globals, "set_canvas_scale", on_media_renderer<&Script::set_canvas_scale>},
    {Table::globals, "set_text_scale", on_media_renderer<&Script::set_text_scale>},
    {Table::globals, "get_canvas_ratio", on_media_renderer<&Script::get_canvas_ratio>},
    {Table::globals, "get_canvas_scale", on_media_renderer<&Script::get_canvas_scale>},
    {Table::globals, "get_absolute_position", on_media_renderer<&Script::get_absolute_position>},
    {Table::globals, "get_relative_position", on_media_renderer<&Script::get_relative_position>},
    {Table::globals, "get_viewport_position", on_media_renderer<&Script::get_viewport_position>},
    {Table::globals, "is_mouse_inside", on_media_renderer<&Script::is_mouse_inside>},
    {Table::globals, "is_mouse_inside_with_align", on_media_renderer<&Script::is_mouse_inside_with_align>},
    {Table::globals, "is_touching", on_media_renderer<&Script::is_touching>},
    {Table::globals, "prevent_further_interaction", on_media_renderer<&Script::prevent_further_interaction>},
    {Table::globals, "load_texture", on_script<&Script::load_texture>},
    {Table::globals, "load_resource", on_script<&Script::load_texture>},
    {Table::globals, "resource_exists", on_script<&Script::resource_exists>},
    {Table::globals, "resource_free", on_script<&Script::resource_free>},
    {Table::globals, "save_table_to_appdata", on_script<&Script::save_table_to_appdata>},
    {Table::globals, "load_table_from_appdata", on_script<&Script::load_table_from_appdata>},
    {Table::globals, "has_appdata", on_script<&Script::has_appdata>},
    {Table::globals, "save_table_to_config", on_script<&Script::save_table_to_config>},
    {Table::globals, "load_table_from_config", on_script<&Script::load_table_from_config>},
    {Table::globals, "has_config", on_script<&Script::has_config>},
    {Table::globals, "save_table_to_package", on_script<&Script::save_table_to_package>},
    {Table::globals, "load_table_from_file", on_script<&Script::load_table_from_file>},
    {Table::globals, "load_string_from_file", on_script<&Script::load_string_from_file>},
    {Table::globals, "print_filesystem_memory", on_file_system<&OrvFS::FileSystemInterface::print_memory_footprint>},
    {Table::globals, "find_files", on_script<&Script::find_files>},
    {Table::globals, "point_on_curve", on_function<&Script::point_on_curve>},
    {Table::globals, "send_service_request", on_script<&Script::send_service_request>},
    {Table::globals, "kill_all_sounds", on_script<&Script::kill_all_sounds>},
    {Table::globals, "load_sound", on_script<&Script::load_sound>},
    {Table::globals, "kill_all_particles", on_script<&Script::kill_all_particles>},
    {Table::globals, "is_input_down", on_script<&Script::is_input_down>},
    {Table::globals, "is_input_pressed", on_script<&Script::is_input_pressed>},
    {Table::globals, "is_input_released", on_script<&Script::is_input_released>},
    {Table::globals, "is_global_input_down", on_input<&InputSubscriber::is_key_down>},
    {Table::globals, "is_global_input_pressed", on_script<&Script::is_global_input_pressed>},
    {Table::globals, "is_global_input_released", on_script<&Script::is_global_input_released>},
    {Table::globals, "get_input_string", on_script<&Script::get_input_string>},
    {Table::globals, "set_input_string", on_script<&Script::set_input_string>},
    {Table::globals, "set_world_speed", on_script<&Script::set_world_speed>},
    // metatable of light userdata (component handles)
    {Table::light_userdata, "__index", on_script<&Script::component_index>},
    {Table::light_userdata, "__newindex", on_script<&Script::component_newindex>},
    // "Scene"
    {Table::scene, "get_template", on_script<&Script::scene_get_template>},
    {Table::scene, "serialize", on_script<&Script::scene_serialize>},
    {Table::scene, "deserialize", on_script<&Script::scene_deserialize>},
    {Table::scene, "undo", on_script<&Script::scene_undo>},
    {Table::scene, "reset_undo", on_script<&Script::scene_reset_undo>},
    {Table::scene, "instance_create", on_script<&Script::scene_instance_create>},
    {Table::scene, "instance_copy", on_script<&Script::scene_instance_copy>},
    {Table::scene, "clear_instances", on_script<&Script::scene_clear_instances>},
    {Table::scene, "remove_instances_of_type", on_script<&Script::scene_remove_instances_of_type>},
    {Table::scene, "for_each_instance", on_script<&Script::scene_for_each_instance>},
    {Table::scene, "for_each_instance_by_type", on_script<&Script::scene_for_each_instance_by_type>},
    {Table::scene, "for_each_instance_with_component", on_script<&Script::scene_for_each_instance_with_component>},
    {Table::scene, "instance_count", on_script<&Script::scene_instance_count>},
    {Table::scene, "instance_find", on_script<&Script::scene_instance_find>},
    {Table::scene, "instance_exists", on_script<&Script::scene_instance_exists>},
    {Table::scene, "component_count", on_script<&Script::scene_component_count>},
    {Table::scene, "render_heightmap", on_script<&Script::scene_render_heightmap>},
    {Table::scene, "update_ground_effects", on_script<&Script::scene_update_ground_effects>},
    {Table::scene, "add_impact_effect", on_script<&Script::scene_add_impact_effect>},
    {Table::scene, "render_ground_effects", on_script<&Script::scene_render_ground_effects>},
    {Table::scene, "render_content", on_script<&Script::scene_render_content>},
    {Table::scene, "render_content_with_postprocessing", on_script<&Script::scene_render_content_with_postprocessing>},
    {Table::scene, "render_content_deferred", on_script<&Script::scene_render_content_deferred>},
    {Table::scene, "render_content_deferred_forced", on_script<&Script::scene_render_content_deferred_forced>},
    {Table::scene, "render_overlay_content", on_script<&Script::scene_render_overlay_content>},
    {Table::scene, "force_update_instances", on_script<&Script::scene_force_update_instances>},
    {Table::scene, "get_render_texture", on_script<&Script::scene_get_render_texture>},
    {Table::scene, "get_ground_effect_texture", on_script<&Script::scene_get_ground_effect_texture>},
    {Table::scene, "clear_render_texture", on_script<&Script::scene_clear_render_texture>},
    {Table::scene, "set_render_viewport", on_script<&Script::scene_set_render_viewport>},
    {Table::scene, "is_input_down", on_script<&Script::scene_is_input_down>},
    {Table::scene, "is_input_pressed", on_script<&Script::scene_is_input_pressed>},
    {Table::scene, "is_input_released", on_script<&Script::scene_is_input_released>},
    {Table::scene, "get_input_string", on_script<&Script::scene_get_input_string>},
    {Table::scene, "set_input_string", on_script<&Script::scene_set_input_string>},
    {Table::scene, "has_input", on_script<&Script::scene_has_input>},
    {Table::scene, "has_focus", on_script<&Script::scene_has_focus>},
    {Table::scene, "set_camera_from", on_script<&Script::scene_set_camera_from>},
    {Table::scene, "set_camera_position", on_script<&Script::scene_set_camera_position>},
    {Table::scene, "set_camera_look_at", on_script<&Script::scene_set_camera_look_at>},
    {Table::scene, "set_camera_orientation", on_script<&Script::scene_set_camera_orientation>},
    {Table::scene, "set_camera_up", on_script<&Script::scene_set_camera_up>},
    {Table::scene, "set_camera_roll", on_script<&Script::scene_set_camera_roll>},
    {Table::scene, "set_camera_rotation_around_y", on_script<&Script::scene_set_camera_rotation_around_y>},
    {Table::scene, "get_camera_rotation_around_y", on_script<&Script::scene_get_camera_rotation_around_y>},
    {Table::scene, "get_camera_rotated_orientation", on_script<&Script::scene_get_camera_rotated_orientation>},
    {Table::scene, "transform_with_camera_rotation", on_script<&Script::scene_transform_with_camera_rotation>},
    {Table::scene, "set_camera_fov", on_script<&Script::scene_set_camera_fov>},
    {Table::scene, "set_camera_cinematic", on_script<&Script::scene_set_camera_cinematic>},
    {Table::scene, "set_camera_zoom", on_script<&Script::scene_set_camera_zoom>},
    {Table::scene, "add_camera_zoom", on_script<&Script::scene_add_camera_zoom>},
    {Table::scene, "get_camera_zoom", on_script<&Script::scene_get_camera_zoom>},
    {Table::scene, "set_camera_zoom_limits", on_script<&Script::scene_set_camera_zoom_limits>},
    {Table::scene, "set_camera_range", on_script<&Script::scene_set_camera_range>},
    {Table::scene, "set_update_skip", on_script<&Script::scene_set_update_skip>},
    {Table::scene, "shake_camera", on_script<&Script::scene_shake_camera>},
    {Table::scene, "project_camera", on_script<&Script::scene_project_camera>},
    {Table::scene, "unproject_camera", on_script<&Script::scene_unproject_camera>},
    {Table::scene, "get_overlay_position", on_script<&Script::scene_get_overlay_position>},
    {Table::scene, "set_camera_projection_hud", on_script<&Script::scene_set_camera_projection_hud>},
    {Table::scene, "set_camera_projection_world", on_script<&Script::scene_set_camera_projection_world>},
    {Table::scene, "watch_camera", on_script<&Script::scene_watch_camera>},
    {Table::scene, "watch_orientation", on_script<&Script::scene_watch_orientation>},
    {Table::scene, "watch2_camera", on_script<&Script::scene_watch2_camera>},
    {Table::scene, "watch_cinematic_camera", on_script<&Script::scene_watch_cinematic_camera>},
    {Table::scene, "move_camera", on_script<&Script::scene_move_camera>},
    {Table::scene, "add_camera_motion", on_script<&Script::scene_add_camera_motion>},
    {Table::scene, "add_camera_hover_motion", on_script<&Script::scene_add_camera_hover_motion>},
    {Table::scene, "add_camera_orientation", on_script<&Script::scene_add_camera_orientation>},
    {Table::scene, "get_camera_watch_position", on_script<&Script::scene_get_camera_watch_position>},
    {Table::scene, "get_camera_position", on_script<&Script::scene_get_camera_position>},
    {Table::scene, "get_camera_orientation", on_script<&Script::scene_get_camera_orientation>},
    {Table::scene, "get_sun_position", on_script<&Script::scene_get_sun_position>},
    {Table::scene, "get_sun_orientation", on_script<&Script::scene_get_sun_orientation>},
    {Table::scene, "get_sun_projection", on_script<&Script::scene_get_sun_projection>},
    {Table::scene, "set_sun_position", on_script<&Script::scene_set_sun_position>},
    {Table::scene, "set_sun_look_at", on_script<&Script::scene_set_sun_look_at>},
    {Table::scene, "set_sun_orientation", on_script<&Script::scene_set_sun_orientation>},
    {Table::scene, "set_sun_projection", on_script<&Script::scene_set_sun_projection>},
    {Table::scene, "set_directional_light", on_script<&Script::scene_set_directional_light>},
    {Table::scene, "get_directional_lights", on_script<&Script::scene_get_directional_lights>},
    {Table::scene, "set_shader_params", on_script<&Script::scene_set_shader_params>},
    {Table::scene, "get_shader_params", on_script<&Script::scene_get_shader_params>},
    {Table::scene, "get_interact_position", on_script<&Script::scene_get_interact_position>},
    {Table::scene, "get_interact_object", on_script<&Script::scene_get_interact_object>},
    {Table::scene, "get_heightmap_height", on_script<&Script::scene_get_heightmap_height>},
    {Table::scene, "get_heightmap_normal", on_script<&Script::scene_get_heightmap_normal>},
    {Table::scene, "get_heightmap_y", on_script<&Script::scene_get_heightmap_y>},
    {Table::scene, "set_heightmap_from_objects", on_script<&Script::scene_set_heightmap_from_objects>},
    {Table::scene, "raise_heightmap_y", on_script<&Script::scene_raise_heightmap_y>},
    {Table::scene, "set_blocking_instance", on_script<&Script::scene_set_blocking_instance>},
    {Table::scene, "get_blocking_instance", on_script<&Script::scene_get_blocking_instance>},
    {Table::scene, "pick_on", on_script<&Script::scene_pick_on>},
    {Table::scene, "pick_on_plane", on_script<&Script::scene_pick_on_plane>},
    {Table::scene, "pick", on_script<&Script::scene_pick>},
    {Table::scene, "get_bounds", on_script<&Script::scene_get_bounds>},
    {Table::scene, "set_blocking_resource_loading", on_script<&Script::scene_set_blocking_resource_loading>},
    {Table::scene, "get_fog_texture", on_script<&Script::scene_get_fog_texture>},
    {Table::scene, "remove_fog", on_script<&Script::scene_remove_fog>},
    {Table::scene, "restore_fog", on_script<&Script::scene_restore_fog>},
    {Table::scene, "get_fog_values", on_script<&Script::scene_get_fog_values>},
    // "Instance"
    {Table::instance, "get_global_uid", on_script<&Script::instance_get_global_uid>},
    {Table::instance, "get_template", on_script<&Script::instance_get_template>},
    {Table::instance, "serialize", on_script<&Script::instance_serialize>},
    {Table::instance, "deserialize", on_script<&Script::instance_deserialize>},
    {Table::instance, "move", on_script<&Script::instance_move>},
    {Table::instance, "get_position", on_script<&Script::instance_get_position>},
    {Table::instance, "get_velocity", on_script<&Script::instance_get_velocity>},
    {Table::instance, "get_normal", on_script<&Script::instance_get_normal>},
    {Table::instance, "get_transform_normal", on_script<&Script::instance_get_transform_normal>},
    {Table::instance, "get_local_position", on_script<&Script::instance_get_local_position>},
    {Table::instance, "get_local_angle", on_script<&Script::instance_get_local_angle>},
    {Table::instance, "get_look_position", on_script<&Script::instance_get_look_position>},
    {Table::instance, "get_local_scale", on_script<&Script::instance_get_local_scale>},
    {Table::instance, "get_local_uniform_scale", on_script<&Script::instance_get_local_uniform_scale>},
    {Table::instance, "get_joint_position", on_script<&Script::instance_get_joint_position>},
    {Table::instance, "get_joint_normal", on_script<&Script::instance_get_joint_normal>},
    {Table::instance, "get_joint_normal_to", on_script<&Script::instance_get_joint_normal_to>},
    {Table::instance, "set_socket_angle_speed", on_script<&Script::instance_set_socket_angle_speed>},
    {Table::instance, "set_socket_angle_offset", on_script<&Script::instance_set_socket_angle_offset>},
    {Table::instance, "set_position", on_script<&Script::instance_set_position>},
    {Table::instance, "set_velocity", on_script<&Script::instance_set_velocity>},
    {Table::instance, "set_velocity_towards", on_script<&Script::instance_set_velocity_towards>},
    {Table::instance, "slide_to", on_script<&Script::instance_slide_to>},
    {Table::instance, "set_uniform_scale", on_script<&Script::instance_set_uniform_scale>},
    {Table::instance, "set_angle_by_position", on_script<&Script::instance_set_angle_by_position>},
    {Table::instance, "add_impulse", on_script<&Script::instance_add_impulse>},
    {Table::instance, "add_angular_impulse", on_script<&Script::instance_add_angular_impulse>},
    {Table::instance, "add_impulse_by_trajectory", on_script<&Script::instance_add_impulse_by_trajectory>},
    {Table::instance, "get_mount_target", on_script<&Script::instance_get_mount_target>},
    {Table::instance, "get_object_name", on_script<&Script::instance_get_object_name>},
    {Table::instance, "add_component", on_script<&Script::instance_add_component>},
    {Table::instance, "add_weak_component", on_script<&Script::instance_add_weak_component>},
    {Table::instance, "find_component", on_script<&Script::instance_find_component>},
    {Table::instance, "remove_components", on_script<&Script::instance_remove_components>},
    {Table::instance, "remove_components_from_relatives",
     on_script<&Script::instance_remove_components_from_relatives>},
    {Table::instance, "queue_order", on_script<&Script::instance_queue_order>},
    {Table::instance, "intersect", on_script<&Script::instance_intersect>},
    {Table::instance, "get_bounds", on_script<&Script::instance_get_bounds>},
    {Table::instance, "network_relay", on_script<&Script::instance_network_relay>},
    {Table::instance, "post", on_script<&Script::instance_post>},
    {Table::instance, "post_to_relatives", on_script<&Script::instance_post_to_relatives>},
    {Table::instance, "get_child_objects", on_script<&Script::instance_get_child_objects>},
};

}  // namespace

// A view of the static array, not a copy: it costs nothing to return and stays valid for the whole
// run. register_api walks it five times, once for each Table value, and picks the matching rows on
// each pass. So the order of rows within one table decides their registration order, while the
// order of the tables among themselves is set by register_api and not by the grouping here.
std::span<const Entry> entries() { return kEntries; }

// Gives the prefix under which still_to_come lists a row. The names for the renderer, scene and
// instance tables repeat the literals that register_api uses when it publishes those tables as
// globals. The two places are not linked in code, so renaming a table means changing both, or the
// listed names would no longer match what scripts write.
const char* table_name(Table table) {
    // There is no default branch on purpose of the check it allows: compilers that warn about
    // unhandled enumerators can then point here when Table gains a value. A new value also needs
    // its own bind_all pass in register_api, because rows of a table that no pass asks for are
    // never bound.
    switch (table) {
        case Table::renderer:
            return "Renderer";
        // Global functions are called without a prefix, so the name is empty. still_to_come relies
        // on this and tests for the empty string to leave out the dot.
        case Table::globals:
            return "";
        // Only a label for listings. register_api does not publish this table as a global: it
        // hands it to set_light_userdata_metatable, so scripts reach its two entries by indexing a
        // component handle and by assigning to a field of one, not through a table of this name.
        case Table::light_userdata:
            return "__light_userdata";
        // The functions live in the table that scripts see as the global Scene, and the scene
        // metatable's __index points at that same table. A listed name such as Scene.undo
        // therefore stands for both the plain call Scene.undo(scene) and the method call
        // scene:undo().
        case Table::scene:
            return "Scene";
        // Unlike scenes, an instance may look further than this table: with an object factory,
        // register_api uses the function from instance_index as __index when it gets one, and
        // falls back to the plain table otherwise. The rows listed under this name are just those
        // kept in the table itself.
        case Table::instance:
            return "Instance";
    }
    // Reached only by a value outside the enumerators above, for example one made by a cast. It
    // keeps every path returning a valid string, so a caller can build a std::string from the
    // result without testing for null. Such a row would be listed like a global function, with no
    // prefix.
    return "";
}

// Lists the names whose place in the table is reserved by a null binder, written the way a script
// would address them. It reads only the static table, so it needs no sandbox and no Lua state and
// can be called at any time. As the table stands each row has a binder, and the result is an empty
// list.
std::vector<std::string> still_to_come() {
    std::vector<std::string> names;
    // Names come out in table order, which is also the order of registration within each table.
    // Nothing is sorted or merged, so a name reserved in two tables appears twice, told apart by
    // its prefix.
    for (const Entry& entry : kEntries) {
        // The same test that register_api makes before it calls a binder, so the rows listed here
        // are exactly those it passes over for having none. A row whose binder declines at run
        // time is not listed: draw_line has a binder and is skipped here even in a program without
        // a media renderer, where the name stays unbound.
        if (entry.bind)
            continue;
        // Copied into a std::string because table_name returns a C string, and the next step needs
        // both the empty test and joining with +.
        std::string prefix = table_name(entry.table);
        // A null row for undo in the scene table gives "Scene.undo", one for draw_line among the
        // globals gives plain "draw_line", and one for __index of light userdata gives
        // "__light_userdata.__index". Without the empty test a global would come out with a
        // leading dot, as ".draw_line".
        names.push_back(prefix.empty() ? std::string(entry.name) : prefix + "." + entry.name);
    }
    // The strings are the caller's own copies, so the list can be changed or kept without touching
    // the table. An empty list means that no row is waiting for its handler.
    return names;
}

}  // namespace OrvEngine::SandboxApi
