/*
 * Runs one object from creation to its end: its script table, its components, its subscriptions
 * and its ties to other objects. The send helpers pack their arguments into a frame and dispatch
 * it by message id; dispatch_slow finds the receivers through a hash index built on demand over
 * the sorted subscription table. While a send runs, changes to that table are only marked or put
 * aside, and settle_changes applies them later, so the entries being walked stay where they are.
 * Components drawn by address are likewise kept until the last DrawingHold ends. Callbacks may
 * change an object at almost any step, hence the many copied lists.
 */
#include "object/Object.h"

#include "object/ObjectMessages.h"
#include "object/ObjectSubsystem.h"
#include "object/ObjectSystem.h"
#include "object/ObjectTemplate.h"
#include "object/SystemFactory.h"
#include "object/TableHandle.h"

#include <algorithm>
#include <string>

namespace OrvEngine {

using ObjectSubscribe::Argument;
using ObjectSubscribe::Arguments;

Object::Object(std::shared_ptr<OrvLua::Object> table_, std::shared_ptr<ObjectTemplate> template_)
    : object_template(std::move(template_)), table(std::move(table_)) {}

namespace {

// The holds of the render passes running now and the components let go
// meanwhile; main thread only, like every object.
struct Waiting {
    ObjectComponent* component;
    // alive() judges by this pool state alone, before the component pointer is used.
    const PoolSlotState* slot;
    std::uint32_t generation;  // another component revived in the entry is not it

