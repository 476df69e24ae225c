// Recording callbacks, a scriptable override transport, raw loopback sockets
// and a bounded poll loop for the network tests.
#pragma once

#include "WireStreams.h"

#include "OrvNet/Arguments.h"
#include "OrvNet/ClientConnector.h"
#include "OrvNet/ServerConnector.h"
#include "Patience.h"
#include "ReportCapture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace NetTest {

// Polls until `done` holds; false after a generous bound (a hung test fails
// instead of blocking the suite).
inline bool pump(const std::function<void()>& poll_all, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + OrvTestSupport::patience(std::chrono::seconds(60));
    while (std::chrono::steady_clock::now() < end) {
        poll_all();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    return false;
}

// A few more rounds, for checking that nothing else arrives.
inline void settle(const std::function<void()>& poll_all) {
    for (int i = 0; i < 40; ++i) {
        poll_all();
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
}

class TestOverride final : public OrvNet::ChannelOverride {
public:
    explicit TestOverride(bool answers_connect = false, bool* destroyed_ = nullptr)
        : connect_answer(answers_connect), destroyed(destroyed_) {}
    ~TestOverride() override {
        if (destroyed)
            *destroyed = true;
    }
    void send(const std::uint8_t* bytes, std::uint32_t length) override { chunks.emplace_back(bytes, bytes + length); }
    std::uint32_t get_id() override { return 77; }
    const char* get_address() override { return "override"; }
    bool is_connected() override { return open; }
    bool is_open() override { return open; }
    bool connect(const char*, int) override { return connect_answer; }
    void close() override { open = false; }

    bool connect_answer;
    bool* destroyed;
    bool open = true;
    std::vector<Bytes> chunks;
};

class RecordingClient : public OrvNet::ClientCallbacks {
public:
    void on_connected(std::uint32_t id) override { events.push_back("connected " + std::to_string(id)); }
    void on_disconnected(std::uint32_t reason) override {
        events.push_back(reason ? "disconnected " + std::to_string(reason) : "disconnected");
    }
    void on_error(std::uint32_t code, const char* text) override {
        events.push_back("error " + std::to_string(code));
        error_text = text;
    }
    void on_message(OrvNet::Bytes* body) override {
        events.push_back("message " + std::to_string(body->size) + " " + describe_body(body->data, body->size));
        bodies.emplace_back(body->data, body->data + body->size);
    }
    OrvNet::ChannelOverride* get_override(OrvNet::ChannelOverride::InjectCallbacks* channel,
                                          std::uintptr_t handle) override {
        last_channel = channel;
        if (handle == 0 && !override_for_tcp)
            return nullptr;
        TestOverride* made = handle == 0 ? override_for_tcp : new TestOverride(false);
        override_for_tcp = nullptr;
        last_override = made;
        return made;
    }

    std::vector<std::string> events;
    std::vector<Bytes> bodies;
    std::string error_text;
    OrvNet::ChannelOverride::InjectCallbacks* last_channel = nullptr;
    TestOverride* last_override = nullptr;
    TestOverride* override_for_tcp = nullptr;  // handed out once for handle 0
};

class RecordingServer : public OrvNet::ServerCallbacks {
public:
    void on_client_connected(std::uint32_t id) override { events.push_back("connected " + std::to_string(id)); }
    void on_client_disconnected(std::uint32_t id) override { events.push_back("disconnected " + std::to_string(id)); }
    void on_message(std::uint32_t id, OrvNet::Bytes* body) override {
        events.push_back("message " + std::to_string(id) + " " + describe_body(body->data, body->size));
        if (handler)
            handler(id, *body);
    }
    void on_owner_identified(std::uint32_t id) override { events.push_back("owner " + std::to_string(id)); }
    OrvNet::ChannelOverride* get_override(OrvNet::ChannelOverride::InjectCallbacks* channel, std::uintptr_t) override {
        last_channel = channel;
        override_gone = false;
        last_override = new TestOverride(false, &override_gone);
        return last_override;
    }

    std::vector<std::string> events;
    std::function<void(std::uint32_t, const OrvNet::Bytes&)> handler;
    bool override_gone = false;  // the last override's channel is gone with it
    OrvNet::ChannelOverride::InjectCallbacks* last_channel = nullptr;
    TestOverride* last_override = nullptr;
};

// Records typed calls as "<name> <unsigned> <text>".
struct TypedRecorder {
    std::vector<std::string>* events;
    std::string name;
    void on_call(unsigned value, const std::string& text) {
        events->push_back(name + " " + std::to_string(value) + " " + text);
    }
};

// A listening IPv4 socket on 127.0.0.1 with a kernel-chosen port.
struct RawListener {
    int fd = -1;
    int port = 0;
    RawListener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 16);
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~RawListener() {
        if (fd >= 0)
            ::close(fd);
    }
    int accept_one() { return ::accept(fd, nullptr, nullptr); }
};

inline int raw_connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<unsigned short>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline void raw_write(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// What a client says to the welcome; the server hears of a connection at its
// first message.
inline Bytes welcome_answer(std::uint32_t id = 0) {
    return concatenate({header(OrvNet::kMessageWelcome, 0, 8), words(id, 0)});
}

// A raw connection that has answered the welcome (before it arrived: the
// server takes any first message).
inline int raw_join(int port) {
    const int fd = raw_connect(port);
    if (fd >= 0)
        raw_write(fd, welcome_answer());
    return fd;
}

// Everything that arrives within a short quiet period.
inline Bytes raw_read_available(int fd, int quiet_ms = 100) {
    Bytes out;
    std::uint8_t buffer[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, quiet_ms) <= 0)
            break;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

// Hosts on 127.0.0.1 with a kernel-chosen port and reads the port from the
// connector's line; 0 when hosting failed.
inline int host_port(OrvNet::ServerConnector* server) {
    bool hosted = false;
    const std::string out = OrvTestSupport::reports_of([&] { hosted = server->host_on("127.0.0.1", 0); });
    const std::string prefix = "server: host on port ";
    std::size_t at = out.find(prefix);
    if (!hosted || at == std::string::npos)
        return 0;
    return std::stoi(out.substr(at + prefix.size()));
}

// A port nothing listens on (bound, then released).
inline int free_port() {
    RawListener l;
    int port = l.port;
    return port;
}

}  // namespace NetTest
