/*
 * Works through a queue of orders, one step at a time for the first of them. `queue_order` appends
 * records; `update` calls `step_first`, which counts the step, runs the code for the order's kind
 * and passes a completed order to `finish`. Messages such as "standing" end an order only
 * indirectly, by setting its `value` to 0 for the next step to see. Messages sent and Lua
 * functions called during a step can empty the queue or end the component, so the step then looks
 * its order up again through `still`, with a Watch taken before the call.
 */
#include "world/OrderObjectComponent.h"

#include "object/Hash.h"
#include "object/Object.h"

#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <vector>

namespace OrvEngine {

using ObjectSubscribe::Argument;
using ObjectSubscribe::Arguments;

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;

// Kinds listed here count their steps by the time scale; a move, a turn or a pause takes a full
// step at each update even in slow motion.
bool follows_time_scale(std::int32_t kind) {
    switch (static_cast<OrderKind>(kind)) {
        case OrderKind::jump_preparation:
        case OrderKind::land:
        case OrderKind::wait:
        case OrderKind::wait_for_frame:
        case OrderKind::wait_for_animation:
            return true;
        default:
            return false;
    }
}

// `turn_left` has to be set before this is asked, which `step_face_position` does in its first
// step.
const char* start_status(const OrderRecord& order) {
    switch (static_cast<OrderKind>(order.kind)) {
        case OrderKind::move:
            return "move";
        case OrderKind::jump_preparation:
            return "jump:begin";
        case OrderKind::jump:
            return "jump";
        case OrderKind::land:
            return "jump:end";
        case OrderKind::face_position:
            return order.turn_left ? "turn:left" : "turn:right";
        default:
            return "wait";
    }
}

OrvLua::Object self_of(Object* owner) { return owner && owner->table ? owner->table->borrow() : OrvLua::Object(); }

}  // namespace

// A reference to the other component's own fallback vector must become one to this component's, or
// it would dangle once the other is destroyed. `next_serial` goes along with the queue, so that a
// new order can't share a serial with a copied one.
OrderObjectComponent::OrderObjectComponent(OrderObjectComponent& other)
    : ObjectPoolEntry(),
      queue(other.queue),
      last_kind(other.last_kind),
      repeat_count(other.repeat_count),
      idle(other.idle),
      turn_speed(other.turn_speed),
      turn_factor(other.turn_factor),
      position_reference(other.position_reference == &other.fallback_position ? &fallback_position
                                                                              : other.position_reference),
      angle_reference(other.angle_reference == &other.fallback_angle ? &fallback_angle : other.angle_reference),
      face_direction(other.face_direction),
      callback(std::move(other.callback)),
      fallback_position(other.fallback_position),
      fallback_angle(other.fallback_angle),
      next_serial(other.next_serial) {
    owner = other.owner;
    subsystem = other.subsystem;
    subsystem_id = other.subsystem_id;
    pool_index = other.pool_index;
    weak_ref = other.weak_ref;
}

OrderObjectComponent::~OrderObjectComponent() {
    callback.reset();
    queue.clear();
}

bool OrderObjectComponent::configure(OrvLua::Object& args) {
    face_direction = args.get("face_direction").to_float(0.0f);
    OrvLua::Object given = args.get("callback");
    callback = given.is_valid() ? std::make_shared<OrvLua::Object>(std::move(given)) : nullptr;
    // Starting idle makes a queue of nothing but waits end with `orders_done`(true); see `finish`.
    idle = true;
    if (owner == nullptr)
        return true;
    using ObjectSubscribe::make_functor;
    using C = OrderObjectComponent;
    const auto on = [this](const char* message, Object::FunctorPtr functor) {
        owner->subscribe(message_id(message), std::move(functor));
    };
    on("queue_order", make_functor<&C::queue_order>(this));
    on("resume_orders", make_functor<&C::resume_orders>(this));
    on("has_order", make_functor<&C::has_order>(this));
    on("abort_all_orders", make_functor<&C::abort_all_orders>(this));
    on("animation_sequence_end", make_functor<&C::on_animation_sequence_end>(this));
    on("standing", make_functor<&C::on_standing>(this));
    on("falling", make_functor<&C::on_falling>(this));
    on("set_turn_speed", make_functor<&C::set_turn_speed>(this));
    return true;
}

