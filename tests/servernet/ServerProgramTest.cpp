// The server program around its network subsystem, through the real server
// Runner: the log events it hands to the script, the window message that
// tells a client the game server's id, and a port it cannot listen on.
#include "StartupTestSupport.h"

#include "NetTestSupport.h"
#include "NetworkSubsystemServer.h"
#include "Runner.h"

#include "core/Holders.h"
#include "core/Log.h"
#include "os/WindowMessage.h"
#include "service/SdkChannel.h"
#include "service/SdkSupport.h"

#include "OrvNet/Message.h"

#include "OrvLua/StateInterface.h"
#include "OrvWindow/WindowCallbacks.h"
#include "ReportCapture.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>

namespace {

using ::testing::ElementsAre;

// Keeps the lobbies the server publishes and answers the other calls with inert values, so a case
// can inspect publication with no platform behind it.
class RecordingSdk final : public SdkSupport {
public:
    void parse_launch_options(const std::vector<std::string>&) override {}
    void shutdown() override {}
    void update() override {}
    std::string get_player_name() override { return "server"; }
    bool is_logged_on() override { return false; }
    void host() override {}
    void publish_lobby(const ServerInfo& info) override { published.push_back(info); }
    void request_server_list(const std::string&) override {}
    bool send_connect_request(std::uint64_t) override { return false; }

    std::vector<ServerInfo> published;
};

// The Runner in a temporary world, listening on the loopback at a port the
// kernel picks unless the case names one. Window sockets live in a folder of
// the test's own, so no other test's client window can be found.
class ServerProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // A variable that was unset must be unset again afterwards, not set to an empty text,
        // hence the optional.
        if (const char* given = std::getenv("XDG_RUNTIME_DIR"))
            previous_runtime = given;
        const std::filesystem::path runtime = world.path / "runtime";
        std::filesystem::create_directory(runtime);
        // The XDG base directory specification asks for a runtime directory that only its owner
        // can access.
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    void TearDown() override {
        // The runner goes first, while the stream and the SDK it was given by address still exist.
        // Left to the fixture's destructor, sdk would be destroyed before runner, as members go in
        // reverse order of declaration.
        runner.reset();
        if (previous_runtime)
            ::setenv("XDG_RUNTIME_DIR", previous_runtime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    // Adds the loopback address, and port 0 unless the case passes its own "-port". It can be
    // called again within a case: the new Runner is constructed before the assignment destroys the
    // old one.
    bool initialize(std::vector<std::string> arguments = {"/opt/tasmorin/Server"}) {
        arguments.insert(arguments.end(), {"-bind", "127.0.0.1"});
        if (std::find(arguments.begin(), arguments.end(), "-port") == arguments.end())
            arguments.insert(arguments.end(), {"-port", "0"});
        runner = std::make_unique<Runner>(StartupTest::fake_parts());
        // Set before the start so that its output lands here too; cases that compare the text
        // exactly empty the stream first.
        runner->out = &out;
        return runner->initialize(arguments);
    }
    OrvLua::Object global(const char* name) { return runner->get_systems().lua->get_global(name); }

    StartupTest::World world;
    std::optional<std::string> previous_runtime;
    std::ostringstream out;
    std::unique_ptr<Runner> runner;
    RecordingSdk sdk;
};

TEST_F(ServerProgram, HandsLogEventsToTheScriptOnTheMainThreadAndQueuesOthersForTheNextStep) {
    world.write("package-server.lua", "load_order = {'game'}");
    world.write("game/log.lua", "HEARD = {}\nfunction on_message(text) table.insert(HEARD, text) end\n");
    ASSERT_TRUE(initialize());
    // Copies the script's table into a vector on each call; Lua arrays count from 1, so the loop
    // includes the length itself.
    auto heard = [&] {
        std::vector<std::string> texts;
        OrvLua::Object table = global("HEARD");
        for (int i = 1; i <= table.length(); ++i)
            texts.push_back(table.get_at(i).to_string());
        return texts;
    };
    OrvUtility::LogHub& hub = OrvUtility::LogHub::instance();
    hub.call_listeners({"on the main thread"});
    EXPECT_THAT(heard(), ElementsAre("on the main thread"));
    // Joining the worker before looking proves that its two events were already handed over and
    // are waiting for a step, rather than merely being late.
    std::thread worker([&hub] {
        hub.call_listeners({"from a worker"});
        hub.call_listeners({"and another"});
    });
    worker.join();
    EXPECT_THAT(heard(), ElementsAre("on the main thread"));
    runner->update(0);
    EXPECT_THAT(heard(), ElementsAre("on the main thread", "from a worker", "and another"));
    // A second step must find the queue empty; delivering the events again would give five texts
    // instead of three.
    runner->update(1);
    EXPECT_EQ(heard().size(), 3u);
    // A runner that is gone leaves a listener in the hub that does nothing.
    runner.reset();
    // No expectation follows: the case passes if the call returns without reaching into the
    // destroyed runner.
    hub.call_listeners({"after the runner"});
}

TEST_F(ServerProgram, TheHeapInUseAskedForIsOneLineAtTheNextStep) {
    ASSERT_TRUE(initialize());
    // Capturing starts after the start-up, so its reports stay out of the text examined below.
    OrvTestSupport::ReportCapture reports;
    runner->update(0);
    // The request is static and only leaves a mark for a later step to act on. The step after that
    // one shows that the mark is used up.
    Runner::request_heap_report();
    runner->update(1);
    runner->update(2);
    const std::string text = reports.take();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, std::regex("server: heap in use: ([0-9]+) bytes\n"))) << text;
#ifndef __SANITIZE_ADDRESS__
    // The address sanitizer's allocator answers mallinfo2 with zeros.
    EXPECT_GT(std::stoull(match[1].str()), 0u);
#endif
    // The search above has already found the line once, so equal first and last positions mean
    // exactly one occurrence, not none.
    EXPECT_EQ(text.find("server: heap in use"), text.rfind("server: heap in use")) << text;
}

