#pragma once

#include <asio/io_context.hpp>

namespace OrvNet {

// Writes what the channels queued, runs every ready completion (each channel
// reading at most its share), writes what they queued, then readies the
// service for the next call. An error escaping a completion is printed,
// never thrown.
void poll_service(asio::io_context& io);

}  // namespace OrvNet
