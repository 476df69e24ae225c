// A load generator against one Server: many simulated clients in this one
// process, each a client connector of the transport, all polled in one loop.
// Every client completes the handshake, sends its own peer entry, chats once
// and then sends "ping" object messages (serialised with a Lua state of the
// generator's own) to the object the server made for it, at a given rate;
// the server answers each with a "pong" to that object's owner. The
// generator counts answers against messages offered, measures the time from
// a send to its answer, connects and drops clients in waves, and reads the
// server's resident memory from /proc and, after each wave, the heap the
// server has in use (it writes that to its output when sent SIGUSR1).
//
// Without --server it starts the Server of the Production folder beside it
// (in that folder, output to a file) with "-bind 127.0.0.1 -port 0
// -demo_host" and reads the port it prints.
//
// With --find-limit it searches instead for the largest client count the
// server holds at 59 steps a second with a p99 latency under 50 ms (and
// relayed / offered >= 0.99): client counts doubled from --clients until one
// fails, then halved intervals, each trial --seconds long (10 by default).
//
// A Server it starts runs alone on the first core this program may use, the
// generator on the others (with a single core they share it).
//
// The floor. In turn with the Server's load (--rounds turns each, the
// Server's first), the same generator drives, with the same clients and
// rate, a minimal server written here: one epoll loop, non-blocking sockets,
// level-triggered, one recv per ready socket, one send per answer, ticked at
// 60 Hz as the Server polls its transport once a step, on the Server's own
// core. It speaks just enough of the transport (the welcome, the frames) for
// the clients to join, tells each its object at once, answers every ping
// with its own bytes, "ping" turned into "pong", and once a second sends
// every client the demo host's state broadcast (its step count as the call
// "lua" and as the board's "set_state"); it decodes nothing and runs no
// script. What it spends per message is what any server must spend on this
// traffic with these system calls: the kernel's TCP work and a loop around
// it. The Server's CPU per message over the floor's, in all and in its user
// and kernel parts, is the engine's own cost.
//
// The generator is one thread: with a single core, or one shared with the
// Server, it is what saturates first and the latency is its own. It prints
// the cores it has.
#include "../../network/NameHash.h"
#include "../../tests/support/TempFolder.h"

#include "OrvLua/StateInterface.h"
#include "OrvNet/Arguments.h"
#include "OrvNet/ClientConnector.h"
#include "OrvNet/Message.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    int server_pid = 0;
    int clients = 500;
    double rate = 10;
    double seconds = 30;
    int waves = 5;
    int wave_clients = 100;
    // The largest growth of the server's heap in use from the first wave to
    // the last that passes; 0 prints the figure without a verdict. The heap
    // in use, not the resident size: pages the allocator keeps for later are
    // no leak.
    double memory_bound = 1.10;
    std::string server_log;
    bool find_limit = false;
    bool seconds_given = false;
    int rounds = 3;
};

constexpr const char* kUsage =
    "usage: net_load_bench [--server host:port [--server-pid P]] [--clients N] [--rate R] "
    "[--seconds S] [--rounds N] [--waves W] [--wave-clients M] [--memory-bound R] [--server-log FILE] [--find-limit]\n";

void print_help() {
    std::printf("%s", kUsage);
    std::printf(
        "Loads a Server with simulated clients over TCP and measures it against a minimal epoll server.\n"
        "  --server host:port  load that running Server instead of starting Production/Server here\n"
        "  --server-pid P      its process, to read its CPU time and memory\n"
        "  --clients N         clients held through the trial (500)\n"
        "  --rate R            pings each client sends a second (10)\n"
        "  --seconds S         length of the trial (30; 10 for each step of --find-limit)\n"
        "  --rounds N          turns the server's trial and the floor's take, each S/N long (3)\n"
        "  --waves W           waves of clients joining and leaving before the trial (5)\n"
        "  --wave-clients M    clients in each wave (100)\n"
        "  --memory-bound R    largest heap (or memory) after the last wave / after the first (1.10; 0: none)\n"
        "  --server-log FILE   where the started Server's output goes (a temporary file)\n"
        "  --find-limit        search for the most clients held at 59 steps/s with p99 < 50 ms\n");
}

bool parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            print_help();
            std::exit(0);
        }
        if (name == "--find-limit") {
            options.find_limit = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "net_load_bench: %s needs a value\n", name.c_str());
            return false;
        }
        const std::string value = argv[++i];
        if (name == "--server") {
            const std::size_t colon = value.rfind(':');
            if (colon == std::string::npos)
                return false;
            options.host = value.substr(0, colon);
            options.port = std::atoi(value.c_str() + colon + 1);
        } else if (name == "--server-pid") {
            options.server_pid = std::atoi(value.c_str());
        } else if (name == "--clients") {
            options.clients = std::max(1, std::atoi(value.c_str()));
        } else if (name == "--rate") {
            options.rate = std::max(0.1, std::atof(value.c_str()));
        } else if (name == "--seconds") {
            options.seconds = std::max(1.0, std::atof(value.c_str()));
            options.seconds_given = true;
        } else if (name == "--rounds") {
            options.rounds = std::max(1, std::atoi(value.c_str()));
        } else if (name == "--waves") {
            options.waves = std::max(0, std::atoi(value.c_str()));
        } else if (name == "--wave-clients") {
            options.wave_clients = std::max(1, std::atoi(value.c_str()));
        } else if (name == "--memory-bound") {
            options.memory_bound = std::max(0.0, std::atof(value.c_str()));
        } else if (name == "--server-log") {
            options.server_log = value;
        } else {
            std::fprintf(stderr, "net_load_bench: unknown option %s\n", name.c_str());
            return false;
        }
    }
    return true;
}

