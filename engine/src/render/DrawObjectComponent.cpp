/*
 * Draws a game object either as a mesh model or through a script function, with model_instance
 * holding the renderables, material, layer and textures for both. configure picks the source from
 * a script table, while copy_from and deserialize bring in a model only; each registers the
 * message handlers through subscribe_all once its source is settled. relink then asks the owner
 * for the position and parent matrix that drawing reads. The indices in hidden are applied again
 * through a callback, because visibility is a flag on the renderables themselves.
 */
#include "render/DrawObjectComponent.h"

#include "core/IdentityMatrix.h"
#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectTemplate.h"
#include "object/TableHandle.h"
#include "render/DrawObjectSubsystem.h"
#include "render/MediaRenderer.h"
#include "render/RenderPipeline.h"
#include "resource/MeshModel.h"
#include "resource/MissingResources.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"
#include "resource/animation/Armature.h"
#include "scene/Scene.h"

#include "OrvFS/PathCheck.h"
#include "OrvLua/Object.h"
#include "OrvRenderer/TextureConnector.h"

#include <cmath>
#include <string>

namespace OrvEngine {

namespace {

// Up to count numbers of the array table[key] into out; entries that are not
// numbers keep what out holds. False when the field is not a table.
bool read_numbers(const OrvLua::Object& table, const char* key, int count, float* out) {
    OrvLua::Object array = table.get(key);
    if (!array.is_table())
        return false;
    for (int i = 0; i < count; ++i) {
        // Script arrays start at 1, so with count 3 the entries 1 to 3 fill out[0] to out[2], and
        // longer arrays are cut off there.
        OrvLua::Object value = array.get_at(i + 1);
        if (value.is_number())
            out[i] = value.to_float(out[i]);
    }
    return true;
}

// Names of the texture groups the components restore into; unique for the
// life of the process.
std::string next_group_key() {
    // The counter is raised before use, so the first key is "draw-textures-1@Texture". It does not
    // go back when a component frees its group.
    static std::uint32_t counter = 0;
    return "draw-textures-" + std::to_string(++counter) + "@Texture";
}

}  // namespace

// Starting at the shared zero vector instead of null lets a script drawn before relink receive the
// origin.
DrawObjectComponent::DrawObjectComponent() : position(&shared_zero_vector()) {}

DrawObjectComponent::~DrawObjectComponent() {
    // The instance leaves its model first (it may still point at the group).
    model_instance.texture0 = nullptr;
    // Freed through the factory that made it, which was stored beside the group, so this does not
    // depend on the subsystem pointer.
    if (texture_group && group_factory)
        group_factory->free_resource(texture_group);
    texture_group = nullptr;
}

// Null both when there is no subsystem and when it is of another kind, since a dynamic_cast of
// null gives null. Callers need just one check.
DrawObjectSubsystem* DrawObjectComponent::draw_subsystem() const {
    return dynamic_cast<DrawObjectSubsystem*>(subsystem);
}

// Loads a model by key, refusing keys that fail the relative path check before the factory sees
// them. With scene_options the owner's scene supplies the load parameters; configure asks for
// that, copy_from and deserialize do not.
MeshModel* DrawObjectComponent::request_model(const std::string& key, bool scene_options) {
    DrawObjectSubsystem* s = draw_subsystem();
    if (!s || !s->resource_factory || !OrvFS::is_safe_relative_path(key))
        return nullptr;
    const ResourceOptions options =
        scene_options && owner && owner->scene ? as_scene(owner->scene)->get_resource_load_params() : ResourceOptions();
    auto* model = dynamic_cast<MeshModel*>(s->resource_factory->get_resource(key, options));
    // Stored only on success, so a failed request keeps the earlier key. serialize and copy_from
    // fall back on it when the model's own path is empty.
    if (model)
        model_key = key;
    return model;
}

// Tries the name as given, then beside the model, so a model must already be set for the second
// attempt.
Texture* DrawObjectComponent::find_texture(const std::string& name) const {
    DrawObjectSubsystem* s = draw_subsystem();
    if (!s || !s->resource_factory)
        return nullptr;
    if (OrvFS::is_safe_relative_path(name))
        if (auto* t = dynamic_cast<Texture*>(s->resource_factory->get_resource(name)))
            return t;
    if (!model_instance.model)
        return nullptr;
    // No separator is added, so the directory has to end in one: "models/tree/" and "bark.png"
    // give "models/tree/bark.png". The joined path is checked again, because a name refused alone
    // is still tried here.
    const std::string beside = model_instance.model->get_directory() + name;
    if (!OrvFS::is_safe_relative_path(beside))
        return nullptr;
    return dynamic_cast<Texture*>(s->resource_factory->get_resource(beside));
}

// Returns true whatever happens, even when the model fails to load or no source is given. The
// order matters: the hidden list is read before the model is set, so it is ready when the callback
// applies it.
bool DrawObjectComponent::configure(OrvLua::Object& args) {
    OrvLua::Object hide = args.get("hide");
    if (hide.is_table()) {
        const int n = hide.length();
        for (int i = 1; i <= n; ++i) {
            OrvLua::Object entry = hide.get_at(i);
            hidden.push_back(entry.is_number() ? entry.to_int(0) : 0);
        }
    }
    const std::string layer_name = args.get("layer").to_string("object");
    no_armature = args.get("no_armature").to_bool(false);
    const bool shadow = args.get("shadow_caster").to_bool(false);
    const float fog = args.get("fog").to_float(0.0f);
    if (shadow)
        shadow_caster = 1;

    // The separate factors and the scale array multiply: scale_x = 2 with scale = {3, 1, 1}
    // stretches x by 6.
    const float sx = args.get("scale_x").to_float(1.0f);
    const float sy = args.get("scale_y").to_float(1.0f);
    const float sz = args.get("scale_z").to_float(1.0f);
    float s[3] = {0.0f, 0.0f, 0.0f};
    read_numbers(args, "scale", 3, s);
    // Only no scale at all is taken as none: a small one is meant (a model
    // made in centimetres), and growing it to 1 would cover the level.
    if (s[0] == 0.0f && s[1] == 0.0f && s[2] == 0.0f)
        s[0] = s[1] = s[2] = 1.0f;
    float o[3] = {0.0f, 0.0f, 0.0f};
    read_numbers(args, "offset", 3, o);
    const float ax = args.get("angle_around_x").to_float(0.0f);
    const float ay = args.get("angle_around_y").to_float(0.0f);
    const float az = args.get("angle_around_z").to_float(0.0f);

    // The first of source, model and callback that is not nil decides, and later keys are not
    // looked at. If its value is neither a string nor a function, the template's on_render is the
    // last resort.
    OrvLua::Object source = args.get("source");
    if (source.is_nil())
        source = args.get("model");
    if (source.is_nil())
        source = args.get("callback");

    if (source.is_string()) {
        MeshModel* model = request_model(source.to_string(""), true);
        // A file that is not there or of a type no loader reads is told here;
        // a load that failed otherwise was told by its loader.
        if (!model && resource_factory())
            report_unloadable_model(*resource_factory(), source.to_string(""), args.connector);
        if (model) {
            // A rebuild can replace the renderables that carry the visible flags, so the hidden
            // list is handed over as a callback instead of being applied just once. The lambda
            // captures this, so the component must stay at its address.
            model_instance.set_model_with_callback(model, [this] { apply_hidden(); });
            model_instance.set_layer(message_id(layer_name));
            // Matrix products do not commute, so the order of scales, turns about x, y and z, and
            // offset is part of the result. Swapping scale and offset, for example, would change
            // how far the model is moved.
            model_instance.local = model_instance.local * OrvMath::scaling(sx, sy, sz) *
                                   OrvMath::scaling(s[0], s[1], s[2]) * OrvMath::rotation_x(ax) *
                                   OrvMath::rotation_y(ay) * OrvMath::rotation_z(az) *
                                   OrvMath::translation(o[0], o[1], o[2]);
            const std::string texture = args.get("texture").to_string("");
            // Reported only when the base texture is missing; resolve_overrides returns true when
            // it has no factory to ask, so that case stays quiet.
            if (!texture.empty() && !resolve_overrides(texture) && resource_factory())
                report_unloadable_texture(*resource_factory(), texture, args.connector);
            float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
            read_numbers(args, "color", 4, colour);
            OrvLua::Object material = args.get("material");
            // A material table replaces the color array entirely instead of filling its gaps:
            // color = {0.5, 0.5, 0.5} with material = {r = 0.2} ends as (0.2, 1, 1, 1).
            if (material.is_table()) {
                colour[0] = material.get("r").to_float(1.0f);
                colour[1] = material.get("g").to_float(1.0f);
                colour[2] = material.get("b").to_float(1.0f);
                colour[3] = material.get("a").to_float(1.0f);
            }
            model_instance.material.set_color(colour[0], colour[1], colour[2], colour[3]);
            model_instance.material.fog = fog;
        }
    } else if (source.is_function()) {
        make_script_renderable(message_id(layer_name));
        render_function = source.to_shared();
        source_kind = source_script;
    } else if (owner && owner->object_template && owner->object_template->table &&
               owner->object_template->table->get("on_render").is_function()) {
        // render_function stays empty here. render_script looks on_render up at each draw, so a
        // function replaced in the template takes effect at the next one.
        make_script_renderable(message_id(layer_name));
        source_kind = source_script;
    }
    // Runs without a usable source too, so the object still answers the bounds messages.
    subscribe_all();
    return true;
}

// Gives a component without a model one renderable whose callback runs render_script. Linking
// comes after the push so that it includes the new entry.
void DrawObjectComponent::make_script_renderable(std::uint32_t layer_id) {
    Renderable r;
    r.layers[0] = layer_id;
    r.set_render_callback([this](DrawPass* pass) { render_script(pass); });
    model_instance.renderables.push_back(std::move(r));
    model_instance.link_renderables();
}

ResourceFactory* DrawObjectComponent::resource_factory() const {
    DrawObjectSubsystem* s = draw_subsystem();
    return s ? s->resource_factory : nullptr;
}

// Sets texture0 from the name and texture1 from its "_effect" companion. The result speaks for the
// base texture alone: a companion found without its base is still used, but the answer is false.
// The name is taken by value because it is rewritten below.
bool DrawObjectComponent::resolve_overrides(std::string name) {
    DrawObjectSubsystem* s = draw_subsystem();
    if (!s || !s->resource_factory)
        return true;
    ResourceFactory* factory = s->resource_factory;
    Texture* texture =
        OrvFS::is_safe_relative_path(name) ? dynamic_cast<Texture*>(factory->get_resource(name)) : nullptr;
    if (!texture && model_instance.model) {
        // The rewritten name is kept even when nothing is found under it, so the companion is then
        // looked for beside the model as well.
        name = model_instance.model->get_directory() + name;
        if (OrvFS::is_safe_relative_path(name))
            texture = dynamic_cast<Texture*>(factory->get_resource(name));
    }
    bool set = false;
    if (texture) {
        model_instance.texture0 = texture;
        set = true;
    }
    // The suffix goes before the last dot: "skins/red.png" leads to "skins/red_effect.png". A name
    // without a dot has no companion.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        const std::string effect = name.substr(0, dot) + "_effect" + name.substr(dot);
        if (OrvFS::is_safe_relative_path(effect))
            if (auto* second = dynamic_cast<Texture*>(factory->get_resource(effect))) {
                model_instance.texture1 = second;
                set = true;
            }
    }
    if (set)
        model_instance.rebuild();
    return texture != nullptr;
}

