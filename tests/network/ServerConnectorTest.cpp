// The server connector with real client connectors on 127.0.0.1.
#include "NetTestSupport.h"

#include "ChannelPacer.h"
#include "SendQueue.h"
#include "Server.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

namespace {

using namespace NetTest;

// A client that goes while the server goes on sending to it: one line names
// the connection and says what happened, however many sends fail after it.
TEST(ServerConnectorTest, AConnectionThatEndsIsToldOnceByName) {
    RecordingServer callbacks;
    OrvNet::ServerConnector* server = NewServer(&callbacks);
    const int port = host_port(server);
    auto poll = [&] { server->poll(); };
    // Ids are given from 1 upwards, so this first peer is the connection 1 that the sends and the
    // expected texts below name.
    const int peer = raw_join(port);
    ASSERT_TRUE(pump(poll, [&] { return !callbacks.events.empty(); }));
    // Capturing starts before the peer closes, so the line about its end falls inside the capture
    // and nothing reported while joining does.
    OrvTestSupport::ReportCapture reports;
    ::close(peer);
    Bytes bytes(4000, 0x33);
    OrvNet::Bytes body{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    // A send to a closed peer need not fail at once, as the kernel may take some bytes before the
    // reset comes back. Sending and polling therefore alternate until the server drops the
    // connection; the cap of 200 keeps a server that does not from looping for ever.
    for (int i = 0; i < 200 && server->client_count() > 0; ++i) {
        server->send_raw_to(1, &body);
        poll();
    }
    ASSERT_TRUE(pump(poll, [&] { return callbacks.events.back() == "disconnected 1"; }));
    const std::string out = reports.take();
    // rfind at position 0 matches only the start of the text, so this checks a prefix. The reason
    // after the colon is left open, as the system can report a closed peer in more than one way.
    EXPECT_EQ(out.rfind("connection 1 from 127.0.0.1 ended: ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    DeleteServer(server);
}

// Counts the process's open descriptors through procfs. The iterator's own descriptor is listed
// too, so the number is one too high, but equally so at each call: compare two results, do not use
// one alone.
std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Peers that stop reading while the server still has writes under way, then
// say they are done (end of stream): the server's sockets must all close,
// not wait for writes that can never finish.
TEST(ServerConnectorTest, PeersThatLeaveWithWritesUnderWayLeaveNoDescriptorOpen) {
    RecordingServer callbacks;
    OrvNet::ServerConnector* server = NewServer(&callbacks);
    const int port = host_port(server);
    auto poll = [&] { server->poll(); };
    settle(poll);
    const std::size_t before = open_descriptors();
    constexpr int kPeers = 10;
    std::vector<int> peers;
    for (int i = 0; i < kPeers; ++i)
        peers.push_back(raw_join(port));
    ASSERT_TRUE(pump(poll, [&] { return server->client_count() == kPeers; }));
    Bytes bytes(OrvNet::kMaxBodySize, 0x44);
    OrvNet::Bytes body{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    // More than both socket buffers hold (a few MiB each on loopback), less
    // than the send bound.
    for (int round = 0; round < 96; ++round) {
        // Over all rounds each peer is sent 96 × 131056 = 12,581,376 body bytes and reads none of
        // them, so part of that has to stay queued in the server.
        for (std::uint32_t id = 1; id <= kPeers; ++id)
            server->send_raw_to(id, &body);
        poll();
    }
    OrvTestSupport::ReportCapture reports;
    // Only the sending half is shut. The server reads end of stream, while the peer's descriptor
    // stays open with a full receive buffer, so a write already begun neither completes nor fails
    // by itself.
    for (int fd : peers)
        ::shutdown(fd, SHUT_WR);
    ASSERT_TRUE(pump(poll, [&] { return server->client_count() == 0; }));
    settle(poll);
    // The ten above the baseline are the test's own ends in peers, closed only afterwards. One
    // server socket left open would make it before + 11.
    EXPECT_EQ(open_descriptors(), before + kPeers);
    for (int fd : peers)
        ::close(fd);
    DeleteServer(server);
}

// A peer sending the largest messages back to back, as fast as loopback
// carries them, cannot hold the server inside one poll: each poll takes a
// bounded share of it, another connection is heard the poll after its
// message arrived while most of the flood still waits, and the whole flood
// arrives afterwards, in order.
TEST(ServerConnectorTest, AFastSenderGetsAShareOfEachPollAndOthersAreStillHeard) {
    // Message i carries i in its first body byte, and 256 is as many messages as one byte can
    // number without repeating.
    constexpr int kFlood = 256;
    RecordingServer callbacks;
    OrvNet::Server server(&callbacks);
    const int port = host_port(&server);
    ASSERT_NE(port, 0);
    std::size_t flood_bytes = 0, flood_at_hello = 0;
    int flood_messages = 0;
    bool in_order = true, hello = false;
    callbacks.handler = [&](std::uint32_t id, const OrvNet::Bytes& body) {
        if (id == 1) {
            // The count still is this message's index here, because it goes up only on the next
            // line. Once false, in_order stays false.
            in_order = in_order && body.size == OrvNet::kMaxBodySize && body.data[0] == (flood_messages & 0xFF);
            ++flood_messages;
            flood_bytes += body.size;
        } else if (id == 2) {
            hello = true;
            flood_at_hello = flood_bytes;
        }
    };
    std::size_t most_in_one_poll = 0;
    // The test polls only through this lambda, so the largest growth of flood_bytes is taken over
    // the whole run, the final draining included.
    auto poll = [&] {
        const std::size_t before = flood_bytes;
        server.poll();
        most_in_one_poll = std::max(most_in_one_poll, flood_bytes - before);
    };

    // Sends the flood from its own thread; going away ends the flood.
    struct Flooder {
        // Declared before thread, fd is initialised first, and the thread starts in the
        // constructor's body, when the descriptor it writes to is already set.
        int fd;
        std::thread thread;
        explicit Flooder(int port) : fd(raw_connect(port)) {
            thread = std::thread([this] {
                Bytes message = concatenate(
                    {header(OrvNet::kMessageData, 0, OrvNet::kMaxBodySize), Bytes(OrvNet::kMaxBodySize, 0)});
                for (int i = 0; i < kFlood; ++i) {
                    message[OrvNet::kHeaderSize] = static_cast<std::uint8_t>(i);
                    raw_write(fd, message);
                }
            });
        }
        // Shutting the socket down wakes a writer blocked on a full buffer, so join returns even
        // when an assertion leaves the test early. Closing comes after join, or the descriptor's
        // number could go to something else while the thread still writes to it.
        ~Flooder() {
            ::shutdown(fd, SHUT_RDWR);
            thread.join();
            ::close(fd);
        }
    } flooder(port);
    ASSERT_GE(flooder.fd, 0);
    // Hearing the flood before the second peer connects fixes the ids the handler tells apart: the
    // flooder is 1, the other peer 2.
    ASSERT_TRUE(pump(poll, [&] { return flood_messages > 0; }));
    const int other = raw_join(port);
    ASSERT_TRUE(pump(poll, [&] { return server.client_count() == 2; }));
    raw_write(other, concatenate({header(OrvNet::kMessageData, 0, 5), text_bytes("hello")}));
    // Once the kernel holds the message, the next poll hands it on.
    const int other_at_server = server.find_channel(2)->get_socket().native_handle();
    int waiting = 0;
    const auto end = std::chrono::steady_clock::now() + OrvTestSupport::patience(std::chrono::seconds(30));
    // Nobody polls the server during this wait, so the message stays in the kernel's buffer, where
    // FIONREAD counts the bytes without taking them out.
    while (::ioctl(other_at_server, FIONREAD, &waiting) == 0 && waiting == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_GT(waiting, 0);
    int polls = 0;
    while (!hello && polls < 10) {
        poll();
        ++polls;
    }
    EXPECT_TRUE(hello);
    EXPECT_LE(polls, 2);
    // Half the flood is 128 × 131056 = 16,775,168 bytes. Staying under it shows that the second
    // peer was not made to wait for the bulk of the flood.
    EXPECT_LT(flood_at_hello, std::size_t{kFlood} * OrvNet::kMaxBodySize / 2);
    EXPECT_TRUE(pump(poll, [&] { return flood_messages == kFlood; }));
    EXPECT_TRUE(in_order);
    // A share, the read that crossed it, and a message begun before the poll.
    EXPECT_LE(most_in_one_poll, OrvNet::ChannelPacer::kReadShare + 2 * OrvNet::kReceiveBufferSize);
    ::close(other);
}

// Many channels ready at one poll: each hands on its messages in its own
// order (one longer than a poll's first read among them), the one that closed
// after writing is told gone after its messages, and a handler that polls
// again meanwhile takes nothing out of turn.
TEST(ServerConnectorTest, ManyReadyChannelsHandOnTheirMessagesInOrderEachPoll) {
    RecordingServer callbacks;
    OrvNet::Server server(&callbacks);
    const int port = host_port(&server);
    ASSERT_NE(port, 0);
    constexpr int kPeers = 6;
    constexpr std::uint32_t kLong = 40000;
    // Holds the long message to its purpose if the constants change: up to kFirstRead it could fit
    // in a poll's first read, and above kMaxBodySize it would end the connection instead of
    // arriving.
    static_assert(kLong > OrvNet::ChannelPacer::kFirstRead && kLong <= OrvNet::kMaxBodySize);
    std::vector<int> peers;
    for (int i = 0; i < kPeers; ++i)
        peers.push_back(raw_join(port));
    auto poll = [&] { server.poll(); };
    ASSERT_TRUE(pump(poll, [&] { return server.client_count() == kPeers; }));

    std::map<std::uint32_t, std::vector<std::string>> heard;
    bool polled_inside = false;
    callbacks.handler = [&](std::uint32_t id, const OrvNet::Bytes& body) {
        const std::string what = body.size == kLong ? "long" : std::string(body.data, body.data + body.size);
        heard[id].push_back(what);
        // The flag is set before the nested poll, so a message handed on by that poll cannot start
        // yet another one.
        if (!polled_inside) {
            polled_inside = true;
            server.poll();
        }
    };
    auto message = [](const Bytes& body) {
        return concatenate({header(OrvNet::kMessageData, 0, static_cast<std::uint32_t>(body.size())), body});
    };
    // With 16-byte headers the three messages take 21 + 40016 + 20 = 40057 bytes, the amount each
    // server-side socket must hold below.
    const Bytes writes =
        concatenate({message(text_bytes("first")), message(Bytes(kLong, 7)), message(text_bytes("last"))});
    for (int fd : peers)
        raw_write(fd, writes);
    ::shutdown(peers[2], SHUT_WR);
    // Every server-side socket holds its peer's bytes before the next poll.
    const auto end = std::chrono::steady_clock::now() + OrvTestSupport::patience(std::chrono::seconds(30));
    // Nothing is read while no poll runs, so reaching the full count on each socket in turn proves
    // that all six are ready together at the next poll.
    for (std::uint32_t id = 1; id <= kPeers; ++id) {
        const int fd = server.find_channel(id)->get_socket().native_handle();
        int waiting = 0;
        while (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting < static_cast<int>(writes.size()) &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(waiting, static_cast<int>(writes.size())) << id;
    }
    ASSERT_TRUE(pump(poll, [&] {
        // The size is checked first because all_of is true for an empty map. Connection 3 is
        // peers[2], the one shut for writing above.
        return heard.size() == kPeers &&
               std::all_of(heard.begin(), heard.end(), [](const auto& h) { return h.second.size() == 3; }) &&
               std::count(callbacks.events.begin(), callbacks.events.end(), "disconnected 3") == 1;
    }));
    EXPECT_TRUE(polled_inside);
    for (const auto& [id, messages] : heard)
        EXPECT_EQ(messages, (std::vector<std::string>{"first", "long", "last"})) << id;
    const auto gone = std::find(callbacks.events.begin(), callbacks.events.end(), "disconnected 3");
    // Looks only at events recorded before the disconnect. The space after the number keeps an id
    // such as 30 from matching.
    const auto said = std::count_if(callbacks.events.begin(), gone,
                                    [](const std::string& e) { return e.rfind("message 3 ", 0) == 0; });
    EXPECT_EQ(said, 3) << "its messages before its end";
    EXPECT_EQ(server.client_count(), static_cast<std::uint32_t>(kPeers - 1));
    for (int fd : peers)
        ::close(fd);
}

// One server and its clients, driven from a single thread: bytes move only while poll runs, so a
// wait has to poll both ends. Member order matters, since server is built on server_callbacks and
// port on server. Indices into the vectors start at 0, the server's ids at 1, so the client at
// index 1 usually has id 2.
struct Clients {
    RecordingServer server_callbacks;
    OrvNet::ServerConnector* server = NewServer(&server_callbacks);
    int port = host_port(server);
    std::vector<std::unique_ptr<RecordingClient>> callbacks;
    std::vector<OrvNet::ClientConnector*> clients;

    // The connectors are deleted in the body, before the members go, so the callback objects they
    // were given outlive them.
    ~Clients() {
        for (auto* c : clients)
            DeleteClient(c);
        DeleteServer(server);
    }
    void poll() {
        server->poll();
        for (auto* c : clients)
            if (c)
                c->poll();
    }
    bool wait(const std::function<bool()>& done) {
        return pump([this] { poll(); }, done);
    }
    // Connects one more client and waits for its welcome and for the server
    // to hear its answer; its index.
    std::size_t add() {
        // Each callback object sits behind a unique_ptr, so the address its connector was given
        // stays good when the vector grows and moves its elements.
        callbacks.push_back(std::make_unique<RecordingClient>());
        clients.push_back(NewClient(callbacks.back().get()));
        OrvNet::ClientConnector* c = clients.back();
        EXPECT_TRUE(c->connect("127.0.0.1", port));
        EXPECT_TRUE(wait([&, c] {
            // The client's own state is not enough: the server must have recorded the connection
            // as its latest event. So call add only when no other traffic can record an event
            // behind it.
            const auto& events = server_callbacks.events;
            return c->is_connected() && !events.empty() &&
                   events.back() == "connected " + std::to_string(c->get_connection_id());
        }));
        return clients.size() - 1;
    }
    void drop(std::size_t index) {
        clients[index]->disconnect();
        DeleteClient(clients[index]);
        // The slot is emptied and not erased, so the other clients keep their indices and this
        // one's recorded events can still be read.
        clients[index] = nullptr;
    }
    std::vector<std::string> messages(std::size_t index) {
        std::vector<std::string> out;
        for (const std::string& e : callbacks[index]->events)
            if (e.rfind("message", 0) == 0)
                out.push_back(e);
        return out;
    }
};

void send_text(OrvNet::ClientConnector* c, const char* text) {
    OrvNet::Bytes body{reinterpret_cast<const std::uint8_t*>(text), static_cast<std::uint32_t>(std::strlen(text))};
    c->send_raw(&body);
}

TEST(ServerConnectorTest, IdsCountUpAndAreNeverReused) {
    Clients s;
    s.add();
    s.add();
    EXPECT_EQ(s.clients[0]->get_connection_id(), 1u);
    EXPECT_EQ(s.clients[1]->get_connection_id(), 2u);
    s.drop(0);
    // Waiting for the server to notice the end puts "disconnected 1" ahead of "connected 3" in the
    // events compared below.
    ASSERT_TRUE(s.wait([&] { return s.server->client_count() == 1; }));
    s.add();
    EXPECT_EQ(s.clients[2]->get_connection_id(), 3u);
    EXPECT_EQ(s.server_callbacks.events,
              (std::vector<std::string>{"connected 1", "connected 2", "disconnected 1", "connected 3"}));
}

TEST(ServerConnectorTest, ListingThenEntriesOfEachId) {
    Clients s;
    s.add();
    s.add();
    // A listing can be made with no list to fill. Entries are then looked up by connection id, not
    // by position, and an id nobody holds, such as 9, gives an entry with id 0.
    s.server->list_clients(nullptr);
    EXPECT_EQ(s.server->get_client_entry(1).id, 1u);
    EXPECT_EQ(s.server->get_client_entry(2).id, 2u);
    EXPECT_EQ(s.server->get_client_entry(9).id, 0u);
    OrvNet::ClientList list;
    s.server->list_clients(&list);
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(list.entries[0].id, 1u);
    EXPECT_EQ(list.entries[1].id, 2u);
    EXPECT_FALSE(list.entries[0].is_owner);
}

TEST(ServerConnectorTest, OthersInsideAHandlerSkipTheSenderAndOutsideReachAll) {
    Clients s;
    s.add();
    s.add();
    s.add();
    s.server_callbacks.handler = [&](std::uint32_t id, const OrvNet::Bytes&) {
        if (id != 2)
            return;
        OrvNet::Bytes body{reinterpret_cast<const std::uint8_t*>("others"), 6};
        s.server->send_raw_others(&body);
    };
    send_text(s.clients[1], "go");
    ASSERT_TRUE(s.wait([&] { return s.messages(0).size() == 1 && s.messages(2).size() == 1; }));
    // That something did not arrive can be checked only after a stray copy has had time to come,
    // hence the settling before looking at the sender.
    settle([&] { s.poll(); });
    EXPECT_TRUE(s.messages(1).empty());
    s.server_callbacks.handler = nullptr;
    OrvNet::Bytes body{reinterpret_cast<const std::uint8_t*>("all"), 3};
    // No message is being handed on now, so there is no sender to leave out: client 1 gets its
    // first message and the others their second.
    s.server->send_raw_others(&body);
    ASSERT_TRUE(
        s.wait([&] { return s.messages(0).size() == 2 && s.messages(1).size() == 1 && s.messages(2).size() == 2; }));
    EXPECT_EQ(s.messages(1), std::vector<std::string>{"message 3 all"});
}

// Queued bytes and broadcast frames are held in blocks of a fixed size: a
// message on either side of a block's edge, or across many, arrives whole
// and in order at every client, shared or copied.
TEST(ServerConnectorTest, MessagesAcrossTheQueuesBlocksArriveWholeAndInOrder) {
    Clients s;
    for (int i = 0; i < 3; ++i)
        s.add();
    const std::size_t block = OrvNet::SendQueue::kBlockSize;
    // The sizes sit around the edges. kCopyUpTo + 1 is the first size above the copy limit; block
    // - 16 plus the 16-byte header makes exactly one block, block - 15 one byte more; the rest
    // span several blocks or reach the body limit.
    const std::vector<std::size_t> sizes = {
        5, OrvNet::SendQueue::kCopyUpTo + 1, block - 16, block - 15, block + 1, 3 * block + 7, OrvNet::kMaxBodySize};
    std::vector<std::string> expected;
    for (std::size_t size : sizes) {
        // This buffer lives for one round, while arrival is awaited after the loop, so the test
        // also depends on the sends not needing the caller's bytes once they return.
        const Bytes bytes = pattern(size);
        OrvNet::Bytes body{bytes.data(), static_cast<std::uint32_t>(size)};
        s.server->send_raw_all(&body);
        // The same bytes to one client alone are copied into its queue.
        s.server->send_raw_to(2, &body);
        expected.push_back("message " + std::to_string(size) + " " + describe_body(bytes.data(), size));
    }
    // Index 1 is id 2, which gets each of the seven sizes by broadcast and again alone: 14
    // messages, in pairs, against 7 for the others.
    ASSERT_TRUE(s.wait([&] { return s.messages(1).size() == 2 * sizes.size(); }));
    ASSERT_TRUE(s.wait([&] { return s.messages(0).size() == sizes.size() && s.messages(2).size() == sizes.size(); }));
    EXPECT_EQ(s.messages(0), expected);
    EXPECT_EQ(s.messages(2), expected);
    std::vector<std::string> twice;
    for (const std::string& e : expected)
        twice.insert(twice.end(), {e, e});
    EXPECT_EQ(s.messages(1), twice);
}

TEST(ServerConnectorTest, SecondCorrectKeyMovesOwnership) {
    Clients s;
    s.server->set_owner_key("ABCDEFGHIJKL");
    s.add();
    s.add();
    // The wrong key comes first to show that one failed try does not bar the same connection from
    // becoming owner with the right one.
    s.clients[0]->send_key("wrong");
    s.clients[0]->send_key("ABCDEFGHIJKL");
    ASSERT_TRUE(s.wait([&] { return s.server->is_owner(1); }));
    s.clients[1]->send_key("ABCDEFGHIJKL");
    ASSERT_TRUE(s.wait([&] { return s.server->is_owner(2); }));
    EXPECT_FALSE(s.server->is_owner(1));
    EXPECT_EQ(std::count(s.server_callbacks.events.begin(), s.server_callbacks.events.end(), "owner 1"), 1);
}

TEST(ServerConnectorTest, AConnectionEndsAfterThreeWrongKeysAndOthersStay) {
    Clients s;
    s.server->set_owner_key("ABCDEFGHIJKL");
    s.add();
    s.add();
    OrvTestSupport::ReportCapture reports;
    // The second and third wrong keys differ from the right one in the last letter only, so a
    // match on a prefix would show up. The third ends the connection, and the correct key sent
    // right behind it must no longer count.
    s.clients[0]->send_key("wrong");
    s.clients[0]->send_key("ABCDEFGHIJKA");
    s.clients[1]->send_key("nope");
    s.clients[0]->send_key("ABCDEFGHIJKB");
    s.clients[0]->send_key("ABCDEFGHIJKL");
    ASSERT_TRUE(s.wait([&] { return s.server->client_count() == 1; }));
    settle([&] { s.poll(); });
    EXPECT_FALSE(s.server->is_owner(1));
    EXPECT_EQ(reports.take().rfind("connection 1 from 127.0.0.1 ended: 3 wrong owner keys\n", 0), 0u);
    // The other connection's single wrong key cost it nothing.
    s.clients[1]->send_key("ABCDEFGHIJKL");
    ASSERT_TRUE(s.wait([&] { return s.server->is_owner(2); }));
}

TEST(ServerConnectorTest, EmptyKeyWithoutOwnerKeyMakesNobodyOwner) {
    Clients s;
    int peer = raw_connect(s.port);
    Bytes field(64, 0);
    // The data message follows in the same write, so its event shows that the server has got past
    // the key message. The exact event list then rules out an "owner 1" between the two.
    raw_write(peer, concatenate({header(OrvNet::kMessageOwnerKey, 0, 64), field, header(OrvNet::kMessageData, 0, 1),
                                 text_bytes("x")}));
    ASSERT_TRUE(s.wait([&] { return s.server_callbacks.events.size() >= 2; }));
    EXPECT_FALSE(s.server->is_owner(1));
    EXPECT_EQ(s.server_callbacks.events, (std::vector<std::string>{"connected 1", "message 1 x"}));
    ::close(peer);
}

TEST(ServerConnectorTest, CurrentAddressInsideAndOutsideADispatch) {
    Clients s;
    s.add();
    std::string inside;
    std::uint32_t inside_id = 0;
    s.server_callbacks.handler = [&](std::uint32_t, const OrvNet::Bytes&) {
        // Copied into a string inside the handler, because what current_address returns changes
        // once the dispatch is over.
        inside = s.server->current_address();
        inside_id = s.server->current_connection_id();
    };
    EXPECT_STREQ(s.server->current_address(), "0.0.0.0");
    send_text(s.clients[0], "x");
    ASSERT_TRUE(s.wait([&] { return !inside.empty(); }));
    EXPECT_EQ(inside, "127.0.0.1");
    EXPECT_EQ(inside_id, 1u);
    EXPECT_STREQ(s.server->current_address(), "0.0.0.0");
    EXPECT_EQ(s.server->current_connection_id(), 0u);
}

TEST(ServerConnectorTest, DisconnectingTheOwnerLeavesNobodyOwner) {
    Clients s;
    s.server->set_owner_key("KEY");
    s.add();
    s.clients[0]->send_key("KEY");
    ASSERT_TRUE(s.wait([&] { return s.server->is_owner(1); }));
    // Ownership must end within this call: the check follows with no poll in between.
    s.server->disconnect_client(1);
    EXPECT_FALSE(s.server->is_owner(1));
    s.add();
    settle([&] { s.poll(); });
    // Covers id 0, which stands for no connection, the departed owner 1, the newcomer 2, which
    // must not inherit ownership, and 3, not yet given out.
    for (std::uint32_t id = 0; id < 4; ++id)
        EXPECT_FALSE(s.server->is_owner(id)) << id;
    s.server->list_clients(nullptr);
    EXPECT_FALSE(s.server->get_client_entry(2).is_owner);
}

TEST(ServerConnectorTest, HostOnAPortInUseFailsNamingBindAndTheReasonAndTheFirstGoesOn) {
    Clients s;
    RecordingServer other_callbacks;
    OrvNet::ServerConnector* other = NewServer(&other_callbacks);
    bool hosted = true;
    const std::string out = OrvTestSupport::reports_of([&] { hosted = other->host_on("127.0.0.1", s.port); });
    EXPECT_FALSE(hosted);
    EXPECT_NE(out.find("bind"), std::string::npos);
    EXPECT_STREQ(other->host_error(), "Address already in use");
    // Port 0 lets the system pick a free port. The same connector can host after a failure, and
    // success clears the earlier error text.
    ASSERT_TRUE(other->host_on("127.0.0.1", 0));
    EXPECT_STREQ(other->host_error(), "");
    other->poll();
    DeleteServer(other);
    s.add();
    EXPECT_EQ(s.server_callbacks.events, std::vector<std::string>{"connected 1"});
}

TEST(ServerConnectorTest, NestedDisconnectKeepsTheHandlersCurrentChannel) {
    Clients s;
    s.add();
    s.add();
    std::uint32_t after = 0;
    s.server_callbacks.handler = [&](std::uint32_t id, const OrvNet::Bytes&) {
        if (id != 2)
            return;
        // Ending another connection from inside a handler records its own event at once, yet the
        // current connection must still be 2 afterwards, or the reply below would go astray.
        s.server->disconnect_client(1);
        after = s.server->current_connection_id();
        OrvNet::Bytes body{reinterpret_cast<const std::uint8_t*>("reply"), 5};
        s.server->send_raw_current(&body);
    };
    send_text(s.clients[1], "x");
    ASSERT_TRUE(s.wait([&] { return !s.messages(1).empty(); }));
    EXPECT_EQ(after, 2u);
    EXPECT_EQ(s.messages(1), std::vector<std::string>{"message 5 reply"});
    EXPECT_EQ(s.server_callbacks.events,
              (std::vector<std::string>{"connected 1", "connected 2", "message 2 x", "disconnected 1"}));
}

TEST(ServerConnectorTest, AcceptingResumesAfterDescriptorsRunOut) {
    // The descriptor limit is lowered in a child so the suite keeps its own.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RecordingServer callbacks;
        OrvNet::ServerConnector* server = NewServer(&callbacks);
        // The port is chosen by the system, so it is read back from the report: the digits after
        // "port ".
        const std::string line = OrvTestSupport::reports_of([&] { server->host_on("127.0.0.1", 0); });
        int port = std::stoi(line.substr(line.find("port ") + 5));
        int first = raw_join(port);
        // Created before the limit drops, so the later connect needs no new descriptor on the
        // client side.
        int second_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        // The limit is one above the highest number allowed. second_fd took the lowest free
        // number, so at most seven are left: with second_fd at 20 the limit is 28, leaving 21 to
        // 27.
        limit.rlim_cur = static_cast<rlim_t>(second_fd + 8);
        setrlimit(RLIMIT_NOFILE, &limit);
        std::vector<int> spare;
        // Duplicates descriptors until none is left, so that accepting the pending first
        // connection must fail.
        for (int fd; (fd = ::dup(0)) >= 0;)
            spare.push_back(fd);
        (void)first;
        // Each of these polls has to return although accept fails. The first peer stays in the
        // kernel's queue meanwhile, to be taken once the spares are closed.
        for (int i = 0; i < 50; ++i)
            server->poll();
        bool refused = callbacks.events.empty();
        for (int fd : spare)
            ::close(fd);
        bool joined = pump([&] { server->poll(); }, [&] { return !callbacks.events.empty(); });
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<unsigned short>(port));
        // The kernel completes the connect without a poll. The comma expression drops the result
        // of raw_write, so the outcome rests on the connect and on a second event being recorded.
        bool second = ::connect(second_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                      (raw_write(second_fd, welcome_answer()), true) &&
                      pump([&] { server->poll(); }, [&] { return callbacks.events.size() >= 2; });
        DeleteServer(server);
        // _exit leaves without running the exit handlers and static destructors the child
        // inherited from the test process. The status 0 stands for all three checks together.
        _exit(refused && joined && second ? 0 : 1);
    }
    int status = 0;
    // Gives the child up to 400 × 50 ms = 20 s. A child that hangs in a poll must not hang the
    // suite.
    for (int i = 0; i < 400 && waitpid(child, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // If the loop already collected the child, this call returns -1 and leaves status as it was.
    // Only 0, a child still running, leads to the kill, and the wait after it leaves no zombie.
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "poll never returned while accepts failed";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

using namespace NetTest;

// How many connections the server holds, silent or not, among ids 1..last.
std::size_t held(OrvNet::Server& server, std::uint32_t last) {
    // An id is in one of two places, waiting until it has spoken or a channel afterwards. The ||
    // adds one for either, so moving from one to the other does not change the sum.
    std::size_t count = 0;
    for (std::uint32_t id = 1; id <= last; ++id)
        count += server.find_waiting(id) || server.find_channel(id);
    return count;
}

// Reads what waits; true once the server closed its side.
bool at_end_of_stream(int fd) {
    std::uint8_t buffer[256];
    ssize_t n;
    // MSG_DONTWAIT makes recv return -1 when nothing is there, which ends the loop and gives
    // false. Only a return of 0 means the stream has ended.
    while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
    }
    return n == 0;
}

// Connections that never speak: a burst is taken a bounded number a poll,
// the application hears nothing of them, nothing it sends reaches them, and
// past the silence timeout they are closed without a report; one that
// answered the welcome among them is a client like any other.
TEST(ServerConnectorTest, SilentConnectionsCostNothingAndCloseAfterTheTimeout) {
    RecordingServer callbacks;
    OrvNet::Server server(&callbacks);
    const int port = host_port(&server);
    // An hour, so that no silent connection runs out of time while the test is still setting up.
    server.set_silence_timeout(3600);
    constexpr int kSilent = 100;
    std::vector<int> silent;
    for (int i = 0; i < kSilent; ++i)
        silent.push_back(raw_connect(port));
    const int speaker = raw_join(port);
    ASSERT_GE(speaker, 0);
    constexpr std::uint32_t kAll = kSilent + 1;
    // Exactly one poll with 101 connections pending, to measure how many a single poll takes in.
    server.poll();
    EXPECT_LE(held(server, kAll), static_cast<std::size_t>(OrvNet::Server::kAcceptsPerPoll));
    auto poll = [&] { server.poll(); };
    ASSERT_TRUE(pump(poll, [&] { return held(server, kAll) == kAll && server.client_count() == 1; }));
    ASSERT_EQ(callbacks.events, std::vector<std::string>{"connected " + std::to_string(kAll)});

    OrvNet::Bytes body{reinterpret_cast<const std::uint8_t*>("all"), 3};
    server.send_raw_all(&body);
    settle(poll);
    // The welcome is all a silent one got (its bytes are those of the answer).
    for (std::uint32_t id = 1; id <= kSilent; id += 33)
        EXPECT_EQ(raw_read_available(silent[id - 1]), welcome_answer(id)) << id;

    OrvTestSupport::ReportCapture reports;
    // The shorter timeout applies to connections already waiting. The speaker has answered the
    // welcome, so it is the one still held.
    server.set_silence_timeout(1);
    ASSERT_TRUE(pump(poll, [&] { return held(server, kAll) == 1; }));
    const std::string out = reports.take();
    // The captured reports do carry a line for the closed connection; what stays unchanged is the
    // list of events the application gets, checked below.
    EXPECT_NE(out.find("connection 1 from 127.0.0.1 ended: said nothing for 1 s\n"), std::string::npos) << out;
    for (int fd : silent)
        EXPECT_TRUE(pump(poll, [&] { return at_end_of_stream(fd); }));
    EXPECT_EQ(callbacks.events, std::vector<std::string>{"connected " + std::to_string(kAll)});
    EXPECT_EQ(server.client_count(), 1u);
    for (int fd : silent)
        ::close(fd);
    ::close(speaker);
}

}  // namespace
