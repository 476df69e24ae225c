// The server's listening socket, its table of channels by id, and the
// connections accepted that have not spoken yet.
#pragma once

#include "Channel.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

namespace OrvNet {

struct ChannelAcceptor {
    ChannelAcceptor(asio::io_context& io_, ChannelBase::Callbacks* callbacks_)
        : io(io_), callbacks(callbacks_), acceptor(io_) {}

    asio::io_context& io;
    ChannelBase::Callbacks* callbacks;
    asio::ip::tcp::acceptor acceptor;
    std::map<std::uint32_t, std::shared_ptr<Channel>> channels;
    // Welcomed, not answered yet: nobody else hears of them, nothing is sent
    // to them, and they are closed when they stay silent too long.
    struct Waiting {
        std::shared_ptr<Channel> channel;
        std::chrono::steady_clock::time_point since;
    };
    std::map<std::uint32_t, Waiting> waiting;
    std::uint32_t next_id = 1;
    // An accept failed, or this poll took its share: the next poll starts
    // accepting again.
    bool restart_accept = false;
    int accepted_in_poll = 0;
};

}  // namespace OrvNet
