// Value curves of the particle emitters: every numeric emitter setting is a
// function of one input number yielding 1 (ParticleCurve), 3
// (ParticleVectorCurve) or 4 (ParticleColorCurve) floats.
//
// A curve is read once from the Lua value of one settings key (a number, a
// list, a Lua function or a table with "input"). Two evaluators are kept: the
// configured one, chosen when the curve is read and never replaced, and the
// current one, which starts as the configured one. The "once" forms compute
// like their plain forms and then turn the current evaluator into
// do-nothing, so a per-step `evaluate` of a once curve leaves each particle
// with the value it got at spawn (`evaluate_configured`), while a stepped
// curve recomputes it every step.
//
// A curve owns the Lua function or sample list it was built from and hands
// it over when moved. A Lua function that raises an error has its traceback
// printed once; the curve then behaves as if its key had been missing.
// Main thread only (the input kind PARTICLE_RANDOM draws from the engine-wide
// generator).
#pragma once

#include "OrvLua/Object.h"
#include "OrvMath/Vector.h"

#include "os/Random.h"

#include <cmath>
#include <cstdint>

namespace OrvEngine {

// Curve input kinds, as the scripts' PARTICLE_* constants.
inline constexpr std::int32_t PARTICLE_RANDOM = 1;
inline constexpr std::int32_t PARTICLE_AGE = 2;
inline constexpr std::int32_t PARTICLE_POSITION_X = 3;
inline constexpr std::int32_t PARTICLE_POSITION_Y = 4;
inline constexpr std::int32_t PARTICLE_POSITION_Z = 5;
inline constexpr std::int32_t PARTICLE_DISTANCE = 6;
inline constexpr std::int32_t PARTICLE_EMITTER_AGE = 7;
inline constexpr std::int32_t PARTICLE_EMITTER_N = 8;

enum class ParticleEvaluator : std::uint8_t {
    nothing,   // leaves the output unchanged
    constant,  // always once
    linear,
    linear_once,
    function,
    function_once,
    keyed,
    keyed_once,
    even,
    even_once,
    frozen,  // the value fixed by freeze_at_emitter_age, scaled
};

// What an input value is chosen from.
struct ParticleInput {
    float x = 0, y = 0, z = 0;
    float age = 0;
    float n = 0;
};

inline constexpr int particle_curve_samples = 16;

template <int N>
struct ParticleSample {
    float key = 0;
    float value[N] = {};
};

template <int N>
struct BasicParticleCurve {
    static constexpr int components = N;

    std::int32_t input = 0;
    float in_scale = 1;
    float out_scale = 1;
    float multiplier = 1;  // set by the simulation for "size"; 1 elsewhere
    float in_add = 0;
    OrvLua::Object source;  // the Lua function or sample list; owned
    bool once = true;
    bool given = false;  // the settings table had a value for the key
    float value[N] = {};
    float fallback[N] = {};  // the default, taken again when a Lua function fails
    ParticleEvaluator current = ParticleEvaluator::nothing;
    ParticleEvaluator configured = ParticleEvaluator::constant;
    ParticleSample<N> samples[particle_curve_samples];
    std::int32_t sample_count = 0;
};

using ParticleCurve = BasicParticleCurve<1>;
using ParticleVectorCurve = BasicParticleCurve<3>;
using ParticleColorCurve = BasicParticleCurve<4>;

// rand() / 32767 from the engine-wide generator: [0, 1].
inline float particle_random() { return static_cast<float>(OrvOs::rand()) / 32767.0f; }

// Builds the curve from the Lua value (taken over); defaults and factors have
// N floats. Nil keeps the default as a constant.
void read_curve(ParticleCurve& curve, OrvLua::Object value, float default_value, float factor);
void read_vector_curve(ParticleVectorCurve& curve, OrvLua::Object value, const Vector3& default_value,
                       const Vector3& factor);
void read_color_curve(ParticleColorCurve& curve, OrvLua::Object value, const float* default_value, const float* factor);

// The evaluator `which` of the curve at x into out (N floats).
template <int N>
void run_evaluator(BasicParticleCurve<N>& curve, ParticleEvaluator which, float x, float* out);

// The input value of the record for the curve's kind: kinds 1 to 6 (and 8
// when `configured`); every other kind 0.
inline float select_input(std::int32_t kind, const ParticleInput& input, bool configured) {
    switch (kind) {
        case PARTICLE_RANDOM:
            return particle_random();
        case PARTICLE_AGE:
            return input.age;
        case PARTICLE_POSITION_X:
            return input.x;
        case PARTICLE_POSITION_Y:
            return input.y;
        case PARTICLE_POSITION_Z:
            return input.z;
        case PARTICLE_DISTANCE:
            return std::sqrt(input.x * input.x + input.y * input.y + input.z * input.z);
        case PARTICLE_EMITTER_N:
            return configured ? input.n : 0.0f;
        default:
            return 0.0f;
    }
}

// The current evaluator at the record's input (kinds 1 to 6).
template <int N>
inline void evaluate(BasicParticleCurve<N>& curve, const ParticleInput& input, float* out) {
    const float x = select_input(curve.input, input, false);
    if (curve.current != ParticleEvaluator::nothing)
        run_evaluator(curve, curve.current, x, out);
}

// The configured evaluator at the record's input (kinds 1 to 6 and 8).
template <int N>
inline void evaluate_configured(BasicParticleCurve<N>& curve, const ParticleInput& input, float* out) {
    run_evaluator(curve, curve.configured, select_input(curve.input, input, true), out);
}

// A step's handling of a curve of input kind PARTICLE_EMITTER_AGE: stepped
// curves (function, keyed, even) are fixed at the emitter's age for this
// step (current := frozen); any other curve has its current evaluator run
// once at that age into scratch.
template <int N>
void freeze_at_emitter_age(BasicParticleCurve<N>& curve, float emitter_age);

}  // namespace OrvEngine
