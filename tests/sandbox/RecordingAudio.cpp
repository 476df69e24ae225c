/*
 * Gives the engine an audio system that plays nothing and writes down what it is told. The
 * library's make function creates the system, and its listener position, listener forward and
 * update calls each append a line of text to one process-wide vector, in call order. The remaining
 * calls leave no trace and answer false or zero.
 */
#include "RecordingAudio.h"

#include "OrvAudio/AudioSystemConnector.h"

#include <cstdio>

namespace SandboxTest {

// The vector is built on the first call and lives until the program ends. Nothing here empties it,
// so lines from an earlier test remain until a caller clears them.
std::vector<std::string>& audio_record() {
    static std::vector<std::string> record;
    return record;
}

namespace {

std::string vector_text(const char* name, float x, float y, float z) {
    char text[128];
    // Adding 0.0f turns negative zero into plain zero, so (1, -0, 2.5) prints as "1,0,2.5" and not
    // "1,-0,2.5". Text comparisons would otherwise depend on the sign of a zero.
    std::snprintf(text, sizeof text, "%s %g,%g,%g", name, x + 0.0f, y + 0.0f, z + 0.0f);
    return text;
}

class RecordingAudioSystem final : public OrvAudio::AudioSystemConnector {
public:
    void set_listener_position(float x, float y, float z) override {
        audio_record().push_back(vector_text("listener_position", x, y, z));
    }
    void set_listener_forward(float x, float y, float z) override {
        audio_record().push_back(vector_text("listener_forward", x, y, z));
    }
    void set_listener_up(float, float, float) override {}
    void set_listener_velocity(float, float, float) override {}
    void set_master_volume(float) override {}
    // The loading calls fail without writing to the output pointer, so a caller must go by the
    // returned false.
    bool load_sound_memory(OrvAudio::SoundBuffer, const char*, void*, OrvAudio::SoundSourceConnector**) override {
        return false;
    }
    bool load_sound(const char*, void*, OrvAudio::SoundSourceConnector**) override { return false; }
    bool create_stream(const OrvAudio::StreamDescription*, OrvAudio::SoundSourceConnector**) override { return false; }
    bool release_sound(OrvAudio::SoundSourceConnector*) override { return false; }
    bool stop(std::uint32_t) override { return false; }
    int play(std::uint32_t) override { return 0; }
    int resume(std::uint32_t) override { return 0; }
    int pause(std::uint32_t) override { return 0; }
    bool is_playing(std::uint32_t) override { return false; }
    int set_loop_count(std::uint32_t, std::int32_t) override { return 0; }
    int set_pitch(std::uint32_t, float) override { return 0; }
    int set_volume(std::uint32_t, float) override { return 0; }
    int set_position(std::uint32_t, std::uint32_t) override { return 0; }
    int set_3d_attributes(std::uint32_t, const OrvAudio::Attributes3D*) override { return 0; }
    int set_3d_distance(std::uint32_t, float, float) override { return 0; }
    int set_mode(std::uint32_t, std::uint32_t) override { return 0; }
    float get_progress(std::uint32_t) override { return 0.0f; }
    int update() override {
        audio_record().push_back("audio_update");
        return 0;
    }
};

}  // namespace

OrvAudio::AudioLibrary recording_audio_library() {
    OrvAudio::AudioLibrary library;
    library.make = [](OrvAudio::AudioSystemCallbacks*) -> OrvAudio::AudioSystemConnector* {
        return new RecordingAudioSystem();
    };
    library.release = [](OrvAudio::AudioSystemConnector* connector) {
        // The cast is valid only for a connector that came from make above. Deleting as the
        // concrete type runs its own destructor.
        delete static_cast<RecordingAudioSystem*>(connector);
    };
    return library;
}

}  // namespace SandboxTest
