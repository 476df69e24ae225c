#include "core/InputSubscriber.h"

namespace {
// The wheel codes: they have no release of their own, so whatever they
// recorded is visible for one step only.
constexpr int wheel_up = 611;
constexpr int wheel_down = 612;
}  // namespace

InputSubscriber::InputSubscriber() : key_states(key_count, 0u), step_states(key_count, 0u) {}

InputSubscriber::~InputSubscriber() = default;

void InputSubscriber::on_input(int, int) {}

void InputSubscriber::queue_input(int key, int state) {
    // A press or release beyond the limit is not queued, but the immediate
    // state below still follows it.
    if (events.size() < max_events && state != state_character)
        events.push_back({key, state});

    if (has_state(key)) {
        std::uint32_t& word = key_states[static_cast<std::size_t>(key)];
        if (state == state_press) {
            if (!(word & key_down))
                word |= key_down | key_pressed;  // a repeat changes nothing
        } else if (state != state_character) {
            word = 0;
        }
    }
    on_input(key, state);
}

void InputSubscriber::process_events() {
    for (std::uint32_t& word : step_states)
        word &= step_down;
    step_states[wheel_up] = 0;
    step_states[wheel_down] = 0;

    while (!events.empty()) {
        const Event e = events.front();
        events.pop_front();
        if (!has_state(e.key))
            continue;
        std::uint32_t& word = step_states[static_cast<std::size_t>(e.key)];
        if (e.state == state_press) {
            if (!(word & step_down))
                word |= step_down | step_pressed;
        } else {
            // A tap within one step keeps its press beside the release: a
            // script looking for either sees it.
            word = (word & step_down) ? step_released | (word & step_pressed) : 0u;
        }
    }
}

bool InputSubscriber::is_key_down(int key) const {
    if (!enabled || !has_state(key))
        return false;
    return (key_states[static_cast<std::size_t>(key)] & key_down) != 0;
}

std::uint32_t InputSubscriber::key_state(int key) const {
    return has_state(key) ? key_states[static_cast<std::size_t>(key)] : 0u;
}

std::uint32_t InputSubscriber::step_state(int key) const {
    return has_state(key) ? step_states[static_cast<std::size_t>(key)] : 0u;
}
