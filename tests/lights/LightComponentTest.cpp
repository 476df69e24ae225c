// The light component and subsystem in a real world: a Lua state, objects,
// scenes, the real transform component, the "light" subsystem over a
// renderer holder without a device (the point-light mesh keeps its vertices
// on the CPU side) and a pipeline that files without drawing: an engine of
// those parts (EngineWorldTest.h).
#include "EngineWorldTest.h"

#include "core/Holders.h"
#include "object/TableHandle.h"
#include "render/LightObjectSubsystem.h"
#include "render/RenderPipeline.h"
#include "render/RenderSection.h"
#include "world/TransformObjectComponent.h"

#include "OrvRenderer/MeshConnector.h"
#include "OrvRenderer/MeshDrawRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace LightTests {
namespace {

using namespace OrvEngine;

// Every test here follows one path: light() creates an object and its component, step() writes the
// scene's lights into the vertex stream, and vertex() or vertex_bytes() reads them back. Nothing
// is drawn; the subsystem tests call render() by hand and look at what it put into the pipeline's
// bucket.
class LightWorld : public OrvTestSupport::EngineWorldTest {
protected:
    void SetUp() override {
        OrvTestSupport::WorldParts parts;
        parts.renderer = parts.pipeline = true;
        // A fatal failure inside start() returns only from start(), so the macro makes SetUp
        // return as well, before the engine is used below.
        ASSERT_NO_FATAL_FAILURE(start(std::move(parts), std::make_shared<OrvFS::FileSystemInterface>()));
        engine->register_subsystem("transform", std::make_shared<TransformObjectSubsystem>());
        lights = std::make_shared<LightObjectSubsystem>();
        engine->register_subsystem("light", lights);
        run("Thing = {}");
        scene = make_scene();
    }
    void TearDown() override {
        // The fixture shares ownership of the subsystem with the engine. Its reference goes first,
        // so it does not keep the subsystem alive through the base teardown.
        lights.reset();
        EngineWorldTest::TearDown();
    }

    LightSubsystemState* state_of(Scene* s) {
        // The cast is unchecked: it holds because the state is looked up by the light subsystem's
        // own id.
        return static_cast<LightSubsystemState*>(s->get_subsystem_state(lights->id));
    }
    // A light on a new object, with a transform first when one is given.
    LightObjectComponent* light(const std::string& settings, const std::string& transform = "", Scene* in = nullptr,
                                Object** out = nullptr) {
        Object* object = create("Thing", in ? in : scene);
        if (!transform.empty())
            add(object, "transform", transform);
        auto* c = static_cast<LightObjectComponent*>(add(object, "light", settings));
        if (out)
            *out = object;
        return c;
    }
    // The bytes of vertex i as the stream holds them.
    std::vector<std::uint8_t> vertex_bytes(Scene* s, std::size_t i) {
        // The addition counts in whole records, before the cast to bytes. The index is not
        // checked, so light i must have gone through a step first. The result is a copy and stays
        // valid when the stream changes.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(state_of(s)->vertices + i);
        return {bytes, bytes + sizeof(LightRecord)};
    }
    const LightRecord& vertex(std::size_t i) { return state_of(scene)->vertices[i]; }
    RenderBucket* filed() {
        // Looks the bucket up with find, so asking does not create it. Null means that no bucket
        // exists under this id, which differs from a bucket that holds no meshes.
        auto found = pipeline->section_store->buckets.find(message_id("light:point"));
        return found == pipeline->section_store->buckets.end() ? nullptr : found->second.get();
    }

    std::shared_ptr<LightObjectSubsystem> lights;
    Scene* scene = nullptr;
};

// The suites by what they look at.
class LightComponent : public LightWorld {};
class LightSubsystem : public LightWorld {};

// --- The component ------------------------------------------------------------

TEST_F(LightComponent, ColourBytesInMemoryOrder) {
    struct Case {
        const char* color;
        // Declared in the order the bytes lie in memory, the reverse of the colour table's red,
        // green, blue, alpha. {0.2, 0.4, 0.6, 0.8} times 255 gives 51, 102, 153, 204, stored as
        // 204, 153, 102, 51.
        std::uint8_t alpha, blue, green, red;
    };
    const Case cases[] = {
        {"{2, 0.5, 0, 1}", 255, 0, 127, 255},  // 2 counts as 1; 127.5 truncates
        {"{0.2, 0.4, 0.6, 0.8}", 204, 153, 102, 51},
        {"{-1, 1, -0.5, 0}", 0, 0, 255, 0},  // below 0 packs as 0
        {"{1, 1}", 0, 0, 255, 255},          // missing channels stay 0
    };
    // All lights are made before the single step, and the loop below relies on the stream keeping
    // creation order: vertex i belongs to case i.
    for (const Case& c : cases)
        light(std::string("{color = ") + c.color + "}");
    step();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::vector<std::uint8_t> bytes = vertex_bytes(scene, i);
        EXPECT_EQ(bytes[16], cases[i].alpha) << cases[i].color;
        EXPECT_EQ(bytes[17], cases[i].blue) << cases[i].color;
        EXPECT_EQ(bytes[18], cases[i].green) << cases[i].color;
        EXPECT_EQ(bytes[19], cases[i].red) << cases[i].color;
    }
}

