/*
 * Starts the Server program as a child process and remembers its pid and owner key. start first
 * asks has_server, which forgets a child that has ended, then draws a new key and tries the
 * candidate programs in order until one yields a pid. A pid of 0 means no server, and
 * live_owner_key goes through has_server so that the key of an ended child is not handed out.
 */
#include "LocalServerLauncher.h"

#include "os/Os.h"
#include "os/Process.h"
#include "os/Report.h"

#include <algorithm>
#include <filesystem>

namespace {

constexpr std::size_t max_name_length = 64;
constexpr std::size_t min_name_length = 4;
constexpr std::size_t key_length = 12;
constexpr unsigned key_letters = 25;  // A to Y

// A value the server would read as an option, or that would break its line.
bool usable_text(const std::string& text) {
    if (text.empty() || text[0] == '-')
        return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters, refusing UTF-8 text.
        unsigned char u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

std::string text_or(const std::optional<std::string>& value, const std::string& fallback) {
    return value && usable_text(*value) ? *value : fallback;
}

// Zero is kept; only an absent or negative value gives the fallback.
int number_or(const std::optional<int>& value, int fallback) { return value && *value >= 0 ? *value : fallback; }

std::string server_name(const std::optional<std::string>& given, const std::string& player_name) {
    std::string fallback = player_name + " local server";
    // Length is counted in bytes and before quotation marks are removed, so the result may end up
    // shorter than the minimum.
    std::string name = given && given->size() >= min_name_length ? *given : fallback;
    if (name.size() > max_name_length)
        name.resize(max_name_length);
    std::erase(name, '"');
    if (usable_text(name))
        return name;
    // The default comes from the player's name, which may be anything too.
    std::erase_if(fallback, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"'; });
    // Removes leading dashes and spaces, so the value cannot be read as an option: player "-Bob"
    // gives "Bob local server".
    fallback.erase(0, fallback.find_first_not_of("- "));
    if (fallback.size() > max_name_length)
        fallback.resize(max_name_length);
    return fallback.empty() ? std::string("local server") : fallback;
}

}  // namespace

LocalServerLauncher::LocalServerLauncher() : program_folder(OrvOs::program_directory()) {}

LocalServerLauncher::~LocalServerLauncher() { stop(); }

std::vector<std::string> LocalServerLauncher::build_arguments(const std::string& program, const Settings& settings,
                                                              const std::string& player_name) {
    return {program,
            "-server_name",
            server_name(settings.server_name, player_name),
            "-map",
            text_or(settings.map, "sewer"),
            "-rounds",
            std::to_string(number_or(settings.rounds, 1)),
            "-round_timer",
            std::to_string(number_or(settings.round_timer, 60)),
            "-gamemode",
            text_or(settings.gamemode, "dm"),
            "-dedicated",
            "false",
            "-access",
            text_or(settings.access, "friends")};
}

std::string LocalServerLauncher::make_owner_key() {
    std::string key;
    unsigned char bytes[32];
    // One draw of 32 bytes is normally plenty, but rejected bytes may leave fewer than 12 letters,
    // and then another draw follows.
    while (key.size() < key_length) {
        if (!OrvOs::random_bytes(bytes, sizeof bytes))
            return {};
        // Byte 27 gives 27 % 25 = 2, the letter C; bytes 250 to 255 are passed over.
        for (unsigned char b : bytes) {
            // 250 is the largest multiple of 25 in a byte: above it, a letter
            // would come up more often than the others.
            if (b < 250 && key.size() < key_length)
                key += static_cast<char>('A' + b % key_letters);
        }
    }
    return key;
}

bool LocalServerLauncher::has_server() {
    if (pid > 0 && !OrvOs::child_running(pid)) {
        pid = 0;
        owner_key.clear();
    }
    return pid > 0;
}

std::string LocalServerLauncher::live_owner_key() { return has_server() ? owner_key : std::string(); }

bool LocalServerLauncher::start(const Settings& settings, const std::string& player_name) {
    if (has_server()) {
        OrvOs::report("local server: started\n");
        return false;
    }
    // If the random source fails the key is empty, the loop skips every candidate and the start is
    // reported as failed: no server runs without a key.
    owner_key = make_owner_key();
    struct Candidate {
        std::string program;
        std::string folder;
    };
    std::error_code error;
    // Made absolute because the child gets this folder as its working directory, where a relative
    // program path could point elsewhere. From /games/Client it becomes /games/Production.
    const std::filesystem::path production = std::filesystem::absolute("../Production", error).lexically_normal();
    const std::vector<Candidate> candidates = {
        {program_folder.empty() ? std::string() : program_folder + "/Server", ""},
        {std::filesystem::absolute("Server", error).string(), ""},
        {(production / "Server").string(), production.string()},
    };
    for (const Candidate& candidate : candidates) {
        if (owner_key.empty() || !OrvOs::is_executable_file(candidate.program))
            continue;
        OrvOs::ChildOptions options;
        options.program = candidate.program;
        options.arguments = build_arguments(candidate.program, settings, player_name);
        options.working_directory = candidate.folder;
        options.environment = {std::string(owner_key_variable) + "=" + owner_key};
        const int child = OrvOs::start_child(options);
        // A program that exists but fails to start does not end the search; the next candidate is
        // tried.
        if (child > 0) {
            pid = child;
            OrvOs::report("local server: started\n");
            return true;
        }
    }
    OrvOs::report("local server: failed to start\n");
    return false;
}

// May be called repeatedly, and again by the destructor: with pid at 0 no child is touched.
void LocalServerLauncher::stop() {
    if (pid > 0)
        OrvOs::stop_child(pid, stop_grace_ms);
    pid = 0;
    owner_key.clear();
}
