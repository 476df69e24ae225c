// The audio library's test hook: with ORVUM_AUDIO=manual the library plays
// on a silent device that mixes only when asked, so a test hears what plays.
#pragma once

#include "OrvAudio/AudioSystemConnector.h"

#include <cstdint>

// Mixes frames of interleaved stereo float into out (2 × frames values),
// refilling the streams first; false unless the device is the manual one.
inline bool audio_test_mix(OrvAudio::AudioSystemConnector* connector, float* out, std::uint32_t frames) {
    return connector && connector->test_mix(out, frames);
}
// Frames per second of that mix; 0 without a device.
inline int audio_test_mix_rate(OrvAudio::AudioSystemConnector* connector) {
    return connector ? connector->test_mix_rate() : 0;
}
// True when the library streams the source's sound from its own copy of the
// bytes (sounds over 2,000,000 bytes).
inline bool audio_test_is_streamed(OrvAudio::SoundSourceConnector* source) {
    return source && source->test_is_streamed();
}
