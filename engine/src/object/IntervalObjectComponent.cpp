/*
 * Counts updates, weighted by the time scale, and calls a Lua function each time enough steps have
 * gathered. configure reads the interval and the function, and update does the counting.
 */
#include "object/IntervalObjectComponent.h"

#include "object/Object.h"

namespace OrvEngine {

bool IntervalObjectComponent::configure(OrvLua::Object& arguments) {
    if (!arguments.is_table())
        return false;
    OrvLua::Object key;
    OrvLua::Object value;
    if (!arguments.next(key, value))
        return false;
    if (!key.is_number() || !value.is_function())
        return false;
    interval = key.to_int(0);
    callback = std::make_shared<OrvLua::Object>(std::move(value));
    return true;
}

bool IntervalObjectComponent::copy_from(ObjectComponent& source) {
    auto& other = static_cast<IntervalObjectComponent&>(source);
    interval = other.interval;
    step = other.step;
    count = other.count;
    fraction = other.fraction;
    callback = other.callback;
    return true;
}

void IntervalObjectComponent::update() {
    fraction += get_time_scale();
    if (fraction >= 1.0f) {
        // At most one step per update, whatever the scale. With a scale of 0.5 and an interval of
        // 3, a step comes every second update and the call on the sixth.
        step += 1;
        fraction = 0.0f;
    }
    if (step < interval)
        return;
    step = 0;
    if (!callback)
        return;
    // Advanced before the owner is checked, so a call skipped for want of a table still uses up
    // its number.
    const std::int32_t current = count++;
    Object* object = owner;
    if (object == nullptr || !object->table)
        return;
    // The callback may remove this component: nothing of it is touched after,
    // and the function stays referenced until the call returns.
    std::shared_ptr<OrvLua::Object> function = callback;
    function->call(object->table->borrow(), static_cast<int>(current));
}

}  // namespace OrvEngine
