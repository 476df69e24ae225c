// The video resource and loader on files the test encodes (64 x 64 at 32
// frames a second, a square moving 3 pixels a frame, a 440 Hz tone), on the
// engine's clock replaced by the test's, with the real audio library on its
// manual device and a texture that keeps what is uploaded into it.
#include "VideoFiles.h"

#include "NullTexture.h"
#include "ReportCapture.h"
#include "TempFolder.h"
#include "core/Holders.h"
#include "core/ThreadPool.h"
#include "render/MediaRenderer.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"
#include "resource/Video.h"
#include "resource/VideoLoader.h"

#include "OrvAudio/AudioTestHook.h"
#include "OrvFS/FileSystemInterface.h"
#include "OrvRenderer/TextureConnector.h"
#include "os/Os.h"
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
#include <map>
#include <thread>

namespace VideoTests {
namespace {

using namespace OrvEngine;

std::atomic<std::int64_t> g_now_ns{0};
std::int64_t fake_clock() { return g_now_ns.load(); }
void set_time_ms(double ms) { g_now_ns = static_cast<std::int64_t>(ms * 1e6); }

// A renderer texture that keeps a copy of every upload.
class KeptTexture final : public OrvTestSupport::NullTexture {
public:
    KeptTexture(int w, int h) : width(w), height(h) {}
    bool create(int w, int h, int, const void*) override {
        width = w;
        height = h;
        return true;
    }
    int upload_pixels(const void* pixels) override {
        ++uploads;
        const auto* bytes = static_cast<const std::uint8_t*>(pixels);
        last.assign(bytes, bytes + static_cast<std::size_t>(width) * height * 4);
        return 0;
    }
    int get_width() override { return width; }
    int get_height() override { return height; }

