/*
 * Keeps two tables over one OrvSound::System: sounds by name, and channels by id. Loading or
 * create_stream puts a SoundSource into the name table; its play() makes a paused channel through
 * add_channel, and the per-channel calls then find that entry with channel(id). The system pointer
 * stays null when start-up failed: loads and streams then return false, while ids are still handed
 * out so callers need no special case. The listener setters only store values, which reach the
 * device in update(). The read functions of user streams run through read_stream, which shares the
 * lock with the loading and releasing code.
 */
#include "AudioSystem.h"

#include "OrvOs/Report.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace OrvAudio {

namespace {

// The one name under which every user stream is registered. A second stream therefore displaces
// the first, and while an entry stands a file called "usersound" is refused as a duplicate.
constexpr const char* kStreamName = "usersound";
// The result of an operation on an id that was never issued.
constexpr int kInvalidChannel = -1;
// Passed to init only; the channel table itself grows past this number.
constexpr int kChannels = 32;
// Sounds at most this long are decoded at once; longer ones are streamed.
constexpr std::uint32_t kStreamThreshold = 2000000;
// Memory, looping, and the bit 0x40, which the stand-in ignores.
constexpr std::uint32_t kSoundMode = 0x842;
// A user stream: open-only, user-fed, streamed.
constexpr std::uint32_t kUserStreamMode = 0x2480;

void say(const char* line) { OrvOs::report(std::string(line) + "\n"); }

// The match is exact and case-sensitive: unset, "Silent" or any other word gives the automatic
// device.
OrvSound::DeviceKind device_from_environment() {
    const char* value = std::getenv("ORVUM_AUDIO");
    if (value && std::strcmp(value, "silent") == 0)
        return OrvSound::DeviceKind::silent;
    if (value && std::strcmp(value, "manual") == 0)
        return OrvSound::DeviceKind::manual;
    return OrvSound::DeviceKind::automatic;
}

// The cave: long, dense, mostly late reverberation.
OrvSound::ReverbProperties cave_reverb() {
    OrvSound::ReverbProperties p;
    p.decay_time_ms = 2900;
    p.early_delay_ms = 15;
    p.late_delay_ms = 22;
    p.hf_reference_hz = 5000;
    p.hf_decay_ratio = 100;
    p.diffusion = 100;
    p.density = 100;
    p.low_shelf_hz = 250;
    p.low_shelf_gain_db = 0;
    p.high_cut_hz = 20000;
    p.early_late_mix = 59;
    p.wet_level_db = -11.3f;
    return p;
}

int result(OrvSound::Result r) { return static_cast<int>(r); }

// One line for a file the sound layer cannot play, with its reason.
void refused(const char* name, const std::string& why) {
    OrvOs::report(std::string("Cannot load sound ") + name + ": " + why + "\n");
}

// Only a format error makes it look at the bytes again for a precise reason; the other results are
// explained from the code alone.
std::string why_refused(SoundBuffer bytes, OrvSound::Result r) {
    if (r == OrvSound::Result::memory)
        return "out of memory, or too long to decode at once";
    if (r != OrvSound::Result::format)
        return "the sound device refused it";
    std::string why = OrvSound::System::why_refused(bytes.data, bytes.size);
    return why.empty() ? "unplayable data" : why;
}

// What was opened: OpenAL Soft and the output's name, or the silent device
// (and, when no output could be opened, how to choose one).
std::string start_line(OrvSound::System* system) {
    if (!system)
        return "OpenAL Soft: no device, sound is off";
    const std::string device = system->device_name();
    if (!system->is_silent())
        return "OpenAL Soft loaded, playing on \"" + device + "\"";
    if (!system->output_missing())
        return "OpenAL Soft loaded, playing on the silent device";
    return "OpenAL Soft loaded, playing on the silent device: no sound device opened (choose one with "
           "ALSOFT_DRIVERS, e.g. ALSOFT_DRIVERS=pulse, or OpenAL Soft's alsoft.conf)";
}

}  // namespace

AudioSystemConnector* SoundSource::get_audio_system() { return owner; }

// Each call adds a new entry, so one source can have several channels. Nothing is heard until
// AudioSystem::play or resume is called with the returned id.
std::uint32_t SoundSource::play() { return owner->add_channel(this); }

