// Network objects with a real Lua state and real objects: identity and
// verification, shared ids, sending and receiving object messages, the
// route and filter checks, the lookups and the life of the components.
#include "ReplicationKit.h"
#include "TempFolder.h"

#include "object/Object.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using ReplicationTest::ReplicationWorld;
using ReplicationTest::TestNetworkComponent;

// Feeds serialised Lua messages into a network subsystem as if a peer had sent them, and reads the
// effect from the Lua globals the called functions set, the subsystem's log of hooks, its list of
// routed calls and the captured report text. A test usually spawns an object, gives its component
// a uid through sync_object or confirm_shared, and then sends calls to that uid. Outgoing calls
// start at a function named in the object's send table and end in net.routed. A derived fixture
// moves into a temporary folder for the test that reads messages.txt.
class Replication : public ::testing::Test {
protected:
    // Must stay declared before kit and net: members are initialised in declaration order, and
    // both are references bound to what world owns.
    ReplicationWorld world;
    OrvTestSupport::WorldKit& kit = *world.kit;
    ReplicationTest::TestNetworkSubsystem& net = *world.network;

    // An object whose component is verified under uid, with `body` as Lua
    // source run with the object's table as `self` (functions it defines).
    std::uint32_t verified_object(std::uint32_t uid, const std::string& body = "", const std::string& creation = "{}") {
        std::uint32_t instance = world.spawn(creation);
        net.sync_object(world.component(instance), uid);
        if (!body.empty()) {
            // The source returns a function instead of running the body directly, because the
            // object's table has to be handed in as self.
            OrvLua::Object setup = kit.run("return function(self) " + body + " end");
            setup.call(kit.object(instance)->table->borrow());
        }
        return instance;
    }
    // The function name sits in a level-two long bracket, so quotes and control characters pass
    // through unescaped; a name containing ]==] would end it early. The key needs its brackets and
    // quotes because function is a Lua keyword. The arguments are Lua source for a table, not a
    // finished value.
    std::vector<char> call_bytes(std::uint32_t uid, const std::string& function, const std::string& arguments = "{}") {
        return world.bytes_of("{self = " + std::to_string(uid) + ", ['function'] = [==[" + function +
                              "]==], arguments = " + arguments + "}");
    }
    std::string global_text(const char* name) { return kit.lua->get_global(name).to_string("<none>"); }
};

TEST_F(Replication, PeerSynchronisationReachesOnPeerSyncNeverDispatch) {
    // The function has the same name as the key in the peer message below, so a message wrongly
    // treated as a call would leave its mark in the global.
    verified_object(1, "function self.partial() marker = 'ran' end");
    net.receive_bytes(0, world.bytes_of("{partial = true, {id = 4, name = 'four'}}", 2));
    EXPECT_EQ(net.log.back(), "peer_sync 0");
    EXPECT_NE(net.get_peer_pool().find_peer(4), nullptr);
    EXPECT_EQ(world.report.text().find("NETWORK RECEIVE"), std::string::npos);
    EXPECT_EQ(global_text("marker"), "<none>");
    // Other first words are ignored.
    net.log.clear();
    // This is a complete call to an existing object and function, sent under the word 3, so the
    // first word alone accounts for its being dropped.
    net.receive_bytes(0, world.bytes_of("{self = 1, ['function'] = 'partial', arguments = {}}", 3));
    EXPECT_TRUE(net.log.empty());
    EXPECT_EQ(world.report.text(), "");
}

TEST_F(Replication, ShortBodiesAreIgnored) {
    // Bodies of 0 to 3 bytes cannot hold a four-byte first word, so nothing may be read from them.
    for (std::size_t n = 0; n < 4; ++n) {
        std::vector<char> body(n, 0);
        net.receive_bytes(0, body);
    }
    // Goes through receive directly, because an empty vector's data() may or may not be null; here
    // the null pointer is certain.
    net.receive(0, OrvNet::Bytes{nullptr, 0});
    EXPECT_EQ(world.report.text(), "");
}

