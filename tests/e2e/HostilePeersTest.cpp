// The real Server against many connections of the test's own on 127.0.0.1:
// one that floods chat (many small lines and some of 100 kB) is throttled
// and closed while two players stay and talk; 220 that leave together give
// the players one full peer list per step, not one per leave; objects that
// players ask for and the game makes a step later, past what its scene
// holds, are refused while the server goes on; six connections that stop
// reading are cut while the server goes on stepping and answering.
#include "ChildProcess.h"
#include "NetTestSupport.h"
#include "ProgramFolders.h"
#include "TestInstall.h"

#include "OrvNet/Arguments.h"
#include "OrvNet/ClientConnector.h"
#include "OrvNet/Message.h"

#include <gmock/gmock.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using E2e::kProduction;
const std::regex kHostLine("server: host on port ([0-9]+)");

// A player: a transport client of the test that records the chat it hears
// and the peer lists (raw messages whose first word is 2) it gets.
class Player : public OrvNet::ClientCallbacks {
public:
    Player() : connector(NewClient(this)) {
        connector->register_function(
            "chat:message",
            new OrvNet::FunctionMemberTyped2<Player, unsigned, const std::string&>(this, &Player::on_chat));
    }
    ~Player() { DeleteClient(connector); }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    void on_connected(std::uint32_t id_) override { id = id_; }
    void on_disconnected(std::uint32_t) override { disconnected = true; }
    void on_error(std::uint32_t, const char*) override { disconnected = true; }
    void on_message(OrvNet::Bytes* body) override {
        std::uint32_t first = 0;
        if (body && body->data && body->size >= 4)
            std::memcpy(&first, body->data, 4);
        if (first == 2)
            ++peer_lists;
    }
    OrvNet::ChannelOverride* get_override(OrvNet::ChannelOverride::InjectCallbacks*, std::uintptr_t) override {
        return nullptr;
    }
    void on_chat(unsigned, const std::string& text) { heard.push_back(text); }
    void say(const std::string& text) {
        OrvNet::ArgumentList arguments = OrvNet::make_arguments(text);
        connector->call("chat:say", &arguments);
    }
    // A command for the game's script, with no value.
    void command(const std::string& name) {
        const unsigned none = 0;
        OrvNet::ArgumentList arguments =
            OrvNet::make_arguments(name, OrvNet::Argument{OrvNet::kArgumentUnsigned, &none});
        connector->call("cmd", &arguments);
    }

    OrvNet::ClientConnector* connector;
    std::uint32_t id = 0;
    bool disconnected = false;
    int peer_lists = 0;
    std::vector<std::string> heard;
};

// One "chat:say" frame with the text.
NetTest::Bytes chat_frame(const std::string& text) {
    NetTest::Bytes block = {4, 0, 0, 0};
    block.insert(block.end(), text.begin(), text.end());
    block.push_back(0);
    const NetTest::Bytes head =
        NetTest::header(OrvNet::kMessageData, NetTest::hash_name("chat:say"), static_cast<std::uint32_t>(block.size()));
    NetTest::Bytes frame(head.size() + block.size());
    std::memcpy(frame.data(), head.data(), head.size());
    std::memcpy(frame.data() + head.size(), block.data(), block.size());
    return frame;
}

class HostilePeersProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folders.root.empty());
        install = E2e::make_install(folders.root);
        // One line for every step in which the server's peer count changed;
        // the crates players ask for ("make") are made at the next step, in
        // a scene that holds ten; between "news" and "quiet" the game sends
        // everybody 60 kB of news a step.
        std::ofstream(install / "game" / "main.lua") << R"lua(
Level = {}
Crate = {}
function Crate.on_created(self) Instance.add_component(self, 'transform', {}) end
local last = -1
local level
local wanted = 0
local news
function main(args)
    level = scene_create('Level', {})
    scene_jump(level)
    server.set_event_handler(function(name)
        if name == 'make' then wanted = wanted + 1 end
        if name == 'news' then news = string.rep('n', 60000) end
        if name == 'quiet' then news = nil end
    end)
end
function on_engine_step()
    local count = #network.get_peers()
    if count ~= last then
        print('game: peers ' .. count)
        last = count
    end
    while wanted > 0 do
        wanted = wanted - 1
        print('game: crate ' .. (Scene.instance_create(level, 'Crate', {}) and 'made' or 'refused'))
    end
    if news then server.broadcast('news', news) end
