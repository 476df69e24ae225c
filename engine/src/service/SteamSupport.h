// SdkSupport over Steam. This build has no Steam client library, so the
// Steam API never starts: with `required` false (both programs) the support
// exists, answers "{steam not loaded}" and false, and does nothing, and the
// game runs on without Steam; with `required` true the process ends with the
// "Fatal Error" message box and exit code 5.
#pragma once

#include "core/PeriodTimer.h"
#include "service/SdkSupport.h"

#include <memory>

class SteamSupport final : public SdkSupport {
public:
    SteamSupport(SdkSupport::Callbacks* callbacks, bool required);
    ~SteamSupport() override;

    void parse_launch_options(const std::vector<std::string>& arguments) override;
    void shutdown() override;
    void update() override;
    std::string get_player_name() override;
    bool is_logged_on() override;
    void host() override;
    void publish_lobby(const ServerInfo& info) override;
    void request_server_list(const std::string& kind) override;

    // Runs the Steam API's own callbacks (the client once per frame, the
    // server at the start of each step); nothing while Steam is down.
    static void run_callbacks();

    bool is_loaded() const { return loaded; }
    const std::vector<std::string>& launch_arguments() const { return arguments; }

private:
    SdkSupport::Callbacks* const callbacks;
    std::vector<std::string> arguments;
    OrvEngine::PeriodTimer ping_timer{1};
    bool loaded = false;
};
