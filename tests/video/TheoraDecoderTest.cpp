// The video decoder stand-in on files the test encodes: pictures in order and
// on time, the moving square, the tone, the frame cap, refused files, and the
// input record's close.
#include "TempFolder.h"
#include "VideoFiles.h"

#include "theora/TheoraDecoder.h"

#include <ogg/ogg.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace VideoTests {
namespace {

using OrvTheora::Decoder;

// An input record over bytes in memory that counts its closes.
struct MemoryInput : OrvTheora::InputRecord {
    // The decoder gets only an InputRecord pointer, so the two static functions cast it back to
    // MemoryInput to reach the bytes and the counter.
    explicit MemoryInput(std::vector<std::uint8_t> data) : bytes(std::move(data)) {
        read = &MemoryInput::read_bytes;
        close = &MemoryInput::close_input;
    }
    // Returns how many bytes were copied, which is less than asked for near the end and 0 once all
    // is read. A 60-byte file asked for 4096 gives 60, then 0.
    static long read_bytes(OrvTheora::InputRecord* record, void* buffer, long length) {
        auto* self = static_cast<MemoryInput*>(record);
        // at never passes the size, because n is capped by what is left, so this unsigned
        // subtraction cannot wrap.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), self->bytes.size() - self->at);
        if (n > 0)  // an empty file has no data pointer to copy from
            std::memcpy(buffer, self->bytes.data() + self->at, n);
        self->at += n;
        return static_cast<long>(n);
    }
    static void close_input(OrvTheora::InputRecord* record) { ++static_cast<MemoryInput*>(record)->closes; }

    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
    // Atomic, so a close made on another thread can be counted while the test reads it.
    std::atomic<int> closes{0};
};

// Polls on the caller's thread with a sleep of at least 1 ms between tries, and gives up with
// false after 5000 tries, some five seconds or more. The predicate may have side effects: drain
// does its taking inside it.
bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 5000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Owns what was taken from a decoder and hands it back through Decoder's static functions, so it
// can outlive stop(). Pass it by reference: a copy would free the same pointers twice.
struct Decoded {
    std::vector<OrvTheora::VideoFrame*> frames;
    std::vector<OrvTheora::AudioPacket*> packets;
    ~Decoded() {
        for (auto* f : frames)
            Decoder::free_frame(f);
        for (auto* p : packets)
            Decoder::free_packet(p);
    }
};

// Takes everything the decoder delivers.
void drain(Decoder* decoder, Decoded& out) {
    // Each poll empties both queues before asking whether decoding goes on. Taking pictures is
    // what makes room for a decoder held at its cap; without it a 40-picture file with a cap of 30
    // would not get to its end. A timeout is not reported here, so it shows only in the counts the
    // tests check afterwards.
    wait_until([&] {
        while (auto* f = decoder->take_video_frame())
            out.frames.push_back(f);
        while (auto* p = decoder->take_audio_packet())
            out.packets.push_back(p);
        return !decoder->is_decoding();
    });
}

TEST(TheoraDecoder, DeliversEveryPictureInOrderWithItsTimeAndTheMovingSquare) {
    MemoryInput input(encode_video(VideoSpec{}));
    Decoder* decoder = Decoder::start(&input, 30);
    ASSERT_NE(decoder, nullptr);
    ASSERT_TRUE(wait_until([&] { return decoder->is_initialised(); }));
    EXPECT_TRUE(decoder->has_video());
    EXPECT_TRUE(decoder->has_audio());
    Decoded got;
    drain(decoder, got);
    ASSERT_EQ(got.frames.size(), 16u);
    for (std::size_t k = 0; k < got.frames.size(); ++k) {
        const OrvTheora::VideoFrame* f = got.frames[k];
        EXPECT_EQ(f->width, 64u);
        EXPECT_EQ(f->height, 64u);
        EXPECT_DOUBLE_EQ(f->fps, 32.0);
        // Times are whole milliseconds rounded down from the picture number: picture 1 is at 31,
        // picture 15 at 468.
        EXPECT_EQ(f->play_ms, static_cast<std::uint32_t>(k * 1000 / 32)) << k;
        // The square moves 3 pixels a picture, so picture 5 has it at x = 15. One pixel of slack
        // allows for lossy coding at the edge.
        EXPECT_NEAR(square_x(f->pixels.data(), 64, 24), int(3 * k), 1) << k;
        EXPECT_EQ(f->pixels[3], 255);
    }
    decoder->stop();
    // Read straight after stop() with no polling: the close must have happened, exactly once, by
    // the time stop() returns. The input is a local, so stop() also has to come before it goes out
    // of scope.
    EXPECT_EQ(input.closes.load(), 1);
}

TEST(TheoraDecoder, DeliversTheSoundAsFloatPacketsWithTheirTimes) {
    MemoryInput input(encode_video(VideoSpec{}));
    Decoder* decoder = Decoder::start(&input, 30);
    Decoded got;
    drain(decoder, got);
    decoder->stop();
    ASSERT_FALSE(got.packets.empty());
    std::vector<float> samples;
    // The time each packet should have, worked out from all the frames before it. Dividing the
    // running total keeps rounding from adding up: three packets of 1024 frames end at 64 ms,
    // where adding 21 ms three times would give 63.
    std::uint32_t expected_ms = 0;
    std::size_t frames = 0;
    for (const auto* p : got.packets) {
        EXPECT_EQ(p->channels, 1);
        EXPECT_EQ(p->frequency, 48000);
        EXPECT_EQ(p->play_ms, expected_ms);
        frames += static_cast<std::size_t>(p->frames);
        expected_ms = static_cast<std::uint32_t>(frames * 1000 / 48000);
        samples.insert(samples.end(), p->samples.begin(), p->samples.end());
    }
    EXPECT_NEAR(double(frames) / 48000.0, 0.5, 0.02);
    // Counts rising zero crossings from 50 ms to 450 ms, away from both ends of the sound. A 440
    // Hz tone has about 176 in those 0.4 s, and the tolerance of 6 Hz allows two or so more or
    // fewer.
    int crossings = 0;
    for (std::size_t i = 2400; i + 1 < 21600; ++i)
        if (samples[i] < 0 && samples[i + 1] >= 0)
            ++crossings;
    EXPECT_NEAR(crossings / 0.4, 440.0, 6.0);
}

// The file with every Vorbis page past the headers moved by shift samples in
// its granule position.
std::vector<std::uint8_t> with_sound_moved(const std::vector<std::uint8_t>& file, std::int64_t shift) {
    // Set when the Vorbis stream's first page goes by. Pages are visited in file order, so the
    // later pages of that stream can then be told from the video's by serial number.
    int vorbis_serial = -1;
    return with_pages_patched(file, [&](ogg_page& page) {
        if (ogg_page_bos(&page) && page.body_len > 7 && std::memcmp(page.body, "\x01vorbis", 7) == 0)
            vorbis_serial = ogg_page_serialno(&page);
        // Header pages have granule position 0, and -1 marks a page on which no packet ends.
        // Neither is a time, so both stay as they are.
        if (ogg_page_serialno(&page) != vorbis_serial || ogg_page_granulepos(&page) <= 0)
            return false;
        auto granule = static_cast<std::uint64_t>(ogg_page_granulepos(&page) + shift);
        // Bytes 6 to 13 of an Ogg page header hold the granule position, lowest byte first: 48000
        // is written as 80 BB and six zeros. Returning true has the page's checksum set again.
        for (int i = 0; i < 8; ++i, granule >>= 8)
            page.header[6 + i] = static_cast<unsigned char>(granule & 0xff);
        return true;
    });
}

// The sound's times come from its granule positions: a stream moved later
// keeps its samples and has every packet that much later; one whose first
// page then holds more samples than its granule position loses the extra ones
// and starts at 0. The packets follow one another without a gap.
TEST(TheoraDecoder, TheSoundIsTimedFromItsGranulePositions) {
    VideoSpec spec;
    spec.seconds_of_sound = 1.5f;  // more than one page of sound
    const std::vector<std::uint8_t> file = encode_video(spec);
    // The input lives only as long as this call, so the decoder is stopped before it returns; the
    // packets live on in got. A failed ASSERT leaves only the lambda, not the test.
    auto decode = [&](std::int64_t shift, Decoded& got) {
        MemoryInput input(with_sound_moved(file, shift));
        Decoder* decoder = Decoder::start(&input, 30);
        drain(decoder, got);
        decoder->stop();
        ASSERT_FALSE(got.packets.empty());
    };
    auto samples_of = [](const Decoded& got) {
        std::vector<float> all;
        for (const auto* p : got.packets)
            all.insert(all.end(), p->samples.begin(), p->samples.end());
        return all;
    };
    // Counts in samples and converts for each packet, so a gap or overlap between packets shows up
    // as a wrong time.
    auto expect_timed_from = [](const Decoded& got, std::uint64_t sample) {
        for (const auto* p : got.packets) {
            EXPECT_EQ(p->play_ms, static_cast<std::uint32_t>(sample * 1000 / 48000));
            sample += static_cast<std::uint64_t>(p->frames);
        }
    };
    Decoded plain, cut, later, latest;
    decode(0, plain);
    decode(-300, cut);
    decode(48000, later);
    decode(96000, latest);
    expect_timed_from(plain, 0);
    expect_timed_from(cut, 0);
    // The first sound page now claims 300 samples fewer than it holds, so exactly 300 must be
    // missing from the result.
    EXPECT_EQ(samples_of(cut).size() + 300, samples_of(plain).size());
    // A second later each: the same samples, one second apart.
    EXPECT_EQ(samples_of(later), samples_of(latest));
    ASSERT_EQ(later.packets.size(), latest.packets.size());
    EXPECT_GT(later.packets.front()->play_ms, 970u);
    EXPECT_LE(later.packets.front()->play_ms, 1000u);
    // Both times are rounded to whole milliseconds, hence the slack of 1.
    for (std::size_t i = 0; i < later.packets.size(); ++i)
        EXPECT_NEAR(double(latest.packets[i]->play_ms) - later.packets[i]->play_ms, 1000.0, 1.0) << i;
    const std::uint32_t first = later.packets.front()->play_ms;
    std::uint64_t at = 0;
    for (const auto* p : later.packets) {
        EXPECT_NEAR(double(p->play_ms), first + double(at) * 1000 / 48000, 1.0);
        at += static_cast<std::uint64_t>(p->frames);
    }
}

// A file ffmpeg writes with the sound starting 2 s in.
TEST(TheoraDecoder, SoundThatStartsLaterInAnFfmpegFileIsTimedFromThere) {
    OrvTestSupport::TempFolder folder("orv-theora-");
    ASSERT_TRUE(folder.made());
    const std::string path = folder.string() + "/late.ogv";
    // The result is checked only after the folder is removed, so a failed ffmpeg run does not
    // leave the folder behind.
    const bool written = write_late_sound_file(path);
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    folder.remove();
    ASSERT_TRUE(written);
    MemoryInput input(bytes);
    Decoder* decoder = Decoder::start(&input, 30);
    Decoded got;
    drain(decoder, got);
    decoder->stop();
    // Three seconds at 30 pictures a second.
    ASSERT_EQ(got.frames.size(), 90u);
    ASSERT_FALSE(got.packets.empty());
    // Within one block of the tone's start: the encoder's first samples.
    EXPECT_NEAR(got.packets.front()->play_ms, 2000, 25);
    int frames = 0;
    for (const auto* p : got.packets)
        frames += p->frames;
    EXPECT_NEAR(frames, 48000, 1200);
    // The last packet's start plus its own length is the end of the sound: 2 s of delay and 1 s of
    // tone.
    EXPECT_NEAR(got.packets.back()->play_ms + got.packets.back()->frames * 1000 / 48000, 3000, 30);
}

TEST(TheoraDecoder, AFileWithoutSoundHasNoAudio) {
    VideoSpec spec;
    spec.sound = false;
    MemoryInput input(encode_video(spec));
    Decoder* decoder = Decoder::start(&input, 30);
    ASSERT_TRUE(wait_until([&] { return decoder->is_initialised(); }));
    EXPECT_TRUE(decoder->has_video());
    EXPECT_FALSE(decoder->has_audio());
    Decoded got;
    drain(decoder, got);
    EXPECT_EQ(got.frames.size(), 16u);
    EXPECT_TRUE(got.packets.empty());
    decoder->stop();
}

TEST(TheoraDecoder, HoldsAtMostTheBufferOfPicturesUntilOneIsTaken) {
    VideoSpec spec;
    spec.frames = 40;
    spec.square_step = 1;
    MemoryInput input(encode_video(spec));
    Decoder* decoder = Decoder::start(&input, 30);
    // No sound packet is taken in this test, so the cap holds the decoder: 30 of the 40 pictures
    // are ready and it waits.
    ASSERT_TRUE(wait_until([&] { return decoder->buffered_frames() == 30; }));
    // Gives a decoder that ignores the cap time to go past 30 before the count is read again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(decoder->buffered_frames(), 30u);
    EXPECT_TRUE(decoder->is_decoding());
    EXPECT_FALSE(decoder->is_finished());  // waiting for room is not the end
    Decoded got;
    drain(decoder, got);
    EXPECT_EQ(got.frames.size(), 40u);
    EXPECT_TRUE(decoder->is_finished());
    decoder->stop();
}

// Once its sound plays, the decoder reads on while nobody takes pictures:
// the sound does not wait on the pictures' taker. The pictures it passed
// come out afterwards, every one and in order.
TEST(TheoraDecoder, ReadsOnForTheSoundWhileThePicturesWait) {
    VideoSpec spec;
    spec.frames = 96;
    // The square stays put: at 3 pixels a step it would leave a 64-pixel picture long before
    // picture 96.
    spec.square_step = 0;
    spec.seconds_of_sound = 3.0f;
    MemoryInput input(encode_video(spec));
    Decoder* decoder = Decoder::start(&input, 8);
    Decoded got;
    // Taking one packet is what counts as the sound playing. No picture is taken until the drain
    // below.
    ASSERT_TRUE(wait_until([&] {
        if (auto* p = decoder->take_audio_packet())
            got.packets.push_back(p);
        return !got.packets.empty();
    }));
    ASSERT_TRUE(wait_until([&] { return decoder->has_all_sound(); })) << "the file is read to its sound's end";
    // Still only 8, although 96 pictures at 32 a second last as long as the 3 s of sound just
    // read.
    EXPECT_EQ(decoder->buffered_frames(), 8u);
    while (auto* p = decoder->take_audio_packet())
        got.packets.push_back(p);
    int frames = 0;
    for (const auto* p : got.packets)
        frames += p->frames;
    EXPECT_NEAR(frames, 3 * 48000, 1024);
    drain(decoder, got);
    ASSERT_EQ(got.frames.size(), 96u);
    for (std::size_t k = 0; k < got.frames.size(); ++k)
        EXPECT_EQ(got.frames[k]->play_ms, static_cast<std::uint32_t>(k * 1000 / 32)) << k;
    decoder->stop();
}

TEST(TheoraDecoder, EveryChromaLayoutGivesTheSamePicture) {
    // The values of th_pixel_fmt for 4:2:0, 4:2:2 and 4:4:4; 1 is reserved in Theora.
    for (int format : {0, 2, 3}) {
        VideoSpec spec;
        spec.sound = false;
        spec.pixel_format = format;
        spec.frames = 4;
        MemoryInput input(encode_video(spec));
        Decoder* decoder = Decoder::start(&input, 30);
        Decoded got;
        drain(decoder, got);
        decoder->stop();
        ASSERT_EQ(got.frames.size(), 4u) << format;
        // The last of four pictures, three steps of 3 pixels along, so the square starts at 9.
        const auto& px = got.frames[3]->pixels;
        EXPECT_EQ(square_x(px.data(), 64, 24), 9) << format;
        // The dark background is grey: Y' 40 gives about 28 on every channel.
        EXPECT_NEAR(px[(40 * 64 + 40) * 4 + 0], 28, 3) << format;
        EXPECT_NEAR(px[(40 * 64 + 40) * 4 + 1], 28, 3) << format;
        EXPECT_NEAR(px[(40 * 64 + 40) * 4 + 2], 28, 3) << format;
    }
}

TEST(TheoraDecoder, ConvertsWithTheBt601Matrix) {
    // Studio-range input and the full-range colour expected. For the red row, 1.164 × (81 - 16) +
    // 1.596 × (240 - 128) is about 254, within the tolerance of 2, while green comes out just
    // below 0 and has to be clamped.
    struct Case {
        std::uint8_t y, cb, cr;
        int r, g, b;
    } cases[] = {
        {16, 128, 128, 0, 0, 0},  {235, 128, 128, 255, 255, 255}, {81, 90, 240, 255, 0, 0},
        {145, 54, 34, 0, 255, 0}, {41, 240, 110, 0, 0, 255},      {126, 128, 128, 128, 128, 128},
    };
    for (const Case& c : cases) {
        std::uint8_t out[4];
        OrvTheora::ycbcr_row_to_rgba(&c.y, &c.cb, &c.cr, 0, 0, 1, out);
        EXPECT_NEAR(out[0], c.r, 2) << int(c.y);
        EXPECT_NEAR(out[1], c.g, 2) << int(c.y);
        EXPECT_NEAR(out[2], c.b, 2) << int(c.y);
        EXPECT_EQ(out[3], 255);
    }
}

TEST(TheoraDecoder, RefusedFilesEndWithoutVideo) {
    std::vector<std::uint8_t> noise(20000);
    // A fixed seed gives the same noise on every run. The bytes come from bits 16 to 23, as the
    // low bits of such a generator repeat after a short cycle.
    std::uint32_t state = 12345;
    for (auto& b : noise) {
        state = state * 214013u + 2531011u;
        b = static_cast<std::uint8_t>(state >> 16);
    }
    const auto file = encode_video(VideoSpec{});
    // Ends inside the first page, which takes 70 bytes: a 28-byte page header and the 42-byte
    // Theora identification header.
    std::vector<std::uint8_t> head(file.begin(), file.begin() + 60);
    for (const auto& bytes : {noise, with_huge_picture(file), head, std::vector<std::uint8_t>{}}) {
        MemoryInput input(bytes);
        Decoder* decoder = Decoder::start(&input, 30);
        // A refused file must still become initialised, or a caller waiting for that would wait
        // forever.
        ASSERT_TRUE(wait_until([&] { return decoder->is_initialised() && !decoder->is_decoding(); }));
        EXPECT_FALSE(decoder->has_video());
        EXPECT_EQ(decoder->take_video_frame(), nullptr);
        decoder->stop();
        EXPECT_EQ(input.closes.load(), 1);
    }
}

TEST(TheoraDecoder, AFileCutInHalfGivesWhatItHolds) {
    const auto file = encode_video(VideoSpec{});
    MemoryInput input(std::vector<std::uint8_t>(file.begin(), file.begin() + static_cast<long>(file.size() / 2)));
    Decoder* decoder = Decoder::start(&input, 30);
    Decoded got;
    drain(decoder, got);
    // Only an upper bound, since how many pictures lie before the cut depends on how the encoder
    // filled its pages.
    EXPECT_LT(got.frames.size(), 16u);
    decoder->stop();
}

TEST(TheoraDecoder, StopEndsTheThreadWhileItWaitsForRoom) {
    VideoSpec spec;
    spec.frames = 40;
    MemoryInput input(encode_video(spec));
    // With room for 2 of 40 pictures and nobody taking any, the decoder is waiting when stop() is
    // called, so stop() has to wake it.
    Decoder* decoder = Decoder::start(&input, 2);
    ASSERT_TRUE(wait_until([&] { return decoder->buffered_frames() == 2; }));
    decoder->stop();
    EXPECT_EQ(input.closes.load(), 1);
}

}  // namespace
}  // namespace VideoTests
