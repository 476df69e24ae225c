// The "Scene" light, shader-parameter, pointer, picking, bounds and terrain
// functions for scripts.
//
// Each function takes a scene id first. Lights and fog shading live in the
// scene's constant block (SceneShaderParams), which set_shader_params
// replaces whole; the pointer functions ask the scene's instances, in list
// order, through their "intersect", "intersect2", "get_bounding_box" and
// "get_position" messages; the terrain functions read and raise the scene's
// heightmap. Script filters and message handlers may create or destroy
// instances, so every walk goes over a copy of the uid list and holds each
// object while it is asked. A missing scene or instance gives the documented
// default result. Main thread only.
#include "lua/LightPickFunctions.h"

#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectSystem.h"
#include "scene/Scene.h"

#include "OrvMath/Math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace OrvEngine::Script {

namespace {

// Backs the script calls that light a scene, aim its pointer ray at instances, measure their
// bounds and sample its terrain. The functions resolve the scene through scene_of and then work on
// the Scene itself, so what one call stores is what a later one reads: the shader block, the
// blocking instance's uid and the heightmap. Most queries push their results on the Lua stack and
// return how many they pushed, a number that must match the pushes on every path. The helpers
// below make float conversion, array reading and object lifetime hold up against whatever a script
// passes in.
constexpr int light_count = 4;

// Truncation toward zero that stays defined for every float: NaN gives 0 and
// values beyond the int range stop at its ends.
std::int32_t truncate_to_int(float value) {
    // This test comes first because NaN fails both range comparisons below and would otherwise
    // reach the cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    // The lower limit is a power of two and so exact as a float; -3e9 stops at -2147483648.
    if (value <= static_cast<float>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    // The upper limit 2147483647 has no exact float and rounds up to 2147483648, so the test needs
    // >= to catch that first value out of range. The next float below it, 2147483520, still fits
    // the cast.
    if (value >= static_cast<float>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    // The cast drops the fraction, so 3.9 gives 3 and -1.7 gives -1.
    return static_cast<std::int32_t>(value);
}

// Colour components may be given as 0..1 or as 0..255.
float unit_colour(float value) { return value > 1.0001f ? value / 255.0f : value; }

// Fills exactly count floats, so out must have room for them. Anything but a table yields zeros,
// which means a missing array reads as all zero and not as the default already in out.
void read_numbers(OrvLua::StateConnector* state, const OrvLua::Object& array, int count, float* out) {
    // get_float_at is called with a non-const pointer; the cast lets callers pass the temporaries
    // that get() returns.
    OrvLua::Object* self = const_cast<OrvLua::Object*>(&array);
    for (int k = 0; k < count; ++k)
        out[k] = array.is_table() ? state->get_float_at(self, k + 1) : 0.0f;
}

// Returns a shared pointer by value, so the object outlives a handler that removes it from by_uid
// in the middle of a walk. A null system or an unknown uid gives null, which callers have to test.
std::shared_ptr<Object> hold(ObjectSystem* objects, std::uint32_t uid) {
    if (!objects)
        return nullptr;
    const auto found = objects->by_uid.find(uid);
    return found == objects->by_uid.end() ? nullptr : found->second;
}

// Lua arrays start at 1, hence values[0] is stored under key 1.
OrvLua::Object int_array(OrvLua::StateInterface& lua, const std::int32_t* values, int count) {
    OrvLua::Object array = lua.create_table();
    for (int k = 0; k < count; ++k)
        array.set_at(k + 1, values[k]);
    return array;
}

}  // namespace

// ---- lights and shader parameters ----------------------------------------------------

void scene_set_directional_light(ScriptContext* script, OrvLua::Object& scene, int index, float x, float y, float z,
                                 float r, float g, float b, float /*a: lights are always opaque*/) {
    // The scene ignores an index outside 0..3, negative ones included.
    if (Scene* s = scene_of(script, scene))
        s->set_directional_light(index, Vector3(x, y, z), Vector3(r, g, b));
}

// Pushes one array of four entries, or nothing at all without a scene.
OrvLua::VarReturn scene_get_directional_lights(ScriptContext* script, OrvLua::Object& scene) {
    Scene* s = scene_of(script, scene);
    if (!s || !script->lua || !script->lua->connector)
        return {0};
    const SceneShaderParams& p = s->shader_params;
    OrvLua::Object lights = script->lua->create_table();
    for (int k = 0; k < light_count; ++k) {
        OrvLua::Object entry = script->lua->create_table();
        // Directions are unit vectors: whole numbers would flatten them to 0.
        entry.set_floats("normal", 3, p.light_direction[k]);
        // The first three components are scaled to 0..255 and cut, so 0.5 becomes 127.5 and then
        // 127. The fourth is not scaled: a stored 1.0 reads as 1. Scripts that need the exact
        // floats have scene_get_shader_params.
        const std::int32_t colour[4] = {
            truncate_to_int(p.light_color[k][0] * 255.0f), truncate_to_int(p.light_color[k][1] * 255.0f),
            truncate_to_int(p.light_color[k][2] * 255.0f), truncate_to_int(p.light_color[k][3])};
        entry.set("color", int_array(*script->lua, colour, 4));
        lights.set_at(k + 1, entry);
    }
    script->lua->push_object(lights);
    return {1};
}

// Returns the table as its result and pushes nothing. A missing scene gives an empty table, so
// "lights" and "fog" are absent from it. Colours stay unscaled floats, in the layout
// scene_set_shader_params reads, so a script can read the table, edit it and hand it back.
OrvLua::Object scene_get_shader_params(ScriptContext* script, OrvLua::Object& scene) {
    if (!script->lua || !script->lua->connector)
        return OrvLua::Object();
    OrvLua::Object result = script->lua->create_table();
    Scene* s = scene_of(script, scene);
    if (!s)
        return result;
    const SceneShaderParams& p = s->shader_params;
    OrvLua::Object lights = script->lua->create_table();
    for (int k = 0; k < light_count; ++k) {
        OrvLua::Object entry = script->lua->create_table();
        entry.set_floats("normal", 3, p.light_direction[k]);
        entry.set_floats("color", 4, p.light_color[k]);
        lights.set_at(k + 1, entry);
    }
    result.set("lights", lights);
    OrvLua::Object fog = script->lua->create_table();
    fog.set_floats("color", 4, p.fog_color);
    fog.set_floats("params", 8, p.fog_params);
    result.set("fog", fog);
    return result;
}

// Builds a fresh block and swaps it in, so whatever params leaves out takes the SceneShaderParams
// default and not the scene's present value. With two lights given, lights three and four go back
// to their defaults. To change a single light, start from the table of scene_get_shader_params.
void scene_set_shader_params(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& params) {
    Scene* s = scene_of(script, scene);
    if (!s || !script->lua || !script->lua->connector)
        return;
    OrvLua::StateConnector* state = script->lua->connector;
    SceneShaderParams p;
    const OrvLua::Object lights = params.get("lights");
    if (lights.is_table()) {
        // Entries past the fourth are ignored, which also keeps the writes inside the block's
        // arrays.
        const int n = std::min(lights.length(), light_count);
        for (int k = 0; k < n; ++k) {
            const OrvLua::Object entry = lights.get_at(k + 1);
            read_numbers(state, entry.get("color"), 4, p.light_color[k]);
            // Only the first three components go through unit_colour, so 128 becomes about 0.502
            // while the fourth is stored as given.
            for (int c = 0; c < 3; ++c)
                p.light_color[k][c] = unit_colour(p.light_color[k][c]);
            float normal[3];
            read_numbers(state, entry.get("normal"), 3, normal);
            // Scripts may pass a direction of any length: (0, -2, 0) is stored as (0, -1, 0).
            const Vector3 d = OrvMath::normalize(Vector3(normal[0], normal[1], normal[2]));
            p.light_direction[k][0] = d.x;
            p.light_direction[k][1] = d.y;
            p.light_direction[k][2] = d.z;
            p.light_direction[k][3] = 1.0f;
        }
    }
    const OrvLua::Object fog = params.get("fog");
    if (fog.is_table()) {
        read_numbers(state, fog.get("color"), 4, p.fog_color);
        for (int c = 0; c < 3; ++c)
            p.fog_color[c] = unit_colour(p.fog_color[c]);
        // The eight fog parameters are stored as given, without the colour conversion.
        read_numbers(state, fog.get("params"), 8, p.fog_params);
    }
    // The scene changes only here, after all reading is done, so it does not hold a half-filled
    // block.
    s->shader_params = p;
}

// ---- the pointer and picking ------------------------------------------------------------

OrvLua::VarReturn scene_get_interact_position(ScriptContext* script, OrvLua::Object& scene) {
    // Without Lua nothing can be pushed, so the count is 0. A missing scene gives a single nil in
    // place of three numbers, and scripts can tell the cases apart by the first result.
    if (!script->lua || !script->lua->connector)
        return {0};
    Scene* s = scene_of(script, scene);
    if (!s) {
        script->lua->push_nil();
        return {1};
    }
    script->lua->push_float(s->pointer_point.x);
    script->lua->push_float(s->pointer_point.y);
    script->lua->push_float(s->pointer_point.z);
    return {3};
}

// Returns the first instance in list order that reports a hit, not the nearest one; no distances
// are compared.
OrvLua::VarReturn scene_get_interact_object(ScriptContext* script, OrvLua::Object& scene) {
    if (!script->lua || !script->lua->connector)
        return {0};
    if (Scene* s = scene_of(script, scene)) {
        // The ray is copied too, so each instance is asked about the same ray even if a handler
        // moves the pointer.
        const OrvMath::Ray ray = s->pointer_ray;
        const std::vector<std::uint32_t> uids = s->instances;
        for (std::uint32_t uid : uids) {
            std::shared_ptr<Object> object = hold(script->systems->object_system, uid);
            // A uid whose object was destroyed earlier in the walk is no longer found and is
            // passed over.
            if (!object)
                continue;
            OrvMath::IntersectResult result;
            // A hit on an instance without a script table cannot be handed to Lua, so the search
            // goes on to the next one. The contents of result are not used.
            if (object->send_intersect(message_id("intersect"), ray, &result) && object->get_table()) {
                script->lua->push_object(*object->get_table());
                return {1};
            }
        }
    }
    script->lua->push_nil();
    return {1};
}

// Tests one instance only, and through "intersect2", not the "intersect" message of
// scene_get_interact_object. A hit pushes true and the point, four values; a miss, an unknown
// instance or a missing scene pushes only false.
OrvLua::VarReturn scene_pick_on(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& instance) {
    if (!script->lua || !script->lua->connector)
        return {0};
    Scene* s = scene_of(script, scene);
    std::shared_ptr<Object> object = s ? hold(script->systems->object_system, instance.to_uint(0)) : nullptr;
    if (object) {
        const OrvMath::Ray ray = s->pointer_ray;
        OrvMath::IntersectResult result;
        if (object->send_intersect(message_id("intersect2"), ray, &result)) {
            // The distance is counted in lengths of the ray's direction: from (0, 10, 0) along (0,
            // -1, 0), a distance of 4 gives (0, 6, 0).
            const Vector3 point = ray.origin + ray.direction * result.distance;
            script->lua->push_bool(true);
            script->lua->push_float(point.x);
            script->lua->push_float(point.y);
            script->lua->push_float(point.z);
            return {4};
        }
    }
    script->lua->push_bool(false);
    return {1};
}

// The choice and the use of the filter are left to Scene::pick. A picked object without a script
// table gives nil, just as no pick does.
OrvLua::VarReturn scene_pick(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& filter) {
    if (!script->lua || !script->lua->connector)
        return {0};
    Scene* s = scene_of(script, scene);
    Object* picked = s ? s->pick(filter) : nullptr;
    if (picked && picked->get_table()) {
        script->lua->push_object(*picked->get_table());
        return {1};
    }
    script->lua->push_nil();
    return {1};
}

// Stores the uid and not a pointer, so nothing dangles if the instance is destroyed later. A value
// that reads as 0 clears the setting, since scene_get_blocking_instance takes 0 for none.
void scene_set_blocking_instance(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& instance) {
    if (Scene* s = scene_of(script, scene))
        s->ground_instance = instance.to_uint(0);
}

OrvLua::VarReturn scene_get_blocking_instance(ScriptContext* script, OrvLua::Object& scene) {
    if (!script->lua || !script->lua->connector)
        return {0};
    Scene* s = scene_of(script, scene);
    // The scene's own object system comes first; the sandbox's serves when the scene is missing or
    // has none.
    ObjectSystem* objects = s && s->object_system ? s->object_system : script->systems->object_system;
    Object* ground = s && s->ground_instance != 0 && objects ? objects->find_instance(s->ground_instance) : nullptr;
    if (ground && ground->get_table()) {
        script->lua->push_object(*ground->get_table());
        return {1};
    }
    script->lua->push_nil();
    return {1};
}

// ---- bounds ---------------------------------------------------------------------------------

OrvLua::VarReturn scene_get_bounds(ScriptContext* script, OrvLua::Object& scene, OrvLua::Object& filter) {
    Scene* s = scene_of(script, scene);
    if (!s || !script->lua || !script->lua->connector)
        return {0};
    // A string filter keeps instances with exactly that name and a function filter those it
    // accepts; any other type, nil included, keeps them all.
    const bool by_name = filter.is_string();
    const bool by_function = filter.is_function();
    const std::string name = by_name ? filter.to_string() : std::string();

    // The extent of the boxes themselves: nothing is assumed to lie at the origin.
    bool any = false;
    Vector3 low;
    Vector3 high;
    const std::vector<std::uint32_t> uids = s->instances;
    for (std::uint32_t uid : uids) {
        std::shared_ptr<Object> object = hold(script->systems->object_system, uid);
        if (!object)
            continue;
        if (by_name && object->get_name() != name)
            continue;
        if (by_function) {
            // The filter function receives the instance's table, so an instance without one cannot
            // be judged and is left out.
            if (!object->get_table())
                continue;
            OrvLua::Object test = filter.borrow();
            // The fallback of false means that a result which does not convert to a bool rejects
            // the instance.
            if (!test.call(object->get_table()->borrow()).to_bool(false))
                continue;
        }
        OrvMath::AxisAlignedBox box;
        object->send_bounds(message_id("get_bounding_box"), &box);
        Vector3 box_low = box.min;
        Vector3 box_high = box.max;
        // The box is shifted by the position when there is one, so -1..1 at x = 5 becomes 4..6.
        // Without a position it is used as it is. No rotation or scale is applied here.
        if (const Vector3* position = object->send_vector3_ptr(message_id("get_position"))) {
            box_low += *position;
            box_high += *position;
        }
        // The first accepted box seeds both corners. Starting from zero instead would stretch a
        // lone box at 4..6 to 0..6.
        low = any ? OrvMath::minimize(low, box_low) : box_low;
        high = any ? OrvMath::maximize(high, box_high) : box_high;
        any = true;
    }
    const Vector3 size = high - low;
    const Vector3 centre = (low + high) * 0.5f;
    // Five numbers go out in a fixed order: the centre, the longest side and the lowest y. Corners
    // (0, 0, 0) and (4, 2, 6) give 2, 1, 3, then 6, then 0.
    script->lua->push_float(centre.x);
    script->lua->push_float(centre.y);
    script->lua->push_float(centre.z);
    script->lua->push_float(std::max({size.x, size.y, size.z}));
    script->lua->push_float(low.y);
    return {5};
}

// ---- the terrain ------------------------------------------------------------------------------

OrvLua::VarReturn scene_get_heightmap_height(ScriptContext* script, OrvLua::Object& scene, float x, float z) {
    if (!script->lua || !script->lua->connector)
        return {0};
    Scene* s = scene_of(script, scene);
    // Straight up is the normal a script gets when the scene is missing, together with height 0.
    Vector3 normal(0.0f, 1.0f, 0.0f);
    const float height = s ? s->heightmap.get_height(x, z, &normal) : 0.0f;
    script->lua->push_float(height);
    script->lua->push_float(normal.x);
    script->lua->push_float(normal.y);
    script->lua->push_float(normal.z);
    return {4};
}

OrvLua::VarReturn scene_get_heightmap_normal(ScriptContext* script, OrvLua::Object& scene, int x, int z) {
    if (!script->lua || !script->lua->connector)
        return {0};
    Scene* s = scene_of(script, scene);
    const Vector3 normal = s ? s->heightmap.get_normal(x, z) : Vector3(0.0f, 1.0f, 0.0f);
    script->lua->push_float(normal.x);
    script->lua->push_float(normal.y);
    script->lua->push_float(normal.z);
    return {3};
}

// Goes through truncate_to_int because a plain cast of NaN or a huge script number would be
// undefined. An x of 3.9 reads column 3, and -0.5 reads column 0.
OrvLua::VarReturn scene_get_heightmap_y(ScriptContext* script, OrvLua::Object& scene, float x, float z) {
    if (!script->lua || !script->lua->connector)
        return {0};
    Scene* s = scene_of(script, scene);
    // Sample indices, not world coordinates; off the grid reads the outside value.
    const float y = s ? s->heightmap.heights.get(truncate_to_int(x), truncate_to_int(z)) : 0.0f;
    script->lua->push_float(y);
    return {1};
}

OrvLua::VarReturn scene_set_heightmap_from_objects(ScriptContext* script, OrvLua::Object& scene, float center_x,
                                                   float center_z, int columns, int rows, OrvLua::Object& filter) {
    // The scene caps the grid's columns and rows.
    if (Scene* s = scene_of(script, scene))
        s->set_heightmap_from_objects(columns, rows, filter, center_x, center_z);
    return {0};
}

// Changes the scene's heightmap in place, so the terrain getters above read the raised ground from
// the next call on.
void scene_raise_heightmap_y(ScriptContext* script, OrvLua::Object& scene, float x, float z, float amount,
                             float radius) {
    if (Scene* s = scene_of(script, scene))
        s->heightmap.raise_y(x, z, amount, radius);
}

void scene_set_blocking_resource_loading(ScriptContext* script, OrvLua::Object& scene, bool flag) {
    if (Scene* s = scene_of(script, scene))
        s->blocking_resource_loading = flag;
}

}  // namespace OrvEngine::Script
