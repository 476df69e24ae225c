// What a hostile peer can hand to receive: a table of malformed and
// ill-typed bodies, then many mutations of well-formed ones, on a subsystem
// that requires routes and one that does not. Nothing may crash, run a
// function it should not, leak Lua references or write anything but the
// trace lines (this suite also runs under AddressSanitizer).
#include "ReplicationKit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using ReplicationTest::ReplicationWorld;

// Runs each test with routes required and not required. One verified component, network id 3,
// stands in for a real target, with a route record for 'hit' and none for 'undeclared', so
// messages with self = 3 get as far as the function checks.
class HostileMessages : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        world.network->require_routes(GetParam());
        instance = world.spawn("{routes = {{'hit', 1}}}");
        world.network->sync_object(world.component(instance), 3);
        world.expose("target", instance);
        // Both functions mark Lua globals, so a call that got through can be seen afterwards: hits
        // counts the declared one, and undeclared stays nil until the other runs.
        kit.run(
            "hits = 0 function target.hit(self, ...) hits = hits + 1 end "
            "function target.undeclared() undeclared = true end");
        // Step first, so that work the setup left for the update does not distort the reference
        // baseline.
        kit.step();
        baseline = kit.lua->connector->live_references();
    }
    void receive(const std::vector<char>& bytes) { world.network->receive_bytes(1, bytes); }
    // Takes ints because 0xFF in a braced list of char is a narrowing error where char is signed.
    std::vector<char> raw(std::initializer_list<int> values) {
        std::vector<char> bytes;
        for (int v : values)
            bytes.push_back(static_cast<char>(v));
        return bytes;
    }

    ReplicationWorld world;
    OrvTestSupport::WorldKit& kit = *world.kit;
    std::uint32_t instance = 0;
    int baseline = 0;
};

