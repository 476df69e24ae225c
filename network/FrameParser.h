// Splits a channel's incoming bytes into messages, for both ways bytes
// arrive: a TCP stream in pieces of any size (`feed`), and whole chunks from
// an override transport, each the other side's header or body (`inject`).
// Owns the channel's receive buffer: 16 header bytes, then the body area.
//
// Stream rules: 16 bytes of header; a wrong magic drops those 16 bytes; a
// length above the body area stops the parser (the channel closes); else the
// body follows and the message is dispatched. Chunk rules: a 16-byte chunk
// with the magic is a header (dispatched at once when its length is 0); a
// body is dispatched only when a header is pending and its size is that
// header's length; anything else is dropped.
#pragma once

#include "OrvNet/Message.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace OrvNet {

class FrameParser {
public:
    class Sink {
    public:
        // False stops the parser (the channel was closed by the handler).
        virtual bool on_frame(const Message& message) = 0;
        // The stream cannot go on: the channel closes.
        virtual void on_too_long(std::uint32_t length) = 0;
        virtual void on_chunk_dropped(std::uint32_t length) = 0;

    protected:
        ~Sink() = default;
    };

    FrameParser();

    // Consumes stream bytes; false once the sink stopped it or a length was
    // too long (the rest of the bytes are then not read).
    bool feed(const std::uint8_t* data, std::size_t size, Sink& sink);
    // One override chunk; false when the channel must close.
    bool inject(const std::uint8_t* chunk, std::size_t size, Sink& sink);

private:
    bool take_header(Sink& sink);
    Message header_message() const;

    struct Free {
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t[], Free> buffer;
    std::uint32_t have = 0;  // bytes of the current header or body
    bool in_body = false;
    bool chunk_header_pending = false;
};

}  // namespace OrvNet
