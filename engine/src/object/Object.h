// One game object (an "instance" to the scripts).
//
// An object is its Lua table (which the scripts see and extend), the template
// it was made from (whose table holds its callbacks), the scene it lives in,
// the components that subsystems made for it, the message subscriptions of
// those components, and its place among parents/children and mounts.
//
// Life: made by the ObjectFactory (uid 0, not created) -> added to the
// ObjectSystem (uid and global uid) -> complete_creation (listed in its
// scene, "on_created") -> validated at the end of its first step (an object
// without a component that keeps it alive is destroyed there) -> destroy
// (unlisted, "on_destroyed") -> erased from the registry at the end of that
// step; the destructor runs when the last shared reference goes.
//
// Components: add_component tells the components already there, then the new
// one (on_attached). Removing one drops its subscriptions, tells the others,
// then calls its on_detached and finally its release, after which a pooled
// component no longer exists; the object then sends "component_removed".
// Components ending with the object itself find its subscriptions already
// gone. An object lives only while at least one of its components has
// weak_ref false.
//
// Messages: a send calls every subscriber of the id in subscription order.
// Subscriptions dropped while a send is running are skipped at once and
// erased when the outermost send returns; subscriptions added meanwhile are
// first reached by the next send. The table is one vector sorted by id (equal
// ids in subscription order). A send finds its id's entries through an index
// of the table: open addressing over twice as many slots as the table has
// ids, rebuilt by the first send after a change, so a look-up costs the same
// for an object with 50 entries as for one with 2. While a send runs the
// table keeps its shape (additions wait in a list of their own, drops only
// clear the functor's `active`), so a send walks the entries in place. The
// sends are defined below the class: they are the hot path between
// components, and inlined they cost little more than their subscribers' calls.
//
// Main thread only.
#pragma once

#include "object/Hash.h"
#include "object/ObjectComponent.h"
#include "object/ObjectScene.h"
#include "object/ObjectSubscribe.h"

#include "OrvLua/Object.h"
#include "OrvMath/Geometry.h"
#include "OrvMath/Matrix.h"
#include "OrvMath/Vector.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace OrvEngine {

class ObjectSystem;
class ObjectTemplate;
class SystemFactory;
class TableHandle;

class Object {
public:
    using FunctorPtr = std::shared_ptr<ObjectSubscribe::FunctorInterface>;
    struct Subscription {
        std::uint32_t id;
        FunctorPtr functor;
    };

    Object(std::shared_ptr<OrvLua::Object> table, std::shared_ptr<ObjectTemplate> object_template);
    ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // --- Subscriptions ---
    void subscribe(std::uint32_t id, FunctorPtr functor);
    // Drops every subscription bound to the component.
    void unsubscribe(ObjectComponent* component);
    // Drops one subscription (for a subscriber that kept its functor).
    void unsubscribe_functor(const FunctorPtr& functor);
    // Rebinds every subscription of old_component to new_component in place.
    void retarget_subscriptions(ObjectComponent* old_component, ObjectComponent* new_component);
    // Number of live subscriptions under id.
    std::size_t count_subscriptions(std::uint32_t id) const;

    // --- Sending (readings with their defaults: see ObjectSubscribe.h) ---
    void send(std::uint32_t id);
    void send_frame(std::uint32_t id, ObjectSubscribe::Arguments& frame);
    ObjectSubscribe::Argument send_post(std::uint32_t id, ObjectSubscribe::Arguments& frame);
    std::uint32_t send_uint(std::uint32_t id);
    Matrix* send_matrix_ptr(std::uint32_t id);
    Vector3* send_vector3_ptr(std::uint32_t id);
    // The same with one integer argument (a joint or socket number).
    Matrix* send_matrix_ptr(std::uint32_t id, std::int32_t index);
    Vector3* send_vector3_ptr(std::uint32_t id, std::int32_t index);
    const Vector3& send_vector3(std::uint32_t id);
    const Matrix& send_matrix(std::uint32_t id);
    void send_set_vector3(std::uint32_t id, const Vector3& value, bool flag);
    void send_vector3_arg(std::uint32_t id, const Vector3& value);
    void send_vector3_float(std::uint32_t id, const Vector3& value, float f);
    void send_float(std::uint32_t id, float f);
    void send_trajectory(std::uint32_t id, float f, const Vector3& value);
    const Vector3& send_joint_vector3(std::uint32_t id, std::int32_t joint);
    const Matrix& send_joint_matrix(std::uint32_t id, std::int32_t joint);
    const Vector3& send_joint_vector3_to(std::uint32_t id, std::int32_t joint, std::int32_t other);
    void send_socket_speed(std::uint32_t id, std::int32_t socket, const Vector3& value);
    void send_socket_offset(std::uint32_t id, std::int32_t socket, const Vector3& value, float f);
    // The Lua values are released after the send.
    bool send_queue_order(std::uint32_t id, OrvLua::Object a, OrvLua::Object b);
    bool send_intersect(std::uint32_t id, const OrvMath::Ray& ray, OrvMath::IntersectResult* result);
    void send_bounds(std::uint32_t id, OrvMath::AxisAlignedBox* box);
    void send_bounds(std::uint32_t id, OrvMath::AxisAlignedBox& box) { send_bounds(id, &box); }
    std::uint32_t send_relay(std::uint32_t id, OrvLua::Object value);

