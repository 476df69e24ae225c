// The client network subsystem against a server scripted in the test:
// chat, the owner key, the functions the server calls, peers, the calls the
// client makes, and the client component's networked functions.
#include "ClientNetKit.h"
#include "FakeServer.h"
#include "TempFolder.h"

#include "NetworkComponentClient.h"

#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>

namespace {

using ClientNetTest::ClientWorld;
using ClientNetTest::ScriptedServer;

// Joins one client world and one scripted server for each test. Both run in the test's own thread,
// so nothing moves between them until a test calls pump, settle or connect, which poll the server
// and step the client in turn.
class ClientNet : public ::testing::Test {
protected:
    ClientWorld world;
    // These references point into objects that world owns, so world has to stay declared above
    // them. The server is declared last and is therefore destroyed first, while the client world
    // still exists.
    OrvTestSupport::WorldKit& kit = *world.kit;
    ClientNetTest::TestClientNetwork& net = *world.network;
    ScriptedServer server;

    std::string text(const std::string& expression) { return kit.eval(expression).to_string("<none>"); }
    // Every raw body the server received, decoded by its Lua state; first words kept apart.
    std::uint32_t first_word(const std::vector<char>& bytes) {
        // The bytes are copied because a char buffer gives no promise of alignment for a 32 bit
        // read. The body must hold at least 4 bytes.
        std::uint32_t word = 0;
        std::memcpy(&word, bytes.data(), 4);
        return word;
    }
};

// Offline, a line is shown under id 0 and the name $anonymous and goes nowhere. Connected, it is
// shown under the client's own id and also sent. An empty line is dropped in both cases.
TEST_F(ClientNet, SayShowsTheLineAndSendsOnlyWhileConnected) {
    kit.run("client.say('')");
    EXPECT_TRUE(world.chats().empty());
    kit.run("client.say('hello')");
    EXPECT_EQ(world.chats(), std::vector<std::string>{"0 $anonymous hello"});
    // The absence of a call proves something only after both sides have had time to run, hence the
    // settle before the check.
    world.settle(server);
    EXPECT_TRUE(server.calls["chat:say"].empty());

    const std::uint32_t id = world.connect(server);
    world.clear_records();
    // The empty line goes first on purpose: had it been sent, it would add a second call and the
    // size check of 1 would fail.
    kit.run("client.say('')");
    kit.run("client.say('hi all')");
    ASSERT_TRUE(world.pump(server, [&] { return !server.calls["chat:say"].empty(); }));
    EXPECT_EQ(server.calls["chat:say"][0].texts, std::vector<std::string>{"hi all"});
    EXPECT_EQ(server.calls["chat:say"].size(), 1u);
    // The callback's values are the id, the name and the text, so id 3 gives "3 Peer (3) hi all".
    // The name is the peer entry's, not the player name "Ada" set by the world.
    EXPECT_EQ(world.chats(),
              std::vector<std::string>{std::to_string(id) + " Peer (" + std::to_string(id) + ") hi all"});
}

TEST_F(ClientNet, ConnectionEventsAndGetSelf) {
    EXPECT_EQ(text("tostring(client.get_self())"), "nil");
    const std::uint32_t id = world.connect(server);
    EXPECT_EQ(world.events(), std::vector<std::string>{"connected " + std::to_string(id)});
    EXPECT_EQ(text("client.get_self().name"), "Peer (" + std::to_string(id) + ")");
    EXPECT_EQ(kit.eval("client.get_network_id()").to_uint(0), id);
    EXPECT_TRUE(kit.eval("client.is_connected()").to_bool(false));
    // Clearing drops the "connected" event, so the exact comparison below sees just what
    // disconnecting causes.
    world.clear_records();
    kit.run("client.disconnect()");
    // The event carries 0 instead of the id the client had, and the peer entry for that id is gone
    // as well.
    EXPECT_EQ(world.events(), std::vector<std::string>{"disconnected 0"});
    EXPECT_EQ(text("tostring(network.get_peer(" + std::to_string(id) + "))"), "nil");
}

TEST_F(ClientNet, ARefusedPortIsReportedAsRejected) {
    kit.run("client.connect('127.0.0.1', " + std::to_string(NetTest::free_port()) + ")");
    ASSERT_TRUE(world.pump(server, [&] { return !world.events().empty(); }));
    // rfind with position 0 can match only at the start, so this is a prefix test. The text after
    // the code 401 is left open.
    EXPECT_EQ(world.events()[0].rfind("connect_rejected 401 ", 0), 0u) << world.events()[0];
}

// Here the connection is already up when the server refuses it by a named call. The reason has to
// arrive unchanged in two places: the event given to the script and the report.
TEST_F(ClientNet, AServersRefusalIsReportedWithItsReasonAsRejected) {
    const std::uint32_t id = world.connect(server);
    world.clear_records();
    // Takes away what was reported while connecting, because the comparison at the end expects the
    // refusal line alone.
    world.report.take();
    const std::string reason = "the server is full (12 players)";
    server.call(id, "server:refused", {ScriptedServer::text(reason)});
    ASSERT_TRUE(world.pump(server, [&] { return !world.events().empty(); }));
    EXPECT_EQ(world.events()[0], "connect_rejected 403 " + reason);
    EXPECT_EQ(world.report.take(), "client: the server refused the connection: " + reason + "\n");
}

TEST_F(ClientNet, LoopbackHostsAreReadAsText) {
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true}, {"127.1.2.3", true},    {"::1", true},        {"localhost", true},
        {"10.0.0.1", false}, {"example.org", false}, {"", false},          {"128.0.0.1", false},
        {"127.0.0", false},  {"127.0.0.1x", false},  {"1.127.0.0", false}, {"localhost.evil", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NetworkSubsystemClient::is_loopback_host(c.host), c.loopback) << c.host;
}

