// The canvas state a script sets is the state its shapes are drawn with, in
// the real Client: a game draws one overlay of cases, each in its own box,
// and a shot of it (SDL's offscreen driver, a 640 x 360 window, a third of
// the virtual screen) is read back pixel by pixel. The texture is a PNG
// made by ImageMagick, the font DejaVu Sans in a package packed by the
// engine's packer. The game waits for the font to be Ready and names the
// shot taken well after it.
#include "ChildProcess.h"
#include "ProgramFolders.h"
#include "TestInstall.h"

#include "image/Image.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using E2e::kProduction;

// The steps after which shots may be taken; the game quits after the one it names.
const char* const kShotSteps = "30,60,90,120,180,240,360,480,720,960,1440,1920,2880";

// SetUp swaps {SHOTS} for the step list, so the game picks from the same numbers the Client gets
// in -screenshot_steps. Boxes are in 1920 x 1080 canvas units, three to a shot pixel: moving one
// means moving its sample points in the test's table. Once the font has a width, the script names
// the first step at least 20 ahead: measured at step 15, it passes over 30, names 60 and quits at
// step 63.
const char* const kCanvasMain = R"lua(
local kShots = {SHOTS}
local kBlue = "gfx/blue.png"
local kFont = "DejaVuSans.ttf"
local shot = nil

Canvas = {}
function Canvas.on_render_overlay(self, fade)
    set_draw_align(0, 0)
    set_texture(nil)
    set_blend_color(0.2, 0.2, 0.2, 1)
    draw_rect(0, 0, 1920, 1080, 0)
    -- The texture itself, so the picture shows it was loaded.
    set_blend_color(1, 1, 1, 1)
    set_texture(kBlue)
    draw_rect(0, 0, 150, 150, 0)

    -- Untextured red after a pop.
    set_texture(nil)
    set_blend_color(1, 0, 0, 1)
    push()
    pop()
    draw_rect(300, 0, 300, 300, 0)
    -- Untextured red after a texture alpha.
    set_texture(kBlue)
    set_texture(nil)
    set_texture_alpha(1)
    draw_rect(600, 0, 300, 300, 0)
    -- Untextured red right after text.
    set_text_font(kFont)
    draw_text("Hello", 1400, 900)
    draw_rect(900, 0, 300, 300, 0)

    -- Green clipped to the left half of its box, the scissor then switched off.
    set_blend_color(0, 1, 0, 1)
    set_scissor_rect(0, 400, 300, 300)
    draw_rect(0, 400, 600, 300, 0)
    set_scissor_rect(0, 0, 0, 0)
    -- The same, the scissor ended by a pop.
    push()
    set_scissor_rect(600, 400, 300, 300)
    draw_rect(600, 400, 600, 300, 0)
    pop()

    -- A tile far smaller than a pixel, repeated over a box.
    set_blend_color(1, 1, 1, 1)
    set_texture(kBlue)
    draw_tile_repeat(1200, 400, 600, 300, 0, 0, 1, 1, 1e-9)
    set_texture(nil)
end

function main(args)
    load_texture(kBlue, {})
    scene_push(scene_create("Canvas", {}))
    local steps = 0
    on_engine_step = function()
        steps = steps + 1
        if shot == nil then
            set_text_font(kFont)
            local w = measure_text("Hello")
            if w > 0 then
                -- Well after the font is Ready: the texture has had time too.
                for _, s in ipairs(kShots) do
                    if shot == nil and s >= steps + 20 then shot = s end
                end
                print("game: shot " .. tostring(shot))
                if shot == nil then quit_to_desktop() end
            elseif steps > kShots[#kShots] then
                print("game: no font")
                quit_to_desktop()
            end
        elseif steps > shot + 2 then
            quit_to_desktop()
        end
    end
end
)lua";

