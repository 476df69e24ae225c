// The server's entry: argv as the shell split it, element 0 the program's
// path. SIGTERM and SIGINT end the main loop (see core/StopSignals.h); run
// returns and the process exits with run's result.
#include "Runner.h"

#include "core/StopSignals.h"

#include <malloc.h>
#include <cstdlib>

int main(int argc, char** argv) {
    OrvEngine::install_stop_signals();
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
