/*
 * Turns the two options into a file prefix and an ordered set of steps, then compares the smallest
 * step left with the current one after each drawn frame. On a match the back buffer is read, made
 * opaque, encoded as PNG and written. Until read has accepted both options the set is empty and
 * after_frame returns at once. A step leaves the set before its picture is tried, so a failed shot
 * is reported once and not retried.
 */
#include "FrameShots.h"

#include "OrvRenderer/RendererConnector.h"
#include "image/Image.h"
#include "os/Report.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

constexpr const char* kPrefixOption = "-screenshot=";
constexpr const char* kStepsOption = "-screenshot_steps=";

bool starts_with(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

// "12,60,300": whole numbers from 0 up, comma-separated; false for anything else.
bool parse_steps(const std::string& text, std::set<int>& steps) {
    if (text.empty())
        return false;
    std::size_t at = 0;
    // The test includes at == size so that a trailing comma is seen: "12," leaves an empty last
    // item and is refused.
    while (at <= text.size()) {
        std::size_t comma = text.find(',', at);
        const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos)
            return false;
        // strtol reports overflow through errno but never clears it, so an older error would
        // refuse a good number.
        errno = 0;
        const long value = std::strtol(item.c_str(), nullptr, 10);
        if (errno != 0 || value > INT_MAX)
            return false;
        // The set sorts and drops duplicates: "60,12,60" becomes 12, 60, the order after_frame
        // relies on.
        steps.insert(static_cast<int>(value));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return true;
}

}  // namespace

// When an option is repeated, the last one counts. The members are assigned only after all checks,
// so a refusal leaves them as they were.
void FrameShots::read(const std::vector<std::string>& arguments) {
    std::string given_prefix;
    std::string given_steps;
    bool has_prefix = false;
    bool has_steps = false;
    for (const std::string& argument : arguments) {
        if (starts_with(argument, kPrefixOption)) {
            given_prefix = argument.substr(std::string(kPrefixOption).size());
            has_prefix = true;
        } else if (starts_with(argument, kStepsOption)) {
            given_steps = argument.substr(std::string(kStepsOption).size());
            has_steps = true;
        }
    }
    if (!has_prefix && !has_steps)
        return;
    if (!has_prefix || !has_steps) {
        OrvOs::report(std::string("screenshot: ") + (has_prefix ? "-screenshot_steps" : "-screenshot") +
                      " missing, no screenshots\n");
        return;
    }
    std::set<int> listed;
    if (!parse_steps(given_steps, listed)) {
        OrvOs::report("screenshot: steps refused: \"" + given_steps + "\", no screenshots\n");
        return;
    }
    const std::filesystem::path path(given_prefix);
    // "out/shot" is checked against "out", a bare "shot" against "."; "out/" has no file name and
    // is refused. The error_code overload keeps a failing lookup from throwing.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::error_code error;
    if (given_prefix.empty() || !path.has_filename() || !std::filesystem::is_directory(folder, error)) {
        OrvOs::report("screenshot: no folder \"" + folder.string() + "\" for \"" + given_prefix +
                      "\", no screenshots\n");
        return;
    }
    prefix = given_prefix;
    steps = std::move(listed);
    enabled_flag = true;
}

void FrameShots::after_frame(int step, OrvRenderer::RendererConnector& renderer, std::ostream& out) {
    // With 12 and 60 listed, step 13 drops 12 and leaves 60 waiting.
    while (!steps.empty() && *steps.begin() < step)
        steps.erase(steps.begin());
    if (steps.empty() || *steps.begin() != step)
        return;
    steps.erase(steps.begin());
    const std::string file = file_for(step);
    const int width = renderer.get_width();
    const int height = renderer.get_height();
    OrvImage::Image image;
    if (width > 0 && height > 0) {
        image.width = static_cast<std::uint32_t>(width);
        image.height = static_cast<std::uint32_t>(height);
        image.pixels.resize(std::size_t(width) * height * 4);
    }
    // A window without area leaves the pixels empty and ends up in the same report as a failed
    // read.
    if (image.pixels.empty() ||
        !renderer.read_back_buffer(image.pixels.data(), static_cast<int>(image.pixels.size()))) {
        OrvOs::report("screenshot: the frame could not be read for " + file + "\n");
        return;
    }
    // The window shows no alpha: neither does its picture (undrawn pixels
    // would be transparent).
    for (std::size_t at = 3; at < image.pixels.size(); at += 4)
        image.pixels[at] = 255;
    const std::vector<std::uint8_t> bytes = OrvImage::write_png(image);
    std::ofstream file_out(file, std::ios::binary | std::ios::trunc);
    file_out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the stream, so a late write error shows in the test below.
    file_out.close();
    if (bytes.empty() || !file_out) {
        OrvOs::report("screenshot: cannot write " + file + "\n");
        return;
    }
    out << "screenshot: " << file << std::endl;
}
