// The second half of a scene: its contents.
//
// Instances: the scene lists uids in order of addition; the object system
// owns the objects. An object joins the list when its creation completes
// (add_instance) and leaves it when it is destroyed or moves to another scene
// (remove_instance), with the template's "on_before_instance_added",
// "on_instance_added" and "on_instance_removed" around it.
//
// Undo: adding and removing an instance append a record unless the instance's
// "__layer" is "def", the object is kept off the list (a server's, or one
// whose creation was refused) or an undo is replaying; the edit component
// appends transform records. The list keeps the newest `undo_limit` records.
// Undo takes the newest record off the list first (the Lua callbacks it runs
// may change the list), then replays it: a removed instance comes back from
// its saved table under the next uid, and the records still on the list are
// renamed to that uid.
//
// Terrain: the heightmap (terrain/Heightmap.h) answers the ground height and
// is saved as the "heightmap" table; a loaded table also remakes the
// ground-effect layer and its texture. The fog layer and its texture appear
// with the first restore_fog. Both textures are made through the resource
// factory and freed through it (the ground effects when the scene is left,
// both when the scene goes).
//
// Lua runs inside pick (the filter), undo and the instance callbacks; every
// walk over the instance list walks a copy and holds the objects it visits.
// Main thread only.
#include "scene/Scene.h"

#include "core/Base64.h"
#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectFactory.h"
#include "object/ObjectSystem.h"
#include "object/ObjectTemplate.h"
#include "object/TableHandle.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"
#include "scene/SceneFactory.h"

#include "OrvLua/StateInterface.h"
#include "os/Report.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace OrvEngine {

namespace {

constexpr const char* undo_free_layer = "def";
constexpr float ray_height = 1000.0f;
constexpr float object_grid_spacing = 32.0f;

// One limit for the heightmap the scene builds and the one it reads back: the
// ground-effect texture has 12 texels a sample, and no renderer makes it
// wider than 16384, so a side holds at most 1365 samples.
constexpr std::int32_t max_texture_size = 16384;
constexpr std::int32_t texels_per_sample = 12;
constexpr std::int32_t max_heightmap_samples = max_texture_size / texels_per_sample;
// A grid of n cells a side has n + 1 samples.
constexpr std::int32_t max_object_grid_cells = max_heightmap_samples - 1;

constexpr std::int32_t fog_size = 128;
// Kind of the fog texture: one 32-bit float a texel. The ground effects take
// the default kind: four bytes a texel, red first.
constexpr std::uint32_t fog_texture_kind = 8;

bool is_undo_free(const Object& object) {
    if (object.kept_off_undo) {
        return true;
    }
    if (!object.table) {
        return false;
    }
    const OrvLua::Object layer = object.table->get("__layer");
    return layer.is_string() && layer.to_string() == undo_free_layer;
}

// The registry's own reference, so an object survives a Lua callback that
// clears the registry while we still look at it.
std::shared_ptr<Object> hold(ObjectSystem* objects, std::uint32_t uid) {
    if (!objects) {
        return {};
    }
    const auto found = objects->by_uid.find(uid);
    return found == objects->by_uid.end() ? nullptr : found->second;
}

OrvRenderer::TextureConnector* connector_of(Texture* texture) { return texture ? texture->texture : nullptr; }

}  // namespace

// ---- instance callbacks ----------------------------------------------------------

namespace {

void call_instance_callback(Scene& scene, const char* name, Object& object) {
    if (!scene.scene_template || !scene.scene_template->table || !scene.table || !object.table) {
        return;
    }
    OrvLua::Object function = scene.scene_template->table->get(name);
    if (!function.is_function()) {
        return;
    }
    function.call(scene.table->borrow(), object.table->borrow());
}

}  // namespace

// ---- creation ----------------------------------------------------------------------

