// The audio library on the manual silent device: loading by name, channel ids,
// loop counts, volumes, user streams and their threads, streamed sounds.
#include "AudioTestSupport.h"

#include "OrvAudio/AudioSystemInterface.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace AudioTests {
namespace {

using AudioLibrary = AudioLibraryTest;

// A name belongs to the sound that took it first. Both ways of loading, from memory and by name,
// answer false for a name in use, and the first sound stays loaded, which its successful release
// at the end shows.
TEST_F(AudioLibrary, NameLoadedTwiceAnswersFalseAndKeepsTheFirst) {
    const auto first_bytes = make_wav(sine(440, 0.1f));
    OrvAudio::SoundSourceConnector* first = load(first_bytes, "a.wav");
    ASSERT_NE(first, nullptr);
    // A marker address that is compared and not dereferenced. Starting from null could not tell
    // "left alone" from "set to null", so this value proves that a refused load does not write to
    // its out parameter.
    OrvAudio::SoundSourceConnector* second = reinterpret_cast<OrvAudio::SoundSourceConnector*>(0x1);
    OrvAudio::SoundBuffer buffer{first_bytes.data(), static_cast<std::uint32_t>(first_bytes.size())};
    EXPECT_FALSE(audio->load_sound_memory(buffer, "a.wav", nullptr, &second));
    EXPECT_FALSE(audio->load_sound("a.wav", nullptr, &second));
    EXPECT_EQ(second, reinterpret_cast<OrvAudio::SoundSourceConnector*>(0x1));
    EXPECT_TRUE(audio->release_sound(first));
    EXPECT_FALSE(audio->release_sound(first));
}

// A holder whose "file system" is a map of names to bytes.
struct MapFiles : OrvAudio::AudioSystemInterface {
    bool load_file(const char* name, OrvAudio::SoundBuffer* out) override {
        auto found = files.find(name);
        if (found == files.end())
            return false;
        // The buffer points into the map's own vector without a copy, so the bytes stay valid only
        // while this entry is neither changed nor erased. An unknown name leaves out untouched.
        out->data = found->second.data();
        out->size = static_cast<std::uint32_t>(found->second.size());
        return true;
    }
    std::map<std::string, std::vector<std::uint8_t>> files{{"sounds/click.wav", make_wav(sine(440, 0.05f))}};
};

TEST(AudioHolder, LoadSoundReadsThroughTheCallbacks) {
    // Must come before the holder is built: its connector is taken ready-made on the next lines,
    // so the choice of device has to be in the environment by then.
    setenv("ORVUM_AUDIO", "manual", 1);
    MapFiles holder;
    OrvAudio::AudioSystemConnector* audio = holder.connector;
    OrvAudio::SoundSourceConnector* first = nullptr;
    ASSERT_TRUE(audio->load_sound("sounds/click.wav", nullptr, &first));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->get_audio_system(), audio);
    OrvAudio::SoundSourceConnector* second = nullptr;
    // Two different refusals: the first name is readable but already taken, the second is free but
    // load_file answers false for it. Neither may write to second.
    EXPECT_FALSE(audio->load_sound("sounds/click.wav", nullptr, &second));
    EXPECT_FALSE(audio->load_sound("sounds/missing.wav", nullptr, &second));
    EXPECT_EQ(second, nullptr);
    // The first play of a fresh audio system gets id 1; 0 is not a channel id.
    EXPECT_EQ(first->play(), 1u);
}

TEST_F(AudioLibrary, RefusesBytesThatAreNoSound) {
    std::vector<std::uint8_t> noise(5000);
    // A fixed pattern instead of random bytes, so that a failure repeats. The product is shifted
    // first and then cut to a byte: i = 1 gives 7919 >> 3 = 989, stored as 221.
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<std::uint8_t>(i * 7919u >> 3);
    EXPECT_EQ(load(noise, "noise.wav"), nullptr);
    auto header_only = make_wav(sine(440, 0.1f));
    // 30 bytes end inside the fmt chunk, halfway through the byte rate field (bytes 28 to 31) and
    // before the data tag at byte 36, so the file starts like a WAV but has no samples.
    header_only.resize(30);
    EXPECT_EQ(load(header_only, "cut.wav"), nullptr);
    // The refused name stays free.
    EXPECT_NE(load(make_wav(sine(440, 0.1f)), "noise.wav"), nullptr);
}

