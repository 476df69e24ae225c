/*
 * Exercises the process-level helpers of OrvOs: random numbers, the clock, paths, child processes,
 * reports and descriptor transfers. Much of what they touch is shared by the whole process, such
 * as the seed, the clock, the environment and the report sink, so one test can affect the next.
 * Report tests therefore either put a ReportCapture in place, which takes the text until its scope
 * ends, or fork a child whose sink, hold setting and exit stay out of the test runner. In the
 * forked cases the parent reads the child's output through a pipe until it has what it needs, then
 * reaps the child.
 */
#include "ReportCapture.h"
#include "os/Io.h"
#include "os/Os.h"
#include "os/Process.h"
#include "os/Random.h"
#include "os/Report.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Random, MatchesTheClassicRuntimeSequence) {
    // First values of the C runtime generator after srand(1) and srand(42).
    OrvOs::Random r(1);
    // Exact values are compared because any change to the arithmetic would shift the whole
    // sequence, not just one number.
    EXPECT_EQ(r.next(), 41);
    EXPECT_EQ(r.next(), 18467);
    EXPECT_EQ(r.next(), 6334);
    OrvOs::Random s(42);
    EXPECT_EQ(s.next(), 175);
    EXPECT_EQ(s.next(), 400);
}

TEST(Random, EngineGeneratorIsSeedable) {
    OrvOs::srand(7);
    int a = OrvOs::rand();
    // Seeding again with 7 must start the sequence over, so the first value comes back.
    OrvOs::srand(7);
    EXPECT_EQ(OrvOs::rand(), a);
    for (int i = 0; i < 1000; ++i) {
        int v = OrvOs::rand();
        // Both ends of 0 to 32767 are allowed; ASSERT stops at the first value outside instead of
        // reporting up to a thousand.
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 32767);
    }
}

std::int64_t fake_now() { return 123456789; }

TEST(Clock, CanBeReplaced) {
    OrvOs::set_clock(&fake_now);
    EXPECT_EQ(OrvOs::monotonic_ns(), 123456789);
    // A null clock brings the real one back; without this, later readings in the process would
    // stay at the fixed value.
    OrvOs::set_clock(nullptr);
    auto a = OrvOs::monotonic_ns();
    auto b = OrvOs::monotonic_ns();
    // Equal is allowed, as two readings may fall on the same tick.
    EXPECT_LE(a, b);
}

TEST(Paths, ProgramPathIsAbsolute) {
    auto p = OrvOs::program_path();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p[0], '/');
    // The directory comes without a trailing slash, and the test binary has to be named os_tests
    // for this to hold.
    EXPECT_EQ(OrvOs::program_directory() + "/os_tests", p);
}

TEST(Paths, RoamingDirectoryPrefersXdg) {
    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    // The value is copied because setenv may invalidate the pointer from getenv; afterwards
    // old_xdg only tells whether the variable was set.
    std::string saved = old_xdg ? old_xdg : "";
    setenv("XDG_DATA_HOME", "/tmp/xdg-test", 1);
    EXPECT_EQ(OrvOs::roaming_directory(), "/tmp/xdg-test/Tasmorin");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/tmp/home-test", 1);
    // With the XDG variable unset, the path is built from HOME.
    EXPECT_EQ(OrvOs::roaming_directory(), "/tmp/home-test/.local/share/Tasmorin");
    if (old_xdg)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

// The exit runs in a child of the test, and "boom" is matched against its standard error, so both
// the code and the stream are checked.
TEST(Fatal, ExitsWithTheCode) { EXPECT_EXIT(OrvOs::fatal("boom", 3), ::testing::ExitedWithCode(3), "boom"); }

}  // namespace

