#include "Channel.h"

#include "NoOverride.h"
#include "OrvOs/Report.h"
#include "OrvOs/Report.h"

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace OrvNet {

namespace {

constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::size_t kMaxGather = 64;
constexpr std::size_t kMaxWriteCall = 4u << 20;

class NullCallbacks final : public ChannelBase::Callbacks {
public:
    void on_connected(Channel*) override {}
    void on_disconnected(Channel*) override {}
    void on_key_received(Channel*, const char*) override {}
    void on_error(std::uint32_t, const char*) override {}
    void on_message(Channel*, Message*) override {}
};

NullCallbacks null_callbacks;

}  // namespace

namespace {

SharedFrame build_frame(const std::uint32_t (&header)[4], const std::uint8_t* body, std::uint32_t length) {
    if (length > kMaxBodySize) {
        OrvOs::report_format("channel: message too long to send %u\n", length);
        return nullptr;
    }
    auto frame = std::make_shared<Frame>(kHeaderSize + length);
    std::memcpy(frame->data(), header, kHeaderSize);
    if (length)
        std::memcpy(frame->data() + kHeaderSize, body, length);
    return frame;
}

}  // namespace

SharedFrame make_frame(std::uint32_t type, std::uint32_t key, const std::uint8_t* body, std::uint32_t length) {
    const std::uint32_t header[4] = {kMessageMagic, type, key, length};
    return build_frame(header, body, length);
}

// Hands the parser's messages to the owner by type.
class Channel::Dispatch final : public FrameParser::Sink {
public:
    explicit Dispatch(Channel& channel_) : channel(channel_) {}

    bool on_frame(const Message& message) override {
        std::shared_ptr<Channel> keep = channel.shared_from_this();
        // A connection on its way out is heard no more.
        if (channel.close_when_sent)
            return false;
        if (channel.server_side && !channel.handshake_done) {
            // Whatever the peer says first completes its handshake.
            channel.handshake_done = true;
            channel.owner->on_connected(&channel);
            if (channel.closed || channel.close_when_sent)
                return !channel.closed;
        }
        switch (message.type) {
            case kMessageWelcome:
                // Only a server gives ids; a welcome too short to hold one is dropped.
                if (!channel.server_side && message.length >= 4) {
                    std::memcpy(&channel.id, message.body, 4);
                    if (!channel.handshake_done) {
                        channel.handshake_done = true;
                        channel.send_welcome();
                    }
                    channel.owner->on_connected(&channel);
                }
                break;
            case kMessageOwnerKey: {
                char key[kOwnerKeyFieldSize] = {};
                std::size_t n = std::min<std::size_t>(message.length, kOwnerKeyFieldSize - 1);
                const void* zero = n ? std::memchr(message.body, 0, n) : nullptr;
                if (zero)
                    n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - message.body);
                if (n)
                    std::memcpy(key, message.body, n);
                channel.owner->on_key_received(&channel, key);
                break;
            }
            case kMessageData: {
                Message copy = message;
                channel.owner->on_message(&channel, &copy);
                break;
            }
            default:
                break;
        }
        return !channel.closed;
    }

    void on_too_long(std::uint32_t length) override {
        OrvOs::report_format("channel: message too long %u\n", length);
        channel.close();
    }

    void on_chunk_dropped(std::uint32_t length) override {
        OrvOs::report_format("channel: dropped chunk of %u bytes\n", length);
    }

private:
    Channel& channel;
};

std::shared_ptr<Channel> Channel::make(asio::io_context& io, ChannelBase::Callbacks* owner, bool server_side) {
    return std::shared_ptr<Channel>(new Channel(io, owner, server_side));
}

Channel::Channel(asio::io_context& io_, ChannelBase::Callbacks* owner_, bool server_side_)
    : io(io_), owner(owner_), socket(io_), server_side(server_side_) {
    auto own = std::make_unique<NoOverride>(*this);
    no_override = own.get();
    transport = std::move(own);
}

Channel::~Channel() = default;

void Channel::detach() { owner = &null_callbacks; }

void Channel::set_override(ChannelOverride* override_) {
    std::unique_ptr<ChannelOverride> previous = std::move(transport);
    transport.reset(override_);
    no_override = nullptr;
    previous.reset();
}

const char* Channel::get_address() { return transport ? transport->get_address() : ""; }
bool Channel::is_connected() { return transport && transport->is_connected(); }
bool Channel::is_open() { return transport && transport->is_open(); }

std::string Channel::name() const {
    if (server_side) {
        const std::string peer = transport ? transport->get_address() : "";
        return "connection " + std::to_string(id) + (peer.empty() ? "" : " from " + peer);
    }
    return target.empty() ? "the connection to the server" : "the connection to " + target;
}

