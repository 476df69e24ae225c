#include "steam/Networking.h"

#include "os/Os.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>

namespace OrvSteam {

namespace {

constexpr std::int64_t kResendNs = 100'000'000;
constexpr std::int64_t kConnectFailNs = 5'000'000'000;
constexpr std::int64_t kHeldNs = 10'000'000'000;
constexpr std::size_t kWindow = 256;
constexpr std::uint32_t kReceiveWindow = 1024;
constexpr int kReadsPerPump = 4096;

std::uint32_t new_stream() {
    std::uint32_t stream = 0;
    while (stream == 0)
        if (!random_bytes(reinterpret_cast<std::uint8_t*>(&stream), sizeof(stream)))
            stream = static_cast<std::uint32_t>(OrvOs::monotonic_ns()) | 1u;
    return stream;
}

}  // namespace

Networking::Networking(NetworkingHost& owner, std::uint64_t id, bool server_side)
    : host(owner), self(id), game_server_side(server_side) {}

Networking::~Networking() {
    if (fd >= 0)
        ::close(fd);
}

bool Networking::open() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int buffer = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        fd = -1;
        return false;
    }
    bound_port = ntohs(address.sin_port);
    return true;
}

Networking::Peer* Networking::peer_for_sending(std::uint64_t remote) {
    auto it = peers.find(remote);
    if (it != peers.end() && it->second.port != 0)
        return &it->second;
    std::uint16_t port = host.resolve_port(remote);
    if (port == 0)
        return nullptr;
    Peer& peer = peers[remote];
    peer.port = port;
    return &peer;
}

void Networking::send_raw(std::uint16_t port, const std::vector<std::uint8_t>& datagram) {
    Controls& controls = host.controls();
    if (fd < 0 || controls.silent)
        return;
    ++datagrams_sent;
    if (controls.drop_every != 0 && datagrams_sent % controls.drop_every == 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // A full socket buffer loses the datagram; the resend covers it.
    sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
           sizeof(address));
}

