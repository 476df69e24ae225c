// The bundled demo played over the network by the real programs on
// 127.0.0.1: a Server hosting the networked scene, three Clients joining it,
// the load generator's simulated clients alongside; one Client is killed with
// SIGKILL once its checks ran and a fourth joins after that. Each client's
// check lines are compared with the expected ones; the server's lines show
// the refusal, the departure and its steps going on. The load generator's
// five waves of 100 clients join and leave; then its 20 clients send for a
// while, and every one of them must stay connected and get every answer.
#include "ChildProcess.h"
#include "DemoNetChecks.h"
#include "LocalServerFolder.h"
#include "ProgramFolders.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <thread>

namespace {

using ::testing::Contains;
using ::testing::IsSubsetOf;
using ::testing::IsSupersetOf;

using E2e::kProduction;

// The load generator prints the server's memory after its waves of clients
// without a verdict: a figure for the benchmark, not a check (the address
// sanitizer's allocator keeps freed blocks in quarantine, and a loaded
// machine's allocator holds on to what it likes).
const char* const kMemoryBound = "0";

// Every check a client of the networked demo makes on any run.
const std::vector<std::string>& kAlways = E2e::kDemoNetChecks;
// The checks a client makes when somebody left while it played.
const std::vector<std::string> kWhenSomebodyLeft = {
    "a player disconnected line reached us",
    "the players that left are gone from our peer list",
};

// The programs of one run: each started in Production/ with folders of its
// own; their output is read in turns so that no pipe fills up.
class Multiplayer : public ::testing::Test {
protected:
    // extra: NAME=VALUE entries that replace or add to the program's environment.
    E2e::ChildProcess& start(const std::string& name, const std::string& program, std::vector<std::string> arguments,
                             const std::vector<std::string>& extra = {}) {
        auto folders = std::make_unique<E2e::ProgramFolders>("orv-mp-" + name);
        std::vector<std::string> environment = folders->environment();
        for (const std::string& entry : extra) {
            const std::string key = entry.substr(0, entry.find('=') + 1);
            std::erase_if(environment, [&](const std::string& e) { return e.rfind(key, 0) == 0; });
            environment.push_back(entry);
        }
        auto child = std::make_unique<E2e::ChildProcess>(program, arguments, environment, kProduction);
        EXPECT_TRUE(child->started()) << name;
        E2e::ChildProcess& started = *child;
        homes.push_back(std::move(folders));
        children[name] = std::move(child);
        return started;
    }
    void pump() {
        for (auto& [name, child] : children)
            while (child->read_line(std::chrono::milliseconds(3))) {
            }
    }
    // Reads every program's output until the condition holds; false on timeout.
    bool until(const std::function<bool()>& condition, std::chrono::seconds limit = E2e::kRunWait) {
        return E2e::pump_until([this] { pump(); }, condition, limit);
    }
    bool has_line(const std::string& name, const std::string& text) { return E2e::has_line(*children.at(name), text); }
    // The first capture of the pattern in the program's lines, or "".
    std::string find(const std::string& name, const std::string& pattern) {
        return E2e::first_match(*children.at(name), pattern);
    }
    std::vector<std::string> checks(const std::string& name) { return E2e::demo_checks(children.at(name)->lines); }
    // Waits for the program's end while reading every output; its exit code.
    int finish(const std::string& name) {
        E2e::ChildProcess& child = *children.at(name);
        until([&] { return child.output_ended(); });
        return child.wait(E2e::kStopWait);
    }
    std::string transcripts() {
        std::string text;
        for (auto& [name, child] : children) {
            text += "== " + name + "\n";
            const std::string t = child->transcript();
            // The server's transcript is long: its start (the waves) and its end.
            text += t.size() > 80000 ? t.substr(0, 20000) + "\n...\n" + t.substr(t.size() - 60000) : t;
        }
        return text;
    }

