// The test binary's own audio library: the holders' new_audiosystem and
// delete_audiosystem resolve here, before the real library. The listener
// calls and updates are appended to one record that the tests read (the
// harness's Lua `rec` writes into the same record, so script hooks and audio
// calls are seen in one order).
#pragma once

#include <string>
#include <vector>

namespace SandboxTest {

std::vector<std::string>& audio_record();

}  // namespace SandboxTest