bool Networking::send_p2p_packet(std::uint64_t remote, const void* data, std::uint32_t length, SendType type,
                                 int channel) {
    if (fd < 0 || channel < 0 || channel > 255 || (length > 0 && !data))
        return false;
    if (type == SendType::unreliable ? length > kMaxPayload : length > kMaxReliablePacket)
        return false;
    Peer* peer = peer_for_sending(remote);
    if (!peer)
        return false;
    peer->accepted = true;
    if (!peer->held.empty()) {
        for (Packet& packet : peer->held)
            inbox.push_back(std::move(packet));
        peer->held.clear();
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    Datagram d;
    d.channel = static_cast<std::uint8_t>(channel);
    d.from = self;
    d.to = remote;
    if (type == SendType::unreliable) {
        d.kind = DatagramKind::unreliable;
        d.payload = bytes;
        d.payload_length = length;
        send_raw(peer->port, encode_datagram(host.secret(), d));
        return true;
    }
    if (peer->out_stream == 0)
        peer->out_stream = new_stream();
    d.kind = DatagramKind::fragment;
    d.stream = peer->out_stream;
    d.total = length;
    std::uint32_t offset = 0;
    do {
        std::uint32_t piece = std::min<std::uint32_t>(length - offset, kMaxPayload);
        d.sequence = peer->next_sequence++;
        d.offset = offset;
        d.payload = bytes ? bytes + offset : nullptr;
        d.payload_length = piece;
        Fragment fragment;
        fragment.sequence = d.sequence;
        fragment.datagram = encode_datagram(host.secret(), d);
        peer->outgoing.push_back(std::move(fragment));
        offset += piece;
    } while (offset < length);
    flush(OrvOs::monotonic_ns());
    return true;
}

void Networking::flush(std::int64_t now) {
    for (auto& [remote, peer] : peers) {
        std::size_t n = 0;
        for (Fragment& fragment : peer.outgoing) {
            if (n++ >= kWindow)
                break;
            if (fragment.acked || (fragment.sent_at >= 0 && now - fragment.sent_at < kResendNs))
                continue;
            send_raw(peer.port, fragment.datagram);
            fragment.sent_at = now;
            if (peer.waiting_since < 0)
                peer.waiting_since = now;
        }
    }
}

bool Networking::is_p2p_packet_available(std::uint32_t* size, int channel) {
    pump();
    for (const Packet& packet : inbox)
        if (packet.channel == channel) {
            if (size)
                *size = static_cast<std::uint32_t>(packet.bytes.size());
            return true;
        }
    return false;
}

bool Networking::read_p2p_packet(void* destination, std::uint32_t capacity, std::uint32_t* size, std::uint64_t* remote,
                                 int channel) {
    for (auto it = inbox.begin(); it != inbox.end(); ++it) {
        if (it->channel != channel)
            continue;
        if (it->bytes.size() > capacity || (!destination && !it->bytes.empty()))
            return false;
        if (!it->bytes.empty())
            std::memcpy(destination, it->bytes.data(), it->bytes.size());
        if (size)
            *size = static_cast<std::uint32_t>(it->bytes.size());
        if (remote)
            *remote = it->remote;
        inbox.erase(it);
        return true;
    }
    return false;
}

bool Networking::accept_p2p_session_with_user(std::uint64_t remote) {
    auto it = peers.find(remote);
    if (it == peers.end())
        return false;
    Peer& peer = it->second;
    peer.accepted = true;
    peer.requested = false;
    for (Packet& packet : peer.held)
        inbox.push_back(std::move(packet));
    peer.held.clear();
    return true;
}

bool Networking::close_p2p_session_with_user(std::uint64_t remote) { return peers.erase(remote) > 0; }

void Networking::pump() {
    if (fd < 0)
        return;
    std::uint8_t buffer[kMaxDatagram + 1];
    for (int i = 0; i < kReadsPerPump; ++i) {
        sockaddr_in from{};
        socklen_t size = sizeof(from);
        ssize_t n = recvfrom(fd, buffer, sizeof(buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0)
            break;
        if (host.controls().silent || from.sin_family != AF_INET || ntohl(from.sin_addr.s_addr) >> 24 != 127)
            continue;
        receive_datagram(buffer, static_cast<std::size_t>(n));
    }
    const std::int64_t now = OrvOs::monotonic_ns();
    for (auto it = peers.begin(); it != peers.end();) {
        Peer& peer = it->second;
        if (peer.requested && !peer.accepted && now - peer.requested_at >= kHeldNs) {
            peer.held.clear();
            peer.requested = false;
        }
        if (peer.waiting_since >= 0 && now - peer.waiting_since >= kConnectFailNs) {
            CallbackEvent event;
            event.id = CallbackId::p2p_session_connect_fail;
            event.steam_id = it->first;
            event.result = kSessionErrorTimeout;
            host.post_event(event, game_server_side);
            it = peers.erase(it);
            continue;
        }
        ++it;
    }
    flush(now);
}

void Networking::receive_datagram(const std::uint8_t* bytes, std::size_t length) {
    Datagram d;
    if (!decode_datagram(host.secret(), bytes, length, d) || d.to != self || d.from == self)
        return;
    switch (d.kind) {
        case DatagramKind::unreliable: {
            Peer& peer = peers[d.from];
            deliver(d.from, peer, d.channel, std::vector<std::uint8_t>(d.payload, d.payload + d.payload_length));
            break;
        }
        case DatagramKind::fragment:
            on_fragment(d);
            break;
        case DatagramKind::ack:
            on_ack(d);
            break;
    }
}

void Networking::on_fragment(const Datagram& d) {
    Peer& peer = peers[d.from];
    if (d.stream != peer.in_stream) {
        // The sender started over (a new process state or after a failure).
        peer.in_stream = d.stream;
        peer.expected = 0;
        peer.early.clear();
        peer.message.clear();
        peer.in_message = false;
    }
    if (d.sequence >= peer.expected && d.sequence - peer.expected < kReceiveWindow &&
        peer.early.find(d.sequence) == peer.early.end()) {
        Early& early = peer.early[d.sequence];
        early.total = d.total;
        early.offset = d.offset;
        early.payload.assign(d.payload, d.payload + d.payload_length);
    }
    for (auto it = peer.early.find(peer.expected); it != peer.early.end(); it = peer.early.find(peer.expected)) {
        Early early = std::move(it->second);
        peer.early.erase(it);
        ++peer.expected;
        if (early.offset == 0) {
            peer.message.clear();
            peer.message_total = early.total;
            peer.in_message = true;
        }
        if (!peer.in_message || early.total != peer.message_total || early.offset != peer.message.size()) {
            peer.in_message = false;  // a fragment out of its message: the message is lost
            continue;
        }
        peer.message.insert(peer.message.end(), early.payload.begin(), early.payload.end());
        if (peer.message.size() == peer.message_total) {
            peer.in_message = false;
            deliver(d.from, peer, d.channel, std::move(peer.message));
            peer.message.clear();
        }
    }
    send_ack(d.from, peer, d.channel);
}

void Networking::send_ack(std::uint64_t remote, Peer& peer, std::uint8_t channel) {
    if (peer.port == 0)
        peer.port = host.resolve_port(remote);
    if (peer.port == 0)
        return;
    Datagram ack;
    ack.kind = DatagramKind::ack;
    ack.channel = channel;
    ack.from = self;
    ack.to = remote;
    ack.stream = peer.in_stream;
    ack.sequence = peer.expected;
    for (const auto& [sequence, early] : peer.early)
        if (sequence > peer.expected && sequence - peer.expected <= 64)
            ack.bitmap |= 1ULL << (sequence - peer.expected - 1);
    send_raw(peer.port, encode_datagram(host.secret(), ack));
}

void Networking::on_ack(const Datagram& d) {
    auto it = peers.find(d.from);
    if (it == peers.end() || d.stream != it->second.out_stream)
        return;
    Peer& peer = it->second;
    bool progress = false;
    while (!peer.outgoing.empty() && peer.outgoing.front().sequence < d.sequence) {
        peer.outgoing.pop_front();
        progress = true;
    }
    for (Fragment& fragment : peer.outgoing) {
        std::uint32_t distance = fragment.sequence - d.sequence;
        if (distance >= 1 && distance <= 64 && (d.bitmap >> (distance - 1)) & 1 && !fragment.acked) {
            fragment.acked = true;
            progress = true;
        }
    }
    if (progress)
        peer.waiting_since = peer.outgoing.empty() ? -1 : OrvOs::monotonic_ns();
}

void Networking::deliver(std::uint64_t remote, Peer& peer, int channel, std::vector<std::uint8_t> bytes) {
    if (peer.accepted) {
        inbox.push_back(Packet{remote, channel, std::move(bytes)});
        return;
    }
    peer.held.push_back(Packet{remote, channel, std::move(bytes)});
    if (!peer.requested) {
        peer.requested = true;
        peer.requested_at = OrvOs::monotonic_ns();
        CallbackEvent event;
        event.id = CallbackId::p2p_session_request;
        event.steam_id = remote;
        host.post_event(event, game_server_side);
    }
}

}  // namespace OrvSteam
