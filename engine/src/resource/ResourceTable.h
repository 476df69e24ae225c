// Registered resources by key, for the resource factory.
//
// Open addressing with linear probing over a power-of-two array of slots, each
// one cache line holding part of the key's hash, the key's bytes (up to 32
// of them; longer keys keep theirs apart) and the resource. A look-up walks
// adjacent slots comparing hashes and compares keys only where the hashes
// are equal, so a hit costs one key comparison, and with the bytes in the
// slot the whole hit reads one cache line: no node to chase, no key stored
// elsewhere, no division. Erasing shifts the rest of its run back, so no
// tombstones build up. At most three quarters of the slots are used.
//
// Nothing here releases a resource that is still registered: entries that
// leave the table are handed to the caller, who decides when the last
// reference goes (releasing one may free others). Not synchronised: the
// factory holds its lock around every call.
#pragma once

#include "resource/Resource.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace OrvEngine {

class ResourceTable {
public:
    ResourceTable() = default;
    ResourceTable(const ResourceTable&) = delete;
    ResourceTable& operator=(const ResourceTable&) = delete;

    // Null when nothing stands under key.
    Resource* find(std::string_view key) const {
        const Slot* slot = slot_of(key, hash_of(key));
        return slot != nullptr ? slot->resource.get() : nullptr;
    }
    // Empty when nothing stands under key.
    std::shared_ptr<Resource> find_shared(std::string_view key) const {
        const Slot* slot = slot_of(key, hash_of(key));
        return slot != nullptr ? slot->resource : nullptr;
    }

    // Puts resource under key; answers the one that stood there (empty when none).
    std::shared_ptr<Resource> assign(std::string_view key, std::shared_ptr<Resource> resource) {
        const Tag tag = hash_of(key);
        if (Slot* slot = slot_of(key, tag))
            return std::exchange(slot->resource, std::move(resource));
        add(key, tag, std::move(resource));
        return nullptr;
    }
    // Puts resource under key unless something stands there already (false then).
    bool insert(std::string_view key, std::shared_ptr<Resource> resource) {
        const Tag tag = hash_of(key);
        if (slot_of(key, tag) != nullptr)
            return false;
        add(key, tag, std::move(resource));
        return true;
    }

    // Takes out every entry of resource, appending the reference of each (one
    // per key) to out.
    void take_all(const Resource* resource, std::vector<std::shared_ptr<Resource>>& out) {
        std::vector<std::string> keys;
        for_each([&](std::string_view key, const std::shared_ptr<Resource>& entry) {
            if (entry.get() == resource)
                keys.emplace_back(key);
        });
        for (const std::string& key : keys) {
            Slot* slot = slot_of(key, hash_of(key));
            out.push_back(std::move(slot->resource));
            erase(static_cast<std::uint32_t>(slot - slots.get()));
        }
    }

    // f(key as a string_view, resource) for every entry, in no particular
    // order; f must not change the table.
    template <class F>
    void for_each(F&& f) const {
        if (!slots)
            return;
        for (std::uint32_t i = 0; i <= mask; ++i) {
            if (slots[i].tag != 0)
                f(slots[i].key(), slots[i].resource);
        }
    }

    std::size_t size() const { return count; }

    void swap(ResourceTable& other) noexcept {
        slots.swap(other.slots);
        std::swap(mask, other.mask);
        std::swap(count, other.count);
    }

private:
    // The low 31 bits of the key's hash, with the top bit set: 0 marks an
    // empty slot. The home slot is tag & mask (at most 2^31 slots).
    using Tag = std::uint32_t;
    static constexpr std::size_t inline_bytes = 32;

    struct alignas(64) Slot {
        Tag tag = 0;
        std::uint32_t size = 0;
        std::shared_ptr<Resource> resource;
        std::unique_ptr<char[]> spilled;  // the key's bytes when they do not fit in text
        char text[inline_bytes] = {};

        std::string_view key() const { return {spilled ? spilled.get() : text, size}; }
        void set_key(std::string_view key) {
            size = static_cast<std::uint32_t>(key.size());
            spilled.reset(key.size() > inline_bytes ? new char[key.size()] : nullptr);
            char* bytes = spilled ? spilled.get() : text;
            key.copy(bytes, key.size());
        }
    };
    static_assert(sizeof(Slot) == 64);

    // The same string hash as std::unordered_map's.
    static Tag hash_of(std::string_view key) {
        return static_cast<Tag>(std::hash<std::string_view>{}(key)) | 0x80000000u;
    }

    const Slot* slot_of(std::string_view key, Tag tag) const {
        if (!slots)
            return nullptr;
        for (std::uint32_t i = tag & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots[i];
            if (slot.tag == tag && slot.key() == key)
                return &slot;
            if (slot.tag == 0)
                return nullptr;
        }
    }
    Slot* slot_of(std::string_view key, Tag tag) {
        return const_cast<Slot*>(static_cast<const ResourceTable&>(*this).slot_of(key, tag));
    }

    void add(std::string_view key, Tag tag, std::shared_ptr<Resource> resource) {
        if (!slots || (std::size_t{count} + 1) * 4 > (std::size_t{mask} + 1) * 3)
            grow();
        Slot& slot = free_slot(slots.get(), mask, tag);
        slot.tag = tag;
        slot.set_key(key);
        slot.resource = std::move(resource);
        ++count;
    }

    static Slot& free_slot(Slot* array, std::uint32_t array_mask, Tag tag) {
        std::uint32_t i = tag & array_mask;
        while (array[i].tag != 0)
            i = (i + 1) & array_mask;
        return array[i];
    }

    void grow() {
        const std::uint32_t capacity = slots ? (mask + 1) * 2 : 16;
        std::unique_ptr<Slot[]> grown(new Slot[capacity]);
        const std::uint32_t grown_mask = capacity - 1;
        for (std::uint32_t i = 0; slots && i <= mask; ++i) {
            if (slots[i].tag != 0)
                free_slot(grown.get(), grown_mask, slots[i].tag) = std::move(slots[i]);
        }
        slots = std::move(grown);
        mask = grown_mask;
    }

    // Empties the slot at index (its resource already taken out) and moves
    // back each later entry of the run that may stand nearer its home slot.
    void erase(std::uint32_t index) {
        std::uint32_t hole = index;
        for (std::uint32_t next = (hole + 1) & mask; slots[next].tag != 0; next = (next + 1) & mask) {
            const std::uint32_t home = slots[next].tag & mask;
            // The entry may fill the hole unless its home lies after the hole
            // (cyclically, up to the entry itself).
            if (((next - home) & mask) >= ((next - hole) & mask)) {
                slots[hole] = std::move(slots[next]);
                hole = next;
            }
        }
        slots[hole].tag = 0;
        slots[hole].size = 0;
        slots[hole].spilled.reset();
        slots[hole].resource.reset();
        --count;
    }

    std::unique_ptr<Slot[]> slots;
    std::uint32_t mask = 0;  // slot count - 1
    std::uint32_t count = 0;
};

}  // namespace OrvEngine
