// The name table. Order is registration order and is part of the interface:
// keep each name where it is, and when its handler is built replace the null
// binder with the handler.
#include "lua/SandboxApi.h"

#include "lua/Sandbox.h"

#include "object/Hash.h"
#include "render/MediaRenderer.h"
#include "resource/ResourceFactory.h"

#include "OrvFS/FileSystemInterface.h"

namespace OrvEngine::SandboxApi {
namespace {

template <auto Function>
void on_sandbox(OrvLua::Object& table, const char* name, Sandbox& sandbox) {
    table.bind(name, Function, &sandbox);
}

// Drawing functions act on the sandbox's media renderer; without one the name
// stays unbound rather than calling through null.
template <auto Function>
[[maybe_unused]] void on_media_renderer(OrvLua::Object& table, const char* name, Sandbox& sandbox) {
    if (sandbox.media_renderer)
        table.bind(name, Function, sandbox.media_renderer);
}

// The file-system holder that the resource factory reads through.
template <auto Function>
void on_file_system(OrvLua::Object& table, const char* name, Sandbox& sandbox) {
    OrvFS::FileSystemInterface* file_system =
        sandbox.resource_factory ? sandbox.resource_factory->get_file_system() : nullptr;
    if (file_system)
        table.bind(name, Function, file_system);
}

template <auto Function>
void on_function(OrvLua::Object& table, const char* name, Sandbox&) {
    table.bind(name, Function);
}

std::uint32_t hash_event_name(std::string& text) { return message_id(text); }

const Entry kEntries[] = {
    // "Renderer"
    {Table::renderer, "set_value", nullptr},
    // global functions
    {Table::globals, "create_path_matrix", nullptr},
    {Table::globals, "breakpoint", on_sandbox<&Sandbox::breakpoint>},
    {Table::globals, "scene_create", nullptr},
    {Table::globals, "scene_query", nullptr},
    {Table::globals, "scene_find", nullptr},
    {Table::globals, "scene_push", nullptr},
    {Table::globals, "scene_insert", nullptr},
    {Table::globals, "scene_insert_after", nullptr},
    {Table::globals, "scene_insert_before", nullptr},
    {Table::globals, "scene_pop", nullptr},
    {Table::globals, "scene_get", nullptr},
    {Table::globals, "scene_is_open", nullptr},
    {Table::globals, "scene_jump", nullptr},
    {Table::globals, "scene_jump_back", nullptr},
    {Table::globals, "scene_leave", nullptr},
    {Table::globals, "scene_reopen", nullptr},
    {Table::globals, "scene_update", nullptr},
    {Table::globals, "scene_push_ctx", nullptr},
    {Table::globals, "scene_pop_ctx", nullptr},
    {Table::globals, "scene_jump_ctx", nullptr},
    {Table::globals, "scene_reopen_ctx", nullptr},
    {Table::globals, "scene_push_stack", nullptr},
    {Table::globals, "scene_pop_stack", nullptr},
    {Table::globals, "scene_push_history", nullptr},
    {Table::globals, "scene_pop_history", nullptr},
    {Table::globals, "get_current_scene", nullptr},
    {Table::globals, "get_current_scene_id", nullptr},
    {Table::globals, "get_root_scene", nullptr},
    {Table::globals, "get_main_root_scene", nullptr},
    {Table::globals, "get_main_top_scene", nullptr},
    {Table::globals, "set_component_active", nullptr},
    {Table::globals, "quit_to_desktop", on_sandbox<&Sandbox::quit_to_desktop>},
    {Table::globals, "get_render_architecture", nullptr},
    {Table::globals, "set_render_architecture", nullptr},
    {Table::globals, "instance_create", nullptr},
    {Table::globals, "instance_find", nullptr},
    {Table::globals, "instance_destroy", nullptr},
    {Table::globals, "register_object", nullptr},
    {Table::globals, "hash_event_name", on_function<&hash_event_name>},
    {Table::globals, "print_r", nullptr},
    {Table::globals, "open_game_guide_page", nullptr},
    {Table::globals, "flush_render_queue", nullptr},
    {Table::globals, "begin_draw_later", nullptr},
    {Table::globals, "end_draw_later", nullptr},
    {Table::globals, "draw_later", nullptr},
    {Table::globals, "set_scissor_rect", nullptr},
    {Table::globals, "set_video_fade_out", nullptr},
    {Table::globals, "set_texture", nullptr},
    {Table::globals, "set_texture_scale", nullptr},
    {Table::globals, "set_texture_alpha", nullptr},
    {Table::globals, "set_draw_model", nullptr},
    {Table::globals, "set_blend_color", nullptr},
    {Table::globals, "set_blend_vertex", nullptr},
    {Table::globals, "set_blend_alpha", nullptr},
    {Table::globals, "set_alpha_solid", nullptr},
    {Table::globals, "set_depth_offset", nullptr},
    {Table::globals, "set_draw_align", nullptr},
    {Table::globals, "draw_plane", nullptr},
    {Table::globals, "draw_plane_outline", nullptr},
    {Table::globals, "draw_wall", nullptr},
    {Table::globals, "draw_wall_fade", nullptr},
    {Table::globals, "draw_wall_circle", nullptr},
    {Table::globals, "draw_cube", nullptr},
    {Table::globals, "draw_line", nullptr},
    {Table::globals, "draw_line_flat", nullptr},
    {Table::globals, "draw_line_curved_flat", nullptr},
    {Table::globals, "draw_corner", nullptr},
    {Table::globals, "draw_circle", nullptr},
    {Table::globals, "draw_circle_flat", nullptr},
    {Table::globals, "draw_grid", nullptr},
    {Table::globals, "draw_pie_chart", nullptr},
    {Table::globals, "draw_rect", nullptr},
    {Table::globals, "draw_rect_outline", nullptr},
    {Table::globals, "draw_rect_fade", nullptr},
    {Table::globals, "draw_rect_outline_fade", nullptr},
    {Table::globals, "draw_rect_scrolling", nullptr},
    {Table::globals, "draw_texture", nullptr},
    {Table::globals, "draw_tile", nullptr},
    {Table::globals, "draw_tile_mirrored", nullptr},
    {Table::globals, "draw_tile_stretched", nullptr},
    {Table::globals, "draw_tile_repeat", nullptr},
    {Table::globals, "draw_tile_3x3", nullptr},
    {Table::globals, "draw_tile_3x3_repeat", nullptr},
    {Table::globals, "draw_tile_3x1", nullptr},
    {Table::globals, "draw_quad", nullptr},
    {Table::globals, "draw_quad_fade", nullptr},
    {Table::globals, "draw_model", nullptr},
    {Table::globals, "draw_text", nullptr},
    {Table::globals, "draw_text_shaded", nullptr},
    {Table::globals, "draw_text_area", nullptr},
    {Table::globals, "draw_text_area_shaded", nullptr},
    {Table::globals, "measure_text", nullptr},
    {Table::globals, "set_text_font", nullptr},
    {Table::globals, "set_text_size", nullptr},
    {Table::globals, "set_text_align", nullptr},
    {Table::globals, "set_text_spacing", nullptr},
    {Table::globals, "set_text_color", nullptr},
    {Table::globals, "set_identity", nullptr},
    {Table::globals, "add_translation", nullptr},
    {Table::globals, "add_rotation_x", nullptr},
    {Table::globals, "add_rotation_y", nullptr},
    {Table::globals, "add_rotation_z", nullptr},
    {Table::globals, "add_rotation_normal", nullptr},
    {Table::globals, "add_rotation_towards_viewport", nullptr},
    {Table::globals, "add_rotation_from", nullptr},
    {Table::globals, "add_transformation_from", nullptr},
    {Table::globals, "add_scaling", nullptr},
    {Table::globals, "push", nullptr},
    {Table::globals, "push_scaled_canvas", nullptr},
    {Table::globals, "pop", nullptr},
    {Table::globals, "hide_canvas_elements", nullptr},
    {Table::globals, "is_canvas_hidden", nullptr},
    {Table::globals, "set_canvas_scale", nullptr},
    {Table::globals, "set_text_scale", nullptr},
    {Table::globals, "get_canvas_ratio", nullptr},
    {Table::globals, "get_canvas_scale", nullptr},
    {Table::globals, "get_absolute_position", nullptr},
    {Table::globals, "get_relative_position", nullptr},
    {Table::globals, "get_viewport_position", nullptr},
    {Table::globals, "is_mouse_inside", nullptr},
    {Table::globals, "is_mouse_inside_with_align", nullptr},
    {Table::globals, "is_touching", nullptr},
    {Table::globals, "prevent_further_interaction", nullptr},
    {Table::globals, "load_texture", nullptr},
    {Table::globals, "load_resource", nullptr},
    {Table::globals, "resource_exists", nullptr},
    {Table::globals, "resource_free", nullptr},
    {Table::globals, "save_table_to_appdata", nullptr},
    {Table::globals, "load_table_from_appdata", nullptr},
    {Table::globals, "has_appdata", nullptr},
    {Table::globals, "save_table_to_config", nullptr},
    {Table::globals, "load_table_from_config", nullptr},
    {Table::globals, "has_config", nullptr},
    {Table::globals, "save_table_to_package", nullptr},
    {Table::globals, "load_table_from_file", nullptr},
    {Table::globals, "load_string_from_file", nullptr},
    {Table::globals, "print_filesystem_memory", on_file_system<&OrvFS::FileSystemInterface::print_memory_footprint>},
    {Table::globals, "find_files", nullptr},
    {Table::globals, "point_on_curve", nullptr},
    {Table::globals, "send_service_request", nullptr},
    {Table::globals, "kill_all_sounds", nullptr},
    {Table::globals, "load_sound", nullptr},
    {Table::globals, "kill_all_particles", nullptr},
    {Table::globals, "is_input_down", nullptr},
    {Table::globals, "is_input_pressed", nullptr},
    {Table::globals, "is_input_released", nullptr},
    {Table::globals, "is_global_input_down", on_sandbox<&InputSubscriber::is_key_down>},
    {Table::globals, "is_global_input_pressed", nullptr},
    {Table::globals, "is_global_input_released", nullptr},
    {Table::globals, "get_input_string", nullptr},
    {Table::globals, "set_input_string", nullptr},
    {Table::globals, "set_world_speed", nullptr},
    // metatable of light userdata (component handles)
    {Table::light_userdata, "__index", nullptr},
    {Table::light_userdata, "__newindex", nullptr},
    // "Scene"
    {Table::scene, "get_template", nullptr},
    {Table::scene, "serialize", nullptr},
    {Table::scene, "deserialize", nullptr},
    {Table::scene, "undo", nullptr},
    {Table::scene, "reset_undo", nullptr},
    {Table::scene, "instance_create", nullptr},
    {Table::scene, "instance_copy", nullptr},
    {Table::scene, "clear_instances", nullptr},
    {Table::scene, "remove_instances_of_type", nullptr},
    {Table::scene, "for_each_instance", nullptr},
    {Table::scene, "for_each_instance_by_type", nullptr},
    {Table::scene, "for_each_instance_with_component", nullptr},
    {Table::scene, "instance_count", nullptr},
    {Table::scene, "instance_find", nullptr},
    {Table::scene, "instance_exists", nullptr},
    {Table::scene, "component_count", nullptr},
    {Table::scene, "render_heightmap", nullptr},
    {Table::scene, "update_ground_effects", nullptr},
    {Table::scene, "add_impact_effect", nullptr},
    {Table::scene, "render_ground_effects", nullptr},
    {Table::scene, "render_content", nullptr},
    {Table::scene, "render_content_with_postprocessing", nullptr},
    {Table::scene, "render_content_deferred", nullptr},
    {Table::scene, "render_content_deferred_forced", nullptr},
    {Table::scene, "render_overlay_content", nullptr},
    {Table::scene, "force_update_instances", nullptr},
    {Table::scene, "get_render_texture", nullptr},
    {Table::scene, "get_ground_effect_texture", nullptr},
    {Table::scene, "clear_render_texture", nullptr},
    {Table::scene, "set_render_viewport", nullptr},
    {Table::scene, "is_input_down", nullptr},
    {Table::scene, "is_input_pressed", nullptr},
    {Table::scene, "is_input_released", nullptr},
    {Table::scene, "get_input_string", nullptr},
    {Table::scene, "set_input_string", nullptr},
    {Table::scene, "has_input", nullptr},
    {Table::scene, "has_focus", nullptr},
    {Table::scene, "set_camera_from", nullptr},
    {Table::scene, "set_camera_position", nullptr},
    {Table::scene, "set_camera_look_at", nullptr},
    {Table::scene, "set_camera_orientation", nullptr},
    {Table::scene, "set_camera_up", nullptr},
    {Table::scene, "set_camera_roll", nullptr},
    {Table::scene, "set_camera_rotation_around_y", nullptr},
    {Table::scene, "get_camera_rotation_around_y", nullptr},
    {Table::scene, "get_camera_rotated_orientation", nullptr},
    {Table::scene, "transform_with_camera_rotation", nullptr},
    {Table::scene, "set_camera_fov", nullptr},
    {Table::scene, "set_camera_cinematic", nullptr},
    {Table::scene, "set_camera_zoom", nullptr},
    {Table::scene, "add_camera_zoom", nullptr},
    {Table::scene, "get_camera_zoom", nullptr},
    {Table::scene, "set_camera_zoom_limits", nullptr},
    {Table::scene, "set_camera_range", nullptr},
    {Table::scene, "set_update_skip", nullptr},
    {Table::scene, "shake_camera", nullptr},
    {Table::scene, "project_camera", nullptr},
    {Table::scene, "unproject_camera", nullptr},
    {Table::scene, "get_overlay_position", nullptr},
    {Table::scene, "set_camera_projection_hud", nullptr},
    {Table::scene, "set_camera_projection_world", nullptr},
    {Table::scene, "watch_camera", nullptr},
    {Table::scene, "watch_orientation", nullptr},
    {Table::scene, "watch2_camera", nullptr},
    {Table::scene, "watch_cinematic_camera", nullptr},
    {Table::scene, "move_camera", nullptr},
    {Table::scene, "add_camera_motion", nullptr},
    {Table::scene, "add_camera_hover_motion", nullptr},
    {Table::scene, "add_camera_orientation", nullptr},
    {Table::scene, "get_camera_watch_position", nullptr},
    {Table::scene, "get_camera_position", nullptr},
    {Table::scene, "get_camera_orientation", nullptr},
    {Table::scene, "get_sun_position", nullptr},
    {Table::scene, "get_sun_orientation", nullptr},
    {Table::scene, "get_sun_projection", nullptr},
    {Table::scene, "set_sun_position", nullptr},
    {Table::scene, "set_sun_look_at", nullptr},
    {Table::scene, "set_sun_orientation", nullptr},
    {Table::scene, "set_sun_projection", nullptr},
    {Table::scene, "set_directional_light", nullptr},
    {Table::scene, "get_directional_lights", nullptr},
    {Table::scene, "set_shader_params", nullptr},
    {Table::scene, "get_shader_params", nullptr},
    {Table::scene, "get_interact_position", nullptr},
    {Table::scene, "get_interact_object", nullptr},
    {Table::scene, "get_heightmap_height", nullptr},
    {Table::scene, "get_heightmap_normal", nullptr},
    {Table::scene, "get_heightmap_y", nullptr},
    {Table::scene, "set_heightmap_from_objects", nullptr},
    {Table::scene, "raise_heightmap_y", nullptr},
    {Table::scene, "set_blocking_instance", nullptr},
    {Table::scene, "get_blocking_instance", nullptr},
    {Table::scene, "pick_on", nullptr},
    {Table::scene, "pick_on_plane", nullptr},
    {Table::scene, "pick", nullptr},
    {Table::scene, "get_bounds", nullptr},
    {Table::scene, "set_blocking_resource_loading", nullptr},
    {Table::scene, "get_fog_texture", nullptr},
    {Table::scene, "remove_fog", nullptr},
    {Table::scene, "restore_fog", nullptr},
    {Table::scene, "get_fog_values", nullptr},
    // "Instance"
    {Table::instance, "get_global_uid", nullptr},
    {Table::instance, "get_template", nullptr},
    {Table::instance, "serialize", nullptr},
    {Table::instance, "deserialize", nullptr},
    {Table::instance, "move", nullptr},
    {Table::instance, "get_position", nullptr},
    {Table::instance, "get_velocity", nullptr},
    {Table::instance, "get_normal", nullptr},
    {Table::instance, "get_transform_normal", nullptr},
    {Table::instance, "get_local_position", nullptr},
    {Table::instance, "get_local_angle", nullptr},
    {Table::instance, "get_look_position", nullptr},
    {Table::instance, "get_local_scale", nullptr},
    {Table::instance, "get_local_uniform_scale", nullptr},
    {Table::instance, "get_joint_position", nullptr},
    {Table::instance, "get_joint_normal", nullptr},
    {Table::instance, "get_joint_normal_to", nullptr},
    {Table::instance, "set_socket_angle_speed", nullptr},
    {Table::instance, "set_socket_angle_offset", nullptr},
    {Table::instance, "set_position", nullptr},
    {Table::instance, "set_velocity", nullptr},
    {Table::instance, "set_velocity_towards", nullptr},
    {Table::instance, "slide_to", nullptr},
    {Table::instance, "set_uniform_scale", nullptr},
    {Table::instance, "set_angle_by_position", nullptr},
    {Table::instance, "add_impulse", nullptr},
    {Table::instance, "add_angular_impulse", nullptr},
    {Table::instance, "add_impulse_by_trajectory", nullptr},
    {Table::instance, "get_mount_target", nullptr},
    {Table::instance, "get_object_name", nullptr},
    {Table::instance, "add_component", nullptr},
    {Table::instance, "add_weak_component", nullptr},
    {Table::instance, "find_component", nullptr},
    {Table::instance, "remove_components", nullptr},
    {Table::instance, "remove_components_from_relatives", nullptr},
    {Table::instance, "queue_order", nullptr},
    {Table::instance, "intersect", nullptr},
    {Table::instance, "get_bounds", nullptr},
    {Table::instance, "network_relay", nullptr},
    {Table::instance, "post", nullptr},
    {Table::instance, "post_to_relatives", nullptr},
    {Table::instance, "get_child_objects", nullptr},
};

}  // namespace

std::span<const Entry> entries() { return kEntries; }

const char* table_name(Table table) {
    switch (table) {
    case Table::renderer: return "Renderer";
    case Table::globals: return "";
    case Table::light_userdata: return "__light_userdata";
    case Table::scene: return "Scene";
    case Table::instance: return "Instance";
    }
    return "";
}

std::vector<std::string> still_to_come() {
    std::vector<std::string> names;
    for (const Entry& entry : kEntries) {
        if (entry.bind)
            continue;
        std::string prefix = table_name(entry.table);
        names.push_back(prefix.empty() ? std::string(entry.name) : prefix + "." + entry.name);
    }
    return names;
}

}  // namespace OrvEngine::SandboxApi