TEST_F(ClientNet, UnitCreateDetachesTheOldComponentOfTheUidFirst) {
    // The component is added by the template's own on_created, so the object made for
    // "unit:create" can be found under the uid the server sent.
    kit.define_template("Unit", "{ on_created = function(self) Instance.add_component(self, 'network', {}) end }");
    const std::uint32_t id = world.connect(server);
    // An argument holds a pointer to its value, not a copy. The value therefore needs a variable
    // that outlives the call, here and in the tests below.
    const unsigned uid = 5;
    const std::string name = "Unit";
    server.call(id, "unit:create", {ScriptedServer::number(uid), ScriptedServer::text(name)});
    ASSERT_TRUE(world.pump(server, [&] { return net.find_network_component(5) != nullptr; }));
    OrvEngine::Object* first = net.find_network_component(5)->owner;
    ASSERT_NE(first, nullptr);
    // This is the object's uid in the client world, which is separate from the network uid 5. It
    // is kept as a number so that the object can be looked up again later without relying on the
    // old pointer.
    const std::uint32_t first_uid = first->uid;
    EXPECT_TRUE(kit.field(first_uid, "__verified").to_bool(false));
    EXPECT_TRUE(kit.field(first_uid, "__synced").to_bool(false));
    server.call(id, "unit:create", {ScriptedServer::number(uid), ScriptedServer::text(name)});
    // Waiting for a component under uid 5 would succeed at once, as the first one still answers to
    // it. The wait is over when that uid leads to a different object.
    ASSERT_TRUE(world.pump(server, [&] {
        auto* c = net.find_network_component(5);
        return c && c->owner && c->owner->uid != first_uid;
    }));
    ASSERT_NE(kit.object(first_uid), nullptr) << "the old object stays";
    // The old object has lost its network component, so uid 5 can no longer lead to it.
    EXPECT_EQ(kit.object(first_uid)->find_component(net.id), nullptr);

    // An unknown uid destroys nothing; a known one its object.
    const std::size_t before = kit.objects->instance_count();
    // The unknown uid is sent before the known one. The test counts on calls being handled in
    // order, so once the known object is gone the unknown uid has been dealt with too, and the
    // instance count may have dropped by exactly 1.
    const unsigned unknown = 99;
    server.call(id, "unit:destroy", {ScriptedServer::number(unknown)});
    // Read before the destroy call is sent, since afterwards there is no component left to ask for
    // its owner.
    const std::uint32_t second_uid = net.find_network_component(5)->owner->uid;
    server.call(id, "unit:destroy", {ScriptedServer::number(uid)});
    ASSERT_TRUE(world.pump(server, [&] { return kit.object(second_uid) == nullptr; }));
    EXPECT_EQ(kit.objects->instance_count(), before - 1);
}

