/*
 * Tracks the network components of objects and carries function calls between Lua and the network.
 * A new component waits in local_map under a local id until sync_object moves it to uid_map under
 * its confirmed uid; pending_shared pairs components and confirmations that share an id, whichever
 * comes first. send_call turns a script call into bytes or a message table, and receive decodes
 * one and runs the named function on the owner's table. The attached list owns components
 * throughout, and update drops those without an owner once no received call is running.
 */
#include "network/NetworkObjectSubsystem.h"

#include "lua/Sandbox.h"
#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectSystem.h"
#include "object/ObjectTemplate.h"
#include "os/Report.h"

#include "OrvLua/Bind.h"
#include "OrvLua/CallMessage.h"
#include "OrvLua/StateInterface.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace OrvEngine {

namespace {

constexpr std::uint32_t get_network_id_message = message_id("get_network_id");
// Limits how deep render follows nested tables when it writes a message for the trace.
constexpr int render_depth = 8;

// Lua truthiness of a result: anything but nil and false.
bool truthy(const OrvLua::Object& value) { return value.is_valid() && !value.is_nil() && value.to_bool(true); }

// Reads four bytes with the lowest first, whatever the machine's own byte order: 01 02 00 00 gives
// 1 + 2 * 256 = 513. The caller must have checked that four bytes are there.
std::uint32_t first_word(const std::uint8_t* data) {
    return static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
           static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
}

}  // namespace

NetworkObjectSubsystem::NetworkObjectSubsystem(Sandbox* sandbox_) : sandbox(sandbox_) {}

NetworkObjectSubsystem::~NetworkObjectSubsystem() {
    // The Lua table, the peers and the maps are let go first; attached still holds the components,
    // so the loop below can clear their subsystem pointers before the last references held here
    // go.
    network_objects.reset();
    peer_pool.clear();
    pending_shared.clear();
    released.clear();
    local_map.clear();
    uid_map.clear();
    // Objects go before their subsystems; a component still held by one
    // must not reach this subsystem from its on_detached any more.
    for (const auto& component : attached)
        component->subsystem = nullptr;
    attached.clear();
}

// Relies on the context that configure keeps. Null means there is no Lua state, and callers then
// do nothing.
OrvLua::StateConnector* NetworkObjectSubsystem::lua_connector() const {
    return context->lua ? context->lua->connector : nullptr;
}

// ---- ObjectSubsystem ----------------------------------------------------------------

void NetworkObjectSubsystem::configure(const SubsystemContext& context_) {
    // Kept with or without a Lua state: the sandbox and the SDK support are
    // read from it later.
    context = &context_;
    // Without a Lua state only the context is kept: no peers, packers or globals are set up, and
    // network_objects stays unset, which update checks for.
    OrvLua::StateConnector* lua = context_.lua ? context_.lua->connector : nullptr;
    if (!lua)
        return;
    peer_pool.init(this, lua);
    // Both packers are static functions, so this subsystem is passed along as their context and
    // cast back inside them.
    lua->set_userdata_packer(&NetworkObjectSubsystem::pack_instance, this);
    lua->set_userdata_unpacker(&NetworkObjectSubsystem::unpack_instance, this);
    lua->set_userdata_pack_size(8);
    OrvLua::Object globals = lua->get_globals();
    network_objects = lua->create_table();
    // The new table is empty, so the next update has to fill it even if the maps have not changed.
    listing_built = false;
    globals.set("network_objects", network_objects);
    OrvLua::Object network = lua->create_table();
    network.bind<&NetworkObjectSubsystem::lua_get_peer>("get_peer", this);
    network.bind<&NetworkObjectSubsystem::lua_get_peers>("get_peers", this);
    network.bind<&NetworkObjectSubsystem::lua_clear>("clear", this);
    globals.set("network", network);
    lua->set_global_int("NETWORK_ROUTE_FORWARD", network_route_forward);
    lua->set_global_int("NETWORK_ROUTE_REPLACE", network_route_replace);
    lua->set_global_int("NETWORK_ROUTE_DISABLE", network_route_disable);
    lua->set_global_int("NETWORK_ROUTE_FORWARD_COND", network_route_forward_cond);
    lua->set_global_int("NETWORK_ROUTE_TO_OWNER", network_route_to_owner);
    // Scripts can read this global at any time; dispatch_fields sets it to true only around a
    // received call.
    lua->set_global_bool("is_remote_called", false);
}

