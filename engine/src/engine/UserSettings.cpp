/*
 * Loads the user's window settings by running a Lua file and passes them on to the window.
 * apply_user_settings opens the file, runs it, fills a WindowSettings from the returned table and
 * leaves the choice of window calls to apply_window_settings.
 */
#include "engine/UserSettings.h"

#include "lua/SavedText.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvLua/StateInterface.h"
#include "OrvWindow/WindowConnector.h"

namespace OrvEngine {

namespace {
constexpr const char* kSettingsPath = "~/local_user.settings.lua";
}

void apply_window_settings(const WindowSettings& settings, OrvWindow::WindowConnector& window) {
    if (settings.mode == "fullscreen") {
        window.set_mode(0, 0, 0, 0, true);
    } else if (settings.mode == "fullscreen_stretched") {
        window.set_mode(0, 0, settings.width, settings.height, true);
    } else {
        window.set_mode(settings.width, settings.height, 0, 0, false);
        window.set_borderless(settings.borderless ? 1 : 0);
    }
}

bool apply_user_settings(OrvFS::FileSystemInterface& file_system, OrvLua::StateInterface& lua,
                         OrvWindow::WindowConnector& window) {
    OrvFS::File file = file_system.open(kSettingsPath, false);
    // A zero hash means nothing was opened, so this return has no file to close.
    if (file.hash == 0)
        return false;
    bool applied = false;
    {
        // The chunk is read straight from file.data, so the file has to stay open until this call
        // is done. The inner block also ends the Lua result's life before the file is closed.
        OrvLua::Object result = run_saved_text(lua, file.data, file.size, "appdata", kSettingsPath);
        if (result.is_table()) {
            const OrvLua::Object window_table = result.get("settings").get("window");
            WindowSettings settings;
            settings.width = window_table.get("width").to_int(0);
            settings.height = window_table.get("height").to_int(0);
            settings.mode = window_table.get("mode").to_string("windowed");
            settings.borderless = window_table.get("borderless").to_bool(false);
            apply_window_settings(settings, window);
            applied = true;
        }
    }
    file_system.connector->close_file(file.hash, file.data);
    return applied;
}

}  // namespace OrvEngine