TEST_P(HostileMessages, MalformedAndIllTypedBodies) {
    struct Case {
        const char* name;
        std::vector<char> bytes;
    };
    // The first four bytes are the message kind, which bytes_of writes from its second argument.
    // The raw cases break the encoding itself; the others are encoded properly and wrong only in
    // content, so they test the checks after decoding.
    const std::vector<Case> cases = {
        {"header only", raw({0, 0, 0, 0})},
        {"bad mark", raw({0, 0, 0, 0, 'X', 1, 0})},
        {"bad version", raw({0, 0, 0, 0, 'O', 9, 0})},
        {"truncated table", raw({0, 0, 0, 0, 'O', 1, 7, 3, 1, 0})},
        {"long string past the end", raw({0, 0, 0, 0, 'O', 1, 6, 0xFF, 0xFF, 0xFF, 0x7F, 'a'})},
        {"unknown tag", raw({0, 0, 0, 0, 'O', 1, 42})},
        {"trailing bytes", raw({0, 0, 0, 0, 'O', 1, 0, 0})},
        {"nil key", raw({0, 0, 0, 0, 'O', 1, 7, 0, 2, 8})},
        {"object reference of 9 bytes", raw({0, 0, 0, 0, 'O', 1, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
        {"not a table", world.bytes_of("42")},
        {"a string", world.bytes_of("'hit'")},
        {"self is a table", world.bytes_of("{self = {id = 3}, ['function'] = 'hit', arguments = {}}")},
        {"self negative", world.bytes_of("{self = -1, ['function'] = 'hit', arguments = {}}")},
        {"self huge", world.bytes_of("{self = 1e300, ['function'] = 'hit', arguments = {}}")},
        {"function is a number", world.bytes_of("{self = 3, ['function'] = 7, arguments = {}}")},
        {"function is a table", world.bytes_of("{self = 3, ['function'] = {}, arguments = {}}")},
        {"no function", world.bytes_of("{self = 3, arguments = {}}")},
        {"arguments not a table", world.bytes_of("{self = 3, ['function'] = 'hit', arguments = 'x'}")},
        {"n negative", world.bytes_of("{self = 3, ['function'] = 'hit', arguments = {n = -5}}")},
        {"n huge", world.bytes_of("{self = 3, ['function'] = 'hit', arguments = {n = 4e9}}")},
        {"n not a number", world.bytes_of("{self = 3, ['function'] = 'hit', arguments = {n = 'many'}}")},
        {"a field that is not a function", world.bytes_of("{self = 3, ['function'] = 'name', arguments = {}}")},
        {"peer sync not a table", world.bytes_of("17", 2)},
        {"peer sync with a hostile count", world.bytes_of("{partial = false, count = 2147483647}", 2)},
        {"peer sync entry not a table", world.bytes_of("{partial = true, 'x'}", 2)},
        {"unknown kind", world.bytes_of("{self = 3, ['function'] = 'hit', arguments = {}}", 0xFFFFFFFF)},
    };
    // One world takes the cases in turn, so hits adds up over the whole table.
    for (const Case& c : cases)
        receive(c.bytes);
    EXPECT_EQ(kit.lua->get_global("undeclared").to_bool(false), false);
    EXPECT_TRUE(kit.lua->errors.empty()) << kit.lua->errors.front();
    // Arguments that are no table, and an "n" that is no number, count the
    // table's length: those two calls run, with no arguments.
    EXPECT_EQ(kit.lua->get_global("hits").to_int(-1), 2);
    EXPECT_LE(kit.lua->connector->live_references(), baseline + 2);
}

TEST_P(HostileMessages, MutationsOfWellFormedBodies) {
    // A call with a route record, a call without one, a full and a partial synchronisation. Edits
    // may also land in the leading kind word.
    const std::vector<std::vector<char>> seeds = {
        world.bytes_of("{self = 3, ['function'] = 'hit', arguments = {1, 'two', {3}, true, n = 4}}"),
        world.bytes_of("{self = 3, ['function'] = 'undeclared', arguments = {}}"),
        world.bytes_of("{partial = false, count = 2, {id = 1, name = 'a'}, {id = 2, host = true}}", 2),
        world.bytes_of("{partial = true, {id = 9, name = 'b', score = 1.5}}", 2),
    };
    // The C runtime's generator, so a failure is replayed exactly.
    std::uint32_t state = 1;
    // State 1 becomes 2745024, whose upper bits give 41; 41 % 4 is 1, so round 0 starts from the
    // second seed. The next value, 18467, gives it 1 + 3 = 4 edits.
    auto next = [&state]() {
        state = state * 214013u + 2531011u;
        return (state >> 16) & 0x7FFFu;
    };
    for (int round = 0; round < 20000; ++round) {
        std::vector<char> bytes = seeds[next() % seeds.size()];
        const int edits = 1 + static_cast<int>(next() % 4);
        // An erase or a cut can empty the message, and the remainder below would then divide by
        // zero.
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            const std::size_t at = next() % bytes.size();
            switch (next() % 4) {
                case 0:
                    bytes[at] = static_cast<char>(next());
                    break;
                case 1:
                    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
                    break;
                case 2:
                    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(next()));
                    break;
                default:
                    // Drops the chosen byte and everything after it; at = 0 leaves an empty
                    // message, which is still received.
                    bytes.resize(at);
                    break;
            }
        }
        receive(bytes);
        if (round % 1000 == 0)
            world.report.take();
    }
    kit.step();
    // Each peer a mutated synchronisation made holds its table.
    const auto& peers = world.network->get_peer_pool().get_peers();
    for (const auto& peer : peers)
        EXPECT_TRUE(peer->table.is_table());
    // Each remaining peer may hold one reference for its table: with three peers the limit is
    // baseline + 5.
    EXPECT_LE(kit.lua->connector->live_references(), baseline + 2 + static_cast<int>(peers.size()));
}

INSTANTIATE_TEST_SUITE_P(RoutesRequiredOrNot, HostileMessages, ::testing::Bool());

}  // namespace
