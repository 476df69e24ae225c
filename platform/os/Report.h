// The one seam through which failures and script output reach the user.
// Each report names its stream: by default the text goes to that stream
// (standard output, or standard error for report_error) as it is, flushed at
// once, so every message keeps its bytes, its stream and its place among
// other output; a test installs a sink to read what was reported instead of
// capturing either stream. Any thread may report; the sink is called on the
// reporting thread.
//
// Every shared library carries its own copy of this code, so the three
// functions are exported: the loader binds each library's calls to the first
// copy it finds, and a sink installed anywhere sees every report.
#pragma once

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

// Installs the sink and returns the one it replaces; an empty sink restores
// the two standard streams.
[[gnu::visibility("default")]] ReportSink set_report_sink(ReportSink sink);

}  // namespace OrvOs
