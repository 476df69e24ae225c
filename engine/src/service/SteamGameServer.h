// The process's game server on the platform: it logs on, binds a public
// lobby to itself so that searches and friends find it, and runs the server
// side of the peer-to-peer exchange: connect requests are answered with the
// connect info, each client gets one server-side channel, pings are echoed,
// silent clients are dropped and tickets are checked. A client's channel is
// handed to the application only once its ticket was accepted; until then
// nothing it sends reaches the network library. The namespace keeps the
// class apart from the network library's server connector.
#pragma once

#include "core/PeriodTimer.h"
#include "service/SdkSupport.h"

#include <cstdint>
#include <map>
#include <memory>

class SteamChannel;

namespace OrvSteam {
class Api;
struct CallbackEvent;
}  // namespace OrvSteam

namespace SteamService {

class Server {
public:
    Server(std::shared_ptr<OrvSteam::Api> api, SdkSupport::Callbacks* callbacks);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // One engine step: the game server's callbacks, the ping periods, then
    // every waiting packet.
    void receive();
    void publish(const SdkSupport::ServerInfo& info);

    std::uint64_t lobby_id() const { return lobby; }
    const std::map<std::uint64_t, std::shared_ptr<SteamChannel>>& peer_list() const { return peers; }

    // One received packet, as the read loop hands it on.
    void handle_packet(std::uint64_t sender, const std::uint8_t* bytes, std::uint32_t length);

private:
    void on_servers_connected();
    void on_lobby_created(const OrvSteam::CallbackEvent& event);
    void on_session_request(const OrvSteam::CallbackEvent& event);
    void on_auth_response(const OrvSteam::CallbackEvent& event);
    void drop_peer(std::uint64_t id);
    std::uint64_t own_id() const;

    std::map<std::uint64_t, std::shared_ptr<SteamChannel>> peers;
    SdkSupport::Callbacks* callbacks;
    std::shared_ptr<OrvSteam::Api> api;
    int registrations[4] = {};
    OrvEngine::PeriodTimer ping_timer{1};
    std::uint64_t lobby = 0;
};

}  // namespace SteamService
