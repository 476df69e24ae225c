// The verified network components by uid: a flat, open-addressed table
// (linear probing, at most half full), so that finding the object of a
// received message reads one or two cache lines whatever the number of
// objects, and allocates nothing.
//
// Any 32-bit uid is a key, 0 included (a client keeps what the server names).
// Taking an entry out moves the ones behind it back instead of leaving a
// marker, and the table shrinks when it is an eighth full: it holds memory
// for the components present, however many uids were used before.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace OrvEngine {

class NetworkObjectComponent;

class NetworkUidTable {
public:
    using Held = std::shared_ptr<NetworkObjectComponent>;
    struct Entry {
        std::uint32_t uid = 0;
        Held component;
    };

    // Null when no component is under the uid.
    NetworkObjectComponent* find(std::uint32_t uid) const {
        if (slots.empty())
            return nullptr;
        for (std::size_t i = home(uid);; i = (i + 1) & mask()) {
            const Slot& slot = slots[i];
            if (!slot.component)
                return nullptr;
            if (slot.uid == uid)
                return slot.component.get();
        }
    }
    bool contains(std::uint32_t uid) const { return find(uid) != nullptr; }
    // A reference of the component under the uid; empty without one.
    Held held(std::uint32_t uid) const;
    // Puts the component under the uid (a null one takes nothing); answers
    // the one it replaced, empty when there was none.
    Held put(std::uint32_t uid, Held component);
    // Takes the uid's entry out; answers its component, empty without one.
    Held take(std::uint32_t uid);
    void clear();
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    // The slots it holds memory for.
    std::size_t capacity() const { return slots.size(); }
    // The entries by ascending uid: the order listings and a joining
    // client's synchronisation go in.
    std::vector<Entry> ascending() const;

private:
    struct Slot {
        std::uint32_t uid = 0;
        Held component;  // empty: a free slot
    };
    static constexpr std::size_t smallest = 16;

    std::size_t mask() const { return slots.size() - 1; }
    // Fibonacci hashing: consecutive uids (the server's) land far apart.
    std::size_t home(std::uint32_t uid) const {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(uid) * 0x9E3779B97F4A7C15ull) >> shift);
    }
    // The slot holding the uid; slots.size() without one.
    std::size_t slot_of(std::uint32_t uid) const;
    void resize(std::size_t capacity);

    std::vector<Slot> slots;  // empty, or a power of two of them
    std::size_t count = 0;
    unsigned shift = 64;
};

}  // namespace OrvEngine