    // --- Life ---
    // Writes "id", "name", "scene", "scene_id", "just_created", copies the
    // fields of arguments."$$env", calls "on_created" and lists the object in
    // its scene.
    void complete_creation(OrvLua::Object arguments);
    // The same for a clone: copies the source's table and components (no
    // "on_created").
    void complete_creation_from_template(Object& source, OrvLua::Object arguments);
    // Only when created: "destroy" message, "on_destroyed", "ondestroyed",
    // unlisted from the scene.
    void destroy();
    // End of the first step: "validated", or destroyed when nothing keeps it.
    void validate();

    // --- Components ---
    // Held for a scene's render pass, whose walk reads renderables by
    // address: a component drawn by address that an object lets go meanwhile
    // is detached at once (subscriptions, siblings, on_detached) and ended
    // when the outermost hold goes, in the order it was let go.
    class DrawingHold {
    public:
        DrawingHold();
        ~DrawingHold();
        DrawingHold(const DrawingHold&) = delete;
        DrawingHold& operator=(const DrawingHold&) = delete;
        static bool held();
    };

    void add_component(ObjectComponent* component, bool weak_ref);
    // Destroys the object when no keeping component is left (also when the
    // component was not held).
    void remove_component(ObjectComponent* component);
    // Every component whose subsystem id is name_hash(type_name); no destroy check.
    void remove_components(std::string_view type_name);
    void remove_components_from_relatives(std::string_view type_name);
    // The first component of that subsystem id, or null.
    ObjectComponent* find_component(std::uint32_t subsystem_id) const;
    // Objects mounted on this one, directly or through others, each after its
    // own mounted objects; this object is not listed.
    std::vector<Object*> collect_relatives() const;

    // --- Relations ---
    // Children gather on the root of a mount chain.
    void add_child(Object* child);
    void remove_child(Object* child);
    void unmount(Object* object);
    // Moves the object and copies of its components into the target scene.
    void move_to_scene(ObjectScene* target);

    // --- Saving ---
    void serialize(TableHandle& target);
    void deserialize(TableHandle& source, SystemFactory& factory);

    // Template name ("" without template).
    const std::string& get_name() const;
    std::uint32_t get_uid() const { return uid; }
    // The object's own Lua table (null reference when none).
    OrvLua::Object* get_table() const { return table.get(); }

    bool handled = false;                     // the most recent send found a subscriber
    std::vector<Subscription> subscriptions;  // sorted by id, stable
    ObjectSystem* object_system = nullptr;
    std::shared_ptr<ObjectTemplate> object_template;
    ObjectScene* scene = nullptr;
    std::uint64_t global_uid = 0;
    std::uint32_t uid = 0;
    std::shared_ptr<OrvLua::Object> table;
    Object* mounted_on = nullptr;
    std::vector<Object*> children;
    std::uint32_t parent_uid = 0;
    bool created = false;
    bool destroy_immediately = false;
    // Not the user's edit (an object a server announced, or one whose
    // creation was refused): its scene's undo list records neither its
    // creation nor its removal.
    bool kept_off_undo = false;
    std::vector<ObjectComponent*> components;
    std::set<Object*> mounted;

private:
    // A slot of the index: the entries of one id, or an empty slot (count 0).
    struct IndexSlot {
        std::uint32_t id;
        std::uint32_t count;
        const Subscription* first;
    };
    // The index of an object whose index is not built: every look-up misses
    // it and takes the slow path.
    static constexpr IndexSlot unbuilt_index_{0, 0, nullptr};

    // Index of the first entry of id (or of the first greater id).
    std::size_t first_of(std::uint32_t id) const;
    void dispatch(std::uint32_t id, ObjectSubscribe::Arguments& frame);
    void walk(const Subscription* at, std::uint32_t count, ObjectSubscribe::Arguments& frame);
    // Look-ups the index does not answer at once: a collision, an id nobody
    // subscribed, an index to rebuild, entries added during a running send.
    void dispatch_slow(std::uint32_t id, ObjectSubscribe::Arguments& frame);
    // A send while an outer one has added entries: also walks those.
    void dispatch_during_changes(std::uint32_t id, ObjectSubscribe::Arguments& frame);
    // When the outermost send ends: erases the dropped entries and files the
    // added ones.
    void settle_changes();
    // The table changed shape: the next send rebuilds the index.
    void drop_index();
    void rebuild_index();
    void write_creation_fields(OrvLua::Object& arguments);
    // on_detached, release, and the owner link cleared where release did not
    // end the component.
    static void end_component(ObjectComponent* component, bool detach);
    void remove_component_steps(ObjectComponent* component);
    bool has_keeping_component() const;
    void call_template(const char* name);
    void call_template(const char* name, OrvLua::Object argument);
    void call_own(const char* name);

