// Shared pieces of the platform suites: a temporary registry folder, the
// replaceable clock, platform users, and recording callbacks and receivers.
#pragma once

#include "TempFolder.h"

#include "os/Os.h"
#include "service/SdkChannel.h"
#include "service/SdkSupport.h"
#include "steam/Api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace steam_test {

// Nanoseconds, in one variable shared by all files that include this header. FakeClock does not
// reset it, so a later test starts from the time an earlier one left.
inline std::int64_t fake_now = 1'000'000'000'000;
inline std::int64_t read_fake_clock() { return fake_now; }

// Installs the fake clock for the life of the object.
struct FakeClock {
    FakeClock() { OrvOs::set_clock(&read_fake_clock); }
    ~FakeClock() { OrvOs::set_clock(nullptr); }
    // 20 ms adds 20,000,000 to the nanosecond count. Time moves only through such calls.
    void advance_ms(std::int64_t ms) { fake_now += ms * 1'000'000; }
};

// registry() only names a subfolder and does not create it, so a test can make it first with
// permissions of its own.
struct TempFolder : OrvTestSupport::TempFolder {
    TempFolder() : OrvTestSupport::TempFolder("orv-steam-test-") {}
    std::string registry() const { return string() + "/orvum-steam"; }
};

// Each call starts a separate user in this process. Passing the same registry folder is what lets
// users find each other.
inline std::shared_ptr<OrvSteam::Api> make_user(const std::string& registry, const std::string& name = "tester",
                                                std::uint32_t app = OrvSteam::kDefaultAppId) {
    OrvSteam::Options options;
    options.registry_folder = registry;
    options.persona_name = name;
    options.app_id = app;
    return OrvSteam::Api::start(options);
}

struct Receiver : OrvNet::ChannelOverride::InjectCallbacks {
    // The bytes are copied, one chunk per call, so tests can check the boundaries between
    // deliveries as well as the content.
    void inject(const std::uint8_t* bytes, std::uint32_t length) override {
        chunks.emplace_back(bytes, bytes + length);
    }
    void close() override { ++closes; }
    std::vector<std::vector<std::uint8_t>> chunks;
    int closes = 0;
};

// The application's side: every opened channel gets a receiver of its own,
// as the override would install.
struct Callbacks : SdkSupport::Callbacks {
    void on_request_lobby_join(const std::string&, int) override {}
    void on_request_steam_server_join(const std::string& connect) override { joins.push_back(connect); }
    void on_channel_failed(const std::string& reason) override { failures.push_back(reason); }
    void on_channel_opened(SdkChannel* channel) override {
        // Receivers are held by pointer because the channel keeps a raw address, which must stay
        // the same when the vector grows. Entry n here belongs to entry n of `opened`.
        receivers.push_back(std::make_unique<Receiver>());
        channel->set_receiver(receivers.back().get());
        opened.push_back(channel);
    }
    void reserved(std::uintptr_t) override {}
    void on_game_server_ready(std::uint64_t id) override { ready.push_back(id); }
    void on_server_listed(const SdkSupport::ServerInfo& entry) override { listed.push_back(entry); }

    std::vector<std::string> joins;
    std::vector<std::string> failures;
    std::vector<SdkChannel*> opened;
    std::vector<std::unique_ptr<Receiver>> receivers;
    std::vector<std::uint64_t> ready;
    std::vector<SdkSupport::ServerInfo> listed;
};

// Every packet waiting on an endpoint's channel 0.
inline std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> drain(OrvSteam::Networking& net) {
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> packets;
    std::uint32_t size = 0;
    // The size reported for the next packet sets the buffer for reading it. Reading takes the
    // packet off the queue, so the loop ends when none are left.
    while (net.is_p2p_packet_available(&size, 0)) {
        std::vector<std::uint8_t> bytes(size);
        std::uint64_t from = 0;
        std::uint32_t got = 0;
        // A failed read ends the loop; trying again could go on for ever with the same packet
        // still reported.
        if (!net.read_p2p_packet(bytes.data(), size, &got, &from, 0))
            break;
        bytes.resize(got);
        packets.emplace_back(from, std::move(bytes));
    }
    return packets;
}

}  // namespace steam_test
