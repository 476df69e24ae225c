// What the audio suites share: sound files made by the test (WAV written
// here, Ogg Vorbis encoded with libvorbisenc), the audio library on the
// manual silent device, and measures of what it mixed.
#pragma once

#include "OrvAudio/AudioSystemCallbacks.h"
#include "OrvAudio/AudioSystemConnector.h"
#include "OrvAudio/AudioTestHook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace AudioTests {

constexpr int kRate = 48000;
constexpr float kPi = 3.14159265358979f;
constexpr float kListenerZ = -1000.0f;

inline std::vector<float> sine(float frequency, float seconds, float amplitude = 0.5f, int rate = kRate) {
    std::vector<float> out(static_cast<std::size_t>(seconds * static_cast<float>(rate)));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = amplitude * std::sin(2.0f * kPi * frequency * static_cast<float>(i) / static_cast<float>(rate));
    return out;
}

enum class WavType { u8, s16, f32 };

// A canonical WAV file of the samples (interleaved when channels is 2).
inline std::vector<std::uint8_t> make_wav(const std::vector<float>& samples, int channels = 1,
                                          WavType type = WavType::s16, int rate = kRate) {
    const int bytes_per_sample = type == WavType::u8 ? 1 : type == WavType::s16 ? 2 : 4;
    const std::uint32_t data_size = static_cast<std::uint32_t>(samples.size() * bytes_per_sample);
    std::vector<std::uint8_t> out;
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(t[i]));
    };
    out.reserve(44 + data_size);
    tag("RIFF");
    put32(36 + data_size);
    tag("WAVE");
    tag("fmt ");
    put32(16);
    put16(type == WavType::f32 ? 3 : 1);
    put16(static_cast<std::uint16_t>(channels));
    put32(static_cast<std::uint32_t>(rate));
    put32(static_cast<std::uint32_t>(rate * channels * bytes_per_sample));
    put16(static_cast<std::uint16_t>(channels * bytes_per_sample));
    put16(static_cast<std::uint16_t>(bytes_per_sample * 8));
    tag("data");
    put32(data_size);
    for (float s : samples) {
        const float c = std::fmax(-1.0f, std::fmin(1.0f, s));
        if (type == WavType::u8) {
            out.push_back(static_cast<std::uint8_t>(std::lround(c * 127.0f) + 128));
        } else if (type == WavType::s16) {
            put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(c * 32767.0f))));
        } else {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &c, 4);
            put32(bits);
        }
    }
    return out;
}

// Ogg Vorbis of mono or interleaved stereo samples (libvorbisenc).
std::vector<std::uint8_t> encode_vorbis(const std::vector<float>& samples, int channels = 1, int rate = kRate);

// Mean square of both channels of frames [from, to) of an interleaved stereo mix.
inline double energy(const std::vector<float>& mix, std::size_t from, std::size_t to) {
    to = std::min(to, mix.size() / 2);
    if (to <= from)
        return 0.0;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(mix[2 * i]) * mix[2 * i] + double(mix[2 * i + 1]) * mix[2 * i + 1];
    return sum / double(to - from);
}
inline double level(const std::vector<float>& mix, std::size_t from, std::size_t to) {
    return std::sqrt(energy(mix, from, to));
}

// Frequency of the left channel over frames [from, to) by counting upward zero crossings.
inline double frequency(const std::vector<float>& mix, std::size_t from, std::size_t to, int rate = kRate) {
    int crossings = 0;
    std::size_t first = 0;
    std::size_t last = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (mix[2 * (i - 1)] < 0 && mix[2 * i] >= 0) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return double(crossings - 1) * rate / double(last - first);
}

// Callbacks that read nothing.
class NoFiles final : public OrvAudio::AudioSystemCallbacks {
public:
    bool load_file(const char*, OrvAudio::SoundBuffer*) override { return false; }
    void extra_callback(void*) override {}
};

// The library on the manual device.
class AudioLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ORVUM_AUDIO", "manual", 1);
        audio = new_audiosystem(&files);
        ASSERT_NE(audio, nullptr);
        ASSERT_EQ(audio_test_mix_rate(audio), kRate);
        // Out of the reverb's reach (it sits at the origin), unless a test
        // brings the listener back.
        audio->set_listener_position(0, 0, kListenerZ);
        audio->update();
    }
    void TearDown() override { delete_audiosystem(audio); }

    OrvAudio::SoundSourceConnector* load(const std::vector<std::uint8_t>& bytes, const char* name) {
        OrvAudio::SoundSourceConnector* source = nullptr;
        OrvAudio::SoundBuffer buffer{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
        if (!audio->load_sound_memory(buffer, name, nullptr, &source))
            return nullptr;
        return source;
    }
    std::vector<float> mix(float seconds) {
        std::vector<float> out(2 * static_cast<std::size_t>(seconds * kRate));
        EXPECT_TRUE(audio_test_mix(audio, out.data(), static_cast<std::uint32_t>(out.size() / 2)));
        return out;
    }
    static std::size_t at(float seconds) { return static_cast<std::size_t>(seconds * kRate); }

    NoFiles files;
    OrvAudio::AudioSystemConnector* audio = nullptr;
};

}  // namespace AudioTests
