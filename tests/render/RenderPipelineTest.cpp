// The pipeline's tables, filing and frame walk over the recording renderer.
#include "RenderTestSupport.h"

#include <algorithm>
#include <sstream>

namespace RenderTests {
namespace {

// Picks the tags out of log entries of the form "draw(tag)", starting at entry index from. The
// prefix is five characters and the closing parenthesis one, so "draw(im1)", nine long, gives
// substr(5, 3), "im1". The parenthesis in the prefix keeps "draw_vertices" entries out.
std::vector<std::string> draws(const CallLog& log, std::size_t from = 0) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < log.entries.size(); ++i)
        if (log.entries[i].text.rfind("draw(", 0) == 0)
            out.push_back(log.entries[i].text.substr(5, log.entries[i].text.size() - 6));
    return out;
}

// Looks the bucket up with find, so a layer that has no bucket yet counts as 0 and asking creates
// none. Both lists are added, so the result does not tell meshes from immediates.
std::size_t bucket_size(RenderPipeline& p, std::uint32_t layer) {
    auto found = p.section_store->buckets.find(layer);
    return found == p.section_store->buckets.end() ? 0
                                                   : found->second->meshes.size() + found->second->immediates.size();
}

TEST(RenderPipelineTables, AddToLayersFilesByMode) {
    PipelineWorld w;
    RenderPipeline& p = *w.pipeline;
    // Slots 0 and 2 are set and slot 1 keeps its default. Filing ends at the first unset slot, so
    // "level" gets the renderable and "object" behind the gap gets nothing.
    Renderable gap;
    gap.layers[0] = id("level");
    gap.layers[2] = id("object");
    p.add_to_layers(gap, 0);
    EXPECT_EQ(bucket_size(p, id("level")), 1u);
    EXPECT_EQ(bucket_size(p, id("object")), 0u);

    // All four slots are in use here, so there is no unset slot to end on. Mode 1 files into each
    // of the four and, on top of them, into "shadow-caster".
    Renderable four;
    const std::uint32_t ids[4] = {id("water"), id("hud"), 100, id("map")};
    std::copy(ids, ids + 4, four.layers);
    p.add_to_layers(four, 1);
    for (std::uint32_t layer : ids)
        EXPECT_EQ(bucket_size(p, layer), 1u);
    EXPECT_EQ(bucket_size(p, id("shadow-caster")), 1u);

    // Filing happens for modes 0 and 1; a value on either side, 2 or -1, leaves the bucket as it
    // was.
    Renderable ignored;
    ignored.layers[0] = id("alpha");
    p.add_to_layers(ignored, 2);
    p.add_to_layers(ignored, -1);
    EXPECT_EQ(bucket_size(p, id("alpha")), 0u);

    // An immediate renderable goes to its bucket's other list.
    Renderable im;
    im.layers[0] = id("level");
    im.set_render_callback([](DrawPass*) {});
    p.add_to_layers(im, 0);
    // The mesh list still holds gap from the first step, so each list counts 1. Had the callback
    // not moved im to the other list, meshes would hold 2.
    EXPECT_EQ(p.section_store->buckets.at(id("level"))->immediates.size(), 1u);
    EXPECT_EQ(p.section_store->buckets.at(id("level"))->meshes.size(), 1u);
}

