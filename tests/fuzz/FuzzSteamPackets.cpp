// The local platform's datagram reader and both sides' packet handling on
// arbitrary bytes. The first byte picks the target:
//   0: a raw datagram (nearly always refused at its tag);
//   1: the same bytes tagged and addressed to the endpoint, so reassembly,
//      sessions and acknowledgements see them;
//   2: a packet for the client side (from its game server or a stranger);
//   3: a packet for the game server (from a client that may be a peer).
#include "../support/TempFolder.h"

#include "service/SdkChannel.h"
#include "service/SteamGameServer.h"
#include "service/SteamMessages.h"
#include "service/SteamSupport.h"
#include "steam/Api.h"
#include "steam/Datagram.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// What the endpoint under test needs around it: events are dropped, and the key is fixed and
// public so that mode 1 can compute tags with the same key the endpoint is given.
struct Host : OrvSteam::NetworkingHost {
    std::uint16_t resolve_port(std::uint64_t) override { return 0; }
    void post_event(const OrvSteam::CallbackEvent&, bool) override {}
    const OrvSteam::Secret& secret() const override { return key; }
    OrvSteam::Controls& controls() override { return test_controls; }
    OrvSteam::Secret key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    OrvSteam::Controls test_controls;
};

struct Sink : OrvNet::ChannelOverride::InjectCallbacks {
    void inject(const std::uint8_t*, std::uint32_t length) override { bytes += length; }
    void close() override { ++closes; }
    std::size_t bytes = 0;
    int closes = 0;
};

struct App : SdkSupport::Callbacks {
    void on_request_lobby_join(const std::string&, int) override {}
    void on_request_steam_server_join(const std::string&) override {}
    void on_channel_failed(const std::string&) override {}
    // Every opened channel delivers into this object's own sink, so an App has to outlive the
    // channels opened through it. World declares both apps ahead of the SteamSupport objects for
    // that reason.
    void on_channel_opened(SdkChannel* channel) override { channel->set_receiver(&sink); }
    void reserved(std::uintptr_t) override {}
    void on_game_server_ready(std::uint64_t) override {}
    void on_server_listed(const SdkSupport::ServerInfo&) override {}
    Sink sink;
};

struct World {
    World() {
        OrvSteam::Options options;
        // Both Api instances start from the same options and so share one registry folder, which
        // lies inside the run's own temporary folder.
        options.registry_folder = folder.string() + "/orvum-steam";
        server_api = OrvSteam::Api::start(options);
        client_api = OrvSteam::Api::start(options);
        server = std::make_unique<SteamSupport>(&server_app, false, server_api);
        server->host();
        client = std::make_unique<SteamSupport>(&client_app, false, client_api);
        endpoint = std::make_unique<OrvSteam::Networking>(host, 0x0110000100000001ULL, false);
    }
    std::uint64_t game_server() { return server_api->game_server()->steam_id(); }
    // Gives the client a channel to the game server when it has none.
    void connect_client() {
        // The order matters: with a channel already there, no second request goes out. Otherwise
        // the request is sent first, and the connect info below is then handed to the client as if
        // the game server had answered.
        if (client->current_channel() || !client->send_connect_request(game_server()))
            return;
        SteamMessage::ConnectInfo info;
        info.server = game_server();
        auto bytes = SteamMessage::make_connect_info(info);
        client->handle_client_packet(game_server(), bytes.data(), SteamMessage::kConnectInfoSize);
    }

    // Goes last, when the run ends.
    OrvTestSupport::TempFolder folder{"orv-steam-fuzz-"};
    // Members are destroyed in reverse order: endpoint before the host it was built with, both
    // SteamSupport objects before their Api references and apps. Reordering these declarations
    // changes that.
    Host host;
    App server_app, client_app;
    std::shared_ptr<OrvSteam::Api> server_api, client_api;
    std::unique_ptr<SteamSupport> server, client;
    std::unique_ptr<OrvSteam::Networking> endpoint;
};

World& world() {
    // Built on the first input and kept for the whole run, so sessions and channels left by one
    // input are still there for the next.
    static World instance;
    return instance;
}

}  // namespace

namespace {

// Writes the layout the fuzz entry reads: the mode byte, then the payload. A file that can't be
// opened is skipped silently.
void write_seed(const std::string& dir, const std::string& name, std::uint8_t mode,
                const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!file)
        return;
    std::fputc(mode, file);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

std::vector<std::uint8_t> word(std::uint32_t value, std::uint32_t size) {
    return SteamMessage::make_padded(value, size);
}

}  // namespace

