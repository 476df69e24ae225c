/*
 * Turns a WAV or Ogg Vorbis file held in memory into interleaved PCM frames behind one Decoder
 * interface. The opener picks a decoder by the first four bytes, and that decoder checks the
 * headers and fixes the output format and length before frames can be read. WAV samples are
 * copied, or widened to float; Vorbis is decoded to float, with differing links of a chain
 * converted to the first link's channels and rate. Both decoders read from the caller's bytes
 * without copying them, so those bytes must outlive the decoder. A read that returns 0 frames ends
 * the loop that collects a whole sound.
 */
#include "sound/Decoder.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace OrvSound {

namespace {

// Built byte by byte, so neither alignment nor the host's byte order matters: 01 02 00 00 gives
// 513. The casts come before the shifts because a byte promoted to int could overflow when shifted
// by 24.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// Also keeps the later casts of a rate to int in range.
constexpr std::uint32_t kMaxRate = 384000;

void say(std::string* why, std::string text) {
    if (why)
        *why = std::move(text);
}

// How a WAV file stores its samples.
enum class WavSamples { u8, s16, s24, s32, f32 };

class WavDecoder final : public Decoder {
public:
    // False (and why) when the bytes are not a WAV file we play.
    bool open(const std::uint8_t* data, std::size_t size, std::string* why) {
        if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
            say(why, "a RIFF file that is not WAVE");
            return false;
        }
        bool have_format = false;
        std::size_t at = 12;
        // Walks the chunks, each an eight-byte header (name, then size) and a body. The loop
        // condition guarantees a whole header, so left can't wrap below zero.
        while (at + 8 <= size) {
            const std::uint32_t chunk = le32(data + at + 4);
            const std::uint8_t* body = data + at + 8;
            const std::size_t left = size - at - 8;
            if (std::memcmp(data + at, "fmt ", 4) == 0) {
                // 16 bytes reach to the end of the bits field at offset 14, the last one read from
                // a plain format chunk.
                if (chunk < 16 || chunk > left) {
                    say(why, "a damaged format chunk");
                    return false;
                }
                std::uint16_t tag = le16(body);
                const int channels = le16(body + 2);
                const std::uint32_t rate = le32(body + 4);
                const int bits = le16(body + 14);
                if (tag == kFormatExtensible) {
                    if (chunk < 40) {
                        say(why, "a damaged extensible format chunk");
                        return false;
                    }
                    tag = le16(body + 24);  // the sub-format GUID starts with the plain tag
                }
                if (channels < 1 || channels > 2) {
                    say(why, std::to_string(channels) + " channels (mono or stereo only)");
                    return false;
                }
                if (rate == 0 || rate > kMaxRate) {
                    say(why, "a rate of " + std::to_string(rate) + " samples a second");
                    return false;
                }
                // After an extensible header the tag is the sub-format's, so both header forms go
                // through the same table.
                if (tag == kFormatPcm && bits == 8)
                    samples_kind = WavSamples::u8;
                else if (tag == kFormatPcm && bits == 16)
                    samples_kind = WavSamples::s16;
                else if (tag == kFormatPcm && bits == 24)
                    samples_kind = WavSamples::s24;
                else if (tag == kFormatPcm && bits == 32)
                    samples_kind = WavSamples::s32;
                else if (tag == kFormatFloat && bits == 32)
                    samples_kind = WavSamples::f32;
                else {
                    say(why, tag == kFormatPcm || tag == kFormatFloat
                                 ? std::to_string(bits) + "-bit " + (tag == kFormatPcm ? "integer" : "float") +
                                       " samples (8, 16, 24 or 32-bit integer or 32-bit float only)"
                                 : "sample format " + std::to_string(tag) + " (integer PCM or float only)");
                    return false;
                }
                // OpenAL takes 8- and 16-bit integers and float; wider
                // integers are given as float.
                format_.type = samples_kind == WavSamples::u8    ? SampleType::u8
                               : samples_kind == WavSamples::s16 ? SampleType::s16
                                                                 : SampleType::f32;
                // Size of a frame as stored, which differs from the output frame for wider
                // integers: 24-bit stereo takes 6 bytes here and 8 as float.
                stored_bytes = static_cast<std::size_t>(bits / 8) * static_cast<std::size_t>(channels);
                format_.channels = channels;
                format_.rate = static_cast<int>(rate);
                have_format = true;
            } else if (std::memcmp(data + at, "data", 4) == 0) {
                // Without the format the frame size is unknown and the data can't be counted in
                // frames.
                if (!have_format) {
                    say(why, "no format chunk before the data");
                    return false;
                }
                // A writer that streamed its output may leave the size too big.
                const std::size_t bytes = std::min<std::size_t>(chunk, left);
                samples = body;
                // The divisor is at least 1 after the checks above. A partial frame at the end is
                // dropped: 100 bytes of 6-byte frames make 16 frames.
                total_frames_ = bytes / stored_bytes;
                return true;
            }
            // Chunks are padded to an even length, and the pad byte isn't in the size: a chunk of
            // 17 bytes steps 8 + 17 + 1 = 26.
            const std::size_t step = 8 + static_cast<std::size_t>(chunk) + (chunk & 1u);
            // Compared with what is left rather than added to at first, so a huge size can't
            // overflow the sum. A chunk that runs past the end stops the search.
            if (step > size - at)
                break;
            at += step;
        }
        say(why, have_format ? "no data chunk" : "no format chunk");
        return false;
    }

