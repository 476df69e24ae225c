// Diagnostics too fine-grained for every run (one line per network chunk, one
// per changed terrain vertex): dropped unless debug reports are switched on
// (both programs' "-verbose" option), then reported to standard output
// through the same seam as report. Off by default.
//
// Exported like the reports, so that the switch is one for the whole process.
#pragma once

namespace OrvOs {

[[gnu::visibility("default")]] void set_debug_reports(bool on);
[[gnu::visibility("default")]] bool debug_reports();
// printf formatting; nothing is formatted while debug reports are off.
[[gnu::visibility("default")]] void report_debug_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace OrvOs
