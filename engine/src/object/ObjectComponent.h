// The base of every component: one behaviour an object carries, owned by the
// subsystem that made it (usually in a fixed pool, see ObjectPool.h) and
// reached by plain pointers from its object, from message functors and from
// sibling components.
//
// Order of the virtual operations is the order in which the object calls
// them over a component's life: configure or copy_from when it is made,
// subscribe_messages, on_attached, the sibling notifications, and on removal
// on_detached and then release (after release a pooled component no longer
// exists). relink is where a component re-reads pointers into data that its
// siblings own; the base calls it whenever the set of siblings may have
// changed.
#pragma once

#include <cstdint>
#include <string>

namespace OrvLua {
class Object;
struct VarReturn;
}  // namespace OrvLua

namespace OrvEngine {

class Object;
class ObjectSubsystem;
class TableHandle;

// The bookkeeping of one pool entry (ObjectPool): live > 0 while the entry
// holds a component; generation counts the components it has held.
struct PoolSlotState {
    std::int32_t live = 0;
    std::uint32_t generation = 0;
};

class ObjectComponent {
public:
    ObjectComponent() = default;
    ObjectComponent(const ObjectComponent&) = delete;
    ObjectComponent& operator=(const ObjectComponent&) = delete;

    // destroy: resets the subsystem pointer.
    virtual ~ObjectComponent();
    // Reads the creation arguments (usually a table); false refuses creation.
    virtual bool configure(OrvLua::Object& arguments) = 0;
    // Copies the state of a component of the same type; false refuses the copy.
    virtual bool copy_from(ObjectComponent& source);
    virtual void subscribe_messages();
    virtual void on_attached();
    // Pooled components stop existing here (ObjectPoolEntry).
    virtual void release();
    virtual void on_detached();
    virtual void on_component_added(ObjectComponent* added);
    virtual void on_component_removed(ObjectComponent* removed);
    // Nothing in the engine calls it; kept for components that want a relink hook.
    virtual void notify();
    virtual void relink();
    // False: nothing written / nothing read.
    virtual bool serialize(TableHandle& target);
    virtual bool deserialize(TableHandle& source);
    virtual void set_params(const std::string& name, OrvLua::Object& value);
    // Number of values pushed on the running Lua call (0 by default).
    virtual OrvLua::VarReturn get_params(const std::string& name);
    // True for a component whose renderables the frame walk reads by
    // address: let go while a scene is being drawn, it is detached at once
    // and ended when the drawing is done (Object::DrawingHold).
    virtual bool drawn_by_address() const { return false; }

    // Removes the component from its owner (which may end the component: do
    // not touch it afterwards).
    void detach();
    // The owner's object-system time scale, 1.0 without owner.
    float get_time_scale() const;

    // True when release() ends this component (a live pool entry): the
    // caller must not touch it afterwards.
    bool ends_on_release() const { return pool_slot != nullptr && pool_slot->live > 0; }

    Object* owner = nullptr;
    ObjectSubsystem* subsystem = nullptr;
    std::uint32_t subsystem_id = 0;
    std::uint32_t pool_index = 0;
    bool weak_ref = false;
    // Detached while a scene was being drawn; ends when the drawing is done.
    bool release_waiting = false;
    // The pool entry holding this component (ObjectPool); null for components
    // that a subsystem keeps itself. A pooled component that outlives its
    // release (a fading effect) clears `owner` itself.
    PoolSlotState* pool_slot = nullptr;
};

}  // namespace OrvEngine
