#include "sound/SoundSystem.h"

#include "sound/Backends.h"
#include "sound/Decoder.h"

#define AL_ALEXT_PROTOTYPES 1
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace OrvSound {

namespace {

constexpr int kMixRate = 48000;
constexpr std::size_t kPieceFrames = 4096;  // about 85 ms a piece
constexpr std::size_t kQueueDepth = 4;
// A decoded sound may not grow past this, whatever its file claims.
constexpr std::size_t kMaxDecodedBytes = 256u << 20;
constexpr float kMaxGain = 16.0f;
constexpr float kSpeedOfSound = 343.3f;

ALenum al_format(const PcmFormat& f) {
    const bool mono = f.channels == 1;
    switch (f.type) {
        case SampleType::u8:
            return mono ? AL_FORMAT_MONO8 : AL_FORMAT_STEREO8;
        case SampleType::s16:
            return mono ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
        case SampleType::f32:
            return mono ? AL_FORMAT_MONO_FLOAT32 : AL_FORMAT_STEREO_FLOAT32;
    }
    return AL_NONE;
}

// OpenAL is right-handed: mirror z.
void al_vector(ALuint source, ALenum what, const Vector& v) { alSource3f(source, what, v.x, v.y, -v.z); }

std::uint32_t to_unit(std::uint64_t frames, int rate, TimeUnit unit) {
    if (unit == TimeUnit::pcm || rate <= 0)
        return static_cast<std::uint32_t>(frames);
    return static_cast<std::uint32_t>(frames * 1000u / static_cast<std::uint64_t>(rate));
}

std::uint64_t from_unit(std::uint32_t value, int rate, TimeUnit unit) {
    if (unit == TimeUnit::pcm)
        return value;
    return static_cast<std::uint64_t>(value) * static_cast<std::uint64_t>(rate) / 1000u;
}

}  // namespace

enum class SoundKind { decoded, stream, user };

// What stands behind a Sound handle.
struct SoundData final : Sound {
    SoundKind kind = SoundKind::decoded;
    std::uint32_t mode = 0;
    PcmFormat format;
    std::uint64_t frames = 0;
    ALuint buffer = 0;                    // decoded
    const std::uint8_t* bytes = nullptr;  // stream: the caller's file
    std::size_t size = 0;
    UserStreamInfo user;
    bool released = false;
    int reading = 0;  // read calls running on the stream thread

    explicit SoundData(System* owner) { system = owner; }
    void set_user_data(void* data) { user_data = data; }
};

struct Reverb3DData final : Reverb3D {
    explicit Reverb3DData(System* owner) { system = owner; }
    Vector position;
    float minimum = 1;
    float maximum = 100;
};

namespace {

// ALSA's library writes its own lines to standard error for every PCM it
// fails to open (nine of them on a machine without a sound card) while
// OpenAL Soft looks for an output; the silent device that follows is told
// in one line of the caller's.
void drop_alsa_error(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

class System::Impl {
public:
    // One piece of a streamed channel's queue.
    struct Piece {
        ALuint buffer = 0;
        std::uint64_t start = 0;  // frame of its pass where the piece begins
        std::uint32_t frames = 0;
    };

    struct Slot {
        std::uint32_t generation = 1;
        bool live = false;
        SoundData* sound = nullptr;
        ALuint source = 0;
        bool paused = true;
        bool started = false;  // unpaused at least once
        int loop_count = 0;
        bool is_3d = false;
        bool linear = false;
        float minimum = 1.0f;
        float maximum = 10000.0f;
        Vector position;
        Vector velocity;
        // Streamed channels.
        std::unique_ptr<Decoder> decoder;
        std::uint64_t next_frame = 0;  // where the next piece starts in its pass
        std::uint64_t user_left = 0;   // bytes a user stream still gives in this pass
        bool source_done = false;      // nothing more to queue
        std::deque<Piece> pieces;      // in the source's queue order
        std::vector<ALuint> spare;     // buffers out of the queue
    };

    Impl(System* owner, DeviceKind kind) : owner(owner), kind(kind) {}

    // The lock every operation takes; makes the context current on this thread.
    struct Guard {
        explicit Guard(Impl& impl) : lock(impl.mutex) {
            if (impl.context)
                alcSetThreadContext(impl.context);
        }
        std::unique_lock<std::mutex> lock;
    };

    Result open_device() {
        std::lock_guard<std::mutex> lock(mutex);
        if (device)
            return Result::ok;
        const BackendChoice backends(kind);
        if (kind == DeviceKind::automatic) {
            // OpenAL Soft's own error lines stay quiet unless the user asks
            // for them (ALSOFT_LOGLEVEL); it reads the setting on its first call.
            setenv("ALSOFT_LOGLEVEL", "0", 0);
            snd_lib_error_set_handler(&drop_alsa_error);
            device = alcOpenDevice(nullptr);
            snd_lib_error_set_handler(nullptr);
            if (device) {
                const ALCenum which = alcIsExtensionPresent(device, "ALC_ENUMERATE_ALL_EXT") ? ALC_ALL_DEVICES_SPECIFIER
                                                                                             : ALC_DEVICE_SPECIFIER;
                const ALCchar* text = alcGetString(device, which);
                name = text ? text : "";
                return Result::ok;
            }
            kind = DeviceKind::silent;
            missing_output = true;
        }
        device = alcLoopbackOpenDeviceSOFT(nullptr);
        loopback = device != nullptr;
        if (loopback && !alcIsRenderFormatSupportedSOFT(device, kMixRate, ALC_STEREO_SOFT, ALC_FLOAT_SOFT)) {
            alcCloseDevice(device);
            device = nullptr;
            loopback = false;
        }
        return device ? Result::ok : Result::device;
    }

    Result init(int max_channels) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!device || max_channels < 1)
                return device ? Result::invalid_param : Result::device;
            if (context)
                return Result::ok;
            std::vector<ALCint> attributes = {ALC_MAX_AUXILIARY_SENDS, 1};
            if (loopback) {
                const ALCint extra[] = {ALC_FORMAT_CHANNELS_SOFT,
                                        ALC_STEREO_SOFT,
                                        ALC_FORMAT_TYPE_SOFT,
                                        ALC_FLOAT_SOFT,
                                        ALC_FREQUENCY,
                                        kMixRate,
                                        ALC_HRTF_SOFT,
                                        ALC_FALSE,
                                        ALC_OUTPUT_LIMITER_SOFT,
                                        ALC_FALSE};
                attributes.insert(attributes.end(), std::begin(extra), std::end(extra));
            }
            attributes.push_back(0);
            context = alcCreateContext(device, attributes.data());
            if (!context)
                return Result::device;
            alcSetThreadContext(context);
            alEnable(AL_SOURCE_DISTANCE_MODEL);
            alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
            if (alcIsExtensionPresent(device, "ALC_EXT_EFX")) {
                alGetError();
                alGenEffects(1, &effect);
                alEffecti(effect, AL_EFFECT_TYPE, AL_EFFECT_REVERB);
                alGenAuxiliaryEffectSlots(1, &effect_slot);
                if (alGetError() != AL_NO_ERROR) {
                    effect = 0;
                    effect_slot = 0;
                } else {
                    alAuxiliaryEffectSloti(effect_slot, AL_EFFECTSLOT_AUXILIARY_SEND_AUTO, AL_TRUE);
                    alAuxiliaryEffectSlotf(effect_slot, AL_EFFECTSLOT_GAIN, 0.0f);
                }
            }
            mix_clock = std::chrono::steady_clock::now();
        }
        thread = std::thread([this] { run(); });
        return Result::ok;
    }

    void shut_down() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quitting = true;
        }
        cv.notify_all();
        if (thread.joinable())
            thread.join();
        Guard guard(*this);
        for (std::uint32_t i = 0; i < slots.size(); ++i)
            free_slot(i);
        for (SoundData* sound : sounds) {
            if (sound->buffer)
                alDeleteBuffers(1, &sound->buffer);
            delete sound;
        }
        sounds.clear();
        for (Reverb3DData* reverb : reverbs)
            delete reverb;
        reverbs.clear();
        if (effect_slot)
            alDeleteAuxiliaryEffectSlots(1, &effect_slot);
        if (effect)
            alDeleteEffects(1, &effect);
        if (context) {
            alcSetThreadContext(nullptr);
            alcDestroyContext(context);
        }
        if (device)
            alcCloseDevice(device);
        context = nullptr;
        device = nullptr;
    }

    Result set_3d_settings(float doppler, float distance_factor, float rolloff) {
        Guard guard(*this);
        if (!context)
            return Result::device;
        if (doppler < 0 || distance_factor <= 0 || rolloff < 0)
            return Result::invalid_param;
        alDopplerFactor(doppler);
        alSpeedOfSound(kSpeedOfSound * distance_factor);
        rolloff_scale = rolloff;
        for (std::uint32_t i = 0; i < slots.size(); ++i)
            if (slots[i].live)
                apply_spatial(slots[i]);
        return Result::ok;
    }

    Result set_reverb(int instance, const ReverbProperties& p) {
        Guard guard(*this);
        if (instance != 0)
            return Result::invalid_param;
        if (!effect)
            return Result::unsupported;
        auto clamp = [](float v, float lo, float hi) { return std::clamp(v, lo, hi); };
        const float mix = clamp(p.early_late_mix / 100.0f, 0.0f, 1.0f);
        alEffectf(effect, AL_REVERB_DENSITY, clamp(p.density / 100.0f, 0.0f, 1.0f));
        alEffectf(effect, AL_REVERB_DIFFUSION, clamp(p.diffusion / 100.0f, 0.0f, 1.0f));
        alEffectf(effect, AL_REVERB_GAIN, 1.0f);
        alEffectf(effect, AL_REVERB_GAINHF, clamp(p.high_cut_hz / 20000.0f, 0.0f, 1.0f));
        alEffectf(effect, AL_REVERB_DECAY_TIME, clamp(p.decay_time_ms / 1000.0f, 0.1f, 20.0f));
        alEffectf(effect, AL_REVERB_DECAY_HFRATIO, clamp(p.hf_decay_ratio / 100.0f, 0.1f, 2.0f));
        alEffectf(effect, AL_REVERB_REFLECTIONS_GAIN, clamp(2.0f * (1.0f - mix), 0.0f, 3.16f));
        alEffectf(effect, AL_REVERB_REFLECTIONS_DELAY, clamp(p.early_delay_ms / 1000.0f, 0.0f, 0.3f));
        alEffectf(effect, AL_REVERB_LATE_REVERB_GAIN, clamp(2.0f * mix, 0.0f, 10.0f));
        alEffectf(effect, AL_REVERB_LATE_REVERB_DELAY, clamp(p.late_delay_ms / 1000.0f, 0.0f, 0.1f));
        alAuxiliaryEffectSloti(effect_slot, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(effect));
        wet_gain = std::pow(10.0f, p.wet_level_db / 20.0f);
        reverb_set = true;
        apply_reverb_gain();
        return Result::ok;
    }

    Result create_reverb_3d(Reverb3D** out) {
        if (!out)
            return Result::invalid_param;
        Guard guard(*this);
        auto* reverb = new (std::nothrow) Reverb3DData(owner);
        if (!reverb)
            return Result::memory;
        reverbs.push_back(reverb);
        *out = reverb;
        apply_reverb_gain();
        return Result::ok;
    }

    Result set_reverb_3d(Reverb3D* reverb, const Vector* position, float minimum, float maximum) {
        Guard guard(*this);
        if (minimum < 0 || maximum < minimum)
            return Result::invalid_param;
        auto* data = static_cast<Reverb3DData*>(reverb);
        if (position)
            data->position = *position;
        data->minimum = minimum;
        data->maximum = maximum;
        apply_reverb_gain();
        return Result::ok;
    }

    Result create_sound(const void* data, std::uint32_t length, std::uint32_t mode, Sound** out, bool stream,
                        const UserStreamInfo* info) {
        if (!out)
            return Result::invalid_param;
        Guard guard(*this);
        if (!context)
            return Result::device;
        auto sound = std::unique_ptr<SoundData>(new (std::nothrow) SoundData(owner));
        if (!sound)
            return Result::memory;
        sound->mode = mode;
        if (mode & mode_open_user) {
            if (!stream || !info || !info->read || info->channels < 1 || info->channels > 2 || info->rate <= 0)
                return Result::invalid_param;
            sound->kind = SoundKind::user;
            sound->user = *info;
            sound->set_user_data(info->user_data);
            sound->format = {info->channels, info->rate, SampleType::s16};
            sound->frames = info->length / sound->format.frame_bytes();
        } else {
            if (!(mode & mode_open_memory) || !data || length == 0)
                return Result::invalid_param;
            std::unique_ptr<Decoder> decoder = open_decoder(data, length);
            if (!decoder)
                return Result::format;
            sound->format = decoder->format();
            if (stream) {
                sound->kind = SoundKind::stream;
                sound->bytes = static_cast<const std::uint8_t*>(data);
                sound->size = length;
                sound->frames = decoder->total_frames();
            } else {
                std::vector<std::uint8_t> pcm;
                if (!decode_all(*decoder, pcm, kMaxDecodedBytes))
                    return Result::memory;
                sound->frames = pcm.size() / sound->format.frame_bytes();
                alGetError();
                alGenBuffers(1, &sound->buffer);
                alBufferData(sound->buffer, al_format(sound->format), pcm.data(), static_cast<ALsizei>(pcm.size()),
                             sound->format.rate);
                if (alGetError() != AL_NO_ERROR) {
                    if (sound->buffer)
                        alDeleteBuffers(1, &sound->buffer);
                    return Result::memory;
                }
            }
        }
        *out = sound.get();
        sounds.insert(sound.release());
        return Result::ok;
    }

    Result set_sound_mode(Sound* sound, std::uint32_t mode) {
        Guard guard(*this);
        static_cast<SoundData*>(sound)->mode = mode;
        return Result::ok;
    }

    Result get_sound_length(Sound* sound, std::uint32_t* length, TimeUnit unit) {
        if (!length)
            return Result::invalid_param;
        Guard guard(*this);
        auto* data = static_cast<SoundData*>(sound);
        *length = to_unit(data->frames, data->format.rate, unit);
        return Result::ok;
    }

    Result release_sound(Sound* handle) {
        auto* sound = static_cast<SoundData*>(handle);
        Guard guard(*this);
        if (!sounds.count(sound))
            return Result::invalid_handle;
        sound->released = true;
        // The read function may be running: it must be over before we return.
        cv.wait(guard.lock, [&] { return sound->reading == 0; });
        alcSetThreadContext(context);
        for (std::uint32_t i = 0; i < slots.size(); ++i)
            if (slots[i].live && slots[i].sound == sound)
                free_slot(i);
        if (sound->buffer)
            alDeleteBuffers(1, &sound->buffer);
        sounds.erase(sound);
        delete sound;
        return Result::ok;
    }

    Result play_sound(Sound* handle, bool paused, std::uint32_t& slot_index, std::uint32_t& generation) {
        auto* sound = static_cast<SoundData*>(handle);
        Guard guard(*this);
        if (!sound || !sounds.count(sound) || sound->released)
            return Result::invalid_handle;
        slot_index = take_slot();
        Slot& slot = slots[slot_index];
        generation = slot.generation;
        alGetError();
        alGenSources(1, &slot.source);
        if (alGetError() != AL_NO_ERROR) {
            // Beyond what the device gives: the channel ends at once.
            slot.source = 0;
            ++slot.generation;
            free_list.push_back(slot_index);
            return Result::ok;
        }
        slot.live = true;
        slot.sound = sound;
        slot.paused = true;
        slot.started = false;
        slot.loop_count = (sound->mode & mode_loop_normal) ? -1 : 0;
        slot.is_3d = (sound->mode & mode_3d) != 0;
        slot.linear = (sound->mode & mode_linear_rolloff) != 0;
        slot.minimum = 1.0f;
        slot.maximum = 10000.0f;
        slot.position = {};
        slot.velocity = {};
        alSourcef(slot.source, AL_MAX_GAIN, kMaxGain);
        alSourcef(slot.source, AL_REFERENCE_DISTANCE, slot.minimum);
        alSourcef(slot.source, AL_MAX_DISTANCE, slot.maximum);
        apply_spatial(slot);
        if (sound->kind == SoundKind::decoded) {
            alSourceQueueBuffers(slot.source, 1, &sound->buffer);
            alSourcei(slot.source, AL_LOOPING, slot.loop_count == -1 ? AL_TRUE : AL_FALSE);
        } else {
            slot.spare.resize(kQueueDepth);
            alGenBuffers(static_cast<ALsizei>(kQueueDepth), slot.spare.data());
            if (sound->kind == SoundKind::stream) {
                slot.decoder = open_decoder(sound->bytes, sound->size);
                fill_stream(slot);
            } else {
                slot.user_left = sound->user.length;
            }
        }
        if (!paused)
            unpause(slot);
        // The stream thread waits for the first channel; user streams are
        // read on it too.
        cv.notify_all();
        return Result::ok;
    }

    Result set_listener(int listener, const Vector* position, const Vector* velocity, const Vector* forward,
                        const Vector* up) {
        Guard guard(*this);
        if (listener != 0)
            return Result::invalid_param;
        if (position)
            listener_position = *position;
        if (velocity)
            listener_velocity = *velocity;
        if (forward)
            listener_forward = *forward;
        if (up)
            listener_up = *up;
        return Result::ok;
    }

    Result update() {
        Guard guard(*this);
        if (!context)
            return Result::device;
        alListener3f(AL_POSITION, listener_position.x, listener_position.y, -listener_position.z);
        alListener3f(AL_VELOCITY, listener_velocity.x, listener_velocity.y, -listener_velocity.z);
        const ALfloat orientation[6] = {listener_forward.x, listener_forward.y, -listener_forward.z,
                                        listener_up.x,      listener_up.y,      -listener_up.z};
        alListenerfv(AL_ORIENTATION, orientation);
        apply_reverb_gain();
        for (std::uint32_t i = 0; i < slots.size(); ++i)
            if (slots[i].live && has_ended(slots[i]))
                free_slot(i);
        return Result::ok;
    }

    Result mix(float* out, std::uint32_t frames) {
        if (kind != DeviceKind::manual || !loopback)
            return Result::unsupported;
        if (!out && frames > 0)
            return Result::invalid_param;
        std::uint32_t done = 0;
        while (done < frames) {
            const std::uint32_t chunk = std::min<std::uint32_t>(frames - done, 1024);
            Guard guard(*this);
            if (!context)
                return Result::device;
            // The streams are refilled on their own thread, as with a card.
            const std::uint64_t target = ++refill_wanted;
            cv.notify_all();
            cv.wait(guard.lock, [&] { return refill_done >= target || quitting; });
            alcRenderSamplesSOFT(device, out + static_cast<std::size_t>(done) * 2, static_cast<ALCsizei>(chunk));
            done += chunk;
        }
        return Result::ok;
    }

    bool is_silent() {
        std::lock_guard<std::mutex> lock(mutex);
        return loopback;
    }
    std::string device_name() {
        std::lock_guard<std::mutex> lock(mutex);
        return name;
    }
    bool output_missing() {
        std::lock_guard<std::mutex> lock(mutex);
        return missing_output;
    }

    // Channel operations: each resolves the handle first.
    template <class F>
    Result with_slot(std::uint32_t index, std::uint32_t generation, F&& f) {
        Guard guard(*this);
        if (index >= slots.size())
            return Result::invalid_handle;
        Slot& slot = slots[index];
        if (!slot.live || slot.generation != generation)
            return Result::invalid_handle;
        if (has_ended(slot)) {
            free_slot(index);
            return Result::invalid_handle;
        }
        return f(slot, index);
    }

    Result stop(std::uint32_t index) {
        free_slot(index);
        return Result::ok;
    }

    Result set_paused(Slot& slot, bool paused) {
        if (paused) {
            slot.paused = true;
            if (state_of(slot) == AL_PLAYING)
                alSourcePause(slot.source);
        } else {
            unpause(slot);
            if (slot.sound->kind == SoundKind::user)
                cv.notify_all();
        }
        return Result::ok;
    }

    Result set_position(Slot& slot, std::uint32_t value, TimeUnit unit) {
        SoundData* sound = slot.sound;
        const std::uint64_t frame = from_unit(value, sound->format.rate, unit);
        if (sound->kind == SoundKind::user)
            return frame == 0 ? Result::ok : Result::unsupported;
        if (frame > 0 && frame >= sound->frames)
            return Result::invalid_param;
        if (sound->kind == SoundKind::decoded) {
            ALint offset = 0;
            alGetSourcei(slot.source, AL_SAMPLE_OFFSET, &offset);
            const std::uint64_t length = std::max<std::uint64_t>(sound->frames, 1);
            const std::uint64_t pass = static_cast<std::uint64_t>(std::max(offset, 0)) / length;
            alSourcei(slot.source, AL_SAMPLE_OFFSET, static_cast<ALint>(pass * length + frame));
            return Result::ok;
        }
        // A stream starts over from the new place.
        const ALint state = state_of(slot);
        alSourceStop(slot.source);
        alSourcei(slot.source, AL_BUFFER, 0);
        for (const Piece& piece : slot.pieces)
            slot.spare.push_back(piece.buffer);
        slot.pieces.clear();
        if (!slot.decoder || !slot.decoder->seek(frame))
            return Result::invalid_param;
        slot.next_frame = frame;
        slot.source_done = false;
        fill_stream(slot);
        if (state == AL_PLAYING || (state == AL_STOPPED && !slot.paused && slot.started))
            alSourcePlay(slot.source);
        else if (state == AL_PAUSED) {
            alSourcePlay(slot.source);
            alSourcePause(slot.source);
        }
        return Result::ok;
    }

    Result get_position(Slot& slot, std::uint32_t* value, TimeUnit unit) {
        if (!value)
            return Result::invalid_param;
        SoundData* sound = slot.sound;
        ALint offset = 0;
        alGetSourcei(slot.source, AL_SAMPLE_OFFSET, &offset);
        std::uint64_t at = static_cast<std::uint64_t>(std::max(offset, 0));
        std::uint64_t frame = 0;
        if (sound->kind == SoundKind::decoded) {
            frame = sound->frames ? at % sound->frames : 0;
        } else {
            frame = slot.next_frame;
            for (const Piece& piece : slot.pieces) {
                if (at < piece.frames) {
                    frame = piece.start + at;
                    break;
                }
                at -= piece.frames;
            }
        }
        *value = to_unit(frame, sound->format.rate, unit);
        return Result::ok;
    }

    Result set_loop_count(Slot& slot, int count) {
        if (count < -1)
            return Result::invalid_param;
        if (slot.sound->kind != SoundKind::decoded) {
            slot.loop_count = count;
            if (slot.source_done && count != 0 && restart_pass(slot)) {
                if (slot.loop_count > 0)
                    --slot.loop_count;
                if (slot.sound->kind == SoundKind::stream)
                    fill_stream(slot);
                else
                    cv.notify_all();
            }
            return Result::ok;
        }
        // The queue holds the current pass and one copy of the buffer for
        // each pass still to come.
        const ALuint source = slot.source;
        unqueue_processed_copies(slot);
        ALint queued = 0;
        alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
        slot.loop_count = count;
        if (count == -1) {
            alSourcei(source, AL_LOOPING, AL_TRUE);
            return Result::ok;
        }
        const ALint wanted = count + 1;
        if (queued > wanted) {
            rebuild_queue(slot, wanted);
        } else {
            for (ALint i = queued; i < wanted; ++i)
                alSourceQueueBuffers(source, 1, &slot.sound->buffer);
        }
        alSourcei(source, AL_LOOPING, AL_FALSE);
        return Result::ok;
    }

    Result get_loop_count(Slot& slot, int* count) {
        if (!count)
            return Result::invalid_param;
        if (slot.sound->kind != SoundKind::decoded || slot.loop_count == -1) {
            *count = slot.loop_count;
            return Result::ok;
        }
        ALint queued = 0;
        ALint processed = 0;
        alGetSourcei(slot.source, AL_BUFFERS_QUEUED, &queued);
        alGetSourcei(slot.source, AL_BUFFERS_PROCESSED, &processed);
        *count = std::max(0, queued - processed - 1);
        return Result::ok;
    }

    Result set_3d_min_max(Slot& slot, float minimum, float maximum) {
        if (!(minimum >= 0) || !(maximum >= minimum))
            return Result::invalid_param;
        slot.minimum = minimum;
        slot.maximum = maximum;
        alSourcef(slot.source, AL_REFERENCE_DISTANCE, minimum);
        alSourcef(slot.source, AL_MAX_DISTANCE, maximum);
        return Result::ok;
    }

    Result set_mode(Slot& slot, std::uint32_t mode) {
        if ((mode & mode_2d) && (mode & mode_3d))
            return Result::invalid_param;
        if (mode & mode_2d)
            slot.is_3d = false;
        if (mode & mode_3d)
            slot.is_3d = true;
        if (mode & mode_linear_rolloff)
            slot.linear = true;
        apply_spatial(slot);
        return Result::ok;
    }

    Result set_reverb_wet(Slot& slot, int instance, float wet) {
        if (instance != 0)
            return Result::invalid_param;
        if (!effect_slot)
            return Result::unsupported;
        // The send carries the channel's whole level; any wet level above 0
        // is taken as full.
        const ALint target = wet > 0 ? static_cast<ALint>(effect_slot) : AL_EFFECTSLOT_NULL;
        alSource3i(slot.source, AL_AUXILIARY_SEND_FILTER, target, 0, AL_FILTER_NULL);
        return Result::ok;
    }

    void apply_spatial(Slot& slot) {
        const ALuint source = slot.source;
        if (!slot.is_3d) {
            alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
            alSource3f(source, AL_POSITION, 0, 0, 0);
            alSource3f(source, AL_VELOCITY, 0, 0, 0);
            alSourcei(source, AL_DISTANCE_MODEL, AL_NONE);
            return;
        }
        alSourcei(source, AL_SOURCE_RELATIVE, AL_FALSE);
        al_vector(source, AL_POSITION, slot.position);
        al_vector(source, AL_VELOCITY, slot.velocity);
        alSourcei(source, AL_DISTANCE_MODEL, slot.linear ? AL_LINEAR_DISTANCE_CLAMPED : AL_INVERSE_DISTANCE_CLAMPED);
        alSourcef(source, AL_ROLLOFF_FACTOR, slot.linear ? 1.0f : rolloff_scale);
    }

    System* owner;
    DeviceKind kind;
    std::mutex mutex;
    std::condition_variable cv;  // refills done, reads over, work for the stream thread
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    bool loopback = false;
    std::string name;             // the output's, as OpenAL Soft names it
    bool missing_output = false;  // the default output was asked for and none opened
    ALuint effect = 0;
    ALuint effect_slot = 0;
    float wet_gain = 0.0f;
    bool reverb_set = false;
    float rolloff_scale = 1.0f;
    Vector listener_position;
    Vector listener_velocity;
    Vector listener_forward{0, 0, 1};
    Vector listener_up{0, 1, 0};
    std::vector<Slot> slots;
    std::vector<std::uint32_t> free_list;
    std::set<SoundData*> sounds;
    std::vector<Reverb3DData*> reverbs;
    std::thread thread;
    bool quitting = false;
    std::uint64_t refill_wanted = 0;
    std::uint64_t refill_done = 0;
    std::chrono::steady_clock::time_point mix_clock;

