/*
 * Carries report text to an installed sink or, without one, to standard output and standard error.
 * The report functions meet in send, the formatted ones by way of send_format; send counts the
 * report, picks the sink and decides when standard output is flushed. hold_reports lets lines
 * gather in the stdio buffer for a while. fatal takes a path of its own: it goes around the sink,
 * writes to the error descriptor and ends the process.
 */
#include "OrvOs/Report.h"
#include "OrvOs/FatalNote.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include <unistd.h>

namespace OrvOs {

namespace {

// Guards g_sink and g_fatal_note. send releases it before calling the sink, so a sink that takes
// this lock again does not deadlock.
std::mutex g_sink_lock;
// Replaced whole, so a report running on another thread keeps the sink it
// took even while a test swaps it.
std::shared_ptr<const ReportSink> g_sink;
std::shared_ptr<const std::string> g_fatal_note;
std::atomic<bool> g_debug{false};
std::atomic<bool> g_held{false};
std::atomic<std::uint64_t> g_sent{0};
// When standard output was last flushed while held (monotonic nanoseconds).
std::atomic<std::int64_t> g_flushed_ns{0};
// While held, a report still flushes when the last flush is older than this:
// lines of a pass that runs long still come out while it runs.
constexpr std::int64_t kHoldLimitNs = 20'000'000;

std::int64_t now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void flush_output() {
    std::fflush(stdout);
    g_flushed_ns.store(now_ns(), std::memory_order_relaxed);
}

void send(Stream stream, std::string_view text) {
    g_sent.fetch_add(1, std::memory_order_relaxed);
    std::shared_ptr<const ReportSink> sink;
    {
        std::lock_guard<std::mutex> guard(g_sink_lock);
        sink = g_sink;
    }
    if (sink) {
        (*sink)(stream, text);
        return;
    }
    if (stream == Stream::error) {
        // What standard output holds came first.
        std::fflush(stdout);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Outside a hold the output is flushed at once. Within one, a line sent 5 ms after the last
    // flush waits in the buffer, and one sent 20 ms after it flushes all that has gathered.
    if (!g_held.load(std::memory_order_relaxed) ||
        now_ns() - g_flushed_ns.load(std::memory_order_relaxed) >= kHoldLimitNs)
        flush_output();
}

void send_format(Stream stream, const char* format, va_list arguments) {
    char buffer[4096];
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    if (length < 0)
        return;
    // vsnprintf returns the length the whole text would need: at 5000 the buffer holds 4095
    // characters and a terminator, so 4095 are sent and the rest is cut.
    const std::size_t size =
        static_cast<std::size_t>(length) < sizeof(buffer) ? static_cast<std::size_t>(length) : sizeof(buffer) - 1;
    send(stream, std::string_view(buffer, size));
}

}  // namespace

void report(std::string_view text) { send(Stream::output, text); }

std::uint64_t reports_sent() { return g_sent.load(std::memory_order_relaxed); }

void report_format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    send_format(Stream::output, format, arguments);
    va_end(arguments);
}

void report_error(std::string_view text) { send(Stream::error, text); }

void report_error_format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    send_format(Stream::error, format, arguments);
    va_end(arguments);
}

void set_debug_reports(bool on) { g_debug.store(on, std::memory_order_relaxed); }

bool debug_reports() { return g_debug.load(std::memory_order_relaxed); }

void report_debug_format(const char* format, ...) {
    // Tested before formatting, so a debug report that is switched off does not raise the count in
    // reports_sent.
    if (!debug_reports())
        return;
    va_list arguments;
    va_start(arguments, format);
    send_format(Stream::output, format, arguments);
    va_end(arguments);
}

void hold_reports(bool on) {
    g_held.store(on, std::memory_order_relaxed);
    // Flushes at both ends: the start of a hold sets the time its 20 ms count from, and the end
    // brings out what still waits.
    flush_output();
}

void flush_reports() { flush_output(); }

ReportSink set_report_sink(ReportSink sink) {
    // An empty sink is stored as null, which sends reports back to stdio. The caller gets the
    // earlier sink, or an empty one, and can pass it back to restore it.
    auto next = sink ? std::make_shared<const ReportSink>(std::move(sink)) : nullptr;
    std::lock_guard<std::mutex> guard(g_sink_lock);
    std::shared_ptr<const ReportSink> previous = std::move(g_sink);
    g_sink = std::move(next);
    return previous ? *previous : ReportSink();
}

namespace {

// write(2) rather than stdio: nothing of the failing process's state is
// needed to get the line out.
void write_error_line(std::string_view text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written <= 0)
            break;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    [[maybe_unused]] const ssize_t end = ::write(STDERR_FILENO, "\n", 1);
}

}  // namespace

void fatal(std::string_view text, int exit_code) {
    // Buffered text goes out ahead of the fatal line to keep the order; _Exit below runs no
    // destructors or atexit handlers.
    std::fflush(stdout);
    std::fflush(stderr);
    write_error_line(text);
    std::shared_ptr<const std::string> note;
    {
        std::lock_guard<std::mutex> guard(g_sink_lock);
        note = g_fatal_note;
    }
    if (note)
        write_error_line(*note);
    std::_Exit(exit_code);
}

void set_fatal_note(std::string_view line) {
    auto next = line.empty() ? nullptr : std::make_shared<const std::string>(line);
    std::lock_guard<std::mutex> guard(g_sink_lock);
    g_fatal_note = std::move(next);
}

}  // namespace OrvOs
