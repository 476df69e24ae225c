/*
 * Steps the sound components of a scene and holds the two factors they share: the group volumes
 * and the focus gain, both multiplied in by SoundObjectComponent::channel_volume. The gain moves
 * before the components step, so their volumes already use the new value. Scripts reach the group
 * volumes through a table bound to this object, which must outlive such calls.
 */
#include "world/SoundObjectSubsystem.h"

#include "core/Holders.h"

#include "OrvLua/StateInterface.h"

namespace OrvEngine {

SoundObjectSubsystem::SoundObjectSubsystem(std::shared_ptr<AudioSystem> audio_) : audio(std::move(audio_)) {}

SoundObjectSubsystem::~SoundObjectSubsystem() {
    // The pool outlives this class's members: its components must not reach
    // an audio system that may be gone by then.
    pool.for_each_live_all([](SoundObjectComponent& c) { c.audio = nullptr; });
}

void SoundObjectSubsystem::configure(const SubsystemContext& c) {
    ObjectBasicRenderSubsystem<SoundObjectComponent>::configure(c);
    for (float& v : group_volumes)
        v = 1.0f;
    OrvLua::StateInterface* lua = c.lua;
    if (!lua || !lua->connector)
        return;
    lua->set_global_int("SOUND_GROUP_MASTER", SOUND_GROUP_MASTER);
    lua->set_global_int("SOUND_GROUP_EFFECT", SOUND_GROUP_EFFECT);
    lua->set_global_int("SOUND_GROUP_AMBIENT", SOUND_GROUP_AMBIENT);
    lua->set_global_int("SOUND_GROUP_MUSIC", SOUND_GROUP_MUSIC);
    OrvLua::Object table = lua->create_table();
    table.bind<&SoundObjectSubsystem::set_group_volume>("set_group_volume", this);
    lua->get_globals().set("sound_subsystem", table);
}

// The gain closes 3 % of its gap a call: after the focus is lost it goes 1, 0.97, 0.9409 and is
// below one half after 23 calls.
void SoundObjectSubsystem::update(SubsystemState* state) {
    move_gain();
    ObjectBasicRenderSubsystem<SoundObjectComponent>::update(state);
}

void SoundObjectSubsystem::update_default_scene() {
    move_gain();
    ObjectBasicRenderSubsystem<SoundObjectComponent>::update_default_scene();
}

void SoundObjectSubsystem::destroy_scene_components(SubsystemState* state) {
    ObjectBasicRenderSubsystem<SoundObjectComponent>::update(state);
}

// Only the channels stop; the entries stay until an update finds them no longer playing.
void SoundObjectSubsystem::extra_update() {
    pool.for_each_live_all([](SoundObjectComponent& c) {
        if (c.audio && c.channel)
            c.audio->stop(c.channel);
    });
}

// The master volume is not stored in group_volumes: entry 0 stays 1, so a sound of group 0 is not
// scaled by it twice.
void SoundObjectSubsystem::set_group_volume(int group, float volume) {
    if (group == SOUND_GROUP_MASTER) {
        if (audio)
            audio->connector->set_master_volume(volume);
    } else if (group >= SOUND_GROUP_EFFECT && group <= SOUND_GROUP_MUSIC) {
        group_volumes[group] = volume;
    }
}

// configure takes the group from the script unchecked; here a number out of range becomes silence
// instead of a read past the array.
float SoundObjectSubsystem::group_factor(std::int32_t group) const {
    if (group < 0 || group > 3)
        return 0.0f;
    return group_volumes[group] * 1.0f;
}

}  // namespace OrvEngine
