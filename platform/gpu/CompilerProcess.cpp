// compile() in a helper process.
//
// glslang's HLSL front end reads through null pointers on some malformed
// sources (an unfinished "?:", an unnamed entry-point parameter, a buffer
// type where a value is returned), and a signal there would end the program
// that loaded a game's shader. So every compile runs in HlslCompiler, a
// program beside this one that holds the whole pipeline (compile_here):
// whatever a source does to it, this process gets an answer or a closed
// socket, and a closed socket becomes one error line naming the file.
//
// A helper is started with posix_spawn (no fork of this multi-threaded,
// GL-holding process) on one end of a socket pair, and kept: the next
// compile reuses it, so glslang's tables are built once a helper, not once a
// shader. Compiles on several threads at once each take a helper of their
// own from the idle list (one is started when none is idle). The helper asks
// for each #include over the socket, and this side answers through the
// request's IncludeHandler, on the compiling thread. A helper ends when its
// socket closes, so the program leaves none behind.
//
// Messages: a 4-byte kind and a 4-byte length, then the payload (numbers in
// the machine's own byte order: both ends are one build).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/ShaderTranslation.h"
#include "os/Os.h"

extern char** environ;

namespace OrvGpu {

namespace {

enum Kind : uint32_t { kind_compile = 1, kind_include = 2, kind_include_answer = 3, kind_done = 4 };

// A message with no answer for this long means the helper is stuck (a
// source that makes glslang loop); it is stopped and the compile fails.
constexpr int stuck_ms = 120000;

// Payload writer and reader.
struct Writer {
    std::string bytes;
    void u32(uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); }
    void text(const void* data, size_t size) {
        u32(static_cast<uint32_t>(size));
        bytes.append(static_cast<const char*>(data), size);
    }
    void text(const std::string& s) { text(s.data(), s.size()); }
};

struct Reader {
    const std::string& bytes;
    size_t at = 0;
    bool ok = true;
    uint32_t u32() {
        uint32_t v = 0;
        if (at + sizeof v > bytes.size()) {
            ok = false;
            return 0;
        }
        std::memcpy(&v, bytes.data() + at, sizeof v);
        at += sizeof v;
        return v;
    }
    std::string text() {
        uint32_t size = u32();
        if (!ok || size > bytes.size() - at) {
            ok = false;
            return {};
        }
        std::string s = bytes.substr(at, size);
        at += size;
        return s;
    }
};

bool send_message(int fd, Kind kind, const std::string& payload) {
    uint32_t head[2] = {kind, static_cast<uint32_t>(payload.size())};
    std::string all(reinterpret_cast<const char*>(head), sizeof head);
    all += payload;
    // MSG_NOSIGNAL: a helper that has died must not take this process with
    // it through SIGPIPE.
    size_t done = 0;
    while (done < all.size()) {
        ssize_t n = ::send(fd, all.data() + done, all.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

enum class Received { message, closed, timed_out };

// wait_ms < 0 waits for ever; a wait that runs out between two bytes counts too.
Received receive_message(int fd, Kind* kind, std::string* payload, int wait_ms) {
    Received ended = Received::closed;
    auto read_exactly = [&](void* data, size_t size) {
        auto* p = static_cast<char*>(data);
        size_t done = 0;
        while (done < size) {
            if (wait_ms >= 0) {
                pollfd ready{fd, POLLIN, 0};
                int r = ::poll(&ready, 1, wait_ms);
                if (r < 0 && errno == EINTR)
                    continue;
                if (r == 0)
                    ended = Received::timed_out;
                if (r <= 0)
                    return false;
            }
            ssize_t n = ::read(fd, p + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    };
    uint32_t head[2];
    if (!read_exactly(head, sizeof head))
        return ended;
    *kind = static_cast<Kind>(head[0]);
    payload->resize(head[1]);
    return read_exactly(payload->data(), payload->size()) ? Received::message : ended;
}

// ---- this side -------------------------------------------------------------------------------

struct Helper {
    pid_t pid = -1;
    int fd = -1;
};

std::string helper_path(std::string* tried) {
    std::vector<std::string> candidates = {OrvOs::program_directory() + "/HlslCompiler"};
#ifdef ORV_HLSL_COMPILER_BUILT
    // The build tree's, for the suites and benchmarks that run elsewhere.
    candidates.push_back(ORV_HLSL_COMPILER_BUILT);
#endif
    for (const std::string& c : candidates)
        if (::access(c.c_str(), X_OK) == 0)
            return c;
    *tried = candidates.front();
    return {};
}

bool start_helper(Helper* helper, std::string* why) {
    std::string tried;
    const std::string path = helper_path(&tried);
    if (path.empty()) {
        *why = "the HLSL compiler program " + tried + " is missing";
        return false;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        *why = std::string("no socket for the HLSL compiler: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    // All the helper says goes through the socket: its own streams would
    // carry what the parser's crash makes the C library (or a sanitizer)
    // print into the program's output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    int error = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (error != 0) {
        ::close(ends[0]);
        *why = "the HLSL compiler program " + path + " could not be started: " + std::strerror(error);
        return false;
    }
    helper->pid = pid;
    helper->fd = ends[0];
    return true;
}

// Ends the exchange with a helper that stopped answering as it should (it
// is killed when it may still run) and says how it ended, in words.
std::string end_of(Helper* helper, Received how) {
    ::close(helper->fd);
    helper->fd = -1;
    if (how != Received::closed)
        ::kill(helper->pid, SIGKILL);
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(helper->pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    helper->pid = -1;
    if (how == Received::timed_out)
        return "the HLSL compiler gave no answer for " + std::to_string(stuck_ms / 1000) +
               " s on this source and was stopped";
    std::string ended = " (it ended)";
    if (r > 0 && WIFSIGNALED(status)) {
        const char* name = ::strsignal(WTERMSIG(status));
        ended = " (signal " + std::to_string(WTERMSIG(status)) + ", " + (name ? name : "unknown") + ")";
    } else if (r > 0 && WIFEXITED(status)) {
        ended = " (exit " + std::to_string(WEXITSTATUS(status)) + ")";
    }
    return "the HLSL compiler crashed on this source" + ended +
           " and could say no more: look for an unfinished expression, an unnamed parameter or a type name where "
           "a value belongs";
}

std::mutex idle_mutex;
std::vector<Helper> idle;

Helper take_helper(std::string* why) {
    {
        std::lock_guard<std::mutex> lock(idle_mutex);
        if (!idle.empty()) {
            Helper h = idle.back();
            idle.pop_back();
            return h;
        }
    }
    Helper h;
    start_helper(&h, why);
    return h;
}

void give_back(const Helper& h) {
    std::lock_guard<std::mutex> lock(idle_mutex);
    idle.push_back(h);
}

std::string encode_request(const CompileRequest& request) {
    Writer w;
    w.text(request.profile, std::strlen(request.profile));
    w.text(request.entry_point, std::strlen(request.entry_point));
    w.u32(request.source_name ? 1 : 0);
    w.text(request.source_name ? request.source_name : "", request.source_name ? std::strlen(request.source_name) : 0);
    uint32_t macros = 0;
    for (const ShaderMacro* m = request.macros; m && m->name; ++m)
        ++macros;
    w.u32(macros);
    for (const ShaderMacro* m = request.macros; m && m->name; ++m) {
        w.text(m->name, std::strlen(m->name));
        w.text(m->definition ? m->definition : "", m->definition ? std::strlen(m->definition) : 0);
    }
    w.u32(request.flags);
    w.u32(request.texture_units);
    w.u32(request.include ? 1 : 0);
    w.text(request.source, request.source_size);
    return w.bytes;
}

// The exchange with one helper; false when the helper stopped answering
// (*why says how; the helper is gone then).
bool run_on(Helper* helper, const CompileRequest& request, Result* result, std::string* code, std::string* messages,
            std::string* why) {
    if (!send_message(helper->fd, kind_compile, encode_request(request))) {
        *why = end_of(helper, Received::closed);
        return false;
    }
    // The handler's data for each include it opened, by the helper's number
    // (1 and up; 0 is the top source, whose parent data is null).
    std::vector<const void*> opened;
    auto close_all = [&] {
        for (const void* data : opened)
            request.include->close(data);
        opened.clear();
    };
    for (;;) {
        Kind kind{};
        std::string payload;
        Received got = receive_message(helper->fd, &kind, &payload, stuck_ms);
        if (got != Received::message) {
            close_all();
            *why = end_of(helper, got);
            return false;
        }
        Reader r{payload};
        if (kind == kind_include && request.include) {
            IncludeKind include_kind = static_cast<IncludeKind>(r.u32());
            uint32_t parent = r.u32();
            std::string name = r.text();
            const void* data = nullptr;
            uint32_t size = 0;
            bool found =
                r.ok && parent <= opened.size() &&
                request.include->open(include_kind, name.c_str(), parent ? opened[parent - 1] : nullptr, &data, &size);
            Writer answer;
            answer.u32(found ? 1 : 0);
            if (found) {
                opened.push_back(data);
                answer.u32(static_cast<uint32_t>(opened.size()));
                answer.text(data ? data : "", data ? size : 0);
            }
            if (!send_message(helper->fd, kind_include_answer, answer.bytes)) {
                close_all();
                *why = end_of(helper, Received::closed);
                return false;
            }
            continue;
        }
        close_all();
        if (kind != kind_done) {
            *why = end_of(helper, Received::message);
            return false;
        }
        *result = static_cast<Result>(r.u32());
        *code = r.text();
        *messages = r.text();
        if (!r.ok) {
            *why = end_of(helper, Received::message);
            return false;
        }
        return true;
    }
}

// ---- the helper's side -----------------------------------------------------------------------

// Each #include asked of the program that sent the compile.
class RemoteIncludes final : public IncludeHandler {
public:
    explicit RemoteIncludes(int fd) : fd_(fd) {}
    bool failed = false;  // the socket broke: the compile's answer cannot be sent either

    bool open(IncludeKind kind, const char* name, const void* parent_data, const void** data, uint32_t* size) override {
        uint32_t parent = 0;
        for (size_t i = 0; i < files_.size(); ++i)
            if (parent_data && files_[i].bytes.data() == parent_data)
                parent = files_[i].number;
        Writer w;
        w.u32(static_cast<uint32_t>(kind));
        w.u32(parent);
        w.text(name, std::strlen(name));
        Kind answer_kind{};
        std::string payload;
        if (!send_message(fd_, kind_include, w.bytes) ||
            receive_message(fd_, &answer_kind, &payload, -1) != Received::message ||
            answer_kind != kind_include_answer) {
            failed = true;
            return false;
        }
        Reader r{payload};
        if (r.u32() != 1)
            return false;
        uint32_t number = r.u32();
        std::string bytes = r.text();
        if (!r.ok) {
            failed = true;
            return false;
        }
        files_.push_back({number, std::move(bytes)});
        *data = files_.back().bytes.data();
        *size = static_cast<uint32_t>(files_.back().bytes.size());
        return true;
    }
    void close(const void*) override {}

private:
    struct File {
        uint32_t number;
        std::string bytes;
    };
    int fd_;
    std::deque<File> files_;  // a deque: the bytes' addresses stay put
};

}  // namespace

Result compile(const CompileRequest& request, Ref<Blob>* code, Ref<Blob>* messages) {
    if (code)
        *code = Ref<Blob>();
    if (!request.source || !request.entry_point || !request.profile || !code)
        return compile_here(request, code, messages);  // refused there, with its line
    std::string why;
    Helper helper = take_helper(&why);
    Result result = Result::fail;
    std::string code_bytes, message_text;
    if (helper.pid > 0 && run_on(&helper, request, &result, &code_bytes, &message_text, &why)) {
        give_back(helper);
    } else {
        CompileLog log;
        if (request.source_name)
            log.source = request.source_name;
        log.error(why);
        result = Result::fail;
        code_bytes.clear();
        message_text = log.text;
    }
    if (result == Result::ok && !code_bytes.empty())
        *code = Blob::create(code_bytes.data(), code_bytes.size());
    else if (result == Result::ok)
        result = Result::fail;
    if (messages)
        *messages = message_text.empty() ? Ref<Blob>() : Blob::create(message_text.data(), message_text.size());
    return result;
}

int serve_compiles(int fd) {
    for (;;) {
        Kind kind{};
        std::string payload;
        if (receive_message(fd, &kind, &payload, -1) != Received::message)
            return 0;  // the program closed its end
        if (kind != kind_compile)
            return 1;
        Reader r{payload};
        std::string profile = r.text();
        std::string entry = r.text();
        bool named = r.u32() == 1;
        std::string name = r.text();
        uint32_t macro_count = r.u32();
        std::vector<std::string> macro_texts;
        for (uint32_t i = 0; r.ok && i < 2 * macro_count; ++i)
            macro_texts.push_back(r.text());
        CompileRequest request;
        request.flags = r.u32();
        request.texture_units = r.u32();
        bool includes = r.u32() == 1;
        std::string source = r.text();
        if (!r.ok)
            return 1;
        std::vector<ShaderMacro> macros;
        for (uint32_t i = 0; i < macro_count; ++i)
            macros.push_back({macro_texts[2 * i].c_str(), macro_texts[2 * i + 1].c_str()});
        macros.push_back({nullptr, nullptr});
        RemoteIncludes remote(fd);
        request.source = source.data();
        request.source_size = source.size();
        request.source_name = named ? name.c_str() : nullptr;
        request.macros = macros.data();
        request.include = includes ? &remote : nullptr;
        request.entry_point = entry.c_str();
        request.profile = profile.c_str();
        Ref<Blob> code, messages;
        Result result = compile_here(request, &code, &messages);
        if (remote.failed)
            return 1;
        Writer w;
        w.u32(static_cast<uint32_t>(result));
        w.text(code ? code->get_buffer_pointer() : "", code ? code->get_buffer_size() : 0);
        w.text(messages ? messages->get_buffer_pointer() : "", messages ? messages->get_buffer_size() : 0);
        if (!send_message(fd, kind_done, w.bytes))
            return 0;
    }
}

}  // namespace OrvGpu
