// The library's own copy of the engine's name hash (djb2 over the bytes taken
// as signed values), which keys named data messages.
#pragma once

#include <cstdint>

namespace OrvNet {

inline std::uint32_t name_hash(const char* name) {
    std::uint32_t h = 5381;
    for (const char* c = name; c && *c; ++c)
        h = h * 33u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*c)));
    return h;
}

}  // namespace OrvNet
