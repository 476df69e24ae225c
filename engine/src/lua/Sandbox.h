// The scripting sandbox: the engine object through which the game's scripts
// reach the engine.
//
// The engine creates it last of its systems and calls register_api once:
// that builds the whole scripting interface in the Lua state from one
// declarative table (SandboxApi.cpp) — the "Renderer" table, the global
// functions, the metatable shared by light userdata (component handles), the
// "Scene" and "Instance" tables and the two metatables that make scene and
// instance tables answer method calls. Every name is a closure over a member
// of the sandbox, of the media renderer, of the file-system holder or a free
// function; both programs register the same names in the same order.
//
// Per fixed step the engine calls on_engine_step (script hook, audio
// listener, scenes, deferred destructions, the sandbox's own input). The
// handlers live in one binding file per area (SceneFunctions.cpp,
// InstanceFunctions.cpp, ...); each reads its arguments with the closure
// defaults and never raises a Lua error.
//
// All pointers are non-owning: the engine owns those systems and destroys the
// sandbox before any of them. Main thread only.
#pragma once

#include "core/EngineSystems.h"
#include "core/InputSubscriber.h"

#include "OrvLua/Object.h"
#include "OrvLua/StateInterface.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace OrvAudio {
class AudioSystemInterface;
}

namespace OrvEngine {

class MediaRenderer;
class NetworkLoopback;
class Object;
class ObjectFactory;
class ObjectSystem;
class RenderPipeline;
class Renderer;
class ResourceFactory;
class Scene;
class SceneContext;
class SceneFactory;
class SceneSystem;
class SystemFactory;

class Sandbox : public InputSubscriber {
public:
    // Copies the pointers and the object factory's Lua holder; registers
    // nothing. The sandbox's own key table is enabled at once, so the global
    // input queries answer from the first event on.
    explicit Sandbox(const EngineSystems& systems);
    ~Sandbox() override;
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Builds the scripting interface. Only the first call registers; later
    // calls change nothing and answer false.
    bool register_api();
    bool is_registered() const { return registered; }

    // Once per fixed step: the global "on_engine_step", the audio listener
    // (moved only when the main scene holds instances), the audio update, the
    // scene system's update, the deferred destructions, the sandbox's input.
    void on_engine_step();
    // The main scene's template "on_file_drop"(scene table, name); nothing
    // without a main scene or such a function.
    void on_file_drop(const char* name);
    // An instance of the template numbered template_id in the default
    // context's main scene; null when there is no main scene or nothing was made.
    Object* create_network_instance(std::uint32_t template_id, OrvLua::Object* arguments);
    // An instance of a template name, template table or saved instance table
    // in scene; null for a null scene or when nothing was made.
    Object* create_instance(Scene* scene, const OrvLua::Object& template_value, OrvLua::Object arguments);
    // A copy of the instance whose uid source holds; null when none.
    Object* copy_instance(Scene* scene, const OrvLua::Object& source, OrvLua::Object arguments);

    // --- Handlers, registered by SandboxApi.cpp under their Lua names -----
    // Missing scenes and instances give nil, no value, false or 0 and print
    // nothing; no handler raises a Lua error.
    void breakpoint() {}
    // Sets the engine's quit flag; nothing in the server.
    void quit_to_desktop();
    // A new path-matrix userdata of width x height nodes; nil and one line
    // when a side lies outside 0..2048 (PathMatrixFunctions.cpp).
    OrvLua::VarReturn create_path_matrix(int width, int height);

