// The client connector against a real server connector (or a raw socket)
// on 127.0.0.1.
#include "NetTestSupport.h"

#include "Channel.h"
#include "Client.h"
#include "os/DebugReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

using namespace NetTest;

// The member order matters: the callbacks exist before the connectors that receive their
// addresses, and the port is read from a server that has already been created.
struct Pair {
    RecordingServer server_callbacks;
    RecordingClient client_callbacks;
    OrvNet::ServerConnector* server = NewServer(&server_callbacks);
    OrvNet::ClientConnector* client = NewClient(&client_callbacks);
    int port = host_port(server);
    // The connectors go first, while the callbacks are still alive; members are destroyed after
    // this body has run.
    ~Pair() {
        DeleteClient(client);
        DeleteServer(server);
    }
    // Both ends run on the test's own thread, so a handshake or a message moves on only while both
    // are polled.
    void poll() {
        server->poll();
        client->poll();
    }
    // Polls at least once before it looks at the condition, and gives false when pump() runs out
    // of time.
    bool wait(const std::function<bool()>& done) {
        return pump([this] { poll(); }, done);
    }
    // Until the server has heard the client's answer to its welcome.
    bool connect() {
        // Counting from the present number lets this work with clients already joined. The client
        // is connected once it has seen the welcome, which is earlier than the server counts it,
        // so both conditions are needed.
        const std::size_t before = server->client_count();
        return client->connect("127.0.0.1", port) &&
               wait([&] { return client->is_connected() && server->client_count() > before; });
    }
};

TEST(ClientConnectorTest, UnresolvableHostAnswersFalseWithoutCallback) {
    RecordingClient callbacks;
    OrvNet::ClientConnector* client = NewClient(&callbacks);
    // Starts as true so that the false checked below can have come from connect() alone.
    bool started = true;
    const std::string out = OrvTestSupport::reports_of([&] { started = client->connect("no such host!", 5000); });
    EXPECT_FALSE(started);
    EXPECT_NE(out.find("channel: bad connection string"), std::string::npos);
    // Further polls show that the failure is not also delivered late, as an error event.
    settle([&] { client->poll(); });
    EXPECT_TRUE(callbacks.events.empty());
    DeleteClient(client);
}

// A refused port is not known when connect() returns: it answers true, and error 401 comes out of
// a later poll. By then the attempt is over, so a second connect() is accepted.
TEST(ClientConnectorTest, RefusedPortReportsErrorAndConnectIsAcceptedAgain) {
    RecordingClient callbacks;
    OrvNet::ClientConnector* client = NewClient(&callbacks);
    int port = free_port();
    ASSERT_TRUE(client->connect("127.0.0.1", port));
    EXPECT_TRUE(callbacks.events.empty());
    ASSERT_TRUE(pump([&] { client->poll(); }, [&] { return !callbacks.events.empty(); }));
    EXPECT_EQ(callbacks.events, std::vector<std::string>{"error 401"});
    EXPECT_FALSE(callbacks.error_text.empty());
    EXPECT_FALSE(client->is_connecting());
    EXPECT_TRUE(client->connect("127.0.0.1", port));
    // The second attempt is still unfinished here, so this also deletes a client in the middle of
    // connecting.
    DeleteClient(client);
}

TEST(ClientConnectorTest, ConnectionIdArrivesWithThePollThatDispatchesTheWelcome) {
    Pair p;
    ASSERT_TRUE(p.client->connect("127.0.0.1", p.port));
    // No poll has run yet, so the id is still 0 even if the server's side of the TCP handshake is
    // complete.
    EXPECT_EQ(p.client->get_connection_id(), 0u);
    EXPECT_TRUE(p.client->is_connecting());
    ASSERT_TRUE(p.wait([&] { return p.client->get_connection_id() != 0; }));
    EXPECT_EQ(p.client->get_connection_id(), 1u);
    EXPECT_EQ(p.client_callbacks.events, std::vector<std::string>{"connected 1"});
    // The server hears of the client at its answer to the welcome.
    ASSERT_TRUE(p.wait([&] { return !p.server_callbacks.events.empty(); }));
    EXPECT_EQ(p.server_callbacks.events, std::vector<std::string>{"connected 1"});
}