    std::size_t read(void* out, std::size_t frames) override {
        // cursor stays at or below total_frames_ (seek() refuses more), so the subtraction can't
        // wrap. At the end n is 0.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, total_frames_ - cursor));
        const std::uint8_t* from = samples + cursor * stored_bytes;
        const std::size_t values = n * static_cast<std::size_t>(format_.channels);
        auto* to = static_cast<float*>(out);
        switch (samples_kind) {
            case WavSamples::u8:
            case WavSamples::s16:
            case WavSamples::f32:
                // In these three kinds the stored frame equals the output frame, so n *
                // stored_bytes is also the size written to out.
                std::memcpy(out, from, n * stored_bytes);
                break;
            case WavSamples::s24:
                for (std::size_t i = 0; i < values; ++i, from += 3) {
                    // The top byte's sign carries into the 32-bit value.
                    const std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(from[0]) << 8 |
                                                                     static_cast<std::uint32_t>(from[1]) << 16 |
                                                                     static_cast<std::uint32_t>(from[2]) << 24);
                    // The sample sits in the upper 24 bits, so it shares the 32-bit scale: bytes
                    // 00 00 40 become 0x40000000 and give 0.5, and 00 00 80 gives -1.0.
                    to[i] = static_cast<float>(v) * (1.0f / 2147483648.0f);
                }
                break;
            case WavSamples::s32:
                for (std::size_t i = 0; i < values; ++i, from += 4)
                    to[i] = static_cast<float>(static_cast<std::int32_t>(le32(from))) * (1.0f / 2147483648.0f);
                break;
        }
        cursor += n;
        return n;
    }

    bool seek(std::uint64_t frame) override {
        // The position just past the last frame is allowed; the next read then returns 0.
        if (frame > total_frames_)
            return false;
        cursor = frame;
        return true;
    }

private:
    const std::uint8_t* samples = nullptr;
    WavSamples samples_kind = WavSamples::s16;
    std::size_t stored_bytes = 2;  // a frame in the file
    std::uint64_t cursor = 0;
};

// vorbisfile over bytes in memory. Every link of a chained file plays; a
// link whose channels or rate differ from the first link's is converted to
// them (mono and stereo into each other, the rate by linear interpolation).
class VorbisDecoder final : public Decoder {
public:
    ~VorbisDecoder() override {
        // ov_clear is for a file that opened; after a failed open there is nothing left to
        // release.
        if (opened)
            ov_clear(&file);
    }

