// A peer-to-peer connection over the platform's networking. A channel whose
// `server` is valid was made by the game server for one of its clients
// (server side); otherwise it is the client's channel to its game server.
// Releasing a client-side channel closes its receiver (the network
// connection ends, which through the override sends the goodbye) and leaves
// its lobby; a server-side channel sends nothing when released.
#pragma once

#include "service/SdkChannel.h"

#include <cstdint>
#include <memory>

namespace OrvSteam {
class Api;
}

class SteamChannel final : public SdkChannel {
public:
    SteamChannel(std::shared_ptr<OrvSteam::Api> api, std::uint64_t remote);
    // Joins the lobby at once.
    SteamChannel(std::shared_ptr<OrvSteam::Api> api, std::uint64_t remote, std::uint64_t lobby);
    ~SteamChannel() override;

    void disconnect() override;
    void close() override;
    void send(const std::uint8_t* bytes, std::uint32_t length) override;
    void set_receiver(OrvNet::ChannelOverride::InjectCallbacks* receiver) override;
    void release_receiver(OrvNet::ChannelOverride::InjectCallbacks* released) override {
        if (receiver == released)
            receiver = nullptr;
    }

    bool is_server_side() const;

    std::uint64_t remote = 0;
    std::uint64_t lobby = 0;
    std::uint64_t server = 0;
    int missed = 0;
    OrvNet::ChannelOverride::InjectCallbacks* receiver = nullptr;

    // The game server's view of its client's ticket.
    enum class Ticket { none, begun, accepted };
    Ticket ticket = Ticket::none;
    int periods_without_ticket = 0;

private:
    std::shared_ptr<OrvSteam::Api> api;
};