TEST_F(ClientNet, UnitSharedVerifiesTheComponentThatDeclaredTheSharedId) {
    kit.define_template(
        "Gate",
        "{ on_created = function(self) Instance.add_component(self, 'network', {sync = {shared = 'gate'}}) end }");
    const std::uint32_t id = world.connect(server);
    // The object is made by the client itself, so it starts without the server's uid. The call
    // below ties uid 77 to it by way of the shared id.
    kit.spawn("{}", "Gate");
    const unsigned uid = 77;
    // The component hashes a shared id given as text, so the server has to send the same hash for
    // the two to match.
    const unsigned shared = OrvEngine::name_hash("gate");
    server.call(id, "unit:shared", {ScriptedServer::number(uid), ScriptedServer::number(shared)});
    ASSERT_TRUE(world.pump(server, [&] { return net.find_network_component(77) != nullptr; }));
    EXPECT_TRUE(net.find_network_component(77)->verified);
}

TEST_F(ClientNet, ServerParamsChatAndLuaEvents) {
    const std::uint32_t id = world.connect(server);
    const std::vector<char> params = server.bytes_of("{map = 'docks', rounds = 3, list = {1, 2}}");
    server.call(id, "server:params", {ScriptedServer::raw_argument(params)});
    // The table arrives as one argument, so once map is there, rounds and list can be read without
    // another wait.
    ASSERT_TRUE(world.pump(server, [&] { return text("tostring(client.server_params.map)") == "docks"; }));
    EXPECT_EQ(text("client.server_params.rounds .. ' ' .. #client.server_params.list"), "3 2");

    // No peer has id 42, so its line is shown as $anonymous. A message under the client's own id
    // is shown too, with the name of its peer entry.
    const unsigned stranger = 42;
    const std::string line = "who am i";
    server.call(id, "chat:message", {ScriptedServer::number(stranger), ScriptedServer::text(line)});
    const unsigned own = id;
    const std::string own_line = "me";
    server.call(id, "chat:message", {ScriptedServer::number(own), ScriptedServer::text(own_line)});
    ASSERT_TRUE(world.pump(server, [&] { return world.chats().size() == 2; }));
    EXPECT_EQ(world.chats(), (std::vector<std::string>{"42 $anonymous who am i",
                                                       std::to_string(id) + " Peer (" + std::to_string(id) + ") me"}));

    // What server.broadcast sends ("lua": a name and the serialised value)
    // reaches the event callback as the value; bytes that do not decode as
    // a value (another peer's), and arguments that are not bytes, arrive as a
    // string of their bytes.
    kit.run("got = {} client.set_event_callback(function(name, value) got[#got + 1] = {name, value} end)");
    const std::vector<char> score = server.bytes_of("{points = 7, list = {1, 2}}");
    // The text has a zero in the middle. All 6 characters must arrive, which fails if a step
    // treats the value as a C string.
    const std::vector<char> motd = server.bytes_of("'no\\0end'");
    const std::vector<char> flag = server.bytes_of("false");
    const std::vector<char> garbage = {'a', 0, 'b'};
    // The first half of a valid value: 40 bytes would leave 20. It begins like a real value but
    // cannot be decoded in full, so the callback must get these raw bytes.
    const std::vector<char> cut(score.begin(), score.begin() + static_cast<std::ptrdiff_t>(score.size() / 2));
    const std::string words = "plain words";
    const unsigned seven = 7;
    // Bytes as a Lua string literal.
    auto literal = [](const std::vector<char>& bytes) {
        // Each byte becomes a decimal escape, so {'a', 0, 'b'} gives '\97\0\98'. No padding is
        // needed because a backslash or the closing quote follows each number. The cast keeps
        // bytes above 127 from being printed as negative numbers.
        std::string out = "'";
        for (char b : bytes)
            out += "\\" + std::to_string(static_cast<unsigned char>(b));
        return out + "'";
    };
    // The arguments point at the vectors and variables above, which must stay alive until the
    // calls are sent. The number 7 is expected as its four bytes in memory, lowest first: 7, 0, 0,
    // 0.
    const struct {
        std::string event;
        OrvNet::Argument value;
        std::string check;  // a Lua expression on v, the value the callback got
    } cases[] = {
        {"score", ScriptedServer::raw_argument(score), "v.points == 7 and v.list[2] == 2"},
        {"motd", ScriptedServer::raw_argument(motd), "v == 'no\\0end'"},
        {"flag", ScriptedServer::raw_argument(flag), "v == false"},
        {"garbage", ScriptedServer::raw_argument(garbage), "v == 'a\\0b'"},
        {"cut short", ScriptedServer::raw_argument(cut), "v == " + literal(cut)},
        {"a text", ScriptedServer::text(words), "v == 'plain words'"},
        {"a number", ScriptedServer::number(seven), "v == '\\7\\0\\0\\0'"},
    };
    for (const auto& c : cases)
        server.call(id, "lua", {ScriptedServer::text(c.event), c.value});
    ASSERT_TRUE(world.pump(server, [&] { return kit.eval("#got").to_int(0) == int(std::size(cases)); }));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Lua counts from 1, so case 0 is compared with got[1]. This relies on the events arriving
        // in the order they were sent.
        const std::string at = "got[" + std::to_string(i + 1) + "]";
        EXPECT_EQ(text(at + "[1]"), cases[i].event);
        // The check needs a local variable, which is a statement, so it is run as a chunk that
        // returns the result.
        EXPECT_TRUE(kit.run("local v = " + at + "[2] return " + cases[i].check).to_bool(false))
            << cases[i].event << ": " << text("tostring(" + at + "[2])");
    }
}

