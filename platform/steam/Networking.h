// Peer-to-peer networking of one platform endpoint (a user or a game
// server) over a UDP socket on 127.0.0.1. Reliable packets of up to 1 MiB
// are cut into numbered fragments, acknowledged, resent and delivered whole
// and in order per pair; unreliable packets are single datagrams. Packets
// from a sender this endpoint has not talked to wait for the session to be
// accepted (the session request event is raised once); they are dropped
// after 10 s without. Reliable data that gets no acknowledgement for 5 s
// raises the session-connect failure. All timers read OrvOs::monotonic_ns.
// Main thread only: the socket is read inside pump, which every call runs.
#pragma once

#include "steam/Callbacks.h"
#include "steam/Datagram.h"

#include <cstdint>
#include <deque>
#include <map>
#include <unordered_map>
#include <vector>

namespace OrvSteam {

enum class SendType { unreliable = 0, reliable = 2 };

// Test controls of an instance, shared by its endpoints.
struct Controls {
    bool fail_lobby_creation = false;  // lobby creation answers result 2
    bool refuse_tickets = false;       // ticket checks answer "refused"
    unsigned drop_every = 0;           // every n-th datagram sent is lost
    bool silent = false;               // the endpoints neither read nor answer
};

// What an endpoint needs of the instance that owns it.
class NetworkingHost {
public:
    // The datagram port of an endpoint id, 0 when the registry knows none.
    virtual std::uint16_t resolve_port(std::uint64_t id) = 0;
    virtual void post_event(const CallbackEvent& event, bool game_server_side) = 0;
    virtual const Secret& secret() const = 0;
    virtual Controls& controls() = 0;

protected:
    ~NetworkingHost() = default;
};

class Networking {
public:
    Networking(NetworkingHost& host, std::uint64_t self, bool game_server_side);
    ~Networking();
    Networking(const Networking&) = delete;
    Networking& operator=(const Networking&) = delete;

    // Binds the socket; false when it cannot be made.
    bool open();
    std::uint16_t port() const { return bound_port; }
    std::uint64_t id() const { return self; }

    // False for an unknown remote, an unreliable packet above 1200 bytes or a
    // reliable one above 1 MiB. Sending accepts the remote's session.
    bool send_p2p_packet(std::uint64_t remote, const void* data, std::uint32_t length, SendType type, int channel);
    bool is_p2p_packet_available(std::uint32_t* size, int channel);
    // False when no packet of that channel waits or it does not fit.
    bool read_p2p_packet(void* destination, std::uint32_t capacity, std::uint32_t* size, std::uint64_t* remote,
                         int channel);
    bool accept_p2p_session_with_user(std::uint64_t remote);
    bool close_p2p_session_with_user(std::uint64_t remote);

    // Reads the socket, resends, and runs the timeouts.
    void pump();
    // One received datagram, as if read from the socket.
    void receive_datagram(const std::uint8_t* bytes, std::size_t length);

private:
    struct Fragment {
        std::uint32_t sequence = 0;
        std::vector<std::uint8_t> datagram;
        std::int64_t sent_at = -1;
        bool acked = false;
    };
    struct Early {
        std::uint32_t total = 0;
        std::uint32_t offset = 0;
        std::vector<std::uint8_t> payload;
    };
    struct Packet {
        std::uint64_t remote = 0;
        int channel = 0;
        std::vector<std::uint8_t> bytes;
    };
    struct Peer {
        std::uint16_t port = 0;
        bool accepted = false;
        bool requested = false;
        std::int64_t requested_at = 0;
        // sending
        std::uint32_t out_stream = 0;
        std::uint32_t next_sequence = 0;
        std::deque<Fragment> outgoing;
        std::int64_t waiting_since = -1;
        // receiving
        std::uint32_t in_stream = 0;
        std::uint32_t expected = 0;
        std::map<std::uint32_t, Early> early;
        std::vector<std::uint8_t> message;
        std::uint32_t message_total = 0;
        bool in_message = false;
        std::deque<Packet> held;
    };

    Peer* peer_for_sending(std::uint64_t remote);
    void send_raw(std::uint16_t port, const std::vector<std::uint8_t>& datagram);
    void send_ack(std::uint64_t remote, Peer& peer, std::uint8_t channel);
    void on_fragment(const Datagram& d);
    void on_ack(const Datagram& d);
    void deliver(std::uint64_t remote, Peer& peer, int channel, std::vector<std::uint8_t> bytes);
    void flush(std::int64_t now);

    NetworkingHost& host;
    const std::uint64_t self;
    const bool game_server_side;
    int fd = -1;
    std::uint16_t bound_port = 0;
    unsigned long long datagrams_sent = 0;
    std::unordered_map<std::uint64_t, Peer> peers;
    std::deque<Packet> inbox;
};

}  // namespace OrvSteam
