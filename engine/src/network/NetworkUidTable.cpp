#include "network/NetworkUidTable.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace OrvEngine {

std::size_t NetworkUidTable::slot_of(std::uint32_t uid) const {
    if (slots.empty())
        return 0;
    for (std::size_t i = home(uid);; i = (i + 1) & mask()) {
        if (!slots[i].component)
            return slots.size();
        if (slots[i].uid == uid)
            return i;
    }
}

NetworkUidTable::Held NetworkUidTable::held(std::uint32_t uid) const {
    const std::size_t at = slot_of(uid);
    return at < slots.size() ? slots[at].component : Held();
}

NetworkUidTable::Held NetworkUidTable::put(std::uint32_t uid, Held component) {
    if (!component)
        return {};
    const std::size_t at = slot_of(uid);
    if (at < slots.size())
        return std::exchange(slots[at].component, std::move(component));
    if ((count + 1) * 2 > slots.size())
        resize(std::max(smallest, slots.size() * 2));
    std::size_t i = home(uid);
    while (slots[i].component)
        i = (i + 1) & mask();
    slots[i].uid = uid;
    slots[i].component = std::move(component);
    ++count;
    return {};
}

NetworkUidTable::Held NetworkUidTable::take(std::uint32_t uid) {
    std::size_t hole = slot_of(uid);
    if (hole >= slots.size())
        return {};
    Held taken = std::move(slots[hole].component);
    --count;
    // Every entry after the hole up to the next free slot that may sit in
    // the hole (its home is not between the hole and itself) moves back into
    // it, so that no search stops early at the freed slot.
    for (std::size_t i = (hole + 1) & mask(); slots[i].component; i = (i + 1) & mask()) {
        const std::size_t want = home(slots[i].uid);
        const bool stays = hole <= i ? (hole < want && want <= i) : (hole < want || want <= i);
        if (stays)
            continue;
        slots[hole] = std::move(slots[i]);
        hole = i;
    }
    if (slots.size() > smallest && count * 8 < slots.size())
        resize(slots.size() / 2);
    return taken;
}

void NetworkUidTable::clear() {
    // Emptied before the components go: one that ends here finds the table
    // empty, not half destroyed.
    std::vector<Slot> gone = std::exchange(slots, {});
    count = 0;
    shift = 64;
}

std::vector<NetworkUidTable::Entry> NetworkUidTable::ascending() const {
    std::vector<Entry> entries;
    entries.reserve(count);
    for (const Slot& slot : slots)
        if (slot.component)
            entries.push_back({slot.uid, slot.component});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.uid < b.uid; });
    return entries;
}

void NetworkUidTable::resize(std::size_t capacity) {
    std::vector<Slot> previous = std::exchange(slots, std::vector<Slot>(capacity));
    shift = 64 - static_cast<unsigned>(std::countr_zero(capacity));
    for (Slot& slot : previous) {
        if (!slot.component)
            continue;
        std::size_t i = home(slot.uid);
        while (slots[i].component)
            i = (i + 1) & mask();
        slots[i] = std::move(slot);
    }
}

}  // namespace OrvEngine