    // Scenes (SceneFunctions.cpp).
    OrvLua::VarReturn scene_create(std::string& name, OrvLua::Object& options);
    OrvLua::VarReturn scene_query(std::string& name, OrvLua::Object& options);
    OrvLua::VarReturn scene_find(OrvLua::Object& scene);
    bool scene_push(OrvLua::Object& scene);
    bool scene_insert(OrvLua::Object& scene, OrvLua::Object& reference);
    bool scene_insert_before(OrvLua::Object& scene, OrvLua::Object& reference);
    bool scene_pop(OrvLua::Object& scene);
    OrvLua::VarReturn scene_get(int index);
    bool scene_is_open(OrvLua::Object& scene);
    bool scene_jump(OrvLua::Object& scene, bool force);
    bool scene_jump_back();
    void scene_leave(OrvLua::Object& scene);
    void scene_reopen();
    void scene_update(OrvLua::Object& scene, std::string& subsystem);
    bool scene_push_ctx(std::string& context, OrvLua::Object& scene);
    bool scene_pop_ctx(std::string& context, OrvLua::Object& scene);
    bool scene_jump_ctx(std::string& context, OrvLua::Object& scene);
    void scene_reopen_ctx(std::string& context);
    void scene_push_stack(OrvLua::Object& scene);
    void scene_pop_stack();
    void scene_push_history(OrvLua::Object& scene);
    void scene_pop_history();
    OrvLua::VarReturn get_current_scene();
    unsigned int get_current_scene_id();
    OrvLua::VarReturn get_root_scene();
    OrvLua::VarReturn get_main_top_scene();
    OrvLua::VarReturn scene_get_template(OrvLua::Object& scene);
    bool scene_has_focus(OrvLua::Object& scene);
    void scene_set_update_skip(OrvLua::Object& scene, int count);

    // Instance creation, lookup and scene contents (InstanceFunctions.cpp).
    OrvLua::VarReturn instance_create(OrvLua::Object& template_value, OrvLua::Object& arguments);
    OrvLua::VarReturn instance_find(OrvLua::Object& key);
    bool instance_destroy(OrvLua::Object& instance);
    void register_object(std::string& name, OrvLua::Object& table);
    bool scene_serialize(OrvLua::Object& scene, OrvLua::Object& table);
    bool scene_deserialize(OrvLua::Object& scene, OrvLua::Object& table);
    void scene_undo(OrvLua::Object& scene);
    void scene_reset_undo(OrvLua::Object& scene);
    OrvLua::VarReturn scene_instance_create(OrvLua::Object& scene, OrvLua::Object& template_value,
                                            OrvLua::Object& arguments);
    OrvLua::VarReturn scene_instance_copy(OrvLua::Object& scene, OrvLua::Object& source, OrvLua::Object& arguments);
    void scene_clear_instances(OrvLua::Object& scene);
    void scene_remove_instances_of_type(OrvLua::Object& scene, OrvLua::Object& type);
    void scene_for_each_instance(OrvLua::Object& scene, OrvLua::Object& function);
    void scene_for_each_instance_by_type(OrvLua::Object& scene, OrvLua::Object& type, OrvLua::Object& function);
    void scene_for_each_instance_with_component(OrvLua::Object& scene, const char* subsystem, OrvLua::Object& function);
    int scene_instance_count(OrvLua::Object& scene, OrvLua::Object& type);
    OrvLua::VarReturn scene_instance_find(OrvLua::Object& scene, OrvLua::Object& key);
    bool scene_instance_exists(OrvLua::Object& scene, OrvLua::Object& type);
    int scene_component_count(OrvLua::Object& scene, std::string& subsystem);

    // Instance identity, components and messages (InstanceMessageFunctions.cpp).
    OrvLua::VarReturn instance_get_global_uid(OrvLua::Object& instance);
    OrvLua::VarReturn instance_get_template(OrvLua::Object& instance);
    OrvLua::VarReturn instance_serialize(OrvLua::Object& instance);
    OrvLua::VarReturn instance_deserialize(OrvLua::Object& instance, OrvLua::Object& table);
    OrvLua::VarReturn instance_move(OrvLua::Object& instance, OrvLua::Object& scene);
    OrvLua::VarReturn instance_get_mount_target(OrvLua::Object& instance);
    OrvLua::VarReturn instance_get_object_name(OrvLua::Object& instance);
    OrvLua::VarReturn instance_add_component(OrvLua::Object& instance, std::string& type, OrvLua::Object& arguments);
    OrvLua::VarReturn instance_add_weak_component(OrvLua::Object& instance, std::string& type,
                                                  OrvLua::Object& arguments);
    OrvLua::VarReturn instance_find_component(OrvLua::Object& instance, std::string& type, int unused);
    void instance_remove_components(OrvLua::Object& instance, std::string& type);
    void instance_remove_components_from_relatives(OrvLua::Object& instance, std::string& type);
    OrvLua::VarReturn instance_network_relay(OrvLua::Object& instance, OrvLua::Object& arguments);
    OrvLua::VarReturn instance_post(OrvLua::StateConnector* state);
    OrvLua::VarReturn instance_post_to_relatives(OrvLua::StateConnector* state);
    OrvLua::VarReturn instance_get_child_objects(OrvLua::Object& instance);

