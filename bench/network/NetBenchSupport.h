// A client and a server connector in one process on 127.0.0.1, polled from
// one thread, for the network benchmarks.
#pragma once

#include "OrvNet/ClientConnector.h"
#include "OrvNet/ServerConnector.h"
#include "os/Report.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace NetBench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads the port the connector reports for port 0.
inline int host_any_port(OrvNet::ServerConnector* server) {
    auto text = std::make_shared<std::string>();
    auto lock = std::make_shared<std::mutex>();
    OrvOs::ReportSink saved = OrvOs::set_report_sink([text, lock](OrvOs::Stream, std::string_view part) {
        std::lock_guard<std::mutex> guard(*lock);
        text->append(part);
    });
    bool ok = server->host_on("127.0.0.1", 0);
    OrvOs::set_report_sink(std::move(saved));
    std::lock_guard<std::mutex> guard(*lock);
    const std::size_t at = text->find("port ");
    return ok && at != std::string::npos ? std::atoi(text->c_str() + at + 5) : 0;
}

// The server echoes raw messages back to their sender (when `echo`) and
// counts them; the client counts what comes back.
class Pair : public OrvNet::ClientCallbacks, public OrvNet::ServerCallbacks {
public:
    Pair() : server(NewServer(this)), client(NewClient(this)) {
        int port = host_any_port(server);
        client->connect("127.0.0.1", port);
        while (!client->is_connected())
            poll();
    }
    ~Pair() {
        DeleteClient(client);
        DeleteServer(server);
    }
    void poll() {
        client->poll();
        server->poll();
    }

    void on_connected(std::uint32_t) override {}
    void on_disconnected(std::uint32_t) override {}
    void on_error(std::uint32_t, const char*) override {}
    void on_message(OrvNet::Bytes*) override { ++client_received; }
    OrvNet::ChannelOverride* get_override(OrvNet::ChannelOverride::InjectCallbacks*, std::uintptr_t) override {
        return nullptr;
    }
    void on_client_connected(std::uint32_t) override {}
    void on_client_disconnected(std::uint32_t) override {}
    void on_message(std::uint32_t, OrvNet::Bytes* body) override {
        ++server_received;
        if (echo)
            server->send_raw_current(body);
    }
    void on_owner_identified(std::uint32_t) override {}

    OrvNet::ServerConnector* server;
    OrvNet::ClientConnector* client;
    bool echo = false;
    std::uint64_t client_received = 0;
    std::uint64_t server_received = 0;
};

inline double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A sender polls after every 64 messages or 64 KiB, as a game step would
// send a batch and then poll.
inline bool poll_due(std::uint64_t index, std::uint32_t size) {
    std::uint64_t batch = std::max<std::uint64_t>(1, std::min<std::uint64_t>(64, 65536 / size));
    return index % batch == batch - 1;
}

constexpr std::uint32_t kSizes[] = {16, 256, 4096, 65536};

// Messages per size for the one-way streams: about 32 MB, at most 200,000.
inline std::uint64_t stream_count(std::uint32_t size) {
    std::uint64_t n = (32ull << 20) / size;
    return n > 200000 ? 200000 : n;
}

// Sends `count` raw messages of `size` bytes from the client; messages/s
// until the server has them all.
inline double stream_rate(Pair& pair, std::uint32_t size, std::uint64_t count) {
    std::vector<std::uint8_t> payload(size, 0x42);
    OrvNet::Bytes body{payload.data(), size};
    std::uint64_t target = pair.server_received + count;
    auto start = Clock::now();
    for (std::uint64_t i = 0; i < count; ++i) {
        pair.client->send_raw(&body);
        if (poll_due(i, size))
            pair.poll();
    }
    while (pair.server_received < target)
        pair.poll();
    return static_cast<double>(count) / seconds_since(start);
}

}  // namespace NetBench
