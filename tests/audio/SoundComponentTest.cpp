// The sound component and its subsystem on real objects and scenes, with the
// audio library on the manual device: group fades, fading out, removal,
// group volumes, progress and range markers, release, and the focus gain.
#include "AudioTestSupport.h"
#include "EngineWorldTest.h"
#include "SoundFolder.h"

#include "core/Holders.h"
#include "object/ObjectBasicSubsystem.h"
#include "render/RenderPipeline.h"
#include "resource/ResourceFactory.h"
#include "world/SoundObjectSubsystem.h"

namespace AudioTests {
namespace {

using namespace OrvEngine;

// Answers "get_position" and "get_velocity" as a transform and physics would.
class Answerer : public ObjectPoolEntry {
public:
    bool configure(OrvLua::Object&) override { return true; }
    void subscribe_messages() override {
        owner->subscribe(message_id("get_position"), ObjectSubscribe::make_functor(this, &Answerer::get_position));
        owner->subscribe(message_id("get_velocity"), ObjectSubscribe::make_functor(this, &Answerer::get_velocity));
    }
    // Both answers are references to the members, so a test that writes position after the object
    // is made changes what the next get_position message returns.
    Vector3& get_position() { return position; }
    Vector3& get_velocity() { return velocity; }
    Vector3 position{0.0f, 0.0f, 0.0f};
    Vector3 velocity{0.0f, 0.0f, 0.0f};
};

// Fixture for a world whose sound components are made by add() as scripts make them. Time has two
// clocks here: step() moves the components' fades and pushes levels to the channels, while
// audio_test_mix moves playback. A test must advance both itself, and the order in which it does
// so decides what it measures.
class SoundComponents : public OrvTestSupport::EngineWorldTest {
protected:
    void SetUp() override {
        // Set before start() creates the audio system, so that nothing plays by itself and sound
        // advances by the frames a test mixes.
        setenv("ORVUM_AUDIO", "manual", 1);
        // Written before start(), because write() also mounts the folder on the file system handed
        // over there. tone.wav lasts 1 s, or 48000 frames; short.wav lasts 0.1 s, or 4800 frames.
        write("sounds/tone.wav", make_wav(sine(480, 1.0f)));
        write("sounds/short.wav", make_wav(sine(480, 0.1f)));
        // The pipeline is the sound markers' (the renderer has no device).
        OrvTestSupport::WorldParts parts;
        parts.audio = parts.renderer = parts.pipeline = true;
        ASSERT_NO_FATAL_FAILURE(start(std::move(parts), folder.fs));
        ASSERT_NO_FATAL_FAILURE(register_loaders({"wav"}));
        // Out of the reverb's reach, so levels are the channel's own.
        audio->connector->set_listener_position(0, 0, kListenerZ);
        audio->connector->update();

        engine->register_subsystem("answer", std::make_shared<ObjectBasicSubsystem<Answerer>>());
        sounds = std::make_shared<SoundObjectSubsystem>(audio);
        engine->register_subsystem("sound", sounds);
        // Lets test scripts call params(index, key), so that values are checked as Lua sees them
        // after the conversion from C++.
        lua->get_globals().bind("params", &SoundComponents::params, this);
        run("Thing = {}");
        scene = make_scene();
        // The sound subsystem's state for this one scene: live() counts its components and a test
        // passes it to render().
        state = scene->get_subsystem_state(sounds->id);
    }
    void TearDown() override {
        // The fixture's own reference goes before the base class takes the world down, so that it
        // does not keep the subsystem alive after the audio system and engine it works with.
        sounds.reset();
        EngineWorldTest::TearDown();
    }

    void write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        ASSERT_TRUE(folder.write(path, bytes));
    }

