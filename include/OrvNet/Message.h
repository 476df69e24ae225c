// The framing of every connection: a 16-byte header (magic, type, key,
// length; little-endian words) followed by `length` body bytes.
#pragma once

#include <cstdint>

namespace OrvNet {

constexpr std::uint32_t kMessageMagic = 0x1E8E1BAEu;
constexpr std::uint32_t kHeaderSize = 16;
constexpr std::uint32_t kReceiveBufferSize = 0x20000;
// The largest body any receiver can take (the buffer less its header area).
constexpr std::uint32_t kMaxBodySize = kReceiveBufferSize - kHeaderSize;
constexpr std::uint32_t kOwnerKeyFieldSize = 64;

enum MessageType : std::uint32_t {
    // Server to client: connection id, reserved word. The client answers with
    // the same, which completes the handshake.
    kMessageWelcome = 0,
    kMessageOwnerKey = 3,  // client to server: zero-terminated key in 64 bytes
    kMessageData = 10000,  // key 0: raw bytes; else the called function's name hash
};

// A header and its body; the body is not owned (null when length is 0). On
// receipt it is valid only during the dispatch.
struct Message {
    std::uint32_t magic = kMessageMagic;
    std::uint32_t type = kMessageData;
    std::uint32_t key = 0;
    std::uint32_t length = 0;
    const std::uint8_t* body = nullptr;
};

}  // namespace OrvNet
