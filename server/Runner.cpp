#include "Runner.h"

#include "NetworkSubsystemServer.h"

#include "core/Holders.h"
#include "core/Log.h"
#include "core/StopSignals.h"
#include "lua/RunnerFunctions.h"
#include "lua/Sandbox.h"
#include "resource/ResourceFactory.h"
#include "service/SteamSupport.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvLua/StateInterface.h"
#include "OrvRenderer/RendererConnector.h"
#include "os/Os.h"
#include "os/Report.h"
#include "os/WindowMessage.h"

#include <malloc.h>

#include <cstdlib>
#include <iostream>
#include <string>

volatile std::sig_atomic_t Runner::heap_report_requested = 0;

namespace {

void report_heap_if_asked(volatile std::sig_atomic_t& requested) {
    if (!requested)
        return;
    requested = 0;
    const struct mallinfo2 heap = mallinfo2();
    OrvOs::report("server: heap in use: " + std::to_string(heap.uordblks + heap.hblkhd) + " bytes\n");
}

}  // namespace

Runner::Runner() : Runner(OrvEngine::EngineParts{}) {}

Runner::Runner(OrvEngine::EngineParts parts) : RunnerCommon(std::move(parts)), out(&std::cout) {
    // The server's rows come before the engine's: Steam's callbacks, the
    // SDK's update, the log lines for the script, then the heap line when
    // it was asked for.
    auto deliver_log_lines = [this](int) {
        if (log_forwarding)
            log_forwarding->deliver();
    };
    const OrvEngine::StepTable rows = {
        {"steam callbacks", [](int) { SteamSupport::run_callbacks(); }},
        {"sdk update", [this](int) { update_sdk(); }},
        {"log forwarding", deliver_log_lines},
        {"heap report", [](int) { report_heap_if_asked(heap_report_requested); }},
    };
    step_table.insert(step_table.begin(), rows.begin(), rows.end());
}

Runner::~Runner() {
    if (steam_support)
        steam_support->shutdown();
    leave_record();
}

void Runner::request_heap_report() { heap_report_requested = 1; }

bool Runner::initialize(const Arguments& arguments) {
    steam_support = std::make_shared<SteamSupport>(static_cast<SdkSupport::Callbacks*>(this), false);
    steam_support->parse_launch_options(arguments);

    OrvEngine::ServerCommandLine command_line = OrvEngine::parse_server_command_line(arguments, *systems.lua);
    owner_key = command_line.owner_key;
    port = command_line.port;
    bind_address = command_line.bind_address;
    server_options = command_line.options.to_shared();
    // Read once and removed, so that nothing this process starts inherits it.
    if (const char* key = std::getenv(owner_key_variable)) {
        if (command_line.options.get("rhost").is_nil())
            owner_key = key;
        unsetenv(owner_key_variable);
    }

    OrvEngine::publish_server_globals(*systems.lua);

    const OrvEngine::Configuration configuration =
        OrvEngine::load_server_configuration(*systems.file_system, data_directory, *out);
    data_directory = configuration.data_directory;
    package_directory = configuration.package_directory;
    default_packages = configuration.default_packages;
    systems.lua->connector->set_memory_limit(configuration.lua_memory_limit);

    // The runner's own parts join the engine's record; its functions, loaders
    // and subsystems are made from it.
    systems.sdk_support = steam_support.get();
    systems.make_network = [this]() -> std::shared_ptr<OrvEngine::ObjectSubsystem> {
        auto network = std::make_shared<NetworkSubsystemServer>(systems.sandbox);
        network->connector->set_owner_key(owner_key.c_str());
        return network;
    };
    OrvEngine::Script::register_server_functions(make_runner_script());

    registered = OrvEngine::register_table(OrvEngine::server_registration_table(), *systems.resource_factory, *this);
    auto network = registered.subsystems.find("network");
    if (network != registered.subsystems.end())
        network_subsystem = std::dynamic_pointer_cast<NetworkSubsystemServer>(network->second);
    if (network_subsystem && server_options)
        network_subsystem->set_params(*server_options);

    OrvEngine::run_startup_scripts(*systems.lua, *systems.file_system);

    // A port that cannot be listened on ends the server: run skips the main
    // loop, the engine shuts down and main returns the exit code.
    if (network_subsystem && !network_subsystem->host_on(bind_address, port)) {
        OrvOs::report("server: cannot listen on port " + std::to_string(port) + ": " +
                      network_subsystem->connector->host_error() + "\n");
        exit_code = 1;
        return false;
    }

    steam_support->host();

    // The loggers drop their lines and call no listener, so in practice the
    // script's "on_message" is not called; the forwarding is there for
    // whatever calls the hub's listeners.
    log_forwarding = std::make_shared<LogForwarding>(share(systems.lua));
    LogForwarding::listen(log_forwarding);
    return true;
}

bool Runner::is_running() { return !OrvEngine::stop_signalled(); }

void Runner::idle(const OrvEngine::PeriodTimer& step_timer) {
    const std::uint64_t wait_ns = step_timer.time_until_due();
    if (wait_ns == 0 || OrvEngine::stop_signalled()) {
        OrvOs::yield_thread();
        return;
    }
    // Rounded up: waking a little late costs nothing (the timer keeps the
    // time), waking early only spins through another pass.
    OrvOs::sleep_ms(static_cast<unsigned>((wait_ns + 999999) / 1000000));
}

void Runner::on_input(int key, int state) { on_engine_input(key, state); }

void Runner::on_resize(int width, int height, bool) {
    const bool resized = systems.renderer->connector->resize(width, height);
    *out << "resize: " << width << "x" << height << " = " << resized << std::endl;
}

// A client that came through Steam becomes an ordinary client of the server
// connector; the channel itself is the override's handle.
void Runner::on_channel_opened(SdkChannel* channel) {
    if (network_subsystem && channel)
        network_subsystem->connector->add_override_channel(reinterpret_cast<std::uintptr_t>(channel));
}

// Tells the client window (the one that started this server, when it has one)
// the game server's id, then publishes the server in every case.
void Runner::on_game_server_ready(std::uint64_t steam_id) {
    const int window = OrvOs::find_window(OrvWindow::WINDOW_CLASS);
    if (window != 0) {
        const std::uint32_t high = static_cast<std::uint32_t>(steam_id >> 32);
        const std::uint32_t low = static_cast<std::uint32_t>(steam_id);
        *out << "sending steam id as app message " << steam_id << "\n"
             << "x, y = " << high << ", " << low << std::endl;
        OrvOs::WindowMessage message;
        message.message = game_server_message;
        message.wparam = high;
        message.lparam = low;
        OrvOs::post_window_message(OrvWindow::WINDOW_CLASS, window, message);
    }
    if (network_subsystem)
        network_subsystem->publish_server_info();
}
