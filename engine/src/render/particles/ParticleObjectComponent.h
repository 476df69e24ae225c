// The particle emitter: a component that makes its object emit particles.
//
// configure reads the settings table once into value curves and plain
// fields and subscribes "set_particle_spawn_rate" and "add_particle_impulse"
// on the owner. The subsystem then gives it a range of 48 slots in its
// scene's ParticleBuffer (set_range). Every step (update) places the emitter
// on its object's matrix, moves, ages, colours and kills its particles,
// spawns new ones (growing its range ×3 up to 1000 slots when it is full)
// and ages the emitter, which removes itself from its object when its
// duration runs out.
//
// Release (its object lets it go) only starts the end: spawning stops, the
// particles live on (or die at once when they follow the emitter or the
// object is destroyed at once), and a later step ends the entry in place when
// none is left or the grace of 1000 steps is over. Main thread only.
#pragma once

#include "object/ObjectPool.h"
#include "render/particles/ParticleBuffer.h"
#include "render/particles/ParticleCurve.h"

#include "OrvMath/Matrix.h"
#include "OrvMath/Vector.h"

#include <cstdint>

namespace OrvEngine {

struct SubsystemState;
struct ParticleSubsystemState;

// An atlas rectangle in normalised coordinates.
struct ParticleTextureRect {
    float u_min = 0, v_min = 0, u_max = 0, v_max = 0;
};

class ParticleObjectComponent : public ObjectPoolEntry {
public:
    static constexpr int max_frames = 64;
    static constexpr int max_spawns_per_step = 50;
    static constexpr std::uint32_t max_range = 1000;

    ParticleObjectComponent();

    // Always true.
    bool configure(OrvLua::Object& arguments) override;
    // Emitters are never copied: always false, nothing changes.
    bool copy_from(ObjectComponent&) override { return false; }
    // Nothing: the first step and the sibling notifications relink.
    void on_attached() override {}
    // Starts the end of life; the entry stays live.
    void release() override;
    void relink() override;

    // Stores the range and marks its slots dead.
    void set_range(const ParticleRange& new_range, ParticleBuffer& particle_buffer);
    // One simulation step; may end this component in place.
    void update(SubsystemState* state);

    // Message handlers.
    void set_particle_spawn_rate(float x);
    void add_particle_impulse(float x);

    // Every particle of the range dead now and the emitter silenced for good
    // (the script's kill_all_particles).
    void kill_particles();

    // A free slot of the range (growing it when full); false when none.
    bool find_free_slot(ParticleSubsystemState& state, std::uint32_t& slot);

    ParticleCurve spawn_rate;
    ParticleCurve duration;
    bool emitting = true;
    float spawn_multiplier = 1.0f;
    float velocity_multiplier = 1.0f;
    float decay_multiplier = 1.0f;
    std::int32_t filter = 0;
    ParticleTextureRect texture_rect;
    ParticleTextureRect frames[max_frames];
    float frame_count = 1.0f;
    std::int32_t face = 0;
    Vector3 offset{0.0f, 0.0f, 0.0f};
    ParticleCurve scale;
    ParticleVectorCurve position;
    ParticleCurve spawn_radius;
    ParticleCurve spawn_radius_inner;
    ParticleVectorCurve velocity;
    ParticleVectorCurve velocity_rand;
    ParticleVectorCurve velocity_2;
    ParticleCurve velocity_pull;
    ParticleCurve velocity_fan;
    ParticleColorCurve color;
    ParticleCurve color_alpha;
    ParticleVectorCurve gravity;
    ParticleCurve friction;
    ParticleCurve decay;
    ParticleCurve size;
    ParticleCurve stretch;
    ParticleCurve angle;
    ParticleCurve angle_speed;
    ParticleCurve angle_face;
    ParticleCurve frame;
    ParticleCurve attract;
    ParticleVectorCurve attract_offset;
    float color_fade = 0.0f;
    float follow = 0.0f;
    bool frame_lookup = false;  // the per-step frame operation
    ParticleRange range;
    std::int32_t duration_left = 0;
    std::int32_t grace_left = 1000;
    float age_step = 1.0f / 30.0f;
    float emitter_age = 0.0f;
    float spawn_rate_value = 0.01f;
    float spawn_accumulator = 0.0f;
    std::int32_t emitted = 0;
    bool dying = false;
    bool notransform = false;
    float alive_factor = 1.0f;
    float impulse = 0.0f;
    const Vector3* object_position;
    const Vector3* object_position_delta;
    std::int32_t joint = 0;
    const Matrix* emitter_matrix = nullptr;
    const Matrix* object_matrix = nullptr;
    Matrix transform = Matrix::identity();
    Matrix emitter_world = Matrix::identity();
    float emitter_scale = 1.0f;
    ParticleBuffer* buffer = nullptr;  // the scene's buffer that holds the range
    // Made while its scene's emitters stepped, with no room in the buffer:
    // it holds no slots until the step is done and the buffer may grow.
    bool waiting_for_slots = false;

private:
    void spawn(ParticleSubsystemState& state);
    void read_frames(const OrvLua::Object& arguments);
    // Where the owner was when it let the emitter go: the emitter stays
    // there instead of reading memory of an object that may be gone.
    Vector3 kept_position{0.0f, 0.0f, 0.0f};
    Matrix kept_matrix = Matrix::identity();
};

}  // namespace OrvEngine
