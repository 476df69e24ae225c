// The bundled demo's server under attack from the test itself on 127.0.0.1,
// while two real Clients join and play: 2,300 connections that never speak,
// 1,000 players that leave at once, one peer flooding chat and one sending
// the largest messages without a pause. The server keeps stepping (its step
// lines go on rising) through every part, the Clients pass their checks, the
// silent connections are closed by the server and it ends normally. Each part
// is a step of its own; a failing one says which.
#include "ChildProcess.h"
#include "DemoNetChecks.h"
#include "NetTestSupport.h"
#include "ProgramFolders.h"

#include "OrvNet/Arguments.h"
#include "OrvNet/ClientConnector.h"

#include <gmock/gmock.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

namespace {

using ::testing::IsSupersetOf;

using E2e::kProduction;

// The checks every Client of the networked demo makes.
const std::vector<std::string>& kNetChecks = E2e::kDemoNetChecks;

constexpr int kSilent = 2300;
constexpr int kLeaving = 1000;

// Descriptors for the test's connections and the server's (a child keeps
// the limit): the usual 1,024 would not hold them.
bool enough_descriptors() {
    constexpr rlim_t kWanted = kSilent + kLeaving + 1024;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= kWanted)
        return true;
    if (limit.rlim_max < kWanted)
        return false;
    limit.rlim_cur = kWanted;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Reads what waits; true once the other side closed.
bool closed_by_peer(int fd) {
    std::uint8_t buffer[512];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
    }
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

class HostileNetwork : public ::testing::Test {
protected:
    void TearDown() override {
        stop_attackers();
        for (int fd : silent)
            ::close(fd);
        for (int fd : leaving)
            ::close(fd);
    }

    E2e::ChildProcess& start(const std::string& name, const std::vector<std::string>& arguments) {
        auto folders = std::make_unique<E2e::ProgramFolders>("orv-hostile-" + name);
        auto child = std::make_unique<E2e::ChildProcess>(kProduction + "/" + (name == "server" ? "Server" : "Client"),
                                                         arguments, folders->environment(), kProduction);
        EXPECT_TRUE(child->started()) << name;
        E2e::ChildProcess& started = *child;
        homes.push_back(std::move(folders));
        children.emplace_back(name, std::move(child));
        return started;
    }
    E2e::ChildProcess& child(const std::string& name) {
        for (auto& [n, c] : children)
            if (n == name)
                return *c;
        throw std::runtime_error("no program " + name);
    }
    void pump() {
        for (auto& [name, c] : children)
            while (c->read_line(std::chrono::milliseconds(2))) {
            }
        tally_server();
    }
    bool until(const std::function<bool()>& condition, std::chrono::seconds limit = E2e::kRunWait) {
        return E2e::pump_until([this] { pump(); }, condition, limit);
    }
    // The server's lines are many (its trace of every message): counted as they come.
    void tally_server() {
        const auto& lines = child("server").lines;
        for (; server_seen < lines.size(); ++server_seen) {
            const std::string& text = lines[server_seen].text;
            if (text.rfind("demo: server step ", 0) == 0)
                last_step = std::max(last_step, std::atol(text.c_str() + 18));
            else if (text.rfind("demo: new client ", 0) == 0)
                ++joined;
            else if (text.rfind("client disconnected ", 0) == 0)
                ++left;
        }
    }
    std::string find(const std::string& name, const std::string& pattern) {
        return E2e::first_match(child(name), pattern);
    }
    bool has_line(const std::string& name, const std::string& text) { return E2e::has_line(child(name), text); }
    // The server reports two more step lines (it prints one every 60 steps).
    bool steps_go_on() {
        const long from = last_step;
        return until([&] { return last_step >= from + 120; });
    }
    // The players were not closed for what the others did: still running,
    // and the server has not seen them go.
    void players_still_here() {
        for (const char* name : {"client1", "client2"}) {
            EXPECT_FALSE(child(name).output_ended()) << name << " ended before the attacks did\n" << transcripts();
            const std::string id = find(name, "demo: connected as ([0-9]+)");
            EXPECT_FALSE(has_line("server", "client disconnected " + id))
                << name << ": " << server_lines_with("connection " + id + " from") << "\n"
                << transcripts();
        }
    }
    // The server's lines that hold the text, one a line.
    std::string server_lines_with(const std::string& text) {
        std::string out;
        for (const E2e::Line& line : child("server").lines)
            if (line.text.find(text) != std::string::npos)
                out += line.text.substr(0, 300) + "\n";
        return out;
    }
    std::vector<std::string> checks(const std::string& name) { return E2e::demo_checks(child(name).lines); }
    std::string transcripts() {
        std::string text;
        for (auto& [name, c] : children) {
            text += "== " + name + "\n";
            const std::string t = c->transcript();
            text += t.size() > 40000 ? "...\n" + t.substr(t.size() - 40000) : t;
        }
        return text;
    }
    void stop_attackers() {
        stop = true;
        for (std::thread& t : attackers)
            if (t.joinable())
                t.join();
        attackers.clear();
    }

