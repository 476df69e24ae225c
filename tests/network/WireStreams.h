// Byte streams for the framing tests and the wire fuzzer's seeds: each is a
// list of writes (a TCP sender concatenates them; an override sender hands
// each over as one chunk) and the events the receiving connector reports.
#pragma once

#include "OrvNet/Arguments.h"
#include "OrvNet/Message.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace NetTest {

using Bytes = std::vector<std::uint8_t>;

// djb2 over the characters before the zero, wrapping at 32 bits: "a" gives 5381 × 33 + 97 =
// 177670. The cast through signed char makes bytes above 0x7F count as negative on every platform,
// whether plain char is signed or not.
inline std::uint32_t hash_name(const char* name) {
    std::uint32_t h = 5381;
    for (const char* c = name; *c; ++c)
        h = h * 33u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*c)));
    return h;
}

// Four 32-bit words in the host's byte order: magic, type, key, length. Key 0 marks a raw message;
// the magic is a parameter only so that a row can send a wrong one. The length is not checked
// against any body, which lets rows lie about it.
inline Bytes header(std::uint32_t type, std::uint32_t key, std::uint32_t length,
                    std::uint32_t magic = OrvNet::kMessageMagic) {
    Bytes b(16);
    std::uint32_t w[4] = {magic, type, key, length};
    std::memcpy(b.data(), w, 16);
    return b;
}

inline Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes words(std::uint32_t a, std::uint32_t b) {
    Bytes out(8);
    std::memcpy(out.data(), &a, 4);
    std::memcpy(out.data() + 4, &b, 4);
    return out;
}

// Bytes run 3, 10, 17 and so on, wrapping past 255 (index 37 gives 262, stored as 6). They repeat
// only after 256, so most lost or shifted pieces change the checksum.
inline Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
}

// The "kick"(7, "abc") block.
inline Bytes kick_block() { return {1, 0, 0, 0, 7, 0, 0, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0}; }

enum class Side { kClient, kServer };
// kOverrideOnly marks rows whose outcome depends on where one write ends and the next begins. A
// TCP stream does not keep those borders, so such rows make sense only when each write arrives as
// one chunk.
enum class Paths { kBoth, kOverrideOnly };

struct WireRow {
    const char* name;
    Side side;
    Paths paths;
    std::vector<Bytes> writes;
    std::vector<std::string> expected;
};

// A body as the recording callbacks show it: short texts as they are, longer
// bodies by length and checksum.
inline std::string describe_body(const std::uint8_t* body, std::uint32_t length) {
    if (!body)
        return length ? "bad" : "null";
    if (length <= 16)
        return std::string(reinterpret_cast<const char*>(body), length);
    // The sum wraps at 32 bits and depends on the order of the bytes. The result holds no length:
    // whoever builds an event text has to put that in front.
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < length; ++i)
        sum = sum * 31u + body[i];
    return "#" + std::to_string(sum);
}

inline std::vector<WireRow> wire_rows() {
    using OrvNet::kMessageData;
    const Bytes welcome_header = header(OrvNet::kMessageWelcome, 0, 8);
    const Bytes welcome5 = words(5, 0);
    const Bytes ok = text_bytes("ok");
    const Bytes big = pattern(OrvNet::kMaxBodySize);
    // 63 letters in a 64-byte field leave the last byte zero, so this is the longest key that
    // still has its terminator.
    Bytes key_field(64, 0);
    std::memset(key_field.data(), 'k', 63);
    std::vector<WireRow> rows;
    rows.push_back(
        {"zero_length",
         Side::kClient,
         Paths::kBoth,
         {welcome_header, welcome5, header(kMessageData, 0, 0), header(kMessageData, 0, 3), text_bytes("abc")},
         {"connected 5", "message 0 null", "message 3 abc"}});
    rows.push_back({"largest_body",
                    Side::kClient,
                    Paths::kBoth,
                    {welcome_header, welcome5, header(kMessageData, 0, OrvNet::kMaxBodySize), big},
                    {"connected 5", "message 131056 " + describe_body(big.data(), OrvNet::kMaxBodySize)}});
    // The header with the wrong magic has no body behind it and is dropped alone. The receiver
    // must read the next 16 bytes as a fresh header instead of skipping the 2 it announced.
    rows.push_back({"bad_magic",
                    Side::kClient,
                    Paths::kBoth,
                    {welcome_header, welcome5, header(kMessageData, 0, 2, 0x12345678), header(kMessageData, 0, 2), ok},
                    {"connected 5", "message 2 ok"}});
    rows.push_back(
        {"welcome_reserved", Side::kClient, Paths::kBoth, {welcome_header, words(9, 0xFFFFFFFFu)}, {"connected 9"}});
    rows.push_back({"key_63",
                    Side::kServer,
                    Paths::kBoth,
                    {header(OrvNet::kMessageOwnerKey, 0, 64), key_field},
                    {"connected 1", "owner 1"}});
    // Unknown types are passed over by their announced lengths, 1, 2 and 0, without an event. A
    // miscount would lose the last message.
    rows.push_back({"unknown_types",
                    Side::kClient,
                    Paths::kBoth,
                    {welcome_header, welcome5, header(1, 0, 1), text_bytes("x"), header(2, 0, 2), text_bytes("yy"),
                     header(9999, 0, 0), header(kMessageData, 0, 2), ok},
                    {"connected 5", "message 2 ok"}});
    rows.push_back({"raw_and_named",
                    Side::kClient,
                    Paths::kBoth,
                    {welcome_header, welcome5, header(kMessageData, 0, 3), text_bytes("raw"),
                     header(kMessageData, hash_name("unit:create"), 16), kick_block()},
                    {"connected 5", "message 3 raw", "unit:create 7 abc"}});
    // One byte over the limit ends the connection, so the valid message behind it is not reported;
    // the largest_body row is the same case at the limit.
    rows.push_back(
        {"too_long",
         Side::kClient,
         Paths::kBoth,
         {welcome_header, welcome5, header(kMessageData, 0, OrvNet::kMaxBodySize + 1), header(kMessageData, 0, 2), ok},
         {"connected 5", "disconnected"}});
    // The header announces 10 bytes and the chunk brings 5, so both are dropped and the next chunk
    // counts as a header again. In a plain stream the missing 5 would be taken from that header.
    rows.push_back(
        {"short_body",
         Side::kClient,
         Paths::kOverrideOnly,
         {welcome_header, welcome5, header(kMessageData, 0, 10), text_bytes("short"), header(kMessageData, 0, 2), ok},
         {"connected 5", "message 2 ok"}});
    rows.push_back(
        {"stray_after_empty",
         Side::kClient,
         Paths::kOverrideOnly,
         {welcome_header, welcome5, header(kMessageData, 0, 0), text_bytes("zz"), header(kMessageData, 0, 2), ok},
         {"connected 5", "message 0 null", "message 2 ok"}});
    // A chunk of 8 bytes comes where a header is due. It is dropped, and the welcome behind it
    // still connects.
    rows.push_back({"body_before_header",
                    Side::kClient,
                    Paths::kOverrideOnly,
                    {words(7, 0), welcome_header, welcome5, header(kMessageData, 0, 2), ok},
                    {"connected 5", "message 2 ok"}});
    return rows;
}

inline Bytes concatenate(const std::vector<Bytes>& writes) {
    Bytes all;
    for (const Bytes& w : writes)
        all.insert(all.end(), w.begin(), w.end());
    return all;
}

}  // namespace NetTest