// Sets the fallbacks first and then takes what the owner answers, so both pointers are non-null
// even without an answer and `step_face_position` can use them unchecked.
void OrderObjectComponent::relink() {
    position_reference = &fallback_position;
    angle_reference = &fallback_angle;
    if (owner == nullptr)
        return;
    if (Vector3* p = owner->send_vector3_ptr(message_id("get_local_position")))
        position_reference = p;
    if (Vector3* a = owner->send_vector3_ptr(message_id("get_local_angle")))
        angle_reference = a;
}

// --- Queueing ---

OrderRecord& OrderObjectComponent::append(OrderKind kind) {
    // A reference into a std::deque survives later appends but not the removal of its element, so
    // callers may fill the record in but not keep it past a Lua call.
    OrderRecord& order = queue.emplace_back();
    order.kind = static_cast<std::int32_t>(kind);
    order.serial = next_serial++;
    return order;
}

// One call can append two records: "prepare" above 0 puts a preparation ahead of the jump, and a
// blocking animation puts a wait behind the play order. Kinds that clear `idle` make `finish`
// report "null" when the queue runs empty; waits, pauses and callbacks leave the flag alone.
bool OrderObjectComponent::queue_order(OrvLua::Object& a, OrvLua::Object& b) {
    if (a.is_valid() && a.is_function()) {
        append(OrderKind::callback).lua_object = std::make_shared<OrvLua::Object>(a.hold());
        return true;
    }
    const std::string name = a.is_string() ? a.to_string() : std::string();
    if (!b.is_valid()) {
        if (name == "null")
            append(OrderKind::null_order);
        return false;
    }
    if (name == "move") {
        append(OrderKind::move).position = b.get_vector3("position");
        idle = false;
    } else if (name == "jump") {
        const std::int32_t prepare = b.get("prepare").to_int(0);
        if (prepare > 0)
            append(OrderKind::jump_preparation).value = prepare;
        OrderRecord& jump = append(OrderKind::jump);
        jump.value = jump_steps;
        jump.position = b.get_vector3("position");
        jump.angle = b.get("angle").to_float(70.0f);
        idle = false;
    } else if (name == "land") {
        append(OrderKind::land).value = b.get("prepare").to_int(0);
        idle = false;
    } else if (name == "face-position") {
        append(OrderKind::face_position).position = b.get_vector3("position");
        idle = false;
    } else if (name == "wait-for-frame") {
        append(OrderKind::wait_for_frame).value = b.get("frame").to_int(0);
    } else if (name == "wait-for-animation") {
        append(OrderKind::wait_for_animation);
    } else if (name == "wait") {
        // A duration of 0 or 1 ends in the first step, so the next order starts in the same
        // update.
        append(OrderKind::wait).value = b.is_number() ? b.to_int(0) : b.get("duration").to_int(0);
    } else if (name == "play-animation" || name == "play-animation-blocking") {
        append(OrderKind::play_animation).animation_id = name_hash(b.to_string());
        if (name == "play-animation-blocking")
            append(OrderKind::wait_for_animation);
        idle = false;
    } else if (name == "pause") {
        append(OrderKind::pause).lua_object = std::make_shared<OrvLua::Object>(b.hold());
    }
    // "wait-for-flag" and unknown names queue nothing.
    return true;
}

// --- The update ---

OrderRecord* OrderObjectComponent::still(OrderObjectComponent* self, const Watch& watch, std::uint64_t serial) {
    // The watch is tested first because `self` can't be read once the component is gone. Serials
    // are compared, not addresses: after an abort, a newly queued order may sit in the same place.
    if (!watch.alive() || self->queue.empty() || self->queue.front().serial != serial)
        return nullptr;
    return &self->queue.front();
}

void OrderObjectComponent::update() {
    const Watch watch = this->watch();
    // A long queue of orders that end in their first step (or an
    // "orders_done" that queues again every time) goes on at the next update.
    for (int run = 0; run < max_chained_orders; ++run)
        if (!step_first() || !watch.alive())
            return;
}

