#include "Runner.h"

#include "core/CanvasSize.h"
#include "core/Holders.h"
#include "core/StopSignals.h"
#include "core/ThreadPool.h"
#include "engine/UserSettings.h"
#include "lua/RunnerFunctions.h"
#include "lua/Sandbox.h"
#include "render/MediaRenderer.h"
#include "resource/FontLoader.h"
#include "resource/ResourceFactory.h"
#include "scene/SceneFactory.h"
#include "scene/SceneSystem.h"
#include "service/SteamSupport.h"
#include "world/SoundObjectSubsystem.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvLua/StateInterface.h"
#include "OrvOs/FatalNote.h"
#include "OrvRenderer/RendererConnector.h"
#include "OrvWindow/WindowInterface.h"
#include "os/Os.h"

#include <filesystem>
#include <iostream>

namespace {

constexpr const char* kWindowTitle = "Tasmorin";
constexpr int kHotReloadInterval = 60;
// The fixed step rate: the shaders' time in a shot run is steps / rate.
constexpr double kStepsPerSecond = 60.0;
// The first of the core package's shaders the renderer loads: nothing starts without it.
constexpr const char* kCoreShader = "shaders/draw.vs";

// Which files start-up looked for and where, when the core package was not
// among them: the renderer's failure to find its first shader ends the run,
// and this line follows it.
std::string missing_game_line(const OrvEngine::Configuration& configuration) {
    const std::string folder = std::filesystem::current_path().string();
    std::string line = "Client: no core package, nothing to start. Looked for config.lua and package.lua in " + folder;
    if (!configuration.missing_files.empty()) {
        line += " (missing:";
        for (const std::string& name : configuration.missing_files)
            line += " " + name;
        line += ")";
    }
    if (configuration.default_packages) {
        line += ", then for core.orvum.package in " + folder;
    } else {
        line += ", then for the packages of load_order:";
        for (const std::string& path : configuration.packages)
            line += " " + path;
    }
    return line + ". How a game folder is laid out: docs/making-a-game.md in the engine's source folder.";
}

}  // namespace

Runner::Runner() : Runner(OrvEngine::EngineParts{}, OrvWindow::WindowLibrary{}) {}

Runner::Runner(OrvEngine::EngineParts parts, OrvWindow::WindowLibrary window_library_)
    : RunnerCommon(std::move(parts)), window_library(window_library_), out(&std::cout) {
    steam_support = std::make_shared<SteamSupport>(static_cast<SdkSupport::Callbacks*>(this), false);
    // The client's rows: the changed files before the engine's, the SDK's
    // update (whose callbacks may reach the scenes) after them; Steam's
    // callbacks run with each frame instead.
    auto reload_changed_files = [this](int step) {
        if (hot_reload && step % kHotReloadInterval == 0)
            OrvEngine::hot_reload_changed_files(*this, *out);
    };
    step_table.insert(step_table.begin(), {"hot reload", reload_changed_files});
    step_table.push_back({"sdk update", [this](int) { update_sdk(); }});
}

Runner::~Runner() {
    if (steam_support)
        steam_support->shutdown();
    leave_record();
}

std::shared_ptr<OrvWindow::WindowInterface> Runner::create_window() {
    return std::make_shared<OrvWindow::WindowInterface>(static_cast<OrvWindow::WindowCallbacks*>(this), window_library);
}

