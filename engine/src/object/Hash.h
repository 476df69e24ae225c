// The two string hashes of the engine.
//
// `message_id` (FNV-1a over the text and its terminating zero) names object
// messages, render sections and render layers; `name_hash` (djb2, no zero)
// names subsystems, component types, templates, routes, resource keys, file
// paths and remote functions. Both take every byte as a signed value, so bytes
// 0x80..0xFF enter as 0xFFFFFF80..0xFFFFFFFF: ids saved by content and sent
// over the network depend on that.
//
// Hashes are one-way, so a small reverse table remembers the names that code
// registers (`remember_message_id`, `remember_name_hash`) and `describe_hash`
// turns an id back into "name" for logs and test failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace OrvEngine {

// 0 for an empty text (the empty text is not hashed at all).
constexpr std::uint32_t message_id(std::string_view text) {
    if (text.empty())
        return 0;
    std::uint32_t h = 0x811C9DC5u;
    for (char c : text) {
        h ^= static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
        h *= 16777619u;
    }
    h ^= 0u;  // the terminating zero
    h *= 16777619u;
    return h;
}

// A literal's id, worked out when compiled: GCC does not fold the loop above
// at -O2, so send(message_id("...")) would hash on every send. The text ends
// at its first zero, as the form above reads a character pointer.
template <std::size_t N>
consteval std::uint32_t message_id(const char (&text)[N]) {
    return message_id(std::string_view(text));
}

// Writes the id into `out` and returns true; an empty text leaves `out` as it
// was and returns false.
constexpr bool message_id(std::string_view text, std::uint32_t& out) {
    if (text.empty())
        return false;
    out = message_id(text);
    return true;
}

// 5381 for an empty text.
constexpr std::uint32_t name_hash(std::string_view text) {
    std::uint32_t h = 5381u;
    for (char c : text)
        h = h * 33u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    return h;
}

// Hash and remember the name in the reverse table.
std::uint32_t remember_message_id(std::string_view text);
std::uint32_t remember_name_hash(std::string_view text);

// The remembered name of a hash, or "0x" and eight hex digits when unknown.
// A hash remembered under two names gives the first one.
std::string describe_hash(std::uint32_t hash);

}  // namespace OrvEngine
