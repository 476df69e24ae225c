#include "service/SteamSupport.h"

#include "os/Os.h"

#include <cstdlib>

namespace {

// Steam's start-up, which cannot succeed without the Steam client library.
bool start_steam_api() { return false; }

// Stands in for the debugger output: seen only under a debugger, so dropped.
void debugger_output(const char*) {}

}  // namespace

SteamSupport::SteamSupport(SdkSupport::Callbacks* owner, bool required) : callbacks(owner) {
    loaded = start_steam_api();
    if (!loaded) {
        debugger_output("SteamAPI_Init() failed\n");
        if (required) {
            OrvOs::message_box("Fatal Error", "Steam must be running to play this game.");
            std::exit(5);
        }
    }
}

SteamSupport::~SteamSupport() = default;

void SteamSupport::parse_launch_options(const std::vector<std::string>& list) {
    // "+connect_lobby" and "+connect_server" act only through the Steam
    // client, which never runs in this build.
    arguments = list;
    ping_timer = OrvEngine::PeriodTimer(1);
}

void SteamSupport::shutdown() { loaded = false; }

void SteamSupport::update() {}

std::string SteamSupport::get_player_name() { return "{steam not loaded}"; }

bool SteamSupport::is_logged_on() { return false; }

void SteamSupport::host() {}

void SteamSupport::publish_lobby(const ServerInfo&) {}

void SteamSupport::request_server_list(const std::string&) {}

void SteamSupport::run_callbacks() {}
