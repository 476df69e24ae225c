/*
 * Drives one audio channel for an object, from opening it to its removal. configure sets the
 * channel up, relink supplies the two pointers through which position and velocity are read, and
 * update then places the channel, moves the fade, sets the volume and decides whether the sound is
 * over. A finished sound leaves through its owner; one already released has no owner and frees its
 * own pool entry, which is why update goes on running after release.
 */
#include "world/SoundObjectComponent.h"

#include "object/Hash.h"
#include "object/Object.h"
#include "render/RenderPipeline.h"
#include "resource/MissingResources.h"
#include "resource/ResourceFactory.h"
#include "resource/Sound.h"
#include "world/SoundObjectSubsystem.h"

#include "OrvAudio/AudioSystemConnector.h"
#include "OrvLua/StateInterface.h"

#include <algorithm>
#include <cmath>

namespace OrvEngine {

namespace {

constexpr std::uint32_t kMode2D = 0x8;
constexpr std::uint32_t kMode3D = 0x10;
constexpr std::uint32_t kModeLinearRolloff = 0x200000;
// A sound at or below this fade level counts as over even while its channel plays. Faded from 1 to
// 0 at speed 0.05, the level is 0.95^n and gets there at step 90.
constexpr float kOverLevel = 0.01f;

const Vector3& zero_vector() {
    static const Vector3 zero(0.0f, 0.0f, 0.0f);
    return zero;
}

// Lua has no other value that is none of these.
bool is_boolean(const OrvLua::Object& v) {
    return !v.is_nil() && !v.is_number() && !v.is_string() && !v.is_table() && !v.is_function();
}

SoundObjectSubsystem* sound_subsystem(ObjectSubsystem* s) { return static_cast<SoundObjectSubsystem*>(s); }

// A number is looked up as an id, a string by name. The cast also turns a resource of another type
// into null, so configure has a single failure to test.
Sound* resolve_source(const OrvLua::Object& value, ResourceFactory* factory) {
    if (!factory)
        return nullptr;
    Resource* resource = nullptr;
    if (value.is_number())
        resource = factory->find_resource_by_id(value.to_uint(0));
    else if (value.is_string())
        resource = factory->get_resource(value.to_string(""));
    return dynamic_cast<Sound*>(resource);
}

}  // namespace

SoundObjectComponent::SoundObjectComponent() : position_source(&zero_vector()), velocity_source(&zero_vector()) {}

SoundObjectComponent::~SoundObjectComponent() {
    if (audio && channel)
        audio->stop(channel);
}

bool SoundObjectComponent::configure(OrvLua::Object& arguments) {
    SoundObjectSubsystem* s = sound_subsystem(subsystem);
    if (!s || !arguments.is_table())
        return false;
    const OrvLua::Object source = arguments.get("source");
    ResourceFactory* factory = s->context->resource_factory;
    Sound* sound = resolve_source(source, factory);
    if (!sound && factory && source.is_string())
        report_unloadable_sound(*factory, source.to_string(""), arguments.connector);
    outline = arguments.get("outline").to_bool(true);
    if (!sound || !sound->source)
        return false;

    audio = sound->source->get_audio_system();
    channel = sound->source->play();

    // By these presets a sound outside the ambient and music groups starts at its target and has
    // no fade-in. Music closes 2 % of the gap a step: 0.05, then 0.069.
    group = arguments.get("group").to_int(0);
    if (group == SOUND_GROUP_AMBIENT) {
        fade_level = 0.2f;
        fade_speed = 0.2f;
    } else if (group == SOUND_GROUP_MUSIC) {
        fade_level = 0.05f;
        fade_speed = 0.02f;
    } else {
        fade_level = 1.0f;
        fade_speed = 0.05f;
    }
    fade_target = 1.0f;
    min_range = arguments.get("min_range").to_float(40.0f);
    max_range = arguments.get("max_range").to_float(1000.0f);
    volume = arguments.get("volume").to_float(1.0f);
    pitch = arguments.get("pitch").to_float(1.0f);
    linear_rolloff = arguments.get("linear_rolloff").to_bool(false);
    positional = arguments.get("positional").to_bool(true);
    fade_speed = arguments.get("fade_speed").to_float(fade_speed);
    progress = 0.0f;
    started = false;

    audio->set_mode(channel, positional ? kMode3D : kMode2D);
    const float factor = s->group_factor(group);
    // true loops without end and starts at 0.1, whatever the group preset said; a number is the
    // loop count, and a missing key gives 0, a single pass.
    OrvLua::Object loop = arguments.get("loop");
    if (is_boolean(loop)) {
        const bool forever = loop.to_bool(false);
        audio->set_loop_count(channel, forever ? -1 : 0);
        if (forever)
            fade_level = 0.1f;
    } else {
        audio->set_loop_count(channel, loop.to_int(0));
    }
    audio->set_3d_distance(channel, min_range, max_range);
    audio->set_volume(channel, channel_volume(factor));
    audio->set_pitch(channel, pitch);
    if (linear_rolloff)
        audio->set_mode(channel, kModeLinearRolloff);
    // A flat sound starts at once. A positional one waits for update, which gives it its place
    // first; otherwise it could be heard from the wrong spot.
    if (!positional)
        audio->play(channel);
    return true;
}

void SoundObjectComponent::subscribe_messages() {
    if (owner)
        owner->subscribe(message_id("set_sound_volume"),
                         ObjectSubscribe::make_functor<&SoundObjectComponent::on_set_sound_volume>(this));
}

// Both pointers go back to the zero vector first, so one whose component has gone is not left
// dangling and update can read them without a null test.
void SoundObjectComponent::relink() {
    position_source = &zero_vector();
    velocity_source = &zero_vector();
    if (!owner)
        return;
    if (const Vector3* p = owner->send_vector3_ptr(message_id("get_position")))
        position_source = p;
    if (const Vector3* v = owner->send_vector3_ptr(message_id("get_velocity")))
        velocity_source = v;
}

void SoundObjectComponent::release() {
    released = true;
    if (audio)
        audio->set_loop_count(channel, 0);
    owner = nullptr;
}

// Moves only the target; update brings the level after it. A target of 0 therefore ends the sound
// some steps later.
void SoundObjectComponent::on_set_sound_volume(float target) {
    fade_target = target;
    if (owner && owner->table)
        owner->table->set("sound_fade_dst", target);
}

float SoundObjectComponent::channel_volume(float group_factor) const {
    const SoundObjectSubsystem* s = sound_subsystem(subsystem);
    const float gain = s ? s->current_gain : 1.0f;
    return volume * group_factor * fade_level * gain;
}

void SoundObjectComponent::update() {
    SoundObjectSubsystem* s = sound_subsystem(subsystem);
    if (!audio || !s)
        return;
    if (positional && !released) {
        OrvAudio::Attributes3D attributes;
        // Reads y and z through the address of x, so Vector3 must keep its three floats side by
        // side.
        for (int i = 0; i < 3; ++i) {
            attributes.position[i] = (&position_source->x)[i];
            attributes.velocity[i] = (&velocity_source->x)[i];
        }
        audio->set_3d_attributes(channel, &attributes);
        if (!started) {
            audio->play(channel);
            started = true;
        }
    }
    const float factor = s->group_factor(group);
    // Closes a fixed share of the gap each step: at speed 0.2, from 0.2 towards 1, the level goes
    // 0.36, 0.488. The clamp matters when a script gives a target or speed outside 0 to 1.
    fade_level = std::clamp((fade_target - fade_level) * fade_speed + fade_level, 0.0f, 1.0f);
    audio->set_volume(channel, channel_volume(factor));
    if (owner && owner->table)
        owner->table->set("sound_fade", fade_level);
    progress = audio->get_progress(channel);

    // A positional sound taken away before its first step never started: its
    // paused channel would count as playing for ever.
    const bool never_started = released && positional && !started;
    // The focus gain is not part of this test, so sounds muted in the background are not taken for
    // faded out.
    if (audio->is_playing(channel) && fade_level > kOverLevel && !never_started)
        return;
    if (released || !owner) {
        audio->stop(channel);
        release_entry();
        return;
    }
    owner->remove_component(this);
}

void SoundObjectComponent::render(ObjectSubsystem& base) {
    auto& s = static_cast<SoundObjectSubsystem&>(base);
    if (!positional || !outline || !s.context->render_pipeline)
        return;
    // The marker swells and shrinks with the sound: k is 0 at both ends, 0.75 at a quarter and 1
    // halfway. With the default ranges and volume the widest radius is about 50.4, or 1000 with
    // linear rolloff.
    const float k = 1.0f - (2.0f * progress - 1.0f) * (2.0f * progress - 1.0f);
    const float radius = linear_rolloff ? max_range * k : (std::sqrt(volume * max_range) * 0.33f + min_range) * k;
    s.context->render_pipeline->add_marker(*position_source, radius);
}

// update does not resend pitch or ranges, so a change to them has to go to the channel here.
void SoundObjectComponent::set_params(const std::string& name, OrvLua::Object& value) {
    if (live() <= 0 || !audio)
        return;
    // Kept as well as applied: every step sets the channel's volume from the
    // component's own, and the handle reads these back.
    if (name == "pitch") {
        pitch = value.to_float(1.0f);
        audio->set_pitch(channel, pitch);
    } else if (name == "volume") {
        volume = value.to_float(1.0f);
    } else if (name == "max_range") {
        max_range = value.to_float(1.0f);
        audio->set_3d_distance(channel, min_range, max_range);
    } else if (name == "min_range") {
        min_range = value.to_float(1.0f);
        audio->set_3d_distance(channel, min_range, max_range);
    } else if (name == "outline") {
        outline = value.to_bool(false);
    }
}

// "position" answers how far the sound has played, not where it is. An unknown name pushes nil, so
// the returned count of one holds for each branch.
OrvLua::VarReturn SoundObjectComponent::get_params(const std::string& name) {
    const SoundObjectSubsystem* s = sound_subsystem(subsystem);
    OrvLua::StateInterface* lua = s ? s->context->lua : nullptr;
    if (live() <= 0 || !lua)
        return {};
    if (name == "pitch")
        lua->push_float(pitch);
    else if (name == "volume")
        lua->push_float(volume);
    else if (name == "min_range")
        lua->push_float(min_range);
    else if (name == "max_range")
        lua->push_float(max_range);
    else if (name == "position")
        lua->push_float(progress);
    else if (name == "outline")
        lua->push_bool(outline);
    else
        lua->push_nil();
    return {1};
}

}  // namespace OrvEngine
