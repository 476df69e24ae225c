// The Steam support's lines, through the report seam: each ends with a newline
// and is flushed at once, so a watching process sees it as it happens.
#pragma once

#include <cstdint>
#include <string>

// Writes the text and a newline.
void steam_line(const std::string& text);
// Writes the text as it is (it ends with its own newline).
void steam_text(const std::string& text);
// An IPv4 address as four decimal numbers, most significant first.
std::string dotted_address(std::uint32_t ip);
