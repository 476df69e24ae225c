// The packets that client and game server exchange over the platform's
// peer-to-peer channel 0: each is told by its first 32-bit word
// (little-endian) and its length; anything else is a chunk of the network
// library's stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace SteamMessage {

constexpr std::uint32_t kConnectRequest = 501;
constexpr std::uint32_t kConnectInfo = 629834;
constexpr std::uint32_t kPing = 12629834;
constexpr std::uint32_t kGoodbye = 901923931;
constexpr std::uint32_t kCloseNotice = 903923931;

constexpr std::uint32_t kConnectRequestSize = 4;
constexpr std::uint32_t kConnectInfoSize = 32;
constexpr std::uint32_t kAuthTicketSize = 1040;
constexpr std::uint32_t kPingSize = 4;
constexpr std::uint32_t kGoodbyeSize = 24;
constexpr std::uint32_t kCloseNoticeSize = 16;
constexpr std::uint32_t kMaxTicket = 1024;

// Port fields that are announced only: the peers talk through the platform.
constexpr std::uint16_t kConnectInfoPort = 27015;
constexpr std::uint16_t kAdvertisedPort = 32801;

std::uint32_t first_word(const std::uint8_t* bytes, std::uint32_t length);

struct ConnectInfo {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    std::uint64_t server = 0;
    std::uint64_t lobby = 0;
};
std::array<std::uint8_t, kConnectInfoSize> make_connect_info(const ConnectInfo& info);
ConnectInfo read_connect_info(const std::uint8_t* bytes);  // kConnectInfoSize bytes

struct AuthTicket {
    std::uint32_t length = 0;
    const std::uint8_t* bytes = nullptr;
    std::uint64_t owner = 0;
};
// Null bytes or a length above kMaxTicket: the ticket is cut to fit.
std::vector<std::uint8_t> make_auth_ticket(const std::uint8_t* ticket, std::uint32_t length, std::uint64_t owner);
AuthTicket read_auth_ticket(const std::uint8_t* bytes);  // kAuthTicketSize bytes

std::array<std::uint8_t, 4> make_word(std::uint32_t word);
std::vector<std::uint8_t> make_padded(std::uint32_t word, std::uint32_t size);

// What a packet is to the client side, before its sender is looked at.
enum class ClientPacket { ignored, connect_info, ping, close_notice, data };
ClientPacket classify_client(const std::uint8_t* bytes, std::uint32_t length);

// What a packet is to the game server, before its sender is looked at; an
// auth ticket is data once the peer's ticket has been handled.
enum class ServerPacket { garbage, connect_request, ping, goodbye, auth_ticket, data };
ServerPacket classify_server(const std::uint8_t* bytes, std::uint32_t length);

}  // namespace SteamMessage