private:
    std::uint32_t take_slot() {
        if (!free_list.empty()) {
            const std::uint32_t index = free_list.back();
            free_list.pop_back();
            return index;
        }
        slots.emplace_back();
        return static_cast<std::uint32_t>(slots.size() - 1);
    }

    void free_slot(std::uint32_t index) {
        Slot& slot = slots[index];
        if (!slot.live)
            return;
        alSourceStop(slot.source);
        alSourcei(slot.source, AL_BUFFER, 0);
        alDeleteSources(1, &slot.source);
        for (const Piece& piece : slot.pieces)
            alDeleteBuffers(1, &piece.buffer);
        if (!slot.spare.empty())
            alDeleteBuffers(static_cast<ALsizei>(slot.spare.size()), slot.spare.data());
        slot.pieces.clear();
        slot.spare.clear();
        slot.decoder.reset();
        slot.source = 0;
        slot.sound = nullptr;
        slot.live = false;
        slot.source_done = false;
        slot.next_frame = 0;
        ++slot.generation;
        free_list.push_back(index);
    }

    ALint state_of(const Slot& slot) const {
        ALint state = AL_STOPPED;
        alGetSourcei(slot.source, AL_SOURCE_STATE, &state);
        return state;
    }

    // Stopped with nothing more to come; a stream that ran dry is restarted
    // by the stream thread instead.
    bool has_ended(const Slot& slot) const {
        if (state_of(slot) != AL_STOPPED)
            return false;
        return slot.sound->kind == SoundKind::decoded || slot.source_done;
    }

    void unpause(Slot& slot) {
        slot.paused = false;
        slot.started = true;
        if (state_of(slot) != AL_PLAYING)
            alSourcePlay(slot.source);
    }

    // Processed copies of a decoded sound's buffer leave the queue (the
    // source keeps its place, which counts from the queue's start).
    void unqueue_processed_copies(Slot& slot) {
        ALint processed = 0;
        alGetSourcei(slot.source, AL_BUFFERS_PROCESSED, &processed);
        if (processed <= 0 || state_of(slot) == AL_STOPPED)
            return;
        std::vector<ALuint> done(static_cast<std::size_t>(processed));
        alSourceUnqueueBuffers(slot.source, processed, done.data());
    }

    // Fewer passes than are queued: the queue is built anew at the current place.
    void rebuild_queue(Slot& slot, ALint passes) {
        const ALuint source = slot.source;
        const ALint state = state_of(slot);
        ALint offset = 0;
        alGetSourcei(source, AL_SAMPLE_OFFSET, &offset);
        const std::uint64_t length = std::max<std::uint64_t>(slot.sound->frames, 1);
        const ALint within = static_cast<ALint>(static_cast<std::uint64_t>(std::max(offset, 0)) % length);
        alSourceStop(source);
        alSourcei(source, AL_BUFFER, 0);
        for (ALint i = 0; i < passes; ++i)
            alSourceQueueBuffers(source, 1, &slot.sound->buffer);
        if (state == AL_INITIAL)
            alSourceRewind(source);
        alSourcei(source, AL_SAMPLE_OFFSET, within);
        if (state == AL_PLAYING) {
            alSourcePlay(source);
        } else if (state == AL_PAUSED) {
            alSourcePlay(source);
            alSourcePause(source);
        }
    }

    // Starts the next pass of a streamed channel; false when it cannot.
    bool restart_pass(Slot& slot) {
        if (slot.sound->kind == SoundKind::user) {
            slot.user_left = slot.sound->user.length;
        } else if (!slot.decoder || !slot.decoder->seek(0)) {
            return false;
        }
        slot.next_frame = 0;
        slot.source_done = false;
        return true;
    }

    void reclaim(Slot& slot) {
        ALint processed = 0;
        alGetSourcei(slot.source, AL_BUFFERS_PROCESSED, &processed);
        while (processed-- > 0 && !slot.pieces.empty()) {
            ALuint buffer = 0;
            alSourceUnqueueBuffers(slot.source, 1, &buffer);
            slot.pieces.pop_front();
            slot.spare.push_back(buffer);
        }
    }

    void queue_piece(Slot& slot, const void* pcm, std::size_t frames) {
        const ALuint buffer = slot.spare.back();
        slot.spare.pop_back();
        const PcmFormat& format = slot.sound->format;
        alBufferData(buffer, al_format(format), pcm, static_cast<ALsizei>(frames * format.frame_bytes()), format.rate);
        alSourceQueueBuffers(slot.source, 1, &buffer);
        slot.pieces.push_back({buffer, slot.next_frame, static_cast<std::uint32_t>(frames)});
        slot.next_frame += frames;
    }

    void restart_if_starved(Slot& slot) {
        if (!slot.paused && slot.started && !slot.pieces.empty() && state_of(slot) == AL_STOPPED)
            alSourcePlay(slot.source);
    }

    // Decodes pieces of a file stream into its free buffers.
    void fill_stream(Slot& slot) {
        reclaim(slot);
        scratch.resize(kPieceFrames * slot.sound->format.frame_bytes());
        bool fresh_pass = false;
        while (!slot.spare.empty() && !slot.source_done) {
            const std::size_t got = slot.decoder ? slot.decoder->read(scratch.data(), kPieceFrames) : 0;
            if (got > 0) {
                queue_piece(slot, scratch.data(), got);
                fresh_pass = false;
                continue;
            }
            // A pass that gives nothing ends the stream, loops or not.
            if (slot.loop_count != 0 && !fresh_pass && restart_pass(slot)) {
                if (slot.loop_count > 0)
                    --slot.loop_count;
                fresh_pass = true;
                continue;
            }
            slot.source_done = true;
        }
        restart_if_starved(slot);
    }

    struct ReadJob {
        std::uint32_t index;
        std::uint32_t generation;
        SoundData* sound;
        std::vector<std::vector<std::uint8_t>> pieces;
    };

    // Refills every streamed channel; user read functions run with the lock
    // given up.
    void service(std::unique_lock<std::mutex>& lock) {
        std::vector<ReadJob> jobs;
        for (std::uint32_t i = 0; i < slots.size(); ++i) {
            Slot& slot = slots[i];
            if (!slot.live || slot.sound->kind == SoundKind::decoded)
                continue;
            if (slot.sound->kind == SoundKind::stream) {
                fill_stream(slot);
                continue;
            }
            reclaim(slot);
            restart_if_starved(slot);
            if (slot.sound->released || slot.source_done || slot.spare.empty())
                continue;
            ReadJob job{i, slot.generation, slot.sound, {}};
            const std::size_t frame = slot.sound->format.frame_bytes();
            std::uint64_t left = slot.user_left;
            for (std::size_t n = 0; n < slot.spare.size(); ++n) {
                if (left == 0 && slot.loop_count != 0)
                    left = slot.sound->user.length;  // the next pass (counted when queued)
                const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceFrames * frame, left));
                if (bytes < frame)
                    break;
                job.pieces.emplace_back(bytes - bytes % frame);
                left -= job.pieces.back().size();
            }
            if (job.pieces.empty()) {
                slot.source_done = slot.user_left == 0 && slot.loop_count == 0;
                continue;
            }
            ++slot.sound->reading;
            jobs.push_back(std::move(job));
        }
        if (jobs.empty())
            return;
        lock.unlock();
        for (ReadJob& job : jobs)
            for (auto& piece : job.pieces)
                job.sound->user.read(job.sound, piece.data(), static_cast<std::uint32_t>(piece.size()));
        lock.lock();
        alcSetThreadContext(context);
        for (ReadJob& job : jobs) {
            --job.sound->reading;
            Slot& slot = slots[job.index];
            if (!slot.live || slot.generation != job.generation)
                continue;
            const std::size_t frame = job.sound->format.frame_bytes();
            for (auto& piece : job.pieces) {
                if (slot.spare.empty())
                    break;
                if (slot.user_left == 0) {
                    if (slot.loop_count > 0)
                        --slot.loop_count;
                    restart_pass(slot);
                }
                queue_piece(slot, piece.data(), piece.size() / frame);
                slot.user_left -= std::min<std::uint64_t>(slot.user_left, piece.size());
            }
            if (slot.user_left == 0 && slot.loop_count == 0)
                slot.source_done = true;
            restart_if_starved(slot);
        }
        cv.notify_all();
    }

    bool any_live() const {
        return std::any_of(slots.begin(), slots.end(), [](const Slot& slot) { return slot.live; });
    }

    // The silent device plays as fast as a card would.
    void mix_silently() {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - mix_clock).count();
        mix_clock = now;
        // Without a channel the mix has nothing to play and is thrown away;
        // only the clock moves on, so a channel started next is mixed from
        // its start, as before.
        if (!any_live())
            return;
        std::size_t frames = static_cast<std::size_t>(std::min(seconds, 0.25) * kMixRate);
        silent_buffer.resize(2 * 1024);
        while (frames > 0) {
            const std::size_t chunk = std::min<std::size_t>(frames, 1024);
            alcRenderSamplesSOFT(device, silent_buffer.data(), static_cast<ALCsizei>(chunk));
            frames -= chunk;
        }
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        alcSetThreadContext(context);
        const auto due = [&] { return quitting || refill_wanted != refill_done; };
        while (!quitting) {
            if (any_live()) {
                cv.wait_for(lock, std::chrono::milliseconds(10), due);
            } else {
                // Without a channel there is nothing to refill or mix until a
                // play (which wakes this thread), a mix request or the end;
                // the silent device's clock then starts from now. A new
                // channel is first served on the usual 10 ms beat, as when
                // this thread never waited (a stream's source may still be
                // producing its first data).
                cv.wait(lock, [&] { return due() || any_live(); });
                mix_clock = std::chrono::steady_clock::now();
                if (!due())
                    continue;
            }
            if (quitting)
                break;
            const std::uint64_t wanted = refill_wanted;
            if (loopback && kind == DeviceKind::silent)
                mix_silently();
            service(lock);
            if (wanted != refill_done) {
                refill_done = wanted;
                cv.notify_all();
            }
        }
        alcSetThreadContext(nullptr);
    }

    void apply_reverb_gain() {
        if (!effect_slot)
            return;
        float strength = reverbs.empty() ? 1.0f : 0.0f;
        for (const Reverb3DData* r : reverbs) {
            const float dx = listener_position.x - r->position.x;
            const float dy = listener_position.y - r->position.y;
            const float dz = listener_position.z - r->position.z;
            const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
            float s = 0.0f;
            if (d <= r->minimum)
                s = 1.0f;
            else if (d < r->maximum)
                s = (r->maximum - d) / (r->maximum - r->minimum);
            strength = std::max(strength, s);
        }
        alAuxiliaryEffectSlotf(effect_slot, AL_EFFECTSLOT_GAIN,
                               reverb_set ? std::min(1.0f, wet_gain * strength) : 0.0f);
    }

    std::vector<std::uint8_t> scratch;
    std::vector<float> silent_buffer;
};