TEST_F(AudioLibrary, SoundsOverTwoMillionBytesAreStreamed) {
    // 44 bytes of header; the rest PCM, with one trailing byte for the larger.
    std::vector<float> samples((2000000 - 44) / 2, 0.25f);
    // (2000000 - 44) / 2 is 999978 samples of two bytes, 1999956 bytes, which with the header make
    // exactly 2000000: the largest size still kept in memory.
    auto exact = make_wav(samples);
    ASSERT_EQ(exact.size(), 2000000u);
    auto over = exact;
    // The header is not updated, so its data size still names 1999956 bytes and the extra byte
    // lies behind the samples. Only the total size, now 2000001, differs between the two sounds.
    over.push_back(0);
    OrvAudio::SoundSourceConnector* in_memory = load(exact, "exact.wav");
    OrvAudio::SoundSourceConnector* streamed = load(over, "over.wav");
    ASSERT_NE(in_memory, nullptr);
    ASSERT_NE(streamed, nullptr);
    EXPECT_FALSE(audio_test_is_streamed(in_memory));
    EXPECT_TRUE(audio_test_is_streamed(streamed));
}

TEST_F(AudioLibrary, PlaysGiveConsecutiveIdsAndReleaseStopsThemAll) {
    OrvAudio::SoundSourceConnector* source = load(make_wav(sine(440, 0.5f)), "s.wav");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->get_audio_system(), audio);
    const std::uint32_t n = source->play();
    const std::uint32_t m = source->play();
    EXPECT_GE(n, 1u);
    EXPECT_EQ(m, n + 1);
    // The source's play only hands out a channel id; the channel starts to sound when the audio
    // system's play or resume is called with that id.
    audio->play(n);
    audio->play(m);
    EXPECT_TRUE(audio->is_playing(n));
    EXPECT_TRUE(audio->is_playing(m));
    EXPECT_GT(level(mix(0.1f), at(0.05f), at(0.1f)), 0.1);
    EXPECT_TRUE(audio->release_sound(source));
    EXPECT_FALSE(audio->is_playing(n));
    EXPECT_FALSE(audio->is_playing(m));
    // The measure begins 0.02 s after the release, so a short fade-out would pass, but a channel
    // that goes on would not.
    EXPECT_LT(level(mix(0.1f), at(0.02f), at(0.1f)), 1e-4);
    // Stopping a channel that has already ended still succeeds, because its id was once given out.
    // Id 0 and m + 1, which no play has returned, are refused.
    EXPECT_TRUE(audio->stop(n));
    EXPECT_TRUE(audio->stop(m));
    EXPECT_FALSE(audio->stop(0));
    EXPECT_FALSE(audio->stop(m + 1));
    EXPECT_EQ(audio->play(m + 1), -1);
    EXPECT_EQ(audio->set_volume(0, 1.0f), -1);
}

TEST_F(AudioLibrary, LoopCountZeroStopsAPlayingForeverLoopAndOnlySetsAPausedOne) {
    OrvAudio::SoundSourceConnector* source = load(make_wav(sine(440, 0.2f)), "loop.wav");
    ASSERT_NE(source, nullptr);
    const std::uint32_t playing = source->play();
    const std::uint32_t paused = source->play();
    audio->play(playing);
    mix(0.05f);
    // The playing channel is 0.05 s into a 0.2 s sound, so if the count only took effect at the
    // end of the pass it would still be playing at the check below.
    audio->set_loop_count(playing, 0);
    audio->set_loop_count(paused, 0);
    EXPECT_FALSE(audio->is_playing(playing));
    // is_playing also answers true for a channel that is waiting to be started, so it does not
    // mean that something can be heard.
    EXPECT_TRUE(audio->is_playing(paused));
    // The paused one now plays its one pass and ends.
    audio->resume(paused);
    auto heard = mix(0.4f);
    EXPECT_GT(level(heard, at(0.05f), at(0.15f)), 0.1);
    EXPECT_LT(level(heard, at(0.25f), at(0.4f)), 1e-4);
    EXPECT_FALSE(audio->is_playing(paused));
}

TEST_F(AudioLibrary, ANewSoundLoopsForever) {
    OrvAudio::SoundSourceConnector* source = load(make_wav(sine(440, 0.1f)), "short.wav");
    const std::uint32_t id = source->play();
    audio->play(id);
    auto heard = mix(0.5f);
    // The sound lasts 0.1 s, so this window is its fifth pass, reached without any call to
    // set_loop_count.
    EXPECT_GT(level(heard, at(0.4f), at(0.5f)), 0.1);
    EXPECT_TRUE(audio->is_playing(id));
}

