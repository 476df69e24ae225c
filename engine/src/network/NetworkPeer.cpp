/*
 * Keeps a peer's C++ fields and its Lua table in step: construction writes the fields out, while
 * assign_table takes a new table in and reads back only the name, leaving connection_id and host
 * as they were.
 */
#include "network/NetworkPeer.h"

#include <utility>

namespace OrvEngine {

NetworkPeer::NetworkPeer(NetworkPeerPool* pool_, std::uint32_t connection_id_, OrvLua::Object& table_)
    : pool(pool_), connection_id(connection_id_), table(std::move(table_)) {
    publish();
}

void NetworkPeer::publish() {
    if (!table.connector)
        return;
    table.connector->set_uint(&table, "id", connection_id);
    table.connector->set_bool(&table, "host", host);
    if (name.empty())
        name = "Peer (" + std::to_string(connection_id) + ")";
    table.connector->set_string(&table, "name", name.c_str());
}

void NetworkPeer::assign_table(OrvLua::Object& source) {
    if (!table.connector)
        return;
    table.connector->reset_table(&table);
    table.connector->assign(&table, &source, 1);
    // A number counts as a name; a boolean or a table leaves it empty.
    OrvLua::Object field = table.get("name");
    const char* text = field.is_string() || field.is_number() ? table.connector->to_string(&field, "") : "";
    name = text ? text : "";
}

}  // namespace OrvEngine