    std::vector<std::unique_ptr<E2e::ProgramFolders>> homes;
    std::vector<std::pair<std::string, std::unique_ptr<E2e::ChildProcess>>> children;
    std::vector<int> silent;
    std::vector<int> leaving;
    std::vector<std::thread> attackers;
    std::size_t server_seen = 0;
    long last_step = -1;
    std::size_t joined = 0;
    std::size_t left = 0;
    std::atomic<bool> stop{false};
    std::atomic<long> flood_sent{0};
    std::atomic<long> fast_sent{0};
    std::atomic<bool> flood_open{true};
    std::atomic<bool> fast_running{true};
};

// The bytes a client connector puts on the wire for one "chat:say", caught
// by an override transport.
NetTest::Bytes chat_say_frame(const std::string& text) {
    struct Catch final : OrvNet::ChannelOverride {
        void send(const std::uint8_t* bytes, std::uint32_t length) override {
            caught->insert(caught->end(), bytes, bytes + length);
        }
        std::uint32_t get_id() override { return 1; }
        const char* get_address() override { return "catch"; }
        bool is_connected() override { return true; }
        bool is_open() override { return true; }
        bool connect(const char*, int) override { return false; }
        void close() override {}
        NetTest::Bytes* caught = nullptr;
    };
    struct Callbacks final : OrvNet::ClientCallbacks {
        void on_connected(std::uint32_t) override {}
        void on_disconnected(std::uint32_t) override {}
        void on_error(std::uint32_t, const char*) override {}
        void on_message(OrvNet::Bytes*) override {}
        OrvNet::ChannelOverride* get_override(OrvNet::ChannelOverride::InjectCallbacks*, std::uintptr_t) override {
            auto* made = new Catch;
            made->caught = &caught;
            return made;
        }
        NetTest::Bytes caught;
    } callbacks;
    OrvNet::ClientConnector* client = NewClient(&callbacks);
    client->connect_override(1);
    OrvNet::ArgumentList arguments = OrvNet::make_arguments(text);
    client->call("chat:say", &arguments);
    NetTest::Bytes frame = callbacks.caught;
    DeleteClient(client);
    return frame;
}

// Writes all of the bytes unless told to stop or the connection ends.
bool write_all(int fd, const NetTest::Bytes& bytes, const std::atomic<bool>& stop) {
    std::size_t done = 0;
    while (done < bytes.size() && !stop) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return false;
    }
    return done == bytes.size();
}