// Makes a component through create_network_component, which a derived subsystem overrides, resets
// it, configures it from the creation table and then registers it. The returned pointer does not
// own the component; the reference in attached keeps it alive.
ObjectComponent* NetworkObjectSubsystem::create_component(OrvLua::Object& arguments, Object* object, SubsystemState*) {
    std::shared_ptr<NetworkObjectComponent> component = create_network_component();
    if (!component)
        return nullptr;
    component->owner = object;
    component->subsystem = this;
    component->subsystem_id = id;
    component->verified = false;
    component->uid = 0;
    component->shared_id = 0;
    component->routes.clear();
    // On failure the component is in no list yet, so clearing its two pointers is enough: the
    // local shared pointer ends it on return, and it can no longer reach the object or this
    // subsystem.
    if (!component->configure(arguments)) {
        component->owner = nullptr;
        component->subsystem = nullptr;
        return nullptr;
    }
    component->subscribe_messages();
    attached.push_back(component);
    // Comes after configure, because the component's shared id decides here whether it waits or is
    // verified at once.
    add_network_component(component);
    return component.get();
}

void NetworkObjectSubsystem::update(SubsystemState*) {
    // What left its object is no one's any more: the object dropped its
    // pointer, and the released list only kept it until now. A received
    // call that runs this update (scene_update) may have removed its own
    // object: the component goes after the call.
    // Only after a component left (remove_network_component): a thousand
    // players' components are not walked every step to find none.
    if (dispatching == 0 && components_left) {
        // Cleared before the two sweeps; remove_network_component and register_verified set it
        // again when another component leaves.
        components_left = false;
        std::erase_if(attached, [](const auto& c) { return c->owner == nullptr; });
        std::erase_if(released, [](const auto& c) { return c->owner == nullptr; });
    }

    OrvLua::StateConnector* lua = lua_connector();
    if (!lua || !network_objects.is_valid())
        return;
    // Hundreds of rows are the same from step to step: the table is only
    // built again when a row would differ.
    if (!listing_built || listing_changed())
        rebuild_listing(lua);
    // Reset only after the listing was compared or rebuilt, since listing_changed needs it to know
    // whether owners must be checked.
    owners_moved = false;
}

namespace {

const std::string& owner_name(const NetworkObjectComponent* component) {
    // The function returns a reference, so the empty name has to outlive the call; a temporary
    // would leave the caller with a dangling one.
    static const std::string none;
    return component && component->owner ? component->owner->get_name() : none;
}

}  // namespace

// Goes from cheap to costly. First come the dirty flag and the row count, so with 2 local, 3
// verified and 1 pending entries anything but 6 listed rows means a change. Then, only if an owner
// moved, each row's owner is compared with the component's present one.
bool NetworkObjectSubsystem::listing_changed() const {
    if (listing_dirty || listed.size() != local_map.size() + uid_map.size() + pending_shared.size())
        return true;
    // An owner changes only as its component leaves it, which says so.
    if (!owners_moved)
        return false;
    // The maps are as listed, so every listed component is still held.
    for (const ListedRow& r : listed)
        if (r.component && r.component->owner != r.owner)
            return true;
    return false;
}

