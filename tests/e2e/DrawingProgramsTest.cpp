// The media renderer's drawing functions in the real programs: a game that
// calls every one of them from main. Both programs run it to the end; the
// server, whose renderer has no device, still answers every query.
#include "ChildProcess.h"
#include "ProgramFolders.h"
#include "TestInstall.h"

#include <gmock/gmock.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace {

using E2e::kProduction;

// Runs one Lua game in both the Client and the Server and checks what it prints. The fixture puts
// a list of function names into this script and writes it as the game's main.lua; the test then
// starts the program named by its parameter and follows the printed lines in order. The script
// looks up each listed name in the globals, calls a part of them with ordinary values, then with
// huge, infinite and NaN sizes, and last prints the answers of the queries. A Lua error on the way
// would keep the later lines from being printed, so waiting for those lines is itself a check.
const char* const kDrawingMain = R"lua(
local names = {LIST}
function main(args)
    local missing = 0
    for _, n in ipairs(names) do
        if type(_G[n]) ~= 'function' then missing = missing + 1 end
    end
    print('game: drawing names ' .. #names .. ' missing ' .. missing)
    set_blend_color(1, 0.5, 0.25, 1)
    set_draw_align(0.5, 0.5)
    draw_rect(100, 100, 50, 20, 0)
    draw_rect_fade(0, 0, 10, 10, 1, 1, 0, -1, 2)
    draw_tile(0, 0, 2, 1, 1, 1, 32)
    draw_tile_repeat(0, 0, 80, 48, 0, 0, 1, 1, 32)
    draw_tile_3x3(0, 0, 100, 80, 0, 0, 3, 3, 32)
    draw_tile_3x1(0, 0, 300, 32, 0, 0, 8, 1, 32, 2, 0)
    draw_line(0, 0, 0, 10, 10, 10)
    draw_circle_flat(0, 0, 0, 30, 2, 0, 1)
    draw_pie_chart(100, 100, 20, 0.25, 0)
    draw_cube(0, 0, 0, 1, 1, 1)
    set_draw_model(nil)
    draw_model()
    begin_draw_later() draw_grid(10, 2) end_draw_later() draw_later() flush_render_queue()
    -- Radii and counts as a division by a zoom that reached 0 gives them.
    for _, r in ipairs({1e9, 3e38, math.huge, -math.huge, 0/0}) do
        draw_circle_flat(0, 0, 0, r, 2, 0, 0) draw_circle_flat(0, 0, 0, r, 0, 0, 1) draw_circle_flat(0, 0, 0, 30, r, 0, 0)
        draw_wall_circle(0, 0, 0, r, 3) draw_circle(0, 0, 0, r) draw_pie_chart(0, 0, r, r, 0)
        draw_grid(r, 4) draw_grid(10, r)
    end
    draw_grid(10, 1e7)
    flush_render_queue()
    print('game: extreme shapes returned')
    set_draw_align(0, 0)
    local rx, ry = get_canvas_ratio()
    local ax, ay = get_absolute_position(5, 7)
    local inside, fx, fy = is_mouse_inside_with_align(-10, -10, 20, 20)
    local finite = fx == fx and fy == fy and math.abs(fx) < math.huge and math.abs(fy) < math.huge
    print(string.format('game: ratio %g %g absolute %g %g touching %s factors %s', rx, ry, ax, ay,
                        tostring(is_touching(0, 0, 10, 10, 10, 0, 10, 10)), finite and 'finite' or 'not finite'))
    print('game: survived')
    quit_to_desktop()
end
)lua";

