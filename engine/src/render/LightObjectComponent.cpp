/*
 * Turns an object's position, scale and transform into one light record. relink stores pointers to
 * the object's own values and update reads through them, so a moving object needs no further
 * messages. configure and deserialize set just the packed colour, the radius and the offset; the
 * world position and scaled radius in the record stay stale until the next update.
 */
#include "render/LightObjectComponent.h"

#include "core/IdentityMatrix.h"
#include "object/Hash.h"
#include "object/Object.h"
#include "object/TableHandle.h"

#include "OrvLua/Object.h"

#include <algorithm>
#include <cmath>

namespace OrvEngine {

namespace {

// Static storage, because components keep the address as their fallback scale.
const float& static_unit_scale() {
    static const float one = 1.0f;
    return one;
}

std::uint32_t channel_byte(float value) {
    // NaN and negatives give 0.
    if (!(value > 0.0f))
        return 0;
    // The cap at 1 keeps the result within one byte, so it cannot spill into the neighbouring
    // channel: 0.5 gives 127.5 and is cut to 127, 3.0 gives 255.
    return static_cast<std::uint32_t>(std::min(value, 1.0f) * 255.0f);
}

// count numbers of table[key] over out, where they are numbers.
void read_floats(OrvLua::Object& table, const char* key, int count, float* out) {
    // When the key holds no table, out keeps what the caller put there; callers fill it with their
    // defaults first.
    OrvLua::Object array = table.get(key);
    if (array.is_table())
        array.connector->get_floats(&array, count, out);
}

}  // namespace

// For example 1, 0.5, 0, 1 becomes 255, 127, 0, 255, which is 0xFF7F00FF.
std::uint32_t pack_light_color(const float rgba[4]) {
    return channel_byte(rgba[0]) << 24 | channel_byte(rgba[1]) << 16 | channel_byte(rgba[2]) << 8 |
           channel_byte(rgba[3]);
}

void read_number_field(OrvLua::Object& table, const char* key, float* out) {
    OrvLua::Object value = table.get(key);
    const float number = value.is_number() ? value.to_float(0.0f) : 0.0f;
    *out = std::isfinite(number) ? number : 0.0f;
}

void read_uint_field(OrvLua::Object& table, const char* key, std::uint32_t* out) {
    // The conversion truncates through a 64-bit integer (non-finite and
    // out-of-range numbers give 0), so a word of 2^31 or more stays whole.
    OrvLua::Object value = table.get(key);
    *out = value.is_number() ? value.to_uint(0) : 0u;
}

LightObjectComponent::LightObjectComponent()
    : position(&shared_zero_vector()), scale(&static_unit_scale()), transform(shared_identity_matrix()) {}

bool LightObjectComponent::configure(OrvLua::Object& arguments) {
    radius = arguments.get("radius").to_float(100.0f);
    float color[4] = {0, 0, 0, 0};
    read_floats(arguments, "color", 4, color);
    light.color = pack_light_color(color);
    float xyz[3] = {offset.x, offset.y, offset.z};
    read_floats(arguments, "offset", 3, xyz);
    offset = Vector3(xyz[0], xyz[1], xyz[2]);
    return true;
}

bool LightObjectComponent::copy_from(ObjectComponent& source) {
    // A source of another type copies nothing, yet the result is still true.
    if (auto* other = dynamic_cast<LightObjectComponent*>(&source)) {
        light = other->light;
        radius = other->radius;
        offset = other->offset;
    }
    return true;
}

void LightObjectComponent::relink() {
    // The fallbacks go in first, so a pointer from an earlier link cannot outlive a message that
    // now gets no answer, and update can dereference all three without a null check.
    position = &shared_zero_vector();
    scale = &static_unit_scale();
    transform = shared_identity_matrix();
    if (!owner)
        return;
    if (const Vector3* p = owner->send_vector3_ptr(message_id("get_position")))
        position = p;
    ObjectSubscribe::Arguments frame;
    owner->send_frame(message_id("get_local_uniform_scale"), frame);
    if (const auto* s = static_cast<const float*>(ObjectSubscribe::read_pointer(frame.result)))
        scale = s;
    if (const Matrix* m = owner->send_matrix_ptr(message_id("get_transform")))
        transform = m;
}

bool LightObjectComponent::serialize(TableHandle& target) {
    OrvLua::Object* table = target.object();
    if (table == nullptr)
        return false;
    table->set("name", "light");
    table->set("color", static_cast<unsigned int>(light.color));
    table->set("radius", radius);
    const float xyz[3] = {offset.x, offset.y, offset.z};
    table->set_floats("offset", 3, xyz);
    return true;
}

bool LightObjectComponent::deserialize(TableHandle& source) {
    OrvLua::Object* table = source.object();
    if (table == nullptr)
        return false;
    // Colour and radius are overwritten even when their keys are missing, while a missing offset
    // keeps the current one.
    read_uint_field(*table, "color", &light.color);
    read_number_field(*table, "radius", &radius);
    float xyz[3] = {offset.x, offset.y, offset.z};
    read_floats(*table, "offset", 3, xyz);
    offset = Vector3(xyz[0], xyz[1], xyz[2]);
    return true;
}

void LightObjectComponent::update() {
    // The offset is turned as a direction, so the transform's translation is not added on top of
    // the position. A scale of 2 with a radius of 100 gives a light radius of 200.
    light.position = *position + OrvMath::transform_normal(offset, *transform);
    light.radius = *scale * radius;
}

}  // namespace OrvEngine
