// The client side of the network library: at most one connection to a
// server, over TCP or over an override transport. No thread of its own: every
// callback runs inside `poll`, on the thread that calls it.
#pragma once

#include "OrvNet/Bytes.h"
#include "OrvNet/ChannelOverride.h"
#include "OrvNet/Export.h"
#include "OrvNet/FunctionInterface.h"

#include <cstdint>

namespace OrvNet {

struct ArgumentList;

class ClientCallbacks {
public:
    virtual void on_connected(std::uint32_t id) = 0;
    // The reason is always 0.
    virtual void on_disconnected(std::uint32_t reason) = 0;
    // A connection attempt failed (401 and the system's text for TCP).
    virtual void on_error(std::uint32_t code, const char* text) = 0;
    // A data message that no registered function claimed.
    virtual void on_message(Bytes* body) = 0;
    // The transport for a new channel; null for plain TCP (handle 0 asks for
    // TCP). The channel owns a returned override.
    virtual ChannelOverride* get_override(ChannelOverride::InjectCallbacks* channel, std::uintptr_t handle) = 0;

protected:
    ~ClientCallbacks() = default;
};

class ClientConnector {
public:
    // False while a connection is open, or when the host does not resolve
    // ("channel: bad connection string"); true while the attempt runs.
    virtual bool connect(const char* host, int port) = 0;
    // Reports on_disconnected at once.
    virtual void disconnect() = 0;
    // True while a connection is open; false when no override is given.
    virtual bool connect_override(std::uintptr_t handle) = 0;
    // Runs every ready completion; all callbacks happen here.
    virtual void poll() = 0;
    virtual bool is_connected() = 0;
    virtual bool is_connecting() = 0;
    // 0 before the welcome.
    virtual std::uint32_t get_connection_id() = 0;
    // Nothing without a channel or for an empty key; at most 63 characters.
    virtual void send_key(const char* key) = 0;
    // False when a function of that name hash exists (the new one is then
    // destroyed); the connector owns the function.
    virtual bool register_function(const char* name, FunctionInterface* function) = 0;
    // The caller's bytes may be released when these return.
    virtual void call(const char* name, ArgumentList* arguments) = 0;
    virtual void send_named(const char* name, Bytes* body) = 0;
    virtual void send_raw(Bytes* body) = 0;

protected:
    ~ClientConnector() = default;
};

}  // namespace OrvNet

// Null only when memory is exhausted; the callbacks must outlive the connector.
ORV_NET_API OrvNet::ClientConnector* NewClient(OrvNet::ClientCallbacks* callbacks);
// Closes the connection without reporting it; null is ignored.
ORV_NET_API void DeleteClient(OrvNet::ClientConnector* connector);
