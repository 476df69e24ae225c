// The engine-side holder of the window library: makes the window with the
// given callbacks, keeps the connector and gives it back to delete_window (or
// to the release of the library it was given).
// Its own callback operations are empty; the window reports to the callbacks
// it was made with.
#pragma once

#include "OrvOs/Report.h"

#include "OrvWindow/WindowConnector.h"

namespace OrvWindow {

// The pair that makes and releases a connector: the library's own exports
// by default; a test hands its own stand-in here instead.
struct WindowLibrary {
    WindowConnector* (*make)(WindowCallbacks* callbacks) = &new_window;
    void (*release)(WindowConnector* connector) = &delete_window;
};

class WindowInterface : public WindowCallbacks {
public:
    // Ends the process with code 1 when the library cannot open a window.
    explicit WindowInterface(WindowCallbacks* callbacks, WindowLibrary library_ = {})
        : library(library_), connector(library.make(callbacks)) {
        if (!connector) {
            OrvOs::fatal("OrvWindow: new_window failed, no window could be opened", 1);
        }
    }
    WindowInterface(const WindowInterface&) = delete;
    WindowInterface& operator=(const WindowInterface&) = delete;

    void on_input(int, int) override {}
    void on_mouse_move(int, int) override {}
    void on_resize(int, int, bool) override {}
    void on_file_drop(const char*) override {}
    void on_focus(bool) override {}
    void on_window_message(std::uint32_t, std::uintptr_t, std::uint32_t, std::uint32_t) override {}

    virtual ~WindowInterface() { library.release(connector); }

    // Bound to Lua as Window.resize and Window.set_borderless.
    void resize(int width, int height, int screen_width, int screen_height, bool fullscreen) {
        connector->resize(width, height, screen_width, screen_height, fullscreen);
    }
    void set_borderless(int borderless) { connector->set_borderless(borderless); }

    const WindowLibrary library;
    WindowConnector* const connector;
};

}  // namespace OrvWindow
