/*
 * Connects the function names declared in a script object's arguments to the network. configure
 * installs a hook per name in the object's Lua table; a script call then reaches run_function,
 * which may send the call and answers true or false to Lua according to the name's code, the
 * connection and whether a remote call is in progress. The component keeps the names and their
 * conditions in functions, which release uses to take the hooks out again.
 */
#include "NetworkComponentClient.h"

#include "NetworkSubsystemClient.h"

#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectTemplate.h"

#include "OrvLua/Bind.h"

namespace {

// The handling codes share the route constants' numbers.
constexpr int code_forward = OrvEngine::network_route_forward;
constexpr int code_replace = OrvEngine::network_route_replace;
constexpr int code_disable = OrvEngine::network_route_disable;

// The function a script calls under a declared name; one closure per name,
// learning the name from the Lua state. It holds the component weakly: the
// Lua state may outlive it.
class ClientFunction final : public OrvLua::BindInterface {
public:
    ClientFunction(int code_, std::weak_ptr<OrvEngine::NetworkObjectComponent> component_)
        : code(code_), component(std::move(component_)) {}
    int call(OrvLua::StateConnector* state) override {
        // Locking keeps the component alive for the whole call; once it is gone the answer is
        // true, as without a network. The static cast holds because configure creates these
        // objects with the component's own pointer.
        auto held = std::static_pointer_cast<NetworkComponentClient>(component.lock());
        const bool answer = held ? held->run_function(code, state->current_function_name()) : true;
        state->push_bool(answer);
        return 1;
    }

private:
    int code;
    std::weak_ptr<OrvEngine::NetworkObjectComponent> component;
};

}  // namespace

// Drops the references to script values. Hooks still in the Lua table are release's task; those
// left there find their weak pointer expired.
NetworkComponentClient::~NetworkComponentClient() {
    after_receive_hook.reset();
    before_receive_hook.reset();
    on_relay.reset();
    functions.clear();
}

// Null when there is no subsystem or it is of another type, so callers must check.
NetworkSubsystemClient* NetworkComponentClient::client_subsystem() const {
    return dynamic_cast<NetworkSubsystemClient*>(subsystem);
}

bool NetworkComponentClient::configure(OrvLua::Object& arguments) {
    if (!arguments.is_table())
        return true;
    // A missing key or a value that is no function becomes an empty object, which call_hook
    // ignores.
    auto function_or_nil = [&](const char* key) {
        OrvLua::Object value = arguments.get(key);
        return value.is_function() ? std::move(value) : OrvLua::Object();
    };
    on_relay = function_or_nil("on_relay");
    before_receive_hook = function_or_nil("on_before_receive");
    after_receive_hook = function_or_nil("on_after_receive");

    OrvLua::Object shared = arguments.get("sync").get("shared");
    // A name is hashed and a number taken as it is; anything else leaves 0.
    if (shared.is_string())
        shared_id = OrvEngine::name_hash(shared.to_string());
    else
        shared_id = shared.is_number() ? static_cast<std::uint32_t>(shared.to_int(0)) : 0;

    OrvLua::Object declared = arguments.get("client");
    if (!declared.is_table())
        return true;
    OrvLua::Object* table = owner ? owner->get_table() : nullptr;
    // Without a function of the object's own, a hook runs its template's,
    // as the instance table's metatable finds it (reloads included).
    OrvLua::Object* fallback =
        owner && owner->object_template && owner->object_template->view ? owner->object_template->view.get() : nullptr;
    OrvLua::Object key, value;
    while (declared.next(key, value)) {
        if (!key.is_string())
            continue;
        const std::string name = key.to_string();
        int code = 0;
        std::shared_ptr<OrvLua::Object> condition;
        // Two forms are accepted: a bare number is the code itself, while a table gives it as "op"
        // with an optional "cond" function. Other values are skipped.
        if (value.is_number()) {
            code = value.to_int(0);
        } else if (value.is_table()) {
            OrvLua::Object op = value.get("op");
            code = op.is_number() ? op.to_int(0) : 0;
            OrvLua::Object cond = value.get("cond");
            if (cond.is_function())
                condition = cond.to_shared();
        } else {
            continue;
        }
        // The range test relies on forward being the lowest code and disable the highest.
        // weak_from_this needs the component to be owned by a shared_ptr already, so configure
        // cannot be called from a constructor; the hooks would get an empty pointer and answer
        // true.
        if (table && table->connector && code >= code_forward && code <= code_disable)
            table->connector->install_hook(table, name.c_str(), new ClientFunction(code, weak_from_this()), 0,
                                           fallback);
        // Recorded even when no hook was installed, so release may ask to remove a name that has
        // none.
        functions.push_back(Function{name, std::move(condition)});
    }
    return true;
}

