// The server network subsystem with real client connectors: joining, chat,
// commands, kicks, routing of object messages, the filter, the owner and the
// clients' own peer entries.
#include "ServerNetKit.h"

#include "NetworkComponentServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using ServerNetTest::ServerWorld;
using ServerNetTest::TestClient;
using testing::ElementsAre;
using testing::HasSubstr;

// Drives the server subsystem through real connections and checks each feature from both sides:
// what arrives in the clients' logs, and what the server shows in its trace, its peer pool and the
// events its Lua handler recorded. A typical test defines a template, spawns an object with a
// network component, connects clients, sends a named call or a raw object message, and pumps until
// the effect is seen. Where something must not happen there is nothing to wait for, so the test
// settles first and then checks that the logs are unchanged. Logs, trace and events build up until
// they are cleared, so the point of clearing decides what a check covers. The last two tests do
// without the fixture and look at how the subsystem finds the sandbox and SDK support through the
// engine's record.
class ServerNet : public ::testing::Test {
protected:
    ServerWorld world;
    OrvTestSupport::WorldKit& kit = *world.kit;
    ServerNetTest::TestServerNetwork& net = *world.network;

    // This and the two helpers below only point at the caller's value, which must live until the
    // call is made. A temporary written inside the call's own argument list does.
    static OrvNet::Argument text(const std::string& value) { return {OrvNet::kArgumentText, value.c_str()}; }
    static OrvNet::Argument number(const unsigned& value) { return {OrvNet::kArgumentUnsigned, &value}; }
    static OrvNet::Argument raw(const std::vector<char>& bytes) {
        // The tag carries the length as a negative number, 12 bytes giving -12. Empty bytes would
        // give 0, which is no raw tag, so they must not be empty.
        return {-static_cast<std::int32_t>(bytes.size()), bytes.data()};
    }
    // An object message from a client: {self = uid, function = name, arguments = {...}}.
    std::vector<char> object_message(std::uint32_t uid, const std::string& name,
                                     const std::string& arguments = "n = 0") {
        // Builds Lua source, so arguments is Lua text and has to name its own count: "n = 1,
        // 'wide'". "function" needs the brackets and quotes because it is a Lua keyword.
        return world.bytes_of("{self = " + std::to_string(uid) + ", ['function'] = '" + name + "', arguments = {" +
                              arguments + "}}");
    }
    // The uid of the network component of a spawned object.
    std::uint32_t network_uid(std::uint32_t object_uid) {
        // Messages are addressed to the network component's uid, not the object's own. 0 stands
        // for an object without such a component.
        auto* c = kit.component<NetworkComponentServer>(object_uid, net);
        return c ? c->uid : 0;
    }
};

