#include "core/StopSignals.h"

#include "OrvLua/StateConnector.h"
#include "os/Report.h"

#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

namespace OrvEngine {

namespace {

// After the first signal, how long the main loop has to end before the
// running script is interrupted, and before the process ends. A main loop
// that is well ends within a pass: a script is interrupted only when it keeps
// the loop from there, not merely because it ran when the signal came.
constexpr int kInterruptAfterMs = 250;
constexpr int kGraceMs = 2000;
constexpr int kPollMs = 10;
constexpr long kFlushEveryNs = 100'000'000;

std::atomic<int> g_signals{0};
std::atomic<int> g_first_signal{0};
// The process that sent the first signal; 0 when the kernel did (a
// terminal's interrupt key).
std::atomic<int> g_sender{0};
// Taken by the watcher while it interrupts and by StopScope as it lets the
// state go, so the state is never interrupted after it went.
std::mutex g_lua_lock;
OrvLua::StateConnector* g_lua = nullptr;
// True while a StopScope lives: the main loop has not ended.
std::atomic<bool> g_in_loop{false};
// The innermost Activity of the loop's thread, and the scripts that were
// running when it was made.
std::atomic<std::thread::id> g_loop_thread{};
std::atomic<const char*> g_activity{nullptr};
std::atomic<int> g_activity_scripts{0};
sem_t g_wake;

static_assert(std::atomic<int>::is_always_lock_free);

void write_line(const char* text, std::size_t length) {
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text, length);
}

// By the default action of the signal: the exit status a shell or parent
// expects of a program stopped by it. Raised on this thread with the signal
// unblocked here (a handler runs with it blocked, the watcher always blocks
// it), so it is taken before raise returns: sent to the process instead, it
// would wait for another thread to take it, and the exit below could come
// first. That exit is only for a signal that did not end the process.
[[noreturn]] void end_by(int number) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(number);
    ::_exit(128 + number);
}

// The first signal's number and sender are stored before the count that
// makes stop_signalled true.
void on_stop_signal(int number, siginfo_t* info, void*) {
    int none = 0;
    if (g_first_signal.compare_exchange_strong(none, number)) {
        const bool sent = info && (info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL);
        g_sender.store(sent ? static_cast<int>(info->si_pid) : 0);
    }
    if (g_signals.fetch_add(1) > 0) {
        static const char line[] = "stopping at once: a second stop signal\n";
        write_line(line, sizeof line - 1);
        end_by(number);
    }
    sem_post(&g_wake);
}

// What the main thread holds of standard output goes out, unless it is
// writing right now (then it writes out itself).
void flush_held_output() {
    if (ftrylockfile(stdout) != 0)
        return;
    OrvOs::flush_reports();
    funlockfile(stdout);
}

void watch() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    while (g_signals.load() == 0) {
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += kFlushEveryNs;
        if (until.tv_nsec >= 1'000'000'000) {
            until.tv_nsec -= 1'000'000'000;
            ++until.tv_sec;
        }
        sem_timedwait(&g_wake, &until);
        flush_held_output();
    }
    flush_held_output();
    for (int waited = 0; waited < kGraceMs; waited += kPollMs) {
        if (!g_in_loop.load())
            return;
        if (waited == kInterruptAfterMs) {
            std::lock_guard<std::mutex> guard(g_lua_lock);
            if (g_lua)
                g_lua->interrupt();
        }
        ::usleep(kPollMs * 1000);
        if (waited % 100 == 0)
            flush_held_output();
    }
    if (!g_in_loop.load())
        return;
    OrvOs::report("stopping at once: still running " + std::to_string(kGraceMs / 1000) + " s after the stop signal" +
                  stop_activity() + "\n");
    flush_held_output();
    end_by(g_first_signal.load());
}

}  // namespace

void install_stop_signals() {
    sem_init(&g_wake, 0, 0);
    struct sigaction action = {};
    action.sa_sigaction = &on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::thread(watch).detach();
}

bool stop_signalled() { return g_signals.load(std::memory_order_relaxed) > 0; }

std::string stop_signal_text() {
    if (g_signals.load() == 0)
        return "";
    const int number = g_first_signal.load();
    const std::string name = number == SIGINT ? "SIGINT" : number == SIGTERM ? "SIGTERM" : std::to_string(number);
    const int sender = g_sender.load();
    return sender > 0 ? name + " from process " + std::to_string(sender) : name;
}

StopScope::StopScope(OrvLua::StateConnector* lua_) : lua(lua_) {
    std::lock_guard<std::mutex> guard(g_lua_lock);
    g_lua = lua;
    g_loop_thread.store(std::this_thread::get_id());
    g_in_loop.store(true);
}

StopScope::~StopScope() {
    std::lock_guard<std::mutex> guard(g_lua_lock);
    if (g_lua == lua)
        g_lua = nullptr;
    g_in_loop.store(false);
}

// g_lua changes only on the loop's thread, which alone makes activities.
Activity::Activity(const char* what) {
    if (g_loop_thread.load(std::memory_order_relaxed) != std::this_thread::get_id())
        return;
    marked = true;
    outer_what = g_activity.load(std::memory_order_relaxed);
    outer_scripts = g_activity_scripts.load(std::memory_order_relaxed);
    g_activity_scripts.store(g_lua ? g_lua->running_scripts() : 0, std::memory_order_relaxed);
    g_activity.store(what, std::memory_order_relaxed);
}

Activity::~Activity() {
    if (!marked)
        return;
    g_activity.store(outer_what, std::memory_order_relaxed);
    g_activity_scripts.store(outer_scripts, std::memory_order_relaxed);
}

std::string stop_activity() {
    const char* what = g_activity.load(std::memory_order_relaxed);
    int scripts = 0;
    {
        std::lock_guard<std::mutex> guard(g_lua_lock);
        if (g_lua)
            scripts = g_lua->running_scripts();
    }
    const std::string during = what ? std::string(", while ") + what : std::string();
    if (scripts > g_activity_scripts.load(std::memory_order_relaxed))
        return ", in a script" + during + " (a loop that never ends?)";
    return what ? during : ", outside any script";
}

}  // namespace OrvEngine
