// The engine-side holder of the server connector: passes itself as the
// callbacks (which do nothing until a subsystem overrides them), keeps the
// connector and hands it back to DeleteServer.
#pragma once

#include "OrvOs/Report.h"

#include "OrvNet/ServerConnector.h"

namespace OrvNet {

class ServerInterface : public ServerCallbacks {
public:
    // Ends the process with code 1 when the library gives no connector.
    ServerInterface() : connector(NewServer(this)) {
        if (!connector) {
            OrvOs::fatal("OrvNet: NewServer failed, no server connector", 1);
        }
    }
    ServerInterface(const ServerInterface&) = delete;
    ServerInterface& operator=(const ServerInterface&) = delete;

    void on_client_connected(std::uint32_t) override {}
    void on_client_disconnected(std::uint32_t) override {}
    void on_message(std::uint32_t, Bytes*) override {}
    void on_owner_identified(std::uint32_t) override {}
    ChannelOverride* get_override(ChannelOverride::InjectCallbacks*, std::uintptr_t) override { return nullptr; }

    virtual ~ServerInterface() { DeleteServer(connector); }

    virtual std::uint32_t client_count() { return connector->client_count(); }
    virtual void list_clients(ClientList* out) { connector->list_clients(out); }
    virtual ClientEntry get_client_entry(std::uint32_t id) { return connector->get_client_entry(id); }
    virtual void disconnect_client(std::uint32_t id) { connector->disconnect_client(id); }

    ServerConnector* const connector;
};

}  // namespace OrvNet