    int width;
    int height;
    int uploads = 0;
    std::vector<std::uint8_t> last;
};

// The "Texture" loader of the test: textures of the asked size that keep their uploads.
class KeptTextureLoader : public ResourceLoader {
public:
    std::shared_ptr<Resource> load(OrvFS::File&, const ResourceOptions&) override { return {}; }
    std::shared_ptr<Resource> load_by_name(const ResourceOptions& options) override {
        auto* kept = new KeptTexture(static_cast<int>(options.width), static_cast<int>(options.height));
        ++made;
        return std::make_shared<Texture>(kept, [](OrvRenderer::TextureConnector* t) { delete t; });
    }
    int made = 0;
};

// Records the calls a video makes on its channel.
class RecordingAudio final : public OrvAudio::AudioSystemConnector {
public:
    using SoundBuffer = OrvAudio::SoundBuffer;
    using SoundSourceConnector = OrvAudio::SoundSourceConnector;
    using StreamDescription = OrvAudio::StreamDescription;
    using Attributes3D = OrvAudio::Attributes3D;
    virtual ~RecordingAudio() = default;
    bool stop(std::uint32_t) override {
        ++calls;
        return true;
    }
    int resume(std::uint32_t) override {
        ++calls;
        ++resumes;
        return 0;
    }
    int set_volume(std::uint32_t, float volume) override {
        ++calls;
        volumes.push_back(volume);
        return 0;
    }
    void set_listener_position(float, float, float) override { ++calls; }
    void set_listener_forward(float, float, float) override { ++calls; }
    void set_listener_up(float, float, float) override { ++calls; }
    void set_listener_velocity(float, float, float) override { ++calls; }
    void set_master_volume(float) override { ++calls; }
    bool load_sound_memory(SoundBuffer, const char*, void*, SoundSourceConnector**) override {
        ++calls;
        return {};
    }
    bool load_sound(const char*, void*, SoundSourceConnector**) override {
        ++calls;
        return {};
    }
    bool create_stream(const StreamDescription*, SoundSourceConnector**) override {
        ++calls;
        return {};
    }
    bool release_sound(SoundSourceConnector*) override {
        ++calls;
        return {};
    }
    int play(std::uint32_t) override {
        ++calls;
        return {};
    }
    int pause(std::uint32_t) override {
        ++calls;
        return {};
    }
    bool is_playing(std::uint32_t) override {
        ++calls;
        return {};
    }
    int set_loop_count(std::uint32_t, std::int32_t) override {
        ++calls;
        return {};
    }
    int set_pitch(std::uint32_t, float) override {
        ++calls;
        return {};
    }
    int set_position(std::uint32_t, std::uint32_t) override {
        ++calls;
        return {};
    }
    int set_3d_attributes(std::uint32_t, const Attributes3D*) override {
        ++calls;
        return {};
    }
    int set_3d_distance(std::uint32_t, float, float) override {
        ++calls;
        return {};
    }
    int set_mode(std::uint32_t, std::uint32_t) override {
        ++calls;
        return {};
    }
    float get_progress(std::uint32_t) override {
        ++calls;
        return {};
    }
    int update() override {
        ++calls;
        return {};
    }
    int calls = 0;
    int resumes = 0;
    std::vector<float> volumes;
};

// The pictures an Ogg file holds before its first sound packet, in file order.
int pictures_before_sound(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
    std::map<int, ogg_stream_state> streams;
    std::map<int, char> kinds;  // 't' Theora, 'v' Vorbis
    int pictures = 0;
    int result = -1;
    ogg_page page;
    while (result < 0 && ogg_sync_pageout(&sync, &page) == 1) {
        const int serial = ogg_page_serialno(&page);
        if (ogg_page_bos(&page)) {
            ogg_stream_init(&streams[serial], serial);
            kinds[serial] = page.body_len > 7 && std::memcmp(page.body + 1, "theora", 6) == 0 ? 't' : 'v';
        }
        if (!streams.count(serial))
            continue;
        ogg_stream_pagein(&streams[serial], &page);
        ogg_packet packet;
        while (result < 0 && ogg_stream_packetout(&streams[serial], &packet) == 1) {
            if (packet.bytes == 0)
                continue;
            // Header packets have the top bit (Theora) or the low bit (Vorbis) set.
            if (kinds[serial] == 't' && (packet.packet[0] & 0x80) == 0)
                ++pictures;
            else if (kinds[serial] == 'v' && (packet.packet[0] & 0x01) == 0)
                result = pictures;
        }
    }
    for (auto& [serial, stream] : streams)
        ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return result;
}

bool wait_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < limit) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

class VideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        OrvOs::set_clock(&fake_clock);
        set_time_ms(0);
        folder = OrvTestSupport::TempFolder("orv-video-");
        ASSERT_TRUE(folder.made());
        root = folder.string();
        fs = std::make_shared<OrvFS::FileSystemInterface>();
        audio = std::make_shared<AudioSystem>(fs.get());
        factory = std::make_unique<ResourceFactory>(fs);
        textures = std::make_shared<KeptTextureLoader>();
        ASSERT_TRUE(factory->add_loader("Texture", false, textures));
        ASSERT_TRUE(factory->add_loader("ogv", false, std::make_shared<VideoLoader>(audio)));
    }
    void TearDown() override {
        // The posted frees of finished videos run before the factory goes.
        for (int i = 0; i < 50; ++i) {
            ThreadPool::instance()->update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        factory.reset();
        audio.reset();
        fs.reset();
        OrvOs::set_clock(nullptr);
        folder.remove();
    }
    void write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(std::filesystem::path(root) / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(fs->connector->mount(root.c_str(), "", true));
    }
    Video* load(const std::string& name, const VideoSpec& spec = VideoSpec{}) {
        write(name, encode_video(spec));
        return dynamic_cast<Video*>(factory->get_resource(name));
    }
    static KeptTexture& kept(Video& video) { return *static_cast<KeptTexture*>(video.texture->texture); }
    // The square's left edge in the texture's last upload.
    static int shown_square(Video& video) { return square_x(kept(video).last.data(), 64, 24); }
    // Waits until the decoder has every remaining picture of the file buffered.
    static void wait_decoded(Video& video, unsigned pictures) {
        ASSERT_TRUE(wait_until([&] { return video.decoder->buffered_frames() >= pictures; }));
    }
    // Mixes frames of the manual device; the largest absolute sample.
    float mix(std::uint32_t frames) {
        std::vector<float> out(frames * 2);
        if (!audio_test_mix(audio->connector, out.data(), frames))
            return -1;
        float peak = 0;
        for (float v : out)
            peak = std::max(peak, std::fabs(v));
        return peak;
    }

    OrvTestSupport::TempFolder folder;
    std::string root;
    std::shared_ptr<OrvFS::FileSystemInterface> fs;
    std::shared_ptr<AudioSystem> audio;
    std::unique_ptr<ResourceFactory> factory;
    std::shared_ptr<KeptTextureLoader> textures;
};