    // Marks a send as running; the outermost one, when it ends, settles what
    // changed during it.
    struct SendScope {
        Object& object;
        const bool outer;
        explicit SendScope(Object& sender) : object(sender), outer(!sender.sending_) { sender.sending_ = true; }
        ~SendScope() {
            if (outer) {
                object.sending_ = false;
                if (object.changed_in_send_)
                    object.settle_changes();
            }
        }
        SendScope(const SendScope&) = delete;
        SendScope& operator=(const SendScope&) = delete;
    };

    // Subscribed while a send ran, in order; filed when the outermost ends.
    std::vector<Subscription> added_in_send_;
    bool sending_ = false;
    // Drops or additions wait for the outermost send's end.
    bool changed_in_send_ = false;
    bool index_stale_ = false;
    const IndexSlot* index_ = &unbuilt_index_;
    std::uint32_t index_mask_ = 0;
    std::uint32_t index_size_ = 0;
    std::unique_ptr<IndexSlot[]> index_slots_;
};

// --- Sending ---

inline void Object::dispatch(std::uint32_t id, ObjectSubscribe::Arguments& frame) {
    const IndexSlot* slot = index_ + (id & index_mask_);
    if (slot->id != id || slot->count == 0) [[unlikely]] {
        dispatch_slow(id, frame);
        return;
    }
    handled = true;
    walk(slot->first, slot->count, frame);
}

inline void Object::walk(const Subscription* at, std::uint32_t count, ObjectSubscribe::Arguments& frame) {
    if (count == 1) {
        // Nothing of the table is read after the one call, so what the
        // subscriber changes in it need not wait for the send to end (see
        // FunctorInterface::call).
        ObjectSubscribe::FunctorInterface* functor = at->functor.get();
        if (functor->active)
            functor->call(frame);
        return;
    }
    // Only branches read the flags back: a send leaves no chain of memory
    // dependences to the next one.
    const SendScope scope(*this);
    do {
        ObjectSubscribe::FunctorInterface* functor = at->functor.get();
        if (functor->active)
            functor->call(frame);
        ++at;
    } while (--count != 0);
}

inline void Object::send(std::uint32_t id) {
    ObjectSubscribe::Arguments frame;
    dispatch(id, frame);
}

inline void Object::send_frame(std::uint32_t id, ObjectSubscribe::Arguments& frame) { dispatch(id, frame); }

inline ObjectSubscribe::Argument Object::send_post(std::uint32_t id, ObjectSubscribe::Arguments& frame) {
    dispatch(id, frame);
    return frame.result;
}

inline std::uint32_t Object::send_uint(std::uint32_t id) {
    ObjectSubscribe::Arguments frame;
    dispatch(id, frame);
    return ObjectSubscribe::read_uint(frame.result);
}

inline Matrix* Object::send_matrix_ptr(std::uint32_t id) {
    ObjectSubscribe::Arguments frame;
    dispatch(id, frame);
    return static_cast<Matrix*>(ObjectSubscribe::read_pointer(frame.result));
}

inline Vector3* Object::send_vector3_ptr(std::uint32_t id) {
    ObjectSubscribe::Arguments frame;
    dispatch(id, frame);
    return static_cast<Vector3*>(ObjectSubscribe::read_pointer(frame.result));
}

inline Matrix* Object::send_matrix_ptr(std::uint32_t id, std::int32_t index) {
    ObjectSubscribe::Arguments frame(ObjectSubscribe::Argument::from_int(index));
    dispatch(id, frame);
    return static_cast<Matrix*>(ObjectSubscribe::read_pointer(frame.result));
}

inline Vector3* Object::send_vector3_ptr(std::uint32_t id, std::int32_t index) {
    ObjectSubscribe::Arguments frame(ObjectSubscribe::Argument::from_int(index));
    dispatch(id, frame);
    return static_cast<Vector3*>(ObjectSubscribe::read_pointer(frame.result));
}

inline const Vector3& Object::send_vector3(std::uint32_t id) {
    ObjectSubscribe::Arguments frame;
    dispatch(id, frame);
    return ObjectSubscribe::read_vector3(frame.result);
}

inline const Matrix& Object::send_matrix(std::uint32_t id) {
    ObjectSubscribe::Arguments frame;
    dispatch(id, frame);
    return ObjectSubscribe::read_matrix(frame.result);
}

}  // namespace OrvEngine