TEST(ClientConnectorTest, ConnectWhileConnectedLeavesTheConnectionAlone) {
    Pair p;
    ASSERT_TRUE(p.connect());
    EXPECT_FALSE(p.client->connect("127.0.0.1", p.port));
    // With a connection in place this answers true without asking the callbacks for an override;
    // for handle 1 RecordingClient would have made one and last_override would be set.
    EXPECT_TRUE(p.client->connect_override(1));
    EXPECT_EQ(p.client_callbacks.last_override, nullptr);
    settle([&] { p.poll(); });
    EXPECT_TRUE(p.client->is_connected());
    EXPECT_EQ(p.server->client_count(), 1u);
}

// No poll runs between disconnect() and connect(), so the old connection must not disturb the new
// one. The server numbers the new connection 2, and the client hears of the old one's end exactly
// once.
TEST(ClientConnectorTest, DisconnectThenConnectReportsOnceAndTheNewConnectionWorks) {
    Pair p;
    ASSERT_TRUE(p.connect());
    p.client->disconnect();
    ASSERT_TRUE(p.client->connect("127.0.0.1", p.port));
    ASSERT_TRUE(p.wait([&] { return p.client->get_connection_id() == 2; }));
    settle([&] { p.poll(); });
    EXPECT_EQ(p.client_callbacks.events, (std::vector<std::string>{"connected 1", "disconnected", "connected 2"}));
    OrvNet::Bytes body{reinterpret_cast<const std::uint8_t*>("hi"), 2};
    p.client->send_raw(&body);
    // In the server's events the number is the client's id; in the client's events it is the body
    // length.
    ASSERT_TRUE(p.wait([&] { return p.server_callbacks.events.back() == "message 2 hi"; }));
}

TEST(ClientConnectorTest, SecondRegistrationIsRefusedAndUnknownHashesReachOnMessage) {
    Pair p;
    // Both recorders write into the client's own event list, so typed calls and plain callbacks
    // are compared in one order.
    TypedRecorder first{&p.client_callbacks.events, "first"};
    TypedRecorder second{&p.client_callbacks.events, "second"};
    using Typed = OrvNet::FunctionMemberTyped2<TypedRecorder, unsigned, const std::string&>;
    EXPECT_TRUE(p.client->register_function("unit:create", new Typed(&first, &TypedRecorder::on_call)));
    // The first function stays registered; the name in "first 7 abc" shows which of the two was
    // called.
    EXPECT_FALSE(p.client->register_function("unit:create", new Typed(&second, &TypedRecorder::on_call)));
    ASSERT_TRUE(p.connect());
    unsigned value = 7;
    std::string text = "abc";
    OrvNet::ArgumentList args = OrvNet::make_arguments(&value, text);
    p.server->call_all("unit:create", &args);
    OrvNet::Bytes body{reinterpret_cast<const std::uint8_t*>("zz"), 2};
    // The client has no function under this name, so the body goes to on_message, where 2 is the
    // length of "zz".
    p.server->send_named_all("nobody", &body);
    ASSERT_TRUE(p.wait([&] { return p.client_callbacks.events.size() >= 3; }));
    EXPECT_EQ(p.client_callbacks.events, (std::vector<std::string>{"connected 1", "first 7 abc", "message 2 zz"}));
}

