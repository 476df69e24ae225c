/*
 * Checks a queue that answers each posted request with true during the 20th update after posting.
 * The tests drive it by hand: post_request stores a callback, update moves the waiting requests on
 * by one step, and pending counts those still in the queue. Answers are collected in local
 * variables that the callbacks refer to, so the step of an answer, its order and its number can be
 * compared exactly.
 */
#include "service/NetworkLoopback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using OrvEngine::NetworkLoopback;

TEST(NetworkLoopback, AnswersTrueDuringThe20thUpdateOnce) {
    NetworkLoopback loopback;
    std::vector<bool> answers;
    EXPECT_TRUE(loopback.post_request("store", [&](bool value) { answers.push_back(value); }));
    for (int step = 1; step < 20; ++step) {
        loopback.update();
        ASSERT_TRUE(answers.empty()) << "answered in update " << step;
    }
    loopback.update();
    EXPECT_EQ(answers, std::vector<bool>{true});
    // Forty more updates, twice the waiting time, would show a request that is answered again.
    for (int step = 0; step < 40; ++step)
        loopback.update();
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(loopback.pending(), 0u);
}

TEST(NetworkLoopback, RequestsOfOneStepAreAnsweredInPostingOrder) {
    NetworkLoopback loopback;
    std::string order;
    loopback.post_request("", [&](bool) { order += "a"; });
    loopback.post_request("ignored name", [&](bool) { order += "b"; });
    loopback.update();
    loopback.post_request("later", [&](bool) { order += "c"; });
    // With these 19 updates "a" and "b" reach 20, while "c", posted one update later, stands at
    // 19.
    for (int step = 0; step < 19; ++step)
        loopback.update();
    EXPECT_EQ(order, "ab");
    loopback.update();
    EXPECT_EQ(order, "abc");
}

TEST(NetworkLoopback, ACallbackThatIsNoFunctionIsRemovedWithoutACall) {
    NetworkLoopback loopback;
    EXPECT_TRUE(loopback.post_request("x", nullptr));
    for (int step = 0; step < 20; ++step)
        loopback.update();
    EXPECT_EQ(loopback.pending(), 0u);
}

TEST(NetworkLoopback, ARequestPostedByAnAnswerCountsFromTheNextUpdate) {
    NetworkLoopback loopback;
    int first = 0;
    int second = 0;
    int waiting = 0;
    loopback.post_request("first", [&](bool) {
        ++first;
        // Posting from inside an answer changes the queue while update is working on it; the
        // running update must not count for the new request.
        loopback.post_request("second", [&](bool) { ++second; });
    });
    loopback.update();
    loopback.post_request("waiting", [&](bool) { ++waiting; });
    for (int step = 0; step < 19; ++step)
        loopback.update();
    ASSERT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(waiting, 0);
    EXPECT_EQ(loopback.pending(), 2u);
    loopback.update();  // "waiting" was posted one update after "first"
    EXPECT_EQ(waiting, 1);
    EXPECT_EQ(second, 0);
    for (int step = 0; step < 19; ++step)
        loopback.update();
    // The update that answered "waiting" was the first to count for "second"; these 19 make 20.
    EXPECT_EQ(second, 1);
}

TEST(NetworkLoopback, PendingCallbacksAreReleasedWithTheQueue) {
    // The use count shows who holds the token: one here and one in the queued callback. No update
    // runs, so only the end of the queue can release the second.
    auto token = std::make_shared<int>(1);
    {
        NetworkLoopback loopback;
        loopback.post_request("x", [token](bool) {});
        EXPECT_EQ(token.use_count(), 2);
    }
    EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
