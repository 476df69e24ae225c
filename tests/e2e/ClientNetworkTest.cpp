// The real Client on the network: it joins a server that the test hosts on
// 127.0.0.1 (the transport's server connector, polled on a thread of the
// test) and chats with it; it starts the real Server as its local server
// (through a program folder of the test's, LocalServerFolder.h), which gets
// its owner key in its environment only and ends with the client.
#include "ChildProcess.h"
#include "LocalServerFolder.h"
#include "NetTestSupport.h"
#include "Processes.h"
#include "ProgramFolders.h"
#include "TestInstall.h"

#include "OrvNet/Arguments.h"
#include "OrvNet/ServerConnector.h"

#include <gmock/gmock.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using ::testing::Contains;

using E2e::kProduction;

// A game folder with its own main.lua, for both programs.
class ClientNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.empty());
        // The one package is all the client has, so it carries the shaders every device loads.
        install = E2e::make_install(root, {.shaders = E2e::Shaders::device});
    }
    void write_main(const std::string& text) const { std::ofstream(install / "game" / "main.lua") << text; }
    std::unique_ptr<E2e::ChildProcess> start_client(const std::string& program = kProduction + "/Client") const {
        auto child = std::make_unique<E2e::ChildProcess>(program, std::vector<std::string>{}, folders.environment(),
                                                         install.string());
        EXPECT_TRUE(child->started());
        return child;
    }
    // A Client whose local server listens on the loopback at a port of the
    // test's own (see LocalServerFolder.h).
    std::unique_ptr<E2e::ChildProcess> start_local_server_client() {
        local_port = NetTest::free_port();
        E2e::make_local_server_folder(kProduction, install, local_port);
        return start_client((install / "Client").string());
    }
    int local_port = 0;

    E2e::ProgramFolders folders{"orv-clientnet"};
    const std::filesystem::path& root = folders.root;
    std::filesystem::path install;
};

