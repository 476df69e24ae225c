// How a component receives a Lua table to save itself into or load itself
// from: a shared reference to the table, so that the object can hand one
// table to several components and keep it after they are done.
#pragma once

#include "OrvLua/Object.h"

#include <memory>

namespace OrvLua {
class StateInterface;
}

namespace OrvEngine {

class TableHandle {
public:
    TableHandle() = default;
    explicit TableHandle(std::shared_ptr<OrvLua::Object> table) : table(std::move(table)) {}

    // A handle to a new empty table of the state.
    static TableHandle create(OrvLua::StateInterface& lua);
    // Takes the reference over; an invalid one gives an empty handle.
    static TableHandle from_object(OrvLua::Object object);
    // A handle to a new empty table of this handle's state (empty without one).
    TableHandle make_new() const;

    // A non-owning reference to the table (invalid when empty).
    OrvLua::Object borrow() const;
    // A new empty table of this handle's state (invalid without one).
    OrvLua::Object new_table() const;
    // The handle now refers to value.
    void assign(OrvLua::Object value);
    // True without a table or when the table has no entry.
    bool is_empty() const;
    // A new empty table stored under key; the handle to it (empty on failure).
    TableHandle add_table(const char* key);
    // table[key] / table[index + 1]; invalid for nil or without a table.
    OrvLua::Object get(const char* key) const;
    OrvLua::Object get_at(int index) const;

    // The referenced table, or null.
    OrvLua::Object* object() const { return table ? table.get() : nullptr; }
    OrvLua::StateConnector* connector() const { return table ? table->connector : nullptr; }

    std::shared_ptr<OrvLua::Object> table;
};

}  // namespace OrvEngine
