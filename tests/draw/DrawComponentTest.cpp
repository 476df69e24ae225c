// The draw component and its subsystem on real Lua, objects, scenes, the
// transform component and the built-in and OBJ models; what is filed is read
// from the pipeline's buckets.
#include "DrawTestSupport.h"

#include "object/SystemFactory.h"
#include "object/TableHandle.h"
#include "resource/animation/Armature.h"

#include "OrvRenderer/MeshDrawRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace DrawTests {
namespace {

// Each test but the last builds a draw component through the fixture's drawn(), from Lua text for
// its settings and, where given, for its transform, and then checks the component's fields, its
// model_instance and the messages its object answers. Local matrix, layers and material are ready
// as soon as drawn() returns, while the world matrix follows from step(), which also raises
// update_count. render_pass() files renderables by layer and filed() reads one layer back, so a
// test that expects something filed must first run five steps. Tests of a render callback or a
// message handler call it directly and need no filing.
constexpr float kEps = 1e-4f;

// Masks out the one bit, so the answer doesn't depend on the other draw flags a part carries.
bool visible(const Renderable& r) { return (r.draw.flags & OrvRenderer::MESH_DRAW_VISIBLE) != 0; }

using DrawComponent = DrawWorld;
using DrawSubsystem = DrawWorld;

TEST_F(DrawComponent, BuiltInModelFollowsItsTransform) {
    DrawObjectComponent* c = drawn("{source = 'Plane@Model'}", "{position = {10, 2, -3}}");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->model_instance.model, model("Plane@Model"));
    ASSERT_EQ(c->model_instance.renderables.size(), 1u);
    const Renderable& part = c->model_instance.renderables[0];
    EXPECT_EQ(part.layers[0], message_id("object"));
    // The draw record holds addresses inside the instance, not copies. A world matrix computed by
    // a later step(), or a colour set by a message, therefore reaches the record without
    // rebuilding the parts, and the instance must stay where it is while its parts are in use.
    EXPECT_EQ(part.draw.matrices, &c->model_instance.world);
    EXPECT_EQ(part.draw.color, c->model_instance.material.data());
    step();
    // Matrices act on row vectors, so the translation sits in row 3: position {10, 2, -3} shows up
    // at (3, 0), (3, 1) and (3, 2).
    EXPECT_NEAR(c->model_instance.world(3, 0), 10.0f, kEps);
    EXPECT_NEAR(c->model_instance.world(3, 1), 2.0f, kEps);
    EXPECT_NEAR(c->model_instance.world(3, 2), -3.0f, kEps);
    EXPECT_EQ(c->update_count, 1u);
}

// The local matrix is read without any step(), since it is complete once the component is
// configured; only the world matrix waits for an update.
TEST_F(DrawComponent, LocalMatrixScalesTurnsThenMoves) {
    // "scale" {0, 0, 0} counts as 1; "scale_x" 2 with "scale" {2, 2, 2} is 4.
    DrawObjectComponent* zero = drawn("{source = 'Plane@Model', scale = {0, 0, 0}}");
    DrawObjectComponent* absent = drawn("{source = 'Plane@Model'}");
    DrawObjectComponent* both = drawn("{source = 'Plane@Model', scale_x = 2, scale = {2, 2, 2}}");
    DrawObjectComponent* turned =
        drawn("{source = 'Plane@Model', scale_x = 3, angle_around_y = math.pi / 2, offset = {1, 2, 3}}");
    for (DrawObjectComponent* c : {zero, absent})
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(c->model_instance.local(i, j), i == j ? 1.0f : 0.0f, kEps);
    // On x the two settings multiply, 2 * 2 = 4, while y and z have only the 2 from "scale".
    EXPECT_NEAR(both->model_instance.local(0, 0), 4.0f, kEps);
    EXPECT_NEAR(both->model_instance.local(1, 1), 2.0f, kEps);
    EXPECT_NEAR(both->model_instance.local(2, 2), 2.0f, kEps);
    // x scaled by 3, then turned a quarter about y onto -z, then offset.
    const Vector3 p = OrvMath::transform_coord(Vector3(1, 0, 0), turned->model_instance.local);
    // Traced through: (1, 0, 0) scales to (3, 0, 0), turns to (0, 0, -3), and the offset {1, 2, 3}
    // brings it to (1, 2, 0). Had the offset been applied first, it would have been scaled and
    // turned as well.
    EXPECT_NEAR(p.x, 1.0f, kEps);
    EXPECT_NEAR(p.y, 2.0f, kEps);
    EXPECT_NEAR(p.z, 3.0f - 3.0f, kEps);
}

// A scale shorter than 0.01 is the scale given: only none (absent, or all
// zeros) counts as 1.
TEST_F(DrawComponent, ASmallScaleIsKeptAsGiven) {
    struct Case {
        const char* scale;
        float x, y, z;
    };
    // The rule looks at the whole vector, not at each axis: in {0.005, 0, 0} the zeros on y and z
    // stay 0 because x is set, and only {0, 0, 0} turns into 1, 1, 1.
    for (const Case& c :
         {Case{"{0.002, 0.002, 0.002}", 0.002f, 0.002f, 0.002f}, Case{"{0.005, 0, 0}", 0.005f, 0.0f, 0.0f},
          Case{"{0, 0, 0.009}", 0.0f, 0.0f, 0.009f}, Case{"{0, 0, 0}", 1.0f, 1.0f, 1.0f}}) {
        DrawObjectComponent* d = drawn(std::string("{source = 'Plane@Model', scale = ") + c.scale + "}");
        ASSERT_NE(d, nullptr) << c.scale;
        const Matrix& m = d->model_instance.local;
        // The tolerance is tighter than kEps because the values are so small: 1e-4 would already
        // be five percent of 0.002.
        EXPECT_NEAR(m(0, 0), c.x, 1e-6f) << c.scale;
        EXPECT_NEAR(m(1, 1), c.y, 1e-6f) << c.scale;
        EXPECT_NEAR(m(2, 2), c.z, 1e-6f) << c.scale;
    }
}

