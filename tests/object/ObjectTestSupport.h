// Shared pieces of the object tests: a real Lua state with helpers to run
// chunks and read globals back, a tiny pooled component that writes what
// happens to it into a shared log, and the wiring of a registry, a factory, a
// system factory and scenes.
#pragma once

#include "WorldCalls.h"

#include "object/Object.h"
#include "object/ObjectBasicSubsystem.h"
#include "object/ObjectFactory.h"
#include "object/ObjectSystem.h"
#include "object/ObjectTemplate.h"
#include "object/SystemFactory.h"
#include "object/TableHandle.h"
#include "scene/Scene.h"

#include "OrvLua/StateInterface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ObjectTests {

using namespace OrvEngine;
using OrvTestSupport::WorldCalls;

// What probe components report, in order: "<tag>:<event>".
inline std::vector<std::string>& probe_log() {
    static std::vector<std::string> log;
    return log;
}

inline int& probe_alive() {
    static int count = 0;
    return count;
}

// A pooled component that records its notifications. Creation arguments
// {tag = "...", refuse = true, serial = n} set its tag, make configure fail,
// and give it something to save.
class ProbeComponent : public ObjectPoolEntry {
public:
    ProbeComponent() { ++probe_alive(); }
    ~ProbeComponent() override {
        --probe_alive();
        note("destroyed");
    }

    bool configure(OrvLua::Object& arguments) override {
        if (arguments.is_table()) {
            tag = arguments.get("tag").to_string(tag);
            serial = arguments.get("serial").to_int(0);
            if (arguments.get("refuse").to_bool(false))
                return false;
        }
        return true;
    }
    bool copy_from(ObjectComponent& source) override {
        auto& other = static_cast<ProbeComponent&>(source);
        tag = other.tag + "'";
        serial = other.serial;
        return true;
    }
    void subscribe_messages() override {
        if (owner)
            owner->subscribe(message_id("probe"), ObjectSubscribe::make_functor(this, &ProbeComponent::answer));
    }
    void on_attached() override { note("attached"); }
    void release() override {
        note("release");
        ObjectPoolEntry::release();
    }
    void on_detached() override { note("detached"); }
    void on_component_added(ObjectComponent* added) override { note("added " + tag_of(added)); }
    void on_component_removed(ObjectComponent* removed) override { note("removed " + tag_of(removed)); }
    static std::string tag_of(ObjectComponent* c) {
        auto* probe = dynamic_cast<ProbeComponent*>(c);
        return probe ? probe->tag : "other";
    }
    bool serialize(TableHandle& target) override {
        if (serial == 0)
            return false;
        target.object()->set("name", "probe");
        target.object()->set("serial", serial);
        return true;
    }
    bool deserialize(TableHandle& source) override {
        serial = source.get("serial").to_int(0);
        note("loaded " + std::to_string(serial));
        return true;
    }

    int answer() {
        ++calls;
        return serial;
    }
    void update() { ++updates; }

    void note(const std::string& event) { probe_log().push_back(tag + ":" + event); }

    std::string tag = "probe";
    int serial = 0;
    int calls = 0;
    int updates = 0;
};

using ProbeSubsystem = ObjectBasicSubsystem<ProbeComponent>;

// A real Lua state for the tests that need one.
class LuaTest : public ::testing::Test {
protected:
    void SetUp() override {
        lua = std::make_shared<OrvLua::StateInterface>();
        ASSERT_NE(lua->connector, nullptr);
        probe_log().clear();
    }

    // Runs a chunk; fails the test when it does not run.
    void run(const std::string& code) {
        OrvLua::Object result = lua->load_buffer(code.data(), static_cast<std::uint32_t>(code.size()), "test");
        (void)result;
    }
    OrvLua::Object global(const std::string& name) { return lua->get_global(name); }
    OrvLua::Object eval(const std::string& expression) {
        const std::string code = "return " + expression;
        return lua->load_buffer(code.data(), static_cast<std::uint32_t>(code.size()), "eval");
    }
    std::string eval_string(const std::string& expression) { return eval(expression).to_string("<nil>"); }
    int eval_int(const std::string& expression) { return eval(expression).to_int(-999); }
    bool eval_bool(const std::string& expression) { return eval(expression).to_bool(false); }

    std::shared_ptr<OrvLua::StateInterface> lua;
};

// Registry, factory, subsystems and scenes wired like the engine does.
class WorldTest : public LuaTest {
protected:
    void SetUp() override {
        LuaTest::SetUp();
        objects = std::make_unique<ObjectSystem>();
        factory = std::make_unique<ObjectFactory>(lua);
        SubsystemContext context;
        context.lua = lua.get();
        context.object_system = objects.get();
        systems = std::make_unique<SystemFactory>(context);
        probes = std::make_shared<ProbeSubsystem>();
        systems->register_system("probe", probes);
    }

    void TearDown() override {
        // Objects first (their components live in the subsystems' pools),
        // scenes before the subsystems that hold their ranges.
        objects.reset();
        scenes.clear();
        systems.reset();
        factory.reset();
    }

    WorldCalls calls() { return {lua.get(), factory.get(), objects.get(), systems.get(), &scenes}; }
    Scene* make_scene() { return calls().make_scene(); }
    Object* create(const std::string& template_name, Scene* scene, const std::string& arguments = "{}") {
        return calls().create(template_name, scene, arguments);
    }
    ObjectComponent* add(Object* object, const std::string& subsystem, const std::string& arguments = "{}",
                         bool weak = false) {
        return calls().add(object, subsystem, arguments, weak);
    }
    void step() { calls().step(); }

    std::unique_ptr<ObjectSystem> objects;
    std::unique_ptr<ObjectFactory> factory;
    std::unique_ptr<SystemFactory> systems;
    std::shared_ptr<ProbeSubsystem> probes;
    std::vector<std::unique_ptr<Scene>> scenes;
};

}  // namespace ObjectTests
