// The real Server on the network: it listens where its command line says,
// welcomes a raw TCP client (with or without a scene), ends with code 1 when
// its port is taken, takes its owner key from its environment; and the real
// Client starts it as its local server, owns it and takes it down when it
// leaves or is killed.
#include "ChildProcess.h"
#include "LocalServerFolder.h"
#include "NetTestSupport.h"
#include "Processes.h"
#include "ProgramFolders.h"
#include "TestInstall.h"

#include "OrvNet/Arguments.h"
#include "OrvNet/ClientConnector.h"
#include "OrvNet/Message.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using ::testing::Contains;

using E2e::kProduction;

const std::regex kHostLine("server: host on port ([0-9]+)");

// Reads exactly n bytes (or what came before the wait ran out).
NetTest::Bytes read_exactly(int fd, std::size_t n, std::chrono::milliseconds limit) {
    NetTest::Bytes out;
    const auto end = E2e::Clock::now() + limit;
    while (out.size() < n && E2e::Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        std::uint8_t buffer[256];
        const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, n - out.size()), 0);
        if (got <= 0)
            break;
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

NetTest::Bytes welcome(std::uint32_t id) {
    NetTest::Bytes bytes = NetTest::header(OrvNet::kMessageWelcome, 0, 8);
    const NetTest::Bytes body = NetTest::words(id, 0);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// A transport client of the test, polled by the test.
struct TestClient {
    TestClient() : connector(NewClient(&callbacks)) {}
    ~TestClient() { DeleteClient(connector); }
    bool has(const std::string& event) const {
        return std::find(callbacks.events.begin(), callbacks.events.end(), event) != callbacks.events.end();
    }
    // Polls (with the other clients) until the event arrives; false after a generous bound.
    bool wait_for(const std::string& event, const std::vector<TestClient*>& others = {}) {
        const auto end = E2e::Clock::now() + E2e::kRunWait;
        while (E2e::Clock::now() < end) {
            connector->poll();
            for (TestClient* other : others)
                other->connector->poll();
            if (has(event))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Polls for a while, for checking that nothing happens.
    void settle(const std::vector<TestClient*>& others, std::chrono::milliseconds time) {
        const auto end = E2e::Clock::now() + time;
        while (E2e::Clock::now() < end) {
            connector->poll();
            for (TestClient* other : others)
                other->connector->poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void kick(unsigned id) {
        const std::string reason = "bye";
        OrvNet::ArgumentList arguments = OrvNet::make_arguments(&id, reason);
        connector->call("kick", &arguments);
    }

    NetTest::RecordingClient callbacks;
    OrvNet::ClientConnector* connector;
};

// A game folder whose one package opens a scene in both programs.
class ServerProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.empty());
        install = E2e::make_install(root);
        write_main("Level = {}\nfunction main(args) scene_jump(scene_create('Level', {})) end\n");
    }
    void write_main(const std::string& text) const { std::ofstream(install / "game" / "main.lua") << text; }
    std::unique_ptr<E2e::ChildProcess> start_server(const std::vector<std::string>& arguments,
                                                    const std::vector<std::string>& extra_environment = {}) const {
        std::vector<std::string> environment = folders.environment();
        environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
        auto child =
            std::make_unique<E2e::ChildProcess>(kProduction + "/Server", arguments, environment, install.string());
        EXPECT_TRUE(child->started());
        return child;
    }
    static void stop(E2e::ChildProcess& server) {
        server.signal(SIGTERM);
        EXPECT_EQ(server.wait(E2e::kStopWait), 0) << server.transcript();
    }

    E2e::ProgramFolders folders{"orv-serverprog"};
    const std::filesystem::path& root = folders.root;
    std::filesystem::path install;
};

TEST_F(ServerProgram, ListensOnItsAddressWelcomesAClientAndASecondServerOnThePortEndsWithCode1) {
    auto server = start_server({"-bind", "127.0.0.1", "-port", "0"});
    const std::string port_text = server->wait_for_match(kHostLine, E2e::kRunWait);
    ASSERT_FALSE(port_text.empty()) << server->transcript();
    const int port = std::stoi(port_text);
    EXPECT_GT(port, 0);

    const int raw = NetTest::raw_connect(port);
    ASSERT_GE(raw, 0);
    EXPECT_EQ(read_exactly(raw, 24, E2e::kRunWait), welcome(1)) << server->transcript();

    auto second = start_server({"-bind", "127.0.0.1", "-port", port_text});
    const int code = second->wait(E2e::kRunWait);
    EXPECT_EQ(code, 1) << second->transcript();
    EXPECT_THAT(E2e::texts(*second),
                Contains("server: cannot listen on port " + port_text + ": Address already in use"))
        << second->transcript();

    // The first one runs on and welcomes the next client.
    const int next = NetTest::raw_connect(port);
    ASSERT_GE(next, 0);
    EXPECT_EQ(read_exactly(next, 24, E2e::kRunWait), welcome(2)) << server->transcript();
    ::close(raw);
    ::close(next);
    stop(*server);
}

TEST_F(ServerProgram, TheClientThatSendsTheKeyFromTheEnvironmentOwnsTheServerAndMayKick) {
    const std::string key = "KEYFROMTHEENV";
    auto server = start_server({"-bind", "127.0.0.1", "-port", "0"}, {"ORVUM_OWNER_KEY=" + key});
    const std::string port_text = server->wait_for_match(kHostLine, E2e::kRunWait);
    ASSERT_FALSE(port_text.empty()) << server->transcript();
    const int port = std::stoi(port_text);

    TestClient owner, other;
    ASSERT_TRUE(owner.connector->connect("127.0.0.1", port));
    ASSERT_TRUE(owner.wait_for("connected 1")) << server->transcript();
    ASSERT_TRUE(other.connector->connect("127.0.0.1", port));
    ASSERT_TRUE(other.wait_for("connected 2", {&owner})) << server->transcript();

    // Without the key nobody may kick.
    other.kick(1);
    owner.kick(2);
    owner.settle({&other}, std::chrono::milliseconds(500));
    EXPECT_FALSE(owner.has("disconnected"));
    EXPECT_FALSE(other.has("disconnected"));

    owner.connector->send_key(key.c_str());
    owner.kick(2);
    EXPECT_TRUE(other.wait_for("disconnected", {&owner})) << server->transcript();
    EXPECT_FALSE(owner.has("disconnected"));
    stop(*server);
}

// A game whose scripts open no scene: the server's step polls its transport
// all the same, so a client is welcomed and the script hears of it.
TEST_F(ServerProgram, WithoutASceneItStillWelcomesAClientAndTellsTheScript) {
    write_main(
        "function main(args)\n"
        "    server.set_event_handler(function(name, id) print('event ' .. name .. ' ' .. tostring(id)) end)\n"
        "end\n");
    auto server = start_server({"-bind", "127.0.0.1", "-port", "0"});
    const std::string port_text = server->wait_for_match(kHostLine, E2e::kRunWait);
    ASSERT_FALSE(port_text.empty()) << server->transcript();

    TestClient client;
    ASSERT_TRUE(client.connector->connect("127.0.0.1", std::stoi(port_text)));
    EXPECT_TRUE(client.wait_for("connected 1")) << server->transcript();
    EXPECT_EQ(server->wait_for_match(std::regex("event (new_client 1)"), E2e::kRunWait), "new_client 1")
        << server->transcript();
    stop(*server);
}

// The Client, linked with its libraries into a program folder of the test
// whose "Server" starts the real one on the loopback at a port the test
// chose, starts it with client.start_local_server, connects, kicks the
// test's client as the owner and then leaves (or is killed).
class LocalServer : public ServerProgram, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ServerProgram::SetUp();
        E2e::copy_shaders(install / "game", E2e::Shaders::device);
        port = NetTest::free_port();
        E2e::make_local_server_folder(kProduction, install, port);
    }
    std::unique_ptr<E2e::ChildProcess> start_client() const {
        auto child = std::make_unique<E2e::ChildProcess>((install / "Client").string(),
                                                         std::vector<std::string>{"-test_port", std::to_string(port)},
                                                         folders.environment(), install.string());
        EXPECT_TRUE(child->started());
        return child;
    }
    int port = 0;
};

