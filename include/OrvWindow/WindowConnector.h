// The game window: one top-level window with its size and mode, cursor,
// clipboard and message pump. Created by new_window with the owner's
// callbacks (which may be null) and released only through delete_window.
#pragma once

#include "OrvWindow/WindowCallbacks.h"

namespace OrvWindow {

// Bits of WindowConnector::get_flags: what the window was set to be.
constexpr int WINDOW_FULLSCREEN = 1;
constexpr int WINDOW_BORDERLESS = 2;  // the borderless setting (applied when windowed)
constexpr int WINDOW_CURSOR_HIDDEN = 4;
constexpr int WINDOW_CURSOR_CONFINED = 8;
constexpr int WINDOW_OPENGL = 16;
constexpr int WINDOW_SHOWN = 32;
constexpr int WINDOW_ENABLED = 64;
// No screen shows the window: its video driver has no display ("offscreen",
// "dummy"), or it is hidden or minimised. Nobody sees its frames, and no
// synchronised swap paces them.
constexpr int WINDOW_UNSEEN = 128;

class WindowConnector {
public:
    // Client-area size in pixels (the last known size once closed).
    virtual int get_width() = 0;
    virtual int get_height() = 0;
    // The native window a renderer draws into: an SDL_Window*, null once
    // closed. See enable_opengl.
    virtual void get_handle(void** handle) = 0;
    virtual void set_title(const char* title) = 0;
    // Windowed (fullscreen false): client area width x height (0 keeps the
    // current size), centred. Fullscreen with screen size 0 x 0: the desktop
    // resolution; with a screen size: that display mode (or the closest the
    // display offers), the frame stretched over the screen.
    virtual void set_mode(int width, int height, int screen_width, int screen_height, bool fullscreen) = 0;
    // 1 removes the frame, 0 restores it, a negative value toggles. Applied in
    // windowed mode; remembered while fullscreen.
    virtual void set_borderless(int borderless) = 0;
    virtual void show() = 0;
    // 0 ignores keyboard, mouse and dropped files until enabled again.
    virtual void set_enabled(int enabled) = 0;
    // Destroys the window; is_open answers false from then on.
    virtual void close() = 0;
    // The same arguments and effect as set_mode.
    virtual void resize(int width, int height, int screen_width, int screen_height, bool fullscreen) = 0;
    // Bit 0 hides the pointer over the window, bit 1 confines it to the
    // window; 0 is the normal pointer.
    virtual void set_cursor_mode(int mode) = 0;
    virtual void copy_to_clipboard(const char* text) = 0;
    // False once the window was closed, by close() or by the user.
    virtual bool is_open() = 0;
    // Delivers every waiting window event and posted message to the callbacks.
    virtual void pump_messages() = 0;
    // Waits until a window event or a posted message is waiting, or
    // timeout_ms passed; returns at once when one is waiting already. Nothing
    // is delivered: pump_messages does that.
    virtual void wait_messages(int timeout_ms) = 0;
    // Pointer position in normalised device units: -1 at the left and bottom
    // edges, +1 at the right and top.
    virtual void get_mouse_position(float* x, float* y) = 0;

    // Makes the window able to carry an OpenGL 4.5 core context (recreating
    // it when needed; title, size, mode and visibility are kept). False when
    // the video driver has no OpenGL; the window is then unchanged. Call it
    // before get_handle when the renderer needs OpenGL.
    virtual bool enable_opengl() = 0;
    // WINDOW_* bits.
    virtual int get_flags() = 0;

protected:
    ~WindowConnector() = default;
};

}  // namespace OrvWindow

#define ORV_WINDOW_API extern "C" __attribute__((visibility("default")))

// Null when no window can be opened (no video driver at all).
ORV_WINDOW_API OrvWindow::WindowConnector* new_window(OrvWindow::WindowCallbacks* callbacks);
// Null is ignored.
ORV_WINDOW_API void delete_window(OrvWindow::WindowConnector* connector);