bool OrderObjectComponent::step_first() {
    if (queue.empty())
        return false;
    const Watch watch = this->watch();
    OrderRecord& order = queue.front();
    const std::uint64_t serial = order.serial;
    // `finish` sets `last_kind` only for orders that took more than one step. Three long moves in
    // a row report 0, 1 and 2; with a one-step wait between two long moves, the second still
    // reports 1.
    if (order.steps == 0)
        repeat_count = order.kind == last_kind ? repeat_count + 1 : 0;

    const std::int32_t previous = order.steps;
    order.previous_steps = previous;
    if (follows_time_scale(order.kind)) {
        const float time_scale = get_time_scale();
        if (time_scale >= 0.999f) {
            order.step_fraction = 0.0f;
            order.steps = previous + 1;
        } else {
            // At a scale of 0.25 the order takes step 1 in its first update, holds while the sum
            // is 0.5 and 0.75, and takes step 2 in the fourth, when the sum reaches 1.0 and drops
            // to 0.
            order.step_fraction += time_scale;
            if (order.step_fraction >= 1.0f) {
                order.step_fraction -= 1.0f;
                order.steps = previous + 1;
            }
        }
        if (order.steps == previous && order.steps >= 1)
            return false;
        // The first update counts as step 1 whatever the scale, since the code below sets an order
        // up at step 1.
        if (order.steps == 0)
            order.steps = 1;
    } else {
        order.steps = previous + 1;
    }

    bool done = true;
    switch (static_cast<OrderKind>(order.kind)) {
        case OrderKind::null_order:
            call_status("null", 0);
            break;
        case OrderKind::move:
            done = step_move(serial);
            break;
        case OrderKind::jump:
            done = step_jump(serial);
            break;
        case OrderKind::face_position:
            done = step_face_position(order);
            break;
        case OrderKind::callback:
            done = step_callback(serial);
            break;
        case OrderKind::jump_preparation:
        case OrderKind::land:
        case OrderKind::wait:
            done = order.steps >= order.value;
            break;
        case OrderKind::wait_for_frame: {
            // Copied out before the message, which may drop the order. The wait ends when the
            // answer is 0, and at once without an owner.
            const std::int32_t frame = order.value;
            std::int32_t steps = 0;
            if (owner) {
                Arguments call(Argument::from_int(frame));
                owner->send_frame(message_id("get_steps_until_frame"), call);
                steps = static_cast<std::int32_t>(ObjectSubscribe::read_uint(call.result));
            }
            if (OrderRecord* current = still(this, watch, serial)) {
                current->animation_id = static_cast<std::uint32_t>(steps);
                done = steps == 0;
            }
            break;
        }
        case OrderKind::wait_for_animation: {
            // The answer for frame -1 is fetched once and then counted down: 3 goes to 2, 1 and 0
            // and ends in step 3, while 0 or 1 ends in the first step. `on_animation_sequence_end`
            // cuts this short.
            if (order.steps == 1) {
                std::int32_t steps = 0;
                if (owner) {
                    Arguments call(Argument::from_int(-1));
                    owner->send_frame(message_id("get_steps_until_frame"), call);
                    steps = static_cast<std::int32_t>(ObjectSubscribe::read_uint(call.result));
                }
                if (OrderRecord* current = still(this, watch, serial))
                    current->value = steps;
            }
            if (OrderRecord* current = still(this, watch, serial)) {
                current->value -= 1;
                done = current->value < 1;
            }
            break;
        }
        case OrderKind::pause:
            // Without `resume_orders` a pause still ends, at step 50000. A resume sets `value` to
            // 0, which the next step takes to -1.
            if (order.steps == 1)
                order.value = pause_steps;
            order.value -= 1;
            done = order.value < 1;
            break;
        case OrderKind::play_animation:
            if (owner) {
                Arguments call(Argument::from_uint(order.animation_id));
                owner->send_frame(message_id("play_animation_by_id"), call);
            }
            break;
    }

    // `order` may refer to a removed record by now, so the rest uses only this fresh lookup.
    OrderRecord* current = still(this, watch, serial);
    if (current == nullptr)
        return false;
    if (done)
        return finish(serial);
    if (current->steps == 1 && current->kind != static_cast<std::int32_t>(OrderKind::callback))
        call_status(start_status(*current), repeat_count);
    return false;
}

