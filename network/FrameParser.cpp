/*
 * Turns received bytes into messages for a sink, in two ways: feed takes a stream cut at arbitrary
 * points, inject takes chunks that are each a whole header or a whole body. Both keep the current
 * header at the start of the one buffer and a body copied there right behind it. A false from the
 * sink, or a body that is too long, stops the parsing and is passed to the caller.
 */
#include "FrameParser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace OrvNet {

namespace {

// Copied because p may be unaligned; the value is read in the host's byte order.
std::uint32_t word(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

// calloc: fresh pages come zeroed without being touched.
FrameParser::FrameParser() : buffer(static_cast<std::uint8_t*>(std::calloc(kReceiveBufferSize, 1))) {
    if (!buffer)
        throw std::bad_alloc();
}

void FrameParser::Free::operator()(std::uint8_t* p) const { std::free(p); }

Message FrameParser::header_message() const {
    Message m;
    m.magic = word(buffer.get());
    m.type = word(buffer.get() + 4);
    m.key = word(buffer.get() + 8);
    m.length = word(buffer.get() + 12);
    return m;
}

// A complete header sits in the header area: decides what follows it.
bool FrameParser::take_header(Sink& sink) {
    Message m = header_message();
    // A header with another magic is skipped whole: in_body stays false, so the bytes after it are
    // read as the next header.
    if (m.magic != kMessageMagic)
        return true;
    if (m.length == 0)
        return sink.on_frame(m);
    if (m.length > kMaxBodySize) {
        sink.on_too_long(m.length);
        return false;
    }
    in_body = true;
    return true;
}

bool FrameParser::feed(const std::uint8_t* data, std::size_t size, Sink& sink) {
    std::uint8_t* const body = buffer.get() + kHeaderSize;
    while (size > 0) {
        if (!in_body) {
            std::size_t n = std::min<std::size_t>(kHeaderSize - have, size);
            std::memcpy(buffer.get() + have, data, n);
            have += static_cast<std::uint32_t>(n);
            data += n;
            size -= n;
            if (have < kHeaderSize)
                return true;
            have = 0;
            if (!take_header(sink))
                return false;
            continue;
        }
        Message m = header_message();
        if (have == 0 && size >= m.length) {
            // The whole body is in the caller's bytes: dispatch it from there.
            m.body = data;
            data += m.length;
            size -= m.length;
            in_body = false;
            if (!sink.on_frame(m))
                return false;
            continue;
        }
        // A split body is gathered in the buffer. With length 10 and 4 bytes already held, a feed
        // of 8 copies 6, delivers the message and leaves 2 to begin the next header.
        std::size_t n = std::min<std::size_t>(m.length - have, size);
        std::memcpy(body + have, data, n);
        have += static_cast<std::uint32_t>(n);
        data += n;
        size -= n;
        if (have < m.length)
            return true;
        // Reset before the sink runs, so a false from it still leaves the parser at a message
        // boundary.
        have = 0;
        in_body = false;
        m.body = body;
        if (!sink.on_frame(m))
            return false;
    }
    return true;
}

bool FrameParser::inject(const std::uint8_t* chunk, std::size_t size, Sink& sink) {
    if (size == kHeaderSize && word(chunk) == kMessageMagic) {
        std::memcpy(buffer.get(), chunk, kHeaderSize);
        chunk_header_pending = false;
        Message m = header_message();
        if (m.length == 0)
            return sink.on_frame(m);
        if (m.length > kMaxBodySize) {
            sink.on_too_long(m.length);
            return false;
        }
        chunk_header_pending = true;
        return true;
    }
    if (size > kMaxBodySize) {
        sink.on_too_long(static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX)));
        return false;
    }
    Message m = header_message();
    // The chunk must match the announced length exactly. After a header for 100 bytes, a chunk of
    // 60 is reported as dropped and the header stays pending, so a later chunk of 100 still
    // completes it.
    if (!chunk_header_pending || size != m.length) {
        sink.on_chunk_dropped(static_cast<std::uint32_t>(size));
        return true;
    }
    chunk_header_pending = false;
    std::memcpy(buffer.get() + kHeaderSize, chunk, size);
    m.body = buffer.get() + kHeaderSize;
    return sink.on_frame(m);
}

}  // namespace OrvNet
