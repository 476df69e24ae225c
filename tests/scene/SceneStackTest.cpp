/*
 * Drives a scene system through jumps, pushes, inserts, pops and leaves, and compares what
 * happened with an expected text. Scenes come from Lua templates whose callbacks write to the
 * harness log; reading the log also empties it, so many tests read it just to discard earlier
 * events. A request may act at once or post its completion to the work queue, which gets one pass
 * per step after the scenes have updated, so tests count steps to find when it lands. A negative
 * transition counts up to 0 while a scene enters. Rendering is checked through the fake renderer's
 * calls.
 */
#include "SceneTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using OrvEngine::Scene;
using OrvEngine::SceneContext;
using scene_test::Harness;

namespace {

// Steps until the log is not empty, at most `limit`; the number of steps.
int steps_until_log(Harness& h, int limit, std::string& log) {
    for (int i = 1; i <= limit; ++i) {
        h.steps(1);
        // Reading the log drains it, so `log` ends up holding just the events of the step whose
        // number is returned.
        log = h.log();
        if (!log.empty())
            return i;
    }
    return -1;
}

// Writes the history from oldest to newest as tags with spaces between. A null entry, left when a
// context loses its main scene, becomes "null", and a scene without a tag "?".
std::string history(const SceneContext& c) {
    std::string text;
    for (Scene* s : c.history)
        text += (text.empty() ? "" : " ") + (s ? s->get_table()->get("tag").to_string("?") : std::string("null"));
    return text;
}

}  // namespace

// With no main scene to leave there is no leave transition, so the jump completes inside the call
// and only the new scene fades in, over 12 steps.
TEST(SceneStack, FirstJumpEntersAtOnceAndFadesIn) {
    Harness h;
    h.templates({"A"});
    Scene* a = h.create("A");
    h.log();
    h.system->jump(h.ctx(), a, false);
    EXPECT_EQ(h.log(), "A:enter engine:jump:A:A");
    EXPECT_EQ(h.stack(*h.ctx()), "A");
    EXPECT_EQ(h.ctx()->main, a);
    EXPECT_EQ(a->transition, -12);
    EXPECT_EQ(a->transition_length, 12);
    EXPECT_EQ(history(*h.ctx()), "A");
    EXPECT_EQ(h.system->current_context, h.ctx().get());
}

TEST(SceneStack, JumpPlaysTheLeaveTransitionFirst) {
    struct Case {
        int previous_duration;
        int expected_steps;
    };
    // The wait is the larger of 12 and the leaving scene's push_duration: 0 and 5 both give 12, 30
    // stays 30.
    for (const Case& c : {Case{0, 12}, Case{5, 12}, Case{30, 30}}) {
        SCOPED_TRACE(c.previous_duration);
        Harness h;
        h.templates({"A", "B", "C"});
        Scene* a = h.create("A", "{push_duration = " + std::to_string(c.previous_duration) + "}");
        Scene* b = h.create("B");
        Scene* top = h.create("C");
        h.system->jump(h.ctx(), a, false);
        h.system->push(h.ctx(), top);
        h.log();
        h.system->jump(h.ctx(), b, false);
        EXPECT_EQ(h.log(), "A:before_leave:" + std::to_string(c.expected_steps));
        EXPECT_TRUE(h.system->work_queue.has_queued());
        std::string log;
        EXPECT_EQ(steps_until_log(h, 100, log), c.expected_steps);
        // The stack is emptied from the top, so C leaves before A; A hears after_leave once B is
        // in place.
        EXPECT_EQ(log, "C:leave:false A:leave:false B:enter engine:jump:B:B A:after_leave");
        EXPECT_EQ(h.stack(*h.ctx()), "B");
        // The new scene fades in over the same length the old one took. The completion runs after
        // the scenes' update, so none of that length is used up yet.
        EXPECT_EQ(b->transition, -c.expected_steps);
        EXPECT_EQ(b->transition_length, c.expected_steps);
        EXPECT_EQ(history(*h.ctx()), "A B");
    }
}

