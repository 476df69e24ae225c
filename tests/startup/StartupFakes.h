// The start-up tests' own window, renderer and file-system libraries, given
// to the runner they build (fake_parts, fake_window_library). The window and
// the renderer are fakes that record their calls; the file system is the real
// library behind a recorder of the calls that shape the virtual tree.
#pragma once

#include "engine/Engine.h"

#include "OrvFS/FileSystemConnector.h"
#include "OrvFS/FileSystemInterface.h"
#include "OrvRenderer/RendererConnector.h"
#include "OrvWindow/WindowConnector.h"
#include "OrvWindow/WindowInterface.h"

#include <string>
#include <vector>

namespace StartupTest {

struct Probe {
    std::vector<std::string> window_calls;  // "set_mode:1280,720,0,0,0", "close", ...
    std::vector<std::string> fs_calls;      // "initialize", "mount:src|target|1=ok", "add_file:...", "close_file"
    std::vector<std::string> renderer_calls;
    bool renderer_initializes = true;
    bool renderer_resizes = true;
    bool window_open = true;
    int window_flags = 0;  // what the window's get_flags answers
    float mouse_x = 0.0f;
    float mouse_y = 0.0f;
    int windows_made = 0;

    // Only the mount records, in order.
    std::vector<std::string> mounts() const;
    int count(const std::vector<std::string>& calls, const std::string& prefix) const;
};

// One probe for the whole process; reset before each test.
Probe& probe();
void reset_probe();

// The real file system behind the recorder of its tree-shaping calls.
OrvFS::FileSystemLibrary recorded_file_system();
// A program's parts with the fake renderer and the recorded file system.
OrvEngine::EngineParts fake_parts();
// Makes the fake window.
OrvWindow::WindowLibrary fake_window_library();

}  // namespace StartupTest
