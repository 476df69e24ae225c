// The writes a channel has not finished: each entry shares the bytes it
// points into, so one frame can be queued on many channels and the callers
// free theirs as soon as they return. Bounded, so a peer that stops reading
// cannot grow the sender's memory without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace OrvNet {

// Bytes filled once by their maker, then only read (no zero-fill first: a
// frame is written whole right after it is made).
class Frame {
public:
    explicit Frame(std::size_t size_) : bytes(new std::uint8_t[size_]), count(size_) {}
    std::uint8_t* data() { return bytes.get(); }
    const std::uint8_t* data() const { return bytes.get(); }
    std::size_t size() const { return count; }

private:
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t count;
};

using SharedFrame = std::shared_ptr<const Frame>;

// Header and body as one immutable buffer; null (with a line) for a body no
// receiver could take.
SharedFrame make_frame(std::uint32_t type, std::uint32_t key, const std::uint8_t* body, std::uint32_t length);

constexpr std::size_t kSendQueueLimit = 16u << 20;

struct SendQueue {
    struct Entry {
        SharedFrame frame;
        std::size_t offset;
        std::size_t size;
    };
    std::deque<Entry> entries;
    std::size_t pending = 0;    // bytes in entries
    std::size_t in_flight = 0;  // entries of the write under way
};

}  // namespace OrvNet
