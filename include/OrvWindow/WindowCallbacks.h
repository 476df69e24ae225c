// What the window library reports to its owner. Every callback runs on the
// main thread from inside WindowConnector::pump_messages.
#pragma once

#include <cstdint>

namespace OrvWindow {

// Input codes beside the Windows virtual-key codes (1..254) that keys use.
// Mouse buttons report press and release; each wheel notch is one press
// without a release.
constexpr int KEY_MOUSE_LEFT = 600;
constexpr int KEY_MOUSE_RIGHT = 601;
constexpr int KEY_MOUSE_MIDDLE = 602;
constexpr int KEY_MOUSE_X1 = 603;
constexpr int KEY_MOUSE_X2 = 604;
constexpr int KEY_WHEEL_UP = 611;
constexpr int KEY_WHEEL_DOWN = 612;

// The state argument of on_input.
constexpr int INPUT_RELEASE = 0;
constexpr int INPUT_PRESS = 1;      // also every auto-repeat
constexpr int INPUT_CHARACTER = 4;  // key is a character code (Unicode)

// The class of the game window, by which other processes find it.
constexpr const char* WINDOW_CLASS = "orvum-window";

// The message window messages are numbered from (kind = message - this).
constexpr std::uint32_t WINDOW_MESSAGE_USER = 0x400;

class WindowCallbacks {
public:
    // key: virtual-key code, mouse code or character; state: see above.
    virtual void on_input(int key, int state) = 0;
    // Pointer position in window pixels (the normalised position is
    // WindowConnector::get_mouse_position).
    virtual void on_mouse_move(int x, int y) = 0;
    // New client-area size in pixels (never 0); fullscreen tells whether the
    // window now covers the screen.
    virtual void on_resize(int width, int height, bool fullscreen) = 0;
    // A file dropped on the window; the path is valid during the call.
    virtual void on_file_drop(const char* path) = 0;
    virtual void on_focus(bool focused) = 0;
    // A message posted to the window by another process (OrvOs::
    // post_window_message): kind is the message number above
    // WINDOW_MESSAGE_USER, value 0, low the message's lparam and high its
    // wparam, each cut to 32 bits. The local server's message 0x401 (kind 1)
    // carries its 64-bit game-server id as high:low.
    virtual void on_window_message(std::uint32_t kind, std::uintptr_t value, std::uint32_t low, std::uint32_t high) = 0;

protected:
    ~WindowCallbacks() = default;
};

}  // namespace OrvWindow