TEST_F(ClientNet, PeerSynchronisationsGiveTheJoinAndLeaveLines) {
    const std::uint32_t id = world.connect(server);
    world.clear_records();
    const std::string me = std::to_string(id);
    // The first word 2 marks the body as a peer synchronisation. With partial = false it is the
    // full list: both entries raise peer_list_changed, but only the new peer 9 gets a join line,
    // as the client does not announce itself.
    server.send_raw(
        id, server.bytes_of("{partial = false, count = 2, {id = " + me + ", name = 'Ada'}, {id = 9, name = 'Bo'}}", 2));
    ASSERT_TRUE(world.pump(server, [&] { return world.chats().size() == 1; }));
    EXPECT_EQ(world.chats(), std::vector<std::string>{"0 player connected \"Bo\""});
    EXPECT_EQ(world.events(), (std::vector<std::string>{"peer_list_changed " + me, "peer_list_changed 9"}));
    world.clear_records();
    // A full list that lacks a known peer means that the peer has left. Id 9 is missing here,
    // which gives the leave line for "Bo".
    server.send_raw(id, server.bytes_of("{partial = false, count = 1, {id = " + me + ", name = 'Ada'}}", 2));
    ASSERT_TRUE(world.pump(server, [&] { return world.chats().size() == 1; }));
    EXPECT_EQ(world.chats(), std::vector<std::string>{"0 player disconnected \"Bo\""});
}

