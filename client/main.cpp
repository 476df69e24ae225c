// The client's entry: argv as the shell split it, element 0 the program's
// path, goes to the engine's run, whose result is the exit code. SIGINT and
// SIGTERM end the main loop (see core/StopSignals.h).
#include "Runner.h"

#include "core/StopSignals.h"

int main(int argc, char** argv) {
    OrvEngine::install_stop_signals();
    std::string program;
    std::vector<char*> arguments = OrvEngine::program_arguments(argc, argv, program);
    OrvEngine::show_debug_reports_if_asked(arguments);
    int result = 0;
    {
        Runner runner;
        result = runner.run(static_cast<int>(arguments.size()), arguments.data());
    }
    return result;
}