    bool open(const std::uint8_t* data, std::size_t size, std::string* why) {
        bytes = data;
        length = size;
        // this is handed to vorbisfile as the data source, so the object must stay at one address
        // while the file is open. The close callback is null because the bytes belong to the
        // caller.
        ov_callbacks callbacks{&VorbisDecoder::read_bytes, &VorbisDecoder::seek_bytes, nullptr,
                               &VorbisDecoder::tell_bytes};
        const int opening = ov_open_callbacks(this, &file, nullptr, 0, callbacks);
        if (opening != 0) {
            say(why, opening == OV_ENOTVORBIS   ? "an Ogg file without a Vorbis stream"
                     : opening == OV_EBADHEADER ? "damaged Vorbis headers"
                                                : "unreadable Ogg Vorbis data");
            return false;
        }
        // Set before the links are checked, so that a refusal further down still has the
        // destructor clear the file.
        opened = true;
        const long count = std::max(1L, ov_streams(&file));
        std::uint64_t in_start = 0;
        std::uint64_t out_start = 0;
        for (long i = 0; i < count; ++i) {
            const vorbis_info* info = ov_info(&file, static_cast<int>(i));
            const std::string which =
                count > 1 ? "link " + std::to_string(i + 1) + " of " + std::to_string(count) + ": " : "";
            if (!info) {
                say(why, which + "no stream information");
                return false;
            }
            if (info->channels < 1 || info->channels > 2) {
                say(why, which + std::to_string(info->channels) + " channels (mono or stereo only)");
                return false;
            }
            if (info->rate <= 0 || info->rate > static_cast<long>(kMaxRate)) {
                say(why, which + "a rate of " + std::to_string(info->rate) + " samples a second");
                return false;
            }
            // The first link sets the output format for the whole chain; later links are measured
            // against it.
            if (i == 0) {
                format_.channels = info->channels;
                format_.rate = static_cast<int>(info->rate);
                format_.type = SampleType::f32;
            }
            Link link;
            link.channels = info->channels;
            link.rate = info->rate;
            // A 22050 Hz link after a 44100 Hz first one has step 0.5: an output frame moves half
            // an input frame on.
            link.step = static_cast<double>(info->rate) / format_.rate;
            const ogg_int64_t total = ov_pcm_total(&file, static_cast<int>(i));
            // ov_pcm_total reports an error as a negative number, which would become an enormous
            // unsigned length.
            link.in_frames = total > 0 ? static_cast<std::uint64_t>(total) : 0;
            link.in_start = in_start;
            link.out_start = out_start;
            // With 101 input frames at step 0.5 the outputs fall at 0, 0.5 and on to 99.5, so
            // ceil(100 / 0.5) = 200. This has to match the stopping rule in convert(), or seek()
            // would land in the wrong place. A converted link of a single frame gives no output,
            // as interpolation needs two.
            if (link.rate == format_.rate)
                link.out_frames = link.in_frames;
            else if (link.in_frames > 1)  // the outputs that fall before the last input frame
                link.out_frames = static_cast<std::uint64_t>(std::ceil(double(link.in_frames - 1) / link.step));
            // Two running sums, because vorbisfile counts in the links' own frames while callers
            // count in output frames. seek() translates between them.
            in_start += link.in_frames;
            out_start += link.out_frames;
            links.push_back(link);
        }
        total_frames_ = out_start;
        // vorbisfile's scan of a chain leaves it at a later link: start over.
        if (links.size() > 1 && ov_pcm_seek(&file, 0) != 0)
            ov_raw_seek(&file, 0);
        return true;
    }