TEST_F(VideoTest, TheFirstPictureIsShownRightAfterTheLoad) {
    OrvTestSupport::ReportCapture report;
    Video* video = load("clip.ogv");
    ASSERT_NE(video, nullptr);
    EXPECT_TRUE(video->is_ready());
    ASSERT_NE(video->texture, nullptr);
    EXPECT_EQ(kept(*video).width, 64);
    EXPECT_EQ(kept(*video).uploads, 1);
    EXPECT_NEAR(shown_square(*video), 0, 1);
    EXPECT_EQ(video->frame_ms, 31u);
    EXPECT_TRUE(video->has_audio);
    EXPECT_NE(video->stream, nullptr);
    const std::string text = report.text();
    EXPECT_NE(text.find("init and decoding\n"), std::string::npos);
    EXPECT_NE(text.find("buffer video\n"), std::string::npos);
    EXPECT_NE(text.find("buffer audio\n"), std::string::npos);
}

TEST_F(VideoTest, AtClockTimeKOver32TheTextureHoldsPictureK) {
    Video* video = load("clip.ogv");
    ASSERT_NE(video, nullptr);
    wait_decoded(*video, 15);
    for (int k = 1; k < 16; ++k) {
        set_time_ms(k * 1000.0 / 32);
        video->update();
        EXPECT_NEAR(shown_square(*video), 3 * k, 1) << "picture " << k;
        EXPECT_EQ(kept(*video).uploads, k + 1) << "one upload an update";
        video->update();  // not due yet: nothing more
        EXPECT_EQ(kept(*video).uploads, k + 1);
    }
    EXPECT_EQ(video->frame_queue.size(), 1u);
}

TEST_F(VideoTest, ALatePictureSkipsTheOnesInBetweenUnseen) {
    Video* video = load("clip.ogv");
    ASSERT_NE(video, nullptr);
    wait_decoded(*video, 15);
    // Picture 1 is due at 31 ms; at 125 ms it is three frame durations late.
    set_time_ms(125);
    video->update();
    EXPECT_EQ(kept(*video).uploads, 2);
    EXPECT_NEAR(shown_square(*video), 12, 1);
    // A video not drawn for a while jumps ahead: its clock ran on.
    set_time_ms(400);
    video->update();
    EXPECT_EQ(kept(*video).uploads, 3);
    EXPECT_NEAR(shown_square(*video), 3 * 12, 1);
}

TEST_F(VideoTest, AFinishedVideoIsFreedOnceItsLastPictureHasShownForItsDuration) {
    Video* video = load("clip.ogv");
    ASSERT_NE(video, nullptr);
    const std::uint32_t id = video->id;
    const std::uint32_t texture_id = video->texture->id;
    wait_decoded(*video, 15);
    ASSERT_TRUE(wait_until([&] { return !video->decoder->is_decoding() || video->decoder->buffered_frames() >= 15; }));
    set_time_ms(15 * 1000.0 / 32);
    // Every picture has been delivered once the last is shown.
    ASSERT_TRUE(wait_until([&] {
        video->update();
        return video->current_frame != nullptr && video->current_frame->play_ms == 15 * 1000 / 32 &&
               !video->decoder->is_decoding();
    }));
    EXPECT_NEAR(shown_square(*video), 45, 1);
    // The last picture lasts a frame, as every other did.
    set_time_ms(15 * 1000.0 / 32 + 30);
    for (int i = 0; i < 3; ++i)
        video->update();
    for (int i = 0; i < 5; ++i)
        ThreadPool::instance()->update();
    EXPECT_EQ(factory->find_resource_by_id(id), video);
    set_time_ms(16 * 1000.0 / 32);
    video->update();
    // Still there for this frame's drawing; gone after the main thread's next work.
    EXPECT_EQ(factory->find_resource_by_id(id), video);
    ASSERT_TRUE(wait_until([&] {
        ThreadPool::instance()->update();
        return factory->find_resource_by_id(id) == nullptr;
    }));
    EXPECT_EQ(factory->find_resource_by_id(texture_id), nullptr);
}