// ---- System

System* System::create(DeviceKind kind) {
    auto* impl = new (std::nothrow) Impl(nullptr, kind);
    if (!impl)
        return nullptr;
    auto* system = new (std::nothrow) System(impl);
    if (!system) {
        delete impl;
        return nullptr;
    }
    impl->owner = system;
    return system;
}

Result System::open_device() { return impl->open_device(); }
Result System::init(int max_channels) { return impl->init(max_channels); }

void System::release() {
    impl->shut_down();
    delete impl;
    delete this;
}

Result System::set_3d_settings(float doppler_scale, float distance_factor, float rolloff_scale) {
    return impl->set_3d_settings(doppler_scale, distance_factor, rolloff_scale);
}

Result System::set_reverb_properties(int instance, const ReverbProperties& properties) {
    return impl->set_reverb(instance, properties);
}

Result System::create_reverb_3d(Reverb3D** reverb) { return impl->create_reverb_3d(reverb); }

Result System::create_sound(const void* data, std::uint32_t length, std::uint32_t mode, Sound** sound) {
    return impl->create_sound(data, length, mode, sound, false, nullptr);
}

Result System::create_stream(const void* data, std::uint32_t length, std::uint32_t mode, const UserStreamInfo* info,
                             Sound** sound) {
    return impl->create_sound(data, length, mode, sound, true, info);
}

