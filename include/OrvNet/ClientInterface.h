// The engine-side holder of the client connector: passes itself as the
// callbacks (which do nothing until a subsystem overrides them), keeps the
// connector and hands it back to DeleteClient.
#pragma once

#include "OrvOs/Report.h"

#include "OrvNet/ClientConnector.h"

namespace OrvNet {

class ClientInterface : public ClientCallbacks {
public:
    // Ends the process with code 1 when the library gives no connector.
    ClientInterface() : connector(NewClient(this)) {
        if (!connector) {
            OrvOs::fatal("OrvNet: NewClient failed, no client connector", 1);
        }
    }
    ClientInterface(const ClientInterface&) = delete;
    ClientInterface& operator=(const ClientInterface&) = delete;

    void on_connected(std::uint32_t) override {}
    void on_disconnected(std::uint32_t) override {}
    void on_error(std::uint32_t, const char*) override {}
    void on_message(Bytes*) override {}
    ChannelOverride* get_override(ChannelOverride::InjectCallbacks*, std::uintptr_t) override { return nullptr; }

    virtual ~ClientInterface() { DeleteClient(connector); }

    bool connect(const char* host, int port) { return connector->connect(host, port); }
    void disconnect() { connector->disconnect(); }
    bool is_connected() { return connector->is_connected(); }
    bool is_connecting() { return connector->is_connecting(); }
    std::uint32_t get_connection_id() { return connector->get_connection_id(); }
    void send_key(const char* key) { connector->send_key(key); }
    void call(const char* name, ArgumentList* arguments) { connector->call(name, arguments); }

    ClientConnector* const connector;
};

}  // namespace OrvNet
