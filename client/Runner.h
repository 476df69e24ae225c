// The client's application object: the engine plus the game window, the
// renderer on that window, the Steam support and the keys and pointer the
// window reports.
//
// Life: the engine's systems and the Steam support (optional: a missing
// Steam is silent) are made in the constructor; initialize reads the
// options, runs the configuration and mounts the packages, opens the window
// with the user's settings, opens the renderer on it (false ends start-up),
// registers loaders and subsystems and runs the start-up scripts. The loop
// then runs `update` at 60 steps a second and `frame` once a pass until the
// window closes or a script quits. Each step runs the step table: the hot
// reload, the engine's rows, then the SDK's update. Destruction: Steam is
// shut down, then the window goes, then the engine's systems.
//
// Main thread only; the window's callbacks arrive from pump_messages inside
// frame.
#pragma once

#include "FrameShots.h"
#include "NetworkSubsystemClient.h"

#include "engine/Registration.h"
#include "engine/RunnerCommon.h"
#include "service/SdkSupport.h"

#include "OrvWindow/WindowCallbacks.h"
#include "OrvWindow/WindowInterface.h"

#include <iosfwd>
#include <memory>

namespace OrvWindow {
class WindowInterface;
}

class Runner : public OrvEngine::RunnerCommon, public OrvWindow::WindowCallbacks, public SdkSupport::Callbacks {
public:
    // The built-in keys of on_input.
    static constexpr int key_toggle_borderless = 0x79;   // F10
    static constexpr int key_reinitialize_files = 0x51;  // 'Q', with "-devel" only

    Runner();
    // A test's choice of the engine's parts (see EngineParts) and of the
    // window library.
    Runner(OrvEngine::EngineParts parts, OrvWindow::WindowLibrary window_library);
    ~Runner() override;

    // --- The engine's operations ---
    bool initialize(const Arguments& arguments) override;
    bool is_running() override;
    void apply_arguments(const Arguments& arguments) override;
    // Pumps the window's events, then draws and presents; a window no screen
    // shows is not drawn unless shots or "-draw_unseen" read its frames.
    void frame(float step_fraction) override;
    // Yields while the window is on a screen (the swap paces the frames);
    // otherwise nobody sees a frame, and the loop waits for the next step or
    // the next window event instead of passing as fast as it can.
    void idle(const OrvEngine::PeriodTimer& step_timer) override;
    // A frame to be shot is drawn before the next step runs.
    bool holds_frame_after(int steps) const override { return shots.is_pending(steps); }

    // A new window that reports to this runner.
    std::shared_ptr<OrvWindow::WindowInterface> create_window();

    // What main returns after the engine's shutdown: 1 when the renderer
    // could not start (initialize then answers false).
    int exit_code = 0;

    // --- OrvWindow::WindowCallbacks ---
    void on_input(int key, int state) override;
    void on_mouse_move(int x, int y) override;
    void on_resize(int width, int height, bool fullscreen) override;
    void on_file_drop(const char* path) override;
    void on_focus(bool focused) override;
    void on_window_message(std::uint32_t kind, std::uintptr_t value, std::uint32_t low, std::uint32_t high) override;

    // --- SdkSupport::Callbacks ---
    void on_request_lobby_join(const std::string& lobby, int value) override;
    void on_request_steam_server_join(const std::string& connect) override;
    void on_channel_failed(const std::string& reason) override;
    void on_channel_opened(SdkChannel* channel) override;
    void reserved(std::uintptr_t value) override;
    void on_game_server_ready(std::uint64_t steam_id) override;
    void on_server_listed(const SdkSupport::ServerInfo& entry) override;

    // Asks a game server for a connection through Steam; on failure the
    // connection is reported rejected ("unable to reach") and false returned.
    bool send_connect_request(std::uint64_t steam_id);
    // Drops what the drawer still queues once a frame is over (or skipped).
    void drop_undrawn();

    // The library new windows are made with.
    const OrvWindow::WindowLibrary window_library;
    // Where the runner's own messages go (standard output unless a test redirects them).
    std::ostream* out;

    std::shared_ptr<OrvWindow::WindowInterface> window;
    std::shared_ptr<OrvEngine::Renderer> renderer_reference;
    std::shared_ptr<OrvEngine::ObjectSubsystem> sound_subsystem;
    std::shared_ptr<NetworkSubsystemClient> network_subsystem;
    std::shared_ptr<OrvEngine::ResourceLoader> font_loader;
    // What start-up registered, by key and name.
    OrvEngine::Registered registered;
    // "-screenshot" and "-screenshot_steps".
    FrameShots shots;
};
