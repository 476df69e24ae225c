// What the audio library asks of its owner: whole sound files by name.
#pragma once

#include <cstdint>

namespace OrvAudio {

// Bytes of a sound file; they stay owned by the engine's file system.
struct SoundBuffer {
    const void* data = nullptr;
    std::uint32_t size = 0;
};

class AudioSystemCallbacks {
public:
    // False when the file cannot be read; `out` is then left as it was.
    virtual bool load_file(const char* name, SoundBuffer* out) = 0;
    // Never called by the library.
    virtual void extra_callback(void* value) = 0;

protected:
    ~AudioSystemCallbacks() = default;
};

}  // namespace OrvAudio
