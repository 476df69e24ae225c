// Peer records and the peer pool with a real Lua state: default names,
// the synchronisation forms, a client applying them and the server applying
// a client's own entry.
#include "network/NetworkPeerPool.h"

#include "LuaTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using OrvEngine::NetworkPeer;
using OrvEngine::NetworkPeerPool;

// Writes each callback as a line of text, so a test can compare both which callbacks came and
// their order.
class Recorder : public NetworkPeerPool::Callbacks {
public:
    void on_peer_added(std::uint32_t id, const std::shared_ptr<NetworkPeer>&) override {
        events.push_back("added " + std::to_string(id));
    }
    void on_peer_list_changed(std::uint32_t id, const std::shared_ptr<NetworkPeer>&) override {
        events.push_back("changed " + std::to_string(id));
    }
    void on_peer_removed(std::uint32_t id, const std::shared_ptr<NetworkPeer>& peer) override {
        // The record is still alive here, its table readable.
        events.push_back("removed " + std::to_string(id) + " " + peer->table.get("name").to_string());
    }
    std::vector<std::string> events;
};

// Members are destroyed in reverse order, so the pool, which holds Lua tables and a pointer to the
// recorder, goes before both. Keep it declared last.
class PeerTest : public ::testing::Test {
protected:
    void SetUp() override { pool.init(&recorder, lua.connector); }
    // The peers' names in list order, as scripts see network.get_peers().
    std::string listed_names() {
        OrvLua::Object list = pool.get_peer_list();
        std::string out;
        for (int i = 1; i <= list.length(); ++i)
            out += (i > 1 ? "," : "") + list.get_at(i).get("name").to_string();
        return out;
    }
    OrvLua::Object table_of(const std::string& source) { return lua.run("return " + source); }

    OrvLuaTest::TestState lua;
    Recorder recorder;
    NetworkPeerPool pool;
};

// Adding 5 a second time changes nothing, and the list keeps the order of adding rather than
// sorting by id.
TEST_F(PeerTest, NewPeersPublishTheirDefaultNames) {
    pool.add_peer(5);
    pool.add_peer(0);
    pool.add_peer(5);
    EXPECT_EQ(listed_names(), "Peer (5),Peer (0)");
    OrvLua::Object zero = pool.get_peer_table(0);
    // The fallbacks differ from the expected values, so a missing field fails the check instead of
    // passing as 0 or false.
    EXPECT_EQ(zero.get("id").to_uint(99), 0u);
    EXPECT_FALSE(zero.get("host").to_bool(true));
    EXPECT_EQ(pool.find_peer(5)->sync_mark, 0u);
    EXPECT_EQ(pool.get_peer_name(5), "Peer (5)");
    EXPECT_EQ(pool.get_peer_name(6), "$anonymous");
    // A direct add_peer is silent; the callbacks belong to synchronisation.
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(PeerTest, FullSynchronisationUpdatesListedPeersAndRemovesTheOthers) {
    pool.add_peer(1);
    pool.add_peer(2);
    pool.add_peer(3);
    OrvLua::Object sync = table_of("{partial = false, count = 2, {id = 1, name = 'one'}, {id = 3, name = 'three'}}");
    pool.apply_peer_sync(sync);
    // Entries are applied first, in their order, and the peers that no entry named are removed
    // afterwards.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"changed 1", "changed 3", "removed 2 Peer (2)"}));
    EXPECT_EQ(listed_names(), "one,three");
    EXPECT_EQ(pool.find_peer(2), nullptr);
}

// In the full form an unknown peer gets its fields at once and reports only "added", with no
// "changed" after it.
TEST_F(PeerTest, FullSynchronisationAddsUnknownPeersWithTheirFields) {
    OrvLua::Object sync = table_of("{partial = false, count = 1, {id = 4, name = 'four', score = 3}}");
    pool.apply_peer_sync(sync);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"added 4"});
    EXPECT_EQ(pool.get_peer_table(4).get("score").to_int(), 3);
    EXPECT_EQ(pool.get_peer_name(4), "four");
}

// Unlike the full form, a partial one only creates an unknown peer, under its default name. The
// same entry has to arrive again before its fields are applied.
TEST_F(PeerTest, PartialSynchronisationAddsFirstThenApplies) {
    OrvLua::Object first = table_of("{partial = true, {id = 9, name = 'Nine'}}");
    pool.apply_peer_sync(first);
    EXPECT_EQ(pool.get_peer_name(9), "Peer (9)");
    OrvLua::Object second = table_of("{partial = true, {id = 9, name = 'Nine'}}");
    pool.apply_peer_sync(second);
    EXPECT_EQ(pool.get_peer_name(9), "Nine");
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"added 9", "changed 9"}));
}

TEST_F(PeerTest, HostileCountEndsAtTheFirstMissingEntry) {
    // Entry 2 is missing, so the loop stops there instead of running up to the claimed count.
    OrvLua::Object sync = table_of("{partial = false, count = 2147483647, {id = 1}}");
    pool.apply_peer_sync(sync);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"added 1"});
    EXPECT_EQ(pool.get_peers().size(), 1u);
}

