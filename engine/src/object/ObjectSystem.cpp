/*
 * Owns objects through by_uid and merely points at them from by_global_uid, with two queues for
 * work left to the end of the step. An added object enters both maps and the validation queue. A
 * destroyed one leaves the global uid map at once but can still be found by uid until
 * clear_instances erases it, and the validation queue runs only after those erasures.
 */
#include "object/ObjectSystem.h"

#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectMessages.h"
#include "object/ObjectTemplate.h"

#include "os/Random.h"

#include <charconv>

namespace OrvEngine {

namespace {

std::uint64_t parse_global_uid(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == 'U')
        ++begin;
    std::uint64_t value = 0;
    auto [rest, error] = std::from_chars(begin, end, value);
    (void)rest;
    // Text after the digits is ignored, so "U12x" gives 12; "", "U", "-5" and numbers too big for
    // 64 bits give 0, which add_instance never files.
    return error == std::errc() ? value : 0;
}

}  // namespace

ObjectSystem::~ObjectSystem() {
    // Objects that end now may still ask the registry for others: it is empty
    // by then, not half destroyed.
    pending_validate.clear();
    pending_destroy.clear();
    by_global_uid.clear();
    auto doomed = std::move(by_uid);
    // A moved-from map is valid but not surely empty, hence the clear before doomed lets its
    // objects go.
    by_uid.clear();
    doomed.clear();
    pending_destroy.clear();
    pending_validate.clear();
}

std::uint64_t ObjectSystem::draw_global_uid() const {
    const std::uint64_t r1 = static_cast<std::uint64_t>(OrvOs::rand());
    const std::uint64_t r2 = static_cast<std::uint64_t>(OrvOs::rand());
    // With r1 = 2 and r2 = 3 this is 6 * 2^32 + 3; r2 = 0 gives 0 whatever r1 is, and the loop
    // then counts up from 1.
    std::uint64_t g = r2 * (r1 << 32) + r2;
    // 0 means "none" to every reader of "__guid".
    while (g == 0 || by_global_uid.count(g) != 0)
        ++g;
    return g;
}

void ObjectSystem::add_instance(std::shared_ptr<Object> object) {
    if (!object)
        return;
    Messages::remember_object_messages();
    const std::uint32_t uid = ++next_uid;
    auto holder = by_global_uid.find(object->global_uid);
    // An entry that already points at this object is no clash, so the guid stays.
    if (object->global_uid == 0 || (holder != by_global_uid.end() && holder->second != object.get()))
        object->global_uid = draw_global_uid();
    by_global_uid[object->global_uid] = object.get();
    object->uid = uid;
    object->object_system = this;
    by_uid[uid] = object;
    pending_validate.push_back(std::move(object));
}

std::shared_ptr<Object> ObjectSystem::hold_instance(std::uint32_t uid) const {
    auto found = by_uid.find(uid);
    return found == by_uid.end() ? nullptr : found->second;
}

Object* ObjectSystem::find_instance(std::uint32_t uid) const {
    auto it = by_uid.find(uid);
    return it == by_uid.end() ? nullptr : it->second.get();
}

Object* ObjectSystem::find_by_global_uid(std::uint64_t guid) const {
    auto it = by_global_uid.find(guid);
    return it == by_global_uid.end() ? nullptr : it->second;
}

Object* ObjectSystem::find_by_global_uid_string(const std::string& text) const {
    return find_by_global_uid(parse_global_uid(text));
}

Object* ObjectSystem::find_by_name(const std::string& name) const {
    const std::uint32_t h = name_hash(name);
    for (const auto& [uid, object] : by_uid)
        if (object->object_template && object->object_template->hash == h)
            return object.get();
    return nullptr;
}

bool ObjectSystem::destroy_instance(std::uint32_t uid, bool immediate) {
    auto it = by_uid.find(uid);
    if (it == by_uid.end())
        return false;
    // Held here so that the object outlives destroy() even if its map entry goes meanwhile.
    std::shared_ptr<Object> object = it->second;
    auto holder = by_global_uid.find(object->global_uid);
    if (holder != by_global_uid.end() && holder->second == object.get())
        by_global_uid.erase(holder);
    if (!object->created)
        return false;
    pending_destroy.push_back(object);
    if (immediate)
        object->destroy_immediately = true;
    object->destroy();
    return true;
}

void ObjectSystem::clear_instances() {
    while (!pending_destroy.empty()) {
        std::shared_ptr<Object> object = pending_destroy.front();
        auto it = by_uid.find(object->uid);
        // An object queued twice is no longer listed the second time and just leaves the queue.
        if (it != by_uid.end() && it->second == object)
            by_uid.erase(it);
        pending_destroy.pop_front();
    }
    while (!pending_validate.empty()) {
        // The front is read afresh each round, so objects that validate() adds are handled in this
        // same call.
        std::shared_ptr<Object> object = pending_validate.front();
        object->validate();
        pending_validate.pop_front();
    }
}

}  // namespace OrvEngine
