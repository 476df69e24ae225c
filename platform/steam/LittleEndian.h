// Little-endian reads of the local platform's packets and tickets.
#pragma once

#include <cstdint>

namespace OrvSteam {

inline std::uint32_t get32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t get64(const std::uint8_t* p) {
    return get32(p) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

}  // namespace OrvSteam