TEST_F(ServerNet, AJoiningClientGetsItsFirstSyncThenTheParamsThenAllPeers) {
    // A created object whose on_sync sends a server function.
    kit.define_template("Crate", "{ ping = function(self, x) end }");
    // The object calls ping on itself from on_sync with the "first" flag, so a first
    // synchronisation shows up at the client as "ping true".
    const std::uint32_t crate = kit.spawn(
        "{{'network', {sync = {create = true}, server = {ping = 1},"
        " on_sync = function(self, uid, first) self:ping(first) end}}}",
        "Crate");
    const std::uint32_t uid = network_uid(crate);
    ASSERT_NE(uid, 0u);
    world.connect_clients(2);
    // Replaces the recording handler only after two clients have joined, so that the third is the
    // only one to ask for a first synchronisation.
    kit.run(R"lua(
        server.set_event_handler(function(name, id, value)
            events[#events + 1] = name .. ' ' .. tostring(id) .. ' ' .. tostring(value)
            if name == 'new_client' then server.send_first_sync(id) end
        end)
    )lua");
    TestClient& third = world.connect();
    const std::string u = std::to_string(uid);
    // The order is the point: the object is created before a call names its uid, and the
    // synchronisation sent from the new_client handler comes before the params and the peer list.
    EXPECT_THAT(world.lines(third), ElementsAre("unit:create " + u + " Crate", "object ping true to " + u,
                                                "server:params level=nil", "peers full 1,2,3"));
    // Players already there get the params again, but of the peers only the new one, as a partial
    // list.
    for (int i = 0; i < 2; ++i)
        EXPECT_THAT(world.lines(*world.clients[i]),
                    ElementsAre("server:params level=nil", "peers partial 3 host=false"))
            << i;
    EXPECT_THAT(world.events(), ElementsAre("new_client 3 127.0.0.1"));
    // One line for the join; the line an object is for -verbose.
    EXPECT_THAT(world.report.text(), HasSubstr("client 3: first synchronisation of 1 object\n"));
    EXPECT_THAT(world.report.text(), testing::Not(HasSubstr("syncing creation")));
}

TEST_F(ServerNet, PastThePlayerLimitAConnectionIsRefusedWithAReasonAndAScriptCanDropAClient) {
    net.max_players = 2;
    world.connect_clients(2);
    // Connected by hand, since connect() expects a peer and this connection never becomes one.
    world.clients.push_back(std::make_unique<TestClient>());
    TestClient& third = *world.clients.back();
    third.connector->connect("127.0.0.1", world.port);
    ASSERT_TRUE(world.pump([&] { return third.disconnected; }));
    world.settle();
    // The reason is all it receives: neither params nor a peer list go to a refused connection.
    EXPECT_THAT(world.lines(third), ElementsAre("server:refused the server is full (2 players)"));
    EXPECT_EQ(net.get_peer_pool().get_peers().size(), 2u);
    // The game never saw it come or go, nor did the players.
    EXPECT_THAT(world.events(), ElementsAre());
    for (int i = 0; i < 2; ++i)
        EXPECT_THAT(world.lines(*world.clients[i]), ElementsAre()) << i;
    EXPECT_THAT(world.report.text(), HasSubstr("server: connection 3 refused: the server is full (2 players)\n"));

    kit.run("server.drop_client(2, 'cheating')");
    TestClient& second = *world.clients[1];
    // The client may see the close before the server has removed the peer, or after, so both are
    // waited for.
    ASSERT_TRUE(world.pump([&] { return second.disconnected && net.get_peer_pool().get_peers().size() == 1; }));
    EXPECT_THAT(world.lines(second), ElementsAre("server:refused cheating"));
    EXPECT_THAT(world.events(), ElementsAre("dropped_client 2 0"));
    // A place is free again.
    TestClient& fourth = world.connect();
    EXPECT_FALSE(fourth.disconnected);
}

TEST_F(ServerNet, ChatIsRelayedToTheOthersAndPrintedOnOneLine) {
    world.connect_clients(3);
    TestClient& second = *world.clients[1];
    const std::string line = "hello";
    second.call("chat:say", {text(line)});
    // The text holds a line break followed by what looks like a chat line of client 1. The players
    // get it unchanged; in the trace the break is printed as a backslash and an n, so it stays one
    // line of client 2.
    const std::string forged = "hi\nsay [1] = owned";
    second.call("chat:say", {text(forged)});
    ASSERT_TRUE(world.pump([&] { return world.clients[2]->log.size() == 2 && world.clients[0]->log.size() == 2; }));
    world.settle();
    for (int i : {0, 2})
        EXPECT_THAT(world.lines(*world.clients[i]), ElementsAre("chat:message 2 hello", "chat:message 2 " + forged))
            << i;
    // The sender gets no copy of its own lines.
    EXPECT_TRUE(second.log.empty());
    const std::string trace = world.report.text();
    EXPECT_THAT(trace, HasSubstr("say [2] = hello\n"));
    EXPECT_THAT(trace, HasSubstr("say [2] = hi\\nsay [1] = owned\n"));
    EXPECT_THAT(trace, testing::Not(HasSubstr("\nsay [1] = owned")));

    // Target 0 means every client and any other number that client alone; both arrive as spoken by
    // sender 0.
    kit.run("server.say_to(0, 'from the server')");
    kit.run("server.say_to(2, 'just you')");
    ASSERT_TRUE(world.pump([&] { return second.log.size() == 2; }));
    world.settle();
    EXPECT_THAT(world.lines(second), ElementsAre("chat:message 0 from the server", "chat:message 0 just you"));
    EXPECT_EQ(world.lines(*world.clients[0]).back(), "chat:message 0 from the server");
}

TEST_F(ServerNet, RoutedCallsReachTheRightClients) {
    OrvTestSupport::DebugReports verbose;  // the routing trace is read
    kit.define_template("Relay", R"lua({
        forward = function(self, x) self:shout('forwarded ' .. x) end,
        respond = function(self, x) self:shout('answered ' .. x) end,
        shout = function(self, x) end })lua");
    // Both client functions call shout, a server function, while the sender's message is being
    // handled. Their routes decide who hears it: "forward" leaves the sender out, "respond"
    // includes it.
    const std::uint32_t relay = kit.spawn(
        "{{'network', {client = {forward = NETWORK_ROUTE_FORWARD, respond = 2}, server = {shout = 1}}}}", "Relay");
    const std::uint32_t uid = network_uid(relay);
    world.connect_clients(3);
    TestClient& second = *world.clients[1];
    const std::string u = std::to_string(uid);

    second.send_raw(object_message(uid, "forward", "n = 1, 'a'"));
    ASSERT_TRUE(world.pump([&] { return !world.clients[0]->log.empty() && !world.clients[2]->log.empty(); }));
    // Settling gives a wrong copy to the sender time to arrive before its log is checked for being
    // empty.
    world.settle();
    EXPECT_TRUE(second.log.empty());
    EXPECT_THAT(world.lines(*world.clients[0]), ElementsAre("object shout forwarded a to " + u));
    // take() also empties the trace, so each of the three parts is checked against its own lines.
    EXPECT_THAT(world.report.take(), HasSubstr("FORWARD\n"));
    world.clear_logs();

    second.send_raw(object_message(uid, "respond", "n = 1, 'b'"));
    ASSERT_TRUE(world.pump([&] {
        for (auto& c : world.clients)
            if (c->log.empty())
                return false;
        return true;
    }));
    for (auto& c : world.clients)
        EXPECT_THAT(world.lines(*c), ElementsAre("object shout answered b to " + u));
    EXPECT_THAT(world.report.take(), HasSubstr("BROADCAST FROM RESPOND\n"));
    world.clear_logs();

    // The server's own call, outside any client's message.
    kit.run("instance_find(" + std::to_string(relay) + "):shout('own')");
    ASSERT_TRUE(world.pump([&] { return world.clients[2]->log.size() == 1; }));
    for (auto& c : world.clients)
        EXPECT_THAT(world.lines(*c), ElementsAre("object shout own to " + u));
    const std::string trace = world.report.take();
    EXPECT_THAT(trace, HasSubstr("BROADCAST\n"));
    EXPECT_THAT(trace, testing::Not(HasSubstr("FROM RESPOND")));
}

