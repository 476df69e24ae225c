// Message tags of the local platform: SipHash-2-4 under a per-user secret.
// A tag proves that the bytes were made by a process that could read the
// secret, that is, by a process of the same user.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace OrvSteam {

using Secret = std::array<std::uint8_t, 16>;

std::uint64_t make_tag(const Secret& key, const std::uint8_t* bytes, std::size_t length);

// Fills the bytes from the kernel's generator; false when it fails.
bool random_bytes(std::uint8_t* out, std::size_t length);

}  // namespace OrvSteam
