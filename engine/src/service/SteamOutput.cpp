/*
 * Passes text to the report function and formats addresses: 0x7F000001, for example, comes out as
 * 127.0.0.1.
 */
#include "service/SteamOutput.h"

#include "os/Report.h"

void steam_line(const std::string& text) { OrvOs::report(text + "\n"); }

void steam_text(const std::string& text) { OrvOs::report(text); }

std::string dotted_address(std::uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." + std::to_string((ip >> 8) & 255) +
           "." + std::to_string(ip & 255);
}