std::string System::why_refused(const void* data, std::uint32_t length) {
    std::string why;
    if (open_decoder(data, length, &why))
        return {};
    return why;
}

Result System::play_sound(Sound* sound, bool paused, Channel* channel) {
    if (!channel)
        return Result::invalid_param;
    std::uint32_t slot = 0;
    std::uint32_t generation = 0;
    const Result result = impl->play_sound(sound, paused, slot, generation);
    if (result == Result::ok) {
        channel->system = this;
        channel->slot = slot;
        channel->generation = generation;
    }
    return result;
}

Result System::set_3d_listener_attributes(int listener, const Vector* position, const Vector* velocity,
                                          const Vector* forward, const Vector* up) {
    return impl->set_listener(listener, position, velocity, forward, up);
}

Result System::update() { return impl->update(); }
Result System::mix(float* out, std::uint32_t frames) { return impl->mix(out, frames); }
int System::mix_rate() const { return kMixRate; }
bool System::is_silent() const { return impl->is_silent(); }
std::string System::device_name() const { return impl->device_name(); }
bool System::output_missing() const { return impl->output_missing(); }

// ---- Sound and Reverb3D

Result Sound::set_mode(std::uint32_t mode) { return system->impl->set_sound_mode(this, mode); }
Result Sound::get_length(std::uint32_t* length, TimeUnit unit) {
    return system->impl->get_sound_length(this, length, unit);
}
Result Sound::release() { return system->impl->release_sound(this); }

