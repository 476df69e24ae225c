// A recording owner for real windows, and a fixture that gives each test a
// private runtime folder for the window's message socket.
#pragma once

#include "TempFolder.h"

#include "OrvWindow/WindowConnector.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Stands in for the window's owner. A callback appends its arguments to the list of its kind, so a
// test compares a whole sequence at once. Order is kept within a list but not between lists: a
// focus change and a key press can't be ordered afterwards.
struct Recorder : OrvWindow::WindowCallbacks {
    struct Input {
        int key;
        int state;
        bool operator==(const Input&) const = default;
    };
    struct Resize {
        int width;
        int height;
        bool fullscreen;
        bool operator==(const Resize&) const = default;
    };
    struct Message {
        std::uint32_t kind;
        std::uintptr_t value;
        std::uint32_t low;
        std::uint32_t high;
        bool operator==(const Message&) const = default;
    };

    void on_input(int key, int state) override { inputs.push_back({key, state}); }
    void on_mouse_move(int x, int y) override { moves.push_back({x, y}); }
    void on_resize(int width, int height, bool fullscreen) override { resizes.push_back({width, height, fullscreen}); }
    void on_file_drop(const char* path) override { drops.push_back(path); }
    void on_focus(bool focused) override { focus.push_back(focused); }
    void on_window_message(std::uint32_t kind, std::uintptr_t value, std::uint32_t low, std::uint32_t high) override {
        messages.push_back({kind, value, low, high});
    }

    std::vector<Input> inputs;
    std::vector<std::pair<int, int>> moves;
    std::vector<Resize> resizes;
    std::vector<std::string> drops;
    std::vector<bool> focus;
    std::vector<Message> messages;
};

// The stream operators let gtest print readable values when a comparison of recorded lists fails.
inline std::ostream& operator<<(std::ostream& os, const Recorder::Input& i) {
    return os << "{" << i.key << ", " << i.state << "}";
}
inline std::ostream& operator<<(std::ostream& os, const Recorder::Resize& r) {
    return os << "{" << r.width << "x" << r.height << (r.fullscreen ? " fullscreen}" : "}");
}
inline std::ostream& operator<<(std::ostream& os, const Recorder::Message& m) {
    return os << "{" << m.kind << ", " << m.value << ", " << m.low << ", " << m.high << "}";
}

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        folder = OrvTestSupport::TempFolder("orv-window-test-");
        ASSERT_TRUE(folder.made());
        runtime_dir = folder.string();
        // Must be set before a window opens, because the socket's folder is derived from this
        // variable. runtime_dir keeps the same path for tests that build the expected socket name.
        setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    }
    void TearDown() override {
        // The window goes before the folder, since its socket lives inside it.
        close_window();
        folder.remove();
    }

    // Overwrites the stored pointer, so a test that wants a second window calls close_window
    // first.
    OrvWindow::WindowConnector* open_window(OrvWindow::WindowCallbacks* owner) {
        window = new_window(owner);
        return window;
    }
    void close_window() {
        delete_window(window);
        // TearDown closes again after a test that closed the window itself; the null keeps it from
        // passing a dangling pointer.
        window = nullptr;
    }
    SDL_Window* sdl_window() {
        void* handle = nullptr;
        window->get_handle(&handle);
        return static_cast<SDL_Window*>(handle);
    }
    // Looked up anew on every call, because enable_opengl can replace the SDL window and with it
    // the id.
    Uint32 window_id() { return SDL_GetWindowID(sdl_window()); }

    // Puts the event in SDL's queue; the owner hears of it when a window pumps. SDL_PushEvent
    // returns 1 when the event was queued, 0 when a filter dropped it and a negative value on
    // error.
    void push_key(SDL_EventType type, SDL_Keycode sym, SDL_Scancode scancode, int repeat = 0) {
        SDL_Event e{};
        e.type = type;
        e.key.windowID = window_id();
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = static_cast<Uint8>(repeat);
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = scancode;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    void push_window_event(SDL_WindowEventID id, int data1 = 0, int data2 = 0) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = window_id();
        e.window.event = static_cast<Uint8>(id);
        e.window.data1 = data1;
        e.window.data2 = data2;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }

    OrvTestSupport::TempFolder folder;
    std::string runtime_dir;
    OrvWindow::WindowConnector* window = nullptr;
};
