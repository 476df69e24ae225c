/*
 * Makes objects from Lua tables or template names. Names resolve through a cache of templates
 * filled from the Lua globals, while a plain table becomes a template of its own. Both ways end in
 * make_object, which gives the new object a fresh table and links that table to its template's
 * view. Functions from instance_index later follow that link, so instances read template fields
 * without copying them. The shared metatable has to be set before the first object that should
 * carry it is made.
 */
#include "object/ObjectFactory.h"

#include "object/Object.h"

#include "OrvLua/StateInterface.h"

#include <charconv>

namespace OrvEngine {

namespace {

// Run with an empty environment: nothing a game does to its globals changes
// how instances find their templates. A view is an empty table whose
// metatable's "__index" is the template table, so it reads the template with
// the template's own metatable (a template "inheriting" from another).
constexpr char kInstanceLinks[] = R"lua(
return function(links)
    local function link(t, view) links[t] = view end
    local function index_over(functions)
        return function(t, k)
            local v = functions[k]
            if v ~= nil then return v end
            local view = links[t]
            if view ~= nil then return view[k] end
            return nil
        end
    end
    return {link = link, index_over = index_over}
end
)lua";

}  // namespace

ObjectFactory::ObjectFactory(std::shared_ptr<OrvLua::StateInterface> lua_) : lua(std::move(lua_)) {
    if (!lua || lua->connector == nullptr)
        return;
    default_table = std::make_shared<OrvLua::Object>(lua->create_table());
    environment = lua->create_table();
    OrvLua::Object meta = lua->create_table();
    OrvLua::Object globals = lua->get_globals();
    // Names missing from the environment are read from the globals, while values set in it stay
    // out of them.
    meta.set("__index", globals);
    environment.set_metatable(meta);

    links = lua->create_table();
    // Weak keys let an instance's table be collected although it is a key in links; with strong
    // ones every table ever linked would stay alive.
    OrvLua::Object weak_keys = lua->create_table();
    weak_keys.set("__mode", "k");
    links.set_metatable(weak_keys);
    // The minus one leaves out the literal's terminating zero, which is not part of the Lua
    // source.
    OrvLua::Object maker = lua->load_data(kInstanceLinks, sizeof kInstanceLinks - 1, "=instance links");
    OrvLua::Object tools = maker.call(links.borrow());
    link_function = tools.get("link");
    index_maker = tools.get("index_over");
}

// The returned function looks in functions first and then in the view linked to the table, so an
// entry in functions hides a template field of the same name. A false there counts as found; only
// nil falls through.
OrvLua::Object ObjectFactory::instance_index(const OrvLua::Object& functions) {
    if (!index_maker.is_function())
        return OrvLua::Object();
    return index_maker.call(functions.borrow());
}

// Keeps the view table and swaps only its metatable, so instances already linked to the view read
// the new template table at once. When the template has no table, the metatable stays empty and
// look-ups through the view give nil.
void ObjectFactory::update_view(ObjectTemplate& object_template) {
    if (!lua || lua->connector == nullptr)
        return;
    if (!object_template.view)
        object_template.view = lua->create_table().to_shared();
    OrvLua::Object meta = lua->create_table();
    if (object_template.table && object_template.table->is_table())
        meta.set("__index", *object_template.table);
    object_template.view->set_metatable(meta);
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
    if (object_template) {
        if (!object_template->view)
            update_view(*object_template);
        if (object_template->view && link_function.is_function())
            link_function.call(table->borrow(), object_template->view->borrow());
    }
    return std::make_shared<Object>(std::move(table), std::move(object_template));
}

// For example, a table with __template "crate" and __guid "U42" gives an instance of the crate
// template with global_uid 42. If no such template can be found, the table itself serves as the
// template and keeps the name "crate".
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
    // This template is not entered in templates: find_template does not see it, reload_templates
    // leaves it alone, and a second call with the same table makes another one.
    std::shared_ptr<Object> o = make_object(std::make_shared<ObjectTemplate>(name, t));
    if (o)
        o->global_uid = guid;
    return o;
}

// Only successful look-ups are cached, so a name whose table is defined later is found by the next
// call.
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

// Shares the template itself, so this also works for one that was never registered; global_uid is
// not carried over.
std::shared_ptr<Object> ObjectFactory::instantiate_like(const Object& object) {
    return make_object(object.object_template);
}

// The template objects stay in place and only their tables are replaced, so existing instances
// follow the reload through their views.
void ObjectFactory::reload_templates() {
    for (auto& [name, object_template] : templates) {
        object_template->table = environment.get(name).to_shared();
        if (object_template->view)
            update_view(*object_template);
    }
}

// "U123" and "123" both give 123. A missing, empty or non-numeric text gives 0, as does a number
// too large for 64 bits.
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
