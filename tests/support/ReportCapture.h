// Collects what the engine reports (OrvOs::report) while it lives, instead of
// standard output; the sink it replaced comes back at the end.
#pragma once

#include "os/Report.h"

#include <mutex>
#include <string>
#include <string_view>

namespace OrvTestSupport {

class ReportCapture {
public:
    ReportCapture()
        : previous_(OrvOs::set_report_sink([this](std::string_view text) {
              std::lock_guard<std::mutex> guard(lock_);
              text_.append(text);
          })) {}
    ~ReportCapture() { OrvOs::set_report_sink(std::move(previous_)); }
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    std::string text() const {
        std::lock_guard<std::mutex> guard(lock_);
        return text_;
    }
    // The text so far, which is then forgotten.
    std::string take() {
        std::lock_guard<std::mutex> guard(lock_);
        std::string out;
        out.swap(text_);
        return out;
    }

private:
    mutable std::mutex lock_;
    std::string text_;
    OrvOs::ReportSink previous_;
};

}  // namespace OrvTestSupport