bool OrderObjectComponent::finish(std::uint64_t serial) {
    const Watch watch = this->watch();
    if (still(this, watch, serial) == nullptr)
        return false;
    const OrderRecord& order = queue.front();
    // Copied before the pop destroys the record.
    const std::int32_t kind = order.kind;
    const std::int32_t steps = order.steps;
    const std::int32_t previous = order.previous_steps;
    if (steps > 1)
        last_kind = kind;
    queue.pop_front();
    if (queue.empty()) {
        if (!idle) {
            call_status("null", 0);
            // The script queued again or removed the component: the new
            // queue runs from the next update.
            if (!watch.alive() || !queue.empty())
                return false;
        }
        last_kind = -1;
        repeat_count = 0;
        // True after a queue of waits or pauses alone; false when a move, jump, land, turn or
        // animation cleared `idle`, or when the last order was a callback. It has to be read
        // before `idle` is set again.
        const bool flag = idle && kind != static_cast<std::int32_t>(OrderKind::callback);
        // Set before the call, so that an order queued inside it keeps the
        // component busy until its own end is reported.
        idle = true;
        call_orders_done(flag);
        if (!watch.alive())
            return false;
    }
    // Only a one-step order chains; a longer one leaves its successor to the next update. Orders
    // queued inside `orders_done` can start at once this way.
    return steps == 1 && previous != 1;
}

// Step 1 stores where the move began; every step then sends target and start until the answer is
// true. Without an owner the order does not finish.
bool OrderObjectComponent::step_move(std::uint64_t serial) {
    const Watch watch = this->watch();
    OrderRecord* order = still(this, watch, serial);
    if (order->steps == 1) {
        const Vector3 start = owner ? owner->send_vector3(message_id("get_position")) : Vector3();
        order = still(this, watch, serial);
        if (order == nullptr)
            return false;
        order->start = start;
    }
    Vector3 target = order->position;
    Vector3 start = order->start;
    if (owner == nullptr)
        return false;
    Arguments call(Argument::from_vector3(&target), Argument::from_vector3(&start));
    owner->send_frame(message_id("move_to_position"), call);
    return ObjectSubscribe::read_bool(call.result);
}

// Step 1 launches, and a launch answered with false ends the order at once. Otherwise it lasts
// until `steps` reaches `value`: 1000 at the latest, or the step after `on_standing` sets it to 0.
bool OrderObjectComponent::step_jump(std::uint64_t serial) {
    const Watch watch = this->watch();
    OrderRecord* order = still(this, watch, serial);
    if (order->steps != 1)
        return order->steps >= order->value;
    if (owner == nullptr)
        return true;
    Vector3 target = order->position;
    Arguments call(Argument::from_float(order->angle), Argument::from_vector3(&target));
    owner->send_frame(message_id("add_impulse_by_trajectory"), call);
    return !ObjectSubscribe::read_bool(call.result);
}

bool OrderObjectComponent::step_face_position(OrderRecord& order) {
    const Vector3& position = *position_reference;
    Vector3& angle = *angle_reference;
    if (order.steps == 1) {
        // The aim is fixed in step 1, in the plane of x and z with z reversed. With
        // `face_direction` 0, a target straight along +z gives -1.57, which one added turn makes
        // 4.71.
        double heading = std::atan2(static_cast<double>(position.z) - order.position.z,
                                    static_cast<double>(order.position.x) - position.x) +
                         face_direction;
        if (heading < 0.0)
            heading += two_pi;
        if (heading > two_pi)
            heading -= two_pi;
        order.angle = static_cast<float>(heading);
    }
    // Takes the shorter way round: from angle 0 to heading 4.71 the difference wraps to -1.57, a
    // left turn. With a heading between 0 and two pi, the single wrap is enough while `angle.y`
    // lies between -pi and 3 pi.
    double d = static_cast<double>(order.angle) - angle.y;
    if (d > std::numbers::pi)
        d -= two_pi;
    if (d < -std::numbers::pi)
        d += two_pi;
    const double sign = d < 0.0 ? -1.0 : 1.0;
    order.turn_left = d < 0.0;
    if (std::fabs(d) > turn_speed) {
        // The sine makes the pace uneven, between -0.5 and 1.5 times `turn_speed` at factor 1.
        // Step 1 at speed 0.15 turns by about (0.247 + 0.5) * 0.15 = 0.112 radians. Once no more
        // than `turn_speed` is left, the angle snaps to the heading.
        const double pulse = std::sin((order.steps + static_cast<double>(order.step_fraction)) * 0.25) * turn_factor;
        angle.y = static_cast<float>(angle.y + (pulse + 0.5) * turn_speed * sign);
        return false;
    }
    angle.y = order.angle;
    return true;
}

