// Playback of an armature's animation: the current playback record, the
// player that advances it every step (loop, controller and restart end
// rules), picks the key frames of the pose and computes the joint matrices.
//
// Speeds are key frames per update step: a script speed of 1.0 is 0.65. The
// end frame is exclusive. Frames given by scripts that are not finite read as
// 0, and every frame turned into an integer is kept inside the int32 range.
#pragma once

#include "resource/animation/AnimationChannel.h"

#include <cstdint>

namespace OrvEngine {

class Armature;

struct AnimationPlayback {
    std::uint32_t id = 0;     // name_hash of the name (plus the group's hash for group members)
    std::uint32_t state = 0;  // 0 running, 1 ended or still
    std::uint32_t flags = 0;  // bit 0: loop
    bool reverse = false;     // start > end
    float current = 0.0f;
    float speed = 1.0f;
    float start = 0.0f;
    float end = 0.0f;

    static constexpr std::uint32_t loop_flag = 1;
    static constexpr float frames_per_script_speed = 0.65f;
};

// The frames that make the pose: a and b, blended by t.
struct FramePair {
    float current = 0.0f;
    std::int32_t a = 0;
    std::int32_t b = 0;
    float t = 0.0f;
};

// Told when a playback ends or is stopped. Answers false when the call ended
// the player's owner (a script removed it), so the player stops at once.
class AnimationControllerInterface {
public:
    virtual bool animation_sequence_end(int reason, AnimationPlayback& playback) = 0;

protected:
    ~AnimationControllerInterface() = default;
};

// A frame number as an int32: truncated toward zero, 0 for a value that is
// not finite, clamped to the int32 range.
std::int32_t frame_index(float frame);
// A script's frame: 0 when it is not finite.
float finite_frame(float frame);

class ArmatureAnimater {
public:
    // The playback := definition with flags; a previous playback over the same
    // range that has not ended passes its current frame on.
    void start_playback(const AnimationPlayback& definition, std::uint32_t flags);
    FramePair compute_frame_pair() const;
    // Advances, rebuilds the pose and writes the joint matrices; false when
    // the controller's call ended the owner.
    bool update(Armature& armature);
    // flags := 0, speed := 0, then the controller; false as update.
    bool stop();
    // A still frame (range 0 .. 0) by the start rule.
    void set_frame(float frame);
    // Steps until the frame (-1: until the end), 0 .. 1000; with no speed,
    // 1000 for a frame ahead and 0 otherwise.
    std::int32_t get_steps_until_frame(std::int32_t frame) const;

    AnimationChannel channel;
    bool interpolate = false;
    float effective_speed = 1.0f;
    AnimationPlayback playback;
    AnimationControllerInterface* controller = nullptr;
};

}  // namespace OrvEngine