Result Reverb3D::set_3d_attributes(const Vector* position, float minimum, float maximum) {
    return system->impl->set_reverb_3d(this, position, minimum, maximum);
}

// ---- Channel

namespace {

using Slot = System::Impl::Slot;

// Runs f(impl, slot, index) on the channel's slot when the handle is live.
template <class F>
Result on_slot(System::Impl* impl, std::uint32_t slot, std::uint32_t generation, F&& f) {
    if (!impl)
        return Result::invalid_handle;
    return impl->with_slot(slot, generation, [&](Slot& s, std::uint32_t index) { return f(*impl, s, index); });
}

}  // namespace

#define ORV_CHANNEL_IMPL (system ? system->impl : nullptr), slot, generation

Result Channel::stop() {
    return on_slot(ORV_CHANNEL_IMPL, [](System::Impl& impl, Slot&, std::uint32_t index) { return impl.stop(index); });
}

Result Channel::set_paused(bool paused) {
    return on_slot(ORV_CHANNEL_IMPL,
                   [&](System::Impl& impl, Slot& s, std::uint32_t) { return impl.set_paused(s, paused); });
}

Result Channel::get_paused(bool* paused) {
    return on_slot(ORV_CHANNEL_IMPL, [&](System::Impl&, Slot& s, std::uint32_t) {
        if (!paused)
            return Result::invalid_param;
        *paused = s.paused;
        return Result::ok;
    });
}

