// Every stream of the table, once through a real TCP pair and once as
// override chunks, into a client or a server connector.
#include "NetTestSupport.h"

#include "OrvNet/ClientConnector.h"
#include "OrvNet/ServerConnector.h"

#include <gtest/gtest.h>

namespace {

using namespace NetTest;

// One row of the table together with the transport it runs over.
struct Case {
    WireRow row;
    bool tcp;
};

// GoogleTest finds this through the namespace of Case and prints the row's name in a failure, not
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.row.name << (c.tcp ? " over TCP" : " as chunks"); }

std::vector<Case> cases() {
    std::vector<Case> out;
    for (const WireRow& row : wire_rows()) {
        // Each row runs as chunks. TCP is added for rows marked kBoth, since a byte stream does
        // not keep the borders between writes.
        out.push_back({row, false});
        if (row.paths == Paths::kBoth)
            out.push_back({row, true});
    }
    return out;
}

class FramingTest : public ::testing::TestWithParam<Case> {};

std::vector<std::string> run_client_side(const WireRow& row, bool tcp) {
    RecordingClient callbacks;
    OrvNet::ClientConnector* client = NewClient(&callbacks);
    // The recorder shares the event list, so typed calls are compared in order with the other
    // callbacks. It must outlive the client that calls it.
    TypedRecorder recorder{&callbacks.events, "unit:create"};
    client->register_function("unit:create",
                              new OrvNet::FunctionMemberTyped2<TypedRecorder, unsigned, const std::string&>(
                                  &recorder, &TypedRecorder::on_call));
    auto poll = [&] { client->poll(); };
    if (tcp) {
        RawListener listener;
        EXPECT_TRUE(client->connect("127.0.0.1", listener.port));
        int peer = listener.accept_one();
        raw_write(peer, concatenate(row.writes));
        // The result is not checked, because missing events show up in the comparison. The
        // settling after it gives surplus events time to appear, which matters most for rows that
        // expect none.
        pump(poll, [&] { return callbacks.events.size() >= row.expected.size(); });
        settle(poll);
        ::close(peer);
        settle(poll);
        // The peer's close ends the connection too; only the row's own events count.
        if (!callbacks.events.empty() && callbacks.events.back() == "disconnected" &&
            (row.expected.empty() || row.expected.back() != "disconnected"))
            callbacks.events.pop_back();
    } else {
        // Handle 1 makes RecordingClient create an override and remember the channel. Chunks are
        // dispatched inside inject(), so this branch needs no poll.
        EXPECT_TRUE(client->connect_override(1));
        // A closed channel is gone with its transport: nothing more to inject.
        for (const Bytes& chunk : row.writes)
            if (callbacks.events.empty() || callbacks.events.back() != "disconnected")
                callbacks.last_channel->inject(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
    }
    // Copied before the deletion, so that nothing reported during it can join the result.
    std::vector<std::string> events = callbacks.events;
    DeleteClient(client);
    return events;
}

std::vector<std::string> run_server_side(const WireRow& row, bool tcp) {
    RecordingServer callbacks;
    OrvNet::ServerConnector* server = NewServer(&callbacks);
    // 63 characters and the closing zero exactly fill the 64-byte body of a key message.
    server->set_owner_key(std::string(63, 'k').c_str());
    int port = host_port(server);
    auto poll = [&] { server->poll(); };
    if (tcp) {
        int peer = raw_connect(port);
        raw_write(peer, concatenate(row.writes));
        pump(poll, [&] { return callbacks.events.size() >= row.expected.size(); });
        settle(poll);
        ::close(peer);
        settle(poll);
        // The test's own close ends the connection, so a last "disconnected 1" is dropped; rows
        // that run over TCP here must not list it at the end.
        if (!callbacks.events.empty() && callbacks.events.back() == "disconnected 1")
            callbacks.events.pop_back();
    } else {
        server->add_override_channel(1);
        // The override's destructor sets override_gone. After that last_channel points to a
        // destroyed channel, and the remaining chunks are skipped.
        for (const Bytes& chunk : row.writes)
            if (!callbacks.override_gone)
                callbacks.last_channel->inject(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
    }
    std::vector<std::string> events = callbacks.events;
    DeleteServer(server);
    return events;
}

TEST_P(FramingTest, DispatchesWhatTheStreamHolds) {
    const auto& [row, tcp] = GetParam();
    std::vector<std::string> events = row.side == Side::kClient ? run_client_side(row, tcp) : run_server_side(row, tcp);
    EXPECT_EQ(events, row.expected);
}

// GoogleTest wants unique names of letters, digits and underscores, so row names must keep to
// these; the suffix separates the two runs of a row.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return std::string(info.param.row.name) + (info.param.tcp ? "_tcp" : "_chunks");
}

INSTANTIATE_TEST_SUITE_P(Rows, FramingTest, ::testing::ValuesIn(cases()), case_name);

}  // namespace