TEST_F(LightComponent, DefaultsWithoutTransform) {
    LightObjectComponent* c = light("{}");
    step();
    // The component's own radius is the setting; light.radius is the value worked out for the
    // stream, which the object's scale can change.
    EXPECT_FLOAT_EQ(c->radius, 100.0f);
    EXPECT_EQ(c->light.color, 0u);
    EXPECT_FLOAT_EQ(vertex(0).radius, 100.0f);
    EXPECT_FLOAT_EQ(vertex(0).position.x, 0.0f);
    // A second light joins after the first step and takes index 1. With no transform, its offset
    // alone is its position.
    LightObjectComponent* offset = light("{offset = {1, 2, 3}, radius = 4}");
    step();
    EXPECT_FLOAT_EQ(vertex(1).position.y, 2.0f);
    EXPECT_FLOAT_EQ(vertex(1).position.z, 3.0f);
    EXPECT_FLOAT_EQ(offset->light.radius, 4.0f);
}

TEST_F(LightComponent, RadiusGrowsWithUniformScale) {
    light("{radius = 10}", "{scale = 3}");
    step();
    EXPECT_FLOAT_EQ(vertex(0).radius, 30.0f);
}

TEST_F(LightComponent, OffsetTurnsWithTheObject) {
    // Turned 90 degrees about y, the object's x axis points along -z.
    light("{offset = {1, 0, 0}}", "{position = {5, 2, 7}, angle_around_y = math.pi / 2}");
    // The unturned twin is the control: its offset adds directly, 5 + 1 = 6 on x, while the turned
    // one ends at 7 - 1 = 6 on z.
    light("{offset = {1, 0, 0}}", "{position = {5, 2, 7}}");
    step();
    // Near rather than equal, as the sine and cosine of a rounded pi / 2 are not exact.
    EXPECT_NEAR(vertex(0).position.x, 5.0f, 1e-5f);
    EXPECT_NEAR(vertex(0).position.y, 2.0f, 1e-5f);
    EXPECT_NEAR(vertex(0).position.z, 6.0f, 1e-5f);
    EXPECT_NEAR(vertex(1).position.x, 6.0f, 1e-5f);
    EXPECT_NEAR(vertex(1).position.z, 7.0f, 1e-5f);
}

TEST_F(LightComponent, SaveAndRestoreKeepTheColourWord) {
    LightObjectComponent* a = light("{color = {1, 0.5, 0, 1}, radius = 12, offset = {1, 2, 3}}");
    LightObjectComponent* b = light("{color = {0.5, 1, 1, 0}, radius = 7}");
    // The colour is packed at creation, before any step. Red fills the top byte, so this word is
    // 0xFF7F00FF, too large for a signed 32-bit integer, while b's is 0x7FFFFF00, just below that
    // limit. A save that went through a signed type would break the first.
    ASSERT_GE(a->light.color >> 24, 128u);
    for (LightObjectComponent* source : {a, b}) {
        TableHandle saved = TableHandle::create(*lua);
        ASSERT_TRUE(source->serialize(saved));
        EXPECT_EQ(saved.get("name").to_string(""), "light");
        // Starts from the defaults, colour 0 and radius 100, so matching values can only come from
        // the saved table.
        LightObjectComponent* restored = light("{}");
        ASSERT_TRUE(restored->deserialize(saved));
        EXPECT_EQ(restored->light.color, source->light.color);
        EXPECT_FLOAT_EQ(restored->radius, source->radius);
        EXPECT_FLOAT_EQ(restored->offset.z, source->offset.z);
    }
}

