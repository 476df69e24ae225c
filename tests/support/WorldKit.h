// The world test kit every world-component suite shares: a headless engine
// world (EngineWorld.h) with the real "transform" and "physics" subsystems, a
// recording "sibling" test component and whatever a suite adds, one pushed
// scene ("KitLevel") whose ground is flat at height 0 until a test gives it a
// heightmap, and the real world step (the step table's rows from the script
// hook on).
//
// Objects are made from inline Lua templates with a list of components:
//
//     kit.define_template("Crate", "{ on_transform = record('on_transform') }");
//     auto id = kit.spawn("{{'transform', {position = {0, 10, 0}}}, {'physics', {gravity = -0.1}}}", "Crate");
//
// A component entry is {name, creation table} or {name, creation table,
// "weak"}. Lua sees record(name), which makes a callback that appends
// "name,arg1,arg2,..." (numbers as %.4g, self left out) to the call log, so
// template, object and scene callbacks land in one list in call order;
// step(n) runs n steps; __kit_spawn(template, components) spawns and answers
// the uid; the case helpers of prelude.lua are loaded.
//
// The sibling component answers the messages named in its creation table's
// "answer" ({get_position = {1, 2, 3}, get_joint_index = 4, ready = true}; a
// table of 16 numbers answers a matrix) and records every message named
// there or in "record" with its frame. Its update counts the steps in which
// the sibling subsystem ran.
//
// A kit made with files has a file system over a temporary folder holding
// them, so resource requests of components find their files (a suite
// registers its test loaders in `resources`). Parts add the deviceless
// renderer with the media renderer, and the render pipeline.
//
// The test sets the time scale and the seed of the engine-wide generator, and
// (for components that read input) the scene's pointer ray, pointer ground
// point, input flag and key states.
#pragma once

#include "EngineWorld.h"
#include "FrameText.h"
#include "TempFolder.h"

#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectBasicSubsystem.h"
#include "object/ObjectSystem.h"
#include "object/SystemFactory.h"
#include "os/Random.h"
#include "scene/Scene.h"
#include "scene/SceneSystem.h"
#include "terrain/Grid2D.h"
#include "world/PhysicsObjectComponent.h"
#include "world/TransformObjectComponent.h"

#include "OrvLua/StateInterface.h"
#include "OrvMath/Geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

namespace OrvTestSupport {

class SiblingComponent : public OrvEngine::ObjectPoolEntry {
public:
    struct Received {
        std::string name;
        std::string frame;  // FrameText.h
        Vector3 vector;     // the first argument when it is a vector
    };

    bool configure(OrvLua::Object& args) override {
        using OrvEngine::ObjectSubscribe::Argument;
        if (!args.is_table())
            return true;
        OrvLua::Object answer = args.get("answer");
        if (answer.is_table()) {
            OrvLua::Object key, value;
            while (answer.next(key, value)) {
                Entry entry{key.to_string(), true, {}};
                if (value.is_table() && value.length() == 16) {
                    Matrix& m = matrices.emplace_back();
                    for (int i = 0; i < 16; ++i)
                        m.data()[i] = value.get_at(i + 1).to_float(0.0f);
                    entry.answer = Argument::from_pointer(&m);
                } else if (value.is_table()) {
                    vectors.emplace_back(value.get_at(1).to_float(0.0f), value.get_at(2).to_float(0.0f),
                                         value.get_at(3).to_float(0.0f));
                    entry.answer = Argument::from_vector3(&vectors.back());
                } else if (value.is_number()) {
                    entry.answer = Argument::from_float(value.to_float(0.0f));
                } else {
                    entry.answer = Argument::from_bool(value.to_bool(false));
                }
                entries.push_back(std::move(entry));
            }
        }
        OrvLua::Object names = args.get("record");
        for (int i = 1; names.is_table() && i <= names.length(); ++i)
            entries.push_back({names.get_at(i).to_string(), false, {}});
        return true;
    }

    void subscribe_messages() override {
        for (const Entry& entry : entries)
            owner->subscribe(OrvEngine::message_id(entry.name), std::make_shared<Functor>(this, entry));
    }

    void update() { ++updates; }

