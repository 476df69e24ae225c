/*
 * Advances a playback by one step per update and turns its position into a pose. An update first
 * picks the pair of key frames for the current position, then moves the position, then builds the
 * pose from that earlier pair, so the pose shows the position before the step. The step is the
 * playback's speed times the armature's global speed, which is kept for later step estimates.
 */
#include "resource/animation/AnimationPlayback.h"

#include "resource/ArmatureSource.h"
#include "resource/animation/Armature.h"

#include <algorithm>
#include <cmath>

namespace OrvEngine {

namespace {

constexpr std::int32_t most_steps = 1000;

}  // namespace

std::int32_t frame_index(float frame) {
    if (!std::isfinite(frame))
        return 0;
    // Clamped as a double, because a float cannot hold 2147483647 exactly and casting a value out
    // of range is undefined.
    const double whole = std::trunc(static_cast<double>(frame));
    return static_cast<std::int32_t>(std::clamp(whole, -2147483648.0, 2147483647.0));
}

float finite_frame(float frame) { return std::isfinite(frame) ? frame : 0.0f; }

void ArmatureAnimater::start_playback(const AnimationPlayback& definition, std::uint32_t flags) {
    const AnimationPlayback previous = playback;
    playback = definition;
    playback.flags = flags;
    // Restarting a range that is still running goes on from where it was; an ended one begins at
    // the definition's own current.
    if (previous.start == definition.start && previous.end == definition.end && previous.state != 1)
        playback.current = previous.current;
}

FramePair ArmatureAnimater::compute_frame_pair() const {
    const AnimationPlayback& p = playback;
    const bool loop = (p.flags & AnimationPlayback::loop_flag) != 0;
    const std::int32_t i = frame_index(p.current);
    FramePair pair;
    pair.current = p.current;
    if (p.start + p.end < 0.001f) {
        pair.a = i;
        pair.b = i + (i < INT32_MAX ? 1 : 0);
        pair.t = p.current - static_cast<float>(pair.a);
        return pair;
    }
    if (!p.reverse) {
        pair.a = i;
        pair.b = i + (i < INT32_MAX ? 1 : 0);
        // The end is exclusive: over 10 to 20 at 19.5, a is 19 and b is 10 with the loop flag or
        // 19 without it.
        if (p.current + 1.0f >= p.end)
            pair.b = loop ? frame_index(p.start) : frame_index(p.end - 1.0f);
    } else {
        // In reverse the pair counts down: at 7.25, a is 8, b is 7 and t is 0.75, which blends
        // back to 7.25.
        pair.a = i + (i < INT32_MAX ? 1 : 0);
        pair.b = i;
        if (p.end >= p.current - 1.0f)
            pair.b = loop ? frame_index(p.start) : frame_index(p.end + 1.0f);
    }
    pair.t = std::fabs(p.current - static_cast<float>(pair.a));
    return pair;
}

bool ArmatureAnimater::update(Armature& armature) {
    const ArmatureSource* source = armature.source;
    if (source == nullptr)
        return true;
    effective_speed = armature.global_speed;
    const FramePair pair = compute_frame_pair();

    if (playback.state != 1) {
        const float step = playback.speed * effective_speed;
        const float next = playback.reverse ? playback.current - step : playback.current + step;
        const bool at_end = playback.reverse ? playback.end >= next : next >= playback.end;
        if (!at_end) {
            playback.current = next;
        } else if ((playback.flags & AnimationPlayback::loop_flag) != 0) {
            // The overshoot is dropped: 19.5 plus 0.65 passes an end of 20 and lands exactly on
            // the start.
            playback.current = playback.start;
        } else if (controller != nullptr) {
            // Set before the call, so a playback that the controller starts keeps its own state
            // and does not inherit the ended position. After false the owner is gone, so no member
            // may be touched.
            playback.state = 1;
            if (!controller->animation_sequence_end(0, playback))
                return false;
        } else {
            playback.current = playback.start;
        }
    }

    const ArmatureAnimation& animation = source->animation;
    const std::int64_t frames = animation.frame_count;
    // Stays as the pose only when the animation has no frames.
    channel.from_bind_pose(*source);
    const bool inside = pair.current > 0.0f && static_cast<float>(frames) > pair.current;
    if (interpolate) {
        const std::int64_t last = frames - 1;
        const auto a = static_cast<std::uint32_t>(std::min<std::int64_t>(pair.a, last));
        const auto b = static_cast<std::uint32_t>(std::min<std::int64_t>(pair.b, last));
        if (inside) {
            AnimationChannel first, second;
            first.from_frame(a, *source, animation);
            second.from_frame(b, *source, animation);
            channel.blend(first, second, pair.t);
        } else if (frames > 0) {
            channel.from_frame(a, *source, animation);
        }
    } else if (inside) {
        channel.from_frame(static_cast<std::uint32_t>(pair.a), *source, animation);
    } else if (frames >= 1) {
        channel.from_frame(0, *source, animation);
    }
    channel.compute_joint_matrices(*source, armature);
    return true;
}

bool ArmatureAnimater::stop() {
    playback.flags = 0;
    playback.speed = 0.0f;
    if (controller != nullptr)
        return controller->animation_sequence_end(0, playback);
    return true;
}

void ArmatureAnimater::set_frame(float frame) {
    AnimationPlayback still;
    still.state = 1;
    still.current = finite_frame(frame);
    still.speed = 0.0f;
    start_playback(still, 0);
}

std::int32_t ArmatureAnimater::get_steps_until_frame(std::int32_t frame) const {
    float d = static_cast<float>(frame) - playback.current;
    if (frame == -1)
        d = std::fabs(playback.end - playback.current);
    const float speed = playback.speed * effective_speed;
    // A product that is not zero means neither factor is, so neither division below is by zero.
    if (speed == 0.0f || !std::isfinite(speed))
        return d > 0.0f ? most_steps : 0;
    d = d / playback.speed / effective_speed;
    if (!(d > 0.0f))
        return 0;
    // The part step is cut off: 10 frames at 0.75 per step give 13. Testing the cap first keeps
    // the cast in range.
    return d > static_cast<float>(most_steps) ? most_steps : static_cast<std::int32_t>(d);
}

}  // namespace OrvEngine