TEST(SceneStack, JumpToTheMainSceneNeedsForceAndThenKeepsIt) {
    Harness h;
    h.templates({"A", "B"});
    Scene* a = h.create("A");
    Scene* b = h.create("B");
    h.system->jump(h.ctx(), a, false);
    h.system->push(h.ctx(), b);
    h.log();
    // Without force, a jump to the scene that is already main is dropped, and B stays on top of
    // it.
    h.system->jump(h.ctx(), a, false);
    EXPECT_EQ(h.log(), "");
    EXPECT_FALSE(h.system->work_queue.has_queued());

    h.system->jump(h.ctx(), a, true);
    EXPECT_EQ(h.log(), "A:before_leave:12");
    h.steps(12);
    // The argument of leave is true for A because the same scene stays main; B, which is taken off
    // the stack, gets false. History keeps a single A, since equal neighbours are not added.
    EXPECT_EQ(h.log(), "B:leave:false A:leave:true A:enter engine:jump:A:A A:after_leave");
    EXPECT_EQ(h.stack(*h.ctx()), "A");
    EXPECT_EQ(history(*h.ctx()), "A");
}

TEST(SceneStack, EnterConditionGuardsJumpsPushesAndInserts) {
    Harness h;
    h.templates({"A", "B"});
    // allow_b is never set, so it is nil and the condition refuses B.
    h.run("B.on_enter_condition = function(self) return allow_b == true end");
    Scene* a = h.create("A");
    Scene* b = h.create("B");
    h.system->jump(h.ctx(), a, false);
    h.log();
    h.system->push(h.ctx(), b);
    h.system->insert(h.ctx(), b, nullptr, true);
    h.system->jump(h.ctx(), b, false);
    EXPECT_EQ(h.log(), "");
    EXPECT_EQ(h.stack(*h.ctx()), "A");
    // Jump-back's skip flag lets one jump through and is then cleared.
    h.system->skip_enter_condition = true;
    h.system->jump(h.ctx(), b, false);
    EXPECT_FALSE(h.system->skip_enter_condition);
    EXPECT_EQ(h.log(), "A:before_leave:12");
}

// A leave with push_duration 0 completes inside the call; the 12-step minimum of a jump does not
// apply. The context loses its main scene, which history records as a null entry.
TEST(SceneStack, LeaveEmptiesTheContext) {
    Harness h;
    h.templates({"A", "B", "C"});
    Scene* a = h.create("A");
    Scene* b = h.create("B", "{push_duration = 5}");
    h.system->jump(h.ctx(), a, false);
    h.log();
    h.system->leave(h.ctx(), a);
    EXPECT_EQ(h.log(), "A:leave:false");
    EXPECT_TRUE(h.ctx()->stack.empty());
    EXPECT_EQ(h.ctx()->main, nullptr);
    EXPECT_EQ(history(*h.ctx()), "A null");

    // With a duration the leave waits its transition; a second request while
    // it runs does nothing.
    h.system->jump(h.ctx(), b, false);
    h.steps(12);  // the jump's own fade
    b->transition = 0;
    h.log();
    h.system->leave(h.ctx(), b);
    h.system->leave(h.ctx(), b);
    EXPECT_EQ(h.log(), "B:before_leave:5");
    std::string log;
    EXPECT_EQ(steps_until_log(h, 20, log), 5);
    EXPECT_EQ(log, "B:leave:false");
    EXPECT_TRUE(h.ctx()->stack.empty());
}

