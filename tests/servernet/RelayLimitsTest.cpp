// The relay accounts' flat table, against an ordered map of message counts:
// senders forgotten and coming back, clusters of colliding ids broken in the
// middle, the extremes of the id range, growing and shrinking.
#include "RelayLimits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// With the clock standing still a sender's level is the count of its
// messages: three a second are taken, up to thirty dropped, more closed.
RelayLimits::Verdict expected_for(int messages) {
    if (messages <= 3)
        return RelayLimits::Verdict::take;
    return messages <= 30 ? RelayLimits::Verdict::drop : RelayLimits::Verdict::close;
}

TEST(RelayLimits, AccountsFollowAnOrderedMapThroughChargesAndForgets) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> senders;
    };
    std::vector<std::uint32_t> sequential, spread;
    for (std::uint32_t i = 1; i <= 300; ++i)
        sequential.push_back(i);
    // The same low bits: a hash of those alone would put them in one slot.
    for (std::uint32_t i = 0; i < 200; ++i)
        spread.push_back(i << 20);
    const std::vector<std::uint32_t> extremes = {0u, 1u, 2u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    const Case cases[] = {{"sequential", sequential}, {"same low bits", spread}, {"extremes", extremes}};
    const RelayLimits::Clock::time_point now = RelayLimits::Clock::now();

    for (const Case& c : cases) {
        RelayLimits limits;
        limits.settings.messages_per_second = 3;
        std::map<std::uint32_t, int> model;
        std::mt19937 random(11);
        for (int step = 0; step < 6000; ++step) {
            const std::uint32_t sender = c.senders[random() % c.senders.size()];
            const std::string what =
                std::string(c.name) + " step " + std::to_string(step) + ", sender " + std::to_string(sender);
            // Mostly charges at first, mostly forgets later: the table grows, then shrinks.
            if (static_cast<int>(random() % 6000) >= step) {
                const int messages = ++model[sender];
                ASSERT_EQ(limits.charge(sender, 10, now), expected_for(messages)) << what;
            } else {
                model.erase(sender);
                limits.forget(sender);
            }
            ASSERT_EQ(limits.size(), model.size()) << what;
            ASSERT_LE(limits.size() * 2, limits.capacity()) << what;
        }
        // Every sender left still has its count: one more message each.
        for (auto& [sender, messages] : model)
            ASSERT_EQ(limits.charge(sender, 10, now), expected_for(++messages)) << c.name << ", sender " << sender;
        for (const auto& entry : model)
            limits.forget(entry.first);
        limits.forget(c.senders.front());  // twice, or never charged
        EXPECT_EQ(limits.size(), 0u) << c.name;
        EXPECT_LE(limits.capacity(), 16u) << c.name;
        // A forgotten sender starts again from nothing.
        EXPECT_EQ(limits.charge(c.senders.back(), 10, now), RelayLimits::Verdict::take) << c.name;
        EXPECT_EQ(limits.previous_state(), RelayLimits::State::taking) << c.name;
    }
}

}  // namespace
