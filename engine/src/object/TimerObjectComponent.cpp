/*
 * Counts time-scaled update steps, calls the function stored under the current step with the
 * owner's table, and takes the component off its object once no call is pending.
 */
#include "object/TimerObjectComponent.h"

#include "object/Object.h"

namespace OrvEngine {

bool TimerObjectComponent::configure(OrvLua::Object& arguments) {
    if (!arguments.is_table())
        return true;
    OrvLua::Object key;
    OrvLua::Object value;
    while (arguments.next(key, value)) {
        if (!key.is_number())
            continue;
        const std::int32_t at = key.to_int(0);
        if (callbacks.count(at) == 0)
            callbacks.emplace(at, std::make_shared<OrvLua::Object>(std::move(value)));
    }
    return true;
}

bool TimerObjectComponent::copy_from(ObjectComponent& source) {
    auto& other = static_cast<TimerObjectComponent&>(source);
    step = other.step;
    fraction = other.fraction;
    callbacks = other.callbacks;
    return true;
}

void TimerObjectComponent::update() {
    auto due = callbacks.find(step);
    if (due != callbacks.end()) {
        // Taken out before the call: at a time scale of 0.5 step 0 lasts two updates, and the
        // second must not find it again.
        std::shared_ptr<OrvLua::Object> callback = std::move(due->second);
        callbacks.erase(due);
        if (owner != nullptr && owner->table && callback) {
            const Watch watch = this->watch();
            callback->call(owner->table->borrow());
            // The callback may have destroyed this component, so members are touched again only
            // while the watch is alive.
            if (!watch.alive())
                return;
        }
    }
    fraction += get_time_scale();
    if (fraction >= 1.0f) {
        // A scale of 2.5 still advances one step per update.
        step += 1;
        fraction = 0.0f;
    }
    if (callbacks.empty() && owner != nullptr)
        owner->remove_component(this);  // ends this timer
}

}  // namespace OrvEngine
