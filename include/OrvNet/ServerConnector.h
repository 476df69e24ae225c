// The server side of the network library: one listening TCP port and any
// number of clients (also over override transports), each with an id from 1
// that is never reused. No thread of its own: everything happens in `poll`.
#pragma once

#include "OrvNet/Bytes.h"
#include "OrvNet/ChannelOverride.h"
#include "OrvNet/Export.h"
#include "OrvNet/FunctionInterface.h"

#include <cstdint>

namespace OrvNet {

struct ArgumentList;

struct ClientEntry {
    std::uint32_t id = 0;
    bool is_owner = false;
};

struct ClientList {
    std::uint32_t count = 0;
    const ClientEntry* entries = nullptr;  // null when count is 0
};

class ServerCallbacks {
public:
    virtual void on_client_connected(std::uint32_t id) = 0;
    virtual void on_client_disconnected(std::uint32_t id) = 0;
    // A data message that no registered function claimed.
    virtual void on_message(std::uint32_t id, Bytes* body) = 0;
    virtual void on_owner_identified(std::uint32_t id) = 0;
    // The transport for a channel of add_override_channel; null adds nothing.
    virtual ChannelOverride* get_override(ChannelOverride::InjectCallbacks* channel, std::uintptr_t handle) = 0;

protected:
    ~ServerCallbacks() = default;
};

class ServerConnector {
public:
    // host_on("0.0.0.0", port). False, with a line naming the failed step,
    // when the port cannot be opened, bound or listened on.
    virtual bool host(int port) = 0;
    virtual void poll() = 0;
    virtual void add_override_channel(std::uintptr_t handle) = 0;
    // The client whose event or message is being handled: 0 / "0.0.0.0" when none.
    virtual std::uint32_t current_connection_id() = 0;
    virtual const char* current_address() = 0;
    virtual std::uint32_t client_count() = 0;
    // Refills the snapshot (ascending ids); valid until the next call.
    virtual void list_clients(ClientList* out) = 0;
    // From the last snapshot; {0, false} for an id not in it.
    virtual ClientEntry get_client_entry(std::uint32_t id) = 0;
    virtual void disconnect_client(std::uint32_t id) = 0;
    virtual bool is_owner(std::uint32_t id) = 0;
    virtual void set_owner_key(const char* key) = 0;
    virtual bool register_function(const char* name, FunctionInterface* function) = 0;
    // Sends to one id, to the current client, to all, or to all but the
    // current one; the caller's bytes may be released when these return.
    virtual void call_to(std::uint32_t id, const char* name, ArgumentList* arguments) = 0;
    virtual void send_named_to(std::uint32_t id, const char* name, Bytes* body) = 0;
    virtual void send_raw_to(std::uint32_t id, Bytes* body) = 0;
    virtual void call_current(const char* name, ArgumentList* arguments) = 0;
    virtual void send_named_current(const char* name, Bytes* body) = 0;
    virtual void send_raw_current(Bytes* body) = 0;
    virtual void call_all(const char* name, ArgumentList* arguments) = 0;
    virtual void send_named_all(const char* name, Bytes* body) = 0;
    virtual void send_raw_all(Bytes* body) = 0;
    virtual void call_others(const char* name, ArgumentList* arguments) = 0;
    virtual void send_named_others(const char* name, Bytes* body) = 0;
    virtual void send_raw_others(Bytes* body) = 0;
    // Listens on one IPv4 address; false as for host.
    virtual bool host_on(const char* address, int port) = 0;
    // Why the last host or host_on failed ("Address already in use"); "" after
    // a success. Valid until the next host or host_on.
    virtual const char* host_error() = 0;
    // A connection is heard of (on_client_connected) at its first message,
    // the answer to the welcome; one that says nothing for this many seconds
    // after it was accepted is closed unreported. 0 keeps the default, 10.
    virtual void set_silence_timeout(std::uint32_t seconds) = 0;

protected:
    ~ServerConnector() = default;
};

}  // namespace OrvNet

// Null only when memory is exhausted; the callbacks must outlive the connector.
ORV_NET_API OrvNet::ServerConnector* NewServer(OrvNet::ServerCallbacks* callbacks);
// Closes the port and every channel without reporting; null is ignored.
ORV_NET_API void DeleteServer(OrvNet::ServerConnector* connector);
