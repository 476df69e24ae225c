// The key of a virtual path: djb2 over the bytes taken as signed values, the
// same function as the engine's name hash. Paths are hashed byte for byte.
#pragma once

#include <cstdint>
#include <string_view>

namespace OrvFS {

inline std::uint32_t path_hash(std::string_view path) {
    std::uint32_t h = 5381;
    for (char c : path)
        h = h * 33u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    return h;
}

}  // namespace OrvFS
