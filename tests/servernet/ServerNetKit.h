// A headless server world (the world kit with the server's "network"
// subsystem registered, listening on 127.0.0.1) and real client connectors
// that record, in order, every named call and raw message they receive.
// The test's own Lua state makes and reads the serialised tables: summaries
// turn each received entry into one line ("chat:message 2 hi",
// "object ping 7 to 3", "peers full 1,2,3", "peers partial 3 host=false").
#pragma once

#include "NetTestSupport.h"
#include "ReportCapture.h"
#include "WorldKit.h"

#include "LuaTestSupport.h"
#include "NetworkSubsystemServer.h"

#include "OrvNet/Arguments.h"
#include "OrvNet/ClientConnector.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ServerNetTest {

// Puts a real server and real client connectors into one process and turns what the clients
// receive into lines of text that a test can compare. ServerWorld registers the server's subsystem
// with the world kit and reads the port it listens on; each TestClient connects there, and its
// recorders and callbacks append to one log, so named calls and raw messages keep their common
// order. Progress comes from polling: poll_all() polls the clients and then steps the server, and
// pump() and settle() repeat that. Entries are decoded with a Lua state apart from the server's,
// so reading a log leaves the server's state alone.
class TestServerNetwork : public NetworkSubsystemServer {
public:
    using NetworkSubsystemServer::NetworkSubsystemServer;
    // Needed because the subsystem is made before the kit and its sandbox exist; ServerWorld hands
    // the sandbox over afterwards.
    void use_sandbox(OrvEngine::Sandbox* s) { sandbox = s; }
};

// Numbers and texts are kept apart, so their order relative to each other is lost: a call with
// "hi" and 2 reads the same as one with 2 and "hi".
struct Received {
    std::string name;  // the function's name, or "raw"
    std::vector<unsigned> numbers;
    std::vector<std::string> texts;
    std::vector<char> raw;  // a raw argument or a raw message's body
};

class TestClient : public OrvNet::ClientCallbacks {
public:
    TestClient() : connector(NewClient(this)) {
        for (const char* name : {"chat:message", "chat:say", "server:params", "server:refused", "unit:create",
                                 "unit:shared", "unit:destroy", "lua"})
            connector->register_function(name, new Recorder(this, name));
    }
    ~TestClient() { DeleteClient(connector); }
    // The destructor deletes the connector, and the connector and recorders hold this object's
    // address, so a client is neither copied nor moved; the world keeps each behind a unique_ptr.
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // An id other than 0 is how ServerWorld::connect() knows that the connection stands.
    void on_connected(std::uint32_t id_) override { id = id_; }
    void on_disconnected(std::uint32_t) override { disconnected = true; }
    // An error counts as a disconnect, so tests wait on one flag however the connection ended.
    void on_error(std::uint32_t, const char*) override { disconnected = true; }
    void on_message(OrvNet::Bytes* body) override {
        Received r;
        r.name = "raw";
        // The bytes are copied, so the entry does not depend on the body afterwards. A message
        // without data is still logged, with raw left empty.
        if (body && body->data)
            r.raw.assign(body->data, body->data + body->size);
        log.push_back(std::move(r));
    }
    OrvNet::ChannelOverride* get_override(OrvNet::ChannelOverride::InjectCallbacks*, std::uintptr_t) override {
        return nullptr;
    }

    void send_raw(const std::vector<char>& bytes) {
        // The body points into bytes without copying them; they must last until send_raw returns.
        OrvNet::Bytes body{reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           static_cast<std::uint32_t>(bytes.size())};
        connector->send_raw(&body);
    }
    void call(const char* name, const std::vector<OrvNet::Argument>& arguments) {
        OrvNet::ArgumentList list;
        list.entries = arguments;
        connector->call(name, &list);
    }

