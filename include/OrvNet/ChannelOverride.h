// A transport that carries a channel's bytes instead of its own TCP socket
// (for example a peer-to-peer channel of the platform SDK).
#pragma once

#include <cstdint>

namespace OrvNet {

class ChannelOverride {
public:
    // What a channel offers the transport that replaces its socket.
    class InjectCallbacks {
    public:
        // One chunk as the other side wrote it (a header or a body).
        virtual void inject(const std::uint8_t* bytes, std::uint32_t length) = 0;
        // The transport has ended; the channel closes and reports it.
        virtual void close() = 0;

    protected:
        ~InjectCallbacks() = default;
    };

    // Owned by the channel it is installed on.
    virtual ~ChannelOverride() = default;
    // Each call is one chunk for the receiving side.
    virtual void send(const std::uint8_t* bytes, std::uint32_t length) = 0;
    virtual std::uint32_t get_id() = 0;
    virtual const char* get_address() = 0;
    virtual bool is_connected() = 0;
    virtual bool is_open() = 0;
    // False: the transport has the connection in hand, the channel opens no
    // TCP connection.
    virtual bool connect(const char* host, int port) = 0;
    virtual void close() = 0;
};

}  // namespace OrvNet