TEST_F(DrawComponent, HiddenPartsStayHiddenAfterEveryRebuild) {
    // The entries of "hide" are part indices counted from 0. Index 2 hides the third part; index 7
    // lies beyond the five parts and has no effect.
    DrawObjectComponent* c = drawn("{source = 'models/tree/parts5.obj', hide = {2, 7}}");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->model_instance.renderables.size(), 5u);
    // Pass 0 checks the parts as configured, and the notification at its end makes pass 1 check
    // them after a rebuild. Hiding that was applied only once, to the first copy of the parts,
    // would fail in pass 1.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(visible(c->model_instance.renderables[i]), i != 2) << "part " << i << " pass " << pass;
        // The model tells its users it changed: the instance copies its parts again.
        c->model_instance.model->notify_users();
    }
}

TEST_F(DrawSubsystem, DrawableAfterTheFifthUpdateAndCopiesStartAgain) {
    Object* object = nullptr;
    DrawObjectComponent* c = drawn("{source = 'Plane@Model'}", "{}", "Thing", &object);
    // A pass runs after each update to show that passes don't count towards the limit. If they
    // did, three updates and two passes would already make five, and the third round would file
    // the part.
    for (int i = 0; i < 4; ++i) {
        step();
        render_pass();
        EXPECT_TRUE(filed("object").empty()) << "after update " << i + 1;
    }
    step();
    render_pass();
    ASSERT_EQ(filed("object").size(), 1u);
    // The bucket holds the address of the component's own renderable, not a copy, so what is filed
    // is only valid as long as the component and its parts are.
    EXPECT_EQ(filed("object")[0], &c->model_instance.renderables[0]);

    // A copy keeps the model and the layer and counts from 0 again.
    Object* other = create("Thing", scene);
    // The copy is made for the other object against the scene's state of this subsystem, and is
    // attached by the separate add_component() call below.
    auto* copy =
        static_cast<DrawObjectComponent*>(draw->copy_component(c, other, scene->get_subsystem_state(draw->id)));
    ASSERT_NE(copy, nullptr);
    other->add_component(copy, false);
    EXPECT_EQ(copy->update_count, 0u);
    EXPECT_EQ(copy->model_instance.model, c->model_instance.model);
    // After this step the original stands at 6 updates and the copy at 1, so only the original is
    // filed.
    step();
    render_pass();
    EXPECT_EQ(filed("object").size(), 1u);
    // Four more bring the copy to 5, and both are filed.
    for (int i = 0; i < 4; ++i)
        step();
    render_pass();
    EXPECT_EQ(filed("object").size(), 2u);
}

// ---- text helpers ----
void send_text(Object* object, const char* message, const char* text) {
    // The handlers take their arguments from a frame, here one with a single text argument; the
    // message goes out by the id of its name.
    ObjectSubscribe::Arguments frame(ObjectSubscribe::Argument::from_text(text));
    object->send_frame(message_id(message), frame);
}

// Returns all four slots in order, with 0 for a free one, so a comparison also catches a layer in
// the wrong slot or one left behind.
std::vector<std::uint32_t> layers_of(const Renderable& r) {
    return {r.layers[0], r.layers[1], r.layers[2], r.layers[3]};
}

TEST_F(DrawComponent, FunctionSourceDrawsThroughItAtItsLayer) {
    // The function stores what it was called with in a global, which lets the test read the
    // arguments back through eval_int() and eval_string().
    DrawObjectComponent* c =
        drawn("{source = function(self, x, y, z) drawn_at = {x, y, z, self.tag} end, layer = 'alpha'}",
              "{position = {1, 2, 3}}");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->source_kind, DrawObjectComponent::source_script);
    ASSERT_EQ(c->model_instance.renderables.size(), 1u);
    Renderable& r = c->model_instance.renderables[0];
    EXPECT_TRUE(r.immediate);
    EXPECT_EQ(layers_of(r), (std::vector<std::uint32_t>{message_id("alpha"), 0, 0, 0}));
    // Set after the component was configured: the function is handed the owner's live table as
    // self, so it sees a field added later.
    c->owner->get_table()->set("tag", "mine");
    step();
    // Called directly after a single update. The wait for five updates applies to filing in a
    // pass, not to the callback itself.
    r.render_callback(pipeline.get());
    // The numbers passed after self are the object's position {1, 2, 3}.
    EXPECT_EQ(eval_int("drawn_at[1]"), 1);
    EXPECT_EQ(eval_int("drawn_at[3]"), 3);
    EXPECT_EQ(eval_string("drawn_at[4]"), "mine");
    // With the step above this makes five updates, the first count at which a pass files the part.
    for (int i = 0; i < 4; ++i)
        step();
    render_pass();
    ASSERT_EQ(filed("alpha").size(), 1u);
    EXPECT_EQ(filed("alpha")[0], &r);
    // A script component is never saved nor copied.
    TableHandle saved = TableHandle::create(*lua);
    // A refused save returns false and also leaves the table untouched, so the caller isn't left
    // with half an entry.
    EXPECT_FALSE(c->serialize(saved));
    EXPECT_TRUE(saved.is_empty());
    Object* other = create("Thing", scene);
    EXPECT_EQ(draw->copy_component(c, other, scene->get_subsystem_state(draw->id)), nullptr);
}