TEST(ClientConnectorTest, EmptyKeyPutsNoByteOnTheWire) {
    RawListener listener;
    RecordingClient callbacks;
    OrvNet::ClientConnector* client = NewClient(&callbacks);
    ASSERT_TRUE(client->connect("127.0.0.1", listener.port));
    // accept_one() blocks, and nothing has polled the client yet: connect() itself must have
    // started the TCP handshake.
    int peer = listener.accept_one();
    // The welcome is a 16-byte header and an 8-byte body whose first word is the connection id,
    // here 3; the client's answer repeats that id.
    raw_write(peer, concatenate({header(OrvNet::kMessageWelcome, 0, 8), words(3, 0)}));
    ASSERT_TRUE(pump([&] { client->poll(); }, [&] { return client->is_connected(); }));
    client->send_key("");
    // The message after the empty key marks the place where a key would have shown up. In all 24 +
    // 16 + 1 = 41 bytes are expected.
    OrvNet::Bytes body{reinterpret_cast<const std::uint8_t*>("x"), 1};
    client->send_raw(&body);
    settle([&] { client->poll(); });
    // The answer to the welcome, then the message: no key between them.
    Bytes expected = concatenate({welcome_answer(3), header(OrvNet::kMessageData, 0, 1), text_bytes("x")});
    EXPECT_EQ(raw_read_available(peer), expected);
    client->send_key("secret");
    settle([&] { client->poll(); });
    Bytes key = raw_read_available(peer);
    // A key travels in a body of fixed size, 64 bytes, however short it is. The string built below
    // stops at the first zero, so it also shows that "secret" is terminated.
    ASSERT_EQ(key.size(), 16u + 64u);
    EXPECT_EQ(Bytes(key.begin(), key.begin() + 16), header(OrvNet::kMessageOwnerKey, 0, 64));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.data() + 16)), "secret");
    ::close(peer);
    DeleteClient(client);
}

TEST(ClientConnectorTest, OverrideThatKeepsTheConnectionLeavesTheSocketClosed) {
    RecordingClient callbacks;
    OrvNet::Client client(&callbacks);
    // RecordingClient hands this override out once, for handle 0, and then forgets it; from there
    // it belongs to the channel.
    callbacks.override_for_tcp = new TestOverride(false);
    // Nothing listens on this port, so the connected state below cannot come from a real TCP
    // connection; TestOverride reports itself open from the start.
    EXPECT_TRUE(client.connect("127.0.0.1", free_port()));
    ASSERT_NE(client.current_channel(), nullptr);
    EXPECT_FALSE(client.current_channel()->get_socket().is_open());
    EXPECT_TRUE(client.is_connected());
}

// The channel owns its override: setting another destroys the one before, and the last goes with
// the channel.
TEST(ClientConnectorTest, SetOverrideTwiceDestroysTheFirst) {
    asio::io_context io;
    RecordingClient callbacks;
    OrvNet::Client owner(&callbacks);
    auto channel = OrvNet::Channel::make(io, &owner, false);
    // The overrides write to these flags from their destructors. The flags would go out of scope
    // before the channel does, so the channel has to be reset explicitly while they still exist.
    bool first_gone = false, second_gone = false;
    channel->set_override(new TestOverride(false, &first_gone));
    EXPECT_FALSE(first_gone);
    channel->set_override(new TestOverride(false, &second_gone));
    EXPECT_TRUE(first_gone);
    EXPECT_FALSE(second_gone);
    channel.reset();
    EXPECT_TRUE(second_gone);
}

TEST(ClientConnectorTest, LargestBodyThenSmallMessagesArriveInOrder) {
    Pair p;
    ASSERT_TRUE(p.connect());
    // A body of exactly kMaxBodySize must still be accepted; one byte more is refused in a later
    // test.
    Bytes big = pattern(OrvNet::kMaxBodySize);
    OrvNet::Bytes body{big.data(), static_cast<std::uint32_t>(big.size())};
    p.client->send_raw(&body);
    std::vector<std::string> expected{"connected 1", "message 1 " + describe_body(big.data(), OrvNet::kMaxBodySize)};
    for (int i = 0; i < 10; ++i) {
        std::string text = "m" + std::to_string(i);
        // The view points into text, which ends with this round, so send_raw() must be done with
        // the bytes when it returns.
        OrvNet::Bytes small{reinterpret_cast<const std::uint8_t*>(text.data()),
                            static_cast<std::uint32_t>(text.size())};
        p.client->send_raw(&small);
        expected.push_back("message 1 " + text);
    }
    ASSERT_TRUE(p.wait([&] { return p.server_callbacks.events.size() >= expected.size(); }));
    EXPECT_EQ(p.server_callbacks.events, expected);
}

