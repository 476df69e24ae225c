// Particles in the real Client's pictures: a game the test writes draws a
// lit white ground seen from above with two particles over it, an additive
// red one and a normal grey one, each half transparent, first in "32:high"
// and then in "32:low". The shots are read back and each particle's centre
// is compared with the ground beside it.
#include "ChildProcess.h"
#include "DemoPictures.h"
#include "ProgramFolders.h"
#include "TestInstall.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using E2e::kProduction;
constexpr int kHighStep = 40;
constexpr int kLowStep = 80;

// The particles stand at the picked points (u, 0.5) of the picture, the
// ground 20 units below them.
const char* const kParticleMain = R"lua(
local kHigh, kLow = 40, 80
local particles = {
    {u = 0.3, settings = {filter = PARTICLE_FILTER_ADD, color = {1, 0, 0, 1}}},
    {u = 0.7, settings = {filter = PARTICLE_FILTER_NORMAL, color = {0.2, 0.2, 0.2, 1}}},
}
Picture = {}
function Picture.on_created(self)
    Scene.set_camera_position(self, 0, 150, -150)
    Scene.set_camera_look_at(self, 0, 0, 0)
    Scene.set_camera_range(self, 10, 4000)
    Scene.set_sun_position(self, 0, 600, -1)
    Scene.set_sun_look_at(self, 0, 0, 0)
    Scene.set_sun_projection(self, 0, 600)
    Scene.set_shader_params(self, {lights = {{normal = {0, -1, 0}, color = {0.4, 0.4, 0.4, 1}}},
                                   fog = {color = {0, 0, 0, 0}, params = {0, 0, 0, 0, 0, 0, 0, 0}}})
    Scene.instance_create(self, "Ground", {})
end
function Picture.on_render(self) Scene.render_content_deferred(self, {mode = 0}) end
function Picture.on_render_overlay(self)
    set_draw_align(0, 0)
    set_texture(nil)
    set_blend_color(0, 0, 0, 1)
    draw_rect(0, 0, 1920, 1080, 0)
    local picture = Scene.get_render_texture(self)
    if picture ~= 0 then
        set_blend_color(1, 1, 1, 1)
        set_texture(picture)
        draw_rect(0, 0, 1920, 1080, 0)
        set_texture(nil)
    end
end
Ground = {}
function Ground.on_created(self)
    Instance.add_component(self, "transform", {position = {0, -20, 0}})
    Instance.add_component(self, "draw", {source = "Plane@Model", scale = {30, 1, 30},
                                          texture = "gfx/test/white.png", color = {1, 1, 1, 1}})
end
Emitter = {}
function Emitter.on_created(self, args)
    Instance.add_component(self, "transform", {position = args.position})
    Instance.add_component(self, "particle", args.particle)
end
local scene, steps = nil, 0
function main(args)
    set_render_architecture("32:high")
    scene = scene_create("Picture", {})
    scene_jump(scene, false)
end
function on_engine_step()
    steps = steps + 1
    if steps == 20 then
        for i, p in ipairs(particles) do
            local x, y, z = Scene.pick_on_plane(scene, 0, p.u, 0.5)
            -- One particle that stays: spawned at the first step, never decaying.
            local settings = {texture = "gfx/test/half.png", spawn_rate = 0, duration = 100000, decay = 0,
                              size = 30}
            for k, v in pairs(p.settings) do settings[k] = v end
            Scene.instance_create(scene, "Emitter", {position = {x, y, z}, particle = settings})
            print(string.format("game: particle %d at %.1f %.1f %.1f", i, x or 0, y or 0, z or 0))
        end
    elseif steps == kHigh + 1 then
        set_render_architecture("32:low")
    elseif steps == kLow + 2 then
        print("game: done")
        quit_to_desktop()
    end
end
)lua";

struct Colour {
    int r = 0, g = 0, b = 0;
};

// The mean of the 5 x 5 pixels around (x, y).
Colour around(const OrvImage::Image& image, int x, int y) {
    int sum[3] = {0, 0, 0};
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const std::uint8_t* p = &image.pixels[(std::size_t(y + dy) * image.width + std::size_t(x + dx)) * 4];
            for (int c = 0; c < 3; ++c)
                sum[c] += p[c];
        }
    return {sum[0] / 25, sum[1] / 25, sum[2] / 25};
}

