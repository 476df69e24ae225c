// The engine's base64 codec: the standard alphabet of RFC 4648 with "=" as
// fill and no line breaks. Packages travel through it as text, and so do the
// saved heightmap and fog layers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace OrvEngine {

// Never fails; an empty input gives an empty text.
std::string base64_encode(std::string_view bytes);
std::string base64_encode(const void* data, std::size_t size);

// Decodes the longest valid prefix: reading stops at the first "=" or at the
// first character outside the alphabet (blanks and line breaks included).
// An unfinished last group of 2 or 3 characters gives 1 or 2 bytes; a single
// trailing character gives nothing.
std::string base64_decode(std::string_view text);

}  // namespace OrvEngine
