// Data messages over one OrvNetwork connection on 127.0.0.1 against a raw
// asio TCP echo of the same sizes in the same process (the limit: bytes and
// nothing else). Both sides of each run are polled from this one thread.
// Prints, per size, messages/s and median round-trip latency as ratios
// OrvNetwork / raw asio echo.
#include "NetBenchSupport.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace NetBench;

constexpr int kRoundTrips = 2000;

struct Result {
    double messages_per_second = 0;
    double median_latency = 0;
};

Result run_orvnetwork(std::uint32_t size) {
    Pair pair;
    Result r;
    r.messages_per_second = stream_rate(pair, size, stream_count(size));
    std::vector<std::uint8_t> payload(size, 0x42);
    OrvNet::Bytes body{payload.data(), size};

    pair.echo = true;
    std::vector<double> latencies;
    latencies.reserve(kRoundTrips);
    for (int i = 0; i < kRoundTrips; ++i) {
        std::uint64_t expected = pair.client_received + 1;
        auto t = Clock::now();
        pair.client->send_raw(&body);
        while (pair.client_received < expected)
            pair.poll();
        latencies.push_back(seconds_since(t));
    }
    r.median_latency = median(latencies);
    return r;
}

// The limit: the same bytes through plain asio sockets, one write per message.
class RawEcho {
public:
    explicit RawEcho(std::uint32_t size_) : size(size_), acceptor(io), client(io), peer(io), in(size_), back(size_) {
        asio::ip::tcp::endpoint any(asio::ip::make_address("127.0.0.1"), 0);
        acceptor.open(any.protocol());
        acceptor.bind(any);
        acceptor.listen();
        client.connect(acceptor.local_endpoint());
        peer = acceptor.accept();
        client.set_option(asio::ip::tcp::no_delay(true));
        peer.set_option(asio::ip::tcp::no_delay(true));
    }

    void read_at_server() {
        asio::async_read(peer, asio::buffer(in), [this](const asio::error_code& ec, std::size_t) {
            if (ec)
                return;
            ++server_received;
            if (echo)
                asio::async_write(peer, asio::buffer(in), [this](const asio::error_code& e, std::size_t) {
                    if (!e)
                        read_at_server();
                });
            else
                read_at_server();
        });
    }

    void poll() {
        io.poll();
        io.restart();
    }

    std::uint32_t size;
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor;
    asio::ip::tcp::socket client;
    asio::ip::tcp::socket peer;
    std::vector<std::uint8_t> in, back;
    bool echo = false;
    std::uint64_t server_received = 0;
};

Result run_raw(std::uint32_t size) {
    RawEcho raw(size);
    std::vector<std::uint8_t> payload(size, 0x42);
    Result r;
    std::uint64_t count = stream_count(size);
    std::uint64_t sent = 0;
    bool writing = false;
    std::function<void()> write_one = [&] {
        writing = true;
        asio::async_write(raw.client, asio::buffer(payload), [&](const asio::error_code& ec, std::size_t) {
            writing = false;
            if (!ec && ++sent < count)
                write_one();
        });
    };
    raw.read_at_server();
    auto start = Clock::now();
    write_one();
    while (raw.server_received < count)
        raw.poll();
    r.messages_per_second = static_cast<double>(count) / seconds_since(start);

    raw.echo = true;
    std::vector<double> latencies;
    latencies.reserve(kRoundTrips);
    for (int i = 0; i < kRoundTrips; ++i) {
        bool done = false;
        auto t = Clock::now();
        asio::async_write(raw.client, asio::buffer(payload), [&](const asio::error_code&, std::size_t) {
            asio::async_read(raw.client, asio::buffer(raw.back),
                             [&](const asio::error_code&, std::size_t) { done = true; });
        });
        while (!done)
            raw.poll();
        latencies.push_back(seconds_since(t));
    }
    r.median_latency = median(latencies);
    return r;
}

}  // namespace

int main() {
    for (std::uint32_t size : kSizes) {
        Result orv = run_orvnetwork(size);
        Result raw = run_raw(size);
        std::printf("%u B: messages/s OrvNetwork / raw asio echo = %.2f (%.0f / %.0f)\n", size,
                    orv.messages_per_second / raw.messages_per_second, orv.messages_per_second,
                    raw.messages_per_second);
        std::printf("%u B: median latency OrvNetwork / raw asio echo = %.2f (%.1f us / %.1f us)\n", size,
                    orv.median_latency / raw.median_latency, orv.median_latency * 1e6, raw.median_latency * 1e6);
        std::fflush(stdout);
    }
    return 0;
}
