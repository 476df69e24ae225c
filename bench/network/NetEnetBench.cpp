// One-way streams of data messages: OrvNetwork over TCP on 127.0.0.1 against
// ENet's reliable, ordered channel over loopback UDP, both polled from this
// one thread. Prints, per size, messages/s OrvNetwork / ENet.
#include "NetBenchSupport.h"

#include <enet/enet.h>

#include <cstdio>
#include <vector>

namespace {

using namespace NetBench;

// Messages per size, fewer than the raw comparison: ENet's per-packet
// allocations and acknowledgements make it the slow side.
std::uint64_t count_for(std::uint32_t size) {
    std::uint64_t n = stream_count(size) / 4;
    return n < 64 ? 64 : n;
}

double run_orvnetwork(std::uint32_t size) {
    Pair pair;
    return stream_rate(pair, size, count_for(size));
}

double run_enet(std::uint32_t size) {
    ENetAddress bind_address{};
    enet_address_set_host(&bind_address, "127.0.0.1");
    bind_address.port = 0;
    ENetHost* server = enet_host_create(&bind_address, 4, 1, 0, 0);
    ENetAddress bound{};
    enet_socket_get_address(server->socket, &bound);
    ENetHost* client = enet_host_create(nullptr, 1, 1, 0, 0);
    ENetAddress target{};
    enet_address_set_host(&target, "127.0.0.1");
    target.port = bound.port;
    ENetPeer* peer = enet_host_connect(client, &target, 1, 0);
    bool connected = false;
    ENetEvent event;
    std::uint64_t received = 0;
    auto service = [&] {
        while (enet_host_service(server, &event, 0) > 0)
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                ++received;
                enet_packet_destroy(event.packet);
            }
        while (enet_host_service(client, &event, 0) > 0)
            if (event.type == ENET_EVENT_TYPE_CONNECT)
                connected = true;
    };
    while (!connected)
        service();
    std::vector<std::uint8_t> payload(size, 0x42);
    std::uint64_t count = count_for(size);
    std::uint64_t sent = 0;
    auto start = Clock::now();
    while (received < count) {
        // Keep a bounded window in flight, as a game would.
        while (sent < count && sent - received < 512) {
            enet_peer_send(peer, 0, enet_packet_create(payload.data(), size, ENET_PACKET_FLAG_RELIABLE));
            ++sent;
        }
        enet_host_flush(client);
        service();
    }
    double rate = static_cast<double>(count) / seconds_since(start);
    enet_peer_reset(peer);
    enet_host_destroy(client);
    enet_host_destroy(server);
    return rate;
}

}  // namespace

int main() {
    if (enet_initialize() != 0) {
        std::printf("ENet could not start\n");
        return 1;
    }
    for (std::uint32_t size : kSizes) {
        double orv = run_orvnetwork(size);
        double enet = run_enet(size);
        std::printf("%u B: messages/s OrvNetwork / ENet = %.2f (%.0f / %.0f)\n", size, orv / enet, orv, enet);
        std::fflush(stdout);
    }
    enet_deinitialize();
    return 0;
}
