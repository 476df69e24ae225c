// The order component ("order"): a unit's queue of orders.
//
// Scripts queue orders through "queue_order" (a kind name and its
// parameters, or a Lua function); once per update step the component runs
// the first order one step: moves and jumps through the physics component
// ("move_to_position", "add_impulse_by_trajectory"), turns through the
// transform's angle, waits by steps (slowed down with the world's time
// scale) or on the armature ("get_steps_until_frame", "play_animation_by_id",
// "animation_sequence_end"), pauses until "resume_orders", and calls Lua
// functions until they report completion. An order that finishes in its
// first step lets the next one start in the same update, up to
// max_chained_orders per update.
//
// The object's own table hears "resolve_order_status"(self, status, 0,
// repeat) when an order starts and "orders_done"(self, flag) when the queue
// runs empty. Those calls, a callback order and a pause's resume function may
// abort or queue orders, or remove this component: every order carries a
// serial number, and after each call the step goes on only while the
// component lives and the same order is still first.
//
// Never copied with its object. Main thread only.
#pragma once

#include "object/ObjectBasicSubsystem.h"
#include "object/ObjectPool.h"

#include "OrvLua/Object.h"
#include "OrvMath/Vector.h"

#include <cstdint>
#include <deque>
#include <memory>

namespace OrvEngine {

enum class OrderKind : std::int32_t {
    null_order = 0,
    move = 1,
    jump = 2,
    jump_preparation = 3,
    land = 4,
    face_position = 8,
    wait = 9,
    wait_for_frame = 10,
    wait_for_animation = 12,
    pause = 13,
    play_animation = 14,
    callback = 15,
};

struct OrderRecord {
    std::int32_t kind = 0;
    std::int32_t steps = 0;           // 1 during the order's first step
    std::int32_t previous_steps = 0;  // steps before the current update
    float step_fraction = 0.0f;       // slow motion's part of a step
    bool done = false;
    Vector3 position;    // target of a move, jump or turn
    Vector3 start;       // where a move began
    float angle = 0.0f;  // a jump's launch angle (degrees); a turn's heading
    bool turn_left = false;
    std::int32_t value = 0;                      // steps to wait, frame, remaining steps
    std::uint32_t animation_id = 0;              // a play order's name_hash; a frame wait's last answer
    std::shared_ptr<OrvLua::Object> lua_object;  // a callback's function, a pause's value
    std::uint64_t serial = 0;                    // tells an order apart from one queued after a Lua call
};

class OrderObjectComponent : public ObjectPoolEntry {
public:
    static constexpr int max_chained_orders = 4096;
    static constexpr std::int32_t pause_steps = 50000;
    static constexpr std::int32_t jump_steps = 1000;

    OrderObjectComponent() = default;
    // Copies every field; the callback's reference moves to the copy.
    OrderObjectComponent(OrderObjectComponent& other);
    ~OrderObjectComponent() override;

    // "face_direction", "callback"; subscribes the messages; always true.
    bool configure(OrvLua::Object& arguments) override;
    // Never copied.
    bool copy_from(ObjectComponent&) override { return false; }
    void relink() override;

    void update();

    // --- Messages ---
    // A function: a callback order (true). With parameters: the named kind
    // (true, also for names that queue nothing). Without: "null" queues a
    // null order; false.
    bool queue_order(OrvLua::Object& kind, OrvLua::Object& parameters);
    void resume_orders();
    bool has_order(bool deep);
    // Empties the queue without callbacks, then the queues of the children.
    void abort_all_orders();
    void on_animation_sequence_end(const char* name, bool interrupted);
    void on_standing();
    void on_falling();
    void set_turn_speed(float speed) { turn_speed = speed; }

    std::deque<OrderRecord> queue;
    std::int32_t last_kind = -1;
    std::int32_t repeat_count = 0;
    bool idle = false;
    float turn_speed = 0.15f;
    float turn_factor = 1.0f;
    Vector3* position_reference = &fallback_position;
    Vector3* angle_reference = &fallback_angle;
    float face_direction = 0.0f;
    std::shared_ptr<OrvLua::Object> callback;

private:
    // One order's step; true when the next order starts in the same update.
    bool step_first();
    // True when the order finishes (the first step may have been cut short
    // by a Lua call: see `still`).
    bool step_move(std::uint64_t serial);
    bool step_jump(std::uint64_t serial);
    bool step_face_position(OrderRecord& order);
    bool step_callback(std::uint64_t serial);
    // Removes the first order and reports an empty queue; true to chain.
    bool finish(std::uint64_t serial);
    // The first order when the component lives and it is still that order;
    // null otherwise. Static: a script may have ended the component, and no
    // member function may be called on it then.
    static OrderRecord* still(OrderObjectComponent* self, const Watch& watch, std::uint64_t serial);
    OrderRecord& append(OrderKind kind);
    // Object callbacks in the object's own table.
    void call_status(const char* status, std::int32_t repeat);
    void call_orders_done(bool flag);
    void abort_own();

    Vector3 fallback_position;
    Vector3 fallback_angle;
    std::uint64_t next_serial = 1;
};

class OrderObjectSubsystem : public ObjectBasicSubsystem<OrderObjectComponent> {
public:
    OrderObjectSubsystem() {
        keeps_context = false;
        // configure subscribes the messages itself.
        subscribes_on_create = false;
    }
};

}  // namespace OrvEngine