end
)lua";
        server = std::make_unique<E2e::ChildProcess>(
            kProduction + "/Server",
            std::vector<std::string>{"-bind", "127.0.0.1", "-port", "0", "-max_players", "400"}, folders.environment(),
            install.string());
        ASSERT_TRUE(server->started());
        const std::string port_text = server->wait_for_match(kHostLine, E2e::kRunWait);
        ASSERT_FALSE(port_text.empty()) << server->transcript();
        port = std::stoi(port_text);
    }
    void TearDown() override {
        if (!server)
            return;
        server->signal(SIGTERM);
        EXPECT_EQ(server->wait(E2e::kStopWait), 0) << server->transcript();
    }

    // Polls the players and reads the server's lines until the condition
    // holds; false after a generous bound.
    bool until(const std::vector<Player*>& players, const std::function<bool()>& condition) {
        const auto end = E2e::Clock::now() + E2e::kRunWait;
        while (E2e::Clock::now() < end) {
            for (Player* player : players)
                player->connector->poll();
            // A wait shorter than the reader's millisecond reads nothing.
            while (server->read_line(std::chrono::milliseconds(3))) {
            }
            if (condition())
                return true;
        }
        return condition();
    }
    bool server_said(const std::string& text, std::size_t from = 0) const { return said(text, from) > 0; }
    std::size_t said(const std::string& text, std::size_t from = 0) const {
        std::size_t count = 0;
        for (std::size_t i = from; i < server->lines.size(); ++i)
            count += server->lines[i].text == text ? 1 : 0;
        return count;
    }
    bool connect(const std::vector<Player*>& players) {
        for (Player* player : players)
            player->connector->connect("127.0.0.1", port);
        return until(players, [&] {
            for (Player* player : players)
                if (player->id == 0)
                    return false;
            return true;
        });
    }

    E2e::ProgramFolders folders{"orv-hostile"};
    std::filesystem::path install;
    std::unique_ptr<E2e::ChildProcess> server;
    int port = 0;
};

