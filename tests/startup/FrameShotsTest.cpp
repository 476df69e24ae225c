// The screenshot options: refusals of the command line, one reported line
// each, and a shot written, read back or refused after its frame.
#include "FrameShots.h"
#include "NullRenderer.h"
#include "ReportCapture.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Answers the read-back with a grey frame, or refuses it.
class ReadBackRenderer : public OrvTestSupport::NullRenderer {
public:
    // Succeeds only when size is exactly four bytes per pixel: with the 4 by 2 frame from SetUp()
    // that is 32. On refusal the pixels are left untouched.
    bool read_back_buffer(void* pixels, int size) override {
        if (!answers || size != width * height * 4)
            return false;
        std::fill_n(static_cast<unsigned char*>(pixels), size, 128);
        return true;
    }
    // Public so a test can switch it between two frames of the same renderer.
    bool answers = true;
};

class FrameShotsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no case runs without its folder;
        // TearDown() still runs.
        folder = OrvTestSupport::TempFolder("orv-frameshots-");
        ASSERT_TRUE(folder.made());
        root = folder.path();
        renderer.width = 4;
        renderer.height = 2;
    }
    void TearDown() override { folder.remove(); }

    OrvTestSupport::TempFolder folder;
    std::filesystem::path root;
    ReadBackRenderer renderer;
};

TEST_F(FrameShotsTest, ARefusedCommandLineIsOneReportedLineAndNoShots) {
    // Hides the fixture's folder member. Nothing creates "none", so a shot path below it has no
    // folder to go to.
    const std::string folder = (root / "none").string();
    struct Case {
        std::vector<std::string> arguments;
        std::string line;  // "" for none
    };
    // An empty list item and a negative number each refuse the whole step list, quoted as it was
    // given. An empty path is reported with "." as its folder.
    const Case cases[] = {
        {{"/opt/Client"}, ""},
        {{"-screenshot=" + (root / "a").string()}, "screenshot: -screenshot_steps missing, no screenshots\n"},
        {{"-screenshot_steps=1"}, "screenshot: -screenshot missing, no screenshots\n"},
        {{"-screenshot=" + (root / "a").string(), "-screenshot_steps=1,,2"},
         "screenshot: steps refused: \"1,,2\", no screenshots\n"},
        {{"-screenshot=" + (root / "a").string(), "-screenshot_steps=-1"},
         "screenshot: steps refused: \"-1\", no screenshots\n"},
        {{"-screenshot=" + folder + "/a", "-screenshot_steps=1"},
         "screenshot: no folder \"" + folder + "\" for \"" + folder + "/a\", no screenshots\n"},
        {{"-screenshot=", "-screenshot_steps=1"}, "screenshot: no folder \".\" for \"\", no screenshots\n"},
    };
    // Fresh shots and a fresh capture for each case, so no state or report carries over to the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        FrameShots shots;
        OrvTestSupport::ReportCapture reports;
        shots.read(c.arguments);
        EXPECT_EQ(reports.take(), c.line);
        EXPECT_FALSE(shots.enabled());
        // Step 1 is listed in several of the cases, so this shows that a refusal also drops steps
        // that were readable.
        EXPECT_FALSE(shots.is_pending(1));
    }
}

TEST_F(FrameShotsTest, AListedStepIsWrittenAndNamedOnTheRunnersStream) {
    FrameShots shots;
    OrvTestSupport::ReportCapture reports;
    shots.read({"-screenshot=" + (root / "shot").string(), "-screenshot_steps=2,5"});
    ASSERT_TRUE(shots.enabled());
    std::ostringstream out;
    // Step 1 is not listed, so this call must add nothing: the stream is later compared with the
    // single line for step 2.
    shots.after_frame(1, renderer, out);
    shots.after_frame(2, renderer, out);
    const std::string file = (root / "shot-2.png").string();
    EXPECT_EQ(out.str(), "screenshot: " + file + "\n");
    EXPECT_GT(std::filesystem::file_size(file), 0u);
    // Frame 5 has not come yet, so its step must still be waiting after step 2 was taken.
    EXPECT_TRUE(shots.is_pending(5));
    EXPECT_EQ(reports.text(), "");
}

TEST_F(FrameShotsTest, AShotNotTakenIsReportedAndTheNextStillComes) {
    FrameShots shots;
    OrvTestSupport::ReportCapture reports;
    shots.read({"-screenshot=" + (root / "sub" / "shot").string(), "-screenshot_steps=1,2,3"});
    EXPECT_EQ(reports.take(), "screenshot: no folder \"" + (root / "sub").string() + "\" for \"" +
                                  (root / "sub" / "shot").string() + "\", no screenshots\n");

    std::filesystem::create_directory(root / "sub");
    // The same object reads the same options again: an earlier refusal must not keep it from being
    // enabled once the folder exists.
    shots.read({"-screenshot=" + (root / "sub" / "shot").string(), "-screenshot_steps=1,2,3"});
    ASSERT_TRUE(shots.enabled());
    std::ostringstream out;
    // The first failure is the read-back: the folder is there, but the renderer refuses to give
    // its pixels.
    renderer.answers = false;
    shots.after_frame(1, renderer, out);
    EXPECT_EQ(reports.take(),
              "screenshot: the frame could not be read for " + (root / "sub" / "shot-1.png").string() + "\n");
    renderer.answers = true;
    // This remove() deletes a directory only when it is empty, which holds because step 1 left no
    // file. The read-back now works, so the writing is what fails.
    std::filesystem::remove(root / "sub");
    shots.after_frame(2, renderer, out);
    EXPECT_EQ(reports.take(), "screenshot: cannot write " + (root / "sub" / "shot-2.png").string() + "\n");
    std::filesystem::create_directory(root / "sub");
    shots.after_frame(3, renderer, out);
    // Only the shot that was written is named on the stream; the two failures went to the reports
    // alone.
    EXPECT_EQ(out.str(), "screenshot: " + (root / "sub" / "shot-3.png").string() + "\n");
    EXPECT_EQ(reports.text(), "");
}

}  // namespace
