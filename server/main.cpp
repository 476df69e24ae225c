// The server's entry: argv as the shell split it, element 0 the program's
// path. SIGTERM and SIGINT end the main loop; run returns and the process
// exits with run's result. A second one, for a loop that never returns to the
// main loop (a script that runs forever), ends the process at once. SIGUSR1
// asks for the heap in use (Runner.h).
#include "Runner.h"

#include <malloc.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>

namespace {

void on_stop_signal(int) {
    if (Runner::stop_requested()) {
        static const char line[] = "stopping at once: a second stop signal\n";
        [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line, sizeof line - 1);
        ::_exit(1);
    }
    Runner::request_stop();
}

void on_heap_signal(int) { Runner::request_heap_report(); }

void install_signal_handlers() {
    struct sigaction action = {};
    action.sa_handler = &on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = &on_heap_signal;
    sigaction(SIGUSR1, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    install_signal_handlers();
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
