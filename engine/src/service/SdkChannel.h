// One peer-to-peer connection of the platform SDK, on either side. The
// support owns it; the network channel it serves reaches it through the
// override (Asd), which keeps only a weak reference.
#pragma once

#include "OrvNet/ChannelOverride.h"

#include <cstdint>
#include <memory>

class SdkChannel : public std::enable_shared_from_this<SdkChannel> {
public:
    virtual ~SdkChannel() = default;
    // Client side: leave the connection (goodbye, lobby left, receiver dropped).
    virtual void disconnect() = 0;
    // Server side: close the client (close notice).
    virtual void close() = 0;
    // One packet to the peer.
    virtual void send(const std::uint8_t* bytes, std::uint32_t length) = 0;
    // Gets every received data packet (inject) and the end of the channel (close).
    virtual void set_receiver(OrvNet::ChannelOverride::InjectCallbacks* receiver) = 0;
    // The network channel `receiver` is going away: drop it if it is still the one served.
    virtual void release_receiver(OrvNet::ChannelOverride::InjectCallbacks* receiver) { (void)receiver; }
};