TEST_F(ServerProgram, TellsTheClientWindowTheGameServerIdAsHighAndLowHalvesThenPublishes) {
    OrvOs::WindowMessageReceiver window;
    ASSERT_TRUE(window.open(OrvWindow::WINDOW_CLASS));
    ASSERT_TRUE(initialize({"/bin/Server", "-server_name", "box", "-map", "hills"}));
    ASSERT_TRUE(runner->network_subsystem);
    runner->network_subsystem->set_sdk_support(&sdk);
    out.str("");
    // The id is 1 * 2^32 + 2 = 4294967298, so its high half is 1 and its low half is 2. Different
    // halves would expose a swap.
    runner->on_game_server_ready(0x0000000100000002ull);
    EXPECT_EQ(out.str(), "sending steam id as app message 4294967298\nx, y = 1, 2\n");
    ASSERT_TRUE(window.wait(5000));
    OrvOs::WindowMessage message;
    ASSERT_TRUE(window.receive(message));
    EXPECT_EQ(message.message, 0x401u);
    EXPECT_EQ(message.wparam, 1u);
    EXPECT_EQ(message.lparam, 2u);
    EXPECT_FALSE(window.receive(message));
    ASSERT_EQ(sdk.published.size(), 1u);
    EXPECT_EQ(sdk.published[0].server_name, "box");
    EXPECT_EQ(sdk.published[0].level, "hills");
}

TEST_F(ServerProgram, WithoutAClientWindowSendsNothingAndStillPublishes) {
    ASSERT_TRUE(initialize());
    ASSERT_TRUE(runner->network_subsystem);
    runner->network_subsystem->set_sdk_support(&sdk);
    // Drops the start-up output, so an empty stream below means that the call itself printed
    // nothing.
    out.str("");
    runner->on_game_server_ready(0xFFFFFFFF00000007ull);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(sdk.published.size(), 1u);
}

// A platform channel that records what the server does with it.
class RecordingChannel final : public SdkChannel {
public:
    void disconnect() override { ++disconnects; }
    void close() override { ++closes; }
    void send(const std::uint8_t* bytes, std::uint32_t length) override { sent.emplace_back(bytes, bytes + length); }
    // Keeps the pointer without owning it; the case plays the remote side by injecting bytes
    // through it.
    void set_receiver(OrvNet::ChannelOverride::InjectCallbacks* given) override { receiver = given; }

    OrvNet::ChannelOverride::InjectCallbacks* receiver = nullptr;
    std::vector<std::vector<std::uint8_t>> sent;
    int disconnects = 0;
    int closes = 0;
};

TEST_F(ServerProgram, AnOpenedPlatformChannelBecomesAClientOfTheServer) {
    ASSERT_TRUE(initialize());
    ASSERT_TRUE(runner->network_subsystem);
    auto channel = std::make_shared<RecordingChannel>();
    runner->on_channel_opened(channel.get());
    // One poll is enough for the connector to install its receiver and send the welcome.
    runner->network_subsystem->connector->poll();
    ASSERT_NE(channel->receiver, nullptr);
    // The packets are joined because the case checks the byte stream, not how it was cut into
    // sends.
    std::vector<std::uint8_t> stream;
    for (const auto& packet : channel->sent)
        stream.insert(stream.end(), packet.begin(), packet.end());
    // The welcome first: header (magic, type 0, key 0, length 8), then id 1.
    ASSERT_GE(stream.size(), 24u);
    // Six words are the 24 bytes required above: four of header, then the id in words[4]. Copying
    // them out avoids reading a byte buffer through a misaligned pointer.
    std::uint32_t words[6];
    std::memcpy(words, stream.data(), sizeof words);
    EXPECT_EQ(words[0], OrvNet::kMessageMagic);
    EXPECT_EQ(words[1], static_cast<std::uint32_t>(OrvNet::kMessageWelcome));
    EXPECT_EQ(words[4], 1u);
    // Its answer to the welcome (header and body, one chunk each) makes it a client.
    EXPECT_EQ(runner->network_subsystem->connector->client_count(), 0u);
    // The welcome's own bytes go back unchanged as the answer, 16 of header and then 8 of body.
    channel->receiver->inject(stream.data(), 16);
    channel->receiver->inject(stream.data() + 16, 8);
    EXPECT_EQ(runner->network_subsystem->connector->client_count(), 1u);
    // A null channel is ignored: it adds no client and leaves the existing one alone.
    runner->on_channel_opened(nullptr);
    EXPECT_EQ(runner->network_subsystem->connector->client_count(), 1u);
}

TEST_F(ServerProgram, APortInUseEndsTheStartWithTheReasonAndExitCode1) {
    // Holds its port until the case ends, so the first start is certain to collide with it.
    NetTest::RawListener taken;
    ASSERT_GT(taken.port, 0);
    const std::string port = std::to_string(taken.port);
    OrvTestSupport::ReportCapture reports;
    EXPECT_FALSE(initialize({"/bin/Server", "-port", port}));
    EXPECT_THAT(reports.take(),
                testing::HasSubstr("server: cannot listen on port " + port + ": Address already in use\n"));
    EXPECT_EQ(runner->exit_code, 1);
    // The second start builds a fresh Runner and gets port 0, so it succeeds while the other port
    // is still taken, and the earlier exit code does not carry over.
    ASSERT_TRUE(initialize({"/bin/Server"}));
    EXPECT_EQ(runner->exit_code, 0);
}

}  // namespace
