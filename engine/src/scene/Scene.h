// One scripted screen or world: a title menu, a level, a pause overlay.
//
// A scene belongs to a template (a global Lua table, see SceneFactory.h)
// whose functions it calls at fixed moments, always with the scene's own
// table as the first argument (self); a function the template does not define
// is skipped and its result reads as nil. It owns five cameras, the shader
// constant block, its terrain, the per-scene state of every component
// subsystem and the list of its instances.
//
// The scene system moves scenes onto and off stacks (SceneContext.h) and
// drives them: `update` once per fixed step with the focus and the update
// block already set, `render` once per frame in three passes — foreground
// (ui camera, only when the template has "on_render_foreground"), world
// (view camera; the sun camera's block and the scene's constants go to
// constant buffers 1 and 2), overlay (ui camera) — each framed by the media
// renderer's begin, the drawer's end and a canvas reset. The 3D world is drawn
// only when one of those callbacks calls a render call (render_content...).
//
// The focus flag is the enabled flag of the InputSubscriber base, so key
// queries made from the scene's callbacks answer false without focus.
// The server compiles the same class without drawing, resizing or text input.
// Main thread only.
#pragma once

#include "core/Camera.h"
#include "core/InputSubscriber.h"
#include "object/ObjectScene.h"
#include "object/SystemFactory.h"
#include "resource/ResourceOptions.h"
#include "scene/SceneContents.h"
#include "scene/SceneTypes.h"
#include "terrain/Heightmap.h"

#include "OrvLua/Object.h"
#include "OrvMath/Math.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace OrvLua {
class StateInterface;
}

namespace OrvEngine {

class Object;
class ObjectFactory;
class ObjectSystem;
class ResourceFactory;
class SceneCanvas;
class SceneFactory;
struct RenderSubsystemState;
struct RenderViewport;
struct SceneTemplate;

// What the factory builds a scene from (plain pointers, not owned).
struct SceneSetup {
    ResourceFactory* resource_factory = nullptr;
    SceneFactory* scene_factory = nullptr;
    SceneTemplate* scene_template = nullptr;
    std::uint32_t id = 0;
    ObjectSystem* object_system = nullptr;
    SceneCanvas* canvas = nullptr;
};

class Scene : public InputSubscriber, public ObjectScene {
public:
    // Cameras set up and updated once; one state per registered subsystem.
    // The table stays empty until set_table.
    explicit Scene(const SceneSetup& setup);
    // A scene outside any scene factory (no template, no Lua callbacks, no
    // canvas): only its table and one state per subsystem of
    // `systems` (may be null). Objects can live in it.
    Scene(SystemFactory* systems, std::uint32_t id, std::shared_ptr<OrvLua::Object> scene_table);
    ~Scene() override;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    void set_table(std::shared_ptr<OrvLua::Object> scene_table);

    // --- Lifecycle (configure by scene creation, the rest by the stacks) ---
    // Reads the creation options (block_input, only_one, push_duration, no_pop,
    // capacity), then the template's "on_created"(self, args).
    void configure(const OrvLua::Object& args);
    // "on_enter_condition"(self) as a bool (not a boolean: false); true when
    // the template has no such function.
    bool check_enter_condition();
    // Modules' and template's "on_enter"; starts the enter transition.
    void on_enter();
    // Modules' and template's "on_leave"(self, keep); ends any transition,
    // resets the time scale.
    void on_leave(bool keep);
    // Starts a leave transition of `duration` steps.
    void on_before_leave(std::int32_t duration);
    void on_after_leave();
    void on_focus();
    // Rebuilds the view projection for the new aspect, then "on_resize_window".
    void on_resize_window(int width, int height, bool flag);

    // --- Step and frame ---
    void update(StepResult& result);
    void render(const RenderParams& params);
    // The black fade over a context whose main scene is in transition.
    void render_transition();
    // 1.0 when no transition runs; entering 0 → 1, leaving 1 → 0.
    float fade_factor() const;

