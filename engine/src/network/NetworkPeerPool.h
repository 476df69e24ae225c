// The list of connected players inside a network subsystem, and the peer
// synchronisations that carry it between the programs.
//
// The server is the authority: it adds and removes peers as clients come and
// go and sends full synchronisations ({partial = false, count = n, [1..n] =
// the peers' tables}); a client sends only its own entry as a partial one
// ({partial = true, [1] = the table}). A client applies what it receives
// (apply_peer_sync); the server applies a client's partial synchronisation to
// that client's own peer only (apply_own_entry). Main thread only.
#pragma once

#include "network/NetworkPeer.h"

#include "OrvLua/Object.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace OrvEngine {

class NetworkPeerPool {
public:
    // Raised by apply_peer_sync; a removed peer lives until on_peer_removed returned.
    class Callbacks {
    public:
        virtual void on_peer_added(std::uint32_t id, const std::shared_ptr<NetworkPeer>& peer) = 0;
        virtual void on_peer_list_changed(std::uint32_t id, const std::shared_ptr<NetworkPeer>& peer) = 0;
        virtual void on_peer_removed(std::uint32_t id, const std::shared_ptr<NetworkPeer>& peer) = 0;

    protected:
        ~Callbacks() = default;
    };

    // Keeps both; makes the sync table and the peer-list table.
    void init(Callbacks* callbacks, OrvLua::StateConnector* lua);
    // Nothing when a peer with that id exists; raises no callback.
    void add_peer(std::uint32_t id);
    // Id 0: the full form; another id: the partial form of that peer, or an
    // invalid (nil) record without one. Borrowed: the pool's one sync table,
    // replaced by the next build.
    OrvLua::Object build_peer_sync(std::uint32_t id);
    void refresh_peer_list();
    // "$anonymous" for an unknown id.
    std::string get_peer_name(std::uint32_t id) const;
    // A client's handling of a received synchronisation.
    void apply_peer_sync(OrvLua::Object& table);
    // Server side: no callbacks.
    void remove_peer(std::uint32_t id);
    // Server side: a partial synchronisation from `sender` updates only the
    // sender's peer, which keeps its own "id" and "host". An entry of more
    // than kMaxEntryFields fields or kMaxEntryBytes serialised is refused
    // whole: every entry goes into each full list, which one message carries.
    enum class OwnEntry { applied, ignored, too_large };
    static constexpr int kMaxEntryFields = 32;
    static constexpr std::uint32_t kMaxEntryBytes = 1024;
    OwnEntry apply_own_entry(std::uint32_t sender, OrvLua::Object& table);
    // Forgets every peer (the client on connect and disconnect).
    void clear();

    std::shared_ptr<NetworkPeer> find_peer(std::uint32_t id) const;
    // Borrowed; nil without such a peer.
    OrvLua::Object get_peer_table(std::uint32_t id) const;
    OrvLua::Object get_peer_list() const { return peer_list.borrow(); }
    const std::vector<std::shared_ptr<NetworkPeer>>& get_peers() const { return peers; }

private:
    bool entry_within_bounds(const OrvLua::Object& entry) const;

    Callbacks* callbacks = nullptr;
    OrvLua::StateConnector* lua = nullptr;
    OrvLua::Object sync_table;
    std::uint32_t generation = 0;
    std::vector<std::shared_ptr<NetworkPeer>> peers;
    OrvLua::Object peer_list;
};

}  // namespace OrvEngine
