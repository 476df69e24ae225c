// A temporary folder, optionally entered as the working directory; both are
// undone on destruction.
#pragma once

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace CoreTest {

class TempDir {
public:
    TempDir() {
        path = folder.path();
        // A constructor returns nothing, so ASSERT cannot be used here; the failure is recorded
        // and the test goes on.
        EXPECT_FALSE(path.empty());
    }
    ~TempDir() {
        std::error_code ec;
        // The working directory moves back before the folder is removed; it is empty if enter was
        // never called. The error code keeps a failure from throwing out of the destructor.
        if (!previous.empty())
            std::filesystem::current_path(previous, ec);
        folder.remove();
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    void enter() {
        // Call this once: a second call would remember the temporary folder itself.
        previous = std::filesystem::current_path();
        std::filesystem::current_path(path);
    }

    void write(const std::string& relative, const std::string& text = "x") const {
        const std::filesystem::path p = path / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }

    bool exists(const std::string& relative) const { return std::filesystem::exists(path / relative); }

    std::filesystem::path path;

private:
    OrvTestSupport::TempFolder folder{"orv-core-"};
    std::filesystem::path previous;
};

}  // namespace CoreTest
