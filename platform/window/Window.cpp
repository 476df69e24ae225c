// libOrvWindow: the game window over SDL2 (video and events).
//
// One SdlWindow per new_window. The SDL window is made hidden at once, so
// that size, mode and title can be set before show(); it is plain unless
// enable_opengl asks for an OpenGL 4.5 core capable one (made again with the
// same title, size, mode and visibility). Without a display SDL picks its
// offscreen driver, so the client runs headless; tests choose it with
// SDL_VIDEODRIVER=offscreen (or dummy, which has no OpenGL).
//
// pump_messages drains SDL's event queue and this process's window message
// socket (OrvOs::WindowMessageReceiver, class "orvum-window") and turns them
// into the owner's callbacks: keys as Windows virtual-key codes (press 1 with
// every repeat, release 0) followed, for backspace, tab, enter and escape, by
// their character; typed text as one character event (state 4) per code
// point; mouse buttons as 600.. press and release; each wheel step as one
// press of 611 (up) or 612 (down). SDL's queue is process-wide, so events are
// handed to the window they name even when another window pumps.
//
// Everything runs on the main thread; the library takes no lock.
#include "OrvOs/Report.h"
#include "OrvWindow/WindowConnector.h"
#include "os/WindowMessage.h"
#include "window/KeyMap.h"

#include <SDL.h>

#include <cstring>
#include <map>
#include <new>
#include <string>

namespace OrvWindow {

namespace {

constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 720;

class SdlWindow;
std::map<Uint32, SdlWindow*> g_windows;  // SDL window id -> window

class SdlWindow final : public WindowConnector {
public:
    explicit SdlWindow(WindowCallbacks* owner) : callbacks(owner) {}

    ~SdlWindow() {
        destroy_window();
        if (video_started)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool start() {
        // SIGINT and SIGTERM are the program's, which stops on them with its
        // own line: SDL would turn them into a quit event, ending the game
        // as a closed window does.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            OrvOs::report_format("OrvWindow: no video: %s\n", SDL_GetError());
            return false;
        }
        video_started = true;
        SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
        if (!make_window(false))
            return false;
        open = true;
        messages.open(WINDOW_CLASS);
        return true;
    }

    int get_width() override {
        if (window)
            SDL_GetWindowSize(window, &width, &height);
        return width;
    }
    int get_height() override {
        if (window)
            SDL_GetWindowSize(window, &width, &height);
        return height;
    }

    void get_handle(void** handle) override {
        if (handle)
            *handle = window;
    }

    void set_title(const char* text) override {
        title = text ? text : "";
        if (window)
            SDL_SetWindowTitle(window, title.c_str());
    }

    void set_mode(int w, int h, int screen_width, int screen_height, bool full) override {
        if (!window)
            return;
        if (!full) {
            SDL_SetWindowFullscreen(window, 0);
            fullscreen = false;
            if (w > 0 && h > 0) {
                SDL_SetWindowSize(window, w, h);
                SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
            }
            SDL_SetWindowBordered(window, borderless ? SDL_FALSE : SDL_TRUE);
            return;
        }
        Uint32 flag = SDL_WINDOW_FULLSCREEN_DESKTOP;
        if (screen_width > 0 && screen_height > 0) {
            SDL_DisplayMode wanted{};
            wanted.w = screen_width;
            wanted.h = screen_height;
            SDL_DisplayMode closest{};
            int display = SDL_GetWindowDisplayIndex(window);
            if (SDL_GetClosestDisplayMode(display < 0 ? 0 : display, &wanted, &closest) &&
                SDL_SetWindowDisplayMode(window, &closest) == 0)
                flag = SDL_WINDOW_FULLSCREEN;
        }
        fullscreen = SDL_SetWindowFullscreen(window, flag) == 0;
    }

    void set_borderless(int value) override {
        borderless = value < 0 ? !borderless : value != 0;
        if (window && !fullscreen)
            SDL_SetWindowBordered(window, borderless ? SDL_FALSE : SDL_TRUE);
    }

    // As a window system tells a newly shown window its size, the next pump
    // reports the size once: the renderer opened on the window then takes
    // the whole client area.
    void show() override {
        shown = true;
        size_to_report = true;
        if (window)
            SDL_ShowWindow(window);
    }

    void set_enabled(int value) override { enabled = value != 0; }

    void close() override {
        open = false;
        destroy_window();
        messages.close();
    }

    void resize(int w, int h, int screen_width, int screen_height, bool full) override {
        set_mode(w, h, screen_width, screen_height, full);
    }

    void set_cursor_mode(int mode) override {
        cursor_mode = mode;
        apply_cursor_mode();
    }

    void copy_to_clipboard(const char* text) override { SDL_SetClipboardText(text ? text : ""); }

