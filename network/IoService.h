#pragma once

#include <asio/io_context.hpp>

namespace OrvNet {

// Runs every ready completion, then readies the service for the next call.
// An error escaping a completion is printed, never thrown.
void poll_service(asio::io_context& io);

}  // namespace OrvNet