    // Instance transform, physics, joints and bounds (InstanceTransformFunctions.cpp).
    OrvLua::VarReturn instance_get_position(OrvLua::Object& instance);
    OrvLua::VarReturn instance_get_velocity(OrvLua::Object& instance);
    OrvLua::VarReturn instance_get_normal(OrvLua::Object& instance, float length);
    OrvLua::VarReturn instance_get_transform_normal(OrvLua::Object& instance, float length);
    OrvLua::VarReturn instance_get_local_position(OrvLua::Object& instance);
    OrvLua::VarReturn instance_get_local_angle(OrvLua::Object& instance);
    OrvLua::VarReturn instance_get_look_position(OrvLua::Object& instance, float distance);
    OrvLua::VarReturn instance_get_local_scale(OrvLua::Object& instance);
    OrvLua::VarReturn instance_get_local_uniform_scale(OrvLua::Object& instance, bool with_scale);
    OrvLua::VarReturn instance_get_joint_position(OrvLua::Object& instance, unsigned int joint);
    OrvLua::VarReturn instance_get_joint_normal(OrvLua::Object& instance, unsigned int joint, float length);
    OrvLua::VarReturn instance_get_joint_normal_to(OrvLua::Object& instance, unsigned int joint, unsigned int other,
                                                   float length);
    void instance_set_socket_angle_speed(OrvLua::Object& instance, OrvLua::Object& socket, float x, float y, float z);
    void instance_set_socket_angle_offset(OrvLua::Object& instance, OrvLua::Object& socket, float x, float y, float z,
                                          float w);
    void instance_set_position(OrvLua::Object& instance, float x, float y, float z, bool flag);
    void instance_set_velocity(OrvLua::Object& instance, float x, float y, float z);
    void instance_set_velocity_towards(OrvLua::Object& instance, OrvLua::Object& target, float speed, float height);
    void instance_slide_to(OrvLua::Object& instance, float x, float y, float z, bool flag);
    void instance_set_uniform_scale(OrvLua::Object& instance, float scale);
    void instance_set_angle_by_position(OrvLua::Object& instance, OrvLua::Object& position, float f);
    void instance_add_impulse(OrvLua::Object& instance, float x, float y, float z);
    void instance_add_angular_impulse(OrvLua::Object& instance, float x, float y, float z);
    void instance_add_impulse_by_trajectory(OrvLua::Object& instance, float f, float x, float y, float z);
    bool instance_queue_order(OrvLua::Object& instance, OrvLua::Object& order, OrvLua::Object& options);
    OrvLua::VarReturn instance_intersect(OrvLua::Object& instance, float ox, float oy, float oz, float dx, float dy,
                                         float dz);
    OrvLua::VarReturn instance_get_bounds(OrvLua::Object& instance);

    // ==== Files, component handles and input, cameras, lights and picking ====
    // FileFunctions.cpp: saved tables in "~", "config" and mounted folders,
    // file texts and listings. Names and paths from scripts pass the file
    // system's path check; saving replaces the file only once the whole text
    // is on disk.
    bool save_table_to_appdata(std::string& name, OrvLua::Object& table);
    OrvLua::VarReturn load_table_from_appdata(std::string& name);
    bool has_appdata(std::string& name);
    bool save_table_to_config(std::string& name, OrvLua::Object& table);
    OrvLua::VarReturn load_table_from_config(std::string& name);
    bool has_config(std::string& name);
    bool save_table_to_package(std::string& package, std::string& path, OrvLua::Object& table);
    OrvLua::VarReturn load_table_from_file(std::string& path);
    OrvLua::VarReturn load_string_from_file(std::string& path);
    OrvLua::Object find_files(std::string& filter);

