// The client's entry: argv as the shell split it, element 0 the program's
// path, goes to the engine's run, whose result is the exit code. SIGINT and
// SIGTERM end the main loop (see core/StopSignals.h).
#include "Runner.h"

#include "core/StopSignals.h"

#include <iostream>

namespace {

// Printed exactly as written, so the line breaks and column alignment are part of the output.
// Nothing ties this text to the code that reads the options: one that is added or renamed there
// has to be changed here by hand.
constexpr const char* kUsage =
    R"(Usage: Client [option ...]
Runs the game that config.lua and package.lua in the working folder name; every argument also reaches the
game's main(args) as a string. The guide: docs/making-a-game.md in the engine's source folder.

Options:
  -help, --help              print this text and exit
  -devel                     development mode: ENGINE_TAG " development", CLIENT_IS_PRODUCTION false, 'Q' remounts
  -prod                      no hot reload, whatever refresh_resources in config.lua says
  -console                   accepted and ignored: the output already goes to the terminal
  -skip_ea                   sets the script global CLIENT_SKIP_EA to true
  -draw_unseen               draw every frame even when no screen shows the window (headless checks)
  -screenshot=PREFIX         with -screenshot_steps: write PREFIX-N.png of the frame after step N
  -screenshot_steps=N,M,...  the steps whose frames -screenshot writes
  -verbose                   print fine-grained diagnostics (network chunks, terrain edits)
  +connect_lobby ID          with Steam: join that lobby
  +connect_server ID         with Steam: join that server (calls the script's on_request_steam_server_join)

Environment:
  XDG_DATA_HOME, HOME        the user's folder "~" (saved tables, local_user.settings.lua):
                             $XDG_DATA_HOME/Tasmorin, else $HOME/.local/share/Tasmorin
  SDL_VIDEODRIVER            e.g. offscreen: run without a display
  ALSOFT_DRIVERS             the sound output OpenAL Soft uses, e.g. pulse
  ORVUM_AUDIO                silent: mix without a sound device
  ORVUM_STEAM=local          use the local Steam stand-in (ORVUM_STEAM_NAME, ORVUM_STEAM_APP_ID)

Configuration files, in the working folder:
  config.lua                 data_directory (where packages are looked for), refresh_resources, entry limits
  package.lua                load_order: the packages and folders to mount, relative to data_directory;
                             without one: core.orvum.package, tasmorin*.orvum.package, tasmorin_levels
                             from the working folder
  ~/local_user.settings.lua  the user's window size and mode
)";

}  // namespace

int main(int argc, char** argv) {
    // Answered before the signals and the runner are set up, so asking for help makes no engine
    // and opens no window.
    if (OrvEngine::asks_for_help(argc, argv)) {
        std::cout << kUsage;
        return 0;
    }
    // Installed before the runner is made, so a stop signal during start-up already meets these
    // handlers.
    OrvEngine::install_stop_signals();
    std::string program;
    // program is filled by reference. It and arguments are declared outside the block below, so
    // they outlive the runner, which is handed raw pointers.
    std::vector<char*> arguments = OrvEngine::program_arguments(argc, argv, program);
    OrvEngine::show_debug_reports_if_asked(arguments);
    int result = 0;
    {
        // The inner block ends the runner's life before main returns: its destructor has finished
        // by the time result is handed back.
        Runner runner;
        result = runner.run(static_cast<int>(arguments.size()), arguments.data());
        // A nonzero result from run wins; exit_code only replaces a 0. With run giving 0 and
        // exit_code 1, the process ends with 1. It must be read here, while the runner still
        // exists.
        if (result == 0)
            result = runner.exit_code;
    }
    return result;
}