// False without a model, and for a ready model that produced no renderables. A model that is not
// ready yet passes, so its handlers are in place before its parts exist.
bool DrawObjectComponent::model_gate() const {
    const MeshModel* model = model_instance.model;
    return model && !(model->is_ready() && model_instance.renderables.empty());
}

void DrawObjectComponent::subscribe_all() {
    if (owner) {
        using ObjectSubscribe::make_functor;
        // configure runs before a restore's deserialize: one set of handlers.
        owner->unsubscribe(this);
        // Script-drawn components have no model and fail the gate, so they answer only
        // get_bounding_box and show_bounds, subscribed after this block.
        if (model_gate()) {
            apply_hidden();
            // With no_armature set the palette is left alone when an armature connects; relink
            // reads the same flag to choose its matrix message.
            if (!no_armature)
                owner->subscribe(message_id("armature_connected"),
                                 make_functor<&DrawObjectComponent::on_armature_connected>(this));
            owner->subscribe(message_id("get_renderable_count"),
                             make_functor<&DrawObjectComponent::get_renderable_count>(this));
            owner->subscribe(message_id("set_renderable_visible"),
                             make_functor<&DrawObjectComponent::set_renderable_visible>(this));
            owner->subscribe(message_id("set_model_visible"),
                             make_functor<&DrawObjectComponent::set_model_visible>(this));
            owner->subscribe(message_id("set_model_color"), make_functor<&DrawObjectComponent::set_model_color>(this));
            owner->subscribe(message_id("set_model_mask_color"),
                             make_functor<&DrawObjectComponent::set_model_mask_color>(this));
            owner->subscribe(message_id("mount_to_layer"), make_functor<&DrawObjectComponent::mount_to_layer>(this));
            owner->subscribe(message_id("add_to_layer"), make_functor<&DrawObjectComponent::add_to_layer>(this));
            owner->subscribe(message_id("remove_from_layer"),
                             make_functor<&DrawObjectComponent::remove_from_layer>(this));
            owner->subscribe(message_id("intersect2"), make_functor<&DrawObjectComponent::intersect2>(this));
        }
        owner->subscribe(message_id("get_bounding_box"), make_functor<&DrawObjectComponent::get_bounding_box>(this));
        owner->subscribe(message_id("show_bounds"), make_functor<&DrawObjectComponent::show_bounds_message>(this));
    }
    // Set outside the owner check, so the bounds renderable is complete even for a component
    // without an owner. Only the first layer slot is used.
    bounds_renderable.layers[0] = message_id("alpha");
    bounds_renderable.layers[1] = bounds_renderable.layers[2] = bounds_renderable.layers[3] = 0;
    bounds_renderable.set_render_callback([this](DrawPass* pass) { draw_bounds(pass); });
}

