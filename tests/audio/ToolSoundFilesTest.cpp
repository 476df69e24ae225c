// Sound files written by another tool (ffmpeg, at test time) through the
// audio library on the manual device and through the sound stand-in's
// decoder: 24- and 32-bit integer WAV with the extensible header ffmpeg
// writes, chained Ogg Vorbis whose links differ in channels and rate, and
// the one line a file that cannot play leaves.
#include "AudioTestSupport.h"

#include "ReportCapture.h"
#include "TempFolder.h"
#include "sound/Decoder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace AudioTests {
namespace {

class ToolSoundFiles : public AudioLibraryTest {
protected:
    void SetUp() override {
        AudioLibraryTest::SetUp();
        temporary = OrvTestSupport::TempFolder("orv-tool-sound-");
        ASSERT_TRUE(temporary.made());
        folder = temporary.string();
    }
    void TearDown() override {
        AudioLibraryTest::TearDown();
        temporary.remove();
    }

    // ffmpeg's sine tone of `hz`, `seconds` long at `rate`, written as `name`
    // with the output options; the file's bytes, empty when ffmpeg fails.
    std::vector<std::uint8_t> ffmpeg_tone(int hz, int rate, float seconds, const std::string& options,
                                          const std::string& name) {
        const std::string path = folder + "/" + name;
        const std::string command =
            "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i sine=frequency=" + std::to_string(hz) +
            ":sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds) + " " + options + " '" +
            path + "'";
        if (std::system(command.c_str()) != 0)
            return {};
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The source played from its start for `seconds`, then stopped.
    std::vector<float> heard(OrvAudio::SoundSourceConnector* source, float seconds) {
        const std::uint32_t id = source->play();
        audio->play(id);
        std::vector<float> out = mix(seconds);
        audio->stop(id);
        mix(0.02f);
        return out;
    }

    OrvTestSupport::TempFolder temporary;
    std::string folder;
};

std::vector<std::uint8_t> chained(std::vector<std::uint8_t> first, const std::vector<std::uint8_t>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Mono or stereo float samples of one channel as the left of a stereo mix,
// for the frequency measure.
std::vector<float> left_of(const std::vector<float>& samples, int channels) {
    std::vector<float> out;
    for (std::size_t i = 0; i + static_cast<std::size_t>(channels) <= samples.size(); i += channels) {
        out.push_back(samples[i]);
        out.push_back(0.0f);
    }
    return out;
}

TEST_F(ToolSoundFiles, WideIntegerWavPlaysAsItsSixteenBitCopyDoes) {
    const struct {
        const char* codec;
        int channels;
        int rate;
        float seconds;
    } cases[] = {
        {"pcm_s24le", 1, 48000, 0.4f}, {"pcm_s24le", 2, 44100, 0.4f},  {"pcm_s32le", 1, 48000, 0.4f},
        {"pcm_s32le", 2, 22050, 0.4f}, {"pcm_s24le", 1, 48000, 15.0f},  // over 2,000,000 bytes: streamed
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string tag = std::string(c.codec) + " " + std::to_string(c.channels) + " channels at " +
                                std::to_string(c.rate) + " for " + std::to_string(c.seconds) + " s";
        SCOPED_TRACE(tag);
        const std::string options = "-ac " + std::to_string(c.channels) + " -c:a ";
        const std::string stem = "tone" + std::to_string(++n);
        const auto wide = ffmpeg_tone(480, c.rate, c.seconds, options + c.codec, stem + ".wav");
        const auto narrow =
            ffmpeg_tone(480, c.rate, std::min(c.seconds, 1.0f), options + "pcm_s16le", stem + "-16.wav");
        ASSERT_GT(wide.size(), 44u);
        ASSERT_GT(narrow.size(), 44u);
        // As ffmpeg writes it: the extensible format chunk.
        EXPECT_EQ(wide[20] | wide[21] << 8, 0xFFFE);
        OrvAudio::SoundSourceConnector* source = load(wide, (stem + ".wav").c_str());
        OrvAudio::SoundSourceConnector* reference = load(narrow, (stem + "-16.wav").c_str());
        ASSERT_NE(source, nullptr);
        ASSERT_NE(reference, nullptr);
        EXPECT_EQ(audio_test_is_streamed(source), c.seconds > 10);
        const auto played = heard(source, 0.3f);
        const auto expected = heard(reference, 0.3f);
        EXPECT_NEAR(frequency(played, at(0.05f), at(0.3f)), 480.0, 3.0);
        const double reference_level = level(expected, at(0.05f), at(0.3f));
        ASSERT_GT(reference_level, 0.02);
        EXPECT_NEAR(level(played, at(0.05f), at(0.3f)) / reference_level, 1.0, 0.02);
    }
}

// Two links one after the other, as `cat a.ogg b.ogg` makes them: both heard
// in turn, at their own pitch, whatever the second link's channels and rate.
TEST_F(ToolSoundFiles, AChainedOggPlaysEveryLinkInTheFirstLinksFormat) {
    const struct {
        int rate1, channels1, rate2, channels2;
    } cases[] = {
        {48000, 1, 48000, 1},
        {48000, 1, 44100, 2},
        {44100, 2, 48000, 1},
        {22050, 1, 48000, 2},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate1) + "/" + std::to_string(c.channels1) + " then " + std::to_string(c.rate2) +
                     "/" + std::to_string(c.channels2));
        const std::string stem = "chain" + std::to_string(++n);
        // Stereo links carry the tone whole on both sides (ffmpeg's own
        // upmix would lower it by 3 dB), so every link sounds alike.
        auto layout = [](int channels) { return channels == 2 ? "-af 'pan=stereo|c0=c0|c1=c0' " : ""; };
        const auto first =
            ffmpeg_tone(480, c.rate1, 0.5f, layout(c.channels1) + std::string("-c:a libvorbis"), stem + "a.ogg");
        const auto second =
            ffmpeg_tone(960, c.rate2, 0.5f, layout(c.channels2) + std::string("-c:a libvorbis"), stem + "b.ogg");
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(second.empty());
        OrvAudio::SoundSourceConnector* source = load(chained(first, second), (stem + ".ogg").c_str());
        ASSERT_NE(source, nullptr);
        const std::uint32_t id = source->play();
        audio->play(id);
        const auto played = mix(0.75f);
        // Both links count in the sound's length.
        EXPECT_NEAR(audio->get_progress(id), 0.75f, 0.03f);
        audio->stop(id);
        EXPECT_NEAR(frequency(played, at(0.05f), at(0.45f)), 480.0, 4.0);
        EXPECT_NEAR(frequency(played, at(0.55f), at(0.75f)), 960.0, 8.0);
        const double one = level(played, at(0.05f), at(0.45f));
        ASSERT_GT(one, 0.02);
        EXPECT_NEAR(level(played, at(0.55f), at(0.75f)) / one, 1.0, 0.1);
    }
}

// What a stream reads: pieces, and seeks into either link (as set_position
// and looping do).
TEST_F(ToolSoundFiles, AChainedOggReadsInPiecesAndSeeksIntoEitherLink) {
    const auto bytes = chained(ffmpeg_tone(480, 48000, 0.5f, "-c:a libvorbis", "a.ogg"),
                               ffmpeg_tone(960, 32000, 0.5f, "-ac 2 -c:a libvorbis", "b.ogg"));
    ASSERT_GT(bytes.size(), 100u);
    auto decoder = OrvSound::open_decoder(bytes.data(), bytes.size());
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->format().channels, 1);
    EXPECT_EQ(decoder->format().rate, 48000);
    EXPECT_NEAR(double(decoder->total_frames()), 48000.0, 200.0);
    // The whole sound, 1000 frames at a time.
    std::vector<float> all;
    std::vector<float> piece(1000);
    while (std::size_t got = decoder->read(piece.data(), 1000))
        all.insert(all.end(), piece.begin(), piece.begin() + static_cast<long>(got));
    EXPECT_NEAR(double(all.size()), double(decoder->total_frames()), 2.0);
    const auto whole = left_of(all, 1);
    EXPECT_NEAR(frequency(whole, 2400, 21600), 480.0, 4.0);
    EXPECT_NEAR(frequency(whole, 26400, 45600), 960.0, 8.0);
    for (const auto& [frame, hz] : {std::pair{36000u, 960.0}, std::pair{6000u, 480.0}, std::pair{0u, 480.0}}) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(decoder->seek(frame));
        std::vector<float> after(9000);
        ASSERT_EQ(decoder->read(after.data(), after.size()), after.size());
        EXPECT_NEAR(frequency(left_of(after, 1), 100, 9000), hz, hz / 60);
    }
    EXPECT_FALSE(decoder->seek(decoder->total_frames() + 1));
}