// A failed open_device is only reported: init still runs, and its result decides whether the
// system is kept. When create itself fails, the short-circuit tests keep the null pointer from
// being used and all three messages appear.
AudioSystem::AudioSystem(AudioSystemCallbacks* callbacks) : callbacks(callbacks) {
    system = OrvSound::System::create(device_from_environment());
    if (!system)
        say("failed studio creation");
    if (!system || system->open_device() != OrvSound::Result::ok)
        say("failed low level system creation");
    if (!system || system->init(kChannels) != OrvSound::Result::ok) {
        say("init failed");
        if (system)
            system->release();
        // Null is how the other methods know that sound is off.
        system = nullptr;
    }
    master_volume = 1.0f;
    if (system) {
        system->set_3d_settings(1.0f, 1.0f, 1.0f);
        // Index 0 is the one whose wet level play() raises to 1.0 on a channel.
        system->set_reverb_properties(0, cave_reverb());
        OrvSound::Reverb3D* reverb = nullptr;
        if (system->create_reverb_3d(&reverb) == OrvSound::Result::ok) {
            const OrvSound::Vector origin{0, 0, 0};
            reverb->set_3d_attributes(&origin, 10.0f, 400.0f);
        }
    }
    say(start_line(system).c_str());
}

// The members are destroyed after this body, so the byte copies and stream records that open
// streams read from outlive the system.
AudioSystem::~AudioSystem() {
    // The stream thread ends first: no read callback runs past this point.
    if (system)
        system->release();
    system = nullptr;
}

// The entry is appended even when the sound could not be started (no system, a source without a
// sound, a refusal), so the id is always a valid one. Its channel is then a default-constructed
// one.
std::uint32_t AudioSystem::add_channel(SoundSource* source) {
    ChannelEntry entry;
    entry.sound = source->sound;
    if (system && source->sound && system->play_sound(source->sound, true, &entry.channel) == OrvSound::Result::ok) {
        const OrvSound::Vector zero{0, 0, 0};
        // The channel sits at the origin, at rest, until set_3d_attributes moves it.
        entry.channel.set_3d_attributes(&zero, &zero);
    }
    channels.push_back(entry);
    // The size after the push is the index + 1: with two entries present the new one lands at
    // index 2 and gets id 3, which channel() maps back to channels[2].
    return static_cast<std::uint32_t>(channels.size());
}

// The pointer is good only until the next add_channel, because push_back may move the whole
// vector. Use it within one call and do not store it.
AudioSystem::ChannelEntry* AudioSystem::channel(std::uint32_t id) {
    if (id == 0 || id > channels.size())
        return nullptr;
    return &channels[id - 1];
}

// A null name, a name in use or a missing system fails silently; empty or unplayable bytes also
// report a line. The lock is not held while the sound is opened, so read_stream is not blocked by
// a long decode.
bool AudioSystem::load_sound_memory(SoundBuffer bytes, const char* name, void*, SoundSourceConnector** out) {
    if (!name)
        return false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (sounds.count(name))
            return false;
    }
    if (!system)
        return false;
    if (!bytes.data || bytes.size == 0) {
        refused(name, "an empty file");
        return false;
    }
    // Made before the sound is opened, so that a streamed file's copy already has an owner. On
    // failure the last reference goes and the copy with it.
    auto source = std::make_shared<SoundSource>(this, nullptr);
    const bool streamed = bytes.size > kStreamThreshold;
    OrvSound::Sound* sound = nullptr;
    OrvSound::Result r;
    if (streamed) {
        // The stream decodes while it plays: it reads from our own copy.
        const auto* first = static_cast<const std::uint8_t*>(bytes.data);
        // The stream is given the address of this vector's storage, so the vector must not be
        // changed or resized while the sound lives.
        source->bytes.assign(first, first + bytes.size);
        r = system->create_stream(source->bytes.data(), bytes.size, kSoundMode, nullptr, &sound);
    } else {
        r = system->create_sound(bytes.data, bytes.size, kSoundMode, &sound);
    }
    if (r != OrvSound::Result::ok) {
        refused(name, why_refused(bytes, r));
        return false;
    }
    // Loaded sounds loop by default; set_loop_count and set_mode change that for a single channel.
    sound->set_mode(OrvSound::mode_loop_normal);
    source->sound = sound;
    std::lock_guard<std::mutex> guard(lock);
    sounds[name] = source;
    // The caller gets a borrowed pointer. The table owns the source, and the pointer ends with
    // release_sound.
    if (out)
        *out = source.get();
    return true;
}

// The name is checked before the file is read, so a duplicate costs no file access.
// load_sound_memory makes the same check again for callers that come to it directly.
bool AudioSystem::load_sound(const char* name, void* reserved, SoundSourceConnector** out) {
    if (!name)
        return false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (sounds.count(name))
            return false;
    }
    SoundBuffer buffer;
    if (!callbacks || !callbacks->load_file(name, &buffer))
        return false;
    return load_sound_memory(buffer, name, reserved, out);
}