class InTemporaryFolder : public Replication {
protected:
    void SetUp() override {
        temporary = OrvTestSupport::TempFolder("orv-replication-");
        folder = temporary.string();
        // The dump is opened by a relative name, so the working directory of the whole process has
        // to move. The old one is remembered first, for TearDown.
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
    }
    void TearDown() override {
        // Leaves the folder before it is removed; in the other order the process would stand in a
        // directory that no longer exists.
        std::filesystem::current_path(previous);
        temporary.remove();
    }
    // An object message to an unknown uid serialising to exactly `size` bytes.
    std::vector<char> message_of_size(std::size_t size) {
        // Lengthens one string argument a character at a time and serialises each attempt until
        // the length matches. The padding never has to reach size itself, since the framing around
        // it takes bytes too.
        for (std::size_t pad = 0; pad < size; ++pad) {
            std::vector<char> bytes = call_bytes(99, "f", "{'" + std::string(pad, 'x') + "'}");
            if (bytes.size() == size)
                return bytes;
        }
        // A fatal ASSERT cannot be used here, since it returns nothing from a function that must
        // return a vector. The empty result lets the caller go on and fail its own checks.
        ADD_FAILURE() << "no message of " << size << " bytes";
        return {};
    }
    // A missing file counts as 0 bytes, so the same check covers a file never created and one left
    // empty.
    std::uintmax_t dumped() {
        std::error_code error;
        std::uintmax_t size = std::filesystem::file_size("messages.txt", error);
        return error ? 0 : size;
    }
    OrvTestSupport::TempFolder temporary;
    std::string folder;
    std::filesystem::path previous;
};

TEST_F(InTemporaryFolder, OnlyMessagesOf711BytesAreKeptAndTheFileStopsAt1MiB) {
    for (std::size_t size : {710u, 712u})
        net.receive_bytes(0, message_of_size(size));
    EXPECT_EQ(dumped(), 0u);
    std::vector<char> kept = message_of_size(711);
    net.receive_bytes(0, kept);
    ASSERT_EQ(dumped(), 711u);
    std::ifstream in("messages.txt", std::ios::binary);
    std::vector<char> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, kept);
    // With the one already kept this makes 1501 messages, or 1067211 bytes, enough to run past 1
    // MiB (1048576).
    for (int i = 0; i < 1500; ++i)
        net.receive_bytes(0, kept);
    const std::uintmax_t limit = OrvEngine::NetworkObjectSubsystem::messages_file_limit;
    // The integer division rounds down to whole messages: 1048576 / 711 is 1474, and 1474 * 711 is
    // 1048014. A message that would cross the limit is left out entirely, not cut.
    EXPECT_EQ(dumped(), limit / 711 * 711);
}

TEST_F(Replication, RoutesRequiredRefusesUndeclaredFunctions) {
    OrvTestSupport::DebugReports verbose;  // the trace lines are read
    struct Case {
        bool required;
        std::string routes;
        const char* line;  // expected in the output, or null
        const char* marker;
    };
    // An undeclared function is refused only while routes are required. The same empty routes
    // table lets the call through in the last case, where they are not.
    const std::vector<Case> cases = {
        {true, "{}", "route not valid hit\n", "<none>"},
        {true, "{{'hit', 3}}", nullptr, "ran"},
        {false, "{}", nullptr, "ran"},
    };
    // Every case takes a new uid (11, 12, 13), because verifying a second object under a used uid
    // would detach the first.
    std::uint32_t uid = 10;
    for (const Case& c : cases) {
        // Without this reset, a marker left by one case could pass for the result of the next.
        kit.run("marker = nil");
        world.report.take();
        net.require_routes(c.required);
        verified_object(++uid, "function self.hit() marker = 'ran' end", "{routes = " + c.routes + "}");
        net.receive_bytes(0, call_bytes(uid, "hit"));
        const std::string out = world.report.text();
        EXPECT_EQ(global_text("marker"), c.marker) << c.routes;
        if (c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        }
        // The receive trace is expected for the refused call as well, so it tells that a message
        // arrived, not that its function ran.
        EXPECT_NE(out.find("NETWORK RECEIVE hit to " + std::to_string(uid) + "\n"), std::string::npos) << out;
    }
}