bool OrderObjectComponent::step_callback(std::uint64_t serial) {
    const Watch watch = this->watch();
    OrderRecord* order = still(this, watch, serial);
    // Held through the call: the script may drop the order meanwhile.
    const std::shared_ptr<OrvLua::Object> function = order->lua_object;
    if (!function)
        return true;
    // The script gets the step number, starting at 1. Returning nothing ends the order after this
    // call; returning false keeps it for the next update.
    OrvLua::Object result = function->call(self_of(owner), order->steps);
    return result.is_valid() ? result.to_bool(true) : true;
}

// --- Callbacks ---

void OrderObjectComponent::call_status(const char* status, std::int32_t repeat) {
    if (owner == nullptr || !owner->table)
        return;
    // Held through the call, because the script may make the object drop its table.
    std::shared_ptr<OrvLua::Object> table = owner->table;
    OrvLua::Object function = table->get("resolve_order_status");
    if (function.is_function())
        function.call(table->borrow(), status, 0, repeat);
}

void OrderObjectComponent::call_orders_done(bool flag) {
    if (owner == nullptr || !owner->table)
        return;
    std::shared_ptr<OrvLua::Object> table = owner->table;
    OrvLua::Object function = table->get("orders_done");
    if (function.is_function())
        function.call(table->borrow(), flag);
}

// --- Messages ---

void OrderObjectComponent::resume_orders() {
    if (queue.empty() || queue.front().kind != static_cast<std::int32_t>(OrderKind::pause))
        return;
    const Watch watch = this->watch();
    const std::uint64_t serial = queue.front().serial;
    if (const std::shared_ptr<OrvLua::Object> function = queue.front().lua_object) {
        if (function->is_function())
            function->call(self_of(owner), queue.front().steps);
    }
    // The function may have aborted the queue. Setting `value` to 0 leaves the removal, and the
    // reports that go with it, to the next step.
    if (OrderRecord* order = still(this, watch, serial))
        order->value = 0;
}

bool OrderObjectComponent::has_order(bool deep) {
    if (!queue.empty())
        return true;
    if (!deep || owner == nullptr)
        return false;
    // Relatives are asked with false and so answer for their own queues only; the question can't
    // bounce between objects.
    for (Object* relative : owner->collect_relatives()) {
        Arguments call(Argument::from_bool(false));
        relative->send_frame(message_id("has_order"), call);
        if (ObjectSubscribe::read_bool(call.result))
            return true;
    }
    return false;
}

// `idle`, `last_kind` and `repeat_count` stay as they were; a step under way notices the loss
// through `still`.
void OrderObjectComponent::abort_own() { queue.clear(); }

void OrderObjectComponent::abort_all_orders() {
    abort_own();
    if (owner == nullptr)
        return;
    // Children of children in turn; a relation that loops back is walked once.
    std::set<Object*> seen{owner};
    std::vector<Object*> pending(owner->children.begin(), owner->children.end());
    while (!pending.empty()) {
        Object* child = pending.back();
        pending.pop_back();
        if (child == nullptr || !seen.insert(child).second)
            continue;
        // The walk goes below a child only when that child has an order component; otherwise its
        // children are not reached through it.
        for (ObjectComponent* component : child->components) {
            if (auto* orders = dynamic_cast<OrderObjectComponent*>(component)) {
                orders->abort_own();
                pending.insert(pending.end(), child->children.begin(), child->children.end());
                break;
            }
        }
    }
}

void OrderObjectComponent::on_animation_sequence_end(const char*, bool) {
    if (!queue.empty() && queue.front().kind == static_cast<std::int32_t>(OrderKind::wait_for_animation))
        queue.front().value = 0;
}

void OrderObjectComponent::on_standing() {
    // Only a jump under way: a "standing" from the step before the launch
    // would end the jump in mid-air.
    if (!queue.empty() && queue.front().kind == static_cast<std::int32_t>(OrderKind::jump) && queue.front().steps >= 1)
        queue.front().value = 0;
}

void OrderObjectComponent::on_falling() {
    // Reports only: the jump goes on until `on_standing` or its step limit.
    if (!queue.empty() && queue.front().kind == static_cast<std::int32_t>(OrderKind::jump))
        call_status("falling", 0);
}

}  // namespace OrvEngine
