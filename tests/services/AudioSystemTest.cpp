// The audio library without sound output, through its holder.
#include "OrvAudio/AudioSystemInterface.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// A holder whose "file system" is a map of names to bytes.
struct Files : OrvAudio::AudioSystemInterface {
    // Fills the buffer with a pointer into the string held by the map, without a copy, so the
    // entry must stay in place while the bytes are read. A name the map lacks gives false and
    // leaves the buffer as it was.
    bool load_file(const char* name, OrvAudio::SoundBuffer* out) override {
        auto found = files.find(name);
        if (found == files.end())
            return false;
        out->data = found->second.data();
        out->size = static_cast<std::uint32_t>(found->second.size());
        return true;
    }
    std::map<std::string, std::string> files{{"sounds/click.wav", "RIFF....WAVE"}};
};

TEST(AudioSystem, LoadsEachNameOnceAndReadsThroughTheCallbacks) {
    Files holder;
    OrvAudio::AudioSystemConnector* audio = holder.connector;
    OrvAudio::SoundSourceConnector* first = nullptr;
    ASSERT_TRUE(audio->load_sound("sounds/click.wav", nullptr, &first));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->get_audio_system(), audio);
    OrvAudio::SoundSourceConnector* second = nullptr;
    // The name is already loaded, so the second load is refused and the out pointer stays null;
    // the first source is not handed out again.
    EXPECT_FALSE(audio->load_sound("sounds/click.wav", nullptr, &second));
    EXPECT_EQ(second, nullptr);
    EXPECT_FALSE(audio->load_sound("sounds/missing.wav", nullptr, &second));
    std::string bytes = "OggS";
    OrvAudio::SoundBuffer buffer{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    // Loads from memory share their names with loads from files: new bytes under a name in use are
    // refused, while the same bytes under a new name are taken.
    EXPECT_FALSE(audio->load_sound_memory(buffer, "sounds/click.wav", nullptr, &second));
    EXPECT_TRUE(audio->load_sound_memory(buffer, "music/theme.ogg", nullptr, &second));
}

TEST(AudioSystem, ChannelIdsStartAtOneAndStayValidAfterTheirSoundIsReleased) {
    Files holder;
    OrvAudio::AudioSystemConnector* audio = holder.connector;
    OrvAudio::SoundSourceConnector* source = nullptr;
    ASSERT_TRUE(audio->load_sound("sounds/click.wav", nullptr, &source));
    std::uint32_t a = source->play();
    std::uint32_t b = source->play();
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_FALSE(audio->stop(0));
    EXPECT_FALSE(audio->stop(3));
    EXPECT_EQ(audio->set_volume(3, 1.0f), -1);  // never issued: refused, no crash
    // Only the first release finds the source; a second with the same pointer must answer false.
    // The ids a and b are used again below, after their source has gone.
    EXPECT_TRUE(audio->release_sound(source));
    EXPECT_FALSE(audio->release_sound(source));
    EXPECT_TRUE(audio->stop(a));
    EXPECT_TRUE(audio->stop(b));
    EXPECT_EQ(audio->play(b), 0);
    EXPECT_FALSE(audio->is_playing(a));
    audio->set_listener_position(1, 2, 3);
    audio->set_listener_forward(0, 0, 1);
    EXPECT_EQ(audio->update(), 0);
}

TEST(AudioSystem, ASecondStreamReplacesTheFirst) {
    Files holder;
    OrvAudio::AudioSystemConnector* audio = holder.connector;
    OrvAudio::StreamDescription description;
    description.channels = 2;
    description.rate = 44100;
    OrvAudio::SoundSourceConnector* first = nullptr;
    OrvAudio::SoundSourceConnector* second = nullptr;
    ASSERT_TRUE(audio->create_stream(&description, &first));
    ASSERT_TRUE(audio->create_stream(&description, &second));
    // Creating the second stream already gave up the first, so its old pointer is refused here.
    EXPECT_FALSE(audio->release_sound(first));
    EXPECT_TRUE(audio->release_sound(second));
}

}  // namespace