TEST(RenderPipelineTables, ApplySendsTheLayerState) {
    PipelineWorld w;
    RenderPipeline& p = *w.pipeline;
    // Layers 119 and 120 are not among those built at the start, so both must be added before the
    // loop, which uses the result of find_layer without a null check.
    ASSERT_NE(p.add_layer_by_id(119), nullptr);
    // Builds the text for eight per-target blends, where target 0 ends in 15 and the other seven
    // in 2: " target_blend(0,5,6,1,15) target_blend(1,5,6,1,2)" and so on. Each piece starts with
    // a space so the whole can be appended to the layer's common state.
    auto targets = [](const char* blend) {
        std::string out;
        for (int t = 0; t < 8; ++t)
            out += " target_blend(" + std::to_string(t) + "," + blend + "," + (t == 0 ? "15" : "2") + ")";
        return out;
    };
    const std::string head = "depth_write(0) depth_mode(1) wireframe(0) bias(0) cull(1) ";
    // The ids 119 and 120 mark an upper edge: both write depth and share the same common state,
    // but 119 still sends the eight per-target blends and 120 does not. Layer 100 sends them too,
    // without depth writes.
    struct Case {
        std::uint32_t layer;
        std::string expected;
    } cases[] = {
        {id("level"), "depth_write(1) depth_mode(1) wireframe(0) bias(0) cull(3) blend(2,1,1) alpha_blend(2,1,1)"},
        {id("filter-object"),
         "depth_write(0) depth_mode(1) wireframe(0) bias(-1000) cull(3) blend(5,6,1) alpha_blend(2,2,1)"},
        {id("hud"), "depth_write(0) depth_mode(1) wireframe(0) bias(-10) cull(1) blend(5,6,1) alpha_blend(2,2,1)"},
        {100, head + "blend(5,6,1) alpha_blend(2,2,1)" + targets("5,6,1")},
        {119, "depth_write(1) depth_mode(1) wireframe(0) bias(0) cull(1) blend(5,6,1) alpha_blend(2,2,1)" +
                  targets("5,6,1")},
        {120, "depth_write(1) depth_mode(1) wireframe(0) bias(0) cull(1) blend(5,6,1) alpha_blend(2,2,1)"},
    };
    ASSERT_NE(p.add_layer_by_id(120), nullptr);
    for (const Case& c : cases) {
        // The log keeps growing over the cases, so its size is taken before apply and the
        // comparison sees just what this layer sent.
        const std::size_t from = w.log().size();
        p.find_layer(c.layer)->apply();
        EXPECT_EQ(w.log().text(from), c.expected) << p.get_layer_name(c.layer) << " " << c.layer;
    }
}

TEST(RenderPipelineTables, LayersAndSectionsAsBuilt) {
    PipelineWorld w;
    RenderPipeline& p = *w.pipeline;
    EXPECT_EQ(p.layers.size(), 35u);
    EXPECT_EQ(p.sections.size(), 19u);
    // A name or id that is already taken gives null and leaves the table alone, which the cull
    // mode of "level" confirms below.
    EXPECT_EQ(p.add_layer("level"), nullptr);
    EXPECT_EQ(p.add_layer_by_id(105), nullptr);
    EXPECT_EQ(p.find_layer(id("level"))->cull_mode, 3u);  // the first stays
    EXPECT_EQ(p.find_layer(id("level"))->mesh_effect, "mesh@level");
    EXPECT_EQ(p.get_layer_name(id("hud")), "hud");
    // A layer made by id alone reports the placeholder name, while an id with no layer reports an
    // empty string, so the two cases can be told apart.
    EXPECT_EQ(p.get_layer_name(110), "{unnamed}");
    EXPECT_EQ(p.get_layer_name(12345), "");
    EXPECT_EQ(p.find_layer(110)->mesh_effect, "ps@fog");
    EXPECT_EQ(p.find_layer(id("map_fog"))->immediate_effect, "world:fog");

    // Joins a section's layers in their stored order, printing the id where a layer has no name.
    // The section must exist because the result is dereferenced; that is why "nothing" is checked
    // on its own below, while "solid-effect" exists and is empty.
    auto names = [&](const char* section) {
        std::string out;
        for (RenderLayer* layer : *p.find_section(id(section)))
            out += (out.empty() ? "" : " ") + (layer->name == "{unnamed}" ? std::to_string(layer->id) : layer->name);
        return out;
    };
    // The order is the section's own, not a sorted one: 110 comes before 100. Drawing follows this
    // order, so sorting the list would change the picture.
    EXPECT_EQ(names("particles"), "103 105 110 100 101");
    EXPECT_EQ(names("normal-level"), "background level level_object water level_alpha ground_effects mesh_effects");
    EXPECT_EQ(names("shadow-caster"), "level level_object object shadow-caster");
    EXPECT_EQ(names("solid-effect"), "");
    EXPECT_EQ(p.find_section(id("nothing")), nullptr);
}

