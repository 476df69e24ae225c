// The records of text drawing: where a text goes and the colour tags found
// in an area's text. The drawing itself is the media renderer's
// (MediaRendererText.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace OrvEngine {

// A line at (x, y), or an area of width x height with its top left at (x, y).
struct TextPlacement {
    float x = 0;
    float y = 0;
    float width = 0;   // areas only
    float height = 0;  // areas only
    bool shadow = false;
};

// One colour tag of an area's text. A tag in brackets (kind 1) covers its
// bytes up to and including the "]"; a named segment ("[damage=") covers its
// bytes up to the "=" and is ended by the next "]" (kind 2, one byte).
struct TextTag {
    static constexpr std::uint32_t white = 0xFFFFFFFF;
    static constexpr int bracket = 1;
    static constexpr int segment_end = 2;

    std::size_t start = 0;   // index of its first byte
    std::size_t length = 0;  // bytes it covers, skipped when drawing
    std::int32_t reserved = 0;
    std::int32_t kind = bracket;
    std::uint32_t top = white;  // colour words 0xRRGGBBAA
    std::uint32_t bottom = white;
};

// Where an area's line ends: the index it breaks at (the byte is a space or
// line feed that is not drawn, or the first byte of the next line) and the
// line's width.
struct TextLineBreak {
    std::size_t index = 0;
    float width = 0;
};

// What an area's layout answers: the drawn block.
struct TextBlock {
    float left = 0;
    float top = 0;
    float width = 0;
    float height = 0;
};

// Reads the tag whose first byte after "[" (and after a "/") is at index:
// words until the first "=" and after it, each kept to its first 30 bytes.
// A named segment stops with index on its "="; otherwise the tag ends with
// index on its "]", or on the last byte when the text ends first. Sets the
// tag's kind and colours; names compare byte for byte.
void parse_text_tag(TextTag& tag, const char* text, std::size_t size, std::size_t& index);

// The glyph codes a text draws, one a character: a text that is valid UTF-8
// gives each character's code point up to 255 (the codes a font's
// glyphs are for) and the missing glyph's code for one above; any other text
// (Latin-1, Windows-1252) gives its bytes, as it always drew. The text itself
// when nothing changes, else `codes` holding them.
std::string_view text_glyph_codes(std::string_view text, std::string& codes);

}  // namespace OrvEngine
