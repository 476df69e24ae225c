// Fixed pools of components, split into one range per scene.
//
// Every pooled subsystem owns one ObjectPool of 2400 entries that never move,
// so the plain pointers that objects, functors and sibling components keep
// stay valid for the life of the program. Entries hold no component until
// they are revived: `allocate` constructs a fresh default T in place and sets
// the entry's live counter to 1; the component's `release` (ObjectPoolEntry)
// destroys it in place and sets the counter to 0. Teardown destroys only the
// entries that are still live.
//
// Ranges: the default range [0, 300) belongs to no scene and is never
// released; scene ranges are reserved first-fit in ascending start order and
// keyed by their start, which the scene's SubsystemState keeps as its key. A
// range is handed out from its start: `used` counts the entries given out at
// least once, and a new component takes the lowest free entry of the used
// part before the used part grows.
//
// A range that still holds live components is never erased or reserved over:
// widening such a range reserves a second range and links it behind the
// first (the scene keeps its key), and releasing it only marks it, so that its
// entries stay out of every new reservation until the last of them is gone.
//
// Exhausting a range ends the process with "subsystem pool ran out of memory
// <type> (<capacity>)" and exit code 1; inside PeerCreations (what a peer's
// message makes) the new component is refused instead and allocate answers
// null. Main thread only.
#pragma once

#include "object/ObjectComponent.h"

#include <cassert>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <typeinfo>
#include <vector>

namespace OrvEngine {

// The part of every pooled component that ends it in place.
class ObjectPoolEntry : public ObjectComponent {
public:
    // Greater than 0 while the entry holds this component.
    std::int32_t live() const { return pool_slot ? pool_slot->live : 0; }

    // Destroys the component in place and frees its entry (when it is live).
    void release() override { release_entry(); }

    // Tells, after a call that may have removed this component (a Lua
    // callback), whether it still exists; a component revived in the same
    // entry meanwhile does not count.
    class Watch {
    public:
        explicit Watch(const ObjectPoolEntry& entry)
            : slot_(entry.pool_slot), generation_(entry.pool_slot ? entry.pool_slot->generation : 0) {}
        bool alive() const { return slot_ == nullptr || (slot_->live > 0 && slot_->generation == generation_); }

    private:
        const PoolSlotState* slot_;
        std::uint32_t generation_;
    };
    Watch watch() const { return Watch(*this); }

protected:
    void release_entry() {
        if (pool_slot == nullptr || pool_slot->live <= 0)
            return;
        PoolSlotState* slot = pool_slot;
        this->~ObjectPoolEntry();  // virtual: ends the whole component
        slot->live = 0;
    }
};

struct SceneRange {
    std::int32_t capacity = 0;  // entries reserved
    std::int32_t used = 0;      // entries from the start given out at least once
    std::int32_t next = -1;     // start of the range linked behind this one, -1 none
    bool released = false;      // released while live: erased once its entries are gone
};

namespace pool_detail {
std::string type_name(const std::type_info& type);
// Ends the process, unless the shortfall is refused (PoolRefusal.h).
void range_exhausted(const std::string& type, std::int32_t capacity);
void reservation_failed(const std::string& type);
}  // namespace pool_detail

template <class T>
class ObjectPool {
public:
    static constexpr std::int32_t entry_count = 2400;
    static constexpr std::int32_t default_range_size = 300;

    ObjectPool() : storage_(new Slot[entry_count]), slots_(entry_count) {
        std::int32_t key = -1;
        reserve(default_range_size, key);
        assert(key == 0);
    }

    ~ObjectPool() {
        for (std::int32_t i = 0; i < entry_count; ++i)
            if (slots_[i].live > 0)
                destroy_entry(i);
    }

    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

    // A freshly constructed component from the scene's range; the process ends
    // when the range has no free entry or does not exist, or (refused) null.
    T* allocate(std::int32_t key) {
        auto first = ranges.find(key);
        if (first == ranges.end()) {
            pool_detail::range_exhausted(pool_detail::type_name(typeid(T)), 0);
            return nullptr;
        }
        for (std::int32_t link = key; link >= 0; link = ranges.at(link).next) {
            const SceneRange& r = ranges.at(link);
            for (std::int32_t i = link; i < link + r.used; ++i)
                if (slots_[i].live < 1)
                    return revive(i);
        }
        for (std::int32_t link = key; link >= 0; link = ranges.at(link).next) {
            SceneRange& r = ranges.at(link);
            if (r.used < r.capacity) {
                const std::int32_t index = link + r.used;
                ++r.used;
                return revive(index);
            }
        }
        pool_detail::range_exhausted(pool_detail::type_name(typeid(T)), range_capacity(key));
        return nullptr;
    }

    // First fit in ascending start order. Failure shows "scene content memory
    // out of bounds" with the type name and returns false.
    bool reserve(std::int32_t count, std::int32_t& out_key) {
        prune_released();
        if (count >= 1) {
            std::int32_t candidate = 0;
            for (const auto& [start, range] : ranges) {
                if (count <= start - candidate)
                    break;
                candidate = start + range.capacity;
            }
            if (candidate + count <= entry_count) {
                ranges.emplace(candidate, SceneRange{count, 0, -1, false});
                out_key = candidate;
                return true;
            }
        }
        pool_detail::reservation_failed(pool_detail::type_name(typeid(T)));
        return false;
    }