// Resident memory of a process in KiB, 0 when it cannot be read.
long resident_kib(int pid) {
    if (pid <= 0)
        return 0;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// The server's heap in use in bytes: SIGUSR1 asks for it, and the answer is
// the next "server: heap in use: N bytes" line of its output; -1 without a
// pid or an output file, or when no answer comes.
long long heap_in_use(int pid, const std::string& log) {
    if (pid <= 0 || log.empty())
        return -1;
    const std::string prefix = "server: heap in use: ";
    auto answers = [&](long long& last) {
        std::ifstream in(log);
        std::string line;
        int count = 0;
        while (std::getline(in, line))
            if (line.rfind(prefix, 0) == 0) {
                ++count;
                last = std::atoll(line.c_str() + prefix.size());
            }
        return count;
    };
    long long bytes = -1;
    const int before = answers(bytes);
    if (::kill(pid, SIGUSR1) != 0)
        return -1;
    const Clock::time_point start = Clock::now();
    while (since(start) < 10) {
        if (answers(bytes) > before)
            return bytes;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// CPU seconds a process has used so far, in user space and in the kernel;
// both -1 when unknown.
struct CpuSeconds {
    double user = -1;
    double system = -1;
    bool known() const { return user >= 0; }
};

CpuSeconds cpu_seconds(int pid) {
    if (pid <= 0)
        return {};
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold blanks: the fields count from its closing parenthesis.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        else if (i == 15)
            stime = std::stoull(field);
    }
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return {static_cast<double>(utime) / tick, static_cast<double>(stime) / tick};
}

// Where the server under load and the generator run: the server alone on the
// first core this program may use, the generator on the others.
struct Placement {
    std::vector<int> all;  // the cores this program may use
    int server = -1;
    std::vector<int> generator;

    static Placement make() {
        Placement p;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) == 0)
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &set))
                    p.all.push_back(cpu);
        if (p.all.empty())
            return p;
        p.server = p.all.front();
        p.generator.assign(p.all.begin() + (p.all.size() > 1 ? 1 : 0), p.all.end());
        return p;
    }
    static std::string list(const std::vector<int>& cpus) {
        std::string text;
        for (int cpu : cpus)
            text += (text.empty() ? "" : ",") + std::to_string(cpu);
        return text;
    }
    static void pin_self(const std::vector<int>& cpus) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu : cpus)
            CPU_SET(cpu, &set);
        if (!cpus.empty())
            ::sched_setaffinity(0, sizeof set, &set);
    }
    // Runs start on the given cores, so that the process it makes (and every
    // thread of it) stays there, then puts this program back on its own cores.
    template <class F>
    auto on_cores(const std::vector<int>& cores, F&& start) const {
        pin_self(cores);
        auto result = start();
        pin_self(generator);
        return result;
    }
    // The cores a process may use; empty when they cannot be read.
    static std::vector<int> of(int pid) {
        std::vector<int> cores;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (pid > 0 && ::sched_getaffinity(pid, sizeof set, &set) == 0)
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &set))
                    cores.push_back(cpu);
        return cores;
    }
    std::string describe() const {
        if (server < 0)
            return "placement: unknown (the cores this program may use could not be read)";
        if (all.size() == 1)
            return "placement: the server and the generator share core " + std::to_string(server) +
                   " (the generator saturates first: the latency is its own)";
        return "placement: the server alone on core " + std::to_string(server) + ", the generator on " +
               cores(generator);
    }
    // "3 cores (5,6,7)", "1 core (5)".
    static std::string cores(const std::vector<int>& cpus) {
        return std::to_string(cpus.size()) + (cpus.size() == 1 ? " core (" : " cores (") + list(cpus) + ")";
    }
};

// The floor (see the opening comment): a process of its own, so that its CPU
// is read as the Server's is. It ends when this program ends.
class Floor {
public:
    // The frames (headers included) of the state broadcast at a step count.
    using StateFrames = std::function<std::vector<std::uint8_t>(std::uint32_t steps)>;