void NetworkObjectSubsystem::rebuild_listing(OrvLua::StateConnector* lua) {
    // listed is the C++ record of what the Lua table shows. It is filled first and the table is
    // made from it, so later comparisons need not read Lua at all.
    listed.clear();
    for (const auto& [local_id, component] : local_map)
        listed.push_back({false, local_id, false, 0, owner_name(component.get()), component.get(), component->owner});
    for (const auto& [uid, component] : uid_map.ascending())
        listed.push_back({true, uid, false, 0, owner_name(component.get()), component.get(), component->owner});
    // A pending row has no component, so listing_changed passes over it in its owner check. Its id
    // is the confirmed uid or the waiting component's local id, depending on the confirmed flag.
    for (const auto& [shared, waiting] : pending_shared)
        listed.push_back({waiting.confirmed, waiting.id, true, shared, std::string(), nullptr, nullptr});
    listing_built = true;
    listing_dirty = false;

    network_objects.reset_table();
    for (const ListedRow& r : listed) {
        OrvLua::Object row = lua->create_table();
        row.set("verified", r.verified);
        // The "object" field next to this id has two kinds of value: the shared id as a number for
        // a pending row, the owner's name as a string for the others.
        row.set("id", r.id);
        if (r.pending)
            row.set("object", r.shared);
        else
            row.set("object", r.object);
        network_objects.append(row);
    }
}

// ---- Its own operations --------------------------------------------------------------

std::shared_ptr<NetworkObjectComponent> NetworkObjectSubsystem::create_network_component() { return {}; }
void NetworkObjectSubsystem::network_hook_a(NetworkObjectComponent*) {}
void NetworkObjectSubsystem::network_hook_b(NetworkObjectComponent*) {}
void NetworkObjectSubsystem::route(OrvLua::Object&, NetworkSendRequest&) {}
// False tells send_call that the bytes were not taken, so it goes on to build the message table
// and calls route instead.
bool NetworkObjectSubsystem::route_bytes(char*, std::uint32_t, NetworkSendRequest&) { return false; }
bool NetworkObjectSubsystem::accept_message() { return true; }
// There are two answers: the return value and out. dispatch_fields runs the call only when both
// are true, so an override can refuse through either.
bool NetworkObjectSubsystem::filter_message(bool& out, NetworkMessageInfo&) {
    out = true;
    return true;
}

std::uint32_t NetworkObjectSubsystem::get_object_network_id(std::uint32_t instance_uid) {
    Sandbox* scripts = get_sandbox();
    ObjectSystem* objects = scripts ? scripts->script.systems->object_system : nullptr;
    Object* object = objects ? objects->find_instance(instance_uid) : nullptr;
    if (!object)
        return 0;
    // The object is asked by message, so no component has to be searched for. An object that does
    // not answer with a uid registered in uid_map counts as having no network id and gives 0.
    const std::uint32_t network_id = object->send_uint(get_network_id_message);
    return uid_map.contains(network_id) ? network_id : 0;
}

std::uint32_t NetworkObjectSubsystem::get_object_owner(std::uint32_t uid) {
    const NetworkObjectComponent* found = uid_map.find(uid);
    if (!found || !found->owner || !found->owner->table)
        return 0;
    // The answer is the Lua reference of the owner's table, not the object's uid. References below
    // 1 name no table, so they become 0, the same answer as for an unknown uid.
    const int reference = found->owner->table->reference;
    return reference >= 1 ? static_cast<std::uint32_t>(reference) : 0;
}

void NetworkObjectSubsystem::on_peer_sync(std::uint32_t, OrvLua::Object& table) { peer_pool.apply_peer_sync(table); }

void NetworkObjectSubsystem::on_peer_added(std::uint32_t, const std::shared_ptr<NetworkPeer>&) {}
void NetworkObjectSubsystem::on_peer_list_changed(std::uint32_t, const std::shared_ptr<NetworkPeer>&) {}
void NetworkObjectSubsystem::on_peer_removed(std::uint32_t, const std::shared_ptr<NetworkPeer>&) {}

