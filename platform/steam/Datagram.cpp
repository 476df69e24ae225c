#include "steam/Datagram.h"
#include "steam/LittleEndian.h"

#include <cstring>

namespace OrvSteam {

namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> encode_datagram(const Secret& key, const Datagram& d) {
    std::vector<std::uint8_t> out;
    out.reserve(kDatagramHeader + 16 + d.payload_length + kTagBytes);
    put32(out, kDatagramMagic);
    out.push_back(static_cast<std::uint8_t>(d.kind));
    out.push_back(d.channel);
    out.push_back(0);
    out.push_back(0);
    put64(out, d.from);
    put64(out, d.to);
    if (d.kind == DatagramKind::fragment) {
        put32(out, d.stream);
        put32(out, d.sequence);
        put32(out, d.total);
        put32(out, d.offset);
    } else if (d.kind == DatagramKind::ack) {
        put32(out, d.stream);
        put32(out, d.sequence);
        put64(out, d.bitmap);
    }
    if (d.kind != DatagramKind::ack && d.payload_length > 0)
        out.insert(out.end(), d.payload, d.payload + d.payload_length);
    put64(out, make_tag(key, out.data(), out.size()));
    return out;
}

bool decode_datagram(const Secret& key, const std::uint8_t* bytes, std::size_t length, Datagram& d) {
    if (length < kDatagramHeader + kTagBytes || length > kMaxDatagram)
        return false;
    const std::size_t body = length - kTagBytes;
    if (get64(bytes + body) != make_tag(key, bytes, body))
        return false;
    if (get32(bytes) != kDatagramMagic)
        return false;
    d = Datagram{};
    d.kind = static_cast<DatagramKind>(bytes[4]);
    d.channel = bytes[5];
    d.from = get64(bytes + 8);
    d.to = get64(bytes + 16);
    const std::uint8_t* rest = bytes + kDatagramHeader;
    std::size_t left = body - kDatagramHeader;
    switch (d.kind) {
        case DatagramKind::unreliable:
            break;
        case DatagramKind::fragment:
            if (left < 16)
                return false;
            d.stream = get32(rest);
            d.sequence = get32(rest + 4);
            d.total = get32(rest + 8);
            d.offset = get32(rest + 12);
            rest += 16;
            left -= 16;
            if (d.total > kMaxReliablePacket || d.offset > d.total || left > d.total - d.offset)
                return false;
            break;
        case DatagramKind::ack:
            if (left != 16)
                return false;
            d.stream = get32(rest);
            d.sequence = get32(rest + 4);
            d.bitmap = get64(rest + 8);
            return true;
        default:
            return false;
    }
    if (left > kMaxPayload)
        return false;
    d.payload = left ? rest : nullptr;
    d.payload_length = static_cast<std::uint32_t>(left);
    return true;
}

}  // namespace OrvSteam