class CanvasPictures : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the body can rely on the install,
    // the font package and the script being there.
    void SetUp() override {
        // With an empty root the paths below would be relative and land in the test's own working
        // directory.
        ASSERT_FALSE(root.empty());
        // The one game package carries the engine's shaders (a device loads some at once).
        install =
            E2e::make_install(root, {.load_order = "'game', 'fonts.orvum.package'", .shaders = E2e::Shaders::all});
        const std::filesystem::path game = install / "game";
        const std::filesystem::path fonts = root / "fonts";
        std::filesystem::create_directories(game / "gfx");
        std::filesystem::create_directories(fonts);
        std::filesystem::create_directories(root / "shots");
        std::filesystem::create_directories(root / "xdg" / "Tasmorin");
        // The window size is part of the test: the sample points are pixels of a 640 x 360 shot.
        std::ofstream(root / "xdg" / "Tasmorin" / "local_user.settings.lua")
            << "return {settings = {window = {mode = 'windowed', width = 640, height = 360}}}\n";
        // Pure blue has no red or green in it, so a texture left bound by mistake shows up in the
        // shapes that must be plain red or green.
        const std::string convert =
            "convert -size 64x64 xc:'#0000FF' PNG32:'" + (game / "gfx" / "blue.png").string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(convert.c_str()), 0);
        std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", fonts / "DejaVuSans.ttf");
        // The package's file name must stay the one given in load_order above, or the game would
        // not find the font.
        E2e::ChildProcess pack(kProduction + "/orvpack",
                               {"--quiet", "--all", fonts.string(), (install / "fonts.orvum.package").string()},
                               folders.environment(), root.string());
        ASSERT_EQ(pack.wait(E2e::kRunWait), 0) << pack.transcript();
        std::string main = kCanvasMain;
        // The 7 is the length of "{SHOTS}". The braces are put back because the list must read as
        // a Lua table, {30,60,...}. Without the placeholder in the script, find gives npos and
        // replace throws.
        main.replace(main.find("{SHOTS}"), 7, std::string("{") + kShotSteps + "}");
        std::ofstream(game / "main.lua") << main;
    }

    // Declared before root, which is a reference into it: members are initialised in this order.
    E2e::ProgramFolders folders{"orv-canvas"};
    const std::filesystem::path& root = folders.root;
    std::filesystem::path install;
};

// One pixel to sample and the colour it must have, each channel from 0 to 255; what only labels a
// failure.
struct Expected {
    const char* what;
    int x, y;  // in the shot's pixels
    int r, g, b;
};

TEST_F(CanvasPictures, ShapesAreDrawnWithTheTextureAndScissorTheScriptSet) {
    const std::string prefix = (root / "shots" / "canvas").string();
    E2e::ChildProcess child(kProduction + "/Client",
                            {"-screenshot=" + prefix, std::string("-screenshot_steps=") + kShotSteps},
                            folders.environment(), install.string());
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(E2e::kRunWait), 0) << child.transcript();
    // The step comes from the game's own output, since it depends on how soon the font was ready.
    // It is empty when the font never came and "nil" when it came after step 2860, too late for
    // the last shot at 2880.
    const std::string named = E2e::after(child, "game: shot ");
    ASSERT_FALSE(named.empty()) << child.transcript();
    ASSERT_NE(named, "nil") << child.transcript();
    const std::filesystem::path file = prefix + "-" + named + ".png";
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened gives an empty vector, which the next assertion catches before
    // decode is called.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    OrvImage::Image shot;
    ASSERT_TRUE(!bytes.empty() && OrvImage::decode(bytes.data(), bytes.size(), &shot)) << file << "\n"
                                                                                       << child.transcript();
    // The size must be exact before any pixel is read: the table's largest x is 610 and largest y
    // 300, and a smaller picture would be indexed past its end.
    ASSERT_EQ(shot.width, 640u);
    ASSERT_EQ(shot.height, 360u);

    // Points are canvas positions divided by three. The box at 900, 0 of 300 x 300 covers 300 to
    // 400 across and 0 to 100 down, so 350, 50 is its centre. At 150, 180 (canvas 450, 540) the
    // green rectangle would show if the scissor had not cut it at 300; the background stays, 0.2 *
    // 255 = 51.
    const Expected cases[] = {
        {"the texture", 25, 25, 0, 0, 255},
        {"untextured after a pop", 150, 50, 255, 0, 0},
        {"untextured after a texture alpha", 250, 50, 255, 0, 0},
        {"untextured after text, centre", 350, 50, 255, 0, 0},
        {"untextured after text, corner", 305, 5, 255, 0, 0},
        {"untextured after text, corner", 395, 95, 255, 0, 0},
        {"inside the scissor", 50, 180, 0, 255, 0},
        {"outside the scissor switched off", 150, 180, 51, 51, 51},
        {"inside the scissor a pop ended", 250, 180, 0, 255, 0},
        {"outside the scissor a pop ended", 350, 180, 51, 51, 51},
        {"below the scissored boxes", 150, 300, 51, 51, 51},
        {"tiny tiles, left", 405, 140, 0, 0, 255},
        {"tiny tiles, centre", 500, 180, 0, 0, 255},
        {"tiny tiles, right", 595, 228, 0, 0, 255},
        {"right of the tiny tiles", 610, 180, 51, 51, 51},
    };
    for (const Expected& e : cases) {
        // Rows follow each other, four bytes a pixel: 25, 25 starts at (25 * 640 + 25) * 4 =
        // 64100. The fourth byte, alpha, is not compared.
        const std::uint8_t* p = &shot.pixels[(std::size_t(e.y) * shot.width + std::size_t(e.x)) * 4];
        EXPECT_NEAR(p[0], e.r, 6) << e.what << " at " << e.x << ", " << e.y;
        EXPECT_NEAR(p[1], e.g, 6) << e.what << " at " << e.x << ", " << e.y;
        EXPECT_NEAR(p[2], e.b, 6) << e.what << " at " << e.x << ", " << e.y;
    }
}

}  // namespace