TEST_F(Replication, AFilterThatRefusesWritesWeDoNotAllow) {
    OrvTestSupport::DebugReports verbose;  // the trace lines are read
    verified_object(21, "function self.hit() marker = 'ran' end");
    net.refuse = true;
    net.receive_bytes(6, call_bytes(21, "hit", "{'a'}"));
    // The filter is given the function, the sender, the uid and the arguments, so it can decide on
    // any of them before the function runs.
    EXPECT_EQ(net.log.back(), "filter hit from 6 on 21 first a");
    EXPECT_NE(world.report.text().find("\nwe do not allow hit\n"), std::string::npos) << world.report.text();
    EXPECT_EQ(global_text("marker"), "<none>");
    // The fallback is true, so a global that is merely unset fails this check; the flag has to be
    // a real false after a refusal.
    EXPECT_FALSE(kit.lua->get_global("is_remote_called").to_bool(true));
    net.refuse = false;
    // The same bytes now run, which shows that the refusal left nothing behind that blocks later
    // calls.
    net.receive_bytes(6, call_bytes(21, "hit", "{'a'}"));
    EXPECT_EQ(global_text("marker"), "ran");
}

TEST_F(Replication, SendConditionsDecideWhetherTheCallIsSent) {
    OrvTestSupport::DebugReports verbose;  // the trace lines are read
    // A send entry is either true or a function of the object and a table of the arguments. A nil
    // or false answer keeps the call from being sent.
    const std::uint32_t instance = world.spawn(
        "{send = {always = true, never = function() return nil end, yes = function(self, args) return args[1] == 5 "
        "end}}");
    net.sync_object(world.component(instance), 0);
    world.expose("o", instance);
    kit.run("function call(name, ...) o[name](o, ...) end");
    kit.run("call('never', 1)");
    EXPECT_TRUE(net.routed.empty());
    // The hook before routing is reached even though the condition then says no, so before_route
    // alone does not mean that a message went out.
    EXPECT_EQ(net.log.back(), "before_route never");
    EXPECT_EQ(world.report.text(), "");
    // The condition compares the first argument with 5, so this call is held back and the next one
    // is sent.
    kit.run("call('yes', 4)");
    EXPECT_TRUE(net.routed.empty());
    kit.run("call('yes', 5)");
    kit.run("call('always')");
    ASSERT_EQ(net.routed.size(), 2u);
    EXPECT_EQ(net.routed[0].function, "yes");
    EXPECT_EQ(net.routed[1].function, "always");
    EXPECT_EQ(net.log.back(), "after_route always");
    EXPECT_NE(world.report.text().find("NETWORK SEND {"), std::string::npos);
}

TEST_F(Replication, SharedIdsVerifyBeforeOrAfterConfirmation) {
    // Confirmed first: verified as soon as the component is added.
    net.confirm_shared(7, 40);
    // The shared id 7 only pairs the object with its confirmation; the uid it is then known by is
    // 40.
    std::uint32_t first = world.spawn("{shared = 7}");
    EXPECT_TRUE(world.component(first)->verified);
    EXPECT_EQ(world.component(first)->uid, 40u);
    EXPECT_TRUE(net.pending().empty());
    EXPECT_TRUE(kit.field(first, "__synced").to_bool(false));
    // Added first: verified when the confirmation comes.
    std::uint32_t second = world.spawn("{shared = 8}");
    EXPECT_FALSE(world.component(second)->verified);
    // The waiting list is keyed by the shared id, not by the uid, which is not known until the
    // confirmation.
    ASSERT_EQ(net.pending().count(8), 1u);
    net.confirm_shared(8, 41);
    EXPECT_TRUE(world.component(second)->verified);
    EXPECT_EQ(world.component(second)->uid, 41u);
    EXPECT_TRUE(net.pending().empty());
    EXPECT_EQ(net.find_network_component(41), world.component(second));
    EXPECT_EQ(net.log, (std::vector<std::string>{"verified 40", "verified 41"}));
}