namespace {

// A child that cannot start is reported as -1 and leaves nothing to reap; a
// value with blanks and quotes reaches the child as one argument.
TEST(Child, StartsWithoutAShellAndReportsWhatCannotStart) {
    struct Case {
        const char* what;
        OrvOs::ChildOptions options;
        bool starts;
    };
    const std::vector<Case> cases = {
        {"missing program", {"/nonexistent/program", {"/nonexistent/program"}, "", {}}, false},
        {"not executable", {"/etc/hostname", {"/etc/hostname"}, "", {}}, false},
        {"missing folder", {"/bin/true", {"/bin/true"}, "/nonexistent/folder", {}}, false},
        {"no arguments", {"/bin/true", {}, "", {}}, false},
        {"plain", {"/bin/true", {"/bin/true"}, "/", {}}, true},
        {"one value per argument",
         {"/bin/sh",
          {"/bin/sh", "-c", "[ \"$1\" = 'a \"b\" ;c' ] && [ \"$X\" = 'y z' ] && exit 7", "sh", "a \"b\" ;c"},
          "",
          {"X=y z"}},
         true},
    };
    for (const Case& c : cases) {
        const int pid = OrvOs::start_child(c.options);
        EXPECT_EQ(pid > 0, c.starts) << c.what;
        if (pid <= 0) {
            // With WNOHANG, -1 means there is no child at all, while 0 would mean one still
            // exists. This works only because the started children are reaped before the next
            // case.
            EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << c.what;
            continue;
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid) << c.what;
        if (std::string(c.what) == "one value per argument") {
            // The shell reaches exit 7 only if both comparisons hold, so a split argument or a
            // lost X gives another status.
            EXPECT_EQ(WEXITSTATUS(status), 7);
        }
    }
    // To the system calls, process ids 0 and -1 stand for groups of processes rather than one
    // child, so both helpers answer false for them.
    EXPECT_FALSE(OrvOs::child_running(0));
    EXPECT_FALSE(OrvOs::stop_child(-1, 10));
}

TEST(Report, ReachesStandardOutputUnchangedByDefault) {
    testing::internal::CaptureStdout();
    OrvOs::report("plain, no newline");
    // The length is given because a view made from the bare literal would end at the zero byte: 4
    // + 1 + 3 + 1 = 9.
    OrvOs::report(std::string_view("with\0nul\n", 9));
    OrvOs::report_format("%s %d\n", "formatted", 7);
    // 17 + 9 + 12 = 38 bytes, again counted so that the embedded zero is compared too.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("plain, no newlinewith\0nul\nformatted 7\n", 38));
}

TEST(Report, ErrorsReachStandardErrorUnchangedByDefault) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    OrvOs::report_error("plain");
    OrvOs::report_error_format(" %s %d\n", "formatted", 7);
    // A message box comes out on standard error as title, colon, text and a newline.
    OrvOs::message_box("title", "text");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(errors, "plain formatted 7\ntitle: text\n");
}

// Held reports (the main loop's passes) leave in fewer writes and still in
// their order, with nothing lost however the process ends by its own hand:
// each case runs in a child whose two streams share one pipe.
TEST(Report, HeldReportsKeepTheirOrderAndReachTheEnd) {
    struct Case {
        const char* what;
        void (*run)();
        const char* output;
    };
    const std::vector<Case> cases = {
        {"error between outputs, then exit",
         [] {
             // The error must not overtake the held "a", and the held "c" has to get out during
             // std::exit.
             OrvOs::report("a\n");
             OrvOs::report_error("b\n");
             OrvOs::report_format("%s\n", "c");
             std::exit(0);
         },
         "a\nb\nc\n"},
        {"fatal",
         [] {
             // Both lines are still held when fatal is called, and have to come out before its own
             // message.
             OrvOs::report("a\n");
             OrvOs::report("b\n");
             OrvOs::fatal("end", 4);
         },
         "a\nb\nend\n"},
        {"held no longer",
         [] {
             // _exit runs no exit handlers and flushes nothing, so "a" must leave when the hold
             // ends and "b" without being held.
             OrvOs::report("a\n");
             OrvOs::hold_reports(false);
             OrvOs::report("b\n");
             ::_exit(0);
         },
         "a\nb\n"},
        {"flushed",
         [] {
             // Only the explicit flush can bring this line out, since _exit follows directly.
             OrvOs::report("a\n");
             OrvOs::flush_reports();
             ::_exit(0);
         },
         "a\n"},
    };
    for (const Case& c : cases) {
        int pipe_ends[2];
        ASSERT_EQ(::pipe(pipe_ends), 0);
        // Text still buffered at the fork would exist in both processes and could be written
        // twice.
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child sends both streams into one pipe, which makes the order between them visible
        // to the parent.
        if (pid == 0) {
            ::dup2(pipe_ends[1], STDOUT_FILENO);
            ::dup2(pipe_ends[1], STDERR_FILENO);
            ::close(pipe_ends[0]);
            ::close(pipe_ends[1]);
            // An empty sink selects the default output, whatever was installed before the fork.
            OrvOs::set_report_sink(OrvOs::ReportSink());
            OrvOs::hold_reports(true);
            c.run();
            ::_exit(99);
        }
        ::close(pipe_ends[1]);
        std::string output;
        char buffer[256];
        // The parent has closed its own write end, so read returns 0 once the child is gone; with
        // that end open the loop would never finish.
        for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<std::size_t>(n));
        ::close(pipe_ends[0]);
        ::waitpid(pid, nullptr, 0);
        EXPECT_EQ(output, c.output) << c.what;
    }
}

