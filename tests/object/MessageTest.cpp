// Object messages: reading rules, functors, the send family and the
// subscription table.
#include "ObjectTestSupport.h"

#include <bit>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace OrvEngine;
using namespace OrvEngine::ObjectSubscribe;

namespace {

// A component with one member per parameter and result kind.
class Receiver : public ObjectComponent {
public:
    bool configure(OrvLua::Object&) override { return true; }

    // The got_ fields keep what the last delivered call was given, so a test sends a frame and
    // then compares the field. An old value left in place means the call did not arrive or did not
    // write.
    void take_uint(std::uint32_t v) { got_uint = v; }
    void take_int(std::int32_t v) { got_int = v; }
    void take_bool(bool v) { got_bool = v; }
    void take_float(float v) { got_float = v; }
    void take_text(const std::string& v) { got_text = v; }
    void take_cstring(const char* v) { got_text = v; }
    // The copy into got_vector comes before the write, so the field shows what arrived. The added
    // 100 then marks the storage behind the reference: if two calls shared one default, the second
    // would record (100, 0, 0).
    void take_vector(Vector3& v) {
        got_vector = v;
        v.x += 100.0f;  // writes into whatever the slot gave
    }
    // The ray is stored by value but the result as a bare address, because the tests ask whether
    // the sender's own pointer came through.
    void take_ray(const OrvMath::Ray& ray, OrvMath::IntersectResult* result) {
        got_ray = ray;
        got_result = result;
    }
    // Writes through the pointer so that the sender sees the change in its own box. The null check
    // covers a slot that yields no address.
    void take_box(OrvMath::AxisAlignedBox* box) {
        if (box)
            box->max = Vector3(1, 2, 3);
    }

    // The give_ members return fields that a test can set beforehand, by value, by reference or by
    // pointer, so that the tag chosen for each kind of result can be checked.
    bool give_bool() { return result_bool; }
    std::int32_t give_int() { return result_int; }
    float give_float() { return result_float; }
    // Returns the same field as give_float, this time by reference; both are expected to answer
    // with tag_float.
    float& give_float_ref() { return result_float; }
    const char* give_text() { return "hello"; }
    Vector3& give_vector() { return vector; }
    Matrix& give_matrix() { return matrix; }
    // Gives the address of the field that give_vector returns by reference. The two are told apart
    // by tag: tag_pointer here, tag_vector3 there.
    Vector3* give_vector_ptr() { return &vector; }
    // Counts first and returns the new count, so the first call answers 1.
    int count_call() { return ++calls; }

    // The starting values of the two integer fields are not among the results the tests expect, so
    // a send that reaches nobody cannot pass as a correct reading.
    std::uint32_t got_uint = 12345;
    std::int32_t got_int = 12345;
    bool got_bool = false;
    float got_float = -1.0f;
    std::string got_text = "unset";
    Vector3 got_vector{-1, -1, -1};
    OrvMath::Ray got_ray{Vector3(9, 9, 9), Vector3(9, 9, 9)};
    // A non-null start value that is compared but not followed. A test expecting nullptr passes
    // only if take_ray really ran and stored a null.
    OrvMath::IntersectResult* got_result = reinterpret_cast<OrvMath::IntersectResult*>(1);

    bool result_bool = true;
    std::int32_t result_int = -7;
    // The fraction is large enough to tell truncation from rounding: an integer reading must give
    // 2, not 3.
    float result_float = 2.9f;
    Vector3 vector{1, 2, 3};
    Matrix matrix = Matrix::identity();
    int calls = 0;
};

// GoogleTest builds a new fixture for each test, so subscriptions, call counts and the handled
// flag do not carry over from one test to another.
class ObjectMessages : public ::testing::Test {
protected:
    Object object{nullptr, nullptr};
    Receiver a;
    Receiver b;