std::shared_ptr<Object> Scene::create_instance(const OrvLua::Object& template_table) {
    ObjectFactory* factory = get_object_factory();
    if (!factory) {
        return {};
    }
    std::shared_ptr<Object> object = factory->instantiate(template_table.borrow());
    if (object) {
        object->scene = this;
    }
    return object;
}

std::shared_ptr<Object> Scene::clone_instance(Object* source) {
    ObjectFactory* factory = get_object_factory();
    if (!source || !factory) {
        return {};
    }
    std::shared_ptr<Object> object = factory->instantiate_like(*source);
    if (object) {
        object->scene = this;
    }
    return object;
}

std::shared_ptr<Object> Scene::create_instance_by_template_id(std::uint32_t template_id) {
    ObjectFactory* factory = get_object_factory();
    if (!factory) {
        return {};
    }
    for (const auto& [name, object_template] : factory->templates) {
        if (object_template && object_template->hash == template_id) {
            std::shared_ptr<Object> object = factory->instantiate_by_name(name);
            if (object) {
                object->scene = this;
            }
            return object;
        }
    }
    return {};
}

// ---- the instance list ---------------------------------------------------------------

void Scene::add_instance(Object* object) {
    if (!object) {
        return;
    }
    if (!undo_suspended && !is_undo_free(*object)) {
        UndoRecord record;
        record.kind = UndoRecord::added;
        record.uid = object->uid;
        record_undo(std::move(record));
    }
    call_instance_callback(*this, "on_before_instance_added", *object);
    instances.push_back(object->uid);
    call_instance_callback(*this, "on_instance_added", *object);
}

void Scene::remove_instance(Object* object) {
    if (!object) {
        return;
    }
    if (!undo_suspended && !is_undo_free(*object) && lua && lua->connector) {
        TableHandle saved = TableHandle::create(*lua);
        object->serialize(saved);
        char* bytes = nullptr;
        std::uint32_t length = 0;
        if (saved.object() && lua->connector->serialize(saved.object(), bytes, length) && bytes) {
            UndoRecord record;
            record.kind = UndoRecord::removed;
            record.uid = object->uid;
            record.data.assign(bytes, bytes + length);
            record_undo(std::move(record));
        }
    }
    const auto found = std::find(instances.begin(), instances.end(), object->uid);
    if (found == instances.end()) {
        return;
    }
    instances.erase(found);
    if (object->uid == ground_instance) {
        ground_instance = 0;
    }
    call_instance_callback(*this, "on_instance_removed", *object);
}

void Scene::move_instance(Object* object) {
    if (!object) {
        return;
    }
    if (object->scene) {
        object->scene->remove_instance(object);
    }
    add_instance(object);
}

// ---- undo ----------------------------------------------------------------------------

void Scene::record_transform(Object& object) {
    UndoRecord record;
    record.kind = UndoRecord::transformed;
    record.uid = object.uid;
    record.position = object.send_vector3(message_id("get_position"));
    const Vector3 angle = object.send_vector3(message_id("get_local_angle"));
    record.angle[0] = angle.x;
    record.angle[1] = angle.y;
    record.angle[2] = angle.z;
    // An object that does not answer has the neutral scale.
    const Vector3* scale = object.send_vector3_ptr(message_id("get_local_scale"));
    const Vector3 s = scale ? *scale : Vector3(1.0f, 1.0f, 1.0f);
    record.scale[0] = s.x;
    record.scale[1] = s.y;
    record.scale[2] = s.z;
    const Vector3* uniform = object.send_vector3_ptr(message_id("get_local_uniform_scale"));
    record.uniform_scale = uniform ? uniform->x : 1.0f;
    record_undo(std::move(record));
}

void Scene::record_undo(UndoRecord record) {
    if (undo_records.size() >= undo_limit) {
        undo_records.pop_front();
    }
    undo_records.push_back(std::move(record));
}

void Scene::forget_undo(std::uint32_t uid) {
    std::erase_if(undo_records, [uid](const UndoRecord& record) { return record.uid == uid; });
}