TEST_F(ToolSoundFiles, AFileThatCannotPlaySaysOnceWhichAndWhy) {
    const auto mono = ffmpeg_tone(480, 48000, 0.2f, "-c:a libvorbis", "mono.ogg");
    const auto surround = ffmpeg_tone(480, 48000, 0.2f, "-ac 6 -c:a libvorbis", "surround.ogg");
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* why;
    } cases[] = {
        {"alaw.wav", ffmpeg_tone(480, 8000, 0.2f, "-c:a pcm_alaw", "alaw.wav"), "sample format 6"},
        {"double.wav", ffmpeg_tone(480, 48000, 0.2f, "-c:a pcm_f64le", "double.wav"), "64-bit float"},
        {"surround.wav", ffmpeg_tone(480, 48000, 0.2f, "-ac 6 -c:a pcm_s16le", "surround.wav"), "6 channels"},
        {"opus.ogg", ffmpeg_tone(480, 48000, 0.2f, "-c:a libopus", "opus.ogg"), "without a Vorbis stream"},
        {"surround.ogg", surround, "6 channels"},
        {"chain.ogg", chained(mono, surround), "link 2 of 2: 6 channels"},
        {"noise.wav", std::vector<std::uint8_t>(300, 0x41), "neither a WAV nor an Ogg Vorbis file"},
        {"empty.ogg", {}, "an empty file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) != "empty.ogg") {
            ASSERT_FALSE(c.bytes.empty()) << "ffmpeg wrote nothing";
        }
        OrvTestSupport::ReportCapture report;
        EXPECT_EQ(load(c.bytes, c.name), nullptr);
        const std::string text = report.take();
        EXPECT_EQ(text.find(std::string("Cannot load sound ") + c.name + ": "), 0u) << text;
        EXPECT_NE(text.find(c.why), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
}

}  // namespace
}  // namespace AudioTests
