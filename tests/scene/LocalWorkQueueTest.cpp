/*
 * Checks in which pass, and in what order, a LocalWorkQueue runs the events posted to it. A table
 * gives each case its posts, a number of passes and the expected "name@pass" texts; Recorder posts
 * the events and writes such a text whenever one runs. The expectations fix the difference between
 * sequential events, which hold back what stands behind them, and parallel ones, which can be
 * moved aside to count down on their own. Two further tests cover has_queued() against empty() and
 * events without work.
 */
#include "scene/LocalWorkQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using OrvEngine::LocalWorkQueue;

namespace {

struct Post {
    std::string name;
    int countdown;
    bool parallel;
    // Posted by this event's work when it runs ("" = none).
    std::string child;
    int child_countdown = 0;
    bool child_parallel = false;
};

struct Case {
    const char* what;
    std::vector<Post> posts;
    int passes;
    std::vector<std::string> expected;  // "name@pass" in the order the work ran
};

class Recorder {
public:
    explicit Recorder(LocalWorkQueue& q) : queue(q) {}

    void post(const std::string& name, int countdown, bool parallel, const Post* spec) {
        // The work keeps pointers to the recorder and the Post, so both must live until the event
        // has run; the posts in kCases do, being static. A child is posted with a null spec, so
        // nesting ends after one level.
        queue.post(countdown, parallel, [this, name, spec] {
            ran.push_back(name + "@" + std::to_string(pass));
            if (spec && !spec->child.empty())
                post(spec->child, spec->child_countdown, spec->child_parallel, nullptr);
        });
    }

    LocalWorkQueue& queue;
    int pass = 0;
    std::vector<std::string> ran;
};

// A pass takes one off the countdown of an event it reaches. In the first case A's 3 comes down to
// 0 in pass 3 and A runs; B, with 0, is reached in that same pass and runs too.
const Case kCases[] = {
    {"sequential events run in order once the head is due",
     {{"A", 3, false, ""}, {"B", 0, false, ""}},
     5,
     {"A@3", "B@3"}},
    {"a parallel event waits behind a sequential one, then counts aside",
     {{"A", 3, false, ""}, {"B", 2, true, ""}},
     6,
     {"A@3", "B@4"}},
    {"a parallel event on an empty queue runs in its fifth pass and holds nothing up",
     {{"P", 5, true, ""}, {"S", 1, false, ""}},
     6,
     {"S@1", "P@5"}},
    {"a sequential event with countdown 0 is not held up by earlier parallel ones",
     {{"P1", 9, true, ""}, {"P2", 4, true, ""}, {"S", 0, false, ""}},
     10,
     {"S@1", "P2@4", "P1@9"}},
    {"countdowns 0, 1 and below 0 all run in the first pass",
     {{"A", 1, false, ""}, {"B", 0, false, ""}, {"C", -4, false, ""}},
     2,
     {"A@1", "B@1", "C@1"}},
    {"a parallel event reaching the head after a sequential one ran counts as sequential",
     {{"A", 0, false, ""}, {"B", 1, true, ""}, {"C", 3, true, ""}},
     4,
     {"A@1", "B@1", "C@3"}},
    {"work posted from sequential work is reached in the same pass",
     {{"A", 0, false, "C", 0, false}, {"B", 0, false, ""}},
     2,
     {"A@1", "B@1", "C@1"}},
    {"work posted from sequential work with a countdown counts from that pass",
     {{"A", 2, false, "C", 2, false}},
     5,
     {"A@2", "C@3"}},
    {"work posted from parallel work waits for the next pass", {{"P", 1, true, "C", 0, false}}, 3, {"P@1", "C@2"}},
    {"a parallel child of a parallel event counts its own passes", {{"P", 2, true, "Q", 2, true}}, 6, {"P@2", "Q@4"}},
    {"several waiting events run in the pass they are due and keep their order",
     {{"P1", 2, true, ""}, {"P2", 1, true, ""}, {"P3", 2, true, ""}},
     3,
     {"P2@1", "P1@2", "P3@2"}},
};

}  // namespace

TEST(LocalWorkQueue, PassesRunEventsWhenDue) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        LocalWorkQueue queue;
        Recorder rec(queue);
        for (const Post& p : c.posts)
            rec.post(p.name, p.countdown, p.parallel, &p);
        for (rec.pass = 1; rec.pass <= c.passes; ++rec.pass)
            queue.run();
        EXPECT_EQ(rec.ran, c.expected);
        EXPECT_TRUE(queue.empty());
    }
}

TEST(LocalWorkQueue, PostNeverRunsAndQueuedEventsAreVisible) {
    LocalWorkQueue queue;
    int runs = 0;
    queue.post(0, false, [&] { ++runs; });
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(queue.has_queued());
    queue.run();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(queue.has_queued());

    // A parallel event moved aside is no longer "queued".
    queue.post(3, true, [&] { ++runs; });
    queue.run();
    EXPECT_FALSE(queue.has_queued());
    // One pass has taken 3 down to 2, so the event is still pending: has_queued() no longer sees
    // it, but empty() does.
    EXPECT_FALSE(queue.empty());
}

TEST(LocalWorkQueue, EmptyWorkCountsAsDone) {
    LocalWorkQueue queue;
    int runs = 0;
    queue.post(0, false, {});
    queue.post(0, false, [&] { ++runs; });
    queue.post(1, true, {});
    // An event without work must neither throw nor block: the counting event behind it and the
    // parallel one with countdown 1 are finished in this same pass.
    EXPECT_NO_THROW(queue.run());
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(queue.empty());
}
