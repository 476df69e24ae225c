// The mount component ("mount"): rides its object on another object.
//
// At creation it links its object to the target (by id): the object's mount
// parent, the target's set of mounted objects, and a child of the root of the
// target's mount chain. When it joins its object it hands the object's
// transform a pointer to one matrix of the target ("set_mount_transform"):
// the target's whole transform, its position alone, its transform without
// scale, or one joint of its armature; the transform then follows that matrix
// at every update with no further work here. Destroying either object, an
// "unmount" with the target's id, or removing the component undoes it. The
// mount is the only writer of Object::mounted_on and Object::mounted.
//
// Script callbacks ("on_mounted", "on_mount_added"/"mount_added" and the
// unmount ones) may destroy the target or unmount: after each the mount goes
// on only while it is still mounted on a live target. When the target loses a
// component (its transform or armature), the mount asks it again for the
// matrix, so that it never follows a pool entry that another object may reuse.
//
// Components are made one by one and kept by the subsystem, which deletes
// those that left their object in `purge` (at the end of its update and when
// a scene's components go). Main thread only.
#pragma once

#include "object/ObjectComponent.h"
#include "object/ObjectSubscribe.h"
#include "object/ObjectSubsystem.h"

#include "OrvMath/Matrix.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace OrvEngine {

class ObjectSystem;

class MountObjectComponent : public ObjectComponent {
public:
    enum Mode : std::uint8_t { whole = 0, position_only = 1, no_scale = 2 };

    ~MountObjectComponent() override;

    // False when the target is missing, is the object itself or one of the
    // objects mounted on it (the component then stays, not mounted).
    bool configure(OrvLua::Object& arguments) override;
    void on_attached() override;
    void release() override;
    void on_detached() override;

    // --- Messages ---
    std::uint32_t get_mount_target() { return target_id; }
    // Silent; only for the current target's id.
    void unmount(std::uint32_t id);
    void on_destroy();
    void on_target_destroy();
    void on_target_component_removed(std::uint32_t subsystem_id);

    // True while Lua runs inside one of its operations (purge waits).
    bool busy() const { return busy_depth > 0; }

    std::uint32_t owner_id = 0;
    ObjectSystem* object_system = nullptr;
    std::uint32_t target_id = 0;
    std::uint8_t mode = whole;
    std::int32_t joint_slot = -1;
    bool destroy_on_unmount = false;
    std::shared_ptr<ObjectSubscribe::FunctorInterface> target_destroy_subscription;
    bool target_subscribed = false;
    std::uint32_t subscribed_target = 0;

private:
    Object* find(std::uint32_t uid) const;
    // Its object: the owner while attached, else looked up by id.
    Object* rider_object() const;
    // The target's matrix for the slot and mode; null when it answers none.
    Matrix* target_matrix(Object& target) const;
    void subscribe_target(Object& target);
    void drop_target_subscriptions();
    bool mounted_on_live_target() const;
    void hand_matrix(Matrix* matrix);
    // The target side's "on_mount_added"/"mount_added" (added true) or
    // "on_mount_removed"/"mount_removed".
    void call_target_side(bool added);

    std::shared_ptr<ObjectSubscribe::FunctorInterface> target_component_subscription;
    int busy_depth = 0;
    friend struct MountBusy;
};

class MountObjectSubsystem : public ObjectEmptySubsystem {
public:
    ~MountObjectSubsystem() override;

    // Always a component, mounted or not.
    ObjectComponent* create_component(OrvLua::Object& arguments, Object* object, SubsystemState* state) override;
    void update(SubsystemState* state) override { purge(state); }
    void update_default_scene() override { purge(nullptr); }
    void destroy_scene_components(SubsystemState* state) override { purge(state); }
    // Deletes the components that left their object.
    void purge(SubsystemState* state) override;
    int count_components(SubsystemState*) override { return count; }

    std::vector<MountObjectComponent*> components;
    int count = 0;
};

}  // namespace OrvEngine