    // Widens the scene's ranges by a further range linked behind them.
    bool extend(std::int32_t key, std::int32_t count) {
        if (ranges.find(key) == ranges.end())
            return false;
        std::int32_t added = -1;
        if (!reserve(count, added))
            return false;
        std::int32_t link = key;
        while (ranges.at(link).next >= 0)
            link = ranges.at(link).next;
        ranges.at(link).next = added;
        return true;
    }

    // Gives the scene's ranges back. The default range is never released;
    // ranges that still hold live components wait until those are gone.
    void release_range(std::int32_t key) {
        if (key == 0 || ranges.find(key) == ranges.end())
            return;
        if (has_live(key)) {
            for (std::int32_t link = key; link >= 0; link = ranges.at(link).next)
                ranges.at(link).released = true;
            return;
        }
        erase_chain(key);
    }

    // Ends a component of this pool in place without running its own
    // release (a component whose creation was refused).
    void give_back(T* component) {
        if (component == nullptr || component->pool_slot == nullptr)
            return;
        const std::int32_t index = static_cast<std::int32_t>(component->pool_slot - slots_.data());
        if (index >= 0 && index < entry_count && slots_[index].live > 0)
            destroy_entry(index);
    }

    bool has_range(std::int32_t key) const { return ranges.find(key) != ranges.end(); }

    bool has_live(std::int32_t key) const {
        bool any = false;
        for_each_index(key, [&](std::int32_t i) { any = any || slots_[i].live > 0; });
        return any;
    }

    // Capacity of the scene's ranges together; 0 when the key names none.
    std::int32_t range_capacity(std::int32_t key) const {
        std::int32_t total = 0;
        if (ranges.find(key) == ranges.end())
            return 0;
        for (std::int32_t link = key; link >= 0; link = ranges.at(link).next)
            total += ranges.at(link).capacity;
        return total;
    }

    // Used part of the scene's first range as [begin, end) indices; {0, 0}
    // when the key names no range.
    struct IndexRange {
        std::int32_t begin = 0;
        std::int32_t end = 0;
    };
    IndexRange scene_range(std::int32_t key) const {
        auto it = ranges.find(key);
        if (it == ranges.end())
            return {};
        return {key, key + it->second.used};
    }

    // f(T&) on every live component of the scene's ranges, in index order. The
    // extent is taken when the walk starts; entries that die during the walk
    // are skipped.
    template <class F>
    void for_each_live(std::int32_t key, F&& f) {
        std::vector<IndexRange> parts;
        if (ranges.find(key) == ranges.end())
            return;
        for (std::int32_t link = key; link >= 0; link = ranges.at(link).next)
            parts.push_back({link, link + ranges.at(link).used});
        for (const IndexRange& part : parts)
            for (std::int32_t i = part.begin; i < part.end; ++i)
                if (slots_[i].live > 0)
                    f(*entry(i));
    }

    // f(T&) on every live component of the pool, in index order.
    template <class F>
    void for_each_live_all(F&& f) {
        for (std::int32_t i = 0; i < entry_count; ++i)
            if (slots_[i].live > 0)
                f(*entry(i));
    }

    std::int32_t count_live(std::int32_t key) const {
        std::int32_t n = 0;
        for_each_index(key, [&](std::int32_t i) { n += slots_[i].live > 0 ? 1 : 0; });
        return n;
    }

    // The live component at index, or null (out of range or free).
    T* at(std::uint32_t index) {
        if (index >= static_cast<std::uint32_t>(entry_count) || slots_[index].live <= 0)
            return nullptr;
        return entry(static_cast<std::int32_t>(index));
    }

    std::map<std::int32_t, SceneRange> ranges;
    std::int32_t last_index = 0;

private:
    struct Slot {
        alignas(T) unsigned char bytes[sizeof(T)];
    };

    T* entry(std::int32_t i) { return std::launder(reinterpret_cast<T*>(storage_[i].bytes)); }

    T* revive(std::int32_t i) {
        T* component = ::new (static_cast<void*>(storage_[i].bytes)) T();
        component->pool_slot = &slots_[i];
        slots_[i].live = 1;
        ++slots_[i].generation;
        last_index = i;
        return component;
    }

    void destroy_entry(std::int32_t i) {
        entry(i)->~T();
        slots_[i].live = 0;
    }

    template <class F>
    void for_each_index(std::int32_t key, F&& f) const {
        if (ranges.find(key) == ranges.end())
            return;
        for (std::int32_t link = key; link >= 0; link = ranges.at(link).next) {
            const SceneRange& r = ranges.at(link);
            for (std::int32_t i = link; i < link + r.used; ++i)
                f(i);
        }
    }

    void erase_chain(std::int32_t key) {
        while (key >= 0) {
            auto it = ranges.find(key);
            if (it == ranges.end())
                return;
            const std::int32_t next = it->second.next;
            ranges.erase(it);
            key = next;
        }
    }

    // Released ranges whose components are all gone leave the map, so their
    // entries can be reserved again.
    void prune_released() {
        std::vector<std::int32_t> heads;
        for (const auto& [start, range] : ranges)
            if (range.released && !is_linked(start))
                heads.push_back(start);
        for (std::int32_t head : heads)
            if (!has_live(head))
                erase_chain(head);
    }

    bool is_linked(std::int32_t start) const {
        for (const auto& [other, range] : ranges)
            if (range.next == start)
                return true;
        return false;
    }

    std::unique_ptr<Slot[]> storage_;
    std::vector<PoolSlotState> slots_;
};

}  // namespace OrvEngine
