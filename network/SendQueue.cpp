/*
 * Queues outgoing bytes as a list of buffers and recycles the blocks through a small store per
 * thread. append copies into the last block while it has room, append_shared adds one entry per
 * frame piece, and consume drops from the front what has been written. `waiting` counts the bytes
 * behind `entries`, so the two must change together.
 */
#include "SendQueue.h"

#include <algorithm>
#include <cstring>

namespace OrvNet {

namespace {

// Drained blocks wait here for the next message of any channel of the
// thread, so that a busy step allocates nothing; past a few, they go back
// to the allocator. A queue that outlives the thread's spares (a static
// one, at exit) allocates and frees its own.
using Block = std::unique_ptr<std::uint8_t[]>;

// A plain flag without a destructor, so a queue destroyed after `spares` can still read it.
thread_local bool spares_gone = false;

struct Spares {
    ~Spares() { spares_gone = true; }
    std::vector<Block> blocks;
};

thread_local Spares spares;

constexpr std::size_t kSparesKept = 64;

Block take_block() {
    if (spares_gone || spares.blocks.empty())
        return Block(new std::uint8_t[kSendBlockSize]);
    Block block = std::move(spares.blocks.back());
    spares.blocks.pop_back();
    return block;
}

// Null for a shared piece or the first block, which leave nothing to keep.
void give_block(Block block) {
    if (block && !spares_gone && spares.blocks.size() < kSparesKept)
        spares.blocks.push_back(std::move(block));
}

}  // namespace

// Size 40000 makes pieces of 16384, 16384 and 7232 bytes; size 0 makes none.
Frame::Frame(std::size_t size_) : count(size_) {
    for (std::size_t at = 0; at < count; at += kSendBlockSize)
        pieces.emplace_back(new std::uint8_t[std::min(kSendBlockSize, count - at)]);
}

std::size_t Frame::piece_size(std::size_t i) const { return std::min(kSendBlockSize, count - i * kSendBlockSize); }

// The caller keeps offset + length within size(); a range across pieces is copied piece by piece.
void Frame::write(std::size_t offset, const std::uint8_t* bytes, std::size_t length) {
    while (length > 0) {
        const std::size_t i = offset / kSendBlockSize, within = offset % kSendBlockSize;
        const std::size_t n = std::min(length, piece_size(i) - within);
        std::memcpy(pieces[i].get() + within, bytes, n);
        offset += n;
        bytes += n;
        length -= n;
    }
}

void Frame::read(std::size_t offset, std::uint8_t* out, std::size_t length) const {
    while (length > 0) {
        const std::size_t i = offset / kSendBlockSize, within = offset % kSendBlockSize;
        const std::size_t n = std::min(length, piece_size(i) - within);
        std::memcpy(out, pieces[i].get() + within, n);
        offset += n;
        out += n;
        length -= n;
    }
}

// A 16-byte header and a 20000-byte body in an empty queue fill the first block (16 + 2032), one
// block of 16384 and 1584 bytes of another.
void SendQueue::copy_in(const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        if (entries.empty()) {
            Entry block;
            block.bytes = first_block;
            block.room = kFirstBlockSize;
            entries.push_back(std::move(block));
        } else if (entries.back().shared || entries.back().used == entries.back().room) {
            Entry block;
            block.own = take_block();
            block.bytes = block.own.get();
            block.room = kBlockSize;
            entries.push_back(std::move(block));
        }
        Entry& back = entries.back();
        // `bytes` is read-only, so the writable address is found again from the owner.
        std::uint8_t* into = back.own ? back.own.get() : first_block;
        const std::size_t n = std::min(size, back.room - back.used);
        std::memcpy(into + back.used, bytes, n);
        back.used += n;
        bytes += n;
        size -= n;
    }
}

void SendQueue::append(const std::uint8_t* a, std::size_t a_size, const std::uint8_t* b, std::size_t b_size) {
    copy_in(a, a_size);
    copy_in(b, b_size);
    waiting += a_size + b_size;
}

void SendQueue::append_shared(const SharedFrame& frame) {
    for (std::size_t i = 0; i < frame->piece_count(); ++i) {
        Entry piece;
        // Each entry holds the frame, which therefore lives until its last piece is consumed.
        piece.shared = frame;
        piece.bytes = frame->piece(i);
        piece.used = frame->piece_size(i);
        entries.push_back(std::move(piece));
    }
    waiting += frame->size();
}

// With 1548 bytes left in front, consume(2000) drops that entry and marks 452 of the next as
// written.
void SendQueue::consume(std::size_t count) {
    waiting -= count;
    while (count > 0 && !entries.empty()) {
        Entry& front = entries.front();
        const std::size_t left = front.size() - front.written;
        if (count < left) {
            front.written += count;
            return;
        }
        count -= left;
        give_block(std::move(front.own));
        entries.pop_front();
    }
}

void SendQueue::clear() {
    for (Entry& entry : entries)
        give_block(std::move(entry.own));
    entries.clear();
    waiting = 0;
}

}  // namespace OrvNet