void Scene::undo() {
    if (undo_records.empty()) {
        return;
    }
    UndoRecord record = std::move(undo_records.back());
    undo_records.pop_back();
    undo_suspended = true;

    switch (record.kind) {
        case UndoRecord::transformed: {
            if (std::shared_ptr<Object> object = hold(object_system, record.uid)) {
                // The transform takes angles and scales as three numbers
                // (a fourth, absent angle blend sets the angle at once).
                using ObjectSubscribe::Argument;
                ObjectSubscribe::Arguments angle(Argument::from_float(record.angle[0]),
                                                 Argument::from_float(record.angle[1]),
                                                 Argument::from_float(record.angle[2]));
                object->send_frame(message_id("set_angle"), angle);
                ObjectSubscribe::Arguments scale(Argument::from_float(record.scale[0]),
                                                 Argument::from_float(record.scale[1]),
                                                 Argument::from_float(record.scale[2]));
                object->send_frame(message_id("set_scale"), scale);
                object->send_float(message_id("set_uniform_scale"), record.uniform_scale);
                object->send_set_vector3(message_id("set_position"), record.position, false);
            }
            break;
        }
        case UndoRecord::added:
            if (object_system) {
                object_system->destroy_instance(record.uid, false);
            }
            break;
        case UndoRecord::removed: {
            if (!lua || !lua->connector || !object_system || record.data.empty()) {
                break;
            }
            OrvLua::Object saved = lua->deserialize(record.data.data(), static_cast<std::uint32_t>(record.data.size()));
            if (!saved.is_table()) {
                break;
            }
            std::shared_ptr<Object> object = create_instance(saved);
            if (!object) {
                break;
            }
            object_system->add_instance(object);
            OrvLua::Object environment = lua->create_table();
            OrvLua::Object layer = saved.get("__layer");
            if (layer.is_valid()) {
                environment.set("__layer", layer);
            }
            OrvLua::Object args = lua->create_table();
            args.set("$$env", environment);
            object->complete_creation(std::move(args));
            if (SystemFactory* systems = get_system_factory()) {
                TableHandle source(std::make_shared<OrvLua::Object>(saved.borrow()));
                object->deserialize(source, *systems);
            }
            for (UndoRecord& other : undo_records) {
                if (other.uid == record.uid) {
                    other.uid = object->uid;
                }
            }
            break;
        }
        default:
            break;
    }
    undo_suspended = false;
}

// ---- picking and the ground ------------------------------------------------------------

Object* Scene::pick(const OrvLua::Object& filter) {
    if (!object_system) {
        return nullptr;
    }
    // A filter may create or destroy instances: walk a copy and keep each
    // object alive while it is looked at.
    const std::vector<std::uint32_t> uids = instances;
    const bool filtered = filter.is_valid();
    struct Hit {
        std::uint32_t uid;
        float distance;
    };
    std::vector<Hit> hits;
    for (std::uint32_t uid : uids) {
        std::shared_ptr<Object> object = hold(object_system, uid);
        if (!object) {
            continue;
        }
        if (filtered) {
            OrvLua::Object function = filter.borrow();
            if (!object->table || !function.call(object->table->borrow()).to_bool(false)) {
                continue;
            }
        }
        OrvMath::IntersectResult result;
        if (object->send_intersect(message_id("intersect2"), pointer_ray, &result)) {
            hits.push_back({uid, result.distance});
        }
    }
    // The nearest hit, the earlier instance on ties, among the instances a
    // later filter call has not erased from the registry.
    Object* best = nullptr;
    float best_distance = 0.0f;
    for (const Hit& hit : hits) {
        Object* object = object_system->find_instance(hit.uid);
        if (object && (!best || hit.distance < best_distance)) {
            best = object;
            best_distance = hit.distance;
        }
    }
    return best;
}

