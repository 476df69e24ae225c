// The few operating-system services the engine needs, in one place so the rest
// of the code never includes a platform header: the monotonic clock (which
// tests can replace), the program's own path, the roaming data folder, fatal
// exits and the process launcher for outside programs.
#pragma once

// fatal: the one way to fail, with the report seam.
#include "OrvOs/Report.h"

#include <cstdint>
#include <string>
#include <vector>

namespace OrvOs {

// Nanoseconds on a monotonic clock. Tests install their own source with
// set_clock; passing nullptr restores the steady clock.
std::int64_t monotonic_ns();
using ClockSource = std::int64_t (*)();
void set_clock(ClockSource source);

// Seconds since this process started, on the kernel's boot-time clock, from
// the start time the kernel keeps for the process (so every library of the
// process counts from the same instant, whoever asks first). Falls back to
// the first call when the kernel's record cannot be read.
double seconds_since_start();

void sleep_ms(unsigned milliseconds);
void yield_thread();

// Absolute path of the running executable ("" if /proc is unavailable).
std::string program_path();
// Folder of the running executable, without a trailing "/".
std::string program_directory();

// $XDG_DATA_HOME, else $HOME/.local/share, with "/Tasmorin" appended.
// "" when neither variable gives a usable folder.
std::string roaming_directory();

// "title: text" and a newline, reported on the error stream. Stands in for
// a message box.
void message_box(const std::string& title, const std::string& text);

// Starts a program found on PATH with the given arguments (argv[0] is the
// program), never through a shell. Returns the child's pid or -1.
int spawn_detached(const std::vector<std::string>& argv);

}  // namespace OrvOs
