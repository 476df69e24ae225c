/*
 * Answers time, path and launch requests from the kernel, the environment and the standard
 * library. Two clocks are kept apart: monotonic_ns obeys a source installed with set_clock, while
 * seconds_since_start subtracts the process's start from the boot-time clock and ignores that
 * source. The program's folder is derived from its path, and message_box hands its text to the
 * report functions.
 */
#include "os/Os.h"
#include "OrvOs/Report.h"

#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace OrvOs {

namespace {
std::atomic<ClockSource> g_clock{nullptr};
}

std::int64_t monotonic_ns() {
    // The pointer is loaded once, so a set_clock(nullptr) on another thread cannot clear it
    // between the test and the call.
    if (ClockSource source = g_clock.load(std::memory_order_relaxed))
        return source();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void set_clock(ClockSource source) { g_clock.store(source); }

namespace {

double boot_seconds() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Field 22 of /proc/self/stat: clock ticks after boot. The command name
// (field 2) may hold spaces and parentheses, so fields count from the last ')'.
double process_start_seconds() {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t close = text.rfind(')');
    long ticks = sysconf(_SC_CLK_TCK);
    if (close == std::string::npos || ticks <= 0)
        return boot_seconds();
    // Field 3 follows the ')', so 19 rounds leave p at the blank before field 22, which strtoull
    // skips. A start of 250000 ticks at 100 per second gives 2500 seconds; a text that ends early
    // yields no digits and takes the fallback below.
    const char* p = text.c_str() + close + 1;
    for (int field = 2; field < 21 && *p; ++field) {  // skip fields 3 .. 21
        while (*p == ' ')
            ++p;
        while (*p && *p != ' ')
            ++p;
    }
    char* end = nullptr;
    unsigned long long start = std::strtoull(p, &end, 10);
    if (end == p)
        return boot_seconds();
    return static_cast<double>(start) / static_cast<double>(ticks);
}

}  // namespace

double seconds_since_start() {
    // Worked out once and kept: a fallback start taken anew on each call would hold the elapsed
    // time near zero.
    static const double start = process_start_seconds();
    double elapsed = boot_seconds() - start;
    return elapsed > 0 ? elapsed : 0;
}

void sleep_ms(unsigned milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void yield_thread() { sched_yield(); }

std::string program_path() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return {};
    return std::string(buffer, static_cast<size_t>(n));
}

std::string program_directory() {
    std::string path = program_path();
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return path.substr(0, slash);
}

std::string roaming_directory() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is passed over and HOME is tried instead.
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/Tasmorin";
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0')
        return std::string(home) + "/.local/share/Tasmorin";
    return {};
}

void message_box(const std::string& title, const std::string& text) { report_error(title + ": " + text + "\n"); }

int spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty())
        return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawnp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    return static_cast<int>(pid);
}

}  // namespace OrvOs
