// A fake `Server` for the launcher: a shell script that writes its argument
// vector (NUL-separated) to out/args, its owner key to out/key, its working
// folder to out/cwd and its pid to out/pid (last, so a test that sees the pid
// file finds the others), then runs `tail` ("sleep 30", "exec sleep 30",
// "exit 0").
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace ClientNetTest {

inline std::filesystem::path write_fake_server(const std::filesystem::path& folder, const std::filesystem::path& out,
                                               const std::string& tail = "sleep 30") {
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(out);
    const std::filesystem::path path = folder / "Server";
    std::ofstream script(path);
    script << "#!/bin/sh\n"
           << "d='" << out.string() << "'\n"
           << "printf '%s\\0' \"$0\" \"$@\" > \"$d/args\"\n"
           << "printf '%s' \"$ORVUM_OWNER_KEY\" > \"$d/key\"\n"
           << "pwd > \"$d/cwd\"\n"
           << "echo $$ > \"$d/pid.tmp\" && mv \"$d/pid.tmp\" \"$d/pid\"\n"
           << tail << "\n";
    script.close();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

}  // namespace ClientNetTest