// Relaying is the server's busiest work: its trace lines (the routing and
// each message's table) are debug reports, shown only with "-verbose".
TEST_F(ServerNet, TheRoutingTraceIsADebugReport) {
    kit.define_template("Relay", R"lua({
        forward = function(self, x) self:shout('forwarded ' .. x) end,
        shout = function(self, x) end })lua");
    const std::uint32_t relay =
        kit.spawn("{{'network', {client = {forward = NETWORK_ROUTE_FORWARD}, server = {shout = 1}}}}", "Relay");
    const std::uint32_t uid = network_uid(relay);
    world.connect_clients(2);
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "debug reports on" : "debug reports off");
        // Lives for one pass of the loop, so the debug reports are switched on for the second pass
        // only.
        std::optional<OrvTestSupport::DebugReports> debug;
        if (verbose)
            debug.emplace();
        // Settle first, then clear: anything still on its way from the join or the earlier pass
        // would otherwise land in the log or trace read below.
        world.settle();
        world.clear_logs();
        world.report.take();
        world.clients[1]->send_raw(object_message(uid, "forward", "n = 1, 'a'"));
        ASSERT_TRUE(world.pump([&] { return !world.clients[0]->log.empty(); }));
        world.settle();
        EXPECT_THAT(world.lines(*world.clients[0]), ElementsAre("object shout forwarded a to " + std::to_string(uid)));
        const std::string trace = world.report.take();
        // One comparison serves both passes: each line must be found when verbose and must be
        // absent when not.
        for (const char* line : {"NETWORK RECEIVE forward to ", "FORWARD\n", "NETWORK SEND {"})
            EXPECT_EQ(trace.find(line) != std::string::npos, verbose) << line << "\n" << trace;
    }
}