void Channel::report_end(const std::string& what) {
    if (end_reported)
        return;
    end_reported = true;
    OrvOs::report_format("%s ended: %s\n", name().c_str(), what.c_str());
}

void Channel::report_disconnected() {
    if (disconnect_reported)
        return;
    disconnect_reported = true;
    owner->on_disconnected(this);
}

void Channel::close() {
    std::shared_ptr<Channel> keep = shared_from_this();
    closed = true;
    if (transport)
        transport->close();
    report_disconnected();
}

void Channel::end(const std::string& why) {
    report_end(why);
    close();
}

void Channel::close_after_sending() {
    // More than the kernel takes at once means the peer is not reading.
    constexpr std::size_t kMostToFinish = 64 * 1024;
    if (transport.get() != no_override || !socket_ready() || queue.entries.empty() ||
        queue.pending > kMostToFinish) {
        close();
        return;
    }
    close_when_sent = true;
}

bool Channel::connect(const char* host, int port) {
    std::shared_ptr<Channel> keep = shared_from_this();
    if (transport && !transport->connect(host, port))
        return true;
    asio::error_code error;
    asio::ip::tcp::resolver resolver(io);
    asio::ip::tcp::resolver::results_type endpoints;
    if (host)
        endpoints = resolver.resolve(host, std::to_string(port), error);
    if (!host || error || endpoints.empty()) {
        OrvOs::report("channel: bad connection string\n");
        return false;
    }
    target = std::string(host) + ":" + std::to_string(port);
    asio::async_connect(socket, endpoints,
                        [self = shared_from_this()](const asio::error_code& ec, const asio::ip::tcp::endpoint&) {
                            if (self->closed)
                                return;
                            if (ec) {
                                std::string text = ec.message();
                                OrvOs::report_error(text + "\n");
                                asio::error_code ignored;
                                self->socket.close(ignored);
                                self->owner->on_error(401, text.c_str());
                                return;
                            }
                            asio::error_code ignored;
                            self->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
                            self->tcp_ready = true;
                            self->start_read();
                        });
    return true;
}

bool Channel::accept(std::uint32_t id_) {
    std::shared_ptr<Channel> keep = shared_from_this();
    id = id_;
    if (socket.is_open()) {
        asio::error_code error;
        asio::ip::tcp::endpoint peer = socket.remote_endpoint(error);
        const char* step = "remote_endpoint";
        if (!error) {
            try {
                address = peer.address().to_string();
            } catch (const std::system_error& e) {
                error = e.code();
            }
            if (!error) {
                step = "set_option";
                socket.set_option(asio::ip::tcp::no_delay(true), error);
            }
        }
        if (error) {
            OrvOs::report_format("server: %s: %s\n", step, error.message().c_str());
            closed = true;
            disconnect_reported = true;
            close_socket();
            return false;
        }
        tcp_ready = true;
    }
    send_welcome();
    if (socket.is_open() && !closed)
        start_read();
    return true;
}

void Channel::send_welcome() {
    std::uint32_t welcome[2] = {id, 0};
    std::uint32_t header[4] = {kMessageMagic, kMessageWelcome, 0, sizeof(welcome)};
    send(reinterpret_cast<const std::uint8_t*>(header), reinterpret_cast<const std::uint8_t*>(welcome),
         sizeof(welcome));
}

void Channel::send(const std::uint8_t* header, const std::uint8_t* body, std::uint32_t length) {
    std::uint32_t fields[4];
    std::memcpy(fields, header, kHeaderSize);
    if (SharedFrame frame = build_frame(fields, body, length))
        send_frame(frame);
}

void Channel::send_message(Message* message) {
    std::uint32_t header[4] = {message->magic, message->type, message->key, message->length};
    send(reinterpret_cast<const std::uint8_t*>(header), message->body, message->length);
}

void Channel::send_string(const char* text) {
    SharedFrame frame = make_frame(kMessageData, 0, reinterpret_cast<const std::uint8_t*>(text),
                                   static_cast<std::uint32_t>(std::strlen(text)));
    if (frame)
        send_frame(frame);
}

void Channel::send_frame(const SharedFrame& frame) {
    if (!transport)
        return;
    if (transport.get() == no_override) {
        queue_write(frame, 0, frame->size());
        return;
    }
    // An override's receiver tells header from body by chunk: two sends.
    std::shared_ptr<Channel> keep = shared_from_this();
    transport->send(frame->data(), kHeaderSize);
    if (frame->size() > kHeaderSize && transport)
        transport->send(frame->data() + kHeaderSize, static_cast<std::uint32_t>(frame->size() - kHeaderSize));
}

