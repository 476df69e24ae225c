// A headless client world (the world kit with the client's "network"
// subsystem registered) and a server scripted by the test: the transport's
// real server connector on 127.0.0.1 with a Lua state of its own that makes
// and reads the serialised tables. Scripts record what the client's
// callbacks receive in `events` and `chats` (values joined by blanks).
#pragma once

#include "NetTestSupport.h"
#include "ReportCapture.h"
#include "WorldKit.h"

#include "LuaTestSupport.h"
#include "NetworkSubsystemClient.h"

#include "OrvNet/Arguments.h"
#include "OrvNet/ServerConnector.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ClientNetTest {

class TestClientNetwork : public NetworkSubsystemClient {
public:
    using NetworkSubsystemClient::NetworkSubsystemClient;
    void use_sandbox(OrvEngine::Sandbox* s) { sandbox = s; }
};

// Records every call of one named function on the server: its argument tags
// and the texts, unsigned values and raw bytes.
struct ServerCall {
    std::uint32_t sender = 0;
    std::vector<std::int32_t> tags;
    std::vector<std::string> texts;
    std::vector<unsigned> numbers;
    std::vector<std::vector<char>> raws;
};

class RecordingFunction final : public OrvNet::FunctionInterface {
public:
    RecordingFunction(std::vector<ServerCall>* calls_, OrvNet::ServerConnector** server_)
        : calls(calls_), server(server_) {}
    bool call(OrvNet::Bytes* body) override {
        OrvNet::ArgumentList list;
        list.parse(*body);
        ServerCall c;
        c.sender = (*server)->current_connection_id();
        for (const OrvNet::Argument& a : list.entries) {
            c.tags.push_back(a.tag);
            if (a.tag == OrvNet::kArgumentText)
                c.texts.push_back(a.to_string());
            if (a.tag == OrvNet::kArgumentUnsigned) {
                unsigned v;
                std::memcpy(&v, a.value, 4);
                c.numbers.push_back(v);
            }
            if (a.tag < 0) {
                const char* p = static_cast<const char*>(a.value);
                c.raws.emplace_back(p, p + (-a.tag));
            }
        }
        calls->push_back(std::move(c));
        return true;
    }

private:
    std::vector<ServerCall>* calls;
    OrvNet::ServerConnector** server;
};

class ScriptedServer {
public:
    ScriptedServer() : connector(NewServer(&callbacks)) {
        for (const char* name : {"chat:say", "cmd", "server_param", "kick"})
            connector->register_function(name, new RecordingFunction(&calls[name], &connector));
        port = NetTest::host_port(connector);
        callbacks.handler = [this](std::uint32_t id, const OrvNet::Bytes& body) {
            raw.push_back({id, std::vector<char>(body.data, body.data + body.size)});
        };
    }
    ~ScriptedServer() { DeleteServer(connector); }

    // The bytes the server's Lua state makes of an expression, first word set.
    std::vector<char> bytes_of(const std::string& expression, std::uint32_t first_word = 0) {
        OrvLua::Object value = lua.run("return " + expression);
        char* data = nullptr;
        std::uint32_t length = 0;
        EXPECT_TRUE(lua.connector->serialize(&value, data, length)) << expression;
        std::vector<char> bytes(data, data + length);
        if (bytes.size() >= 4)
            std::memcpy(bytes.data(), &first_word, 4);
        return bytes;
    }
    void send_raw(std::uint32_t id, const std::vector<char>& bytes) {
        OrvNet::Bytes body{reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           static_cast<std::uint32_t>(bytes.size())};
        connector->send_raw_to(id, &body);
    }
    // A named call with (unsigned, text), (unsigned, unsigned), (unsigned), (raw) or (text, raw).
    void call(std::uint32_t id, const char* name, const std::vector<OrvNet::Argument>& arguments) {
        OrvNet::ArgumentList list;
        list.entries = arguments;
        connector->call_to(id, name, &list);
    }
    static OrvNet::Argument number(const unsigned& value) { return {OrvNet::kArgumentUnsigned, &value}; }
    static OrvNet::Argument text(const std::string& value) { return {OrvNet::kArgumentText, value.c_str()}; }
    static OrvNet::Argument raw_argument(const std::vector<char>& bytes) {
        return {-static_cast<std::int32_t>(bytes.size()), bytes.data()};
    }

    NetTest::RecordingServer callbacks;
    OrvNet::ServerConnector* connector;
    OrvLuaTest::TestState lua;
    int port = 0;
    std::map<std::string, std::vector<ServerCall>> calls;
    struct Raw {
        std::uint32_t sender;
        std::vector<char> bytes;
    };
    std::vector<Raw> raw;
};

class ClientWorld {
public:
    ClientWorld() {
        network = std::make_shared<TestClientNetwork>(nullptr);
        kit = std::make_unique<OrvTestSupport::WorldKit>(
            [this](OrvEngine::SystemFactory& factory) { factory.register_system("network", network); });
        network->use_sandbox(kit->sandbox.get());
        network->set_player_name("Ada");
        // The server's units are made in the main scene.
        kit->run(R"lua(
            scene_jump(__kit_scene)
            events, chats = {}, {}
            local function joined(...)
                local parts = {}
                for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end
                return table.concat(parts, ' ')
            end
            client.set_event_callback(function(...) events[#events + 1] = joined(...) end)
            client.set_chat_callback(function(...) chats[#chats + 1] = joined(...) end)
        )lua");
    }
    ~ClientWorld() {
        network.reset();
        kit.reset();
    }

    // Polls the server and steps the client until done holds (bounded).
    bool pump(ScriptedServer& server, const std::function<bool()>& done) {
        return NetTest::pump(
            [&] {
                server.connector->poll();
                kit->step();
            },
            done);
    }
    void settle(ScriptedServer& server) {
        NetTest::settle([&] {
            server.connector->poll();
            kit->step();
        });
    }
    // Connects to the server and waits for the welcome and for the server to
    // hear the answer; the client's id.
    std::uint32_t connect(ScriptedServer& server, const std::string& host = "127.0.0.1") {
        kit->run("client.connect('" + host + "', " + std::to_string(server.port) + ")");
        EXPECT_TRUE(pump(server, [&] {
            const std::uint32_t id = network->is_connected() ? network->get_connection_id() : 0;
            const auto& events = server.callbacks.events;
            return id != 0 &&
                   std::find(events.begin(), events.end(), "connected " + std::to_string(id)) != events.end();
        }));
        return network->get_connection_id();
    }
    std::vector<std::string> list(const char* name) {
        std::vector<std::string> out;
        OrvLua::Object t = kit->lua->get_global(name);
        for (int i = 1; i <= t.length(); ++i)
            out.push_back(t.get_at(i).to_string());
        return out;
    }
    std::vector<std::string> events() { return list("events"); }
    std::vector<std::string> chats() { return list("chats"); }
    void clear_records() { kit->run("events, chats = {}, {}"); }

    OrvTestSupport::ReportCapture report;
    std::unique_ptr<OrvTestSupport::WorldKit> kit;
    std::shared_ptr<TestClientNetwork> network;
};

}  // namespace ClientNetTest
