// What the sound stand-in makes audible, through the audio library on the
// manual device: roll-off, 2D and 3D modes, pitch, loop counts, the reverb,
// and the WAV and Vorbis files it reads.
#include "AudioTestSupport.h"

#include <cstdio>
#include <fstream>

namespace AudioTests {
namespace {

// Fixture for measuring one channel at a time: tone_at() prepares a channel without starting it,
// and level_of() plays, measures and stops it. The tests compare ratios between two such levels,
// so the loudness of the tone itself does not matter.
class StandIn : public AudioLibraryTest {
protected:
    // A looping tone on a 3D channel at distance z in front of the listener.
    std::uint32_t tone_at(float z, float minimum, float maximum, std::uint32_t mode = 0x10) {
        // Loaded once per test and shared, so the channels compared differ only in mode and
        // distance.
        if (!tone)
            tone = load(make_wav(sine(480, 1.0f)), "tone.wav");
        const std::uint32_t id = tone->play();
        // 0x10 selects 3D and 0x8 selects 2D; 0x200000 adds linear roll-off. All settings are made
        // before the channel starts, so it is never heard with default ones.
        audio->set_mode(id, mode);
        audio->set_3d_distance(id, minimum, maximum);
        OrvAudio::Attributes3D attributes;
        // Distance counts from the listener, who stands at kListenerZ and not at the origin.
        attributes.position[2] = kListenerZ + z;
        audio->set_3d_attributes(id, &attributes);
        return id;
    }
    double level_of(std::uint32_t id) {
        audio->play(id);
        audio->update();
        // Only the second half of the 0.2 s is measured, after the level has settled.
        const double heard = level(mix(0.2f), at(0.1f), at(0.2f));
        audio->stop(id);
        // Lets the stopped channel fade out of the mixer before the next one is measured. The id
        // is spent by now, so each measurement needs a new channel from tone_at().
        mix(0.05f);
        return heard;
    }

