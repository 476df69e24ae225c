// The Lua functions and tables that each program's runner publishes besides
// the sandbox's interface: user campaigns (a directory or a package of extra
// textures and scripts), packages exported as and imported from base64 text,
// running a script file, the "Window" and "steam" tables, the game language,
// the cursor mode and the clipboard.
//
// Each is a free function in OrvEngine::Script whose first parameter is the
// runner's context. The runner owns one RunnerContext (it must outlive every
// Lua call), made from the engine's record and its folders once its
// configuration (data_directory, package mounts) is known, and hands it to
// register_client_functions or register_server_functions; RunnerFunctions.cpp
// holds the one ordered table of both sets. Names that scripts pass for
// campaigns and packages must be plain names: no separators, no "." or "..",
// no leading "~", no drive, no NUL. Main thread only, inside Lua calls.
#pragma once

#include "core/EngineSystems.h"

#include "OrvLua/Object.h"

#include <string>
#include <utility>

namespace OrvEngine {

// Where campaigns and packages are found (the program's configuration).
struct RunnerFolders {
    // Real folder that holds campaign directories ("data_directory" of the configuration).
    std::string data_directory = ".";
    // Packages by name in the working directory (true) or in package_directory.
    bool default_packages = true;
    std::string package_directory;
};

// What the runner's functions reach: the engine's record, read live (the
// window, the font language and the connect request included; a part it
// lacks is null or empty there, the server has no window), and the runner's
// folders. Not owning.
struct RunnerContext {
    // Over the engine's record.
    explicit RunnerContext(const EngineSystems* systems_, RunnerFolders folders_ = {})
        : systems(systems_ ? systems_ : &no_systems()), folders(std::move(folders_)) {}
    // Over a record of its own, a copy of this one (functions published
    // without an engine).
    explicit RunnerContext(const EngineSystems& record = {}, RunnerFolders folders_ = {})
        : own_systems(record), systems(&own_systems), folders(std::move(folders_)) {}
    RunnerContext(const RunnerContext&) = delete;
    RunnerContext& operator=(const RunnerContext&) = delete;

private:
    EngineSystems own_systems;

public:
    const EngineSystems* systems;  // never null

    RunnerFolders folders;
    // get_package_as_base64's text, kept until its next call.
    std::string package_text;
};

namespace Script {

// The client's set, in order: load_campaign_data, get_package_as_base64,
// load_package_from_base64, run_file, Window {resize, get_size,
// set_borderless}, steam {connect}, set_game_lang, set_cursor_mode,
// copy_to_clipboard. Nothing without a Lua state.
void register_client_functions(RunnerContext& runner);
// The server's: load_campaign_data and set_cursor_mode (which does nothing there).
void register_server_functions(RunnerContext& runner);

// A campaign as data_directory/name, else as name.orvum.package; false
// when neither mounts or the name is not a plain name.
bool load_campaign_data(RunnerContext* runner, std::string& name);
// The package's "lua" files as a package in base64; the text lives in
// the context until the next call. "" on failure.
const char* get_package_as_base64(RunnerContext* runner, std::string& name);
// Mounts the decoded package under its name and runs its scripts.
void load_package_from_base64(RunnerContext* runner, std::string& name, std::string& text);
// Runs a script file, then reloads scene and object templates.
void run_file(RunnerContext* runner, std::string& path);
void window_resize(RunnerContext* runner, int width, int height, int screen_width, int screen_height, bool fullscreen);
// width, height; no value without a window.
OrvLua::VarReturn get_window_size(RunnerContext* runner);
void window_set_borderless(RunnerContext* runner, int borderless);
bool steam_connect(RunnerContext* runner, std::string& text);
void set_game_lang(RunnerContext* runner, std::string& language);
void set_cursor_mode(RunnerContext* runner, int mode);
void set_cursor_mode_server(RunnerContext* runner, int mode);
void copy_to_clipboard(RunnerContext* runner, std::string& text);

// Campaign and package names that may become file names.
bool is_acceptable_name(const std::string& name);

}  // namespace Script
}  // namespace OrvEngine
