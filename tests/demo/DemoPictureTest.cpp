// The demo's pictures: the real Client from Production/ on SDL's offscreen
// driver in a 640 x 360 window (its user settings in the temporary HOME)
// writes the frames after the goldens' steps, and each shot is compared with
// its golden. A shot that does not match is written next to the test's
// output (demo_picture_failures/) with an image of its differences.
#include "DemoPictures.h"
#include "DemoRun.h"
#include "ProgramFolders.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

using ::testing::Contains;
using DemoTest::DemoRun;

const std::string kProduction = ORV_PRODUCTION_DIR;
const std::string kInput = "-demo_input=start,pause,resume";

bool is_final_line(const std::string& line) {
    static const std::regex pattern("^[0-9]+ passed, [0-9]+ failed$");
    return std::regex_match(line, pattern);
}

class DemoPicture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.empty());
        steps = DemoTest::golden_steps();
        ASSERT_FALSE(steps.empty()) << "no goldens in " << DemoTest::kGoldenFolder;
        std::filesystem::create_directories(root / "xdg" / "Tasmorin");
        std::ofstream(root / "xdg" / "Tasmorin" / "local_user.settings.lua")
            << "return {settings = {window = {mode = 'windowed', width = 640, height = 360}}}\n";
        std::filesystem::create_directories(shots());
    }
    std::filesystem::path shots() const { return root / "shots"; }

    // The client plays the demo to its end, writing the shots.
    std::unique_ptr<DemoRun> play(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {kInput, "-screenshot=" + (shots() / "demo").string(),
                                              "-screenshot_steps=" + DemoTest::joined(steps)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        auto run = std::make_unique<DemoRun>(kProduction + "/Client", arguments, folders.environment(), kProduction);
        EXPECT_TRUE(run->started());
        return run;
    }

    // Every shot against its golden; a mismatch leaves the shot and its
    // differences beside the test's output.
    void expect_matching_shots(const DemoRun& run) {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (int step : steps) {
            SCOPED_TRACE("step " + std::to_string(step));
            const std::filesystem::path shot = shots() / ("demo-" + std::to_string(step) + ".png");
            EXPECT_THAT(run.lines, Contains("screenshot: " + shot.string()));
            OrvImage::Image taken, golden;
            ASSERT_TRUE(DemoTest::read_png(shot, &taken)) << "no shot " << shot << "\n" << run.transcript();
            ASSERT_TRUE(DemoTest::read_png(DemoTest::kGoldenFolder / shot.filename(), &golden));
            EXPECT_EQ(taken.width, 640u);
            EXPECT_EQ(taken.height, 360u);
            const DemoTest::Comparison comparison = DemoTest::compare(taken, golden);
            if (comparison.matches())
                continue;
            const std::filesystem::path failures = std::filesystem::current_path() / "demo_picture_failures";
            std::filesystem::create_directories(failures);
            const std::string stem = test + "-demo-" + std::to_string(step);
            std::filesystem::copy_file(shot, failures / (stem + ".png"),
                                       std::filesystem::copy_options::overwrite_existing);
            if (comparison.same_size)
                DemoTest::write_png(failures / (stem + "-differences.png"), comparison.differences);
            ADD_FAILURE() << "shot of step " << step << " does not match its golden: " << comparison.describe()
                          << "; written to " << (failures / (stem + ".png"));
        }
    }

    E2e::ProgramFolders folders{"orv-demo-picture"};
    const std::filesystem::path& root = folders.root;
    std::vector<int> steps;
};

TEST_F(DemoPicture, EveryShotMatchesItsGolden) {
    auto run = play();
    EXPECT_EQ(run->wait(E2e::kRunWait), 0) << run->transcript();
    std::string final_line;
    for (const std::string& line : run->lines)
        if (is_final_line(line))
            final_line = line;
    EXPECT_THAT(final_line, ::testing::EndsWith(" passed, 0 failed")) << run->transcript();
    expect_matching_shots(*run);
}

// The prefix is the user's own; a folder that does not exist is refused with
// one line, and the demo plays on to its end without shots.
TEST_F(DemoPicture, APrefixInAMissingFolderIsRefusedAndTheRunGoesOn) {
    const std::filesystem::path prefix = root / "nowhere" / "demo";
    auto run = std::make_unique<DemoRun>(
        kProduction + "/Client",
        std::vector<std::string>{kInput, "-screenshot=" + prefix.string(), "-screenshot_steps=" + DemoTest::joined(steps)},
        folders.environment(), kProduction);
    ASSERT_TRUE(run->started());
    EXPECT_EQ(run->wait(E2e::kRunWait), 0) << run->transcript();
    int refusals = 0;
    for (const std::string& line : run->lines) {
        EXPECT_NE(line.rfind("screenshot: /", 0), 0u) << line;
        if (line.rfind("screenshot: no folder \"" + prefix.parent_path().string() + "\"", 0) == 0)
            ++refusals;
    }
    EXPECT_EQ(refusals, 1) << run->transcript();
    EXPECT_FALSE(std::filesystem::exists(root / "nowhere"));
    bool ended = false;
    for (const std::string& line : run->lines)
        ended = ended || (is_final_line(line) && line.find(" passed, 0 failed") != std::string::npos);
    EXPECT_TRUE(ended) << run->transcript();
}

}  // namespace