void NetworkObjectSubsystem::add_network_component(const std::shared_ptr<NetworkObjectComponent>& component) {
    if (!component)
        return;
    // A local id is only a place in local_map; sync_object replaces it with the confirmed uid.
    component->uid = next_local_id++;
    local_map[component->uid] = component;
    listing_dirty = true;
    // The component and its confirmation may come in either order. If the component is first, its
    // local id is stored for confirm_shared to find. If confirm_shared(7, 40) came first, the
    // entry for 7 holds 40, and a component with shared id 7 is verified as 40 at once.
    if (component->shared_id != 0) {
        auto found = pending_shared.find(component->shared_id);
        if (found == pending_shared.end()) {
            pending_shared[component->shared_id] = PendingShared{false, component->uid};
        } else if (found->second.confirmed) {
            // Copied out before the erase, which destroys the entry it is read from.
            const std::uint32_t uid = found->second.id;
            pending_shared.erase(found);
            sync_object(component.get(), uid);
        }
    }
    // Runs last, so the component may already be verified and carry its confirmed uid here.
    network_hook_a(component.get());
}

// Moves a component from waiting to verified, once: a second call for the same component returns
// at the first check. The shared pointer is needed because register_verified stores an owning
// reference, while callers hold only a bare pointer.
void NetworkObjectSubsystem::sync_object(NetworkObjectComponent* component, std::uint32_t uid) {
    if (!component || component->verified)
        return;
    std::shared_ptr<NetworkObjectComponent> held;
    auto found = local_map.find(component->uid);
    if (found != local_map.end() && found->second.get() == component) {
        held = found->second;
        local_map.erase(found);
        listing_dirty = true;
    } else {
        // Not waiting here (an unverified component the object already let
        // go): keep it alive through the attached list's reference.
        auto it = std::find_if(attached.begin(), attached.end(), [&](const auto& c) { return c.get() == component; });
        if (it == attached.end())
            return;
        held = *it;
    }
    // A uid of 0 means the local id is kept as the final one: a component waiting as 5 is
    // registered as 5.
    if (uid == 0)
        uid = component->uid;
    register_verified(uid, held);
    component->verified = true;
    component->uid = uid;
    // Called after verified and uid are set, so an override sees the component in its final state.
    component->on_verified(uid);
    if (component->owner && component->owner->table)
        component->owner->table->set("__synced", true);
    network_hook_b(component);
}

// The counterpart of the shared id branch in add_network_component. With no component yet, the
// confirmation itself is stored to wait for one; a repeated confirmation for the same shared id is
// ignored and the first uid stays.
void NetworkObjectSubsystem::confirm_shared(std::uint32_t shared_id, std::uint32_t uid) {
    auto found = pending_shared.find(shared_id);
    if (found == pending_shared.end()) {
        pending_shared[shared_id] = PendingShared{true, uid};
        listing_dirty = true;
        return;
    }
    if (found->second.confirmed)
        return;
    NetworkObjectComponent* waiting = find_object_component(found->second.id);
    if (!waiting)
        return;
    // waiting was looked up by the id in this entry, so the entry can go now. It is erased before
    // sync_object, whose callbacks then no longer find it.
    pending_shared.erase(found);
    listing_dirty = true;
    sync_object(waiting, uid);
}

void NetworkObjectSubsystem::register_verified(std::uint32_t uid,
                                               const std::shared_ptr<NetworkObjectComponent>& component) {
    if (!component)
        return;
    // A uid belongs to one component at a time: a newcomer pushes the present holder off its
    // object, while registering the same component again detaches nothing.
    const NetworkObjectComponent* present = uid_map.find(uid);
    if (present && present != component.get()) {
        // An owning copy, so that the old component lives through its own detach even as that
        // takes it out of uid_map.
        std::shared_ptr<NetworkObjectComponent> previous = uid_map.held(uid);
        // Its on_detached moves it to the released list.
        previous->detach();
        previous->owner = nullptr;
        components_left = true;
        owners_moved = true;
    }
    // Must follow the detach. remove_network_component compares the map's entry with the component
    // that leaves, so with the newcomer already stored the old one would not be moved to released.
    uid_map.put(uid, component);
    listing_dirty = true;
}