// Fetches the position and parent matrix from the owner. Both are kept as pointers and read at
// draw time, so this must run again when the components that answer these messages change.
void DrawObjectComponent::relink() {
    // Reset first, so that an owner that answers nothing leaves the origin here and not a pointer
    // from an earlier link.
    position = &shared_zero_vector();
    Matrix* parent = nullptr;
    if (owner) {
        if (const Vector3* p = owner->send_vector3_ptr(message_id("get_position")))
            position = p;
        parent = owner->send_matrix_ptr(message_id(no_armature ? "get_transform_position" : "get_transform"));
    }
    model_instance.set_parent_matrix(parent);
}

// Takes over the model and its main layer only; colour, textures and the hidden list are not
// copied. A script-drawn source has no model and gives false.
bool DrawObjectComponent::copy_from(ObjectComponent& other) {
    auto* source = dynamic_cast<DrawObjectComponent*>(&other);
    // Reset before the checks, so it is zero even when the copy fails.
    update_count = 0;
    if (!source || !source->model_instance.model)
        return false;
    const MeshModel* shown = source->model_instance.model;
    MeshModel* model = request_model(shown->path.empty() ? source->model_key : shown->path, false);
    if (!model)
        return false;
    model_instance.set_model_with_callback(model, [this] { apply_hidden(); });
    model_instance.set_layer(source->model_instance.layer_id);
    subscribe_all();
    return true;
}