    // owned: the body of the message that tells a client its object.
    bool start(const std::vector<std::uint8_t>& owned, const StateFrames& state) {
        int ports[2];
        if (::pipe(ports) != 0)
            return false;
        std::fflush(stdout);
        pid = ::fork();
        if (pid < 0) {
            pid = 0;
            return false;
        }
        if (pid == 0) {
            ::close(ports[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            serve(owned, state, ports[1]);
            ::_exit(1);
        }
        ::close(ports[1]);
        int value = 0;
        const bool read_port = ::read(ports[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value);
        ::close(ports[0]);
        port = read_port ? value : 0;
        return port != 0;
    }

    ~Floor() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    pid_t pid = 0;
    int port = 0;

private:
    static constexpr std::uint32_t kMagic = 0x1E8E1BAEu;
    static constexpr std::uint32_t kWelcome = 0;
    static constexpr std::uint32_t kData = 10000;
    static constexpr std::size_t kHeader = 16;

    struct Connection {
        bool open = false;
        std::vector<std::uint8_t> in;  // bytes of a frame not yet complete
    };

    [[noreturn]] static void serve(const std::vector<std::uint8_t>& owned, const StateFrames& state, int port_pipe) {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int chosen = 0;
        if (listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener, 1024) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            chosen = ntohs(address.sin_port);
        if (::write(port_pipe, &chosen, sizeof chosen) != static_cast<ssize_t>(sizeof chosen) || chosen == 0)
            ::_exit(1);
        ::close(port_pipe);

        const int poller = ::epoll_create1(0);
        epoll_event watch{};
        watch.events = EPOLLIN;
        watch.data.fd = listener;
        ::epoll_ctl(poller, EPOLL_CTL_ADD, listener, &watch);

        // What a client first hears: its welcome (id, reserved word), then its object.
        const std::uint32_t owned_header[4] = {kMagic, kData, 0, static_cast<std::uint32_t>(owned.size())};
        std::vector<std::uint8_t> greeting(kHeader + 8 + kHeader + owned.size());

        std::vector<Connection> connections;
        std::vector<std::uint8_t> received(256 * 1024);
        std::vector<std::uint8_t> answer;
        std::uint32_t next_id = 1;
        std::uint32_t steps = 0;
        epoll_event ready[1024];
        const auto tick = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 60));
        Clock::time_point next = Clock::now();
        for (;;) {
            const int count = ::epoll_wait(poller, ready, 1024, 0);
            for (int i = 0; i < count; ++i) {
                const int fd = ready[i].data.fd;
                if (fd == listener) {
                    for (int client; (client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
                        const int one = 1;
                        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        if (static_cast<std::size_t>(client) >= connections.size())
                            connections.resize(static_cast<std::size_t>(client) + 1);
                        connections[static_cast<std::size_t>(client)].in.clear();
                        connections[static_cast<std::size_t>(client)].open = true;
                        epoll_event entry{};
                        entry.events = EPOLLIN;
                        entry.data.fd = client;
                        ::epoll_ctl(poller, EPOLL_CTL_ADD, client, &entry);
                        const std::uint32_t welcome[6] = {kMagic, kWelcome, 0, 8, next_id++, 0};
                        std::memcpy(greeting.data(), welcome, sizeof welcome);
                        std::memcpy(greeting.data() + sizeof welcome, owned_header, kHeader);
                        std::memcpy(greeting.data() + sizeof welcome + kHeader, owned.data(), owned.size());
                        ::send(client, greeting.data(), greeting.size(), MSG_NOSIGNAL);
                    }
                    continue;
                }
                Connection& connection = connections[static_cast<std::size_t>(fd)];
                const ssize_t n = ::recv(fd, received.data(), received.size(), 0);
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                if (n <= 0) {
                    ::close(fd);  // leaves the epoll set with it
                    connection.open = false;
                    continue;
                }
                connection.in.insert(connection.in.end(), received.data(), received.data() + n);
                std::size_t at = 0;
                while (connection.in.size() - at >= kHeader) {
                    std::uint32_t header[4];
                    std::memcpy(header, connection.in.data() + at, kHeader);
                    if (connection.in.size() - at - kHeader < header[3])
                        break;
                    const std::uint8_t* body = connection.in.data() + at + kHeader;
                    if (header[0] == kMagic && header[1] == kData && header[2] == 0)
                        answer_ping(fd, body, header[3], answer);
                    at += kHeader + header[3];
                }
                connection.in.erase(connection.in.begin(), connection.in.begin() + static_cast<std::ptrdiff_t>(at));
            }
            // Once a second, as the demo's host does: its step count to every
            // client, in one send each (the Server's step writes once a
            // connection too).
            if (++steps % 60 == 0) {
                const std::vector<std::uint8_t> frames = state(steps);
                for (std::size_t fd = 0; fd < connections.size(); ++fd)
                    if (connections[fd].open)
                        ::send(static_cast<int>(fd), frames.data(), frames.size(), MSG_NOSIGNAL);
            }
            next += tick;
            const Clock::time_point now = Clock::now();
            if (next < now)
                next = now;
            std::this_thread::sleep_until(next);
        }
    }

    // A ping's answer is its own bytes with the name "ping" made "pong" (the
    // same length: the bytes around it stay valid), in one send. A reply the
    // kernel cannot take at once is dropped: at these rates it always can,
    // and the relayed ratio would show it.
    static void answer_ping(int fd, const std::uint8_t* body, std::uint32_t length, std::vector<std::uint8_t>& answer) {
        static const std::uint8_t ping[] = {5, 4, 'p', 'i', 'n', 'g'};  // a short string of 4 bytes
        std::uint32_t kind = 1;
        if (length >= 4)
            std::memcpy(&kind, body, 4);
        if (kind != 0)
            return;
        const std::uint8_t* name = std::search(body, body + length, ping, ping + sizeof ping);
        if (name == body + length)
            return;
        answer.resize(kHeader + length);
        const std::uint32_t header[4] = {kMagic, kData, 0, length};
        std::memcpy(answer.data(), header, kHeader);
        std::memcpy(answer.data() + kHeader, body, length);
        std::memcpy(answer.data() + kHeader + (name - body) + 3, "ong", 3);
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
};

// The Server beside this program, started in its own folder with private
// HOME and data folders, its output in a file.
class StartedServer {
public:
    bool start(const std::string& log_path) {
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (n <= 0)
            return false;
        self[n] = 0;
        const std::filesystem::path production = std::filesystem::path(self).parent_path().parent_path() / "Production";
        const std::string program = (production / "Server").string();
        if (::access(program.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "net_load_bench: no Server at %s\n", program.c_str());
            return false;
        }
        temporary = OrvTestSupport::TempFolder("orv-net-load-");
        if (!temporary.made())
            return false;
        scratch = temporary.path();
        for (const char* folder : {"home", "data", "runtime"})
            std::filesystem::create_directories(scratch / folder);
        std::filesystem::permissions(scratch / "runtime", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        log = log_path.empty() ? (scratch / "server.log").string() : log_path;

        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0 ||
                entry.rfind("XDG_RUNTIME_DIR=", 0) == 0)
                continue;
            env_text.push_back(entry);
        }
        env_text.push_back("HOME=" + (scratch / "home").string());
        env_text.push_back("XDG_DATA_HOME=" + (scratch / "data").string());
        env_text.push_back("XDG_RUNTIME_DIR=" + (scratch / "runtime").string());
        std::vector<std::string> arg_text = {program, "-bind",      "127.0.0.1",    "-port",
                                             "0",     "-demo_host", "-max_players", "100000"};
        std::vector<char*> args, env;
        for (std::string& a : arg_text)
            args.push_back(a.data());
        args.push_back(nullptr);
        for (std::string& e : env_text)
            env.push_back(e.data());
        env.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, production.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int result = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (result != 0) {
            pid = 0;
            return false;
        }
        return true;
    }

    // The port of "server: host on port N", once the demo's scene is ready
    // for players ("demo: server ready"); 0 when the server ended or did not
    // print both in time.
    int wait_for_port(double seconds) {
        const std::regex line_pattern("server: host on port ([0-9]+)");
        int port = 0;
        const Clock::time_point start = Clock::now();
        while (since(start) < seconds) {
            std::ifstream in(log);
            std::string line;
            std::smatch match;
            while (std::getline(in, line)) {
                if (std::regex_search(line, match, line_pattern))
                    port = std::atoi(match[1].str().c_str());
                if (port != 0 && line == "demo: server ready")
                    return port;
            }
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }

    ~StartedServer() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        temporary.remove();
    }

    pid_t pid = 0;
    std::string log;
    OrvTestSupport::TempFolder temporary;
    std::filesystem::path scratch;
};

class Load;

// A named function nobody reads: keeps unused calls off the raw-message path.
class Ignore final : public OrvNet::FunctionInterface {
public:
    bool call(OrvNet::Bytes*) override { return true; }
};

class SimClient;

// "lua" calls: the server's state broadcast carries its step count.
class StateFunction final : public OrvNet::FunctionInterface {
public:
    explicit StateFunction(SimClient* client_) : client(client_) {}
    bool call(OrvNet::Bytes* body) override;

private:
    SimClient* client;
};

class SimClient final : public OrvNet::ClientCallbacks {
public:
    SimClient(Load* load_, int index_);
    ~SimClient() {
        if (connector)
            DeleteClient(connector);
    }

    void on_connected(std::uint32_t id_) override;
    void on_disconnected(std::uint32_t) override { dropped = true; }
    void on_error(std::uint32_t, const char*) override { failed = true; }
    void on_message(OrvNet::Bytes* body) override;
    OrvNet::ChannelOverride* get_override(OrvNet::ChannelOverride::InjectCallbacks*, std::uintptr_t) override {
        return nullptr;
    }

    void send_ping();

    Load* load;
    int index;
    OrvNet::ClientConnector* connector = nullptr;
    std::uint32_t id = 0;
    std::uint32_t avatar = 0;
    bool dropped = false;
    bool failed = false;
    bool probe = false;  // reads the server's state broadcast
    std::int32_t next_seq = 1;
    Clock::time_point next_send;
    struct Sent {
        std::int32_t seq;
        Clock::time_point when;
        bool measured;  // sent while the load was measured
    };
    std::deque<Sent> outstanding;
};

class Load {
public:
    Load() {
        // The generator's own Lua: builds and reads the tables it sends and receives.
        maker = lua.load_buffer(kChunk, static_cast<std::uint32_t>(std::strlen(kChunk)), "=net_load");
        ping_maker = maker.get_at(1);
        sync_maker = maker.get_at(2);
        owned_maker = maker.get_at(3);
        state_maker = maker.get_at(4);
        board_maker = maker.get_at(5);
    }

    // What the demo's host sends every client once a second: the call
    // "lua" ("state", {steps = N}) and its board's "set_state" (N).
    std::vector<std::uint8_t> state_frames(std::uint32_t steps) {
        std::vector<std::uint8_t> frames, value;
        auto frame = [&](std::uint32_t key, const std::vector<std::uint8_t>& body) {
            const std::uint32_t header[4] = {OrvNet::kMessageMagic, OrvNet::kMessageData, key,
                                             static_cast<std::uint32_t>(body.size())};
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(header);
            frames.insert(frames.end(), bytes, bytes + sizeof header);
            frames.insert(frames.end(), body.begin(), body.end());
        };
        OrvLua::Object state = state_maker.call(steps);
        if (serialise(state, 0, value)) {
            // The call's arguments: the text "state", then the value's bytes.
            std::vector<std::uint8_t> body;
            auto word = [&](std::int32_t w) {
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(&w);
                body.insert(body.end(), bytes, bytes + 4);
            };
            word(OrvNet::kArgumentText);
            const char name[] = "state";
            body.insert(body.end(), name, name + sizeof name);
            word(-static_cast<std::int32_t>(value.size()));
            body.insert(body.end(), value.begin(), value.end());
            frame(OrvNet::name_hash("lua"), body);
        }
        OrvLua::Object board = board_maker.call(kBoardUid, steps);
        if (serialise(board, 0, value))
            frame(0, value);
        return frames;
    }

    // Serialised bytes of a value, first word set; empty when it cannot be serialised.
    bool serialise(OrvLua::Object& value, std::uint32_t first_word, std::vector<std::uint8_t>& out) {
        char* data = nullptr;
        std::uint32_t length = 0;
        if (!lua.connector->serialize(&value, data, length) || length < 4)
            return false;
        out.assign(reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + length);
        std::memcpy(out.data(), &first_word, 4);
        return true;
    }

    bool measuring = false;
    long offered = 0;
    long answered = 0;
    std::vector<double> latencies_ms;
    // The server's step count from its state broadcasts: first and last, with their times.
    std::optional<std::pair<double, Clock::time_point>> first_steps, last_steps;

    OrvLua::StateInterface lua;
    OrvLua::Object maker, ping_maker, sync_maker, owned_maker, state_maker, board_maker;
    std::vector<std::uint8_t> buffer;

    // The floor's board: any object but the clients' own (uid 1 there).
    static constexpr std::uint32_t kBoardUid = 2;
    static constexpr const char* kChunk = R"lua(
        local function ping(uid, seq) return {self = uid, ["function"] = "ping", arguments = {seq}} end
        local function sync(id, name) return {partial = true, {id = id, name = name}} end
        local function owned(uid) return {self = uid, ["function"] = "owned", arguments = {n = 0}} end
        local function state(steps) return {steps = steps} end
        local function board(uid, steps)
            return {self = uid, ["function"] = "set_state", arguments = {steps, n = 1}}
        end
        return {ping, sync, owned, state, board}
    )lua";
};

SimClient::SimClient(Load* load_, int index_) : load(load_), index(index_) { connector = NewClient(this); }

void SimClient::on_connected(std::uint32_t id_) {
    id = id_;
    // Its own peer entry, then one chat line.
    OrvLua::Object sync = load->sync_maker.call(id, ("load " + std::to_string(index)).c_str());
    if (load->serialise(sync, 2, load->buffer)) {
        OrvNet::Bytes body{load->buffer.data(), static_cast<std::uint32_t>(load->buffer.size())};
        connector->send_raw(&body);
    }
    // The list points at the text: it must outlive the call.
    const std::string text = "hello from load " + std::to_string(index);
    OrvNet::ArgumentList chat = OrvNet::make_arguments(text);
    connector->call("chat:say", &chat);
}

void SimClient::on_message(OrvNet::Bytes* body) {
    if (!body || body->size < 4)
        return;
    std::uint32_t kind = 0;
    std::memcpy(&kind, body->data, 4);
    if (kind != 0)
        return;
    OrvLua::Object message = load->lua.deserialize_remote(body->data, body->size);
    if (!message.is_valid() || !message.is_table())
        return;
    const std::string function = message.get("function").to_string();
    const std::uint32_t uid = message.get("self").to_uint(0);
    if (function == "owned") {
        if (avatar == 0) {
            avatar = uid;
            next_send = Clock::now() + std::chrono::microseconds(std::rand() % 1000000);
        }
    } else if (function == "pong" && uid == avatar) {
        const std::int32_t seq = message.get("arguments").get_at(1).to_int(0);
        while (!outstanding.empty() && outstanding.front().seq != seq)
            outstanding.pop_front();  // an answer that never came
        if (outstanding.empty())
            return;
        const Sent sent = outstanding.front();
        outstanding.pop_front();
        if (sent.measured) {
            ++load->answered;
            load->latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent.when).count());
        }
    }
}

