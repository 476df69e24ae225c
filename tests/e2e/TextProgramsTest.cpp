// The text functions in the real programs: a game whose package (packed by
// the engine's own packer) holds DejaVu Sans. The client builds the font on
// its pool and measures with it once it is Ready; the server, which has no
// font loader, answers zeros from all ten functions.
#include "ChildProcess.h"
#include "ProgramFolders.h"
#include "TestInstall.h"

#include <gmock/gmock.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using ::testing::Contains;

using E2e::kProduction;

class TextPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.empty());
        // The one game package carries the engine's shaders (a device loads some at once).
        install =
            E2e::make_install(root, {.load_order = "'game', 'fonts.orvum.package'", .shaders = E2e::Shaders::all});
        const std::filesystem::path game = install / "game";
        const std::filesystem::path fonts = root / "fonts";
        std::filesystem::create_directories(fonts);
        std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", fonts / "DejaVuSans.ttf");
        E2e::ChildProcess pack(kProduction + "/orvpack",
                               {"--quiet", "--all", fonts.string(), (install / "fonts.orvum.package").string()},
                               folders.environment(), root.string());
        ASSERT_EQ(pack.wait(E2e::kRunWait), 0) << pack.transcript();
    }
    std::unique_ptr<E2e::ChildProcess> start(const char* program, const std::string& main) const {
        std::ofstream(install / "game" / "main.lua") << main;
        // A server listens on the loopback only, on a port the kernel picks.
        std::vector<std::string> arguments;
        if (std::string(program) == "Server")
            arguments = {"-bind", "127.0.0.1", "-port", "0"};
        auto child = std::make_unique<E2e::ChildProcess>(kProduction + "/" + program, arguments, folders.environment(),
                                                         install.string());
        EXPECT_TRUE(child->started());
        return child;
    }
    E2e::ProgramFolders folders{"orv-text"};
    const std::filesystem::path& root = folders.root;
    std::filesystem::path install;
};

TEST_F(TextPrograms, TheClientMeasuresWithTheFontOnceItIsReady) {
    auto client = start("Client", R"lua(
function main(args)
    set_text_font("DejaVuSans.ttf")
    local w, h = measure_text("Hello")
    print(string.format("game: at once %g %g", w, h))
    local steps = 0
    on_engine_step = function()
        steps = steps + 1
        set_text_font("DejaVuSans.ttf")
        local w, h = measure_text("Hello")
        if w > 0 then
            local dw, dh = draw_text_shaded("Hello", 100, 100)
            local l, t, aw, ah = draw_text_area("Hello [color=green]there[/color] you", 10, 20, 120, 300)
            print(string.format("game: measured %.3f %.3f drawn %.3f %.3f area %d lines", w, h, dw, dh,
                                math.floor(ah / h + 0.5)))
            print('game: survived')
            quit_to_desktop()
        elseif steps == 3000 then
            print('game: no font after 3000 steps')
            quit_to_desktop()
        end
    end
end
)lua");
    ASSERT_TRUE(client->wait_for("game: survived", E2e::kRunWait)) << client->transcript();
    EXPECT_EQ(client->wait(E2e::kStopWait), 0) << client->transcript();
    // Not Ready during main: no font is taken.
    EXPECT_EQ(E2e::after(*client, "game: at once "), "0 0") << client->transcript();
    float width = 0, height = 0, drawn_width = 0, drawn_height = 0;
    int lines = 0;
    ASSERT_EQ(std::sscanf(E2e::after(*client, "game: measured ").c_str(), "%f %f drawn %f %f area %d lines", &width,
                          &height, &drawn_width, &drawn_height, &lines),
              5)
        << client->transcript();
    // The face's advances of "Hello" at 32 px and four spacings of 4; its line spacing.
    EXPECT_NEAR(width, 97.0f, 4.0f);
    EXPECT_NEAR(height, 37.0f, 1.5f);
    EXPECT_EQ(drawn_width, width);
    EXPECT_EQ(drawn_height, height);
    EXPECT_EQ(lines, 3);
}

// A script saved in UTF-8 measures (and draws) "Café" as the Latin-1 bytes
// of the same letters, not as the five glyphs of its bytes, and a character
// above U+00FF as the missing glyph (the code 0x81, which has none).
TEST_F(TextPrograms, UtfEightTextMeasuresOneGlyphACharacter) {
    auto client = start("Client", R"lua(
function main(args)
    local steps = 0
    on_engine_step = function()
        steps = steps + 1
        set_text_font("DejaVuSans.ttf")
        if measure_text("Hello") > 0 then
            local w = {}
            for i, text in ipairs({"Café", "Caf\233", "a€", "a\129"}) do
                w[i] = measure_text(text)
            end
            print(string.format("game: widths %.3f %.3f %.3f %.3f", w[1], w[2], w[3], w[4]))
            print('game: survived')
            quit_to_desktop()
        elseif steps == 3000 then
            print('game: no font after 3000 steps')
            quit_to_desktop()
        end
    end
end
)lua");
    ASSERT_TRUE(client->wait_for("game: survived", E2e::kRunWait)) << client->transcript();
    EXPECT_EQ(client->wait(E2e::kStopWait), 0) << client->transcript();
    float w[4] = {};
    ASSERT_EQ(std::sscanf(E2e::after(*client, "game: widths ").c_str(), "%f %f %f %f", &w[0], &w[1], &w[2], &w[3]), 4)
        << client->transcript();
    EXPECT_GT(w[0], 0.0f);
    EXPECT_EQ(w[0], w[1]);
    EXPECT_EQ(w[2], w[3]);
}

TEST_F(TextPrograms, TheServerAnswersZerosFromEveryTextFunction) {
    auto server = start("Server", R"lua(
function main(args)
    set_text_font("DejaVuSans.ttf")
    set_text_size(20)
    set_text_align(0.5, 0)
    set_text_spacing(2, 0)
    set_text_color(0)
    local a, b = measure_text("Hello")
    local c, d = draw_text("Hello", 1, 2)
    local e, f = draw_text_shaded("Hello", 1, 2)
    local g, h, i, j = draw_text_area("Hello", 1, 2, 100, 100)
    local k, l, m, n = draw_text_area_shaded("Hello", 1, 2, 100, 100)
    print(string.format("game: zeros %g %g %g %g %g %g %g %g %g %g %g %g %g %g", a, b, c, d, e, f, g, h, i, j,
                        k, l, m, n))
    print('game: survived')
end
)lua");
    ASSERT_TRUE(server->wait_for("game: survived", E2e::kRunWait)) << server->transcript();
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(E2e::kStopWait), 0) << server->transcript();
    EXPECT_EQ(E2e::after(*server, "game: zeros "), "0 0 0 0 0 0 0 0 0 0 0 0 0 0") << server->transcript();
}

}  // namespace