Result Channel::is_playing(bool* playing) {
    if (playing)
        *playing = false;
    return on_slot(ORV_CHANNEL_IMPL, [&](System::Impl&, Slot&, std::uint32_t) {
        if (playing)
            *playing = true;
        return Result::ok;
    });
}

Result Channel::set_position(std::uint32_t position, TimeUnit unit) {
    return on_slot(ORV_CHANNEL_IMPL,
                   [&](System::Impl& impl, Slot& s, std::uint32_t) { return impl.set_position(s, position, unit); });
}

Result Channel::get_position(std::uint32_t* position, TimeUnit unit) {
    return on_slot(ORV_CHANNEL_IMPL,
                   [&](System::Impl& impl, Slot& s, std::uint32_t) { return impl.get_position(s, position, unit); });
}

Result Channel::set_loop_count(int count) {
    return on_slot(ORV_CHANNEL_IMPL,
                   [&](System::Impl& impl, Slot& s, std::uint32_t) { return impl.set_loop_count(s, count); });
}

Result Channel::get_loop_count(int* count) {
    return on_slot(ORV_CHANNEL_IMPL,
                   [&](System::Impl& impl, Slot& s, std::uint32_t) { return impl.get_loop_count(s, count); });
}

Result Channel::set_pitch(float pitch) {
    return on_slot(ORV_CHANNEL_IMPL, [&](System::Impl&, Slot& s, std::uint32_t) {
        if (!(pitch >= 0))
            return Result::invalid_param;
        alSourcef(s.source, AL_PITCH, pitch);
        return Result::ok;
    });
}

