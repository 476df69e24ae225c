// The editing gizmo on the world kit: picking by the pointer ray, dragging
// each handle, the undo entry of a release, the scene's input flag, and the
// drawing through a recording immediate drawer.
#include "LineLogDrawer.h"
#include "WorldTestSupport.h"

#include "render/MediaRenderer.h"
#include "render/RenderPipeline.h"
#include "scene/SceneContents.h"
#include "world/EditableObjectComponent.h"

#include <cstdio>
#include <numbers>

namespace WorldTest {
namespace {

// Records colours, textures, circles, lines and cubes; everything else does nothing.
class GizmoRecorder final : public OrvTestSupport::LineLogDrawer {
public:
    // The ten numbers are logged as they come, so the drawing test can compare a whole flat line
    // as one string.
    void draw_line_flat(float a, float b, float c, float d, float e, float f, float g, float h, float i,
                        float j) override {
        add("flat", {a, b, c, d, e, f, g, h, i, j});
    }
    void draw_circle(float x, float y, float z, float r) override { add("circle", {x, y, z, r}); }
    void draw_cube(float x, float y, float z, float a, float b, float c) override { add("cube", {x, y, z, a, b, c}); }
};

// Answers "get_bounding_box" with a box of the creation table's half size.
class BoxAnswer : public ObjectPoolEntry {
public:
    // Subscribes here, once the half size is known. A table without "half" gives a box with no
    // extent in x and z.
    bool configure(OrvLua::Object& args) override {
        half = args.get("half").to_float(0.0f);
        owner->subscribe(message_id("get_bounding_box"), ObjectSubscribe::make_functor(this, &BoxAnswer::fill));
        return true;
    }
    // The sender passes a box to be filled in; a null one is left alone. The height is fixed at
    // ±1, so only x and z follow the half size.
    void fill(OrvMath::AxisAlignedBox* box) {
        if (box) {
            box->min = Vector3(-half, -1, -half);
            box->max = Vector3(half, 1, half);
        }
    }
    float half = 0.0f;
};

class BoxSubsystem : public ObjectBasicSubsystem<BoxAnswer> {
public:
    // The component subscribes by itself in configure, so the subscribing on creation is switched
    // off.
    BoxSubsystem() { subscribes_on_create = false; }
};

OrvTestSupport::WorldParts with_renderer_and_pipeline() {
    OrvTestSupport::WorldParts parts;
    parts.renderer = parts.pipeline = true;
    return parts;
}

// The key code that press() and release() send to work the gizmo.
constexpr int kButton = 600;

// Drives the gizmo as a user would: point() sets the ray, press() and release() change the key,
// and each of press(), drag_to() and release() runs one step so that the change is seen before the
// test looks.
struct GizmoKit {
    std::shared_ptr<EditableObjectSubsystem> edits = std::make_shared<EditableObjectSubsystem>();
    std::shared_ptr<BoxSubsystem> boxes = std::make_shared<BoxSubsystem>();
    WorldKit kit{[this](SystemFactory& f) {
                     f.register_system("box", boxes);
                     f.register_system("edit", edits);
                 },
                 {},
                 with_renderer_and_pipeline()};
    GizmoRecorder drawer;

    GizmoKit() {
        // Lends the renderer a raw pointer to a member of this struct, with the ownership staying
        // here.
        kit.media->immediate = &drawer;
        kit.set_input_flag(true);
    }
    // drawer is declared after kit and so is destroyed before it. Clearing the pointer first keeps
    // the kit's own teardown from reaching a dead drawer.
    ~GizmoKit() { kit.media->immediate = nullptr; }

    // The transform entries of the scene's undo list (creation adds entries of its own).
    std::vector<UndoRecord> transform_undos() const {
        std::vector<UndoRecord> found;
        for (const UndoRecord& r : kit.scene->undo_records)
            if (r.kind == UndoRecord::transformed)
                found.push_back(r);
        return found;
    }

