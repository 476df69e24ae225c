/*
 * Ties one scene object to the network from the server's side. Configuration reads the creation
 * table once: it keeps the callbacks, turns the client entries into hashed routes and puts a bound
 * function on the object's Lua table for the server entries that ask for one. When a script then
 * calls such a name, the bound function finds the component again, hands the call to the subsystem
 * for sending and gives the hook an answer. Attaching announces the object to the clients, and
 * release takes the hooks off before it leaves the subsystem. The syncing flag, set around the
 * synchronisation callbacks, changes that answer.
 */
#include "NetworkComponentServer.h"

#include "NetworkSubsystemServer.h"

#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectSubscribe.h"
#include "object/ObjectTemplate.h"

#include "OrvLua/Bind.h"
#include "OrvLua/StateConnector.h"
#include "OrvNet/Arguments.h"

#include <algorithm>
#include <memory>

namespace {

enum ServerFunctionKind : int {
    // The numbers a script writes in the server table. A number outside this list installs
    // nothing, just as kind_none does.
    kind_hook_before = 1,
    kind_plain = 2,
    kind_none = 3,
    kind_hook_after = 4,
    kind_owner = 5,
};

// The function a script calls under a declared name; it learns the name from
// the Lua state. Holds the component weakly: the Lua state may outlive it.
class ServerFunction final : public OrvLua::BindInterface {
public:
    ServerFunction(bool to_owner_, std::weak_ptr<OrvEngine::NetworkObjectComponent> component_)
        : to_owner(to_owner_), component(std::move(component_)) {}
    // With the component gone it answers true, the same answer a disabled component gives. The
    // returned 1 is the number of Lua results pushed.
    int call(OrvLua::StateConnector* state) override {
        auto held = std::static_pointer_cast<NetworkComponentServer>(component.lock());
        bool answer = true;
        if (held) {
            // The function is not told its name when it is made, so the name must be read here,
            // while the call is still the current one.
            const std::string name = state->current_function_name();
            answer = to_owner ? held->call_owner(name) : held->call_networked(name);
        }
        state->push_bool(answer);
        return 1;
    }

private:
    bool to_owner;
    std::weak_ptr<OrvEngine::NetworkObjectComponent> component;
};

// Anything but a function becomes an empty Object, so later code needs no other test than
// is_function before a call.
OrvLua::Object function_or_nil(OrvLua::Object& table, const char* key) {
    OrvLua::Object value = table.get(key);
    return value.is_function() ? std::move(value) : OrvLua::Object();
}

int integer_or(const OrvLua::Object& value, int fallback) {
    return value.is_number() ? value.to_int(fallback) : fallback;
}

}  // namespace

NetworkComponentServer::~NetworkComponentServer() {
    on_sync.reset();
    on_post_sync.reset();
    on_post_created.reset();
    before_route_hook.reset();
    after_route_hook.reset();
    server_functions.clear();
}

