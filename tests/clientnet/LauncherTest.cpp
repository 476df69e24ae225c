// The local server launcher with a fake `Server`: a shell script in a
// temporary program folder that writes its arguments, its owner key, its
// working folder and its pid to files, then sleeps or ends.
#include "FakeServer.h"
#include "LocalServerLauncher.h"
#include "Patience.h"
#include "ReportCapture.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Settings = LocalServerLauncher::Settings;

// Reads to end of file instead of trusting a size, which suits /proc files too. Binary mode leaves
// the NUL separators alone, and a file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits (bounded) for a file to appear.
bool wait_for_file(const fs::path& path, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + OrvTestSupport::patience(limit);
    while (std::chrono::steady_clock::now() < end) {
        // Existing is enough for the pid file because the fake renames it into place complete and
        // last. A file written in place could be seen here while still half written.
        if (fs::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A part is taken only when its closing NUL arrives, so empty arguments are kept and bytes after
// the last NUL are dropped: "a\0\0b" gives {"a", ""}.
std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == '\0') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    return parts;
}

// Each test gets its own tree: `bin` is the launcher's program folder, `work` the current folder
// and `out` the place where every fake server leaves its record, wherever its script lies.
class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        folder = OrvTestSupport::TempFolder("orv-launcher-");
        ASSERT_TRUE(folder.made());
        root = folder.path();
        fs::create_directories(root / "bin");
        fs::create_directories(root / "work");
        fs::create_directories(root / "out");
        // The current folder belongs to the whole process, so it is kept here for TearDown to put
        // back.
        previous = fs::current_path();
        fs::current_path(root / "work");
        launcher.program_folder = (root / "bin").string();
    }
    void TearDown() override {
        // The server is stopped and the current folder moved away before the tree is removed,
        // because both may still be using it.
        launcher.stop();
        fs::current_path(previous);
        folder.remove();
    }

    // A fake Server in folder (FakeServer.h).
    fs::path fake_server(const fs::path& folder, const std::string& tail = "sleep 30") {
        // All fakes share one `out`, so a later start overwrites the record of an earlier one.
        return ClientNetTest::write_fake_server(folder, root / "out", tail);
    }
    // The fake's record of its last start.
    bool started() { return wait_for_file(root / "out" / "pid"); }
    // Needed before waiting for another start in the same test: with the old pid file in place,
    // started() would return at once and the checks would read the previous server's record.
    void forget_record() {
        for (const char* name : {"pid", "args", "key", "cwd"})
            fs::remove(root / "out" / name);
    }
    std::vector<std::string> arguments() { return split_nul(read_file(root / "out" / "args")); }
    std::string key() { return read_file(root / "out" / "key"); }
    // stoi stops at the newline that echo adds, but throws on an empty text, so call this only
    // after started() has returned true.
    int recorded_pid() { return std::stoi(read_file(root / "out" / "pid")); }

    OrvTestSupport::TempFolder folder;
    fs::path root;
    fs::path previous;
    OrvTestSupport::ReportCapture report;
    LocalServerLauncher launcher;
};

TEST_F(Launcher, StartsTheProgramWithOneValuePerArgumentAndTheKeyInItsEnvironment) {
    const fs::path program = fake_server(root / "bin");
    ASSERT_TRUE(launcher.start(Settings{}, "Ada"));
    ASSERT_TRUE(started());
    EXPECT_EQ(report.text(), "local server: started\n");
    // The program and seven option-value pairs make 15 entries. "Ada local server" stays one entry
    // despite its spaces, which shows that no shell split it.
    EXPECT_EQ(arguments(), (std::vector<std::string>{program.string(), "-server_name", "Ada local server", "-map",
                                                     "sewer", "-rounds", "1", "-round_timer", "60", "-gamemode", "dm",
                                                     "-dedicated", "false", "-access", "friends"}));
    const std::string owner = key();
    EXPECT_TRUE(std::regex_match(owner, std::regex("[A-Y]{12}"))) << owner;
    EXPECT_EQ(launcher.live_owner_key(), owner);
    // The fake records its own `$$`, so equality means the launcher holds the pid of the server
    // itself and not of some process in between.
    EXPECT_EQ(recorded_pid(), launcher.pid);
    const std::string command_line = read_file("/proc/" + std::to_string(launcher.pid) + "/cmdline");
    // Shows that the command line was really read. An empty text would pass the next check, that
    // the key is not in it, without proving anything.
    EXPECT_NE(command_line.find("-server_name"), std::string::npos);
    EXPECT_EQ(command_line.find(owner), std::string::npos);
    // A program found beside the client runs in the client's current folder, not in its own.
    EXPECT_EQ(read_file(root / "out" / "cwd"), (root / "work").string() + "\n");
}

