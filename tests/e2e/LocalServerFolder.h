// A program folder for the client's local server: the Client and its
// libraries linked in from Production/ (copied where links cannot be made),
// and a "Server" beside them that starts the real one with the launcher's
// arguments plus "-bind 127.0.0.1 -port P", so each test's local server
// listens on the loopback at a port of its own.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace E2e {

inline void make_local_server_folder(const std::filesystem::path& production, const std::filesystem::path& folder,
                                     int port) {
    std::filesystem::create_directories(folder);
    for (const auto& entry : std::filesystem::directory_iterator(production)) {
        const std::string name = entry.path().filename().string();
        if (name != "Client" && !(name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos))
            continue;
        std::error_code error;
        std::filesystem::create_hard_link(entry.path(), folder / name, error);
        if (error)
            std::filesystem::copy_file(entry.path(), folder / name, std::filesystem::copy_options::overwrite_existing);
    }
    const std::filesystem::path wrapper = folder / "Server";
    std::ofstream(wrapper) << "#!/bin/sh\nexec '" << (production / "Server").string()
                           << "' \"$@\" -bind 127.0.0.1 -port " << port << "\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
}

}  // namespace E2e
