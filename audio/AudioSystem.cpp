#include "AudioSystem.h"

#include <new>

namespace OrvAudio {

namespace {
constexpr const char* kStreamName = "usersound";
// The result of an operation on an id that was never issued.
constexpr int kInvalidChannel = -1;
}  // namespace

AudioSystemConnector* SoundSource::get_audio_system() { return owner; }

std::uint32_t SoundSource::play() { return owner->add_channel(this); }

std::uint32_t AudioSystem::add_channel(const SoundSource* source) {
    Channel c;
    c.source = source;
    channels.push_back(c);
    return static_cast<std::uint32_t>(channels.size());
}

AudioSystem::Channel* AudioSystem::channel(std::uint32_t id) {
    if (id == 0 || id > channels.size())
        return nullptr;
    return &channels[id - 1];
}

bool AudioSystem::load_sound_memory(SoundBuffer bytes, const char* name, void*, SoundSourceConnector** out) {
    if (!name || sounds.count(name) || !bytes.data || bytes.size == 0)
        return false;
    auto source = std::make_shared<SoundSource>(this);
    sounds[name] = source;
    if (out)
        *out = source.get();
    return true;
}

bool AudioSystem::load_sound(const char* name, void* reserved, SoundSourceConnector** out) {
    if (!name || sounds.count(name))
        return false;
    SoundBuffer buffer;
    if (!callbacks || !callbacks->load_file(name, &buffer))
        return false;
    return load_sound_memory(buffer, name, reserved, out);
}

bool AudioSystem::create_stream(const StreamDescription* description, SoundSourceConnector** out) {
    if (!description)
        return false;
    auto source = std::make_shared<SoundSource>(this);
    sounds[kStreamName] = source;
    if (out)
        *out = source.get();
    return true;
}

bool AudioSystem::release_sound(SoundSourceConnector* source) {
    for (auto it = sounds.begin(); it != sounds.end(); ++it) {
        if (it->second.get() != source)
            continue;
        for (Channel& c : channels) {
            if (c.source == it->second.get())
                c.stopped = true;
        }
        sounds.erase(it);
        return true;
    }
    return false;
}

bool AudioSystem::stop(std::uint32_t id) {
    Channel* c = channel(id);
    if (!c)
        return false;
    c->stopped = true;
    return true;
}

int AudioSystem::play(std::uint32_t id) { return channel(id) ? 0 : kInvalidChannel; }
int AudioSystem::resume(std::uint32_t id) { return channel(id) ? 0 : kInvalidChannel; }
int AudioSystem::pause(std::uint32_t id) { return channel(id) ? 0 : kInvalidChannel; }

// Nothing is ever audible without a sound output.
bool AudioSystem::is_playing(std::uint32_t) { return false; }

int AudioSystem::set_loop_count(std::uint32_t id, std::int32_t count) {
    Channel* c = channel(id);
    if (!c)
        return kInvalidChannel;
    c->loop_count = count;
    return 0;
}

int AudioSystem::set_pitch(std::uint32_t id, float pitch) {
    Channel* c = channel(id);
    if (!c)
        return kInvalidChannel;
    c->pitch = pitch;
    return 0;
}

int AudioSystem::set_volume(std::uint32_t id, float volume) {
    Channel* c = channel(id);
    if (!c)
        return kInvalidChannel;
    c->volume = master_volume * volume;
    return 0;
}

int AudioSystem::set_position(std::uint32_t id, std::uint32_t) { return channel(id) ? 0 : kInvalidChannel; }

int AudioSystem::set_3d_attributes(std::uint32_t id, const Attributes3D*) {
    return channel(id) ? 0 : kInvalidChannel;
}

int AudioSystem::set_3d_distance(std::uint32_t id, float, float) { return channel(id) ? 0 : kInvalidChannel; }

int AudioSystem::set_mode(std::uint32_t id, std::uint32_t) { return channel(id) ? 0 : kInvalidChannel; }

float AudioSystem::get_progress(std::uint32_t) { return 0.0f; }

}  // namespace OrvAudio

OrvAudio::AudioSystemConnector* new_audiosystem(OrvAudio::AudioSystemCallbacks* callbacks) {
    return new (std::nothrow) OrvAudio::AudioSystem(callbacks);
}

void delete_audiosystem(OrvAudio::AudioSystemConnector* connector) {
    delete static_cast<OrvAudio::AudioSystem*>(connector);
}