    OrvNet::ClientConnector* connector;
    std::uint32_t id = 0;
    bool disconnected = false;
    std::vector<Received> log;

private:
    class Recorder final : public OrvNet::FunctionInterface {
    public:
        Recorder(TestClient* client_, std::string name_) : client(client_), name(std::move(name_)) {}
        bool call(OrvNet::Bytes* body) override {
            OrvNet::ArgumentList list;
            // A null body still gives an entry: the name with no arguments.
            if (body)
                list.parse(*body);
            Received r;
            r.name = name;
            for (const OrvNet::Argument& a : list.entries) {
                if (a.tag == OrvNet::kArgumentText)
                    r.texts.push_back(a.to_string());
                if (a.tag == OrvNet::kArgumentUnsigned) {
                    unsigned v;
                    // Copied byte by byte, since the value's place in the message need not be
                    // aligned for an unsigned.
                    std::memcpy(&v, a.value, 4);
                    r.numbers.push_back(v);
                }
                // A raw argument's tag is its length made negative: -12 means 12 bytes. With
                // several in one call, the last one is kept.
                if (a.tag < 0) {
                    const char* p = static_cast<const char*>(a.value);
                    r.raw.assign(p, p + (-a.tag));
                }
            }
            client->log.push_back(std::move(r));
            return true;
        }

    private:
        TestClient* client;
        std::string name;
    };
};

// A support that records what the server publishes.
class RecordingSdk final : public SdkSupport {
public:
    void parse_launch_options(const std::vector<std::string>&) override {}
    void shutdown() override {}
    void update() override {}
    std::string get_player_name() override { return "server"; }
    bool is_logged_on() override { return false; }
    void host() override {}
    void publish_lobby(const ServerInfo& info) override { published.push_back(info); }
    void request_server_list(const std::string&) override {}
    bool send_connect_request(std::uint64_t) override { return false; }

    std::vector<ServerInfo> published;
};