// The parameter is a program's file name, so each test runs once per program, each time with a
// fresh fixture and an install of its own.
class DrawingPrograms : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // A fatal failure here or in the line above keeps the test body from running, so no
        // program is started without a folder.
        ASSERT_FALSE(root.empty());
        // The one game package carries the engine's shaders (a device loads some at once).
        install = E2e::make_install(root, {.shaders = E2e::Shaders::all});
        const std::filesystem::path game = install / "game";
        std::string main = kDrawingMain;
        // The 6 is the length of "{LIST}" with its braces, and the replacement brings braces of
        // its own, so the script gets a complete Lua table. Without the placeholder, find gives
        // npos and replace throws std::out_of_range.
        main.replace(
            main.find("{LIST}"), 6,
            "{'flush_render_queue', 'begin_draw_later', 'end_draw_later', 'draw_later', 'set_scissor_rect', "
            "'set_video_fade_out', 'set_texture', 'set_texture_scale', 'set_texture_alpha', 'set_draw_model', "
            "'set_blend_color', 'set_blend_vertex', 'set_blend_alpha', 'set_alpha_solid', 'set_depth_offset', "
            "'set_draw_align', 'draw_plane', 'draw_plane_outline', 'draw_wall', 'draw_wall_fade', 'draw_wall_circle', "
            "'draw_cube', 'draw_line', 'draw_line_flat', 'draw_line_curved_flat', 'draw_corner', 'draw_circle', "
            "'draw_circle_flat', 'draw_grid', 'draw_pie_chart', 'draw_rect', 'draw_rect_outline', 'draw_rect_fade', "
            "'draw_rect_outline_fade', 'draw_rect_scrolling', 'draw_texture', 'draw_tile', 'draw_tile_mirrored', "
            "'draw_tile_stretched', 'draw_tile_repeat', 'draw_tile_3x3', 'draw_tile_3x3_repeat', 'draw_tile_3x1', "
            "'draw_model', 'set_identity', 'add_translation', 'add_rotation_x', 'add_rotation_y', 'add_rotation_z', "
            "'add_rotation_normal', 'add_rotation_towards_viewport', 'add_scaling', 'push', 'push_scaled_canvas', "
            "'pop', 'hide_canvas_elements', 'is_canvas_hidden', 'set_canvas_scale', 'set_text_scale', "
            "'get_canvas_ratio', 'get_canvas_scale', 'get_absolute_position', 'get_relative_position', "
            "'get_viewport_position', 'is_mouse_inside', 'is_mouse_inside_with_align', 'is_touching', "
            "'prevent_further_interaction'}");
        // The temporary stream closes at the end of this statement, so the script is whole on disk
        // before the test starts a program. An ofstream makes no folders: install/game has to
        // exist by now.
        std::ofstream(game / "main.lua") << main;
    }
    // Declared before root, which is a reference into it: members are initialised in this order.
    E2e::ProgramFolders folders{"orv-drawing"};
    const std::filesystem::path& root = folders.root;
    std::filesystem::path install;
};

TEST_P(DrawingPrograms, EveryDrawingFunctionRunsAndTheQueriesAnswer) {
    // Made a std::string so that the text is compared, not two pointers.
    const bool server = std::string(GetParam()) == "Server";
    // The server listens: on the loopback, at a port the kernel picks.
    const std::vector<std::string> arguments =
        server ? std::vector<std::string>{"-bind", "127.0.0.1", "-port", "0"} : std::vector<std::string>{};
    E2e::ChildProcess child(kProduction + "/" + GetParam(), arguments, folders.environment(), install.string());
    ASSERT_TRUE(child.started());
    // Waited for apart from the last line, so a failure tells whether the script stopped at or
    // before the extreme sizes or in the queries after them.
    ASSERT_TRUE(child.wait_for("game: extreme shapes returned", E2e::kRunWait)) << child.transcript();
    ASSERT_TRUE(child.wait_for("game: survived", E2e::kRunWait)) << child.transcript();
    // quit_to_desktop ends the Client, while the Server runs on until SIGTERM; without the signal
    // the wait below would run out.
    if (server)
        child.signal(SIGTERM);
    EXPECT_EQ(child.wait(E2e::kStopWait), 0) << child.transcript();
    // 68 is #names, the length of the list written in SetUp: a name added there changes this
    // number too. A missing count of 0 means that each name is a function in this program.
    EXPECT_EQ(E2e::after(child, "game: drawing names "), "68 missing 0") << child.transcript();
    const std::string answers = E2e::after(child, "game: ratio ");
    // The Server's ratio is exactly 1 1, so its whole line is compared. The Client's ratio is left
    // open and only the rest is checked. "finite" means that neither mouse factor is NaN (fx == fx
    // fails for it) or infinite.
    if (server)
        EXPECT_EQ(answers, "1 1 absolute 5 7 touching true factors finite") << child.transcript();
    else
        EXPECT_THAT(answers, ::testing::HasSubstr("absolute 5 7 touching true factors finite")) << child.transcript();
}

// The lambda ends the test names in Client or Server instead of an index; googletest takes only
// letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Programs, DrawingPrograms, ::testing::Values("Client", "Server"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
