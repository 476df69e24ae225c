// The "sound" subsystem: the pool of sound components, the four group
// volumes (master, effect, ambient, music; the master one is the audio
// library's master volume), the script table "sound_subsystem", and the
// focus gain that silences the game while its window has no focus.
#pragma once

#include "object/ObjectBasicSubsystem.h"
#include "world/SoundObjectComponent.h"

#include <memory>

namespace OrvEngine {

class AudioSystem;

inline constexpr std::int32_t SOUND_GROUP_MASTER = 0;
inline constexpr std::int32_t SOUND_GROUP_EFFECT = 1;
inline constexpr std::int32_t SOUND_GROUP_AMBIENT = 2;
inline constexpr std::int32_t SOUND_GROUP_MUSIC = 3;

class SoundObjectSubsystem : public ObjectBasicRenderSubsystem<SoundObjectComponent> {
public:
    explicit SoundObjectSubsystem(std::shared_ptr<AudioSystem> audio);
    ~SoundObjectSubsystem() override;

    // The group constants and the table "sound_subsystem".
    void configure(const SubsystemContext& context) override;
    // The focus gain moves, then every live component of the scene steps.
    void update(SubsystemState* state) override;
    void update_default_scene() override;
    void destroy_scene_components(SubsystemState* state) override;
    // Stops the channel of every live component of every scene.
    void extra_update() override;

    // Group 0 sets the library's master volume; 1 to 3 their group; others nothing.
    void set_group_volume(int group, float volume);
    // The group's volume, 0 for a group outside 0 to 3.
    float group_factor(std::int32_t group) const;
    // The client window gained or lost the focus.
    void set_focus(bool focused) { target_gain = focused ? 1.0f : 0.0f; }

    std::shared_ptr<AudioSystem> audio;
    float group_volumes[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float current_gain = 1.0f;
    float target_gain = 1.0f;

private:
    void move_gain() { current_gain += (target_gain - current_gain) * 0.03f; }
};

}  // namespace OrvEngine