void SimClient::send_ping() {
    const std::int32_t seq = next_seq++;
    OrvLua::Object ping = load->ping_maker.call(avatar, seq);
    if (!load->serialise(ping, 0, load->buffer))
        return;
    OrvNet::Bytes body{load->buffer.data(), static_cast<std::uint32_t>(load->buffer.size())};
    connector->send_raw(&body);
    outstanding.push_back({seq, Clock::now(), load->measuring});
    if (outstanding.size() > 1000)
        outstanding.pop_front();
    if (load->measuring)
        ++load->offered;
}

bool StateFunction::call(OrvNet::Bytes* body) {
    if (!client->probe)
        return true;
    OrvNet::ArgumentList list;
    list.parse(*body);
    if (list.entries.size() < 2 || list.entries[0].to_string() != "state" || list.entries[1].tag >= 0)
        return true;
    OrvLua::Object value =
        client->load->lua.deserialize_remote(list.entries[1].value, static_cast<std::uint32_t>(-list.entries[1].tag));
    if (!value.is_valid() || !value.is_table())
        return true;
    const double steps = value.get("steps").to_float(0);
    const auto now = std::make_pair(steps, Clock::now());
    if (!client->load->first_steps)
        client->load->first_steps = now;
    client->load->last_steps = now;
    return true;
}

