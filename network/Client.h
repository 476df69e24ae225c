// The client connector: one current channel (TCP or override), the function
// registry, and its own I/O service, run only by `poll`. A channel that is
// no longer current reports nothing the application sees.
#pragma once

#include "Channel.h"
#include "FunctionRegistry.h"
#include "IoService.h"
#include "SocketGuard.h"

#include "OrvNet/ClientConnector.h"

#include <asio/io_context.hpp>

#include <memory>

namespace OrvNet {

class Client final : public ClientConnector, public ChannelBase::Callbacks {
public:
    explicit Client(ClientCallbacks* callbacks);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connect(const char* host, int port) override;
    void disconnect() override;
    bool connect_override(std::uintptr_t handle) override;
    void poll() override;
    bool is_connected() override;
    bool is_connecting() override;
    std::uint32_t get_connection_id() override;
    void send_key(const char* key) override;
    bool register_function(const char* name, FunctionInterface* function) override;
    void call(const char* name, ArgumentList* arguments) override;
    void send_named(const char* name, Bytes* body) override;
    void send_raw(Bytes* body) override;

    void on_connected(Channel* channel) override;
    void on_disconnected(Channel* channel) override;
    void on_key_received(Channel*, const char*) override {}
    void on_error(std::uint32_t code, const char* text) override;
    void on_message(Channel* channel, Message* message) override;

    // The current channel, for tests and the fuzzer.
    Channel* current_channel() { return channel.get(); }

private:
    std::shared_ptr<Channel> new_channel(std::uintptr_t handle, bool& has_override);
    void send(std::uint32_t key, const std::uint8_t* body, std::uint32_t length, std::uint32_t type = kMessageData);

    ClientCallbacks* callbacks;
    SocketGuard guard;
    asio::io_context io;
    std::shared_ptr<Channel> channel;
    FunctionRegistry functions;
};

}  // namespace OrvNet
