// Replication of network objects, shared by both programs' "network"
// subsystems (the client's and the server's derive from it).
//
// Identity: every network component gets a local id (1, 2, ... never reused)
// and waits in the local map until the other side names its uid; then
// sync_object moves it to the uid map ("verified", "__synced" on the object's
// table). A component may declare a shared id: confirm_shared pairs it with a
// uid, before or after the component is added (the pending-shared table).
//
// Messages: a script's call of a networked function becomes {self = uid,
// ["function"] = name, arguments = {..., n = count}} (send_call), handed to
// the derived class's route and traced as "NETWORK SEND ...". Everything the
// transport receives goes to receive: the first 32-bit word says an object
// message (0, dispatched on the object's table after the route and filter
// checks) or a peer synchronisation (2, on_peer_sync); bodies are decoded
// with deserialize_remote, so a peer never hands over light userdata.
//
// Ownership: the subsystem holds every attached component by a shared
// pointer of its own until the component leaves its object; the uid map, the
// local map and the released list hold further references. Components that
// left their objects are dropped at the next update, which also rebuilds the
// global `network_objects` when what it lists changed.
//
// Main thread only: script calls, the connector's poll (poll_transport), and
// the Lua state all run there.
#pragma once

#include "network/NetworkObjectComponent.h"
#include "network/NetworkPeerPool.h"
#include "network/NetworkRecords.h"
#include "network/NetworkUidTable.h"
#include "object/ObjectSubsystem.h"

#include "OrvLua/Object.h"
#include "OrvNet/Bytes.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace OrvEngine {

class Sandbox;

class NetworkObjectSubsystem : public ObjectEmptySubsystem, public NetworkPeerPool::Callbacks {
public:
    // Message kinds: the first word of a received body.
    static constexpr std::uint32_t kind_object_message = 0;
    static constexpr std::uint32_t kind_peer_sync = 2;
    // Object messages of exactly this many bytes are kept in "messages.txt",
    // which stops growing at messages_file_limit bytes.
    static constexpr std::uint32_t dumped_message_size = 711;
    static constexpr std::uintmax_t messages_file_limit = 1024 * 1024;
    // A received call replays at most this many arguments (more: dropped).
    static constexpr int max_call_arguments = 250;

    // A null sandbox: the record's (see get_sandbox).
    explicit NetworkObjectSubsystem(Sandbox* sandbox);
    ~NetworkObjectSubsystem() override;

    // --- ObjectSubsystem ---
    // Peer pool, serialiser hooks, context, `network_objects`, `network`,
    // the route constants and `is_remote_called` false.
    void configure(const SubsystemContext& context) override;
    ObjectComponent* create_component(OrvLua::Object& arguments, Object* object, SubsystemState* state) override;
    void update_default_scene() override { update(nullptr); }
    // Drops components that left their objects and rebuilds `network_objects`.
    void update(SubsystemState* state) override;

    // --- Its own operations ---
    // Once per fixed step, by the step's "network" row (not by a scene's
    // update): the derived class polls its transport. The base has none.
    virtual void poll_transport() {}
    virtual std::shared_ptr<NetworkObjectComponent> create_network_component();
    virtual void network_hook_a(NetworkObjectComponent* component);
    virtual void network_hook_b(NetworkObjectComponent* component);
    virtual void route(OrvLua::Object& message, NetworkSendRequest& request);
    virtual bool accept_message();
    virtual bool filter_message(bool& out, NetworkMessageInfo& info);
    // The uid of the instance's network component when it is verified, else 0.
    virtual std::uint32_t get_object_network_id(std::uint32_t instance_uid);
    // The reference number of the owner's table of the verified component
    // under the uid; 0 without one or without owner.
    virtual std::uint32_t get_object_owner(std::uint32_t uid);
    virtual void on_peer_sync(std::uint32_t sender, OrvLua::Object& table);
    // route for a message already serialised (first word 0), when nothing
    // needs its table; false when this side sends only tables (send_call
    // then makes them).
    virtual bool route_bytes(char* data, std::uint32_t length, NetworkSendRequest& request);

    // --- NetworkPeerPool::Callbacks (empty here) ---
    void on_peer_added(std::uint32_t id, const std::shared_ptr<NetworkPeer>& peer) override;
    void on_peer_list_changed(std::uint32_t id, const std::shared_ptr<NetworkPeer>& peer) override;
    void on_peer_removed(std::uint32_t id, const std::shared_ptr<NetworkPeer>& peer) override;

