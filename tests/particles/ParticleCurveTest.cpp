// Value curves read from Lua values through a real Lua state: the forms a
// settings key may take, the evaluators they give, the input kinds, the
// once behaviour, the emitter-age freeze and a failing Lua function.
#include "ObjectTestSupport.h"

#include "render/particles/ParticleCurve.h"

#include "ReportCapture.h"
#include "os/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace ParticleTests {
namespace {

using namespace OrvEngine;
using E = ParticleEvaluator;

// Each test writes a settings value as Lua text, reads it into a curve through a helper below and
// compares what the curve gives. evaluate runs the curve's current evaluator, which a once curve
// spends at its first run. evaluate_configured runs the configured one, so it still gives a value
// after that.
class ParticleCurves : public ObjectTests::LuaTest {
protected:
    void SetUp() override {
        LuaTest::SetUp();
        // A fixed seed gives the random curves the same draws in each run, so the statistical
        // bounds further down cannot fail by chance.
        OrvOs::srand(7);
        // The settings texts name the inputs through these globals. The numbers must agree with
        // the kinds select_input knows. A name left undefined would be nil, and Lua would then
        // build the table without an input key.
        run("PARTICLE_RANDOM = 1 PARTICLE_AGE = 2 PARTICLE_POSITION_X = 3 PARTICLE_DISTANCE = 6 "
            "PARTICLE_EMITTER_AGE = 7 PARTICLE_EMITTER_N = 8");
    }
    // def is the value a nil setting falls back to, and factor scales a plain number.
    ParticleCurve scalar(const std::string& lua, float def = 1.0f, float factor = 1.0f) {
        ParticleCurve c;
        read_curve(c, eval(lua), def, factor);
        return c;
    }
    // A single number is spread over the axes by factor, so with the default 5 becomes (0, 5, 0).
    ParticleVectorCurve vector(const std::string& lua, Vector3 factor = {0, 1, 0}) {
        ParticleVectorCurve c;
        read_vector_curve(c, eval(lua), {0, 0, 0}, factor);
        return c;
    }
    ParticleColorCurve color(const std::string& lua) {
        ParticleColorCurve c;
        const float white[4] = {1, 1, 1, 1};
        read_color_curve(c, eval(lua), white, white);
        return c;
    }
    // Starts from -99 so that an evaluator that writes nothing shows up as a wrong value. It goes
    // through evaluate_configured, so one curve can be sampled many times even if it is a once
    // curve.
    static float at(ParticleCurve& c, float age) {
        float out = -99;
        ParticleInput in;
        in.age = age;
        evaluate_configured(c, in, &out);
        return out;
    }
};

// The factor applies to a plain number, 3 * 0.5 = 1.5, but not to a one-element list, where {2}
// with factor 3 stays 2. A list without a usable number gives 0. A string falls back to the
// default 1 yet still counts as given; nil is the one form here that does not.
TEST_F(ParticleCurves, ConstantForms) {
    struct Case {
        const char* lua;
        float factor;
        float expected;
        bool given;
    } cases[] = {
        {"nil", 1, 1, false},    {"2", 1, 2, true},  {"{2}", 1, 2, true},   {"{2}", 3, 2, true},
        {"3", 0.5f, 1.5f, true}, {"{}", 2, 0, true}, {"{'x'}", 1, 0, true}, {"'text'", 1, 1, true},
    };
    for (const Case& k : cases) {
        ParticleCurve c = scalar(k.lua, 1.0f, k.factor);
        EXPECT_EQ(c.configured, E::constant) << k.lua;
        EXPECT_EQ(c.given, k.given) << k.lua;
        EXPECT_FLOAT_EQ(at(c, 0.3f), k.expected) << k.lua;
    }
}

TEST_F(ParticleCurves, ConstantIsOnceAndLeavesLaterOutputsAlone) {
    ParticleCurve c = scalar("2");
    ParticleInput in;
    float out = 0;
    evaluate(c, in, &out);
    EXPECT_FLOAT_EQ(out, 2);
    EXPECT_EQ(c.current, E::nothing);
    // Stands for a value changed after spawning. The spent curve must leave it alone, while
    // evaluate_configured below brings the 2 back.
    out = 5;
    evaluate(c, in, &out);
    EXPECT_FLOAT_EQ(out, 5);
    evaluate_configured(c, in, &out);
    EXPECT_FLOAT_EQ(out, 2);
}

TEST_F(ParticleCurves, TwoNumbersGiveARandomValueAtSpawn) {
    ParticleCurve c = scalar("{1, 3}");
    EXPECT_EQ(c.configured, E::even_once);
    EXPECT_EQ(c.input, PARTICLE_RANDOM);
    std::set<float> seen;
    for (int i = 0; i < 200; ++i) {
        const float v = at(c, 0);
        ASSERT_GE(v, 1.0f);
        ASSERT_LE(v, 3.0f);
        seen.insert(v);
    }
    // Draws may repeat, so fewer than 200 distinct values are asked for. A value drawn once and
    // then kept would leave just one in the set.
    EXPECT_GT(seen.size(), 150u);
}

TEST_F(ParticleCurves, VectorForms) {
    ParticleInput in;
    Vector3 v;
    ParticleVectorCurve five = vector("5");
    // The evaluator writes three floats from this address on, so it relies on x, y and z lying
    // next to each other in Vector3.
    evaluate_configured(five, in, &v.x);
    EXPECT_EQ(v, Vector3(0, 5, 0));
    ParticleVectorCurve list = vector("{1, 2, 3}");
    evaluate_configured(list, in, &v.x);
    EXPECT_EQ(v, Vector3(1, 2, 3));
    ParticleVectorCurve one = vector("{5}");
    evaluate_configured(one, in, &v.x);
    EXPECT_EQ(v, Vector3(0, 5, 0));
    // A zero factor cancels a single number: 4 * (0, 0, 0).
    ParticleVectorCurve ignored = vector("4", {0, 0, 0});
    evaluate_configured(ignored, in, &v.x);
    EXPECT_EQ(v, Vector3(0, 0, 0));

    // A list of lists holds samples rather than components, so this is a random point between two
    // vectors. x and z are 0 in both and must stay exactly 0.
    ParticleVectorCurve up = vector("{{0, 1, 0}, {0, 4, 0}}");
    EXPECT_EQ(up.configured, E::even_once);
    float low = 10, high = 0;
    for (int i = 0; i < 300; ++i) {
        evaluate_configured(up, in, &v.x);
        ASSERT_EQ(v.x, 0);
        ASSERT_EQ(v.z, 0);
        low = std::min(low, v.y);
        high = std::max(high, v.y);
    }
    // 300 draws over a width of 3 should come within 0.1 of both ends, which shows that the whole
    // span is used.
    EXPECT_GE(low, 1.0f);
    EXPECT_LT(low, 1.1f);
    EXPECT_LE(high, 4.0f);
    EXPECT_GT(high, 3.9f);
}

TEST_F(ParticleCurves, ColourListIsOneColour) {
    // Four plain numbers are the components of one colour, not four samples to blend between,
    // hence the constant evaluator.
    ParticleColorCurve c = color("{1, 0, 0, 1}");
    float out[4];
    ParticleInput in;
    evaluate_configured(c, in, out);
    EXPECT_EQ(c.configured, E::constant);
    EXPECT_FLOAT_EQ(out[0], 1);
    EXPECT_FLOAT_EQ(out[1], 0);
    EXPECT_FLOAT_EQ(out[2], 0);
    EXPECT_FLOAT_EQ(out[3], 1);
}

// Unlike a constant, this curve stays current after evaluate. Age 0.5 lies halfway between the two
// samples, so the last three components become 0.5 and the first stays 1.
TEST_F(ParticleCurves, ColourByAgeIsRecomputedEveryStep) {
    ParticleColorCurve c = color("{input = PARTICLE_AGE, samples = {{1, 1, 1, 1}, {1, 0, 0, 0}}}");
    EXPECT_EQ(c.configured, E::even);
    EXPECT_FALSE(c.once);
    const float expected[][4] = {{1, 1, 1, 1}, {1, 0.5f, 0.5f, 0.5f}, {1, 0, 0, 0}};
    for (int i = 0; i < 3; ++i) {
        ParticleInput in;
        in.age = 0.5f * static_cast<float>(i);
        float out[4] = {};
        evaluate(c, in, out);
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(out[k], expected[i][k]) << i << " " << k;
        EXPECT_EQ(c.current, E::even);
    }
}

// Values are blended between neighbouring keys: 0.25 is halfway from key 0 to key 0.5 and gives
// 0.5. Inputs before the first key or past the last one take the value at that end.
TEST_F(ParticleCurves, KeyedTriangle) {
    ParticleCurve c =
        scalar("{input = PARTICLE_AGE, samples = {{i = 0, value = 0}, {i = 0.5, value = 1}, {i = 1, value = 0}}}");
    EXPECT_EQ(c.configured, E::keyed);
    const float inputs[] = {-0.5f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.5f};
    const float outputs[] = {0, 0, 0.5f, 1, 0.5f, 0, 0};
    for (int i = 0; i < 7; ++i)
        EXPECT_FLOAT_EQ(at(c, inputs[i]), outputs[i]) << inputs[i];
}

TEST_F(ParticleCurves, OneUnkeyedElementMakesTheListEven) {
    // Keys 0 and 0.9 would give 0.1 at age 0.5; evenly spaced samples give 2.
    ParticleCurve c = scalar("{input = PARTICLE_AGE, samples = {{i = 0, value = 0}, {i = 0.9, value = 4}, 0}}");
    EXPECT_EQ(c.configured, E::even);
    // The three samples sit at 0, 0.5 and 1, so age 0.5 meets the 4 and age 0.25 lies halfway
    // between 0 and 4.
    EXPECT_FLOAT_EQ(at(c, 0.5f), 4);
    EXPECT_FLOAT_EQ(at(c, 0.25f), 2);
    EXPECT_FLOAT_EQ(at(c, 1.0f), 0);
}

// A bare function names no input, so its kind is 0 and it runs once. The first run replaces the
// current evaluator by nothing, and the second call then has no function left to run.
TEST_F(ParticleCurves, FunctionOnceSpawnRate) {
    ParticleCurve c = scalar("function(x) return 3 end");
    EXPECT_EQ(c.configured, E::function_once);
    EXPECT_EQ(c.input, 0);
    float out = 0;
    ParticleInput in;
    run_evaluator(c, c.current, 0.7f, &out);
    EXPECT_FLOAT_EQ(out, 3);
    EXPECT_EQ(c.current, E::nothing);
    run_evaluator(c, c.current, 0.7f, &out);
    EXPECT_FLOAT_EQ(out, 3);
}

TEST_F(ParticleCurves, FunctionGetsScaledInputAndScalesItsResults) {
    ParticleVectorCurve c;
    read_vector_curve(c,
                      eval("{input = PARTICLE_AGE, in_scale = 2, in_add = 100, out_scale = 3, "
                           "samples = function(x) return x, x + 1, -x end}"),
                      {0, 0, 0}, {0, 1, 0});
    EXPECT_EQ(c.configured, E::function);
    ParticleInput in;
    in.age = 0.25f;
    Vector3 v;
    evaluate(c, in, &v.x);
    // The function gets 0.25 * 2 = 0.5 and returns 0.5, 1.5 and -0.5, which out_scale triples.
    // in_add plays no part for a function, and neither does the factor, whose zeros would have
    // cleared x and z.
    EXPECT_EQ(v, Vector3(1.5f, 4.5f, -1.5f));
    EXPECT_EQ(c.current, E::function);
}

// Without samples the scaled input itself is the result: 0.5 * 2 + 1 = 2, with out_scale left out.
// step = false turns the same form into a once curve.
TEST_F(ParticleCurves, LinearForms) {
    ParticleCurve stepped = scalar("{input = PARTICLE_AGE, in_scale = 2, in_add = 1, out_scale = 5}");
    EXPECT_EQ(stepped.configured, E::linear);
    EXPECT_FLOAT_EQ(at(stepped, 0.5f), 2);  // not scaled
    ParticleCurve once = scalar("{input = PARTICLE_AGE, step = false}");
    EXPECT_EQ(once.configured, E::linear_once);
}

// Samples past the sixteenth are dropped, so age 1 falls on the value 16 and larger inputs hold
// it. A plain list of numbers has the same limit.
TEST_F(ParticleCurves, ListOfTwentyUsesSixteen) {
    ParticleCurve c = scalar("{input = PARTICLE_AGE, samples = {1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20}}");
    EXPECT_EQ(c.sample_count, 16);
    EXPECT_FLOAT_EQ(at(c, 1.0f), 16);
    EXPECT_FLOAT_EQ(at(c, 2.0f), 16);
    ParticleCurve plain = scalar("{1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20}");
    EXPECT_EQ(plain.sample_count, 16);
}

// With an input and samples the factor does apply, 4 * 0.5 = 2. The inputs include some outside 0
// to 1 and a NaN, which must not spread into the result.
TEST_F(ParticleCurves, TwoEqualSamplesGiveThatValue) {
    ParticleCurve c = scalar("{input = PARTICLE_AGE, samples = {4, 4}}", 1.0f, 0.5f);
    const float inputs[] = {-1.0f, 0.0f, 0.3f, 1.0f, 7.0f, std::nanf("")};
    for (float x : inputs)
        EXPECT_FLOAT_EQ(at(c, x), 2.0f) << x;
}

// The distance is the length of (3, 4, 12), the root of 9 + 16 + 144, which is 13. The emitter's
// age reads as 0 in both modes because freeze_at_emitter_age supplies it instead. The emitter's n
// can be read in configured mode alone, and unknown kinds give 0.
TEST_F(ParticleCurves, InputKinds) {
    ParticleInput in;
    in.x = 3;
    in.y = 4;
    in.z = 12;
    in.age = 0.25f;
    in.n = 9;
    struct Case {
        std::int32_t kind;
        float stepped;
        float configured;
    } cases[] = {{PARTICLE_AGE, 0.25f, 0.25f},
                 {3, 3, 3},
                 {4, 4, 4},
                 {5, 12, 12},
                 {PARTICLE_DISTANCE, 13, 13},
                 {PARTICLE_EMITTER_AGE, 0, 0},
                 {PARTICLE_EMITTER_N, 0, 9},
                 {0, 0, 0},
                 {42, 0, 0}};
    for (const Case& k : cases) {
        EXPECT_FLOAT_EQ(select_input(k.kind, in, false), k.stepped) << k.kind;
        EXPECT_FLOAT_EQ(select_input(k.kind, in, true), k.configured) << k.kind;
    }
    OrvOs::srand(3);
    // A second generator with the same seed predicts the results. It also shows that each call
    // takes exactly one number, since an extra draw would put the second comparison out of step.
    OrvOs::Random reference(3);
    EXPECT_FLOAT_EQ(select_input(PARTICLE_RANDOM, in, false), static_cast<float>(reference.next()) / 32767.0f);
    EXPECT_FLOAT_EQ(select_input(PARTICLE_RANDOM, in, true), static_cast<float>(reference.next()) / 32767.0f);
}

TEST_F(ParticleCurves, FreezeAtEmitterAge) {
    // A stepped curve follows the emitter's age for every particle, scaled once.
    ParticleCurve c = scalar("{input = PARTICLE_EMITTER_AGE, out_scale = 2, samples = {0, 10}}");
    c.multiplier = 3;
    // Age 0.5 gives 5, times out_scale 2 and multiplier 3 is 30. Repeated evaluation must not
    // multiply again.
    freeze_at_emitter_age(c, 0.5f);
    EXPECT_EQ(c.current, E::frozen);
    ParticleInput in;
    for (int i = 0; i < 3; ++i) {
        float out = 0;
        evaluate(c, in, &out);
        EXPECT_FLOAT_EQ(out, 30.0f);
    }
    // Freezing anew starts from the samples, not from the frozen 30: 10 * 2 * 3 = 60.
    freeze_at_emitter_age(c, 1.0f);
    float out = 0;
    evaluate(c, in, &out);
    EXPECT_FLOAT_EQ(out, 60.0f);
    // Spawn values read the input 0.
    EXPECT_FLOAT_EQ(at(c, 0.9f), 0.0f);

    // A once curve is only spent.
    ParticleCurve once = scalar("{input = PARTICLE_EMITTER_AGE, step = false, samples = {0, 10}}");
    freeze_at_emitter_age(once, 0.5f);
    EXPECT_EQ(once.current, E::nothing);
    out = 7;
    evaluate(once, in, &out);
    EXPECT_FLOAT_EQ(out, 7);
}

TEST_F(ParticleCurves, FailingFunctionPrintsOnceAndGivesTheDefault) {
    // The function counts before it raises its error, so failed calls are counted too.
    run("calls = 0");
    ParticleCurve c =
        scalar("{input = PARTICLE_AGE, samples = function(x) calls = calls + 1 error('broken') end}", 0.05f);
    OrvTestSupport::ReportCapture reports;
    ParticleInput in;
    std::vector<float> outs;
    // Ten values are asked for, half through each entry point. The first round starts from 0, so
    // there the default has to be written by the curve itself.
    for (int i = 0; i < 5; ++i) {
        // Like a missing key: a constant, spent at its first step.
        float out = i == 0 ? 0.0f : 0.05f;
        evaluate(c, in, &out);
        outs.push_back(out);
        float spawn = 0;
        evaluate_configured(c, in, &spawn);
        outs.push_back(spawn);
    }
    const std::string printed = reports.take() + reports.take_errors();
    for (float out : outs)
        EXPECT_FLOAT_EQ(out, 0.05f);
    // After the failure the curve has turned into a constant, so Lua is not called again and the
    // message is not repeated.
    EXPECT_EQ(eval_int("calls"), 1);
    std::size_t count = 0;
    for (std::size_t at = printed.find("broken"); at != std::string::npos; at = printed.find("broken", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << printed;
    EXPECT_EQ(c.configured, E::constant);
}

TEST_F(ParticleCurves, MovingHandsTheReferenceOver) {
    const int before = lua->connector->live_references();
    {
        ParticleCurve c = scalar("function() return 1 end");
        EXPECT_TRUE(c.source.is_valid());
        ParticleCurve moved(std::move(c));
        // The moved-from curve must give up ownership, or both destructors would release the same
        // Lua reference.
        EXPECT_FALSE(c.source.owned);
        EXPECT_TRUE(moved.source.owned);
        float out = 0;
        run_evaluator(moved, moved.configured, 0, &out);
        EXPECT_FLOAT_EQ(out, 1);
    }
    EXPECT_EQ(lua->connector->live_references(), before);
}

}  // namespace
}  // namespace ParticleTests