void NetworkObjectSubsystem::remove_network_component(NetworkObjectComponent* component) {
    if (!component)
        return;
    // Called as it leaves its object (on_detached, release): its owner is
    // cleared before the next update.
    components_left = true;
    owners_moved = true;
    if (component->verified) {
        // The uid may have passed to another component or been cleared; only the component's own
        // entry may be taken out, never its successor's.
        if (uid_map.find(component->uid) != component)
            return;
        // The reference moves from the map to released, so the component outlives the on_detached
        // call it is in; update lets it go later.
        released.push_back(uid_map.take(component->uid));
        listing_dirty = true;
        return;
    }
    auto found = local_map.find(component->uid);
    if (found != local_map.end() && found->second.get() == component) {
        local_map.erase(found);
        listing_dirty = true;
    }
}

// Searches verified components only; find_object_component below searches the waiting ones. The
// two ids are separate numberings, so a local id must not be passed here.
NetworkObjectComponent* NetworkObjectSubsystem::find_network_component(std::uint32_t uid) const {
    return uid_map.find(uid);
}

NetworkObjectComponent* NetworkObjectSubsystem::find_object_component(std::uint32_t local_id) const {
    auto found = local_map.find(local_id);
    return found == local_map.end() ? nullptr : found->second.get();
}

// Turns the running Lua call into a message for the component's uid. The short way serializes the
// arguments straight from the Lua stack; the long way builds tables, so that the hooks and the
// condition can look at the arguments and the hooks can change them.
void NetworkObjectSubsystem::send_call(NetworkSendRequest& request) {
    NetworkObjectComponent* component = request.component;
    OrvLua::StateConnector* lua = lua_connector();
    if (!lua || !component || !component->owner || !component->owner->scene || !component->owner->table)
        return;
    // Nothing to show the tables to (no condition, no route hook, no trace):
    // the message's bytes are made straight from the call's arguments.
    if (!request.condition.is_function() && !component->routes_through_hooks() && !OrvOs::debug_reports()) {
        char* data = nullptr;
        std::uint32_t length = 0;
        if (!lua->serialize_call(component->uid, request.function_name.c_str(), 2, data, length))
            return;  // an argument that cannot be sent: nothing is, as with the tables
        if (route_bytes(data, length, request))
            return;
    }
    OrvLua::Object object_table = component->owner->table->borrow();
    OrvLua::Object arguments = lua->create_table();
    const int count = lua->arg_count();
    // The call's own arguments begin at stack position 2 and are stored from 1. With 4 on the
    // stack, positions 2, 3 and 4 go to slots 1, 2 and 3 and the count below is 3; with none or
    // one on the stack it is 0.
    for (int i = 2; i <= count; ++i) {
        OrvLua::Object value = lua->arg_object(i, nullptr);
        if (value.is_valid())
            arguments.set_at(i - 1, value);
    }
    // The count travels with the arguments: a nil among them would cut the
    // table's length short.
    arguments.set(OrvLua::call_message::kCount, count > 1 ? count - 1 : 0);
    component->on_before_route(request.function_name, arguments);
    // The condition runs between the two hooks: it sees what on_before_route changed, and a false
    // or nil answer stops the send before on_after_route.
    if (request.condition.is_function()) {
        OrvLua::Object answer = request.condition.call(object_table.borrow(), arguments.borrow());
        if (!truthy(answer))
            return;
    }
    component->on_after_route(request.function_name, arguments);
    OrvLua::Object message = lua->create_table();
    message.set(OrvLua::call_message::kSelf, component->uid);
    message.set(OrvLua::call_message::kFunction, request.function_name);
    message.set(OrvLua::call_message::kArguments, arguments);
    route(message, request);
    // One line and a whole table per message: rendered only when asked for.
    if (OrvOs::debug_reports())
        OrvOs::report("NETWORK SEND " + render(message) + "\n");
}

