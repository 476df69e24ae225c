// Collects what the engine reports (OrvOs::report) while it lives, instead of
// standard output; the sink it replaced comes back at the end.
#pragma once

#include "os/Report.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace OrvTestSupport {

class ReportCapture {
public:
    ReportCapture()
        : state_(std::make_shared<State>()), previous_(OrvOs::set_report_sink([state = state_](std::string_view text) {
              std::lock_guard<std::mutex> guard(state->lock);
              state->text.append(text);
          })) {}
    ~ReportCapture() { OrvOs::set_report_sink(std::move(previous_)); }
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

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

private:
    // Shared with the sink: a report already running on another thread (a
    // sound or worker thread) may still write after the capture has ended.
    struct State {
        std::mutex lock;
        std::string text;
    };
    std::shared_ptr<State> state_;
    OrvOs::ReportSink previous_;
};

}  // namespace OrvTestSupport