// A large message leaves from the caller's bytes when nothing waits before
// it; once the peer's side is full, the rest of it and what follows queue in
// order. Every message arrives whole, in the order sent.
TEST(ClientConnectorTest, LargeMessagesOverAFullConnectionKeepTheirOrder) {
    Pair p;
    ASSERT_TRUE(p.connect());
    std::vector<std::string> expected{"connected 1"};
    for (int i = 0; i < 90; ++i) {
        // Every third message is large, from 65867 bytes at i = 1 to 94664 at i = 88, about 2.4 MB
        // in all. No two have the same length, so a swapped pair would show in the descriptions.
        if (i % 3 == 1) {
            Bytes big = pattern(65536 + 331 * static_cast<std::size_t>(i));
            OrvNet::Bytes body{big.data(), static_cast<std::uint32_t>(big.size())};
            p.client->send_raw(&body);  // the caller's bytes may go once this returns
            // Wiping the buffer would spoil the message if the client had kept a pointer to it.
            // The expected text is therefore built from a fresh pattern.
            std::fill(big.begin(), big.end(), 0);
            expected.push_back("message 1 " +
                               describe_body(pattern(big.size()).data(), static_cast<std::uint32_t>(big.size())));
        } else {
            const std::string text = "m" + std::to_string(i);
            OrvNet::Bytes small{reinterpret_cast<const std::uint8_t*>(text.data()),
                                static_cast<std::uint32_t>(text.size())};
            p.client->send_raw(&small);
            expected.push_back("message 1 " + text);
        }
        // Only the sender polls: the server's socket fills up.
        if (i % 2 == 0)
            p.client->poll();
    }
    ASSERT_TRUE(p.wait([&] { return p.server_callbacks.events.size() >= expected.size(); }));
    EXPECT_EQ(p.server_callbacks.events, expected);
}

TEST(ClientConnectorTest, BodyNoReceiverCouldTakeIsRefused) {
    Pair p;
    ASSERT_TRUE(p.connect());
    Bytes big(OrvNet::kMaxBodySize + 1, 1);
    OrvNet::Bytes body{big.data(), static_cast<std::uint32_t>(big.size())};
    const std::string out = OrvTestSupport::reports_of([&] { p.client->send_raw(&body); });
    EXPECT_NE(out.find("too long"), std::string::npos);
    // The refusal costs the one message and not the connection: the next small body arrives, and
    // no part of the long one comes before it.
    OrvNet::Bytes small{reinterpret_cast<const std::uint8_t*>("ok"), 2};
    p.client->send_raw(&small);
    ASSERT_TRUE(p.wait([&] { return p.server_callbacks.events.size() >= 2; }));
    EXPECT_EQ(p.server_callbacks.events, (std::vector<std::string>{"connected 1", "message 1 ok"}));
}

TEST(ClientConnectorTest, PendingBytesStopAtTheBoundTowardsAPeerThatStopsReading) {
    RawListener listener;
    RecordingClient callbacks;
    OrvNet::Client client(&callbacks);
    ASSERT_TRUE(client.connect("127.0.0.1", listener.port));
    int peer = listener.accept_one();
    raw_write(peer, concatenate({header(OrvNet::kMessageWelcome, 0, 8), words(1, 0)}));
    ASSERT_TRUE(pump([&] { client.poll(); }, [&] { return client.is_connected(); }));
    // The peer never reads, so once the socket buffers are full these bodies pile up in the
    // client's send queue.
    Bytes big(OrvNet::kMaxBodySize, 0x5A);
    OrvNet::Bytes body{big.data(), static_cast<std::uint32_t>(big.size())};
    std::size_t most = 0;
    OrvTestSupport::ReportCapture reports;
    // The loop normally ends when the client gives up its channel; 400 rounds are a cap in case it
    // does not. Either call in the body can end the channel, hence the second look before reading
    // its pending bytes.
    for (int i = 0; i < 400 && client.current_channel(); ++i) {
        client.send_raw(&body);
        client.poll();
        if (client.current_channel())
            most = std::max(most, client.current_channel()->pending_bytes());
    }
    pump([&] { client.poll(); }, [&] { return callbacks.events.back() == "disconnected"; });
    const std::string out = reports.take();
    EXPECT_LE(most, OrvNet::kSendQueueLimit);
    // Being over half the limit shows that the queue really filled up, and that the connection did
    // not end early for another reason.
    EXPECT_GT(most, OrvNet::kSendQueueLimit / 2);
    EXPECT_EQ(callbacks.events, (std::vector<std::string>{"connected 1", "disconnected"}));
    // The position 0 means that this is the first thing reported. What follows the bracket is left
    // open.
    EXPECT_EQ(out.find("the connection to 127.0.0.1:" + std::to_string(listener.port) +
                       " ended: the other side stopped reading ("),
              0u)
        << out;
    ::close(peer);
}