// The test's server: answers every "chat:say" with a "chat:message" from the
// sender's own id, on a thread of its own that alone touches the connector.
class ChatServer {
public:
    ChatServer() : connector(NewServer(&callbacks)) {
        connector->register_function("chat:say", new Said(this));
        port = NetTest::host_port(connector);
        worker = std::thread([this] {
            while (!stop) {
                connector->poll();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~ChatServer() {
        stop = true;
        worker.join();
        DeleteServer(connector);
    }
    std::vector<std::string> heard() {
        std::lock_guard<std::mutex> guard(lock);
        return said;
    }

    int port = 0;

private:
    class Said final : public OrvNet::FunctionInterface {
    public:
        explicit Said(ChatServer* server_) : server(server_) {}
        bool call(OrvNet::Bytes* body) override {
            OrvNet::ArgumentList list;
            list.parse(*body);
            const std::string text = list.entries.empty() ? std::string() : list.entries[0].to_string();
            {
                std::lock_guard<std::mutex> guard(server->lock);
                server->said.push_back(text);
            }
            const unsigned sender = server->connector->current_connection_id();
            const std::string answer = "welcome back";
            OrvNet::ArgumentList reply = OrvNet::make_arguments(&sender, answer);
            server->connector->call_to(sender, "chat:message", &reply);
            return true;
        }

    private:
        ChatServer* server;
    };

    NetTest::RecordingServer callbacks;
    OrvNet::ServerConnector* connector;
    std::thread worker;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<std::string> said;
};

TEST_F(ClientNetwork, TheClientJoinsAServerAndChats) {
    ChatServer server;
    ASSERT_NE(server.port, 0);
    write_main(R"lua(
Level = {}
function main(args)
    scene_jump(scene_create('Level', {}))
    client.set_event_callback(function(name, a, b)
        print('game: event ' .. name .. ' ' .. tostring(a) .. ' ' .. tostring(b))
        if name == 'connected' then client.say('hello server') end
        if name == 'connect_rejected' then quit_to_desktop() end
    end)
    client.set_chat_callback(function(id, name, text)
        print('game: chat ' .. tostring(id) .. ' ' .. tostring(name) .. ' ' .. tostring(text))
        if text == 'welcome back' then
            client.disconnect()
            quit_to_desktop()
        end
    end)
    print('game: connecting ' .. tostring(client.connect('127.0.0.1', )lua" +
               std::to_string(server.port) + R"lua()))
end
)lua");
    auto client = start_client();
    const int code = client->wait(E2e::kRunWait);
    const std::string transcript = client->transcript();
    EXPECT_EQ(code, 0) << transcript;
    const std::vector<std::string> lines = E2e::texts(*client);
    EXPECT_THAT(lines, Contains("game: connecting true")) << transcript;
    EXPECT_THAT(lines, Contains("game: event connected 1 nil")) << transcript;
    EXPECT_THAT(lines, Contains("game: chat 1 Peer (1) hello server")) << transcript;
    EXPECT_THAT(lines, Contains("game: chat 1 Peer (1) welcome back")) << transcript;
    EXPECT_THAT(lines, Contains("game: event disconnected 0 nil")) << transcript;
    EXPECT_EQ(server.heard(), std::vector<std::string>{"hello server"});
}

// The real Server and Client: what the server's script broadcasts reaches
// the client's event callback as the value it sent, as a client's command
// reaches the server's handler as the value the client sent.
TEST_F(ClientNetwork, WhatTheServerBroadcastsReachesTheClientAsItsValue) {
    write_main(R"lua(
Level = {}
function main(args)
    scene_jump(scene_create('Level', {}))
    if is_server then
        server.set_event_handler(function(name, id, value)
            if name ~= 'ready' then return end
            print('game: server heard ready ' .. tostring(value.from))
            server.broadcast('score', {points = 7, list = {1, 2}, who = value.from})
            server.broadcast('motd', 'no\0end')
            server.broadcast('flag', false)
            server.broadcast('count', 12.5)
        end)
        return
    end
    local got = 0
    client.set_event_callback(function(name, value)
        if name == 'connected' then client.send('ready', {from = 'ann'}) end
        if name == 'connect_rejected' then quit_to_desktop() end
        local shown
        if name == 'score' then
            shown = type(value) .. ' ' .. value.points .. ' ' .. #value.list .. ' ' .. value.who
        elseif name == 'motd' then
            shown = type(value) .. ' ' .. #value .. ' ' .. tostring(value == 'no\0end')
        elseif name == 'flag' or name == 'count' then
            shown = type(value) .. ' ' .. tostring(value)
        end
        if shown then
            print('game: ' .. name .. ' ' .. shown)
            got = got + 1
            if got == 4 then
                client.disconnect()
                quit_to_desktop()
            end
        end
    end)
    client.connect('127.0.0.1', SERVER_PORT)
end
)lua");
    E2e::ChildProcess server(kProduction + "/Server", {"-bind", "127.0.0.1", "-port", "0"}, folders.environment(),
                             install.string());
    ASSERT_TRUE(server.started());
    const std::string port = server.wait_for_match(std::regex("server: host on port ([0-9]+)"), E2e::kRunWait);
    ASSERT_FALSE(port.empty()) << server.transcript();
    // Run at the client's start, as every script of the game folder is.
    std::ofstream(install / "game" / "port.lua") << "SERVER_PORT = " << port << "\n";

    auto client = start_client();
    const int code = client->wait(E2e::kRunWait);
    const std::string transcript = client->transcript() + "\n== server\n" + server.transcript();
    EXPECT_EQ(code, 0) << transcript;
    const std::vector<std::string> lines = E2e::texts(*client);
    EXPECT_THAT(lines, Contains("game: score table 7 2 ann")) << transcript;
    EXPECT_THAT(lines, Contains("game: motd string 6 true")) << transcript;
    EXPECT_THAT(lines, Contains("game: flag boolean false")) << transcript;
    EXPECT_THAT(lines, Contains("game: count number 12.5")) << transcript;
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(E2e::kStopWait), 0) << server.transcript();
    EXPECT_THAT(E2e::texts(server), Contains("game: server heard ready ann")) << server.transcript();
}

// main for both programs: the client starts its local server and runs until
// the test ends it (or, with quit_after, leaves by itself after that many
// steps of a running server); the server reports its arguments.
std::string local_server_main(const std::string& token, int quit_after) {
    return R"lua(
Level = {}
local steps = 0
function main(args)
    if client == nil then
        print('game: server up ' .. table.concat(args, ' ', 2))
        return
    end
    scene_jump(scene_create('Level', {}))
    client.start_local_server({server_name = ')lua" +
           token + R"lua('})
    print('game: has local server ' .. tostring(client.has_local_server()))
end
function on_engine_step()
    if client == nil or )lua" +
           std::to_string(quit_after) + R"lua( == 0 then return end
    if client.has_local_server() then steps = steps + 1 end
    if steps == )lua" +
           std::to_string(quit_after) + R"lua( then quit_to_desktop() end
end
)lua";
}

TEST_F(ClientNetwork, TheLocalServerGetsItsKeyInItsEnvironmentAndDiesWithTheClient) {
    const std::string token = "e2e" + std::to_string(::getpid()) + "box";
    write_main(local_server_main(token, 0));
    auto client = start_local_server_client();
    ASSERT_TRUE(client->wait_for("game: has local server true", E2e::kRunWait)) << client->transcript();
    EXPECT_THAT(E2e::texts(*client), Contains("local server: started"));
    const std::string expected = "game: server up -server_name " + token +
                                 " -map sewer -rounds 1 -round_timer 60 -gamemode dm -dedicated false -access friends" +
                                 " -bind 127.0.0.1 -port " + std::to_string(local_port);
    ASSERT_TRUE(client->wait_for(expected, E2e::kRunWait)) << client->transcript();
    const std::vector<int> servers = E2e::processes_with(token);
    ASSERT_EQ(servers.size(), 1u) << client->transcript();
    const std::string environment = E2e::read_text_file("/proc/" + std::to_string(servers[0]) + "/environ");
    std::smatch key;
    ASSERT_TRUE(std::regex_search(environment, key, std::regex("ORVUM_OWNER_KEY=([A-Y]{12})")));
    EXPECT_EQ(E2e::read_text_file("/proc/" + std::to_string(servers[0]) + "/cmdline").find(key[1].str()),
              std::string::npos);
    // The client is killed: nothing of it runs to stop the server.
    client->signal(SIGKILL);
    client->wait(E2e::kStopWait);
    EXPECT_TRUE(E2e::gone_within(token, std::chrono::seconds(60))) << "the local server outlived its client";
}

TEST_F(ClientNetwork, AClientThatLeavesStopsItsLocalServer) {
    const std::string token = "e2e" + std::to_string(::getpid()) + "quit";
    write_main(local_server_main(token, 30));
    auto client = start_local_server_client();
    const int code = client->wait(E2e::kRunWait);
    EXPECT_EQ(code, 0) << client->transcript();
    EXPECT_THAT(E2e::texts(*client), Contains("local server: started")) << client->transcript();
    EXPECT_TRUE(E2e::gone_within(token, std::chrono::seconds(60))) << client->transcript();
}

}  // namespace
