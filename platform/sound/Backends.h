// Which of OpenAL Soft's backends a process lets it set up. On its first call
// OpenAL Soft sets up every backend it was built with, whatever device is then
// opened; JACK's comes first, and JACK's client library, loaded for it even
// with no JACK server running, starts a thread that now and then faults as a
// program starts. A silent device (the loopback) needs no backend at all,
// and an output found by itself needs no JACK: the list left to OpenAL Soft
// is "null" for the first and every backend but JACK's for the second, unless
// the user chose (ALSOFT_DRIVERS; for an output, "drivers" in an alsoft.conf).
#pragma once

#include "sound/SoundSystem.h"

#include <filesystem>
#include <string>
#include <vector>

namespace OrvSound {

// ALSOFT_DRIVERS's value for a device of this kind; "" leaves OpenAL Soft's.
std::string backend_list(DeviceKind kind, bool environment_chose, bool configuration_chose);

// The "drivers" setting the files give, read as OpenAL Soft reads them (its
// general section; a later file's value replaces an earlier one's); "" when
// they give none.
std::string configured_drivers(const std::vector<std::filesystem::path>& files);

// The configuration files OpenAL Soft reads, in its order, named by the
// environment and the program's folder.
std::vector<std::filesystem::path> openal_config_files();

// The first in a process, made just before the first OpenAL call, sets
// ALSOFT_DRIVERS for the device's kind; going, after that call (OpenAL Soft
// reads the setting once), it gives the environment back as it was, so the
// programs this one starts read the user's.
class BackendChoice {
public:
    explicit BackendChoice(DeviceKind kind);
    ~BackendChoice();
    BackendChoice(const BackendChoice&) = delete;
    BackendChoice& operator=(const BackendChoice&) = delete;

private:
    bool set = false;
    bool given_empty = false;  // set, to "", by the user
};

}  // namespace OrvSound