// The first of the three keys that is present wins, and the type of its value, not the key's name,
// decides between a model and a script: "callback" with a string loads a model, "model" with a
// function draws through it.
TEST_F(DrawComponent, SourceThenModelThenCallback) {
    struct Case {
        const char* settings;
        bool script;
    } cases[] = {
        {"{model = 'Plane@Model'}", false},
        {"{callback = 'Plane@Model'}", false},
        {"{model = function() end}", true},
        {"{callback = function() end}", true},
        {"{source = function() end, model = 'Plane@Model'}", true},
        {"{source = 'Plane@Model', callback = function() end}", false},
    };
    for (const Case& k : cases) {
        DrawObjectComponent* c = drawn(k.settings);
        EXPECT_EQ(c->source_kind == DrawObjectComponent::source_script, k.script) << k.settings;
        // Model and render function exclude each other. In the fifth case the function in "source"
        // wins, so the model named beside it isn't taken up; in the last case the callback is
        // dropped in the same way.
        EXPECT_EQ(c->model_instance.model != nullptr, !k.script) << k.settings;
        EXPECT_EQ(c->render_function != nullptr, k.script) << k.settings;
    }
}

TEST_F(DrawComponent, TemplateOnRenderWithoutSourceAndNothingWithoutIt) {
    // The function adds to a global on every call, so the count shows how often it really ran.
    run("Painter = { on_render = function(self, x, y, z) painted = (painted or 0) + 1 end }");
    Object* painter = nullptr;
    DrawObjectComponent* c = drawn("{}", "", "Painter", &painter);
    ASSERT_EQ(c->model_instance.renderables.size(), 1u);
    // The template's function isn't stored in the component: render_function stays null and the
    // callback reaches on_render by way of the object. Code that tests only render_function would
    // take this component for one that draws nothing.
    EXPECT_EQ(c->render_function, nullptr);
    c->model_instance.renderables[0].render_callback(pipeline.get());
    c->model_instance.renderables[0].render_callback(pipeline.get());
    EXPECT_EQ(eval_int("painted"), 2);

    Object* plain = nullptr;
    DrawObjectComponent* none = drawn("{}", "", "Thing", &plain);
    // With neither a source nor an on_render there is no part to draw, yet the component still
    // answers for its bounds. The messages about a model's parts have no handler.
    EXPECT_TRUE(none->model_instance.renderables.empty());
    EXPECT_EQ(plain->count_subscriptions(message_id("get_bounding_box")), 1u);
    EXPECT_EQ(plain->count_subscriptions(message_id("show_bounds")), 1u);
    EXPECT_EQ(plain->count_subscriptions(message_id("get_renderable_count")), 0u);
}

TEST_F(DrawComponent, WithoutAModelOnlyTheBoundsMessagesAnswer) {
    // Four ways to end up without a model: a key with no file behind it, an empty key, one that
    // climbs out with "..", and an absolute path. Each still yields a component, just one whose
    // model is null.
    for (const char* source : {"'models/none.obj'", "''", "'../models/tree/two.obj'", "'/etc/passwd'"}) {
        Object* object = nullptr;
        DrawObjectComponent* c = drawn(std::string("{source = ") + source + "}", "", "Thing", &object);
        ASSERT_NE(c, nullptr) << source;
        EXPECT_EQ(c->model_instance.model, nullptr) << source;
        // These messages act on a model, so they aren't subscribed at all rather than being
        // answered with nothing.
        for (const char* message : {"armature_connected", "get_renderable_count", "set_renderable_visible",
                                    "set_model_visible", "set_model_color", "set_model_mask_color", "mount_to_layer",
                                    "add_to_layer", "remove_from_layer", "intersect2"})
            EXPECT_EQ(object->count_subscriptions(message_id(message)), 0u) << source << " " << message;
        EXPECT_EQ(object->count_subscriptions(message_id("get_bounding_box")), 1u) << source;
        EXPECT_EQ(object->count_subscriptions(message_id("show_bounds")), 1u) << source;
        // The box starts out filled so that the check can tell an answer from silence: max.x going
        // from 2 to 0 means the handler wrote an empty box. A script component without its box
        // field behaves differently and leaves the box alone.
        OrvMath::AxisAlignedBox box(Vector3(1, 1, 1), Vector3(2, 2, 2));
        object->send_bounds(message_id("get_bounding_box"), box);
        EXPECT_EQ(box.max.x, 0.0f) << source;
        TableHandle saved = TableHandle::create(*lua);
        // Without a model there is nothing to restore from, so the save is refused as it is for a
        // script.
        EXPECT_FALSE(c->serialize(saved)) << source;
    }
    // The hostile keys reached no loader.
    EXPECT_EQ(resources->find_resource_by_id(name_hash("../models/tree/two.obj")), nullptr);
    EXPECT_EQ(resources->find_resource_by_id(name_hash("/etc/passwd")), nullptr);
}

