/*
 * Keeps the connected peers in one vector and mirrors their tables into a Lua list, rebuilt after
 * each addition or removal. build_peer_sync writes peers into a reused table; apply_peer_sync
 * merges such a table and reports through the callbacks, while apply_own_entry lets a sender
 * change only its own record. Until init has supplied the Lua state, adding, building and applying
 * do nothing.
 */
#include "network/NetworkPeerPool.h"

#include <algorithm>

namespace OrvEngine {

namespace {

// An entry's "id" as the integer it holds; 0 when missing.
std::uint32_t entry_id(const OrvLua::Object& entry) {
    OrvLua::Object id = entry.get("id");
    return id.is_number() ? id.to_uint(0) : 0;
}

}  // namespace

void NetworkPeerPool::init(Callbacks* callbacks_, OrvLua::StateConnector* lua_) {
    callbacks = callbacks_;
    lua = lua_;
    sync_table = lua->create_table();
    peer_list = lua->create_table();
}

std::shared_ptr<NetworkPeer> NetworkPeerPool::find_peer(std::uint32_t id) const {
    for (const auto& peer : peers)
        if (peer->connection_id == id)
            return peer;
    return nullptr;
}

OrvLua::Object NetworkPeerPool::get_peer_table(std::uint32_t id) const {
    std::shared_ptr<NetworkPeer> peer = find_peer(id);
    return peer ? peer->get_table() : OrvLua::Object();
}

void NetworkPeerPool::add_peer(std::uint32_t id) {
    if (!lua || find_peer(id))
        return;
    OrvLua::Object table = lua->create_table();
    peers.push_back(std::make_shared<NetworkPeer>(this, id, table));
    refresh_peer_list();
}

void NetworkPeerPool::refresh_peer_list() {
    if (!lua)
        return;
    // Positions follow the order in which peers were added, not their ids: 7 added before 3 sits
    // at 1, and 3 at 2.
    peer_list.reset_table();
    for (const auto& peer : peers)
        peer_list.append(peer->table);
}

OrvLua::Object NetworkPeerPool::build_peer_sync(std::uint32_t id) {
    if (!lua)
        return OrvLua::Object();
    // Both forms share this table, so without the reset a partial build after a full one would
    // still hold the old count and entries.
    sync_table.reset_table();
    if (id != 0) {
        std::shared_ptr<NetworkPeer> peer = find_peer(id);
        if (!peer)
            return OrvLua::Object();
        sync_table.set("partial", true);
        sync_table.append(peer->table);
        return sync_table.borrow();
    }
    sync_table.set("partial", false);
    sync_table.set("count", static_cast<int>(peers.size()));
    for (const auto& peer : peers)
        sync_table.append(peer->table);
    return sync_table.borrow();
}

std::string NetworkPeerPool::get_peer_name(std::uint32_t id) const {
    std::shared_ptr<NetworkPeer> peer = find_peer(id);
    return peer ? peer->name : std::string("$anonymous");
}

void NetworkPeerPool::apply_peer_sync(OrvLua::Object& table) {
    if (!lua || !table.is_table())
        return;
    // A full synchronisation stamps this number on each peer it lists, and a peer left with an
    // older one is dropped at the end. With peers 1, 2 and 3 and a list of 1 and 3, peer 2 goes.
    ++generation;
    OrvLua::Object partial = table.get("partial");
    if (partial.to_bool(false)) {
        OrvLua::Object entry = table.get_at(1);
        std::uint32_t id = entry_id(entry);
        if (std::shared_ptr<NetworkPeer> peer = find_peer(id)) {
            peer->assign_table(entry);
            callbacks->on_peer_list_changed(id, peer);
            return;
        }
        add_peer(id);
        if (std::shared_ptr<NetworkPeer> peer = find_peer(id))
            callbacks->on_peer_added(id, peer);
        return;
    }
    // A missing count reads as 0: no peer is stamped, so the loop below removes them all.
    const int count = table.get("count").to_int(0);
    // A count past the entries present (a hostile peer's 2^31) ends at the
    // first missing entry instead of looping over nothing.
    for (int i = 1; i <= count; ++i) {
        OrvLua::Object entry = table.get_at(i);
        if (!entry.is_valid() || entry.is_nil())
            break;
        std::uint32_t id = entry_id(entry);
        std::shared_ptr<NetworkPeer> peer = find_peer(id);
        bool added = !peer;
        if (added) {
            add_peer(id);
            peer = find_peer(id);
        }
        if (!peer)
            continue;
        peer->sync_mark = generation;
        peer->assign_table(entry);
        if (added)
            callbacks->on_peer_added(id, peer);
        else
            callbacks->on_peer_list_changed(id, peer);
    }
    for (std::size_t i = 0; i < peers.size();) {
        if (peers[i]->sync_mark == generation) {
            ++i;
            continue;
        }
        // This reference keeps the record alive through the callback, which already sees a list
        // without it. The index stays put because the erase moves the next peer into this
        // position.
        std::shared_ptr<NetworkPeer> gone = peers[i];
        peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
        refresh_peer_list();
        callbacks->on_peer_removed(gone->connection_id, gone);
    }
    refresh_peer_list();
}

void NetworkPeerPool::remove_peer(std::uint32_t id) {
    auto it = std::find_if(peers.begin(), peers.end(), [id](const auto& p) { return p->connection_id == id; });
    if (it == peers.end())
        return;
    peers.erase(it);
    refresh_peer_list();
}

NetworkPeerPool::OwnEntry NetworkPeerPool::apply_own_entry(std::uint32_t sender, OrvLua::Object& table) {
    if (!lua || !table.is_table() || !table.get("partial").to_bool(false))
        return OwnEntry::ignored;
    std::shared_ptr<NetworkPeer> peer = find_peer(sender);
    if (!peer)
        return OwnEntry::ignored;
    OrvLua::Object entry = table.get_at(1);
    if (!entry.is_table())
        return OwnEntry::ignored;
    // Checked before anything is written, so a refused entry leaves the peer's table and name
    // untouched.
    if (!entry_within_bounds(entry))
        return OwnEntry::too_large;
    peer->assign_table(entry);
    // A client may change its own entry, never who it is or whether it hosts.
    peer->table.set("id", peer->connection_id);
    peer->table.set("host", peer->host);
    return OwnEntry::applied;
}

bool NetworkPeerPool::entry_within_bounds(const OrvLua::Object& entry) const {
    int fields = 0;
    OrvLua::Object key, value;
    // Counting stops at the 33rd field, so a huge table is neither walked to its end nor
    // serialised.
    while (entry.next(key, value))
        if (++fields > kMaxEntryFields)
            return false;
    OrvLua::Object copy = entry.borrow();
    char* data = nullptr;
    std::uint32_t length = 0;
    // A few fields can still hold long strings, hence the second limit: 1024 bytes pass, 1025 do
    // not. An entry that fails to serialise is refused as well.
    return lua->serialize(&copy, data, length) && length <= kMaxEntryBytes;
}

void NetworkPeerPool::clear() {
    peers.clear();
    refresh_peer_list();
}

}  // namespace OrvEngine