// A title card: one picture, shown for its frame's time, not a step.
TEST_F(VideoTest, AVideoOfOnePictureShowsItForItsDuration) {
    VideoSpec spec;
    spec.frames = 1;
    spec.fps = 2;
    spec.sound = false;
    Video* video = load("card.ogv", spec);
    ASSERT_NE(video, nullptr);
    const std::uint32_t id = video->id;
    ASSERT_TRUE(wait_until([&] { return !video->decoder->is_decoding(); }));
    for (const double ms : {0.0, 17.0, 250.0, 499.0}) {
        set_time_ms(ms);
        video->update();
        for (int i = 0; i < 5; ++i)
            ThreadPool::instance()->update();
        ASSERT_EQ(factory->find_resource_by_id(id), video) << "at " << ms << " ms";
        EXPECT_EQ(kept(*video).uploads, 1);
    }
    set_time_ms(500);
    video->update();
    ASSERT_TRUE(wait_until([&] {
        ThreadPool::instance()->update();
        return factory->find_resource_by_id(id) == nullptr;
    }));
}

TEST_F(VideoTest, AVideoWithoutSoundMakesNoStreamAndNoAudioCalls) {
    VideoSpec spec;
    spec.sound = false;
    Video* video = load("silent.ogv", spec);
    ASSERT_NE(video, nullptr);
    EXPECT_FALSE(video->has_audio);
    EXPECT_EQ(video->stream, nullptr);
    EXPECT_EQ(video->audio_system, nullptr);
    RecordingAudio recording;
    video->audio_system = &recording;
    wait_decoded(*video, 15);
    for (int k = 1; k < 5; ++k) {
        set_time_ms(k * 1000.0 / 32);
        video->update();
    }
    EXPECT_EQ(recording.calls, 0);
    video->audio_system = nullptr;
}

TEST_F(VideoTest, TheSoundResumesOnceFadesInAndFadesOutOnRequest) {
    Video* video = load("clip.ogv");
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(video->has_audio);
    RecordingAudio recording;
    OrvAudio::AudioSystemConnector* library = video->audio_system;
    video->audio_system = &recording;
    set_time_ms(50);
    video->update();
    video->update();
    EXPECT_EQ(recording.resumes, 1);
    ASSERT_EQ(recording.volumes.size(), 2u);
    EXPECT_FLOAT_EQ(recording.volumes[0], 0.5f);
    set_time_ms(200);
    video->fade_out();
    for (int i = 0; i < 3; ++i)
        video->update();
    ASSERT_EQ(recording.volumes.size(), 5u);
    EXPECT_FLOAT_EQ(recording.volumes[2], 1.0f);
    EXPECT_FLOAT_EQ(recording.volumes[3], 0.94f);
    EXPECT_FLOAT_EQ(recording.volumes[4], 0.94f * 0.94f);
    video->audio_system = library;
}

// Samples as the stream callback converts them.
TEST(VideoSound, SamplesBecomeSixteenBitsClampedAndTruncated) {
    Video video(nullptr);
    auto* packet = new OrvTheora::AudioPacket;
    packet->channels = 1;
    packet->frames = 5;
    packet->samples = {0.5f, 1.5f, -1.5f, -0.5f, 0.0f};
    video.queue_audio(packet);
    OrvTestSupport::ReportCapture report;
    std::int16_t out[7];
    std::memset(out, 0x55, sizeof out);
    EXPECT_EQ(Video::feed_audio(&video, out, sizeof out), 0);
    EXPECT_EQ(out[0], 16383);
    EXPECT_EQ(out[1], 32767);
    EXPECT_EQ(out[2], -32768);
    EXPECT_EQ(out[3], -16383);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(out[5], 0);
    EXPECT_EQ(out[6], 0);
    EXPECT_EQ(video.audio_head, nullptr);
    EXPECT_EQ(video.audio_tail, nullptr);
    EXPECT_NE(report.text().find("audio & video 0 - "), std::string::npos) << report.text();
    EXPECT_NE(report.text().find("stream: adding empty bits 4\n"), std::string::npos) << report.text();
}

// A request that is not a whole number of stereo frames keeps left and right in place.
TEST(VideoSound, StereoStaysInPlaceAcrossOddRequests) {
    Video video(nullptr);
    auto* packet = new OrvTheora::AudioPacket;
    packet->channels = 2;
    packet->frames = 4;
    packet->samples = {0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f, 0.4f, -0.4f};
    video.queue_audio(packet);
    OrvTestSupport::ReportCapture report;
    std::int16_t first[3];  // one and a half frames: the half stays silent
    Video::feed_audio(&video, first, sizeof first);
    std::int16_t rest[6];
    Video::feed_audio(&video, rest, sizeof rest);
    EXPECT_GT(first[0], 0);
    EXPECT_LT(first[1], 0);
    EXPECT_EQ(first[2], 0);
    for (int i = 0; i < 6; i += 2) {
        EXPECT_GT(rest[i], 0) << i;
        EXPECT_LT(rest[i + 1], 0) << i;
        EXPECT_EQ(rest[i], -rest[i + 1]) << i;
    }
    EXPECT_EQ(rest[0], static_cast<std::int16_t>(0.2f * 32767.0f));
}

