// The light component: a point light of a radius and a colour at an offset
// from its object, the offset turning with the object's transform and the
// radius growing with its uniform scale. The light subsystem gathers every
// scene's lights once per step into one point-light mesh (one vertex each).
//
// The colour is one packed word, red << 24 | green << 16 | blue << 8 |
// alpha; stored little-endian in the vertex, its bytes in memory are alpha,
// blue, green, red, and the shader reads them in that order. Saved tables
// keep the word as an integer, read back through 64 bits so that words of
// 2^31 and above survive.
//
// Main thread only. Created by LightObjectSubsystem ("light", Client only).
#pragma once

#include "object/ObjectPool.h"

#include "OrvMath/Matrix.h"
#include "OrvMath/Vector.h"

#include <cstdint>

namespace OrvEngine {

class TableHandle;

// One light as the point-light vertex carries it (20 bytes: "Position",
// "Radius", "Color").
struct LightRecord {
    Vector3 position;  // world space
    float radius = 0;  // scaled by the object's uniform scale
    std::uint32_t color = 0;
};
static_assert(sizeof(LightRecord) == 20, "the point-light vertex is 20 bytes");

// red << 24 | green << 16 | blue << 8 | alpha of channels in 0..1 (above 1
// counts as 1, below 0 as 0; bytes truncated).
std::uint32_t pack_light_color(const float rgba[4]);

// out := table[key] as a number; 0 when absent or not a finite number.
void read_number_field(OrvLua::Object& table, const char* key, float* out);
// out := the low 32 bits of table[key] truncated to a 64-bit integer; 0
// when absent or not a finite number.
void read_uint_field(OrvLua::Object& table, const char* key, std::uint32_t* out);

class LightObjectComponent : public ObjectPoolEntry {
public:
    LightObjectComponent();

    // "radius" (100), "color" (four channels, 0 0 0 0), "offset" (three
    // numbers over the current offset). Never refuses.
    bool configure(OrvLua::Object& arguments) override;
    // The light, radius and offset; the next relink makes the links.
    bool copy_from(ObjectComponent& source) override;
    // "get_position", "get_local_uniform_scale" and "get_transform" of the
    // object, or zero, 1 and the identity where nothing answers.
    void relink() override;
    bool serialize(TableHandle& target) override;
    // A saved table without "radius" gives radius 0.
    bool deserialize(TableHandle& source) override;

    // The world position and scaled radius from the object's state.
    void update();

    LightRecord light;
    float radius = 0;
    Vector3 offset{0.0f, 0.0f, 0.0f};
    const Vector3* position;
    const float* scale;
    const Matrix* transform;
};

}  // namespace OrvEngine