TEST_F(DrawComponent, TextureResolvesThroughTheModelsDirectoryThenItsEffect) {
    // The name is looked up beside the model, giving models/tree/rock.png, and the second texture
    // comes from the same name with "_effect" put before the extension.
    DrawObjectComponent* c = drawn("{source = 'models/tree/two.obj', texture = 'rock.png'}");
    Texture* rock = texture("models/tree/rock.png");
    Texture* effect = texture("models/tree/rock_effect.png");
    ASSERT_NE(rock, nullptr);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(c->model_instance.texture0, rock);
    EXPECT_EQ(c->model_instance.texture1, effect);
    ASSERT_EQ(c->model_instance.renderables.size(), 2u);
    for (const Renderable& r : c->model_instance.renderables) {
        // The instance keeps the texture resources, while the draw record of each part carries the
        // texture inside them. Setting an override has to update both.
        EXPECT_EQ(r.draw.texture0, rock->texture);
        EXPECT_EQ(r.draw.texture1, effect->texture);
        EXPECT_EQ(r.layers[0], message_id("object"));  // the rebuild kept the layer
    }
    // A name that could leave its folder is no texture.
    DrawObjectComponent* hostile = drawn("{source = 'models/tree/two.obj', texture = '../tree/rock.png'}");
    // The path "../tree/rock.png" taken from models/tree leads back to the very file loaded above,
    // so the null comes from refusing the name and not from a file that isn't there.
    EXPECT_EQ(hostile->model_instance.texture0, nullptr);
    EXPECT_EQ(hostile->model_instance.texture1, nullptr);
}

TEST_F(DrawComponent, ColourFromColorOrAMaterialTable) {
    // A "material" that isn't a table is ignored and "color" counts. A table replaces "color"
    // entirely: with {r = 0.5, a = 0.25} green and blue become 1, not the 0.2 and 0.3 from
    // "color". Channels missing from a short "color" are 1 too.
    struct Case {
        const char* settings;
        float expected[4];
    } cases[] = {
        {"{source = 'Plane@Model'}", {1, 1, 1, 1}},
        {"{source = 'Plane@Model', color = {0.1, 0.2, 0.3, 0.4}, material = 5}", {0.1f, 0.2f, 0.3f, 0.4f}},
        {"{source = 'Plane@Model', color = {0.1, 0.2, 0.3, 0.4}, material = {r = 0.5, a = 0.25}}", {0.5f, 1, 1, 0.25f}},
        {"{source = 'Plane@Model', color = {0.1, 0.2}, fog = 0.75}", {0.1f, 0.2f, 1, 1}},
    };
    for (const Case& k : cases) {
        DrawObjectComponent* c = drawn(k.settings);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(c->model_instance.material.color[i], k.expected[i], kEps) << k.settings << " " << i;
    }
    EXPECT_NEAR(drawn("{source = 'Plane@Model', fog = 0.75}")->model_instance.material.fog, 0.75f, kEps);
}

TEST_F(DrawComponent, MountReplacesTheLayersAddFillsFreeSlotsARebuildKeepsTheMounted) {
    Object* object = nullptr;
    DrawObjectComponent* c = drawn("{source = 'models/tree/two.obj'}", "", "Thing", &object);
    const Renderable& r = c->model_instance.renderables[1];
    // "object" holds the first slot, so a, b and c fill the other three, and d finds no free slot
    // and is dropped without disturbing the rest.
    for (const char* name : {"a", "b", "c", "d"})
        send_text(object, "add_to_layer", name);
    EXPECT_EQ(layers_of(r),
              (std::vector<std::uint32_t>{message_id("object"), message_id("a"), message_id("b"), message_id("c")}));
    // Removing b leaves a gap in its slot and c doesn't move up; the next add takes the first free
    // slot, which puts d between a and c.
    send_text(object, "remove_from_layer", "b");
    send_text(object, "add_to_layer", "d");
    EXPECT_EQ(layers_of(r),
              (std::vector<std::uint32_t>{message_id("object"), message_id("a"), message_id("d"), message_id("c")}));
    send_text(object, "mount_to_layer", "level");
    EXPECT_EQ(layers_of(r), (std::vector<std::uint32_t>{message_id("level"), 0, 0, 0}));
    // An added layer lives only in the parts. The rebuild below copies the parts afresh and gives
    // them the mounted layer alone, so x is lost and "level" stays.
    send_text(object, "add_to_layer", "x");
    c->model_instance.model->notify_users();
    // The part is looked up again instead of through r, because a rebuild replaces the parts and
    // may leave an older reference dangling.
    EXPECT_EQ(layers_of(c->model_instance.renderables[1]), (std::vector<std::uint32_t>{message_id("level"), 0, 0, 0}));
}

