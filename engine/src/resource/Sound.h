#pragma once

#include "resource/Resource.h"

namespace OrvAudio
{
class SoundSourceConnector;
}

namespace OrvEngine
{

// A sound made by the sound loader; the audio library owns the source.
class Sound : public Resource
{
public:
    OrvAudio::SoundSourceConnector* source = nullptr;  // null when not loaded
};

}  // namespace OrvEngine