    // HandleInputFunctions.cpp: component handles (light userdata), key and
    // text queries, and the small globals.
    OrvLua::VarReturn component_index(void* handle, OrvLua::Object& key);
    void component_newindex(void* handle, OrvLua::Object& key, OrvLua::Object& value);
    bool is_input_down(int key);
    bool is_input_pressed(int key);
    bool is_input_released(int key);
    bool is_global_input_pressed(int key);
    bool is_global_input_released(int key);
    std::string get_input_string();
    void set_input_string(std::string& text);
    bool scene_is_input_down(OrvLua::Object& scene, int key);
    bool scene_is_input_pressed(OrvLua::Object& scene, int key);
    bool scene_is_input_released(OrvLua::Object& scene, int key);
    OrvLua::VarReturn scene_get_input_string(OrvLua::Object& scene);
    void scene_set_input_string(OrvLua::Object& scene, std::string& text);
    bool scene_has_input();
    void print_r(OrvLua::Object& value);
    // x, y, z of the Catmull-Rom point between p1 and p2 (arrays {x, y, z}).
    static OrvLua::VarReturn point_on_curve(OrvLua::StateConnector* state, OrvLua::Object& p0, OrvLua::Object& p1,
                                            OrvLua::Object& p2, OrvLua::Object& p3, float t);
    void open_game_guide_page();
    OrvLua::VarReturn send_service_request(OrvLua::Object& name, OrvLua::Object& request, OrvLua::Object& callback);
    // The page open_game_guide_page shows, and how it starts the opener
    // ({"xdg-open", address}); replaceable by the program and by tests.
    std::string game_guide_address;
    std::function<int(const std::vector<std::string>& argv)> start_program;

    // CameraFunctions.cpp: the "Scene" camera, sun and projection functions.
    void scene_set_camera_from(OrvLua::Object& scene, OrvLua::Object& source);
    void scene_set_camera_position(OrvLua::Object& scene, float x, float y, float z);
    void scene_set_camera_look_at(OrvLua::Object& scene, float x, float y, float z);
    void scene_set_camera_orientation(OrvLua::Object& scene, float x, float y, float z);
    void scene_set_camera_up(OrvLua::Object& scene, float x, float y, float z);
    void scene_set_camera_roll(OrvLua::Object& scene, float angle);
    void scene_set_camera_rotation_around_y(OrvLua::Object& scene, float angle);
    float scene_get_camera_rotation_around_y(OrvLua::Object& scene);
    OrvLua::VarReturn scene_get_camera_rotated_orientation(OrvLua::Object& scene);
    OrvLua::VarReturn scene_transform_with_camera_rotation(OrvLua::Object& scene, float x, float y, float z);
    void scene_set_camera_fov(OrvLua::Object& scene, float degrees);
    void scene_set_camera_cinematic(OrvLua::Object& scene, bool on);
    void scene_set_camera_zoom(OrvLua::Object& scene, float zoom);
    void scene_add_camera_zoom(OrvLua::Object& scene, float delta);
    OrvLua::VarReturn scene_get_camera_zoom(OrvLua::Object& scene);
    void scene_set_camera_zoom_limits(OrvLua::Object& scene, float minimum, float maximum);
    void scene_set_camera_range(OrvLua::Object& scene, float near_plane, float far_plane);
    void scene_shake_camera(OrvLua::Object& scene, float amount);
    OrvLua::VarReturn scene_project_camera(OrvLua::Object& scene, float x, float y, float depth);
    OrvLua::VarReturn scene_unproject_camera(OrvLua::Object& scene, float x, float y, float z);
    OrvLua::VarReturn scene_get_overlay_position(OrvLua::Object& scene, OrvLua::Object& instance, float forward,
                                                 float side, float up);
    void scene_set_camera_projection_hud(OrvLua::Object& scene);
    void scene_set_camera_projection_world(OrvLua::Object& scene, bool perspective, float value);
    void scene_watch_camera(OrvLua::Object& scene, float x, float y, float z, float speed);
    void scene_watch_orientation(OrvLua::Object& scene, float x, float y, float z);
    void scene_watch2_camera(OrvLua::Object& scene, float x1, float y1, float z1, float x2, float y2, float z2,
                             float extra, float unused);
    void scene_watch_cinematic_camera(OrvLua::Object& scene, float ax, float ay, float az, float bx, float by, float bz,
                                      float c, float d);
    void scene_move_camera(OrvLua::Object& scene, float x, float y, float z);
    void scene_add_camera_motion(OrvLua::Object& scene, float side, float up, float forward);
    void scene_add_camera_hover_motion(OrvLua::Object& scene, float side, float up, float forward);
    void scene_add_camera_orientation(OrvLua::Object& scene, float pitch, float yaw);
    OrvLua::VarReturn scene_get_camera_watch_position(OrvLua::Object& scene, float x, float y, float z, float extra);
    OrvLua::VarReturn scene_get_camera_position(OrvLua::Object& scene);
    OrvLua::VarReturn scene_get_camera_orientation(OrvLua::Object& scene);
    OrvLua::VarReturn scene_get_sun_position(OrvLua::Object& scene);
    OrvLua::VarReturn scene_get_sun_orientation(OrvLua::Object& scene);
    OrvLua::VarReturn scene_get_sun_projection(OrvLua::Object& scene);
    void scene_set_sun_position(OrvLua::Object& scene, float x, float y, float z);
    void scene_set_sun_look_at(OrvLua::Object& scene, float x, float y, float z);
    void scene_set_sun_orientation(OrvLua::Object& scene, float x, float y, float z);
    void scene_set_sun_projection(OrvLua::Object& scene, float fov_degrees, float size);
    OrvLua::VarReturn scene_pick_on_plane(OrvLua::Object& scene, int mode, float sx, float sy);

