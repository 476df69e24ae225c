// The one seam through which failures and script output reach the user,
// shared by the programs and every library they load.
//
// Each report names its stream: by default the text goes to that stream
// (standard output, or standard error for report_error) as it is, flushed at
// once, so every message keeps its bytes, its stream and its place among
// other output; a test installs a sink to read what was reported instead of
// capturing either stream. Any thread may report; the sink is called on the
// reporting thread. While reports are held (the main loop's passes),
// standard output is flushed at the end of the pass instead, so a busy
// server does not pay one write per line; an error report flushes what
// standard output holds first, which keeps the order of the two streams.
//
// The program owns the seam: its code is linked into each program (and each
// test), never into a shared library. A library calls these functions as
// imports that the loader binds to the program's copy, so a sink installed
// anywhere sees every report, and a library exports nothing but its factory
// pair.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace OrvOs {

// Where a report goes without a sink.
enum class Stream { output, error };

using ReportSink = std::function<void(Stream stream, std::string_view text)>;

// Hands the text, unchanged (no newline added), to the sink.
[[gnu::visibility("default")]] void report(std::string_view text);
// The same with printf formatting; a text that does not fit 4 KiB is cut.
[[gnu::visibility("default")]] void report_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same two for the error stream.
[[gnu::visibility("default")]] void report_error(std::string_view text);
[[gnu::visibility("default")]] void report_error_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// How many reports (of either stream, through a sink or not) were handed
// over so far: a writer that must know whether its own line was the last
// one the output received compares two answers.
[[gnu::visibility("default")]] std::uint64_t reports_sent();

// Installs the sink and returns the one it replaces; an empty sink restores
// the two standard streams.
[[gnu::visibility("default")]] ReportSink set_report_sink(ReportSink sink);

// Diagnostics too fine-grained for every run (one line per network chunk, one
// per changed terrain vertex): dropped unless debug reports are switched on
// (both programs' "-verbose" option), then reported to standard output like
// report. Off by default; one switch for the whole process.
[[gnu::visibility("default")]] void set_debug_reports(bool on);
[[gnu::visibility("default")]] bool debug_reports();
// printf formatting; nothing is formatted while debug reports are off.
[[gnu::visibility("default")]] void report_debug_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Holds the standard output reports in the stream's buffer (on) or flushes
// each at once again (off, the default; switching flushes). Held text goes
// out with flush_reports, with the first report after a few milliseconds
// without a flush, before an error report, in fatal and at exit. One switch
// for the whole process.
[[gnu::visibility("default")]] void hold_reports(bool on);
// Writes out whatever standard output holds.
[[gnu::visibility("default")]] void flush_reports();

// The one way the process ends on a failure: standard output is flushed, the
// text and a newline go to standard error past any sink (a sink that keeps
// the text could never hand it on), and the process exits with the code at
// once, running no destructor and no exit handler.
[[noreturn, gnu::visibility("default")]] void fatal(std::string_view text, int exit_code);

}  // namespace OrvOs
