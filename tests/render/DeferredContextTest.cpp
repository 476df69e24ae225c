// The deferred contexts' call logs over the recording renderer: target sets
// per frame size, frame preparation, each section's begin and the
// compositions, and what they do with frame states of other sizes.
#include "RenderTestSupport.h"

namespace RenderTests {
namespace {

// Runs each test on its own world and compares logged calls as exact text, so a change in the
// order of calls fails as surely as a missing call. The log grows through the whole test; checks
// therefore remember a position first and read only from there.
class DeferredContextTest : public ::testing::Test {
protected:
    // Selecting another architecture ends the context of the earlier one, so a pointer from an
    // earlier call must not be used after it.
    DeferredContext* use(const char* architecture) {
        EXPECT_TRUE(w.pipeline->set_render_architecture(architecture));
        return w.context();
    }
    // prepare_targets, then every target named; answers the log it made.
    std::string prepare(DeferredContext* c, const std::vector<std::string>& names, int width = 0, int height = 0,
                        RenderSubsystemState* frame = nullptr) {
        // Width and height 0 stand for the back buffer: with the recorder's default size, 0x0
        // makes targets of 1280x720. Without a frame argument the world's own state is used.
        RenderSubsystemState* s = frame ? frame : &w.state;
        s->width = width;
        s->height = height;
        const std::size_t from = w.log().size();
        EXPECT_TRUE(c->prepare_targets(s));
        // Labels can be given only now, because the targets do not exist before the walk makes
        // them. The log looks labels up when it is turned into text, so the entries already
        // written still read with names.
        w.label_targets(names, width, height, s);
        return w.log().text(from);
    }

