// The server parameters, the server network component and the
// synchronisation of a joining client, with real client connectors.
#include "ServerNetKit.h"

#include "NetworkComponentServer.h"

#include "object/Hash.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ServerNetTest::ServerWorld;
using ServerNetTest::TestClient;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Runs a server world and its test clients in one process. Cases change the server through Lua or
// through net, pump until messages have arrived, then compare the clients' logs line by line.
class ServerSync : public ::testing::Test {
protected:
    ServerWorld world;
    // Both references point into world, which therefore has to be declared before them.
    OrvTestSupport::WorldKit& kit = *world.kit;
    ServerNetTest::TestServerNetwork& net = *world.network;

    // Answers 0 for an object without a network component, so a uid that is needed after the
    // component's removal must be read beforehand.
    std::uint32_t network_uid(std::uint32_t object_uid) {
        auto* c = kit.component<NetworkComponentServer>(object_uid, net);
        return c ? c->uid : 0;
    }
    std::string u(std::uint32_t object_uid) { return std::to_string(network_uid(object_uid)); }
    // Checks a lower bound only, which suits a pump condition. Cases that must rule out surplus
    // messages call settle afterwards and compare the full logs. With no clients it is true at
    // once.
    bool all_have(std::size_t count) {
        for (auto& c : world.clients)
            if (c->log.size() < count)
                return false;
        return true;
    }
    // Takes the options as Lua source, so "nil" stands for a server started without an options
    // table.
    void set_params(const std::string& options) {
        OrvLua::Object table = kit.eval(options);
        net.set_params(table);
    }
    // Reads a parameter as text; a missing key comes back as "nil", which cases use to show that
    // an option was not stored.
    std::string param(const char* key) { return ServerWorld::value_text(net.get_params().get(key)); }
    // A handler that sends a first synchronisation to every new client.
    void sync_new_clients() {
        // Clients that connected before this handler was installed get no first synchronisation
        // from it. Several cases rely on that to compare an old client with a joining one.
        kit.run(R"lua(
            server.set_event_handler(function(name, id, value)
                if name == 'new_client' then server.send_first_sync(id) end
            end)
        )lua");
    }
};

// ---- Parameters ----------------------------------------------------------------------------

TEST_F(ServerSync, ParametersWithoutOptionsTakeTheirDefaults) {
    set_params("nil");
    EXPECT_EQ(param("server_name"), "unnamed");
    EXPECT_EQ(param("dedicated"), "true");
    EXPECT_EQ(param("rounds"), "1");
    EXPECT_EQ(param("round_timer"), "60");
    EXPECT_EQ(param("access"), "friends");
    EXPECT_EQ(param("gamemode"), "dm");
    EXPECT_EQ(param("level"), "abondonedtransportstation");
    // The default "unnamed" exists only in the parameter table; the server's own name, and with it
    // the published one, stays empty until an option sets it.
    EXPECT_EQ(net.get_server_name(), "");
    net.publish_server_info();
    ASSERT_EQ(world.sdk.published.size(), 1u);
    const SdkSupport::ServerInfo& info = world.sdk.published[0];
    EXPECT_EQ(info.server_name, "");
    EXPECT_EQ(info.level, "abondonedtransportstation");
    EXPECT_EQ(info.map_name, "abondonedtransportstation");
    EXPECT_EQ(info.max_players, 12);
    // The default access is "friends", and only the exact text "public" makes the publication
    // public.
    EXPECT_FALSE(info.is_public);
    EXPECT_EQ(info.round_timer, 60);
}

