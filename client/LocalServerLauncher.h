// The client's local server: a `Server` child process started with the
// player's settings, and the owner key that proves to that server (and to
// no other) that this client started it.
//
// The program is looked for beside the running Client (program_folder),
// then as "./Server" in the working directory, then as
// "../Production/Server", which runs in "../Production". Its arguments are
// one vector element each, never a shell line: "-server_name NAME -map MAP
// -rounds N -round_timer N -gamemode MODE -dedicated false -access ACCESS".
// The owner key (12 letters A-Y from the kernel's random source, new for
// every start) goes in the child's environment as ORVUM_OWNER_KEY, never on
// its command line, which every local user can read.
//
// The child dies with the client (OrvOs::start_child), and is stopped
// (SIGTERM, then SIGKILL after 2 s) and reaped by stop or the destructor.
// A child that ended by itself is noticed by has_server and start, which
// then forget it and its key. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

class LocalServerLauncher {
public:
    // Absent values (and unusable ones: see start) take their defaults.
    struct Settings {
        std::optional<std::string> server_name;  // default: the player name and " local server"
        std::optional<std::string> access;       // "friends"
        std::optional<std::string> map;          // "sewer"
        std::optional<int> rounds;               // 1
        std::optional<int> round_timer;          // 60
        std::optional<std::string> gamemode;     // "dm"
    };

    static constexpr unsigned stop_grace_ms = 2000;
    static constexpr const char* owner_key_variable = "ORVUM_OWNER_KEY";

    LocalServerLauncher();
    ~LocalServerLauncher();
    LocalServerLauncher(const LocalServerLauncher&) = delete;
    LocalServerLauncher& operator=(const LocalServerLauncher&) = delete;

    // Prints "local server: started" or "local server: failed to start";
    // with a live server recorded, prints the first and starts nothing.
    // False when nothing was started.
    bool start(const Settings& settings, const std::string& player_name);
    // Stops and reaps a recorded server and forgets its key.
    void stop();
    // A live server is recorded (one that ended is forgotten here).
    bool has_server();
    // The key of the live local server; empty without one.
    std::string live_owner_key();

    // The argument vector for a program path (element 0), with the rules
    // applied: a name shorter than 4 characters is the default, then cut to
    // 64 characters and rid of quotation marks; a text that begins with "-"
    // or holds a control character, and a negative number, give the default.
    static std::vector<std::string> build_arguments(const std::string& program, const Settings& settings,
                                                    const std::string& player_name);
    // 12 letters A-Y, unbiased; empty when the random source fails.
    static std::string make_owner_key();

    // Where Server is looked for first: the running program's folder.
    std::string program_folder;
    int pid = 0;
    std::string owner_key;
};