TEST(RenderPipelineWalk, EachStepDrawsItsLayersInOrder) {
    PipelineWorld w;
    RenderPipeline& p = *w.pipeline;
    ASSERT_TRUE(p.set_render_architecture("32:high"));
    std::vector<std::unique_ptr<TaggedRenderable>> filed;
    // One renderable is filed per layer and tagged with that layer's name or id, so the draw log
    // reads directly as the order in which the walk visits the layers.
    for (const auto& [layer_id, layer] : p.layers) {
        const std::string tag = layer->name == "{unnamed}" ? std::to_string(layer_id) : layer->name;
        filed.push_back(std::make_unique<TaggedRenderable>(w.log(), tag, layer_id));
        p.add_to_layers(filed.back()->renderable, 0);
    }
    p.render(&w.state);

    // "level", "level_object" and "object" appear twice because the shadow pass draws them before
    // their own sections do. "background" is drawn once alone and again at the head of
    // normal-level. Drawing therefore must not empty a bucket, as a later step may need it again.
    const std::vector<std::string> expected = {
        // shadow pass
        "level", "level_object", "object", "shadow-caster",
        // background
        "background",
        // normal-level
        "background", "level", "level_object", "water", "level_alpha", "ground_effects", "mesh_effects",
        // filter-object
        "filter-object",
        // normal-object
        "clear", "object",
        // lights
        "light:point",
        // light_diffuse: platform, map, particles, map_fog, platform_effects
        "platform", "map", "103", "105", "110", "100", "101", "map_fog", "effects",
        // heat haze
        "102", "heat",
        // screen: append, hud, debug
        "alpha", "blend", "hud", "tools", "blueprint", "debug",
        // overlay, overlay_3d
        "overlay", "overlay_3d"};
    EXPECT_EQ(draws(w.log()), expected);
    // The list above names 31 different layers, as four of its 35 entries are repeats, while the
    // table test counts 35 layers. Those the walk does not draw were filed as well, and their
    // buckets must be emptied too or they would pile up from frame to frame.
    for (const auto& entry : p.section_store->buckets)
        EXPECT_EQ(entry.second->meshes.size() + entry.second->immediates.size(), 0u) << entry.first;

    // After a shadow pass the casters' layers draw without culling.
    for (const char* name : {"level", "level_object", "object", "shadow-caster"})
        EXPECT_EQ(p.find_layer(id(name))->cull_mode, 1u) << name;
}

TEST(RenderPipelineWalk, MeshesByOwnerImmediatesInFilingOrder) {
    PipelineWorld w;
    RenderPipeline& p = *w.pipeline;
    // The owners are elements of one array so that their addresses have a defined, rising order;
    // separate variables would give the sort no predictable result.
    int owners[3];
    TaggedRenderable late(w.log(), "late", id("object")), early(w.log(), "early", id("object")),
        middle(w.log(), "middle", id("object"));
    late.renderable.owner = &owners[2];
    early.renderable.owner = &owners[0];
    middle.renderable.owner = &owners[1];
    TaggedRenderable second(w.log(), "im2", id("object"), true), first(w.log(), "im1", id("object"), true);
    // Filing goes im2, late, im1, early, middle. The meshes come out by owner address as early,
    // middle, late, and the immediates follow them, still as im2 before im1.
    for (Renderable* r :
         {&second.renderable, &late.renderable, &first.renderable, &early.renderable, &middle.renderable})
        p.add_to_layers(*r, 0);
    p.add_to_layers(middle.renderable, 0);  // filed twice, drawn twice
    p.draw_section(id("normal-object"));
    EXPECT_EQ(draws(w.log()), (std::vector<std::string>{"early", "middle", "middle", "late", "im2", "im1"}));
}