TEST_F(DrawComponent, ModelMessagesCountHideColourAndPick) {
    Object* object = nullptr;
    DrawObjectComponent* c = drawn("{source = 'models/tree/two.obj'}", "", "Thing", &object);
    EXPECT_EQ(object->send_uint(message_id("get_renderable_count")), 2u);
    using ObjectSubscribe::Argument;
    ObjectSubscribe::Arguments hide_second(Argument::from_uint(1), Argument::from_bool(false));
    object->send_frame(message_id("set_renderable_visible"), hide_second);
    // Index 9 is outside the two parts. The handler must ignore it, and the checks below see that
    // neither part was changed by it.
    ObjectSubscribe::Arguments out_of_range(Argument::from_uint(9), Argument::from_bool(false));
    object->send_frame(message_id("set_renderable_visible"), out_of_range);
    EXPECT_TRUE(visible(c->model_instance.renderables[0]));
    EXPECT_FALSE(visible(c->model_instance.renderables[1]));
    // The message for the whole model sets every part, so it also brings back the one hidden on
    // its own.
    ObjectSubscribe::Arguments all_on(Argument::from_bool(true));
    object->send_frame(message_id("set_model_visible"), all_on);
    EXPECT_TRUE(visible(c->model_instance.renderables[1]));
    ObjectSubscribe::Arguments colour(Argument::from_float(0.5f), Argument::from_float(0.25f),
                                      Argument::from_float(0.125f), Argument::from_float(1.0f));
    // One frame serves both messages; checking a different channel of each target shows that both
    // colours were written.
    object->send_frame(message_id("set_model_color"), colour);
    object->send_frame(message_id("set_model_mask_color"), colour);
    EXPECT_NEAR(c->model_instance.material.color[1], 0.25f, kEps);
    EXPECT_NEAR(c->model_instance.material.mask_color[2], 0.125f, kEps);
    // Straight down onto the lower triangle (y = 1 of x, z in 0..10).
    OrvMath::Ray ray(Vector3(2.0f, 20.0f, 2.0f), Vector3(0.0f, -1.0f, 0.0f));
    OrvMath::IntersectResult hit;
    EXPECT_TRUE(object->send_intersect(message_id("intersect2"), ray, &hit));
    EXPECT_NEAR(hit.distance, 18.0f, 1e-3f);
}

TEST_F(DrawComponent, SaveAndRestoreIntoAGroupOfItsOwn) {
    DrawObjectComponent* c =
        drawn("{source = 'models/tree/two.obj', layer = 'alpha', fog = 0.5, color = {0.1, 0.2, 0.3, 0.4}}");
    // The fields that the settings above don't cover are written directly, so the save has
    // something other than defaults to record.
    c->model_instance.material.uv_scale[0] = 2.0f;
    c->model_instance.material.uv_scale[1] = 0.5f;
    c->model_instance.material.uv_offset[0] = 0.25f;
    c->texture_names = {"gfx/a.png", "gfx/b.png"};
    TableHandle saved = TableHandle::create(*lua);
    ASSERT_TRUE(c->serialize(saved));
    OrvLua::Object& t = *saved.object();
    EXPECT_EQ(t.get("name").to_string(), "draw");
    EXPECT_EQ(t.get("source").to_string(), "models/tree/two.obj");
    EXPECT_EQ(t.get("layer").to_string(), "alpha");
    EXPECT_TRUE(t.get("uv").is_table());  // (2, 0.5): its product is 1, yet it is a scale
    EXPECT_TRUE(t.get("uvt").is_table());
    EXPECT_EQ(t.get("textures").length(), 2);

    Texture* a = texture("gfx/a.png");
    ASSERT_NE(a, nullptr);
    // Taken before the restore as a baseline: if the group were built by attaching to the shared
    // first texture, this count would grow, and so would every other use of that texture.
    const int a_targets = a->texture->get_target_count();
    Object* object = nullptr;
    // Configured with empty settings first and then restored over, which is why handlers could end
    // up subscribed twice; the counts of 1 further down rule that out.
    DrawObjectComponent* restored = drawn("{}", "", "Thing", &object);
    ASSERT_TRUE(restored->deserialize(saved));
    const MaterialRecord& m = restored->model_instance.material;
    EXPECT_NEAR(m.uv_scale[0], 2.0f, kEps);
    EXPECT_NEAR(m.uv_scale[1], 0.5f, kEps);
    EXPECT_NEAR(m.uv_offset[0], 0.25f, kEps);
    // Only the first component of the offset was set, so the second must come back as 0.
    EXPECT_NEAR(m.uv_offset[1], 0.0f, kEps);
    EXPECT_NEAR(m.fog, 0.5f, kEps);
    EXPECT_NEAR(m.color[2], 0.3f, kEps);
    EXPECT_EQ(restored->model_instance.layer_id, message_id("alpha"));
    EXPECT_EQ(restored->texture_names, c->texture_names);
    // The override is the component's own group holding both textures; the
    // shared first texture attached nothing.
    ASSERT_NE(restored->texture_group, nullptr);
    EXPECT_EQ(restored->model_instance.texture0, restored->texture_group);
    // One target for each of the two saved names.
    EXPECT_EQ(restored->texture_group->texture->get_target_count(), 2);
    EXPECT_EQ(a->texture->get_target_count(), a_targets);
    for (const Renderable& r : restored->model_instance.renderables)
        EXPECT_EQ(r.draw.texture0, restored->texture_group->texture);
    // One set of handlers after configure and deserialize.
    EXPECT_EQ(object->count_subscriptions(message_id("get_bounding_box")), 1u);
    EXPECT_EQ(object->count_subscriptions(message_id("get_renderable_count")), 1u);
    // The group goes with the component.
    const std::uint32_t group_id = restored->texture_group->id;
    object->remove_component(restored);
    EXPECT_EQ(resources->find_resource_by_id(group_id), nullptr);

    // Plain values write neither "uv" nor "uvt"; restoring reads their defaults.
    DrawObjectComponent* plain = drawn("{source = 'Plane@Model'}");
    TableHandle plain_saved = TableHandle::create(*lua);
    ASSERT_TRUE(plain->serialize(plain_saved));
    // Defaults are left out of the save, so a reader must treat a missing key as the default and
    // not as an error.
    EXPECT_FALSE(plain_saved.get("uv").is_valid());
    EXPECT_FALSE(plain_saved.get("uvt").is_valid());
    EXPECT_FALSE(plain_saved.get("textures").is_valid());
    EXPECT_EQ(plain_saved.get("source").to_string(), "Plane@Model");
    DrawObjectComponent* back = drawn("{}");
    ASSERT_TRUE(back->deserialize(plain_saved));
    EXPECT_EQ(back->model_instance.model, model("Plane@Model"));
    // No names were saved, so no group is made and the model keeps its own textures.
    EXPECT_EQ(back->texture_group, nullptr);
}