// Both programs run it: the server opens its scene; the client starts the
// server, connects until it gets in, kicks the first other peer and leaves
// when that peer is gone (unless told to stay).
std::string local_server_main(bool leave) {
    return std::string(R"lua(
Level = {}
local port, own, kicked, connected = 0, 0, false, false
local steps = 0
function main(args)
    scene_jump(scene_create('Level', {}))
    if client == nil then return end
    for i = 1, #args - 1 do
        if args[i] == '-test_port' then port = tonumber(args[i + 1]) end
    end
    client.set_event_callback(function(name, a, b)
        print('game: event ' .. name .. ' ' .. tostring(a) .. ' ' .. tostring(b))
        if name == 'connected' then connected = true; own = a end
        if name == 'peer_list_changed' and connected and a ~= own and not kicked then
            kicked = true
            print('game: kicking ' .. tostring(a))
            client.kick(a, 'bye')
        end
    end)
    -- The engine's own chat lines come as (0, text), a player's as (id, name, text).
    client.set_chat_callback(function(id, name, text)
        text = tostring(text or name)
        print('game: chat ' .. text)
        if kicked and string.find(text, 'player disconnected', 1, true) == 1 then
            print('game: the kicked peer is gone')
            if )lua") +
           (leave ? "true" : "false") + R"lua( then
                client.disconnect()
                quit_to_desktop()
            end
        end
    end)
    client.start_local_server({})
end
function on_engine_step()
    if client == nil or connected then return end
    steps = steps + 1
    if steps % 30 == 0 and not client.is_connecting() and not client.is_connected() then
        client.connect('127.0.0.1', port)
    end
end
)lua";
}

TEST_P(LocalServer, TheClientOwnsItsLocalServerWhichEndsWithTheClient) {
    const bool leave = GetParam();
    write_main(local_server_main(leave));
    auto client = start_client();
    const std::string port_text = std::to_string(port);
    ASSERT_EQ(client->wait_for_match(kHostLine, E2e::kRunWait), port_text) << client->transcript();
    ASSERT_FALSE(client->wait_for_match(std::regex("game: event connected ([0-9]+) nil"), E2e::kRunWait).empty())
        << client->transcript();
    // The test's own client joins; the Client, as the owner, kicks it.
    TestClient joining;
    ASSERT_TRUE(joining.connector->connect("127.0.0.1", port));
    ASSERT_TRUE(joining.wait_for("disconnected")) << client->transcript();
    ASSERT_TRUE(client->wait_for("game: the kicked peer is gone", E2e::kRunWait)) << client->transcript();
    if (leave) {
        EXPECT_EQ(client->wait(E2e::kRunWait), 0) << client->transcript();
    } else {
        client->signal(SIGKILL);
        client->wait(E2e::kStopWait);
    }
    // The wrapper's words end the real server's command line (NUL-separated).
    EXPECT_TRUE(E2e::gone_within(std::string("-port") + '\0' + port_text + '\0', std::chrono::seconds(60)))
        << "the local server outlived its client\n"
        << client->transcript();
}

INSTANTIATE_TEST_SUITE_P(ServerProgram, LocalServer, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("ClientLeaves") : std::string("ClientIsKilled");
                         });

}  // namespace