TEST(RenderPipelineWalk, ALayerWithOnlyImmediatesRunsBothPairs) {
    PipelineWorld w;
    RenderPipeline& p = *w.pipeline;
    TaggedRenderable im(w.log(), "im", id("hud"), true);
    p.add_to_layers(im.renderable, 0);
    // The same state text is expected twice. The mesh pair is nested in the layer's own push and
    // pop and runs although there are no meshes; after its pop the immediate effect is set and
    // drawn under the outer state.
    const std::string apply =
        "depth_write(0) depth_mode(1) wireframe(0) bias(-10) cull(1) blend(5,6,1) alpha_blend(2,2,1)";
    const std::size_t from = w.log().size();
    p.draw_section(id("hud"));
    EXPECT_EQ(w.log().text(from),
              "push " + apply + " push " + apply + " effect(mesh@alpha) pop effect(im@normal) draw(im) pop");

    // Unknown sections and empty layers draw nothing.
    p.section_store->clear();
    // The layer state itself is logged when a layer runs, so an empty text shows that an emptied
    // layer is skipped before anything is pushed or applied, not merely that nothing is drawn.
    const std::size_t after = w.log().size();
    p.draw_section(id("hud"));
    p.draw_section(id("nothing"));
    EXPECT_EQ(w.log().text(after), "");
}

TEST(RenderPipelineWalk, ArchitectureSequence) {
    PipelineWorld w;
    RenderPipeline& p = *w.pipeline;
    EXPECT_EQ(p.get_context(), nullptr);
    EXPECT_TRUE(p.set_render_architecture("32:low"));
    EXPECT_EQ(p.get_context()->get_name(), "32:low");
    // The result tells whether the context changed: asking for the current architecture again
    // gives false, and so does an unknown name once a context exists, which then stays in place.
    EXPECT_FALSE(p.set_render_architecture("32:low"));
    EXPECT_TRUE(p.set_render_architecture("32:high"));
    EXPECT_EQ(p.get_context()->get_name(), "32:high");
    EXPECT_FALSE(p.set_render_architecture("foo"));
    EXPECT_EQ(p.get_context()->get_name(), "32:high");

    // With no context yet, the same unknown name falls back to "32:high" and reports success, so
    // the answer for "foo" depends on what was set before. The cast checks the context's type as
    // well as its name.
    PipelineWorld fresh;
    EXPECT_TRUE(fresh.pipeline->set_render_architecture("foo"));
    EXPECT_EQ(fresh.pipeline->get_context()->get_name(), "32:high");
    EXPECT_NE(dynamic_cast<DeferredContext32_High*>(fresh.pipeline->get_context()), nullptr);
}

// Drawn forward, a shadow caster is drawn once, in its own layer with its
// own effect; the walk ends back on the default targets.
TEST(RenderPipelineWalk, ForwardWalkDrawsAShadowCasterOnce) {
    // The expectations are the same with and without a context, because the cleared deferred flag
    // alone must be enough to select the forward walk.
    for (bool with_context : {false, true}) {
        PipelineWorld w;
        RenderPipeline& p = *w.pipeline;
        if (with_context) {
            ASSERT_TRUE(p.set_render_architecture("32:high"));
        }
        w.state.deferred = false;
        TaggedRenderable caster(w.log(), "caster", id("level"));
        // Mode 1 puts the caster into both "level" and "shadow-caster". A single draw in the log
        // means the second filing is dropped without being drawn.
        p.add_to_layers(caster.renderable, 1);
        TaggedRenderable light(w.log(), "light", id("light:point"));
        p.add_to_layers(light.renderable, 0);  // no point lights without a light target
        // The forward walk composes nothing from the marker but must still clear the list, or it
        // would be carried into the next frame.
        p.add_marker(Vector3(1, 2, 3), 4);
        p.render(&w.state);
        const std::string text = w.log().text();
        EXPECT_EQ(draws(w.log()), std::vector<std::string>{"caster"});
        EXPECT_NE(text.find("effect(mesh@level) draw(caster)"), std::string::npos) << text;
        EXPECT_EQ(text.find("effect(depth)"), std::string::npos);
        EXPECT_EQ(text.find(".bind"), std::string::npos) << "a forward walk binds no target";
        EXPECT_EQ(text.find("draw_vertices"), std::string::npos) << "a forward walk composes nothing";
        EXPECT_EQ(text.rfind("clear_depth push", 0), 0u) << text;
        const std::string tail = "pop set_depth(null) set_render_target";
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
        EXPECT_TRUE(p.markers.empty());
        // With no shadow pass the layer keeps the cull mode it was built with, 3, where the
        // deferred walk leaves it at 1.
        EXPECT_EQ(p.find_layer(id("level"))->cull_mode, 3u);
    }
}