// Through the object's own save and the state's byte form, as a saved game
// goes: lights come back on fresh objects with their words bit for bit.
TEST_F(LightComponent, ObjectSaveThroughBytesKeepsTheColourWords) {
    for (const char* settings : {"{color = {0.9, 0.1, 0.2, 1}, radius = 12}", "{color = {1, 1, 1, 0.5}, radius = 3}"}) {
        Object* object = nullptr;
        LightObjectComponent* source = light(settings, "{position = {1, 2, 3}}", nullptr, &object);
        ASSERT_GE(source->light.color >> 24, 128u);
        TableHandle saved = TableHandle::create(*lua);
        object->serialize(saved);
        char* bytes = nullptr;
        std::uint32_t length = 0;
        ASSERT_TRUE(lua->connector->serialize(saved.object(), bytes, length));
        // Copied with its explicit length, since the byte form may contain zeros that would end a
        // C string early.
        const std::string copy(bytes, length);
        TableHandle loaded =
            TableHandle::from_object(lua->deserialize(copy.data(), static_cast<std::uint32_t>(copy.size())));
        ASSERT_NE(loaded.object(), nullptr);

        // The fresh object gets no components by hand; deserialize has to create them from the
        // saved table, through the factory.
        Object* fresh = create("Thing", scene);
        fresh->deserialize(loaded, *system_factory);
        auto* restored = static_cast<LightObjectComponent*>(fresh->find_component(lights->id));
        ASSERT_NE(restored, nullptr) << settings;
        EXPECT_EQ(restored->light.color, source->light.color) << settings;
        EXPECT_FLOAT_EQ(restored->radius, source->radius) << settings;
    }
}

TEST_F(LightComponent, RestoreReadsOnlyFiniteNumbers) {
    struct Case {
        const char* saved;
        std::uint32_t color;
        float radius;
    };
    const Case cases[] = {
        {"{color = 4278190335}", 0xFF0000FFu, 0.0f},  // no radius: 0, unlike the creation default
        {"{color = 0/0, radius = 1/0}", 0u, 0.0f},
        {"{color = -1/0, radius = 0/0}", 0u, 0.0f},
        {"{color = 'red', radius = {}}", 0u, 0.0f},
        {"{color = 2^32 + 5, radius = 2.5}", 5u, 2.5f},  // the low 32 bits of the 64-bit integer
    };
    for (const Case& c : cases) {
        // Starts with non-zero values, so a 0 afterwards shows that the restore overwrote the
        // field instead of skipping it.
        LightObjectComponent* restored = light("{color = {1, 1, 1, 1}, radius = 9, offset = {4, 5, 6}}");
        TableHandle saved = TableHandle::from_object(eval(c.saved));
        ASSERT_TRUE(restored->deserialize(saved));
        EXPECT_EQ(restored->light.color, c.color) << c.saved;
        EXPECT_FLOAT_EQ(restored->radius, c.radius) << c.saved;
        EXPECT_FLOAT_EQ(restored->offset.y, 5.0f) << c.saved;  // absent: kept
    }
}

TEST_F(LightComponent, CopyTakesLightRadiusAndOffset) {
    LightObjectComponent* source = light("{color = {1, 0, 0, 1}, radius = 20, offset = {0, 3, 0}}", "{scale = 2}");
    Object* target = create("Thing", scene);
    add(target, "transform", "{position = {10, 0, 0}}");
    // copy_component only builds the component from the source's settings and the target scene's
    // state; it joins the target with add_component below. No step has run yet, so position and
    // radius are worked out from the target's transform: 10 + 0 on x, 0 + 3 on y.
    auto* copy = static_cast<LightObjectComponent*>(
        lights->copy_component(source, target, target->scene->get_subsystem_state(lights->id)));
    ASSERT_NE(copy, nullptr);
    target->add_component(copy, false);
    step();
    EXPECT_EQ(copy->light.color, source->light.color);
    EXPECT_FLOAT_EQ(copy->light.radius, 20.0f);  // the copy's own object has scale 1
    EXPECT_FLOAT_EQ(copy->light.position.x, 10.0f);
    EXPECT_FLOAT_EQ(copy->light.position.y, 3.0f);
}

// --- The subsystem ------------------------------------------------------------

TEST_F(LightSubsystem, SceneWithoutLightsHasNoMeshAndFilesNothing) {
    step();
    lights->render(state_of(scene));
    EXPECT_EQ(state_of(scene)->mesh, nullptr);
    EXPECT_TRUE(state_of(scene)->renderables.empty());
    // Either outcome counts as nothing filed: no bucket at all, or an empty one.
    EXPECT_TRUE(filed() == nullptr || filed()->meshes.empty());
}