    // Empties pending first, then decodes another block, until the request is met or the stream
    // stops. Frames in the output format go straight to out; others pass through convert() into
    // pending and are handed out on the next turn of the loop.
    std::size_t read(void* out, std::size_t frames) override {
        float* target = static_cast<float*>(out);
        const std::size_t channels = static_cast<std::size_t>(format_.channels);
        std::size_t done = 0;
        while (done < frames) {
            if (pending_at < pending.size()) {
                // pending counts single values, not frames, hence the division. It is filled by
                // whole frames, so none is split.
                const std::size_t n = std::min(frames - done, (pending.size() - pending_at) / channels);
                std::memcpy(target, pending.data() + pending_at, n * channels * sizeof(float));
                target += n * channels;
                pending_at += n * channels;
                done += n;
                if (pending_at >= pending.size()) {
                    pending.clear();
                    pending_at = 0;
                }
                continue;
            }
            const Link& now = links[static_cast<std::size_t>(current)];
            std::size_t want = frames - done;
            // Converts the wish into input frames, with two spare for the interpolation: 100
            // outputs at step 0.5 ask for 52. An inexact estimate is harmless, since the loop asks
            // again and surplus stays in pending.
            if (now.rate != format_.rate)
                want = static_cast<std::size_t>(std::ceil(double(want) * now.step)) + 2;
            float** pcm = nullptr;
            int section = 0;
            const long got = ov_read_float(&file, &pcm, static_cast<int>(std::min<std::size_t>(want, 4096)), &section);
            // Whatever was gathered before the stop is still returned.
            if (got <= 0)
                break;  // end of stream, or a hole we do not try to play through
            // vorbisfile reports which link the block came from. A new one means the interpolation
            // position and leftovers of the old link no longer apply.
            if (section != current) {
                if (section < 0 || static_cast<std::size_t>(section) >= links.size())
                    break;
                current = section;
                start_link(0.0);
            }
            const Link& link = links[static_cast<std::size_t>(current)];
            if (link.channels == format_.channels && link.rate == format_.rate) {
                // The first link's own format: straight out, the rest kept.
                const std::size_t direct = std::min(static_cast<std::size_t>(got), frames - done);
                // got can exceed what is still wanted when want was reckoned for a converted link
                // and the block came from the next. With 100 frames wanted at step 2, 202 are
                // asked for; if 202 arrive in the output format, 100 go out and 102 wait in
                // pending.
                for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i)
                    for (std::size_t c = 0; c < channels; ++c) {
                        if (i < direct)
                            *target++ = pcm[c][i];
                        else
                            pending.push_back(pcm[c][i]);
                    }
                done += direct;
            } else {
                convert(pcm, static_cast<std::size_t>(got), link);
            }
        }
        return done;
    }

    // Finds the link that holds an output frame, turns the offset inside it into an input frame,
    // and leaves the fraction as the starting phase for convert().
    bool seek(std::uint64_t frame) override {
        if (frame > total_frames_)
            return false;
        std::size_t index = 0;
        // Moving on at equality also passes over links that give no output frames, as they start
        // where the next one does.
        while (index + 1 < links.size() && frame >= links[index + 1].out_start)
            ++index;
        const Link& link = links[index];
        const std::uint64_t offset = frame - link.out_start;
        std::uint64_t in = offset;
        double phase = 0.0;
        if (link.rate != format_.rate) {
            const double at = double(offset) * link.step;
            in = std::min<std::uint64_t>(static_cast<std::uint64_t>(at), link.in_frames);
            // At step 0.5, offset 3 lies at input 1.5: the file goes to frame 1 and the phase is
            // 0.5.
            phase = at - double(in);
        }
        if (ov_pcm_seek(&file, static_cast<ogg_int64_t>(link.in_start + in)) != 0)
            return false;
        // Set here so that read() doesn't take the new section for a link change, which would
        // reset the phase to 0.
        current = static_cast<int>(index);
        start_link(phase);
        return true;
    }

