/*
 * Accepts connections, tracks them in tables and routes messages between them and the callbacks. A
 * new channel starts in the acceptor's `waiting` table; on_connected moves it to `channels` and
 * `listed`, and on_disconnected takes it out of whichever table holds it. Accepts complete inside
 * poll, and `current` is set while the connect, disconnect and message callbacks run. Sends pick
 * their receivers from `current`, `listed` or `channels`, and do nothing while there is no
 * acceptor.
 */
#include "Server.h"

#include "ArgumentEncoder.h"
#include "NameHash.h"
#include "OrvOs/Report.h"

#include <asio/ip/address_v4.hpp>
#include <asio/socket_base.hpp>

#include <cstring>

namespace OrvNet {

// Makes a channel current for one event and restores the outer one after,
// so a nested event (a disconnect reported inside a handler) leaves the
// handler's own current channel in place.
// The event's caller holds the channel for the event's whole length (its
// read, inject or the table entry being removed), so no reference is taken.
class Server::CurrentScope {
public:
    CurrentScope(Server& server_, Channel* channel) : server(server_), previous(server_.current) {
        server.current = channel;
    }
    ~CurrentScope() { server.current = previous; }
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

private:
    Server& server;
    Channel* previous;
};

Server::Server(ServerCallbacks* callbacks_) : callbacks(callbacks_) {}

// The maps walked here are the ones on_disconnected erases from, so no disconnect may be reported
// during the loops; keep detach before close.
Server::~Server() {
    current = nullptr;
    owner.reset();
    if (acceptor) {
        asio::error_code ignored;
        acceptor->acceptor.close(ignored);
        for (auto& [id, channel] : acceptor->channels) {
            channel->detach();
            channel->close();
        }
        acceptor->channels.clear();
        // Holds plain pointers to the channels just released, so it is emptied along with their
        // table.
        listed.clear();
        for (auto& [id, waiting] : acceptor->waiting) {
            waiting.channel->detach();
            waiting.channel->close();
        }
        acceptor->waiting.clear();
    }
    acceptor.reset();
}

bool Server::host(int port) { return host_on("0.0.0.0", port); }

// Puts a fresh acceptor in place, then runs the socket steps in order, each only if those before
// it succeeded, so `step` names the one that failed. The fresh acceptor stays even after a
// failure: the clients are kept, nobody new is accepted, and a later call can try again.
bool Server::host_on(const char* address, int port) {
    auto fresh = std::make_shared<ChannelAcceptor>(io, this);
    if (acceptor) {
        // Hosting again keeps the clients and the id sequence.
        asio::error_code ignored;
        // Closed before the new bind, so that hosting again on the same port does not collide with
        // the old listener.
        acceptor->acceptor.close(ignored);
        // Moving the maps leaves the Channel objects where they are, so the pointers in `listed`
        // stay good.
        fresh->channels = std::move(acceptor->channels);
        fresh->waiting = std::move(acceptor->waiting);
        // If the next id was 8, the first client after hosting again gets 8, never the id of a
        // client carried over.
        fresh->next_id = acceptor->next_id;
    }
    acceptor = fresh;
    asio::error_code error;
    const char* step = "address";
    asio::ip::address_v4 ip = asio::ip::make_address_v4(address ? address : "", error);
    asio::ip::tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
    if (!error) {
        step = "open";
        fresh->acceptor.open(asio::ip::tcp::v4(), error);
    }
    if (!error) {
        step = "set_option";
        fresh->acceptor.set_option(asio::socket_base::reuse_address(true), error);
    }
    if (!error) {
        step = "bind";
        fresh->acceptor.bind(endpoint, error);
    }
    if (!error) {
        step = "listen";
        fresh->acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error || port < 0 || port > 65535) {
        last_host_error = error ? error.message() : "port out of range";
        OrvOs::report_format("server: host failed: %s: %s\n", step, last_host_error.c_str());
        asio::error_code ignored;
        fresh->acceptor.close(ignored);
        return false;
    }
    last_host_error.clear();
    // Asked of the socket, since port 0 lets the system choose one.
    unsigned bound = fresh->acceptor.local_endpoint(error).port();
    OrvOs::report_format("server: host on port %u\n", bound);
    start_accept();
    return true;
}

// Keeps one accept outstanding: its handler starts the next, or sets restart_accept and leaves
// that to poll. The captured references hold the acceptor and the channel, whose socket the accept
// fills, until the handler has run.
void Server::start_accept() {
    std::shared_ptr<ChannelAcceptor> listening = acceptor;
    if (!listening || !listening->acceptor.is_open())
        return;
    std::shared_ptr<Channel> channel = Channel::make(io, this, true);
    listening->acceptor.async_accept(channel->get_socket(), [this, listening, channel](const asio::error_code& ec) {
        // Hosting again replaces `acceptor`, so a completion left over from the earlier one is
        // ignored here.
        if (ec == asio::error::operation_aborted || listening != acceptor || !listening->acceptor.is_open())
            return;
        if (ec) {
            // Accepting again at once would spin inside this poll while the
            // error lasts (descriptors exhausted): wait for the next poll.
            OrvOs::report_format("server: cannot accept a connection: %s\n", ec.message().c_str());
            listening->restart_accept = true;
            return;
        }
        add_channel(channel);
        // The 32nd connection of a poll sets the flag instead of accepting again; the next poll
        // resumes.
        if (++listening->accepted_in_poll >= kAcceptsPerPoll) {
            listening->restart_accept = true;
            return;
        }
        start_accept();
    });
}

// The entry is made before accept runs, because on_connected finds the channel in `waiting` by its
// id. After a failure the erase is harmless if the entry has already gone.
void Server::add_channel(const std::shared_ptr<Channel>& channel) {
    std::uint32_t id = acceptor->next_id++;
    acceptor->waiting[id] = ChannelAcceptor::Waiting{channel, std::chrono::steady_clock::now()};
    if (!channel->accept(id))
        acceptor->waiting.erase(id);
}

// The counter is zeroed before start_accept, so each poll has its full share. Silence is judged
// after the service has run, so a channel that on_connected took out of `waiting` in this poll is
// spared.
void Server::poll() {
    if (acceptor) {
        acceptor->accepted_in_poll = 0;
        if (acceptor->restart_accept) {
            acceptor->restart_accept = false;
            start_accept();
        }
    }
    poll_service(io);
    close_silent();
}

void Server::close_silent() {
    if (!acceptor || acceptor->waiting.empty())
        return;
    const auto now = std::chrono::steady_clock::now();
    // Collected first, because on_disconnected erases from the map walked here. The copied
    // references also keep each channel alive through its end.
    std::vector<std::shared_ptr<Channel>> silent;
    for (const auto& [id, waiting] : acceptor->waiting)
        if (now - waiting.since >= silence_timeout)
            silent.push_back(waiting.channel);
    const std::string why = "said nothing for " + std::to_string(silence_timeout.count()) + " s";
    for (const std::shared_ptr<Channel>& channel : silent)
        channel->end(why);
}

// close_silent compares with the present value, so a change also covers connections already
// waiting; 0 restores the default 10 seconds.
void Server::set_silence_timeout(std::uint32_t seconds) {
    silence_timeout = std::chrono::seconds(seconds ? seconds : kDefaultSilenceTimeout);
}

// The callbacks supply a transport for the channel, which then gets its id, waiting entry and
// silence timeout just as an accepted one does. Without a transport the channel is dropped before
// it takes an id.
void Server::add_override_channel(std::uintptr_t handle) {
    if (!acceptor)
        return;
    std::shared_ptr<Channel> channel = Channel::make(io, this, true);
    ChannelOverride* transport = callbacks->get_override(channel.get(), handle);
    if (!transport)
        return;
    channel->set_override(transport);
    add_channel(channel);
}

// Gives 0 outside the connect, disconnect and message callbacks, where no channel is current.
std::uint32_t Server::current_connection_id() { return current ? current->get_id() : 0; }

const char* Server::current_address() { return current ? current->get_address() : "0.0.0.0"; }

std::uint32_t Server::client_count() { return acceptor ? static_cast<std::uint32_t>(acceptor->channels.size()) : 0; }

// Rebuilds `snapshot` and lends the caller a pointer into it, good until the next call. A null
// `out` still refreshes it for get_client_entry.
void Server::list_clients(ClientList* out) {
    snapshot.clear();
    if (acceptor)
        for (const auto& [id, channel] : acceptor->channels)
            snapshot.push_back(ClientEntry{id, channel == owner});
    if (out) {
        out->count = static_cast<std::uint32_t>(snapshot.size());
        out->entries = snapshot.empty() ? nullptr : snapshot.data();
    }
}

// Searches the last snapshot, not the live table: a client that has left since is still found, and
// one that joined since is not. An unknown id gives a default entry.
ClientEntry Server::get_client_entry(std::uint32_t id) {
    for (const ClientEntry& e : snapshot)
        if (e.id == id)
            return e;
    return ClientEntry{};
}

// Finds connected channels only; an id still in `waiting` gives null.
Channel* Server::find_channel(std::uint32_t id) {
    if (!acceptor)
        return nullptr;
    auto it = listed.find(id);
    return it == listed.end() ? nullptr : it->second;
}

Channel* Server::find_waiting(std::uint32_t id) {
    if (!acceptor)
        return nullptr;
    auto it = acceptor->waiting.find(id);
    return it == acceptor->waiting.end() ? nullptr : it->second.channel.get();
}

void Server::disconnect_client(std::uint32_t id) {
    if (Channel* channel = find_channel(id)) {
        // on_disconnected drops the table's reference, so this one keeps the channel alive until
        // the call returns.
        std::shared_ptr<Channel> keep = channel->shared_from_this();
        keep->close_after_sending();
    }
}

bool Server::is_owner(std::uint32_t id) {
    Channel* channel = find_channel(id);
    return channel && owner && channel == owner.get();
}

void Server::set_owner_key(const char* key) { owner_key = key ? key : ""; }

bool Server::register_function(const char* name, FunctionInterface* function) { return functions.add(name, function); }

void Server::send(Targets targets, std::uint32_t id, std::uint32_t key, const std::uint8_t* body,
                  std::uint32_t length) {
    if (!acceptor)
        return;
    // One receiver copies the message into its queue; no frame is made.
    if (targets == Targets::kOne || targets == Targets::kCurrent) {
        // send_data holds the channel itself where it calls out (an override).
        // An answer to the sender of the message being handled (the usual
        // one) needs no look-up.
        Channel* channel = current;
        // `listed` is already false while a disconnect is being reported, so a send to the leaving
        // client's id goes to the look-up and finds nothing.
        if (targets == Targets::kOne && !(current && current->listed && current->get_id() == id))
            channel = find_channel(id);
        // Null for an unknown id, or for kCurrent outside an event; nothing is sent then.
        if (channel)
            channel->send_data(kMessageData, key, body, length);
        return;
    }
    // Copied out of the table, so that a disconnect during the sends cannot disturb the walk; the
    // references keep the receivers alive meanwhile.
    std::vector<std::shared_ptr<Channel>> receivers;
    switch (targets) {
        case Targets::kOne:
        case Targets::kCurrent:
            break;
        case Targets::kAll:
        case Targets::kOthers:
            // Outside an event `current` is null, so kOthers then reaches every client, as kAll
            // does.
            for (const auto& [channel_id, channel] : acceptor->channels)
                if (targets == Targets::kAll || channel.get() != current)
                    receivers.push_back(channel);
            break;
    }
    if (receivers.empty())
        return;
    // Built once there is a receiver and then shared: a broadcast to 100 clients makes one frame,
    // not 100.
    SharedFrame frame = make_frame(kMessageData, key, body, length);
    if (!frame)
        return;
    for (const std::shared_ptr<Channel>& channel : receivers)
        channel->send_frame(frame);
}

// Encodes the arguments into their own block and sends it under the name's hash; the four call_
// methods differ only in the target they pass.
void Server::send_call(Targets targets, std::uint32_t id, const char* name, ArgumentList* arguments) {
    if (!arguments)
        return;
    encode_arguments(*arguments);
    send(targets, id, name_hash(name), arguments->block.data(), static_cast<std::uint32_t>(arguments->block.size()));
}

void Server::call_to(std::uint32_t id, const char* name, ArgumentList* a) { send_call(Targets::kOne, id, name, a); }
void Server::send_named_to(std::uint32_t id, const char* name, Bytes* b) {
    if (b)
        send(Targets::kOne, id, name_hash(name), b->data, b->size);
}
// Raw messages carry key 0 where named ones carry the hash.
void Server::send_raw_to(std::uint32_t id, Bytes* b) {
    if (b)
        send(Targets::kOne, id, 0, b->data, b->size);
}
void Server::call_current(const char* name, ArgumentList* a) { send_call(Targets::kCurrent, 0, name, a); }
void Server::send_named_current(const char* name, Bytes* b) {
    if (b)
        send(Targets::kCurrent, 0, name_hash(name), b->data, b->size);
}
void Server::send_raw_current(Bytes* b) {
    if (b)
        send(Targets::kCurrent, 0, 0, b->data, b->size);
}
void Server::call_all(const char* name, ArgumentList* a) { send_call(Targets::kAll, 0, name, a); }
void Server::send_named_all(const char* name, Bytes* b) {
    if (b)
        send(Targets::kAll, 0, name_hash(name), b->data, b->size);
}
void Server::send_raw_all(Bytes* b) {
    if (b)
        send(Targets::kAll, 0, 0, b->data, b->size);
}
void Server::call_others(const char* name, ArgumentList* a) { send_call(Targets::kOthers, 0, name, a); }
void Server::send_named_others(const char* name, Bytes* b) {
    if (b)
        send(Targets::kOthers, 0, name_hash(name), b->data, b->size);
}
void Server::send_raw_others(Bytes* b) {
    if (b)
        send(Targets::kOthers, 0, 0, b->data, b->size);
}

// The pointer is compared as well as the id, so only the very channel in `waiting` is promoted,
// and a repeated report does nothing. Tables and flag are set before the callback, whose handler
// can therefore already send to the client by id.
void Server::on_connected(Channel* channel) {
    if (!acceptor)
        return;
    auto waiting = acceptor->waiting.find(channel->get_id());
    if (waiting == acceptor->waiting.end() || waiting->second.channel.get() != channel)
        return;
    acceptor->channels[channel->get_id()] = std::move(waiting->second.channel);
    listed[channel->get_id()] = channel;
    channel->listed = true;
    acceptor->waiting.erase(waiting);
    CurrentScope scope(*this, channel);
    callbacks->on_client_connected(channel->get_id());
}

// The bookkeeping is finished before the callback runs: in the handler client_count no longer
// includes the client, and is_owner is false for it.
void Server::on_disconnected(Channel* channel) {
    if (!acceptor)
        return;
    auto waiting = acceptor->waiting.find(channel->get_id());
    if (waiting != acceptor->waiting.end() && waiting->second.channel.get() == channel) {
        // Never heard of outside: its leave is not reported either.
        std::shared_ptr<Channel> keep = std::move(waiting->second.channel);
        acceptor->waiting.erase(waiting);
        wrong_keys.erase(keep->get_id());
        return;
    }
    auto it = acceptor->channels.find(channel->get_id());
    if (it == acceptor->channels.end() || it->second.get() != channel)
        return;
    // The table may hold the last reference; this one carries the channel through the erase and
    // the callback.
    std::shared_ptr<Channel> keep = it->second;
    acceptor->channels.erase(it);
    listed.erase(keep->get_id());
    keep->listed = false;
    wrong_keys.erase(keep->get_id());
    if (owner == keep)
        owner.reset();
    CurrentScope scope(*this, channel);
    callbacks->on_client_disconnected(keep->get_id());
}

// An empty owner key turns identification off. Wrong tries are counted per connection, and a right
// key does not reset them: the first two are ignored, the third ends the channel. A right key from
// another client replaces the owner.
void Server::on_key_received(Channel* channel, const char* key) {
    if (owner_key.empty())
        return;
    if (owner_key != key) {
        // Guessing is cut short: a connection gets a few tries, not millions.
        constexpr int kWrongKeysAllowed = 3;
        if (++wrong_keys[channel->get_id()] >= kWrongKeysAllowed)
            channel->end(std::to_string(kWrongKeysAllowed) + " wrong owner keys");
        return;
    }
    // Only a channel in the connected table may become owner, because on_disconnected returns
    // before clearing `owner` for one still waiting.
    if (!find_channel(channel->get_id()) || find_channel(channel->get_id()) != channel)
        return;
    owner = channel->shared_from_this();
    callbacks->on_owner_identified(channel->get_id());
}

// A registered function with the message's key takes it, and the callback sees only the rest. The
// body is lent, not copied: it points at the message's own bytes.
void Server::on_message(Channel* channel, Message* message) {
    CurrentScope scope(*this, channel);
    if (functions.dispatch(*message))
        return;
    Bytes body{message->body, message->length};
    callbacks->on_message(channel->get_id(), &body);
}

}  // namespace OrvNet