    bool is_open() override { return open; }

    void pump_messages() override {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) {
                for (auto& entry : g_windows)
                    entry.second->open = false;
                open = false;
                continue;
            }
            Uint32 id = event_window(event);
            if (id == 0) {
                dispatch(event);
                continue;
            }
            auto found = g_windows.find(id);
            if (found != g_windows.end())
                found->second->dispatch(event);
            else
                release_event(event);  // for a window that no longer exists
        }
        OrvOs::WindowMessage message;
        while (messages.receive(message)) {
            if (message.message < WINDOW_MESSAGE_USER || !callbacks)
                continue;
            callbacks->on_window_message(message.message - WINDOW_MESSAGE_USER, 0,
                                         static_cast<std::uint32_t>(message.lparam),
                                         static_cast<std::uint32_t>(message.wparam));
        }
        if (size_to_report && window) {
            size_to_report = false;
            SDL_GetWindowSize(window, &width, &height);
            if (width > 0 && height > 0) {
                reported_width = width;
                reported_height = height;
                if (callbacks)
                    callbacks->on_resize(width, height, fullscreen);
            }
        }
    }

    void wait_messages(int timeout_ms) override {
        if (timeout_ms < 0)
            timeout_ms = 0;
        SDL_PumpEvents();
        if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
            return;
        // A driver with a display blocks on its connection (posted messages
        // then wait at most the timeout); one without a display has no events
        // of its own to wait for, only the message socket.
        if (has_display())
            SDL_WaitEventTimeout(nullptr, timeout_ms);
        else
            messages.wait(timeout_ms);
    }

    void get_mouse_position(float* x, float* y) override {
        int w = get_width();
        int h = get_height();
        float nx = 0.0f;
        float ny = 0.0f;
        if (w > 0 && h > 0) {
            nx = static_cast<float>(mouse_x) / static_cast<float>(w) * 2.0f - 1.0f;
            ny = 1.0f - static_cast<float>(mouse_y) / static_cast<float>(h) * 2.0f;
        }
        if (x)
            *x = nx;
        if (y)
            *y = ny;
    }

    bool enable_opengl() override {
        if (opengl)
            return true;
        if (!window)
            return false;
        return make_window(true);
    }

    int get_flags() override {
        return (fullscreen ? WINDOW_FULLSCREEN : 0) | (borderless ? WINDOW_BORDERLESS : 0) |
               ((cursor_mode & 1) ? WINDOW_CURSOR_HIDDEN : 0) | ((cursor_mode & 2) ? WINDOW_CURSOR_CONFINED : 0) |
               (opengl ? WINDOW_OPENGL : 0) | (shown ? WINDOW_SHOWN : 0) | (enabled ? WINDOW_ENABLED : 0) |
               (on_display() ? 0 : WINDOW_UNSEEN);
    }

private:
    static bool has_display() {
        const char* driver = SDL_GetCurrentVideoDriver();
        return driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
    }

