// libFuzzer target for the peer lists, both ways they arrive: bytes decoded
// as another process's value go to a client's pool as a server's peer
// synchronisation (full or partial, the server's announcement of who plays)
// and to a server's pool of twelve players as one client's own entry (from a
// player and from an id that is none). Whatever arrives: nothing reads
// outside a buffer, an entry the server took stays within its bounds, and
// the server's full list of its players still fits one message.
#include "QuietLuaCallbacks.h"
#include "network/NetworkPeerPool.h"

#include "OrvLua/Object.h"
#include "OrvLua/StateConnector.h"
#include "OrvNet/Message.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class PeerEvents final : public OrvEngine::NetworkPeerPool::Callbacks {
public:
    void on_peer_added(std::uint32_t id, const std::shared_ptr<OrvEngine::NetworkPeer>& peer) override {
        total += id + static_cast<unsigned>(peer->name.size());
    }
    void on_peer_list_changed(std::uint32_t id, const std::shared_ptr<OrvEngine::NetworkPeer>&) override {
        total += id;
    }
    void on_peer_removed(std::uint32_t id, const std::shared_ptr<OrvEngine::NetworkPeer>& peer) override {
        total += id + static_cast<unsigned>(peer->table.get("name").to_string().size());
    }
    unsigned total = 0;
};

constexpr std::uint32_t kPlayers = 12;
constexpr std::uint32_t kSender = 2;
// What the server adds to a taken entry, serialised: its own "id" and "host".
constexpr std::uint32_t kServerAddedBytes = 32;

struct World {
    QuietLuaCallbacks callbacks;
    OrvLua::StateConnector* lua = nullptr;
    PeerEvents events;
    OrvEngine::NetworkPeerPool client;
    OrvEngine::NetworkPeerPool server;
};

World& world() {
    static World* w = [] {
        auto* made = new World;
        made->lua = new_state(&made->callbacks);
        made->client.init(&made->events, made->lua);
        made->server.init(&made->events, made->lua);
        for (std::uint32_t id = 1; id <= kPlayers; ++id)
            made->server.add_peer(id);
        return made;
    }();
    return *w;
}

std::uint32_t serialised_size(OrvLua::StateConnector* lua, const OrvLua::Object& value) {
    OrvLua::Object copy = value.borrow();
    char* bytes = nullptr;
    std::uint32_t count = 0;
    return lua->serialize(&copy, bytes, count) ? count : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = world();
    OrvLua::StateConnector* lua = w.lua;
    const auto length = static_cast<std::uint32_t>(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size);
    {
        OrvLua::Object value = lua->deserialize_remote(data, length);
        if (value.is_valid()) {
            // A client: what the server announces, then the list scripts read.
            w.client.add_peer(kSender);
            w.client.apply_peer_sync(value);
            OrvLua::Object listed = w.client.get_peer_list();
            for (int i = 1; i <= listed.length(); ++i)
                w.events.total += static_cast<unsigned>(listed.get_at(i).get("name").to_string().size());
            serialised_size(lua, w.client.build_peer_sync(0));
            w.client.clear();

            // The server: one player's own entry, and one from a stranger.
            using OwnEntry = OrvEngine::NetworkPeerPool::OwnEntry;
            if (w.server.apply_own_entry(kSender, value) == OwnEntry::applied) {
                const std::uint32_t entry = serialised_size(lua, w.server.get_peer_table(kSender));
                if (entry > OrvEngine::NetworkPeerPool::kMaxEntryBytes + kServerAddedBytes)
                    __builtin_trap();
            }
            w.server.apply_own_entry(kPlayers + 1, value);
            if (serialised_size(lua, w.server.build_peer_sync(0)) > OrvNet::kMaxBodySize)
                __builtin_trap();
        }
    }
    // The player's entry goes back to its default for the next input.
    w.server.remove_peer(kSender);
    w.server.add_peer(kSender);
    lua->collect_step(50);
    return 0;
}
