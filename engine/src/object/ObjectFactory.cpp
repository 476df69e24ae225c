#include "object/ObjectFactory.h"

#include "object/Object.h"

#include "OrvLua/StateInterface.h"

#include <charconv>

namespace OrvEngine {

ObjectFactory::ObjectFactory(std::shared_ptr<OrvLua::StateInterface> lua_) : lua(std::move(lua_)) {
    if (!lua || lua->connector == nullptr)
        return;
    default_table = std::make_shared<OrvLua::Object>(lua->create_table());
    environment = lua->create_table();
    OrvLua::Object meta = lua->create_table();
    OrvLua::Object globals = lua->get_globals();
    meta.set("__index", globals);
    environment.set_metatable(meta);
}

void ObjectFactory::set_instance_metatable(std::shared_ptr<OrvLua::Object> metatable) {
    instance_metatable = std::move(metatable);
}

std::shared_ptr<Object> ObjectFactory::make_object(std::shared_ptr<ObjectTemplate> object_template) {
    if (!lua || lua->connector == nullptr)
        return {};
    auto table = std::make_shared<OrvLua::Object>(lua->create_table());
    if (instance_metatable)
        table->set_metatable(*instance_metatable);
    return std::make_shared<Object>(std::move(table), std::move(object_template));
}

std::shared_ptr<Object> ObjectFactory::instantiate(OrvLua::Object value) {
    if (value.is_string())
        return instantiate_by_name(value.to_string());
    // The value is often borrowed from the creating call's arguments: the
    // template holds its own reference, so the table lives as long as it.
    std::shared_ptr<OrvLua::Object> t = value.is_table() ? value.hold().to_shared() : default_table;
    if (!t)
        return {};
    std::string name = "[object]";
    OrvLua::Object saved_template = t->get("__template");
    if (saved_template.is_valid()) {
        name = saved_template.to_string("[object]");
        if (std::shared_ptr<Object> o = instantiate_by_name(name)) {
            o->global_uid = read_guid(*t);
            return o;
        }
    } else {
        name = t->get("name").to_string("[object]");
    }
    const std::uint64_t guid = read_guid(*t);
    std::shared_ptr<Object> o = make_object(std::make_shared<ObjectTemplate>(name, t));
    if (o)
        o->global_uid = guid;
    return o;
}

std::shared_ptr<ObjectTemplate> ObjectFactory::register_template(const std::string& name) {
    auto it = templates.find(name);
    if (it != templates.end())
        return it->second;
    OrvLua::Object value = environment.get(name);
    if (!value.is_table())
        return {};
    auto object_template = std::make_shared<ObjectTemplate>(name, value.to_shared());
    templates.emplace(name, object_template);
    return object_template;
}

std::shared_ptr<Object> ObjectFactory::instantiate_by_name(const std::string& name) {
    std::shared_ptr<ObjectTemplate> object_template = register_template(name);
    return object_template ? make_object(std::move(object_template)) : nullptr;
}

std::shared_ptr<Object> ObjectFactory::instantiate_like(const Object& object) {
    return make_object(object.object_template);
}

void ObjectFactory::reload_templates() {
    for (auto& [name, object_template] : templates)
        object_template->table = environment.get(name).to_shared();
}

std::uint64_t ObjectFactory::read_guid(const OrvLua::Object& table) {
    const std::string text = table.get("__guid").to_string("0");
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == 'U')
        ++begin;
    std::uint64_t value = 0;
    auto [rest, error] = std::from_chars(begin, end, value);
    (void)rest;
    return error == std::errc() ? value : 0;
}

std::shared_ptr<ObjectTemplate> ObjectFactory::find_template(const std::string& name) const {
    auto it = templates.find(name);
    return it == templates.end() ? nullptr : it->second;
}

}  // namespace OrvEngine
