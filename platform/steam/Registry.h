// The registry of the local platform: one private folder per user
// ("orvum-steam", mode 0700) holding the user's secret and one entry file per
// live platform instance. An instance rewrites only its own entry (a
// temporary file renamed over it) and removes it at shutdown; entries whose
// process is gone are ignored and removed by whoever reads them.
#pragma once

#include "steam/Tag.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace OrvSteam {

struct LobbyRecord {
    std::uint64_t id = 0;
    int type = 2;
    int max_members = 0;
    std::uint64_t server_id = 0;
    std::uint32_t server_ip = 0;
    std::uint16_t server_port = 0;
    std::map<std::string, std::string> data;
};

struct ServerRecord {
    std::uint64_t id = 0;
    std::uint16_t port = 0;  // the game server's datagram port
    std::uint32_t ip = 0;
    std::uint16_t game_port = 0;
    std::uint16_t query_port = 0;
    bool logged_on = false;
    bool dedicated = false;
    bool password = false;
    int max_players = 0;
    int players = 0;
    int bots = 0;
    std::string mod_dir, product, description, name, map, version;
    std::map<std::string, std::string> key_values;
};

struct ProcessEntry {
    int pid = 0;
    std::uint64_t user_id = 0;
    std::uint16_t user_port = 0;
    std::uint32_t app_id = 0;
    std::string name;
    std::map<std::string, std::string> rich_presence;
    std::vector<std::uint64_t> member_of;
    std::vector<LobbyRecord> lobbies;
    std::optional<ServerRecord> server;
};

std::string encode_entry(const ProcessEntry& entry);
// Malformed lines are skipped; false when the text is no entry at all.
bool decode_entry(const std::string& text, ProcessEntry& out);

class Registry {
public:
    // The per-user folder inside the private runtime folder ("" when none).
    static std::string default_folder();

    // Makes (or checks) the folder and reads or makes the secret. False when
    // the folder is not private to this user or the secret cannot be had.
    bool open(const std::string& folder);
    bool is_open() const { return opened; }
    const std::string& folder() const { return path; }
    const Secret& secret() const { return key; }

    // Writes this instance's entry; `name` tells the instances of one
    // process apart.
    bool publish(const std::string& name, const ProcessEntry& entry);
    void remove(const std::string& name);
    // Every live entry; entries of dead processes are removed.
    std::vector<ProcessEntry> read_all();

private:
    std::string path;
    Secret key{};
    bool opened = false;
};

}  // namespace OrvSteam