// A server function's message is the same however it is made: straight from
// the call (no route hook, no trace) or from its tables (a hook that is
// shown them, or the trace on), holes and tables among its arguments too.
TEST_F(ServerNet, AServerFunctionsMessageIsTheSameWithOrWithoutItsTables) {
    kit.define_template("Teller", "{ tell = function(self, ...) end }");
    world.connect_clients(1);
    struct Case {
        const char* hook;
        bool verbose;
    };
    // The first case has neither hook nor trace; the other two each add one of them. The hook's
    // text ends in a comma because it is pasted in front of "server" in the component's table.
    const Case cases[] = {{"", false}, {"", true}, {"on_before_route = function(me, name, arguments) end,", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hook) + (c.verbose ? " debug reports on" : ""));
        std::optional<OrvTestSupport::DebugReports> debug;
        if (c.verbose)
            debug.emplace();
        // Every case spawns a new object, so the uid expected at the end of the line is looked up
        // anew.
        const std::uint32_t teller =
            kit.spawn(std::string("{{'network', {") + c.hook + "server = {tell = 1}}}}", "Teller");
        world.settle();
        world.clear_logs();
        // Five arguments with a nil in second place: the message must carry the count, or the
        // values after the hole could be lost.
        kit.run("instance_find(" + std::to_string(teller) + "):tell(1.5, nil, 'x', {2}, true)");
        ASSERT_TRUE(world.pump([&] { return !world.clients[0]->log.empty(); }));
        EXPECT_THAT(world.lines(*world.clients[0]),
                    ElementsAre("object tell 1.5 nil x table true to " + std::to_string(network_uid(teller))));
    }
}

TEST_F(ServerNet, OnlyTheOwnerKicksAndNeverItself) {
    net.connector->set_owner_key("owner-key");
    world.connect_clients(3);
    TestClient& first = *world.clients[0];
    // Connecting does not make an owner; the client becomes one by sending the key that was set on
    // the server.
    first.connector->send_key("owner-key");
    ASSERT_TRUE(world.pump([&] { return net.connector->is_owner(1); }));
    EXPECT_THAT(world.events(), ElementsAre("new_remote_host 1 nil"));
    ASSERT_TRUE(world.pump([&] { return world.clients[2]->log.size() == 1; }));
    // The change of host goes to everybody, the owner included, as a full list with the host
    // marked.
    for (auto& c : world.clients)
        EXPECT_THAT(world.lines(*c), ElementsAre("peers full 1(host),2,3"));
    // The fallbacks are chosen to be the wrong answer, here false and below true, so a missing
    // field fails the check instead of passing as a default.
    EXPECT_TRUE(kit.eval("network.get_peer(1).host").to_bool(false));
    EXPECT_FALSE(kit.eval("network.get_peer(2).host").to_bool(true));

    // Two kicks that must do nothing: the owner's against itself, and one from client 2, who is
    // not the owner. The numbers are ids, so 3 is clients[2].
    first.call("kick", {number(1), text("myself")});
    world.clients[1]->call("kick", {number(3), text("not yours")});
    world.settle();
    EXPECT_EQ(net.client_count(), 3u);
    EXPECT_FALSE(world.clients[2]->disconnected);

    first.call("kick", {number(3), text("bye")});
    // Waits for the client to see the close and for the server to have counted it out.
    ASSERT_TRUE(world.pump([&] { return world.clients[2]->disconnected && net.client_count() == 2; }));
    EXPECT_THAT(world.report.text(), HasSubstr("client disconnected 3\n"));
    EXPECT_EQ(world.events().back(), "dropped_client 3 0");
    EXPECT_EQ(kit.eval("tostring(network.get_peer(3))").to_string(), "nil");
}