// Runs on the stream thread. Under the lock it turns the weak pointer into a shared one, which
// keeps the source alive for the whole read, and copies what the call needs.
void AudioSystem::read_stream(OrvSound::Sound* sound, void* data, std::uint32_t length) {
    auto* record = static_cast<StreamRecord*>(sound->get_user_data());
    std::shared_ptr<SoundSource> held;
    PcmReadFunction read = nullptr;
    void* user = nullptr;
    if (record) {
        std::lock_guard<std::mutex> guard(record->owner->lock);
        held = record->source.lock();
        read = record->read;
        user = record->user;
    }
    // Silence is written when the source has been released, and also when the callback comes
    // before create_stream has filled in record->source.
    if (!held || !read) {
        std::memset(data, 0, length);
        return;
    }
    // Called without the lock, so a slow read function does not hold up loading on the main
    // thread.
    read(user, data, length);
}

bool AudioSystem::create_stream(const StreamDescription* description, SoundSourceConnector** out) {
    if (!description || !system)
        return false;
    // The device keeps the record's raw address as user data. Moving the unique_ptr into
    // stream_records later does not change that address, and an early return frees the record.
    auto record = std::make_unique<StreamRecord>();
    record->owner = this;
    record->name = kStreamName;
    record->user = description->user;
    record->read = description->read;
    OrvSound::UserStreamInfo info;
    // Computed in 64 bits, then capped: 2 channels at 48,000 give 28,800,000, while a channels ×
    // rate product above 14,316,557 would overflow 32 bits and becomes 0xFFFFFFFF.
    const std::uint64_t length = static_cast<std::uint64_t>(description->channels) * description->rate * 300u;
    info.length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, 0xFFFFFFFFu));
    info.channels = static_cast<int>(description->channels);
    info.rate = static_cast<int>(description->rate);
    info.read = &AudioSystem::read_stream;
    info.user_data = record.get();
    OrvSound::Sound* sound = nullptr;
    if (system->create_stream(nullptr, 0, kUserStreamMode, &info, &sound) != OrvSound::Result::ok)
        return false;
    auto source = std::make_shared<SoundSource>(this, sound);
    std::lock_guard<std::mutex> guard(lock);
    record->source = source;
    // The name goes to the new stream; the earlier one stays releasable.
    auto earlier = sounds.find(kStreamName);
    // Without this second list, overwriting the entry would drop the table's reference and leave
    // the earlier caller with a dangling pointer.
    if (earlier != sounds.end())
        replaced_streams.push_back(earlier->second);
    sounds[kStreamName] = source;
    // Records are not removed by release_sound; they stay until the AudioSystem is destroyed.
    stream_records.push_back(std::move(record));
    if (out)
        *out = source.get();
    return true;
}

// The argument is only compared, never dereferenced, so an unknown or already released pointer
// just gives false. `found` takes over the table's reference and keeps the source alive to the end
// of the call.
bool AudioSystem::release_sound(SoundSourceConnector* source) {
    std::shared_ptr<SoundSource> found;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (auto it = sounds.begin(); it != sounds.end(); ++it) {
            if (it->second.get() == source) {
                found = it->second;
                sounds.erase(it);
                break;
            }
        }
        for (auto it = replaced_streams.begin(); !found && it != replaced_streams.end(); ++it) {
            if (it->get() == source) {
                found = *it;
                replaced_streams.erase(it);
                break;
            }
        }
    }
    if (!found || !found->sound)
        return false;
    // Channels are stopped before their sound goes away. The entries stay in the table, since
    // erasing one would shift the ids of all later ones.
    for (ChannelEntry& entry : channels)
        if (entry.sound == found->sound)
            entry.channel.stop();
    // Outside the lock: the release waits for a read callback that may be
    // waiting for the lock.
    const OrvSound::Result r = found->sound->release();
    found->sound = nullptr;
    return r == OrvSound::Result::ok;
}

// True means that the id was issued, not that something was playing.
bool AudioSystem::stop(std::uint32_t id) {
    ChannelEntry* c = channel(id);
    if (!c)
        return false;
    c->channel.stop();
    return true;
}

// Rewinds before unpausing, so nothing is heard from the old position; resume() is the call that
// continues in place. Only the result of the last step is returned.
int AudioSystem::play(std::uint32_t id) {
    ChannelEntry* c = channel(id);
    if (!c)
        return kInvalidChannel;
    c->channel.set_position(0, OrvSound::TimeUnit::ms);
    c->channel.set_paused(false);
    return result(c->channel.set_reverb_wet(0, 1.0f));
}

int AudioSystem::resume(std::uint32_t id) {
    ChannelEntry* c = channel(id);
    return c ? result(c->channel.set_paused(false)) : kInvalidChannel;
}

int AudioSystem::pause(std::uint32_t id) {
    ChannelEntry* c = channel(id);
    return c ? result(c->channel.set_paused(true)) : kInvalidChannel;
}

bool AudioSystem::is_playing(std::uint32_t id) {
    ChannelEntry* c = channel(id);
    bool playing = false;
    if (!c || c->channel.is_playing(&playing) != OrvSound::Result::ok)
        return false;
    return playing;
}

