// The sound loader between a real file system, the resource factory and the
// audio library on the manual device.
#include "AudioTestSupport.h"
#include "SoundFolder.h"

#include "core/Holders.h"
#include "engine/Registration.h"
#include "object/Hash.h"
#include "resource/ResourceFactory.h"
#include "resource/Sound.h"
#include "resource/SoundLoader.h"

namespace AudioTests {
namespace {

using namespace OrvEngine;

// Fixture with a resource factory, an audio system and the client's own sound loader, but no
// engine world. Sounds are asked for by path, as the game does, and heard through level_of().
class SoundLoading : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ORVUM_AUDIO", "manual", 1);
        factory = std::make_unique<ResourceFactory>(fs);
        audio = std::make_shared<AudioSystem>(fs.get());
        EngineSystems systems;
        systems.audio = audio.get();
        // The loader comes from the client's registration table and is not built here, so the test
        // also covers that row. The audio system is the only one filled in for make().
        for (const LoaderRow& row : client_registration_table().loaders) {
            if (std::string(row.key) == "wav")
                wav = row.make(systems);
        }
        ASSERT_NE(wav, nullptr);
        // One loader object serves both keys, so it has to tell the formats apart by itself.
        ASSERT_TRUE(factory->add_loader("wav", false, wav));
        ASSERT_TRUE(factory->add_loader("ogg", false, wav));
    }
    void TearDown() override {
        // Members would be destroyed in reverse order, the factory after the audio system.
        // Resetting by hand lets the factory and its sounds go first, while the audio library that
        // owns their sources still exists.
        factory.reset();
        wav.reset();
        audio.reset();
    }

    void write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        ASSERT_TRUE(folder.write(path, bytes));
    }
    Sound* get(const std::string& key, std::uint32_t mode = ResourceMode::Normal) {
        ResourceOptions options;
        options.mode = mode;
        // Gives null both when loading fails and when the resource is of another type.
        return dynamic_cast<Sound*>(factory->get_resource(key, options));
    }
    double level_of(Sound* sound) {
        OrvAudio::AudioSystemConnector* connector = audio->connector;
        // The source hands out a channel id and the connector's play() sets that channel going. It
        // is stopped again after the mix, so that one sound does not leak into the next
        // measurement.
        const std::uint32_t id = sound->source->play();
        connector->play(id);
        std::vector<float> out(2 * 4800);
        audio_test_mix(connector, out.data(), 4800);
        connector->stop(id);
        return level(out, 1000, 4800);
    }

    SoundFolder folder;
    // Refers to the folder's own pointer, so folder has to be declared before it.
    std::shared_ptr<OrvFS::FileSystemInterface>& fs = folder.fs;
    std::unique_ptr<ResourceFactory> factory;
    std::shared_ptr<AudioSystem> audio;
    std::shared_ptr<ResourceLoader> wav;
};

TEST_F(SoundLoading, WavAndOggShareOneLoaderAndAreReadyAtOnce) {
    EXPECT_EQ(factory->find_loader("wav"), factory->find_loader("ogg"));
    write("sounds/click.wav", make_wav(sine(480, 0.2f)));
    write("music/theme.ogg", encode_vorbis(sine(480, 0.2f)));
    Sound* click = get("sounds/click.wav");
    Sound* theme = get("music/theme.ogg");
    ASSERT_NE(click, nullptr);
    ASSERT_NE(theme, nullptr);
    EXPECT_NE(click, theme);
    // Mode 0 all the same: the loader is not asynchronous.
    EXPECT_TRUE(click->is_ready());
    EXPECT_TRUE(theme->is_ready());
    EXPECT_GT(level_of(click), 0.1);
    EXPECT_GT(level_of(theme), 0.1);
    EXPECT_EQ(get("sounds/click.wav"), click);
}

TEST_F(SoundLoading, BytesTheLibraryRefusesRegisterNothing) {
    write("sounds/broken.wav", std::vector<std::uint8_t>(300, 0x41));
    write("sounds/empty.ogg", {});
    EXPECT_EQ(get("sounds/broken.wav"), nullptr);
    EXPECT_EQ(get("sounds/empty.ogg"), nullptr);
    // Resources are found by the hash of their path. A failed load must leave no entry there, or
    // later requests would be given a broken sound.
    EXPECT_EQ(factory->find_resource_by_id(name_hash("sounds/broken.wav")), nullptr);
}

TEST_F(SoundLoading, AFreedSoundGivesItsSourceBackAndLoadsAgain) {
    write("sounds/click.wav", make_wav(sine(480, 0.2f)));
    Sound* first = get("sounds/click.wav");
    ASSERT_NE(first, nullptr);
    const std::uint32_t id = first->source->play();
    audio->connector->play(id);
    // Freeing the sound must also stop the channel still playing from it. After this, first is
    // dangling and only the id may be used.
    ASSERT_TRUE(factory->free_resource(first));
    EXPECT_FALSE(audio->connector->is_playing(id));
    Sound* again = get("sounds/click.wav");
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again->source, nullptr);
    EXPECT_GT(level_of(again), 0.1);
}

TEST_F(SoundLoading, ALargeFileStreamsAfterItsBytesWereGivenBack) {
    // 24 s * 48000 frames * 2 bytes = 2,304,000 bytes, enough for the library to stream the file
    // instead of decoding it whole.
    write("music/long.wav", make_wav(sine(480, 24.0f)));  // about 2.3 MB
    Sound* music = get("music/long.wav");
    ASSERT_NE(music, nullptr);
    EXPECT_TRUE(audio_test_is_streamed(music->source));
    // These passes let the file cache drop what it read for the load. The stream reads its data
    // while playing, so it must not depend on bytes the cache owned.
    fs->connector->update_cache();
    fs->connector->update_cache();
    fs->connector->update_cache();
    EXPECT_GT(level_of(music), 0.1);
}

}  // namespace
}  // namespace AudioTests