TEST_F(ServerNet, TheFilterDecidesWithTheSenderAndTheCommandsReachTheHandler) {
    kit.define_template("Door", R"lua({
        open = function(self, x) opened = x end,
        smash = function(self, x) smashed = x end })lua");
    const std::uint32_t door = kit.spawn("{{'network', {client = {open = 2, smash = 2}}}}", "Door");
    const std::uint32_t uid = network_uid(door);
    world.connect_clients(2);
    TestClient& second = *world.clients[1];
    second.send_raw(object_message(uid, "open", "n = 1, 'wide'"));
    // Shows that the object takes client calls while no filter is set, so the refusal below is the
    // filter's doing.
    ASSERT_TRUE(world.pump([&] { return kit.eval("opened").to_string("") == "wide"; }));

    // The Lua text is interrupted to insert the object's uid: the first piece ends with
    // "instance_find(" and the next begins with the closing bracket.
    kit.run(R"lua(
        server.set_filter('guard', function(sender, name, args, target)
            asked = tostring(sender) .. ' ' .. name .. ' ' .. tostring(args[1])
            asked_on_door = target ~= nil and target == instance_find()lua" +
            std::to_string(door) + R"lua()
            return name ~= 'smash'
        end)
    )lua");
    world.report.take();
    second.send_raw(object_message(uid, "smash", "n = 1, 'glass'"));
    // Waits for the filter to have been asked, with sender 2 and the first argument; only then
    // does "smashed" still being nil say that the function was not run.
    ASSERT_TRUE(world.pump([&] { return kit.eval("asked").to_string("") == "2 smash glass"; }));
    EXPECT_TRUE(kit.eval("smashed").is_nil());
    EXPECT_TRUE(kit.eval("asked_on_door").to_bool(false));
    EXPECT_THAT(world.report.take(), HasSubstr("ignored message from 2\nwe do not allow smash\n"));

    // This handler reads fields of the value, so it works only for commands that carry a table, as
    // the one below does.
    kit.run(R"lua(
        server.set_event_handler(function(name, id, value)
            events[#events + 1] = name .. ' ' .. tostring(id) .. ' ' .. tostring(value[1]) .. ' ' .. tostring(value.n)
        end)
    )lua");
    // A command is a name and a serialised value. The name becomes the event's name and the sender
    // its id, which gives "give 2 sword 3".
    const std::vector<char> value = world.bytes_of("{'sword', n = 3}");
    second.call("cmd", {text("give"), raw(value)});
    ASSERT_TRUE(world.pump([&] { return !world.events().empty(); }));
    EXPECT_THAT(world.events(), ElementsAre("give 2 sword 3"));
}

// A received call finds its function anew every time: whatever a script
// changed between two messages (the template's function, the object's own,
// the "Instance" functions, the object's metatable) is what the next one runs.
TEST_F(ServerNet, EachReceivedCallRunsTheFunctionTheObjectHasThen) {
    kit.define_template("Door", "{ open = function(self, x) opened = 'template ' .. x end }");
    const std::uint32_t door = kit.spawn("{{'network', {client = {open = 2}, server = {shut = 1}}}}", "Door");
    const std::uint32_t uid = network_uid(door);
    world.connect_clients(1);
    TestClient& client = *world.clients[0];
    // Kept as a Lua global so that the cases can change this one object.
    kit.run("door = instance_find(" + std::to_string(door) + ")");
    struct Case {
        const char* change;
        const char* argument;
        const char* opened;
    };
    // The cases build on each other and cannot be reordered. The object's own function hides the
    // rest; once it is removed, the one in Instance comes before the template's; once that is gone
    // too, case "e" finds the template function that case "b" put there; the changed metatable
    // finally answers before all of these.
    const Case cases[] = {
        {"", "a", "template a"},
        {"Door.open = function(self, x) opened = 'changed ' .. x end", "b", "changed b"},
        {"door.open = function(self, x) opened = 'own ' .. x end", "c", "own c"},
        {"rawset(door, 'open', nil) Instance.open = function(self, x) opened = 'shared ' .. x end", "d", "shared d"},
        {"Instance.open = nil", "e", "changed e"},
        {"local meta = getmetatable(door) local before = meta.__index "
         "meta.__index = function(t, k) if k == 'open' then return function(self, x) opened = 'meta ' .. x end end "
         "return before(t, k) end",
         "f", "meta f"},
    };
    for (const Case& c : cases) {
        // Cleared before each message, so that an earlier result cannot end the wait.
        kit.run(std::string(c.change) + " opened = nil");
        client.send_raw(object_message(uid, "open", std::string("n = 1, '") + c.argument + "'"));
        EXPECT_TRUE(world.pump([&] { return kit.eval("opened").to_string("") == c.opened; }))
            << c.change << ": " << kit.eval("opened").to_string("nil");
    }
}