Result Channel::set_volume(float volume) {
    return on_slot(ORV_CHANNEL_IMPL, [&](System::Impl&, Slot& s, std::uint32_t) {
        alSourcef(s.source, AL_GAIN, std::max(0.0f, volume));
        return Result::ok;
    });
}

Result Channel::set_3d_attributes(const Vector* position, const Vector* velocity) {
    return on_slot(ORV_CHANNEL_IMPL, [&](System::Impl& impl, Slot& s, std::uint32_t) {
        if (position)
            s.position = *position;
        if (velocity)
            s.velocity = *velocity;
        if (s.is_3d)
            impl.apply_spatial(s);
        return Result::ok;
    });
}

Result Channel::set_3d_min_max_distance(float minimum, float maximum) {
    return on_slot(ORV_CHANNEL_IMPL, [&](System::Impl& impl, Slot& s, std::uint32_t) {
        return impl.set_3d_min_max(s, minimum, maximum);
    });
}

Result Channel::set_mode(std::uint32_t mode) {
    return on_slot(ORV_CHANNEL_IMPL,
                   [&](System::Impl& impl, Slot& s, std::uint32_t) { return impl.set_mode(s, mode); });
}

Result Channel::set_reverb_wet(int instance, float wet) {
    return on_slot(ORV_CHANNEL_IMPL,
                   [&](System::Impl& impl, Slot& s, std::uint32_t) { return impl.set_reverb_wet(s, instance, wet); });
}

Result Channel::get_current_sound(Sound** sound) {
    return on_slot(ORV_CHANNEL_IMPL, [&](System::Impl&, Slot& s, std::uint32_t) {
        if (!sound)
            return Result::invalid_param;
        *sound = s.sound;
        return Result::ok;
    });
}

#undef ORV_CHANNEL_IMPL

}  // namespace OrvSound
