#include "OrvOs/Report.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace OrvOs {

namespace {

std::mutex g_sink_lock;
// Replaced whole, so a report running on another thread keeps the sink it
// took even while a test swaps it.
std::shared_ptr<const ReportSink> g_sink;
std::atomic<bool> g_debug{false};

void send(Stream stream, std::string_view text) {
    std::shared_ptr<const ReportSink> sink;
    {
        std::lock_guard<std::mutex> guard(g_sink_lock);
        sink = g_sink;
    }
    if (sink) {
        (*sink)(stream, text);
        return;
    }
    std::FILE* out = stream == Stream::error ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

void send_format(Stream stream, const char* format, va_list arguments) {
    char buffer[4096];
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    if (length < 0)
        return;
    const std::size_t size =
        static_cast<std::size_t>(length) < sizeof(buffer) ? static_cast<std::size_t>(length) : sizeof(buffer) - 1;
    send(stream, std::string_view(buffer, size));
}

}  // namespace

void report(std::string_view text) { send(Stream::output, text); }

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
    if (!debug_reports())
        return;
    va_list arguments;
    va_start(arguments, format);
    send_format(Stream::output, format, arguments);
    va_end(arguments);
}

ReportSink set_report_sink(ReportSink sink) {
    auto next = sink ? std::make_shared<const ReportSink>(std::move(sink)) : nullptr;
    std::lock_guard<std::mutex> guard(g_sink_lock);
    std::shared_ptr<const ReportSink> previous = std::move(g_sink);
    g_sink = std::move(next);
    return previous ? *previous : ReportSink();
}

void fatal(std::string_view text, int exit_code) {
    std::fflush(stdout);
    std::fflush(stderr);
    // write(2) rather than stdio: nothing of the failing process's state is
    // needed to get the line out.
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
    std::_Exit(exit_code);
}

}  // namespace OrvOs