TEST_F(ServerNet, AClientsOwnEntryIsAppliedWithoutItsHostClaim) {
    // The level's hook records who sent the entry and the name in it, to show that scripts see the
    // sync with its true sender.
    kit.run("KitLevel.on_peer_sync = function(self, sender, t) peer_synced = sender .. ' ' .. t[1].name end");
    world.connect_clients(3);
    TestClient& second = *world.clients[1];
    // Sent by client 2, yet the entry claims id 3 and host. The first word 2 marks it as a peer
    // list.
    second.send_raw(world.bytes_of("{partial = true, [1] = {id = 3, host = true, name = 'Eve'}}", 2));
    // The sender gets two messages, the entry as applied and a word about it; the others get the
    // entry alone.
    ASSERT_TRUE(world.pump([&] {
        return world.clients[0]->log.size() == 1 && world.clients[2]->log.size() == 1 && second.log.size() == 2;
    }));
    for (int i : {0, 2})
        EXPECT_THAT(world.lines(*world.clients[i]), ElementsAre("peers partial 2 host=false")) << i;
    EXPECT_THAT(world.lines(second), ElementsAre("peers partial 2 host=false", "chat:say your sync has been applied"));
    EXPECT_EQ(kit.eval("network.get_peer(2).name").to_string(), "Eve");
    EXPECT_FALSE(kit.eval("network.get_peer(2).host").to_bool(true));
    // The peer whose id was claimed keeps the name it had.
    EXPECT_EQ(kit.eval("network.get_peer(3).name").to_string(), "Peer (3)");
    EXPECT_EQ(kit.eval("peer_synced").to_string(), "2 Eve");
}

// Every entry goes into each full peer list: one too large for its share is
// refused whole, with a line and a word to the sender, and the entry it had
// stays; players who join later still get the whole list.
TEST_F(ServerNet, AnOwnEntryPastItsBoundsIsRefusedAndLaterPlayersStillGetTheList) {
    world.connect_clients(2);
    struct Case {
        const char* entry;
        bool applied;
    };
    // The last two sit on either side of the field bound: a name and 32 more make 33 and are
    // refused, a name and 31 more make 32 and are applied. The two before them go past the 1024
    // bytes, once with a long name and once with text inside a nested table.
    const Case cases[] = {
        {"{name = 'Ann', colour = 'red'}", true},
        // (a larger one is over the relay's message size and dropped before)
        {"{name = string.rep('x', 30000)}", false},
        {"{name = 'Bob', notes = {string.rep('y', 2000)}}", false},
        {"(function() local t = {name = 'Cy'} for i = 1, 32 do t['f' .. i] = i end return t end)()", false},
        {"(function() local t = {name = 'Di'} for i = 1, 31 do t['f' .. i] = i end return t end)()", true},
    };
    std::string expected_name;
    for (const Case& c : cases) {
        for (int sender = 0; sender < 2; ++sender) {
            world.clear_logs();
            world.report.take();
            TestClient& client = *world.clients[sender];
            TestClient& other = *world.clients[1 - sender];
            const std::string id = std::to_string(client.id);
            client.send_raw(world.bytes_of("{partial = true, " + std::string(c.entry) + "}", 2));
            // A chat:say to the sender closes both outcomes, so the wait does not depend on
            // whether the entry was applied.
            ASSERT_TRUE(world.pump([&] { return !client.log.empty() && client.log.back().name == "chat:say"; }))
                << c.entry;
            world.settle();
            if (c.applied) {
                EXPECT_THAT(world.lines(other), ElementsAre("peers partial " + id + " host=false")) << c.entry;
                EXPECT_EQ(world.lines(client).back(), "chat:say your sync has been applied") << c.entry;
                // One variable does for both senders, because each case is sent by both before the
                // next begins. After "Ann" it stays so through the three refusals, until "Di" is
                // applied.
                expected_name = kit.eval("network.get_peer(" + id + ").name").to_string();
            } else {
                EXPECT_THAT(world.lines(other), ElementsAre()) << c.entry;
                EXPECT_THAT(world.lines(client),
                            ElementsAre("chat:say your sync has been refused: more than 32 fields or 1024 bytes"))
                    << c.entry;
                // Refusals reach the trace as well as the sender, with the client's id and the
                // same bounds.
                EXPECT_THAT(world.report.text(), HasSubstr("server: peer entry of client " + id +
                                                           " refused: more than 32 fields or 1024 bytes\n"));
                EXPECT_EQ(kit.eval("network.get_peer(" + id + ").name").to_string(), expected_name) << c.entry;
            }
        }
    }
    EXPECT_EQ(kit.eval("network.get_peer(1).name").to_string(), "Di");
    // Joins after all the refusals, to show that the full list can still be built and sent.
    TestClient& third = world.connect();
    EXPECT_THAT(world.lines(third), ElementsAre("server:params level=nil", "peers full 1,2,3"));
}

