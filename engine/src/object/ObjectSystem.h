// The registry of live objects.
//
// Objects are owned here, by uid (handed out in order from 1, never reused),
// and indexed by their 64-bit global uid ("__guid"), which is kept unique
// among live objects: an object whose saved guid another live object holds
// draws a new one. Destruction is deferred: destroy_instance runs the
// object's destroy at once and queues it; clear_instances, once per step
// after the scenes updated, erases the queued objects and then validates the
// objects added during the step. The registry also carries the game's time
// scale. Main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace OrvEngine {

class Object;

class ObjectSystem {
public:
    ObjectSystem() = default;
    ~ObjectSystem();
    ObjectSystem(const ObjectSystem&) = delete;
    ObjectSystem& operator=(const ObjectSystem&) = delete;

    // Gives the object its uid and (when it has none, or another live object
    // holds it) a new global uid, and queues it for validation.
    void add_instance(std::shared_ptr<Object> object);
    Object* find_instance(std::uint32_t uid) const;
    // The registry's own reference, for callers that run Lua while they hold
    // the object (a callback may end the step's destructions); null when none.
    std::shared_ptr<Object> hold_instance(std::uint32_t uid) const;
    Object* find_by_global_uid(std::uint64_t guid) const;
    // "U12345" or "12345"; null when unreadable or unknown.
    Object* find_by_global_uid_string(const std::string& text) const;
    // The lowest-uid object whose template name hashes like name.
    Object* find_by_name(const std::string& name) const;
    // False when the uid is unknown or the object is not created.
    bool destroy_instance(std::uint32_t uid, bool immediate);
    void clear_instances();

    float get_time_scale() const { return time_scale; }
    void set_time_scale(float scale) { time_scale = scale; }
    std::size_t instance_count() const { return by_uid.size(); }

    std::map<std::uint32_t, std::shared_ptr<Object>> by_uid;
    std::map<std::uint64_t, Object*> by_global_uid;
    std::deque<std::shared_ptr<Object>> pending_destroy;
    std::deque<std::shared_ptr<Object>> pending_validate;
    std::uint32_t next_uid = 0;
    float time_scale = 1.0f;

private:
    std::uint64_t draw_global_uid() const;
};

}  // namespace OrvEngine
