// The bytes a channel has not yet handed to the kernel, in the order of the
// sends. Messages are copied into blocks the channel owns, many to a block,
// so that one write takes a whole step's messages; a large frame shared by
// several channels (a broadcast) is queued by reference instead of copied
// into each. Bounded, so a peer that stops reading cannot grow the sender's
// memory without end. Writes are made from these bytes synchronously (the
// kernel copies them), so nothing outside the queue has to outlive a send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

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

class SendQueue {
public:
    // A block takes messages until it holds this much; a larger message gets
    // a block of its own.
    static constexpr std::size_t kBlockSize = 64 * 1024;
    // Shared frames up to this size are copied: cheaper than the reference.
    static constexpr std::size_t kCopyUpTo = 4 * 1024;

    struct Entry {
        SharedFrame shared;             // a frame kept by reference, or
        std::vector<std::uint8_t> own;  // bytes copied into this block
        std::size_t written = 0;        // bytes already handed to the kernel

        const std::uint8_t* data() const { return shared ? shared->data() : own.data(); }
        std::size_t size() const { return shared ? shared->size() : own.size(); }
    };

    bool empty() const { return entries.empty(); }
    // Bytes queued and not yet written.
    std::size_t pending() const { return waiting; }

    // Copies the pieces, in order, as one message.
    void append(const std::uint8_t* a, std::size_t a_size, const std::uint8_t* b, std::size_t b_size);
    void append_shared(const SharedFrame& frame);
    // Drops `count` written bytes from the front.
    void consume(std::size_t count);
    void clear();

    std::deque<Entry> entries;

private:
    std::vector<std::uint8_t> take_block(std::size_t size);

    std::size_t waiting = 0;
    std::vector<std::uint8_t> spare;  // a drained block kept for the next message
};

}  // namespace OrvNet