TEST_F(Launcher, SettingsRules) {
    struct Case {
        const char* what;
        std::function<void(Settings&)> set;
        std::size_t index;  // into the argument vector
        std::string expected;
    };
    const std::string seventy(70, 'n');
    // The value of the n-th option is at index 2n, so the name is at 2, the map at 4 and the
    // access at 14. Unusable values fall back to the default, while quotes are only removed and a
    // name of 70 letters is cut to 64.
    const std::vector<Case> cases = {
        {"short name", [](Settings& s) { s.server_name = "ab"; }, 2, "Ada local server"},
        {"long name", [&](Settings& s) { s.server_name = seventy; }, 2, std::string(64, 'n')},
        {"quotes", [](Settings& s) { s.server_name = "the \"best\" one"; }, 2, "the best one"},
        {"name with a newline", [](Settings& s) { s.server_name = "two\nlines"; }, 2, "Ada local server"},
        {"name as an option", [](Settings& s) { s.server_name = "-rhost KEY"; }, 2, "Ada local server"},
        {"map as an option", [](Settings& s) { s.map = "-rhost"; }, 4, "sewer"},
        {"map", [](Settings& s) { s.map = "docks"; }, 4, "docks"},
        {"negative rounds", [](Settings& s) { s.rounds = -3; }, 6, "1"},
        {"rounds", [](Settings& s) { s.rounds = 5; }, 6, "5"},
        {"round timer", [](Settings& s) { s.round_timer = 90; }, 8, "90"},
        {"game mode with a tab", [](Settings& s) { s.gamemode = "dm\t-x"; }, 10, "dm"},
        {"empty access", [](Settings& s) { s.access = ""; }, 14, "friends"},
        {"access", [](Settings& s) { s.access = "public"; }, 14, "public"},
    };
    for (const Case& c : cases) {
        Settings settings;
        c.set(settings);
        std::vector<std::string> a = LocalServerLauncher::build_arguments("/bin/Server", settings, "Ada");
        // Stops before an index could run past the end. The fixed size also shows that a refused
        // value is replaced, not left out, which would shift the pairs after it.
        ASSERT_EQ(a.size(), 15u) << c.what;
        EXPECT_EQ(a[c.index], c.expected) << c.what;
    }
    // A player name that would make an option gives a plain default.
    EXPECT_EQ(LocalServerLauncher::build_arguments("/bin/Server", {}, "-rhost\n")[2], "rhost local server");
}

TEST_F(Launcher, KeysAreTwelveLettersAndNewEveryTime) {
    std::string previous_key;
    for (int i = 0; i < 50; ++i) {
        std::string key = LocalServerLauncher::make_owner_key();
        EXPECT_TRUE(std::regex_match(key, std::regex("[A-Y]{12}"))) << key;
        // There are 25^12 keys of this form, about 6e16, so a repeat points to a generator that
        // does not move on, not to chance.
        EXPECT_NE(key, previous_key);
        previous_key = key;
    }
}

TEST_F(Launcher, ASecondStartStartsNothing) {
    fake_server(root / "bin");
    ASSERT_TRUE(launcher.start(Settings{}, "Ada"));
    ASSERT_TRUE(started());
    const int first = launcher.pid;
    const std::string first_key = key();
    // With the first record gone, a pid file found at the end could only come from a second
    // process.
    forget_record();
    report.take();
    EXPECT_FALSE(launcher.start(Settings{}, "Ada"));
    // The capture was emptied just before, so this line comes from the second call, which reports
    // a started server although it returns false.
    EXPECT_EQ(report.text(), "local server: started\n");
    EXPECT_EQ(launcher.pid, first);
    EXPECT_EQ(launcher.live_owner_key(), first_key);
    // Absence cannot be waited for, so a wrongly started process gets this long to write its pid
    // file.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(root / "out" / "pid"));
}

