// The client's "network" component: which of the object's script functions
// are networked and how, its shared id, and the receive hooks.
//
// Creation table: on_relay, on_before_receive, on_after_receive (functions),
// sync = {shared = text (its name_hash) or integer}, client = {name = code,
// or name = {op = code, cond = function}}. Each function of code 1, 2 or 3
// is hooked on the object's table (the hook installer's option 0: when the
// bound function answers true the script's own function runs after it, from
// the object's table or else its template's); other codes are listed only.
//   1: sends the call while connected and no remote call runs; answers true.
//   2: while connected and no remote call runs, sends it (after its cond)
//      and answers false (the remote effect replaces the local one); else true.
//   3: sends nothing; true while unverified, else only inside the server's
//      remote call of that very function.
#pragma once

#include "network/NetworkObjectComponent.h"

#include "OrvLua/Object.h"

#include <memory>
#include <string>
#include <vector>

class NetworkSubsystemClient;

class NetworkComponentClient : public OrvEngine::NetworkObjectComponent {
public:
    struct Function {
        std::string name;
        std::shared_ptr<OrvLua::Object> condition;  // empty: none
    };

    ~NetworkComponentClient() override;

    bool configure(OrvLua::Object& arguments) override;
    void subscribe_messages() override { subscribe_network_id(); }
    // Every declared name reads nil on the object's table afterwards.
    void release() override;
    void on_verified(std::uint32_t uid) override;
    void on_before_receive(const std::string& function_name, OrvLua::Object& arguments) override;
    void on_after_receive(const std::string& function_name, OrvLua::Object& arguments) override;

    // What the bound function of a code answers (and sends) for a call of name.
    bool run_function(int code, const std::string& name);
    const Function* find_function(const std::string& name) const;
    NetworkSubsystemClient* client_subsystem() const;

    std::vector<Function> functions;
    OrvLua::Object on_relay;
    OrvLua::Object before_receive_hook;
    OrvLua::Object after_receive_hook;

private:
    void call_hook(OrvLua::Object& hook, const std::string& function_name, OrvLua::Object& arguments);
};