TEST_F(DrawComponent, AnObjectIsSavedAndRestoredWithItsDrawComponent) {
    Object* source = nullptr;
    drawn("{source = 'models/tree/two.obj', layer = 'level', color = {0.5, 0.5, 0.5, 1}}", "{position = {3, 0, 0}}",
          "Thing", &source);
    TableHandle saved = TableHandle::create(*lua);
    source->serialize(saved);
    Object* restored = create("Thing", scene);
    // The new object gets only a transform. Its draw component is created during deserialize(),
    // through the system factory, from the saved entry.
    add(restored, "transform", "{}");
    restored->deserialize(saved, *system_factory);
    auto* c = static_cast<DrawObjectComponent*>(restored->find_component(name_hash("draw")));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->model_instance.model, model("models/tree/two.obj"));
    EXPECT_EQ(c->model_instance.layer_id, message_id("level"));
    EXPECT_NEAR(c->model_instance.material.color[0], 0.5f, kEps);
    // The parent must be this object's own matrix; a link still pointing at the source object's
    // transform would follow the wrong object.
    EXPECT_EQ(c->model_instance.parent, restored->send_matrix_ptr(message_id("get_transform")));
    EXPECT_EQ(restored->count_subscriptions(message_id("show_bounds")), 1u);
}

TEST_F(DrawComponent, SavedKeysThatLeaveTheirFolderOpenNoFile) {
    write("outside.png", read_file(root + "/gfx/a.png"));
    TableHandle bad_source = TableHandle::from_object(eval("{name = 'draw', source = '../x'}"));
    DrawObjectComponent* c = drawn("{}");
    // A refused source fails the whole restore, because without a model the component has nothing
    // to show.
    EXPECT_FALSE(c->deserialize(bad_source));
    EXPECT_EQ(c->model_instance.model, nullptr);

    TableHandle bad_textures = TableHandle::from_object(
        eval("{name = 'draw', source = 'models/tree/two.obj', textures = {'../outside.png', '/etc/passwd'}}"));
    DrawObjectComponent* d = drawn("{}");
    // Refused textures don't fail it: the model is restored and only the override stays empty.
    ASSERT_TRUE(d->deserialize(bad_textures));
    EXPECT_EQ(d->model_instance.texture0, nullptr);
    EXPECT_EQ(resources->find_resource_by_id(name_hash("../x")), nullptr);
    EXPECT_EQ(resources->find_resource_by_id(name_hash("/etc/passwd")), nullptr);
    // These are the keys that would arise from joining the names to the model's directory:
    // "models/tree" + "/" + "/etc/passwd" gives the double slash below. Checking them shows that
    // neither the bare nor the joined form was registered.
    EXPECT_EQ(resources->find_resource_by_id(name_hash("models/tree/../outside.png")), nullptr);
    EXPECT_EQ(resources->find_resource_by_id(name_hash("models/tree//etc/passwd")), nullptr);
}

TEST_F(DrawComponent, RelinkFollowsTheTransformOrOnlyItsPosition) {
    Object* object = nullptr;
    DrawObjectComponent* full =
        drawn("{source = 'Plane@Model'}", "{position = {1, 2, 3}, angle_around_y = 1}", "Thing", &object);
    // Pointers are compared, not values. The component is linked to the transform's own matrix and
    // position, so later moves reach it without linking again.
    EXPECT_EQ(full->model_instance.parent, object->send_matrix_ptr(message_id("get_transform")));
    EXPECT_EQ(full->position, object->send_vector3_ptr(message_id("get_position")));
    Object* other = nullptr;
    DrawObjectComponent* still = drawn("{source = 'Plane@Model', no_armature = true}",
                                       "{position = {1, 2, 3}, angle_around_y = 1}", "Thing", &other);
    // With no_armature the parent is the matrix that carries only the position, so the object's
    // turn of 1 radian isn't passed on, and no handler for an armature is subscribed.
    EXPECT_EQ(still->model_instance.parent, other->send_matrix_ptr(message_id("get_transform_position")));
    EXPECT_EQ(other->count_subscriptions(message_id("armature_connected")), 0u);
    // Without a transform: the shared zero position and identity parent.
    DrawObjectComponent* loose = drawn("{source = 'Plane@Model'}");
    // Both pointers remain usable when no transform answers, so an update can read them without
    // testing for null.
    EXPECT_EQ(loose->position->x, 0.0f);
    EXPECT_EQ((*loose->model_instance.parent)(0, 0), 1.0f);
}

