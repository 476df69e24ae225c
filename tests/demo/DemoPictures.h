// The demo's pictures against their goldens (tests/demo/golden/demo-<step>.png,
// one a shot, its step in its name). A shot matches when both pictures have
// the same size, at most 0.5 % of the pixels differ by more than 24 in any
// channel and the mean absolute difference over all channels is at most 2.0.
#pragma once

#include "image/Image.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace DemoTest {

inline const std::filesystem::path kGoldenFolder = std::filesystem::path(ORV_SOURCE_DIR) / "tests/demo/golden";

// The goldens' steps, in increasing order.
inline std::vector<int> golden_steps() {
    // The sort is numeric because a directory lists its files in no set order and by name
    // demo-40.png would come before demo-5.png. Callers rely on this: the front step is the
    // earliest shot.
    std::vector<int> steps;
    static const std::regex name("^demo-([0-9]+)\\.png$");
    // With the error code a missing folder gives an empty list instead of an exception, which the
    // picture tests then report as having no goldens.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(kGoldenFolder, error)) {
        std::smatch found;
        const std::string file = entry.path().filename().string();
        if (std::regex_match(file, found, name))
            steps.push_back(std::atoi(found[1].str().c_str()));
    }
    std::sort(steps.begin(), steps.end());
    return steps;
}

// Steps 5 and 40 give "5,40"; the comma depends on text already written, so an empty list gives an
// empty string.
inline std::string joined(const std::vector<int>& steps) {
    std::string text;
    for (int step : steps)
        text += (text.empty() ? "" : ",") + std::to_string(step);
    return text;
}

// A missing or empty file returns false before the decoder is called.
inline bool read_png(const std::filesystem::path& path, OrvImage::Image* image) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    return !bytes.empty() && OrvImage::decode(bytes.data(), bytes.size(), image);
}

inline bool write_png(const std::filesystem::path& path, const OrvImage::Image& image) {
    const std::vector<std::uint8_t> bytes = OrvImage::write_png(image);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return !bytes.empty() && static_cast<bool>(out);
}

// The defaults describe a total mismatch, so a comparison that stops early can't pass by accident.
struct Comparison {
    bool same_size = false;
    double differing_share = 1.0;  // of the pixels, 0..1
    double mean_difference = 255.0;
    // Stays empty when the sizes differ, so check same_size before writing it out.
    OrvImage::Image differences;  // per channel |a - b| x 4, opaque

    // Both bounds are inclusive: at 640 x 360 (230400 pixels) 1152 differing pixels pass and 1153
    // fail. The mean catches a faint shift of the whole picture, such as 3 in every channel, that
    // no single pixel would show.
    bool matches() const { return same_size && differing_share <= 0.005 && mean_difference <= 2.0; }
    std::string describe() const {
        if (!same_size)
            return "sizes differ";
        return std::to_string(differing_share * 100.0) + " % of the pixels differ by more than 24, mean difference " +
               std::to_string(mean_difference);
    }
};

inline Comparison compare(const OrvImage::Image& shot, const OrvImage::Image& golden) {
    Comparison result;
    // Refusing empty pictures here also keeps the divisions below from dividing by zero.
    result.same_size = shot.width == golden.width && shot.height == golden.height &&
                       shot.pixels.size() == golden.pixels.size() && !shot.pixels.empty();
    if (!result.same_size)
        return result;
    const std::size_t pixels = std::size_t(shot.width) * shot.height;
    std::size_t differing = 0;
    double total = 0;
    result.differences.width = shot.width;
    result.differences.height = shot.height;
    result.differences.pixels.resize(pixels * 4);
    for (std::size_t p = 0; p < pixels; ++p) {
        int largest = 0;
        for (int c = 0; c < 4; ++c) {
            const int d = std::abs(int(shot.pixels[p * 4 + c]) - int(golden.pixels[p * 4 + c]));
            largest = std::max(largest, d);
            total += d;
            // Alpha counts towards both measures but isn't drawn. Differences of 64 and more
            // saturate at 255, while 10 shows as 40.
            if (c < 3)
                result.differences.pixels[p * 4 + c] = static_cast<std::uint8_t>(std::min(255, d * 4));
        }
        result.differences.pixels[p * 4 + 3] = 255;
        // A pixel counts once however many channels differ; exactly 24 is still tolerated.
        if (largest > 24)
            ++differing;
    }
    result.differing_share = double(differing) / double(pixels);
    result.mean_difference = total / double(pixels * 4);
    return result;
}

}  // namespace DemoTest
