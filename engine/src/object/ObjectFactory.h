// Makes objects from templates.
//
// A template is found by name among the registered ones, else looked up in
// the factory's environment (a table whose misses fall through to the Lua
// globals) and registered when it names a table. Every object gets a fresh
// table whose metatable is the scripts' "Instance" metatable; the factory
// links each such table to its template, so that the metatable's "__index"
// (made by instance_index) leads from the "Instance" functions on to the
// template's current table: `inst:fire()` reaches a `fire` that only the
// template defines, also after a reload. A saved
// instance table ("__template", "__guid") gives an object of its template
// with its saved global uid. The objects come back unregistered (uid 0, no
// scene); the caller sets the scene, adds them to the ObjectSystem and
// completes them. Main thread only.
#pragma once

#include "object/ObjectTemplate.h"

#include "OrvLua/Object.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace OrvLua {
class StateInterface;
}

namespace OrvEngine {

class Object;

class ObjectFactory {
public:
    explicit ObjectFactory(std::shared_ptr<OrvLua::StateInterface> lua);

    void set_instance_metatable(std::shared_ptr<OrvLua::Object> metatable);
    // The function for the instance metatable's "__index": a name is looked
    // up in functions (the "Instance" table), then in the template of the
    // instance table it is asked for. Invalid without a Lua state.
    OrvLua::Object instance_index(const OrvLua::Object& functions);

    // A text names a template; a table is a template table or a saved
    // instance; anything else gives an object of the empty default table.
    // Empty when a name leads to no table.
    std::shared_ptr<Object> instantiate(OrvLua::Object value);
    // Empty when the name is neither registered nor a table in the environment.
    std::shared_ptr<Object> instantiate_by_name(const std::string& name);
    // A new object of the same template (to be filled as a clone).
    std::shared_ptr<Object> instantiate_like(const Object& object);
    // Every registered template takes the current value of its name.
    void reload_templates();
    // "__guid" of the table ("U" and decimal digits, or a number); 0 when
    // absent or unreadable.
    static std::uint64_t read_guid(const OrvLua::Object& table);

    // The registered template of that name, or empty.
    std::shared_ptr<ObjectTemplate> find_template(const std::string& name) const;
    // The registered template of that name, registered first when the
    // environment names a table (so it can be found by its id); else empty.
    std::shared_ptr<ObjectTemplate> register_template(const std::string& name);
    const std::shared_ptr<OrvLua::StateInterface>& get_lua() const { return lua; }

    std::shared_ptr<OrvLua::StateInterface> lua;
    std::map<std::string, std::shared_ptr<ObjectTemplate>> templates;
    std::shared_ptr<OrvLua::Object> instance_metatable;
    std::shared_ptr<OrvLua::Object> default_table;
    OrvLua::Object environment;

private:
    std::shared_ptr<Object> make_object(std::shared_ptr<ObjectTemplate> object_template);
    // The template's view reads its current table (none: reads nothing).
    void update_view(ObjectTemplate& object_template);

    // Instance table -> its template's view, weak in the instance tables.
    OrvLua::Object links;
    // links[table] = view, and the maker of "__index" functions over links.
    OrvLua::Object link_function;
    OrvLua::Object index_maker;
};

}  // namespace OrvEngine