TEST(VideoSound, TheInputGivesTheBytesLeftThenNothing) {
    char bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    OrvFS::File file;
    file.hash = 1;
    file.data = bytes;
    file.size = 10;
    auto* io = new VideoFileIo(file);
    char out[8];
    EXPECT_EQ(VideoFileIo::read(&io->record, out, 8), 8);
    EXPECT_EQ(VideoFileIo::read(&io->record, out, 8), 2);
    EXPECT_EQ(out[1], 9);
    EXPECT_EQ(VideoFileIo::read(&io->record, out, 8), 0);
    VideoFileIo::close(&io->record);  // no owner: only the record goes
}

TEST_F(VideoTest, BrokenAndHostileFilesFailWithOneLineAndNothingRegistered) {
    const std::vector<std::uint8_t> file = encode_video(VideoSpec{});
    std::vector<std::uint8_t> noise(20000);
    std::uint32_t state = 99;
    for (auto& b : noise) {
        state = state * 214013u + 2531011u;
        b = static_cast<std::uint8_t>(state >> 16);
    }
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"noise.ogv", noise},
        {"huge.ogv", with_huge_picture(file)},
        {"head.ogv", std::vector<std::uint8_t>(file.begin(), file.begin() + 200)},
        {"half.ogv", std::vector<std::uint8_t>(file.begin(), file.begin() + static_cast<long>(file.size() / 2))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.name, c.bytes);
        OrvTestSupport::ReportCapture report;
        EXPECT_EQ(factory->get_resource(c.name), nullptr);
        EXPECT_NE(report.text().find("video could not load\n"), std::string::npos) << report.text();
    }
    EXPECT_EQ(textures->made, 0);
}

// The audio library fills a channel's first buffers as soon as it exists:
// half a second of sound waits by then, however slow the decoder's thread.
TEST_F(VideoTest, TheLoadQueuesHalfASecondOfSoundAhead) {
    VideoSpec spec;
    spec.frames = 28;
    spec.seconds_of_sound = 1.5f;
    Video* video = load("long.ogv", spec);
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(video->has_audio);
    std::lock_guard guard(video->lock);
    ASSERT_NE(video->audio_tail, nullptr);
    EXPECT_GE(video->audio_tail->packet->play_ms, 500u);
}

// A file written by ffmpeg whose sound starts two seconds in: the muxer puts
// the first sound page after more pictures than the decoder buffers, and the
// decoder reads nothing while its buffer is full. The stream plays silence
// until the sound's own start, so it keeps step with the pictures.
TEST_F(VideoTest, SoundWhoseFirstPageLiesPastTheBufferedPicturesLoadsAndPlays) {
    const int rate = audio_test_mix_rate(audio->connector);
    ASSERT_GT(rate, 0);
    const std::string path = root + "/late.ogv";
    ASSERT_TRUE(write_late_sound_file(path));
    ASSERT_GT(pictures_before_sound(path), 60);
    ASSERT_TRUE(fs->connector->mount(root.c_str(), "", true));
    Video* video = dynamic_cast<Video*>(factory->get_resource("late.ogv"));
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(video->has_audio);
    ASSERT_NE(video->stream, nullptr);
    EXPECT_GT(video->frame_queue.size(), 1u) << "pictures taken early";
    {
        std::lock_guard guard(video->lock);
        ASSERT_NE(video->audio_head, nullptr);
        EXPECT_NEAR(video->audio_head->packet->play_ms, 2000, 25) << "the sound's own start, within a block";
    }
    // Every picture is shown at its time, the early ones included, in order;
    // the stream is mixed along with them.
    float before_sound = 0;
    float during_sound = 0;
    std::int64_t mixed = 0;
    for (int k = 1; k < 90; ++k) {
        const std::uint32_t play_ms = static_cast<std::uint32_t>(k * 1000.0 / 30);
        set_time_ms(play_ms + 1);
        ASSERT_TRUE(wait_until([&] {
            video->update();
            return video->current_frame->play_ms >= play_ms;
        }));
        ASSERT_EQ(video->current_frame->play_ms, play_ms) << "picture " << k;
        const std::int64_t due = std::int64_t{k} * rate / 30;
        const float peak = mix(static_cast<std::uint32_t>(due - mixed));
        ASSERT_GE(peak, 0);
        mixed = due;
        if (play_ms < 1900)
            before_sound = std::max(before_sound, peak);
        else if (play_ms >= 2100)
            during_sound = std::max(during_sound, peak);
    }
    EXPECT_LT(before_sound, 0.01f);
    EXPECT_GT(during_sound, 0.05f);
    EXPECT_EQ(video->frame_queue.size(), 1u);
}