TEST_F(Replication, VerifyingWithZeroGivesTheLocalId) {
    // This object takes local id 1, so the one under test gets 2 and cannot be mistaken for the
    // first.
    world.spawn();
    std::uint32_t instance = world.spawn();
    TestNetworkComponent* c = world.component(instance);
    EXPECT_EQ(c->uid, 2u);
    // Zero asks for no particular uid: the component becomes verified and can be found under the
    // local id it already had.
    net.sync_object(c, 0);
    EXPECT_TRUE(c->verified);
    EXPECT_EQ(c->uid, 2u);
    EXPECT_EQ(net.find_network_component(2), c);
    // A second verification changes nothing.
    net.sync_object(c, 9);
    EXPECT_EQ(c->uid, 2u);
}

TEST_F(Replication, ASecondComponentUnderAUsedUidDetachesTheFirst) {
    std::uint32_t first = verified_object(30);
    std::uint32_t second = verified_object(30);
    // The older component is taken off its object, and the uid now leads to the newer one. The
    // object itself is not what is looked up here.
    EXPECT_EQ(world.component(first), nullptr);
    EXPECT_EQ(net.find_network_component(30), world.component(second));
    EXPECT_EQ(net.released_count(), 1u);
}

TEST_F(Replication, NetworkObjectsListsUnverifiedThenVerifiedThenPending) {
    kit.define_template("Crate");
    std::uint32_t waiting = kit.spawn("{{'network', {}}}", "Crate");
    (void)waiting;
    verified_object(50);
    net.confirm_shared(9, 60);
    world.spawn("{shared = 3}");
    kit.step();
    OrvLua::Object listing = kit.eval(R"(
        (function()
            local parts = {}
            for _, e in ipairs(network_objects) do
                parts[#parts + 1] = tostring(e.verified) .. ' ' .. e.id .. ' ' .. tostring(e.object)
            end
            return table.concat(parts, ', ')
        end)())");
    // The object with shared id 3 gives two rows: one under its local id, which is also 3 as the
    // third component made, and one as a waiting shared id. In rows for shared ids the object
    // column holds that id, so the confirmation of 9 without an object reads true 60 9.
    EXPECT_EQ(listing.to_string(), "false 1 Crate, false 3 KitThing, true 50 KitThing, false 3 3, true 60 9");
}

// The table is only built again when a row would change: each change shows
// at the next step, and steps without one leave the same rows.
TEST_F(Replication, NetworkObjectsFollowsEveryChangeAtTheNextStep) {
    kit.define_template("Crate");
    const char* listing = R"(
        (function()
            local parts = {}
            for _, e in ipairs(network_objects) do
                parts[#parts + 1] = tostring(e.verified) .. ' ' .. e.id .. ' ' .. tostring(e.object)
            end
            return table.concat(parts, ', ')
        end)())";
    // Kept for the identity check at the end of the test, after all the changes.
    kit.run("first_table = network_objects");
    const std::uint32_t crate = kit.spawn("{{'network', {}}}", "Crate");
    kit.step();
    EXPECT_EQ(kit.eval(listing).to_string(), "false 1 Crate");
    // A table in Lua equals only itself, so holding the row shows whether later steps replaced it;
    // equal text alone would not tell.
    kit.run("first_row = network_objects[1]");
    kit.step(3);
    EXPECT_EQ(kit.eval(listing).to_string(), "false 1 Crate");
    EXPECT_TRUE(kit.eval("first_row == network_objects[1]").to_bool(false));
    const std::uint32_t other = world.spawn();
    kit.step();
    EXPECT_EQ(kit.eval(listing).to_string(), "false 1 Crate, false 2 KitThing");
    net.sync_object(world.component(crate), 70);
    kit.step();
    // The crate moves from the unverified rows to the verified ones, and its id changes from the
    // local 1 to the uid 70.
    EXPECT_EQ(kit.eval(listing).to_string(), "false 2 KitThing, true 70 Crate");
    net.confirm_shared(5, 80);
    kit.step();
    EXPECT_EQ(kit.eval(listing).to_string(), "false 2 KitThing, true 70 Crate, true 80 5");
    kit.run("Instance.remove_components(instance_find(" + std::to_string(other) + "), 'network')");
    kit.step();
    EXPECT_EQ(kit.eval(listing).to_string(), "true 70 Crate, true 80 5");
    kit.run("network.clear()");
    kit.step();
    // Clearing removes the verified object's row, while the confirmation still waiting for an
    // object keeps its own.
    EXPECT_EQ(kit.eval(listing).to_string(), "true 80 5");
    // Another object verified under a uid in use: as many rows, one changed.
    verified_object(90);
    kit.step();
    EXPECT_EQ(kit.eval(listing).to_string(), "true 90 KitThing, true 80 5");
    net.sync_object(world.component(kit.spawn("{{'network', {}}}", "Crate")), 90);
    kit.step();
    EXPECT_EQ(kit.eval(listing).to_string(), "true 90 Crate, true 80 5");
    // The outer table is refilled in place, so a script that stored a reference to it at the start
    // still sees the current rows.
    EXPECT_TRUE(kit.eval("first_table == network_objects").to_bool(false));
}

// Each message's trace lines cost a rendering of its whole table: they are
// debug reports ("-verbose"), while refusals are always reported.
TEST_F(Replication, TheMessageTraceIsADebugReport) {
    net.require_routes(true);
    verified_object(8, "function self.hit(self, x) marker = x end", "{routes = {{'hit', 3}}}");
    const std::uint32_t sender = world.spawn("{send = {anything = true}}");
    net.sync_object(world.component(sender), 0);
    world.expose("o", sender);
    kit.run("function call(name, ...) o[name](o, ...) end");
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "debug reports on" : "debug reports off");
        // Filled only in the second pass and destroyed at the end of it, so the first pass runs
        // with debug reports off.
        std::optional<OrvTestSupport::DebugReports> debug;
        if (verbose)
            debug.emplace();
        world.report.take();
        net.routed.clear();
        net.receive_bytes(0, call_bytes(8, "hit", "{'yes'}"));
        net.receive_bytes(0, call_bytes(8, "undeclared"));
        kit.run("call('anything', 1)");
        EXPECT_EQ(global_text("marker"), "yes");
        EXPECT_EQ(net.routed.size(), 1u);
        const std::string out = world.report.take();
        // Expected in both passes, since a refusal does not depend on the debug setting.
        EXPECT_NE(out.find("route not valid undeclared\n"), std::string::npos) << out;
        // Comparing presence with verbose checks both directions: the lines must be missing in the
        // first pass and there in the second.
        for (const char* trace : {"NETWORK RECEIVE hit to 8\n", "NETWORK RECEIVE undeclared to 8\n", "NETWORK SEND {"})
            EXPECT_EQ(out.find(trace) != std::string::npos, verbose) << trace << "\n" << out;
    }
}