    // Redefines the Edited template for each spawn. on_edit is the text of a Lua function; when it
    // is empty the key is left out altogether. The step at the end lets the gizmo run once before
    // it is used.
    std::uint32_t spawn(const Vector3& at, const std::string& on_edit = "", float half = 0.0f) {
        kit.define_template("Edited", "{on_transform_resize = record('resize')" +
                                          (on_edit.empty() ? std::string() : ", on_edit = " + on_edit) + "}");
        char position[96];
        std::snprintf(position, sizeof position, "{%g, %g, %g}", at.x, at.y, at.z);
        const auto id = kit.spawn(std::string("{{'transform', {position = ") + position +
                                      "}}, {'box', {half = " + std::to_string(half) + "}}, {'edit', {}}}",
                                  "Edited");
        kit.step();
        return id;
    }
    EditableObjectComponent* gizmo(std::uint32_t id) { return kit.component<EditableObjectComponent>(id, *edits); }
    // The pointer straight down through (x, z).
    void point(float x, float z) {
        // A vertical ray has the same x and z at any height, so the ground point given beside it
        // agrees with the ray for raised objects too.
        kit.set_pointer(OrvMath::Ray(Vector3(x, 100, z), Vector3(0, -1, 0)), Vector3(x, 0, z));
    }
    void press(float x, float z) {
        point(x, z);
        kit.press_key(kButton, 1);
        kit.step();
    }
    void drag_to(float x, float z) {
        point(x, z);
        kit.step();
    }
    void release() {
        kit.press_key(kButton, 0);
        kit.step();
    }
};

TEST(EditGizmoPick, RingCentreOrNothingByDistanceOnThePlane) {
    struct Case {
        float r;
        int handle;
    };
    // The ring is drawn between the radii 20 and 30, so 25 is on it, 10 is within the centre and
    // 35 lies between the ring and the arrows, which start at 50.
    for (const Case& c : {Case{25, EditableObjectComponent::ring}, Case{10, EditableObjectComponent::centre},
                          Case{35, EditableObjectComponent::none}}) {
        SCOPED_TRACE(c.r);
        GizmoKit g;
        const auto id = g.spawn(Vector3(0, 0, 0));
        g.press(c.r, 0);
        EXPECT_EQ(g.gizmo(id)->grabbed, c.handle);
        EXPECT_EQ(g.kit.scene->is_enabled(), c.handle == EditableObjectComponent::none)
            << "a grab clears the input flag";
        // The key is still down here: the flag comes back with the next update, not with the
        // release.
        g.kit.step();
        EXPECT_TRUE(g.kit.scene->is_enabled()) << "the next editing update gives it back";
    }
}

TEST(EditGizmoDrag, AnXArrowDragMovesOnlyX) {
    GizmoKit g;
    const auto id = g.spawn(Vector3(10, 2, 7));
    // The press is 90 - 10 = 80 from the object, within the arrow's span of 50 to 100.
    g.press(90, 7);
    ASSERT_EQ(g.gizmo(id)->grabbed, EditableObjectComponent::x_arrow);
    g.drag_to(105, 9);
    // The pointer moved by 15 in x and 2 in z. Only the 15 is added, to the old x of 10, so the
    // grab offset is kept.
    expect_near(g.kit.transform(id)->local_position, Vector3(25, 2, 7));
    g.release();
    ASSERT_EQ(g.transform_undos().size(), 1u);
    const UndoRecord undo = g.transform_undos().back();
    EXPECT_EQ(undo.kind, UndoRecord::transformed);
    EXPECT_EQ(undo.uid, id);
    // The entry holds the place from before the drag, which is what undoing has to restore.
    expect_near(undo.position, Vector3(10, 2, 7));
    EXPECT_FLOAT_EQ(undo.scale[0], 1.0f);
    EXPECT_EQ(g.gizmo(id)->grabbed, EditableObjectComponent::none);
}

TEST(EditGizmoDrag, TheRingWithShiftTurnsInEighths) {
    GizmoKit g;
    const auto id = g.spawn(Vector3(0, 0, 0));
    g.kit.press_key(0x10, 1);
    g.press(25, 0);
    ASSERT_EQ(g.gizmo(id)->grabbed, EditableObjectComponent::ring);
    // Seen from the centre this is about 0.2 radians, a quarter of an eighth turn (0.785), so it
    // rounds to none.
    g.drag_to(25, 5);
    EXPECT_FLOAT_EQ(g.kit.transform(id)->angle.y, 0.0f) << "within an eighth";
    // About 0.67 radians, or 0.86 of an eighth, which rounds to a whole one. Moving from +x
    // towards +z turns the angle negative.
    g.drag_to(25, 20);
    // The full turn counts as 6.283 here; a more exact 2π would differ by more than this
    // comparison allows.
    EXPECT_FLOAT_EQ(g.kit.transform(id)->angle.y, -0.125f * 6.283f);
    g.kit.press_key(0x10, 0);
    g.release();
    EXPECT_EQ(g.transform_undos().size(), 1u);
}

TEST(EditGizmoHandles, OnEditTextsChooseTheHandles) {
    struct Case {
        const char* on_edit;
        bool x, y, z, bars;
    };
    // Letters in the returned text pick the arrows. "resize" contains a z, and its row expects the
    // z handle along with the bars. A result that isn't text, or none, gives all three arrows
    // without bars.
    for (const Case& c :
         {Case{"", true, true, true, false}, Case{"function() return 'xz resize' end", true, false, true, true},
          Case{"function() return 'resize' end", false, false, true, true},
          Case{"function() return 5 end", true, true, true, false}, Case{"function() end", true, true, true, false}}) {
        SCOPED_TRACE(c.on_edit);
        GizmoKit g;
        EditableObjectComponent* e = g.gizmo(g.spawn(Vector3(), c.on_edit));
        EXPECT_EQ(e->x_handle, c.x);
        EXPECT_EQ(e->y_handle, c.y);
        EXPECT_EQ(e->z_handle, c.z);
        for (bool bar : e->resize_bars)
            EXPECT_EQ(bar, c.bars);
        EXPECT_EQ(e->gizmo.layers[0], message_id("tools"));
    }
}

// Dragging outwards by 10 on either side gives one call with the signed movement in x, and the
// number before it tells the two bars apart. The object itself isn't moved, so there is nothing to
// undo.
TEST(EditGizmoDrag, BarsCallTheResizeCallbackAndLeaveNoUndo) {
    struct Case {
        float from, to;
        const char* call;
    };
    for (const Case& c : {Case{45, 55, "resize,1,10,0,0"}, Case{-45, -55, "resize,0,-10,0,0"}}) {
        SCOPED_TRACE(c.call);
        GizmoKit g;
        const auto id = g.spawn(Vector3(), "function() return 'resize' end", 30.0f);
        g.press(c.from, 10);
        ASSERT_GE(g.gizmo(id)->grabbed, EditableObjectComponent::first_bar);
        // Leaves only what the drag itself calls.
        g.kit.clear_calls();
        g.drag_to(c.to, 10);
        EXPECT_EQ(g.kit.calls(), (std::vector<std::string>{c.call}));
        g.release();
        EXPECT_TRUE(g.transform_undos().empty());
    }
}

TEST(EditGizmoDrag, TheCentreFollowsTheGroundPointAndLeavesOneUndo) {
    GizmoKit g;
    const auto id = g.spawn(Vector3(1, 0, 1));
    // A turn is set and stepped before the grab, so the undo entry has an angle other than 0 to
    // show.
    g.kit.transform(id)->angle.y = 0.5f;
    g.kit.step();
    g.press(5, 1);
    ASSERT_EQ(g.gizmo(id)->grabbed, EditableObjectComponent::centre);
    g.drag_to(8, 6);
    // The object goes to the pointer itself. It was grabbed 4 off its middle, but unlike the arrow
    // drag no offset is kept, or x would be 4.
    expect_near(g.kit.transform(id)->local_position, Vector3(8, 0, 6));
    g.release();
    ASSERT_EQ(g.transform_undos().size(), 1u);
    expect_near(g.transform_undos()[0].position, Vector3(1, 0, 1));
    EXPECT_FLOAT_EQ(g.transform_undos()[0].angle[1], 0.5f);
}

TEST(EditGizmoDraw, PrimitivesAndColoursAndAFullCanvasStack) {
    GizmoKit g;
    const auto id = g.spawn(Vector3(0, 0, 0), "function() return 'xz resize' end", 10.0f);
    EditableObjectComponent* e = g.gizmo(id);
    // Drawing may push a canvas but has to pop it again, so the count must be the same afterwards.
    const std::size_t canvases = g.kit.media->canvases.size();
    e->gizmo.render_callback(nullptr);
    EXPECT_EQ(g.kit.media->canvases.size(), canvases);
    // The order matters, since a colour holds for the shapes after it. "xz" leaves out the y
    // arrow, the bars sit at 10 + 20 = 30 from the middle, and the colour ends at white again.
    const std::vector<std::string> expected = {"colour 1 1 1 1",      "no texture",
                                               "colour 1 1 0 1",      "circle 0 0 0 20",
                                               "circle 0 0 0 30",     "colour 0.3 0.3 0 1",
                                               "circle 0 0 0 21",     "circle 0 0 0 29",
                                               "colour 1 0 0 1",      "flat 50 0 0 10 100 0 0 5 0 0",
                                               "colour 0 0 1 1",      "flat 0 0 50 10 0 0 100 5 0 0",
                                               "colour 1 0 1 1",      "cube -30 0 0 20 1 16",
                                               "cube 30 0 0 20 1 16", "cube 0 0 -30 16 1 20",
                                               "cube 0 0 30 16 1 20", "colour 1 1 1 1"};
    EXPECT_EQ(g.drawer.log, expected);

    // The gizmo is filed under "tools" as a drawing of its own.
    g.edits->render(g.kit.scene->get_subsystem_state(g.edits->id));
    const auto& buckets = g.kit.pipeline->section_store->buckets;
    const auto tools = buckets.find(message_id("tools"));
    ASSERT_NE(tools, buckets.end());
    EXPECT_EQ(tools->second->immediates.size(), 1u);

    // The log is emptied and the stack filled to its limit, so the gizmo can't push a canvas of
    // its own and has to give up before its first primitive.
    g.drawer.log.clear();
    while (g.kit.media->canvases.size() < MediaRenderer::max_canvases)
        g.kit.media->push();
    e->draw_gizmo();
    EXPECT_TRUE(g.drawer.log.empty()) << "nothing pushed, nothing drawn";
    EXPECT_EQ(g.kit.media->canvases.size(), MediaRenderer::max_canvases) << "nothing popped";
}

}  // namespace
}  // namespace WorldTest