    // Subscribes one member of a receiver under a name and returns the id to send to. M is deduced
    // from the member pointer, so one helper serves every signature. Using a name twice gives the
    // same id and adds a second entry behind the first.
    template <class M>
    std::uint32_t on(const char* name, Receiver& r, M member) {
        const std::uint32_t id = message_id(name);
        object.subscribe(id, make_functor(&r, member));
        return id;
    }
};

Argument float_arg(float f) { return Argument::from_float(f); }

// One subscription is sent a different argument kind per case. Floats are truncated, true counts
// as 1 and unsigned values pass unchanged, while a text, a vector and an empty slot read as 0.
TEST_F(ObjectMessages, IntegerParameterReadings) {
    const std::uint32_t id = on("set", a, &Receiver::take_uint);
    const std::uint32_t sid = on("set_signed", a, &Receiver::take_int);
    struct Case {
        Argument arg;
        std::uint32_t expected;
    };
    // Looks like a number, yet the expected reading is 0: a text is not parsed for an integer
    // parameter.
    const char* text = "12";
    Vector3 v;
    const Case cases[] = {
        {float_arg(2.9f), 2},
        {Argument::from_bool(true), 1},
        {Argument::from_uint(0xFFFFFFF0u), 0xFFFFFFF0u},
        {Argument::from_text(text), 0},
        {Argument::from_vector3(&v), 0},
        {Argument{}, 0},
    };
    for (const Case& c : cases) {
        // The frame is built anew for each case, so a slot holds nothing left from the case
        // before.
        Arguments frame(c.arg);
        object.send_frame(id, frame);
        EXPECT_EQ(a.got_uint, c.expected) << "tag " << c.arg.tag;
    }
    // Truncation goes toward zero: -2.9 must arrive as -2, where rounding down would give -3.
    Arguments negative(float_arg(-2.9f));
    object.send_frame(sid, negative);
    EXPECT_EQ(a.got_int, -2);
}

TEST_F(ObjectMessages, FloatBoolAndTextParameterReadings) {
    const std::uint32_t fid = on("f", a, &Receiver::take_float);
    const std::uint32_t bid = on("b", a, &Receiver::take_bool);
    const std::uint32_t tid = on("t", a, &Receiver::take_text);
    const std::uint32_t cid = on("c", a, &Receiver::take_cstring);

    Arguments f(float_arg(1.5f));
    object.send_frame(fid, f);
    EXPECT_EQ(a.got_float, 1.5f);
    // 0x3F800000 is the IEEE 754 pattern of 1.0f. Converting the number instead of reinterpreting
    // its bits would give 1065353216.0f.
    Arguments bits(Argument::from_uint(0x3F800000u));  // an integer slot gives its bits
    object.send_frame(fid, bits);
    EXPECT_EQ(a.got_float, 1.0f);
    // got_float still holds 1.0 from the send before, so reading 0.0 shows that the call was made
    // and the text read as zero.
    Arguments text_for_float(Argument::from_text("x"));
    object.send_frame(fid, text_for_float);
    EXPECT_EQ(a.got_float, 0.0f);

    struct BoolCase {
        Argument arg;
        bool expected;
    };
    // An integer counts as true only above zero: 5 is true, 0 and -1 are false. A float or a text
    // is false here even when it spells one.
    const BoolCase bools[] = {
        {Argument::from_bool(true), true}, {Argument::from_int(5), true}, {Argument::from_int(-1), false},
        {Argument::from_int(0), false},    {float_arg(1.0f), false},      {Argument::from_text("1"), false},
    };
    for (const BoolCase& c : bools) {
        Arguments frame(c.arg);
        object.send_frame(bid, frame);
        EXPECT_EQ(a.got_bool, c.expected) << "tag " << c.arg.tag;
    }

    Arguments hello(Argument::from_text("hello"));
    object.send_frame(tid, hello);
    EXPECT_EQ(a.got_text, "hello");
    // got_text holds "hello" at this point, so the empty string must come from this call: a number
    // in a text slot is delivered as an empty text and is not formatted as "3".
    Arguments number(Argument::from_int(3));
    object.send_frame(tid, number);
    EXPECT_EQ(a.got_text, "");
    // Assigning a null const char* to a std::string is undefined, so an empty slot has to reach
    // take_cstring as an empty text rather than as null.
    Arguments none;
    object.send_frame(cid, none);
    EXPECT_EQ(a.got_text, "");
}

// An integer and an empty slot both lack a vector, and both must arrive as (0, 0, 0). After
// recording it, take_vector adds 100 to x, so a default kept between calls would show up in the
// second send.
TEST_F(ObjectMessages, VectorParameterWithoutVectorGetsAFreshZeroEveryCall) {
    const std::uint32_t id = on("v", a, &Receiver::take_vector);
    Arguments first(Argument::from_int(4));
    object.send_frame(id, first);
    EXPECT_EQ(a.got_vector, Vector3(0, 0, 0));
    // The subscriber wrote into its default; the next call must not see it,
    // nor may the shared zero vector change.
    Arguments second;
    object.send_frame(id, second);
    EXPECT_EQ(a.got_vector, Vector3(0, 0, 0));
    // send_vector3 hands out this same object when nobody answers, so a write into it would change
    // the default that other senders get.
    EXPECT_EQ(zero_vector3(), Vector3(0, 0, 0));

    // A vector argument is the sender's own copy.
    const Vector3 mine(1, 2, 3);
    // take_vector raises x of what it receives to 101. That lands in a copy, and mine keeps its x
    // of 1.
    object.send_vector3_arg(id, mine);
    EXPECT_EQ(a.got_vector, Vector3(1, 2, 3));
    EXPECT_EQ(mine, Vector3(1, 2, 3));
}

// take_ray uses two slots, a ray and a result address. got_ray starts at nines and got_result at a
// non-null value, so zeros and a null prove that the call came through with defaults.
TEST_F(ObjectMessages, RecordParametersTakeOnlyEngineAddresses) {
    const std::uint32_t id = on("intersect", a, &Receiver::take_ray);
    // What a script's post can put in the slots: numbers, texts, nil.
    Arguments scripted(float_arg(1.0f), Argument::from_int(0x1000));
    // Neither the float nor the integer 0x1000 may be taken for an address. Following one would
    // read or write arbitrary memory, so the ray falls back to zeros and the result to null.
    object.send_frame(id, scripted);
    EXPECT_EQ(a.got_ray.origin, Vector3(0, 0, 0));
    EXPECT_EQ(a.got_ray.direction, Vector3(0, 0, 0));
    EXPECT_EQ(a.got_result, nullptr);

    OrvMath::Ray ray(Vector3(1, 2, 3), Vector3(0, -1, 0));
    OrvMath::IntersectResult result;
    // The engine's own send passes real addresses. The result pointer must come back identical,
    // since a subscriber writes its hit through it.
    object.send_intersect(id, ray, &result);
    EXPECT_EQ(a.got_ray.origin, Vector3(1, 2, 3));
    EXPECT_EQ(a.got_result, &result);

    const std::uint32_t bounds = on("bounds", a, &Receiver::take_box);
    OrvMath::AxisAlignedBox box;
    // take_box sets max in whatever box it is handed. The local box changes only if its address,
    // and not a copy, went through the slot.
    object.send_bounds(bounds, &box);
    EXPECT_EQ(box.max, Vector3(1, 2, 3));
}

// Covers both halves of an answer: first the tag that a member's return type produces, then what
// the typed send functions make of that tag.
TEST_F(ObjectMessages, ResultTagsAndReadings) {
    struct Case {
        const char* name;
        std::uint32_t id;
        std::int32_t tag;
    };
    // The subscriptions are made while the table is being filled, one id per result kind. A Matrix
    // reference travels as tag_pointer, whereas a Vector3 reference has a tag of its own.
    const Case cases[] = {
        {"bool", on("r_bool", a, &Receiver::give_bool), tag_bool},
        {"int", on("r_int", a, &Receiver::give_int), tag_integer},
        {"float", on("r_float", a, &Receiver::give_float), tag_float},
        {"float&", on("r_float_ref", a, &Receiver::give_float_ref), tag_float},
        {"text", on("r_text", a, &Receiver::give_text), tag_text},
        {"Vector3&", on("r_vector", a, &Receiver::give_vector), tag_vector3},
        {"Matrix&", on("r_matrix", a, &Receiver::give_matrix), tag_pointer},
        {"Vector3*", on("r_vector_ptr", a, &Receiver::give_vector_ptr), tag_pointer},
    };
    for (const Case& c : cases) {
        Arguments frame;
        // send_post returns the raw Argument, so the tag is seen before a typed reader converts
        // it.
        EXPECT_EQ(object.send_post(c.id, frame).tag, c.tag) << c.name;
    }

    EXPECT_EQ(object.send_uint(message_id("r_float")), 2u);  // 2.9 truncated
    // The negative result keeps its bits and wraps: -7 reads as 4294967289.
    EXPECT_EQ(object.send_uint(message_id("r_int")), static_cast<std::uint32_t>(-7));
    // Addresses are compared here and in the next three checks: the senders must lead to the
    // receiver's own vector and matrix, not to copies with equal values.
    EXPECT_EQ(&object.send_vector3(message_id("r_vector")), &a.vector);
    EXPECT_EQ(object.send_vector3_ptr(message_id("r_vector")), &a.vector);
    EXPECT_EQ(&object.send_matrix(message_id("r_matrix")), &a.matrix);
    EXPECT_EQ(object.send_matrix_ptr(message_id("r_matrix")), &a.matrix);
    Arguments text;
    EXPECT_STREQ(read_text(object.send_post(message_id("r_text"), text)), "hello");

    // A pointer-tagged answer reads as false.
    OrvMath::Ray ray;
    EXPECT_FALSE(object.send_intersect(message_id("r_matrix"), ray, nullptr));
    EXPECT_TRUE(object.send_intersect(message_id("r_bool"), ray, nullptr));
}

// With no subscriber, numbers read as 0, flags as false, texts as empty and pointers as null.
// References still need something to refer to, so those senders give zero values instead.
TEST_F(ObjectMessages, NobodyAnsweringGivesTheDefaults) {
    const std::uint32_t id = message_id("nobody");
    EXPECT_EQ(object.send_uint(id), 0u);
    EXPECT_FALSE(object.handled);
    EXPECT_EQ(object.send_vector3_ptr(id), nullptr);
    EXPECT_EQ(object.send_matrix_ptr(id), nullptr);
    EXPECT_EQ(object.send_vector3(id), Vector3(0, 0, 0));
    // The reference leads to the shared zero vector itself, so it stays valid after the call
    // returns.
    EXPECT_EQ(&object.send_vector3(id), &zero_vector3());
    EXPECT_EQ(object.send_matrix(id), Matrix());  // all zero, not the identity
    EXPECT_NE(object.send_matrix(id), Matrix::identity());
    EXPECT_EQ(object.send_joint_vector3(id, 3), Vector3(0, 0, 0));
    OrvMath::Ray ray;
    EXPECT_FALSE(object.send_intersect(id, ray, nullptr));
    Arguments frame;
    EXPECT_STREQ(read_text(object.send_post(id, frame)), "");

    // handled describes the latest send and does not stick: it turns true for the answered id and
    // false again when the next send finds nobody.
    on("r_int", a, &Receiver::give_int);
    object.send_uint(message_id("r_int"));
    EXPECT_TRUE(object.handled);
    object.send(id);
    EXPECT_FALSE(object.handled);
}

// The constant is a different number from message_id("destroy"), so the second send finds no
// subscriber and the count stays at 1. An id worked out elsewhere must cover the closing zero byte
// to match.
TEST_F(ObjectMessages, IdWithoutTheZeroByteReachesNobody) {
    const std::uint32_t id = on("destroy", a, &Receiver::count_call);
    object.send(id);
    object.send(0xc45b6745u);  // the seven letters without their zero
    EXPECT_EQ(a.calls, 1);
}

// Both receivers are called, a answering 1 and then b answering 2. The later answer replaces the
// earlier one, so the sender reads 2.
TEST_F(ObjectMessages, SubscribersRunInOrderAndTheLastResultIsRead) {
    a.result_int = 1;
    b.result_int = 2;
    const std::uint32_t id = on("both", a, &Receiver::give_int);
    on("both", b, &Receiver::give_int);
    EXPECT_EQ(object.send_uint(id), 2u);
    EXPECT_EQ(object.count_subscriptions(id), 2u);
}

TEST_F(ObjectMessages, UnsubscribeAndRetarget) {
    a.result_int = 1;
    b.result_int = 2;
    Receiver c;
    c.result_int = 3;
    const std::uint32_t id = on("m", a, &Receiver::give_int);
    on("m", b, &Receiver::give_int);
    on("other", a, &Receiver::count_call);

    // The entries for "m" go from a, b to c, b. The sender still reads b's 2; had the rebound
    // entry moved to the end, it would read c's 3.
    object.retarget_subscriptions(&a, &c);  // a's entry keeps its place, first
    EXPECT_EQ(object.send_uint(id), 2u);
    // Rebinding goes by receiver and not by id, so a's entry under "other" moved to c in the same
    // call.
    object.send(message_id("other"));
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(a.calls, 0);

    object.unsubscribe(&b);
    EXPECT_EQ(object.send_uint(id), 3u);
    // c holds entries under both "m" and "other". Dropping a receiver removes both, which leaves
    // the table empty.
    object.unsubscribe(&c);
    EXPECT_TRUE(object.subscriptions.empty());
}

// Drops the other receiver's subscription and adds one of its own while a
// send runs.
class Meddler : public ObjectComponent {
public:
    bool configure(OrvLua::Object&) override { return true; }
    // Changes the list that the running send is working through: it takes out an entry whose turn
    // is still to come, then adds one under the same id.
    void meddle() {
        ++calls;
        object->unsubscribe(victim);
        // late is held as an ObjectComponent, and static_cast does not check the type, so it must
        // point to a Receiver.
        object->subscribe(message_id("m"), make_functor(static_cast<Receiver*>(late), &Receiver::count_call));
    }
    // The three pointers do not own their targets and are used without a null check, so a test
    // sets them before the first send.
    Object* object = nullptr;
    ObjectComponent* victim = nullptr;
    ObjectComponent* late = nullptr;
    int calls = 0;
};

TEST_F(ObjectMessages, ChangesDuringASendAreSafe) {
    Meddler meddler;
    Receiver late;
    meddler.object = &object;
    meddler.victim = &b;
    meddler.late = &late;
    const std::uint32_t id = message_id("m");
    // The meddler subscribes before b, so when it runs b has not been called yet.
    object.subscribe(id, make_functor(&meddler, &Meddler::meddle));
    on("m", b, &Receiver::count_call);

    object.send(id);
    EXPECT_EQ(meddler.calls, 1);
    EXPECT_EQ(b.calls, 0);     // dropped before its turn
    EXPECT_EQ(late.calls, 0);  // added during the send: reached by the next one
    EXPECT_EQ(object.count_subscriptions(id), 2u);

    // The meddler leaves before the second send, otherwise it would subscribe late once more. Late
    // is then the sole entry and gets its first call.
    object.unsubscribe(&meddler);
    object.send(id);
    EXPECT_EQ(late.calls, 1);
}

// The first subscriber of "m": once, while the send runs, it adds an entry
// behind the last of "m" and one of an id sorting before "m" (in front of the
// running send's entries), drops the last subscriber and sends "m" again.
class NestedMeddler : public ObjectComponent {
public:
    bool configure(OrvLua::Object&) override { return true; }
    void meddle() {
        // Counted before the guard, so the nested call shows up in the total as well.
        ++calls;
        if (meddled)
            return;
        // Set before the nested send, which calls this member again; otherwise the two would call
        // each other without end.
        meddled = true;
        object->subscribe(message_id("m"), make_functor(late, &Receiver::count_call));
        object->subscribe(front_id, make_functor(front, &Receiver::count_call));
        object->unsubscribe(victim);
        // Sent after the changes, so this inner send starts with late present and the victim gone,
        // while the outer one began with the opposite.
        object->send(message_id("m"));
    }
    Object* object = nullptr;
    ObjectComponent* victim = nullptr;
    Receiver* late = nullptr;
    Receiver* front = nullptr;
    std::uint32_t front_id = 0;
    bool meddled = false;
    int calls = 0;
};

TEST_F(ObjectMessages, NestedSendsEachReachTheEntriesFoundAtTheirStart) {
    // The loop looks for a one-letter name whose id is below that of "m", so that its entry sorts
    // ahead of the entries being sent. The assertion stops the test if none qualifies.
    const std::uint32_t id = message_id("m");
    std::uint32_t front_id = 0;
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"})
        if (message_id(name) < id) {
            front_id = message_id(name);
            break;
        }
    ASSERT_NE(front_id, 0u) << "no id sorts before m";
    // Few subscribers, and more than a send keeps without allocating.
    for (int count : {3, 12}) {
        Object target(nullptr, nullptr);
        NestedMeddler meddler;
        // The meddler is one of the count subscribers, so 3 means two receivers and 12 means
        // eleven. The functors keep the elements' addresses, so the vector must not grow after
        // this.
        std::vector<Receiver> receivers(static_cast<std::size_t>(count - 1));
        Receiver late;
        Receiver front;
        meddler.object = &target;
        meddler.victim = &receivers.back();
        meddler.late = &late;
        meddler.front = &front;
        meddler.front_id = front_id;
        target.subscribe(id, make_functor(&meddler, &NestedMeddler::meddle));
        for (Receiver& r : receivers)
            target.subscribe(id, make_functor(&r, &Receiver::count_call));

        // With a count of 3 the entries are the meddler, receiver 0 and the victim. The outer send
        // calls the meddler, whose nested send reaches the meddler, receiver 0 and late. The outer
        // send then goes on to receiver 0, its second call.
        target.send(id);
        EXPECT_EQ(meddler.calls, 2) << count;  // the outer send and the nested one
        for (std::size_t i = 0; i + 1 < receivers.size(); ++i)
            EXPECT_EQ(receivers[i].calls, 2) << count << " receiver " << i;
        EXPECT_EQ(receivers.back().calls, 0) << count;  // dropped before either reached it
        EXPECT_EQ(late.calls, 1) << count;              // only the nested send began after it
        EXPECT_EQ(front.calls, 0) << count;
        // One entry was dropped and one added under this id, so the number is what it was at the
        // start.
        EXPECT_EQ(target.count_subscriptions(id), static_cast<std::size_t>(count)) << count;

        // The meddler now returns at its guard, so this is one plain pass: receiver 0 goes from 2
        // to 3 and late from 1 to 2.
        target.send(id);
        EXPECT_EQ(receivers.front().calls, 3) << count;
        EXPECT_EQ(late.calls, 2) << count;
        target.send(front_id);
        EXPECT_EQ(front.calls, 1) << count;
    }
}

// Runs whatever the test gives it when its message arrives.
class Hook : public ObjectComponent {
public:
    bool configure(OrvLua::Object&) override { return true; }
    // run must be set before the message is sent; calling an empty std::function throws
    // std::bad_function_call.
    void fire() { run(); }
    std::function<void()> run;
};

// Entries added while a send runs wait apart from the table until the
// outermost send ends; until then they can be dropped, rebound and counted.
TEST_F(ObjectMessages, EntriesAddedDuringASendCanBeDroppedRetargetedAndCounted) {
    const std::uint32_t outer_id = message_id("outer");
    const std::uint32_t id = message_id("added");
    Receiver x, y, z, w;
    Hook hook;
    std::size_t counted_inside = 0;
    hook.run = [&] {
        object.subscribe(id, make_functor(&x, &Receiver::count_call));
        object.subscribe(id, make_functor(&y, &Receiver::count_call));
        // The functor is kept so that its entry can be dropped by the functor itself, without
        // naming the receiver.
        const Object::FunctorPtr kept = make_functor(&w, &Receiver::count_call);
        object.subscribe(id, kept);
        // Three entries are waiting, for x, y and w. Rebinding turns y into z, x is dropped by
        // receiver and w by functor, so one entry is left to count and to reach.
        object.retarget_subscriptions(&y, &z);
        object.unsubscribe(&x);
        object.unsubscribe_functor(kept);
        counted_inside = object.count_subscriptions(id);
        object.send(id);
    };
    object.subscribe(outer_id, make_functor(&hook, &Hook::fire));

    object.send(outer_id);
    EXPECT_EQ(counted_inside, 1u);
    EXPECT_EQ(x.calls + y.calls + w.calls, 0);
    EXPECT_EQ(z.calls, 1);  // the nested send reached the rebound entry

    // With the hook's own entry gone, what is left in the table is what the earlier send filed:
    // the one entry bound to z.
    object.unsubscribe(&hook);
    object.send(id);
    EXPECT_EQ(z.calls, 2);
    EXPECT_EQ(x.calls + y.calls + w.calls, 0);
    EXPECT_EQ(object.count_subscriptions(id), 1u);
    EXPECT_EQ(object.subscriptions.size(), 1u);  // dropped entries were not filed
}

// The only subscriber of an id drops itself (ending its functor) and sends
// the id again while its call runs.
TEST_F(ObjectMessages, ALoneSubscriberDroppingItselfDuringItsCallIsNotReachedAgain) {
    const std::uint32_t id = message_id("self");
    Hook hook;
    int calls = 0;
    // Starts as true, so the false expected later must have been written after the nested send.
    bool nested_handled = true;
    // The hook and the captured locals live on the test's stack, so the lambda can go on running
    // after its subscription is gone.
    hook.run = [&] {
        ++calls;
        object.unsubscribe(&hook);
        // If the dropped entry were still reached, this would call the lambda again and push calls
        // above 1.
        object.send(id);
        nested_handled = object.handled;
    };
    object.subscribe(id, make_functor(&hook, &Hook::fire));
    object.send(id);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(nested_handled);
    object.send(id);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(object.count_subscriptions(id), 0u);
}

// Writes its number into a shared log when its message arrives.
class Recorder : public ObjectComponent {
public:
    bool configure(OrvLua::Object&) override { return true; }
    void hit() { log->push_back(number); }
    std::vector<int>* log = nullptr;
    int number = 0;
};

// Ids that share their low bits (so look-ups collide however large the table
// grows), ids of names, and id 0: every send reaches exactly its own
// subscribers in subscription order, also after drops and later additions.
TEST_F(ObjectMessages, ManyIdsEachReachTheirOwnSubscribersInOrder) {
    // The first twenty ids are 4101, 8197 and so on in steps of 4096, so their low twelve bits are
    // alike. Twenty name ids and 0 bring the list to 41.
    std::vector<std::uint32_t> ids;
    for (std::uint32_t k = 1; k <= 20; ++k)
        ids.push_back(k * 4096u + 5u);
    for (int k = 0; k < 20; ++k)
        ids.push_back(message_id(("m" + std::to_string(k)).c_str()));
    ids.push_back(0);

    std::vector<int> log;
    // A deque leaves its elements in place when it grows at the end. The functors hold the
    // recorders' addresses, which a growing vector would invalidate.
    std::deque<Recorder> recorders;
    std::map<std::uint32_t, std::vector<int>> expected;
    // The number is read after the recorder is appended, so the first one is 1. It is noted under
    // its id in subscription order, which is the order check_all compares.
    const auto add = [&](std::uint32_t id) {
        Recorder& r = recorders.emplace_back();
        r.log = &log;
        r.number = static_cast<int>(recorders.size());
        object.subscribe(id, make_functor(&r, &Recorder::hit));
        expected[id].push_back(r.number);
    };
    // The log is emptied before each send, so it holds the hits of one id alone. handled must
    // agree with whether subscribers are expected, which covers ids that lost theirs.
    const auto check_all = [&](const char* when) {
        for (std::uint32_t id : ids) {
            log.clear();
            object.send(id);
            EXPECT_EQ(log, expected[id]) << when << ", id " << id;
            EXPECT_EQ(object.handled, !expected[id].empty()) << when << ", id " << id;
        }
        log.clear();
        object.send(21u * 4096u + 5u);  // collides with the first twenty, subscribed by nobody
        EXPECT_TRUE(log.empty()) << when;
        EXPECT_FALSE(object.handled) << when;
    };

    // Id 0 must go unanswered while nothing is subscribed; an unused place in the table must not
    // pass for an entry of id 0.
    object.send(0);
    EXPECT_FALSE(object.handled);
    // Round by round, so the entries of one id are not subscribed together.
    for (std::size_t round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (round <= i % 3)
                add(ids[i]);
    // The position modulo 3 sets the number of subscribers: ids[0] gets one, ids[1] two, ids[2]
    // three, then the pattern repeats. That makes 81 recorders for the 41 ids.
    check_all("subscribed");

    // Drops recorders 1, 5, 9 and so on. Number 1 was the sole subscriber of ids[0], so that id
    // must now go unanswered even though others with the same low bits still have entries.
    for (std::size_t i = 0; i < recorders.size(); i += 4) {
        object.unsubscribe(&recorders[i]);
        for (auto& [id, numbers] : expected)
            std::erase(numbers, recorders[i].number);
    }
    check_all("after drops");

    // Every second id gets one more subscriber behind those that remain. ids[0], emptied above, is
    // answered again, by recorder 82.
    for (std::size_t i = 0; i < ids.size(); i += 2)
        add(ids[i]);
    check_all("after more");
}

// Tag 130 reads go through the value's own Lua state.
class ObjectLuaMessages : public ObjectTests::LuaTest {};

TEST_F(ObjectLuaMessages, LuaValuesReadAsIntegers) {
    Object object(nullptr, nullptr);
    Receiver r;
    const std::uint32_t id = message_id("n");
    object.subscribe(id, make_functor(&r, &Receiver::take_uint));
    OrvLua::Object seven = eval("7");
    // The argument is made from the address of seven, so that value has to outlive the frame.
    Arguments frame(Argument::from_lua(&seven));
    object.send_frame(id, frame);
    EXPECT_EQ(r.got_uint, 7u);

    // Reads the same value without a functor. A Lua text that is not a number and a null Lua
    // pointer both give 0.
    EXPECT_EQ(read_uint(Argument::from_lua(&seven)), 7u);
    OrvLua::Object text = eval("'x'");
    EXPECT_EQ(read_uint(Argument::from_lua(&text)), 0u);
    EXPECT_EQ(read_uint(Argument::from_lua(nullptr)), 0u);
}

TEST_F(ObjectLuaMessages, RelayAndQueueOrderReleaseTheirValues) {
    Object object(nullptr, nullptr);
    // The evaluated tables are temporaries that end with their statements, so a count above this
    // one afterwards would mean that a send had kept a reference.
    const int before = lua->connector->live_references();
    object.send_relay(message_id("network_relay"), eval("{1, 2}"));
    // Nobody subscribes to the queue order, so the answer is the default false; the references
    // must be given back on this path too.
    EXPECT_FALSE(object.send_queue_order(message_id("queue_order"), eval("{}"), eval("{}")));
    EXPECT_EQ(lua->connector->live_references(), before);
}

}  // namespace