void NetworkObjectSubsystem::receive(std::uint32_t sender, OrvNet::Bytes bytes) {
    OrvLua::StateConnector* lua = lua_connector();
    // first_word reads four bytes, so a shorter message is dropped before it.
    if (!lua || !bytes.data || bytes.size < 4)
        return;
    const std::uint32_t kind = first_word(bytes.data);
    if (kind == kind_object_message) {
        if (bytes.size == dumped_message_size)
            dump_message(reinterpret_cast<const char*>(bytes.data), bytes.size);
        // Without the trace nothing reads the message's own table: only
        // its fields are decoded.
        if (!OrvOs::debug_reports()) {
            OrvLua::Object self, function, arguments;
            if (lua->deserialize_call(bytes.data, bytes.size, self, function, arguments))
                dispatch_fields(sender, self, function, arguments, nullptr);
            return;
        }
        OrvLua::Object message = lua->deserialize_remote(bytes.data, bytes.size);
        // The whole table is decoded here because the trace prints it; dispatch then takes out the
        // same three fields that deserialize_call gives directly.
        if (message.is_valid())
            dispatch(sender, message);
    } else if (kind == kind_peer_sync) {
        OrvLua::Object table = lua->deserialize_remote(bytes.data, bytes.size);
        if (table.is_valid())
            on_peer_sync(sender, table);
    }
}

void NetworkObjectSubsystem::dump_message(const char* data, std::uint32_t length) {
    // Any peer can send such messages: the file stops growing at its limit.
    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size("messages.txt", error);
    // The size cannot be read when the file does not exist yet, so it counts as empty and fopen
    // creates it.
    if (error)
        size = 0;
    if (size + length > messages_file_limit)
        return;
    std::FILE* file = std::fopen("messages.txt", "ab");
    if (!file)
        return;
    std::fwrite(data, 1, length, file);
    std::fclose(file);
}

void NetworkObjectSubsystem::dispatch(std::uint32_t sender, OrvLua::Object& message) {
    OrvLua::Object self = message.get(OrvLua::call_message::kSelf);
    OrvLua::Object function = message.get(OrvLua::call_message::kFunction);
    OrvLua::Object arguments = message.get(OrvLua::call_message::kArguments);
    dispatch_fields(sender, self, function, arguments, &message);
}

