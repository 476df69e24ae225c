// A temporary world for start-up tests: a folder made with mkdtemp that is
// the working directory, with HOME and XDG_DATA_HOME inside it, so no real
// user folder is touched; all undone on destruction.
#pragma once

#include "StartupFakes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace StartupTest {

class World {
public:
    World() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orv-startup-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path = pattern;
        EXPECT_FALSE(path.empty());
        previous = std::filesystem::current_path();
        std::filesystem::current_path(path);
        std::filesystem::create_directories(path / "home");
        std::filesystem::create_directories(path / "xdg");
        ::setenv("HOME", (path / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path / "xdg").c_str(), 1);
        reset_probe();
    }
    ~World() {
        std::error_code ec;
        std::filesystem::current_path(previous, ec);
        std::filesystem::remove_all(path, ec);
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    void write(const std::string& relative, const std::string& text) const {
        const std::filesystem::path p = path / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // The user's roaming folder as the file system finds it.
    void write_roaming(const std::string& name, const std::string& text) const {
        write("xdg/Tasmorin/" + name, text);
    }
    // A copy of one of the bundled packages under a new name.
    void copy_package(const std::string& bundled, const std::string& relative) const {
        const std::filesystem::path target = path / relative;
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(std::filesystem::path(ORV_PRODUCTION_DIR) / bundled, target,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    std::filesystem::path path;

private:
    std::filesystem::path previous;
};

}  // namespace StartupTest
