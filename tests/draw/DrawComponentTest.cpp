// The draw component and its subsystem on real Lua, objects, scenes, the
// transform component and the built-in and OBJ models; what is filed is read
// from the pipeline's buckets.
#include "DrawTestSupport.h"

#include "object/SystemFactory.h"

#include "OrvRenderer/MeshDrawRecord.h"

#include <gtest/gtest.h>

#include <cmath>

namespace DrawTests {
namespace {

constexpr float kEps = 1e-4f;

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
    EXPECT_EQ(part.draw.matrices, &c->model_instance.world);
    EXPECT_EQ(part.draw.color, c->model_instance.material.data());
    step();
    EXPECT_NEAR(c->model_instance.world(3, 0), 10.0f, kEps);
    EXPECT_NEAR(c->model_instance.world(3, 1), 2.0f, kEps);
    EXPECT_NEAR(c->model_instance.world(3, 2), -3.0f, kEps);
    EXPECT_EQ(c->update_count, 1u);
}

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
    EXPECT_NEAR(both->model_instance.local(0, 0), 4.0f, kEps);
    EXPECT_NEAR(both->model_instance.local(1, 1), 2.0f, kEps);
    EXPECT_NEAR(both->model_instance.local(2, 2), 2.0f, kEps);
    // x scaled by 3, then turned a quarter about y onto -z, then offset.
    const Vector3 p = OrvMath::transform_coord(Vector3(1, 0, 0), turned->model_instance.local);
    EXPECT_NEAR(p.x, 1.0f, kEps);
    EXPECT_NEAR(p.y, 2.0f, kEps);
    EXPECT_NEAR(p.z, 3.0f - 3.0f, kEps);
}

TEST_F(DrawComponent, HiddenPartsStayHiddenAfterEveryRebuild) {
    DrawObjectComponent* c = drawn("{source = 'models/tree/parts5.obj', hide = {2, 7}}");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->model_instance.renderables.size(), 5u);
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
    for (int i = 0; i < 4; ++i) {
        step();
        render_pass();
        EXPECT_TRUE(filed("object").empty()) << "after update " << i + 1;
    }
    step();
    render_pass();
    ASSERT_EQ(filed("object").size(), 1u);
    EXPECT_EQ(filed("object")[0], &c->model_instance.renderables[0]);

    // A copy keeps the model and the layer and counts from 0 again.
    Object* other = create("Thing", scene);
    auto* copy = static_cast<DrawObjectComponent*>(
        draw->copy_component(c, other, scene->get_subsystem_state(draw->id)));
    ASSERT_NE(copy, nullptr);
    other->add_component(copy, false);
    EXPECT_EQ(copy->update_count, 0u);
    EXPECT_EQ(copy->model_instance.model, c->model_instance.model);
    step();
    render_pass();
    EXPECT_EQ(filed("object").size(), 1u);
    for (int i = 0; i < 4; ++i)
        step();
    render_pass();
    EXPECT_EQ(filed("object").size(), 2u);
}

}  // namespace
}  // namespace DrawTests