TEST(SceneStack, PushEntersAtOnceAndReportsOnlyAcceptedPushes) {
    Harness h;
    h.templates({"A", "B", "M", "S"});
    Scene* a = h.create("A");
    Scene* b = h.create("B");
    // only_one = false lets the same scene stand on the stack more than once; the default refuses
    // a second copy.
    Scene* many = h.create("M", "{only_one = false}");
    Scene* slow = h.create("S", "{push_duration = 20}");
    h.system->jump(h.ctx(), a, false);
    h.log();

    h.system->push(h.ctx(), b);
    EXPECT_EQ(h.log(), "B:enter engine:push:B");
    // Already on the stack: refused, and not reported.
    h.system->push(h.ctx(), b);
    EXPECT_EQ(h.log(), "");
    EXPECT_EQ(h.stack(*h.ctx()), "A B");

    h.system->push(h.ctx(), many);
    h.system->push(h.ctx(), many);
    EXPECT_EQ(h.log(), "M:enter engine:push:M M:enter engine:push:M");
    EXPECT_EQ(h.stack(*h.ctx()), "A B M M");

    // With a duration: entered now, reported when the enter transition ends.
    h.system->push(h.ctx(), slow);
    EXPECT_EQ(h.log(), "S:enter");
    EXPECT_EQ(slow->transition, -20);
    std::string log;
    EXPECT_EQ(steps_until_log(h, 50, log), 20);
    EXPECT_EQ(log, "engine:push:S");
    EXPECT_EQ(slow->transition, 0);
    EXPECT_EQ(slow->transition_length, 0);

    // A refused push with a duration posts nothing and leaves a running
    // transition alone.
    slow->transition = 7;
    h.system->push(h.ctx(), slow);
    // A refused push must not restart the fade nor queue an end for it, which would later zero the
    // 7 set here.
    EXPECT_TRUE(h.system->work_queue.empty());
    EXPECT_EQ(slow->transition, 7);
    EXPECT_EQ(h.log(), "");
}