TEST_F(AudioLibrary, ChannelVolumeIsMasterTimesVolume) {
    OrvAudio::SoundSourceConnector* source = load(make_wav(sine(480, 1.0f)), "v.wav");
    const std::uint32_t id = source->play();
    audio->play(id);
    // At 480 Hz one period is exactly 100 frames, so each measured window holds whole periods and
    // its level does not depend on where it starts. The three mixes add up to 0.8 s, within the 1
    // s sound, so no loop seam is measured.
    const double full = level(mix(0.3f), at(0.1f), at(0.3f));
    ASSERT_GT(full, 0.1);
    // A new master volume does not touch a channel by itself; it is multiplied in when the
    // channel's volume is next set. Hence the ratio stays 1 here and becomes 0.5 * 0.8 = 0.4 after
    // set_volume.
    audio->set_master_volume(0.5f);
    const double unchanged = level(mix(0.2f), at(0.1f), at(0.2f));
    EXPECT_NEAR(unchanged / full, 1.0, 0.01);
    audio->set_volume(id, 0.8f);
    const double scaled = level(mix(0.3f), at(0.1f), at(0.3f));
    EXPECT_NEAR(scaled / full, 0.4, 0.004);
}

TEST_F(AudioLibrary, EndedChannelCallsAreHarmless) {
    OrvAudio::SoundSourceConnector* source = load(make_wav(sine(440, 0.05f)), "blip.wav");
    const std::uint32_t id = source->play();
    audio->set_loop_count(id, 0);
    audio->play(id);
    mix(0.2f);
    audio->update();
    EXPECT_FALSE(audio->is_playing(id));
    // An ended channel cannot be resumed. The setters that follow need only return without harm,
    // and none of them, the new loop count included, may bring the channel back, as the last three
    // checks show.
    EXPECT_NE(audio->resume(id), 0);
    audio->pause(id);
    audio->set_pitch(id, 2.0f);
    audio->set_volume(id, 0.5f);
    audio->set_position(id, 10);
    OrvAudio::Attributes3D attributes;
    audio->set_3d_attributes(id, &attributes);
    audio->set_3d_distance(id, 1.0f, 2.0f);
    audio->set_mode(id, 0x10);
    audio->set_loop_count(id, -1);
    EXPECT_EQ(audio->get_progress(id), 0.0f);
    EXPECT_TRUE(audio->stop(id));
    EXPECT_FALSE(audio->is_playing(id));
    EXPECT_LT(level(mix(0.1f), 0, at(0.1f)), 1e-4);
}

TEST_F(AudioLibrary, ProgressRunsFromZeroToOneAndIsZeroForAnEmptySound) {
    OrvAudio::SoundSourceConnector* source = load(make_wav(sine(440, 1.0f)), "p.wav");
    const std::uint32_t id = source->play();
    audio->play(id);
    mix(0.5f);
    EXPECT_NEAR(audio->get_progress(id), 0.5f, 0.03f);
    // Only the 44-byte header with a data size of 0. It loads as a valid sound, and its progress
    // has to be 0 both before and after it is started, although there is no length to divide by.
    OrvAudio::SoundSourceConnector* empty = load(make_wav({}), "empty.wav");
    ASSERT_NE(empty, nullptr);
    const std::uint32_t silent = empty->play();
    EXPECT_EQ(audio->get_progress(silent), 0.0f);
    audio->play(silent);
    mix(0.05f);
    EXPECT_EQ(audio->get_progress(silent), 0.0f);
}

TEST_F(AudioLibrary, AStreamedSoundPlaysFromItsOwnCopyOfTheBytes) {
    auto bytes = make_wav(sine(600, 32.0f, 0.5f));  // about 3 MB
    ASSERT_GT(bytes.size(), 3000000u);
    OrvAudio::SoundSourceConnector* source = load(bytes, "big.wav");
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(audio_test_is_streamed(source));
    // Overwritten before it is freed: a library still reading the caller's buffer would then play
    // a constant instead of the 600 Hz tone, even if the freed memory stayed readable.
    std::fill(bytes.begin(), bytes.end(), 0x7F);
    bytes.clear();
    bytes.shrink_to_fit();
    const std::uint32_t id = source->play();
    audio->play(id);
    auto heard = mix(1.0f);
    EXPECT_GT(level(heard, at(0.1f), at(1.0f)), 0.2);
    EXPECT_NEAR(frequency(heard, at(0.1f), at(1.0f)), 600.0, 3.0);
    // One second of 32 is 0.03125; the tolerance of 0.01 stands for 0.32 s of the sound.
    EXPECT_NEAR(audio->get_progress(id), 1.0f / 32.0f, 0.01f);
}

