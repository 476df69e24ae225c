// The private folders a test gives a program it starts (HOME, the data folder
// and the runtime folder) and the environment that points the program at
// them, headless. Removed when the object goes.
#pragma once

#include "../support/TempFolder.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

namespace E2e {

// The programs and their libraries, as the build left them.
inline const std::string kProduction = ORV_PRODUCTION_DIR;

// How long a test waits for a program to run to a line or to its end, and to
// stop after a signal. Only a fault makes a test wait this long; a busy
// two-core machine running the sanitizer builds needs the room.
inline constexpr std::chrono::seconds kRunWait{300};
inline constexpr std::chrono::seconds kStopWait{120};

class ProgramFolders {
public:
    // Empty root when the temporary folder could not be made.
    explicit ProgramFolders(const std::string& prefix) : folder(prefix + "-") {
        if (!folder.made())
            return;
        root = folder.path();
        for (const char* name : {"home", "xdg", "runtime"})
            std::filesystem::create_directories(root / name);
        std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
    ProgramFolders(const ProgramFolders&) = delete;
    ProgramFolders& operator=(const ProgramFolders&) = delete;

    std::vector<std::string> environment() const {
        std::vector<std::string> env = {
            "HOME=" + (root / "home").string(),
            "XDG_DATA_HOME=" + (root / "xdg").string(),
            "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
            "SDL_VIDEODRIVER=offscreen",
            "SDL_AUDIODRIVER=dummy",
        };
        for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* value = std::getenv(name))
                env.push_back(std::string(name) + "=" + value);
        return env;
    }

    std::filesystem::path root;

private:
    OrvTestSupport::TempFolder folder;
};

}  // namespace E2e
