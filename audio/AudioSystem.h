// The audio system behind AudioSystemConnector. This build has no sound
// output: it keeps the listener, the master volume, the sounds by name and
// the channel ids they were played on, and mixes nothing, so the engine's
// sound users run unchanged and silently.
//
// Channel ids start at 1 and are never reused; a sound's channels are
// stopped when it is released. Main thread only.
#pragma once

#include "OrvAudio/AudioSystemConnector.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace OrvAudio {

class AudioSystem;

class SoundSource final : public SoundSourceConnector {
public:
    explicit SoundSource(AudioSystem* owner) : owner(owner) {}
    AudioSystemConnector* get_audio_system() override;
    std::uint32_t play() override;

private:
    AudioSystem* const owner;
};

class AudioSystem final : public AudioSystemConnector {
public:
    explicit AudioSystem(AudioSystemCallbacks* callbacks) : callbacks(callbacks) {}

    void set_listener_position(float x, float y, float z) override { set(listener.position, x, y, z); }
    void set_listener_forward(float x, float y, float z) override { set(listener.forward, x, y, z); }
    void set_listener_up(float x, float y, float z) override { set(listener.up, x, y, z); }
    void set_listener_velocity(float x, float y, float z) override { set(listener.velocity, x, y, z); }
    void set_master_volume(float factor) override { master_volume = factor; }
    bool load_sound_memory(SoundBuffer bytes, const char* name, void* reserved, SoundSourceConnector** out) override;
    bool load_sound(const char* name, void* reserved, SoundSourceConnector** out) override;
    bool create_stream(const StreamDescription* description, SoundSourceConnector** out) override;
    bool release_sound(SoundSourceConnector* source) override;
    bool stop(std::uint32_t id) override;
    int play(std::uint32_t id) override;
    int resume(std::uint32_t id) override;
    int pause(std::uint32_t id) override;
    bool is_playing(std::uint32_t id) override;
    int set_loop_count(std::uint32_t id, std::int32_t count) override;
    int set_pitch(std::uint32_t id, float pitch) override;
    int set_volume(std::uint32_t id, float volume) override;
    int set_position(std::uint32_t id, std::uint32_t position) override;
    int set_3d_attributes(std::uint32_t id, const Attributes3D* attributes) override;
    int set_3d_distance(std::uint32_t id, float minimum, float maximum) override;
    int set_mode(std::uint32_t id, std::uint32_t mode) override;
    float get_progress(std::uint32_t id) override;
    int update() override { return 0; }

    // A new paused channel for the source; its id.
    std::uint32_t add_channel(const SoundSource* source);

private:
    struct Listener {
        float position[3] = {0, 0, 0};
        float velocity[3] = {0, 0, 0};
        float forward[3] = {0, 0, 1};
        float up[3] = {0, 1, 0};
    };
    struct Channel {
        const SoundSource* source = nullptr;
        float volume = 1.0f;
        float pitch = 1.0f;
        std::int32_t loop_count = -1;
        bool stopped = false;
    };

    static void set(float* v, float x, float y, float z) {
        v[0] = x;
        v[1] = y;
        v[2] = z;
    }
    // The channel of an issued id, null otherwise.
    Channel* channel(std::uint32_t id);

    AudioSystemCallbacks* const callbacks;
    Listener listener;
    float master_volume = 1.0f;
    std::vector<Channel> channels;
    std::map<std::string, std::shared_ptr<SoundSource>> sounds;
};

}  // namespace OrvAudio
