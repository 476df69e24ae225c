/*
 * Runs the client end of a connection: every attempt to connect builds a new channel that replaces
 * and detaches the one before. Sends leave through the current channel, and incoming messages go
 * to the registered functions first, then to the application when none takes them. Socket reads
 * happen in poll, so the callbacks they lead to run on its caller's thread.
 */
#include "Client.h"

#include "ArgumentEncoder.h"
#include "NameHash.h"
#include "OrvOs/Report.h"

#include <cstring>

namespace OrvNet {

void poll_service(asio::io_context& io) { asio::use_service<ChannelPacer>(io).poll(); }

Client::Client(ClientCallbacks* callbacks_) : callbacks(callbacks_) {}

Client::~Client() {
    // Closed without a report; the completions still queued are destroyed
    // with the I/O service, releasing the channel.
    if (channel) {
        // Detaching first keeps close from reporting to the application while this object is being
        // destroyed.
        channel->detach();
        channel->close();
        channel.reset();
    }
}

std::shared_ptr<Channel> Client::new_channel(std::uintptr_t handle, bool& has_override) {
    // The old channel is detached before its successor exists, so what it still has pending cannot
    // pass for the new connection's.
    std::shared_ptr<Channel> previous = std::move(channel);
    if (previous)
        previous->detach();
    channel = Channel::make(io, this, false);
    ChannelOverride* transport = callbacks->get_override(channel.get(), handle);
    has_override = transport != nullptr;
    if (transport)
        channel->set_override(transport);
    return channel;
}

bool Client::connect(const char* host, int port) {
    if (channel && channel->is_open())
        return false;
    bool has_override;
    std::shared_ptr<Channel> fresh = new_channel(0, has_override);
    return fresh->connect(host, port);
}

void Client::disconnect() {
    if (std::shared_ptr<Channel> keep = channel)
        keep->close();
}

bool Client::connect_override(std::uintptr_t handle) {
    // Unlike in connect, a channel already open counts as success here, however it was opened.
    if (channel && channel->is_open())
        return true;
    bool has_override;
    std::shared_ptr<Channel> fresh = new_channel(handle, has_override);
    if (!has_override)
        return false;
    return fresh->connect(nullptr, 0);
}

void Client::poll() { poll_service(io); }

bool Client::is_connected() { return channel && channel->is_connected(); }

bool Client::is_connecting() { return channel && channel->is_open() && !channel->is_connected(); }

std::uint32_t Client::get_connection_id() { return channel ? channel->get_id() : 0; }

void Client::send(std::uint32_t key, const std::uint8_t* body, std::uint32_t length, std::uint32_t type) {
    if (!channel)
        return;
    // A disconnection reported during the send clears the member through on_disconnected; this
    // copy keeps the channel alive until the call returns.
    std::shared_ptr<Channel> keep = channel;
    keep->send_data(type, key, body, length);
}

void Client::send_key(const char* key) {
    if (!channel || !key || !key[0])
        return;
    std::uint8_t field[kOwnerKeyFieldSize] = {};
    // At most one byte less than the field is copied, so a longer key is cut and a terminating
    // zero always remains.
    std::memcpy(field, key, strnlen(key, kOwnerKeyFieldSize - 1));
    send(0, field, kOwnerKeyFieldSize, kMessageOwnerKey);
}

bool Client::register_function(const char* name, FunctionInterface* function) { return functions.add(name, function); }

void Client::call(const char* name, ArgumentList* arguments) {
    if (!channel || !arguments)
        return;
    encode_arguments(*arguments);
    send(name_hash(name), arguments->block.data(), static_cast<std::uint32_t>(arguments->block.size()));
}

void Client::send_named(const char* name, Bytes* body) {
    if (body)
        send(name_hash(name), body->data, body->size);
}

void Client::send_raw(Bytes* body) {
    if (body)
        send(0, body->data, body->size);
}

void Client::on_connected(Channel* reporter) {
    if (reporter == channel.get())
        callbacks->on_connected(reporter->get_id());
}

void Client::on_disconnected(Channel* reporter) {
    if (reporter != channel.get())
        return;
    // The member is emptied before the application is told, so its callback sees is_connected
    // false and can connect anew; this reference holds the old channel meanwhile.
    std::shared_ptr<Channel> keep = std::move(channel);
    callbacks->on_disconnected(0);
}

void Client::on_error(std::uint32_t code, const char* text) { callbacks->on_error(code, text); }

void Client::on_message(Channel*, Message* message) {
    if (functions.dispatch(*message))
        return;
    Bytes body{message->body, message->length};
    callbacks->on_message(&body);
}

}  // namespace OrvNet
