// The real programs over the local Steam (ORVUM_STEAM=local): a dedicated
// Server logs on as a game server and binds a lobby; a Client finds it in
// the internet (lobby), friends and LAN lists, joins it through the
// peer-to-peer channel with its ticket, chats and leaves; a Client's local
// server tells it the game server's id and takes its owner key over Steam;
// the registry folder sits in a private runtime folder, else in the
// fallback one. Every test gives its programs a runtime folder of their own,
// so no run sees another's registry.
#include "ChildProcess.h"
#include "LocalServerFolder.h"
#include "NetTestSupport.h"
#include "Processes.h"
#include "ProgramFolders.h"
#include "TestInstall.h"

#include <gmock/gmock.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

namespace {

using ::testing::Contains;
using ::testing::ContainsRegex;
using ::testing::Not;

using E2e::kProduction;

const std::regex kServerId("BINDING SERVER STEAM ID ([0-9]+)");

// Both programs run it. The server greets every new client in the chat and
// reports its events; the client lists servers of the kind its command line
// names until the one it names shows up, joins it over Steam, answers the
// greeting and leaves. With -test_local it starts its local server instead
// and joins that one once it has told its id.
const char* kSteamMain = R"lua(
Level = {}
local kind, wanted, local_server, stay = 'internet', '', false, 0
local steps, joined, leave_at, stay_until = 0, false, nil, nil
local function join(id)
    joined = true
    print('game: joining ' .. id .. ' ' .. tostring(steam.connect(id)))
end
function main(args)
    scene_jump(scene_create('Level', {}))
    for i = 1, #args do
        if args[i] == '-test_list' then kind = args[i + 1] end
        if args[i] == '-test_server' then wanted = args[i + 1] end
        if args[i] == '-test_local' then local_server = true end
        if args[i] == '-test_stay' then stay = tonumber(args[i + 1]) end
    end
    if client == nil then
        server.set_event_handler(function(name, a, b)
            print('game: server event ' .. name .. ' ' .. tostring(a) .. ' [' .. tostring(b) .. ']')
            if name == 'new_client' then server.say_to(a, 'welcome over steam') end
        end)
        return
    end
    client.set_event_callback(function(name, a, b)
        if name == 'server_info_add' then
            print('game: listed ' .. a.connect .. ' ' .. a.server_name)
            if a.connect == wanted and not joined then join(a.connect) end
            return
        end
        print('game: event ' .. name .. ' ' .. tostring(a) .. ' ' .. tostring(b))
        if name == 'local_server_started' and not joined then join(a) end
        if name == 'connect_rejected' then quit_to_desktop() end
    end)
    client.set_chat_callback(function(id, name, text)
        text = tostring(text or name)
        print('game: chat ' .. tostring(id) .. ' ' .. text)
        if text == 'welcome over steam' and not leave_at and not stay_until then
            client.say('hello over steam')
            if stay > 0 then
                print('game: staying')
                stay_until = os.time() + stay
            else
                leave_at = steps + 30
            end
        end
    end)
    if local_server then client.start_local_server({server_name = 'steamy'}) end
end
function on_engine_step()
    if client == nil then return end
    steps = steps + 1
    if not joined and not local_server and steps % 30 == 1 then client.refresh_server_list(kind) end
    if stay_until and os.time() >= stay_until then
        stay_until = nil
        client.say('still here')
        leave_at = steps + 30
    end
    if leave_at and steps == leave_at then
        print('game: leaving')
        client.disconnect()
        quit_to_desktop()
    end
end
)lua";

class LocalSteam : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.empty());
        install = E2e::make_install(root, {.shaders = E2e::Shaders::device});
        std::ofstream(install / "game" / "main.lua") << kSteamMain;
    }
    std::vector<std::string> environment(const std::string& name) const {
        std::vector<std::string> env = folders.environment();
        env.push_back("ORVUM_STEAM=local");
        env.push_back("ORVUM_STEAM_NAME=" + name);
        return env;
    }
    std::unique_ptr<E2e::ChildProcess> start(const std::string& program, const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& env) const {
        auto child = std::make_unique<E2e::ChildProcess>(program, arguments, env, install.string());
        EXPECT_TRUE(child->started());
        return child;
    }
    std::unique_ptr<E2e::ChildProcess> start_server(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> arguments = {"-bind", "127.0.0.1", "-port", "0"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return start(kProduction + "/Server", arguments, environment("host"));
    }
    static void stop(E2e::ChildProcess& server) {
        server.signal(SIGTERM);
        EXPECT_EQ(server.wait(E2e::kStopWait), 0) << server.transcript();
    }
    std::filesystem::path registry() const { return root / "runtime" / "orvum-steam"; }
    // The registry entries of live or unfinished processes.
    std::vector<std::string> entries(const std::filesystem::path& folder) const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            if (entry.path().extension() == ".entry")
                names.push_back(entry.path().filename().string());
        return names;
    }

    E2e::ProgramFolders folders{"orv-steame2e"};
    const std::filesystem::path& root = folders.root;
    std::filesystem::path install;
};