float Scene::intersect(const Vector3& point) {
    const OrvMath::Ray ray(Vector3(point.x, point.y + ray_height, point.z), Vector3(0.0f, -1.0f, 0.0f));
    Vector3 hit;
    if (heightmap.intersect(ray, hit)) {
        return hit.y;
    }
    if (ground_instance != 0) {
        if (std::shared_ptr<Object> ground = hold(object_system, ground_instance)) {
            OrvMath::IntersectResult result;
            if (ground->send_intersect(message_id("intersect"), ray, &result)) {
                return point.y + ray_height - result.distance;
            }
        }
    }
    return 0.0f;
}

void Scene::set_heightmap_from_objects(std::int32_t columns, std::int32_t rows, const OrvLua::Object& filter,
                                       float center_x, float center_z) {
    // The grid is saved later as a heightmap table, which must load back.
    columns = std::clamp(columns, 0, max_object_grid_cells);
    rows = std::clamp(rows, 0, max_object_grid_cells);

    std::vector<std::shared_ptr<Object>> chosen;
    const std::vector<std::uint32_t> uids = instances;
    for (std::uint32_t uid : uids) {
        std::shared_ptr<Object> object = hold(object_system, uid);
        if (!object || !object->table || !lua || !lua->connector) {
            continue;
        }
        OrvLua::Object function = filter.borrow();
        if (lua->connector->test_filter(&function, object->table.get())) {
            chosen.push_back(std::move(object));
        }
    }

    const float x0 = center_x - static_cast<float>(columns / 2) * object_grid_spacing;
    const float z0 = center_z - static_cast<float>(rows / 2) * object_grid_spacing;
    Grid2D<float> samples(columns + 1, rows + 1, 0.0f);
    for (std::int32_t r = 0; r <= rows; ++r) {
        for (std::int32_t c = 0; c <= columns; ++c) {
            const OrvMath::Ray ray(Vector3(x0 + object_grid_spacing * c, ray_height, z0 + object_grid_spacing * r),
                                   Vector3(0.0f, -1.0f, 0.0f));
            bool hit = false;
            float nearest = 0.0f;
            for (const std::shared_ptr<Object>& object : chosen) {
                OrvMath::IntersectResult result;
                if (object->send_intersect(message_id("intersect2"), ray, &result) &&
                    (!hit || result.distance < nearest)) {
                    nearest = result.distance;
                    hit = true;
                }
            }
            samples.at(c, r) = hit ? ray_height - nearest : 0.0f;
        }
    }
    heightmap.build(samples, center_x, center_z);
}

// ---- the heightmap table ----------------------------------------------------------------

void Scene::serialize(const OrvLua::Object& table) {
    if (!lua || !table.is_valid()) {
        return;
    }
    const Grid2D<float>& heights = heightmap.heights;
    OrvLua::Object saved = lua->create_table();
    saved.set("width", static_cast<unsigned int>(std::max(heights.width, 0)));
    saved.set("height", static_cast<unsigned int>(std::max(heights.height, 0)));
    const float offset[3] = {heightmap.offset.x, heightmap.offset.y, heightmap.offset.z};
    saved.set_floats("offset", 3, offset);
    // The cells are the row-major little-endian floats of the format.
    const std::size_t count = std::min(heights.cells.size(), static_cast<std::size_t>(std::max(heights.width, 0)) *
                                                                 static_cast<std::size_t>(std::max(heights.height, 0)));
    saved.set("data", base64_encode(heights.cells.data(), count * sizeof(float)));
    OrvLua::Object target = table.borrow();
    target.set("heightmap", saved);
}