// Sends wait for the next poll to leave together; a disconnect before that
// poll still lets them go, in order, ahead of the end of the stream.
TEST(ClientConnectorTest, MessagesSentJustBeforeADisconnectStillLeave) {
    RawListener listener;
    RecordingClient callbacks;
    OrvNet::Client client(&callbacks);
    ASSERT_TRUE(client.connect("127.0.0.1", listener.port));
    int peer = listener.accept_one();
    raw_write(peer, concatenate({header(OrvNet::kMessageWelcome, 0, 8), words(1, 0)}));
    ASSERT_TRUE(pump([&] { client.poll(); }, [&] { return client.is_connected(); }));
    // In all 24 bytes of answer, then 16 + 3, 16 + 3 and 16 + 5 for the messages: 83 bytes.
    Bytes expected = welcome_answer(1);
    for (const char* text : {"one", "two", "three"}) {
        OrvNet::Bytes body{reinterpret_cast<const std::uint8_t*>(text), static_cast<std::uint32_t>(std::strlen(text))};
        client.send_raw(&body);
        expected = concatenate({expected, header(OrvNet::kMessageData, 0, body.size), text_bytes(text)});
    }
    // No poll follows, so disconnect() has to send the waiting messages and report the end itself.
    client.disconnect();
    EXPECT_EQ(raw_read_available(peer), expected);
    EXPECT_EQ(callbacks.events, (std::vector<std::string>{"connected 1", "disconnected"}));
    ::close(peer);
}

TEST(ClientConnectorTest, WriteBeforeTheConnectCompletesFailsAtOnce) {
    RawListener listener;
    RecordingClient callbacks;
    OrvNet::ClientConnector* client = NewClient(&callbacks);
    ASSERT_TRUE(client->connect("127.0.0.1", listener.port));
    OrvNet::Bytes body{reinterpret_cast<const std::uint8_t*>("early"), 5};
    // The kernel may already have finished the handshake, but the client learns of it in a poll,
    // and none has run.
    const std::string out = OrvTestSupport::reports_of([&] { client->send_raw(&body); });
    EXPECT_EQ(out,
              "the connection to 127.0.0.1:" + std::to_string(listener.port) + ": nothing sent: not connected yet\n");
    int peer = listener.accept_one();
    settle([&] { client->poll(); });
    // The early message was dropped and not queued: nothing reaches the peer even after the
    // connect completes.
    EXPECT_TRUE(raw_read_available(peer, 50).empty());
    ::close(peer);
    DeleteClient(client);
}

// Each chunk an override hands in is a debug line with its length (never its
// place in memory), shown only while debug reports are on.
TEST(ClientConnectorTest, EachInjectedChunkIsADebugLineWithItsLength) {
    RecordingClient callbacks;
    OrvNet::ClientConnector* client = NewClient(&callbacks);
    ASSERT_TRUE(client->connect_override(1));
    ASSERT_NE(callbacks.last_channel, nullptr);
    // The welcome comes in two chunks, header and body. The first is injected with debug reports
    // off and the second with them on; together they must still give one "connected 1".
    const Bytes head = header(OrvNet::kMessageWelcome, 0, 8);
    const Bytes body = words(1, 0);
    EXPECT_EQ(OrvTestSupport::reports_of([&] { callbacks.last_channel->inject(head.data(), 16); }), "");
    OrvOs::set_debug_reports(true);
    const std::string shown = OrvTestSupport::reports_of([&] { callbacks.last_channel->inject(body.data(), 8); });
    // Switched off again at once, so that later tests in the same process do not get debug lines
    // in their captured reports.
    OrvOs::set_debug_reports(false);
    EXPECT_EQ(shown, "received data 8\n");
    EXPECT_EQ(callbacks.events, (std::vector<std::string>{"connected 1"}));
    DeleteClient(client);
}

}  // namespace
