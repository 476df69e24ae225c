/*
 * Hands the source back through its own audio system, clearing the pointer first so a second
 * unload does nothing.
 */
#include "resource/Sound.h"

#include "OrvAudio/AudioSystemConnector.h"

namespace OrvEngine {

void Sound::unload() {
    OrvAudio::SoundSourceConnector* released = source;
    source = nullptr;
    if (released)
        released->get_audio_system()->release_sound(released);
}

}  // namespace OrvEngine
