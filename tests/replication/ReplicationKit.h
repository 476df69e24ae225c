// A world for the replication suites: the world kit (real Lua, a pushed
// scene, objects from inline templates) with a "network" subsystem derived
// from the shared base that records what it routes, and a test component.
//
// The test component reads its creation table:
//   shared = 7                          its shared id
//   routes = {{'fire', 2}, ...}          route records in order
//   send = {fire = true, maybe = cond}   functions bound on the object's table
//                                        that send the call (cond: the send
//                                        condition, a Lua function)
//   refuse = true                        configure fails
// and notes its five hooks as "verified 40", "before_route fire", ... in the
// subsystem's log.
#pragma once

#include "ReportCapture.h"
#include "WorldKit.h"

#include "network/NetworkObjectComponent.h"
#include "network/NetworkObjectSubsystem.h"
#include "object/Hash.h"

#include "OrvLua/Bind.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ReplicationTest {

class TestNetworkSubsystem;

class TestNetworkComponent : public OrvEngine::NetworkObjectComponent {
public:
    explicit TestNetworkComponent(std::vector<std::string>* log_) : log(log_) {}

    bool configure(OrvLua::Object& arguments) override;
    void subscribe_messages() override { subscribe_network_id(); }
    void on_verified(std::uint32_t id) override { note("verified " + std::to_string(id)); }
    void on_before_route(const std::string& name, OrvLua::Object&) override { note("before_route " + name); }
    void on_after_route(const std::string& name, OrvLua::Object&) override { note("after_route " + name); }
    void on_before_receive(const std::string& name, OrvLua::Object&) override { note("before_receive " + name); }
    void on_after_receive(const std::string& name, OrvLua::Object&) override { note("after_receive " + name); }

    void note(const std::string& line) {
        if (log)
            log->push_back(line);
    }

    std::vector<std::string>* log;
    std::map<std::string, OrvLua::Object> conditions;
};

// The function a script calls on the object: hands the call to send_call.
class SendClosure final : public OrvLua::BindInterface {
public:
    explicit SendClosure(std::weak_ptr<OrvEngine::NetworkObjectComponent> component_)
        : component(std::move(component_)) {}
    int call(OrvLua::StateConnector* state) override {
        auto held = std::static_pointer_cast<TestNetworkComponent>(component.lock());
        OrvEngine::NetworkObjectSubsystem* network = held ? held->network_subsystem() : nullptr;
        if (!network)
            return 0;
        OrvEngine::NetworkSendRequest request;
        request.component = held.get();
        request.function_name = state->current_function_name();
        auto condition = held->conditions.find(request.function_name);
        if (condition != held->conditions.end())
            request.condition = condition->second.borrow();
        network->send_call(request);
        return 0;
    }

private:
    std::weak_ptr<OrvEngine::NetworkObjectComponent> component;
};

inline bool TestNetworkComponent::configure(OrvLua::Object& arguments) {
    if (!arguments.is_table())
        return true;
    if (arguments.get("refuse").to_bool(false))
        return false;
    OrvLua::Object shared = arguments.get("shared");
    shared_id = shared.is_number() ? shared.to_uint(0) : 0;
    OrvLua::Object list = arguments.get("routes");
    for (int i = 1; list.is_table() && i <= list.length(); ++i) {
        OrvLua::Object entry = list.get_at(i);
        routes.push_back({OrvEngine::name_hash(entry.get_at(1).to_string()), entry.get_at(2).to_uint(0)});
    }
    OrvLua::Object send = arguments.get("send");
    if (send.is_table() && owner && owner->table) {
        OrvLua::Object key, value;
        while (send.next(key, value)) {
            const std::string name = key.to_string();
            if (value.is_function())
                conditions[name] = value.hold();
            owner->table->connector->register_function(owner->table.get(), name.c_str(),
                                                       new SendClosure(weak_from_this()));
        }
    }
    return true;
}

