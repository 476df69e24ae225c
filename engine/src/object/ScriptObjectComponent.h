// The script component: calls its object's template "on_update"(self, step)
// once per update of its subsystem, with step counting 0, 1, 2, ...
// Registered as "script"; its subsystem keeps no context and subscribes no
// messages on creation.
#pragma once

#include "object/ObjectBasicSubsystem.h"
#include "object/ObjectPool.h"

#include <cstdint>

namespace OrvEngine {

class ScriptObjectComponent : public ObjectPoolEntry {
public:
    bool configure(OrvLua::Object& arguments) override;
    // A moved or cloned object keeps counting where it was.
    bool copy_from(ObjectComponent& source) override;
    // No relink: the component reads nothing of its siblings.
    void on_attached() override {}

    void update();

    std::uint32_t step = 0;
};

class ScriptObjectSubsystem : public ObjectBasicSubsystem<ScriptObjectComponent> {
public:
    ScriptObjectSubsystem() {
        keeps_context = false;
        records_pool_index = false;
        subscribes_on_create = false;
    }
};

}  // namespace OrvEngine
