// The "particle" subsystem (client only): the pool of emitters, the script
// constants PARTICLE_*, one shared 1024 × 1024 texture atlas into which every
// emitter texture is packed once ("ParticleAtlas@Texture", with the mask
// "gfx/particles/mask01.png" bound beside it), and one ParticleBuffer per
// scene.
//
// Per scene and step: every live emitter steps in pool order, then the
// buffer's batches are rebuilt from the slots the emitters hold and the mesh
// is refreshed; the render pass files the batches (layers 100 + filter)
// with the render pipeline. At most 13 draws per scene, whatever the number
// of emitters. Main thread only.
#pragma once

#include "object/ObjectBasicSubsystem.h"
#include "render/particles/ParticleBuffer.h"
#include "render/particles/ParticleObjectComponent.h"

#include <map>
#include <string>

namespace OrvEngine {

class Texture;

struct ParticleSubsystemState : SubsystemState {
    ParticleBuffer buffer;
};

// Filters and face modes, as the scripts' PARTICLE_* constants.
inline constexpr std::int32_t PARTICLE_FILTER_NORMAL = 0;
inline constexpr std::int32_t PARTICLE_FILTER_SCREEN = 1;
inline constexpr std::int32_t PARTICLE_FILTER_HEAT = 2;
inline constexpr std::int32_t PARTICLE_FILTER_ADD = 3;
inline constexpr std::int32_t PARTICLE_FILTER_ALPHA = 5;
inline constexpr std::int32_t PARTICLE_FILTER_VOLUMETRIC_ADD = 11;
inline constexpr std::int32_t PARTICLE_FILTER_VOLUMETRIC_ALPHA = 12;
inline constexpr std::int32_t PARTICLE_FACE_CAMERA = 0;
inline constexpr std::int32_t PARTICLE_FACE_UP = 1;
inline constexpr std::int32_t PARTICLE_FACE_XZ = 2;
inline constexpr std::int32_t PARTICLE_FACE_DIRECTION = 3;
inline constexpr std::int32_t PARTICLE_FACE_NORMAL = 4;

class ParticleObjectSubsystem : public ObjectBasicSubsystem<ParticleObjectComponent> {
public:
    static constexpr std::uint32_t emitter_slots = 48;

    ParticleObjectSubsystem();
    ~ParticleObjectSubsystem() override;

    // The atlas, the mask and the twenty constants.
    void configure(const SubsystemContext& context) override;
    // Null when the settings are refused or the scene's buffer is full.
    ObjectComponent* create_component(OrvLua::Object& arguments, Object* object, SubsystemState* state) override;
    std::shared_ptr<SubsystemState> create_state() override;
    void update(SubsystemState* state) override;
    void render(SubsystemState* state) override;
    // Kills every particle alive now and silences every emitter there is for
    // good (the script's "kill_all_particles"); emitters made later spawn.
    void extra_update() override;
    // Emitters cannot outlive their scene's buffer: the scene's go with it.
    void release_scene(SubsystemState* state) override;
    void release_scene_again(SubsystemState* state) override { release_scene(state); }
    // Emitters step only with their scene's state.
    void destroy_scene_components(SubsystemState*) override {}

    // The atlas rectangle of a texture, packed on first use; zeros when the
    // texture cannot be had (not cached) or packed (cached).
    ParticleTextureRect find_or_add_texture(const std::string& name);
    // count consecutive free slots of the scene's buffer, growing it (when
    // may_grow); false at 64000 slots, or without room when it may not grow.
    bool allocate_range(ParticleSubsystemState& state, std::uint32_t count, ParticleRange& out, bool may_grow = true);

    Texture* atlas = nullptr;
    Texture* mask = nullptr;
    std::map<std::string, ParticleTextureRect> texture_rects;
};

}  // namespace OrvEngine
