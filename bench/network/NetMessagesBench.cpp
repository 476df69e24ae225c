// Data messages over one OrvNetwork connection on 127.0.0.1 against plain TCP
// sockets carrying the same framed bytes, all polled from this one thread.
//
// The references are what a skilled engineer writes with the socket calls
// alone, doing the same work as the library and nothing more:
// - Throughput: the sender frames each message (the 16-byte header beside the
//   caller's body, no copy) and hands a batch to the kernel with one `writev`
//   at the same points where the library's sender polls (after 64 messages or
//   64 KiB); the receiver drains its socket into a 1 MiB buffer and walks the
//   headers to find every message, as the library's receiver must.
// - Round trip: a plain blocking `send` of the framed message, `recv` of it
//   on the other socket, `send` back and `recv` of the answer.
// Both sockets of each pair have the Nagle delay off, as the library's do.
//
// Prints, per size, "<figure>: <ratio>x" for messages/s (OrvNetwork / batched
// TCP, higher is better) and the median round trip (OrvNetwork / send-recv
// echo, lower is better), each the median of a few alternating rounds.
#include "NetBenchSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace NetBench;

constexpr int kRoundTrips = 2000;
constexpr int kRounds = 3;
constexpr std::uint32_t kMagic = 0x1E8E1BAE;
constexpr std::uint32_t kData = 10000;
constexpr std::size_t kHeader = 16;

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

double orv_stream(std::uint32_t size) {
    Pair pair;
    return stream_rate(pair, size, stream_count(size));
}

double orv_round_trip(std::uint32_t size) {
    Pair pair;
    pair.echo = true;
    std::vector<std::uint8_t> payload(size, 0x42);
    OrvNet::Bytes body{payload.data(), size};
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
    return median(latencies);
}

// Two ends of one loopback TCP connection.
struct SocketPair {
    int sender = -1;
    int receiver = -1;

    explicit SocketPair(bool non_blocking) {
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            fail("listen");
        sender = ::socket(AF_INET, SOCK_STREAM, 0);
        if (sender < 0 || ::connect(sender, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            fail("connect");
        receiver = ::accept(listener, nullptr, nullptr);
        if (receiver < 0)
            fail("accept");
        ::close(listener);
        int one = 1;
        for (int fd : {sender, receiver}) {
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (non_blocking)
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    ~SocketPair() {
        ::close(sender);
        ::close(receiver);
    }
};

// The receiving side of the batched reference: every byte read, every
// message found by its header.
class Receiver {
public:
    explicit Receiver(int fd_) : fd(fd_), buffer(1u << 20) {}

    void drain() {
        for (;;) {
            ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n <= 0)
                fail("recv");
            walk(buffer.data(), static_cast<std::size_t>(n));
        }
    }

    std::uint64_t messages = 0;

private:
    void walk(const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            if (body_left > 0) {
                std::size_t take = std::min<std::size_t>(body_left, n);
                body_left -= take;
                p += take;
                n -= take;
                if (body_left == 0)
                    ++messages;
                continue;
            }
            std::size_t take = std::min(kHeader - have, n);
            std::memcpy(header + have, p, take);
            have += take;
            p += take;
            n -= take;
            if (have < kHeader)
                continue;
            have = 0;
            std::uint32_t length;
            std::memcpy(&length, header + 12, 4);
            if (length == 0)
                ++messages;
            body_left = length;
        }
    }

    int fd;
    std::vector<std::uint8_t> buffer;
    std::uint8_t header[kHeader] = {};
    std::size_t have = 0;
    std::size_t body_left = 0;
};

double raw_stream(std::uint32_t size) {
    SocketPair pair(true);
    Receiver receiver(pair.receiver);
    std::vector<std::uint8_t> payload(size, 0x42);
    const std::uint32_t header[4] = {kMagic, kData, 0, size};
    const std::uint64_t count = stream_count(size);
    std::vector<iovec> batch;
    batch.reserve(128);

    // Writes the whole batch, draining the receiver whenever the kernel is full.
    auto write_batch = [&] {
        std::size_t first = 0;
        while (first < batch.size()) {
            ssize_t n = ::writev(pair.sender, batch.data() + first, static_cast<int>(batch.size() - first));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                receiver.drain();
                continue;
            }
            if (n < 0)
                fail("writev");
            std::size_t done = static_cast<std::size_t>(n);
            while (done > 0 && done >= batch[first].iov_len)
                done -= batch[first++].iov_len;
            if (done > 0) {
                batch[first].iov_base = static_cast<std::uint8_t*>(batch[first].iov_base) + done;
                batch[first].iov_len -= done;
            }
        }
        batch.clear();
    };

    auto start = Clock::now();
    for (std::uint64_t i = 0; i < count; ++i) {
        batch.push_back(iovec{const_cast<std::uint32_t*>(header), kHeader});
        batch.push_back(iovec{payload.data(), size});
        if (poll_due(i, size) || i + 1 == count) {
            write_batch();
            receiver.drain();
        }
    }
    while (receiver.messages < count)
        receiver.drain();
    return static_cast<double>(count) / seconds_since(start);
}

void send_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t done = ::send(fd, p, n, MSG_NOSIGNAL);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            fail("send");
        p += done;
        n -= static_cast<std::size_t>(done);
    }
}

void recv_all(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t done = ::recv(fd, p, n, 0);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            fail("recv");
        p += done;
        n -= static_cast<std::size_t>(done);
    }
}

// Header first, then the body its length names, as a receiver must read.
void recv_message(int fd, std::uint8_t* p) {
    recv_all(fd, p, kHeader);
    std::uint32_t length;
    std::memcpy(&length, p + 12, 4);
    recv_all(fd, p + kHeader, length);
}

double raw_round_trip(std::uint32_t size) {
    SocketPair pair(false);
    std::vector<std::uint8_t> message(kHeader + size, 0x42);
    const std::uint32_t header[4] = {kMagic, kData, 0, size};
    std::memcpy(message.data(), header, kHeader);
    std::vector<std::uint8_t> at_server(kHeader + size), at_client(kHeader + size);
    std::vector<double> latencies;
    latencies.reserve(kRoundTrips);
    for (int i = 0; i < kRoundTrips; ++i) {
        auto t = Clock::now();
        send_all(pair.sender, message.data(), message.size());
        recv_message(pair.receiver, at_server.data());
        send_all(pair.receiver, at_server.data(), at_server.size());
        recv_message(pair.sender, at_client.data());
        latencies.push_back(seconds_since(t));
    }
    return median(latencies);
}

}  // namespace

int main() {
    for (std::uint32_t size : kSizes) {
        std::vector<double> orv_rate, raw_rate, orv_trip, raw_trip;
        for (int round = 0; round < kRounds; ++round) {
            orv_rate.push_back(orv_stream(size));
            raw_rate.push_back(raw_stream(size));
            orv_trip.push_back(orv_round_trip(size));
            raw_trip.push_back(raw_round_trip(size));
        }
        const double orv_r = median(orv_rate), raw_r = median(raw_rate);
        const double orv_t = median(orv_trip), raw_t = median(raw_trip);
        std::printf("messages/s %u B, OrvNetwork / batched TCP: %.2fx (%.0f / %.0f)\n", size, orv_r / raw_r, orv_r,
                    raw_r);
        std::printf("round trip %u B, OrvNetwork / send-recv echo: %.2fx (%.1f us / %.1f us)\n", size, orv_t / raw_t,
                    orv_t * 1e6, raw_t * 1e6);
        std::fflush(stdout);
    }
    return 0;
}
