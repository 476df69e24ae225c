// What the channels of one I/O service leave for their connector's poll, so
// that a poll costs the same whatever the peers do:
// - writes: what a channel is given between polls is written at the poll,
//   one call for all of it (and what the poll's handlers answer, at its end),
//   instead of one call per message;
// - reads: the pacer watches the channels' sockets itself (one readiness
//   query per poll, not one re-arm per read) and one poll takes at most a
//   share of bytes from each; what a channel leaves is read at the next poll,
//   so a peer sending at full speed cannot keep the poll (and the game's
//   step) from returning.
// One per I/O service (an asio service); everything runs on the polling
// thread. Connects, accepts and waits for room to write stay with asio.
#pragma once

#include <asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace OrvNet {

class Channel;

// recv's answer, with errno as it left it.
struct SocketRead {
    std::ptrdiff_t size = 0;
    int error = 0;
};

class ChannelPacer final : public asio::io_context::service {
public:
    static asio::io_context::id id;
    // What one poll reads from one channel at most.
    static constexpr std::size_t kReadShare = 256 * 1024;
    // A poll reads every ready channel once, up to this much, before any of
    // their messages is handed on; a read that fills it goes on after.
    static constexpr std::size_t kFirstRead = 16 * 1024;
    static constexpr std::size_t kBatchSize = kReadShare;

    explicit ChannelPacer(asio::io_context& io);
    ~ChannelPacer() override;
    ChannelPacer(const ChannelPacer&) = delete;
    ChannelPacer& operator=(const ChannelPacer&) = delete;

    // The service's own poll: writes what waits, reads what the watched
    // sockets have (each its share), runs asio's ready completions, then
    // writes what all of these queued. Errors escaping a handler are
    // printed, never thrown.
    void poll();

    // A channel has bytes for the next flush (once until that flush).
    void flush_later(const std::shared_ptr<Channel>& channel) { to_flush.push_back(channel); }
    // Reports the socket's data to the channel at every poll until unwatched
    // (or the socket closed); its key, 0 with errno set when it cannot.
    std::uint64_t watch(const std::shared_ptr<Channel>& channel, int fd);
    // Before the socket closes: a copy of the descriptor in a child process
    // would keep it in the set.
    void unwatch(std::uint64_t key, int fd);
    // Counts polls, so a channel can tell when its share is new.
    std::uint64_t cycle() const { return polls; }
    // The buffer reads land in, one share long and shared by the channels
    // (they read one after another on the polling thread), so a message of
    // up to a share arrives in one read and is handed on from there without
    // a copy. Null while another channel's read is under way (a handler that
    // polls again): that channel then reads into its own.
    std::uint8_t* take_read_buffer() {
        if (read_buffer_taken)
            return nullptr;
        if (!read_buffer)
            read_buffer.reset(new std::uint8_t[kReadShare]);
        read_buffer_taken = true;
        return read_buffer.get();
    }
    void give_back_read_buffer() { read_buffer_taken = false; }

private:
    void shutdown() override;
    void flush();
    void read_ready();
    void read_batch(const std::vector<std::shared_ptr<Channel>>& channels);

    asio::io_context& io;
    std::uint64_t polls = 0;
    int epoll_fd = -1;
    std::uint64_t next_key = 0;
    std::unordered_map<std::uint64_t, std::weak_ptr<Channel>> watched;
    std::vector<std::weak_ptr<Channel>> to_flush;
    std::vector<std::shared_ptr<Channel>> ready;  // this poll's readable channels
    std::unique_ptr<std::uint8_t[]> read_buffer;
    bool read_buffer_taken = false;
    std::unique_ptr<std::uint8_t[]> batch;
    bool batch_taken = false;
    struct BatchRead {
        Channel* channel;
        std::size_t at;  // where its bytes begin in batch
        SocketRead read;
    };
    std::vector<BatchRead> batch_reads;  // kept from poll to poll
};

}  // namespace OrvNet
