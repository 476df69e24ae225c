// The default transport of a channel: its own TCP socket.
#pragma once

#include "OrvNet/ChannelOverride.h"

namespace OrvNet {

class Channel;

class NoOverride final : public ChannelOverride {
public:
    explicit NoOverride(Channel& channel_) : channel(channel_) {}
    // Queues a copy of the bytes; fails at once, with a line, while the socket
    // has no completed connection.
    void send(const std::uint8_t* bytes, std::uint32_t length) override;
    std::uint32_t get_id() override;
    const char* get_address() override;
    bool is_connected() override;
    bool is_open() override;
    bool connect(const char*, int) override { return true; }
    // Never throws: a failure to close is printed.
    void close() override;

private:
    Channel& channel;
};

}  // namespace OrvNet
