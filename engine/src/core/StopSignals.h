// SIGINT and SIGTERM, as both programs take them.
//
// The first asks the main loop to stop: the programs' is_running reads
// stop_signalled, and the engine starts no further step or frame; the loop,
// ended, says why ("stopping: SIGTERM from process 1234"). A script
// that keeps the main loop from ending a quarter of a second after the
// signal is interrupted with the Lua error "interrupted" at its next
// instruction (the watcher sets the Lua state's count hook, as the
// standalone interpreter does from its handler), so a script that loops
// forever no longer keeps the program from leaving as it always does. Code
// the JIT compiled never looks at the hook, and a pass can hang outside Lua
// too: when the main loop has not ended two seconds after the signal, the
// watcher says so, with what the loop was doing (an Activity, or the script
// running inside it), and the process ends by the signal. A second signal
// ends it at once.
//
// The watcher, a thread of its own, also writes out what standard output
// holds (the main loop holds a pass's lines) at the signal and every tenth of
// a second, so the lines printed before a hang or a kill reach the file or
// pipe.
//
// The handler touches only lock-free atomics, the semaphore and write(2).
#pragma once

#include <string>

namespace OrvLua {
class StateConnector;
}

namespace OrvEngine {

// Installs the two handlers and starts the watcher; once per process, before
// anything else (the window library then keeps its own handlers out).
void install_stop_signals();

// True once a stop signal came.
bool stop_signalled();

// The first stop signal, for the line a program ends with: "SIGTERM from
// process 1234", or "SIGINT" when the kernel sent it (a terminal's interrupt
// key); "" before any came.
std::string stop_signal_text();

// While it lives, `lua` is the state a stop signal interrupts; when it goes,
// the main loop is over and the watcher ends nothing any more. Main thread.
class StopScope {
public:
    explicit StopScope(OrvLua::StateConnector* lua);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    OrvLua::StateConnector* lua;
};

// What the main loop is doing while it lives ("drawing a frame"), for the
// line of a stop that did not come in time; the one made last counts. A
// script that runs inside it counts over it, one that was running when it
// was made does not (the script called the engine, which does this). The
// text must live as long as the program. Marks made on another thread are
// left out.
class Activity {
public:
    explicit Activity(const char* what);
    ~Activity();
    Activity(const Activity&) = delete;
    Activity& operator=(const Activity&) = delete;

private:
    bool marked = false;
    const char* outer_what = nullptr;
    int outer_scripts = 0;
};

// What the line says the loop was doing: ", while drawing a frame", or for a
// script that runs ", in a script, while running a step (a loop that never
// ends?)". The stop watcher's; for tests.
std::string stop_activity();

}  // namespace OrvEngine