    int count(const std::string& name) const {
        int n = 0;
        for (const Received& r : received)
            n += r.name == name ? 1 : 0;
        return n;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        for (const Received& r : received)
            list.push_back(r.name);
        return list;
    }

    std::vector<Received> received;
    int updates = 0;

private:
    struct Entry {
        std::string name;
        bool answers;
        OrvEngine::ObjectSubscribe::Argument answer;
    };

    class Functor : public OrvEngine::ObjectSubscribe::FunctorInterface {
    public:
        Functor(SiblingComponent* target, Entry entry) : FunctorInterface(target), entry_(std::move(entry)) {}
        void call(OrvEngine::ObjectSubscribe::Arguments& frame) override {
            using namespace OrvEngine::ObjectSubscribe;
            auto* sibling = static_cast<SiblingComponent*>(component);
            Received r{entry_.name, frame_text(frame), {}};
            if (frame.count > 0 && frame.args[0].tag == tag_vector3)
                r.vector = read_vector3(frame.args[0]);
            sibling->received.push_back(std::move(r));
            if (entry_.answers)
                frame.result = entry_.answer;
        }

    private:
        Entry entry_;
    };

    std::vector<Entry> entries;
    std::deque<Vector3> vectors;
    std::deque<Matrix> matrices;
};

using KitLua = RecordingLua<OrvLua::StateInterface>;

class WorldKit : public EngineWorld<KitLua> {
public:
    using SiblingSubsystem = OrvEngine::ObjectBasicSubsystem<SiblingComponent>;

    // extra_systems registers a suite's own subsystems after "transform",
    // "physics" and "sibling". With files, the world has a file system over a
    // temporary folder holding them (path -> bytes), for resource requests.
    explicit WorldKit(const std::function<void(OrvEngine::SystemFactory&)>& extra_systems = {},
                      const std::map<std::string, std::string>& files = {}, const WorldParts& parts = {}) {
        using namespace OrvEngine;
        transforms = std::make_shared<TransformObjectSubsystem>();
        physics_systems = std::make_shared<PhysicsObjectSubsystem>();
        siblings = std::make_shared<SiblingSubsystem>();
        std::shared_ptr<OrvFS::FileSystemInterface> file_system;
        if (!files.empty()) {
            temporary = TempFolder("orv-world-");
            folder = temporary.string();
            for (const auto& [path, bytes] : files) {
                const std::filesystem::path target = std::filesystem::path(folder) / path;
                std::filesystem::create_directories(target.parent_path());
                std::ofstream(target, std::ios::binary) << bytes;
            }
            file_system = std::make_shared<OrvFS::FileSystemInterface>();
            file_system->connector->initialize();
            file_system->connector->mount(folder.c_str(), "", false);
        }
        build(std::make_shared<KitLua>(), file_system, parts, [&](SystemFactory& factory) {
            factory.register_system("transform", transforms);
            factory.register_system("physics", physics_systems);
            factory.register_system("sibling", siblings);
            if (extra_systems)
                extra_systems(factory);
        });
        load_prelude();
        lua->get_globals().bind("step", &WorldKit::lua_step, this);
        run(kit_lua);
        scene = scenes->find_scene_by_name("KitLevel");
        EXPECT_NE(scene, nullptr) << "the kit's scene";
        OrvOs::srand(1);
    }

    ~WorldKit() {
        shut_down();
        temporary.remove();
    }

    void step(int count = 1) {
        for (int i = 0; i < count; ++i)
            OrvEngine::run_world_step(engine->get_systems());
    }

    // A global template table; `body` is a Lua table constructor.
    void define_template(const std::string& name, const std::string& body = "{}") { run(name + " = " + body); }

    // A new instance of the template (made when it is not defined yet) in the
    // kit's scene, with the listed components in order; its uid.
    std::uint32_t spawn(const std::string& components, const std::string& template_name = "KitThing") {
        OrvLua::Object uid = run("return __kit_spawn(" + quoted(template_name) + ", " + components + ")", "spawn");
        EXPECT_TRUE(uid.is_number()) << "spawn " << template_name;
        return uid.to_uint(0);
    }

    OrvEngine::Object* object(std::uint32_t uid) const { return objects->find_instance(uid); }