// The main thread stops drawing the video for the whole of its sound: the
// stream plays on from the decoder, which reads on for it, and the pictures
// catch up once the video is drawn again.
TEST_F(VideoTest, TheSoundPlaysOnThroughAStallOfTheMainThread) {
    ASSERT_GT(audio_test_mix_rate(audio->connector), 0);
    VideoSpec spec;
    spec.frames = 96;
    spec.square_step = 0;
    spec.seconds_of_sound = 3.0f;
    Video* video = load("stall.ogv", spec);
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(video->has_audio);
    ASSERT_NE(video->stream, nullptr);
    set_time_ms(150);
    video->update();  // the sound resumes at full volume
    // The device here mixes as fast as it is asked; a card takes real time,
    // in which the decoder reads the rest of this small file's sound.
    ASSERT_TRUE(wait_until([&] { return video->decoder->has_all_sound(); }));
    const int rate = audio_test_mix_rate(audio->connector);
    for (int tenth = 0; tenth < 29; ++tenth)
        ASSERT_GT(mix(static_cast<std::uint32_t>(rate / 10)), 0.05f) << "at " << tenth * 100 << " ms";
    const std::uint32_t last = 95 * 1000 / 32;
    set_time_ms(last + 1);
    EXPECT_TRUE(wait_until([&] {
        video->update();
        return video->current_frame->play_ms == last;
    }));
}

TEST_F(VideoTest, TwoVideosEachPlayTheirOwnSound) {
    ASSERT_GT(audio_test_mix_rate(audio->connector), 0);
    // One after the other.
    for (const char* name : {"solo1.ogv", "solo2.ogv"}) {
        SCOPED_TRACE(name);
        Video* solo = load(name);
        ASSERT_NE(solo, nullptr);
        ASSERT_TRUE(solo->has_audio);
        set_time_ms(100);
        solo->update();
        EXPECT_GT(mix(2048), 0.05f);
        ASSERT_TRUE(factory->free_resource(solo));
        EXPECT_LT(mix(2048), 0.01f);
        set_time_ms(0);
    }
    // At the same time.
    Video* first = load("one.ogv");
    ASSERT_NE(first, nullptr);
    Video* second = load("two.ogv");
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first->stream, second->stream);
    ASSERT_GT(audio_test_mix_rate(audio->connector), 0);
    set_time_ms(100);
    first->update();
    second->update();
    EXPECT_GT(mix(2048), 0.05f);
    ASSERT_TRUE(factory->free_resource(first));
    set_time_ms(200);
    second->update();
    EXPECT_GT(mix(2048), 0.05f);
}

// The media renderer's place for videos: selecting one by id advances it and
// binds its texture; set_video_fade_out reaches only videos.
TEST_F(VideoTest, TheMediaRendererAdvancesAVideoItDrawsWith) {
    Video* video = load("clip.ogv");
    ASSERT_NE(video, nullptr);
    wait_decoded(*video, 15);
    EngineSystems systems;
    systems.resource_factory = factory.get();
    MediaRenderer media(systems);
    set_time_ms(2 * 1000.0 / 32);
    media.set_texture_id(video->id);
    EXPECT_EQ(media.top().texture_id, video->texture->id);
    EXPECT_EQ(media.top().texture_width, 64u);
    EXPECT_NEAR(shown_square(*video), 6, 1);
    media.set_video_fade_out(video->texture->id);
    EXPECT_FALSE(video->fading);
    media.set_video_fade_out(video->id);
    EXPECT_TRUE(video->fading);
}

}  // namespace
}  // namespace VideoTests