TEST_F(ServerSync, OptionsFillTheParametersAndThePublication) {
    // One option per row, the parameter it should fill, and the two published values that could
    // change with it.
    struct Case {
        const char* options;
        const char* key;
        const char* value;
        bool is_public;
        int round_timer;
    };
    // Comparisons are exact: 'True' counts as false, and 'Public' is stored as written but does
    // not make the server public. A number that cannot be read becomes 0, as with rounds = 'many'.
    // The map option is stored under "level".
    const Case cases[] = {
        {"{dedicated = 'false'}", "dedicated", "false", false, 60},
        {"{dedicated = 'True'}", "dedicated", "false", false, 60},
        {"{dedicated = 'true'}", "dedicated", "true", false, 60},
        {"{map = 'docks'}", "level", "docks", false, 60},
        {"{access = 'public'}", "access", "public", true, 60},
        {"{access = 'Public'}", "access", "Public", false, 60},
        {"{rounds = '3'}", "rounds", "3", false, 60},
        {"{rounds = 'many'}", "rounds", "0", false, 60},
        {"{round_timer = '90'}", "round_timer", "90", false, 90},
        {"{server_name = 'Arena'}", "server_name", "Arena", false, 60},
    };
    for (const Case& c : cases) {
        // Each call starts again from the defaults instead of adding to the last one. The row
        // after round_timer = '90' expects 60 again.
        set_params(c.options);
        EXPECT_EQ(param(c.key), c.value) << c.options;
        EXPECT_EQ(param("map"), "nil") << c.options;
        // Emptying the list first makes the single entry below the work of this broadcast, which
        // shows that the script's broadcast also publishes.
        world.sdk.published.clear();
        kit.run("server.broadcast_params()");
        ASSERT_EQ(world.sdk.published.size(), 1u) << c.options;
        EXPECT_EQ(world.sdk.published[0].is_public, c.is_public) << c.options;
        EXPECT_EQ(world.sdk.published[0].round_timer, c.round_timer) << c.options;
    }
    // The player limit is enforced and published; one that is no count keeps the default.
    for (const auto& [options, limit] : {std::pair{"{max_players = '4'}", 4}, std::pair{"{max_players = 'all'}", 12},
                                         std::pair{"{max_players = '-3'}", 12}}) {
        // The order matters: after a limit of 4, the text 'all' must give 12, so a bad value falls
        // back to the default and not to the previous limit.
        set_params(options);
        net.publish_server_info();
        EXPECT_EQ(net.max_players, limit) << options;
        EXPECT_EQ(world.sdk.published.back().max_players, limit) << options;
        // The limit lives in the server object and is not shown to the script as a parameter.
        EXPECT_EQ(param("max_players"), "nil") << options;
    }
    set_params("{server_name = 'Arena', map = 'docks'}");
    net.publish_server_info();
    EXPECT_EQ(world.sdk.published.back().server_name, "Arena");
    EXPECT_EQ(world.sdk.published.back().map_name, "docks");
}

TEST_F(ServerSync, OnlyTheOwnersParameterChangeReachesTheHandlerAndIsRepublished) {
    // The key has to be known to the server before the first client presents it, or that client
    // could not become the owner.
    net.connector->set_owner_key("owner-key");
    set_params("{map = 'docks'}");
    world.connect_clients(2);
    world.clients[0]->connector->send_key("owner-key");
    // Waits for ownership and for a first log line at both clients, so that clearing the logs
    // removes the connection's own traffic.
    ASSERT_TRUE(world.pump([&] { return net.connector->is_owner(1) && all_have(1); }));
    world.clear_logs();
    // The handler both records the change and applies it. The text it builds shows the sender's
    // id, which is 1 for the first client.
    kit.run(R"lua(
        server.set_server_param_handler(function(sender, name, value)
            changes = (changes or '') .. sender .. ' ' .. name .. ' ' .. value.level .. ';'
            server.params.level = value.level
        end)
    )lua");
    world.report.take();
    // Lua turns the \n in this source into a real line break inside the level name. The rejected
    // value is reported, so it must be printed escaped, on one line.
    const std::vector<char> value = world.bytes_of("{level = 'hills\\n'}");
    const std::vector<char> plain = world.bytes_of("{level = 'hills'}");
    // A negative first field gives the length of a serialised value in bytes. The argument only
    // points at the data, so the vectors must outlive the calls.
    OrvNet::Argument argument{-static_cast<std::int32_t>(value.size()), value.data()};
    OrvNet::Argument plain_argument{-static_cast<std::int32_t>(plain.size()), plain.data()};
    const std::string name = "level";
    // The second client is not the owner: the handler must not run, and the owner must see no new
    // parameters.
    world.clients[1]->call("server_param", {OrvNet::Argument{OrvNet::kArgumentText, name.c_str()}, argument});
    // There is no message to wait for here, so the case lets the traffic run out before checking
    // that nothing happened.
    world.settle();
    EXPECT_TRUE(kit.eval("changes").is_nil());
    EXPECT_THAT(world.lines(*world.clients[0]), IsEmpty());
    const std::string printed = world.report.take();
    EXPECT_THAT(printed, HasSubstr("hills\\n"));
    EXPECT_THAT(printed, testing::Not(HasSubstr("hills\n")));

    // The same change from the owner runs the handler, and the parameters it altered then go to
    // both clients, the sender included.
    world.clients[0]->call("server_param", {OrvNet::Argument{OrvNet::kArgumentText, name.c_str()}, plain_argument});
    ASSERT_TRUE(world.pump([&] { return all_have(1); }));
    EXPECT_EQ(kit.eval("changes").to_string(), "1 level hills;");
    for (auto& c : world.clients)
        EXPECT_THAT(world.lines(*c), ElementsAre("server:params level=hills"));
}

