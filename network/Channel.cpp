#include "Channel.h"

#include "NoOverride.h"
#include "OrvOs/Report.h"

#include <asio/connect.hpp>
#include <asio/post.hpp>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>

namespace OrvNet {

namespace {

constexpr std::size_t kReadSize = 64 * 1024;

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
    frame->write(0, reinterpret_cast<const std::uint8_t*>(header), kHeaderSize);
    if (length)
        frame->write(kHeaderSize, body, length);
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

    // The channel is kept alive by its feed or inject for the whole call.
    bool on_frame(const Message& message) override {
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
    : io(io_), owner(owner_), socket(io_), pacer(asio::use_service<ChannelPacer>(io_)), server_side(server_side_) {
    auto own = std::make_unique<NoOverride>(*this);
    no_override = own.get();
    transport = std::move(own);
}

Channel::~Channel() {
    if (read_key)
        pacer.unwatch(read_key, socket.is_open() ? socket.native_handle() : -1);
}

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
    const bool was_closed = closed;
    closed = true;
    // What the kernel still takes of the queue leaves before the close.
    if (!was_closed && transport && transport.get() == no_override)
        flush();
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
    if (transport.get() == no_override)
        flush();
    if (transport.get() != no_override || !socket_ready() || queue.empty() || queue.pending() > kMostToFinish) {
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
    send_data(fields[1], fields[2], body, length, fields[0]);
}

void Channel::send_message(Message* message) {
    send_data(message->type, message->key, message->body, message->length, message->magic);
}

void Channel::send_string(const char* text) {
    send_data(kMessageData, 0, reinterpret_cast<const std::uint8_t*>(text),
              static_cast<std::uint32_t>(std::strlen(text)));
}

void Channel::send_data(std::uint32_t type, std::uint32_t key, const std::uint8_t* body, std::uint32_t length,
                        std::uint32_t magic) {
    if (!transport)
        return;
    if (length > kMaxBodySize) {
        OrvOs::report_format("channel: message too long to send %u\n", length);
        return;
    }
    const std::uint32_t header[4] = {magic, type, key, length};
    const auto* head = reinterpret_cast<const std::uint8_t*>(header);
    if (transport.get() == no_override) {
        if (!can_queue(kHeaderSize + length))
            return;
        // A block's worth would be written at once anyway: with nothing
        // queued before it, it goes from the caller's bytes, and only what
        // the kernel does not take is copied into the queue.
        std::size_t written = 0;
        if (kHeaderSize + length >= SendQueue::kBlockSize && queue.empty() && !waiting_writable &&
            !write_through(head, body, length, written))
            return;
        if (written < kHeaderSize)
            queue.append(head + written, kHeaderSize - written, body, length);
        else if (written < kHeaderSize + length)
            queue.append(body + (written - kHeaderSize), kHeaderSize + length - written, nullptr, 0);
        else
            return;
        queued();
        return;
    }
    // An override's receiver tells header from body by chunk: two sends.
    std::shared_ptr<Channel> keep = shared_from_this();
    transport->send(head, kHeaderSize);
    if (length && transport)
        transport->send(body, length);
}

bool Channel::write_through(const std::uint8_t* head, const std::uint8_t* body, std::uint32_t length,
                            std::size_t& written) {
    iovec pieces[2] = {{const_cast<std::uint8_t*>(head), kHeaderSize}, {const_cast<std::uint8_t*>(body), length}};
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = length ? 2 : 1;
    ssize_t n;
    do
        n = ::sendmsg(socket.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        fail_queue(asio::error_code(errno, asio::error::get_system_category()));
        return false;
    }
    written = n < 0 ? 0 : static_cast<std::size_t>(n);
    return true;
}

void Channel::send_frame(const SharedFrame& frame) {
    if (!transport)
        return;
    if (transport.get() == no_override) {
        if (!can_queue(frame->size()))
            return;
        if (frame->size() <= SendQueue::kCopyUpTo)
            queue.append(frame->piece(0), frame->size(), nullptr, 0);
        else
            queue.append_shared(frame);
        queued();
        return;
    }
    // An override takes the header and the body each as one piece.
    std::shared_ptr<Channel> keep = shared_from_this();
    const std::uint8_t* bytes = frame->piece(0);
    std::vector<std::uint8_t> whole;
    if (frame->piece_count() > 1) {
        whole.resize(frame->size());
        frame->read(0, whole.data(), whole.size());
        bytes = whole.data();
    }
    transport->send(bytes, kHeaderSize);
    if (frame->size() > kHeaderSize && transport)
        transport->send(bytes + kHeaderSize, static_cast<std::uint32_t>(frame->size() - kHeaderSize));
}

void Channel::queue_bytes(const std::uint8_t* bytes, std::size_t size) {
    if (!can_queue(size))
        return;
    queue.append(bytes, size, nullptr, 0);
    queued();
}

bool Channel::can_queue(std::size_t size) {
    if (!socket_ready()) {
        // After the end (already told) a send is dropped without a word.
        if (!end_reported && !disconnect_reported)
            OrvOs::report_format("%s: nothing sent: not connected yet\n", name().c_str());
        return false;
    }
    if (close_when_sent)
        return false;
    if (queue.pending() + size > kSendQueueLimit) {
        // The peer stopped reading: end the connection rather than the memory.
        report_end("the other side stopped reading (" + std::to_string(queue.pending()) + " bytes waited to be sent)");
        closed = true;
        close_socket();
        asio::post(io, [self = shared_from_this()] { self->report_disconnected(); });
        return false;
    }
    return true;
}

void Channel::queued() {
    // 64 KiB go at once (the kernel can take them while the caller goes on);
    // less waits for the poll, so a step's messages share one write.
    constexpr std::size_t kWriteAtOnce = 64 * 1024;
    if (queue.pending() >= kWriteAtOnce && !waiting_writable) {
        flush();
        return;
    }
    if (!flush_listed) {
        flush_listed = true;
        pacer.flush_later(shared_from_this());
    }
}

void Channel::flush() {
    if (waiting_writable || !socket_ready())
        return;
    constexpr std::size_t kMaxGather = 256;
    constexpr std::size_t kMaxWriteCall = 4u << 20;
    const int fd = socket.native_handle();
    while (!queue.empty()) {
        iovec pieces[kMaxGather];
        std::size_t count = 0, offered = 0;
        for (const SendQueue::Entry& e : queue.entries) {
            if (count == kMaxGather || offered >= kMaxWriteCall)
                break;
            pieces[count].iov_base = const_cast<std::uint8_t*>(e.data() + e.written);
            pieces[count].iov_len = e.size() - e.written;
            offered += pieces[count].iov_len;
            ++count;
        }
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            fail_queue(asio::error_code(errno, asio::error::get_system_category()));
            return;
        }
        const std::size_t done = n < 0 ? 0 : static_cast<std::size_t>(n);
        queue.consume(done);
        if (done < offered) {
            // The kernel is full: go on when the socket has room again.
            waiting_writable = true;
            socket.async_wait(asio::ip::tcp::socket::wait_write,
                              [self = shared_from_this()](const asio::error_code& ec) {
                                  self->waiting_writable = false;
                                  if (ec) {
                                      if (ec != asio::error::operation_aborted)
                                          self->fail_queue(ec);
                                      return;
                                  }
                                  self->flush();
                              });
            return;
        }
    }
    if (close_when_sent && !closed)
        close();
}

void Channel::fail_queue(const asio::error_code& error) {
    // A write fails once its peer is gone, and so does every one after it.
    if (error != asio::error::operation_aborted || !closed)
        report_end("sending failed (" + error.message() + ")");
    queue.clear();
}

void Channel::close_socket() {
    tcp_ready = false;
    queue.clear();
    if (read_key) {
        pacer.unwatch(read_key, socket.is_open() ? socket.native_handle() : -1);
        read_key = 0;
    }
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
    reading = true;
    read_key = pacer.watch(shared_from_this(), socket.native_handle());
    if (!read_key)
        on_read_error(asio::error_code(errno, asio::error::get_system_category()));
}

void Channel::begin_share() {
    if (read_cycle != pacer.cycle()) {
        read_cycle = pacer.cycle();
        read_in_cycle = 0;
    }
}

Channel::ReadOutcome Channel::take_read(const std::uint8_t* bytes, const SocketRead& read, std::size_t asked) {
    if (read.size < 0 && read.error == EINTR)
        return ReadOutcome::read_on;
    if (read.size < 0 && (read.error == EAGAIN || read.error == EWOULDBLOCK))
        return ReadOutcome::idle;
    if (read.size <= 0) {
        on_read_error(read.size == 0 ? asio::error_code(asio::error::eof)
                                     : asio::error_code(read.error, asio::error::get_system_category()));
        return ReadOutcome::ended;
    }
    const std::size_t size = static_cast<std::size_t>(read.size);
    read_in_cycle += size;
    {
        Dispatch dispatch(*this);
        parser.feed(bytes, size, dispatch);
    }
    // A short read took all the socket had; more is reported again.
    return size < asked ? ReadOutcome::drained : ReadOutcome::read_on;
}

// The pacer holds the channel through the call.
void Channel::read_available() {
    // A handler polling again while this channel's first read waits in the
    // batch: reading on now would hand later bytes on before it.
    if (first_read_waiting)
        return;
    const int fd = socket.native_handle();
    begin_share();
    // Given back however the reads end (a handler may throw).
    struct Lease {
        ChannelPacer& pacer;
        std::uint8_t* bytes;
        ~Lease() {
            if (bytes)
                pacer.give_back_read_buffer();
        }
    } lease{pacer, pacer.take_read_buffer()};
    std::uint8_t* into = lease.bytes;
    std::size_t read_size = ChannelPacer::kReadShare;
    if (!into) {
        if (!read_buffer)
            read_buffer.reset(new std::uint8_t[kReadSize]);
        into = read_buffer.get();
        read_size = kReadSize;
    }
    while (!closed && socket.is_open()) {
        // The rest waits for the next poll (the pacer reports it again).
        if (read_in_cycle >= ChannelPacer::kReadShare)
            return;
        SocketRead read;
        read.size = ::recv(fd, into, read_size, MSG_DONTWAIT);
        read.error = read.size < 0 ? errno : 0;
        const ReadOutcome outcome = take_read(into, read, read_size);
        if (outcome == ReadOutcome::idle || outcome == ReadOutcome::ended)
            return;
        if (outcome == ReadOutcome::drained)
            break;
    }
    if (closed || !socket.is_open())
        report_disconnected();
}

SocketRead Channel::read_first(std::uint8_t* into, std::size_t size) {
    if (closed || !socket.is_open())
        return SocketRead{-1, EBADF};
    SocketRead read;
    read.size = ::recv(socket.native_handle(), into, size, MSG_DONTWAIT);
    read.error = read.size < 0 ? errno : 0;
    first_read_waiting = true;
    return read;
}

void Channel::take_first_read(const std::uint8_t* bytes, const SocketRead& read, std::size_t asked) {
    // Until its bytes are handed on, a handler polling again does not read
    // this channel either: the parser is in the middle of them.
    struct Waiting {
        bool& flag;
        ~Waiting() { flag = false; }
    } waiting{first_read_waiting};
    begin_share();
    // Closed by a handler of a channel before it: what it sent goes with it,
    // as when a closed channel is not read at all.
    if (closed || !socket.is_open()) {
        report_disconnected();
        return;
    }
    const ReadOutcome outcome = take_read(bytes, read, asked);
    first_read_waiting = false;
    if (outcome == ReadOutcome::read_on)
        read_available();
    else if (outcome == ReadOutcome::drained && (closed || !socket.is_open()))
        report_disconnected();
}

void Channel::on_read_error(const asio::error_code& error) {
    if (!disconnect_reported) {
        report_end(error == asio::error::eof ? std::string("the other side closed it") : error.message());
    }
    // Closed here, not by the owner: towards a peer that no longer reads,
    // a write waiting for room would hold this channel for good.
    closed = true;
    close_socket();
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

// ChannelPacer

asio::io_context::id ChannelPacer::id;

// The watch set is made with the service (with the connector's first
// channel), so its descriptor is not mistaken for a connection's.
ChannelPacer::ChannelPacer(asio::io_context& io_)
    : asio::io_context::service(io_), io(io_), epoll_fd(::epoll_create1(EPOLL_CLOEXEC)) {}

ChannelPacer::~ChannelPacer() {
    if (epoll_fd >= 0)
        ::close(epoll_fd);
}

void ChannelPacer::shutdown() {
    to_flush.clear();
    watched.clear();
    ready.clear();
}

std::uint64_t ChannelPacer::watch(const std::shared_ptr<Channel>& channel, int fd) {
    if (epoll_fd < 0)
        epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);  // none could be made before
    if (epoll_fd < 0)
        return 0;
    // Level-triggered: a socket that still has data after its share is
    // reported again at the next poll without a re-arm.
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = ++next_key;
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0)
        return 0;
    watched[next_key] = channel;
    return next_key;
}

void ChannelPacer::unwatch(std::uint64_t key, int fd) {
    watched.erase(key);
    if (epoll_fd >= 0 && fd >= 0)
        ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
}

namespace {

// An error escaping an application's handler is printed; the poll goes on.
template <typename Step>
void guarded(Step&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        OrvOs::report_format("network: poll: %s\n", e.what());
    }
}

}  // namespace