// Records what it routes (the function name and the message's bytes) and the
// peer synchronisations it is handed.
class TestNetworkSubsystem : public OrvEngine::NetworkObjectSubsystem {
public:
    TestNetworkSubsystem() : NetworkObjectSubsystem(nullptr) {}

    struct Routed {
        std::string function;
        std::vector<char> bytes;
    };

    std::shared_ptr<OrvEngine::NetworkObjectComponent> create_network_component() override {
        return std::make_shared<TestNetworkComponent>(&log);
    }
    void route(OrvLua::Object& message, OrvEngine::NetworkSendRequest& request) override {
        Routed r{request.function_name, {}};
        char* data = nullptr;
        std::uint32_t length = 0;
        if (lua_connector()->serialize(&message, data, length))
            r.bytes.assign(data, data + length);
        routed.push_back(std::move(r));
    }
    void on_peer_sync(std::uint32_t sender, OrvLua::Object& table) override {
        log.push_back("peer_sync " + std::to_string(sender));
        NetworkObjectSubsystem::on_peer_sync(sender, table);
    }

    // Notes what it is asked; refuses while `refuse` is set.
    bool filter_message(bool& out, OrvEngine::NetworkMessageInfo& info) override {
        log.push_back("filter " + info.function_name + " from " + std::to_string(info.sender) + " on " +
                      std::to_string(info.component ? info.component->uid : 0) + " first " +
                      info.arguments.get_at(1).to_string("-"));
        out = !refuse;
        return !refuse;
    }

    void use_sandbox(OrvEngine::Sandbox* s) { sandbox = s; }
    void require_routes(bool on) { routes_required = on; }
    void receive_bytes(std::uint32_t sender, const std::vector<char>& bytes) {
        receive(sender, OrvNet::Bytes{reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                      static_cast<std::uint32_t>(bytes.size())});
    }

    std::vector<std::string> log;
    std::vector<Routed> routed;
    bool refuse = false;
};

// The kit with the subsystem registered as "network" after the kit's own.
class ReplicationWorld {
public:
    ReplicationWorld() {
        network = std::make_shared<TestNetworkSubsystem>();
        kit = std::make_unique<OrvTestSupport::WorldKit>(
            [this](OrvEngine::SystemFactory& factory) { factory.register_system("network", network); });
        network->use_sandbox(kit->sandbox.get());
    }
    ~ReplicationWorld() {
        // The subsystem goes with the kit's factory, before the Lua state.
        network.reset();
        kit.reset();
    }

    // A new object with one network component made from `creation` (a Lua
    // table constructor); its instance uid.
    std::uint32_t spawn(const std::string& creation = "{}", const std::string& template_name = "KitThing") {
        return kit->spawn("{{'network', " + creation + "}}", template_name);
    }
    // The instance's table as the Lua global `name`.
    void expose(const char* name, std::uint32_t instance) {
        OrvEngine::Object* object = kit->object(instance);
        ASSERT_TRUE(object && object->table) << name;
        kit->lua->get_globals().set(name, *object->table);
    }
    TestNetworkComponent* component(std::uint32_t instance) const {
        return kit->component<TestNetworkComponent>(instance, *network);
    }
    // The bytes the Lua state makes of an expression, first word set.
    std::vector<char> bytes_of(const std::string& expression, std::uint32_t first_word = 0) {
        OrvLua::Object value = kit->eval(expression);
        char* data = nullptr;
        std::uint32_t length = 0;
        EXPECT_TRUE(kit->lua->connector->serialize(&value, data, length)) << expression;
        std::vector<char> bytes(data, data + length);
        if (bytes.size() >= 4)
            std::memcpy(bytes.data(), &first_word, 4);
        return bytes;
    }

    OrvTestSupport::ReportCapture report;
    std::unique_ptr<OrvTestSupport::WorldKit> kit;
    std::shared_ptr<TestNetworkSubsystem> network;
};

}  // namespace ReplicationTest
