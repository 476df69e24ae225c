/*
 * Builds, reads and tells apart the packets of the exchange. Fields are written byte by byte at
 * fixed offsets through put() and get(), so the layout depends neither on the host's byte order
 * nor on struct padding. The read functions check no lengths: classify the packet first, and read
 * only one whose kind guarantees its size.
 */
#include "service/SteamMessages.h"

#include <algorithm>
#include <cstring>

namespace SteamMessage {

namespace {

// Lowest byte first: 501 is 0x1F5 and becomes F5 01 00 00.
void put(std::uint8_t* out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Starts at the highest byte and shifts it up, so F5 01 00 00 gives 501 again.
std::uint64_t get(const std::uint8_t* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | in[i];
    return value;
}

}  // namespace

// Too short a packet gives 0, which matches none of the packet words.
std::uint32_t first_word(const std::uint8_t* bytes, std::uint32_t length) {
    return length >= 4 ? static_cast<std::uint32_t>(get(bytes, 4)) : 0;
}

std::array<std::uint8_t, kConnectInfoSize> make_connect_info(const ConnectInfo& info) {
    std::array<std::uint8_t, kConnectInfoSize> out{};
    put(out.data(), kConnectInfo, 4);
    // Bytes 10 to 15 stay zero, which puts the two 64-bit ids at 16 and 24 and the end at 32.
    put(out.data() + 4, info.ip, 4);
    put(out.data() + 8, info.port, 2);
    put(out.data() + 16, info.server, 8);
    put(out.data() + 24, info.lobby, 8);
    return out;
}

ConnectInfo read_connect_info(const std::uint8_t* bytes) {
    ConnectInfo info;
    info.ip = static_cast<std::uint32_t>(get(bytes + 4, 4));
    info.port = static_cast<std::uint16_t>(get(bytes + 8, 2));
    info.server = get(bytes + 16, 8);
    info.lobby = get(bytes + 24, 8);
    return info;
}

std::vector<std::uint8_t> make_auth_ticket(const std::uint8_t* ticket, std::uint32_t length, std::uint64_t owner) {
    std::vector<std::uint8_t> out(kAuthTicketSize, 0);
    // A null ticket becomes length 0, and 1500 bytes would be cut to 1024. The packet keeps its
    // full size either way, since the receiver recognises it by that size.
    length = ticket ? std::min(length, kMaxTicket) : 0;
    put(out.data(), length, 4);
    if (length)
        std::memcpy(out.data() + 4, ticket, length);
    // The ticket field ends at 4 + 1024 = 1028; four zero bytes follow, and the owner fills 1032
    // to 1039.
    put(out.data() + 1032, owner, 8);
    return out;
}

// The result points into the packet, so it is valid only as long as that buffer. The length is
// passed on unchecked; the caller must compare it with kMaxTicket.
AuthTicket read_auth_ticket(const std::uint8_t* bytes) {
    AuthTicket ticket;
    ticket.length = static_cast<std::uint32_t>(get(bytes, 4));
    ticket.bytes = bytes + 4;
    ticket.owner = get(bytes + 1032, 8);
    return ticket;
}

std::array<std::uint8_t, 4> make_word(std::uint32_t word) {
    std::array<std::uint8_t, 4> out{};
    put(out.data(), word, 4);
    return out;
}

// The size is raised to at least 4 so the word fits: 2 gives 4 bytes, 24 gives the word and 20
// zeros.
std::vector<std::uint8_t> make_padded(std::uint32_t word, std::uint32_t size) {
    std::vector<std::uint8_t> out(std::max<std::uint32_t>(size, 4), 0);
    put(out.data(), word, 4);
    return out;
}

ClientPacket classify_client(const std::uint8_t* bytes, std::uint32_t length) {
    if (length < 4)
        return ClientPacket::ignored;
    const std::uint32_t word = first_word(bytes, length);
    // Word and size must both match, because a stream chunk may happen to begin with the same
    // number.
    if (word == kConnectInfo && length == kConnectInfoSize)
        return ClientPacket::connect_info;
    if (word == kPing && length == kPingSize)
        return ClientPacket::ping;
    if (word == kCloseNotice && length == kCloseNoticeSize)
        return ClientPacket::close_notice;
    return ClientPacket::data;
}

ServerPacket classify_server(const std::uint8_t* bytes, std::uint32_t length) {
    if (length < 4)
        return ServerPacket::garbage;
    const std::uint32_t word = first_word(bytes, length);
    if (word == kConnectRequest)
        return ServerPacket::connect_request;
    if (word == kPing && length == kPingSize)
        return ServerPacket::ping;
    if (word == kGoodbye)
        return ServerPacket::goodbye;
    // A ticket has no word of its own, as its first word is the ticket's length, so its total size
    // identifies it.
    if (length == kAuthTicketSize)
        return ServerPacket::auth_ticket;
    return ServerPacket::data;
}

}  // namespace SteamMessage
