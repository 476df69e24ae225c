#include "SendQueue.h"

#include <algorithm>

namespace OrvNet {

std::vector<std::uint8_t> SendQueue::take_block(std::size_t size) {
    std::vector<std::uint8_t> block = std::move(spare);
    spare = {};
    block.clear();
    // Small steps stay small; a busy channel's block grows to its bound.
    block.reserve(std::max<std::size_t>(size, 4096));
    return block;
}

void SendQueue::append(const std::uint8_t* a, std::size_t a_size, const std::uint8_t* b, std::size_t b_size) {
    const std::size_t size = a_size + b_size;
    if (entries.empty() || entries.back().shared || entries.back().own.size() + size > kBlockSize)
        entries.push_back(Entry{nullptr, take_block(size), 0});
    std::vector<std::uint8_t>& block = entries.back().own;
    block.insert(block.end(), a, a + a_size);
    if (b_size)
        block.insert(block.end(), b, b + b_size);
    waiting += size;
}

void SendQueue::append_shared(const SharedFrame& frame) {
    entries.push_back(Entry{frame, {}, 0});
    waiting += frame->size();
}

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
        if (!front.shared && front.own.capacity() <= 2 * kBlockSize && front.own.capacity() > spare.capacity())
            spare = std::move(front.own);
        entries.pop_front();
    }
}

void SendQueue::clear() {
    entries.clear();
    waiting = 0;
}

}  // namespace OrvNet
