// The bytes a channel has not yet handed to the kernel, in the order of the
// sends. Messages are copied into blocks the channel owns, many to a block
// and a long one across several, so that one write takes a whole step's
// messages; a large frame shared by several channels (a broadcast) is queued
// by reference instead of copied into each. Bounded, so a peer that stops
// reading cannot grow the sender's memory without end. Writes are made from
// these bytes synchronously (the kernel copies them), so nothing outside the
// queue has to outlive a send.
//
// Every buffer here, block or piece of a frame, is at most kBlockSize: the
// allocator keeps buffers that small on its heap, where freeing costs no
// system call. A full queue (16 MiB) of larger buffers, each mapped on its
// own, cost its closing a page-table flush per buffer and stalled the whole
// server for seconds while slow readers were cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace OrvNet {

constexpr std::size_t kSendBlockSize = 16 * 1024;

// Bytes filled once by their maker, then only read (no zero-fill first: a
// frame is written whole right after it is made), held in pieces of at most
// kSendBlockSize.
class Frame {
public:
    explicit Frame(std::size_t size_);
    std::size_t size() const { return count; }
    std::size_t piece_count() const { return pieces.size(); }
    const std::uint8_t* piece(std::size_t i) const { return pieces[i].get(); }
    std::size_t piece_size(std::size_t i) const;
    // Copies `length` bytes in, starting at `offset`.
    void write(std::size_t offset, const std::uint8_t* bytes, std::size_t length);
    // Copies `length` bytes out, starting at `offset`.
    void read(std::size_t offset, std::uint8_t* out, std::size_t length) const;

private:
    std::vector<std::unique_ptr<std::uint8_t[]>> pieces;
    std::size_t count;
};

using SharedFrame = std::shared_ptr<const Frame>;

// Header and body as one immutable frame; null (with a line) for a body no
// receiver could take.
SharedFrame make_frame(std::uint32_t type, std::uint32_t key, const std::uint8_t* body, std::uint32_t length);

constexpr std::size_t kSendQueueLimit = 16u << 20;

class SendQueue {
public:
    static constexpr std::size_t kBlockSize = kSendBlockSize;
    // Shared frames up to this size are copied: cheaper than the reference.
    static constexpr std::size_t kCopyUpTo = 4 * 1024;

    // What an empty queue copies into first: a step's few small messages
    // to a peer need no block of their own.
    static constexpr std::size_t kFirstBlockSize = 2 * 1024;

    SendQueue() = default;
    SendQueue(const SendQueue&) = delete;  // entries point into the queue itself
    SendQueue& operator=(const SendQueue&) = delete;

    // One buffer of the queue: a block of its own, the queue's first block
    // or a piece of a frame.
    struct Entry {
        SharedFrame shared;                   // the frame the piece belongs to, or
        std::unique_ptr<std::uint8_t[]> own;  // a block of kBlockSize bytes, or neither: the first block
        const std::uint8_t* bytes = nullptr;
        std::size_t room = 0;     // what the buffer holds at most (copied ones)
        std::size_t used = 0;     // bytes in the buffer
        std::size_t written = 0;  // bytes already handed to the kernel

        const std::uint8_t* data() const { return bytes; }
        std::size_t size() const { return used; }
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
    void copy_in(const std::uint8_t* bytes, std::size_t size);

    std::size_t waiting = 0;
    // In use by the front entry only: it is taken when the queue is empty.
    std::uint8_t first_block[kFirstBlockSize];
};

}  // namespace OrvNet