// Id 0 asks for the full form and any other id for a partial one with just that peer. Without
// peers the full form is still a table with count 0, whereas an unknown id gives an invalid
// object.
TEST_F(PeerTest, BuildingSynchronisations) {
    OrvLua::Object empty = pool.build_peer_sync(0);
    ASSERT_TRUE(empty.is_table());
    EXPECT_FALSE(empty.get("partial").to_bool(true));
    EXPECT_EQ(empty.get("count").to_int(-1), 0);
    EXPECT_EQ(empty.length(), 0);
    EXPECT_FALSE(pool.build_peer_sync(3).is_valid());

    pool.add_peer(3);
    pool.add_peer(4);
    OrvLua::Object full = pool.build_peer_sync(0);
    EXPECT_EQ(full.get("count").to_int(), 2);
    EXPECT_EQ(full.get_at(2).get("id").to_uint(), 4u);
    OrvLua::Object partial = pool.build_peer_sync(4);
    EXPECT_TRUE(partial.get("partial").to_bool(false));
    EXPECT_EQ(partial.length(), 1);
    EXPECT_EQ(partial.get_at(1).get("id").to_uint(), 4u);
}

// The peer is chosen by the id passed in with the table, not by the id claimed inside it. Its id
// and host fields keep the server's values; other fields, even ones the server does not know such
// as colour, are taken over.
TEST_F(PeerTest, ServerAppliesAClientsEntryToItsOwnPeerOnly) {
    pool.add_peer(1);
    pool.add_peer(2);
    OrvLua::Object claim = table_of("{partial = true, {id = 1, host = true, name = 'evil', colour = 'red'}}");
    pool.apply_own_entry(2, claim);
    OrvLua::Object two = pool.get_peer_table(2);
    EXPECT_EQ(two.get("id").to_uint(), 2u);
    EXPECT_FALSE(two.get("host").to_bool(true));
    EXPECT_EQ(two.get("colour").to_string(), "red");
    EXPECT_EQ(pool.get_peer_name(2), "evil");
    EXPECT_EQ(pool.get_peer_name(1), "Peer (1)");
    // The server's own table is what gets built for sending, so the claimed id and host do not
    // reach the other peers.
    OrvLua::Object broadcast = pool.build_peer_sync(2);
    EXPECT_EQ(broadcast.get_at(1).get("id").to_uint(), 2u);
    EXPECT_FALSE(broadcast.get_at(1).get("host").to_bool(true));

    // The full form is ignored here, so the name from the partial claim stays.
    OrvLua::Object full = table_of("{partial = false, count = 1, {id = 2, name = 'full'}}");
    pool.apply_own_entry(2, full);
    EXPECT_EQ(pool.get_peer_name(2), "evil");
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(PeerTest, RemovePeerDropsItWithoutCallbacks) {
    pool.add_peer(1);
    pool.add_peer(2);
    pool.remove_peer(1);
    // Removing an id that is not in the pool does nothing.
    pool.remove_peer(7);
    EXPECT_EQ(listed_names(), "Peer (2)");
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(PeerTest, AssignTableReplacesTheContentsAndKeepsTheRecord) {
    pool.add_peer(3);
    std::shared_ptr<NetworkPeer> peer = pool.find_peer(3);
    // Taken before the assignment, so it shows later whether the published table itself was
    // refilled or a new one put in its place.
    OrvLua::Object list_entry = pool.get_peer_list().get_at(1);
    OrvLua::Object source = table_of("{id = 7, host = true, name = 'N'}");
    peer->assign_table(source);
    EXPECT_EQ(peer->table.get("id").to_uint(), 7u);
    EXPECT_TRUE(peer->table.get("host").to_bool(false));
    EXPECT_EQ(peer->name, "N");
    // Only the name is copied into the record; the connection id and host flag stay as they were,
    // whatever the table says.
    EXPECT_EQ(peer->connection_id, 3u);
    EXPECT_FALSE(peer->host);
    int fields = 0;
    OrvLua::Object key, value;
    // Counting with next shows that no old field is left beside the three assigned ones.
    while (peer->table.next(key, value))
        ++fields;
    EXPECT_EQ(fields, 3);
    // The same table, emptied and refilled in place.
    EXPECT_EQ(list_entry.get("name").to_string(), "N");

    OrvLua::Object nameless = table_of("{id = 3}");
    peer->assign_table(nameless);
    // A missing name gives an empty string, neither the previous "N" nor the default "Peer (3)".
    EXPECT_EQ(peer->name, "");
    EXPECT_TRUE(peer->table.get("name").is_nil());
}

TEST_F(PeerTest, BorrowedTableOutlivesTheDroppedReference) {
    pool.add_peer(3);
    int before = lua.connector->live_references();
    {
        OrvLua::Object borrowed = pool.find_peer(3)->get_table();
        EXPECT_FALSE(borrowed.owned);
    }
    // A borrowed object does not own its reference, so its destructor gives nothing back and the
    // peer's table stays readable.
    EXPECT_EQ(lua.connector->live_references(), before);
    EXPECT_EQ(pool.get_peer_table(3).get("name").to_string(), "Peer (3)");
}

}  // namespace
