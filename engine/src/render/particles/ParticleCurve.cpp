/*
 * Turns a Lua setting into a curve and computes its floats for an input number. The read functions
 * share read_values, which picks the configured evaluator and fills the constant, samples or Lua
 * source it works from. run_evaluator produces the result, and after a once form it switches the
 * curve's current evaluator to nothing, so evaluating changes state shared by all users of the
 * curve. For a curve driven by emitter age, freeze_at_emitter_age has to run before the step's
 * evaluations, which read back the value it stores.
 */
#include "render/particles/ParticleCurve.h"

#include "OrvLua/StateConnector.h"

#include <algorithm>
#include <cmath>

namespace OrvEngine {

namespace {

float number_or_zero(const OrvLua::Object& v) { return v.is_number() ? v.to_float(0.0f) : 0.0f; }

// The first N entries of a list, or a number in every component; anything
// else reads as zeros.
template <int N>
void n_numbers(const OrvLua::Object& v, float* out) {
    // A list shorter than N is padded with zeros: {1, 0.5} read as four components gives 1, 0.5,
    // 0, 0.
    if (v.is_number()) {
        const float x = v.to_float(0.0f);
        for (int c = 0; c < N; ++c)
            out[c] = x;
        return;
    }
    const bool list = v.is_table();
    for (int c = 0; c < N; ++c)
        out[c] = list ? number_or_zero(v.get_at(c + 1)) : 0.0f;
}

// Spreads one number over the components, each with its own factor: 2 with factors 1, 0.5 and 3
// gives 2, 1, 6. A non-number gives zeros, not the curve's default.
template <int N>
void scaled_number(const OrvLua::Object& v, const float* factor, float* out) {
    const float x = number_or_zero(v);
    for (int c = 0; c < N; ++c)
        out[c] = x * factor[c];
}

// Elements from `first` on, in plain mode: key 0 and N numbers of the element.
template <int N>
void read_samples_plain(BasicParticleCurve<N>& curve, const OrvLua::Object& list, const float* factor, int first) {
    // `first` counts from 0 while Lua lists count from 1, hence i + 1. The factor applies to
    // elements that are bare numbers; an element that is a list is taken as it stands.
    for (int i = first; i < curve.sample_count; ++i) {
        OrvLua::Object e = list.get_at(i + 1);
        ParticleSample<N>& s = curve.samples[i];
        s.key = 0;
        if (e.is_number())
            scaled_number<N>(e, factor, s.value);
        else
            n_numbers<N>(e, s.value);
    }
}

template <int N>
void read_values(BasicParticleCurve<N>& curve, OrvLua::Object v, const float* default_value, const float* factor) {
    // Starting from the default as a constant means that any branch below that sets nothing leaves
    // a usable curve. A value of an unsupported type therefore keeps the default, yet still counts
    // as given.
    for (int c = 0; c < N; ++c)
        curve.value[c] = curve.fallback[c] = default_value[c];
    curve.configured = ParticleEvaluator::constant;
    if (v.is_nil()) {
        curve.current = curve.configured;
        return;
    }
    curve.given = true;
    if (v.is_number()) {
        const float x = v.to_float(0.0f);
        for (int c = 0; c < N; ++c)
            curve.value[c] = x * factor[c];
    } else if (v.is_function()) {
        // A bare function leaves the input kind alone. In a fresh curve that is 0, for which
        // select_input answers 0, so the function is called with 0 whenever the configured
        // evaluator runs.
        curve.source = std::move(v);
        curve.configured = ParticleEvaluator::function_once;
    } else if (v.is_table()) {
        OrvLua::Object input = v.get("input");
        if (input.is_nil()) {
            // Without "input", a list describes a random choice made at spawn: {2, 6} for a
            // one-component curve with factor 1 gives 3 when the draw is 0.25.
            curve.input = PARTICLE_RANDOM;
            curve.sample_count = std::min(v.length(), particle_curve_samples);
            OrvLua::Object first = v.get_at(1);
            // Exactly N leading-number entries are read as one value, not as samples: {1, 2, 3} is
            // a fixed vector for a three-component curve but three samples for a one-component
            // curve. An empty list falls to the next branch and gives zeros.
            if (curve.sample_count == N && first.is_number()) {
                n_numbers<N>(v, curve.value);
            } else if (curve.sample_count < 2) {
                scaled_number<N>(first, factor, curve.value);
            } else {
                read_samples_plain(curve, v, factor, 0);
                curve.configured = ParticleEvaluator::even_once;
            }
        } else {
            curve.source = v.get("samples");
            curve.input = input.to_int(0);
            curve.in_scale = v.get("in_scale").to_float(1.0f);
            curve.out_scale = v.get("out_scale").to_float(1.0f);
            curve.in_add = v.get("in_add").to_float(0.0f);
            // The curve is recomputed every step unless the table turns "step" off.
            curve.once = !v.get("step").to_bool(true);
            const bool once = curve.once;
            const OrvLua::Object& s = curve.source;
            if (s.is_function()) {
                curve.configured = once ? ParticleEvaluator::function_once : ParticleEvaluator::function;
            } else if (!s.is_table()) {
                // With no function or list of samples, the output is the scaled and shifted input
                // itself.
                curve.configured = once ? ParticleEvaluator::linear_once : ParticleEvaluator::linear;
            } else {
                curve.sample_count = std::min(s.length(), particle_curve_samples);
                if (curve.sample_count >= 2) {
                    // Index of the first element lacking "i" or "value". One such element makes
                    // the whole curve even: if the third of four is plain, the first two keep
                    // their values but their keys go unused, and the last two are read again as
                    // plain elements.
                    int plain_from = curve.sample_count;
                    for (int i = 0; i < curve.sample_count; ++i) {
                        OrvLua::Object e = s.get_at(i + 1);
                        OrvLua::Object key = e.is_table() ? e.get("i") : OrvLua::Object();
                        OrvLua::Object value = e.is_table() ? e.get("value") : OrvLua::Object();
                        if (key.is_nil() || value.is_nil()) {
                            plain_from = i;
                            break;
                        }
                        curve.samples[i].key = key.to_float(0.0f);
                        n_numbers<N>(value, curve.samples[i].value);
                    }
                    if (plain_from == curve.sample_count) {
                        curve.configured = once ? ParticleEvaluator::keyed_once : ParticleEvaluator::keyed;
                    } else {
                        // This element and every later one are plain; the even
                        // evaluator reads no key.
                        read_samples_plain(curve, s, factor, plain_from);
                        curve.configured = once ? ParticleEvaluator::even_once : ParticleEvaluator::even;
                    }
                } else {
                    // Fewer than two samples cannot be interpolated, so the curve stays constant
                    // at the first one, or at zero for an empty list.
                    scaled_number<N>(s.get_at(1), factor, curve.value);
                }
            }
        }
    }
    curve.current = curve.configured;
}

template <int N>
void scale_out(const BasicParticleCurve<N>& curve, float* out) {
    // Applied after the raw result is computed, so stored values stay unscaled and a changed
    // multiplier takes effect at the next evaluation. An out_scale of 2 with a multiplier of 1.5
    // triples the output.
    const float k = curve.out_scale * curve.multiplier;
    for (int c = 0; c < N; ++c)
        out[c] *= k;
}

template <int N>
void lerp_samples(const ParticleSample<N>& a, const ParticleSample<N>& b, float s, float* out) {
    for (int c = 0; c < N; ++c)
        out[c] = a.value[c] + (b.value[c] - a.value[c]) * s;
}

template <int N>
void copy_values(const float* from, float* out) {
    for (int c = 0; c < N; ++c)
        out[c] = from[c];
}

// Needs at least one sample and keys in ascending order, because the first key at or above t ends
// the search. With keys 0, 0.5 and 1, a t of 0.25 lands halfway between the first two samples.
// Inputs outside the keys take the nearest end's value.
template <int N>
void keyed_raw(const BasicParticleCurve<N>& curve, float t, float* out) {
    const ParticleSample<N>* s = curve.samples;
    const int count = curve.sample_count;
    if (t <= s[0].key) {
        copy_values<N>(s[0].value, out);
        return;
    }
    for (int i = 1; i < count; ++i)
        if (s[i].key >= t) {
            // s[i-1].key < t here, so the span is positive.
            lerp_samples(s[i - 1], s[i], (t - s[i - 1].key) / (s[i].key - s[i - 1].key), out);
            return;
        }
    copy_values<N>(s[count - 1].value, out);
}

template <int N>
void even_raw(const BasicParticleCurve<N>& curve, float t, float* out) {
    // NaN reads as 0, so the index below stays inside the samples.
    const float s = t >= 0.0f ? std::min(t, 1.0f) : 0.0f;
    // Samples are spread evenly over 0 to 1. With five of them and t = 0.6, f is 2.4, so the
    // result lies 0.4 of the way from samples[2] to samples[3].
    const int last = curve.sample_count - 1;
    const float f = static_cast<float>(last) * s;
    const int i = static_cast<int>(std::floor(f));
    // At t = 1 the index is the last sample, which has no successor to interpolate towards.
    if (i >= last) {
        copy_values<N>(curve.samples[last].value, out);
        return;
    }
    lerp_samples(curve.samples[i], curve.samples[i + 1], f - static_cast<float>(i), out);
}

// False when the function could not be called or raised an error (the state
// has printed the traceback): the curve then falls back to its default.
template <int N>
bool function_raw(BasicParticleCurve<N>& curve, float x, float* out) {
    OrvLua::StateConnector* lua = curve.source.connector;
    const float argument = curve.in_scale * x;
    if (lua && lua->call_floats(&curve.source, 1, &argument, N, out))
        return true;
    // value may hold an earlier frozen result, so the default is copied back over it. Replacing
    // the configured evaluator as well keeps later spawns from calling the failed function again.
    copy_values<N>(curve.fallback, curve.value);
    curve.configured = curve.current = ParticleEvaluator::constant;
    return false;
}

// The unscaled result of a stepped computation; false when a Lua function
// failed (the curve is a constant now).
template <int N>
bool raw_value(BasicParticleCurve<N>& curve, ParticleEvaluator which, float x, float* out) {
    // Sampled curves use t, but a function gets x and applies in_scale alone. With in_scale 2,
    // in_add 1 and x = 3, samples are read at 7 and a function receives 6.
    const float t = curve.in_scale * x + curve.in_add;
    switch (which) {
        case ParticleEvaluator::function:
        case ParticleEvaluator::function_once:
            return function_raw(curve, x, out);
        case ParticleEvaluator::keyed:
        case ParticleEvaluator::keyed_once:
            keyed_raw(curve, t, out);
            return true;
        case ParticleEvaluator::even:
        case ParticleEvaluator::even_once:
            even_raw(curve, t, out);
            return true;
        default:
            return true;
    }
}

// A constant counts as once because repeating it would give the same value. frozen does not, since
// it has to serve every particle evaluated in the step.
bool is_once(ParticleEvaluator e) {
    return e == ParticleEvaluator::constant || e == ParticleEvaluator::linear_once ||
           e == ParticleEvaluator::function_once || e == ParticleEvaluator::keyed_once ||
           e == ParticleEvaluator::even_once;
}

}  // namespace

template <int N>
void run_evaluator(BasicParticleCurve<N>& curve, ParticleEvaluator which, float x, float* out) {
    switch (which) {
        case ParticleEvaluator::nothing:
            return;
        case ParticleEvaluator::constant:
        case ParticleEvaluator::frozen:
            copy_values<N>(curve.value, out);
            scale_out(curve, out);
            break;
        case ParticleEvaluator::linear:
        case ParticleEvaluator::linear_once: {
            // The linear forms skip scale_out, so out_scale and multiplier have no effect on them.
            const float t = curve.in_scale * x + curve.in_add;
            for (int c = 0; c < N; ++c)
                out[c] = t;
            break;
        }
        default:
            if (!raw_value(curve, which, x, out)) {
                // The failed call left the default in value, so the constant evaluator overwrites
                // all of out with it, scaled. This recursion goes one level deep, as a constant
                // cannot fail.
                run_evaluator(curve, ParticleEvaluator::constant, x, out);
                return;
            }
            scale_out(curve, out);
            break;
    }
    // This also holds when the configured evaluator was run at spawn, which is how a once curve
    // stops changing its particles afterwards.
    if (is_once(which))
        curve.current = ParticleEvaluator::nothing;
}

template <int N>
void freeze_at_emitter_age(BasicParticleCurve<N>& curve, float emitter_age) {
    // Switches on configured because current may still be frozen from the previous step, and the
    // value has to be computed afresh at the new age.
    switch (curve.configured) {
        case ParticleEvaluator::function:
        case ParticleEvaluator::keyed:
        case ParticleEvaluator::even: {
            float raw[N];
            if (raw_value(curve, curve.configured, emitter_age, raw)) {
                // Kept unscaled: the frozen evaluator applies the scale once.
                copy_values<N>(raw, curve.value);
                curve.current = ParticleEvaluator::frozen;
            }
            return;
        }
        default: {
            // The result is thrown away. The run matters for once forms, whose current evaluator
            // becomes nothing; for a plain linear curve it changes no state.
            float scratch[N] = {};
            run_evaluator(curve, curve.current, emitter_age, scratch);
            return;
        }
    }
}

void read_curve(ParticleCurve& curve, OrvLua::Object value, float default_value, float factor) {
    // A single float passed by address serves as an array of one component.
    read_values<1>(curve, std::move(value), &default_value, &factor);
}

void read_vector_curve(ParticleVectorCurve& curve, OrvLua::Object value, const Vector3& default_value,
                       const Vector3& factor) {
    const float d[3] = {default_value.x, default_value.y, default_value.z};
    const float f[3] = {factor.x, factor.y, factor.z};
    read_values<3>(curve, std::move(value), d, f);
}

void read_color_curve(ParticleColorCurve& curve, OrvLua::Object value, const float* default_value,
                      const float* factor) {
    read_values<4>(curve, std::move(value), default_value, factor);
}

// The templates are defined in this source file, while the header's inline evaluate functions call
// run_evaluator from elsewhere. A curve with another component count needs its own lines here to
// link.
template void run_evaluator<1>(ParticleCurve&, ParticleEvaluator, float, float*);
template void run_evaluator<3>(ParticleVectorCurve&, ParticleEvaluator, float, float*);
template void run_evaluator<4>(ParticleColorCurve&, ParticleEvaluator, float, float*);
template void freeze_at_emitter_age<1>(ParticleCurve&, float);
template void freeze_at_emitter_age<3>(ParticleVectorCurve&, float);
template void freeze_at_emitter_age<4>(ParticleColorCurve&, float);

}  // namespace OrvEngine
