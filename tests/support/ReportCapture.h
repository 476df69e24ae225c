// Collects what the engine reports (OrvOs::report, OrvOs::report_error) while
// it lives, instead of standard output and standard error, each stream apart;
// the sink it replaced comes back at the end.
#pragma once

#include "os/Report.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace OrvTestSupport {

class ReportCapture {
public:
    ReportCapture()
        : state_(std::make_shared<State>()),
          previous_(OrvOs::set_report_sink([state = state_](OrvOs::Stream stream, std::string_view text) {
              std::lock_guard<std::mutex> guard(state->lock);
              (stream == OrvOs::Stream::error ? state->errors : state->text).append(text);
          })) {}
    ~ReportCapture() { OrvOs::set_report_sink(std::move(previous_)); }
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    // What went to the output stream.
    std::string text() const {
        std::lock_guard<std::mutex> guard(state_->lock);
        return state_->text;
    }
    // The text so far, which is then forgotten.
    std::string take() {
        std::lock_guard<std::mutex> guard(state_->lock);
        std::string out;
        out.swap(state_->text);
        return out;
    }
    // The same two for the error stream.
    std::string errors() const {
        std::lock_guard<std::mutex> guard(state_->lock);
        return state_->errors;
    }
    std::string take_errors() {
        std::lock_guard<std::mutex> guard(state_->lock);
        std::string out;
        out.swap(state_->errors);
        return out;
    }

private:
    // Shared with the sink: a report already running on another thread (a
    // sound or worker thread) may still write after the capture has ended.
    struct State {
        std::mutex lock;
        std::string text;
        std::string errors;
    };
    std::shared_ptr<State> state_;
    OrvOs::ReportSink previous_;
};

// What was reported on the output stream while the work ran.
inline std::string reports_of(const std::function<void()>& work) {
    ReportCapture reports;
    work();
    return reports.take();
}

// Switches the debug reports on (the programs' "-verbose") while it lives.
class DebugReports {
public:
    DebugReports() : previous_(OrvOs::debug_reports()) { OrvOs::set_debug_reports(true); }
    ~DebugReports() { OrvOs::set_debug_reports(previous_); }
    DebugReports(const DebugReports&) = delete;
    DebugReports& operator=(const DebugReports&) = delete;

private:
    bool previous_;
};

// For death tests, which match standard error: from here on this process
// reports both streams there, unbuffered, so a line written just before the
// exit is seen.
inline void report_to_standard_error() {
    OrvOs::set_report_sink(
        [](OrvOs::Stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); });
}

}  // namespace OrvTestSupport