class Swarm {
public:
    Swarm(Load& load_, const Options& options_) : load(load_), options(options_) {}

    // Connects count clients and waits until each has its object (or failed).
    int connect(int count, double limit_seconds) {
        const std::size_t first = clients.size();
        for (int i = 0; i < count; ++i) {
            auto client = std::make_unique<SimClient>(&load, next_index++);
            if (!client->connector)
                continue;
            for (const char* name : {"unit:create", "unit:destroy", "unit:shared", "chat:message", "server:params"})
                client->connector->register_function(name, new Ignore());
            client->connector->register_function("lua", new StateFunction(client.get()));
            if (!client->connector->connect(options.host.c_str(), options.port))
                client->failed = true;
            clients.push_back(std::move(client));
            // A few at a time, so the listen queue is never the limit.
            if (i % 20 == 19)
                poll_for(0.02);
        }
        const Clock::time_point start = Clock::now();
        while (since(start) < limit_seconds) {
            poll_once();
            bool all = true;
            for (std::size_t i = first; i < clients.size(); ++i)
                if (!clients[i]->failed && !clients[i]->dropped && clients[i]->avatar == 0)
                    all = false;
            if (all)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        int ready = 0;
        for (std::size_t i = first; i < clients.size(); ++i)
            if (clients[i]->avatar != 0 && !clients[i]->dropped)
                ++ready;
        return ready;
    }

    void poll_once(bool sending = false) {
        const Clock::time_point now = Clock::now();
        const auto period =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options.rate));
        for (auto& client : clients) {
            client->connector->poll();
            if (sending && client->avatar != 0 && !client->dropped && now >= client->next_send) {
                client->send_ping();
                client->next_send += period;
                // Fell behind: skip the missed periods but keep the client's
                // own phase, so late clients stay spread over the period
                // instead of all lining up one period from now.
                if (client->next_send < now)
                    client->next_send += period * ((now - client->next_send) / period + 1);
            }
        }
    }
    void poll_for(double seconds, bool sending = false) {
        const Clock::time_point start = Clock::now();
        while (since(start) < seconds) {
            poll_once(sending);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }
    int held() const {
        int n = 0;
        for (const auto& client : clients)
            if (client->connector->is_connected() && !client->dropped)
                ++n;
        return n;
    }
    void drop_all() {
        clients.clear();  // each connector closes its connection
    }
    void make_probe() {
        for (auto& client : clients)
            client->probe = false;
        if (!clients.empty())
            clients.front()->probe = true;
    }

    std::vector<std::unique_ptr<SimClient>> clients;

private:
    Load& load;
    const Options& options;
    int next_index = 1;
};

