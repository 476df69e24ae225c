// Scripts that change what is being drawn from the callbacks that draw it,
// in the real client on SDL's offscreen driver: a draw component rendering
// another scene (a picture in a picture) or its own scene, a draw component
// taking itself away, and a particle curve function making emitters while
// its scene's particles step. Each game runs its frames for a while, prints
// what its callbacks counted and leaves; under the sanitizers nothing may be
// read after it was freed.
#include "ChildProcess.h"
#include "ProgramFolders.h"
#include "TestInstall.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

using ::testing::Contains;

using E2e::kProduction;

// The frames a game lets pass before it reports: the client draws while the
// steps run, whatever its pace.
const char* const kWaitFrames = R"lua(
-- Calls report() once `frames` frames were drawn (counted by the caller
-- through count_frame), or after 3000 steps without them.
local drawn, steps = 0, 0
function count_frame() drawn = drawn + 1 end
function run_frames(frames, step, report)
    on_engine_step = function()
        steps = steps + 1
        if step then step() end
        if drawn >= frames or steps == 3000 then
            on_engine_step = nil
            report(drawn)
            print('game: survived')
            quit_to_desktop()
        end
    end
end
)lua";

class DrawCallbackScripts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.empty());
        // The one package carries the engine's shaders: the deferred walks' and the particles' too.
        install = E2e::make_install(root, {.server = false, .shaders = E2e::Shaders::all});
        std::ofstream(install / "game" / "frames.lua") << kWaitFrames;
    }
    // Runs the game to its end; its exit code.
    int play(const std::string& main) {
        std::ofstream(install / "game" / "main.lua") << main;
        // Drawn although no screen shows the window.
        child = std::make_unique<E2e::ChildProcess>(kProduction + "/Client", std::vector<std::string>{"-draw_unseen"},
                                                    folders.environment(), install.string());
        EXPECT_TRUE(child->started());
        if (!child->wait_for("game: survived", E2e::kRunWait))
            return -2;
        return child->wait(E2e::kStopWait);
    }
    // The numbers of the first line matching pattern (its groups), or none.
    std::vector<long> numbers(const std::string& pattern) const {
        const std::regex re(pattern);
        for (const std::string& text : E2e::texts(*child)) {
            std::smatch m;
            if (std::regex_match(text, m, re)) {
                std::vector<long> out;
                for (std::size_t i = 1; i < m.size(); ++i)
                    out.push_back(std::stol(m[i].str()));
                return out;
            }
        }
        return {};
    }
    int count(const std::string& text) const {
        int n = 0;
        for (const E2e::Line& line : child->lines)
            n += line.text.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    void expect_clean_end(int code) const {
        EXPECT_EQ(code, 0) << child->transcript();
        EXPECT_EQ(count("AddressSanitizer"), 0) << child->transcript();
        EXPECT_EQ(count("runtime error:"), 0) << child->transcript();
        EXPECT_EQ(count("calls nested too deep"), 0) << child->transcript();
    }

    E2e::ProgramFolders folders{"orv-draw-callbacks"};
    const std::filesystem::path& root = folders.root;
    std::filesystem::path install;
    std::unique_ptr<E2e::ChildProcess> child;
};

// A draw component of the shown scene renders a second scene of 40 drawn
// shapes in the same layer, both deferred: each of its calls draws those 40
// once, and the shown scene's own component is never drawn by the inner walk.
TEST_F(DrawCallbackScripts, APictureInAPictureDrawsEachScenesOwnComponents) {
    const int code = play(R"lua(
local counts = {frames = 0, host = 0, shapes = 0, inner_host = 0}
local in_picture = false
Host = {}
function Host.on_render(self)
    count_frame()
    Scene.render_content_deferred(self, {})
end
Picture = {}
Shape = {}
function Shape.on_created(self)
    Instance.add_component(self, "draw", {layer = "hud", callback = function(me)
        if me.picture then
            if in_picture then counts.inner_host = counts.inner_host + 1 return end
            counts.host = counts.host + 1
            in_picture = true
            Scene.render_content_deferred(me.picture, {})
            in_picture = false
        elseif in_picture then
            counts.shapes = counts.shapes + 1
        end
    end})
end
function main(args)
    set_render_architecture("32:high")
    local host = scene_create("Host", {capacity = 64})
    local picture = scene_create("Picture", {capacity = 64})
    -- A frame of its own size: its walk has targets of its own.
    Scene.set_render_viewport(picture, 96, 54, 0, 0, 96, 54)
    for i = 1, 40 do Scene.instance_create(picture, "Shape", {}) end
    local frame = Scene.instance_create(host, "Shape", {})
    frame.picture = picture
    scene_jump(host, false)
    -- The second scene is not shown: the script steps its draw components.
    run_frames(30, function() scene_update(picture, "draw") end, function(frames)
        print(string.format('game: pictures %d shapes %d inner host %d', counts.host, counts.shapes,
                            counts.inner_host))
    end)
end
)lua");
    expect_clean_end(code);
    const std::vector<long> n = numbers("game: pictures ([0-9]+) shapes ([0-9]+) inner host ([0-9]+)");
    ASSERT_EQ(n.size(), 3u) << child->transcript();
    EXPECT_GT(n[0], 0) << child->transcript();
    EXPECT_EQ(n[1], 40 * n[0]) << child->transcript();
    EXPECT_EQ(n[2], 0) << child->transcript();
}

