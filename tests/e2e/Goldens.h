// A shot of the real Client against its golden picture in tests/e2e/golden/.
#pragma once

#include "DemoPictures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace E2e {

inline const std::filesystem::path kGoldens = std::filesystem::path(ORV_SOURCE_DIR) / "tests/e2e/golden";

// A mismatch (or a missing golden) leaves the shot, and a picture of the
// differences, in <failures>/ beside the test's output, to look at and copy
// over the golden.
inline void expect_golden(const std::string& name, const std::filesystem::path& shot, const char* failures) {
    OrvImage::Image taken, golden;
    ASSERT_TRUE(DemoTest::read_png(shot, &taken)) << "no shot " << shot;
    const std::filesystem::path folder = std::filesystem::current_path() / failures;
    const std::filesystem::path kept = folder / (name + ".png");
    const bool have_golden = DemoTest::read_png(kGoldens / (name + ".png"), &golden);
    const DemoTest::Comparison comparison = DemoTest::compare(taken, golden);
    if (have_golden && comparison.matches())
        return;
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(shot, kept, std::filesystem::copy_options::overwrite_existing);
    if (comparison.same_size)
        DemoTest::write_png(folder / (name + "-differences.png"), comparison.differences);
    ADD_FAILURE() << "the picture of " << name << " "
                  << (have_golden ? "does not match its golden: " + comparison.describe() : "has no golden")
                  << "; written to " << kept << " (the golden: " << (kGoldens / (name + ".png")) << ")";
}

}  // namespace E2e