TEST_F(Replication, IsRemoteCalledIsTrueOnlyInsideTheCall) {
    verified_object(5, "function self.probe(self, a) seen = tostring(is_remote_called) .. ' ' .. a end");
    // Starts from a string so that the later false can only come from the call, and not from a
    // value that was there before.
    kit.run("is_remote_called = 'untouched'");
    net.receive_bytes(3, call_bytes(5, "probe", "{'x'}"));
    EXPECT_EQ(global_text("seen"), "true x");
    EXPECT_FALSE(kit.lua->get_global("is_remote_called").to_bool(true));
    EXPECT_FALSE(net.current_call().active);
    // The filter is asked before before_receive, so a refusal comes ahead of the hooks around the
    // call.
    EXPECT_EQ(net.log, (std::vector<std::string>{"verified 5", "filter probe from 3 on 5 first x",
                                                 "before_receive probe", "after_receive probe"}));
}

TEST_F(Replication, ATemplateFunctionRunsWhenTheObjectHasNone) {
    // The function lives in the template's table and the object defines none of its own, so the
    // call has to fall back to the template.
    kit.define_template("Door", "{ open = function(self, how) opened = how end }");
    std::uint32_t instance = kit.spawn("{{'network', {}}}", "Door");
    net.sync_object(world.component(instance), 12);
    net.receive_bytes(0, call_bytes(12, "open", "{'wide'}"));
    EXPECT_EQ(global_text("opened"), "wide");
}