bool Runner::initialize(const Arguments& arguments) {
    options = OrvEngine::StartupOptions::read(arguments, *out);
    shots.read(arguments);
    OrvEngine::publish_client_globals(*systems.lua, options);
    // "-console": standard output is already the terminal's on Linux.

    const OrvEngine::Configuration configuration = OrvEngine::load_client_configuration(*systems.file_system, *out);
    data_directory = configuration.data_directory;
    package_directory = configuration.package_directory;
    hot_reload = configuration.hot_reload;
    default_packages = configuration.default_packages;
    systems.lua->connector->set_memory_limit(configuration.lua_memory_limit);
    if (options.prod)
        hot_reload = false;
    systems.scene_factory->development_keys = options.devel;
    if (!systems.file_system->connector->exists(kCoreShader))
        OrvOs::set_fatal_note(missing_game_line(configuration));

    window.reset();
    window = create_window();
    OrvWindow::WindowConnector& connector = *window->connector;
    OrvEngine::apply_user_settings(*systems.file_system, *systems.lua, connector);
    connector.set_title(kWindowTitle);
    connector.show();
    connector.set_enabled(1);
    // Without OpenGL (SDL's dummy driver) the renderer opens a device without
    // a window: frames run and nothing is shown.
    bool opengl = connector.enable_opengl();
    void* handle = nullptr;
    connector.get_handle(&handle);
    if (!opengl)
        handle = nullptr;

    // The runner's own parts join the engine's record; its functions, loaders
    // and subsystems are made from it.
    systems.window = window.get();
    systems.sdk_support = steam_support.get();
    // Registration makes the font loader later; the language reaches it then.
    systems.set_font_language = [this](const std::string& language) {
        if (auto* fonts = dynamic_cast<OrvEngine::FontLoader*>(font_loader.get()))
            fonts->set_language(language);
    };
    systems.send_connect_request = [this](std::uint64_t steam_id) { return send_connect_request(steam_id); };
    systems.make_network = [this]() -> std::shared_ptr<OrvEngine::ObjectSubsystem> {
        auto network = std::make_shared<NetworkSubsystemClient>(systems.sandbox);
        return network;
    };
    OrvEngine::Script::register_client_functions(make_runner_script());

    renderer_reference = get_renderer();
    OrvRenderer::WindowDescription description;
    description.handle = handle;
    description.width = connector.get_width();
    description.height = connector.get_height();
    if (!renderer_reference->connector->initialize(&description)) {
        *out << "stopping: the renderer could not open an OpenGL 4.5 device" << std::endl;
        exit_code = 1;
        return false;
    }

    registered = OrvEngine::register_table(OrvEngine::client_registration_table(), *systems.resource_factory, *this);
    auto kept = [&](const char* name) {
        auto found = registered.subsystems.find(name);
        return found != registered.subsystems.end() ? found->second : nullptr;
    };
    sound_subsystem = kept("sound");
    network_subsystem = std::dynamic_pointer_cast<NetworkSubsystemClient>(kept("network"));
    if (network_subsystem && steam_support)
        network_subsystem->set_player_name(steam_support->get_player_name());
    auto font = registered.loaders.find("ttf");
    font_loader = font != registered.loaders.end() ? font->second : nullptr;

    OrvEngine::run_startup_scripts(*systems.lua, *systems.file_system);
    return true;
}

bool Runner::is_running() {
    if (OrvEngine::stop_signalled())
        return false;
    if (!window || !window->connector->is_open()) {
        // Closed by its user or the window system (SDL's quit event), not
        // by the game: the one line that says why the game ends.
        *out << "stopping: the window was closed" << std::endl;
        return false;
    }
    if (!quit_requested)
        return true;
    window->connector->close();
    return false;
}

void Runner::apply_arguments(const Arguments& arguments) {
    if (!steam_support)
        return;
    steam_support->parse_launch_options(arguments);
    const std::string name = steam_support->get_player_name();
    *out << "Setting forced name: " << name << std::endl;
    if (network_subsystem)
        network_subsystem->set_player_name(name);
}

void Runner::frame(float) {
    SteamSupport::run_callbacks();
    window->connector->pump_messages();
    // A window that no screen shows (SDL's offscreen or dummy driver, hidden,
    // minimised) is neither drawn nor presented: nobody would see the frame,
    // and drawing a live scene in software costs cores. It is still drawn
    // when frames are read back (shots) or "-draw_unseen" asks for it; it is
    // never presented, the swap's copy alone costing more than the frame.
    const bool unseen = (window->connector->get_flags() & OrvWindow::WINDOW_UNSEEN) != 0;
    if (unseen && !shots.enabled() && !options.draw_unseen) {
        drop_undrawn();
        return;
    }
    // A shot is of the steps alone: what the workers are still loading for
    // it (a font, a texture) is completed first, however long a busy
    // machine takes.
    if (shots.is_pending(step_count))
        OrvEngine::ThreadPool::instance()->complete_all();
    renderer_reference->connector->begin_frame();
    if (shots.enabled())
        renderer_reference->connector->set_shader_time(static_cast<double>(step_count) / kStepsPerSecond);
    draw();
    if (shots.enabled())
        shots.after_frame(step_count, *renderer_reference->connector, *out);
    drop_undrawn();
    if (!unseen)
        renderer_reference->connector->present();
}

