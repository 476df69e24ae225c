// Bytes handed across the network library's interfaces without ownership.
#pragma once

#include <cstdint>

namespace OrvNet {

// Valid only for the call it is passed to; a receiver copies what it keeps.
struct Bytes {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
};

}  // namespace OrvNet
