// The server's listening socket and its table of channels by id.
#pragma once

#include "Channel.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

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
    std::uint32_t next_id = 1;
    // An accept failed: the next poll starts accepting again.
    bool restart_accept = false;
};

}  // namespace OrvNet
