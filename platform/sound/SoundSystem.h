// The sound stand-in: a small playback system over OpenAL Soft in the shape
// the audio library uses it: one system, sounds (decoded into one buffer,
// streamed from memory, or fed by a user read function), channels addressed
// by handles, 3D attributes with inverse or linear roll-off, one listener,
// and one EFX reverb whose strength follows the listener's distance from the
// 3D reverb objects.
//
// Devices: the default output, or a silent one (OpenAL Soft's loopback
// device, mixed in real time by our stream thread and thrown away), or a
// manual one that mixes only when the owner asks (tests hear what plays).
// Coordinates are left-handed (x right, y up, z forward) as the engine's; they
// are mirrored on z for OpenAL.
//
// Threads: every call may come from any thread; one system lock guards the
// whole state. The system starts one thread of its own, the stream thread,
// which refills the buffer queues of streamed sounds and user streams and
// mixes the silent device. User read functions run on it, outside the lock;
// once release_sound has returned, the sound's read function is not called
// again. A channel whose sound has ended is freed, and every later call on
// its handle answers Result::invalid_handle.
#pragma once

#include <cstdint>
#include <string>

namespace OrvSound {

enum class Result {
    ok = 0,
    invalid_handle,  // a channel that ended or never started, a sound already released
    invalid_param,
    format,  // bytes that are no sound we can play
    memory,  // out of memory, or a sound longer than we decode at once
    device,  // no device, or the device refused
    unsupported,
};

// Mode bits of sounds and channels.
inline constexpr std::uint32_t mode_loop_off = 0x1;
inline constexpr std::uint32_t mode_loop_normal = 0x2;
inline constexpr std::uint32_t mode_2d = 0x8;
inline constexpr std::uint32_t mode_3d = 0x10;
inline constexpr std::uint32_t mode_create_stream = 0x80;
inline constexpr std::uint32_t mode_open_user = 0x400;
inline constexpr std::uint32_t mode_open_memory = 0x800;
inline constexpr std::uint32_t mode_open_only = 0x2000;
inline constexpr std::uint32_t mode_linear_rolloff = 0x200000;

enum class DeviceKind {
    automatic,  // the default output; the silent device when there is none
    silent,
    manual,  // silent, mixed only by System::mix
};

enum class TimeUnit { ms, pcm };

struct Vector {
    float x = 0, y = 0, z = 0;
};

// The reverb's character, in the units sound designers use.
struct ReverbProperties {
    float decay_time_ms = 1500;
    float early_delay_ms = 7;
    float late_delay_ms = 11;
    float hf_reference_hz = 5000;
    float hf_decay_ratio = 100;  // percent
    float diffusion = 100;       // percent
    float density = 100;         // percent
    float low_shelf_hz = 250;
    float low_shelf_gain_db = 0;
    float high_cut_hz = 20000;
    float early_late_mix = 50;  // percent of late reverberation
    float wet_level_db = -6;
};

class Sound;
class System;

// Called on the stream thread: fill `length` bytes at data with interleaved
// signed 16-bit PCM.
using PcmReadCallback = void (*)(Sound* sound, void* data, std::uint32_t length);

// What create_stream needs for a user stream (mode_open_user).
struct UserStreamInfo {
    std::uint32_t length = 0;  // bytes of PCM the stream lasts
    int channels = 0;
    int rate = 0;
    PcmReadCallback read = nullptr;
    void* user_data = nullptr;
};

// A channel handle: a plain value, safe to keep after the channel ended.
class Channel {
public:
    Channel() = default;

    Result stop();
    Result set_paused(bool paused);
    Result get_paused(bool* paused);
    // True while the channel exists (a paused channel counts as playing).
    Result is_playing(bool* playing);
    Result set_position(std::uint32_t position, TimeUnit unit);
    Result get_position(std::uint32_t* position, TimeUnit unit);
    // -1 loops forever, 0 plays the current pass to its end, n plays n more passes.
    Result set_loop_count(int count);
    Result get_loop_count(int* count);
    Result set_pitch(float pitch);
    Result set_volume(float volume);
    Result set_3d_attributes(const Vector* position, const Vector* velocity);
    Result set_3d_min_max_distance(float minimum, float maximum);
    // Bits of one category (2D/3D, roll-off) change only that category.
    Result set_mode(std::uint32_t mode);
    // The send to the reverb (instance 0 only).
    Result set_reverb_wet(int instance, float wet);
    Result get_current_sound(Sound** sound);

private:
    friend class System;
    System* system = nullptr;
    std::uint32_t slot = 0;
    std::uint32_t generation = 0;
};

class Sound {
public:
    Result set_mode(std::uint32_t mode);
    Result get_length(std::uint32_t* length, TimeUnit unit);
    void* get_user_data() const { return user_data; }
    // Stops its channels and frees it.
    Result release();

protected:
    Sound() = default;
    ~Sound() = default;
    System* system = nullptr;
    void* user_data = nullptr;
};

class Reverb3D {
public:
    Result set_3d_attributes(const Vector* position, float minimum, float maximum);

protected:
    Reverb3D() = default;
    ~Reverb3D() = default;
    System* system = nullptr;
};

class System {
public:
    // A system not yet started; null only when memory is exhausted.
    static System* create(DeviceKind kind);
    // Opens the device (the silent one when the output cannot be opened) and
    // starts the stream thread; max_channels is how many the caller expects
    // to play at once (OpenAL Soft gives up to 256: a channel beyond what it
    // gives ends at once).
    Result open_device();
    Result init(int max_channels);
    // Ends the thread, frees every sound and channel, closes the device and
    // deletes the system.
    void release();

    Result set_3d_settings(float doppler_scale, float distance_factor, float rolloff_scale);
    Result set_reverb_properties(int instance, const ReverbProperties& properties);
    Result create_reverb_3d(Reverb3D** reverb);
    // mode_open_memory: data/length are a sound file; decoded at once. The
    // bytes may go after the call.
    Result create_sound(const void* data, std::uint32_t length, std::uint32_t mode, Sound** sound);
    // mode_open_memory: a file decoded while it plays; the bytes must outlive
    // the sound. mode_open_user: a user stream described by info.
    Result create_stream(const void* data, std::uint32_t length, std::uint32_t mode, const UserStreamInfo* info,
                         Sound** sound);
    // Why bytes that create_sound or create_stream answered Result::format
    // for are no sound we play, in a few words; empty when they are one.
    static std::string why_refused(const void* data, std::uint32_t length);
    Result play_sound(Sound* sound, bool paused, Channel* channel);
    Result set_3d_listener_attributes(int listener, const Vector* position, const Vector* velocity,
                                      const Vector* forward, const Vector* up);
    // Applies the listener, the reverb's strength, and frees ended channels.
    Result update();

    // The manual device: mixes frames of interleaved stereo float at
    // mix_rate() into out, refilling the streams first.
    Result mix(float* out, std::uint32_t frames);
    int mix_rate() const;
    bool is_silent() const;
    // The opened output's name ("" for the silent devices).
    std::string device_name() const;
    // True when the default output was asked for and none could be opened
    // (the silent device plays instead).
    bool output_missing() const;

    class Impl;

private:
    friend class Channel;
    friend class Sound;
    friend class Reverb3D;
    explicit System(Impl* impl) : impl(impl) {}
    ~System() = default;
    Impl* const impl;
};

}  // namespace OrvSound