TEST_F(ClientNet, UpdateSelfSendsTheOwnEntryAsAPartialSynchronisation) {
    // Before the welcome the client has no id and so no entry to send. The call must do nothing
    // rather than send an entry without one.
    kit.run("client.update_self()");
    world.settle(server);
    EXPECT_TRUE(server.raw.empty()) << "no own peer before the welcome";
    const std::uint32_t id = world.connect(server);
    kit.run("client.update_self()");
    ASSERT_TRUE(world.pump(server, [&] { return !server.raw.empty(); }));
    const std::vector<char>& bytes = server.raw[0].bytes;
    EXPECT_EQ(first_word(bytes), 2u);
    // The first word does not get in the way of decoding, so the body goes to the server's Lua
    // state whole.
    OrvLua::Object sync = server.lua.deserialize(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    EXPECT_TRUE(sync.get("partial").to_bool(false));
    // The entry carries the player name set in the client world, which is how the server learns
    // it.
    EXPECT_EQ(sync.get_at(1).get("name").to_string(), "Ada");
    EXPECT_EQ(sync.get_at(1).get("id").to_uint(0), id);
}

TEST_F(ClientNet, CommandsServerParametersAndKicks) {
    world.connect(server);
    kit.run("client.send('build', {kind = 'wall', at = {3, 4}})");
    // A function cannot be serialised, so this command must not reach the server. The size check
    // of 1 on "cmd" below covers it.
    kit.run("client.send('nothing', function() end)");
    // Drops what the sends above reported, so that the report compared later holds just the lines
    // from set_server_param.
    world.report.take();
    kit.run("client.set_server_param('rounds', 7)");
    kit.run("client.kick(3, 'too loud')");
    // The kick is sent last, so its arrival means that the earlier calls have arrived and can be
    // checked without further waits.
    ASSERT_TRUE(world.pump(server, [&] { return !server.calls["kick"].empty(); }));
    ASSERT_EQ(server.calls["cmd"].size(), 1u);
    const auto& cmd = server.calls["cmd"][0];
    EXPECT_EQ(cmd.texts, std::vector<std::string>{"build"});
    ASSERT_EQ(cmd.raws.size(), 1u);
    OrvLua::Object value = server.lua.deserialize(cmd.raws[0].data(), static_cast<std::uint32_t>(cmd.raws[0].size()));
    EXPECT_EQ(value.get("kind").to_string(), "wall");
    EXPECT_EQ(value.get("at").get_at(2).to_int(), 4);

    ASSERT_EQ(server.calls["server_param"].size(), 1u);
    const auto& param = server.calls["server_param"][0];
    EXPECT_EQ(param.texts, std::vector<std::string>{"rounds"});
    ASSERT_EQ(param.raws.size(), 1u);
    // The report shows the value and then the size of its serialised form, taken here from the
    // bytes received: 20 bytes would give "size: 20".
    EXPECT_EQ(world.report.text(), "7\nsize: " + std::to_string(param.raws[0].size()) + "\n");

    // Numbers and texts are recorded in separate lists, which lose their order. The tags pin how
    // many arguments there are and in what order they come.
    EXPECT_EQ(server.calls["kick"][0].tags, (std::vector<std::int32_t>{1, 4}));
    EXPECT_EQ(server.calls["kick"][0].numbers, std::vector<unsigned>{3});
    EXPECT_EQ(server.calls["kick"][0].texts, std::vector<std::string>{"too loud"});
}

// --- The owner key --------------------------------------------------------------------

class OwnerKey : public ClientNet {
protected:
    // Points the client's local server at a fake program in a temporary folder, so that starting
    // one launches that program. It lives in "bin" and leaves its records in "out". If the folder
    // cannot be made, the assertion ends the set up and the test body is skipped.
    void SetUp() override {
        temporary = OrvTestSupport::TempFolder("orv-clientnet-");
        ASSERT_TRUE(temporary.made());
        folder = temporary.path();
        ClientNetTest::write_fake_server(folder / "bin", folder / "out");
        net.local_server.program_folder = (folder / "bin").string();
    }
    // The program is stopped before the folder is removed, because it lives in that folder and
    // writes there.
    void TearDown() override {
        net.local_server.stop();
        temporary.remove();
    }
    // The server's events after the client's welcome and a chat line, which
    // marks the end of what the client sent on connecting.
    std::vector<std::string> connect_and_say() {
        // A test may call this several times against the same server, so records from the previous
        // connection are cleared first. Otherwise the wait for the chat line would end at once on
        // the old call.
        server.callbacks.events.clear();
        server.calls["chat:say"].clear();
        world.connect(server);
        kit.run("client.say('done')");
        EXPECT_TRUE(world.pump(server, [&] { return !server.calls["chat:say"].empty(); }));
        // The copy is taken before disconnecting, so the result holds nothing about the
        // disconnect. The wait below lasts until the server has recorded one more event, which
        // keeps that event out of the next call's result.
        std::vector<std::string> events = server.callbacks.events;
        kit.run("client.disconnect()");
        world.pump(server, [&] { return server.callbacks.events.size() > events.size(); });
        return events;
    }
    OrvTestSupport::TempFolder temporary;
    std::filesystem::path folder;
};

TEST_F(OwnerKey, GoesOnlyToTheLiveLocalServer) {
    // The scripted server expects a key although the client has none, so a key sent by mistake
    // could show up as an "owner" event.
    server.connector->set_owner_key("AAAAAAAAAAAA");
    std::vector<std::string> events = connect_and_say();
    ASSERT_FALSE(events.empty());
    for (const std::string& e : events)
        EXPECT_EQ(e.rfind("owner", 0), std::string::npos) << "no local server, no key";

    kit.run("client.start_local_server({})");
    EXPECT_TRUE(kit.eval("client.has_local_server()").to_bool(false));
    const std::string key = net.local_server.owner_key;
    ASSERT_EQ(key.size(), 12u);
    // The client connects to the scripted server and not to the launched program, so the scripted
    // one is given the key the client made for its local server.
    server.connector->set_owner_key(key.c_str());
    events = connect_and_say();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].rfind("connected ", 0), 0u);
    EXPECT_EQ(events[1].rfind("owner ", 0), 0u) << "the key is the first message after the welcome";

    // The scripted server still holds the right key, so a missing "owner" event now means that the
    // client held the key back.
    kit.run("client.terminate_local_server()");
    EXPECT_FALSE(kit.eval("client.has_local_server()").to_bool(true));
    events = connect_and_say();
    for (const std::string& e : events)
        EXPECT_EQ(e.rfind("owner", 0), std::string::npos) << "the server was stopped";
}

