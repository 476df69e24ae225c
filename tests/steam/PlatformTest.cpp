/*
 * Runs several platform users inside one process, each started by make_user on a temporary
 * registry folder. Users on the same folder find each other through it, while a user on another
 * folder stands for an outsider. Answers reach registered callbacks when the test pumps
 * run_callbacks, or run_game_server_callbacks for game server events, so each test acts, pumps and
 * then looks at what was recorded. Tests of lost datagrams and session timeouts also install
 * FakeClock and move time by hand.
 */
#include "SteamTestSupport.h"

#include "steam/Datagram.h"
#include "steam/Registry.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <future>

namespace {

using namespace steam_test;
using OrvSteam::SendType;

// Fixed expected values pin the tag bit for bit. Making and checking a tag with the same function
// would not notice a change that alters both sides alike.
TEST(SteamTag, MatchesTheReferenceVectors) {
    OrvSteam::Secret key{};
    for (int i = 0; i < 16; ++i)
        key[i] = static_cast<std::uint8_t>(i);
    std::uint8_t message[15];
    for (int i = 0; i < 15; ++i)
        message[i] = static_cast<std::uint8_t>(i);
    // The last argument is the number of message bytes covered: 0 leaves the key alone to decide
    // the tag, 1 adds the single byte 0.
    EXPECT_EQ(OrvSteam::make_tag(key, message, 0), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(OrvSteam::make_tag(key, message, 1), 0x74f839c593dc67fdULL);
}

// Sends an entry through encode_entry and decode_entry with texts that hold blanks, percent signs
// and line ends. The encoded form is itself made of lines and blanks, so unescaped texts would
// break it apart.
TEST(SteamRegistry, EntriesKeepTextsWithBlanksAndEscapes) {
    OrvSteam::ProcessEntry entry;
    entry.pid = 42;
    entry.user_id = OrvSteam::make_id(OrvSteam::AccountKind::individual, 7);
    entry.user_port = 5000;
    entry.app_id = 9;
    // The literal %20 has to come back as three characters and not as a blank, so the percent sign
    // needs escaping as well.
    entry.name = "A player %20 with\nlines";
    entry.rich_presence["connect"] = "+connect_server 123\n";
    entry.member_of = {11, 12};
    OrvSteam::LobbyRecord lobby;
    lobby.id = 11;
    // Empty values are kept: the key must still be there after decoding, with an empty text.
    lobby.data["server_name"] = "";
    lobby.data["map name"] = "Snow %";
    entry.lobbies.push_back(lobby);
    OrvSteam::ServerRecord server;
    server.id = 99;
    server.name = "";
    server.mod_dir = "tasmorin";
    server.key_values["lobby"] = "11";
    entry.server = server;
    OrvSteam::ProcessEntry back;
    ASSERT_TRUE(OrvSteam::decode_entry(OrvSteam::encode_entry(entry), back));
    EXPECT_EQ(back.name, entry.name);
    EXPECT_EQ(back.rich_presence, entry.rich_presence);
    EXPECT_EQ(back.member_of, entry.member_of);
    ASSERT_EQ(back.lobbies.size(), 1u);
    EXPECT_EQ(back.lobbies[0].data, lobby.data);
    // The server part is optional in an entry, so its presence is asserted before the lines below
    // dereference it.
    ASSERT_TRUE(back.server);
    EXPECT_EQ(back.server->mod_dir, "tasmorin");
    EXPECT_EQ(back.server->key_values, server.key_values);
    // A text with a foreign first line is refused through the return value.
    EXPECT_FALSE(OrvSteam::decode_entry("something else\nuser 1 2 3\n", back));
}

TEST(SteamRegistry, AFolderOpenToOthersIsRefused) {
    TempFolder folder;
    // The folder is made here, before the user starts, so that the platform meets an existing
    // folder with these permissions instead of making its own.
    std::filesystem::create_directory(folder.registry());
    // Owner rights plus group read and search give mode 0750; access for the group alone is enough
    // for a refusal.
    std::filesystem::permissions(folder.registry(), std::filesystem::perms::owner_all |
                                                        std::filesystem::perms::group_read |
                                                        std::filesystem::perms::group_exec);
    // A refused folder still yields an Api object. Callers have to ask logged_on() or test
    // networking() for null before using it.
    auto user = make_user(folder.registry());
    EXPECT_FALSE(user->logged_on());
    EXPECT_EQ(user->networking(), nullptr);
}

// Pumps both users, the clock a little further each round, until `done`.
template <typename Done>
bool pump_until(FakeClock& clock, const std::vector<OrvSteam::Api*>& users, Done done, int rounds = 5000) {
    for (int i = 0; i < rounds; ++i) {
        for (OrvSteam::Api* user : users)
            user->run_callbacks();
        // The test comes after both users ran and before the clock moves, so a condition met in
        // the first round costs no fake time.
        if (done())
            return true;
        // Only fake time passes: the default 5000 rounds span 5000 * 20 ms = 100 s without any
        // sleeping.
        clock.advance_ms(20);
    }
    return false;
}

TEST(SteamNetworking, ReliablePacketsArriveWholeAndInOrderDespiteLostDatagrams) {
    FakeClock clock;
    TempFolder folder;
    auto a = make_user(folder.registry(), "a");
    auto b = make_user(folder.registry(), "b");
    // Both ends lose datagrams, so the traffic in each direction has to survive losses.
    a->controls().drop_every = 7;
    b->controls().drop_every = 7;
    // Without this acceptance b would keep the packets back and the pump below would run out of
    // rounds.
    b->register_callback(OrvSteam::CallbackId::p2p_session_request, false, [&](const OrvSteam::CallbackEvent& e) {
        b->networking()->accept_p2p_session_with_user(e.steam_id);
    });
    std::vector<std::vector<std::uint8_t>> sent;
    for (int n = 0; n < 3; ++n) {
        // The sizes are maximum, 5, maximum. A tiny packet between two large ones would overtake
        // the first if order were not kept.
        std::vector<std::uint8_t> packet(n == 1 ? 5 : OrvSteam::kMaxReliablePacket);
        // i * 31 repeats every 256 bytes, so i >> 11 adds one more per 2048 bytes to make
        // misplaced blocks visible. In packet 0, byte 0 is 0 and byte 2048 is 1; without the shift
        // both would be 0.
        for (std::size_t i = 0; i < packet.size(); ++i)
            packet[i] = static_cast<std::uint8_t>(i * 31 + n * 7 + (i >> 11));
        ASSERT_TRUE(a->networking()->send_p2p_packet(b->steam_id(), packet.data(),
                                                     static_cast<std::uint32_t>(packet.size()), SendType::reliable, 0));
        sent.push_back(std::move(packet));
    }
    // One byte above the largest reliable size is refused by the call itself, with no pumping
    // needed.
    EXPECT_FALSE(a->networking()->send_p2p_packet(b->steam_id(), sent[0].data(), OrvSteam::kMaxReliablePacket + 1,
                                                  SendType::reliable, 0));
    std::vector<std::vector<std::uint8_t>> got;
    // Packets are drained in every round and collected in order of arrival, because one round may
    // bring none or several.
    ASSERT_TRUE(pump_until(clock, {a.get(), b.get()}, [&] {
        for (auto& [from, bytes] : drain(*b->networking())) {
            EXPECT_EQ(from, a->steam_id());
            got.push_back(std::move(bytes));
        }
        return got.size() >= 3;
    }));
    ASSERT_EQ(got.size(), 3u);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole packets of bytes.
    for (int n = 0; n < 3; ++n)
        EXPECT_TRUE(got[n] == sent[n]) << "packet " << n;
}

// Sends b two datagrams with equal content over a plain socket, one tagged with the secret of a
// user on another folder and one with a's secret. Only the tag differs, so only the tag can decide
// which one arrives.
TEST(SteamNetworking, DatagramsTaggedWithAnotherSecretAreDroppedUnread) {
    TempFolder folder, other;
    auto a = make_user(folder.registry(), "a");
    auto b = make_user(folder.registry(), "b");
    auto stranger = make_user(other.registry(), "stranger");
    int requests = 0;
    // The callback counts and does not accept, so the payload stays held until the test accepts
    // the session further down.
    b->register_callback(OrvSteam::CallbackId::p2p_session_request, false,
                         [&](const OrvSteam::CallbackEvent&) { ++requests; });
    const std::uint8_t payload[] = {1, 2, 3, 4};
    OrvSteam::Datagram d;
    d.kind = OrvSteam::DatagramKind::unreliable;
    // The sender named is a, a user b can find, so the forged datagram cannot be turned away for
    // an unknown sender.
    d.from = a->steam_id();
    d.to = b->steam_id();
    d.payload = payload;
    d.payload_length = 4;
    auto forged = OrvSteam::encode_datagram(stranger->secret(), d);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(b->networking()->port());
    // The forged datagram goes first; by the time the genuine one has raised a request, b has had
    // its chance to take the other.
    ASSERT_EQ(sendto(fd, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
              static_cast<ssize_t>(forged.size()));
    // The same bytes with the right tag do arrive: the socket path works.
    auto genuine = OrvSteam::encode_datagram(a->secret(), d);
    sendto(fd, genuine.data(), genuine.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    close(fd);
    // There is no fake clock here because the kernel delivers the datagrams in real time: up to
    // 100 rounds of at least 1 ms each, ending early once a request is seen.
    for (int i = 0; i < 100 && requests == 0; ++i) {
        b->run_callbacks();
        usleep(1000);
    }
    // Both datagrams name the same sender, so this count alone does not tell them apart; an
    // accepted forgery would show below as a second packet.
    EXPECT_EQ(requests, 1);
    b->networking()->accept_p2p_session_with_user(a->steam_id());
    auto packets = drain(*b->networking());
    ASSERT_EQ(packets.size(), 1u);  // the genuine one only
    // Handed in directly, past the socket, with the last byte cut off. The session is accepted by
    // now, so anything let through would be readable at once.
    b->networking()->receive_datagram(genuine.data(), genuine.size() - 1);
    EXPECT_TRUE(drain(*b->networking()).empty());
}

TEST(SteamNetworking, SessionsWaitForAcceptanceAndUnansweredSendsFail) {
    FakeClock clock;
    TempFolder folder;
    auto a = make_user(folder.registry(), "a");
    auto b = make_user(folder.registry(), "b");
    std::vector<int> failures;
    a->register_callback(OrvSteam::CallbackId::p2p_session_connect_fail, false,
                         [&](const OrvSteam::CallbackEvent& e) { failures.push_back(e.result); });
    int requests = 0;
    b->register_callback(OrvSteam::CallbackId::p2p_session_request, false,
                         [&](const OrvSteam::CallbackEvent&) { ++requests; });
    // No user with this id is in the registry, so the send fails at once instead of starting a
    // session.
    EXPECT_FALSE(a->networking()->send_p2p_packet(OrvSteam::make_id(OrvSteam::AccountKind::individual, 5), "x", 1,
                                                  SendType::reliable, 0));
    // A true result means only that the packet was taken for sending; whether the peer accepts it
    // shows later.
    ASSERT_TRUE(a->networking()->send_p2p_packet(b->steam_id(), "held", 4, SendType::reliable, 0));
    ASSERT_TRUE(pump_until(clock, {a.get(), b.get()}, [&] { return requests == 1; }));
    EXPECT_TRUE(drain(*b->networking()).empty());  // held until accepted
    // The jump is 1 ms past the 10 s limit for held packets. b runs once at the new time before
    // accepting, and the late acceptance then releases nothing.
    clock.advance_ms(10'001);
    b->run_callbacks();
    b->networking()->accept_p2p_session_with_user(a->steam_id());
    EXPECT_TRUE(drain(*b->networking()).empty());  // dropped after 10 s

    b->controls().silent = true;
    ASSERT_TRUE(a->networking()->send_p2p_packet(b->steam_id(), "lost", 4, SendType::reliable, 0));
    // At 20 ms a round, 400 rounds give just under 8 s of fake time for the failure to be
    // reported. The pump's result is not checked because the size assertion below covers it.
    pump_until(
        clock, {a.get(), b.get()}, [&] { return !failures.empty(); }, 400);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], OrvSteam::kSessionErrorTimeout);
}

TEST(SteamRegistry, EntriesOfDeadProcessesAreIgnoredAndRemoved) {
    TempFolder folder;
    auto a = make_user(folder.registry(), "a");
    // A child that has ended and been waited for supplies a process id that was real but no longer
    // names a running process.
    pid_t child = fork();
    // _exit leaves without running exit handlers or flushing the stream buffers copied from the
    // test process.
    if (child == 0)
        _exit(0);
    // Until it is waited for, an ended child stays in the process table and its id still counts as
    // existing.
    waitpid(child, nullptr, 0);
    OrvSteam::ProcessEntry ghost;
    ghost.pid = child;
    ghost.user_id = OrvSteam::make_id(OrvSteam::AccountKind::individual, 77);
    // The port is a live one, so a result of 0 below can only come from disregarding the entry and
    // not from an empty port.
    ghost.user_port = a->networking()->port();
    const std::string file = folder.registry() + "/" + std::to_string(child) + "-1.entry";
    // The temporary stream is closed at the end of this statement, so the entry is complete on
    // disk before the lookup reads the folder.
    std::ofstream(file) << OrvSteam::encode_entry(ghost);
    // The lookup does both jobs: it answers 0 for the unknown port and removes the stale file.
    EXPECT_EQ(a->resolve_port(ghost.user_id), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(a->networking()->send_p2p_packet(ghost.user_id, "x", 1, SendType::reliable, 0));
}

// Another process of the same user can put anything in the folder; a FIFO
// named like a live process's entry must not block the readers.
TEST(SteamRegistry, AFifoNamedLikeAnEntryIsSkippedWithoutBlocking) {
    TempFolder folder;
    auto a = make_user(folder.registry(), "a");
    // The test's own process id is alive, so the name does not get the file discarded as a dead
    // process's entry.
    const std::string fifo = folder.registry() + "/" + std::to_string(getpid()) + "-9.entry";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto id = OrvSteam::make_id(OrvSteam::AccountKind::individual, 78);
    // The lookup runs on a second thread so that a reader stuck on the FIFO can be noticed here
    // instead of hanging the test.
    auto lookup = std::async(std::launch::async, [&] { return a->resolve_port(id); });
    const bool returned = lookup.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!returned) {
        // Opening the other end lets the blocked reader go, so the suite ends.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing fails when nobody has the FIFO open for reading, so
        // there may be nothing to close.
        if (writer >= 0)
            ::close(writer);
    }
    EXPECT_TRUE(returned);
    // get() waits for the lookup to finish, which is why a stuck reader has to be released first.
    EXPECT_EQ(lookup.get(), 0);
}

TEST(SteamTickets, OnlyTicketsOfThisUsersFolderAndTheirIssuerPass) {
    TempFolder folder, other;
    auto server_side = make_user(folder.registry(), "server");
    ASSERT_TRUE(server_side->game_server_init(0, 8766, 32801, 27016, 2, "1.0.0.0"));
    OrvSteam::GameServer* gs = server_side->game_server();
    std::vector<int> verdicts;
    // Passing true ties the callback to the game server's run: run_callbacks leaves it waiting and
    // run_game_server_callbacks delivers it.
    server_side->register_callback(OrvSteam::CallbackId::validate_auth_ticket, true,
                                   [&](const OrvSteam::CallbackEvent& e) { verdicts.push_back(e.result); });
    auto player = make_user(folder.registry(), "player");
    auto stranger = make_user(other.registry(), "stranger");
    std::uint8_t ticket[1024];
    std::uint32_t length = 0;
    // This ticket and id belong together, but they come from another registry folder, which alone
    // makes the ticket invalid.
    ASSERT_NE(stranger->auth_session_ticket(ticket, sizeof(ticket), &length), 0u);
    EXPECT_EQ(gs->begin_auth_session(ticket, static_cast<int>(length), stranger->steam_id()),
              OrvSteam::kBeginAuthInvalidTicket);
    // From here on the buffer holds the player's ticket. It is tried with the wrong id, then one
    // byte short, and then as issued.
    ASSERT_NE(player->auth_session_ticket(ticket, sizeof(ticket), &length), 0u);
    EXPECT_EQ(gs->begin_auth_session(ticket, static_cast<int>(length), stranger->steam_id()),
              OrvSteam::kBeginAuthInvalidTicket);
    EXPECT_EQ(gs->begin_auth_session(ticket, static_cast<int>(length) - 1, player->steam_id()),
              OrvSteam::kBeginAuthInvalidTicket);
    // The refused tries must leave no session behind, or this first valid call would be answered
    // as a duplicate.
    EXPECT_EQ(gs->begin_auth_session(ticket, static_cast<int>(length), player->steam_id()), OrvSteam::kBeginAuthOk);
    EXPECT_EQ(gs->begin_auth_session(ticket, static_cast<int>(length), player->steam_id()),
              OrvSteam::kBeginAuthDuplicate);
    EXPECT_TRUE(verdicts.empty());  // only inside the game server's run
    server_side->run_callbacks();
    EXPECT_TRUE(verdicts.empty());
    server_side->run_game_server_callbacks();
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0], OrvSteam::kAuthResponseOk);
    // Ending the session lets the same ticket begin again below; without it the answer would be
    // duplicate.
    gs->end_auth_session(player->steam_id());
    server_side->controls().refuse_tickets = true;
    // A refusal by the platform does not show in the return value. begin_auth_session still says
    // ok, and the verdict follows in the callback.
    EXPECT_EQ(gs->begin_auth_session(ticket, static_cast<int>(length), player->steam_id()), OrvSteam::kBeginAuthOk);
    server_side->run_game_server_callbacks();
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_EQ(verdicts[1], OrvSteam::kAuthResponseRefused);
}

TEST(SteamMatchmaking, LobbiesAreSharedThroughTheRegistry) {
    TempFolder folder;
    auto owner = make_user(folder.registry(), "owner");
    auto guest = make_user(folder.registry(), "guest");
    std::vector<OrvSteam::CallbackEvent> created, entered;
    owner->register_callback(OrvSteam::CallbackId::lobby_created, false,
                             [&](const OrvSteam::CallbackEvent& e) { created.push_back(e); });
    guest->register_callback(OrvSteam::CallbackId::lobby_enter, false,
                             [&](const OrvSteam::CallbackEvent& e) { entered.push_back(e); });
    // Creation is answered by an event: result 1 means made, and steam_id then carries the new
    // lobby's id.
    owner->create_lobby(2, 8);
    owner->run_callbacks();
    ASSERT_EQ(created.size(), 1u);
    ASSERT_EQ(created[0].result, 1);
    const std::uint64_t lobby = created[0].steam_id;
    EXPECT_EQ(OrvSteam::kind_of(lobby), OrvSteam::AccountKind::lobby);
    EXPECT_TRUE(owner->set_lobby_data(lobby, "map_name", "Snow"));
    EXPECT_FALSE(guest->set_lobby_data(lobby, "map_name", "Mud"));  // only the owner writes
    guest->join_lobby(lobby);
    guest->run_callbacks();
    ASSERT_EQ(entered.size(), 1u);
    EXPECT_EQ(entered[0].result, 1);
    // The owner is a member too, so one guest makes 2.
    EXPECT_EQ(owner->lobby_member_count(lobby), 2);
    EXPECT_EQ(guest->lobby_data(lobby, "map_name"), "Snow");
    // The list can be read right after the request, with no callback run between. Changes to a
    // lobby are looked for with a new request.
    guest->request_lobby_list();
    EXPECT_EQ(guest->lobby_by_index(0), lobby);
    owner->set_lobby_type(lobby, 1);
    guest->request_lobby_list();
    EXPECT_EQ(guest->lobby_by_index(0), 0u);  // friends-only lobbies are not searched
    guest->leave_lobby(lobby);
    EXPECT_EQ(owner->lobby_member_count(lobby), 1);
    // A failed creation still raises the event, with result 2, so a caller waiting for
    // lobby_created is not left without an answer.
    owner->controls().fail_lobby_creation = true;
    owner->create_lobby(2, 8);
    owner->run_callbacks();
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[1].result, 2);
}

