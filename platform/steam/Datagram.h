// The datagrams of the local platform's peer-to-peer networking, all on
// 127.0.0.1. Layout (little-endian): magic, kind, channel, 2 reserved, the
// sender's and the receiver's id, the kind's fields, then an 8-byte tag over
// everything before it.
//   unreliable: payload
//   fragment:   stream, sequence, message length, offset, payload
//   ack:        stream, next expected sequence, bitmap of the 64 after it
#pragma once

#include "steam/Tag.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace OrvSteam {

enum class DatagramKind : std::uint8_t { unreliable = 1, fragment = 2, ack = 3 };

constexpr std::uint32_t kDatagramMagic = 0x3150534F;  // "OSP1"
constexpr std::size_t kDatagramHeader = 24;
constexpr std::size_t kTagBytes = 8;
constexpr std::size_t kMaxPayload = 1200;
constexpr std::uint32_t kMaxReliablePacket = 1u << 20;
constexpr std::size_t kMaxDatagram = kDatagramHeader + 16 + kMaxPayload + kTagBytes;

struct Datagram {
    DatagramKind kind = DatagramKind::unreliable;
    std::uint8_t channel = 0;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint32_t stream = 0;
    std::uint32_t sequence = 0;  // fragment: its number; ack: the next expected
    std::uint32_t total = 0;
    std::uint32_t offset = 0;
    std::uint64_t bitmap = 0;
    const std::uint8_t* payload = nullptr;  // points into the decoded bytes
    std::uint32_t payload_length = 0;
};

std::vector<std::uint8_t> encode_datagram(const Secret& key, const Datagram& d);
// False for anything that is not a well-formed datagram with a good tag.
bool decode_datagram(const Secret& key, const std::uint8_t* bytes, std::size_t length, Datagram& out);

}  // namespace OrvSteam
