/*
 * Decides which backends OpenAL Soft may set up, by placing a value in ALSOFT_DRIVERS for as long
 * as a BackendChoice lives. The constructor looks at the environment first, then for an automatic
 * device at the "drivers" setting in the configuration files, and passes both answers to a
 * function that picks the list. An empty list means the environment stays untouched. A
 * process-wide flag lets one object per process do this work, and the destructor undoes just what
 * its own constructor set.
 */
#include "sound/Backends.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>

namespace OrvSound {

namespace {

std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    // isspace takes an unsigned char value or EOF; a plain negative char from a non-ASCII byte
    // would be undefined behaviour.
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

std::string unquoted(const std::string& value) {
    // Two characters are the minimum, or a lone quote would count as both its own start and end.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::atomic<bool> g_chosen{false};

}  // namespace

// The environment outranks the device kind, and the configuration matters for an automatic device
// alone.
std::string backend_list(DeviceKind kind, bool environment_chose, bool configuration_chose) {
    if (environment_chose)
        return "";
    if (kind != DeviceKind::automatic)
        return "null";
    // The trailing comma keeps every backend not named; without it the list
    // would hold none.
    return configuration_chose ? "" : "-jack,";
}

std::string configured_drivers(const std::vector<std::filesystem::path>& files) {
    std::string drivers;
    for (const std::filesystem::path& file : files) {
        std::ifstream in(file);
        // Lines ahead of the first section header count as general. A file that can't be opened
        // yields no lines and leaves the result so far.
        bool general = true;
        std::string line;
        while (std::getline(in, line)) {
            line = trimmed(line);
            if (line.empty())
                continue;
            if (line.front() == '[') {
                const std::size_t end = line.find(']');
                if (end != std::string::npos && end > 1)
                    general = strcasecmp(line.substr(1, end - 1).c_str(), "general") == 0;
                continue;
            }
            line = line.substr(0, line.find('#'));
            const std::size_t equals = line.find('=');
            if (!general || equals == std::string::npos || trimmed(line.substr(0, equals)) != "drivers")
                continue;
            // For drivers = "pulse,alsa" # mine, the comment is cut first, then blanks, quotes and
            // inner blanks go, leaving pulse,alsa. A later empty value also replaces an earlier
            // one.
            drivers = trimmed(unquoted(trimmed(line.substr(equals + 1))));
        }
    }
    return drivers;
}

std::vector<std::filesystem::path> openal_config_files() {
    std::vector<std::filesystem::path> files = {"/etc/openal/alsoft.conf"};
    // The first of the system folders counts most: read last.
    std::string folders = variable("XDG_CONFIG_DIRS");
    if (folders.empty())
        folders = "/etc/xdg";
    std::vector<std::filesystem::path> system;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = folders.find(':', begin);
        const std::string folder = folders.substr(begin, end == std::string::npos ? end : end - begin);
        // Inserting at the front reverses the order: "/a:/b" gives /b, then /a, so /a is read
        // later and wins. Empty and relative entries are skipped.
        if (!folder.empty() && folder.front() == '/')
            system.insert(system.begin(), std::filesystem::path(folder) / "alsoft.conf");
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    files.insert(files.end(), system.begin(), system.end());
    const std::string home = variable("HOME");
    if (!home.empty())
        files.push_back(std::filesystem::path(home) / ".alsoftrc");
    const std::string config_home = variable("XDG_CONFIG_HOME");
    if (!config_home.empty())
        files.push_back(std::filesystem::path(config_home) / "alsoft.conf");
    else if (!home.empty())
        files.push_back(std::filesystem::path(home) / ".config" / "alsoft.conf");
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        files.push_back(program.parent_path() / "alsoft.conf");
    const std::string named = variable("ALSOFT_CONF");
    if (!named.empty())
        files.push_back(named);
    return files;
}

BackendChoice::BackendChoice(DeviceKind kind) {
    // exchange makes test and claim one step, so of two threads one goes on. Later objects keep
    // set false and their destructors change nothing.
    if (g_chosen.exchange(true))
        return;
    const char* given = std::getenv("ALSOFT_DRIVERS");
    const bool environment_chose = given && *given;
    // Matters just when set becomes true, and then a variable that was given was empty, since a
    // value with text gives an empty list and returns below.
    given_empty = given != nullptr;
    const bool configuration_chose =
        kind == DeviceKind::automatic && !environment_chose && !configured_drivers(openal_config_files()).empty();
    const std::string list = backend_list(kind, environment_chose, configuration_chose);
    if (list.empty())
        return;
    set = setenv("ALSOFT_DRIVERS", list.c_str(), 1) == 0;
}

BackendChoice::~BackendChoice() {
    if (set && given_empty)
        setenv("ALSOFT_DRIVERS", "", 1);
    else if (set)
        unsetenv("ALSOFT_DRIVERS");
}

}  // namespace OrvSound
