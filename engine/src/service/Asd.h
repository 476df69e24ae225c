// The channel override that carries a network channel over a platform
// peer-to-peer channel: every write of the channel is one packet, and every
// packet received is injected back, so the framing and the messages of the
// network library work unchanged. The platform channel stays owned by the
// Steam support; the override holds it weakly, so a channel released by the
// support is never touched again.
#pragma once

#include "OrvNet/ChannelOverride.h"

#include <cstdint>
#include <memory>

class SdkChannel;

class Asd final : public OrvNet::ChannelOverride {
public:
    // Makes `served` the platform channel's receiver. `server_side`: close
    // sends the close notice (the server closes a client) instead of leaving
    // the connection.
    Asd(SdkChannel* channel, OrvNet::ChannelOverride::InjectCallbacks* served, bool server_side);
    // The network channel that owns this override is ending (a kick, say):
    // the platform channel must not deliver to it any more.
    ~Asd() override;

    // The override for a transport handle (an SdkChannel*): null for 0,
    // which keeps plain TCP; otherwise the platform channel's receiver
    // becomes `served`. The server's network subsystem asks for its side.
    static OrvNet::ChannelOverride* make(OrvNet::ChannelOverride::InjectCallbacks* served, std::uintptr_t handle,
                                         bool server_side);

    void send(const std::uint8_t* bytes, std::uint32_t length) override;
    std::uint32_t get_id() override { return 1; }
    const char* get_address() override { return ""; }
    bool is_connected() override { return true; }
    bool is_open() override { return true; }
    bool connect(const char*, int) override { return false; }
    void close() override;

private:
    std::weak_ptr<SdkChannel> channel;
    OrvNet::ChannelOverride::InjectCallbacks* served;
    bool server_side;
};