    std::vector<std::unique_ptr<E2e::ProgramFolders>> homes;
    std::map<std::string, std::unique_ptr<E2e::ChildProcess>> children;
};

TEST_F(Multiplayer, ClientsAndSimulatedClientsPlayTheNetworkedDemoOnOneServer) {
    // A starved load generator may answer a welcome late on a loaded machine:
    // silent connections are the hostile-peer suites' concern, not this one's.
    start("server", kProduction + "/Server",
          {"-bind", "127.0.0.1", "-port", "0", "-demo_host", "-max_players", "100000", "-silence_timeout", "120"});
    ASSERT_TRUE(until([&] { return !find("server", "server: host on port ([0-9]+)").empty(); })) << transcripts();
    const std::string port = find("server", "server: host on port ([0-9]+)");
    ASSERT_TRUE(until([&] { return has_line("server", "demo: server ready"); })) << transcripts();

    const std::string address = "-demo_net=127.0.0.1:" + port;
    for (const char* name : {"client1", "client2"})
        start(name, kProduction + "/Client", {address, std::string("-demo_name=") + name, "-demo_steps=2400"});
    start("client3", kProduction + "/Client", {address, "-demo_name=client3", "-demo_steps=100000"});
    const std::string last_scripted = "demo: ok a call on an object we do not own changed nothing";
    ASSERT_TRUE(until([&] {
        return has_line("client1", last_scripted) && has_line("client2", last_scripted) &&
               has_line("client3", last_scripted);
    })) << transcripts();

    start(
        "load", std::string(ORV_TEST_BINARY_DIR) + "/net_load_e2e",
        {"--server", "127.0.0.1:" + port, "--server-pid", std::to_string(children.at("server")->process_id()),
         "--clients", "20", "--seconds", "5", "--waves", "5", "--wave-clients", "100", "--memory-bound", kMemoryBound});

    const std::string client3 = find("client3", "demo: connected as ([0-9]+)");
    children.at("client3")->signal(SIGKILL);
    ASSERT_TRUE(until([&] { return has_line("server", "client disconnected " + client3); })) << transcripts();
    std::set<std::string> ids_before;
    for (const E2e::Line& line : children.at("server")->lines) {
        std::smatch match;
        if (std::regex_match(line.text, match, std::regex("demo: new client ([0-9]+)")))
            ids_before.insert(match[1].str());
    }
    start("client4", kProduction + "/Client", {address, "-demo_name=client4", "-demo_steps=900"});

    EXPECT_EQ(finish("load"), 0) << transcripts();
    for (const char* name : {"client1", "client2", "client4"})
        EXPECT_EQ(finish(name), 0) << name << "\n" << transcripts();
    children.at("server")->signal(SIGTERM);
    EXPECT_EQ(finish("server"), 0) << transcripts();
    const std::string all = transcripts();

    std::vector<std::string> expected = kAlways;
    expected.insert(expected.end(), kWhenSomebodyLeft.begin(), kWhenSomebodyLeft.end());
    for (const char* name : {"client1", "client2"}) {
        const std::vector<std::string> got = checks(name);
        EXPECT_THAT(got, ::testing::UnorderedElementsAreArray(expected)) << name << "\n" << all;
        EXPECT_TRUE(has_line(name, "demo: player client3 (peer " + client3 + ") left")) << name << "\n" << all;
        EXPECT_TRUE(has_line(name, std::to_string(expected.size()) + " passed, 0 failed")) << name << "\n" << all;
    }
    // The late joiner sees somebody leave only when a simulated client goes while it plays.
    const std::vector<std::string> late = checks("client4");
    EXPECT_THAT(late, IsSupersetOf(kAlways)) << all;
    EXPECT_THAT(late, IsSubsetOf(expected)) << all;
    EXPECT_TRUE(has_line("client4", std::to_string(late.size()) + " passed, 0 failed")) << all;
    const std::string client4 = find("client4", "demo: connected as ([0-9]+)");
    EXPECT_FALSE(client4.empty());
    EXPECT_EQ(ids_before.count(client4), 0u) << "the late joiner got an id used before: " << client4;

    // Every client's call on a crate it does not own was refused.
    for (const char* name : {"client1", "client2", "client3", "client4"}) {
        const std::string id = find(name, "demo: connected as ([0-9]+)");
        EXPECT_TRUE(has_line("server", "ignored message from " + id)) << name << "\n" << all;
    }
    EXPECT_TRUE(has_line("server", "we do not allow poke")) << all;

    // The server's steps go on after the kill: its lines once every 60 steps,
    // the count rising. The fixed step holds the loop back: no line came
    // sooner than its count at 60 a second after the server was started (a
    // busy machine only makes the lines later).
    std::vector<long> steps;
    const E2e::ChildProcess& server = *children.at("server");
    for (const E2e::Line& line : server.lines) {
        std::smatch match;
        if (!std::regex_match(line.text, match, std::regex("demo: server step ([0-9]+)")))
            continue;
        steps.push_back(std::stol(match[1].str()));
        const double seconds = std::chrono::duration<double>(line.when - server.started_at).count();
        EXPECT_LE(steps.back(), 60 * seconds + 1) << line.text;
    }
    ASSERT_GE(steps.size(), 6u) << all;
    for (std::size_t i = 1; i < steps.size(); ++i)
        EXPECT_GT(steps[i], steps[i - 1]);

    // The load generator's findings: every client held, every message
    // answered; and its memory figure.
    for (const char* figure :
         {"clients held: 20", "relayed / offered = 1.0000", "server memory after wave 5 / after wave 1 = "})
        EXPECT_TRUE(std::any_of(children.at("load")->lines.begin(), children.at("load")->lines.end(),
                                [&](const E2e::Line& l) { return l.text.rfind(figure, 0) == 0; }))
            << figure << "\n"
            << all;
}

// Over the local Steam: a Client starts its local server, which logs on as a
// game server, binds a lobby and announces its id to that client; the client
// joins it through Steam and owns it. A second Client finds it in the
// "internet" list, joins through Steam, chats, fails to kick the owner and
// is kicked by it; the server sees it go.
TEST_F(Multiplayer, OverTheLocalSteamTheOwnerJoinsItsLocalServerAndKicksAGuestThatFoundIt) {
    E2e::ProgramFolders steam("orv-mp-steam");
    ASSERT_FALSE(steam.root.empty());
    const std::string runtime = "XDG_RUNTIME_DIR=" + (steam.root / "runtime").string();
    // The owner's local server listens on the loopback at a port the kernel
    // picks: the players reach it through Steam, and another program on the
    // machine may hold the default port.
    const std::filesystem::path programs = steam.root / "programs";
    E2e::make_local_server_folder(kProduction, programs, 0);
    start("owner", (programs / "Client").string(), {"-demo_net=local"},
          {runtime, "ORVUM_STEAM=local", "ORVUM_STEAM_NAME=owner"});
    ASSERT_TRUE(until([&] { return has_line("owner", "demo: ok joined our local server through Steam"); }))
        << transcripts();
    start("guest", kProduction + "/Client", {"-demo_net=internet"},
          {runtime, "ORVUM_STEAM=local", "ORVUM_STEAM_NAME=guest"});
    EXPECT_EQ(finish("guest"), 0) << transcripts();
    EXPECT_EQ(finish("owner"), 0) << transcripts();
    const std::string all = transcripts();

    // The local server writes to its client's output.
    const std::string server_id = find("owner", "BINDING SERVER STEAM ID ([0-9]+)");
    ASSERT_FALSE(server_id.empty()) << all;
    EXPECT_FALSE(find("owner", "BINDING SERVER LOBBY STEAM ID ([0-9]+)").empty()) << all;
    EXPECT_TRUE(has_line("owner", "demo: event local_server_started " + server_id)) << all;
    EXPECT_THAT(
        checks("owner"),
        ::testing::ElementsAre("the local server started", "the local server announced its game-server id",
                               "a connect request goes to it through Steam", "joined our local server through Steam",
                               "we own the server", "another player joined", "the other player's kick did nothing",
                               "our kick removed the other player"))
        << all;
    EXPECT_TRUE(has_line(
        "owner", "demo: chat " + find("guest", "demo: event connected ([0-9]+)") + " I tried to kick the owner"))
        << all;
    EXPECT_TRUE(has_line("owner", "client disconnected " + find("guest", "demo: event connected ([0-9]+)"))) << all;

    EXPECT_TRUE(has_line("guest", "demo: listed demo steam game at " + server_id)) << all;
    EXPECT_THAT(checks("guest"), ::testing::ElementsAre("found the server in the internet list",
                                                        "a connect request goes to it through Steam",
                                                        "joined it through Steam", "the server has an owner",
                                                        "our kick of the owner did nothing", "the owner kicked us"))
        << all;
    EXPECT_TRUE(has_line("guest", "6 passed, 0 failed")) << all;
    EXPECT_TRUE(has_line("owner", "8 passed, 0 failed")) << all;
}

}  // namespace
