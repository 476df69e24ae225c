// A named Lua table that describes a kind of object and holds its callbacks.
// Shared by the factory (for registered templates) and by every object made
// from it.
#pragma once

#include "object/Hash.h"

#include "OrvLua/Object.h"

#include <cstdint>
#include <memory>
#include <string>

namespace OrvEngine {

class ObjectTemplate {
public:
    ObjectTemplate(std::string name_, std::shared_ptr<OrvLua::Object> table_)
        : name(std::move(name_)), hash(name_hash(name)), table(std::move(table_)) {}

    std::string name;
    std::uint32_t hash;
    // Swapped by ObjectFactory::reload_templates; may be empty.
    std::shared_ptr<OrvLua::Object> table;
    // An empty Lua table whose reads are those of `table`, kept in step by the
    // factory (reloads included): where a name that an instance table lacks
    // leads after the "Instance" functions. Made with the first object.
    std::shared_ptr<OrvLua::Object> view;
};

}  // namespace OrvEngine