TEST_F(HostilePeersProgram, AChatFlooderIsThrottledAndClosedWhileThePlayersStay) {
    Player first;
    Player second;
    ASSERT_TRUE(connect({&first, &second})) << server->transcript();

    const int flooder = NetTest::raw_connect(port);
    ASSERT_GE(flooder, 0);
    timeval limit{0, 200000};
    ::setsockopt(flooder, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    // 200,000 small lines, every hundredth followed by one of 100 kB, until the server closes it.
    std::thread flood([&] {
        const NetTest::Bytes large = chat_frame(std::string(100 * 1000, 'f'));
        for (int i = 0; i < 200000 && !stop; ++i) {
            NetTest::Bytes frame = chat_frame("flood " + std::to_string(i));
            if (i % 100 == 0)
                frame.insert(frame.end(), large.begin(), large.end());
            std::size_t done = 0;
            while (done < frame.size() && !stop) {
                const ssize_t n = ::send(flooder, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
                if (n > 0)
                    done += static_cast<std::size_t>(n);
                else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    return;
            }
            sent = i + 1;
        }
    });
    // What the server sends the flooder is read and dropped; its end is the close.
    bool closed = false;
    const bool done = until({&first, &second}, [&] {
        std::uint8_t buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(flooder, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                closed = true;
            if (n <= 0)
                break;
        }
        return closed;
    });
    stop = true;
    flood.join();
    ::close(flooder);
    ASSERT_TRUE(done) << server->transcript();
    // The server's line can follow the close by a pass of its loop.
    EXPECT_TRUE(until({&first, &second}, [&] {
        return std::any_of(server->lines.begin(), server->lines.end(), [](const E2e::Line& line) {
            return std::regex_match(line.text,
                                    std::regex("server: client [0-9]+ kept sending more than it may: closing it"));
        });
    })) << server->transcript();

    // The players heard far less than was sent, and go on talking.
    EXPECT_LT(static_cast<int>(second.heard.size()), sent.load());
    first.say("after the flood");
    ASSERT_TRUE(until({&first, &second}, [&] {
        return !second.heard.empty() && second.heard.back() == "after the flood";
    })) << server->transcript();
    EXPECT_FALSE(first.disconnected);
    EXPECT_FALSE(second.disconnected);
}

TEST_F(HostilePeersProgram, TwoHundredAndTwentyLeavingTogetherGiveOnePeerListPerStep) {
    constexpr int kLeaving = 220;
    Player first;
    Player second;
    std::vector<std::unique_ptr<Player>> leaving;
    std::vector<Player*> everybody = {&first, &second};
    for (int i = 0; i < kLeaving; ++i) {
        leaving.push_back(std::make_unique<Player>());
        everybody.push_back(leaving.back().get());
    }
    ASSERT_TRUE(connect(everybody)) << server->transcript();
    const std::string all_in = "game: peers " + std::to_string(kLeaving + 2);
    ASSERT_TRUE(until(everybody, [&] { return server_said(all_in); })) << server->transcript();
    // Every join's peer entry has reached both (each got its own full list
    // and one entry for every later join).
    ASSERT_TRUE(until(everybody, [&] { return first.peer_lists + second.peer_lists >= 2 * kLeaving + 3; }))
        << server->transcript();
    const std::size_t leave_line = server->lines.size();
    first.peer_lists = 0;
    second.peer_lists = 0;

    leaving.clear();
    ASSERT_TRUE(until({&first, &second}, [&] { return server_said("game: peers 2", leave_line); }))
        << server->transcript();
    // The list of the last step with a leave is on its way.
    ASSERT_TRUE(until({&first, &second}, [&] { return first.peer_lists > 0 && second.peer_lists > 0; }));
    int steps_with_leaves = 0;
    for (std::size_t i = leave_line; i < server->lines.size(); ++i)
        steps_with_leaves += server->lines[i].text.rfind("game: peers ", 0) == 0 ? 1 : 0;
    for (Player* player : {&first, &second}) {
        EXPECT_LE(player->peer_lists, steps_with_leaves) << server->transcript();
        EXPECT_FALSE(player->disconnected);
    }
    first.say("still here");
    ASSERT_TRUE(until({&first, &second}, [&] { return !second.heard.empty() && second.heard.back() == "still here"; }))
        << server->transcript();
}

// Each "make" asks for a crate that the game makes at the next step, not
// inside the call: the scene holds ten, so the last five are refused with a
// line each and the creating call answers nil, and the server plays on.
TEST_F(HostilePeersProgram, CratesPastWhatTheSceneHoldsAreRefusedAStepLaterAndTheServerGoesOn) {
    Player first;
    Player second;
    ASSERT_TRUE(connect({&first, &second})) << server->transcript();
    constexpr int kAsked = 15;
    for (int i = 0; i < kAsked; ++i)
        first.command("make");
    ASSERT_TRUE(until({&first, &second}, [&] {
        return said("game: crate made") + said("game: crate refused") == std::size_t{kAsked};
    })) << server->transcript();
    EXPECT_EQ(said("game: crate made"), 10u);
    EXPECT_EQ(said("game: crate refused"), 5u);
    EXPECT_EQ(said("Crate not made: subsystem pool ran out of memory OrvEngine::TransformObjectComponent (10)"), 5u)
        << server->transcript();
    first.say("still here");
    ASSERT_TRUE(until({&first, &second}, [&] { return !second.heard.empty() && second.heard.back() == "still here"; }))
        << server->transcript();
    EXPECT_FALSE(first.disconnected);
    EXPECT_FALSE(second.disconnected);
}

// Six joined connections never read while the game sends everybody news:
// each is cut when what waits for it reaches the bound, and the server goes
// on stepping (its peer count is printed the step it changes) and relays the
// players' chat.
TEST_F(HostilePeersProgram, SixConnectionsThatStopReadingAreCutAndTheServerGoesOn) {
    constexpr int kSlow = 6;
    Player first;
    Player second;
    ASSERT_TRUE(connect({&first, &second})) << server->transcript();
    std::vector<int> slow;
    for (int i = 0; i < kSlow; ++i) {
        const int fd = NetTest::raw_join(port);
        ASSERT_GE(fd, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        slow.push_back(fd);
    }
    ASSERT_TRUE(until({&first, &second}, [&] { return server_said("game: peers 8"); })) << server->transcript();
    const std::regex cut("connection [0-9]+ from 127\\.0\\.0\\.1 ended: the other side stopped reading .*");
    auto cuts = [&] {
        return std::count_if(server->lines.begin(), server->lines.end(),
                             [&](const E2e::Line& line) { return std::regex_match(line.text, cut); });
    };
    first.command("news");
    ASSERT_TRUE(until({&first, &second}, [&] { return cuts() == kSlow; })) << server->transcript();
    first.command("quiet");
    ASSERT_TRUE(until({&first, &second}, [&] { return server_said("game: peers 2"); })) << server->transcript();
    // An honest line after the cut is answered.
    first.say("honest ping");
    ASSERT_TRUE(until({&first, &second}, [&] { return !second.heard.empty() && second.heard.back() == "honest ping"; }))
        << server->transcript();
    EXPECT_FALSE(first.disconnected);
    EXPECT_FALSE(second.disconnected);
    for (int fd : slow)
        ::close(fd);
}

}  // namespace