TEST_F(Replication, ANilAmongTheArgumentsKeepsTheCount) {
    const std::uint32_t instance = verified_object(8,
                                                   "function self.got(self, ...) local t = {...} got = select('#', "
                                                   "...) .. ' ' .. tostring(t[3]) .. ' ' .. tostring(t[2]) end",
                                                   "{send = {fire = true}}");
    world.expose("o", instance);
    kit.run("o:fire(1, nil, 3)");
    ASSERT_EQ(net.routed.size(), 1u);
    // The routed message, replayed as a call of "got".
    OrvLua::Object message =
        kit.lua->deserialize(net.routed[0].bytes.data(), static_cast<std::uint32_t>(net.routed[0].bytes.size()));
    ASSERT_TRUE(message.is_table());
    // The count travels as n, because the length operator is not dependable on a table with a nil
    // in the middle.
    EXPECT_EQ(message.get("arguments").get("n").to_int(), 3);
    message.set("function", "got");
    char* data = nullptr;
    std::uint32_t length = 0;
    ASSERT_TRUE(kit.lua->connector->serialize(&message, data, length));
    net.receive_bytes(0, std::vector<char>(data, data + length));
    EXPECT_EQ(global_text("got"), "3 3 nil");
    // Without "n" the table's length counts; a count past the limit drops the call.
    net.receive_bytes(0, call_bytes(8, "got", "{1, 2}"));
    // Two arguments, no third, and a second of 2: the text lists the count, then argument 3, then
    // argument 2.
    EXPECT_EQ(global_text("got"), "2 nil 2");
    kit.run("got = nil");
    net.receive_bytes(0, call_bytes(8, "got", "{n = 1000000}"));
    EXPECT_EQ(global_text("got"), "<none>");
}

TEST_F(Replication, LightUserdataMakesAReceivedMessageInvalid) {
    verified_object(6, "function self.take() taken = true end");
    std::vector<char> bytes = call_bytes(6, "take", "{0}");
    // The argument [1] = 0 (int32 tag 3) becomes light userdata 0 (tag 10).
    const std::vector<char> entry = {3, 1, 0, 0, 0, 3, 0, 0, 0, 0};
    // The pattern is a key tag, the four little-endian bytes of 1, a value tag and the four bytes
    // of 0. Offset 5 is therefore the value's tag, and changing it leaves the length alone.
    auto at = std::search(bytes.begin(), bytes.end(), entry.begin(), entry.end());
    ASSERT_NE(at, bytes.end());
    at[5] = 10;
    // The altered bytes still deserialise to a table, so it is the receiving side that turns the
    // message down, not a parse error.
    ASSERT_TRUE(kit.lua->deserialize(bytes.data(), static_cast<std::uint32_t>(bytes.size())).is_table());
    net.receive_bytes(0, bytes);
    EXPECT_EQ(global_text("taken"), "<none>");
    EXPECT_EQ(world.report.text(), "");
    net.receive_bytes(0, world.bytes_of("{partial = true, {id = 2, name = 'x'}}", 2));
    // The same change is made inside a peer entry: peer 2 from the intact message is added, peer 3
    // is not.
    std::vector<char> sync = world.bytes_of("{partial = true, {id = 3, [1] = 0}}", 2);
    at = std::search(sync.begin(), sync.end(), entry.begin(), entry.end());
    ASSERT_NE(at, sync.end());
    at[5] = 10;
    net.receive_bytes(0, sync);
    EXPECT_NE(net.get_peer_pool().find_peer(2), nullptr);
    EXPECT_EQ(net.get_peer_pool().find_peer(3), nullptr);
}

TEST_F(Replication, ControlCharactersFromTheWireStayOnOneLine) {
    OrvTestSupport::DebugReports verbose;  // the trace lines are read
    net.require_routes(true);
    verified_object(4);
    // Printed raw, the newline would start a second line that reads like a genuine refusal of
    // another function.
    net.receive_bytes(0, call_bytes(4, "evil\nroute not valid forged\x1b\x01"));
    const std::string out = world.report.text();
    EXPECT_NE(out.find("NETWORK RECEIVE evil\\nroute not valid forged\\x1B\\x01 to 4\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nroute not valid evil\\nroute not valid forged\\x1B\\x01\n"), std::string::npos) << out;
    // The search begins with a newline, so it matches only at the start of a line and not the
    // escaped text inside one.
    EXPECT_EQ(out.find("\nroute not valid forged"), std::string::npos) << out;
}

}  // namespace
