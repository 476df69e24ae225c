#include "steam/Registry.h"

#include "os/Io.h"
#include "os/WindowMessage.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <sstream>

namespace OrvSteam {

namespace {

constexpr const char* kHeader = "orvum-steam 1";
constexpr const char* kSuffix = ".entry";
constexpr std::size_t kMaxEntryBytes = 256 * 1024;

// Values travel as single tokens: bytes outside the printable range, blanks
// and '%' become %XX.
std::string escape(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F || c == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out.empty() ? std::string("%") : out;  // "%" alone is the empty text
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool unescape(const std::string& token, std::string& out) {
    out.clear();
    if (token == "%")
        return true;
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] != '%') {
            out += token[i];
            continue;
        }
        if (i + 2 >= token.size())
            return false;
        int high = hex_value(token[i + 1]), low = hex_value(token[i + 2]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

bool is_private_directory(const std::string& folder) {
    struct stat st {};
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool process_alive(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// A regular file of at most limit bytes, whole (entries and the secret are
// renamed or linked into place, so the size read first is the size there is).
bool read_small_file(const std::string& file, std::string& out, std::size_t limit) {
    out.clear();
    // Non-blocking: a FIFO in the folder would otherwise hold open() until
    // someone writes to it; the type is checked on what was opened.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= limit;
    if (ok) {
        out.resize(static_cast<std::size_t>(st.st_size));
        ok = OrvOs::read_fully(fd, out.data(), out.size()) == out.size();
    }
    ::close(fd);
    if (!ok)
        out.clear();
    return ok;
}

// The pid is the part of an entry's name before the first '-'.
int pid_of_name(const std::string& name) {
    std::size_t dash = name.find('-');
    if (dash == std::string::npos || dash == 0 || dash > 9)
        return 0;
    for (std::size_t i = 0; i < dash; ++i)
        if (name[i] < '0' || name[i] > '9')
            return 0;
    return std::stoi(name.substr(0, dash));
}

template <typename T>
bool read_number(std::istringstream& in, T& out) {
    unsigned long long v = 0;
    if (!(in >> v))
        return false;
    out = static_cast<T>(v);
    return true;
}

bool read_text(std::istringstream& in, std::string& out) {
    std::string token;
    return (in >> token) && unescape(token, out);
}

}  // namespace

std::string encode_entry(const ProcessEntry& e) {
    std::ostringstream out;
    out << kHeader << "\n";
    out << "pid " << e.pid << "\n";
    out << "user " << e.user_id << " " << e.user_port << " " << e.app_id << "\n";
    out << "name " << escape(e.name) << "\n";
    for (const auto& [key, value] : e.rich_presence)
        out << "rich " << escape(key) << " " << escape(value) << "\n";
    for (std::uint64_t lobby : e.member_of)
        out << "member " << lobby << "\n";
    for (const LobbyRecord& l : e.lobbies) {
        out << "lobby " << l.id << " " << l.type << " " << l.max_members << " " << l.server_id << " " << l.server_ip
            << " " << l.server_port << "\n";
        for (const auto& [key, value] : l.data)
            out << "ldata " << l.id << " " << escape(key) << " " << escape(value) << "\n";
    }
    if (e.server) {
        const ServerRecord& s = *e.server;
        out << "server " << s.id << " " << s.port << " " << s.ip << " " << s.game_port << " " << s.query_port << " "
            << s.logged_on << " " << s.dedicated << " " << s.password << " " << s.max_players << " " << s.players << " "
            << s.bots << "\n";
        out << "stext " << escape(s.mod_dir) << " " << escape(s.product) << " " << escape(s.description) << " "
            << escape(s.name) << " " << escape(s.map) << " " << escape(s.version) << "\n";
        for (const auto& [key, value] : s.key_values)
            out << "kv " << escape(key) << " " << escape(value) << "\n";
    }
    return out.str();
}

bool decode_entry(const std::string& text, ProcessEntry& e) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kHeader)
        return false;
    e = ProcessEntry{};
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "pid") {
            in >> e.pid;
        } else if (word == "user") {
            read_number(in, e.user_id) && read_number(in, e.user_port) && read_number(in, e.app_id);
        } else if (word == "name") {
            read_text(in, e.name);
        } else if (word == "rich") {
            std::string key, value;
            if (read_text(in, key) && read_text(in, value))
                e.rich_presence[key] = value;
        } else if (word == "member") {
            std::uint64_t lobby = 0;
            if (read_number(in, lobby))
                e.member_of.push_back(lobby);
        } else if (word == "lobby") {
            LobbyRecord l;
            if (read_number(in, l.id) && (in >> l.type >> l.max_members) && read_number(in, l.server_id) &&
                read_number(in, l.server_ip) && read_number(in, l.server_port))
                e.lobbies.push_back(l);
        } else if (word == "ldata") {
            std::uint64_t id = 0;
            std::string key, value;
            if (read_number(in, id) && read_text(in, key) && read_text(in, value))
                for (LobbyRecord& l : e.lobbies)
                    if (l.id == id)
                        l.data[key] = value;
        } else if (word == "server") {
            ServerRecord s;
            if (read_number(in, s.id) && read_number(in, s.port) && read_number(in, s.ip) &&
                read_number(in, s.game_port) && read_number(in, s.query_port) &&
                (in >> s.logged_on >> s.dedicated >> s.password >> s.max_players >> s.players >> s.bots))
                e.server = s;
        } else if (word == "stext" && e.server) {
            ServerRecord& s = *e.server;
            read_text(in, s.mod_dir) && read_text(in, s.product) && read_text(in, s.description) &&
                read_text(in, s.name) && read_text(in, s.map) && read_text(in, s.version);
        } else if (word == "kv" && e.server) {
            std::string key, value;
            if (read_text(in, key) && read_text(in, value))
                e.server->key_values[key] = value;
        }
    }
    return e.user_id != 0;
}