// Writes the fields that deserialize reads back. Script-drawn components and ready models without
// renderables fail the gate, and the table is left untouched.
bool DrawObjectComponent::serialize(TableHandle& target) {
    OrvLua::Object* table = target.object();
    if (!model_gate() || !table)
        return false;
    const MeshModel* model = model_instance.model;
    DrawObjectSubsystem* s = draw_subsystem();
    const MaterialRecord& m = model_instance.material;
    table->set("name", "draw");
    table->set("source", model->path.empty() ? model_key : model->path);
    table->set("layer",
               s && s->render_pipeline ? s->render_pipeline->get_layer_name(model_instance.layer_id) : std::string());
    table->set("fog", m.fog);
    table->set_floats("color", 4, m.color);
    // Either factor alone counts: a scale such as (2, 0.5) is a scale.
    if (std::fabs(m.uv_scale[0] - 1.0f) > 0.001f || std::fabs(m.uv_scale[1] - 1.0f) > 0.001f)
        table->set_floats("uv", 2, m.uv_scale);
    // Near-default values are left out: an offset of 0.00005 is not written and comes back as 0,
    // the default deserialize sets before reading.
    if (std::fabs(m.uv_offset[0]) > 0.0001f || std::fabs(m.uv_offset[1]) > 0.0001f)
        table->set_floats("uvt", 2, m.uv_offset);
    if (!texture_names.empty()) {
        OrvLua::Object names = target.new_table();
        // The order is kept, because deserialize attaches the textures to its group in this order.
        for (const std::string& name : texture_names)
            names.append(name);
        table->set("textures", names);
    }
    return true;
}