class ServerWorld {
public:
    // The order matters: the subsystem is made without a sandbox, the kit registers it while being
    // built, and then the sandbox and the SDK support are set. The handler writes each event as
    // one string into the Lua global "events", with "nil" where a value is absent.
    ServerWorld() {
        network = std::make_shared<TestServerNetwork>(nullptr);
        kit = std::make_unique<OrvTestSupport::WorldKit>(
            [this](OrvEngine::SystemFactory& factory) { factory.register_system("network", network); });
        network->use_sandbox(kit->sandbox.get());
        network->set_sdk_support(&sdk);
        kit->run(R"lua(
            scene_jump(__kit_scene)
            events = {}
            server.set_event_handler(function(name, id, value)
                events[#events + 1] = tostring(name) .. ' ' .. tostring(id) .. ' ' .. tostring(value)
            end)
        )lua");
        port = NetTest::host_port(network->connector);
        EXPECT_GT(port, 0);
    }
    // The clients go first, while the server they are connected to still exists. The world then
    // gives up its share of the subsystem before the kit is destroyed; report and sdk outlive
    // both.
    ~ServerWorld() {
        clients.clear();
        network.reset();
        kit.reset();
    }

    void poll_all() {
        // Clients come before the server, so what the server sends in its step is read by them in
        // the next round at the earliest.
        for (auto& client : clients)
            client->connector->poll();
        kit->step();
    }
    bool pump(const std::function<bool()>& done) {
        return NetTest::pump([&] { poll_all(); }, done);
    }
    void settle() {
        NetTest::settle([&] { poll_all(); });
    }

    // A new client, connected and known to the server as a peer, with its log cleared.
    TestClient& connect() {
        clients.push_back(std::make_unique<TestClient>());
        TestClient& client = *clients.back();
        client.connector->connect("127.0.0.1", port);
        // Waits for both ends: the client has its id and the server has the peer. Testing the id
        // first keeps find_peer from being asked for 0.
        EXPECT_TRUE(pump([&] { return client.id != 0 && network->get_peer_pool().find_peer(client.id); }));
        // Lets the rest of the join arrive. These messages stay in the log, where a test can read
        // what a joining client was sent.
        settle();
        return client;
    }
    void clear_logs() {
        for (auto& client : clients)
            client->log.clear();
    }
    // Every client, with its log cleared; the server's trace forgotten.
    void connect_clients(int count) {
        // One after another, so that in a new world the ids run from 1 to count in the order of
        // the vector.
        for (int i = 0; i < count; ++i)
            connect();
        clear_logs();
        report.take();
        // The handler looks up the global by name at each event, so it goes on with the new table.
        kit->run("events = {}");
    }

    // The bytes of a Lua expression as the test's state serialises it, first word set.
    std::vector<char> bytes_of(const std::string& expression, std::uint32_t first_word = 0) {
        OrvLua::Object value = lua.run("return " + expression);
        char* data = nullptr;
        std::uint32_t length = 0;
        EXPECT_TRUE(lua.connector->serialize(&value, data, length)) << expression;
        std::vector<char> bytes(data, data + length);
        // The first word tells the kinds of raw message apart: summary() reads 0 as an object
        // message and 2 as a peer list. Fewer than four bytes are left as they are.
        if (bytes.size() >= 4)
            std::memcpy(bytes.data(), &first_word, 4);
        return bytes;
    }
    OrvLua::Object decode(const std::vector<char>& bytes) {
        return lua.connector->deserialize(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }

    static std::string value_text(const OrvLua::Object& value) {
        if (value.is_nil())
            return "nil";
        if (value.is_table())
            return "table";
        // Booleans are the one kind whose reading ignores the fallback.
        if (value.to_bool(false) == value.to_bool(true))
            return value.to_bool(false) ? "true" : "false";
        return value.to_string("?");
    }

    // One line for a received entry (see the header's note).
    std::string summary(const Received& r) {
        if (r.name != "raw") {
            std::string line = r.name;
            for (unsigned n : r.numbers)
                line += " " + std::to_string(n);
            for (const std::string& t : r.texts)
                line += " " + t;
            // Only the params' raw argument is decoded; other calls show their numbers and texts
            // alone.
            if (!r.raw.empty() && r.name == "server:params")
                line += " level=" + value_text(decode(r.raw).get("level"));
            return line;
        }
        // A message too short for a first word keeps this value, and so is not taken for an object
        // message, whose word is 0.
        std::uint32_t first = 0xFFFFFFFFu;
        if (r.raw.size() >= 4)
            std::memcpy(&first, r.raw.data(), 4);
        OrvLua::Object table = decode(r.raw);
        if (first == 0) {
            OrvLua::Object arguments = table.get("arguments");
            std::string line = "object " + value_text(table.get("function"));
            // Counted by the "n" field, not the table's length, so that nil arguments show: (1.5,
            // nil, 'x') with n = 3 gives "1.5 nil x".
            const int n = arguments.get("n").to_int(0);
            for (int i = 1; i <= n; ++i)
                line += " " + value_text(arguments.get_at(i));
            return line + " to " + value_text(table.get("self"));
        }
        if (first == 2) {
            if (table.get("partial").to_bool(false)) {
                // Only the first entry of a partial list is shown.
                OrvLua::Object entry = table.get_at(1);
                return "peers partial " + value_text(entry.get("id")) +
                       " host=" + (entry.get("host").to_bool(false) ? "true" : "false");
            }
            std::string line = "peers full";
            const int count = table.get("count").to_int(0);
            for (int i = 1; i <= count; ++i) {
                OrvLua::Object entry = table.get_at(i);
                line += (i == 1 ? " " : ",") + value_text(entry.get("id"));
                if (entry.get("host").to_bool(false))
                    line += "(host)";
            }
            return line;
        }
        return "raw " + std::to_string(first);
    }
    std::vector<std::string> lines(const TestClient& client) {
        std::vector<std::string> out;
        for (const Received& r : client.log)
            out.push_back(summary(r));
        return out;
    }
    std::vector<std::string> events() {
        std::vector<std::string> out;
        // Read from the kit's Lua state, where the handler runs, not from the test's own.
        OrvLua::Object t = kit->lua->get_global("events");
        for (int i = 1; i <= t.length(); ++i)
            out.push_back(t.get_at(i).to_string());
        return out;
    }

    // Members are destroyed in reverse order, so the capture and the SDK support stay until
    // everything that may use them is gone.
    OrvTestSupport::ReportCapture report;
    RecordingSdk sdk;
    std::unique_ptr<OrvTestSupport::WorldKit> kit;
    std::shared_ptr<TestServerNetwork> network;
    OrvLuaTest::TestState lua;
    int port = 0;
    std::vector<std::unique_ptr<TestClient>> clients;
};

}  // namespace ServerNetTest
