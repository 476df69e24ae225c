// The audio system behind AudioSystemConnector, over the sound stand-in
// (platform/sound, OpenAL Soft).
//
// Start-up opens the default output, or the silent device when there is
// none or when ORVUM_AUDIO is "silent" ("manual": silent and mixed only by
// the test hook). Sounds are loaded from bytes under a name: up to 2,000,000
// bytes decoded into memory, above that streamed from the library's own copy
// of the bytes. `SoundSource::play` starts a paused channel and appends it to
// the channel table; its id is the entry's index + 1, never reused. Calls on a
// channel whose sound has ended do nothing.
//
// Threads: every operation is the main thread's, except the read functions of
// user streams, which the stand-in's stream thread calls. The name table and
// the stream records are shared with that thread under `lock`; a stream's
// read function is never called once release_sound has returned.
#pragma once

#include "OrvAudio/AudioSystemConnector.h"

#include "sound/SoundSystem.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace OrvAudio {

class AudioSystem;

class SoundSource final : public SoundSourceConnector {
public:
    SoundSource(AudioSystem* owner, OrvSound::Sound* sound) : owner(owner), sound(sound) {}
    AudioSystemConnector* get_audio_system() override;
    std::uint32_t play() override;
    bool test_is_streamed() override { return !bytes.empty(); }

    AudioSystem* const owner;
    OrvSound::Sound* sound;
    std::vector<std::uint8_t> bytes;  // a streamed file's own copy, kept while the sound lives
};

// What a user stream's read callback needs; kept for the library's life.
struct StreamRecord {
    AudioSystem* owner = nullptr;
    std::string name;
    void* user = nullptr;
    PcmReadFunction read = nullptr;
    std::weak_ptr<SoundSource> source;
};

class AudioSystem final : public AudioSystemConnector {
public:
    explicit AudioSystem(AudioSystemCallbacks* callbacks);
    ~AudioSystem();

    void set_listener_position(float x, float y, float z) override { listener.position = {x, y, z}; }
    void set_listener_forward(float x, float y, float z) override { listener.forward = {x, y, z}; }
    void set_listener_up(float x, float y, float z) override { listener.up = {x, y, z}; }
    void set_listener_velocity(float x, float y, float z) override { listener.velocity = {x, y, z}; }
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
    int update() override;
    bool test_mix(float* out, std::uint32_t frames) override { return mix(out, frames); }
    int test_mix_rate() override { return mix_rate(); }

    // A new paused channel for the source; its id.
    std::uint32_t add_channel(SoundSource* source);
    // The test hook's mixing; false when the device is not the manual one.
    bool mix(float* out, std::uint32_t frames);
    int mix_rate() const;

private:
    struct Listener {
        OrvSound::Vector position;
        OrvSound::Vector velocity;
        OrvSound::Vector forward{0, 0, 1};
        OrvSound::Vector up{0, 1, 0};
    };
    struct ChannelEntry {
        OrvSound::Channel channel;
        OrvSound::Sound* sound = nullptr;
    };

    // The entry of an issued id, null otherwise.
    ChannelEntry* channel(std::uint32_t id);
    static void read_stream(OrvSound::Sound* sound, void* data, std::uint32_t length);

    AudioSystemCallbacks* const callbacks;
    OrvSound::System* system = nullptr;
    std::vector<ChannelEntry> channels;
    std::mutex lock;  // the name table, the replaced streams and the stream records
    std::map<std::string, std::shared_ptr<SoundSource>> sounds;
    // User streams whose name-table entry a later stream took over.
    std::vector<std::shared_ptr<SoundSource>> replaced_streams;
    std::vector<std::unique_ptr<StreamRecord>> stream_records;
    Listener listener;
    float master_volume = 1.0f;
};

}  // namespace OrvAudio