// A dedicated server and the lists that find it: the internet list shows
// public lobbies, the friends and LAN lists the registry's game servers.
class SteamLists : public LocalSteam, public ::testing::WithParamInterface<const char*> {};

TEST_P(SteamLists, AClientFindsTheDedicatedServerJoinsOverSteamChatsAndLeaves) {
    auto server = start_server({"-access", "public", "-server_name", "Steamy"});
    const std::string id = server->wait_for_match(kServerId, E2e::kRunWait);
    ASSERT_FALSE(id.empty()) << server->transcript();
    ASSERT_TRUE(server->wait_for("BINDING SERVER LOBBY STEAM ID " + id, E2e::kRunWait)) << server->transcript();
    const std::vector<std::string> server_lines = E2e::texts(*server);
    EXPECT_THAT(server_lines, Contains("SERVER IP: 127.0.0.1")) << server->transcript();
    EXPECT_THAT(server_lines, Contains("Set Friends join: +connect_server " + id)) << server->transcript();
    EXPECT_THAT(server_lines, Contains(ContainsRegex("^server: host on port [0-9]+$"))) << server->transcript();

    auto client = start(kProduction + "/Client", {"-test_list", GetParam(), "-test_server", id}, environment("player"));
    EXPECT_EQ(client->wait(E2e::kRunWait), 0) << client->transcript() << server->transcript();
    const std::vector<std::string> lines = E2e::texts(*client);
    EXPECT_THAT(lines, Contains("game: listed " + id + " Steamy")) << client->transcript();
    EXPECT_THAT(lines, Contains("game: joining " + id + " true")) << client->transcript();
    EXPECT_THAT(lines, Contains("game: event connected 1 nil")) << client->transcript();
    EXPECT_THAT(lines, Contains("game: chat 0 welcome over steam")) << client->transcript();
    EXPECT_THAT(lines, Contains("game: event disconnected 0 nil")) << client->transcript();

    // The server took the client's session, gave it a channel (a Steam
    // client has no address), heard it and saw it go.
    ASSERT_TRUE(server->wait_for("client disconnected 1", E2e::kRunWait)) << server->transcript();
    const std::vector<std::string> heard = E2e::texts(*server);
    EXPECT_THAT(heard, Contains(ContainsRegex("^SessionAccept: [0-9]+$"))) << server->transcript();
    EXPECT_THAT(heard, Contains("game: server event new_client 1 []")) << server->transcript();
    EXPECT_THAT(heard, Contains("say [1] = hello over steam")) << server->transcript();
    stop(*server);
    // Both ended: their registry entries went with them.
    EXPECT_TRUE(std::filesystem::exists(registry() / "secret"));
    EXPECT_THAT(entries(registry()), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(LocalSteam, SteamLists, ::testing::Values("internet", "friends", "lan"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The client and the game server ping each other every second: a client
// that stays well past five ping periods keeps its channel; one that is
// killed, and so never says goodbye, is dropped after five silent periods.
TEST_F(LocalSteam, PingsKeepASteamClientAndAKilledOneIsDroppedAfterFiveSilentPeriods) {
    auto server = start_server({"-access", "public", "-server_name", "Steamy"});
    const std::string id = server->wait_for_match(kServerId, E2e::kRunWait);
    ASSERT_FALSE(id.empty()) << server->transcript();
    ASSERT_TRUE(server->wait_for("BINDING SERVER LOBBY STEAM ID " + id, E2e::kRunWait)) << server->transcript();

    auto staying = start(kProduction + "/Client", {"-test_list", "lan", "-test_server", id, "-test_stay", "8"},
                         environment("stayer"));
    EXPECT_EQ(staying->wait(E2e::kRunWait), 0) << staying->transcript() << server->transcript();
    std::vector<std::string> lines = E2e::texts(*staying);
    const auto leaving = std::find(lines.begin(), lines.end(), "game: leaving");
    ASSERT_NE(leaving, lines.end()) << staying->transcript();
    // Nothing ended the connection before the client left.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "game: event connected 1 nil"), lines.end())
        << staying->transcript();
    EXPECT_EQ(std::find(lines.begin(), leaving, "game: event disconnected 0 nil"), leaving) << staying->transcript();
    ASSERT_TRUE(server->wait_for("client disconnected 1", E2e::kRunWait)) << server->transcript();
    EXPECT_THAT(E2e::texts(*server), Contains("say [1] = still here")) << server->transcript();

    auto killed = start(kProduction + "/Client", {"-test_list", "lan", "-test_server", id, "-test_stay", "600"},
                        environment("victim"));
    ASSERT_TRUE(killed->wait_for("game: staying", E2e::kRunWait)) << killed->transcript() << server->transcript();
    ASSERT_TRUE(server->wait_for("say [2] = hello over steam", E2e::kRunWait)) << server->transcript();
    killed->signal(SIGKILL);
    killed->wait(E2e::kStopWait);
    EXPECT_TRUE(server->wait_for("client disconnected 2", E2e::kRunWait)) << server->transcript();
    stop(*server);
}

// A lobby open to friends only is not in the internet list.
TEST_F(LocalSteam, AFriendsOnlyServerIsNotInTheInternetList) {
    auto server = start_server({"-access", "friends", "-server_name", "Steamy"});
    const std::string id = server->wait_for_match(kServerId, E2e::kRunWait);
    ASSERT_FALSE(id.empty()) << server->transcript();
    ASSERT_TRUE(server->wait_for("BINDING SERVER LOBBY STEAM ID " + id, E2e::kRunWait)) << server->transcript();
    auto client = start(kProduction + "/Client", {"-test_list", "internet", "-test_server", id}, environment("player"));
    // Several searches after the server published its lobby find nothing.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(client->wait_for("Lobbies MATCHED 0", E2e::kRunWait)) << client->transcript();
    EXPECT_THAT(E2e::texts(*client), Not(Contains(ContainsRegex("^game: listed")))) << client->transcript();
    client->signal(SIGTERM);
    client->wait(E2e::kStopWait);
    stop(*server);
}

// The Client's local server, a real Server on a port of the test's, logs on
// as a game server, tells its client the id and lets it in over Steam as
// its owner.
TEST_F(LocalSteam, TheLocalServerTellsItsClientTheGameServerIdAndTakesItsOwnerOverSteam) {
    const int port = NetTest::free_port();
    E2e::make_local_server_folder(kProduction, install, port);
    auto client = start((install / "Client").string(), {"-test_local"}, environment("player"));
    const std::string id = client->wait_for_match(kServerId, E2e::kRunWait);
    ASSERT_FALSE(id.empty()) << client->transcript();
    ASSERT_TRUE(client->wait_for("game: event local_server_started " + id + " nil", E2e::kRunWait))
        << client->transcript();
    EXPECT_THAT(E2e::texts(*client), Contains("sending steam id as app message " + id)) << client->transcript();
    EXPECT_EQ(client->wait(E2e::kRunWait), 0) << client->transcript();
    const std::vector<std::string> lines = E2e::texts(*client);
    EXPECT_THAT(lines, Contains("game: joining " + id + " true")) << client->transcript();
    EXPECT_THAT(lines, Contains("game: chat 0 welcome over steam")) << client->transcript();
    // The owner key went over the channel to the client's own server.
    EXPECT_THAT(lines, Contains("game: server event new_remote_host 1 [nil]")) << client->transcript();
    EXPECT_TRUE(E2e::gone_within(std::string("-port") + '\0' + std::to_string(port) + '\0', std::chrono::seconds(60)))
        << "the local server outlived its client\n"
        << client->transcript();
}

// The registry folder: in the runtime folder when that is ours and closed to
// others, else in the private fallback folder of this user.
struct RegistryCase {
    const char* name;
    std::filesystem::perms runtime;
    bool in_runtime;
};

void PrintTo(const RegistryCase& registry_case, std::ostream* out) { *out << registry_case.name; }

class SteamRegistryFolder : public LocalSteam, public ::testing::WithParamInterface<RegistryCase> {};

TEST_P(SteamRegistryFolder, TheServersEntryIsInTheRightFolder) {
    std::filesystem::permissions(root / "runtime", GetParam().runtime, std::filesystem::perm_options::replace);
    auto server = start_server();
    const std::string id = server->wait_for_match(kServerId, E2e::kRunWait);
    ASSERT_FALSE(id.empty()) << server->transcript();
    ASSERT_TRUE(server->wait_for("BINDING SERVER LOBBY STEAM ID " + id, E2e::kRunWait)) << server->transcript();
    const std::filesystem::path fallback = "/tmp/orvum-" + std::to_string(::geteuid()) + "/orvum-steam";
    const std::filesystem::path expected = GetParam().in_runtime ? registry() : fallback;
    const std::string prefix = std::to_string(server->process_id()) + "-";
    auto own = [&](const std::filesystem::path& folder) {
        for (const std::string& name : entries(folder))
            if (name.rfind(prefix, 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(own(expected)) << expected;
    if (!GetParam().in_runtime) {
        EXPECT_FALSE(std::filesystem::exists(registry()));
    }
    stop(*server);
    EXPECT_FALSE(own(expected)) << expected;
}

INSTANTIATE_TEST_SUITE_P(
    LocalSteam, SteamRegistryFolder,
    ::testing::Values(RegistryCase{"PrivateRuntimeFolder", std::filesystem::perms::owner_all, true},
                      RegistryCase{"RuntimeFolderOpenToOthers",
                                   std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                       std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                       std::filesystem::perms::others_exec,
                                   false}),
    [](const ::testing::TestParamInfo<RegistryCase>& info) { return std::string(info.param.name); });

}  // namespace
