// The engine-side holder of the audio library: passes itself as the
// callbacks, keeps the connector and hands it back to delete_audiosystem (or
// to the release of the library it was given).
#pragma once

#include "OrvOs/Report.h"

#include "OrvAudio/AudioSystemConnector.h"

#include <cstdlib>

namespace OrvAudio {

// The pair that makes and releases a connector: the library's own exports
// by default; a test hands its own stand-in here instead.
struct AudioLibrary {
    AudioSystemConnector* (*make)(AudioSystemCallbacks* callbacks) = &new_audiosystem;
    void (*release)(AudioSystemConnector* connector) = &delete_audiosystem;
};

class AudioSystemInterface : public AudioSystemCallbacks {
public:
    // Ends the process with code 1 when the library gives no audio system.
    explicit AudioSystemInterface(AudioLibrary library_ = {}) : library(library_), connector(library.make(this)) {
        if (!connector) {
            OrvOs::fatal("OrvAudio: new_audiosystem failed, no audio system", 1);
        }
    }
    AudioSystemInterface(const AudioSystemInterface&) = delete;
    AudioSystemInterface& operator=(const AudioSystemInterface&) = delete;

    // A holder without a file system finds no file (a library calling back
    // while the holder is still being built also lands here).
    bool load_file(const char*, SoundBuffer*) override { return false; }
    void extra_callback(void*) override {}

    virtual ~AudioSystemInterface() { library.release(connector); }

    const AudioLibrary library;
    AudioSystemConnector* const connector;
};

}  // namespace OrvAudio