// A held line is not kept back for long: a pass that never ends (a script
// that loops) still shows a line it reported a while after the last flush.
TEST(Report, AHeldLineAfterAQuietSpellLeavesAtOnce) {
    int out[2];
    // Keeps the child alive after its report: it blocks reading this pipe until the parent closes
    // the write end.
    int release[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(release), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(release[1]);
        OrvOs::set_report_sink(OrvOs::ReportSink());
        OrvOs::hold_reports(true);
        // Makes the quiet spell: nothing is reported or flushed for 100 ms before the line.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        OrvOs::report("looping\n");
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(release[0], &byte, 1);  // until the parent lets go
        ::_exit(0);
    }
    ::close(out[1]);
    ::close(release[0]);
    std::string output;
    // If the line stays held the test fails after 30 seconds instead of hanging, as the child
    // would wait for its release without end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pollfd readable{out[0], POLLIN, 0};
    while (output.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        // Waits in slices of 100 ms so that the deadline is looked at again between them.
        if (::poll(&readable, 1, 100) <= 0)
            continue;
        char buffer[64];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    // Compared while the child is still blocked, so the line can't have been brought out by the
    // process ending.
    EXPECT_EQ(output, "looping\n");
    ::close(release[1]);
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
}

TEST(Report, ACaptureKeepsTheTwoStreamsApart) {
    OrvTestSupport::ReportCapture reports;
    OrvOs::report("out ");
    OrvOs::message_box("lobby join", "5");
    OrvOs::report_format("%d", 2);
    OrvOs::report_error_format("[%s]", "e");
    EXPECT_EQ(reports.text(), "out 2");
    EXPECT_EQ(reports.errors(), "lobby join: 5\n[e]");
    // take_errors hands the text over and empties it, but leaves the ordinary output for take
    // below.
    EXPECT_EQ(reports.take_errors(), "lobby join: 5\n[e]");
    EXPECT_EQ(reports.errors(), "");
    EXPECT_EQ(reports.take(), "out 2");
}

TEST(Report, SinksNestAndRestore) {
    OrvTestSupport::ReportCapture outer;
    OrvOs::report("a");
    {
        OrvTestSupport::ReportCapture inner;
        OrvOs::report("b");
        EXPECT_EQ(inner.text(), "b");
    }
    // The inner capture has ended, so reports go to the outer one again, which never saw "b".
    OrvOs::report("c");
    EXPECT_EQ(outer.text(), "ac");
    testing::internal::CaptureStdout();
    // Setting an empty sink bypasses the outer capture although it is still alive.
    OrvOs::set_report_sink(OrvOs::ReportSink());
    OrvOs::report("d");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "d");
}

TEST(Report, LongFormattedTextIsCutNotOverrun) {
    OrvTestSupport::ReportCapture reports;
    const std::string long_text(10000, 'x');
    OrvOs::report_format("%s!", long_text.c_str());
    // The full text would be 10001 characters; 4095 are kept, so the closing "!" is lost with the
    // rest.
    EXPECT_EQ(reports.text(), std::string(4095, 'x'));
}

TEST(Report, ReportsFromManyThreadsAllArrive) {
    OrvTestSupport::ReportCapture reports;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            // All threads send the same letter, so the result doesn't depend on how they
            // interleave; a lost report shows as fewer than 4 x 100 letters.
            for (int i = 0; i < 100; ++i)
                OrvOs::report("z");
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(reports.text(), std::string(400, 'z'));
}

TEST(Io, WholeTransfersThroughAPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string text = "0123456789abcdef";
    // Sixteen bytes fit in the pipe, so the write returns although nobody is reading yet.
    ASSERT_TRUE(OrvOs::write_fully(fds[1], text.data(), text.size()));
    ::close(fds[1]);
    char buffer[64] = {};
    // More asked than there is: the bytes up to the end of the file.
    EXPECT_EQ(OrvOs::read_fully(fds[0], buffer, sizeof(buffer)), text.size());
    EXPECT_EQ(std::string(buffer, text.size()), text);
    EXPECT_EQ(OrvOs::read_fully(fds[0], buffer, sizeof(buffer)), 0u);
    ::close(fds[0]);
    EXPECT_FALSE(OrvOs::write_fully(-1, "x", 1));
    // A bad descriptor gives 0, the same as the end of the file, so the count alone doesn't tell
    // the two apart.
    EXPECT_EQ(OrvOs::read_fully(-1, buffer, 1), 0u);
}

// A megabyte through a pipe (which holds 64 KiB) comes in many short reads,
// and a writer signalled without SA_RESTART is cut short or interrupted: the
// loops carry on after both and the bytes arrive whole and in order.
TEST(Io, ShortAndInterruptedTransfersCarryOn) {
    struct sigaction quiet {
    }, previous{};
    // The handler does nothing but has to be there, since SIGUSR1 by default ends the process. The
    // flags stay zero, which leaves SA_RESTART off.
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &previous), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string sent(1 << 20, '\0');
    // i * 7 alone repeats every 256 bytes; the i / 251 part shifts the pattern, so byte 0 is 0 but
    // byte 256 is 1, and a lost or doubled block shows.
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 7 + i / 251);
    std::atomic<bool> written{false}, wrote_all{false};
    std::thread writer([&] {
        wrote_all = OrvOs::write_fully(fds[1], sent.data(), sent.size());
        // Stops the interrupter; it is set after a failed write too, so the signals end either
        // way.
        written = true;
        ::close(fds[1]);  // a writer that gave up ends the reads too
    });
    std::thread interrupter([&, target = writer.native_handle()] {
        while (!written) {
            ::pthread_kill(target, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::string received(sent.size(), '\0');
    std::size_t got = 0;
    // Small reads while the writer is still at it, so it blocks and is hit.
    for (int i = 0; i < 64; ++i) {
        // Up to 64 KiB in 64 slow rounds, each continuing where the last one ended.
        got += OrvOs::read_fully(fds[0], received.data() + got, 1024);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    got += OrvOs::read_fully(fds[0], received.data() + got, received.size() - got);
    // Joined before the writer, because the thread handle it signals is valid only until the
    // writer is joined.
    interrupter.join();
    writer.join();
    ::close(fds[0]);
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(wrote_all);
    EXPECT_EQ(got, sent.size());
    // Compared as a bool so that a failure doesn't print two strings of a megabyte.
    EXPECT_TRUE(received == sent);
}

TEST(Io, ReadAtAnOffsetLeavesThePositionAlone) {
    // An array rather than a pointer to the literal, since mkstemp writes the chosen name over the
    // X's.
    char path[] = "/tmp/orv_io_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(OrvOs::write_fully(fd, "hello world", 11));
    // Writing left the position at 11; it goes back to 0 so that the last read can tell whether
    // the offset reads moved it.
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    char buffer[8] = {};
    EXPECT_EQ(OrvOs::read_fully(fd, buffer, 5, 6), 5u);
    EXPECT_EQ(std::string(buffer, 5), "world");
    // The file has 11 bytes, so from offset 8 only 3 of the 8 asked for remain.
    EXPECT_EQ(OrvOs::read_fully(fd, buffer, 8, 8), 3u);  // cut at the end
    // This read takes no offset and still finds "hello" at the start.
    EXPECT_EQ(OrvOs::read_fully(fd, buffer, 5), 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    ::close(fd);
    ::unlink(path);
}

}  // namespace