    // An object carrying a sound made from the Lua table text; the answerer
    // first when `answered`.
    SoundObjectComponent* sound_on(Object*& object, const std::string& arguments, bool answered = true) {
        object = create("Thing", scene);
        // The member answerer points to the one made last, so a test that sets a position through
        // it must do so before making another answered sound.
        if (answered)
            answerer = static_cast<Answerer*>(add(object, "answer", "{}", true));
        return static_cast<SoundObjectComponent*>(add(object, "sound", arguments));
    }
    OrvLua::VarReturn params(unsigned int index, const char* key) {
        // A missing key arrives as null and becomes the empty string, since building a std::string
        // from null is undefined.
        return sounds->get_component_params(index, key ? key : "");
    }
    // The level of what plays during the next n steps.
    double level_over_steps(int n) {
        // Each step is followed by 800 stereo frames, a sixtieth of a second at 48 kHz. The first
        // 200 frames of each block are left out because the level is still ramping there. Energies
        // are averaged before the root is taken, as levels themselves do not average to the level
        // of the whole.
        std::vector<float> out(2 * 800);
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            step();
            audio_test_mix(audio->connector, out.data(), 800);
            sum += energy(out, 200, 800);
        }
        return std::sqrt(sum / n);
    }
    // Measured once the mixer has ramped to the channel's new level.
    double level_now() {
        // Mixes 0.1 s and measures its second half. No step is taken, so fades stand still, but
        // the sound does play on by 4800 frames with each call, which matters for one that is near
        // its end.
        std::vector<float> out(2 * 4800);
        audio_test_mix(audio->connector, out.data(), 4800);
        return level(out, 2400, 4800);
    }
    int live() { return sounds->count_components(state); }

    SoundFolder folder;
    std::shared_ptr<SoundObjectSubsystem> sounds;
    Scene* scene = nullptr;
    SubsystemState* state = nullptr;
    Answerer* answerer = nullptr;
};

// The three groups begin at different fade levels: music and ambient come in from near silence,
// while an effect is at full level from its first step.
TEST_F(SoundComponents, GroupsStartAtTheirFadeLevels) {
    Object* music_object = nullptr;
    Object* effect_object = nullptr;
    Object* ambient_object = nullptr;
    SoundObjectComponent* music = sound_on(music_object, "{source = 'sounds/tone.wav', group = SOUND_GROUP_MUSIC}");
    SoundObjectComponent* effect = sound_on(effect_object, "{source = 'sounds/tone.wav', group = SOUND_GROUP_EFFECT}");
    SoundObjectComponent* ambient =
        sound_on(ambient_object, "{source = 'sounds/short.wav', group = SOUND_GROUP_AMBIENT, loop = true}");
    ASSERT_NE(music, nullptr);
    ASSERT_NE(effect, nullptr);
    ASSERT_NE(ambient, nullptr);
    EXPECT_FLOAT_EQ(music->fade_level, 0.05f);
    EXPECT_FLOAT_EQ(effect->fade_level, 1.0f);
    EXPECT_FLOAT_EQ(ambient->fade_level, 0.1f);
    step();
    // One step covers 2% of the way from 0.05 to full level: 0.05 + 0.02 * 0.95 = 0.069.
    EXPECT_NEAR(music->fade_level, 0.069f, 1e-6);
    // The component also writes its fade level into the object's Lua table, where scripts can read
    // it.
    EXPECT_NEAR(music_object->get_table()->get("sound_fade").to_float(0), 0.069f, 1e-6);
    // The ambient loop goes on past its 0.1 s.
    level_over_steps(30);
    // Thirty steps mix 30 * 800 = 24000 frames, or half a second, five times the length of
    // short.wav. Without the loop its channel would have ended long before.
    EXPECT_TRUE(audio->connector->is_playing(ambient->channel));
    EXPECT_EQ(live(), 3);
}

// A source may be a path or the number of a loaded resource. A path with no file, no source at all
// and a number no resource has must each make add() return null.
TEST_F(SoundComponents, ARefusedSourceMakesNoComponent) {
    Object* object = create("Thing", scene);
    EXPECT_EQ(add(object, "sound", "{source = 'sounds/missing.wav'}"), nullptr);
    EXPECT_EQ(add(object, "sound", "{}"), nullptr);
    EXPECT_EQ(add(object, "sound", "{source = 12345}"), nullptr);
    // Loaded first, because the numeric form needs a resource that already has an id.
    Resource* tone = resources->get_resource("sounds/tone.wav");
    ASSERT_NE(tone, nullptr);
    EXPECT_NE(add(object, "sound", "{source = " + std::to_string(tone->id) + "}"), nullptr);
}