    // --- Render calls for scripts: nothing drawn without a "__render" state ---
    void render_content();
    void render_content_with_postprocessing();
    // Keeps args as the render arguments the draw subsystem reads.
    void render_content_deferred(OrvLua::Object args);
    void render_content_deferred_forced();
    // The target size (0: the back buffer's) and the viewport of the scene's
    // later passes.
    // A negative size counts as 0 and one above the largest texture the
    // renderer makes is cut to it (a set of targets is made at this size).
    void set_render_viewport(std::int32_t width, std::int32_t height, const RenderViewport& viewport);
    // The id of the current render state's output texture; 0 without a
    // current state or output.
    std::uint32_t get_render_texture() const;
    // Clears the "__render" state's output and depth textures, or the depth
    // texture alone; a missing one is skipped.
    void clear_render_texture(bool depth_only);
    // Cameras and every subsystem's update, without callbacks.
    void force_update_instances();
    // Every subsystem's update for this scene, in registration order.
    void update_systems();
    // The state of the first subsystem with that id; null when none.
    SubsystemState* get_subsystem_state(std::uint32_t subsystem_id) override;
    // Ignored unless 0 <= index < 4; colour components above 1.0001 are byte-scaled.
    void set_directional_light(int index, const Vector3& direction, const Vector3& colour);

    // --- Instances ---
    void add_instance(Object* object) override;
    // Null and objects not listed are ignored.
    void remove_instance(Object* object) override;
    // Takes the object over from the scene it lives in.
    void move_instance(Object* object) override;

    bool has_focus() const { return is_enabled(); }
    void set_focus(bool focus) { set_enabled(focus); }
    std::uint32_t get_id() const override { return id; }
    // The scene's own table (null before set_table).
    OrvLua::Object* get_table() const override { return table.get(); }
    SceneTemplate* get_template() const { return scene_template; }
    SceneFactory* get_scene_factory() const { return scene_factory; }
    SystemFactory* get_system_factory() const { return system_factory; }
    ObjectFactory* get_object_factory() const;
    OrvLua::StateInterface* get_lua() const { return lua; }

    std::uint32_t id = 0;
    std::int32_t step = 0;
    std::shared_ptr<OrvLua::Object> table;
    bool block_input = false;
    bool only_one = true;
    bool updates_blocked = false;
    std::int32_t focus_fade = 0;
    std::int32_t transition = 0;  // < 0 entering (counts up), > 0 leaving (counts down)
    std::int32_t transition_length = 0;
    std::int32_t push_duration = 0;

    ResourceFactory* resource_factory = nullptr;
    SceneTemplate* scene_template = nullptr;
    SceneFactory* scene_factory = nullptr;
    SystemFactory* system_factory = nullptr;
    OrvLua::StateInterface* lua = nullptr;
    ObjectSystem* object_system = nullptr;
    SceneCanvas* canvas = nullptr;  // the media renderer; null draws nothing

    // ---- scene contents --------------------------------------------------
    // The undo list, picking, the ground instance, ground effects, fog and the
    // heightmap table join here; `instances` is the uid list in order of
    // addition that they build on.
    std::vector<std::uint32_t> instances;
    // Newest last; past undo_limit records the oldest go, so a long game
    // keeps a deep history without growing it for ever.
    std::deque<UndoRecord> undo_records;
    static constexpr std::size_t undo_limit = 4096;
    bool undo_suspended = false;           // set while undo replays a record
    std::uint32_t ground_instance = 0;     // ground where the heightmap misses; 0 = none
    Grid2D<std::uint32_t> ground_effects;  // RGBA texels, 12 per heightmap sample each way
    Texture* ground_effect_texture = nullptr;
    Grid2D<float> fog_grid;  // 128 × 128 reveal values once restore_fog ran
    Texture* fog_texture = nullptr;