    // Still the component that was let go (not ended with its scene meanwhile).
    bool alive() const { return slot->live > 0 && slot->generation == generation; }
};

struct Drawing {
    // Holds nest; the waiting components are ended when this returns to 0.
    int holds = 0;
    std::vector<Waiting> waiting;
};

Drawing& drawing() {
    static Drawing state;
    return state;
}

}  // namespace

Object::DrawingHold::DrawingHold() { ++drawing().holds; }

Object::DrawingHold::~DrawingHold() {
    Drawing& d = drawing();
    if (--d.holds > 0)
        return;
    // Ending one may run scripts that let others go: those end at once now.
    std::vector<Waiting> ending;
    // Swapping empties the shared list first, so nothing that release() sets off can grow the
    // vector this loop walks.
    ending.swap(d.waiting);
    for (const Waiting& entry : ending) {
        // Checked entry by entry, because ending an earlier component may have ended this one too.
        if (!entry.alive())
            continue;
        ObjectComponent* component = entry.component;
        component->release_waiting = false;
        // Asked before release(), after which a component that ends must not be touched. One that
        // does not end lives on elsewhere and only loses its owner.
        const bool ends = component->ends_on_release();
        component->release();
        if (!ends)
            component->owner = nullptr;
    }
}

bool Object::DrawingHold::held() { return drawing().holds > 0; }

// The script's __destroyed runs first, while components and subscriptions are still in place.
// Everything after it takes the object apart.
Object::~Object() {
    call_own("__destroyed");
    // Components ending now may still send to their object: nobody answers,
    // rather than a component that has already ended.
    subscriptions.clear();
    added_in_send_.clear();
    drop_index();
    // The member list is emptied before the first component ends, so find_component called from
    // on_detached finds nothing instead of a component already ended.
    const std::vector<ObjectComponent*> held = components;
    components.clear();
    for (ObjectComponent* c : held)
        end_component(c, true);
    children.clear();
    mounted.clear();
    // Cleared a second time, since a component may have subscribed again while it was ending.
    subscriptions.clear();
    drop_index();
    // Its components waiting for the drawing to end outlive it.
    for (const Waiting& entry : drawing().waiting)
        if (entry.alive() && entry.component->owner == this)
            entry.component->owner = nullptr;
}

// --- Subscriptions ---

std::size_t Object::first_of(std::uint32_t id) const {
    // Binary search for the first entry whose id is not below the wanted one; without a match that
    // is the place to insert it. With ids 3, 5, 5, 9, looking for 5 narrows the range from 0..4 to
    // 0..2, 0..1 and 1..1 and gives 1, while 6 gives 3.
    std::size_t low = 0, high = subscriptions.size();
    while (low < high) {
        const std::size_t mid = (low + high) / 2;
        if (subscriptions[mid].id < id)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// Keeps the table sorted by id, which first_of and rebuild_index rely on. Null functors are
// refused here, so the other methods use an entry's functor without checking it.
void Object::subscribe(std::uint32_t id, FunctorPtr functor) {
    if (!functor)
        return;
    if (sending_) {
        // Inserting into the table now could move the entries a running send is walking, so the
        // new one waits in a side list until settle_changes.
        added_in_send_.push_back(Subscription{id, std::move(functor)});
        changed_in_send_ = true;
        // Sends made before the outermost one ends walk the added entries too.
        drop_index();
        return;
    }
    // Behind every entry of the same id, so the order of subscription holds.
    std::size_t at = first_of(id);
    while (at < subscriptions.size() && subscriptions[at].id == id)
        ++at;
    // The insertion shifts or reallocates entries, and the index holds pointers to them, so it has
    // to be dropped.
    subscriptions.insert(subscriptions.begin() + static_cast<std::ptrdiff_t>(at), Subscription{id, std::move(functor)});
    drop_index();
}

// Silences every subscription of the component. During a send the entries are only made inactive,
// which the walks check before each call; settle_changes erases them.
void Object::unsubscribe(ObjectComponent* component) {
    if (sending_) {
        for (std::vector<Subscription>* table : {&subscriptions, &added_in_send_}) {
            for (Subscription& s : *table) {
                if (s.functor->component == component) {
                    s.functor->active = false;
                    changed_in_send_ = true;
                }
            }
        }
        return;
    }
    if (std::erase_if(subscriptions, [component](const Subscription& s) { return s.functor->component == component; }))
        drop_index();
}

// Removes one entry, the first that holds this functor, and stops there; erasing also makes the
// iterator unusable.
void Object::unsubscribe_functor(const FunctorPtr& functor) {
    for (std::vector<Subscription>* table : {&subscriptions, &added_in_send_}) {
        for (auto it = table->begin(); it != table->end(); ++it) {
            if (it->functor != functor)
                continue;
            if (sending_) {
                it->functor->active = false;
                changed_in_send_ = true;
            } else {
                table->erase(it);
                drop_index();
            }
            return;
        }
    }
}

// Hands the active entries of one component to another without changing ids or positions, so the
// index stays valid. Inactive entries keep the old component, as they are only waiting to be
// erased.
void Object::retarget_subscriptions(ObjectComponent* old_component, ObjectComponent* new_component) {
    for (std::vector<Subscription>* table : {&subscriptions, &added_in_send_})
        for (Subscription& s : *table)
            if (s.functor->component == old_component && s.functor->active)
                s.functor->component = new_component;
}

// Counts both lists, since entries added during a send can receive messages before they are
// merged. Entries already made inactive do not count.
std::size_t Object::count_subscriptions(std::uint32_t id) const {
    std::size_t n = 0;
    for (std::size_t at = first_of(id); at < subscriptions.size() && subscriptions[at].id == id; ++at)
        n += subscriptions[at].functor->active ? 1 : 0;
    for (const Subscription& s : added_in_send_)
        n += s.id == id && s.functor->active ? 1 : 0;
    return n;
}

// Must follow every change of the table's shape, because index slots point into it. With a mask of
// 0 every id maps to the single placeholder slot. The slot array itself is kept for the next
// rebuild.
void Object::drop_index() {
    index_ = &unbuilt_index_;
    index_mask_ = 0;
    index_stale_ = true;
}

void Object::rebuild_index() {
    index_stale_ = false;
    std::uint32_t ids = 0;
    // Equal ids are neighbours in the sorted table, so counting the places where the id changes
    // counts the distinct ids.
    for (std::size_t i = 0; i < subscriptions.size(); ++i)
        ids += i == 0 || subscriptions[i].id != subscriptions[i - 1].id ? 1 : 0;
    // Without subscriptions the placeholder stays in use, and the look-up in dispatch_slow ends on
    // it only as long as its count is 0.
    if (ids == 0)
        return;
    // At most half of the slots in use: a look-up mostly ends at its first.
    std::uint32_t size = 2;
    // Sizes are powers of two so that the mask can replace a division. One id gets 2 slots, 3 ids
    // get 8 and 5 ids get 16.
    while (size < 2 * ids)
        size *= 2;
    // An array of the right size is wiped and used again, so repeated changes that keep the size
    // allocate nothing.
    if (size != index_size_) {
        index_slots_ = std::make_unique<IndexSlot[]>(size);
        index_size_ = size;
    } else {
        std::fill_n(index_slots_.get(), size, IndexSlot{0, 0, nullptr});
    }
    const std::uint32_t mask = size - 1;
    // Each run of equal ids becomes one slot with its length and a pointer to its first entry.
    for (std::size_t i = 0; i < subscriptions.size();) {
        std::size_t end = i + 1;
        while (end < subscriptions.size() && subscriptions[end].id == subscriptions[i].id)
            ++end;
        // Linear probing: with ids 4 and 8 the size is 4 and the mask 3, both start at slot 0, and
        // 8 moves on to slot 1. Half the slots stay free, so a free one is found.
        std::uint32_t at = subscriptions[i].id & mask;
        while (index_slots_[at].count != 0)
            at = (at + 1) & mask;
        index_slots_[at] = IndexSlot{subscriptions[i].id, static_cast<std::uint32_t>(end - i), &subscriptions[i]};
        i = end;
    }
    index_ = index_slots_.get();
    index_mask_ = mask;
}

void Object::dispatch_slow(std::uint32_t id, Arguments& frame) {
    // The index knows nothing of entries in the side list, so while there are any the send takes
    // the path that searches both.
    if (!added_in_send_.empty()) {
        dispatch_during_changes(id, frame);
        return;
    }
    if (index_stale_)
        rebuild_index();
    // Probes as rebuild_index did when placing the ids: a slot with a count of 0 means that nobody
    // subscribed to this one.
    const IndexSlot* slot = index_ + (id & index_mask_);
    while (slot->count != 0 && slot->id != id)
        slot = index_ + ((slot - index_ + 1) & index_mask_);
    // Tells whether entries exist for the id, even if all of them have been made inactive.
    handled = slot->count != 0;
    if (handled)
        walk(slot->first, slot->count, frame);
}

void Object::dispatch_during_changes(std::uint32_t id, Arguments& frame) {
    // The table keeps its shape until the outermost send ends; the entries
    // added so far are the ones this send found, later ones are not.
    const Subscription* const end = subscriptions.data() + subscriptions.size();
    const Subscription* at = subscriptions.data() + first_of(id);
    const std::size_t added = added_in_send_.size();
    handled = at != end && at->id == id;
    for (std::size_t i = 0; i < added && !handled; ++i)
        handled = added_in_send_[i].id == id;
    if (!handled)
        return;
    // Marks a send as running, so that handlers subscribing or unsubscribing leave the table in
    // place under the raw pointers used here.
    const SendScope scope(*this);
    for (; at != end && at->id == id; ++at)
        if (at->functor->active)
            at->functor->call(frame);
    // By index: the list may grow (and move) during the calls.
    for (std::size_t i = 0; i < added; ++i) {
        // The functor is owned through a pointer, so it stays where it is when the list grows and
        // moves its entries.
        ObjectSubscribe::FunctorInterface* functor = added_in_send_[i].functor.get();
        if (added_in_send_[i].id == id && functor->active)
            functor->call(frame);
    }
}

// Applies what was deferred during a send. sending_ must be off by now, or subscribe would put the
// entries straight back into the side list.
void Object::settle_changes() {
    changed_in_send_ = false;
    std::erase_if(subscriptions, [](const Subscription& s) { return !s.functor->active; });
    drop_index();
    // Moved out first, then each entry goes through subscribe, which places it behind the others
    // of its id in the order they were added. Those cancelled within the same send are dropped.
    std::vector<Subscription> added = std::move(added_in_send_);
    added_in_send_.clear();
    for (Subscription& s : added)
        if (s.functor->active)
            subscribe(s.id, std::move(s.functor));
}

// --- Sending with arguments (the others are inline in the header) ---

void Object::send_set_vector3(std::uint32_t id, const Vector3& value, bool flag) {
    // The frame points at a local copy, so a handler that changes the variable behind `value` does
    // not change what later handlers read. The other vector sends do the same.
    Vector3 copy = value;
    Arguments frame(Argument::from_vector3(&copy), Argument::from_bool(flag));
    dispatch(id, frame);
}

void Object::send_vector3_arg(std::uint32_t id, const Vector3& value) {
    Vector3 copy = value;
    Arguments frame(Argument::from_vector3(&copy));
    dispatch(id, frame);
}

void Object::send_vector3_float(std::uint32_t id, const Vector3& value, float f) {
    Vector3 copy = value;
    Arguments frame(Argument::from_vector3(&copy), Argument::from_float(f));
    dispatch(id, frame);
}

void Object::send_float(std::uint32_t id, float f) {
    Arguments frame(Argument::from_float(f));
    dispatch(id, frame);
}

void Object::send_trajectory(std::uint32_t id, float f, const Vector3& value) {
    Vector3 copy = value;
    Arguments frame(Argument::from_float(f), Argument::from_vector3(&copy));
    dispatch(id, frame);
}

// Handlers answer through the frame: its result is read once dispatch has returned. The other
// sends with a return value work this way too.
const Vector3& Object::send_joint_vector3(std::uint32_t id, std::int32_t joint) {
    Arguments frame(Argument::from_int(joint));
    dispatch(id, frame);
    return ObjectSubscribe::read_vector3(frame.result);
}

const Matrix& Object::send_joint_matrix(std::uint32_t id, std::int32_t joint) {
    Arguments frame(Argument::from_int(joint));
    dispatch(id, frame);
    return ObjectSubscribe::read_matrix(frame.result);
}

const Vector3& Object::send_joint_vector3_to(std::uint32_t id, std::int32_t joint, std::int32_t other) {
    Arguments frame(Argument::from_int(joint), Argument::from_int(other));
    dispatch(id, frame);
    return ObjectSubscribe::read_vector3(frame.result);
}

void Object::send_socket_speed(std::uint32_t id, std::int32_t socket, const Vector3& value) {
    Vector3 copy = value;
    Arguments frame(Argument::from_int(socket), Argument::from_vector3(&copy));
    dispatch(id, frame);
}

void Object::send_socket_offset(std::uint32_t id, std::int32_t socket, const Vector3& value, float f) {
    Vector3 copy = value;
    Arguments frame(Argument::from_int(socket), Argument::from_vector3(&copy), Argument::from_float(f));
    dispatch(id, frame);
}

bool Object::send_queue_order(std::uint32_t id, OrvLua::Object a, OrvLua::Object b) {
    // The frame takes the addresses of the by-value parameters, which live until this method
    // returns and so outlast the dispatch.
    Arguments frame(Argument::from_lua(&a), Argument::from_lua(&b));
    dispatch(id, frame);
    return ObjectSubscribe::read_bool(frame.result);
}

bool Object::send_intersect(std::uint32_t id, const OrvMath::Ray& ray, OrvMath::IntersectResult* result) {
    Arguments frame(Argument::from_pointer(&ray), Argument::from_pointer(result));
    dispatch(id, frame);
    return ObjectSubscribe::read_bool(frame.result);
}

void Object::send_bounds(std::uint32_t id, OrvMath::AxisAlignedBox* box) {
    Arguments frame(Argument::from_pointer(box));
    dispatch(id, frame);
}

std::uint32_t Object::send_relay(std::uint32_t id, OrvLua::Object value) {
    Arguments frame(Argument::from_lua(&value));
    dispatch(id, frame);
    return ObjectSubscribe::read_uint(frame.result);
}

// --- Lua callbacks ---

void Object::call_template(const char* name) {
    if (!object_template || !object_template->table || !table)
        return;
    object_template->table->get(name).call(table->borrow());
}

void Object::call_template(const char* name, OrvLua::Object argument) {
    if (!object_template || !object_template->table || !table)
        return;
    object_template->table->get(name).call(table->borrow(), std::move(argument));
}

// Looks the function up in the object's own table, where call_template takes it from the
// template's; both pass the object's table as self.
void Object::call_own(const char* name) {
    if (!table)
        return;
    table->get(name).call(table->borrow());
}

// --- Life ---

void Object::write_creation_fields(OrvLua::Object& arguments) {
    // Fills in the fields scripts expect on a new object. The scene fields are written only when
    // there is a scene.
    if (!table)
        return;
    table->set("id", static_cast<unsigned int>(uid));
    table->set("name", get_name());
    if (scene != nullptr) {
        if (OrvLua::Object* scene_table = scene->get_table())
            table->set("scene", *scene_table);
        table->set("scene_id", static_cast<unsigned int>(scene->get_id()));
    }
    // Stays set until validate() clears it.
    table->set("just_created", true);
    OrvLua::Object environment = arguments.get("$$env");
    if (environment.is_valid() && table->connector)
        table->connector->copy_fields(&environment, table.get(), 0, "");
}

// on_created runs before the scene is given the instance and while `created` is still false, so a
// destroy() called from it returns at once.
void Object::complete_creation(OrvLua::Object arguments) {
    write_creation_fields(arguments);
    call_template("on_created", std::move(arguments));
    if (scene != nullptr)
        scene->add_instance(this);
    created = true;
}

// Makes this object a copy of `source`, components included, and does not call on_created. Without
// a scene no components are copied.
void Object::complete_creation_from_template(Object& source, OrvLua::Object arguments) {
    if (table && source.table && table->connector)
        table->connector->copy_fields(source.table.get(), table.get(), 0, "");
    // Has to come after the copied fields: id, name and scene would otherwise remain those of the
    // source.
    write_creation_fields(arguments);
    if (scene != nullptr) {
        const std::vector<ObjectComponent*> originals = source.components;
        for (ObjectComponent* original : originals) {
            ObjectSubsystem* subsystem = original->subsystem;
            if (subsystem == nullptr)
                continue;
            SubsystemState* state = scene->get_subsystem_state(original->subsystem_id);
            ObjectComponent* copy = subsystem->copy_component(original, this, state);
            // The copy keeps the original's weak_ref, so it counts towards keeping the object
            // exactly as the original did.
            if (copy != nullptr)
                add_component(copy, original->weak_ref);
        }
        scene->add_instance(this);
    }
    created = true;
}

void Object::destroy() {
    if (!created)
        return;
    // Cleared first, so a destroy() called again from the message or the callbacks below does
    // nothing.
    created = false;
    // Components hear of it first, then the template, then the object's own table, all while the
    // scene is still set.
    send(Messages::destroy);
    call_template("on_destroyed");
    call_own("ondestroyed");
    if (scene != nullptr) {
        ObjectScene* from = scene;
        from->remove_instance(this);
        scene = nullptr;
    }
}

// Ends the just-created phase: an object with a keeping component is told so, and one without is
// given back to the object system to be destroyed.
void Object::validate() {
    if (table)
        table->clear("just_created");
    if (has_keeping_component())
        send(Messages::validated);
    else if (object_system != nullptr)
        object_system->destroy_instance(uid, false);
}

// --- Components ---

bool Object::has_keeping_component() const {
    // Components added with weak_ref do not keep an object; with none at all the answer is false.
    return std::any_of(components.begin(), components.end(), [](const ObjectComponent* c) { return !c->weak_ref; });
}

// Lets go of one component. `detach` is false when a scene move replaces it by a copy, since the
// object does not really lose it then.
void Object::end_component(ObjectComponent* component, bool detach) {
    if (detach)
        component->on_detached();
    // Only a component that this release would end, and that a running pass reads by address, has
    // to wait. The recorded generation lets the hold recognise a pool entry used again meanwhile.
    if (DrawingHold::held() && component->drawn_by_address() && component->ends_on_release()) {
        component->release_waiting = true;
        drawing().waiting.push_back({component, component->pool_slot, component->pool_slot->generation});
        return;
    }
    const bool ends = component->ends_on_release();
    component->release();
    if (!ends)
        component->owner = nullptr;
}

// The components already present are told before the new one gets on_attached, and the new one is
// not told about itself. Null is accepted, so the result of a failed creation can be passed on.
void Object::add_component(ObjectComponent* component, bool weak_ref) {
    if (component == nullptr)
        return;
    component->weak_ref = weak_ref;
    const std::vector<ObjectComponent*> before = components;
    components.push_back(component);
    for (ObjectComponent* c : before)
        c->on_component_added(component);
    component->on_attached();
}

void Object::remove_component_steps(ObjectComponent* component) {
    auto it = std::find(components.begin(), components.end(), component);
    if (it == components.end())
        return;
    // Subscriptions and list entry go before anybody is told, so the others can neither reach the
    // component by message nor find it in the list.
    unsubscribe(component);
    components.erase(it);
    const std::vector<ObjectComponent*> remaining = components;
    for (ObjectComponent* c : remaining)
        c->on_component_removed(component);
    // Read before end_component, after which the component may be gone; the message below carries
    // only this number.
    const std::uint32_t removed_type = component->subsystem_id;
    end_component(component, true);
    Arguments frame(Argument::from_uint(removed_type));
    dispatch(Messages::component_removed, frame);
}

// Destroys the object when nothing is left that keeps it, so callers must not count on it
// afterwards.
void Object::remove_component(ObjectComponent* component) {
    remove_component_steps(component);
    if (!has_keeping_component() && object_system != nullptr)
        object_system->destroy_instance(uid, false);
}

void Object::remove_components(std::string_view type_name) {
    const std::uint32_t h = name_hash(type_name);
    const std::vector<ObjectComponent*> held = components;
    // Removing one component may make a callback remove others. The search in the current list
    // comes first, so a pointer whose component has ended is never followed.
    for (ObjectComponent* c : held)
        if (std::find(components.begin(), components.end(), c) != components.end() && c->subsystem_id == h)
            remove_component_steps(c);
}

// Reaches everything mounted on this object, directly or through others, but not the object
// itself, which collect_relatives counts as seen from the start.
void Object::remove_components_from_relatives(std::string_view type_name) {
    for (Object* relative : collect_relatives())
        relative->remove_components(type_name);
}

// With several components of one type, the one added first wins.
ObjectComponent* Object::find_component(std::uint32_t subsystem_id) const {
    for (ObjectComponent* c : components)
        if (c->subsystem_id == subsystem_id)
            return c;
    return nullptr;
}

namespace {

void collect_mounted(const Object* object, std::vector<Object*>& out, std::set<const Object*>& seen) {
    for (Object* m : object->mounted) {
        if (!seen.insert(m).second)
            continue;
        // Recursing before adding puts the deepest first: if B is mounted on A and C on B, A's
        // relatives are C, then B.
        collect_mounted(m, out, seen);
        out.push_back(m);
    }
}

}  // namespace

std::vector<Object*> Object::collect_relatives() const {
    std::vector<Object*> out;
    // A mount cycle made by scripts would otherwise recurse without end.
    std::set<const Object*> seen{this};
    collect_mounted(this, out, seen);
    return out;
}

// --- Relations ---

void Object::add_child(Object* child) {
    if (child == nullptr)
        return;
    // Children belong to the bottom of the mount chain: with this object mounted on B and B on A,
    // the child is recorded under A. The seen set ends the walk if the chain loops.
    Object* root = this;
    std::set<const Object*> seen{this};
    while (root->mounted_on != nullptr && seen.insert(root->mounted_on).second)
        root = root->mounted_on;
    // Kept as a uid, not a pointer, so unmount looks the parent up and copes with one that no
    // longer exists.
    child->parent_uid = root->uid;
    root->children.push_back(child);
    if (child->table)
        root->call_template("on_child_added", child->table->borrow());
    else
        root->call_template("on_child_added", OrvLua::Object());
}

// The callback runs only if the child was really listed, and after it has left the list.
void Object::remove_child(Object* child) {
    auto it = std::find(children.begin(), children.end(), child);
    if (it == children.end())
        return;
    children.erase(it);
    if (child->table)
        call_template("on_child_removed", child->table->borrow());
    else
        call_template("on_child_removed", OrvLua::Object());
}

// Also takes the object out of its parent's children, and that parent may be another object than
// this one. mounted_on is not changed here.
void Object::unmount(Object* object) {
    mounted.erase(object);
    if (object == nullptr || object_system == nullptr)
        return;
    if (Object* parent = object_system->find_instance(object->parent_uid))
        parent->remove_child(object);
}

void Object::move_to_scene(ObjectScene* target) {
    if (target == nullptr)
        return;
    // The target takes the object in before any component is copied, and `scene` already names it
    // while the copies are made.
    target->move_instance(this);
    scene = target;
    const std::vector<ObjectComponent*> originals = components;
    std::vector<ObjectComponent*> fresh;
    fresh.reserve(originals.size());
    for (ObjectComponent* original : originals) {
        // A component without a subsystem, or one the subsystem cannot copy, does not come along:
        // its subscriptions are removed and it ends with the old scene.
        ObjectSubsystem* subsystem = original->subsystem;
        SubsystemState* state = target->get_subsystem_state(original->subsystem_id);
        ObjectComponent* copy = subsystem ? subsystem->copy_component(original, this, state) : nullptr;
        if (copy != nullptr) {
            // The copy subscribed its messages when it was made; the original's
            // entries, rebound, keep their place instead, so each message is
            // still delivered once.
            unsubscribe(copy);
            retarget_subscriptions(original, copy);
            fresh.push_back(copy);
        } else {
            unsubscribe(original);
        }
        end_component(original, false);
    }
    components = std::move(fresh);
    // Relinking waits until the new list is complete, so each component can find its siblings'
    // copies and not the originals.
    for (ObjectComponent* c : components)
        c->relink();
}

// --- Saving ---

void Object::serialize(TableHandle& target) {
    OrvLua::Object* t = target.object();
    if (t == nullptr || !t->is_valid())
        return;
    t->set("__template", get_name());

    TableHandle list = target.add_table("__components");
    // Lua lists start at 1, and the number advances only for components that did save. If the
    // second of three does not, the others get 1 and 2, without a gap that would cut the list
    // short.
    int next = 1;
    for (ObjectComponent* c : components) {
        TableHandle entry = target.make_new();
        if (c->serialize(entry) && entry.object())
            list.object()->set_at(next++, *entry.object());
    }

    if (table) {
        OrvLua::Object layer = table->get("__layer");
        if (!layer.is_function())
            t->set("__layer", layer);
    }
    t->set("__guid", "U" + std::to_string(global_uid));

    if (!table)
        return;
    OrvLua::Object key;
    OrvLua::Object value;
    while (table->next(key, value)) {
        const std::string name = key.to_string();
        // Leaves out the fields written anew at creation, functions, and names with two
        // underscores anywhere in them, so "a__b" is skipped just like "__layer".
        if (name == "id" || name == "scene_id" || name == "name" || name.find("__") != std::string::npos ||
            value.is_function())
            continue;
        t->set(name.c_str(), value);
    }
}

void Object::deserialize(TableHandle& source, SystemFactory& factory) {
    OrvLua::Object* saved = source.object();
    if (saved == nullptr || !saved->is_valid())
        return;
    if (table && table->connector)
        table->connector->copy_fields(saved, table.get(), 1, "__");

    OrvLua::Object list = saved->get("__components");
    const int count = list.length();
    for (int i = 1; i <= count; ++i) {
        TableHandle entry = TableHandle::from_object(list.get_at(i));
        if (!entry.object())
            continue;
        const std::string name = entry.get("name").to_string();
        // A component the object already has, from its template for instance, takes the saved
        // state instead of getting a twin.
        if (ObjectComponent* existing = find_component(name_hash(name))) {
            existing->deserialize(entry);
            continue;
        }
        std::shared_ptr<ObjectSubsystem> subsystem = factory.find(name);
        // Entries whose subsystem is unknown or inactive are passed over, and the rest still load.
        if (!subsystem || !subsystem->active || scene == nullptr)
            continue;
        SubsystemState* state = scene->get_subsystem_state(subsystem->id);
        OrvLua::Object arguments = factory.new_table();
        ObjectComponent* component = subsystem->create_component(arguments, this, state);
        if (component == nullptr)
            continue;
        // State is loaded before the component is added, so on_attached and the other components
        // already see the saved values.
        component->deserialize(entry);
        add_component(component, false);
    }
    call_template("on_deserialized");
}

const std::string& Object::get_name() const {
    // Static, so that a reference can be returned when there is no template.
    static const std::string none;
    return object_template ? object_template->name : none;
}

}  // namespace OrvEngine
