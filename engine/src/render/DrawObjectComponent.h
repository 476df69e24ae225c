// The draw component ("draw"): makes its object visible in the 3D world.
//
// Model kind: a model resource placed on the object through a ModelInstance,
// with a local transform (scales, turns, offset), colour, fog, layer, texture
// overrides, hidden parts and optional shadow casting; the instance follows
// the object's transform ("get_transform", or "get_transform_position" with
// no_armature) and an armature's joints once "armature_connected" arrives.
// Script kind: one immediate renderable at the component's layer whose
// callback calls the configured function, or the template's "on_render".
//
// The component answers its model messages only while it has a model (and
// is not a Ready model shown without parts); "get_bounding_box" and
// "show_bounds" always. It saves source, layer, fog, colour, UV scale and
// offset and its texture list, and restores them with the textures in a
// texture group of its own, so shared textures are never changed.
//
// Every resource key that comes from a configuration or a saved table passes
// the file system's path check first; a key that fails resolves to nothing.
// The subsystem (DrawObjectSubsystem) updates the matrices each step and
// files the renderables once the component has seen five steps. Main thread
// only.
#pragma once

#include "draw/Renderable.h"
#include "object/ObjectPool.h"
#include "resource/ModelInstance.h"

#include "OrvMath/Geometry.h"
#include "OrvMath/Vector.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace OrvLua {
class Object;
}

namespace OrvEngine {

class Armature;
class DrawObjectSubsystem;
class MeshModel;
class Resource;
class ResourceFactory;
class Texture;

class DrawObjectComponent : public ObjectPoolEntry {
public:
    static constexpr std::int32_t source_model = 0;
    static constexpr std::int32_t source_script = 2;
    static constexpr std::uint32_t drawable_after = 5;  // update steps before the first filing

    DrawObjectComponent();
    // Frees the component's own texture group.
    ~DrawObjectComponent() override;

    // Always true.
    bool configure(OrvLua::Object& arguments) override;
    // The source's model and layer only; false without a model (a script
    // component) or when the model cannot be had again.
    bool copy_from(ObjectComponent& source) override;
    void relink() override;
    // The walk reads its renderables by address.
    bool drawn_by_address() const override { return true; }
    // False, writing nothing, without the model gate.
    bool serialize(TableHandle& target) override;
    // False when the saved model cannot be had (the read values stay).
    bool deserialize(TableHandle& source) override;

    // The per-step update: world := local × parent, one more step counted.
    void update() {
        model_instance.world = model_instance.local * *model_instance.parent;
        ++update_count;
    }

    // Callbacks of the renderables and the overlay pass.
    void render_script(DrawPass* pass);
    void render_overlay_script();
    void draw_bounds(DrawPass* pass);
    // Also the instance's rebuild callback.
    void apply_hidden();

    // Message handlers.
    void on_armature_connected(Armature* armature);
    std::uint32_t get_renderable_count();
    void set_renderable_visible(std::uint32_t index, bool visible);
    void set_model_visible(bool visible);
    void set_model_color(float r, float g, float b, float a);
    void set_model_mask_color(float r, float g, float b, float a);
    void mount_to_layer(const std::string& name);
    void add_to_layer(const std::string& name);
    void remove_from_layer(const std::string& name);
    bool intersect2(OrvMath::Ray& ray, OrvMath::IntersectResult* result);
    void get_bounding_box(OrvMath::AxisAlignedBox* box);
    void show_bounds_message(bool show);

    // A model is set and it is not a Ready model shown without parts.
    bool model_gate() const;

    std::uint32_t update_count = 0;
    bool no_armature = false;
    std::int32_t source_kind = source_model;
    ModelInstance model_instance;
    std::int32_t shadow_caster = 0;
    std::shared_ptr<OrvLua::Object> render_function;
    Renderable bounds_renderable;
    bool show_bounds = false;
    std::vector<std::string> texture_names;
    std::vector<std::int32_t> hidden;
    const Vector3* position = nullptr;
    // The key the model was asked for: saved when the model has no file path
    // of its own (the built-in "…@Model" shapes).
    std::string model_key;
    // The group that holds the restored textures; the component's own.
    Texture* texture_group = nullptr;
    ResourceFactory* group_factory = nullptr;  // the factory that made the group

private:
    DrawObjectSubsystem* draw_subsystem() const;
    void subscribe_all();
    // The texture overrides of a configured "texture" name.
    // False when neither name nor the file of that name beside the model is a texture.
    bool resolve_overrides(std::string name);
    // The factory of the subsystem; null without one.
    ResourceFactory* resource_factory() const;
    // The texture of name, else of the model's directory followed by name;
    // null for names that fail the path check.
    Texture* find_texture(const std::string& name) const;
    // The model of a checked key, or null.
    MeshModel* request_model(const std::string& key, bool scene_options);
    void make_script_renderable(std::uint32_t layer_id);
};

}  // namespace OrvEngine