TEST_F(DrawComponent, ArmatureJointsBecomeThePalette) {
    Object* object = nullptr;
    DrawObjectComponent* c = drawn("{source = 'models/tree/two.obj'}", "", "Thing", &object);
    // The component stores the address of the joint matrices and doesn't own them, so the armature
    // has to outlive the link. The test clears the link at the end, before the armature is
    // destroyed.
    auto armature = std::make_unique<Armature>();
    armature->joint_count = 3;
    ObjectSubscribe::Arguments connected(ObjectSubscribe::Argument::from_pointer(armature.get()));
    object->send_frame(message_id("armature_connected"), connected);
    EXPECT_EQ(c->model_instance.palette, armature->joint_matrices);
    for (const Renderable& r : c->model_instance.renderables) {
        // With an armature the parts draw with its 3 joint matrices in place of the single world
        // matrix, and the component's own scale, turn and offset travel separately as
        // owner_matrix.
        EXPECT_EQ(r.draw.matrices, armature->joint_matrices);
        EXPECT_EQ(r.draw.matrix_count, 3u);
        EXPECT_EQ(r.draw.owner_matrix, &c->model_instance.local);
    }
    // A null armature undoes the link and puts the palette back on the instance's world matrix.
    c->on_armature_connected(nullptr);
    EXPECT_EQ(c->model_instance.palette, &c->model_instance.world);
}

TEST_F(DrawComponent, BoundsOfTheModelOrOfTheScriptsBoxDrawnAsTwelveLines) {
    Object* object = nullptr;
    DrawObjectComponent* c =
        drawn("{source = 'models/tree/parts5.obj', scale = {3, 3, 3}}", "{position = {5, 0, 0}}", "Thing", &object);
    step();
    ObjectSubscribe::Arguments show(ObjectSubscribe::Argument::from_bool(true));
    object->send_frame(message_id("show_bounds"), show);
    EXPECT_TRUE(c->show_bounds);
    c->bounds_renderable.render_callback(pipeline.get());
    ASSERT_EQ(lines.lines.size(), 12u);
    // Red and blue at 1 with green at 0, fully opaque, on the first and the last line alike.
    EXPECT_EQ(lines.lines[0].colour[0], 1.0f);
    EXPECT_EQ(lines.lines[0].colour[1], 0.0f);
    EXPECT_EQ(lines.lines[0].colour[2], 1.0f);
    EXPECT_EQ(lines.lines[11].colour[3], 1.0f);
    // Edges from 0 to the box's size, placed at its minimum in the object's
    // space (without the component's own scale).
    float longest = 0.0f;
    for (const LineRecorder::Line& l : lines.lines) {
        // The longest edge is the box's size on x, 10. Had the scale of 3 been applied, it would
        // measure 30.
        longest = std::max(longest, OrvMath::length(l.to - l.from));
        const Vector3 corner = OrvMath::transform_coord(l.from, l.transform);
        // The object stands at x = 5 and the box is 10 wide, so its corners lie between 5 and 15;
        // on y they span 1 to 5.
        EXPECT_GE(corner.x, 5.0f - kEps);
        EXPECT_LE(corner.x, 15.0f + kEps);
        EXPECT_GE(corner.y, 1.0f - kEps);
        EXPECT_LE(corner.y, 5.0f + kEps);
    }
    EXPECT_NEAR(longest, 10.0f, kEps);
    // The twelve lines share one canvas instead of making one each.
    EXPECT_EQ(media->canvases.size(), 1u);

    run("Boxed = { on_render = function() end }");
    Object* boxed = nullptr;
    drawn("{}", "", "Boxed", &boxed);
    // The six numbers are a centre and a full size: centre (0, 1, 0) with size (2, 4, 6) gives min
    // (-1, -1, -3) and max (1, 3, 3).
    boxed->get_table()->set_floats("$$bounding_box", 6, std::array<float, 6>{0, 1, 0, 2, 4, 6}.data());
    OrvMath::AxisAlignedBox box;
    boxed->send_bounds(message_id("get_bounding_box"), box);
    EXPECT_NEAR(box.min.x, -1.0f, kEps);
    EXPECT_NEAR(box.min.y, -1.0f, kEps);
    EXPECT_NEAR(box.max.z, 3.0f, kEps);
    // Without the field the box is left as it was.
    Object* bare = nullptr;
    drawn("{}", "", "Boxed", &bare);
    OrvMath::AxisAlignedBox kept(Vector3(7, 7, 7), Vector3(8, 8, 8));
    bare->send_bounds(message_id("get_bounding_box"), kept);
    EXPECT_EQ(kept.min.x, 7.0f);
}

TEST_F(DrawSubsystem, TheFilterOfTheLastDeferredCallDecides) {
    Object* kept = nullptr;
    Object* dropped = nullptr;
    DrawObjectComponent* a = drawn("{source = 'Plane@Model'}", "", "Thing", &kept);
    drawn("{source = 'Plane@Model'}", "", "Thing", &dropped);
    // Only this object gets the field; on the other o.keep is nil, so the filter's comparison
    // gives false.
    kept->get_table()->set("keep", true);
    for (int i = 0; i < 5; ++i)
        step();
    render_pass();  // nil filter: everything
    EXPECT_EQ(filed("object").size(), 2u);
    // The filter is taken from the scene's render arguments when a pass runs, so changing them
    // between two passes is enough. It receives the object's table, and a false result keeps that
    // object's parts out.
    scene->render_arguments = eval("{filter = function(o) return o.keep == true end}");
    render_pass();
    // One entry, not three: a pass starts from empty buckets and doesn't add to those of the pass
    // before.
    ASSERT_EQ(filed("object").size(), 1u);
    EXPECT_EQ(filed("object")[0], &a->model_instance.renderables[0]);
}

