// One connection of the library, on either side. A channel owns its TCP
// socket, its receive buffer (inside the framing parser), its connection id
// and its override, the transport that writes its bytes: the built-in
// NoOverride queues them on the socket; an application's override carries
// them elsewhere and injects what it receives.
//
// Channels are always shared: every pending read, write or connect holds a
// reference, and so do close, inject and every dispatch for their duration,
// so a handler that drops the last outside reference cannot free the channel
// under its own feet. Everything runs on the thread that polls the owning
// connector. Each channel reports its disconnection to its owner once.
//
// A TCP channel queues what it is given and writes it at its connector's
// poll (or at once when a block's worth waits), and reads at most a share of
// bytes per poll when the pacer reports data (ChannelPacer); the socket
// calls themselves never block.
#pragma once

#include "ChannelPacer.h"
#include "FrameParser.h"
#include "SendQueue.h"

#include "OrvNet/ChannelOverride.h"
#include "OrvNet/Message.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace OrvNet {

class Channel;

class ChannelBase {
public:
    // What a channel reports to the connector that owns it.
    class Callbacks {
    public:
        virtual void on_connected(Channel* channel) = 0;
        virtual void on_disconnected(Channel* channel) = 0;
        virtual void on_key_received(Channel* channel, const char* key) = 0;
        virtual void on_error(std::uint32_t code, const char* text) = 0;
        virtual void on_message(Channel* channel, Message* message) = 0;

    protected:
        ~Callbacks() = default;
    };

    // True while a TCP attempt runs or the override has the connection; false
    // when the host does not resolve.
    virtual bool connect(const char* host, int port) = 0;
    // Server side: records the peer, sends the welcome and starts reading; it
    // reports connected at the peer's first message (its answer to the
    // welcome), so a peer that never speaks never reaches the owner. False
    // (the channel closed, nothing reported) when the peer's address or the
    // no-delay option cannot be read or set.
    virtual bool accept(std::uint32_t id) = 0;
    virtual bool is_valid() = 0;
    virtual void set_override(ChannelOverride* override_) = 0;
    virtual std::uint32_t get_id() = 0;
    virtual const char* get_address() = 0;
    virtual asio::ip::tcp::socket& get_socket() = 0;
    virtual bool is_connected() = 0;
    virtual bool is_open() = 0;
    virtual void send(const std::uint8_t* header, const std::uint8_t* body, std::uint32_t length) = 0;
    virtual void send_message(Message* message) = 0;
    virtual void send_string(const char* text) = 0;

protected:
    ~ChannelBase() = default;
};

