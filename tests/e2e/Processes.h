// The live processes of the machine, found by their command line: how the
// tests see that a program another one started has ended.
#pragma once

#include "Patience.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace E2e {

inline std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pids of the live (not zombie) processes whose command line holds the text.
inline std::vector<int> processes_with(const std::string& text) {
    std::vector<int> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string command_line = read_text_file(entry.path() / "cmdline");
        if (command_line.find(text) != std::string::npos &&
            read_text_file(entry.path() / "stat").find(") Z") == std::string::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

// The limit is what a loaded machine needs (longer in the sanitizer builds);
// the wait ends as soon as the processes are gone.
inline bool gone_within(const std::string& text, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + OrvTestSupport::patience(limit);
    while (std::chrono::steady_clock::now() < end) {
        if (processes_with(text).empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace E2e