std::string Registry::default_folder() {
    std::string base = OrvOs::window_message_directory(true);
    return base.empty() ? std::string() : base + "/orvum-steam";
}

bool Registry::open(const std::string& folder) {
    opened = false;
    path = folder;
    if (folder.empty() || folder[0] != '/')
        return false;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    if (!is_private_directory(folder))
        return false;
    const std::string secret_path = folder + "/secret";
    std::string bytes;
    if (!read_small_file(secret_path, bytes, key.size())) {
        // Made aside and linked in, so two processes starting together end up
        // with one secret.
        Secret fresh{};
        if (!random_bytes(fresh.data(), fresh.size()))
            return false;
        const std::string temporary = secret_path + "." + std::to_string(getpid()) + ".tmp";
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return false;
        const bool written = OrvOs::write_fully(fd, fresh.data(), fresh.size());
        ::close(fd);
        if (written)
            link(temporary.c_str(), secret_path.c_str());
        unlink(temporary.c_str());
        if (!read_small_file(secret_path, bytes, key.size()))
            return false;
    }
    struct stat st {};
    if (bytes.size() != key.size() || lstat(secret_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        return false;
    std::copy(bytes.begin(), bytes.end(), key.begin());
    opened = true;
    return true;
}

bool Registry::publish(const std::string& name, const ProcessEntry& entry) {
    if (!opened)
        return false;
    const std::string target = path + "/" + name + kSuffix;
    const std::string temporary = path + "/." + name + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const std::string bytes = encode_entry(entry);
    const bool written = OrvOs::write_fully(fd, bytes.data(), bytes.size());
    ::close(fd);
    if (!written || rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

void Registry::remove(const std::string& name) {
    if (opened)
        unlink((path + "/" + name + kSuffix).c_str());
}

std::vector<ProcessEntry> Registry::read_all() {
    std::vector<ProcessEntry> entries;
    if (!opened)
        return entries;
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return entries;
    const std::string suffix = kSuffix;
    std::vector<std::string> names;
    while (dirent* item = readdir(dir)) {
        std::string name = item->d_name;
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            name[0] != '.')
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string file = path + "/" + name;
        int pid = pid_of_name(name);
        if (!process_alive(pid)) {
            unlink(file.c_str());
            continue;
        }
        std::string text;
        ProcessEntry entry;
        if (read_small_file(file, text, kMaxEntryBytes) && decode_entry(text, entry) && entry.pid == pid)
            entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace OrvSteam