// A callback that renders a pass of its own (a picture in a picture), here
// deferred into a frame of another size: the inner walk draws only what its
// pass filed, more than enough to move any list the outer walk reads, and the
// outer walk goes on with its own renderables and its own frame, ending on
// its own targets rather than the back buffer's.
TEST(RenderPipelineNesting, AWalkInsideAWalkDrawsOnlyItsOwnPass) {
    PipelineWorld w;
    RenderPipeline& p = *w.pipeline;
    ASSERT_TRUE(p.set_render_architecture("32:high"));
    w.other_state = std::make_unique<RenderSubsystemState>();
    w.other_state->deferred = true;
    // The 32 by 16 size differs from the outer frame's, so a frame size left over from the inner
    // walk would show up in the comparison of the two walk records.
    w.other_state->width = 32;
    w.other_state->height = 16;
    std::vector<std::unique_ptr<TaggedRenderable>> inner;
    for (int i = 0; i < 64; ++i)
        inner.push_back(std::make_unique<TaggedRenderable>(w.log(), "inner", id("hud"), true));
    TaggedRenderable first(w.log(), "first", id("hud"), true), last(w.log(), "last", id("hud"), true);
    DeferredContext::WalkRecord before, after;
    int depth_inside = 0;
    std::string inner_walk;
    Renderable picture;
    picture.layers[0] = id("hud");
    // The picture is an immediate in the same "hud" layer as first and last, so filing order
    // places it between them. Its callback thus files 64 more renderables into the layer the outer
    // walk is in the middle of drawing.
    picture.set_render_callback([&](DrawPass*) {
        w.log().add(nullptr, "draw(picture)");
        before = p.get_context()->save_walk();
        for (auto& r : inner)
            p.add_to_layers(r->renderable, 0);
        const std::size_t from = w.log().size();
        p.render(w.other_state.get());
        inner_walk = w.log().text(from);
        after = p.get_context()->save_walk();
        // Read after the inner render has returned, so 1 stands for the outer walk alone; a walk
        // that failed to count itself out would leave 2.
        depth_inside = p.walk_depth();
    });
    p.add_to_layers(first.renderable, 0);
    p.add_to_layers(picture, 0);
    p.add_to_layers(last.renderable, 0);
    p.render(&w.state);

    std::vector<std::string> expected = {"first", "picture"};
    expected.insert(expected.end(), inner.size(), "inner");
    expected.push_back("last");
    EXPECT_EQ(draws(w.log()), expected);
    EXPECT_EQ(depth_inside, 1);
    EXPECT_EQ(p.walk_depth(), 0);
    EXPECT_EQ(after.state, &w.state);
    EXPECT_EQ(after.frame_width, before.frame_width);
    EXPECT_EQ(after.frame_height, before.frame_height);
    EXPECT_EQ(after.camera, before.camera);
    // The inner walk ends on the outer one's targets (the state stack gives
    // them back), the default depth map of the full-size outer frame and the
    // outer camera; the back buffer comes only at the outer walk's end.
    EXPECT_EQ(inner_walk.find("clear_depth"), std::string::npos) << "the outer frame's depth stays";
    // Cuts the inner log at its last draw, so the checks below see just how that walk ends and not
    // the targets it set on the way.
    const std::string tail = inner_walk.substr(inner_walk.rfind("draw(inner)"));
    EXPECT_EQ(tail.find("set_render_target"), std::string::npos) << tail;
    EXPECT_NE(tail.find("pop set_depth(null) cb0(camera0)"), std::string::npos) << tail;
    for (const auto& entry : p.section_store->buckets)
        EXPECT_EQ(entry.second->meshes.size() + entry.second->immediates.size(), 0u) << entry.first;

    // The next frame draws again what is filed for it, once.
    const std::size_t from = w.log().size();
    // Only last is filed again. Seeing it once, with no "first" or "picture" beside it, shows that
    // neither walk left anything behind in the layer.
    p.add_to_layers(last.renderable, 0);
    p.render(&w.state);
    EXPECT_EQ(draws(w.log(), from), std::vector<std::string>{"last"});
}

