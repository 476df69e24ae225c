// Sound file decoders of the sound stand-in: WAV (8-, 16-, 24- or 32-bit
// integer PCM, 32-bit float, mono or stereo, plain or extensible format
// chunk; our own reader) and Ogg Vorbis (vorbisfile reading from memory,
// every link of a chained file). A decoder gives what OpenAL plays: 24- and
// 32-bit integers come out as float, and the links of a chained file all in
// the first link's channels and rate. A decoder reads from bytes it does not
// own: they must outlive it. Not thread-safe: one user at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace OrvSound {

enum class SampleType { u8, s16, f32 };

struct PcmFormat {
    int channels = 0;  // 1 or 2
    int rate = 0;      // frames per second
    SampleType type = SampleType::s16;

    std::size_t frame_bytes() const {
        const std::size_t sample = type == SampleType::u8 ? 1 : type == SampleType::s16 ? 2 : 4;
        return sample * static_cast<std::size_t>(channels);
    }
};

class Decoder {
public:
    virtual ~Decoder() = default;
    const PcmFormat& format() const { return format_; }
    // Frames in the whole sound as the file announces it (Vorbis: from its
    // granule positions, so a damaged file may give less).
    std::uint64_t total_frames() const { return total_frames_; }
    // Up to `frames` frames into out; the number read, 0 at the end or on error.
    virtual std::size_t read(void* out, std::size_t frames) = 0;
    // False when the position cannot be reached.
    virtual bool seek(std::uint64_t frame) = 0;

protected:
    PcmFormat format_;
    std::uint64_t total_frames_ = 0;
};

// A decoder for the bytes, chosen by their content; null when they are
// neither a WAV nor an Ogg Vorbis file we can play, and then why, in a few
// words, in *why when given.
std::unique_ptr<Decoder> open_decoder(const void* data, std::size_t size, std::string* why = nullptr);

// The whole sound decoded; false (out emptied) when the decoder fails or the
// result would pass max_bytes.
bool decode_all(Decoder& decoder, std::vector<std::uint8_t>& out, std::size_t max_bytes);

}  // namespace OrvSound