// ---- The component -------------------------------------------------------------------------

TEST_F(ServerSync, AttachingAnnouncesCreatedAndSharedObjects) {
    // Both clients are present before the objects appear, so they see the live announcements
    // rather than a first synchronisation.
    world.connect_clients(2);
    const std::uint32_t created = kit.spawn("{{'network', {sync = {create = true}}}}", "Crate");
    // A shared name travels as its hash, and the object is announced as shared instead of created,
    // although create is set as well.
    const std::uint32_t named = kit.spawn("{{'network', {sync = {create = true, shared = 'x'}}}}", "Gate");
    // A shared number is announced live as a creation even without create; the number itself does
    // not appear in that line.
    const std::uint32_t numbered = kit.spawn("{{'network', {sync = {shared = 7}}}}", "Lever");
    const std::uint32_t quiet = kit.spawn("{{'network', {sync = {shared = 0, create = true}}}}", "Rock");
    ASSERT_TRUE(world.pump([&] { return all_have(3); }));
    world.settle();
    const std::string x = std::to_string(OrvEngine::name_hash("x"));
    for (auto& c : world.clients)
        EXPECT_THAT(world.lines(*c),
                    ElementsAre("unit:create " + u(created) + " Crate", "unit:shared " + u(named) + " " + x,
                                "unit:create " + u(numbered) + " Lever"));
    // The rock was not announced, yet it has a working component with a uid of its own.
    EXPECT_NE(network_uid(quiet), 0u);
    // Verified at once: the uid is the local id.
    auto* component = kit.component<NetworkComponentServer>(numbered, net);
    ASSERT_NE(component, nullptr);
    EXPECT_TRUE(component->verified);
    EXPECT_EQ(net.find_network_component(component->uid), component);
    // The number from the script is kept in server_shared_id, while shared_id stays 0 on the
    // server.
    EXPECT_EQ(component->server_shared_id, 7u);
    EXPECT_EQ(component->shared_id, 0u);

    // A later joiner learns the numbered object twice: shared, then created.
    world.clear_logs();
    sync_new_clients();
    TestClient& late = world.connect();
    const std::vector<std::string> got = world.lines(late);
    // The ranges below skip two lines at the front and two at the end, so fewer than four lines
    // would make the iterators cross.
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], "unit:shared " + u(named) + " " + x);
    // Here the number 7 is sent as it was given, unlike the name "x", which was hashed.
    EXPECT_EQ(got[1], "unit:shared " + u(numbered) + " 7");
    // Shared id 0 clears create: the rock is never announced.
    EXPECT_THAT(std::vector<std::string>(got.begin() + 2, got.end() - 2),
                ElementsAre("unit:create " + u(created) + " Crate", "unit:create " + u(numbered) + " Lever"));
}

