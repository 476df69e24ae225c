// The demo's pictures: the real Client from Production/ on SDL's offscreen
// driver in a 640 x 360 window (its user settings in the temporary HOME)
// writes the frames after the goldens' steps, and each shot is compared with
// its golden. A shot that does not match is written next to the test's
// output (demo_picture_failures/) with an image of its differences.
#include "DemoPictures.h"
#include "DemoRun.h"
#include "ProgramFolders.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

namespace {

using DemoTest::DemoRun;
using DemoTest::is_final_line;
using DemoTest::resident_kib;
using ::testing::Contains;

using E2e::kProduction;
const std::string kDemoInput = "-demo_input=start,pause,resume";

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
    std::unique_ptr<DemoRun> play(std::vector<std::string> extra = {}, bool without_quarantine = false) {
        std::vector<std::string> arguments = {kDemoInput, "-screenshot=" + (shots() / "demo").string(),
                                              "-screenshot_steps=" + DemoTest::joined(steps)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        std::vector<std::string> environment = folders.environment();
        // Under AddressSanitizer freed blocks wait in a quarantine, which
        // would read as growth where memory is measured.
        if (without_quarantine)
            for (std::string& entry : environment)
                if (entry.rfind("ASAN_OPTIONS=", 0) == 0)
                    entry += ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
        auto run = std::make_unique<DemoRun>(kProduction + "/Client", arguments, environment, kProduction);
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
            EXPECT_THAT(run.lines(), Contains("screenshot: " + shot.string()));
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
    for (const std::string& line : run->lines())
        if (is_final_line(line))
            final_line = line;
    EXPECT_THAT(final_line, ::testing::EndsWith(" passed, 0 failed")) << run->transcript();
    expect_matching_shots(*run);
}

// The prefix is the user's own; a folder that does not exist is refused with
// one line, and the demo plays on to its end without shots (its frames, which
// it checks, drawn on request since no shot reads them).
TEST_F(DemoPicture, APrefixInAMissingFolderIsRefusedAndTheRunGoesOn) {
    const std::filesystem::path prefix = root / "nowhere" / "demo";
    auto run = std::make_unique<DemoRun>(
        kProduction + "/Client",
        std::vector<std::string>{kDemoInput, "-screenshot=" + prefix.string(),
                                 "-screenshot_steps=" + DemoTest::joined(steps), "-draw_unseen"},
        folders.environment(), kProduction);
    ASSERT_TRUE(run->started());
    EXPECT_EQ(run->wait(E2e::kRunWait), 0) << run->transcript();
    int refusals = 0;
    for (const std::string& line : run->lines()) {
        EXPECT_NE(line.rfind("screenshot: /", 0), 0u) << line;
        if (line.rfind("screenshot: no folder \"" + prefix.parent_path().string() + "\"", 0) == 0)
            ++refusals;
    }
    EXPECT_EQ(refusals, 1) << run->transcript();
    EXPECT_FALSE(std::filesystem::exists(root / "nowhere"));
    bool ended = false;
    for (const std::string& line : run->lines())
        ended = ended || (is_final_line(line) && line.find(" passed, 0 failed") != std::string::npos);
    EXPECT_TRUE(ended) << run->transcript();
}

// Keys that cannot be loaded: a texture draws the default white (the menu's
// panel), a model nothing and a font no text; the demo still ends with every
// check passed.
TEST_F(DemoPicture, KeysThatCannotBeLoadedDrawWhiteNoModelNoTextAndTheDemoEnds) {
    auto run = play({"-demo_missing"});
    EXPECT_EQ(run->wait(E2e::kRunWait), 0) << run->transcript();
    EXPECT_THAT(run->lines(), Contains("demo: ok a missing font measures and draws no text")) << run->transcript();
    EXPECT_THAT(run->lines(), Contains("47 passed, 0 failed")) << run->transcript();
    OrvImage::Image menu;
    ASSERT_TRUE(DemoTest::read_png(shots() / ("demo-" + std::to_string(steps.front()) + ".png"), &menu));
    ASSERT_EQ(menu.width, 640u);
    // Inside the panel, right of the icons: white instead of the panel's dark blue.
    const std::uint8_t* p = &menu.pixels[(std::size_t(300) * menu.width + 600) * 4];
    EXPECT_GE(p[0], 230);
    EXPECT_GE(p[1], 230);
    EXPECT_GE(p[2], 230);
}

// Twenty window sizes between two shots, the last back to 640 x 360: every
// size is drawn (its targets made, the earlier ones freed), resident memory
// does not grow from the first round of sizes to the last, and the shots
// after it still match their goldens.
TEST_F(DemoPicture, TwentyResizesBetweenTwoShotsKeepMemoryAndTheNextShotsMatch) {
    auto run = play({"-demo_resize"}, true);
    std::map<int, long> resident;
    ASSERT_TRUE(run->read_until(
        [&](const std::string& line) {
            int count = 0;
            if (std::sscanf(line.c_str(), "demo: resized %d to", &count) == 1)
                resident[count] = resident_kib(run->pid());
            return is_final_line(line);
        },
        E2e::kRunWait))
        << run->transcript();
    EXPECT_EQ(run->wait(E2e::kRunWait), 0) << run->transcript();
    EXPECT_THAT(run->lines(), Contains("demo: ok window back at 640 x 360")) << run->transcript();
    EXPECT_THAT(run->lines(), Contains("48 passed, 0 failed")) << run->transcript();
    ASSERT_EQ(resident.size(), 20u) << run->transcript();
    std::printf("client resident memory after resizes 4, 8, 12, 16 and 20: %ld %ld %ld %ld %ld KiB\n", resident[4],
                resident[8], resident[12], resident[16], resident[20]);
    // After the first two rounds every size has been made twice. Kept target
    // sets would add one set a resize (a 1280 x 720 set alone is tens of MB,
    // eight resizes hundreds); the allocators' and the driver's own jitter
    // under a loaded machine stays well under the bound.
    EXPECT_LE(resident[16], resident[8] + 128 * 1024);
    EXPECT_LE(resident[20], resident[8] + 128 * 1024);
    expect_matching_shots(*run);
}

}  // namespace