    // Holds the pipeline, its log and the default frame state that the helpers above work on.
    PipelineWorld w;
};

TEST_F(DeferredContextTest, LowPrepareTargets) {
    DeferredContext* c = use("32:low");
    EXPECT_EQ(prepare(c, kLowTargets),
              "diffuse.target(6,1280x720) geometry1.target(6,1280x720) geometry2.target(7,1280x720) "
              "geometry2.clear_color(1,0,0,1) light.target(6,1280x720) shadow.target(5,1024x1024) "
              "heat_haze.target(9,8x8) group.target(4,0x0) group.attach(diffuse) group.attach(geometry1) "
              "group.attach(geometry2) output.target(6,1280x720) output.clear diffuse.clear geometry1.clear "
              "geometry2.clear light.clear");
    // A later walk at the same size only clears.
    EXPECT_EQ(prepare(c, kLowTargets), "output.clear diffuse.clear geometry1.clear geometry2.clear light.clear");
    // The second walk found the first set again instead of making another. The shadow target is
    // missing from the per-walk clears because the shadow section clears it when it begins.
    EXPECT_EQ(c->target_set_count(), 1u);
}

TEST_F(DeferredContextTest, HighPrepareTargets) {
    DeferredContext* c = use("32:high");
    // At 64x32 the bloom and low blur targets are half the frame (32x16) and the background a
    // quarter (16x8), while the shadow map keeps its 2048x2048. A frame off the back buffer's size
    // also gets a depth target of its own, set before the colour targets are cleared.
    EXPECT_EQ(prepare(c, kHighTargets, 64, 32),
              "diffuse.target(6,64x32) geometry1.target(6,64x32) geometry2.target(8,64x32) "
              "geometry2.clear_color(1,0,0,1) geometry3.target(6,64x32) light.target(6,64x32) "
              "shadow.target(5,2048x2048) heat_haze.target(9,64x32) bloom.target(6,32x16) "
              "bloom_blur.target(6,32x16) bloom_result.target(6,32x16) low_blur.target(6,32x16) "
              "low_blur_result.target(6,32x16) background.target(6,16x8) group.target(4,0x0) group.attach(diffuse) "
              "group.attach(geometry1) group.attach(geometry2) group.attach(geometry3) light_group.target(4,0x0) "
              "light_group.attach(light) light_group.attach(geometry3) depth.target(5,64x32) "
              "output.target(6,64x32) depth.clear output.clear set_depth(depth) diffuse.clear geometry1.clear "
              "geometry2.clear geometry3.clear light.clear heat_haze.clear bloom.clear bloom_blur.clear "
              "bloom_result.clear low_blur.clear low_blur_result.clear background.clear");
    // The off-size frame's own depth is cleared on every walk.
    EXPECT_EQ(prepare(c, kHighTargets, 64, 32),
              "depth.clear set_depth(depth) diffuse.clear geometry1.clear geometry2.clear geometry3.clear light.clear "
              "heat_haze.clear bloom.clear bloom_blur.clear bloom_result.clear low_blur.clear low_blur_result.clear "
              "background.clear");
}

// A state without the deferred flag and a null state are both refused by prepare_targets. After
// that each section begins with true and neither the sections nor the composition log a call, so
// forward drawing keeps whatever target is bound.
TEST_F(DeferredContextTest, ForwardFramesChangeNoTarget) {
    for (const char* architecture : {"32:low", "32:high"}) {
        // A world for each architecture lets the final check read the log from its start: even
        // choosing the architecture must leave it empty.
        PipelineWorld fresh;
        ASSERT_TRUE(fresh.pipeline->set_render_architecture(architecture));
        DeferredContext* c = fresh.context();
        fresh.state.deferred = false;
        EXPECT_FALSE(c->prepare_targets(&fresh.state));
        EXPECT_FALSE(c->prepare_targets(nullptr));
        for (const char* section : {"heat_haze", "screen", "background", "diffuse", "shadow", "light", "overlay",
                                    "overlay_3d", "light_diffuse", "normal"})
            EXPECT_TRUE(c->begin_section(id(section))) << section;
        c->compose();
        EXPECT_EQ(fresh.log().text(), "");
        EXPECT_EQ(fresh.state.output_texture, nullptr);
    }
}

// One begin_section call with its result and its exact log. The two are independent: "light"
// returns false although it draws, while Low's "background" returns false and logs nothing.
struct SectionCase {
    const char* section;
    bool result;
    const char* log;
};

TEST_F(DeferredContextTest, LowBeginSection) {
    DeferredContext* c = use("32:low");
    // Four different numbers make a swapped field visible in the log. Only light_diffuse and
    // normal pass this rectangle on as bind(1,2,30,40); the other binds here take the whole
    // target.
    w.state.viewport = {1, 2, 30, 40};
    prepare(c, kLowTargets);
    // The rows run in order on one context without a new walk between them. The light row is a
    // complete pass: it binds its inputs to slots 0 to 3 and draws four vertices between push and
    // pop. The normal row puts the white texture in slot 4, where High puts its background target.
    const SectionCase cases[] = {
        {"heat_haze", false, ""},
        {"screen", true, "output.bind"},
        {"background", false, ""},
        {"diffuse", true, "diffuse.bind"},
        {"shadow", true, "cb0(camera3) shadow.clear shadow.bind"},
        {"light", false,
         "blend_alpha depth_write(0) depth_mode(0) light.clear light.bind effect(lighting_directional) "
         "diffuse.resource(0) shadow.resource(1) geometry1.resource(2) geometry2.resource(3) push draw_vertices(4) "
         "pop"},
        {"overlay", true, "cb0(camera2)"},
        {"overlay_3d", true, "cb0(other)"},
        {"light_diffuse", true, "light.bind(1,2,30,40) geometry2.resource(4)"},
        {"normal", true, "cb0(camera0) ice.resource(7) group.bind(1,2,30,40) white.resource(4)"},
    };
    for (const SectionCase& s : cases) {
        // Taken anew for each row, so a row sees its own section's calls and none of the earlier
        // ones.
        const std::size_t from = w.log().size();
        EXPECT_EQ(c->begin_section(id(s.section)), s.result) << s.section;
        EXPECT_EQ(w.log().text(from), s.log) << s.section;
    }
}

// Unlike Low, heat_haze and background have targets to bind here, and light_diffuse binds a group
// of light and geometry3 instead of light alone. The viewport is left at its default, which reads
// as bind(0,0,0,0): a rectangle of zeros, not the plain bind of a null one.
TEST_F(DeferredContextTest, HighBeginSection) {
    DeferredContext* c = use("32:high");
    prepare(c, kHighTargets);
    const SectionCase cases[] = {
        {"heat_haze", true, "heat_haze.bind"},
        {"screen", true, "output.bind"},
        {"background", true, "background.bind"},
        {"diffuse", true, "diffuse.bind"},
        {"shadow", true, "cb0(camera3) shadow.clear shadow.bind"},
        {"light", false,
         "blend_alpha depth_write(0) depth_mode(0) light.clear light.bind effect(lighting_directional) "
         "diffuse.resource(0) shadow.resource(1) geometry1.resource(2) geometry2.resource(3) push draw_vertices(4) "
         "pop"},
        {"overlay", true, "cb0(camera2)"},
        {"overlay_3d", true, "cb0(other)"},
        {"light_diffuse", true, "light_group.bind(0,0,0,0) geometry2.resource(4)"},
        {"normal", true, "cb0(camera0) group.bind(0,0,0,0) background.resource(4) ice.resource(7)"},
    };
    for (const SectionCase& s : cases) {
        const std::size_t from = w.log().size();
        EXPECT_EQ(c->begin_section(id(s.section)), s.result) << s.section;
        EXPECT_EQ(w.log().text(from), s.log) << s.section;
    }
}

// Low composes in a single draw, and both view modes must give the same log. The output is bound
// with the state's viewport, here 640x360 inside a 1280x720 target.
TEST_F(DeferredContextTest, LowCompose) {
    DeferredContext* c = use("32:low");
    w.state.viewport = {0, 0, 640, 360};
    prepare(c, kLowTargets);
    for (const char* mode : {"", "map"}) {
        c->set_view_mode(mode);
        const std::size_t from = w.log().size();
        c->compose();
        EXPECT_EQ(w.log().text(from),
                  "output.bind(0,0,640,360) diffuse.resource(0) geometry2.resource(1) light.resource(3) push "
                  "effect(compose:32_low) draw_vertices(4) pop");
    }
}

TEST_F(DeferredContextTest, HighComposeInEachViewMode) {
    DeferredContext* c = use("32:high");
    prepare(c, kHighTargets);
    // The expected logs are put together from shared pieces. This one is a closed push and pop: a
    // bloom draw, then a horizontal and a vertical blur, each reading the target drawn just before
    // it.
    const std::string bloom =
        "push blend_additive depth_write(0) depth_mode(0) bloom.bind diffuse.resource(0) light.resource(1) "
        "geometry2.resource(2) geometry3.resource(3) effect(bloom) draw_vertices(4) bloom_blur.bind bloom.resource(0) "
        "effect(addh) draw_vertices(4) bloom_result.bind bloom_blur.resource(0) effect(addv) draw_vertices(4) pop ";
    // Comes after the pop that ends the bloom piece, so it sets depth writing and depth mode again
    // for itself.
    const std::string blur =
        "depth_write(0) depth_mode(0) low_blur.bind light.resource(0) effect(blurh) draw_vertices(4) "
        "low_blur_result.bind low_blur.resource(0) effect(blurv) draw_vertices(4) ";
    // Ends in a push that each case closes with its own pop. Slot 7 first holds the ice texture;
    // the "map" case then binds the blurred light over it, so that order matters.
    const std::string clear =
        "output.bind(0,0,0,0) blend(0,0,0) effect(clear) draw_vertices(4) target_blend(0,5,6,1,15) "
        "diffuse.resource(0) geometry2.resource(1) geometry3.resource(2) light.resource(3) bloom_result.resource(4) "
        "heat_haze.resource(5) ice.resource(7) push ";
    // Only the exact word "map" adds the blur and the edgeblur effect. "MAP" and "maps" fall back
    // to the basic composition, which shows that case and length both count.
    struct Case {
        const char* mode;
        std::string expected;
    } cases[] = {
        {"", bloom + clear + "effect(add:basic) draw_vertices(4) pop"},
        {"map", bloom + blur + clear + "low_blur_result.resource(7) effect(add:edgeblur) draw_vertices(4) pop"},
        {"MAP", bloom + clear + "effect(add:basic) draw_vertices(4) pop"},
        {"maps", bloom + clear + "effect(add:basic) draw_vertices(4) pop"},
    };
    for (const Case& k : cases) {
        c->set_view_mode(k.mode);
        const std::size_t from = w.log().size();
        c->compose();
        EXPECT_EQ(w.log().text(from), k.expected) << "view mode \"" << k.mode << "\"";
    }
}

// A set at the back buffer's size has plain resource names, while a 512x256 frame adds ":512x256"
// before the type. Both sets exist at the end, so an off-size frame does not push out the full
// one. The cast holds only because "32:low" was selected.
TEST_F(DeferredContextTest, TargetNamesCarryTheSizeOffTheBackBuffer) {
    auto* c = static_cast<DeferredContext32_Low*>(use("32:low"));
    prepare(c, kLowTargets);
    EXPECT_EQ(w.factory->get_resource("deferred:light@Texture"), c->current_set()->light);
    prepare(c, kLowTargets, 512, 256);
    EXPECT_EQ(w.factory->get_resource("deferred:light:512x256@Texture"), c->current_set()->light);
    EXPECT_EQ(gpu(c->current_set()->light)->get_width(), 512);
    EXPECT_EQ(c->target_set_count(), 2u);
}

// Halves and quarters round down: 1001x601 gives 500x300 for bloom and low blur and 250x150 for
// the background, while diffuse keeps the odd size.
TEST_F(DeferredContextTest, HighSizesOfAnOddFrame) {
    auto* c = static_cast<DeferredContext32_High*>(use("32:high"));
    prepare(c, kHighTargets, 1001, 601);
    const DeferredContext32_High::TargetSet& s = *c->current_set();
    auto size = [](Texture* t) {
        return std::to_string(gpu(t)->get_width()) + "x" + std::to_string(gpu(t)->get_height());
    };
    EXPECT_EQ(size(s.bloom), "500x300");
    EXPECT_EQ(size(s.bloom_result), "500x300");
    EXPECT_EQ(size(s.low_blur), "500x300");
    EXPECT_EQ(size(s.low_blur_result), "500x300");
    EXPECT_EQ(size(s.background), "250x150");
    EXPECT_EQ(size(s.diffuse), "1001x601");
}

// A new back-buffer size makes a new set and releases the earlier full one
// (but never the shared white texture); returning makes a set anew.
TEST_F(DeferredContextTest, ResizeReleasesTheEarlierFullSet) {
    for (const char* architecture : {"32:low", "32:high"}) {
        PipelineWorld fresh;
        ASSERT_TRUE(fresh.pipeline->set_render_architecture(architecture));
        DeferredContext* c = fresh.context();
        // Looks the texture up by name on each call, since the new full set takes over the name of
        // the released one.
        auto diffuse = [&] {
            return static_cast<RecordingTexture*>(
                gpu(dynamic_cast<Texture*>(fresh.factory->get_resource("deferred:diffuse@Texture"))));
        };
        ASSERT_TRUE(c->prepare_targets(&fresh.state));
        // This pointer stays readable after the release, because the recorder only marks destroyed
        // textures and frees them with the renderer. For the same reason an address is not used
        // twice, so the later comparison with the first texture is meaningful.
        RecordingTexture* first = diffuse();
        Resource* white = fresh.factory->get_resource("gfx/other/white.png");
        ASSERT_NE(white, nullptr);
        // Counts the shared textures as well as the set's targets. The same number must come back
        // after the resize; one target left over from the old set would make it one higher.
        const int made_per_set = fresh.rec().live_texture_count();

        fresh.rec().resize(1600, 900);
        ASSERT_TRUE(c->prepare_targets(&fresh.state));
        EXPECT_TRUE(first->destroyed);
        RecordingTexture* second = diffuse();
        EXPECT_EQ(second->width, 1600);
        EXPECT_EQ(c->target_set_count(), 1u);
        EXPECT_EQ(fresh.rec().live_texture_count(), made_per_set) << "every target of the old set went";
        EXPECT_FALSE(fresh.rec().find(gpu(static_cast<Texture*>(white)))->destroyed);
        EXPECT_EQ(fresh.factory->get_resource("gfx/other/white.png"), white);

        // Going back to the first size finds no kept set: the diffuse texture is a third one, not
        // the first.
        fresh.rec().resize(1280, 720);
        ASSERT_TRUE(c->prepare_targets(&fresh.state));
        EXPECT_TRUE(second->destroyed);
        EXPECT_NE(diffuse(), first);
        EXPECT_EQ(diffuse()->width, 1280);
        EXPECT_EQ(c->target_set_count(), 1u);
    }
}

// 800x600 and 600x800 cover the same area, so the two sets stay apart only if width and height are
// compared separately. Returning to the first size must give back the very same texture.
TEST_F(DeferredContextTest, EachFrameSizeHasItsOwnSet) {
    auto* c = static_cast<DeferredContext32_Low*>(use("32:low"));
    prepare(c, kLowTargets, 800, 600);
    Texture* landscape = c->current_set()->diffuse;
    prepare(c, kLowTargets, 600, 800);
    Texture* portrait = c->current_set()->diffuse;
    EXPECT_NE(landscape, portrait);
    EXPECT_EQ(gpu(portrait)->get_width(), 600);
    EXPECT_EQ(gpu(portrait)->get_height(), 800);
    EXPECT_EQ(c->target_set_count(), 2u);
    prepare(c, kLowTargets, 800, 600);
    EXPECT_EQ(c->current_set()->diffuse, landscape);
}

TEST_F(DeferredContextTest, OffSizeStatesHoldTheirOwnDepth) {
    DeferredContext* c = use("32:high");
    // The world holds this state because the context still writes to it when it goes, which can be
    // after the test body has ended.
    w.other_state = std::make_unique<RenderSubsystemState>();
    w.other_state->deferred = true;
    RenderSubsystemState& other = *w.other_state;
    // Nothing is labelled here: this test compares texture pointers and sizes, not log text.
    prepare(c, {}, 320, 200);
    prepare(c, {}, 640, 400, &other);
    ASSERT_NE(w.state.depth_texture, nullptr);
    ASSERT_NE(other.depth_texture, nullptr);
    EXPECT_NE(w.state.depth_texture, other.depth_texture);
    EXPECT_EQ(gpu(other.depth_texture)->get_width(), 640);

    // Counts by address over the whole log, so it needs no labels.
    auto clears_of = [&](Texture* t) {
        int n = 0;
        for (const auto& e : w.log().entries)
            n += e.object == gpu(t) && e.text == "clear";
        return n;
    };
    for (int walk = 0; walk < 3; ++walk) {
        prepare(c, {}, 320, 200);
        prepare(c, {}, 640, 400, &other);
    }
    // Four clears are the first walk plus the three in the loop. More would mean that walking one
    // state also clears the other's depth.
    EXPECT_EQ(clears_of(w.state.depth_texture), 4);
    EXPECT_EQ(clears_of(other.depth_texture), 4);

    // At the back buffer's size the state draws with the renderer's depth.
    auto* old_depth = static_cast<RecordingTexture*>(gpu(w.state.depth_texture));
    // The pointer was taken before this walk because the walk sets the state's field to null.
    prepare(c, {}, 0, 0);
    EXPECT_EQ(w.state.depth_texture, nullptr);
    EXPECT_TRUE(old_depth->destroyed);

    // The context takes its depth textures back when it goes.
    auto* other_depth = static_cast<RecordingTexture*>(gpu(other.depth_texture));
    ASSERT_TRUE(w.pipeline->set_render_architecture("32:low"));
    EXPECT_EQ(other.depth_texture, nullptr);
    EXPECT_TRUE(other_depth->destroyed);
    // The output stays with the state; the new context gives it a new depth.
    ASSERT_NE(other.output_texture, nullptr);
    // Asks the world for the context again, since the earlier pointer belonged to the context just
    // replaced.
    prepare(w.context(), {}, 640, 400, &other);
    EXPECT_NE(other.depth_texture, nullptr);
}

}  // namespace
}  // namespace RenderTests
