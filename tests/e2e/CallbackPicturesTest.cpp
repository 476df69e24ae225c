// Textured shapes drawn from a "draw" component's callback, in the real
// Client on SDL's offscreen driver (a 640 x 360 window): a terrain and a
// quad lying above it, both with a checker PNG made by ImageMagick, in each
// render architecture. The callback runs in every pass of the frame (the
// shadow pass too, in "32:high"); each pass must sample the texture it set.
// The shot is compared with a golden, and the ground under the camera
// must show the checker's colours whatever the golden says.
#include "ChildProcess.h"
#include "Goldens.h"
#include "ProgramFolders.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using E2e::kProduction;

const char* const kCallbackMain = R"lua(
local kChecker = "gfx/checker.png"
Field = {}

-- The heights of a gentle slope: the texture shows over all of it.
local function height_of(i, j)
    return 40 + 3 * i + 2 * j
end

Ground = {}
function Ground.on_created(self)
    Instance.add_component(self, "transform", {position = {0, 0, 0}})
    Instance.add_component(self, "draw", {shadow_caster = true, callback = function(me)
        set_blend_color(1, 1, 1, 1)
        set_texture(kChecker)
        Scene.render_heightmap(me.scene, {})
        -- A quad lying over the right half, above the slope.
        draw_quad({a = {40, 200, 200}, b = {240, 200, 200}, c = {40, 200, 0}, d = {240, 200, 0}})
        set_texture(nil)
    end})
end

function Field.on_created(self)
    Scene.deserialize(self, {heightmap = heightmap_table.make(17, 17, 0, 0, height_of)})
    Scene.set_camera_position(self, 0, 420, -480)
    Scene.set_camera_look_at(self, 0, 0, 0)
    Scene.set_camera_range(self, 10, 4000)
    Scene.set_shader_params(self, {lights = {{normal = {0.5, -1, 0.6}, color = {1, 1, 1, 1}}},
                                   fog = {color = {0, 0, 0, 0}, params = {0, 0, 0, 0, 0, 0, 0, 0}}})
    Scene.set_sun_position(self, -300, 600, -360)
    Scene.set_sun_look_at(self, 0, 0, 0)
    Scene.set_sun_projection(self, 0, 600)
    Scene.instance_create(self, "Ground", {})
end

function Field.on_render_foreground(self)
    set_texture(nil)
    set_draw_align(0, 0)
    set_blend_color(0.55, 0.7, 0.9, 1)
    draw_rect(0, 0, 1920, 1080, 0)
end

function Field.on_render(self)
    Scene.render_content_deferred(self, {})
end

function Field.on_render_overlay(self)
    local picture = Scene.get_render_texture(self)
    if picture ~= 0 then
        set_draw_align(0, 0)
        set_blend_color(1, 1, 1, 1)
        set_texture(picture)
        draw_rect(0, 0, 1920, 1080, 0)
        set_texture(nil)
    end
end

local steps, quit_after = 0, nil
function main(args)
    quit_after = tonumber(core.option_value(args, "-quit_after"))
    load_texture(kChecker, {})
    set_render_architecture(core.option_value(args, "-architecture"))
    scene_jump(scene_create("Field", {}), false)
end

function on_engine_step()
    steps = steps + 1
    if steps == quit_after then
        print("game: leaving after " .. steps .. " steps")
        quit_to_desktop()
    end
end
)lua";

class CallbackPictures : public ::testing::Test {
protected:
    // The guide's terrain example as the game's frame (its config, its
    // heightmap_table.lua, the core package linked beside it), its scene
    // replaced by the one above.
    void SetUp() override {
        ASSERT_FALSE(root.empty());
        const std::filesystem::path source = std::filesystem::path(ORV_SOURCE_DIR) / "content/examples/terrain";
        std::filesystem::copy(source, game, std::filesystem::copy_options::recursive);
        std::filesystem::remove(game / "game" / "valley.lua");
        std::ofstream(game / "game" / "field.lua") << kCallbackMain;
        std::filesystem::create_symlink(kProduction + "/core.orvum.package", game / "core.orvum.package");
        std::filesystem::create_directories(root / "xdg" / "Tasmorin");
        std::ofstream(root / "xdg" / "Tasmorin" / "local_user.settings.lua")
            << "return {settings = {window = {mode = 'windowed', width = 640, height = 360}}}\n";
        // Orange and blue squares of 32 texels.
        const std::string convert =
            "convert -size 64x64 xc:'#E08020' -fill '#2060E0' -draw 'rectangle 0,0 31,31' "
            "-draw 'rectangle 32,32 63,63' PNG32:'" +
            (game / "game" / "gfx" / "checker.png").string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(convert.c_str()), 0);
    }

    E2e::ProgramFolders folders{"orv-callback-pictures"};
    const std::filesystem::path& root = folders.root;
    const std::filesystem::path game = root / "field";
};

TEST_F(CallbackPictures, ATexturedTerrainAndQuadFromADrawCallbackShowTheirTexture) {
    for (const char* architecture : {"32:low", "32:high"}) {
        SCOPED_TRACE(architecture);
        const std::string name = std::string("callback-textures-") + (architecture + 3);
        const std::filesystem::path prefix = root / name;
        E2e::ChildProcess client(kProduction + "/Client",
                                 {"-architecture", architecture, "-quit_after", "100", "-screenshot=" + prefix.string(),
                                  "-screenshot_steps=90"},
                                 folders.environment(), game.string());
        EXPECT_EQ(client.wait(E2e::kRunWait), 0) << client.transcript();
        const std::vector<std::string> lines = E2e::texts(client);
        ASSERT_FALSE(lines.empty()) << client.transcript();
        EXPECT_EQ(lines.back(), "game: leaving after 100 steps") << client.transcript();
        const std::filesystem::path shot = prefix.string() + "-90.png";
        OrvImage::Image picture;
        ASSERT_TRUE(DemoTest::read_png(shot, &picture)) << client.transcript();
        // The ground below the middle of the picture, lit: far from black,
        // and both of the checker's colours there.
        int orange = 0, blue = 0;
        for (int y = 230; y < 300; ++y)
            for (int x = 200; x < 300; ++x) {
                const std::uint8_t* p = &picture.pixels[(std::size_t(y) * picture.width + std::size_t(x)) * 4];
                orange += p[0] > 2 * p[2] + 40 ? 1 : 0;
                blue += p[2] > 2 * p[0] + 40 ? 1 : 0;
            }
        EXPECT_GT(orange, 500);
        EXPECT_GT(blue, 500);
        E2e::expect_golden(name, shot, "callback_picture_failures");
    }
}

}  // namespace
