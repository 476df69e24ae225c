// Platform events. Each is posted to the client or the game-server side of
// an instance and delivered only inside that side's callback run, on the
// thread that runs it.
#pragma once

#include <cstdint>
#include <string>

namespace OrvSteam {

namespace CallbackId {
constexpr int servers_connected = 101;
constexpr int server_connect_failure = 102;
constexpr int servers_disconnected = 103;
constexpr int validate_auth_ticket = 143;
constexpr int lobby_join_requested = 333;
constexpr int rich_presence_join_requested = 337;
constexpr int lobby_enter = 504;
constexpr int lobby_match_list = 510;
constexpr int lobby_created = 513;
constexpr int p2p_session_request = 1202;
constexpr int p2p_session_connect_fail = 1203;
}  // namespace CallbackId

// One event; which fields mean what depends on the id:
// 143 steam_id = the ticket's owner, result = 0 when the ticket is good;
// 333 steam_id = lobby, other_id = friend; 337 steam_id = friend, text = connect;
// 504 steam_id = lobby, result = 1 on success; 510 result = count;
// 513 steam_id = lobby, result = 1 on success, 2 on failure;
// 1202 steam_id = remote; 1203 steam_id = remote, result = error code.
struct CallbackEvent {
    int id = 0;
    std::uint64_t steam_id = 0;
    std::uint64_t other_id = 0;
    int result = 0;
    std::string text;
};

// Error code of 1203 when the remote never answered.
constexpr int kSessionErrorTimeout = 4;

}  // namespace OrvSteam
