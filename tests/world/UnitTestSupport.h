// The unit suites' kit: the world kit with "order" and "mount" registered,
// and a fake unit component ("unit") that stands in for physics and the
// armature. Its creation table gives:
//   arrive = n       "move_to_position" answers true at every n-th call (0: never)
//   launch = bool    "add_impulse_by_trajectory" answers it
//   frames = n       "get_steps_until_frame" answers n (absent: not answered)
//   joints = n       answers "get_joint_transform" (matrix of joint j: a
//                    translation by (j, 10 j, 0)), "get_joint_index" (the
//                    number after "joint" in the name, 0 otherwise) and
//                    "get_socket_name" ("socket<j>")
// and it records every message it answers, with the text of its frame.
#pragma once

#include "WorldTestSupport.h"

#include "world/MountObjectComponent.h"
#include "world/OrderObjectComponent.h"

#include <string>
#include <vector>

namespace WorldTest {

class FakeUnit : public ObjectPoolEntry {
public:
    bool configure(OrvLua::Object& args) override {
        arrive = args.get("arrive").to_int(0);
        launch = args.get("launch").to_bool(false);
        answers_frames = !args.get("frames").is_nil();
        frames = args.get("frames").to_int(0);
        joint_count = args.get("joints").to_int(0);
        for (int j = 0; j < joint_count && j < 8; ++j)
            joints[j] = OrvMath::translation(static_cast<float>(j), 10.0f * j, 0.0f);
        for (int j = 0; j < 8; ++j)
            sockets[j] = "socket" + std::to_string(j);
        using ObjectSubscribe::make_functor;
        const auto on = [this](const char* message, auto member) {
            owner->subscribe(message_id(message), make_functor(this, member));
        };
        on("move_to_position", &FakeUnit::move_to_position);
        on("add_impulse_by_trajectory", &FakeUnit::add_impulse_by_trajectory);
        on("play_animation_by_id", &FakeUnit::play_animation_by_id);
        if (answers_frames)
            on("get_steps_until_frame", &FakeUnit::get_steps_until_frame);
        if (joint_count > 0) {
            on("get_joint_transform", &FakeUnit::get_joint_transform);
            on("get_joint_index", &FakeUnit::get_joint_index);
            on("get_socket_name", &FakeUnit::get_socket_name);
        }
        return true;
    }

    bool move_to_position(const Vector3& target, const Vector3& start) {
        ++moves;
        log.push_back("move_to_position " + text(target) + " from " + text(start));
        return arrive > 0 && moves % arrive == 0;
    }
    bool add_impulse_by_trajectory(float angle, const Vector3& target) {
        log.push_back("add_impulse_by_trajectory " + std::to_string(static_cast<int>(angle)) + " " + text(target));
        return launch;
    }
    void play_animation_by_id(std::uint32_t id) { log.push_back("play_animation_by_id " + std::to_string(id)); }
    int get_steps_until_frame(int frame) {
        log.push_back("get_steps_until_frame " + std::to_string(frame));
        return frames;
    }
    Matrix& get_joint_transform(std::uint32_t joint) { return joints[joint < 8 ? joint : 0]; }
    std::uint32_t get_joint_index(const char* name) {
        const std::string n = name;
        return n.rfind("joint", 0) == 0 ? static_cast<std::uint32_t>(std::atoi(n.c_str() + 5)) : 0u;
    }
    const char* get_socket_name(std::uint32_t joint) { return sockets[joint < 8 ? joint : 0].c_str(); }

    static std::string text(const Vector3& v) {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "%g,%g,%g", v.x, v.y, v.z);
        return buffer;
    }

    int arrive = 0;
    bool launch = false;
    bool answers_frames = false;
    int frames = 0;
    int joint_count = 0;
    int moves = 0;
    Matrix joints[8];
    std::string sockets[8];
    std::vector<std::string> log;
};

class FakeUnitSubsystem : public ObjectBasicSubsystem<FakeUnit> {
public:
    FakeUnitSubsystem() { subscribes_on_create = false; }
};

struct UnitKit {
    std::shared_ptr<OrderObjectSubsystem> orders = std::make_shared<OrderObjectSubsystem>();
    std::shared_ptr<MountObjectSubsystem> mounts = std::make_shared<MountObjectSubsystem>();
    std::shared_ptr<FakeUnitSubsystem> units = std::make_shared<FakeUnitSubsystem>();
    WorldKit kit{[this](SystemFactory& f) {
        f.register_system("unit", units);
        f.register_system("order", orders);
        f.register_system("mount", mounts);
    }};

    UnitKit() { kit.run("function instance(id) return instance_find(id) end"); }

    OrderObjectComponent* order(std::uint32_t id) { return kit.component<OrderObjectComponent>(id, *orders); }
    MountObjectComponent* mount(std::uint32_t id) { return kit.component<MountObjectComponent>(id, *mounts); }
    FakeUnit* unit(std::uint32_t id) { return kit.component<FakeUnit>(id, *units); }

    // Instance.queue_order(<the object>, <arguments as Lua>), its answer.
    bool queue(std::uint32_t id, const std::string& arguments) {
        return kit.run("return Instance.queue_order(instance(" + std::to_string(id) + "), " + arguments + ")")
            .to_bool(false);
    }
    // The object's status and done callbacks record into the kit's log.
    void watch(std::uint32_t id) {
        kit.set_own(id, "resolve_order_status", "record('status')");
        kit.set_own(id, "orders_done", "record('done')");
    }
    std::vector<int> kinds(std::uint32_t id) {
        std::vector<int> list;
        if (OrderObjectComponent* o = order(id))
            for (const OrderRecord& r : o->queue)
                list.push_back(r.kind);
        return list;
    }
};

}  // namespace WorldTest
