/*
 * Runs one emitter over the slots it holds in its scene's particle arrays, where one index names
 * the same particle in V, P, R, S, C and Q. configure reads the curves, update moves and ages the
 * live particles and then calls spawn, and spawn writes the starting state that the next update
 * carries on. A slot is free once its life is 0 or less, and find_free_slot looks for nothing
 * else. The object's position and matrix are read through pointers that relink sets; release turns
 * them to kept copies, so update can go on without an owner until the last particles are gone.
 */
#include "render/particles/ParticleObjectComponent.h"

#include "core/IdentityMatrix.h"
#include "object/Hash.h"
#include "object/Object.h"
#include "render/particles/ParticleObjectSubsystem.h"
#include "resource/MissingResources.h"
#include "scene/Scene.h"

#include "os/Random.h"

#include <algorithm>
#include <cmath>

namespace OrvEngine {

using namespace OrvMath;

namespace {

// The cast is unchecked, so the pointer must really be a ParticleObjectSubsystem. Null stays null,
// and the callers test for it.
ParticleObjectSubsystem* particle_subsystem(ObjectSubsystem* s) { return static_cast<ParticleObjectSubsystem*>(s); }

const Vector3 kUp(0.0f, 1.0f, 0.0f);
const Vector3 kNone(0.0f, 0.0f, 0.0f);

std::uint8_t channel(float v) {
    // Below 0 (a colour curve or a fade over 1) and NaN pack as 0.
    const float c = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
    // Truncates instead of rounding: 0.5 gives 127.5 and packs as 127.
    return static_cast<std::uint8_t>(c * 255.0f);
}

// Red goes into the lowest byte and alpha into the highest, so opaque red (1, 0, 0, 1) packs as
// 0xFF0000FF.
std::uint32_t pack_colour(float r, float g, float b, float a) {
    return static_cast<std::uint32_t>(channel(r)) | static_cast<std::uint32_t>(channel(g)) << 8 |
           static_cast<std::uint32_t>(channel(b)) << 16 | static_cast<std::uint32_t>(channel(a)) << 24;
}

// The frame of a curve value; NaN selects frame 0.
int frame_index(float value, float frame_count) {
    // The last valid index. With 4 frames a value of 2.7 gives frame 2 and 7.9 is held at frame 3,
    // so the result can index frames directly.
    const float high = frame_count - 1.0f;
    const float f = value > 0.0f ? std::min(value, high) : 0.0f;
    return static_cast<int>(f);
}

// The emitter's age is the same for all its particles within a step, so curves driven by it are
// handled once, ahead of the particle loops.
template <int N>
void freeze_if_emitter_age(BasicParticleCurve<N>& curve, float age) {
    if (curve.input == PARTICLE_EMITTER_AGE)
        freeze_at_emitter_age(curve, age);
}

template <int N>
float configured_at(BasicParticleCurve<N>& curve, float x, float preset) {
    // Each component starts at the preset, so one that the evaluator leaves unwritten still has a
    // defined value.
    float out[N];
    for (float& v : out)
        v = preset;
    run_evaluator(curve, curve.configured, x, out);
    return out[0];
}

Vector3 vector_at(ParticleVectorCurve& curve, float x) {
    Vector3 out = kNone;
    // Passes x as the start of three floats, which relies on x, y and z lying next to each other
    // in Vector3.
    run_evaluator(curve, curve.configured, x, &out.x);
    return out;
}

}  // namespace

// The two vectors can be dereferenced from the start. object_matrix stays null, which is how
// update knows that relink has not run yet.
ParticleObjectComponent::ParticleObjectComponent()
    : object_position(&shared_zero_vector()), object_position_delta(&shared_zero_vector()) {}

bool ParticleObjectComponent::configure(OrvLua::Object& arguments) {
    ParticleObjectSubsystem* s = particle_subsystem(subsystem);
    const OrvLua::Object& a = arguments;

    read_curve(duration, a.get("duration"), -1.0f, 1.0f);
    read_curve(spawn_rate, a.get("spawn_rate"), 1.0f, 1.0f);
    // The preset of -1 means no time limit: duration_left stays below 1, and update counts down
    // only values above 0.
    float d = -1.0f;
    run_evaluator(duration, duration.current, particle_random(), &d);
    // Casting NaN, infinity or a value beyond the 32-bit range would be undefined, so these become
    // 0. Zero, like a negative value, sets no time limit.
    duration_left = std::isfinite(d) && std::fabs(d) < 2.0e9f ? static_cast<std::int32_t>(d) : 0;
    if (duration_left >= 1) {
        // A timed emitter starts with one whole particle due, so even a slow or short one emits at
        // its first emitting step at the usual rates.
        spawn_accumulator = 1.0f;
        // Brings emitter_age from 0 to 1 over the duration at time scale 1: 60 steps give 1/60 a
        // step. Without a duration the field's default of 1/30 stays.
        age_step = 1.0f / static_cast<float>(duration_left);
    } else {
        spawn_accumulator = 0.0f;
    }

    filter = std::clamp(a.get("filter").to_int(0), 0, 12);
    const std::string texture = a.get("texture").to_string("");
    if (s) {
        texture_rect = s->find_or_add_texture(texture);
        // An empty width means that the texture could not be loaded or packed. It is reported, and
        // the emitter is configured all the same.
        if (texture_rect.u_max <= texture_rect.u_min && s->context->resource_factory)
            report_unloadable_texture(*s->context->resource_factory, texture, arguments.connector);
    }
    OrvLua::Object offset_value = a.get("offset");
    if (offset_value.is_table())
        offset = a.get_vector3("offset");

    read_curve(scale, a.get("scale"), 1.0f, 1.0f);
    read_curve(decay, a.get("decay"), 0.05f, 1.0f);
    read_curve(size, a.get("size"), 1.0f, 1.0f);
    read_curve(stretch, a.get("stretch"), 1.0f, 1.0f);
    read_curve(angle, a.get("angle"), 0.0f, 1.0f);
    read_curve(angle_speed, a.get("angle_speed"), 0.0f, 1.0f);
    read_curve(angle_face, a.get("angle_face"), 0.0f, 1.0f);
    read_curve(frame, a.get("frame"), 0.0f, 1.0f);
    read_vector_curve(position, a.get("position"), kNone, {1.0f, 1.0f, 1.0f});
    read_curve(spawn_radius, a.get("spawn_radius"), 0.0f, 1.0f);
    read_curve(spawn_radius_inner, a.get("spawn_radius_inner"), 0.0f, 1.0f);
    read_vector_curve(velocity, a.get("velocity"), kNone, kUp);
    read_vector_curve(velocity_2, a.get("velocity_2"), kNone, kUp);
    read_vector_curve(velocity_rand, a.get("velocity_rand"), kNone, kNone);
    read_curve(velocity_pull, a.get("velocity_pull"), 0.0f, 1.0f);
    read_curve(velocity_fan, a.get("velocity_fan"), 0.0f, 1.0f);
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    read_color_curve(color, a.get("color"), white, white);
    read_curve(color_alpha, a.get("color_alpha"), 1.0f, 1.0f);
    read_vector_curve(gravity, a.get("gravity"), kNone, kUp);
    read_curve(friction, a.get("friction"), 1.0f, 1.0f);
    read_curve(attract, a.get("attract"), 0.0f, 1.0f);
    read_vector_curve(attract_offset, a.get("attract_offset"), kNone, kUp);

    color_fade = a.get("color_fade").to_float(0.0f);
    follow = a.get("follow").to_float(0.0f);
    face = a.get("face").to_int(0);
    joint = a.get("joint").to_int(0);
    notransform = a.get("notransform").to_bool(false);

    transform = Matrix::identity();
    OrvLua::Object axis_value = a.get("transform_axis");
    // With an angle the emitter is rotated about the axis; without one it gets a look-at matrix
    // from the origin towards the axis. With no axis the transform stays the identity.
    if (!axis_value.is_nil()) {
        const Vector3 axis = a.get_vector3("transform_axis");
        OrvLua::Object angle_value = a.get("transform_angle");
        if (!angle_value.is_nil())
            transform = rotation_axis(axis, angle_value.to_float(0.0f));
        else
            transform = look_at_lh(kNone, axis, kUp);
    }

    // Must come after the texture lookup and the frame curve, because it divides texture_rect and
    // reads frame.once.
    read_frames(a);

    if (owner) {
        owner->subscribe(message_id("set_particle_spawn_rate"),
                         ObjectSubscribe::make_functor<&ParticleObjectComponent::set_particle_spawn_rate>(this));
        owner->subscribe(message_id("add_particle_impulse"),
                         ObjectSubscribe::make_functor<&ParticleObjectComponent::add_particle_impulse>(this));
    }

    // Takes the scale curve into the particle size once, here. In update the same curve is read
    // again, but there it affects motion and the positions given to curves.
    size.out_scale *= configured_at(scale, emitter_age, 1.0f);
    return true;
}

// Cuts the texture's atlas rectangle into equal cells, numbered row by row. With a split of 4
// columns and 2 rows, frame 5 is column 1 of row 1, counted from 0.
void ParticleObjectComponent::read_frames(const OrvLua::Object& a) {
    int columns = 1;
    int rows = 1;
    OrvLua::Object split = a.get("texture_split");
    if (split.is_table()) {
        const auto whole = [](const OrvLua::Object& v) {
            const float f = v.is_number() ? v.to_float(1.0f) : 1.0f;
            // NaN and values below 1 fail the comparison and give 1, so the divisions below never
            // see 0. The limit of 64 is applied before the cast: 2.9 gives 2 and 1000 gives 64.
            return f >= 1.0f ? static_cast<int>(std::min(f, 64.0f)) : 1;
        };
        columns = whole(split.get_at(1));
        rows = whole(split.get_at(2));
    }
    // Cells past max_frames are dropped, but their size still follows the full split: 16 by 8
    // keeps the first 64 of 128 cells.
    const int n = std::min(columns * rows, max_frames);
    const float w = (texture_rect.u_max - texture_rect.u_min) / static_cast<float>(columns);
    const float h = (texture_rect.v_max - texture_rect.v_min) / static_cast<float>(rows);
    for (int i = 0; i < n; ++i) {
        ParticleTextureRect& f = frames[i];
        f.u_min = texture_rect.u_min + static_cast<float>(i % columns) * w;
        f.v_min = texture_rect.v_min + static_cast<float>(i / columns) * h;
        f.u_max = f.u_min + w;
        f.v_max = f.v_min + h;
    }
    frame_count = static_cast<float>(n);
    // A frame curve marked once is read only at spawn, and the particle then keeps the rectangle
    // that spawn gave it.
    frame_lookup = !frame.once;
}

void ParticleObjectComponent::release() {
    if (!buffer) {
        // Its scene is gone: no step would ever end it.
        release_entry();
        return;
    }
    // From here on update takes the dying branch and no longer reaches the spawning one.
    dying = true;
    if (follow >= 0.99f || (owner && owner->destroy_immediately))
        alive_factor = 0.0f;
    // The object (and the siblings whose data the pointers reach) may go now.
    kept_position = *object_position;
    // object_matrix is still null when the emitter is released before its first step or relink.
    kept_matrix = object_matrix ? *object_matrix : Matrix::identity();
    object_position = &kept_position;
    // With no more movement to report, particles that partly follow the object stop being carried
    // along.
    object_position_delta = &shared_zero_vector();
    object_matrix = &kept_matrix;
    // relink now leaves the kept copies alone, and update keeps the last emitter_scale instead of
    // measuring it again.
    owner = nullptr;
}

// Fetches pointers, not values, so update sees the object's current position and matrix without
// sending messages each step. An unanswered message falls back to a shared zero vector or
// identity, so the pointers are not null afterwards.
void ParticleObjectComponent::relink() {
    if (!owner) {
        if (!dying) {
            object_position = &shared_zero_vector();
            object_position_delta = &shared_zero_vector();
            object_matrix = shared_identity_matrix();
        }
        return;
    }
    const Vector3* p = owner->send_vector3_ptr(message_id("get_position"));
    object_position = p ? p : &shared_zero_vector();
    const Vector3* d = owner->send_vector3_ptr(message_id("get_position_delta"));
    object_position_delta = d ? d : &shared_zero_vector();
    // Joint numbers from 1 up select a joint's matrix; 0 or a negative number selects the whole
    // object's.
    const Matrix* m = joint >= 1 ? owner->send_matrix_ptr(message_id("get_joint_transform"), joint)
                                 : owner->send_matrix_ptr(message_id("get_transform"));
    object_matrix = m ? m : shared_identity_matrix();
}

// Marking the slots dead keeps particles of an earlier holder from being stepped as this emitter's
// own.
void ParticleObjectComponent::set_range(const ParticleRange& new_range, ParticleBuffer& particle_buffer) {
    range = new_range;
    buffer = &particle_buffer;
    particle_buffer.mark_dead(range);
}

// Spawning follows x directly, while decay and velocity have lower limits: 0.1 spawns at a tenth
// of the rate, decays at half speed and launches at a fifth. Below 0.05 spawning stops, but live
// particles go on.
void ParticleObjectComponent::set_particle_spawn_rate(float x) {
    spawn_multiplier = x;
    decay_multiplier = std::max(x, 0.5f);
    velocity_multiplier = std::max(x, 0.2f);
    emitting = x >= 0.05f;
}

// Replaces the current impulse instead of adding to it; update then lets it fade.
void ParticleObjectComponent::add_particle_impulse(float x) { impulse = x; }

void ParticleObjectComponent::kill_particles() {
    if (buffer)
        buffer->mark_dead(range);
    // For good: what it spawns from now on dies at its first step, before
    // its colour ever shows.
    alive_factor = 0.0f;
}

// Returns the first free slot, growing the range when there is none. Growing can move the range
// and resize the arrays, so pointers or indices taken before the call must not be used after it.
bool ParticleObjectComponent::find_free_slot(ParticleSubsystemState& state, std::uint32_t& slot) {
    ParticleBuffer& b = state.buffer;
    const auto search = [&]() {
        const std::uint32_t end = std::min(range.start + range.count, b.capacity());
        for (std::uint32_t i = range.start; i < end; ++i)
            if (b.R[i].life <= 0.0f) {
                slot = i;
                return true;
            }
        return false;
    };
    bool found = search();
    if (!found) {
        // From 48 slots the range grows to 144, 432 and then 1000, where the limit replaces 1296.
        // At the limit, wanted equals count and the search gives up.
        const std::uint32_t wanted = std::min(3 * range.count, max_range);
        ParticleObjectSubsystem* s = particle_subsystem(subsystem);
        if (wanted <= range.count || !s)
            return false;
        const ParticleRange old = range;
        // allocate_range skips ranges with a count of 0, so the new range may overlap the old one.
        // On failure the old range is put back untouched.
        range.count = 0;  // its own slots count as free
        ParticleRange grown;
        if (!s->allocate_range(state, wanted, grown)) {
            range = old;
            return false;
        }
        // In slot order: the new start is at or before the old one where the
        // two overlap, so nothing is overwritten before it is copied.
        if (grown.start <= old.start)
            for (std::uint32_t k = 0; k < old.count; ++k)
                b.copy_slot(old.start + k, grown.start + k);
        else
            for (std::uint32_t k = old.count; k-- > 0;)
                b.copy_slot(old.start + k, grown.start + k);
        // Only the added tail is cleared: growing from 48 to 144 marks the last 96 slots dead, and
        // the next search finds the first of them.
        b.mark_dead({grown.start + old.count, grown.count - old.count});
        // Old slots outside the new range belong to no emitter now. Left with a positive life,
        // they would have nobody to age them.
        for (std::uint32_t i = old.start; i < old.start + old.count; ++i)
            if (i < grown.start || i >= grown.start + grown.count)
                b.R[i].life = -1.0f;
        range = grown;
        found = search();
        if (!found)
            return false;
    }
    const auto r = static_cast<std::uint32_t>(OrvOs::rand());
    // Puts two random bytes into bits 8 to 23 and keeps the rest: r = 0x1234 stores 0x34 in bits 8
    // to 15 and 0x12 in bits 16 to 23. spawn keeps these bits when it sets the face.
    b.Q[slot] = (b.Q[slot] & 0xFF0000FFu) | (r & 0xFFu) << 8 | ((r >> 8) & 0xFFu) << 16;
    return true;
}

void ParticleObjectComponent::update(SubsystemState* s) {
    auto* state = dynamic_cast<ParticleSubsystemState*>(s);
    if (!state)
        return;
    ParticleBuffer& b = state->buffer;

    // The impulse loses 8% per step whatever the time scale, so 1 falls below one half after 9
    // steps.
    impulse *= 0.92f;
    if (!object_matrix)
        relink();

    // Drops the object's rotation and keeps its position, with one uniform scale taken from the
    // length of the transformed (1, 1, 1).
    if (notransform) {
        const Vector3 p = transform_coord(kNone, *object_matrix);
        const float k = length(transform_normal({1.0f, 1.0f, 1.0f}, *object_matrix));
        emitter_world = transform * scaling(k, k, k) * translation(p);
    } else {
        emitter_world = transform * *object_matrix;
    }
    emitter_matrix = &emitter_world;
    const Matrix& E = emitter_world;

    // Rotates gravity towards the world's up as seen from the emitter. If the inverse fails,
    // gravity is used as configured.
    Matrix up_correction = Matrix::identity();
    Matrix inverse_world;
    if (inverse(inverse_world, E)) {
        const Vector3 u = normalize(transform_normal(kUp, inverse_world));
        // Corrects only tilts of more than 60 degrees (u.y below 0.5). Near upside down, u + kUp
        // is almost zero and gives no usable direction, so that range is left out.
        if (u.y > -0.95f && u.y < 0.5f) {
            const Vector3 h = normalize(u + kUp);
            // Built from the half vector, this is the shortest rotation that turns up onto u; the
            // axis lies in the XZ plane, so y is 0.
            const Quaternion q{h.z, 0.0f, -h.x, h.y};
            const Vector3 one{1.0f, 1.0f, 1.0f};
            up_correction = transformation(nullptr, nullptr, &one, nullptr, &q, nullptr);
        }
    }

    const float tau = get_time_scale();
    if (owner) {
        Vector3 scales, translate;
        Quaternion rotation;
        decompose(E, scales, rotation, translate);
        // The largest axis counts, and fabs keeps a mirrored object's negative scale from giving a
        // negative size.
        emitter_scale = std::max({std::fabs(scales.x), std::fabs(scales.y), std::fabs(scales.z)});
    }
    size.multiplier = emitter_scale;

    freeze_if_emitter_age(gravity, emitter_age);
    freeze_if_emitter_age(color, emitter_age);
    freeze_if_emitter_age(velocity, emitter_age);
    freeze_if_emitter_age(friction, emitter_age);
    freeze_if_emitter_age(size, emitter_age);
    freeze_if_emitter_age(decay, emitter_age);

    // An impulse of 1 makes motion 1.5 times as fast. The particle loop divides positions by the
    // same factor before it hands them to the curves.
    const float sf = configured_at(scale, emitter_age, 1.0f) * (1.0f + impulse * 0.5f);

    const std::uint32_t first = std::min(range.start, b.capacity());
    const std::uint32_t end = std::min(range.start + range.count, b.capacity());
    // Valid only until spawning starts, since a growing range may resize the arrays. Nothing after
    // the spawn loop reads them.
    ParticleMotion* V = b.V.data();
    ParticlePoint* P = b.P.data();
    ParticleShape* R = b.R.data();
    ParticleState* S = b.S.data();

    // Full follow: velocity and position are kept in the emitter's space and transformed anew each
    // step, so the particles turn and move with it. Dead slots are moved too, which does no harm
    // because spawn rewrites position, local and velocity.
    if (follow >= 1.0f) {
        for (std::uint32_t i = first; i < end; ++i) {
            V[i].local += V[i].velocity * tau;
            P[i].position = transform_coord(V[i].local, E);
            P[i].normal = transform_normal(normalize(V[i].velocity), E);
        }
    } else {
        // Partial follow hands on a share of the object's movement: with 0.25, an object that
        // moved 4 units carries its particles 1 unit.
        const Vector3 carried = *object_position_delta * follow;
        const float k = sf * tau;
        for (std::uint32_t i = first; i < end; ++i) {
            P[i].position += carried + V[i].velocity * k;
            P[i].normal = normalize(V[i].velocity);
        }
    }

    if (angle_face.given) {
        const float a = configured_at(angle_face, emitter_age, 0.0f);
        const Matrix& view = state->scene ? state->scene->camera.view : Matrix::identity();
        for (std::uint32_t i = first; i < end; ++i) {
            const Vector3 v = transform_normal(V[i].velocity, view);
            // The direction of motion in view space, times a: with a = 1, motion straight up the
            // view gives about 1.57 radians.
            R[i].angle = std::atan2(v.y, v.x) * a;
        }
    }

    if (attract.given) {
        const Vector3 o = vector_at(attract_offset, 0.0f);
        const Vector3 target = *object_position + transform_normal(o + offset, E);
        for (std::uint32_t i = first; i < end; ++i) {
            if (R[i].life < 0.0f)
                continue;
            ParticleInput in;
            const Vector3 rel = P[i].position - *object_position;
            in.x = rel.x;
            in.y = rel.y;
            in.z = rel.z;
            in.age = 1.0f - R[i].life;
            float w = 0.0f;
            evaluate_configured(attract, in, &w);
            // Pulls like a spring, in proportion to the distance: with w = 1, a particle 10 units
            // away gains 0.1 of velocity per step.
            V[i].velocity += (target - P[i].position) * (w * 0.01f);
        }
    }

    // Every live particle steps, however little life it has left, so that
    // each one reaches 0 and frees its slot.
    for (std::uint32_t i = first; i < end; ++i) {
        if (!(R[i].life > 0.0f))
            continue;
        ParticleInput in;
        const Vector3 rel = (P[i].position - *object_position) / sf;
        in.x = rel.x;
        in.y = rel.y;
        in.z = rel.z;
        // Age runs from 0 at birth to 1 at death. It is taken before this step's decay, so all
        // curves below see the same age.
        in.age = 1.0f - R[i].life;
        evaluate(decay, in, &S[i].decay);
        // A decay of 0.05 at time scale 1 ends a particle in about 20 steps. An alive_factor of 0
        // ends it in this step whatever its decay.
        R[i].life = (R[i].life - S[i].decay * tau * decay_multiplier) * alive_factor;
        evaluate(size, in, &R[i].size);
        evaluate(stretch, in, &R[i].stretch);
        // After birth the velocity curve acts as an acceleration, added on every step. Starting
        // from zero, a curve that writes nothing adds nothing.
        Vector3 acceleration = kNone;
        evaluate(velocity, in, &acceleration.x);
        V[i].velocity += acceleration;
        evaluate(angle, in, &R[i].angle);
        evaluate(angle_speed, in, &S[i].angle_speed);
        // If the evaluation above leaves the angle alone, the speed adds up over the steps; if it
        // writes the angle, the speed is only an offset to the new value.
        R[i].angle += S[i].angle_speed;
        evaluate(gravity, in, &S[i].gravity.x);
        V[i].velocity += transform_normal(S[i].gravity, up_correction);
        evaluate(friction, in, &S[i].friction);
        // Applied once per step, so 0.9 leaves about 35% of the speed after 10 steps.
        V[i].velocity *= S[i].friction;
        evaluate(color, in, S[i].colour);
        float c = 1.0f;
        evaluate_configured(color_alpha, in, &c);
        const float life = R[i].life;
        const float centred = 2.0f * life - 1.0f;
        // Fades at both ends of life and not in the middle. With color_fade 1 the factor is 0 at
        // life 1 and 0, 1 at life 0.5 and 0.75 at life 0.75.
        const float f = 1.0f - centred * centred * color_fade;
        const float* k = S[i].colour;
        b.C[i] = pack_colour(f * k[0], f * k[1], f * k[2], f * k[3] * c);
        if (frame_lookup) {
            evaluate(frame, in, &S[i].frame);
            const ParticleTextureRect& m = frames[frame_index(S[i].frame, frame_count)];
            R[i].map[0] = m.u_min;
            R[i].map[1] = m.v_min;
            R[i].map[2] = m.u_max;
            R[i].map[3] = m.v_max;
        }
    }

    if (dying) {
        std::uint32_t left = 0;
        for (std::uint32_t i = first; i < end; ++i)
            left += R[i].life > 0.001f ? 1u : 0u;
        // The grace runs down only while particles remain. Without it, a particle whose decay is 0
        // would keep the released emitter in the pool for good.
        if (left > 0)
            --grace_left;
        if (left == 0 || grace_left < 0) {
            b.mark_dead(range);
            release_entry();  // this component ends here
            return;
        }
    } else if (emitting) {
        run_evaluator(spawn_rate, spawn_rate.current, emitter_age, &spawn_rate_value);
        spawn_accumulator += spawn_rate_value * tau * spawn_multiplier;
        // The fraction is kept for later: 0.4 per step gives 0.4, 0.8, 1.2, then one particle with
        // 0.2 left over. Whatever exceeds the limit per step waits in the accumulator, and an
        // attempt that finds no slot is used up as well.
        for (int n = 0; n < max_spawns_per_step && spawn_accumulator >= 1.0f; ++n) {
            spawn(*state);
            ++emitted;
            spawn_accumulator -= 1.0f;
        }
    }

    emitter_age += age_step * tau;
    if (duration_left > 0) {
        // Counts steps, while emitter_age advances with the time scale. At a time scale of 0.5 a
        // timed emitter therefore ends at an age of about 0.5.
        --duration_left;
        if (duration_left == 0 && owner) {
            // Copied first, because release clears owner during the call.
            Object* from = owner;
            // Releases this component (which stays live) and may end the object.
            from->remove_component(this);
            owner = nullptr;
        }
    }
}

void ParticleObjectComponent::spawn(ParticleSubsystemState& state) {
    std::uint32_t slot = 0;
    if (!find_free_slot(state, slot))
        return;
    ParticleBuffer& b = state.buffer;
    const Matrix& E = emitter_world;
    ParticleShape& r = b.R[slot];
    ParticleState& s = b.S[slot];
    ParticleMotion& m = b.V[slot];
    r.life = 1.0f;
    ParticleInput in;
    // The running number of this particle, starting at 0, for curves that depend on the emission
    // count.
    in.n = static_cast<float>(emitted);

    Vector3 pos = kNone;
    evaluate_configured(position, in, &pos.x);
    Vector3 p = (offset + pos) * emitter_scale;
    float r_out = 0.0f;
    float r_in = 0.0f;
    evaluate_configured(spawn_radius, in, &r_out);
    evaluate_configured(spawn_radius_inner, in, &r_in);
    // If the inner radius exceeds the outer one, the particles all start on the inner circle. With
    // 1 and 3, a random value of 0.5 gives a distance of 2.
    const float radius = std::max(r_out, r_in);
    if (radius > 0.2f) {
        const float d = r_in + (radius - r_in) * particle_random();
        const float theta = 10.0f * particle_random();
        p.x += d * std::cos(theta);
        p.z += d * std::sin(theta);
    }
    // Points from the spawn point back to the emitter's origin, so a positive velocity_pull draws
    // particles in and a negative one drives them out.
    const Vector3 inward = normalize(-p);
    b.P[slot].position = transform_coord(p, E);
    m.local = offset;

    Vector3 v = kNone;
    Vector3 v2 = kNone;
    evaluate_configured(velocity, in, &v.x);
    evaluate_configured(velocity_2, in, &v2.x);
    v += v2;
    // Turns a random value into a signed factor: 0.75 becomes 0.5, so a velocity_rand of 2 on that
    // axis adds 1.
    const float ax = 2.0f * particle_random() - 1.0f;
    const float ay = 2.0f * particle_random() - 1.0f;
    const float az = 2.0f * particle_random() - 1.0f;
    Vector3 vr = kNone;
    evaluate_configured(velocity_rand, in, &vr.x);
    v += Vector3(vr.x * ax, vr.y * ay, vr.z * az);
    float pull = 0.0f;
    evaluate_configured(velocity_pull, in, &pull);
    v += inward * pull;
    // The impulse alone can open the fan where the curve leaves g unwritten: an impulse of 1 gives
    // 0.3.
    float g = impulse * 0.3f;
    evaluate_configured(velocity_fan, in, &g);
    if (g > 0.02f) {
        const float phi = 10.0f * particle_random();
        // Saved because the fan turns upward speed into sideways speed: with g = 0.3 and vy = 10,
        // v.y drops to 7 and up to 3 goes to the sides.
        const float vy = v.y;
        v.x = (std::cos(phi) * vy * g + p.x) / std::max(std::fabs(p.x), 1.0f) + v.x;
        v.z = (std::sin(phi) * vy * g + p.z) / std::max(std::fabs(p.z), 1.0f) + v.z;
        v.y = (1.0f - g) * vy;
    }
    v *= (impulse + 1.0f) * velocity_multiplier;
    // Must match update: with full follow the velocity stays in the emitter's space, otherwise it
    // is turned into world space once, here.
    m.velocity = follow >= 1.0f ? v : transform_normal(v, E);

    evaluate_configured(gravity, in, &s.gravity.x);
    evaluate_configured(frame, in, &s.frame);
    evaluate_configured(size, in, &r.size);
    evaluate_configured(stretch, in, &r.stretch);
    r.size *= 1.0f + impulse * 0.5f;
    evaluate_configured(angle, in, &r.angle);
    evaluate_configured(angle_speed, in, &s.angle_speed);
    evaluate_configured(decay, in, &s.decay);
    // An impulse of 1 makes the particle 1.5 times as large and divides its decay by 1.5, so it
    // also lasts longer.
    s.decay /= 1.0f + impulse * 0.5f;
    evaluate_configured(friction, in, &s.friction);
    evaluate_configured(color, in, s.colour);
    float alpha = 1.0f;
    evaluate_configured(color_alpha, in, &alpha);
    s.colour[3] *= alpha;

    // Colourless and transparent until the next update packs a colour, so the slot's previous
    // colour does not show.
    b.C[slot] = 0;
    s.filter = static_cast<std::uint8_t>(filter);
    b.Q[slot] = (b.Q[slot] & 0x00FFFF00u) | (static_cast<std::uint32_t>(face) & 0xFFu) << 24;
    // Always set here, because update refreshes the rectangle only when frame_lookup is on.
    const ParticleTextureRect& f = frames[frame_index(s.frame, frame_count)];
    r.map[0] = f.u_min;
    r.map[1] = f.v_min;
    r.map[2] = f.u_max;
    r.map[3] = f.v_max;
}

}  // namespace OrvEngine