// A draw component that renders its own scene: the nesting ends at a bounded
// depth in every frame and the frames go on.
TEST_F(DrawCallbackScripts, ASceneThatRendersItselfFromADrawCallbackEndsEachFrame) {
    const int code = play(R"lua(
local calls, frames = 0, 0
Mirror = {}
function Mirror.on_render(self)
    count_frame()
    frames = frames + 1
    Scene.render_content(self)
end
Glass = {}
function Glass.on_created(self, args)
    Instance.add_component(self, "draw", {layer = "hud", callback = function(me)
        calls = calls + 1
        Scene.render_content(me.scene_table)
    end})
end
function main(args)
    local mirror = scene_create("Mirror", {capacity = 64})
    local glass = Scene.instance_create(mirror, "Glass", {})
    glass.scene_table = mirror
    scene_jump(mirror, false)
    run_frames(30, nil, function()
        print(string.format('game: frames %d reflections %d', frames, calls))
    end)
end
)lua");
    expect_clean_end(code);
    const std::vector<long> n = numbers("game: frames ([0-9]+) reflections ([0-9]+)");
    ASSERT_EQ(n.size(), 2u) << child->transcript();
    ASSERT_GE(n[0], 30) << child->transcript();
    // The first frames come before the component is drawable; then every
    // frame draws it a bounded number of times.
    EXPECT_GT(n[1], 0) << child->transcript();
    EXPECT_LE(n[1], 8 * n[0]) << child->transcript();
}

// A draw callback that removes its own draw component, among others in the
// same layer: the walk goes on to the next, the removed one is not called
// again, and the others are drawn in the frames after.
TEST_F(DrawCallbackScripts, ADrawCallbackThatRemovesItsOwnComponentEndsItAfterTheWalk) {
    const int code = play(R"lua(
local gone_calls, after_calls, kept_calls = 0, 0, 0
local removed = false
Level = {}
function Level.on_render(self)
    count_frame()
    Scene.render_content(self)
end
Quitter = {}
function Quitter.on_created(self, args)
    Instance.add_component(self, "transform", {position = {0, 0, 0}})
    Instance.add_component(self, "draw", {layer = "hud", callback = function(me)
        if removed then after_calls = after_calls + 1 return end
        gone_calls = gone_calls + 1
        Instance.remove_components(me, "draw")
        removed = true
        -- What the walk reads next is still there after the removal.
        collectgarbage()
    end})
end
Keeper = {}
function Keeper.on_created(self, args)
    Instance.add_component(self, "draw", {layer = "hud", callback = function(me) kept_calls = kept_calls + 1 end})
end
function main(args)
    local level = scene_create("Level", {capacity = 64})
    for i = 1, 3 do Scene.instance_create(level, "Keeper", {}) end
    Scene.instance_create(level, "Quitter", {})
    for i = 1, 3 do Scene.instance_create(level, "Keeper", {}) end
    scene_jump(level, false)
    run_frames(30, nil, function()
        print(string.format('game: removed %d called after %d kept %d', gone_calls, after_calls, kept_calls))
    end)
end
)lua");
    expect_clean_end(code);
    const std::vector<long> n = numbers("game: removed ([0-9]+) called after ([0-9]+) kept ([0-9]+)");
    ASSERT_EQ(n.size(), 3u) << child->transcript();
    EXPECT_EQ(n[0], 1) << child->transcript();
    EXPECT_EQ(n[1], 0) << child->transcript();
    // Six keepers, drawn in more frames than the one the quitter went in.
    EXPECT_GT(n[2], 6) << child->transcript();
    EXPECT_EQ(n[2] % 6, 0) << child->transcript();
}

// A particle curve function, called at every spawn, makes emitters in the
// same scene until there are 30 more: the scene's particle buffer must grow
// for them, which it does only once the running step is done.
TEST_F(DrawCallbackScripts, ACurveFunctionThatMakesEmittersGrowsTheBufferAfterTheStep) {
    const int code = play(R"lua(
local made, children_drawn = 0, 0
local level
Level = {}
function Level.on_render(self)
    count_frame()
    Scene.render_content(self)
end
Child = {}
function Child.on_created(self, args)
    Instance.add_component(self, "transform", {position = {made, 0, 0}})
    Instance.add_component(self, "particle", {spawn_rate = 2, decay = 0.01})
end
Spawner = {}
function Spawner.on_created(self, args)
    Instance.add_component(self, "transform", {position = {0, 0, 0}})
    Instance.add_component(self, "particle", {spawn_rate = 10, decay = 0.02, size = function()
        if made < 30 then
            made = made + 1
            Scene.instance_create(level, "Child", {})
        end
        return 1
    end})
end
function main(args)
    level = scene_create("Level", {capacity = 64})
    Scene.instance_create(level, "Spawner", {})
    scene_jump(level, false)
    run_frames(60, nil, function()
        print(string.format('game: emitters made %d', made))
    end)
end
)lua");
    expect_clean_end(code);
    const std::vector<long> n = numbers("game: emitters made ([0-9]+)");
    ASSERT_EQ(n.size(), 1u) << child->transcript();
    EXPECT_EQ(n[0], 30) << child->transcript();
}

}  // namespace