TEST_F(SoundComponents, FadingToZeroRemovesTheSoundAndItsObject) {
    Object* object = nullptr;
    SoundObjectComponent* sound = sound_on(object, "{source = 'sounds/tone.wav', loop = -1}", false);
    ASSERT_NE(sound, nullptr);
    // Kept because the object is destroyed during the test; from then on it may be looked up by
    // uid but not reached through the pointer.
    const std::uint32_t uid = object->get_uid();
    step();
    const double before = level_now();
    // The message sets the level the fade heads for, which appears in the table as sound_fade_dst.
    // The level itself then falls by 5% with each step.
    object->send_float(message_id("set_sound_volume"), 0.0f);
    EXPECT_FLOAT_EQ(object->get_table()->get("sound_fade_dst").to_float(-1), 0.0f);
    for (int i = 0; i < 14; ++i)
        step();
    // After 14 steps the level should be 0.95^14, about 0.488 of what it was.
    EXPECT_NEAR(level_now() / before, std::pow(0.95, 14), 0.02);
    // 0.95^n first reaches 0.01 at n = 90: the step that removes the sound.
    for (int i = 14; i < 89; ++i)
        step();
    // 89 steps have been taken and 0.95^89 is about 0.0104, just above the limit, so both the
    // object and its sound must still be there.
    EXPECT_NE(objects->find_instance(uid), nullptr);
    EXPECT_EQ(live(), 1);
    // The 90th step brings the level to about 0.0099 and takes the object with it. The component
    // is counted only after one more step, which gives its entry time to be freed.
    step();
    EXPECT_EQ(objects->find_instance(uid), nullptr);
    step();
    EXPECT_EQ(live(), 0);
    EXPECT_LT(level_now(), 1e-4);
}

TEST_F(SoundComponents, GroupVolumesApplyFromTheNextStep) {
    Object* object = nullptr;
    SoundObjectComponent* sound =
        sound_on(object, "{source = 'sounds/tone.wav', group = SOUND_GROUP_EFFECT, positional = false}");
    ASSERT_NE(sound, nullptr);
    step();
    const double full = level_now();
    run("sound_subsystem.set_group_volume(SOUND_GROUP_EFFECT, 0.5)");
    // The new group volume has been stored but the channel has not been told, since levels are
    // pushed in a step.
    EXPECT_NEAR(level_now() / full, 1.0, 0.01);
    step();
    EXPECT_NEAR(level_now() / full, 0.5, 0.01);
    // There is no group 7, so this call must change nothing. The check on slot 0 below and the
    // measured level would show a stray write.
    run("sound_subsystem.set_group_volume(7, 0.1)");
    run("sound_subsystem.set_group_volume(SOUND_GROUP_MASTER, 0.5)");
    EXPECT_FLOAT_EQ(sounds->group_volumes[0], 1.0f);
    step();
    // Group and master volumes multiply: 0.5 * 0.5 = 0.25 of the first level.
    EXPECT_NEAR(level_now() / full, 0.25, 0.01);
}

// What a script writes through the handle stays: the step that sets the
// channel's level takes the new volume, and the handle reads back both.
TEST_F(SoundComponents, AVolumeAndPitchWrittenThroughTheHandleLast) {
    Object* object = nullptr;
    SoundObjectComponent* sound = sound_on(object, "{source = 'sounds/tone.wav', positional = false}");
    ASSERT_NE(sound, nullptr);
    step();
    const double full = level_now();
    OrvLua::Object half = eval("0.5");
    OrvLua::Object slower = eval("0.75");
    // The handle names the component by its pool index and takes Lua values, which is why the
    // numbers come from eval().
    sounds->set_component_params(sound->pool_index, "volume", half);
    sounds->set_component_params(sound->pool_index, "pitch", slower);
    // Several steps, because each one sets the channel's level afresh; a volume written to the
    // channel alone would be lost at the first.
    for (int i = 0; i < 3; ++i)
        step();
    EXPECT_NEAR(level_now() / full, 0.5, 0.01);
    const std::string index = std::to_string(sound->pool_index);
    EXPECT_FLOAT_EQ(eval("params(" + index + ", 'volume')").to_float(-1), 0.5f);
    EXPECT_FLOAT_EQ(eval("params(" + index + ", 'pitch')").to_float(-1), 0.75f);
}

TEST_F(SoundComponents, ProgressAndTheRangeMarker) {
    Object* object = nullptr;
    SoundObjectComponent* sound =
        sound_on(object, "{source = 'sounds/tone.wav', min_range = 10, max_range = 100, volume = 0.25}");
    ASSERT_NE(sound, nullptr);
    // Must be set before the step, in which the sound asks its object where it is.
    answerer->position = Vector3(1.0f, 2.0f, 3.0f);
    step();
    std::vector<float> out(2 * 24000);
    audio_test_mix(audio->connector, out.data(), 24000);  // half the tone
    step();
    // The key 'position' is how far playback has come, from 0 to 1, and not a place in the world:
    // 24000 of 48000 frames give 0.5.
    run("progress = params(" + std::to_string(sound->pool_index) + ", 'position')");
    EXPECT_NEAR(eval("progress").to_float(-1), 0.5f, 0.02f);
    EXPECT_TRUE(eval("params(" + std::to_string(sound->pool_index) + ", 'outline')").to_bool(false));
    // A key the component does not know reads as nil in Lua rather than raising an error.
    EXPECT_TRUE(eval("params(" + std::to_string(sound->pool_index) + ", 'nothing') == nil").to_bool(false));
    sounds->render(state);
    ASSERT_EQ(pipeline->markers.size(), 1u);
    const RenderMarker marker = pipeline->markers.back();
    EXPECT_FLOAT_EQ(marker.x, 1.0f);
    EXPECT_FLOAT_EQ(marker.z, 3.0f);
    // The radius grows with the root of volume times maximum range, on top of the minimum range:
    // sqrt(0.25 * 100) * 0.33 + 10 = 11.65.
    EXPECT_NEAR(marker.radius, std::sqrt(0.25f * 100.0f) * 0.33f + 10.0f, 0.05f);
}