    OrvAudio::SoundSourceConnector* tone = nullptr;
};

// Inverse roll-off gives minimum / distance: 5 / 5 = 1 for the reference and 5 / 10 = 0.5 at twice
// that. At 500 the distance counts as 20, so the level stays at 5 / 20 = 0.25 however far away the
// channel is.
TEST_F(StandIn, InverseRollOffHalvesAtTwiceTheMinimumDistance) {
    const double near = level_of(tone_at(5, 5, 1000));
    const double twice = level_of(tone_at(10, 5, 1000));
    const double beyond = level_of(tone_at(500, 5, 20));  // clamped at the maximum: min / max
    ASSERT_GT(near, 0.05);
    EXPECT_NEAR(twice / near, 0.5, 0.02);
    EXPECT_NEAR(beyond / near, 5.0 / 20.0, 0.02);
}

TEST_F(StandIn, LinearRollOffIsHalfWayBetweenMinimumAndMaximum) {
    // Linear roll-off gives (maximum - distance) / (maximum - minimum). At 60 that is (110 - 60) /
    // (110 - 10) = 0.5, and at 200, past the maximum, it is silence, where inverse roll-off would
    // keep a remainder.
    const std::uint32_t linear = 0x10 | 0x200000;
    const double near = level_of(tone_at(10, 10, 110, linear));
    const double half = level_of(tone_at(60, 10, 110, linear));
    const double far = level_of(tone_at(200, 10, 110, linear));
    ASSERT_GT(near, 0.05);
    EXPECT_NEAR(half / near, 0.5, 0.02);
    EXPECT_LT(far / near, 0.01);
}

TEST_F(StandIn, A2DChannelIgnoresDistance) {
    const double near = level_of(tone_at(1, 1, 10, 0x8));
    // In 3D with the same range this channel would drop to 1 / 10 of the level.
    const double far = level_of(tone_at(5000, 1, 10, 0x8));
    ASSERT_GT(near, 0.05);
    EXPECT_NEAR(far / near, 1.0, 0.01);
}

TEST_F(StandIn, LinearRollOffAloneKeepsAChannel3D) {
    const double near = level_of(tone_at(1, 1, 2, 0x10));
    std::uint32_t id = tone_at(50, 1, 2, 0x10);
    // The mode is set without the 3D bit. At 50, past the maximum of 2, a channel turned 2D would
    // be at full level and one still on inverse roll-off at 1 / 2. Near silence shows that it
    // became linear and stayed 3D.
    audio->set_mode(id, 0x200000);
    EXPECT_LT(level_of(id) / near, 0.01);
    // And 2D mode brings it back to full level.
    id = tone_at(50, 1, 2, 0x10);
    audio->set_mode(id, 0x200000);
    audio->set_mode(id, 0x8);
    EXPECT_NEAR(level_of(id) / near, 1.0, 0.02);
}

TEST_F(StandIn, PitchTwoDoublesTheFrequency) {
    OrvAudio::SoundSourceConnector* source = load(make_wav(sine(300, 1.0f)), "pitch.wav");
    const std::uint32_t id = source->play();
    audio->play(id);
    auto heard = mix(0.3f);
    EXPECT_NEAR(frequency(heard, at(0.05f), at(0.3f)), 300.0, 2.0);
    // Changed while the channel plays. The two mixes use 0.3 s and then 0.6 s of the 1 s tone, so
    // it does not run out before the second measurement ends.
    audio->set_pitch(id, 2.0f);
    heard = mix(0.3f);
    EXPECT_NEAR(frequency(heard, at(0.05f), at(0.3f)), 600.0, 4.0);
}

// The count is of repeats after the first pass: 0 plays 0.1 s and 2 plays 0.3 s. Both fit in the
// 0.6 s mixed, so the channel must also have ended by itself.
TEST_F(StandIn, LoopCountNPlaysNPlusOnePasses) {
    OrvAudio::SoundSourceConnector* source = load(make_wav(sine(480, 0.1f)), "pass.wav");
    for (int n : {0, 2}) {
        const std::uint32_t id = source->play();
        audio->set_loop_count(id, n);
        audio->play(id);
        auto heard = mix(0.6f);
        // Ends up as the last frame whose left sample is above 0.05, which marks the end of the
        // sound. A sine passes through zero, so the first quiet frame would not do.
        std::size_t loud = 0;
        for (std::size_t i = 0; i < heard.size() / 2; ++i)
            if (std::fabs(heard[2 * i]) > 0.05f)
                loud = i;
        EXPECT_NEAR(double(loud) / kRate, 0.1 * (n + 1), 0.005) << "loop count " << n;
        EXPECT_FALSE(audio->is_playing(id));
    }
}

TEST_F(StandIn, LoopCountChangedWhilePlayingCountsFromTheCurrentPass) {
    OrvAudio::SoundSourceConnector* source = load(make_wav(sine(480, 0.1f)), "pass.wav");
    const std::uint32_t id = source->play();
    audio->set_loop_count(id, 5);
    audio->play(id);
    mix(0.25f);                    // in the third pass
    audio->set_loop_count(id, 1);  // fewer than queued: one more after this one
    auto heard = mix(0.3f);
    std::size_t loud = 0;
    for (std::size_t i = 0; i < heard.size() / 2; ++i)
        if (std::fabs(heard[2 * i]) > 0.05f)
            loud = i;
    // The third pass runs from 0.2 s to 0.3 s, so 0.05 s of it is left after the first mix; one
    // more pass of 0.1 s makes 0.15 s.
    EXPECT_NEAR(double(loud) / kRate, 0.15, 0.006);
}

TEST_F(StandIn, ReverbLeavesATailUnlessTheListenerIsFarFromTheReverb) {
    OrvAudio::SoundSourceConnector* source = load(make_wav(sine(480, 0.2f, 0.8f)), "dry.wav");
    auto tail_after = [&](float listener_z) {
        audio->set_listener_position(0, 0, listener_z);
        audio->update();
        const std::uint32_t id = source->play();
        audio->set_loop_count(id, 0);
        audio->play(id);
        // Longer than the 0.2 s sound, so what is measured next is reverb alone. The check that
        // the channel has ended guards this.
        mix(0.25f);
        EXPECT_FALSE(audio->is_playing(id));
        const double tail = energy(mix(0.5f), 0, at(0.5f));
        mix(4.0f);  // let any tail die out
        return tail;
    };
    EXPECT_GT(tail_after(0), 1e-5);
    // At 450 the listener is out of the reverb's reach. The check at 200 comes afterwards and
    // shows that the tail returns, fainter, once the listener is back within it.
    EXPECT_LT(tail_after(450), 1e-9);
    EXPECT_GT(tail_after(200), 1e-6);
}

TEST_F(StandIn, ReadsEveryWavSampleLayout) {
    const auto samples = sine(480, 0.2f, 0.5f);
    std::vector<float> stereo;
    // The tone goes to the left channel and silence to the right, so a reader that swaps or blends
    // the channels is caught below.
    for (float s : samples) {
        stereo.push_back(s);
        stereo.push_back(0);
    }
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool left_only;
    } cases[] = {
        {"u8.wav", make_wav(samples, 1, WavType::u8), false},
        {"s16.wav", make_wav(samples, 1, WavType::s16), false},
        {"f32.wav", make_wav(samples, 1, WavType::f32), false},
        {"stereo.wav", make_wav(stereo, 2, WavType::s16), true},
        {"stereo-f32.wav", make_wav(stereo, 2, WavType::f32), true},
    };
    for (const Case& c : cases) {
        OrvAudio::SoundSourceConnector* source = load(c.bytes, c.name);
        ASSERT_NE(source, nullptr) << c.name;
        const std::uint32_t id = source->play();
        audio->play(id);
        auto heard = mix(0.15f);
        EXPECT_NEAR(frequency(heard, at(0.02f), at(0.15f)), 480.0, 3.0) << c.name;
        const double right = std::sqrt(energy(heard, at(0.05f), at(0.15f)) - 0.0);
        EXPECT_GT(right, 0.1) << c.name;
        if (c.left_only) {
            double right_energy = 0;
            // Mean square of the right samples alone, at 2 * i + 1 in the interleaved mix.
            for (std::size_t i = at(0.05f); i < at(0.15f); ++i)
                right_energy += double(heard[2 * i + 1]) * heard[2 * i + 1];
            EXPECT_LT(right_energy / double(at(0.1f)), 1e-6) << c.name;
        }
        audio->stop(id);
    }
}

// A file written by another tool: Python's wave module, where there is one.
TEST_F(StandIn, ReadsAWavWrittenByPython) {
    const std::string path = ::testing::TempDir() + "orv_python_tone.wav";
    const std::string script =
        "import wave, math, struct\n"
        "w = wave.open('" +
        path +
        "', 'wb')\n"
        "w.setnchannels(1); w.setsampwidth(2); w.setframerate(48000)\n"
        "w.writeframes(b''.join(struct.pack('<h', int(12000 * math.sin(2 * math.pi * 480 * i / 48000))) "
        "for i in range(9600)))\n"
        "w.close()\n";
    const std::string command = "python3 -c \"" + script + "\" 2>/dev/null";
    // Asked first, so that a machine without Python skips the test instead of failing it.
    if (std::system(("python3 -c 'import wave' 2>/dev/null")) != 0)
        GTEST_SKIP() << "python3 is not installed";
    {
        std::ofstream file(::testing::TempDir() + "orv_write_tone.py");
        file << script;
    }
    // The script writes 9600 frames at 48000 a second, or 0.2 s, which covers the 0.15 s mixed
    // below.
    ASSERT_EQ(std::system(("python3 " + ::testing::TempDir() + "orv_write_tone.py").c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The bytes are already in memory and the source is loaded from them, so the file can go.
    std::remove(path.c_str());
    OrvAudio::SoundSourceConnector* source = load(bytes, "python.wav");
    ASSERT_NE(source, nullptr);
    const std::uint32_t id = source->play();
    audio->play(id);
    EXPECT_NEAR(frequency(mix(0.15f), at(0.02f), at(0.15f)), 480.0, 3.0);
}

TEST_F(StandIn, OggVorbisInMemoryKeepsItsTone) {
    std::vector<float> stereo;
    for (float s : sine(400, 0.5f, 0.5f)) {
        stereo.push_back(s);
        stereo.push_back(s);
    }
    const auto bytes = encode_vorbis(stereo, 2);
    OrvAudio::SoundSourceConnector* source = load(bytes, "tone.ogg");
    ASSERT_NE(source, nullptr);
    EXPECT_FALSE(audio_test_is_streamed(source));
    const std::uint32_t id = source->play();
    audio->play(id);
    auto heard = mix(0.4f);
    EXPECT_NEAR(frequency(heard, at(0.02f), at(0.4f)), 400.0, 3.0);
    // 0.4 s of a 0.5 s sound gives 0.8.
    EXPECT_NEAR(audio->get_progress(id), 0.8f, 0.03f);
    auto cut = bytes;
    // The first Ogg page, which holds the Vorbis identification header, takes 27 + 1 + 30 = 58
    // bytes. Cutting at 40 leaves that page incomplete, so there is no stream to open and load()
    // must give null.
    cut.resize(40);
    EXPECT_EQ(load(cut, "cut.ogg"), nullptr);
}

}  // namespace
}  // namespace AudioTests