bool NetworkComponentServer::configure(OrvLua::Object& arguments) {
    // Set before the early return, so a component without a creation table can still reach the
    // subsystem. The cast gives null for another kind of subsystem, and the sending methods then
    // do nothing.
    network = dynamic_cast<NetworkSubsystemServer*>(subsystem);
    if (!arguments.is_table())
        return true;
    on_sync = function_or_nil(arguments, "on_sync");
    on_post_sync = function_or_nil(arguments, "on_post_sync");
    on_post_created = function_or_nil(arguments, "on_post_created");
    before_route_hook = function_or_nil(arguments, "on_before_route");
    after_route_hook = function_or_nil(arguments, "on_after_route");
    priority = integer_or(arguments.get("priority"), default_priority);
    OrvLua::Object start_disabled = arguments.get("start_disabled");
    disabled = start_disabled.to_bool(false);
    OrvLua::Object sync = arguments.get("sync");
    owner_id = static_cast<std::uint32_t>(integer_or(arguments.get("owner"), 0));
    if (sync.is_table()) {
        create = sync.get("create").to_bool(false);
        destroy = sync.get("destroy").to_bool(false);
        OrvLua::Object shared = sync.get("shared");
        // Both forms override sync.create. With shared = "door" the id is the hash of the text and
        // create ends false, so on_attached sends "unit:shared". With shared = 12 the id is 12 and
        // create ends true, so on_attached sends "unit:create". With shared = 0 there is no id and
        // create ends false.
        if (shared.is_string()) {
            server_shared_id = OrvEngine::name_hash(shared.to_string());
            create = false;
        } else if (!shared.is_nil()) {
            server_shared_id = static_cast<std::uint32_t>(integer_or(shared, 0));
            create = server_shared_id != 0;
        }
    }

    OrvLua::Object client = arguments.get("client");
    if (client.is_table()) {
        OrvLua::Object key, value;
        while (client.next(key, value)) {
            if (!key.is_string())
                continue;
            // An entry may be a bare number or a table: name = 2 and name = {op = 2} give the same
            // route. A missing or non-numeric kind counts as 0.
            const int kind = value.is_table() ? integer_or(value.get("op"), 0) : integer_or(value, 0);
            routes.push_back(
                OrvEngine::NetworkRoute{OrvEngine::name_hash(key.to_string()), static_cast<std::uint32_t>(kind)});
        }
    }

    OrvLua::Object server = arguments.get("server");
    // Without a Lua table there is nothing to install on; the names are still recorded below.
    OrvLua::Object* table = owner ? owner->get_table() : nullptr;
    // Without a function of the object's own, a hook runs its template's,
    // as the instance table's metatable finds it (reloads included).
    OrvLua::Object* fallback =
        owner && owner->object_template && owner->object_template->view ? owner->object_template->view.get() : nullptr;
    if (server.is_table()) {
        OrvLua::Object key, value;
        while (server.next(key, value)) {
            if (!key.is_string())
                continue;
            const std::string name = key.to_string();
            const int kind = integer_or(value, 0);
            if (table && table->connector) {
                OrvLua::StateConnector* lua = table->connector;
                switch (kind) {
                    case kind_hook_before:
                        lua->install_hook(table, name.c_str(), new ServerFunction(false, weak_from_this()), 0,
                                          fallback);
                        break;
                    // The only installed kind that gets no fallback: the field itself is replaced,
                    // so neither the object's function nor its template's runs after it.
                    case kind_plain:
                        lua->register_function(table, name.c_str(), new ServerFunction(false, weak_from_this()));
                        break;
                    case kind_hook_after:
                        lua->install_hook(table, name.c_str(), new ServerFunction(false, weak_from_this()), 1,
                                          fallback);
                        break;
                    case kind_owner:
                        lua->install_hook(table, name.c_str(), new ServerFunction(true, weak_from_this()), 0, fallback);
                        break;
                    default:
                        break;
                }
            }
            // Recorded for every text key, even when nothing was installed, so release and
            // remove_route may ask for the removal of a hook that was never there.
            server_functions.push_back(name);
        }
    }
    return true;
}

void NetworkComponentServer::subscribe_messages() {
    if (!owner)
        return;
    using OrvEngine::message_id;
    using OrvEngine::ObjectSubscribe::make_functor;
    subscribe_network_id();
    owner->subscribe(message_id("remove_route"), make_functor<&NetworkComponentServer::remove_route>(this));
    owner->subscribe(message_id("network_relay"), make_functor<&NetworkComponentServer::network_relay>(this));
    owner->subscribe(message_id("enable_network"), make_functor<&NetworkComponentServer::enable_network>(this));
    owner->subscribe(message_id("validated"), make_functor<&NetworkComponentServer::validated>(this));
}

void NetworkComponentServer::on_attached() {
    NetworkSubsystemServer* network = server_network();
    if (!network || !owner)
        return;
    // The argument entries point at this local instead of holding the number, so it has to live
    // until call_all returns. The same goes for the shared id below.
    unsigned id = uid;
    if (create) {
        OrvNet::ArgumentList arguments = OrvNet::make_arguments(&id, owner->get_name());
        network->connector->call_all("unit:create", &arguments);
    } else if (server_shared_id != 0) {
        unsigned shared = server_shared_id;
        OrvNet::ArgumentList arguments;
        arguments.entries.push_back(OrvNet::Argument{OrvNet::kArgumentUnsigned, &id});
        arguments.entries.push_back(OrvNet::Argument{OrvNet::kArgumentUnsigned, &shared});
        network->connector->call_all("unit:shared", &arguments);
    }
    // Comes after the announcement, so whatever this step sends about the uid reaches clients that
    // have already been told of it.
    network->sync_object(this, 0);
}