TEST_F(AudioLibrary, StreamedOggVorbisPlaysAndLoops) {
    const auto bytes = encode_vorbis(sine(500, 0.25f));
    ASSERT_GT(bytes.size(), 100u);
    OrvAudio::SoundSourceConnector* source = load(bytes, "tone.ogg");
    ASSERT_NE(source, nullptr);
    const std::uint32_t id = source->play();
    audio->play(id);
    auto heard = mix(0.7f);
    // 0.25 s at 500 Hz is 125 whole periods, so passes join in phase and the count of zero
    // crossings can run across the seams at 0.25 s and 0.5 s. A gap at a seam would lower the
    // result.
    EXPECT_NEAR(frequency(heard, at(0.05f), at(0.7f)), 500.0, 5.0);
    EXPECT_GT(level(heard, at(0.55f), at(0.7f)), 0.1);  // past the first pass: looping
}

// A user stream that writes one value and records where it was called.
struct Feed {
    std::int16_t value = 0;
    // Atomic because read runs on the library's thread while the test looks at the count.
    std::atomic<int> calls{0};
    std::mutex lock;
    std::set<std::thread::id> threads;
    // Static, so that it fits a plain function pointer; user carries the Feed. length is in bytes,
    // hence length / 2 samples of 16 bits, and the same value goes into every one whatever the
    // channel count.
    static void read(void* user, void* data, std::uint32_t length) {
        auto* self = static_cast<Feed*>(user);
        ++self->calls;
        {
            std::lock_guard<std::mutex> guard(self->lock);
            self->threads.insert(std::this_thread::get_id());
        }
        auto* samples = static_cast<std::int16_t*>(data);
        for (std::uint32_t i = 0; i < length / 2; ++i)
            samples[i] = self->value;
    }
};

TEST_F(AudioLibrary, UserStreamsEachGetTheirOwnReadsOnTheStreamThread) {
    Feed first;
    first.value = 8000;
    Feed second;
    second.value = -16000;
    OrvAudio::StreamDescription a{1, kRate, &first, &Feed::read};
    OrvAudio::StreamDescription b{2, kRate, &second, &Feed::read};
    OrvAudio::SoundSourceConnector* stream_a = nullptr;
    OrvAudio::SoundSourceConnector* stream_b = nullptr;
    ASSERT_TRUE(audio->create_stream(&a, &stream_a));
    ASSERT_TRUE(audio->create_stream(&b, &stream_b));
    ASSERT_NE(stream_a, stream_b);
    const std::uint32_t id_a = stream_a->play();
    const std::uint32_t id_b = stream_b->play();
    audio->resume(id_a);
    audio->resume(id_b);
    auto heard = mix(0.3f);
    EXPECT_GT(first.calls.load(), 0);
    EXPECT_GT(second.calls.load(), 0);
    // The streams are still running here, so the set is read under the same lock that read takes.
    // The test's own thread asked for the mix, yet it must not be among the readers.
    for (Feed* feed : {&first, &second}) {
        std::lock_guard<std::mutex> guard(feed->lock);
        EXPECT_EQ(feed->threads.count(std::this_thread::get_id()), 0u);
    }
    // Both are heard: a constant of each (the negative one louder).
    const double both = heard[2 * at(0.2f)];
    // At full scale 32768 the feeds are about 0.244 and -0.488, so their sum is about -0.244
    // before any gain. The first alone would be positive; after its release the value must fall
    // further, towards -0.488.
    EXPECT_LT(both, -0.1);

    // The earlier stream stays releasable although the name went to the later one.
    EXPECT_TRUE(audio->release_sound(stream_a));
    // Taken after release_sound has returned, since reads may still be counted until then. The
    // second stream's count must grow over the same mix, which shows that mixing went on.
    const int calls_after_release = first.calls.load();
    const int second_before = second.calls.load();
    heard = mix(0.5f);
    EXPECT_EQ(first.calls.load(), calls_after_release);
    EXPECT_GT(second.calls.load(), second_before);
    EXPECT_TRUE(audio->is_playing(id_b));
    EXPECT_FALSE(audio->is_playing(id_a));
    // Only the negative one is left.
    EXPECT_LT(heard[2 * at(0.4f)], both - 0.05);
    EXPECT_TRUE(audio->release_sound(stream_b));
    EXPECT_FALSE(audio->release_sound(stream_b));
}

