/*
 * Keeps one object, the rider, attached to another, the target, by handing the rider a pointer to
 * a matrix that the target supplies. configure checks the target and links the two, on_attached
 * runs the mount scripts and hands over the matrix, and unmount, on_destroy, on_target_destroy and
 * release undo the link from their different sides. Scripts can destroy either object, so both are
 * looked up again by uid after a call, and target_id is 0 once the mount has ended. The subsystem
 * owns the components and deletes one only when it has no owner and is not busy.
 */
#include "world/MountObjectComponent.h"

#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectMessages.h"
#include "object/ObjectSystem.h"
#include "scene/Scene.h"
#include "scene/SceneFactory.h"

#include "OrvLua/Object.h"

#include <algorithm>
#include <string>

namespace OrvEngine {

using ObjectSubscribe::Argument;
using ObjectSubscribe::Arguments;

// Marks a component as running Lua, so that a purge reached from inside the
// call leaves it in place.
struct MountBusy {
    // A depth rather than a flag, because guarded calls nest: a script run from on_attached may
    // reach unmount, whose guard must not end the outer one.
    explicit MountBusy(MountObjectComponent& c) : component(c) { ++component.busy_depth; }
    ~MountBusy() { --component.busy_depth; }
    MountBusy(const MountBusy&) = delete;
    MountBusy& operator=(const MountBusy&) = delete;
    MountObjectComponent& component;
};

namespace {

OrvLua::Object table_of(const Object* object) {
    // A missing object or table yields an empty value, so callers can pass the result to a script
    // without testing it.
    return object && object->table ? object->table->borrow() : OrvLua::Object();
}

// The function of the scene's script, or an invalid value.
OrvLua::Object scene_function(const Object* object, const char* name) {
    if (object == nullptr || object->scene == nullptr)
        return {};
    SceneTemplate* script = as_scene(object->scene)->get_template();
    if (script == nullptr || !script->table)
        return {};
    OrvLua::Object function = script->table->get(name);
    return function.is_function() ? std::move(function) : OrvLua::Object();
}

OrvLua::Object own_function(const Object* object, const char* name) {
    if (object == nullptr || !object->table)
        return {};
    OrvLua::Object function = object->table->get(name);
    return function.is_function() ? std::move(function) : OrvLua::Object();
}

}  // namespace

// The subscriptions on the target are bound to this component and would otherwise call into freed
// memory.
MountObjectComponent::~MountObjectComponent() { drop_target_subscriptions(); }

// Once the object has let go of the component, owner is null and the uid saved by configure still
// finds the rider, or null if it has gone.
Object* MountObjectComponent::rider_object() const { return owner ? owner : find(owner_id); }

Object* MountObjectComponent::find(std::uint32_t uid) const {
    return uid != 0 && object_system ? object_system->find_instance(uid) : nullptr;
}

bool MountObjectComponent::mounted_on_live_target() const {
    // Callers repeat this test after running scripts or sending messages, because those may have
    // ended the mount or destroyed the target.
    if (owner == nullptr || target_id == 0)
        return false;
    const Object* target = find(target_id);
    return target != nullptr && target->created;
}

bool MountObjectComponent::configure(OrvLua::Object& args) {
    if (owner == nullptr)
        return false;
    using ObjectSubscribe::make_functor;
    using C = MountObjectComponent;
    // Subscribed before the target is checked, so a component whose mount is refused still answers
    // this message.
    owner->subscribe(message_id("get_mount_target"), make_functor<&C::get_mount_target>(this));
    owner_id = owner->uid;
    object_system = owner->object_system;

    const std::uint32_t wanted = args.get("target").to_uint(0);
    const bool only_position = args.get("position_only").to_bool(false);
    const bool without_scale = args.get("no_scale").to_bool(false);
    destroy_on_unmount = args.get("destroy_on_unmount").to_bool(false);
    // no_scale wins when both flags are given.
    mode = without_scale ? no_scale : only_position ? position_only : whole;

    Object* target = find(wanted);
    if (target == nullptr || target == owner)
        return false;
    // Riding an object that rides on this one would make every matrix
    // follow itself.
    const std::vector<Object*> riders = owner->collect_relatives();
    if (std::find(riders.begin(), riders.end(), target) != riders.end())
        return false;

    OrvLua::Object slot = args.get("slot");
    if (slot.is_number()) {
        // A joint index, with -1 meaning the target as a whole. A name is turned into an index by
        // the target itself, and an answer of 0xFFFFFFFF becomes -1 in the cast.
        joint_slot = slot.to_int(-1);
    } else if (slot.is_string()) {
        const std::string name = slot.to_string();
        Arguments call(Argument::from_text(name.c_str()));
        target->send_frame(message_id("get_joint_index"), call);
        joint_slot = static_cast<std::int32_t>(ObjectSubscribe::read_uint(call.result));
    } else {
        joint_slot = -1;
    }

    owner->subscribe(message_id("unmount"), make_functor<&C::unmount>(this));
    owner->subscribe(Messages::destroy, make_functor<&C::on_destroy>(this));
    subscribe_target(*target);

    // The link is complete on both sides before add_child runs, so whatever that call reaches
    // already sees the rider as mounted.
    target_id = wanted;
    owner->mounted_on = target;
    target->mounted.insert(owner);
    MountBusy busy(*this);
    target->add_child(owner);
    return true;
}

void MountObjectComponent::subscribe_target(Object& target) {
    using ObjectSubscribe::make_functor;
    using C = MountObjectComponent;
    // The functors are kept as members because unsubscribing needs the same ones again.
    target_destroy_subscription = make_functor<&C::on_target_destroy>(this);
    target_component_subscription = make_functor<&C::on_target_component_removed>(this);
    target.subscribe(Messages::destroy, target_destroy_subscription);
    target.subscribe(Messages::component_removed, target_component_subscription);
    target_subscribed = true;
    // Kept apart from target_id, which the ending paths set to 0 before they drop the
    // subscriptions.
    subscribed_target = target.uid;
}

void MountObjectComponent::drop_target_subscriptions() {
    if (!target_subscribed)
        return;
    // Cleared first, so a repeated call, such as the one from the destructor, does nothing.
    target_subscribed = false;
    // A target already erased took its subscriptions with it.
    if (Object* target = find(subscribed_target)) {
        target->unsubscribe_functor(target_destroy_subscription);
        target->unsubscribe_functor(target_component_subscription);
    }
    subscribed_target = 0;
    target_destroy_subscription.reset();
    target_component_subscription.reset();
}

Matrix* MountObjectComponent::target_matrix(Object& target) const {
    // A joint takes precedence over mode, which matters only when the target is followed as a
    // whole.
    if (joint_slot != -1) {
        // A target without an armature: its transform, not the zero matrix
        // that collapsed the rider onto the origin.
        if (Matrix* joint = target.send_matrix_ptr(message_id("get_joint_transform"), joint_slot))
            return joint;
        return target.send_matrix_ptr(message_id("get_transform"));
    }
    switch (mode) {
        case position_only:
            return target.send_matrix_ptr(message_id("get_transform_position"));
        case no_scale:
            return target.send_matrix_ptr(message_id("get_transform_noscale"));
        default:
            return target.send_matrix_ptr(message_id("get_transform"));
    }
}

void MountObjectComponent::hand_matrix(Matrix* matrix) {
    // The rider receives the pointer itself, so it must be withdrawn with null before the matrix
    // behind it goes away.
    if (Object* rider = rider_object()) {
        Arguments call(Argument::from_pointer(matrix));
        rider->send_frame(message_id("set_mount_transform"), call);
    }
}

void MountObjectComponent::call_target_side(bool added) {
    Object* rider = rider_object();
    Object* target = find(target_id);
    if (rider == nullptr || target == nullptr)
        return;
    // Only one function runs here: the target's own serves as a fallback when the scene's script
    // has none. On the rider's side on_attached calls both.
    OrvLua::Object function = scene_function(target, added ? "on_mount_added" : "on_mount_removed");
    if (!function.is_valid())
        function = own_function(target, added ? "mount_added" : "mount_removed");
    if (function.is_valid())
        function.call(table_of(target), table_of(rider));
}

void MountObjectComponent::on_attached() {
    if (!mounted_on_live_target())
        return;
    MountBusy busy(*this);
    Object* target = find(target_id);
    std::string socket;
    {
        Arguments call(Argument::from_int(joint_slot));
        target->send_frame(message_id("get_socket_name"), call);
        socket = ObjectSubscribe::read_text(call.result);
    }
    // The scene's script comes first, then the rider's own table. Each pass looks both objects up
    // again, and the mount is tested after each call because the script may have ended it.
    for (bool own : {false, true}) {
        Object* rider = rider_object();
        target = find(target_id);
        OrvLua::Object function = own ? own_function(rider, "on_mounted") : scene_function(rider, "on_mounted");
        if (function.is_valid())
            function.call(table_of(rider), table_of(target), joint_slot, socket);
        if (!mounted_on_live_target())
            return;
    }
    // The matrix is handed over after the rider's scripts, so they run before the rider begins to
    // follow the target.
    hand_matrix(target_matrix(*find(target_id)));
    if (!mounted_on_live_target())
        return;
    call_target_side(true);
}

void MountObjectComponent::on_destroy() {
    Object* target = find(target_id);
    if (target == nullptr)
        return;
    MountBusy busy(*this);
    const std::uint32_t was = target_id;
    // Cleared before any script runs, so an unmount called from inside one finds no mount and
    // returns.
    target_id = 0;
    Object* rider = rider_object();
    if (OrvLua::Object function = scene_function(rider, "on_unmounted"); function.is_valid())
        function.call(table_of(rider), table_of(target));
    target = find(was);
    if (target != nullptr && target->created) {
        rider = rider_object();
        // Repeats the removal half of call_target_side, which cannot be used here because it finds
        // the target through target_id, now 0.
        OrvLua::Object side = scene_function(target, "on_mount_removed");
        if (!side.is_valid())
            side = own_function(target, "mount_removed");
        if (side.is_valid())
            side.call(table_of(target), table_of(rider));
    }
    drop_target_subscriptions();
    rider = rider_object();
    target = find(was);
    if (rider != nullptr) {
        rider->mounted_on = nullptr;
        if (target != nullptr)
            target->unmount(rider);
    }
}

void MountObjectComponent::on_target_destroy() {
    Object* rider = rider_object();
    if (rider == nullptr || owner == nullptr)
        return;
    MountBusy busy(*this);
    // Withdrawn before the scripts run, because the matrix belongs to the target that is being
    // destroyed.
    hand_matrix(nullptr);
    Object* target = find(target_id);
    if (target == nullptr)
        return;
    const std::uint32_t was = target_id;
    target_id = 0;
    rider = rider_object();
    if (OrvLua::Object function = scene_function(rider, "on_unmounted"); function.is_valid())
        function.call(table_of(rider), table_of(target));
    rider = rider_object();
    target = find(was);
    if (rider != nullptr) {
        rider->mounted_on = nullptr;
        if (target != nullptr)
            target->unmount(rider);
    }
    drop_target_subscriptions();
    // The script may have detached the component, hence the second test of owner. The guard is
    // still active, so a purge reached from the removal leaves this object in place until the
    // method ends.
    if (destroy_on_unmount && owner != nullptr)
        owner->remove_component(this);
}

void MountObjectComponent::on_target_component_removed(std::uint32_t) {
    if (!mounted_on_live_target())
        return;
    // The removed component may have held the matrix in use, so the target is asked again; the new
    // pointer can come from another source or be null.
    hand_matrix(target_matrix(*find(target_id)));
}

void MountObjectComponent::unmount(std::uint32_t id) {
    // A request that names another target is ignored, so a late message cannot end a newer mount.
    if (id != target_id || target_id == 0)
        return;
    const std::uint32_t was = target_id;
    // Unlike the two destroy paths, this one calls no on_unmounted or on_mount_removed function
    // itself.
    target_id = 0;
    Object* target = find(was);
    if (target == nullptr)
        return;
    MountBusy busy(*this);
    drop_target_subscriptions();
    if (Object* rider = rider_object()) {
        rider->mounted_on = nullptr;
        target->unmount(rider);
    }
    hand_matrix(nullptr);
}

void MountObjectComponent::release() {
    if (target_id != 0)
        unmount(target_id);
    // Sent again because unmount returns early when the target can no longer be found, and the
    // rider must not keep the old pointer.
    hand_matrix(nullptr);
}

// The object clears the link itself once release has run; purge then
// deletes the component.
void MountObjectComponent::on_detached() {}

// --- Subsystem ---

MountObjectSubsystem::~MountObjectSubsystem() {
    // The engine ends its object system before its subsystems: the targets
    // left here are gone, and their subscriptions with them.
    for (MountObjectComponent* c : components) {
        // Without an object system find returns null, so the destructor does not try to
        // unsubscribe from targets.
        c->object_system = nullptr;
        delete c;
    }
}

ObjectComponent* MountObjectSubsystem::create_component(OrvLua::Object& arguments, Object* object, SubsystemState*) {
    auto* component = new MountObjectComponent();
    component->owner = object;
    component->subsystem = this;
    component->subsystem_id = id;
    component->weak_ref = false;
    // Needs the owner set above. The result is not used: a refused mount still leaves a component,
    // which the subsystem owns like the others.
    component->configure(arguments);
    components.push_back(component);
    ++count;
    return component;
}

void MountObjectSubsystem::purge(SubsystemState*) {
    std::vector<MountObjectComponent*> kept;
    kept.reserve(components.size());
    for (MountObjectComponent* c : components) {
        // A busy component without an owner is still running further up the call stack; it stays
        // in the list for a later purge.
        if (c->owner == nullptr && !c->busy()) {
            delete c;
            --count;
        } else {
            kept.push_back(c);
        }
    }
    components = std::move(kept);
}

}  // namespace OrvEngine
