// A game server and a client on the platform for the peer-to-peer suites,
// driven step by step on the fake clock.
#pragma once

#include "SteamTestSupport.h"

#include "service/SteamChannel.h"
#include "service/SteamGameServer.h"
#include "service/SteamMessages.h"
#include "service/SteamSupport.h"

namespace steam_test {

// A peer that speaks the packets by hand.
struct RawPeer {
    RawPeer(const std::string& registry, const std::string& name) : api(make_user(registry, name)) {}
    OrvSteam::Networking& net() { return *api->networking(); }
    void send(std::uint64_t to, const std::vector<std::uint8_t>& bytes, bool reliable = true) {
        net().send_p2p_packet(to, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                              reliable ? OrvSteam::SendType::reliable : OrvSteam::SendType::unreliable, 0);
    }
    void send_word(std::uint64_t to, std::uint32_t word, std::uint32_t size, bool reliable = true) {
        send(to, SteamMessage::make_padded(word, size), reliable);
    }
    void send_ticket(std::uint64_t to) {
        std::uint8_t ticket[1024];
        std::uint32_t length = 0;
        api->auth_session_ticket(ticket, sizeof(ticket), &length);
        send(to, SteamMessage::make_auth_ticket(ticket, length, api->steam_id()));
    }
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> received() {
        api->run_callbacks();
        auto packets = drain(net());
        all.insert(all.end(), packets.begin(), packets.end());
        return packets;
    }
    // Waiting packets whose first word is `word`.
    int count_word(std::uint32_t word) {
        received();
        int n = 0;
        for (auto& [from, bytes] : all)
            n += SteamMessage::first_word(bytes.data(), static_cast<std::uint32_t>(bytes.size())) == word;
        return n;
    }
    std::shared_ptr<OrvSteam::Api> api;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> all;
};

}  // namespace steam_test
