// The audio library: the listener, sounds loaded by name, channels addressed
// by small ids (from 1, never reused) and one user-fed PCM stream.
#pragma once

#include "OrvAudio/AudioSystemCallbacks.h"

#include <cstdint>

namespace OrvAudio {

class AudioSystemConnector;

// Fills `length` bytes at `data` with interleaved signed 16-bit PCM.
using PcmReadFunction = void (*)(void* user, void* data, std::uint32_t length);

struct StreamDescription {
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;  // samples per second
    void* user = nullptr;
    PcmReadFunction read = nullptr;
};

struct Attributes3D {
    float position[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
};

// A loaded sound; valid until release_sound (or the end of the library).
class SoundSourceConnector {
public:
    virtual AudioSystemConnector* get_audio_system() = 0;
    // Starts the sound on a new paused channel; returns the channel's id.
    virtual std::uint32_t play() = 0;
    // The test hook (AudioTestHook.h): true when the library streams the
    // sound from its own copy of the bytes.
    virtual bool test_is_streamed() { return false; }

protected:
    ~SoundSourceConnector() = default;
};

class AudioSystemConnector {
public:
    // The listener; each takes effect at the next update.
    virtual void set_listener_position(float x, float y, float z) = 0;
    virtual void set_listener_forward(float x, float y, float z) = 0;
    virtual void set_listener_up(float x, float y, float z) = 0;
    virtual void set_listener_velocity(float x, float y, float z) = 0;
    // Applies to later set_volume calls.
    virtual void set_master_volume(float factor) = 0;
    // False when the name is already loaded or the bytes are not a sound.
    virtual bool load_sound_memory(SoundBuffer bytes, const char* name, void* reserved, SoundSourceConnector** out) = 0;
    // Reads the file through the callbacks; false as above or when it cannot
    // be read.
    virtual bool load_sound(const char* name, void* reserved, SoundSourceConnector** out) = 0;
    virtual bool create_stream(const StreamDescription* description, SoundSourceConnector** out) = 0;
    // Stops the sound's channels and releases it; false for an unknown source.
    virtual bool release_sound(SoundSourceConnector* source) = 0;
    // False for an id that was never issued.
    virtual bool stop(std::uint32_t id) = 0;
    // The per-id operations below expect an issued id.
    virtual int play(std::uint32_t id) = 0;
    virtual int resume(std::uint32_t id) = 0;
    virtual int pause(std::uint32_t id) = 0;
    virtual bool is_playing(std::uint32_t id) = 0;
    virtual int set_loop_count(std::uint32_t id, std::int32_t count) = 0;
    virtual int set_pitch(std::uint32_t id, float pitch) = 0;
    virtual int set_volume(std::uint32_t id, float volume) = 0;
    virtual int set_position(std::uint32_t id, std::uint32_t position) = 0;
    virtual int set_3d_attributes(std::uint32_t id, const Attributes3D* attributes) = 0;
    virtual int set_3d_distance(std::uint32_t id, float minimum, float maximum) = 0;
    virtual int set_mode(std::uint32_t id, std::uint32_t mode) = 0;
    virtual float get_progress(std::uint32_t id) = 0;
    // Hands the listener to the sound system and advances it.
    virtual int update() = 0;
    // The test hook (AudioTestHook.h), reached through the connector so the
    // library exports nothing beside its factory pair: mixes frames of the
    // manual device (false on any other), and that device's rate (0 without).
    virtual bool test_mix(float* /*out*/, std::uint32_t /*frames*/) { return false; }
    virtual int test_mix_rate() { return 0; }

protected:
    ~AudioSystemConnector() = default;
};

}  // namespace OrvAudio

#define ORV_AUDIO_API extern "C" __attribute__((visibility("default")))

// Null only when memory is exhausted.
ORV_AUDIO_API OrvAudio::AudioSystemConnector* new_audiosystem(OrvAudio::AudioSystemCallbacks* callbacks);
// Null is ignored.
ORV_AUDIO_API void delete_audiosystem(OrvAudio::AudioSystemConnector* connector);