    // LightPickFunctions.cpp: lights, shader parameters, the pointer,
    // picking, bounds and the terrain.
    void scene_set_directional_light(OrvLua::Object& scene, int index, float x, float y, float z, float r, float g,
                                     float b, float a);
    OrvLua::VarReturn scene_get_directional_lights(OrvLua::Object& scene);
    void scene_set_shader_params(OrvLua::Object& scene, OrvLua::Object& params);
    OrvLua::Object scene_get_shader_params(OrvLua::Object& scene);
    OrvLua::VarReturn scene_get_interact_position(OrvLua::Object& scene);
    OrvLua::VarReturn scene_get_interact_object(OrvLua::Object& scene);
    OrvLua::VarReturn scene_get_heightmap_height(OrvLua::Object& scene, float x, float z);
    OrvLua::VarReturn scene_get_heightmap_normal(OrvLua::Object& scene, int x, int z);
    OrvLua::VarReturn scene_get_heightmap_y(OrvLua::Object& scene, float x, float z);
    OrvLua::VarReturn scene_set_heightmap_from_objects(OrvLua::Object& scene, float center_x, float center_z,
                                                       int columns, int rows, OrvLua::Object& filter);
    void scene_raise_heightmap_y(OrvLua::Object& scene, float x, float z, float amount, float radius);
    void scene_set_blocking_instance(OrvLua::Object& scene, OrvLua::Object& instance);
    OrvLua::VarReturn scene_get_blocking_instance(OrvLua::Object& scene);
    OrvLua::VarReturn scene_pick_on(OrvLua::Object& scene, OrvLua::Object& instance);
    OrvLua::VarReturn scene_pick(OrvLua::Object& scene, OrvLua::Object& filter);
    OrvLua::VarReturn scene_get_bounds(OrvLua::Object& scene, OrvLua::Object& filter);
    void scene_set_blocking_resource_loading(OrvLua::Object& scene, bool flag);

