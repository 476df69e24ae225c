// The flat table of verified components by uid, against an ordered map doing
// the same: uids taken out and used again, clusters of colliding uids broken
// in the middle, the extremes of the uid range, growing and shrinking.
#include "network/NetworkObjectComponent.h"
#include "network/NetworkUidTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using OrvEngine::NetworkObjectComponent;
using OrvEngine::NetworkUidTable;

class Plain final : public NetworkObjectComponent {
public:
    bool configure(OrvLua::Object&) override { return true; }
};

// Every uid of the map is found with its component, none other of the
// probes is, and the listing is the map's order.
void expect_same(const NetworkUidTable& table, const std::map<std::uint32_t, std::shared_ptr<Plain>>& model,
                 const std::vector<std::uint32_t>& probes, const std::string& step) {
    ASSERT_EQ(table.size(), model.size()) << step;
    for (std::uint32_t uid : probes) {
        auto found = model.find(uid);
        ASSERT_EQ(table.find(uid), found == model.end() ? nullptr : found->second.get()) << step << ", uid " << uid;
    }
    const std::vector<NetworkUidTable::Entry> listed = table.ascending();
    ASSERT_EQ(listed.size(), model.size()) << step;
    auto expected = model.begin();
    for (const NetworkUidTable::Entry& entry : listed) {
        ASSERT_EQ(entry.uid, expected->first) << step;
        ASSERT_EQ(entry.component.get(), expected->second.get()) << step;
        ++expected;
    }
}

TEST(UidTable, FollowsAnOrderedMapThroughPutsAndTakes) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> uids;  // what the operations draw from
    };
    std::vector<std::uint32_t> sequential, spread, extremes;
    for (std::uint32_t i = 1; i <= 300; ++i)
        sequential.push_back(i);
    // Multiples of a large power of two: the same low bits, so a hash that
    // looked at those alone would put them all in one slot.
    for (std::uint32_t i = 0; i < 200; ++i)
        spread.push_back(i << 20);
    extremes = {0u, 1u, 2u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    const Case cases[] = {{"sequential", sequential}, {"same low bits", spread}, {"extremes", extremes}};

    for (const Case& c : cases) {
        NetworkUidTable table;
        std::map<std::uint32_t, std::shared_ptr<Plain>> model;
        std::mt19937 random(7);
        std::vector<std::uint32_t> probes = c.uids;
        probes.push_back(12345u);  // never put
        for (int step = 0; step < 3000; ++step) {
            const std::uint32_t uid = c.uids[random() % c.uids.size()];
            // Mostly puts at first, mostly takes later: the table grows, then shrinks.
            const bool put = static_cast<int>(random() % 3000) >= step;
            const std::string what = std::string(c.name) + " step " + std::to_string(step);
            if (put) {
                auto component = std::make_shared<Plain>();
                auto found = model.find(uid);
                NetworkObjectComponent* before = found == model.end() ? nullptr : found->second.get();
                EXPECT_EQ(table.put(uid, component).get(), before) << what;
                model[uid] = component;
            } else {
                auto found = model.find(uid);
                NetworkObjectComponent* before = found == model.end() ? nullptr : found->second.get();
                EXPECT_EQ(table.take(uid).get(), before) << what;
                model.erase(uid);
            }
            expect_same(table, model, probes, what);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

TEST(UidTable, ANullComponentTakesNoPlaceAndClearEmptiesIt) {
    NetworkUidTable table;
    EXPECT_EQ(table.find(0), nullptr);
    EXPECT_EQ(table.take(5), nullptr);
    table.put(0, nullptr);
    EXPECT_TRUE(table.empty());
    auto zero = std::make_shared<Plain>();
    table.put(0, zero);
    EXPECT_EQ(table.find(0), zero.get());
    EXPECT_EQ(table.held(0), zero);
    EXPECT_EQ(table.held(1), nullptr);
    table.clear();
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.find(0), nullptr);
    EXPECT_EQ(zero.use_count(), 1) << "the table keeps no reference after clear";
}

TEST(UidTable, HoldsMemoryForThePresentComponentsOnly) {
    // Players come and go: uids keep rising, a few objects stay.
    NetworkUidTable table;
    auto board = std::make_shared<Plain>();
    table.put(1, board);
    std::size_t largest = 0;
    for (std::uint32_t uid = 2; uid < 200000; ++uid) {
        table.put(uid, std::make_shared<Plain>());
        if (uid >= 100)
            table.take(uid - 98);
        largest = std::max(largest, table.capacity());
    }
    EXPECT_EQ(table.size(), 99u);
    EXPECT_LE(largest, 512u);
    for (std::uint32_t uid = 199999 - 97; uid < 200000; ++uid)
        table.take(uid);
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.find(1), board.get());
    EXPECT_LE(table.capacity(), 16u);
}

}  // namespace