bool DrawObjectComponent::deserialize(TableHandle& saved) {
    OrvLua::Object* table = saved.object();
    if (!table)
        return false;
    const std::string source = table->get("source").to_string("");
    const std::string layer = table->get("layer").to_string("");
    MaterialRecord& m = model_instance.material;
    m.fog = table->get("fog").to_float(0.0f);
    // Defaults go in before each read, because read_numbers leaves its output alone when the field
    // is absent, and values from configure would otherwise survive the restore.
    m.uv_scale[0] = m.uv_scale[1] = 1.0f;
    read_numbers(*table, "uv", 2, m.uv_scale);
    m.uv_offset[0] = m.uv_offset[1] = 0.0f;
    read_numbers(*table, "uvt", 2, m.uv_offset);
    m.set_color(1.0f, 1.0f, 1.0f, 1.0f);
    read_numbers(*table, "color", 4, m.color);
    OrvLua::Object names = table->get("textures");
    if (names.is_table()) {
        const int n = names.length();
        for (int i = 1; i <= n; ++i)
            texture_names.push_back(names.get_at(i).to_string(""));
    }

    // On failure the material and the texture names have already been taken from the save, while
    // the model and its handlers stay as they were.
    MeshModel* model = request_model(source, false);
    if (!model)
        return false;
    model_instance.set_model(model);
    // subscribe_all below applies the hidden list to the parts that exist by then; this callback
    // serves later rebuilds.
    model_instance.rebuild_callback = [this] { apply_hidden(); };
    model_instance.set_layer(message_id(layer));
    subscribe_all();

    if (!texture_names.empty()) {
        // The saved textures go into a group of this component's own: the
        // textures themselves are shared with every other user.
        DrawObjectSubsystem* s = draw_subsystem();
        // Made once and reused: a later restore empties the same group and fills it again. The
        // factory is remembered with it for the destructor.
        if (!texture_group && s && s->resource_factory) {
            texture_group = dynamic_cast<Texture*>(
                s->resource_factory->get_resource(next_group_key(), ResourceOptions(OrvRenderer::TEXTURE_KIND_GROUP)));
            group_factory = texture_group ? s->resource_factory : nullptr;
        }
        OrvRenderer::TextureConnector* group = texture_group ? texture_group->texture : nullptr;
        if (group)
            group->clear();
        bool found = false;
        for (const std::string& name : texture_names) {
            // Depends on the model set above, since a name may resolve beside it.
            Texture* texture = find_texture(name);
            // Names that cannot be resolved are skipped: of three names with the second missing,
            // two textures are attached.
            if (!texture || !texture->texture || !group)
                continue;
            group->attach_target(texture->texture);
            found = true;
        }
        // With nothing attached, texture0 becomes null instead of pointing at an empty group. The
        // restore still counts as a success.
        model_instance.texture0 = found ? texture_group : nullptr;
        model_instance.rebuild();
    }
    return true;
}

