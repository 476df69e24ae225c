// The real Client in a real X window (Xvfb): what the window shows is what a
// -screenshot of the same frame holds, colour for colour, and the shot is
// opaque. The game fills the window with a sky colour and a dark band and
// leaves a strip undrawn; the window is read from the X server with
// ImageMagick's import while the game keeps drawing the same frame.
#include "ChildProcess.h"
#include "ProgramFolders.h"
#include "TestInstall.h"

#include "image/Image.h"

#include <gmock/gmock.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

using E2e::kProduction;
// The script draws on a plane 1920 units wide, so a unit is a third of a pixel here: the sky fills
// rows 0 to 179, the band 180 to 299, and 300 to 359 stay undrawn.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
// Goes into the script, the client's argument and the shot's file name, which must agree.
constexpr int kShotStep = 90;

// Draws the same frame every step; says so once the shot's step is past.
const char* const kWindowMain = R"lua(
Colours = {}
function Colours.on_render_overlay(self, fade)
    set_draw_align(0, 0)
    set_texture(nil)
    set_blend_color(0.45, 0.6, 0.85, 1)
    draw_rect(0, 0, 1920, 540, 0)
    set_blend_color(20 / 255, 26 / 255, 51 / 255, 1)
    draw_rect(0, 540, 1920, 360, 0)
end

function main(args)
    scene_push(scene_create("Colours", {}))
    local steps = 0
    on_engine_step = function()
        steps = steps + 1
        if steps == SHOT + 10 then print("game: drawn") end
    end
end
)lua";

// A file that can't be opened gives an empty vector, not an error.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

bool decode_file(const std::filesystem::path& file, OrvImage::Image* image) {
    const std::vector<std::uint8_t> bytes = read_bytes(file);
    return !bytes.empty() && OrvImage::decode(bytes.data(), bytes.size(), image);
}

// Rows are packed with four bytes a pixel: (320, 90) in a 640 wide image starts at byte (90 * 640
// + 320) * 4 = 231680. There is no bounds check, so callers compare the sizes first.
const std::uint8_t* pixel(const OrvImage::Image& image, int x, int y) {
    return &image.pixels[(std::size_t(y) * image.width + std::size_t(x)) * 4];
}

bool on_path(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(WindowColours, TheWindowShowsWhatTheScreenshotHolds) {
    ASSERT_TRUE(on_path("Xvfb")) << "Xvfb is not installed (scripts/setup installs it)";
    ASSERT_TRUE(on_path("import")) << "ImageMagick's import is not installed (scripts/setup installs it)";
    E2e::ProgramFolders folders{"orv-window-colours"};
    const std::filesystem::path& root = folders.root;
    ASSERT_FALSE(root.empty());
    const std::filesystem::path install = E2e::make_install(root, {.shaders = E2e::Shaders::all});
    std::string main = kWindowMain;
    // The script's only SHOT becomes 90, so its line is printed at step 100.
    main.replace(main.find("SHOT"), 4, std::to_string(kShotStep));
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before the client starts.
    std::ofstream(install / "game" / "main.lua") << main;
    std::filesystem::create_directories(root / "xdg" / "Tasmorin");
    std::ofstream(root / "xdg" / "Tasmorin" / "local_user.settings.lua")
        << "return {settings = {window = {mode = 'windowed', width = " << kWidth << ", height = " << kHeight << "}}}\n";

    // A screen the window's size: wherever the window is placed, it covers it.
    const std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
    // With -displayfd 1 the server picks a free display itself and writes its number to standard
    // output once it accepts connections; no fixed number can clash and no sleep is needed.
    E2e::ChildProcess xvfb("/usr/bin/env", {"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"},
                           folders.environment(), root.string());
    const std::string number = xvfb.wait_for_match(std::regex("([0-9]+)"), E2e::kRunWait);
    ASSERT_FALSE(number.empty()) << xvfb.transcript();
    const std::string display = ":" + number;

    std::vector<std::string> env;
    // Drops an inherited video driver entry, so that the x11 one added below is the only one.
    for (const std::string& entry : folders.environment())
        if (entry.rfind("SDL_VIDEODRIVER=", 0) != 0)
            env.push_back(entry);
    env.push_back("SDL_VIDEODRIVER=x11");
    env.push_back("DISPLAY=" + display);
    const std::string prefix = (root / "shot").string();
    E2e::ChildProcess client(kProduction + "/Client",
                             {"-screenshot=" + prefix, "-screenshot_steps=" + std::to_string(kShotStep)}, env,
                             install.string());
    ASSERT_TRUE(client.started());
    // The line comes ten steps after the shot's step. The frame never changes, so a later capture
    // can still be compared with the shot.
    ASSERT_TRUE(client.wait_for("game: drawn", E2e::kRunWait)) << client.transcript();

    const std::filesystem::path window_file = root / "window.png";
    // PNG32 forces 8-bit RGBA, whatever colours the screen holds. The root window is the whole
    // screen, which the client's window covers.
    const std::string capture =
        "import -display " + display + " -window root PNG32:'" + window_file.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(capture.c_str()), 0) << capture;
    // The client must live until the capture is done. Its exit is awaited before the shot is read,
    // so the file is no longer being written.
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(E2e::kStopWait), 0) << client.transcript();

    OrvImage::Image shot;
    ASSERT_TRUE(decode_file(prefix + "-" + std::to_string(kShotStep) + ".png", &shot)) << client.transcript();
    OrvImage::Image window;
    ASSERT_TRUE(decode_file(window_file, &window));
    // These must stop the test on a mismatch: the fixed places below are read by pixel() without a
    // check.
    ASSERT_EQ(shot.width, std::uint32_t(kWidth));
    ASSERT_EQ(shot.height, std::uint32_t(kHeight));
    ASSERT_EQ(window.width, shot.width);
    ASSERT_EQ(window.height, shot.height);

    struct Place {
        const char* what;
        int x, y;
        int r, g, b;  // what the game wrote; -1: not checked (nothing drawn there)
    };
    // The colours are the script's fractions times 255: 0.45, 0.6 and 0.85 give 114.75, 153 and
    // 216.75, rounded to 115, 153 and 217. Row 350 is 1050 in script units, below the band's end
    // at 900.
    const Place places[] = {
        {"the sky colour", 320, 90, 115, 153, 217},
        {"the dark band", 320, 240, 20, 26, 51},
        {"the undrawn strip", 320, 350, -1, -1, -1},
    };
    for (const Place& p : places) {
        const std::uint8_t* s = pixel(shot, p.x, p.y);
        const std::uint8_t* w = pixel(window, p.x, p.y);
        if (p.r >= 0) {
            EXPECT_NEAR(s[0], p.r, 2) << p.what << " in the screenshot";
            EXPECT_NEAR(s[1], p.g, 2) << p.what << " in the screenshot";
            EXPECT_NEAR(s[2], p.b, 2) << p.what << " in the screenshot";
        }
        // The undrawn strip is compared too, though its colour is not fixed. The tolerance of 2
        // leaves room for rounding.
        EXPECT_NEAR(w[0], s[0], 2) << p.what << ": window against screenshot";
        EXPECT_NEAR(w[1], s[1], 2) << p.what << ": window against screenshot";
        EXPECT_NEAR(w[2], s[2], 2) << p.what << ": window against screenshot";
        EXPECT_EQ(int(s[3]), 255) << p.what << ": the screenshot is opaque";
    }
}

}  // namespace
