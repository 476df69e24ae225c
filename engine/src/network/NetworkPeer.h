// One connected player as both programs see it: the connection id, the host
// flag, the display name and the Lua table scripts read and extend. The
// pool (NetworkPeerPool) makes the records and decides when they go.
#pragma once

#include "OrvLua/Object.h"

#include <cstdint>
#include <string>

namespace OrvEngine {

class NetworkPeerPool;

class NetworkPeer {
public:
    // Takes the table over and publishes "id", "host" and "name" into it.
    NetworkPeer(NetworkPeerPool* pool, std::uint32_t connection_id, OrvLua::Object& table);
    NetworkPeer(const NetworkPeer&) = delete;
    NetworkPeer& operator=(const NetworkPeer&) = delete;

    // Writes the record into its table; an empty name becomes "Peer (<id>)".
    void publish();
    // A borrowed reference, valid while the record lives.
    OrvLua::Object get_table() const { return table.borrow(); }
    // Replaces the table's contents with the source's (in place: holders of
    // the table see the new contents) and re-reads the name (empty without one).
    void assign_table(OrvLua::Object& source);

    NetworkPeerPool* pool;
    const std::uint32_t connection_id;
    bool host = false;
    std::uint32_t sync_mark = 0;  // number of the last full synchronisation that listed the peer
    std::string name;
    OrvLua::Object table;
};

}  // namespace OrvEngine