TEST_F(ServerSync, ServerFunctionsByKind) {
    OrvTestSupport::DebugReports verbose;  // the routing trace is read
    // Each function notes its own run in ran. Comparing that list with the clients' logs separates
    // what ran locally from what was sent.
    kit.define_template("Unit", R"lua({
        before = function(self, x) ran[#ran + 1] = 'before ' .. x end,
        plain = function(self, x) ran[#ran + 1] = 'plain ' .. x end,
        quiet = function(self, x) ran[#ran + 1] = 'quiet ' .. x end,
        after = function(self, x) ran[#ran + 1] = 'after ' .. x return x == 'yes' end,
        owned = function(self, x) ran[#ran + 1] = 'owned ' .. x end })lua");
    kit.run("ran = {}");
    world.connect_clients(2);
    // The number picks the kind. 1 sends and also runs the script's function, 2 only sends, 3
    // leaves the function alone, 4 runs it and sends if it returns true, and 5 sends to the owner
    // only.
    const char* server_table = "server = {before = 1, plain = 2, quiet = 3, after = 4, owned = 5}";
    const std::uint32_t unit = kit.spawn(std::string("{{'network', {") + server_table + "}}}", "Unit");
    // The owner is client 2, which is world.clients[1] because ids start at 1.
    const std::uint32_t owned = kit.spawn(std::string("{{'network', {owner = 2, ") + server_table + "}}}", "Unit");
    const std::string a = std::to_string(unit);
    const std::string b = std::to_string(owned);
    // Nothing is installed for kind 3: the object's own function stays.
    kit.run("instance_find(" + a + ").quiet = Unit.quiet");
    // Six calls give three messages: before, plain, and the second call of after. The first one
    // returns false for 'no' and is not sent.
    kit.run("local o = instance_find(" + a +
            ") o:before('1') o:plain('2') o:quiet('3') o:after('no') o:after('yes')"
            " o:owned('4')");
    ASSERT_TRUE(world.pump([&] { return all_have(3); }));
    world.settle();
    for (auto& c : world.clients)
        EXPECT_THAT(world.lines(*c), ElementsAre("object before 1 to " + u(unit), "object plain 2 to " + u(unit),
                                                 "object after yes to " + u(unit)));
    // Kind 5 without owner sends nothing and lets the script's function run.
    EXPECT_EQ(kit.eval("table.concat(ran, ',')").to_string(), "before 1,quiet 3,after no,after yes,owned 4");
    world.clear_logs();
    // Discards the trace so far, so that the "TO OWNER" found below can only come from the next
    // call.
    world.report.take();

    kit.run("ran = {} instance_find(" + b + "):owned('5')");
    // Only the owner is expected to receive something; settling afterwards gives a stray message
    // to the other client time to show up.
    ASSERT_TRUE(world.pump([&] { return world.clients[1]->log.size() == 1; }));
    world.settle();
    EXPECT_THAT(world.lines(*world.clients[1]), ElementsAre("object owned 5 to " + u(owned)));
    EXPECT_THAT(world.lines(*world.clients[0]), IsEmpty());
    EXPECT_THAT(world.report.take(), HasSubstr("TO OWNER\n"));
    world.clear_logs();

    // Disabled: nothing goes out and the script's functions run.
    kit.run("Instance.post(" + a + ", 'enable_network', false)");
    // While disabled, kinds 1 and 4 behave like ordinary functions: both run and neither reaches a
    // client.
    kit.run("ran = {} local o = instance_find(" + a + ") o:before('6') o:after('yes')");
    world.settle();
    EXPECT_THAT(world.lines(*world.clients[0]), IsEmpty());
    EXPECT_EQ(kit.eval("table.concat(ran, ',')").to_string(), "before 6,after yes");
    // Enabling again restores the routes without declaring them a second time.
    kit.run("Instance.post(" + a + ", 'enable_network', true) instance_find(" + a + "):before('7')");
    ASSERT_TRUE(world.pump([&] { return all_have(1); }));
    EXPECT_THAT(world.lines(*world.clients[0]), ElementsAre("object before 7 to " + u(unit)));

    // "remove_route" clears a declared name, kind 3 included; unknown names do nothing.
    auto* declared = kit.component<NetworkComponentServer>(unit, net);
    ASSERT_NE(declared, nullptr);
    // The kind-3 name is listed too, although nothing was installed for it; this is why the
    // removal below can clear it.
    EXPECT_THAT(declared->server_functions,
                testing::UnorderedElementsAre("before", "plain", "quiet", "after", "owned"));
    kit.run("Instance.post(" + a + ", 'remove_route', 'quiet') Instance.post(" + a + ", 'remove_route', 'nothing')");
    EXPECT_THAT(declared->server_functions, testing::UnorderedElementsAre("before", "plain", "after", "owned"));
    // rawget skips the metatable, so it shows what is stored in the instance itself and not what
    // the template would supply.
    EXPECT_EQ(kit.eval("type(rawget(instance_find(" + a + "), 'quiet'))").to_string(), "nil");
    EXPECT_EQ(kit.eval("type(rawget(instance_find(" + a + "), 'plain'))").to_string(), "function");
    // Leaving the object clears every declared name, the object's own kind-3 function included.
    kit.run("instance_find(" + b + ").quiet = Unit.quiet");
    // Removing the component must leave none of its routing functions behind in the object, since
    // the object lives on without it.
    kit.run("Instance.remove_components(instance_find(" + b + "), 'network')");
    for (const char* name : {"before", "plain", "quiet", "after", "owned"})
        EXPECT_EQ(kit.eval("type(rawget(instance_find(" + b + "), '" + name + "'))").to_string(), "nil") << name;
}

// The template's own functions serve the object with nothing copied into
// it: a kind-3 name, and a name whose route was removed, run the template's
// function through the instance table's metatable.
TEST_F(ServerSync, TemplateFunctionsServeWithoutACopyInTheObject) {
    kit.define_template("Unit", R"lua({
        before = function(self, x) ran[#ran + 1] = 'before ' .. x end,
        quiet = function(self, x) ran[#ran + 1] = 'quiet ' .. x end })lua");
    kit.run("ran = {}");
    world.connect_clients(1);
    const std::uint32_t unit = kit.spawn("{{'network', {server = {before = 1, quiet = 3}}}}", "Unit");
    const std::string a = std::to_string(unit);
    // The kind-3 call goes first and the routed one second, so a single message for 'before 2'
    // proves that quiet stayed local.
    kit.run("local o = instance_find(" + a + ") o:quiet('1') o:before('2')");
    ASSERT_TRUE(world.pump([&] { return all_have(1); }));
    world.settle();
    EXPECT_THAT(world.lines(*world.clients[0]), ElementsAre("object before 2 to " + u(unit)));
    // Both template functions ran, the routed one as well, because kind 1 sends and then still
    // calls the original.
    EXPECT_EQ(kit.eval("table.concat(ran, ',')").to_string(), "quiet 1,before 2");
    EXPECT_EQ(kit.eval("rawget(instance_find(" + a + "), 'quiet')").is_nil(), true);
    world.clear_logs();

    // Removing a route leaves the instance without an entry of that name, so the calls below fall
    // through to the template and run there without sending.
    kit.run("ran = {} Instance.post(" + a + ", 'remove_route', 'before') Instance.post(" + a +
            ", 'remove_route', 'quiet')");
    kit.run("local o = instance_find(" + a + ") o:before('3') o:quiet('4')");
    world.settle();
    EXPECT_THAT(world.lines(*world.clients[0]), IsEmpty()) << "no longer sent";
    EXPECT_EQ(kit.eval("table.concat(ran, ',')").to_string(), "before 3,quiet 4");
}

TEST_F(ServerSync, DestroyIsAnnouncedWhenTheComponentGoes) {
    world.connect_clients(1);
    // Without destroy = true the component leaves silently; this object is removed first to show
    // that.
    const std::uint32_t kept = kit.spawn("{{'network', {}}}", "Crate");
    const std::uint32_t gone = kit.spawn("{{'network', {sync = {destroy = true}}}}", "Crate");
    // The uid is read now because network_uid answers 0 once the component is gone.
    const std::string uid = u(gone);
    kit.run("Instance.remove_components(instance_find(" + std::to_string(kept) + "), 'network')");
    kit.run("Instance.remove_components(instance_find(" + std::to_string(gone) + "), 'network')");
    ASSERT_TRUE(world.pump([&] { return all_have(1); }));
    world.settle();
    EXPECT_THAT(world.lines(*world.clients[0]), ElementsAre("unit:destroy " + uid));
}

// ---- First and partial synchronisation ------------------------------------------------------

TEST_F(ServerSync, AFirstSyncGoesByPriorityToTheJoiningClientOnly) {
    OrvTestSupport::DebugReports verbose;
    // Counts local runs of ping. It must remain unset, because calls made inside the
    // synchronisation callbacks are sent to the client instead of being run.
    kit.define_template("Thing", R"lua({ ping = function(self, x) pinged = (pinged or 0) + 1 end })lua");
    // Both callbacks call the routed ping, so the joining client's log shows when each of them ran
    // relative to the creation lines.
    auto spawn = [&](int priority, const char* extra = "") {
        return kit.spawn("{{'network', {priority = " + std::to_string(priority) +
                             ", sync = {create = true}, server = {ping = 1}" + extra +
                             ", on_sync = function(self, uid, first) self:ping('sync ' .. tostring(first)) end"
                             ", on_post_sync = function(self, uid, first) self:ping('post') end}}}",
                         "Thing");
    };
    // The object with priority 5 is spawned before the one with 0, so an order by creation would
    // fail the comparison below.
    const std::uint32_t late = spawn(5);
    const std::uint32_t early = spawn(0);
    // Priorities 12, -1 and 10 fall outside the range a first synchronisation covers; these
    // objects are neither created at the client nor given callbacks.
    const std::uint32_t never_high = spawn(12);
    const std::uint32_t never_low = spawn(-1);
    const std::uint32_t beyond = spawn(10);
    // Without a priority of its own the object is handled together with the one at 5, as the
    // shared group below shows.
    const std::uint32_t defaulted = kit.spawn(
        "{{'network', {sync = {create = true}, server = {ping = 1},"
        " on_sync = function(self) self:ping('default') end}}}",
        "Thing");
    world.connect_clients(1);
    sync_new_clients();
    TestClient& joined = world.connect();
    const std::string e = u(early), l = u(late), d = u(defaulted);
    // Within one priority the creations come first, then the on_sync calls, then the on_post_sync
    // calls, and only then the next priority starts. Objects in a group can therefore refer to
    // each other in their callbacks. Parameters and the list of peers close the exchange.
    EXPECT_THAT(world.lines(joined),
                ElementsAre("unit:create " + e + " Thing", "object ping sync true to " + e, "object ping post to " + e,
                            "unit:create " + l + " Thing", "unit:create " + d + " Thing",
                            "object ping sync true to " + l, "object ping default to " + d, "object ping post to " + l,
                            "server:params level=nil", "peers full 1,2"));
    // The client that was already there gets no objects, only the parameters and a short notice
    // about the newcomer.
    EXPECT_THAT(world.lines(*world.clients[0]), ElementsAre("server:params level=nil", "peers partial 2 host=false"));
    // Inside the callbacks the server functions answer false: the script's own function never ran.
    EXPECT_TRUE(kit.eval("pinged").is_nil());
    const std::string trace = world.report.text();
    EXPECT_THAT(trace, HasSubstr("syncing creation of instances " + e + " Thing\n"));
    EXPECT_THAT(trace, HasSubstr("client 2: first synchronisation of 3 objects\n"));
    // The space after the uid keeps a short number from matching the start of a longer one, as 3
    // would match in 31.
    for (std::uint32_t left_out : {never_high, never_low, beyond})
        EXPECT_THAT(trace, testing::Not(HasSubstr("instances " + u(left_out) + " "))) << left_out;
}

// However many objects a join brings the client, the server prints one line
// for it by default.
TEST_F(ServerSync, AJoinPrintsOneLineWithItsObjectCount) {
    kit.define_template("Thing", "{}");
    // The objects exist before the client connects, so they arrive through the join and not as
    // live announcements.
    kit.run(R"lua(
        for i = 1, 1204 do
            __kit_spawn('Thing', {{'network', {sync = {create = true}}}})
        end
    )lua");
    sync_new_clients();
    TestClient& joined = world.connect();
    // 1,204 creation lines plus one for the parameters and one for the peers make 1,206.
    ASSERT_TRUE(world.pump([&] { return world.lines(joined).size() >= 1206; }));
    const std::string trace = world.report.text();
    // The count is printed with a thousands separator. Debug reports are not switched on here, so
    // the line for each object must be absent.
    EXPECT_THAT(trace, HasSubstr("client 1: first synchronisation of 1,204 objects\n"));
    EXPECT_THAT(trace, testing::Not(HasSubstr("syncing creation")));
}

TEST_F(ServerSync, AFirstSyncStartedFromAnotherClientsEventGoesToItsOwnClient) {
    kit.define_template("Thing", "{ ping = function(self, x) end }");
    const std::uint32_t thing = kit.spawn(
        "{{'network', {sync = {create = true}, server = {ping = 1},"
        " on_sync = function(self, uid, first) self:ping(first) end}}}",
        "Thing");
    world.connect_clients(2);
    // The event is about client 3, but the call names client 2. The receiver has to come from the
    // argument and not from the event being handled.
    kit.run(R"lua(
        server.set_event_handler(function(name, id, value)
            if name == 'new_client' and id == 3 then server.send_first_sync(2) end
        end)
    )lua");
    TestClient& third = world.connect();
    // Four lines are the creation, the ping from on_sync, the parameters and the notice about the
    // third client.
    ASSERT_TRUE(world.pump([&] { return world.clients[1]->log.size() >= 4; }));
    EXPECT_THAT(world.lines(*world.clients[1]),
                ElementsAre("unit:create " + u(thing) + " Thing", "object ping true to " + u(thing),
                            "server:params level=nil", "peers partial 3 host=false"));
    // No first synchronisation was requested for the newcomer, so it learns the parameters and
    // peers but no objects.
    EXPECT_THAT(world.lines(third), ElementsAre("server:params level=nil", "peers full 1,2,3"));
    EXPECT_THAT(world.lines(*world.clients[0]), ElementsAre("server:params level=nil", "peers partial 3 host=false"));
}

TEST_F(ServerSync, APartialSyncRunsTheCallbacksAndRoutesAsUsual) {
    OrvTestSupport::DebugReports verbose;  // the routing trace is read
    kit.define_template("Thing", "{ ping = function(self, x) end }");
    // Priority 12 would keep this object out of a first synchronisation; a partial one runs its
    // callbacks all the same.
    const std::uint32_t a = kit.spawn(
        "{{'network', {priority = 12, server = {ping = 1},"
        " on_sync = function(self, uid, first) self:ping('a ' .. tostring(first)) end,"
        " on_post_sync = function(self, uid, first) self:ping('a post') end}}}",
        "Thing");
    const std::uint32_t b = kit.spawn(
        "{{'network', {priority = 0, server = {ping = 1},"
        " on_sync = function(self, uid, first) self:ping('b ' .. tostring(first)) end}}}",
        "Thing");
    world.connect_clients(2);
    // The callbacks get false for first, and their calls take the normal route, so both clients
    // receive them and not just one.
    kit.run("server.send_partial_sync(1)");
    ASSERT_TRUE(world.pump([&] { return all_have(3); }));
    world.settle();
    // The object at 12 comes before the one at 0, so priority does not order a partial
    // synchronisation. The on_post_sync call still waits until both on_sync calls are done.
    for (auto& c : world.clients)
        EXPECT_THAT(world.lines(*c), ElementsAre("object ping a false to " + u(a), "object ping b false to " + u(b),
                                                 "object ping a post to " + u(a)));
    EXPECT_THAT(world.report.text(), HasSubstr("BROADCAST\n"));
}

}  // namespace