// With ORV_FUZZ_WRITE_SEEDS set, writes one input of each kind there and ends.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = std::getenv("ORV_FUZZ_WRITE_SEEDS");
    if (!dir)
        return 0;
    using namespace SteamMessage;
    write_seed(dir, "ping", 2, word(kPing, kPingSize));
    write_seed(dir, "close", 2, word(kCloseNotice, kCloseNoticeSize));
    write_seed(dir, "request", 3, word(kConnectRequest, kConnectRequestSize));
    write_seed(dir, "goodbye", 3, word(kGoodbye, kGoodbyeSize));
    write_seed(dir, "ticket", 3, make_auth_ticket(nullptr, 0, 0x0110000100000005ULL));
    // 7 is mode 3 with the stranger bit: 7 & 3 = 3 and 7 & 4 is set.
    write_seed(dir, "data", 7, {1, 2, 3, 4, 5});
    OrvSteam::Datagram d;
    d.kind = OrvSteam::DatagramKind::fragment;
    d.total = 5;
    const std::uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
    d.payload = hello;
    d.payload_length = 5;
    OrvSteam::Secret key{};
    auto fragment = OrvSteam::encode_datagram(key, d);
    // Cuts the tag off the end again, because mode 1 appends a fresh one made with the host's key.
    // The key used for encoding here therefore leaves no trace in the seed.
    fragment.resize(fragment.size() - OrvSteam::kTagBytes);
    write_seed(dir, "fragment", 1, fragment);
    d.kind = OrvSteam::DatagramKind::unreliable;
    auto unreliable = OrvSteam::encode_datagram(key, d);
    unreliable.resize(unreliable.size() - OrvSteam::kTagBytes);
    // 5 is mode 1 with the stranger bit, so this seed also takes the path that accepts a session.
    write_seed(dir, "unreliable", 5, unreliable);
    // Ends the process before libFuzzer starts on any input.
    std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One selector byte and at least one payload byte are needed.
    if (size < 2)
        return 0;
    World& w = world();
    const std::uint8_t mode = data[0] & 3;
    const bool stranger = data[0] & 4;
    const std::uint8_t* bytes = data + 1;
    const std::size_t length = size - 1;
    switch (mode) {
        case 0:
        case 1: {
            std::vector<std::uint8_t> datagram(bytes, bytes + length);
            if (mode == 1) {
                // Short input is padded with zeros, since the magic goes to bytes 0 to 3 and the
                // address to bytes 16 to 23.
                if (datagram.size() < OrvSteam::kDatagramHeader)
                    datagram.resize(OrvSteam::kDatagramHeader);
                std::memcpy(datagram.data(), &OrvSteam::kDatagramMagic, 4);
                const std::uint64_t to = w.endpoint->id();
                std::memcpy(datagram.data() + 16, &to, 8);
                // Computed after the magic and address are in place, because the tag covers them.
                // It is appended lowest byte first.
                const std::uint64_t tag = OrvSteam::make_tag(w.host.key, datagram.data(), datagram.size());
                for (int i = 0; i < 8; ++i)
                    datagram.push_back(static_cast<std::uint8_t>(tag >> (8 * i)));
            }
            w.endpoint->receive_datagram(datagram.data(), datagram.size());
            // In modes 0 and 1 the stranger bit chooses no sender; it accepts a session with this
            // fixed user after the datagram has arrived.
            if (stranger)
                w.endpoint->accept_p2p_session_with_user(0x0110000100000002ULL);
            std::uint32_t available = 0;
            while (w.endpoint->is_p2p_packet_available(&available, 0)) {
                std::vector<std::uint8_t> packet(available);
                // A packet reported as available but not readable would otherwise keep this loop
                // going for ever.
                if (!w.endpoint->read_p2p_packet(packet.data(), available, nullptr, nullptr, 0))
                    break;
            }
            break;
        }
        case 2:
            // Repeated for each input, as an earlier one may have closed the channel.
            w.connect_client();
            w.client->handle_client_packet(stranger ? w.server_api->steam_id() : w.game_server(), bytes,
                                           static_cast<std::uint32_t>(length));
            break;
        case 3:
            // The stranger is the server side's own user id, which differs from the client's id
            // used otherwise.
            w.server->game_server()->handle_packet(stranger ? w.server_api->steam_id() : w.client_api->steam_id(),
                                                   bytes, static_cast<std::uint32_t>(length));
            w.client->update();
            w.server->update();
            break;
    }
    return 0;
}
