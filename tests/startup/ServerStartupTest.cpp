// The server's command line and start-up, through the real server Runner.
#include "StartupTestSupport.h"

#include "Runner.h"

#include "core/Holders.h"
#include "engine/StartupOptions.h"
#include "object/Hash.h"
#include "object/ObjectSubsystem.h"
#include "object/SystemFactory.h"

#include "OrvLua/StateInterface.h"

#include <gmock/gmock.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace {

using StartupTest::probe;
using ::testing::ElementsAre;

// Each case gives the raw arguments and what must come out: the owner key, port and bind address
// as typed fields, and the options table as text.
TEST(ServerCommandLine, OwnerKeyPortAndOptions) {
    struct Case {
        std::vector<std::string> arguments;
        std::string owner;
        int port;
        std::string bind;
        std::vector<std::pair<std::string, std::string>> options;  // expected fields
        std::vector<std::string> absent;
    };
    // An option takes the next word as its value even if that starts with a dash, and that word is
    // then still read as an option: "-dedicated -access x" sets dedicated to "-access" and access
    // to "x". An option at the end without a value, or a lone dash, sets nothing. A port that is
    // no number, or above 65535 such as 70000, falls back to 32801, while 0 is kept.
    const Case cases[] = {
        {{}, "", 32801, "0.0.0.0", {}, {"rhost", "port"}},
        {{"/bin/Server"}, "", 32801, "0.0.0.0", {}, {"rhost"}},
        {{"-rhost", "k"}, "k", 32801, "0.0.0.0", {{"rhost", "k"}}, {}},
        {{"/bin/Server", "-port", "5000"}, "", 5000, "0.0.0.0", {{"port", "5000"}}, {}},
        {{"/bin/Server", "-rhost", "k", "-map", "m"}, "k", 32801, "0.0.0.0", {{"rhost", "k"}, {"map", "m"}}, {}},
        {{"/bin/Server", "-dedicated", "-access", "x"},
         "",
         32801,
         "0.0.0.0",
         {{"dedicated", "-access"}, {"access", "x"}},
         {}},
        {{"/bin/Server", "-map"}, "", 32801, "0.0.0.0", {}, {"map"}},
        {{"/bin/Server", "-", "x"}, "", 32801, "0.0.0.0", {}, {""}},
        {{"/bin/Server", "-port", "many"}, "", 32801, "0.0.0.0", {{"port", "many"}}, {}},
        {{"/bin/Server", "-port", "70000"}, "", 32801, "0.0.0.0", {}, {}},
        {{"/bin/Server", "-bind", "127.0.0.1", "-port", "0"},
         "",
         0,
         "127.0.0.1",
         {{"bind", "127.0.0.1"}, {"port", "0"}},
         {}},
    };
    StartupTest::World world;
    OrvFS::FileSystemInterface fs;
    OrvEngine::LuaState lua(&fs);
    for (const Case& c : cases) {
        // Names the arguments in any failure below, since all the cases share the same
        // expectations.
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        OrvEngine::ServerCommandLine line = OrvEngine::parse_server_command_line(c.arguments, lua);
        EXPECT_EQ(line.owner_key, c.owner);
        EXPECT_EQ(line.port, c.port);
        EXPECT_EQ(line.bind_address, c.bind);
        ASSERT_TRUE(line.options.is_table());
        for (const auto& [key, value] : c.options)
            EXPECT_EQ(line.options.get(key).to_string("?"), value) << key;
        for (const std::string& key : c.absent)
            EXPECT_TRUE(line.options.get(key).is_nil()) << key;
    }
}

class ServerStartup : public ::testing::Test {
protected:
    // Takes the arguments by value because it appends to them. It can be called again within a
    // test: each call builds a new Runner, and the assignment destroys the previous one before the
    // new one is initialized.
    bool initialize(std::vector<std::string> arguments = {"/opt/tasmorin/Server"}) {
        // The server listens once started: on the loopback only, and on a
        // port the kernel picks unless the case names one.
        arguments.insert(arguments.end(), {"-bind", "127.0.0.1"});
        // A whole word is looked for, so a case that names its own port gets no second "-port"
        // after it.
        if (std::find(arguments.begin(), arguments.end(), "-port") == arguments.end())
            arguments.insert(arguments.end(), {"-port", "0"});
        runner = std::make_unique<Runner>(StartupTest::fake_parts());
        // Set before initialize(), so that what is printed during start-up is captured too.
        runner->out = &out;
        return runner->initialize(arguments);
    }
    // Usable only after initialize(), which creates the runner this goes through.
    OrvLua::Object global(const char* name) { return runner->get_systems().lua->get_global(name); }

    // Members are destroyed in reverse order, so the runner goes first, while the stream it points
    // to and the world still exist.
    StartupTest::World world;
    std::ostringstream out;
    std::unique_ptr<Runner> runner;
};

TEST_F(ServerStartup, PublishesTheServerVersionAndNoClientGlobals) {
    // Passes "-skip_ea" on purpose: the server must still not publish CLIENT_SKIP_EA.
    ASSERT_TRUE(initialize({"/bin/Server", "-devel", "-skip_ea"}));
    EXPECT_EQ(global("ENGINE_MAJOR_VERSION").to_int(-1), 0);
    EXPECT_EQ(global("ENGINE_MINOR_VERSION").to_int(-1), 5);
    EXPECT_EQ(global("ENGINE_FEATURE_VERSION").to_int(-1), 0);
    EXPECT_EQ(global("ENGINE_TAG").to_string(), "server");
    EXPECT_TRUE(global("CLIENT_IS_PRODUCTION").is_nil());
    EXPECT_TRUE(global("CLIENT_SKIP_EA").is_nil());
    EXPECT_TRUE(global("set_cursor_mode").is_function());
    EXPECT_TRUE(global("load_campaign_data").is_function());
    EXPECT_TRUE(global("Window").is_nil());
    // The server never opens a window or a renderer device.
    EXPECT_EQ(probe().windows_made, 0);
    EXPECT_TRUE(probe().renderer_calls.empty());
}