TEST_F(DrawSubsystem, ShadowCastersAndBounds) {
    Object* caster_object = nullptr;
    DrawObjectComponent* caster = drawn("{source = 'Plane@Model', shadow_caster = true}", "", "Thing", &caster_object);
    DrawObjectComponent* plain = drawn("{source = 'Plane@Model'}");
    caster->show_bounds = true;
    plain->show_bounds = true;
    for (int i = 0; i < 5; ++i)
        step();
    render_pass();
    const std::vector<Renderable*> shadow = filed("shadow-caster");
    ASSERT_EQ(shadow.size(), 1u);
    EXPECT_EQ(shadow[0], &caster->model_instance.renderables[0]);
    // Casting a shadow files the part a second time and doesn't take it out of its own layer.
    EXPECT_EQ(filed("object").size(), 2u);
    const std::vector<Renderable*> alpha = filed("alpha");
    // One bounds renderable for each component goes to "alpha", whatever layer the model itself is
    // on.
    EXPECT_EQ(alpha.size(), 2u);
    EXPECT_NE(std::find(alpha.begin(), alpha.end(), &caster->bounds_renderable), alpha.end());
}

TEST_F(DrawSubsystem, OverlayRunsForEveryLiveComponent) {
    run("Overlaid = { on_render_overlay = function(self, x, y, z) overlays = (overlays or 0) + 1; at_x = x end }");
    drawn("{source = 'Plane@Model'}", "{position = {4, 0, 0}}", "Overlaid");  // not yet drawable
    Object* rejected = nullptr;
    drawn("{source = 'Plane@Model'}", "", "Overlaid", &rejected);
    drawn("{source = 'Plane@Model'}");  // a template without the function
    // One update only, so none of the three could be filed by a pass yet.
    step();
    scene->render_arguments = eval("{filter = function(o) return false end}");
    draw->render_overlay(scene->get_subsystem_state(draw->id));
    // Two of three ran: the overlay ignores both the five-update wait and the filter, which
    // rejects everything here, and skips only the component whose template has no
    // on_render_overlay.
    EXPECT_EQ(eval_int("overlays"), 2);
}

// A draw component removed while a scene is being drawn (a render pass holds
// the drawing, and the walk holds its renderables): it is detached at once
// but stays whole, calling no script, drawing no bounds and filed by no
// further pass, until the drawing is done; then its entry ends. Outside a
// drawing the removal ends it at once.
TEST_F(DrawSubsystem, AComponentRemovedWhileDrawingEndsWhenTheDrawingIsDone) {
    run("calls = 0 function count(me) calls = calls + 1 end");
    Object* object = nullptr;
    DrawObjectComponent* c = drawn("{source = count, layer = 'hud'}", "{}", "Thing", &object);
    c->show_bounds = true;
    for (int i = 0; i < 5; ++i)
        step();
    // A watch reports whether the entry still exists without keeping it alive, so it can be asked
    // after the component is gone.
    const ObjectPoolEntry::Watch watch = c->watch();
    {
        const Object::DrawingHold pass;
        render_pass();
        // The lists are kept as copies because the inner pass below refills the buckets; they
        // stand for a walk that still holds the pointers while the component is removed.
        const std::vector<Renderable*> hud = filed("hud");
        const std::vector<Renderable*> alpha = filed("alpha");
        ASSERT_EQ(hud.size(), 1u);
        ASSERT_EQ(alpha.size(), 1u);
        hud[0]->render_callback(pipeline.get());
        EXPECT_EQ(eval_int("calls"), 1);
        object->remove_components("draw");
        EXPECT_TRUE(watch.alive());
        EXPECT_TRUE(c->release_waiting);
        // The object no longer finds the component although its entry is still alive: detaching
        // happens at once, only the release waits.
        EXPECT_EQ(object->find_component(draw->id), nullptr);
        // What the walk reads after the removal: still there, doing nothing.
        const std::size_t lines_before = lines.lines.size();
        alpha[0]->render_callback(pipeline.get());
        hud[0]->render_callback(pipeline.get());
        EXPECT_EQ(eval_int("calls"), 1);
        EXPECT_EQ(lines.lines.size(), lines_before);
        {
            // Holds nest. The end of this inner one must not release the component, since the
            // outer drawing may still read it; only the end of the last hold does.
            const Object::DrawingHold inner;
            render_pass();
            EXPECT_TRUE(filed("hud").empty());
        }
        EXPECT_TRUE(watch.alive());
    }
    EXPECT_FALSE(watch.alive());

    Object* plain = nullptr;
    DrawObjectComponent* other = drawn("{source = count, layer = 'hud'}", "{}", "Thing", &plain);
    const ObjectPoolEntry::Watch other_watch = other->watch();
    plain->remove_components("draw");
    EXPECT_FALSE(other_watch.alive());
}

TEST(DrawSubsystemSharedAt, PastTheEndAndMinusOneAreNull) {
    std::vector<std::shared_ptr<int>> items{std::make_shared<int>(1), std::make_shared<int>(2)};
    EXPECT_EQ(*OrvEngine::get_shared_at(items, 1), 2);
    EXPECT_EQ(OrvEngine::get_shared_at(items, 2), nullptr);
    // As an unsigned 32-bit index, -1 becomes 4294967295, so the check against the size catches it
    // together with every other index past the end.
    EXPECT_EQ(OrvEngine::get_shared_at(items, static_cast<std::uint32_t>(-1)), nullptr);
    // The lookups leave no further owner behind; the vector is still the only one.
    EXPECT_EQ(items[0].use_count(), 1);
}

}  // namespace
}  // namespace DrawTests