TEST_F(LightSubsystem, OneRenderableOfOnePointPerLight) {
    light("{radius = 5}");
    light("{radius = 6}");
    step();
    LightSubsystemState* s = state_of(scene);
    ASSERT_NE(s->mesh, nullptr);
    ASSERT_EQ(s->renderables.size(), 1u);
    const Renderable& r = s->renderables[0];
    EXPECT_EQ(r.draw.mesh, s->mesh);
    // Compared for equality under the mask, so no other bit in that group may be set; visibility
    // below is tested as a single flag.
    EXPECT_EQ(r.draw.flags & 0xF00u, OrvRenderer::MESH_DRAW_POINT_LIST);
    EXPECT_TRUE(r.draw.flags & OrvRenderer::MESH_DRAW_VISIBLE);
    EXPECT_EQ(r.layers[0], message_id("light:point"));
    EXPECT_EQ(r.layers[1], 0u);
    EXPECT_FALSE(r.immediate);
    EXPECT_EQ(r.draw.first_index, 0u);
    EXPECT_EQ(r.draw.vertex_count, 2u);
    EXPECT_TRUE(r.render_callback);
    lights->render(s);
    ASSERT_NE(filed(), nullptr);
    ASSERT_EQ(filed()->meshes.size(), 1u);
    // The bucket holds a pointer into the state's vector, not a copy, so the renderables must stay
    // in place between filing and drawing.
    EXPECT_EQ(filed()->meshes[0], &s->renderables[0]);
}

TEST_F(LightSubsystem, LightsAllDestroyedLeaveAnEmptyRenderable) {
    Object* a = nullptr;
    Object* b = nullptr;
    light("{}", "", nullptr, &a);
    light("{}", "", nullptr, &b);
    step();
    objects->destroy_instance(a->get_uid(), true);
    objects->destroy_instance(b->get_uid(), true);
    // Two steps are needed: the object goes at the end of the first, its light with the second.
    step();
    step();
    LightSubsystemState* s = state_of(scene);
    EXPECT_TRUE(s->lights.empty());
    // Unlike a scene that never had a light, this one keeps its renderable and still files it,
    // with a vertex count of 0.
    ASSERT_EQ(s->renderables.size(), 1u);
    EXPECT_EQ(s->renderables[0].draw.vertex_count, 0u);
    lights->render(s);
    ASSERT_NE(filed(), nullptr);
    EXPECT_EQ(filed()->meshes.size(), 1u);
}

TEST_F(LightSubsystem, MoreLightsThanTheStreamHeld) {
    // Set before the first light is created, and above the 150 made below.
    state_of(scene)->reserve_count = 200;
    for (int i = 0; i < 150; ++i)
        light("{radius = " + std::to_string(i + 1) + "}");
    step();
    LightSubsystemState* s = state_of(scene);
    // Fatal, because the loop at the end reads up to index 149 without a bounds check.
    ASSERT_GE(s->vertex_capacity, 150u);
    EXPECT_GE(s->mesh->get_vertex_count(), 150);
    EXPECT_EQ(s->renderables[0].draw.vertex_count, 150u);
    // Each light has its own radius, 1 to 150, so a lost, repeated or misplaced record shows up at
    // its index.
    for (int i = 0; i < 150; ++i)
        EXPECT_FLOAT_EQ(vertex(static_cast<std::size_t>(i)).radius, static_cast<float>(i + 1)) << i;
}

TEST_F(LightSubsystem, ScenesKeepTheirOwnLights) {
    Scene* other = make_scene();
    light("{radius = 3}");
    light("{radius = 4}", "", other);
    // One light against two, so that mixed-up scenes would show in the counts.
    light("{radius = 5}", "", other);
    step();
    ASSERT_NE(state_of(scene)->mesh, nullptr);
    ASSERT_NE(state_of(other)->mesh, nullptr);
    EXPECT_NE(state_of(scene)->mesh, state_of(other)->mesh);
    EXPECT_EQ(state_of(scene)->renderables[0].draw.vertex_count, 1u);
    EXPECT_EQ(state_of(other)->renderables[0].draw.vertex_count, 2u);
    // Indices start again in each scene: the third light created overall is number 1 in its own
    // stream.
    EXPECT_FLOAT_EQ(state_of(other)->vertices[1].radius, 5.0f);
}

}  // namespace
}  // namespace LightTests