// A loopback port nothing listens on now (bound by the kernel's choice,
// then released): the server listens on what it is given.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0, which asks the kernel to choose one; getsockname() then reads back
    // which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    // The socket is closed whether or not the binding worked. A failure at any step returns 0,
    // which the caller has to check for.
    if (fd >= 0)
        close(fd);
    return port;
}

TEST_F(ServerStartup, ReadsItsCommandLine) {
    // A port known in advance is needed here because the test compares it with what the runner
    // read; the default of 0 could not show that.
    const int port = free_port();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(initialize({"/bin/Server", "-rhost", "owner", "-port", std::to_string(port), "-map", "hills"}));
    EXPECT_EQ(runner->owner_key, "owner");
    EXPECT_EQ(runner->port, port);
    // Fatal if the options were not set, since the next line reads through them.
    ASSERT_TRUE(runner->server_options);
    EXPECT_EQ(runner->server_options->get("map").to_string(), "hills");
}

TEST_F(ServerStartup, TakesTheOwnerKeyFromItsEnvironmentWithoutRhostAndRemovesIt) {
    struct Case {
        std::vector<std::string> arguments;
        std::string owner;
    };
    // What decides is whether -rhost is present, not whether it has text: an empty value still
    // wins over the environment and leaves the owner key empty.
    const Case cases[] = {
        {{"/bin/Server"}, "from-environment"},
        {{"/bin/Server", "-rhost", "from-line"}, "from-line"},
        {{"/bin/Server", "-rhost", ""}, ""},
    };
    // The variable is set anew for each case because a start-up removes it, and it must be gone
    // even when the command line supplied the key.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        ::setenv(Runner::owner_key_variable, "from-environment", 1);
        ASSERT_TRUE(initialize(c.arguments));
        EXPECT_EQ(runner->owner_key, c.owner);
        EXPECT_EQ(std::getenv(Runner::owner_key_variable), nullptr);
    }
}

TEST_F(ServerStartup, RegistersTheServerSubsystemsThatExistInOrder) {
    ASSERT_TRUE(initialize());
    // The expectation comes from the server table itself, leaving out rows without a make
    // function, so it follows the table as components are added.
    std::vector<std::string> expected;
    for (const auto& row : OrvEngine::server_registration_table().subsystems)
        if (row.make)
            expected.push_back(row.name);
    const auto& systems = runner->get_systems().system_factory->get_systems();
    // Fatal on a mismatch, because the loop below indexes both lists together.
    ASSERT_EQ(systems.size(), expected.size());
    for (std::size_t i = 0; i < systems.size(); ++i)
        EXPECT_EQ(systems[i]->id, OrvEngine::name_hash(expected[i])) << expected[i];
    for (const char* client_only : {"interval", "draw", "sound", "__render"})
        EXPECT_EQ(runner->get_systems().system_factory->find(client_only), nullptr) << client_only;
    std::string missing;
    for (const std::string& name : runner->registered.missing)
        missing += " " + name;
    // These must be built. Without this check a row that lost its make function would drop out of
    // both the expected list and the systems, and the comparison above would still pass.
    for (const char* built : {"transform", "physics", "collision", "network", "armature", "order", "mount"})
        EXPECT_EQ(std::count(runner->registered.missing.begin(), runner->registered.missing.end(), built), 0) << built;
    // Printed for information only; the names listed here do not fail the test.
    std::cout << "[ registry ] server rows not built yet:" << missing << std::endl;
}

TEST_F(ServerStartup, RunsTheLanguageFileThenEveryScriptOnce) {
    world.write("package-server.lua", "load_order = {'game'}");
    // Assigns ORDER outright, while the scripts append to it. If this ran after a script it would
    // wipe that script's entry, so three entries with "lang" first show that it ran before both
    // and that nothing ran twice.
    world.write("game/lang/default.lang", "ORDER = {'lang'}\n");
    world.write("game/a.lua", "ORDER = ORDER or {}\ntable.insert(ORDER, 'a')\n");
    world.write("game/server/b.lua", "ORDER = ORDER or {}\ntable.insert(ORDER, 'b')\n");
    ASSERT_TRUE(initialize());
    OrvLua::Object order = global("ORDER");
    ASSERT_EQ(order.length(), 3);
    EXPECT_EQ(order.get_at(1).to_string(), "lang");
    // The two scripts may run in either order, so their entries are sorted before they are
    // compared.
    std::vector<std::string> rest = {order.get_at(2).to_string(), order.get_at(3).to_string()};
    std::sort(rest.begin(), rest.end());
    EXPECT_THAT(rest, ElementsAre("a", "b"));
    EXPECT_THAT(out.str(), testing::HasSubstr("loading package \"game\""));
}

TEST_F(ServerStartup, SavedTablesAreDataNeverStartUpScripts) {
    world.write("package-server.lua", "load_order = {'game'}");
    // Written before the start-up, so that the files are already in place when the scripts are
    // looked for.
    StartupTest::write_saved_data(world);
    ASSERT_TRUE(initialize());
    StartupTest::expect_saved_data_is_data(*runner->get_systems().lua);
}

}  // namespace