// Records the index of each server reported and counts completed lists, so a test can tell how far
// a request has come after each run.
struct Browser : OrvSteam::ServerListResponse {
    void server_responded(OrvSteam::ServerListRequest, int index) override { responded.push_back(index); }
    void server_failed(OrvSteam::ServerListRequest, int) override {}
    void refresh_complete(OrvSteam::ServerListRequest, int) override { ++complete; }
    std::vector<int> responded;
    int complete = 0;
};

TEST(SteamServerBrowser, AnswersOneServerPerRunWithTheGameDirFilter) {
    TempFolder folder;
    auto host1 = make_user(folder.registry(), "one");
    auto host2 = make_user(folder.registry(), "two");
    for (auto* host : {host1.get(), host2.get()}) {
        ASSERT_TRUE(host->game_server_init(0, 8766, 32801, 27016, 2, "1.0.0.0"));
        host->game_server()->log_on_anonymous();
    }
    host1->game_server()->set_mod_dir("tasmorin");
    host2->game_server()->set_mod_dir("othergame");
    auto player = make_user(folder.registry(), "player");
    // The filter's value is compared with what a host passed to set_mod_dir, so only host1
    // matches.
    OrvSteam::KeyValuePair filter;
    std::snprintf(filter.key, sizeof(filter.key), "gamedir");
    std::snprintf(filter.value, sizeof(filter.value), "tasmorin");
    // One recorder per request keeps the filtered friends list and the unfiltered LAN list apart.
    Browser friends, lan;
    auto f = player->request_friends_servers(player->app_id(), &filter, 1, &friends);
    auto l = player->request_lan_servers(player->app_id(), &lan);
    ASSERT_NE(f, 0u);
    // One run brings each request forward by one server, so both recorders hold one entry although
    // the LAN list has two.
    player->run_callbacks();
    EXPECT_EQ(friends.responded.size(), 1u);
    EXPECT_EQ(lan.responded.size(), 1u);
    // After four runs in all the LAN list has its second server, and the friends list has
    // completed once without repeating itself.
    for (int i = 0; i < 3; ++i)
        player->run_callbacks();
    EXPECT_EQ(friends.responded.size(), 1u);
    EXPECT_EQ(friends.complete, 1);
    EXPECT_EQ(lan.responded.size(), 2u);
    // Indexes count within the request's own filtered list, so index 0 is host1 and index 1 is
    // past the end.
    EXPECT_EQ(player->server_details(f, 0)->steam_id, host1->game_server()->steam_id());
    EXPECT_EQ(player->server_details(f, 1), nullptr);
    // Releasing ends the use of the handle: asking for details with it then gives null.
    player->release_request(l);
    EXPECT_EQ(player->server_details(l, 0), nullptr);
}

}  // namespace
