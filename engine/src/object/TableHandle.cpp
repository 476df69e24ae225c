/*
 * Holds a shared reference to a Lua table and makes further tables through the state that table
 * belongs to; a handle without a table reads as invalid objects and makes nothing.
 */
#include "object/TableHandle.h"

#include "OrvLua/StateInterface.h"

namespace OrvEngine {

TableHandle TableHandle::create(OrvLua::StateInterface& lua) {
    if (lua.connector == nullptr)
        return {};
    return from_object(lua.create_table());
}

TableHandle TableHandle::from_object(OrvLua::Object object) { return TableHandle(object.to_shared()); }

TableHandle TableHandle::make_new() const { return from_object(new_table()); }

OrvLua::Object TableHandle::borrow() const { return table ? table->borrow() : OrvLua::Object(); }

OrvLua::Object TableHandle::new_table() const {
    OrvLua::StateConnector* c = connector();
    return c ? c->create_table() : OrvLua::Object();
}

void TableHandle::assign(OrvLua::Object value) { table = value.to_shared(); }

bool TableHandle::is_empty() const {
    if (!table || !table->is_valid())
        return true;
    OrvLua::Object key;
    OrvLua::Object value;
    // One step from a fresh key tells enough: it finds a first pair or none, so the table is not
    // walked.
    return !table->next(key, value);
}

TableHandle TableHandle::add_table(const char* key) {
    OrvLua::StateConnector* c = connector();
    if (c == nullptr)
        return {};
    OrvLua::Object child = c->create_table();
    // A connector comes from a held table, so table is not null here.
    c->set_object(table.get(), key, &child);
    return from_object(std::move(child));
}

OrvLua::Object TableHandle::get(const char* key) const { return table ? table->get(key) : OrvLua::Object(); }

// Lua sequences start at 1, so get_at(0) reads element 1.
OrvLua::Object TableHandle::get_at(int index) const { return table ? table->get_at(index + 1) : OrvLua::Object(); }

}  // namespace OrvEngine
