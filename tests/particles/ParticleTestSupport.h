// The particle suites' world: an engine (EngineWorldTest.h) with the
// "particle" subsystem over a renderer holder without a device (meshes keep
// their vertices on the CPU side) and a pipeline that files without drawing,
// and a tiny component that answers the position, movement and transform
// messages as the transform component would.
#pragma once

#include "EngineWorldTest.h"

#include "object/ObjectBasicSubsystem.h"
#include "render/RenderPipeline.h"
#include "render/particles/ParticleObjectSubsystem.h"

#include "OrvFS/FileSystemInterface.h"
#include "os/Random.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ParticleTests {

using namespace OrvEngine;

class Mover : public ObjectPoolEntry {
public:
    bool configure(OrvLua::Object&) override { return true; }
    void subscribe_messages() override {
        owner->subscribe(message_id("get_position"), ObjectSubscribe::make_functor(this, &Mover::get_position));
        owner->subscribe(message_id("get_position_delta"), ObjectSubscribe::make_functor(this, &Mover::get_delta));
        owner->subscribe(message_id("get_transform"), ObjectSubscribe::make_functor(this, &Mover::get_transform));
    }
    Vector3& get_position() { return position; }
    Vector3& get_delta() { return delta; }
    Matrix& get_transform() { return matrix; }
    // Moves by d and turns about y to the given angle, as a step would.
    void move(const Vector3& d, float yaw = 0.0f, float scale = 1.0f) {
        position += d;
        delta = d;
        matrix = OrvMath::scaling(scale, scale, scale) * OrvMath::rotation_y(yaw) * OrvMath::translation(position);
    }
    Vector3 position{0.0f, 0.0f, 0.0f};
    Vector3 delta{0.0f, 0.0f, 0.0f};
    Matrix matrix = Matrix::identity();
};

class ParticleWorld : public OrvTestSupport::EngineWorldTest {
protected:
    void SetUp() override {
        OrvOs::srand(1);
        OrvTestSupport::WorldParts parts;
        parts.renderer = parts.pipeline = true;
        ASSERT_NO_FATAL_FAILURE(start(std::move(parts), std::make_shared<OrvFS::FileSystemInterface>()));
        engine->register_subsystem("mover", std::make_shared<ObjectBasicSubsystem<Mover>>());
        particles = std::make_shared<ParticleObjectSubsystem>();
        engine->register_subsystem("particle", particles);
        run("Thing = {}");
        scene = make_scene();
        state = static_cast<ParticleSubsystemState*>(scene->get_subsystem_state(particles->id));
    }
    void TearDown() override {
        particles.reset();
        EngineWorldTest::TearDown();
    }

    // An emitter on a new object with a mover (first, so the emitter finds
    // it; it keeps the object alive when the emitter leaves).
    ParticleObjectComponent* emitter(const std::string& settings, Object** out = nullptr) {
        Object* object = create("Thing", scene);
        mover = static_cast<Mover*>(add(object, "mover", "{}"));
        auto* e = static_cast<ParticleObjectComponent*>(add(object, "particle", settings));
        if (out)
            *out = object;
        return e;
    }
    ParticleBuffer& buffer() { return state->buffer; }
    int live_in(const ParticleObjectComponent* e) {
        int n = 0;
        for (std::uint32_t i = e->range.start; i < e->range.start + e->range.count; ++i)
            n += buffer().R[i].life > 0.0f ? 1 : 0;
        return n;
    }
    // The live slot of an emitter with the lowest number, or -1.
    int first_live(const ParticleObjectComponent* e) {
        for (std::uint32_t i = e->range.start; i < e->range.start + e->range.count; ++i)
            if (buffer().R[i].life > 0.0f)
                return static_cast<int>(i);
        return -1;
    }

    std::shared_ptr<ParticleObjectSubsystem> particles;
    Scene* scene = nullptr;
    ParticleSubsystemState* state = nullptr;
    Mover* mover = nullptr;
};

}  // namespace ParticleTests