// Connections that never speak make no peer and no event, a player joins
// among them, and "-silence_timeout" closes them unreported.
TEST_F(ServerNet, SilentConnectionsMakeNoPeerAndCloseAfterTheSilenceTimeout) {
    // The timeout is given as text, in seconds.
    OrvLua::Object options = kit.eval("{silence_timeout = '1'}");
    net.set_params(options);
    std::vector<int> silent;
    // Bare sockets that connect and then send nothing.
    for (int i = 0; i < 40; ++i)
        silent.push_back(NetTest::raw_connect(world.port));
    TestClient& player = world.connect();
    EXPECT_EQ(net.get_peer_pool().get_peers().size(), 1u);
    // The player's id is taken from the client and not written out, since 40 connections came
    // before it.
    EXPECT_THAT(world.events(), ElementsAre("new_client " + std::to_string(player.id) + " 127.0.0.1"));
    for (int fd : silent) {
        ASSERT_TRUE(world.pump([&] {
            std::uint8_t buffer[256];
            ssize_t n;
            // Reads away whatever the server has sent. recv gives 0 once the server has closed the
            // connection and -1 while it is open with nothing to read, so only 0 ends the wait.
            while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            }
            return n == 0;
        }));
        ::close(fd);
    }
    world.settle();
    // Still the one event: closing the silent connections adds no dropped_client, as none of them
    // was announced.
    EXPECT_THAT(world.events(), ElementsAre("new_client " + std::to_string(player.id) + " 127.0.0.1"));
    EXPECT_EQ(net.get_peer_pool().get_peers().size(), 1u);
    EXPECT_FALSE(player.disconnected);
    EXPECT_THAT(world.report.text(), HasSubstr("said nothing for 1 s"));
}

TEST_F(ServerNet, ScriptsBroadcastValuesAndEveryJoinReachesTheEventHandler) {
    world.connect_clients(2);
    kit.run("server.broadcast('score', {7, 8})");
    ASSERT_TRUE(world.pump([&] { return world.clients[1]->log.size() == 1; }));
    // Refers into the log, which may move its entries when it grows, so it is used only before the
    // next polling.
    const ServerNetTest::Received& got = world.clients[1]->log[0];
    EXPECT_EQ(got.name, "lua");
    EXPECT_THAT(got.texts, ElementsAre("score"));
    EXPECT_EQ(world.decode(got.raw).get_at(2).to_int(0), 8);
    // A function cannot be serialised: nothing goes out.
    kit.run("server.broadcast('bad', function() end)");
    // Nothing is expected, so there is no condition to pump for; the log must still hold the one
    // broadcast.
    world.settle();
    EXPECT_EQ(world.clients[1]->log.size(), 1u);

    world.clients[0]->connector->disconnect();
    // The second entry is the peer list that follows the leave; the first is the broadcast from
    // above.
    ASSERT_TRUE(world.pump([&] { return net.client_count() == 1 && world.clients[1]->log.size() == 2; }));
    EXPECT_EQ(world.lines(*world.clients[1]).back(), "peers full 2");
    EXPECT_THAT(world.events(), ElementsAre("dropped_client 1 0"));
}