double percentile(std::vector<double>& values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
    return values[at];
}

// What one load of a client count gave, over one or more rounds.
struct Trial {
    int clients = 0;
    int ready = 0;
    int held = 0;
    double offered_rate = 0;
    double answered_rate = 0;
    double ratio = 0;
    double p50 = 0;
    double p99 = 0;
    double steps = -1;      // server steps a second; -1 unknown
    double cpu_us = -1;     // server CPU per relayed message; -1 unknown
    double system_us = -1;  // the kernel's part of it
    long peak_kib = 0;
    long base_kib = 0;

    // The sums the figures above are made of.
    long offered = 0;
    long answered = 0;
    double seconds = 0;
    std::vector<double> latencies_ms;
    double step_count = 0, step_seconds = 0;  // from the state broadcasts
    double user_seconds = 0, system_seconds = 0;
    bool cpu_known = true;

    bool holds() const { return held == clients && steps >= 59 && p99 < 50 && ratio >= 0.99; }

    // Adds a round of the same load.
    void add(Trial round) {
        if (seconds == 0) {
            clients = round.clients;
            base_kib = round.base_kib;
            ready = held = round.clients;
        }
        ready = std::min(ready, round.ready);
        held = std::min(held, round.held);
        peak_kib = std::max(peak_kib, round.peak_kib);
        offered += round.offered;
        answered += round.answered;
        seconds += round.seconds;
        latencies_ms.insert(latencies_ms.end(), round.latencies_ms.begin(), round.latencies_ms.end());
        step_count += round.step_count;
        step_seconds += round.step_seconds;
        user_seconds += round.user_seconds;
        system_seconds += round.system_seconds;
        cpu_known = cpu_known && round.cpu_known;
        figure();
    }

    // The rates, the percentiles and the CPU per message from the sums.
    void figure() {
        offered_rate = seconds > 0 ? offered / seconds : 0;
        answered_rate = seconds > 0 ? answered / seconds : 0;
        ratio = offered > 0 ? static_cast<double>(answered) / static_cast<double>(offered) : 0;
        p50 = percentile(latencies_ms, 0.50);
        p99 = percentile(latencies_ms, 0.99);
        steps = step_seconds > 0 ? step_count / step_seconds : -1;
        // Each ping costs the server its receipt and its pong: the CPU of the
        // measured time over the pings it answered in it.
        if (cpu_known && answered > 0) {
            system_us = system_seconds * 1e6 / static_cast<double>(answered);
            cpu_us = user_seconds * 1e6 / static_cast<double>(answered) + system_us;
        } else {
            system_us = cpu_us = -1;
        }
    }
};

// Every client sends at the rate for the given time; the answers still on
// their way are waited for.
Trial run_load(Load& load, const Options& options, int clients, double seconds) {
    Trial trial;
    trial.clients = clients;
    load.offered = 0;
    load.answered = 0;
    load.latencies_ms.clear();
    load.first_steps.reset();
    load.last_steps.reset();
    trial.base_kib = resident_kib(options.server_pid);

    Swarm swarm(load, options);
    trial.ready = swarm.connect(clients, 120);
    swarm.make_probe();
    std::printf("%d of %d clients joined\n", trial.ready, clients);
    std::fflush(stdout);
    swarm.poll_for(1.0, true);  // settle into the rate before measuring
    load.measuring = true;
    const CpuSeconds cpu_before = cpu_seconds(options.server_pid);
    const Clock::time_point start = Clock::now();
    while (since(start) < seconds) {
        swarm.poll_for(0.25, true);
        trial.peak_kib = std::max(trial.peak_kib, resident_kib(options.server_pid));
    }
    trial.seconds = since(start);
    const CpuSeconds cpu_after = cpu_seconds(options.server_pid);
    // The answers still on their way: all of them, unless some are lost
    // (then the wait ends after a minute and the ratio shows it).
    const Clock::time_point drain = Clock::now();
    while (load.answered < load.offered && since(drain) < 60)
        swarm.poll_for(0.05, false);
    load.measuring = false;
    trial.held = swarm.held();

    trial.offered = load.offered;
    trial.answered = load.answered;
    trial.latencies_ms = std::move(load.latencies_ms);
    if (load.first_steps && load.last_steps && load.last_steps->second > load.first_steps->second) {
        trial.step_seconds = std::chrono::duration<double>(load.last_steps->second - load.first_steps->second).count();
        trial.step_count = load.last_steps->first - load.first_steps->first;
    }
    trial.cpu_known = cpu_before.known() && cpu_after.known();
    if (trial.cpu_known) {
        trial.user_seconds = cpu_after.user - cpu_before.user;
        trial.system_seconds = cpu_after.system - cpu_before.system;
    }
    trial.figure();
    swarm.drop_all();
    return trial;
}