private:
    struct Link {
        int channels = 0;
        long rate = 0;
        double step = 1.0;           // input frames an output frame
        std::uint64_t in_start = 0;  // where the link starts in the chain's own frames
        std::uint64_t in_frames = 0;
        std::uint64_t out_start = 0;  // and in ours
        std::uint64_t out_frames = 0;
    };

    // Conversion starts afresh: a new link, or a seek.
    void start_link(double phase) {
        // previous needs no reset: the phase is 0 or more, so the first block after a start
        // doesn't look back.
        position = phase;
        pending.clear();
        pending_at = 0;
    }

    // Frames of a link unlike the first into pending, in the first link's
    // channels and rate. The rate goes by linear interpolation between
    // neighbouring input frames; position is where the next output falls,
    // in input frames from this block's first (-1: the last of the block
    // before, kept in previous).
    void convert(float** pcm, std::size_t count, const Link& link) {
        const int out_channels = format_.channels;
        // Channel conversion on access: stereo into mono is the mean of both sides, mono into
        // stereo gives the one channel twice. Both counts are 1 or 2, as open() checked.
        auto value = [&](std::size_t i, int c) {
            if (out_channels == link.channels)
                return pcm[c][i];
            if (out_channels == 1)
                return 0.5f * (pcm[0][i] + pcm[1][i]);
            return pcm[0][i];
        };
        // The same rate with other channels needs no interpolation, so position and previous stay
        // out of it.
        if (link.rate == format_.rate) {
            for (std::size_t i = 0; i < count; ++i)
                for (int c = 0; c < out_channels; ++c)
                    pending.push_back(value(i, c));
            return;
        }
        const double last = double(count) - 1.0;
        // Stopping short of the last frame keeps i + 1 inside the block. An output at or after
        // that frame waits for the next block, which supplies its right-hand neighbour.
        while (position < last) {
            const double floor_at = std::floor(position);
            const long i = static_cast<long>(floor_at);
            const float fraction = static_cast<float>(position - floor_at);
            for (int c = 0; c < out_channels; ++c) {
                const float a = i < 0 ? previous[c] : value(static_cast<std::size_t>(i), c);
                const float b = value(static_cast<std::size_t>(i + 1), c);
                pending.push_back(a + (b - a) * fraction);
            }
            position += link.step;
        }
        // Moves the position into the next block's terms. With 100 frames at step 0.5 the loop
        // stops at 99, which becomes -1: the next block then starts on the frame saved in
        // previous.
        position -= double(count);
        for (int c = 0; c < out_channels; ++c)
            previous[c] = value(count - 1, c);
    }

    static size_t read_bytes(void* ptr, size_t size, size_t count, void* source) {
        auto* self = static_cast<VorbisDecoder*>(source);
        // Guards the division below.
        if (size == 0)
            return 0;
        // Counts whole items, as fread does, and comes to 0 at the end of the bytes.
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
        // The end itself is a valid position, which vorbisfile uses to learn the length by seeking
        // there and asking tell_bytes.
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
    std::vector<Link> links;
    int current = 0;  // the link being read
    double position = 0.0;
    // Two places are enough, since open() refuses a link with more channels.
    float previous[2] = {0, 0};
    std::vector<float> pending;  // converted frames not yet read, interleaved
    std::size_t pending_at = 0;
};

}  // namespace

// Chooses by the leading tag and leaves further checks to the decoder's open(). On failure the
// result is null and why, when given, holds the reason; on success why isn't written.
std::unique_ptr<Decoder> open_decoder(const void* data, std::size_t size, std::string* why) {
    if (!data || size < 4) {
        say(why, size == 0 ? "an empty file" : "too short for a sound file");
        return nullptr;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (std::memcmp(bytes, "RIFF", 4) == 0) {
        auto wav = std::make_unique<WavDecoder>();
        if (wav->open(bytes, size, why))
            return wav;
        return nullptr;
    }
    if (std::memcmp(bytes, "OggS", 4) == 0) {
        auto vorbis = std::make_unique<VorbisDecoder>();
        if (vorbis->open(bytes, size, why))
            return vorbis;
        return nullptr;
    }
    say(why, "neither a WAV nor an Ogg Vorbis file");
    return nullptr;
}

// Decodes from the decoder's current position, without rewinding, in pieces of 8192 frames. True
// comes with the rest of the sound in out, possibly nothing; false means more than max_bytes, with
// out emptied.
bool decode_all(Decoder& decoder, std::vector<std::uint8_t>& out, std::size_t max_bytes) {
    out.clear();
    const std::size_t frame = decoder.format().frame_bytes();
    const std::size_t piece = 8192;
    // The announced length is only a hint: a hostile file may claim anything.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(decoder.total_frames() * frame, max_bytes)));
    for (;;) {
        const std::size_t at = out.size();
        // Room for a full piece is made first and cut back to what arrived, so out can pass
        // max_bytes by up to a piece before the check.
        out.resize(at + piece * frame);
        const std::size_t got = decoder.read(out.data() + at, piece);
        out.resize(at + got * frame);
        // With 4-byte frames a piece is 32768 bytes; under a limit of 100000, three pieces (98304)
        // pass and a full fourth (131072) fails. Exactly max_bytes is still accepted.
        if (out.size() > max_bytes) {
            out.clear();
            return false;
        }
        // A short read isn't taken for the end; reading goes on until nothing comes.
        if (got == 0)
            break;
    }
    return true;
}

}  // namespace OrvSound
