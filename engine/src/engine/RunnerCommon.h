// What the client's and the server's Runner share: the start-up options and
// configuration they keep, the language file and start-up scripts, the
// table of each fixed step (the engine's rows, engine/StepTable.h, which the
// program's constructor completes with its own), the scene scope around the
// platform SDK's update, and the client's hot reload.
//
// The Runner of each program derives from RunnerCommon; RunnerCommon's
// members are released after the Runner's own ones (the window first, the
// Steam support last), then the engine's systems.
#pragma once

#include "engine/Configuration.h"
#include "engine/Engine.h"
#include "engine/StartupOptions.h"
#include "engine/StepTable.h"

#include <memory>
#include <string>
#include <vector>

// The systems named here are declared with the engine's record
// (core/EngineSystems.h, through engine/Engine.h).
namespace OrvEngine {

struct RunnerContext;

// Runs "lang/default.lang" and then every ".lua" file of the game's mounts
// once, in the file system's listing order; the files under "~" and "config"
// are data and never run. Returns the scripts run after the
// language file, in order.
std::vector<std::string> run_startup_scripts(OrvLua::StateInterface& lua, OrvFS::FileSystemInterface& file_system);

// The changed scripts and assets, found on a step whose number is a multiple
// of 60: scripts run again and templates re-bind; shaders recompile (an
// include recompiles every pixel shader); other assets reload into their
// resources. Writes " >> modified: <path>" per changed file to `out`.
void hot_reload_changed_files(Engine& engine, std::ostream& out);

class RunnerCommon : public Engine {
public:
    RunnerCommon();
    explicit RunnerCommon(EngineParts parts);
    ~RunnerCommon() override;

    // One fixed step: every row of step_table in order.
    void update(int step) override;
    // The SDK's update inside the default context's main-scene scope;
    // nothing without an SDK support.
    void update_sdk();
    // Makes runner_script over the engine's record (read live) and the
    // configured folders; the program registers its set of functions over it.
    RunnerContext& make_runner_script();
    // Empties the fields of the runner's own parts in the record (window,
    // SDK support and the runner's functions): each program's destructor
    // calls it before those parts go, so nothing released after them reaches
    // them through the record.
    void leave_record();

    // The rows of one fixed step: the engine's, made here, and the program's,
    // which its constructor adds before or after them.
    StepTable step_table;
    std::shared_ptr<SdkSupport> steam_support;
    std::string data_directory;
    std::string package_directory;
    bool hot_reload = false;
    bool default_packages = false;
    StartupOptions options;
    // What the runner's own Lua functions act on; lives as long as the Lua
    // state may call them.
    std::unique_ptr<RunnerContext> runner_script;
};

// The argument vector both programs hand to run: argv as the shell split it,
// with element 0 replaced by the program file's absolute path when it is
// known. The pointers stay valid while `storage` lives.
std::vector<char*> program_arguments(int argc, char** argv, std::string& storage);

// "-verbose" among the arguments switches the debug reports on: the
// per-chunk and per-vertex diagnostics, left out of a run by default.
void show_debug_reports_if_asked(const std::vector<char*>& arguments);

// True when "-help" or "--help" is among the arguments after the program's
// path: the program then prints its usage and starts nothing.
bool asks_for_help(int argc, char** argv);

}  // namespace OrvEngine