    void add_network_component(const std::shared_ptr<NetworkObjectComponent>& component);
    // Verification; uid 0 gives the local id. Nothing for a verified component.
    void sync_object(NetworkObjectComponent* component, std::uint32_t uid);
    void confirm_shared(std::uint32_t shared_id, std::uint32_t uid);
    // A component already under the uid is detached from its object first.
    void register_verified(std::uint32_t uid, const std::shared_ptr<NetworkObjectComponent>& component);
    void remove_network_component(NetworkObjectComponent* component);
    // Null when no verified component has the uid.
    NetworkObjectComponent* find_network_component(std::uint32_t uid) const;
    // The unverified component under the local id; null without one.
    NetworkObjectComponent* find_object_component(std::uint32_t local_id) const;
    // From inside the bound function a script called: the call's arguments
    // are its Lua arguments after the object itself.
    void send_call(NetworkSendRequest& request);
    // Every raw message the transport delivers; bodies under 4 bytes are ignored.
    void receive(std::uint32_t sender, OrvNet::Bytes bytes);
    void dispatch(std::uint32_t sender, OrvLua::Object& message);
    // dispatch of a message's three fields; message: its table, for the
    // trace (null when it was not made: then there is no trace).
    void dispatch_fields(std::uint32_t sender, const OrvLua::Object& self, OrvLua::Object& function,
                         OrvLua::Object& arguments, OrvLua::Object* message);
    // The serialiser hooks handed to the Lua state (context: the subsystem).
    static std::uint32_t pack_instance(std::uint32_t value, void* context);
    static std::uint32_t unpack_instance(std::uint32_t network_id, void* context);

    // `network.get_peer`, `network.get_peers`, `network.clear`.
    OrvLua::Object lua_get_peer(std::uint32_t id);
    OrvLua::Object lua_get_peers();
    void lua_clear();

    const RemoteCallState& current_call() const { return remote_call; }
    NetworkPeerPool& get_peer_pool() { return peer_pool; }
    OrvLua::StateConnector* lua_connector() const;
    std::size_t released_count() const { return released.size(); }
    std::size_t attached_count() const { return attached.size(); }
    const std::map<std::uint32_t, PendingShared>& pending() const { return pending_shared; }

protected:
    // Text from the wire made safe for one output line.
    static std::string printable(const std::string& text);
    // The text rendering of a Lua value for the trace lines.
    std::string render(OrvLua::Object& value) const;

    // The engine's record, read live; the empty one until configured.
    const SubsystemContext* context = &no_systems();
    // The sandbox given at construction; null: the record's, once it is made.
    Sandbox* sandbox = nullptr;
    Sandbox* get_sandbox() const { return sandbox ? sandbox : context->sandbox; }
    // Read for every received message: a flat table, not a tree.
    NetworkUidTable uid_map;
    std::map<std::uint32_t, std::shared_ptr<NetworkObjectComponent>> local_map;
    std::deque<std::shared_ptr<NetworkObjectComponent>> released;
    std::uint32_t next_local_id = 1;
    std::map<std::uint32_t, PendingShared> pending_shared;
    RemoteCallState remote_call;
    NetworkPeerPool peer_pool;
    bool routes_required = false;
    OrvLua::Object network_objects;
    // Every component on an object, until it leaves it.
    std::vector<std::shared_ptr<NetworkObjectComponent>> attached;
    // Received calls running (one inside another's function: more than 1).
    // While one runs, update keeps what left its object: the component of
    // the call stays alive without a reference of the call's own.
    int dispatching = 0;
    // A component left its object since update last dropped those that did,
    // and since it last compared the listed owners.
    bool components_left = false;
    bool owners_moved = false;
    // The name of the outermost running call, kept from call to call so
    // that a long name costs no allocation per message.
    std::string dispatched_name;

private:
    void dump_message(const char* data, std::uint32_t length);
    // True when `network_objects` no longer shows what the maps hold.
    bool listing_changed() const;
    void rebuild_listing(OrvLua::StateConnector* lua);

    // One row of `network_objects` as last built.
    struct ListedRow {
        bool verified = false;
        std::uint32_t id = 0;
        bool pending = false;  // a pending shared id: "object" is `shared`
        std::uint32_t shared = 0;
        std::string object;  // the owner's name otherwise
        // What the row was made from, to tell whether it still holds.
        const NetworkObjectComponent* component = nullptr;
        const Object* owner = nullptr;
    };
    std::vector<ListedRow> listed;
    bool listing_built = false;
    // Set by every change to the three maps; the rows are read again only then
    // or when a listed component lost its object.
    bool listing_dirty = true;
};

}  // namespace OrvEngine
