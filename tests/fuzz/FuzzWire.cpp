// libFuzzer target for the network library's receiving side. The input is a
// split selector byte, then records (a little-endian u32 length, then up to
// that many bytes). The records go (a) as one TCP stream, cut into pieces
// the selector chooses, into the framing parser of a client channel and of a
// server channel with typed functions registered, (b) each as one override
// chunk through `inject`, and (c) to the argument decoder. A sound receiver
// never reads or writes outside its buffers, whatever arrives. Each input's
// channels are closed with it, so a long run keeps its memory.
#include "Channel.h"
#include "Client.h"
#include "Server.h"

#include "OrvNet/Arguments.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Chunks = std::vector<std::vector<std::uint8_t>>;

class Sink final : public OrvNet::ChannelOverride {
public:
    void send(const std::uint8_t*, std::uint32_t) override {}
    std::uint32_t get_id() override { return 1; }
    const char* get_address() override { return "fuzz"; }
    bool is_connected() override { return true; }
    bool is_open() override { return true; }
    bool connect(const char*, int) override { return false; }
    void close() override {}
};

struct Handlers {
    unsigned total = 0;
    void unit(unsigned uid, const std::string& name) { total += uid + static_cast<unsigned>(name.size()); }
    void lua(const std::string& name, OrvNet::Argument value) {
        total += static_cast<unsigned>(name.size());
        if (value.tag < 0 && value.value)
            total += static_cast<const std::uint8_t*>(value.value)[-value.tag - 1];
    }
    void params(OrvNet::Argument value) { total += static_cast<unsigned>(value.tag); }
};

template <class Connector>
void register_functions(Connector& connector, Handlers& h) {
    connector.register_function(
        "unit:create", new OrvNet::FunctionMemberTyped2<Handlers, unsigned, const std::string&>(&h, &Handlers::unit));
    connector.register_function(
        "lua", new OrvNet::FunctionMemberTyped2<Handlers, const std::string&, OrvNet::Argument>(&h, &Handlers::lua));
    connector.register_function("server:params",
                                new OrvNet::FunctionMemberTyped1<Handlers, OrvNet::Argument>(&h, &Handlers::params));
}

class ClientSide final : public OrvNet::ClientCallbacks {
public:
    void on_connected(std::uint32_t) override {}
    void on_disconnected(std::uint32_t) override {}
    void on_error(std::uint32_t, const char*) override {}
    void on_message(OrvNet::Bytes* body) override {
        if (body->size)
            sum += body->data[body->size - 1];
    }
    OrvNet::ChannelOverride* get_override(OrvNet::ChannelOverride::InjectCallbacks*, std::uintptr_t) override {
        return new Sink;
    }
    unsigned sum = 0;
};

class ServerSide final : public OrvNet::ServerCallbacks {
public:
    void on_client_connected(std::uint32_t) override {}
    void on_client_disconnected(std::uint32_t) override {}
    void on_message(std::uint32_t, OrvNet::Bytes* body) override {
        if (body->size)
            sum += body->data[0];
    }
    void on_owner_identified(std::uint32_t) override {}
    OrvNet::ChannelOverride* get_override(OrvNet::ChannelOverride::InjectCallbacks*, std::uintptr_t) override {
        return new Sink;
    }
    unsigned sum = 0;
};

Chunks split_records(const std::uint8_t* data, std::size_t size) {
    Chunks chunks;
    std::size_t at = 0;
    while (at < size) {
        std::uint32_t length = 0;
        std::size_t n = std::min<std::size_t>(4, size - at);
        std::memcpy(&length, data + at, n);
        at += n;
        std::size_t take = std::min<std::size_t>(length, size - at);
        chunks.emplace_back(data + at, data + at + take);
        at += take;
    }
    return chunks;
}

// Feeds the stream in pieces the selector chooses; stops once the channel is
// gone (closed by what it read).
template <class Alive>
void feed_stream(OrvNet::Channel* channel, const std::vector<std::uint8_t>& stream, std::uint8_t selector,
                 Alive alive) {
    std::size_t at = 0, i = 0;
    while (at < stream.size() && alive()) {
        std::size_t piece = selector == 0 ? stream.size() : 1 + (selector * 31u + i * 17u) % selector;
        piece = std::min(piece, stream.size() - at);
        channel->feed(stream.data() + at, piece);
        at += piece;
        ++i;
    }
}

template <class Alive>
void inject_chunks(OrvNet::Channel* channel, const Chunks& chunks, Alive alive) {
    for (const auto& c : chunks) {
        if (!alive())
            return;
        channel->inject(c.data(), static_cast<std::uint32_t>(c.size()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t selector = data[0];
    Chunks chunks = split_records(data + 1, size - 1);
    std::vector<std::uint8_t> stream;
    for (const auto& c : chunks)
        stream.insert(stream.end(), c.begin(), c.end());

    static ServerSide server_side;
    static OrvNet::Server* server = [] {
        auto* s = new OrvNet::Server(&server_side);
        s->host_on("127.0.0.1", 0);
        return s;
    }();
    static Handlers server_handlers;
    static bool registered = (register_functions(*server, server_handlers), true);
    (void)registered;

    Handlers client_handlers;
    for (int mode = 0; mode < 2; ++mode) {
        ClientSide client_side;
        OrvNet::Client client(&client_side);
        register_functions(client, client_handlers);
        client.connect_override(1);
        OrvNet::Channel* channel = client.current_channel();
        auto client_alive = [&] { return client.current_channel() == channel; };
        if (mode == 0)
            feed_stream(channel, stream, selector, client_alive);
        else
            inject_chunks(channel, chunks, client_alive);

        // Ids count up from 1, one a channel; the new one waits for its first
        // message, which moves it to the table.
        static std::uint32_t added = 0;
        server->add_override_channel(1);
        const std::uint32_t id = ++added;
        OrvNet::Channel* accepted = server->find_waiting(id);
        if (accepted) {
            auto server_alive = [&] {
                return server->find_waiting(id) == accepted || server->find_channel(id) == accepted;
            };
            if (mode == 0)
                feed_stream(accepted, stream, selector, server_alive);
            else
                inject_chunks(accepted, chunks, server_alive);
            // The channel goes with its input, whether it got as far as the
            // table or still waits for its first message.
            if (server->find_waiting(id) == accepted)
                accepted->close();
            else
                server->disconnect_client(id);
        }
        // What the close posted runs, so nothing of this input stays queued.
        server->poll();
    }

    OrvNet::ArgumentList list;
    list.parse(OrvNet::Bytes{data, static_cast<std::uint32_t>(size)});
    for (const auto& c : chunks)
        list.parse(OrvNet::Bytes{c.data(), static_cast<std::uint32_t>(c.size())});
    return 0;
}
