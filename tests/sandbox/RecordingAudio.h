// A recording stand-in for the audio library, given to the engine's audio
// holder (recording_audio_library). The listener
// calls and updates are appended to one record that the tests read (the
// harness's Lua `rec` writes into the same record, so script hooks and audio
// calls are seen in one order).
#pragma once

#include "OrvAudio/AudioSystemInterface.h"

#include <string>
#include <vector>

namespace SandboxTest {

std::vector<std::string>& audio_record();
// Hands out a recording audio system and deletes it again.
OrvAudio::AudioLibrary recording_audio_library();

}  // namespace SandboxTest
