// The interval component: calls one function every N update steps (scaled by
// the object system's time scale, remainders dropped) with (self, count),
// count being 0, 1, 2, ... Created from {[N] = f}; N of 0 or less calls at
// every step. Registered as "interval".
#pragma once

#include "object/ObjectBasicSubsystem.h"
#include "object/ObjectPool.h"

#include "OrvLua/Object.h"

#include <cstdint>
#include <memory>

namespace OrvEngine {

class IntervalObjectComponent : public ObjectPoolEntry {
public:
    // False unless the table's first pair is a number key and a function.
    bool configure(OrvLua::Object& arguments) override;
    // A moved or cloned object keeps its rhythm and its count.
    bool copy_from(ObjectComponent& source) override;

    void update();

    std::int32_t interval = 0;
    std::int32_t step = 0;
    std::int32_t count = 0;
    float fraction = 0.0f;
    std::shared_ptr<OrvLua::Object> callback;
};

using IntervalObjectSubsystem = ObjectBasicSubsystem<IntervalObjectComponent>;

}  // namespace OrvEngine