bool Scene::deserialize(const OrvLua::Object& table) {
    if (!table.is_table()) {
        return false;
    }
    const OrvLua::Object saved = table.get("heightmap");
    if (!saved.is_table()) {
        return false;
    }
    // Saved tables come from packages and campaigns: every size is checked
    // before anything is allocated or changed.
    const std::int32_t width = saved.get("width").to_int(0);
    const std::int32_t height = saved.get("height").to_int(0);
    if (width < 1 || height < 1 || width > max_heightmap_samples || height > max_heightmap_samples) {
        OrvOs::report_format("heightmap table refused: size %d x %d\n", width, height);
        return false;
    }
    const std::string bytes = base64_decode(saved.get("data").to_string());
    const std::size_t expected = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * sizeof(float);
    if (bytes.size() != expected) {
        OrvOs::report_format("heightmap table refused: %zu data bytes for %d x %d samples\n", bytes.size(), width,
                             height);
        return false;
    }

    float offset[3] = {0.0f, 0.0f, 0.0f};
    OrvLua::Object saved_offset = saved.get("offset");
    if (saved_offset.is_table()) {
        saved_offset.connector->get_floats(&saved_offset, 3, offset);
    }

    Grid2D<float> samples(width, height, 0.0f);
    std::memcpy(samples.cells.data(), bytes.data(), expected);
    heightmap.build(samples, offset[0], offset[2]);

    if (ground_effect_texture && resource_factory) {
        resource_factory->free_resource(ground_effect_texture);
    }
    ground_effect_texture = nullptr;
    ground_effects = Grid2D<std::uint32_t>(width * texels_per_sample, height * texels_per_sample, 0u);
    if (resource_factory) {
        ResourceOptions options;
        options.width = static_cast<std::uint32_t>(ground_effects.width);
        options.height = static_cast<std::uint32_t>(ground_effects.height);
        options.pixels = ground_effects.cells.data();
        ground_effect_texture = dynamic_cast<Texture*>(resource_factory->create_resource("Texture", options));
    }
    return true;
}

// ---- fog ------------------------------------------------------------------------------

std::string Scene::get_fog_values() const {
    if (fog_grid.cells.empty()) {
        return std::string();
    }
    return base64_encode(fog_grid.cells.data(), fog_grid.cells.size() * sizeof(float));
}

void Scene::restore_fog(const std::string& text) {
    if (!fog_texture) {
        fog_grid = Grid2D<float>(fog_size, fog_size, 0.0f);
        if (resource_factory) {
            ResourceOptions options(fog_texture_kind);
            options.width = fog_size;
            options.height = fog_size;
            fog_texture = dynamic_cast<Texture*>(resource_factory->create_resource("Texture", options));
        }
    }
    if (text.empty()) {
        std::fill(fog_grid.cells.begin(), fog_grid.cells.end(), 0.0f);
    } else {
        const std::string bytes = base64_decode(text);
        const std::size_t n = std::min(bytes.size(), fog_grid.cells.size() * sizeof(float));
        std::memcpy(fog_grid.cells.data(), bytes.data(), n);
    }
    Heightmap::upload_layer(connector_of(fog_texture), fog_grid);
}

// ---- resources ---------------------------------------------------------------------------

ResourceOptions Scene::get_resource_load_params() const {
    return ResourceOptions(blocking_resource_loading ? ResourceMode::Synchronous : ResourceMode::Normal);
}

OrvRenderer::TextureConnector* Scene::ground_effect_texture_connector() const {
    return connector_of(ground_effect_texture);
}

OrvRenderer::TextureConnector* Scene::fog_texture_connector() const { return connector_of(fog_texture); }

std::uint32_t Scene::ground_effect_texture_id() const { return ground_effect_texture ? ground_effect_texture->id : 0; }

std::uint32_t Scene::fog_texture_id() const { return fog_texture ? fog_texture->id : 0; }

void Scene::free_ground_effect_texture() {
    if (ground_effect_texture && resource_factory) {
        resource_factory->free_resource(ground_effect_texture);
    }
    ground_effect_texture = nullptr;
}

Scene::ContentsGuard::~ContentsGuard() {
    // Without this the fog texture of every scene ever made would stay
    // registered until the program ends.
    scene->free_ground_effect_texture();
    if (scene->fog_texture && scene->resource_factory) {
        scene->resource_factory->free_resource(scene->fog_texture);
    }
    scene->fog_texture = nullptr;
}

}  // namespace OrvEngine
