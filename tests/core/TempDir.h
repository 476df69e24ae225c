// A temporary folder made with mkdtemp, optionally entered as the working
// directory; both are undone on destruction.
#pragma once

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
        std::string pattern = (std::filesystem::temp_directory_path() / "orv-core-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path = pattern;
        EXPECT_FALSE(path.empty());
    }
    ~TempDir() {
        std::error_code ec;
        if (!previous.empty())
            std::filesystem::current_path(previous, ec);
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    void enter() {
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
    std::filesystem::path previous;
};

}  // namespace CoreTest
