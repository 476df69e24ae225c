// A receiver of key, mouse-button and character events.
//
// The engine owns one, every scene is one and so is the sandbox. Events arrive
// from the window at any moment of a frame through queue_input, which updates
// the immediate key table at once and queues presses and releases; once per
// fixed update step process_events drains the queue into the per-step table,
// so scripts see each press and release for exactly one step. Key codes are
// the engine's key codes (Windows virtual-key codes and the window's mouse
// codes); codes 0..999 have a state, others are only queued and reported.
// Event states: 1 press, 4 character (key is the character code), anything
// else a release. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class InputSubscriber {
public:
    struct Event {
        int key;
        int state;
    };

    static constexpr int key_count = 1000;           // codes 0..999 have a state
    static constexpr std::size_t max_events = 1000;  // presses/releases waiting between drains

    static constexpr int state_press = 1;
    static constexpr int state_character = 4;

    // key_state bits
    static constexpr std::uint32_t key_down = 1u;
    static constexpr std::uint32_t key_pressed = 2u;  // pressed since the last release
    // step_state bits
    static constexpr std::uint32_t step_down = 1u;
    static constexpr std::uint32_t step_pressed = 2u;   // pressed during the last drain
    static constexpr std::uint32_t step_released = 4u;  // released during the last drain

    InputSubscriber();
    virtual ~InputSubscriber();
    InputSubscriber(const InputSubscriber&) = default;
    InputSubscriber& operator=(const InputSubscriber&) = default;

    // Records one event, then reports it to on_input (every event, characters
    // and auto-repeats included).
    void queue_input(int key, int state);

    // The per-step drain: clears last step's pressed/released bits, clears codes
    // 611 and 612 entirely, then applies the queued events oldest first.
    void process_events();

    // False while not enabled or for a code outside 0..999.
    bool is_key_down(int key) const;

    // The immediate and per-step state words; 0 for a code outside 0..999.
    std::uint32_t key_state(int key) const;
    std::uint32_t step_state(int key) const;

    bool is_enabled() const { return enabled; }
    void set_enabled(bool value) { enabled = value; }
    std::size_t queued_event_count() const { return events.size(); }

protected:
    // Called after every event has been recorded.
    virtual void on_input(int key, int state);

private:
    static bool has_state(int key) { return key >= 0 && key < key_count; }

    bool enabled = false;
    std::vector<std::uint32_t> key_states;
    std::vector<std::uint32_t> step_states;
    std::deque<Event> events;
};
