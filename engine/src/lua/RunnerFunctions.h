// The Lua functions and tables that each program's runner publishes besides
// the sandbox's interface: user campaigns (a directory or a package of extra
// textures and scripts), packages exported as and imported from base64 text,
// running a script file, the "Window" and "steam" tables, the game language,
// the cursor mode and the clipboard.
//
// The runner owns one RunnerFunctions (it must outlive every Lua call), fills
// it with the engine's record and its folders, and calls register_client or
// register_server once its configuration (data_directory, package mounts) is
// known. Names that scripts pass for campaigns and packages must be plain
// names: no separators, no "." or "..", no leading "~", no drive, no NUL.
// Main thread only, inside Lua calls.
#pragma once

#include "core/EngineSystems.h"

#include "OrvLua/Object.h"

#include <string>
#include <vector>

namespace OrvEngine {

// Where campaigns and packages are found (the program's configuration).
struct RunnerFolders {
    // Real folder that holds campaign directories ("data_directory" of the configuration).
    std::string data_directory = ".";
    // Packages by name in the working directory (true) or in package_directory.
    bool default_packages = true;
    std::string package_directory;
};

class RunnerFunctions {
public:
    // What the functions reach is the engine's record (window, the font
    // language and the connect request included); a part it lacks is null or
    // empty there (the server has no window).
    explicit RunnerFunctions(EngineSystems systems_ = {}, RunnerFolders folders_ = {})
        : systems(std::move(systems_)), folders(std::move(folders_)) {}
    RunnerFunctions(const RunnerFunctions&) = delete;
    RunnerFunctions& operator=(const RunnerFunctions&) = delete;

    // The client's set, in order: load_campaign_data, get_package_as_base64,
    // load_package_from_base64, run_file, Window {resize, get_size,
    // set_borderless}, steam {connect}, set_game_lang, set_cursor_mode,
    // copy_to_clipboard. Nothing without a Lua state.
    void register_client();
    // The server's: load_campaign_data and set_cursor_mode (which does nothing there).
    void register_server();

    // A campaign as data_directory/name, else as name.orvum.package; false
    // when neither mounts or the name is not a plain name.
    bool load_campaign_data(std::string& name);
    // The package's "lua" files as a package in base64; the text lives in
    // this object until the next call. "" on failure.
    const char* get_package_as_base64(std::string& name);
    // Mounts the decoded package under its name and runs its scripts.
    void load_package_from_base64(std::string& name, std::string& text);
    // Runs a script file, then reloads scene and object templates.
    void run_file(std::string& path);
    void window_resize(int width, int height, int screen_width, int screen_height, bool fullscreen);
    // width, height; no value without a window.
    OrvLua::VarReturn get_window_size();
    void window_set_borderless(int borderless);
    bool steam_connect(std::string& text);
    void set_game_lang(std::string& language);
    void set_cursor_mode(int mode);
    void set_cursor_mode_server(int) {}
    void copy_to_clipboard(std::string& text);

    // Campaign and package names that may become file names.
    static bool is_acceptable_name(const std::string& name);

    EngineSystems systems;
    RunnerFolders folders;

private:
    // Unregisters, outside the current mount, every file whose path is stem
    // plus an extension.
    void remove_other_extensions(const std::string& stem, std::vector<std::string>& others);
    std::vector<std::string> list_mount(const std::string& extensions);
    std::string package_text;
};

}  // namespace OrvEngine
