// The armature component ("armature"): an object's skeleton.
//
// It binds an armature source by name at creation (through the resource
// factory, loader key "fbx-armature"), keeps the runtime skeleton and its
// animation player, names frame ranges of the source's key frames as
// animations (alone or in groups), and answers the joint and socket queries
// of other components and scripts. Reference answers point into fixed arrays
// of the component and keep their addresses for its life.
//
// Every update step it moves pending socket tweens, advances the playback at
// the global animation speed times the world speed, rebuilds pose, joint and
// skin matrices, writes "frame" into the object's table and calls the frame
// callbacks of exactly that frame. When a playback ends it calls the
// controller function (self, name, interrupted) and sends
// "animation_sequence_end". Script calls may remove the component: it checks
// that it still lives after each one.
//
// Joint indices of 64 or more read joint 0; socket messages ignore joints
// that the armature does not have (99 of the spin message stops every spin).
//
// With "show_debug_armature" its renderable sits in the layer "debug" and
// draws the skeleton through the media renderer when the pipeline draws that
// layer (debug_render); the subsystem's overlay pass writes the joint indices
// over the picture (debug_overlay). Both read the joints of the last update
// and leave the canvas stack as they found it. Main thread only.
#pragma once

#include "draw/Renderable.h"
#include "object/ObjectBasicSubsystem.h"
#include "object/ObjectPool.h"
#include "resource/animation/Armature.h"

#include "OrvLua/Object.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace OrvEngine {

class MediaRenderer;

class ArmatureObjectComponent : public ObjectPoolEntry, public AnimationControllerInterface {
public:
    // Always true, bound or not.
    bool configure(OrvLua::Object& arguments) override;
    // Never copied.
    bool copy_from(ObjectComponent&) override { return false; }
    void relink() override;
    // The walk reads its renderables by address.
    bool drawn_by_address() const override { return true; }
    // {name = "armature"}; nothing is read back.
    bool serialize(TableHandle& target) override;
    bool deserialize(TableHandle&) override { return true; }

    void update();
    bool animation_sequence_end(int reason, AnimationPlayback& playback) override;

    // --- Debug drawing (nothing without the flag, a bound source or a media renderer) ---
    // The root's three white axes; each other joint's faint red bone to its
    // parent and its magenta x axis.
    void debug_render();
    // Each non-root joint's index at its projected screen position.
    void debug_overlay();
    struct OverlayLabel {
        std::uint32_t joint;
        float x;
        float y;
    };
    // Where debug_overlay writes the indices (joints on or behind the
    // camera's eye plane are left out); empty without the flag or a scene.
    std::vector<OverlayLabel> overlay_labels() const;

    // --- Messages ---
    std::uint32_t get_joint_index(const char* name);
    Matrix& get_joint_transform(std::uint32_t joint);
    Vector3& get_joint_position(std::uint32_t joint);
    Vector3& get_joint_normal_to(std::uint32_t joint, std::uint32_t other);
    void set_socket_angle_offset(std::uint32_t joint, const Vector3& offset, float rate);
    void set_socket_angle_speed(std::uint32_t joint, const Vector3& speed);
    const char* get_socket_name(std::uint32_t index);
    void play_animation(const char* name, OrvLua::Object& options);
    void play_animation_by_id(std::uint32_t id);
    bool is_in_animation(const char* name);
    void set_animation_group(const char* name);
    void set_animation_speed(const char* name, float speed);
    void set_global_animation_speed(float speed) { armature.global_speed = speed; }
    void define_animation(const char* name, OrvLua::Object& definition);
    void define_animation_group(const char* name, OrvLua::Object& definitions);
    void remove_animation(const char* name);
    std::uint32_t get_animation_length(const char* name);
    void set_frame_callback(int frame, OrvLua::Object& callback);
    void set_frame(float frame) { armature.player.set_frame(frame); }
    std::uint32_t get_frame_count();
    void stop_animation() { armature.player.stop(); }
    int get_steps_until_frame(int frame) { return armature.player.get_steps_until_frame(frame); }
    void set_animation_frozen(bool value) { frozen = value; }
    void set_animation_controller(OrvLua::Object& callback);

    Armature armature;
    bool show_debug = false;
    bool frozen = false;
    std::uint32_t animation_group = 0;
    std::map<std::uint32_t, AnimationPlayback> definitions;
    std::map<std::uint32_t, std::string> names;
    std::multimap<int, std::shared_ptr<OrvLua::Object>> frame_callbacks;
    std::shared_ptr<OrvLua::Object> controller;
    std::vector<SocketTween> socket_tweens;
    Renderable renderable;  // in the layer "debug" only with the flag

private:
    MediaRenderer* media_renderer() const;
    // The definition play_animation uses: the group's, else the plain one.
    AnimationPlayback* find_playable(std::uint32_t id);
    void start(AnimationPlayback& definition, bool loop, bool replace);
    // An owned reference to the same Lua value (null when it is none).
    std::shared_ptr<OrvLua::Object> keep(const OrvLua::Object& value) const;
    void subscribe_all();
};

class ArmatureObjectSubsystem : public ObjectBasicSubsystem<ArmatureObjectComponent> {
public:
    // configure subscribes the messages itself.
    ArmatureObjectSubsystem() { subscribes_on_create = false; }

    // Every component's renderable to the pipeline's layers (mode 0).
    void render(SubsystemState* state) override;
    // Every component's debug_overlay.
    void render_overlay(SubsystemState* state) override;
};

}  // namespace OrvEngine