TEST_F(OwnerKey, OverSteamOnlyToTheGameServerTheLocalServerAnnounced) {
    kit.run("client.start_local_server({})");
    ASSERT_TRUE(net.local_server.has_server());
    // No connection is made here. The fields are set by hand to look like a connection known by a
    // peer id, with no host text to judge by.
    net.connected_host.clear();
    net.connected_peer = 900;
    EXPECT_FALSE(net.owner_key_goes_to_connection()) << "no id announced yet";
    net.on_local_server_started(900);
    EXPECT_TRUE(net.owner_key_goes_to_connection());
    // The local server is still running, but peer 901 is not the 900 it announced, so the key must
    // stay with the client.
    net.connected_peer = 901;
    EXPECT_FALSE(net.owner_key_goes_to_connection());
    EXPECT_EQ(world.events().back(), "local_server_started 900");
}

TEST_F(OwnerKey, LocalServerSettingsFromLua) {
    // Three of these values are replaced, as the expected arguments show: rounds 'x' becomes 1,
    // map '-rhost' becomes sewer, and the name 'ab' becomes "Ada local server". The round_timer of
    // 30 is passed on, and the settings left out are filled in.
    kit.run("client.start_local_server({rounds = 'x', map = '-rhost', server_name = 'ab', round_timer = 30})");
    // The args file is read as soon as pid exists, so the fake server has to finish args before it
    // writes pid.
    ASSERT_TRUE(std::filesystem::exists(folder / "out") &&
                world.pump(server, [&] { return std::filesystem::exists(folder / "out" / "pid"); }));
    std::ifstream in(folder / "out" / "args", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Arguments are stored with a zero after each, the last included, which is why the expected
    // text ends in a blank.
    std::replace(all.begin(), all.end(), '\0', ' ');
    EXPECT_EQ(all, (folder / "bin" / "Server").string() +
                       " -server_name Ada local server -map sewer -rounds 1 -round_timer 30 -gamemode dm -dedicated "
                       "false -access friends ");
    EXPECT_EQ(world.report.text(), "local server: started\n");
}

// --- The client component -------------------------------------------------------------

class ClientComponent : public ClientNet {
protected:
    void SetUp() override {
        // Each function and hook appends to log, so the tests can see what ran and in what order.
        // The tests below show the modes: 1 sends the call and also runs it, 2 sends it instead of
        // running it, and 3 runs it just when the server asks. The name listed has no function
        // behind it.
        kit.run(R"lua(
            log = {}
            Unit = {
                on_created = function(self)
                    Instance.add_component(self, 'network', {
                        client = {
                            fire = 1,
                            swap = {op = 2, cond = function(self, args) return args[1] == 'go' end},
                            guarded = 3,
                            listed = 9,
                        },
                        on_before_receive = function(self, name, args) log[#log + 1] = 'before ' .. name end,
                        on_after_receive = function(self, name, args) log[#log + 1] = 'after ' .. name end,
                    })
                end,
                fire = function(self, x) log[#log + 1] = 'fire ' .. tostring(x) end,
                swap = function(self, x) log[#log + 1] = 'swap ' .. tostring(x) end,
                guarded = function(self) log[#log + 1] = 'guarded' end,
            }
        )lua");
    }
    // A verified Unit under uid 11, as the global `u`.
    void make_unit() {
        // The caller must have stored the connection's id first. An assertion that fails in here
        // leaves this helper but not the test that called it.
        const unsigned uid = 11;
        const std::string name = "Unit";
        server.call(id, "unit:create", {ScriptedServer::number(uid), ScriptedServer::text(name)});
        ASSERT_TRUE(world.pump(server, [&] { return net.find_network_component(11) != nullptr; }));
        // Makes the object's own table a global, so that scripts can call u:fire() on the very
        // object that the server's uid leads to.
        kit.lua->get_globals().set("u", *net.find_network_component(11)->owner->table);
    }
    std::vector<std::string> log() { return world.list("log"); }
    std::vector<std::string> sent_functions() {
        // Gives one text per message: the function's name and its first argument, such as "fire
        // a", with "-" in place of a missing argument.
        std::vector<std::string> names;
        for (const auto& r : server.raw) {
            OrvLua::Object m = server.lua.deserialize(r.bytes.data(), static_cast<std::uint32_t>(r.bytes.size()));
            names.push_back(m.get("function").to_string() + " " + m.get("arguments").get_at(1).to_string("-"));
        }
        return names;
    }
    std::uint32_t id = 0;
};

TEST_F(ClientComponent, ForwardedFunctionsSendWhileConnectedAndAlwaysRunLocally) {
    id = world.connect(server);
    make_unit();
    EXPECT_TRUE(kit.eval("u:fire('a')").is_nil());  // the script's own function's result
    ASSERT_TRUE(world.pump(server, [&] { return server.raw.size() == 1; }));
    EXPECT_EQ(sent_functions(), std::vector<std::string>{"fire a"});
    // Function calls carry 0 as the first word, which tells them apart from peer synchronisations
    // with 2.
    EXPECT_EQ(first_word(server.raw[0].bytes), 0u);
    kit.run("client.disconnect()");
    kit.run("u:fire('b')");
    world.settle(server);
    EXPECT_EQ(server.raw.size(), 1u);
    EXPECT_EQ(log(), (std::vector<std::string>{"fire a", "fire b"}));
}

TEST_F(ClientComponent, ReplacedFunctionsGoOnlyToTheServerAndOnlyWhenTheirConditionHolds) {
    id = world.connect(server);
    make_unit();
    // While connected, a condition that fails stops the call altogether: 'stay' is neither sent
    // nor run. 'go' is sent, and the empty log shows that it did not run here either.
    kit.run("u:swap('stay')");
    kit.run("u:swap('go')");
    ASSERT_TRUE(world.pump(server, [&] { return server.raw.size() == 1; }));
    world.settle(server);
    EXPECT_EQ(sent_functions(), std::vector<std::string>{"swap go"});
    EXPECT_TRUE(log().empty());
    kit.run("client.disconnect()");
    // Offline the function runs locally, and the condition no longer decides: 'local' is not 'go',
    // yet it is logged.
    kit.run("u:swap('local')");
    EXPECT_EQ(log(), std::vector<std::string>{"swap local"});
}

TEST_F(ClientComponent, GuardedFunctionsRunOnlyInsideTheServersCall) {
    id = world.connect(server);
    make_unit();
    kit.run("u:guarded()");
    EXPECT_TRUE(log().empty());
    // The self field is the network uid, not the object's own. The word function is reserved in
    // Lua, so that key needs the bracket form.
    server.send_raw(id, server.bytes_of("{self = 11, ['function'] = 'guarded', arguments = {}}"));
    ASSERT_TRUE(world.pump(server, [&] { return log().size() == 3; }));
    EXPECT_EQ(log(), (std::vector<std::string>{"before guarded", "guarded", "after guarded"}));
    // Waits to show that running the server's call does not send it back.
    world.settle(server);
    EXPECT_TRUE(server.raw.empty());
}

TEST_F(ClientComponent, ReleaseRemovesEveryDeclaredName) {
    id = world.connect(server);
    make_unit();
    EXPECT_EQ(text("type(u.fire) .. type(u.swap) .. type(u.guarded)"), "functionfunctionfunction");
    auto* component = net.find_network_component(11);
    // The component pointer must not be used after this call, since removal may end the
    // component's life.
    component->owner->remove_components("network");
    // rawget looks in the instance's own table alone, so a function reached through a metatable
    // cannot hide or fake the result.
    EXPECT_EQ(text("tostring(rawget(u, 'fire')) .. tostring(rawget(u, 'swap')) .. tostring(rawget(u, 'guarded')) .. "
                   "tostring(rawget(u, 'listed'))"),
              "nilnilnilnil");
}

TEST_F(ClientComponent, SharedIdsFromTheSyncTable) {
    struct Case {
        const char* sync;
        std::uint32_t shared;
    };
    // A text is hashed, a number is taken as it is, and a missing key or a missing table gives 0.
    const Case cases[] = {
        {"{shared = 'abc'}", OrvEngine::name_hash("abc")},
        {"{shared = 7}", 7},
        {"{}", 0},
        {"nil", 0},
    };
    for (const Case& c : cases) {
        // The pieces join to a list with one component entry; the second case gives {{'network',
        // {sync = {shared = 7}}}}. No connection is needed, as the id comes from the table.
        const std::uint32_t instance = kit.spawn(std::string("{{'network', {sync = ") + c.sync + "}}}");
        auto* component = dynamic_cast<NetworkComponentClient*>(kit.object(instance)->find_component(net.id));
        ASSERT_NE(component, nullptr) << c.sync;
        EXPECT_EQ(component->shared_id, c.shared) << c.sync;
    }
}

}  // namespace
