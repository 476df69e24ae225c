#pragma once

#include <cstdint>
#include <string>

namespace OrvEngine {

// What the factory makes of a request's mode word. Any other value is a
// normal request; for the "Texture" loader the same word is the texture kind.
namespace ResourceMode {
inline constexpr std::uint32_t Normal = 0;
inline constexpr std::uint32_t Synchronous = 2;  // load and finish inside the request
inline constexpr std::uint32_t Persistent = 3;   // free_resource refuses it
}  // namespace ResourceMode

// The options of one resource request; a value record copied freely.
struct ResourceOptions {
    std::uint32_t mode = 0;
    std::uint32_t width = 0;  // for resources made from a type name
    std::uint32_t height = 0;
    const void* pixels = nullptr;  // initial texels; null makes a render target
    std::string loader_key;        // overrides the extension; joins the cache key
    bool forced = false;           // set by scripts' "forced"; no loader reads it

    ResourceOptions() = default;
    explicit ResourceOptions(std::uint32_t mode_) : mode(mode_) {}
};

}  // namespace OrvEngine
