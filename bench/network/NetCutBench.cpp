// Cutting slow readers: a server connector relays what two players send to
// everybody else (as the server relays chat), while six more connections
// joined and then never read. Each of the six is closed when its send queue
// reaches its bound; the steps in which that happens should cost no more
// than the steps around them. The process is set up as the Server sets
// itself up: the same allocator threshold for mapped buffers, and a few
// threads that wake every millisecond (the Server has its mixer and others),
// so that giving pages back to the kernel costs here what it costs there.
//
// Prints the median and largest step before the cut, the largest while the
// six are cut, and the ratio of the two largest, for small lines (copied
// into each queue) and large ones (one frame shared by the queues). Each
// player sends 256 KiB a step, far more than the Server lets a player relay,
// so that the queues fill within seconds.
#include "NetBenchSupport.h"

#include "OrvNet/Message.h"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <thread>

namespace {

using NetBench::Clock;

constexpr int kSlowReaders = 6;
constexpr int kPlayers = 2;
// What each player sends a step: enough to fill the bound in a few seconds.
constexpr std::size_t kBytesPerStep = 256 * 1024;

class Relay : public OrvNet::ServerCallbacks {
public:
    void on_client_connected(std::uint32_t) override { ++joined; }
    void on_client_disconnected(std::uint32_t) override { ++left; }
    void on_message(std::uint32_t, OrvNet::Bytes* body) override { server->send_raw_others(body); }
    void on_owner_identified(std::uint32_t) override {}
    OrvNet::ChannelOverride* get_override(OrvNet::ChannelOverride::InjectCallbacks*, std::uintptr_t) override {
        return nullptr;
    }
    OrvNet::ServerConnector* server = nullptr;
    int joined = 0;
    int left = 0;
};

class Player : public OrvNet::ClientCallbacks {
public:
    Player() : connector(NewClient(this)) {}
    ~Player() { DeleteClient(connector); }
    void on_connected(std::uint32_t) override {}
    void on_disconnected(std::uint32_t) override {}
    void on_error(std::uint32_t, const char*) override {}
    void on_message(OrvNet::Bytes*) override {}
    OrvNet::ChannelOverride* get_override(OrvNet::ChannelOverride::InjectCallbacks*, std::uintptr_t) override {
        return nullptr;
    }
    OrvNet::ClientConnector* connector;
};

// A connection that says one message (so the server lists it) and then
// never reads.
int slow_reader(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const std::uint32_t hello[5] = {OrvNet::kMessageMagic, OrvNet::kMessageData, 0, 4, 7};
    if (::send(fd, hello, sizeof hello, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof hello)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Result {
    double before_ms = 0;  // the largest step before the first cut
    double median_ms = 0;  // the median step before the first cut
    double during_ms = 0;  // the largest step from the first cut to the last
    int cut = 0;
};

Result run(std::size_t line_size) {
    Relay relay;
    relay.server = NewServer(&relay);
    const int port = NetBench::host_any_port(relay.server);
    Result result;
    {
        std::vector<std::unique_ptr<Player>> players;
        for (int i = 0; i < kPlayers; ++i) {
            players.push_back(std::make_unique<Player>());
            players.back()->connector->connect("127.0.0.1", port);
        }
        std::vector<int> readers;
        for (int i = 0; i < kSlowReaders; ++i)
            readers.push_back(slow_reader(port));
        auto poll_all = [&] {
            relay.server->poll();
            for (auto& p : players)
                p->connector->poll();
        };
        const Clock::time_point joining = Clock::now();
        while (relay.joined < kPlayers + kSlowReaders && NetBench::seconds_since(joining) < 30)
            poll_all();

        const std::vector<std::uint8_t> line(line_size, 'x');
        OrvNet::Bytes body{line.data(), static_cast<std::uint32_t>(line.size())};
        const Clock::time_point start = Clock::now();
        int steps_after = 0;
        std::vector<double> before;
        while (steps_after < 120 && NetBench::seconds_since(start) < 120) {
            const int left_before = relay.left;
            const Clock::time_point step = Clock::now();
            for (auto& p : players)
                for (std::size_t sent = 0; sent < kBytesPerStep; sent += line_size)
                    p->connector->send_raw(&body);
            poll_all();
            const double ms = NetBench::seconds_since(step) * 1000.0;
            if (relay.left == 0)
                before.push_back(ms);
            if (relay.left > left_before || (relay.left > 0 && relay.left < kSlowReaders))
                result.during_ms = std::max(result.during_ms, ms);
            if (relay.left >= kSlowReaders)
                ++steps_after;
        }
        result.cut = relay.left;
        if (!before.empty()) {
            result.before_ms = *std::max_element(before.begin(), before.end());
            std::nth_element(before.begin(), before.begin() + before.size() / 2, before.end());
            result.median_ms = before[before.size() / 2];
        }
        for (int fd : readers)
            if (fd >= 0)
                ::close(fd);
    }
    DeleteServer(relay.server);
    return result;
}

}  // namespace

int main() {
    // As the Server: buffers from 64 KiB up are mapped on their own.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    std::atomic<bool> stop{false};
    std::vector<std::thread> wakers;
    for (int i = 0; i < 4; ++i)
        wakers.emplace_back([&stop] {
            while (!stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    // The cut's lines ("stopped reading") are not the figure.
    OrvOs::ReportSink saved = OrvOs::set_report_sink([](OrvOs::Stream, std::string_view) {});
    struct Case {
        const char* name;
        std::size_t line_size;
    };
    int status = 0;
    for (const Case& c : {Case{"1 KiB lines", 1024}, Case{"32 KiB lines", 32 * 1024}}) {
        const Result r = run(c.line_size);
        OrvOs::set_report_sink(saved);
        std::printf(
            "net_cut (%s): %d of %d slow readers cut; steps before the cut: median %.2f ms, largest %.2f ms; "
            "largest step while cutting %.2f ms\n",
            c.name, r.cut, kSlowReaders, r.median_ms, r.before_ms, r.during_ms);
        // Against the largest step of the same relaying without a cut.
        std::printf("net_cut (%s): %.2fx\n", c.name, r.before_ms > 0 ? r.during_ms / r.before_ms : 0.0);
        saved = OrvOs::set_report_sink([](OrvOs::Stream, std::string_view) {});
        if (r.cut < kSlowReaders)
            status = 1;
    }
    OrvOs::set_report_sink(std::move(saved));
    stop = true;
    for (std::thread& t : wakers)
        t.join();
    return status;
}