TEST_F(ServerNet, MalformedCommandsReachTheHandlerWithNothingDecoded) {
    net.connector->set_owner_key("owner-key");
    world.connect_clients(1);
    TestClient& only = *world.clients[0];
    // Only the owner's kicks are carried out, so the client is made owner for the empty kick below
    // to get past that rule.
    only.connector->send_key("owner-key");
    ASSERT_TRUE(world.pump([&] { return net.connector->is_owner(1); }));
    // Records the value's type instead of its content, so a value that could not be decoded shows
    // as "nil". The events are emptied at the end because becoming owner has added one.
    kit.run(R"lua(
        server.set_event_handler(function(name, id, value)
            events[#events + 1] = tostring(name) .. ' ' .. tostring(id) .. ' ' .. type(value)
        end)
        server.set_server_param_handler(function(sender, name, value)
            events[#events + 1] = 'param ' .. tostring(name) .. ' ' .. type(value)
        end)
        events = {}
    )lua");
    world.report.take();
    const unsigned word = 7;
    // Four zero bytes stand where the first word goes; the rest does not decode to a value, as the
    // events below show.
    const std::vector<char> garbage = {'\x00', '\x00', '\x00', '\x00', '\x7f', '\x01', '\xff'};
    only.call("cmd", {text("a")});
    only.call("cmd", {text("b"), number(word)});
    only.call("cmd", {text("c"), raw(garbage)});
    only.call("cmd", {});
    only.call("server_param", {text("level"), raw(garbage)});
    only.call("kick", {});
    only.call("chat:say", {});
    // Seven calls give five events: four commands and one server parameter. The empty kick and the
    // empty chat line give none.
    ASSERT_TRUE(world.pump([&] { return world.events().size() == 5; }));
    world.settle();
    // A command without arguments still reaches the handler, with an empty name; hence the text
    // that begins with a space.
    EXPECT_THAT(world.events(), ElementsAre("a 1 nil", "b 1 nil", "c 1 nil", " 1 nil", "param level nil"));
    EXPECT_THAT(world.report.text(), HasSubstr("nil\n"));
    // The kick without a number removed nobody.
    EXPECT_EQ(net.client_count(), 1u);
}

}  // namespace

namespace ServerNetTest {
namespace {

// Reads what the subsystem reaches, given no sandbox and no SDK support of
// its own.
class RecordNetwork final : public NetworkSubsystemServer {
public:
    using NetworkSubsystemServer::NetworkSubsystemServer;
    // Makes the base's lookup public, so the test sees the sandbox the subsystem itself would use.
    OrvEngine::Sandbox* sandbox_seen() const { return get_sandbox(); }
};

// Every world and both programs register the network subsystem before the
// sandbox exists and before the runner adds its SDK support: it reaches both
// through the engine's record once they are there.
TEST(ServerNetRecord, ASubsystemRegisteredBeforeTheSandboxReachesItThroughTheRecord) {
    auto network = std::make_shared<RecordNetwork>(nullptr);
    auto kit = std::make_unique<OrvTestSupport::WorldKit>(
        [&](OrvEngine::SystemFactory& factory) { factory.register_system("network", network); });
    ASSERT_NE(kit->sandbox, nullptr);
    // Nobody handed the sandbox over here, unlike in ServerWorld, so the pointer can only have
    // come through the record.
    EXPECT_EQ(network->sandbox_seen(), kit->sandbox.get());
    // Locals are destroyed in reverse order, which would end the kit before this share; giving it
    // up here leaves the subsystem to the kit.
    network.reset();
}

TEST(ServerNetRecord, PublishesThroughTheSdkSupportAddedToTheRecordAfterRegistration) {
    OrvEngine::EngineSystems record;
    OrvEngine::SystemFactory factory(&record);
    auto network = std::make_shared<RecordNetwork>(nullptr);
    ASSERT_TRUE(factory.register_system("network", network));
    // With no SDK support in the record yet this publishes nothing and must do no harm. The single
    // entry counted below comes from the second call.
    network->publish_server_info();
    RecordingSdk sdk;
    record.sdk_support = &sdk;
    network->publish_server_info();
    ASSERT_EQ(sdk.published.size(), 1u);
    EXPECT_EQ(sdk.published[0].server_name, "local server");
    // sdk is destroyed before record, being declared later, so the record must not keep pointing
    // at it.
    record.sdk_support = nullptr;
}

}  // namespace
}  // namespace ServerNetTest