TEST(SceneStack, InsertPlacesTheSceneWithoutTellingTheEngine) {
    struct Case {
        const char* what;
        const char* reference;  // tag, "" for none, "X" for a scene off the stack
        bool before;
        const char* stack;
    };
    const Case cases[] = {
        {"before a scene", "C", true, "A N C"},
        {"after a scene", "A", false, "A N C"},
        {"no reference: before the bottom", "", true, "N A C"},
        {"no reference: after the bottom", "", false, "A N C"},
        {"reference off the stack: the top", "X", true, "A C N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.templates({"A", "C", "N", "X"});
        Scene* a = h.create("A");
        Scene* top = h.create("C");
        Scene* n = h.create("N");
        Scene* x = h.create("X");
        h.system->jump(h.ctx(), a, false);
        h.system->push(h.ctx(), top);
        h.log();
        // Turns the tag of the table into a scene of this harness. "X" exists but was never
        // pushed, and "" becomes null, so the two fallbacks can be told apart.
        Scene* reference = std::string(c.reference) == "C"   ? top
                           : std::string(c.reference) == "A" ? a
                           : std::string(c.reference) == "X" ? x
                                                             : nullptr;
        h.system->insert(h.ctx(), n, reference, c.before);
        EXPECT_EQ(h.stack(*h.ctx()), c.stack);
        EXPECT_EQ(h.log(), "N:enter");
    }

    // With a duration the enter transition runs and is ended by a parallel event.
    Harness h;
    h.templates({"A", "N"});
    Scene* a = h.create("A");
    Scene* n = h.create("N", "{push_duration = 4}");
    h.system->jump(h.ctx(), a, false);
    h.system->insert(h.ctx(), n, a, false);
    EXPECT_EQ(n->transition, -4);
    h.steps(3);
    EXPECT_EQ(n->transition, -1);
    h.steps(1);
    EXPECT_EQ(n->transition, 0);
    EXPECT_EQ(n->transition_length, 0);
    // A's fade of 12 is still running, yet the queue is empty: a first jump's fade-in holds no
    // event, and N's ended in the fourth pass.
    EXPECT_TRUE(h.system->work_queue.empty());
}

TEST(SceneStack, PopRemovesTheSceneAndTellsTheEngine) {
    Harness h;
    h.templates({"A", "B", "S"});
    Scene* a = h.create("A");
    Scene* b = h.create("B");
    Scene* slow = h.create("S", "{push_duration = 6}");
    h.system->jump(h.ctx(), a, false);
    h.system->push(h.ctx(), b);
    h.system->push(h.ctx(), slow);
    // The pop of S is accepted only when its enter transition is over, hence the six steps.
    h.steps(6);
    h.log();

    h.system->pop(h.ctx(), b);
    EXPECT_EQ(h.log(), "B:leave:false engine:pop:B");
    EXPECT_EQ(h.stack(*h.ctx()), "A S");

    h.system->pop(h.ctx(), slow);
    h.system->pop(h.ctx(), slow);  // already in its leave transition
    EXPECT_EQ(h.log(), "S:before_leave:6");
    // The scene stays on the stack for the whole leave transition, and the second pop neither
    // repeats before_leave nor shortens the wait.
    EXPECT_EQ(h.stack(*h.ctx()), "A S");
    std::string log;
    EXPECT_EQ(steps_until_log(h, 20, log), 6);
    EXPECT_EQ(log, "S:leave:false engine:pop:S");
    EXPECT_EQ(h.stack(*h.ctx()), "A");
}

TEST(SceneStack, RequestsWhileBusyRunAtTheEndOfTheStep) {
    Harness h;
    h.templates({"A", "B"});
    Scene* a = h.create("A");
    Scene* b = h.create("B");
    h.run("b_id = " + std::to_string(b->id));
    h.run(
        "log_focus = true; log_steps = true; A.on_step = function(self, step) rec('A', 'step', step) if step == 0 then "
        "scene_push(b_id) end end");
    h.system->jump(h.ctx(), a, false);
    h.log();
    h.steps(1);
    // B is entered after every scene has updated, and first updates next step.
    EXPECT_EQ(h.log(), "A:focus A:step:0 A:step_end:0 B:enter engine:push:B");
    EXPECT_EQ(b->step, 0);
    h.steps(1);
    EXPECT_EQ(h.log(), "B:focus B:step:0 B:step_end:0 A:step:1 A:step_end:1");
}

TEST(SceneStack, TwoJumpsInOneStepQueueTheirCompletions) {
    Harness h;
    h.templates({"A", "B", "C"});
    Scene* a = h.create("A");
    Scene* b = h.create("B");
    Scene* c = h.create("C");
    h.run("b_id = " + std::to_string(b->id) + "; c_id = " + std::to_string(c->id));
    h.run(
        "log_focus = true; A.on_step = function(self, step) if step == 0 then scene_jump(b_id, false) scene_jump(c_id, "
        "false) end end");
    h.system->jump(h.ctx(), a, false);
    h.log();
    h.steps(1);
    // Both jumps find A as the main scene, so it hears before_leave twice.
    EXPECT_EQ(h.log(), "A:focus A:before_leave:12 A:before_leave:12");
    // Focus events would otherwise make the log non-empty and stop the count early.
    h.run("log_focus = false");
    std::string log;
    EXPECT_EQ(steps_until_log(h, 50, log), 11);  // step 12 after the requests
    EXPECT_EQ(log, "A:leave:false B:enter engine:jump:B:B A:after_leave");
    // The second completion counted the step in which the first ran.
    int more = steps_until_log(h, 50, log);
    EXPECT_EQ(more, 11);
    // after_leave goes to A again, the scene that was main when this jump was requested, though B
    // is the one that leaves the stack. substr drops anything logged before that.
    EXPECT_EQ(log.substr(log.find("B:leave")), "B:leave:false C:enter engine:jump:C:C A:after_leave");
    EXPECT_EQ(history(*h.ctx()), "A B C");
}

TEST(SceneStack, APushBehindAJumpCountsItsOwnTransition) {
    Harness h;
    h.templates({"A", "B", "P"});
    Scene* a = h.create("A");
    Scene* b = h.create("B");
    Scene* p = h.create("P", "{push_duration = 20}");
    h.run("p_id = " + std::to_string(p->id));
    h.run("A.on_step = function(self, step) if want_push then want_push = false scene_push(p_id) end end");
    h.system->jump(h.ctx(), a, false);
    h.steps(1);
    h.system->jump(h.ctx(), b, false);  // not busy: its completion is queued now
    h.run("want_push = true");          // A asks for the push in its next step
    h.log();
    // First pass of the jump's completion. The push A asks for waits behind it, so nothing is
    // logged yet.
    h.steps(1);
    EXPECT_EQ(h.log(), "");
    std::string log;
    EXPECT_EQ(steps_until_log(h, 50, log), 11);  // the jump's twelfth pass
    EXPECT_EQ(log, "A:leave:false B:enter engine:jump:B:B A:after_leave P:enter");
    // Had the push gone ahead of the jump, P would have been placed over A and left together with
    // it.
    EXPECT_EQ(h.stack(*h.ctx()), "B P");
    EXPECT_EQ(steps_until_log(h, 50, log), 19);  // twenty passes including that one
    EXPECT_EQ(log, "engine:push:P");
}

TEST(SceneStack, HistoryAndJumpBack) {
    Harness h;
    h.templates({"A", "B", "C"});
    h.run("B.on_enter_condition = function(self) return false end");
    Scene* a = h.create("A");
    Scene* b = h.create("B");
    Scene* c = h.create("C");
    // The scene system's jump-back, which the scripting interface calls.
    auto jump_back = [&] { h.system->jump_back(h.system->default_context); };
    h.system->jump(h.ctx(), a, false);
    jump_back();  // one entry: nothing
    EXPECT_EQ(history(*h.ctx()), "A");
    // B's condition refuses it, so the flag is needed to get it in here. The later jump back to B
    // succeeds without the test setting the flag again.
    h.system->skip_enter_condition = true;
    h.system->jump(h.ctx(), b, false);
    h.steps(12);
    h.system->jump(h.ctx(), c, false);
    jump_back();  // the jump to C is still queued
    EXPECT_EQ(history(*h.ctx()), "A B");
    h.steps(12);
    EXPECT_EQ(history(*h.ctx()), "A B C");
    h.log();
    jump_back();
    h.steps(12);
    EXPECT_EQ(h.ctx()->main, b);
    // C is dropped from the history and B is not entered twice, so a further jump back would lead
    // to A.
    EXPECT_EQ(history(*h.ctx()), "A B");
    EXPECT_NE(h.log().find("B:enter"), std::string::npos);

    // At most 10 entries, no two equal neighbours.
    SceneContext& ctx = *h.ctx();
    // Thirty calls, with each scene given twice in a row: the repeat is ignored and the oldest
    // entries fall out, leaving ten that alternate and end with c (i = 14).
    for (int i = 0; i < 15; ++i) {
        ctx.set_main(i % 2 ? a : c);
        ctx.set_main(i % 2 ? a : c);
    }
    EXPECT_EQ(ctx.history.size(), 10u);
    EXPECT_EQ(ctx.history.back(), c);
    // pop_history gives the entry before the current one, here a from i = 13.
    EXPECT_EQ(ctx.pop_history(), a);
}

TEST(SceneStack, UpdatesGoTopDownWithFocusAndBlocking) {
    Harness h;
    h.templates({"A", "B", "C"});
    // A true result takes the focus from the scenes below, so a test can switch that on by setting
    // grab in a scene's table.
    h.run("function ui_update(self) return self.grab == true end");
    Scene* a = h.create("A");
    Scene* b = h.create("B");
    Scene* c = h.create("C");
    h.system->jump(h.ctx(), a, false);
    h.system->push(h.ctx(), b);
    h.system->push(h.ctx(), c);
    h.run("log_steps = true; log_focus = true");
    h.log();
    h.steps(1);
    EXPECT_EQ(h.log(), "C:focus C:step:0 C:step_end:0 B:focus B:step:0 B:step_end:0 A:focus A:step:0 A:step_end:0");

    // The top takes the focus: the others still update, without focus.
    c->get_table()->set("grab", true);
    // Long enough for the focus fades to settle at their ends, -5 with focus and 12 without.
    h.steps(20);
    EXPECT_TRUE(c->has_focus());
    EXPECT_FALSE(b->has_focus());
    EXPECT_FALSE(a->has_focus());
    EXPECT_EQ(c->focus_fade, -5);
    EXPECT_EQ(b->focus_fade, 12);
    EXPECT_EQ(a->step, 21);
    c->get_table()->set("grab", false);
    h.log();
    h.steps(1);
    EXPECT_EQ(h.log(), "C:step:21 C:step_end:21 B:focus B:step:21 B:step_end:21 A:focus A:step:21 A:step_end:21");

    // The middle blocks updates: the bottom skips its whole step.
    b->get_table()->set("block_updates", true);
    h.steps(1);  // A is blocked from the step in which B first asks
    h.log();
    h.steps(1);
    EXPECT_EQ(h.log(), "C:step:23 C:step_end:23 B:step:23 B:step_end:23");
    // A's last update was step 21, so its counter stands at 22 while the others have gone on to
    // 24.
    EXPECT_EQ(a->step, 22);
    EXPECT_TRUE(a->updates_blocked);

    // block_input takes the focus as ui_update does.
    b->get_table()->set("block_updates", false);
    c->block_input = true;
    h.steps(1);
    EXPECT_FALSE(b->has_focus());
}

TEST(SceneStack, RenderGoesBottomUpHidingWhatACoverHides) {
    Harness h;
    h.templates({"A", "B", "C"});
    // Each scene writes its tag into the renderer's calls, so drawing order and begin marks can be
    // read from one list.
    h.run(R"(
        for _, n in ipairs({'A', 'B', 'C'}) do
            _G[n].on_render = function(self) mark(self.tag) end
            _G[n].on_render_overlay = nil
        end
        function ui_tooltip_render(self) mark('tooltip:' .. self.tag) end)");
    Scene* a = h.create("A");
    Scene* b = h.create("B", "{block_input = true}");
    Scene* c = h.create("C");
    h.system->jump(h.ctx(), a, false);
    h.system->push(h.ctx(), b);
    h.system->push(h.ctx(), c);
    a->transition = 0;
    h.fake->calls.clear();
    h.system->render();
    std::string seen;
    // rfind with position 0 is a starts-with test; single letters are the scenes' marks, and state
    // and draw calls are left out.
    for (const std::string& call : h.fake->calls)
        if (call.rfind("begin", 0) == 0 || call.size() == 1 || call.rfind("tooltip", 0) == 0)
            seen += (seen.empty() ? "" : " ") + call;
    // B blocks input and hides what lies below it, so both of A's begins are hidden while B's own
    // are not. The tooltip is asked for once, for the top scene.
    EXPECT_EQ(seen, "begin(hidden) A begin(hidden) begin B begin begin C begin tooltip:C");
    EXPECT_EQ(h.system->current_context, nullptr);
    EXPECT_FALSE(h.system->busy);
}

TEST(SceneStack, TheMainSceneFadeIsDrawnOverItsStack) {
    Harness h;
    h.templates({"A", "B"});
    h.run("A.on_render_overlay = function(self) mark('A') end; B.on_render_overlay = function(self) mark('B') end");
    Scene* a = h.create("A");
    Scene* b = h.create("B");
    h.system->jump(h.ctx(), a, false);
    h.system->push(h.ctx(), b);
    h.steps(6);  // a half-way through its 12-step fade-in
    h.fake->calls.clear();
    h.system->render();
    const std::string calls = [&] {
        std::string t;
        for (auto& s : h.fake->calls)
            t += s + " ";
        return t;
    }();
    const auto b_at = calls.find("B ");
    // Six of twelve steps leave a share of 0.5, and the expected alpha 0.25 is its square.
    const auto fade_at = calls.find("color:0,0,0,0.25");
    ASSERT_NE(b_at, std::string::npos);
    ASSERT_NE(fade_at, std::string::npos);
    // Later calls paint over earlier ones, so the fade must come after B although it belongs to A
    // below it.
    EXPECT_LT(b_at, fade_at);
}

TEST(SceneStack, TheDebugContextTakesTheFocusAndCoversTheDefaultOne) {
    Harness h;
    h.templates({"A", "B", "D", "E"});
    h.run(R"(
        function ui_update(self) return self.grab == true end
        for _, n in ipairs({'A', 'B', 'D', 'E'}) do
            _G[n].on_render = function(self) mark(self.tag) end
            _G[n].on_render_overlay = nil
        end)");
    Scene* a = h.create("A");
    Scene* b = h.create("B");
    Scene* d = h.create("D");
    Scene* e = h.create("E");
    h.system->jump(h.ctx(), a, false);
    h.system->push(h.ctx(), b);
    h.system->push(h.debug(), e);
    h.system->push(h.debug(), d);
    d->get_table()->set("grab", true);
    h.steps(1);
    EXPECT_EQ(h.system->first_blocker, 1000);
    // D's claim on the focus reaches beyond its own context: B and A lose it as well as E below D.
    EXPECT_TRUE(d->has_focus());
    EXPECT_FALSE(e->has_focus());
    EXPECT_FALSE(b->has_focus());
    EXPECT_FALSE(a->has_focus());

    a->transition = 0;
    h.fake->calls.clear();
    h.system->render();
    std::string seen;
    for (const std::string& call : h.fake->calls)
        if (call.rfind("begin", 0) == 0 || call.size() == 1)
            seen += (seen.empty() ? "" : " ") + call;
    // Default context first (covered), debug last and on top.
    EXPECT_EQ(seen, "begin(hidden) A begin(hidden) begin(hidden) B begin(hidden) begin E begin begin D begin");

    // Blocking updates in the debug context stops only the debug scenes below.
    d->get_table()->set("grab", false);
    d->get_table()->set("block_updates", true);
    const int e_step = e->step;
    const int a_step = a->step;
    h.steps(2);
    EXPECT_EQ(e->step, e_step);  // blocked from the step in which D first asks
    EXPECT_EQ(a->step, a_step + 2);
    EXPECT_EQ(h.system->first_blocker, 0);
}

TEST(SceneStack, InputResizeAndPointerReachEveryScene) {
    Harness h;
    h.templates({"A", "B", "D"});
    h.run(R"(
        for _, n in ipairs({'A', 'B', 'D'}) do
            _G[n].on_input = function(self, key, state) rec(self.tag, 'input', key, state) end
            _G[n].on_resize_window = function(self, w, hh, f) rec(self.tag, 'resize', w, hh, f) end
        end)");
    Scene* a = h.create("A");
    Scene* b = h.create("B");
    Scene* d = h.create("D");
    // Never put on a stack: it must get no input, but its callback and its camera must still
    // follow a resize.
    Scene* off_stack = h.create("A");
    h.system->jump(h.ctx(), a, false);
    h.system->push(h.ctx(), b);
    h.system->push(h.debug(), d);
    h.log();
    h.system->on_input(65, 1);
    // Input goes from the top scene down within a context, and the debug context comes after the
    // default one.
    EXPECT_EQ(h.log(), "B:input:65:1 A:input:65:1 D:input:65:1");
    EXPECT_FALSE(h.system->busy);
    EXPECT_TRUE(h.ctx()->active.empty());

    h.system->on_resize(800, 600, false);
    EXPECT_EQ(h.log(), "A:resize:800:600:false B:resize:800:600:false D:resize:800:600:false A:resize:800:600:false");
    EXPECT_FLOAT_EQ(off_stack->camera.aspect, 800.0f / 600.0f);

    // From (0, 100, -100) along (0, -1, 1) the centre ray reaches y = 0 after going 100 down and
    // 100 forward, at the origin. The camera is updated before the pointer moves, because picking
    // uses the matrices update() builds.
    a->camera.position = {0, 100, -100};
    a->camera.orientation = OrvMath::normalize(Vector3{0, -1, 1});
    a->camera.update(1.0);
    h.system->on_mouse_move(0.0f, 0.0f);
    EXPECT_EQ(a->pointer_position[0], 0.0f);
    EXPECT_NEAR(a->pointer_point.x, 0.0f, 0.05f);
    EXPECT_NEAR(a->pointer_point.z, 0.0f, 0.05f);
    EXPECT_NEAR(OrvMath::length(a->pointer_ray.direction), 1.0f, 1e-5f);
    h.system->on_mouse_move(0.5f, -0.25f);
    EXPECT_EQ(d->pointer_position[0], 0.5f);
    EXPECT_EQ(d->pointer_position[1], -0.25f);
}

TEST(SceneStack, CurrentSceneDuringCallbacksAndStackIndices) {
    Harness h;
    h.templates({"A", "B", "C"});
    Scene* a = h.create("A");
    Scene* b = h.create("B");
    Scene* c = h.create("C");
    h.system->jump(h.ctx(), a, false);
    h.system->push(h.ctx(), b);
    h.system->push(h.ctx(), c);
    SceneContext& ctx = *h.ctx();
    // Indices from 0 count up from the bottom and negative ones down from the top, so three scenes
    // allow 0 to 2 and -1 to -3; one past either end is null.
    EXPECT_EQ(ctx.get_scene(0), a);
    EXPECT_EQ(ctx.get_scene(-1), c);
    EXPECT_EQ(ctx.get_scene(-2), b);
    EXPECT_EQ(ctx.get_scene(3), nullptr);
    EXPECT_EQ(ctx.get_scene(-4), nullptr);
    EXPECT_EQ(ctx.current_scene(), nullptr);

    // A script's own entry on `active` outlives the callback it was made in.
    std::vector<Scene*> seen;
    // A subsystem that notes the current scene each time it is updated. Both pointers are
    // borrowed: the vector is declared before h2 and so outlives it, and the context is h2's own.
    struct Probe : OrvEngine::ObjectEmptySubsystem {
        std::vector<Scene*>* seen;
        SceneContext* ctx;
        void update(OrvEngine::SubsystemState*) override { seen->push_back(ctx->current_scene()); }
    };
    Harness h2;
    auto probe = std::make_shared<Probe>();
    probe->seen = &seen;
    probe->ctx = h2.ctx().get();
    h2.systems->register_system("probe", probe);
    h2.templates({"A", "B"});
    Scene* a2 = h2.create("A");
    Scene* b2 = h2.create("B");
    h2.system->jump(h2.ctx(), a2, false);
    h2.system->push(h2.ctx(), b2);
    h2.steps(1);
    // One entry per scene from a single step, top first: the current scene is already the one
    // being updated when its subsystems run.
    EXPECT_EQ(seen, (std::vector<Scene*>{b2, a2}));
    EXPECT_TRUE(h2.ctx()->active.empty());
}

TEST(SceneStack, AScriptedGameMovesBetweenScenes) {
    // Templates written in Lua drive the stacks from their own callbacks;
    // the engine's callbacks report each change.
    Harness h;
    h.run(R"(
        log_focus = true
        title = make_template('title')
        level = make_template('level')
        pause = make_template('pause')
        function title.on_step(self, step) if step == 1 then scene_jump(level_id, false) end end
        function level.on_step(self, step)
            if step == 1 then scene_push(pause_id) end
            if step == 10 then scene_leave(level_id) end
        end
        -- At step 1 the pop is refused: the enter transition still runs.
        function pause.on_step(self, step) if step == 1 or step == 4 then scene_pop(pause_id) end end)");
    Scene* title = h.create("title");
    Scene* level = h.create("level");
    Scene* pause = h.create("pause", "{push_duration = 3}");
    // The callbacks read these globals when they run, so setting them after the script is early
    // enough, as long as it comes before the jump.
    h.run("level_id = " + std::to_string(level->id) + "; pause_id = " + std::to_string(pause->id));
    h.system->jump(h.ctx(), title, false);
    // Title asks for its jump in step 2, and it lands in step 13. Level pushes pause in step 15;
    // pause's pop is refused in step 17, accepted in step 20 and done in step 22. Level reaches
    // its own step 10 in step 24 and leaves at once, so the remaining steps must log nothing.
    h.steps(40);
    EXPECT_EQ(h.log(),
              "title:created level:created pause:created "
              "title:enter engine:jump:title:title title:focus "
              "title:before_leave:12 "
              "title:leave:false level:enter engine:jump:level:level title:after_leave level:focus "
              "pause:enter pause:focus "
              "engine:push:pause "
              "pause:before_leave:3 "
              "pause:leave:false engine:pop:pause "
              "level:leave:false");
    EXPECT_TRUE(h.ctx()->stack.empty());
    EXPECT_EQ(history(*h.ctx()), "title level null");
}
