// The dedicated server's application object: the engine without a window
// or drawing, its server options, its own configuration and package list,
// and the Steam game server.
//
// The loop never ends by itself; SIGTERM or SIGINT ask it to stop (see
// core/StopSignals.h), run then returns and the process exits with 0. Between
// passes the server sleeps until its next step is due (it draws nothing, so
// there is nothing else to do), which keeps the step rate at 60 a second
// without spinning a core.
//
// SIGUSR1 asks for one line with the heap in use, written at the next step:
// "server: heap in use: <bytes> bytes" (what the allocator handed out and
// has not had back; unlike the resident size, free pages it keeps for later
// do not count).
//
// Main thread only, apart from request_heap_report, which a signal handler
// may call.
#pragma once

#include "LogForwarding.h"

#include "engine/Registration.h"
#include "engine/RunnerCommon.h"
#include "object/PoolRefusal.h"
#include "service/SdkSupport.h"

#include "OrvLua/Object.h"
#include "OrvWindow/WindowCallbacks.h"

#include <csignal>
#include <iosfwd>
#include <memory>
#include <string>

class NetworkSubsystemServer;

class Runner : public OrvEngine::RunnerCommon, public OrvWindow::WindowCallbacks, public SdkSupport::Callbacks {
public:
    Runner();
    // A test's choice of the engine's parts (see EngineParts).
    explicit Runner(OrvEngine::EngineParts parts);
    ~Runner() override;

    // --- The engine's operations ---
    bool initialize(const Arguments& arguments) override;
    // True until a stop signal.
    bool is_running() override;
    void apply_arguments(const Arguments&) override {}
    void frame(float) override {}
    // Sleeps until the step timer's next period is due.
    void idle(const OrvEngine::PeriodTimer& step_timer) override;

    // Async-signal-safe: the line is written at the next step.
    static void request_heap_report();

    // --- OrvWindow::WindowCallbacks (the server opens no window) ---
    void on_input(int key, int state) override;
    void on_mouse_move(int, int) override {}
    void on_resize(int width, int height, bool fullscreen) override;
    void on_file_drop(const char*) override {}
    void on_focus(bool) override {}
    void on_window_message(std::uint32_t, std::uintptr_t, std::uint32_t, std::uint32_t) override {}

    // --- SdkSupport::Callbacks ---
    void on_request_lobby_join(const std::string&, int) override {}
    void on_request_steam_server_join(const std::string&) override {}
    void on_channel_failed(const std::string&) override {}
    void on_channel_opened(SdkChannel* channel) override;
    void reserved(std::uintptr_t) override {}
    void on_game_server_ready(std::uint64_t steam_id) override;
    void on_server_listed(const SdkSupport::ServerInfo&) override {}

    // Where the runner's own messages go (standard output unless a test redirects them).
    std::ostream* out;

    // The environment variable that carries the owner key when the command
    // line has no "-rhost" (the client's local-server launcher puts it there,
    // since every local user can read a command line).
    static constexpr const char* owner_key_variable = "ORVUM_OWNER_KEY";
    // The window message that tells the client the game server's id.
    static constexpr std::uint32_t game_server_message = 0x401;

    std::string owner_key;
    int port = OrvEngine::ServerCommandLine::default_port;
    std::string bind_address = "0.0.0.0";
    // What main returns after the engine's shutdown: 1 when the port could
    // not be listened on (initialize then answers false).
    int exit_code = 0;
    // The "-name value" options for the server parameters.
    std::shared_ptr<OrvLua::Object> server_options;
    std::shared_ptr<NetworkSubsystemServer> network_subsystem;
    OrvEngine::Registered registered;
    std::shared_ptr<LogForwarding> log_forwarding;
    // Every object a server script makes exists because of some peer, at
    // whatever step the script makes it: a pool that runs out refuses the
    // component (the creating call answers nil) rather than end the game.
    OrvEngine::PeerCreations peer_made;

private:
    static volatile std::sig_atomic_t heap_report_requested;
};