void Channel::queue_write(const SharedFrame& frame, std::size_t offset, std::size_t size) {
    if (!socket_ready()) {
        // After the end (already told) a send is dropped without a word.
        if (!end_reported && !disconnect_reported)
            OrvOs::report_format("%s: nothing sent: not connected yet\n", name().c_str());
        return;
    }
    if (close_when_sent)
        return;
    if (queue.pending + size > kSendQueueLimit) {
        // The peer stopped reading: end the connection rather than the memory.
        report_end("the other side stopped reading (" + std::to_string(queue.pending) + " bytes waited to be sent)");
        closed = true;
        close_socket();
        asio::post(io, [self = shared_from_this()] { self->report_disconnected(); });
        return;
    }
    queue.entries.push_back(SendQueue::Entry{frame, offset, size});
    queue.pending += size;
    if (queue.in_flight == 0)
        write_next();
}

void Channel::write_next() {
    std::size_t count = std::min(queue.entries.size(), kMaxGather);
    if (count == 0)
        return;
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const SendQueue::Entry& e = queue.entries[i];
        buffers.emplace_back(e.frame->data() + e.offset, e.size);
    }
    queue.in_flight = count;
    // Hand the kernel as much as it takes per call, not asio's default 64 KiB.
    auto whole = [](const asio::error_code& ec, std::size_t) -> std::size_t { return ec ? 0 : kMaxWriteCall; };
    asio::async_write(socket, buffers, whole, [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
        std::size_t done = self->queue.in_flight;
        self->queue.in_flight = 0;
        if (ec) {
            self->fail_queue(ec);
            return;
        }
        for (std::size_t i = 0; i < done && !self->queue.entries.empty(); ++i) {
            self->queue.pending -= self->queue.entries.front().size;
            self->queue.entries.pop_front();
        }
        if (self->close_when_sent && self->queue.entries.empty()) {
            self->close();
            return;
        }
        self->write_next();
    });
}

void Channel::fail_queue(const asio::error_code& error) {
    // A write fails once its peer is gone, and so does every one after it.
    if (error != asio::error::operation_aborted || !closed)
        report_end("sending failed (" + error.message() + ")");
    queue.entries.clear();
    queue.pending = 0;
}

void Channel::close_socket() {
    // Entries of the write under way stay until it completes: asio reads them.
    queue.entries.erase(queue.entries.begin() + static_cast<std::ptrdiff_t>(queue.in_flight), queue.entries.end());
    queue.pending = 0;
    for (const SendQueue::Entry& e : queue.entries)
        queue.pending += e.size;
    tcp_ready = false;
    if (!socket.is_open())
        return;
    asio::error_code error;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, error);
    socket.close(error);
    if (error) {
        OrvOs::report_format("channel: close: %s\n", error.message().c_str());
    }
}

void Channel::start_read() {
    if (!read_buffer)
        read_buffer.reset(new std::uint8_t[kReadSize]);
    reading = true;
    socket.async_read_some(
        asio::buffer(read_buffer.get(), kReadSize),
        [self = shared_from_this()](const asio::error_code& ec, std::size_t n) { self->on_read(ec, n); });
}

void Channel::on_read(const asio::error_code& error, std::size_t size) {
    reading = false;
    if (error) {
        if (!disconnect_reported) {
            report_end(error == asio::error::eof ? std::string("the other side closed it") : error.message());
        }
        // Closed here, not by the owner: a write still under way holds this
        // channel, and towards a peer that no longer reads it never ends.
        closed = true;
        close_socket();
        report_disconnected();
        return;
    }
    feed(read_buffer.get(), size);
    if (!closed && socket.is_open())
        start_read();
    else
        report_disconnected();
}

void Channel::feed(const std::uint8_t* data, std::size_t size) {
    std::shared_ptr<Channel> keep = shared_from_this();
    Dispatch dispatch(*this);
    parser.feed(data, size, dispatch);
}

void Channel::inject(const std::uint8_t* bytes, std::uint32_t length) {
    std::shared_ptr<Channel> keep = shared_from_this();
    OrvOs::report_debug_format("received data %u\n", length);
    if (closed)
        return;
    Dispatch dispatch(*this);
    parser.inject(bytes, length, dispatch);
}

// NoOverride

void NoOverride::send(const std::uint8_t* bytes, std::uint32_t length) {
    auto frame = std::make_shared<Frame>(length);
    if (length)
        std::memcpy(frame->data(), bytes, length);
    channel.queue_write(frame, 0, frame->size());
}

std::uint32_t NoOverride::get_id() { return channel.get_id(); }
const char* NoOverride::get_address() { return channel.address_text().c_str(); }
bool NoOverride::is_connected() { return channel.get_socket().is_open() && channel.get_id() != 0; }
bool NoOverride::is_open() { return channel.get_socket().is_open(); }
void NoOverride::close() { channel.close_socket(); }

}  // namespace OrvNet