    // A new object from a template table, a clone's blank of `source`, or the
    // registered template whose name hashes to `template_id`, with this scene
    // set; the caller registers and completes it. Empty when none was made.
    std::shared_ptr<Object> create_instance(const OrvLua::Object& template_table);
    std::shared_ptr<Object> clone_instance(Object* source);
    std::shared_ptr<Object> create_instance_by_template_id(std::uint32_t template_id);
    // Takes back the newest undo record; nothing when the list is empty.
    void undo();
    // Appends a record; the oldest goes when the list is full.
    void record_undo(UndoRecord record);
    // Drops every record of the instance (one whose creation was refused).
    void forget_undo(std::uint32_t uid) override;
    // Appends the transform record the edit component writes before it moves,
    // turns or scales an instance: its position, angles, scale and uniform scale.
    void record_transform(Object& object);
    // The instance under the pointer ray that passes the filter (invalid: every
    // instance); nearest hit, the earlier instance on ties; null when none.
    Object* pick(const OrvLua::Object& filter);
    // Ground height under a point: the heightmap, else the ground instance; 0.0.
    float intersect(const Vector3& point);
    // Rebuilds the heightmap from downward rays at the instances that pass the
    // filter; sizes are clamped to 0 .. 2047 cells.
    void set_heightmap_from_objects(std::int32_t columns, std::int32_t rows, const OrvLua::Object& filter,
                                    float center_x, float center_z);
    // table.heightmap = {width, height, offset, data}.
    void serialize(const OrvLua::Object& table);
    // Rebuilds the terrain and the ground-effect layer from table.heightmap.
    // False, with one line on stdout and nothing changed, when the table is
    // missing or refused (sizes, data length, texture size).
    bool deserialize(const OrvLua::Object& table);
    // The fog values as base64 text; empty before the first restore_fog.
    std::string get_fog_values() const;
    void restore_fog(const std::string& text);
    // The request options of the scene's draw components.
    ResourceOptions get_resource_load_params() const;
    // The layers' renderer textures (null when missing) and resource ids (0).
    OrvRenderer::TextureConnector* ground_effect_texture_connector() const;
    OrvRenderer::TextureConnector* fog_texture_connector() const;
    std::uint32_t ground_effect_texture_id() const;
    std::uint32_t fog_texture_id() const;
    // Frees the ground-effect texture (leaving the scene); painting goes on
    // without uploads until the next heightmap table.
    void free_ground_effect_texture();
    // Frees both layer textures when the scene is destroyed.
    struct ContentsGuard {
        Scene* scene;
        ~ContentsGuard();
    } contents_guard{this};
    // ---- end of scene contents -------------------------------------------

    Camera camera;         // the view camera
    Camera second_camera;  // defaults; not used by the scene itself
    Camera ui_camera;      // orthographic 1920 × 1080 screen
    Camera sun_camera;     // the light's camera
    Camera fifth_camera;   // defaults; not used by the scene itself
    SceneShaderParams shader_params;
    Vector3 pointer_point;
    OrvMath::Ray pointer_ray;
    float pointer_position[2] = {0.0f, 0.0f};
    std::string text;  // typed into the scene by character input
    Heightmap heightmap;
    bool blocking_resource_loading = false;
    SubsystemStates states;
    SubsystemState* render_state = nullptr;  // "__render" state of the last render call
    OrvLua::Object render_arguments;         // table of the last deferred render call
    std::int32_t update_skip = 0;

protected:
    void on_input(int key, int state) override;

private:
    // The template's function name, called with self first; nil when absent.
    template <class... Args>
    OrvLua::Object call_template(const char* name, Args&&... args);
    template <class... Args>
    void call_modules(const char* name, Args&&... args);
    // The "__render" state made current for a render call, or null.
    RenderSubsystemState* select_render_state();
    void end_pass();
    void set_up_cameras();
    void make_states();
};

// The scene an object lives in as the scene it is: scenes are the only
// ObjectScene the engine makes.
inline Scene* as_scene(ObjectScene* scene) { return static_cast<Scene*>(scene); }

}  // namespace OrvEngine