// The order matters: hooks go first, so the script's functions stop sending for this object, then
// the clients hear of the destruction, and only then does the subsystem let the component go. The
// pointer is fetched once, because server_network may answer null after that last step.
void NetworkComponentServer::release() {
    OrvLua::Object* table = owner ? owner->get_table() : nullptr;
    if (table && table->connector)
        for (const std::string& name : server_functions)
            table->connector->remove_hook(table, name.c_str());
    NetworkSubsystemServer* network = server_network();
    if (destroy && network) {
        unsigned id = uid;
        OrvNet::ArgumentList arguments;
        arguments.entries.push_back(OrvNet::Argument{OrvNet::kArgumentUnsigned, &id});
        network->connector->call_all("unit:destroy", &arguments);
    }
    if (network)
        network->remove_network_component(this);
}

void NetworkComponentServer::call_route_hook(OrvLua::Object& hook, const std::string& function_name,
                                             OrvLua::Object& arguments) {
    if (!hook.is_function() || !owner || !owner->table)
        return;
    // A second reference keeps the function alive until the call ends, even if the hook member is
    // reset while it runs.
    OrvLua::Object callback = hook.hold();
    callback.call(owner->table->borrow(), function_name, arguments.borrow());
}

void NetworkComponentServer::on_before_route(const std::string& function_name, OrvLua::Object& arguments) {
    call_route_hook(before_route_hook, function_name, arguments);
}

void NetworkComponentServer::on_after_route(const std::string& function_name, OrvLua::Object& arguments) {
    call_route_hook(after_route_hook, function_name, arguments);
}

// The answer tells the hook how to go on and does not report whether something was sent. Inside
// on_sync the message goes out and the answer is false; outside it goes out and the answer is
// true; disabled, nothing goes out and the answer is true.
bool NetworkComponentServer::call_networked(const std::string& name) {
    NetworkSubsystemServer* network = server_network();
    if (disabled || !network)
        return true;
    OrvEngine::NetworkSendRequest request;
    request.component = this;
    request.function_name = name;
    network->send_call(request);
    return !syncing;
}

// Differs from call_networked only in the target. An owner_id of 0 means no owner: nothing is
// sent, yet the answer is the same as if it had been.
bool NetworkComponentServer::call_owner(const std::string& name) {
    NetworkSubsystemServer* network = server_network();
    if (disabled || !network)
        return true;
    if (owner_id != 0) {
        OrvEngine::NetworkSendRequest request;
        request.component = this;
        request.function_name = name;
        request.target = owner_id;
        network->send_call(request);
    }
    return !syncing;
}

// Works on names from the server table only; routes built from the client table stay as they are.
// An unknown name is ignored, and a name removed here is no longer touched by release.
void NetworkComponentServer::remove_route(const std::string& name) {
    auto found = std::find(server_functions.begin(), server_functions.end(), name);
    if (found == server_functions.end())
        return;
    OrvLua::Object* table = owner ? owner->get_table() : nullptr;
    if (table && table->connector)
        table->connector->remove_hook(table, name.c_str());
    server_functions.erase(found);
}

void NetworkComponentServer::network_relay(OrvLua::Object&) {}

void NetworkComponentServer::enable_network(bool enabled) { disabled = !enabled; }

// Runs on_post_created with syncing set, so a networked function called from it sends its message
// and answers false, as in the other synchronisation callbacks.
void NetworkComponentServer::validated() {
    if (!on_post_created.is_function() || !owner || !owner->table)
        return;
    OrvLua::Object callback = on_post_created.hold();
    syncing = true;
    callback.call(owner->table->borrow());
    syncing = false;
}

// The subsystem calls this for on_sync and on_post_sync. A component that has lost its owner, or
// whose object has no table, is passed over, which lets a walk go on after an earlier callback
// removed objects.
void NetworkComponentServer::run_sync_callback(OrvLua::Object& callback, bool first) {
    if (!callback.is_function() || !owner || !owner->table)
        return;
    OrvLua::Object held = callback.hold();
    syncing = true;
    held.call(owner->table->borrow(), static_cast<unsigned>(uid), first);
    syncing = false;
}