int AudioSystem::set_loop_count(std::uint32_t id, std::int32_t count) {
    ChannelEntry* c = channel(id);
    if (!c)
        return kInvalidChannel;
    // Each fallback for a failed query (0 loops, not playing, paused) makes the test for the
    // immediate stop false, so that an unknown state only sets the count.
    int loops = 0;
    if (c->channel.get_loop_count(&loops) != OrvSound::Result::ok)
        loops = 0;
    bool playing = false;
    if (c->channel.is_playing(&playing) != OrvSound::Result::ok)
        playing = false;
    bool paused = true;
    if (c->channel.get_paused(&paused) != OrvSound::Result::ok)
        paused = true;
    // A sound looping for ever that is heard now ends at once.
    if (loops == -1 && count == 0 && playing && !paused)
        return result(c->channel.stop());
    return result(c->channel.set_loop_count(count));
}

int AudioSystem::set_pitch(std::uint32_t id, float pitch) {
    ChannelEntry* c = channel(id);
    return c ? result(c->channel.set_pitch(pitch)) : kInvalidChannel;
}

// The master volume is multiplied in at this moment: 0.5 × 0.8 sets 0.4. Changing it later does
// not touch a channel until its volume is set again.
int AudioSystem::set_volume(std::uint32_t id, float volume) {
    ChannelEntry* c = channel(id);
    return c ? result(c->channel.set_volume(master_volume * volume)) : kInvalidChannel;
}

// Counted in PCM units, unlike play() and get_progress(), which use milliseconds.
int AudioSystem::set_position(std::uint32_t id, std::uint32_t position) {
    ChannelEntry* c = channel(id);
    return c ? result(c->channel.set_position(position, OrvSound::TimeUnit::pcm)) : kInvalidChannel;
}

int AudioSystem::set_3d_attributes(std::uint32_t id, const Attributes3D* attributes) {
    ChannelEntry* c = channel(id);
    if (!c)
        return kInvalidChannel;
    if (!attributes)
        return result(OrvSound::Result::invalid_param);
    const OrvSound::Vector position{attributes->position[0], attributes->position[1], attributes->position[2]};
    const OrvSound::Vector velocity{attributes->velocity[0], attributes->velocity[1], attributes->velocity[2]};
    return result(c->channel.set_3d_attributes(&position, &velocity));
}

int AudioSystem::set_3d_distance(std::uint32_t id, float minimum, float maximum) {
    ChannelEntry* c = channel(id);
    return c ? result(c->channel.set_3d_min_max_distance(minimum, maximum)) : kInvalidChannel;
}

int AudioSystem::set_mode(std::uint32_t id, std::uint32_t mode) {
    ChannelEntry* c = channel(id);
    return c ? result(c->channel.set_mode(mode)) : kInvalidChannel;
}

// The played fraction: 1,500 ms of 6,000 gives 0.25. The length stays 0 when the channel has no
// current sound, and the test for it also prevents a division by zero.
float AudioSystem::get_progress(std::uint32_t id) {
    ChannelEntry* c = channel(id);
    if (!c)
        return 0.0f;
    std::uint32_t position = 0;
    std::uint32_t length = 0;
    c->channel.get_position(&position, OrvSound::TimeUnit::ms);
    OrvSound::Sound* sound = nullptr;
    if (c->channel.get_current_sound(&sound) == OrvSound::Result::ok && sound)
        sound->get_length(&length, OrvSound::TimeUnit::ms);
    if (length == 0)
        return 0.0f;
    return static_cast<float>(position) / static_cast<float>(length);
}

int AudioSystem::update() {
    if (!system)
        return result(OrvSound::Result::device);
    // Sent before the system's update, so listener changes since the last call count in this step.
    system->set_3d_listener_attributes(0, &listener.position, &listener.velocity, &listener.forward, &listener.up);
    return result(system->update());
}

bool AudioSystem::mix(float* out, std::uint32_t frames) {
    return system && system->mix(out, frames) == OrvSound::Result::ok;
}

int AudioSystem::mix_rate() const { return system ? system->mix_rate() : 0; }

}  // namespace OrvAudio

// Null only when the allocation fails; a failed sound start still gives a working object with
// sound off.
OrvAudio::AudioSystemConnector* new_audiosystem(OrvAudio::AudioSystemCallbacks* callbacks) {
    return new (std::nothrow) OrvAudio::AudioSystem(callbacks);
}

// The cast makes AudioSystem's own destructor run, so the pointer must be one from
// new_audiosystem.
void delete_audiosystem(OrvAudio::AudioSystemConnector* connector) {
    delete static_cast<OrvAudio::AudioSystem*>(connector);
}