    bool on_display() const {
        if (!window || !has_display())
            return false;
        const Uint32 flags = SDL_GetWindowFlags(window);
        return (flags & SDL_WINDOW_SHOWN) != 0 && (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
    }

    // Makes the SDL window (again), carrying over what was set on the old one.
    bool make_window(bool with_opengl) {
        Uint32 flags = SDL_WINDOW_RESIZABLE | (shown ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
        if (with_opengl) {
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
            SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
            SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
            SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
            flags |= SDL_WINDOW_OPENGL;
        }
        if (borderless && !fullscreen)
            flags |= SDL_WINDOW_BORDERLESS;
        if (window)
            SDL_GetWindowSize(window, &width, &height);
        int w = width > 0 ? width : kDefaultWidth;
        int h = height > 0 ? height : kDefaultHeight;
        SDL_Window* made = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
        if (!made) {
            OrvOs::report_format("OrvWindow: cannot create the window: %s\n", SDL_GetError());
            return false;
        }
        if (window) {
            Uint32 full = SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
            SDL_DisplayMode mode{};
            if (full == SDL_WINDOW_FULLSCREEN && SDL_GetWindowDisplayMode(window, &mode) == 0)
                SDL_SetWindowDisplayMode(made, &mode);
            destroy_window();
            if (full)
                SDL_SetWindowFullscreen(made, full);
        }
        window = made;
        opengl = with_opengl;
        g_windows[SDL_GetWindowID(window)] = this;
        SDL_GetWindowSize(window, &width, &height);
        reported_width = width;
        reported_height = height;
        apply_cursor_mode();
        return true;
    }

    void destroy_window() {
        if (!window)
            return;
        SDL_GetWindowSize(window, &width, &height);
        g_windows.erase(SDL_GetWindowID(window));
        SDL_SetWindowGrab(window, SDL_FALSE);
        SDL_DestroyWindow(window);
        window = nullptr;
    }

    void apply_cursor_mode() {
        SDL_ShowCursor((cursor_mode & 1) ? SDL_DISABLE : SDL_ENABLE);
        if (window)
            SDL_SetWindowGrab(window, (cursor_mode & 2) ? SDL_TRUE : SDL_FALSE);
    }

    static Uint32 event_window(const SDL_Event& e) {
        switch (e.type) {
            case SDL_WINDOWEVENT:
                return e.window.windowID;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                return e.key.windowID;
            case SDL_TEXTINPUT:
                return e.text.windowID;
            case SDL_MOUSEMOTION:
                return e.motion.windowID;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                return e.button.windowID;
            case SDL_MOUSEWHEEL:
                return e.wheel.windowID;
            case SDL_DROPFILE:
                return e.drop.windowID;
            default:
                return 0;
        }
    }

    static void release_event(SDL_Event& e) {
        if (e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT)
            SDL_free(e.drop.file);
    }

    void input(int key, int state) {
        if (callbacks && key != 0)
            callbacks->on_input(key, state);
    }

    void dispatch(SDL_Event& e) {
        switch (e.type) {
            case SDL_WINDOWEVENT:
                window_event(e.window);
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                if (!enabled)
                    break;
                bool down = e.type == SDL_KEYDOWN;
                int vk = virtual_key(e.key.keysym.sym, e.key.keysym.scancode, e.key.keysym.mod);
                input(vk, down ? INPUT_PRESS : INPUT_RELEASE);
                if (down)
                    input(control_character(vk), INPUT_CHARACTER);
                break;
            }
            case SDL_TEXTINPUT:
                if (!enabled)
                    break;
                for (unsigned cp : decode_utf8(e.text.text))
                    input(static_cast<int>(cp), INPUT_CHARACTER);
                break;
            case SDL_MOUSEMOTION:
                mouse_x = e.motion.x;
                mouse_y = e.motion.y;
                if (enabled && callbacks)
                    callbacks->on_mouse_move(mouse_x, mouse_y);
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                mouse_x = e.button.x;
                mouse_y = e.button.y;
                if (enabled)
                    input(mouse_button_code(e.button.button),
                          e.type == SDL_MOUSEBUTTONDOWN ? INPUT_PRESS : INPUT_RELEASE);
                break;
            case SDL_MOUSEWHEEL: {
                if (!enabled)
                    break;
                int steps = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
                if (steps != 0)
                    input(steps > 0 ? KEY_WHEEL_UP : KEY_WHEEL_DOWN, INPUT_PRESS);
                break;
            }
            case SDL_DROPFILE:
                if (enabled && callbacks && e.drop.file)
                    callbacks->on_file_drop(e.drop.file);
                SDL_free(e.drop.file);
                break;
            default:
                release_event(e);
                break;
        }
    }

    void window_event(const SDL_WindowEvent& e) {
        switch (e.event) {
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                // A minimised window has no size to draw at; the size only counts
                // once it is visible again.
                if (e.data1 <= 0 || e.data2 <= 0)
                    break;
                width = e.data1;
                height = e.data2;
                if (width == reported_width && height == reported_height)
                    break;
                reported_width = width;
                reported_height = height;
                if (callbacks)
                    callbacks->on_resize(width, height, fullscreen);
                break;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                if (callbacks)
                    callbacks->on_focus(true);
                break;
            case SDL_WINDOWEVENT_FOCUS_LOST:
                if (callbacks)
                    callbacks->on_focus(false);
                break;
            case SDL_WINDOWEVENT_CLOSE:
                open = false;
                break;
            default:
                break;
        }
    }

    WindowCallbacks* const callbacks;
    SDL_Window* window = nullptr;
    OrvOs::WindowMessageReceiver messages;
    std::string title;
    int width = 0;
    int height = 0;
    int reported_width = 0;
    int reported_height = 0;
    bool size_to_report = false;  // shown, its size not reported yet
    int mouse_x = 0;
    int mouse_y = 0;
    int cursor_mode = 0;
    bool video_started = false;
    bool open = false;
    bool shown = false;
    bool enabled = true;
    bool borderless = false;
    bool fullscreen = false;
    bool opengl = false;
};

}  // namespace

}  // namespace OrvWindow

OrvWindow::WindowConnector* new_window(OrvWindow::WindowCallbacks* callbacks) {
    auto* window = new (std::nothrow) OrvWindow::SdlWindow(callbacks);
    if (window && !window->start()) {
        delete window;
        return nullptr;
    }
    return window;
}

void delete_window(OrvWindow::WindowConnector* connector) { delete static_cast<OrvWindow::SdlWindow*>(connector); }