void DrawObjectComponent::render_script(DrawPass*) {
    // Let go earlier in this drawing: it draws no more.
    if (release_waiting || !owner || !owner->get_table())
        return;
    const Vector3& p = position ? *position : shared_zero_vector();
    // A function given to configure wins over the template's on_render. Either one gets the
    // owner's table first, then the position.
    if (render_function) {
        render_function->call(owner->get_table()->borrow(), p.x, p.y, p.z);
        return;
    }
    if (owner->object_template && owner->object_template->table) {
        OrvLua::Object callback = owner->object_template->table->get("on_render");
        callback.call(owner->get_table()->borrow(), p.x, p.y, p.z);
    }
}

// Looks only at the template's on_render_overlay; a function passed to configure plays no part. A
// template without one draws nothing here.
void DrawObjectComponent::render_overlay_script() {
    if (!owner || !owner->get_table() || !owner->object_template || !owner->object_template->table)
        return;
    OrvLua::Object callback = owner->object_template->table->get("on_render_overlay");
    if (!callback.is_function())
        return;
    const Vector3& p = position ? *position : shared_zero_vector();
    callback.call(owner->get_table()->borrow(), p.x, p.y, p.z);
}

void DrawObjectComponent::apply_hidden() {
    std::vector<Renderable>& parts = model_instance.renderables;
    // Indices count from 0. The cast turns a negative index into a huge one, -1 into 4294967295,
    // so the single comparison rejects both ends. Flags are only cleared, which makes repeated
    // calls harmless.
    for (std::int32_t index : hidden)
        if (static_cast<std::uint32_t>(index) < parts.size())
            parts[static_cast<std::uint32_t>(index)].draw.flags &= ~OrvRenderer::MESH_DRAW_VISIBLE;
}

// A null armature means disconnection: the palette falls back to the instance's own world matrix.
// The renderables are linked again after the palette has changed, so they do not go on with the
// old one.
void DrawObjectComponent::on_armature_connected(Armature* armature) {
    model_instance.armature = armature;
    model_instance.palette = armature ? armature->joint_matrices : &model_instance.world;
    model_instance.link_renderables();
}

std::uint32_t DrawObjectComponent::get_renderable_count() {
    return static_cast<std::uint32_t>(model_instance.renderables.size());
}

// An index past the end is ignored, which also covers a model whose parts do not exist yet. Only
// the visible bit changes; the other flags are kept.
void DrawObjectComponent::set_renderable_visible(std::uint32_t index, bool visible) {
    if (index >= model_instance.renderables.size())
        return;
    std::uint32_t& flags = model_instance.renderables[index].draw.flags;
    flags = visible ? flags | OrvRenderer::MESH_DRAW_VISIBLE : flags & ~OrvRenderer::MESH_DRAW_VISIBLE;
}

// Showing the model also shows the parts on the hidden list, until apply_hidden runs again.
void DrawObjectComponent::set_model_visible(bool visible) {
    for (std::uint32_t i = 0; i < model_instance.renderables.size(); ++i)
        set_renderable_visible(i, visible);
}

void DrawObjectComponent::set_model_color(float r, float g, float b, float a) {
    model_instance.material.set_color(r, g, b, a);
}

// Unlike the main colour, the mask colour is not among the fields serialize writes, so a restore
// does not bring it back.
void DrawObjectComponent::set_model_mask_color(float r, float g, float b, float a) {
    float* mask = model_instance.material.mask_color;
    mask[0] = r;
    mask[1] = g;
    mask[2] = b;
    mask[3] = a;
}