std::string text(const Colour& c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

class ParticlePictures : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.empty());
        install = E2e::make_install(root, {.server = false, .shaders = E2e::Shaders::all});
        const std::filesystem::path game = install / "game";
        std::filesystem::create_directories(game / "gfx" / "test");
        std::filesystem::create_directories(game / "gfx" / "particles");
        std::filesystem::create_directories(root / "shots");
        std::filesystem::create_directories(root / "xdg" / "Tasmorin");
        std::ofstream(root / "xdg" / "Tasmorin" / "local_user.settings.lua")
            << "return {settings = {window = {mode = 'windowed', width = 640, height = 360}}}\n";
        // The pictures come from another tool: a white ground, a flat half
        // transparent particle and a mask that hides nothing.
        const struct {
            const char* colour;
            std::filesystem::path file;
        } pictures[] = {
            {"white", game / "gfx/test/white.png"},
            {"rgba(255,255,255,0.5)", game / "gfx/test/half.png"},
            {"white", game / "gfx/particles/mask01.png"},
        };
        for (const auto& picture : pictures) {
            const std::string command = "/usr/bin/convert -size 32x32 'xc:" + std::string(picture.colour) +
                                        "' 'PNG32:" + picture.file.string() + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        std::ofstream(game / "main.lua") << kParticleMain;
    }

    // Runs the game to its end and reads the shots of both architectures.
    void play() {
        const std::string prefix = (root / "shots" / "shot").string();
        E2e::ChildProcess child(kProduction + "/Client",
                                {"-screenshot=" + prefix,
                                 "-screenshot_steps=" + std::to_string(kHighStep) + "," + std::to_string(kLowStep)},
                                folders.environment(), install.string());
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.wait_for("game: done", E2e::kRunWait)) << child.transcript();
        ASSERT_EQ(child.wait(E2e::kStopWait), 0) << child.transcript();
        transcript = child.transcript();
        ASSERT_TRUE(DemoTest::read_png(prefix + "-" + std::to_string(kHighStep) + ".png", &high)) << transcript;
        ASSERT_TRUE(DemoTest::read_png(prefix + "-" + std::to_string(kLowStep) + ".png", &low)) << transcript;
        ASSERT_EQ(high.width, 640u);
        ASSERT_EQ(high.height, 360u);
        ASSERT_EQ(low.width, 640u);
        ASSERT_EQ(low.height, 360u);
    }

    struct Shot {
        const char* name;
        const OrvImage::Image* image;
    };
    std::vector<Shot> shots() const { return {{"32:high", &high}, {"32:low", &low}}; }
    // The ground is lit and not white: a change either way shows.
    void expect_lit_ground(const Colour& ground, const std::string& seen) const {
        ASSERT_GT(ground.g, 100) << seen << "\n" << transcript;
        ASSERT_LT(ground.g, 230) << seen << "\n" << transcript;
    }

    E2e::ProgramFolders folders{"orv-particle-pictures"};
    const std::filesystem::path& root = folders.root;
    std::filesystem::path install;
    OrvImage::Image high, low;
    std::string transcript;
};

// Additive red adds red alone: the green and blue at its centre are the
// ground's, in both architectures.
TEST_F(ParticlePictures, AnAdditiveParticleAddsItsColourAndNothingElse) {
    ASSERT_NO_FATAL_FAILURE(play());
    for (const Shot& shot : shots()) {
        SCOPED_TRACE(shot.name);
        const Colour ground = around(*shot.image, 320, 320);
        const Colour red = around(*shot.image, 192, 180);
        const std::string seen = "ground " + text(ground) + " red " + text(red);
        ASSERT_NO_FATAL_FAILURE(expect_lit_ground(ground, seen));
        EXPECT_GE(red.r, 245) << seen;
        EXPECT_NEAR(red.g, ground.g, 8) << seen;
        EXPECT_NEAR(red.b, ground.b, 8) << seen;
    }
}

// A normal grey particle at half coverage lies over the ground: halfway
// between the ground and its own grey, not near black, in both
// architectures.
TEST_F(ParticlePictures, ANormalParticleLetsTheGroundShowThroughItsTransparency) {
    ASSERT_NO_FATAL_FAILURE(play());
    for (const Shot& shot : shots()) {
        SCOPED_TRACE(shot.name);
        const Colour ground = around(*shot.image, 320, 320);
        const Colour grey = around(*shot.image, 448, 180);
        const std::string seen = "ground " + text(ground) + " grey " + text(grey);
        ASSERT_NO_FATAL_FAILURE(expect_lit_ground(ground, seen));
        // Half the ground and half the particle's 0.2 grey (51).
        EXPECT_NEAR(grey.r, (ground.r + 51) / 2, 10) << seen;
        EXPECT_NEAR(grey.g, (ground.g + 51) / 2, 10) << seen;
        EXPECT_NEAR(grey.b, (ground.b + 51) / 2, 10) << seen;
    }
}

}  // namespace
