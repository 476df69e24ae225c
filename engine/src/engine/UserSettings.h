// The user's window settings: "~/local_user.settings.lua", a chunk (named
// "appdata") that returns {settings = {window = {width, height, mode,
// borderless}}}. Absent or mistyped fields take their defaults (0, 0,
// "windowed", false); a file that runs too long is refused like a saved
// table (lua/SavedText.h) and the window keeps its defaults.
#pragma once

#include <string>

namespace OrvFS {
class FileSystemInterface;
}
namespace OrvLua {
class StateInterface;
}
namespace OrvWindow {
class WindowConnector;
}

namespace OrvEngine {

struct WindowSettings {
    int width = 0;
    int height = 0;
    std::string mode = "windowed";  // "fullscreen", "fullscreen_stretched", anything else is windowed
    bool borderless = false;
};

// Reads the settings file and applies it to the window: "fullscreen" gives
// set_mode(0, 0, 0, 0, true), "fullscreen_stretched" set_mode(0, 0, width,
// height, true), any other mode set_mode(width, height, 0, 0, false) and then
// set_borderless(0 or 1). False (no window call) when there is no file or the
// chunk returns something other than a table; the file is closed either way.
bool apply_user_settings(OrvFS::FileSystemInterface& file_system, OrvLua::StateInterface& lua,
                         OrvWindow::WindowConnector& window);

void apply_window_settings(const WindowSettings& settings, OrvWindow::WindowConnector& window);

}  // namespace OrvEngine