void print_trial(const Trial& trial, const Options& options) {
    std::printf("clients held: %d\n", trial.held);
    std::printf("messages per second: %.0f (offered %.0f)\n", trial.answered_rate, trial.offered_rate);
    std::printf("relayed / offered = %.4f\n", trial.ratio);
    std::printf("latency p50/p99: %.2f/%.2f ms\n", trial.p50, trial.p99);
    if (trial.steps >= 0)
        std::printf("server steps per second: %.1f\n", trial.steps);
    else
        std::printf("server steps per second: unknown\n");
    if (options.server_pid > 0) {
        const long per_client = trial.held > 0 ? std::max(0L, trial.peak_kib - trial.base_kib) / trial.held : 0;
        std::printf("server memory: %.1f MiB (%ld KiB per client)\n", trial.peak_kib / 1024.0, per_client);
    } else {
        std::printf("server memory: unknown (no --server-pid)\n");
    }
    if (trial.cpu_us >= 0)
        std::printf("server CPU per message: %.1f us (%.1f us of it in the kernel)\n", trial.cpu_us, trial.system_us);
    else
        std::printf("server CPU per message: unknown (no --server-pid)\n");
    std::fflush(stdout);
}

// Doubles the client count from the first until a trial fails, then halves
// the interval between the largest that held and the smallest that did not
// down to a twentieth of it (at least 25 clients).
int find_limit(Load& load, const Options& options, const std::string& conditions) {
    const double seconds = options.seconds_given ? options.seconds : 10;
    int good = 0;
    int bad = 0;
    int count = options.clients;
    auto attempt = [&](int n) {
        const Trial trial = run_load(load, options, n, seconds);
        std::printf("limit: %d clients: %.1f steps/s, p99 %.2f ms, relayed %.4f, held %d, CPU %.1f us/message: %s\n", n,
                    trial.steps, trial.p99, trial.ratio, trial.held, trial.cpu_us,
                    trial.holds() ? "holds" : "does not hold");
        std::fflush(stdout);
        // The server lets the last clients go before the next trial.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return trial.holds();
    };
    while (bad == 0 && count <= 64000) {
        if (attempt(count)) {
            good = count;
            count *= 2;
        } else {
            bad = count;
        }
    }
    if (bad == 0) {
        std::printf("largest client count held at 59 steps/s, p99 < 50 ms: at least %d (the search's end; %s)\n", good,
                    conditions.c_str());
        return good;
    }
    while (bad - good > std::max(25, good / 20)) {
        const int middle = good + (bad - good) / 2;
        if (attempt(middle))
            good = middle;
        else
            bad = middle;
    }
    std::printf("largest client count held at 59 steps/s, p99 < 50 ms: %d (%s)\n", good, conditions.c_str());
    std::fflush(stdout);
    return good;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // A socket and the connector's own descriptors per client, on both sides.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    Placement placement = Placement::make();
    StartedServer started;
    if (options.port == 0) {
        if (!placement.on_cores({placement.server}, [&] { return started.start(options.server_log); })) {
            std::fprintf(stderr, "net_load_bench: could not start the Server\n");
            return 1;
        }
        options.port = started.wait_for_port(60);
        if (options.port == 0) {
            std::fprintf(stderr, "net_load_bench: the Server printed no port (its output: %s)\n", started.log.c_str());
            return 1;
        }
        options.server_pid = started.pid;
        std::printf("server: %s:%d (pid %d, output in %s)\n", options.host.c_str(), options.port,
                    static_cast<int>(started.pid), started.log.c_str());
        std::printf("%s\n", placement.describe().c_str());
    } else {
        placement.generator = placement.all;  // the server's cores are not this program's to choose
        std::printf("placement: the generator on %s, the server where it was started\n",
                    Placement::cores(placement.generator).c_str());
    }
    std::fflush(stdout);

    Load load;
    bool ok = true;

    // The floor runs where the server does; without the server's process
    // there is nothing to hold it against.
    Floor floor;
    const std::vector<int> server_cores = Placement::of(options.server_pid);
    if (!options.find_limit && !server_cores.empty()) {
        OrvLua::Object owned = load.owned_maker.call(1u);
        std::vector<std::uint8_t> owned_bytes;
        if (!load.serialise(owned, 0, owned_bytes) || !placement.on_cores(server_cores, [&] {
                return floor.start(owned_bytes, [&](std::uint32_t steps) { return load.state_frames(steps); });
            }))
            std::fprintf(stderr, "net_load_bench: the floor server did not start; no floor figures\n");
    }

    // Waves: clients connect, ping for a second and leave; the server's memory after each.
    const std::string server_log = options.server_log.empty() ? started.log : options.server_log;
    std::vector<long> wave_kib;
    std::vector<long long> wave_heap;
    const int waves = options.find_limit ? 0 : options.waves;
    for (int wave = 1; wave <= waves; ++wave) {
        Swarm swarm(load, options);
        const int ready = swarm.connect(options.wave_clients, 60);
        swarm.poll_for(1.0, true);
        swarm.drop_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const long kib = resident_kib(options.server_pid);
        const long long heap = heap_in_use(options.server_pid, server_log);
        wave_kib.push_back(kib);
        if (heap >= 0)
            wave_heap.push_back(heap);
        char heap_text[48] = "";
        if (heap >= 0)
            std::snprintf(heap_text, sizeof heap_text, ", heap in use %.1f MiB", heap / 1048576.0);
        std::printf("wave %d: %d of %d clients joined and left, server memory %.1f MiB%s\n", wave, ready,
                    options.wave_clients, kib / 1024.0, heap_text);
        std::fflush(stdout);
        if (ready != options.wave_clients)
            ok = false;
    }
    // The verdict is the heap's; the resident size only when the heap is not
    // known (a server started elsewhere without --server-log).
    const bool heap_known = waves >= 2 && static_cast<int>(wave_heap.size()) == waves;
    auto verdict = [&](const char* what, double growth, const std::string& more) {
        if (options.memory_bound > 0) {
            const bool within = growth <= options.memory_bound;
            std::printf("%s after wave %d / after wave 1 = %.3f (%s %.0f %%%s)\n", what, waves, growth,
                        within ? "within" : "beyond", (options.memory_bound - 1) * 100, more.c_str());
            if (!within)
                ok = false;
        } else {
            std::printf("%s after wave %d / after wave 1 = %.3f%s\n", what, waves, growth,
                        more.empty() ? "" : (" (" + more.substr(2) + ")").c_str());
        }
    };
    if (wave_kib.size() >= 2 && wave_kib.front() > 0) {
        const double growth = static_cast<double>(wave_kib.back()) / static_cast<double>(wave_kib.front());
        if (heap_known)
            std::printf("server memory after wave %d / after wave 1 = %.3f\n", waves, growth);
        else
            verdict("server memory", growth, "; the heap in use needs --server-pid and --server-log");
    }
    if (heap_known && wave_heap.front() > 0) {
        const double growth = static_cast<double>(wave_heap.back()) / static_cast<double>(wave_heap.front());
        const double per_client = static_cast<double>(wave_heap.back() - wave_heap.front()) /
                                  ((waves - 1.0) * static_cast<double>(options.wave_clients));
        char more[64];
        std::snprintf(more, sizeof more, "; %+.0f bytes a client", per_client);
        verdict("server heap in use", growth, more);
    }
    if (options.find_limit) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%g", options.rate);
        const std::string where = options.server_pid == started.pid && started.pid > 0
                                      ? placement.describe().substr(std::strlen("placement: "))
                                      : "the server where it was started";
        const int limit = find_limit(load, options, where + ", " + rate + " messages a second per client");
        return limit > 0 ? 0 : 1;
    }
    if (floor.port == 0) {
        const Trial trial = run_load(load, options, options.clients, options.seconds);
        print_trial(trial, options);
        return ok && trial.held == options.clients ? 0 : 1;
    }
    // The Server's trial and the floor's take turns, so that both meet the
    // same machine: what else runs there comes and goes.
    Options at_floor = options;
    at_floor.host = "127.0.0.1";
    at_floor.port = floor.port;
    at_floor.server_pid = floor.pid;
    const double round_seconds = options.seconds / options.rounds;
    Trial trial, base;
    for (int round = 1; round <= options.rounds; ++round) {
        const Trial server_round = run_load(load, options, options.clients, round_seconds);
        const Trial floor_round = run_load(load, at_floor, options.clients, round_seconds);
        std::printf("round %d of %d: server CPU per message %.1f us, the floor's %.1f us\n", round, options.rounds,
                    server_round.cpu_us, floor_round.cpu_us);
        std::fflush(stdout);
        trial.add(server_round);
        base.add(floor_round);
    }
    std::printf("the server, %d rounds of %g s:\n", options.rounds, round_seconds);
    print_trial(trial, options);
    if (trial.held != options.clients)
        ok = false;
    std::printf("the floor (a minimal epoll server on core%s %s), in turn with it:\n",
                server_cores.size() == 1 ? "" : "s", Placement::list(server_cores).c_str());
    std::printf("floor: relayed / offered = %.4f, latency p50/p99: %.2f/%.2f ms, steps per second %.1f\n", base.ratio,
                base.p50, base.p99, base.steps);
    if (base.cpu_us > 0 && trial.cpu_us >= 0) {
        const double user = trial.cpu_us - trial.system_us, base_user = base.cpu_us - base.system_us;
        std::printf("floor CPU per message: %.1f us (%.1f us user, %.1f us kernel)\n", base.cpu_us, base_user,
                    base.system_us);
        std::printf("server CPU per message / floor: %.2fx (user %.2fx, kernel %.2fx)\n", trial.cpu_us / base.cpu_us,
                    base_user > 0 ? user / base_user : 0, base.system_us > 0 ? trial.system_us / base.system_us : 0);
    } else {
        std::printf("server CPU per message / floor: unknown (the floor's CPU could not be read)\n");
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}
