// The timer component: calls the functions of its creation table at the step
// numbers they are stored under ({[0] = f, [5] = g}), then removes itself
// from its object. Steps are update steps scaled by the object system's time
// scale; a remainder above a whole step is dropped. Registered as "timer".
#pragma once

#include "object/ObjectBasicSubsystem.h"
#include "object/ObjectPool.h"

#include "OrvLua/Object.h"

#include <cstdint>
#include <map>
#include <memory>

namespace OrvEngine {

class TimerObjectComponent : public ObjectPoolEntry {
public:
    // Always true; pairs whose key is not a number are ignored, and of two keys
    // naming one step the first seen stays.
    bool configure(OrvLua::Object& arguments) override;
    // A moved or cloned object keeps its pending calls and its count.
    bool copy_from(ObjectComponent& source) override;

    void update();

    std::int32_t step = 0;
    float fraction = 0.0f;
    std::map<std::int32_t, std::shared_ptr<OrvLua::Object>> callbacks;
};

using TimerObjectSubsystem = ObjectBasicSubsystem<TimerObjectComponent>;

}  // namespace OrvEngine