// Must run while the owner and its table still exist; without them it does nothing. The list
// itself stays until the destructor.
void NetworkComponentClient::release() {
    OrvLua::Object* table = owner ? owner->get_table() : nullptr;
    if (!table || !table->connector)
        return;
    for (const Function& function : functions)
        table->connector->remove_hook(table, function.name.c_str());
}

// Publishes the state to scripts only; run_function reads the member verified, which is not set
// here.
void NetworkComponentClient::on_verified(std::uint32_t) {
    if (owner && owner->table)
        owner->table->set("__verified", true);
}

void NetworkComponentClient::call_hook(OrvLua::Object& hook, const std::string& function_name,
                                       OrvLua::Object& arguments) {
    if (!hook.is_function() || !owner || !owner->table)
        return;
    // The call goes through a handle of its own rather than the member, which could be reset while
    // the script runs.
    OrvLua::Object callback = hook.hold();
    // The script gets the object's table first, as its self, then the function name and the
    // arguments.
    callback.call(owner->table->borrow(), function_name, arguments.borrow());
}

void NetworkComponentClient::on_before_receive(const std::string& function_name, OrvLua::Object& arguments) {
    call_hook(before_receive_hook, function_name, arguments);
}

void NetworkComponentClient::on_after_receive(const std::string& function_name, OrvLua::Object& arguments) {
    call_hook(after_receive_hook, function_name, arguments);
}

// Returns the first match or null. The pointer goes into the vector, so it is valid only until
// functions changes.
const NetworkComponentClient::Function* NetworkComponentClient::find_function(const std::string& name) const {
    for (const Function& function : functions)
        if (function.name == name)
            return &function;
    return nullptr;
}

bool NetworkComponentClient::run_function(int code, const std::string& name) {
    NetworkSubsystemClient* network = client_subsystem();
    if (!network)
        return true;
    // True while a call from the network is being carried out. Forward and replace do not send
    // then, or a received call would be sent out again.
    const bool remote_call = network->current_call().active;
    switch (code) {
        case code_forward: {
            if (network->is_connected() && !remote_call) {
                OrvEngine::NetworkSendRequest request;
                request.component = this;
                request.function_name = name;
                network->send_call(request);
            }
            return true;
        }
        case code_replace: {
            // Offline or inside a remote call nothing is sent and the answer is true; otherwise
            // the call is sent and the answer is false.
            if (!network->is_connected() || remote_call)
                return true;
            OrvEngine::NetworkSendRequest request;
            request.component = this;
            request.function_name = name;
            const Function* function = find_function(name);
            // The condition is only borrowed: the entry in functions keeps owning it while
            // send_call runs.
            if (function && function->condition)
                request.condition = function->condition->borrow();
            network->send_call(request);
            return false;
        }
        case code_disable:
            // Until verification the answer is true. After it, only the function the remote call
            // names gets true: during a remote "open", a script call to a disabled "close" from
            // within it gets false.
            if (!verified)
                return true;
            return remote_call && network->current_call().function_hash == OrvEngine::name_hash(name);
        default:
            return true;
    }
}