// Runs one received call. A failed check returns early, before the script function or a receive
// hook has run. message is only for the trace and is null when the fields were decoded directly.
void NetworkObjectSubsystem::dispatch_fields(std::uint32_t sender, const OrvLua::Object& self,
                                             OrvLua::Object& function_name, OrvLua::Object& arguments,
                                             OrvLua::Object* message) {
    OrvLua::StateConnector* lua = lua_connector();
    if (!lua)
        return;
    // A self that is not a number becomes uid 0 and goes through the same lookup as any other.
    const std::uint32_t uid = self.is_number() ? self.to_uint(0) : 0;
    // The outermost call reuses the text of the one before; a call received
    // inside another's function has its own.
    std::string nested_name;
    std::string& name = dispatching == 0 ? dispatched_name : nested_name;
    name.clear();
    // Until it returns the component stays alive without a reference of its
    // own: while a call runs, update drops no component (see update).
    struct Running {
        int& depth;
        explicit Running(int& depth_) : depth(depth_) { ++depth; }
        ~Running() { --depth; }
    } running(dispatching);
    if (function_name.is_string() || function_name.is_number())
        name.assign(lua->to_string(&function_name, ""));
    if (message && OrvOs::debug_reports())
        OrvOs::report("NETWORK RECEIVE " + printable(name) + " to " + std::to_string(uid) + "\n" + render(*message) +
                      "\n");
    // Only uid_map is searched, so a component still waiting under its local id cannot be the
    // target of a received call.
    NetworkObjectComponent* component = uid_map.find(uid);
    if (!component)
        return;
    const std::uint32_t hash = name_hash(name);
    const NetworkRoute route_found = component->find_route(hash);
    // An undeclared function is refused only when routes_required is set; otherwise the call goes
    // on with an empty route.
    if (routes_required && route_found.kind == network_route_none) {
        OrvOs::report("route not valid " + printable(name) + "\n");
        return;
    }
    Object* owner = component->owner;
    if (!owner || !owner->table)
        return;
    OrvLua::Object object_table = owner->table->borrow();
    // Through the instance table's metatable: its own field, a hook, the
    // "Instance" functions, then its template.
    OrvLua::Object function = object_table.get(name.c_str());
    // The declared count wins over the table's length, which can stop at a nil. For the arguments
    // "a", nil, "b" the length may be 1, but the declared 3 makes the loop below push all three
    // slots. A count that cannot be read becomes -1 and is refused.
    int count = arguments.is_table() ? arguments.length() : 0;
    OrvLua::Object declared = arguments.is_table() ? arguments.get(OrvLua::call_message::kCount) : OrvLua::Object();
    if (declared.is_number())
        count = declared.to_int(-1);
    if (count < 0 || count > max_call_arguments)
        return;
    NetworkMessageInfo info{sender,
                            name,
                            component,
                            object_table.borrow(),
                            arguments.borrow(),
                            function_name.is_string() ? function_name.borrow() : OrvLua::Object()};
    bool allowed = true;
    // The filter is asked before the function is checked, so it also sees calls whose name leads
    // to no function.
    if (!filter_message(allowed, info) || !allowed) {
        OrvOs::report("we do not allow " + printable(name) + "\n");
        return;
    }
    if (!function.is_function())
        return;
    lua->set_global_bool("is_remote_called", true);
    // Holds the hash and route of the running call for as long as it lasts; it is reset to empty
    // after on_after_receive.
    remote_call = RemoteCallState{true, hash, route_found};
    component->on_before_receive(name, arguments);
    if (lua->prepare_call(&function)) {
        // The object's table goes first as the function's self, which is why the call has count +
        // 1 arguments. If prepare_call fails nothing is pushed, but the closing hook and the
        // resets below still run.
        lua->push_object(&object_table);
        for (int i = 1; i <= count; ++i) {
            OrvLua::Object value = arguments.get_at(i);
            lua->push_object(&value);
        }
        lua->call(count + 1);
    }
    component->on_after_receive(name, arguments);
    remote_call = RemoteCallState{};
    lua->set_global_bool("is_remote_called", false);
}

// Packing replaces an instance uid with its network id, and unpack_instance turns a network id
// into the Lua reference of the owner's table, so the two do not undo each other number for
// number. Both give 0 for an unknown instance.
std::uint32_t NetworkObjectSubsystem::pack_instance(std::uint32_t value, void* context) {
    return context ? static_cast<NetworkObjectSubsystem*>(context)->get_object_network_id(value) : 0;
}

std::uint32_t NetworkObjectSubsystem::unpack_instance(std::uint32_t network_id, void* context) {
    return context ? static_cast<NetworkObjectSubsystem*>(context)->get_object_owner(network_id) : 0;
}

// ---- Lua -------------------------------------------------------------------------------

OrvLua::Object NetworkObjectSubsystem::lua_get_peer(std::uint32_t peer_id) { return peer_pool.get_peer_table(peer_id); }

OrvLua::Object NetworkObjectSubsystem::lua_get_peers() { return peer_pool.get_peer_list(); }

// Empties the map only. attached still owns the components, which stay on their objects, and a
// later remove_network_component finds no entry for them and returns.
void NetworkObjectSubsystem::lua_clear() { uid_map.clear(); }

// ---- Text ------------------------------------------------------------------------------

std::string NetworkObjectSubsystem::printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // The unsigned type matters: as signed characters, bytes from 0x80 up would be negative, pass
    // the c < 0x20 test and be escaped. They are copied unchanged, so UTF-8 text stays readable.
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            // Four characters and the closing zero fit easily: byte 0x1B becomes \x1B.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string NetworkObjectSubsystem::render(OrvLua::Object& value) const {
    OrvLua::StateConnector* lua = lua_connector();
    // Null, without a Lua state or from the call itself, becomes an empty string, so callers can
    // join the result to other text unchecked.
    const char* text = lua ? lua->to_display_string(&value, render_depth) : nullptr;
    return text ? std::string(text) : std::string();
}

}  // namespace OrvEngine