TEST_F(AudioLibrary, ReleasingAStreamWhileItIsReadWaitsForTheRead) {
    // Reads race with releases: once release_sound returns, no read may start.
    for (int round = 0; round < 20; ++round) {
        // The feed lives for one round only, so a read that came after the release could reach a
        // destroyed object. The release must therefore precede the end of the round.
        Feed feed;
        feed.value = 1000;
        OrvAudio::StreamDescription d{2, kRate, &feed, &Feed::read};
        OrvAudio::SoundSourceConnector* stream = nullptr;
        ASSERT_TRUE(audio->create_stream(&d, &stream));
        audio->resume(stream->play());
        std::vector<float> out(2 * 256);
        // A short block of 256 frames, about 5 ms, so the release follows closely on the stream's
        // first reads.
        audio_test_mix(audio, out.data(), 256);
        ASSERT_TRUE(audio->release_sound(stream));
        const int calls = feed.calls.load();
        audio_test_mix(audio, out.data(), 256);
        EXPECT_EQ(feed.calls.load(), calls);
    }
}

// The silent device mixes in real time on the stream thread, and not at all
// while no channel exists: a sound started after such a pause plays from its
// start (the pause is not mixed into it), and still plays on and ends.
TEST(AudioSilentDevice, ASoundStartedAfterAnIdleSpellPlaysFromItsStartAndEnds) {
    // Set before new_audiosystem, and without the fixture, whose SetUp would choose the manual
    // device.
    setenv("ORVUM_AUDIO", "silent", 1);
    NoFiles files;
    OrvAudio::AudioSystemConnector* audio = new_audiosystem(&files);
    ASSERT_NE(audio, nullptr);
    auto load = [&](const std::vector<std::uint8_t>& bytes, const char* name) {
        OrvAudio::SoundSourceConnector* source = nullptr;
        OrvAudio::SoundBuffer buffer{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
        EXPECT_TRUE(audio->load_sound_memory(buffer, name, nullptr, &source));
        return source;
    };
    OrvAudio::SoundSourceConnector* long_sound = load(make_wav(sine(440, 4.0f)), "long.wav");
    OrvAudio::SoundSourceConnector* short_sound = load(make_wav(sine(440, 0.05f)), "short.wav");
    ASSERT_TRUE(long_sound && short_sound);
    // No channel exists during these 0.4 s. Mixed into the 4 s sound by mistake, they would show
    // up as 0.1 of progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));

    const auto started = std::chrono::steady_clock::now();
    const std::uint32_t id = long_sound->play();
    audio->play(id);
    float progress = 0.0f;
    // Polls until the stream thread has mixed something; the 5 s limit turns a device that never
    // starts into a failed check instead of a hang.
    while (progress == 0.0f && std::chrono::steady_clock::now() - started < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        progress = audio->get_progress(id);
    }
    // The clock is read before play and again after the last progress, so elapsed is never shorter
    // than the time the sound had. With 0.1 s elapsed the limit below is 0.03, while a mixed-in
    // pause would give at least 0.1.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GT(progress, 0.0f);
    // The silent device never mixes ahead of the clock, so the sound cannot
    // have played longer than the time since it started (in quarters of the
    // 4 s sound, and a little for the mixer's steps); a slow machine only
    // lowers the progress. The idle spell mixed in would add 0.1.
    EXPECT_LT(progress, (elapsed + 0.02) / 4.0) << elapsed;
    audio->stop(id);

    const std::uint32_t brief = short_sound->play();
    audio->set_loop_count(brief, 0);  // once: a new sound loops for ever
    audio->play(brief);
    const auto brief_started = std::chrono::steady_clock::now();
    while (audio->is_playing(brief) && std::chrono::steady_clock::now() - brief_started < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        audio->update();
    }
    EXPECT_FALSE(audio->is_playing(brief));
    delete_audiosystem(audio);
    // The environment belongs to the whole process, so the manual device is put back for tests
    // that run later.
    setenv("ORVUM_AUDIO", "manual", 1);
}

}  // namespace
}  // namespace AudioTests