// A pass that renders itself from its own callback: each depth draws it
// once, down to the deepest walk the pipeline runs; the pass below that is
// dropped, and the next frame is the same.
TEST(RenderPipelineNesting, APassThatRendersItselfEndsAtTheDeepestWalk) {
    for (bool with_context : {false, true}) {
        PipelineWorld w;
        RenderPipeline& p = *w.pipeline;
        if (with_context) {
            ASSERT_TRUE(p.set_render_architecture("32:low"));
        }
        int calls = 0;
        int deepest = 0;
        Renderable self;
        self.layers[0] = id("overlay");
        // Each call files the renderable again and starts a walk one level deeper, so nothing but
        // the pipeline's limit ends the recursion. The call at the deepest level still files and
        // renders, and that render returns without calling back.
        self.set_render_callback([&](DrawPass*) {
            ++calls;
            deepest = std::max(deepest, p.walk_depth());
            p.add_to_layers(self, 0);
            p.render(&w.state);
        });
        for (int frame = 1; frame <= 2; ++frame) {
            p.add_to_layers(self, 0);
            p.render(&w.state);
            // Calls add up over the frames: max_walk_depth after the first and twice that after
            // the second. A renderable left over from the refused pass would be drawn again and
            // push the second count higher.
            EXPECT_EQ(calls, frame * RenderPipeline::max_walk_depth) << with_context;
        }
        EXPECT_EQ(deepest, RenderPipeline::max_walk_depth);
        EXPECT_EQ(p.walk_depth(), 0);
        EXPECT_FALSE(p.section_store->has_content(id("overlay")));
        const std::string text = w.log().text();
        // Counts the words in the whole log, over both frames. Equal numbers mean that each state
        // pushed on the way down, at whatever depth, was given back, even though the last render
        // was refused.
        std::size_t pushes = 0, pops = 0;
        for (std::size_t at = 0; (at = text.find("push", at)) != std::string::npos; ++at)
            ++pushes;
        for (std::size_t at = 0; (at = text.find("pop", at)) != std::string::npos; ++at)
            ++pops;
        EXPECT_EQ(pushes, pops);
    }
}

// There is no log without a renderer, so a flag in the callback stands in for it. Setting an
// architecture still succeeds, and render must empty the buckets although it draws nothing, or a
// pipeline run this way would gather renderables without end.
TEST(RenderPipelineWalk, APipelineWithoutRendererFilesAndEmpties) {
    RenderPipeline p(nullptr);
    Renderable r;
    r.layers[0] = message_id("level");
    bool drawn = false;
    r.render_callback = [&](DrawPass*) { drawn = true; };
    p.add_to_layers(r, 1);
    EXPECT_TRUE(p.set_render_architecture("32:low"));
    RenderSubsystemState state;
    state.deferred = true;
    p.render(&state);
    EXPECT_FALSE(drawn);
    EXPECT_FALSE(p.section_store->has_content(message_id("level")));
}

}  // namespace
}  // namespace RenderTests
