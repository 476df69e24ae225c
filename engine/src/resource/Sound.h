#pragma once

#include "resource/Resource.h"

namespace OrvAudio {
class SoundSourceConnector;
}

namespace OrvEngine {

// A sound made by the sound loader: the audio library's source of it.
class Sound : public Resource {
public:
    OrvAudio::SoundSourceConnector* source = nullptr;  // null when not loaded

    // Gives the source back to the audio library, which frees its name.
    void unload() override;
};

}  // namespace OrvEngine
