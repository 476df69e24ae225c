// The sound component: a sound of the audio library on an object. A
// positional sound follows the object's position and velocity in 3D (the
// transform's and the physics' answers to "get_position" and
// "get_velocity"); a flat one plays in 2D. Each sound is in a volume group,
// fades towards a target ("set_sound_volume"), writes its level into the
// object's "sound_fade", and removes itself from its object once the sound
// is over or has faded out. Taken from its object, it lets the current pass
// finish and frees its pool entry at the step that finds it over.
//
// Main thread only. Created by SoundObjectSubsystem ("sound", Client only).
#pragma once

#include "object/ObjectPool.h"

#include "OrvMath/Vector.h"

#include <cstdint>

namespace OrvAudio {
class AudioSystemConnector;
}

namespace OrvEngine {

class ObjectSubsystem;

class SoundObjectComponent : public ObjectPoolEntry {
public:
    SoundObjectComponent();
    // Stops the channel.
    ~SoundObjectComponent() override;

    // False (no component) without a loaded sound resource in "source".
    bool configure(OrvLua::Object& arguments) override;
    // A channel cannot be shared: a moved or cloned object goes on without it.
    bool copy_from(ObjectComponent&) override { return false; }
    void subscribe_messages() override;
    void relink() override;
    // Lets the sound finish; the entry stays until a step finds it over.
    void release() override;
    void set_params(const std::string& name, OrvLua::Object& value) override;
    OrvLua::VarReturn get_params(const std::string& name) override;

    void update();
    void render(ObjectSubsystem& subsystem);

    // The level the channel gets: volume, group, fade and the focus gain.
    float channel_volume(float group_factor) const;
    void on_set_sound_volume(float target);

    std::uint32_t channel = 0;
    OrvAudio::AudioSystemConnector* audio = nullptr;
    const Vector3* position_source;
    const Vector3* velocity_source;
    float min_range = 40.0f;
    float max_range = 1000.0f;
    float volume = 1.0f;
    float pitch = 1.0f;
    float progress = 0.0f;
    bool released = false;
    bool linear_rolloff = false;
    bool positional = true;
    bool started = false;
    bool outline = true;
    std::int32_t group = 0;
    float fade_level = 1.0f;
    float fade_target = 1.0f;
    float fade_speed = 0.05f;
};

}  // namespace OrvEngine