    template <class T>
    T* component(std::uint32_t uid, const OrvEngine::ObjectSubsystem& subsystem) const {
        OrvEngine::Object* o = object(uid);
        return o ? static_cast<T*>(o->find_component(subsystem.id)) : nullptr;
    }
    OrvEngine::TransformObjectComponent* transform(std::uint32_t uid) const {
        return component<OrvEngine::TransformObjectComponent>(uid, *transforms);
    }
    OrvEngine::PhysicsObjectComponent* physics(std::uint32_t uid) const {
        return component<OrvEngine::PhysicsObjectComponent>(uid, *physics_systems);
    }
    SiblingComponent* sibling(std::uint32_t uid) const { return component<SiblingComponent>(uid, *siblings); }

    // A field of the object's own table (nil when there is no such object).
    OrvLua::Object field(std::uint32_t uid, const char* name) const {
        OrvEngine::Object* o = object(uid);
        return o && o->table ? o->table->get(name) : OrvLua::Object();
    }
    float number(std::uint32_t uid, const char* name, float fallback = -12345.0f) const {
        return field(uid, name).to_float(fallback);
    }

    // Sets a field of the object's own table to a Lua expression's value
    // (object callbacks: set_own(id, "on_slided", "record('on_slided')")).
    void set_own(std::uint32_t uid, const char* name, const std::string& expression) {
        OrvEngine::Object* o = object(uid);
        ASSERT_TRUE(o && o->table) << name;
        o->table->set(name, eval(expression));
    }

    // The callback log (see record) and its reset.
    std::vector<std::string> calls() {
        std::vector<std::string> list;
        OrvLua::Object log = lua->get_global("__kit_calls");
        for (int i = 1; i <= log.length(); ++i)
            list.push_back(log.get_at(i).to_string());
        return list;
    }
    void clear_calls() { run("__kit_calls = {}"); }

    void set_time_scale(float scale) { objects->set_time_scale(scale); }
    void seed(std::uint32_t value) { OrvOs::srand(value); }

    // Ground from samples 32 units apart, centred on the origin (the mesh lies
    // 2.0 above the samples).
    void use_heightmap(const OrvEngine::Grid2D<float>& samples) { scene->heightmap.build(samples, 0.0f, 0.0f); }

    // Input seen by the scene's components.
    void set_pointer(const OrvMath::Ray& ray, const Vector3& ground_point) {
        scene->pointer_ray = ray;
        scene->pointer_point = ground_point;
    }
    void set_input_flag(bool on) { scene->set_enabled(on); }
    // Queued like a window event; the scene drains it in its next step.
    void press_key(int code, int state) { scene->queue_input(code, state); }

    std::shared_ptr<OrvEngine::TransformObjectSubsystem> transforms;
    std::shared_ptr<OrvEngine::PhysicsObjectSubsystem> physics_systems;
    std::shared_ptr<SiblingSubsystem> siblings;
    OrvEngine::Scene* scene = nullptr;
    TempFolder temporary;
    std::string folder;  // the files' temporary folder; empty without files

private:
    // step(n) for scripts: n world steps (at least one).
    void lua_step(int count) { step(count > 0 ? count : 1); }

    static std::string quoted(const std::string& text) { return "[==[" + text + "]==]"; }

    static constexpr const char* kit_lua = R"lua(
__kit_calls = {}
local function show(v)
    if type(v) == "number" then
        local s = string.format("%.4g", v)
        if s == "-0" then s = "0" end
        return s
    end
    return tostring(v)
end
function record(name)
    return function(self, ...)
        local parts = {name}
        for i = 1, select("#", ...) do parts[#parts + 1] = show(select(i, ...)) end
        __kit_calls[#__kit_calls + 1] = table.concat(parts, ",")
    end
end
KitThing = {}
KitLevel = {}
local level = scene_create("KitLevel", {})
scene_push(level)
__kit_scene = level
function __kit_spawn(template, components)
    _G[template] = _G[template] or {}
    local instance = Scene.instance_create(__kit_scene, template, {})
    for _, c in ipairs(components or {}) do
        if c[3] == "weak" then
            Instance.add_weak_component(instance, c[1], c[2] or {})
        else
            Instance.add_component(instance, c[1], c[2] or {})
        end
    end
    return instance.id
end
)lua";
};

}  // namespace OrvTestSupport