// A raw connection that answered the welcome and gives up on a write that
// waits long, so that it notices being told to stop.
int attacker(int port) {
    const int fd = NetTest::raw_join(port);
    if (fd >= 0) {
        timeval timeout{0, 200000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }
    return fd;
}

// One peer floods chat: 200,000 small lines, then 2,000 of 100 kB, as fast as
// the server reads them; then it stays until told to stop (or closed). The
// demo's Clients count such lines instead of printing them.
void flood_chat(int port, const std::atomic<bool>& stop, std::atomic<long>& sent, std::atomic<bool>& open) {
    const int fd = attacker(port);
    bool writing = fd >= 0;
    NetTest::Bytes batch;
    for (long i = 0; writing && i < 200000 && !stop; ++i) {
        const NetTest::Bytes frame = chat_say_frame("hello from load flood " + std::to_string(i));
        batch.insert(batch.end(), frame.begin(), frame.end());
        if (i % 1000 == 999) {
            writing = write_all(fd, batch, stop);
            batch.clear();
            sent = i + 1;
        }
    }
    const NetTest::Bytes large = chat_say_frame("hello from load flood " + std::string(100000, 'x'));
    for (long i = 0; writing && i < 2000 && !stop; ++i) {
        writing = write_all(fd, large, stop);
        sent = 200000 + i + 1;
    }
    while (writing && !stop && !closed_by_peer(fd))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    open = false;
    if (fd >= 0)
        ::close(fd);
}

// One peer writes the largest messages the server takes, back to back,
// until told to stop or closed.
void send_fast(int port, const std::atomic<bool>& stop, std::atomic<long>& sent, std::atomic<bool>& running) {
    const int fd = attacker(port);
    const NetTest::Bytes frame = NetTest::concatenate(
        {NetTest::header(OrvNet::kMessageData, 0, OrvNet::kMaxBodySize), NetTest::Bytes(OrvNet::kMaxBodySize, 0x5A)});
    while (fd >= 0 && !stop && write_all(fd, frame, stop))
        ++sent;
    running = false;
    if (fd >= 0)
        ::close(fd);
}

TEST_F(HostileNetwork, TheDemoServerKeepsSteppingAndItsPlayersPlayThroughEveryAttack) {
    ASSERT_TRUE(enough_descriptors()) << "the descriptor limit holds fewer than the test's connections";
    // Players enough for the 1,000 that leave at once.
    start("server", {"-bind", "127.0.0.1", "-port", "0", "-demo_host", "-max_players", "5000"});
    ASSERT_TRUE(until([&] { return !find("server", "server: host on port ([0-9]+)").empty(); })) << transcripts();
    const int port = std::stoi(find("server", "server: host on port ([0-9]+)"));
    ASSERT_TRUE(until([&] { return has_line("server", "demo: server ready"); })) << transcripts();
    ASSERT_TRUE(steps_go_on()) << transcripts();

    {
        SCOPED_TRACE("2,300 connections that never speak");
        for (int i = 0; i < kSilent; ++i) {
            const int fd = NetTest::raw_connect(port);
            ASSERT_GE(fd, 0) << i;
            silent.push_back(fd);
        }
        ASSERT_TRUE(steps_go_on()) << transcripts();
        EXPECT_EQ(joined, 0u) << transcripts();
    }

    {
        SCOPED_TRACE("two players join");
        const std::string address = "-demo_net=127.0.0.1:" + std::to_string(port);
        // They play until the server's step count is well past the attacks
        // (counted in the server's steps, which a loaded machine slows too).
        const std::string until_step = "-demo_steps=" + std::to_string(last_step + 6000);
        for (const char* name : {"client1", "client2"})
            start(name, {address, std::string("-demo_name=") + name, until_step});
        ASSERT_TRUE(until([&] {
            return !find("client1", "demo: connected as ([0-9]+)").empty() &&
                   !find("client2", "demo: connected as ([0-9]+)").empty();
        })) << transcripts();
        ASSERT_TRUE(steps_go_on()) << transcripts();
    }

    {
        SCOPED_TRACE("1,000 players leave at once");
        const std::size_t joined_before = joined;
        for (int i = 0; i < kLeaving; ++i) {
            const int fd = NetTest::raw_join(port);
            ASSERT_GE(fd, 0) << i;
            leaving.push_back(fd);
        }
        ASSERT_TRUE(until([&] { return joined >= joined_before + kLeaving; })) << transcripts();
        const std::size_t left_before = left;
        for (int fd : leaving)
            ::close(fd);
        leaving.clear();
        ASSERT_TRUE(until([&] { return left >= left_before + kLeaving; })) << transcripts();
        ASSERT_TRUE(steps_go_on()) << transcripts();
        players_still_here();
    }

    {
        SCOPED_TRACE("one peer floods chat and one sends the largest messages without a pause");
        attackers.emplace_back(flood_chat, port, std::cref(stop), std::ref(flood_sent), std::ref(flood_open));
        attackers.emplace_back(send_fast, port, std::cref(stop), std::ref(fast_sent), std::ref(fast_running));
        ASSERT_TRUE(until([&] { return (flood_sent > 1000 || !flood_open) && fast_sent > 10; })) << transcripts();
        // The steps go on while both attack: neither stops on its own.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(steps_go_on()) << transcripts();
        players_still_here();
        std::printf("attack: %ld chat calls by the flooder (%s), %ld messages of %u bytes by the fast sender (%s)\n",
                    flood_sent.load(), flood_open ? "connected" : "closed", fast_sent.load(), OrvNet::kMaxBodySize,
                    fast_running ? "sending" : "closed");
        stop_attackers();
        ASSERT_TRUE(steps_go_on()) << transcripts();
    }

    {
        SCOPED_TRACE("the players finish their checks, the silent connections were closed");
        for (const char* name : {"client1", "client2"}) {
            E2e::ChildProcess& c = child(name);
            ASSERT_TRUE(until([&] { return c.output_ended(); })) << name << "\n" << transcripts();
            EXPECT_EQ(c.wait(E2e::kStopWait), 0) << name << "\n" << transcripts();
            const std::vector<std::string> got = checks(name);
            EXPECT_THAT(got, IsSupersetOf(kNetChecks)) << name << "\n" << transcripts();
            EXPECT_TRUE(has_line(name, std::to_string(got.size()) + " passed, 0 failed")) << name << "\n"
                                                                                          << transcripts();
        }
        for (int fd : silent)
            EXPECT_TRUE(until([&] { return closed_by_peer(fd); }, E2e::kStopWait)) << fd;
        ASSERT_TRUE(steps_go_on()) << transcripts();
        child("server").signal(SIGTERM);
        ASSERT_TRUE(until([&] { return child("server").output_ended(); })) << transcripts();
        EXPECT_EQ(child("server").wait(E2e::kStopWait), 0) << transcripts();
    }
}

}  // namespace
