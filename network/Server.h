// The server connector: the acceptor with its channel table, the function
// registry, the current channel (the one whose event is being handled, kept
// and restored around nested events) and the owner channel, over its own I/O
// service run only by `poll`.
#pragma once

#include "ChannelAcceptor.h"
#include "FunctionRegistry.h"
#include "IoService.h"
#include "SocketGuard.h"

#include "OrvNet/ServerConnector.h"

#include <asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace OrvNet {

class Server final : public ServerConnector, public ChannelBase::Callbacks {
public:
    explicit Server(ServerCallbacks* callbacks);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool host(int port) override;
    void poll() override;
    void add_override_channel(std::uintptr_t handle) override;
    std::uint32_t current_connection_id() override;
    const char* current_address() override;
    std::uint32_t client_count() override;
    void list_clients(ClientList* out) override;
    ClientEntry get_client_entry(std::uint32_t id) override;
    void disconnect_client(std::uint32_t id) override;
    bool is_owner(std::uint32_t id) override;
    void set_owner_key(const char* key) override;
    bool register_function(const char* name, FunctionInterface* function) override;
    void call_to(std::uint32_t id, const char* name, ArgumentList* arguments) override;
    void send_named_to(std::uint32_t id, const char* name, Bytes* body) override;
    void send_raw_to(std::uint32_t id, Bytes* body) override;
    void call_current(const char* name, ArgumentList* arguments) override;
    void send_named_current(const char* name, Bytes* body) override;
    void send_raw_current(Bytes* body) override;
    void call_all(const char* name, ArgumentList* arguments) override;
    void send_named_all(const char* name, Bytes* body) override;
    void send_raw_all(Bytes* body) override;
    void call_others(const char* name, ArgumentList* arguments) override;
    void send_named_others(const char* name, Bytes* body) override;
    void send_raw_others(Bytes* body) override;
    bool host_on(const char* address, int port) override;
    const char* host_error() override { return last_host_error.c_str(); }
    void set_silence_timeout(std::uint32_t seconds) override;

    void on_connected(Channel* channel) override;
    void on_disconnected(Channel* channel) override;
    void on_key_received(Channel* channel, const char* key) override;
    void on_error(std::uint32_t, const char*) override {}
    void on_message(Channel* channel, Message* message) override;

    // A channel of the table, for tests and the fuzzer.
    Channel* find_channel(std::uint32_t id);
    // One accepted that has not spoken yet, for the same.
    Channel* find_waiting(std::uint32_t id);

    static constexpr std::uint32_t kDefaultSilenceTimeout = 10;  // seconds
    // Connections taken from the listening socket in one poll at most: a
    // burst is taken over several steps instead of stopping one.
    static constexpr int kAcceptsPerPoll = 32;

private:
    enum class Targets { kOne, kCurrent, kAll, kOthers };
    class CurrentScope;

    void start_accept();
    void add_channel(const std::shared_ptr<Channel>& channel);
    // Closes the connections that stayed silent past the timeout.
    void close_silent();
    void send(Targets targets, std::uint32_t id, std::uint32_t key, const std::uint8_t* body, std::uint32_t length);
    void send_call(Targets targets, std::uint32_t id, const char* name, ArgumentList* arguments);

    ServerCallbacks* callbacks;
    SocketGuard guard;
    asio::io_context io;
    std::shared_ptr<ChannelAcceptor> acceptor;
    FunctionRegistry functions;
    Channel* current = nullptr;  // during an event only (CurrentScope)
    std::shared_ptr<Channel> owner;
    std::vector<ClientEntry> snapshot;
    std::string last_host_error;
    std::string owner_key;
    // The acceptor's channel table by id, for the lookup of every message
    // sent to one client (the table itself keeps the id order).
    std::unordered_map<std::uint32_t, Channel*> listed;
    std::unordered_map<std::uint32_t, int> wrong_keys;  // by connection id, while it is connected
    std::chrono::seconds silence_timeout{kDefaultSilenceTimeout};
};

}  // namespace OrvNet