void ChannelPacer::flush() {
    // Flushing can queue more (a close reported to a handler that sends):
    // a few rounds, the list's storage kept for the next poll.
    for (int round = 0; round < 4 && !to_flush.empty(); ++round) {
        std::vector<std::weak_ptr<Channel>> taken;
        taken.swap(to_flush);
        for (const std::weak_ptr<Channel>& weak : taken)
            if (std::shared_ptr<Channel> channel = weak.lock())
                guarded([&] {
                    channel->flush_listed = false;
                    channel->flush();
                });
        if (to_flush.empty()) {
            taken.clear();
            to_flush.swap(taken);
        }
    }
}

void ChannelPacer::read_ready() {
    if (epoll_fd < 0 || watched.empty())
        return;
    if (watched.size() == 1) {
        // One socket (a client's): asking it is the cheaper readiness query,
        // one call with or without data instead of one or two.
        if (std::shared_ptr<Channel> channel = watched.begin()->second.lock())
            guarded([&] { channel->read_available(); });
        return;
    }
    constexpr int kEvents = 128;
    epoll_event events[kEvents];
    // Every watched socket can be reported once; the kernel hands ready
    // sockets out in turn, so many ready ones take several calls.
    const std::size_t calls = watched.size() / kEvents + 1;
    std::vector<std::shared_ptr<Channel>> channels;
    channels.swap(ready);  // a handler that polls again gets its own list
    for (std::size_t call = 0; call < calls; ++call) {
        int n = ::epoll_wait(epoll_fd, events, kEvents, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        channels.clear();
        for (int i = 0; i < n; ++i) {
            auto it = watched.find(events[i].data.u64);
            if (it != watched.end())
                if (std::shared_ptr<Channel> channel = it->second.lock())
                    channels.push_back(std::move(channel));
        }
        read_batch(channels);
        if (n < kEvents)
            break;
    }
    channels.clear();
    if (ready.empty())
        ready.swap(channels);
}

void ChannelPacer::read_batch(const std::vector<std::shared_ptr<Channel>>& channels) {
    // A handler that polls again reads as before, one channel after another.
    if (batch_taken) {
        for (const std::shared_ptr<Channel>& channel : channels)
            guarded([&] { channel->read_available(); });
        return;
    }
    struct Lease {
        bool& taken;
        explicit Lease(bool& taken_) : taken(taken_) { taken = true; }
        ~Lease() { taken = false; }
    } lease(batch_taken);
    if (!batch)
        batch.reset(new std::uint8_t[kBatchSize]);
    // Every ready socket is read first, then the handlers take what came,
    // channel by channel in the same order: the kernel's reads and the
    // handlers' work each run together instead of in turns, so each finds
    // its code and data still in the processor's caches.
    // Handlers cannot come back here (the batch is taken), so the list is
    // the pacer's own, kept from poll to poll.
    std::vector<BatchRead>& reads = batch_reads;
    reads.clear();
    std::size_t next = 0;
    auto hand_on = [&] {
        for (; next < reads.size(); ++next) {
            const BatchRead& r = reads[next];
            guarded([&] { r.channel->take_first_read(batch.get() + r.at, r.read, kFirstRead); });
        }
    };
    std::size_t used = 0;
    for (const std::shared_ptr<Channel>& channel : channels) {
        if (kBatchSize - used < kFirstRead) {
            hand_on();
            used = 0;
        }
        const SocketRead read = channel->read_first(batch.get() + used, kFirstRead);
        reads.push_back(BatchRead{channel.get(), used, read});
        if (read.size > 0)
            used += static_cast<std::size_t>(read.size);
    }
    hand_on();
    reads.clear();
}

void ChannelPacer::poll() {
    ++polls;
    flush();
    read_ready();
    guarded([&] { io.poll(); });
    flush();
    io.restart();
}

// NoOverride

void NoOverride::send(const std::uint8_t* bytes, std::uint32_t length) { channel.queue_bytes(bytes, length); }

std::uint32_t NoOverride::get_id() { return channel.get_id(); }
const char* NoOverride::get_address() { return channel.address_text().c_str(); }
bool NoOverride::is_connected() { return channel.get_socket().is_open() && channel.get_id() != 0; }
bool NoOverride::is_open() { return channel.get_socket().is_open(); }
void NoOverride::close() { channel.close_socket(); }

}  // namespace OrvNet