class Channel final : public ChannelBase,
                      public ChannelOverride::InjectCallbacks,
                      public std::enable_shared_from_this<Channel> {
public:
    // `server_side` channels ignore welcomes (only a server gives ids).
    static std::shared_ptr<Channel> make(asio::io_context& io, ChannelBase::Callbacks* owner, bool server_side);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    void inject(const std::uint8_t* bytes, std::uint32_t length) override;
    void close() override;
    bool connect(const char* host, int port) override;
    bool accept(std::uint32_t id) override;
    bool is_valid() override { return true; }
    void set_override(ChannelOverride* override_) override;
    std::uint32_t get_id() override { return id; }
    const char* get_address() override;
    asio::ip::tcp::socket& get_socket() override { return socket; }
    bool is_connected() override;
    bool is_open() override;
    void send(const std::uint8_t* header, const std::uint8_t* body, std::uint32_t length) override;
    void send_message(Message* message) override;
    void send_string(const char* text) override;

    // A whole message (header and body), possibly shared with other channels.
    void send_frame(const SharedFrame& frame);
    // One data message of the connector's: no frame is made for it.
    void send_data(std::uint32_t type, std::uint32_t key, const std::uint8_t* body, std::uint32_t length,
                   std::uint32_t magic = kMessageMagic);
    // Stream bytes as if read from the socket (the fuzzer's entry).
    void feed(const std::uint8_t* data, std::size_t size);
    // The owner goes away: nothing is reported any more.
    void detach();
    // Ends the connection from this side, `why` in its one line.
    void end(const std::string& why);
    // Closes once what is queued has been written, so a last message (a
    // reason) reaches the peer; at once over an override or when much waits.
    void close_after_sending();

    // The socket side of NoOverride.
    bool socket_ready() const { return tcp_ready && socket.is_open(); }
    void queue_bytes(const std::uint8_t* bytes, std::size_t size);
    void close_socket();
    const std::string& address_text() const { return address; }
    std::size_t pending_bytes() const { return queue.pending(); }
    // Whether the server's table of joined channels holds it (set by the
    // server connector alone).
    bool listed = false;

private:
    friend class ChannelPacer;
    class Dispatch;
    Channel(asio::io_context& io, ChannelBase::Callbacks* owner, bool server_side);

    // False (the message refused) when the socket cannot take it.
    bool can_queue(std::size_t size);
    void queued();
    // Hands the kernel what it takes of the queue, without blocking.
    void flush();
    // One write of a message straight from its pieces (the queue empty);
    // written says how much the kernel took. False when the write failed
    // (the queue's end is reported).
    bool write_through(const std::uint8_t* head, const std::uint8_t* body, std::uint32_t length, std::size_t& written);
    // Has the pacer report the socket's data from now on.
    // The welcome (server side) or the answer to it (client side): the id.
    void send_welcome();
    void start_read();
    // Reads what the socket has, up to this poll's share.
    void read_available();
    // A poll's first read, made with the other ready channels' before any of
    // them is handed on. The bytes go to the handlers in take_first_read,
    // then the rest as above.
    SocketRead read_first(std::uint8_t* into, std::size_t size);
    void take_first_read(const std::uint8_t* bytes, const SocketRead& read, std::size_t asked);
    // What one read of `asked` bytes leaves to do: read on (a full read, or
    // one interrupted), stop for this poll with the socket drained or idle, or
    // nothing (the connection ended and was reported).
    enum class ReadOutcome { read_on, drained, idle, ended };
    ReadOutcome take_read(const std::uint8_t* bytes, const SocketRead& read, std::size_t asked);
    // A new poll's share starts at its first read.
    void begin_share();
    void on_read_error(const asio::error_code& error);
    void report_disconnected();
    void fail_queue(const asio::error_code& error);
    // The user's name of the connection: its id and peer on the server side,
    // the address it connects to on the client side.
    std::string name() const;
    // One line when the connection ends and why; later failures of the same
    // connection say nothing more.
    void report_end(const std::string& what);

    asio::io_context& io;
    ChannelBase::Callbacks* owner;
    asio::ip::tcp::socket socket;
    ChannelPacer& pacer;
    std::uint32_t id = 0;
    std::string address;
    std::string target;  // "host:port" of the client side's connect
    FrameParser parser;
    std::unique_ptr<ChannelOverride> transport;
    ChannelOverride* no_override = nullptr;  // the built-in one while installed

    const bool server_side;
    bool tcp_ready = false;  // connect completed or accepted
    bool reading = false;
    bool closed = false;
    bool disconnect_reported = false;
    bool end_reported = false;
    bool close_when_sent = false;
    bool flush_listed = false;        // the pacer flushes this channel at its next poll
    bool waiting_writable = false;    // the kernel was full: a wait for room is under way
    bool first_read_waiting = false;  // read_first's bytes wait in the pacer's batch, or are being handed on
    std::uint64_t read_key = 0;       // the pacer's watch of the socket, while reading
    std::uint64_t read_cycle = 0;     // the poll the share below belongs to
    std::size_t read_in_cycle = 0;
    bool handshake_done = false;  // server side: the peer spoke; client side: it answered
    // Socket reads land here (TCP only) while the pacer's buffer is taken.
    std::unique_ptr<std::uint8_t[]> read_buffer;
    SendQueue queue;
};

}  // namespace OrvNet
