// The server's entry: argv as the shell split it, element 0 the program's
// path. SIGTERM and SIGINT end the main loop (see core/StopSignals.h); run
// returns and the process exits with run's result. SIGUSR1 asks for the heap
// in use (Runner.h).
#include "Runner.h"

#include "core/StopSignals.h"

#include <malloc.h>
#include <csignal>
#include <cstdlib>
#include <iostream>

namespace {

constexpr const char* kUsage =
    R"(Usage: Server [-name value ...]
Runs the game that config.lua and package-server.lua in the working folder name, headless, 60 steps a second,
until SIGINT or SIGTERM (a second one ends it at once). Every argument also reaches the game's main(args) as a
string. The guide: docs/network-play.md in the engine's source folder.

Options:
  -help, --help          print this text and exit
  -port N                the TCP port to listen on (default 32801; 0: the kernel chooses, and
                         "server: host on port N" says which)
  -bind ADDRESS          the IPv4 address to listen on (default 0.0.0.0)
  -rhost KEY             the owner key (better: ORVUM_OWNER_KEY, which other users cannot read)
  -max_players N         the most clients at once (default 12); one more is told "the server is full"
  -silence_timeout S     close a connection that sends no whole message within S seconds of connecting
                         (default 10; 0 keeps 10); once it has sent one it has joined, and a joined
                         client is never closed for being quiet
  -relay_messages N      messages a second one client may have handled and relayed (default 100)
  -relay_bytes N         bytes a second one client may have handled and relayed (default 262144)
  -relay_size N          the largest message relayed, in bytes (default 65536)
  -server_name NAME      the name published in the server list
  -map NAME, -gamemode NAME, -access NAME, -rounds N, -round_timer S, -dedicated true|false
                         published in server.params as level, gamemode, access, rounds, round_timer, dedicated
  -verbose               print fine-grained diagnostics (network chunks, terrain edits)

Environment:
  ORVUM_OWNER_KEY        the owner key, read once and removed (-rhost wins)
  XDG_DATA_HOME, HOME    the user's folder "~" (saved tables): $XDG_DATA_HOME/Tasmorin, else
                         $HOME/.local/share/Tasmorin
  ORVUM_STEAM=local      use the local Steam stand-in (ORVUM_STEAM_NAME, ORVUM_STEAM_APP_ID)

Configuration files, in the working folder:
  config.lua             data_directory (where packages are looked for), entry limits
  package-server.lua     load_order: the packages and folders to mount, relative to data_directory (an
                         entry that fails is tried again as "<entry>.orvum.package"); without one:
                         core.orvum.package, tasmorin*.orvum.package, tasmorin_levels from the working folder
)";

void on_heap_signal(int) { Runner::request_heap_report(); }

void install_heap_signal() {
    struct sigaction action = {};
    action.sa_handler = &on_heap_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (OrvEngine::asks_for_help(argc, argv)) {
        std::cout << kUsage;
        return 0;
    }
    OrvEngine::install_stop_signals();
    install_heap_signal();
    // Each connection's receive buffer (128 KiB) is mapped on its own and
    // given back when the client leaves: with glibc's sliding threshold the
    // first freed buffer would move later ones onto the heap, which keeps
    // what clients that come and go leave behind.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    // A server plays nothing aloud: its audio library mixes silently.
    setenv("ORVUM_AUDIO", "silent", 1);
    std::string program;
    std::vector<char*> arguments = OrvEngine::program_arguments(argc, argv, program);
    OrvEngine::show_debug_reports_if_asked(arguments);
    int result = 0;
    {
        Runner runner;
        result = runner.run(static_cast<int>(arguments.size()), arguments.data());
        if (result == 0)
            result = runner.exit_code;
    }
    return result;
}