TEST_F(Launcher, StopEndsAndReapsTheChildAndAStartAfterItMakesANewKey) {
    fake_server(root / "bin");
    ASSERT_TRUE(launcher.start(Settings{}, "Ada"));
    ASSERT_TRUE(started());
    // Copied before stop(), because the checks need the number after the launcher has let go of
    // the process.
    const int pid = launcher.pid;
    const std::string first_key = key();
    launcher.stop();
    EXPECT_FALSE(launcher.has_server());
    EXPECT_EQ(launcher.live_owner_key(), "");
    // Reaped: no such process, not even a zombie, and no child left to wait for.
    EXPECT_EQ(::kill(pid, 0), -1);
    // waitpid would give 0 for a child still running and the pid for one not yet reaped; -1 means
    // there is no such child.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    forget_record();
    ASSERT_TRUE(launcher.start(Settings{}, "Ada"));
    ASSERT_TRUE(started());
    EXPECT_NE(key(), first_key);
    EXPECT_EQ(launcher.live_owner_key(), key());
}

TEST_F(Launcher, AServerThatEndedByItselfIsForgotten) {
    fake_server(root / "bin", "exit 0");
    ASSERT_TRUE(launcher.start(Settings{}, "Ada"));
    ASSERT_TRUE(started());
    const auto end = std::chrono::steady_clock::now() + OrvTestSupport::patience(std::chrono::seconds(60));
    // The pid file appears before the script reaches its `exit 0`, so the server may still be
    // alive here and has to be polled.
    while (launcher.has_server() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(launcher.has_server());
    EXPECT_EQ(launcher.live_owner_key(), "");
    forget_record();
    fake_server(root / "bin");
    EXPECT_TRUE(launcher.start(Settings{}, "Ada"));
    EXPECT_TRUE(started());
}

// Programs are added from the least preferred place to the most preferred, and the earlier ones
// stay, so each new one has to win over those already there.
TEST_F(Launcher, ProgramsAreLookedForBesideTheClientThenHereThenInProduction) {
    launcher.program_folder = (root / "nowhere").string();
    EXPECT_FALSE(launcher.start(Settings{}, "Ada"));
    EXPECT_EQ(report.take(), "local server: failed to start\n");
    EXPECT_FALSE(launcher.has_server());

    const fs::path production = fake_server(root / "Production");
    ASSERT_TRUE(launcher.start(Settings{}, "Ada"));
    ASSERT_TRUE(started());
    EXPECT_EQ(arguments().front(), production.string());
    // Only the program in Production is run in its own folder; the one found in `work` below runs
    // in the current folder.
    EXPECT_EQ(read_file(root / "out" / "cwd"), (root / "Production").string() + "\n");
    launcher.stop();

    forget_record();
    const fs::path here = fake_server(root / "work");
    ASSERT_TRUE(launcher.start(Settings{}, "Ada"));
    ASSERT_TRUE(started());
    EXPECT_EQ(arguments().front(), here.string());
    EXPECT_EQ(read_file(root / "out" / "cwd"), (root / "work").string() + "\n");
    launcher.stop();

    forget_record();
    const fs::path beside = fake_server(root / "bin");
    launcher.program_folder = (root / "bin").string();
    ASSERT_TRUE(launcher.start(Settings{}, "Ada"));
    ASSERT_TRUE(started());
    EXPECT_EQ(arguments().front(), beside.string());
}

TEST_F(Launcher, TheServerDiesWithItsClient) {
    // With `exec` the sleep takes over the shell's pid, so the recorded pid is the process that
    // has to die. Otherwise the shell could end and leave its sleep behind.
    fake_server(root / "bin", "exec sleep 3600");
    // Orphans come to this process, so it can see the fake server end.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const pid_t client = ::fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
        // The forked client never leaves this block, so it cannot run on into the rest of the
        // test. SIGKILL ends it without stop() or a destructor, so the server's end cannot depend
        // on the client cleaning up.
        LocalServerLauncher own;
        own.program_folder = (root / "bin").string();
        own.start(Settings{}, "Ada");
        for (;;)
            ::pause();
    }
    // The launcher that knows the pid lives in the other process, so the parent learns it from the
    // fake's record.
    ASSERT_TRUE(started());
    const pid_t server = recorded_pid();
    ::kill(client, SIGKILL);
    ::waitpid(client, nullptr, 0);
    bool ended = false;
    const auto end = std::chrono::steady_clock::now() + OrvTestSupport::patience(std::chrono::seconds(60));
    while (!ended && std::chrono::steady_clock::now() < end) {
        // Once the client is dead the server is this process's child: waitpid gives 0 while it
        // runs and its pid once it has ended, which also reaps it.
        ended = ::waitpid(server, nullptr, WNOHANG) == server;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    // EXPECT, not ASSERT, so that a server that survived is still killed below and does not sleep
    // on for an hour.
    EXPECT_TRUE(ended) << "the fake server outlived its client";
    if (!ended)
        ::kill(server, SIGKILL);
}

}  // namespace