TEST_F(SoundComponents, ARemovedObjectLetsAFiniteLoopFinishItsPass) {
    Object* object = nullptr;
    SoundObjectComponent* sound = sound_on(object, "{source = 'sounds/tone.wav', loop = 3, positional = false}");
    ASSERT_NE(sound, nullptr);
    step();
    std::vector<float> out(2 * 24000);
    audio_test_mix(audio->connector, out.data(), 24000);  // half the first pass
    // Only the object is destroyed. In the next step the component marks itself released and gives
    // up its remaining loops, but keeps its entry while the channel still sounds.
    objects->destroy_instance(object->get_uid(), false);
    step();
    EXPECT_TRUE(sound->released);
    EXPECT_EQ(live(), 1);
    EXPECT_GT(level_now(), 0.1);  // the rest of the first pass
    // Together with the 24000 frames before the removal and the 4800 of level_now(), this makes
    // 52800 frames, past the 48000 of the first pass. A second pass would be heard in the next
    // measurement.
    audio_test_mix(audio->connector, out.data(), 24000);
    EXPECT_LT(level_now(), 1e-4);  // and no second one
    // The channel has ended by itself, and this step finds it silent and frees the entry.
    step();
    EXPECT_EQ(live(), 0);
}

TEST_F(SoundComponents, APositionalSoundWhoseObjectWentBeforeItsFirstStepFreesItsEntry) {
    Object* object = nullptr;
    SoundObjectComponent* sound = sound_on(object, "{source = 'sounds/tone.wav', loop = true}");
    ASSERT_NE(sound, nullptr);
    // Gone within the step that made it, before the sound was first stepped.
    objects->destroy_instance(object->get_uid(), false);
    // Carries out the removal at once instead of leaving it to the step, so the sound loses its
    // object before it has ever asked for a position.
    objects->clear_instances();
    EXPECT_EQ(live(), 1);
    EXPECT_TRUE(sound->released);
    // A released sound that waited for a position before starting would hold its entry for good;
    // one step must be enough to free it.
    step();
    EXPECT_EQ(live(), 0);
}

TEST_F(SoundComponents, LosingTheFocusSilencesTheGameAndRegainingItBringsItBack) {
    Object* object = nullptr;
    ASSERT_NE(sound_on(object, "{source = 'sounds/short.wav', loop = true, positional = false, fade_speed = 1}"),
              nullptr);
    const double heard = level_over_steps(10);
    ASSERT_GT(heard, 0.1);
    sounds->set_focus(false);
    // The gain gets 180 steps, or 144000 frames and three seconds of sound, to settle before one
    // further step is measured. The same wait follows when the focus returns.
    level_over_steps(180);
    EXPECT_LT(level_over_steps(1) / heard, 0.01);
    sounds->set_focus(true);
    level_over_steps(180);
    EXPECT_GT(level_over_steps(1) / heard, 0.98);
}

TEST_F(SoundComponents, ExtraUpdateStopsEveryChannel) {
    Object* a = nullptr;
    Object* b = nullptr;
    SoundObjectComponent* first = sound_on(a, "{source = 'sounds/tone.wav', positional = false}");
    SoundObjectComponent* second = sound_on(b, "{source = 'sounds/tone.wav'}");
    step();
    EXPECT_TRUE(audio->connector->is_playing(first->channel));
    // Stops the channels directly, without a step and without a fade, whether the sound is
    // positional or not.
    sounds->extra_update();
    EXPECT_FALSE(audio->connector->is_playing(first->channel));
    EXPECT_FALSE(audio->connector->is_playing(second->channel));
    EXPECT_LT(level_now(), 1e-4);
}

}  // namespace
}  // namespace AudioTests