    // RenderFunctions.cpp: resources, subsystems, world speed, the render
    // architecture, renderer values; the scene's render, terrain-effect and
    // fog functions; quads and canvas transforms from instances.
    unsigned int load_texture(std::string& key, OrvLua::Object& options);
    unsigned int load_sound(std::string& key);
    bool resource_exists(unsigned int handle);
    void resource_free(unsigned int handle);
    void kill_all_sounds();
    void kill_all_particles();
    void set_component_active(std::string& name, bool active);
    // A speed that is not a finite number is ignored.
    void set_world_speed(float speed);
    // No value while no architecture has been set.
    OrvLua::VarReturn get_render_architecture();
    bool set_render_architecture(std::string& name);
    // Exactly "vsync": the value's Lua truth (absent: on).
    void renderer_set_value(std::string& name, OrvLua::Object& value);
    void scene_render_content(OrvLua::Object& scene);
    void scene_render_content_with_postprocessing(OrvLua::Object& scene);
    void scene_render_content_deferred(OrvLua::Object& scene, OrvLua::Object& parameters);
    void scene_render_content_deferred_forced(OrvLua::Object& scene);
    void scene_render_overlay_content(OrvLua::Object& scene);
    void scene_force_update_instances(OrvLua::Object& scene);
    void scene_set_render_viewport(OrvLua::Object& scene, int width, int height, int left, int top, int viewport_width,
                                   int viewport_height);
    unsigned int scene_get_render_texture(OrvLua::Object& scene);
    void scene_clear_render_texture(OrvLua::Object& scene, bool second_only);
    void scene_render_heightmap(OrvLua::Object& scene, OrvLua::Object& cells);
    void scene_render_ground_effects(OrvLua::Object& scene);
    void scene_update_ground_effects(OrvLua::Object& scene, OrvLua::Object& cells);
    // Any argument that is not a finite number paints nothing.
    void scene_add_impact_effect(OrvLua::Object& scene, float fx, float fy, float radius, float strength);
    unsigned int scene_get_ground_effect_texture(OrvLua::Object& scene);
    unsigned int scene_get_fog_texture(OrvLua::Object& scene);
    void scene_remove_fog(OrvLua::Object& scene, int x, int y, int radius, float strength);
    void scene_restore_fog(OrvLua::Object& scene, std::string& data);
    OrvLua::VarReturn scene_get_fog_values(OrvLua::Object& scene);
    // Corners "a", "b", "c", "d" of a table (zero when missing); anything else
    // draws nothing.
    void draw_quad(OrvLua::Object& corners);
    void draw_quad_fade(OrvLua::Object& corners, float a1, float a2, float a3, float a4);
    // The instance's "get_transform" without its translation.
    void add_rotation_from(OrvLua::Object& instance);
    // "get_joint_transform"(joint) for joint > 0, else or unanswered "get_transform".
    void add_transformation_from(OrvLua::Object& instance, int joint);
    // ==== end of files, handles, input, cameras, lights and picking ========

    // --- Helpers the binding files share ---------------------------------
    // The scene an id (or a table with "id") names; null when none.
    Scene* scene_of(const OrvLua::Object& value) const;
    // The live instance a uid (or a table with "id") names; null when none.
    Object* instance_of(const OrvLua::Object& value) const;
    // The context a name names: "" is the default context; null when unknown.
    std::shared_ptr<SceneContext> context_of(const std::string& name) const;
    // Pushes the scene's / instance's table; VarReturn 0 for null.
    OrvLua::VarReturn push_scene(Scene* scene);
    OrvLua::VarReturn push_instance(Object* object);
    // Lua results pushed through the engine's holder.
    OrvLua::StateInterface* get_lua() const { return lua.get(); }
    // The scene whose callback runs: the current context's last active entry.
    Scene* current_callback_scene() const;
    // Pushes x, y, z; VarReturn 3.
    OrvLua::VarReturn push_xyz(float x, float y, float z);
    OrvLua::VarReturn push_nil_result();

    std::shared_ptr<OrvLua::StateInterface> lua;
    MediaRenderer* media_renderer = nullptr;
    RenderPipeline* render_pipeline = nullptr;
    // quit_to_desktop; empty where nothing runs a main loop.
    std::function<void()> request_quit;
    OrvAudio::AudioSystemInterface* audio = nullptr;
    ObjectSystem* object_system = nullptr;
    SceneSystem* scene_system = nullptr;
    SceneFactory* scene_factory = nullptr;
    ObjectFactory* object_factory = nullptr;
    SystemFactory* system_factory = nullptr;
    ResourceFactory* resource_factory = nullptr;
    NetworkLoopback* network_loopback = nullptr;
    std::shared_ptr<OrvLua::Object> scene_metatable;
    std::shared_ptr<OrvLua::Object> instance_metatable;

private:
    // The main scene of the default context, or null.
    Scene* main_scene() const;
    bool registered = false;
};

}  // namespace OrvEngine
