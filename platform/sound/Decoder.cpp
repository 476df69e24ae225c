#include "sound/Decoder.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

namespace OrvSound {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

class WavDecoder final : public Decoder {
public:
    // False when the bytes are not a WAV file we play.
    bool open(const std::uint8_t* data, std::size_t size) {
        if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
            return false;
        bool have_format = false;
        std::size_t at = 12;
        while (at + 8 <= size) {
            const std::uint32_t chunk = le32(data + at + 4);
            const std::uint8_t* body = data + at + 8;
            const std::size_t left = size - at - 8;
            if (std::memcmp(data + at, "fmt ", 4) == 0) {
                if (chunk < 16 || chunk > left)
                    return false;
                std::uint16_t tag = le16(body);
                const int channels = le16(body + 2);
                const std::uint32_t rate = le32(body + 4);
                const int bits = le16(body + 14);
                if (tag == kFormatExtensible) {
                    if (chunk < 40)
                        return false;
                    tag = le16(body + 24);  // the sub-format GUID starts with the plain tag
                }
                if (channels < 1 || channels > 2 || rate == 0 || rate > 384000)
                    return false;
                if (tag == kFormatPcm && bits == 8)
                    format_.type = SampleType::u8;
                else if (tag == kFormatPcm && bits == 16)
                    format_.type = SampleType::s16;
                else if (tag == kFormatFloat && bits == 32)
                    format_.type = SampleType::f32;
                else
                    return false;
                format_.channels = channels;
                format_.rate = static_cast<int>(rate);
                have_format = true;
            } else if (std::memcmp(data + at, "data", 4) == 0) {
                if (!have_format)
                    return false;
                // A writer that streamed its output may leave the size too big.
                const std::size_t bytes = std::min<std::size_t>(chunk, left);
                samples = body;
                total_frames_ = bytes / format_.frame_bytes();
                return true;
            }
            const std::size_t step = 8 + static_cast<std::size_t>(chunk) + (chunk & 1u);
            if (step > size - at)
                break;
            at += step;
        }
        return false;
    }

    std::size_t read(void* out, std::size_t frames) override {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, total_frames_ - cursor));
        const std::size_t frame = format_.frame_bytes();
        std::memcpy(out, samples + cursor * frame, n * frame);
        cursor += n;
        return n;
    }

    bool seek(std::uint64_t frame) override {
        if (frame > total_frames_)
            return false;
        cursor = frame;
        return true;
    }

private:
    const std::uint8_t* samples = nullptr;
    std::uint64_t cursor = 0;
};

// vorbisfile over bytes in memory.
class VorbisDecoder final : public Decoder {
public:
    ~VorbisDecoder() override {
        if (opened)
            ov_clear(&file);
    }

    bool open(const std::uint8_t* data, std::size_t size) {
        bytes = data;
        length = size;
        ov_callbacks callbacks{&VorbisDecoder::read_bytes, &VorbisDecoder::seek_bytes, nullptr,
                               &VorbisDecoder::tell_bytes};
        if (ov_open_callbacks(this, &file, nullptr, 0, callbacks) != 0)
            return false;
        opened = true;
        const vorbis_info* info = ov_info(&file, -1);
        if (!info || info->channels < 1 || info->channels > 2 || info->rate <= 0 || info->rate > 384000)
            return false;
        format_.channels = info->channels;
        format_.rate = static_cast<int>(info->rate);
        format_.type = SampleType::f32;
        const ogg_int64_t total = ov_pcm_total(&file, -1);
        total_frames_ = total > 0 ? static_cast<std::uint64_t>(total) : 0;
        return true;
    }

    std::size_t read(void* out, std::size_t frames) override {
        float* target = static_cast<float*>(out);
        std::size_t done = 0;
        while (done < frames) {
            float** pcm = nullptr;
            int section = 0;
            const long got =
                ov_read_float(&file, &pcm, static_cast<int>(std::min<std::size_t>(frames - done, 4096)), &section);
            if (got <= 0)
                break;  // end of stream, or a hole we do not try to play through
            // A chained file may change its layout: stop where it does.
            const vorbis_info* info = ov_info(&file, section);
            if (!info || info->channels != format_.channels)
                break;
            for (long i = 0; i < got; ++i)
                for (int c = 0; c < format_.channels; ++c)
                    *target++ = pcm[c][i];
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

    bool seek(std::uint64_t frame) override { return ov_pcm_seek(&file, static_cast<ogg_int64_t>(frame)) == 0; }

private:
    static size_t read_bytes(void* ptr, size_t size, size_t count, void* source) {
        auto* self = static_cast<VorbisDecoder*>(source);
        if (size == 0)
            return 0;
        const std::size_t n = std::min(count, (self->length - self->at) / size);
        std::memcpy(ptr, self->bytes + self->at, n * size);
        self->at += n * size;
        return n;
    }
    static int seek_bytes(void* source, ogg_int64_t offset, int whence) {
        auto* self = static_cast<VorbisDecoder*>(source);
        ogg_int64_t base = 0;
        if (whence == SEEK_CUR)
            base = static_cast<ogg_int64_t>(self->at);
        else if (whence == SEEK_END)
            base = static_cast<ogg_int64_t>(self->length);
        const ogg_int64_t target = base + offset;
        if (target < 0 || target > static_cast<ogg_int64_t>(self->length))
            return -1;
        self->at = static_cast<std::size_t>(target);
        return 0;
    }
    static long tell_bytes(void* source) { return static_cast<long>(static_cast<VorbisDecoder*>(source)->at); }

    OggVorbis_File file{};
    bool opened = false;
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
    std::size_t at = 0;
};

}  // namespace

std::unique_ptr<Decoder> open_decoder(const void* data, std::size_t size) {
    if (!data || size < 4)
        return nullptr;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (std::memcmp(bytes, "RIFF", 4) == 0) {
        auto wav = std::make_unique<WavDecoder>();
        if (wav->open(bytes, size))
            return wav;
        return nullptr;
    }
    if (std::memcmp(bytes, "OggS", 4) == 0) {
        auto vorbis = std::make_unique<VorbisDecoder>();
        if (vorbis->open(bytes, size))
            return vorbis;
    }
    return nullptr;
}

bool decode_all(Decoder& decoder, std::vector<std::uint8_t>& out, std::size_t max_bytes) {
    out.clear();
    const std::size_t frame = decoder.format().frame_bytes();
    const std::size_t piece = 8192;
    // The announced length is only a hint: a hostile file may claim anything.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(decoder.total_frames() * frame, max_bytes)));
    for (;;) {
        const std::size_t at = out.size();
        out.resize(at + piece * frame);
        const std::size_t got = decoder.read(out.data() + at, piece);
        out.resize(at + got * frame);
        if (out.size() > max_bytes) {
            out.clear();
            return false;
        }
        if (got == 0)
            break;
    }
    return true;
}

}  // namespace OrvSound