// Drawing a game queues outside a scene's drawing (from a step, say) is
// drawn by the next scene that draws, within the frame; a frame that is not
// drawn, or has no scene, would keep it for the next, and the next, step by
// step without bound.
void Runner::drop_undrawn() {
    if (OrvRenderer::IntermediateRendererConnector* drawer = renderer_reference->connector->get_intermediate_renderer())
        drawer->drop_queued();
}

void Runner::idle(const OrvEngine::PeriodTimer& step_timer) {
    const std::uint64_t wait_ns = step_timer.time_until_due();
    if (!window || wait_ns == 0 || quit_requested || !(window->connector->get_flags() & OrvWindow::WINDOW_UNSEEN)) {
        OrvOs::yield_thread();
        return;
    }
    // Rounded up: waking a little late costs nothing (the timer keeps the
    // time), waking early only passes once more.
    window->connector->wait_messages(static_cast<int>((wait_ns + 999999) / 1000000));
}

void Runner::on_input(int key, int state) {
    on_engine_input(key, state);
    if (state != 0)
        return;
    if (key == key_toggle_borderless && window)
        window->connector->set_borderless(-1);
    // Re-initialising the file system is a development tool: without the
    // switch, every released 'Q' (any typed "q") would reset the mounts.
    if (key == key_reinitialize_files && options.devel)
        systems.file_system->connector->initialize();
}

void Runner::on_mouse_move(int, int) {
    if (!window)
        return;
    float x = 0.0f;
    float y = 0.0f;
    window->connector->get_mouse_position(&x, &y);
    const float canvas_x = (x + 1.0f) * 0.5f * OrvEngine::canvas_width;
    const float canvas_y = (1.0f - (y + 1.0f) * 0.5f) * OrvEngine::canvas_height;
    mouse_dx = canvas_x - mouse_x;
    mouse_dy = canvas_y - mouse_y;
    mouse_x = canvas_x;
    mouse_y = canvas_y;
    systems.scene_system->on_mouse_move(x, y);
    systems.media_renderer->mouse_x = canvas_x;
    systems.media_renderer->mouse_y = canvas_y;
}

void Runner::on_resize(int width, int height, bool fullscreen) {
    if (!systems.renderer->connector->resize(width, height))
        return;
    systems.scene_system->on_resize(width, height, fullscreen);
    OrvLua::Object callback = systems.lua->get_global("on_resize_window");
    if (callback.is_function())
        callback.call(width, height, fullscreen);
}

void Runner::on_file_drop(const char* path) { Engine::on_file_drop(path ? path : ""); }

// Without the focus the game falls silent: the sound subsystem fades to it.
void Runner::on_focus(bool focused) {
    if (auto* sound = dynamic_cast<OrvEngine::SoundObjectSubsystem*>(sound_subsystem.get()))
        sound->set_focus(focused);
}

// The local server's game-server id (kind 1): the window stand-in delivers
// the message's high word as high and its low word as low.
void Runner::on_window_message(std::uint32_t kind, std::uintptr_t, std::uint32_t low, std::uint32_t high) {
    if (kind == 1 && network_subsystem)
        network_subsystem->on_local_server_started(static_cast<std::uint64_t>(high) << 32 | low);
}

void Runner::on_request_lobby_join(const std::string& lobby, int value) {
    OrvLua::Object callback = systems.lua->get_global("on_request_lobby_join");
    if (callback.is_function())
        callback.call(lobby, value);
}

void Runner::on_request_steam_server_join(const std::string& connect) {
    OrvLua::Object callback = systems.lua->get_global("on_request_steam_server_join");
    if (callback.is_function())
        callback.call(connect);
}

// Channel events and listed servers belong to the network subsystem.
void Runner::on_channel_failed(const std::string& reason) {
    if (network_subsystem)
        network_subsystem->on_error(404, reason.c_str());
}

void Runner::on_channel_opened(SdkChannel* channel) {
    if (network_subsystem)
        network_subsystem->connect_channel(channel);
}

void Runner::reserved(std::uintptr_t) {}
void Runner::on_game_server_ready(std::uint64_t) {}

void Runner::on_server_listed(const SdkSupport::ServerInfo& entry) {
    if (network_subsystem)
        network_subsystem->add_server_info(entry);
}

bool Runner::send_connect_request(std::uint64_t steam_id) {
    if (steam_support && steam_support->send_connect_request(steam_id))
        return true;
    on_channel_failed("unable to reach");
    return false;
}