// Layer names go through message_id as in configure and deserialize, so one name gives one id
// whether it comes from a script table, a save or a message.
void DrawObjectComponent::mount_to_layer(const std::string& name) { model_instance.set_layer(message_id(name)); }

void DrawObjectComponent::add_to_layer(const std::string& name) { model_instance.add_layer(message_id(name)); }

void DrawObjectComponent::remove_from_layer(const std::string& name) { model_instance.remove_layer(message_id(name)); }

bool DrawObjectComponent::intersect2(OrvMath::Ray& ray, OrvMath::IntersectResult* result) {
    return model_instance.intersect(ray, result);
}

// Fills the box from the object's script table or from the model's bounds. A script-drawn object
// without the field leaves the box as the caller passed it, so callers should hand in an
// initialised one.
void DrawObjectComponent::get_bounding_box(OrvMath::AxisAlignedBox* box) {
    if (!box)
        return;
    if (source_kind == source_script) {
        if (!owner || !owner->get_table())
            return;
        float b[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        if (!read_numbers(*owner->get_table(), "$$bounding_box", 6, b))
            return;
        // The six numbers are a centre and a full size: {0, 1, 0, 2, 2, 2} gives min (-1, 0, -1)
        // and max (1, 2, 1).
        box->min = Vector3(b[0] - b[3] / 2, b[1] - b[4] / 2, b[2] - b[5] / 2);
        box->max = Vector3(b[0] + b[3] / 2, b[1] + b[4] / 2, b[2] + b[5] / 2);
        return;
    }
    *box = model_instance.model ? model_instance.model->bounds : OrvMath::AxisAlignedBox();
}

void DrawObjectComponent::show_bounds_message(bool show) { show_bounds = show; }

void DrawObjectComponent::draw_bounds(DrawPass*) {
    if (release_waiting)
        return;
    DrawObjectSubsystem* s = draw_subsystem();
    MediaRenderer* media = s ? s->media_renderer : nullptr;
    // A full stack would make the pop below take the caller's canvas.
    if (!media || media->canvases.empty() || media->canvases.size() >= MediaRenderer::max_canvases)
        return;
    OrvMath::AxisAlignedBox box;
    get_bounding_box(&box);
    const Vector3 size = box.max - box.min;
    // Everything up to the pop changes only this pushed canvas. Nothing in between returns early,
    // and an added return would leave the stack one too deep.
    media->push();
    media->set_texture_resource(nullptr);
    Canvas& top = media->top();
    top.colour[0] = 1.0f;
    top.colour[1] = 0.0f;
    top.colour[2] = 1.0f;
    top.colour[3] = top.blend_alpha;
    // The canvas colour was written directly above, so the immediate renderer is given the same
    // magenta separately.
    if (media->immediate)
        media->immediate->set_color(1.0f, 0.0f, 1.0f, top.blend_alpha);
    // Moves the origin to the box's minimum corner, so the lines below can run from 0 to the size
    // on each axis.
    media->add_transformation(OrvMath::translation(box.min));
    media->add_transformation(*model_instance.parent);
    // With min (-1, 0, -1) and size (2, 2, 2), the last edge runs from (2, 2, 0) to (2, 2, 2),
    // which is (1, 2, -1) to (1, 2, 1) before the parent matrix.
    const float x = size.x, y = size.y, z = size.z;
    // The four edges along x, then y, then z.
    media->draw_line(0, 0, 0, x, 0, 0);
    media->draw_line(0, y, 0, x, y, 0);
    media->draw_line(0, 0, z, x, 0, z);
    media->draw_line(0, y, z, x, y, z);
    media->draw_line(0, 0, 0, 0, y, 0);
    media->draw_line(x, 0, 0, x, y, 0);
    media->draw_line(0, 0, z, 0, y, z);
    media->draw_line(x, 0, z, x, y, z);
    media->draw_line(0, 0, 0, 0, 0, z);
    media->draw_line(x, 0, 0, x, 0, z);
    media->draw_line(0, y, 0, 0, y, z);
    media->draw_line(x, y, 0, x, y, z);
    media->pop();
}

}  // namespace OrvEngine
