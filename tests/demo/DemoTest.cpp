// The bundled demo as a user runs it: the real Client and Server from the
// build's Production/ folder, each with a temporary HOME and data folder, the
// client on SDL's offscreen video driver. The demo's checked events are
// compared with the expected transcripts beside this file; the reliability
// cases feed it errors, a broken package, a hostile save and a pool that
// runs out, and soak the server with 2,000 objects made and destroyed.
#include "DemoRun.h"
#include "ProgramFolders.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using DemoTest::DemoRun;
using DemoTest::is_final_line;
using DemoTest::resident_kib;
using ::testing::Contains;
using ::testing::HasSubstr;

using E2e::kProduction;
const std::string kSource = ORV_SOURCE_DIR;
const std::vector<std::string> kInput = {"-demo_input=start,pause,resume"};
// The client checks what it draws too; the server has nothing to draw.
const std::string kClientFinal = "47 passed, 0 failed";
const std::string kServerFinal = "41 passed, 0 failed";
const std::vector<std::string> kLoopback = {"-bind", "127.0.0.1", "-port", "0"};

// The demo's own lines: its checks and the final count, without the step
// reports (their place depends on timing) and the program path.
std::string demo_lines(const DemoRun& run) {
    std::string text;
    for (const std::string& line : run.lines()) {
        const bool demo = line.rfind("demo: ", 0) == 0 && line.rfind("demo: step ", 0) != 0 &&
                          line.rfind("demo: main received", 0) != 0;
        if (demo || is_final_line(line))
            text += line + "\n";
    }
    return text;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Demo : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(root.empty()); }
    std::vector<std::string> environment() const { return folders.environment(); }
    std::filesystem::path saved_table() const { return root / "xdg" / "Tasmorin" / "demo_save.lua"; }

    // The client runs the demo to its end and leaves by itself. Its window
    // is on no screen; the demo checks what its frames draw, so it asks for
    // them to be drawn.
    std::unique_ptr<DemoRun> client(std::vector<std::string> arguments, const std::string& folder = kProduction) {
        arguments.push_back("-draw_unseen");
        auto run = std::make_unique<DemoRun>(kProduction + "/Client", arguments, environment(), folder);
        EXPECT_TRUE(run->started());
        return run;
    }
    // The server runs on after the demo's final line; SIGTERM stops it. It
    // listens on the loopback at a port the kernel picks.
    std::unique_ptr<DemoRun> server(std::vector<std::string> arguments, int& code,
                                    const std::string& folder = kProduction) {
        arguments.insert(arguments.end(), kLoopback.begin(), kLoopback.end());
        auto run = std::make_unique<DemoRun>(kProduction + "/Server", arguments, environment(), folder);
        EXPECT_TRUE(run->started());
        EXPECT_TRUE(run->read_until(is_final_line, E2e::kRunWait)) << run->transcript();
        run->signal(SIGTERM);
        code = run->wait(E2e::kStopWait);
        return run;
    }

    E2e::ProgramFolders folders{"orv-demo"};
    const std::filesystem::path& root = folders.root;
};

// The bundled game is what a newcomer runs first: it makes none of the
// mistakes the engine names to an author.
void expect_no_author_warnings(const DemoRun& run) {
    for (const std::string& line : run.lines())
        EXPECT_FALSE(line.rfind("Cannot ", 0) == 0 || line.rfind("lua error", 0) == 0) << line;
}

TEST_F(Demo, ClientTranscriptMatches) {
    auto run = client(kInput);
    EXPECT_EQ(run->wait(E2e::kRunWait), 0) << run->transcript();
    EXPECT_EQ(demo_lines(*run), read_text(kSource + "/tests/demo/client.transcript")) << run->transcript();
    expect_no_author_warnings(*run);
}

TEST_F(Demo, ServerTranscriptMatchesAndSigtermStopsIt) {
    int code = -1;
    auto run = server(kInput, code);
    EXPECT_EQ(code, 0) << run->transcript();
    EXPECT_EQ(demo_lines(*run), read_text(kSource + "/tests/demo/server.transcript")) << run->transcript();
    expect_no_author_warnings(*run);
}

// The diagnostics of each changed terrain sample (the demo raises a hill)
// are debug lines: a run shows them only with -verbose, and the demo passes
// either way.
TEST_F(Demo, TheServerShowsItsDebugLinesOnlyWithVerbose) {
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "-verbose" : "without -verbose");
        std::vector<std::string> arguments = kInput;
        if (verbose)
            arguments.push_back("-verbose");
        int code = -1;
        auto run = server(arguments, code);
        EXPECT_EQ(code, 0) << run->transcript();
        static const std::regex surface("surface -?[0-9]+ -?[0-9]+");
        const std::vector<std::string> lines = run->lines();
        const auto shown = std::count_if(lines.begin(), lines.end(),
                                         [](const std::string& line) { return std::regex_match(line, surface); });
        if (verbose)
            EXPECT_GT(shown, 0) << run->transcript();
        else
            EXPECT_EQ(shown, 0) << run->transcript();
        EXPECT_THAT(run->lines(), Contains(kServerFinal)) << run->transcript();
    }
}

TEST_F(Demo, TheSavedTableIsLoadedOnTheNextStart) {
    auto first = client(kInput);
    ASSERT_EQ(first->wait(E2e::kRunWait), 0) << first->transcript();
    EXPECT_THAT(first->lines(), Contains("demo: ok first start: nothing saved"));
    ASSERT_TRUE(std::filesystem::exists(saved_table()));
    auto second = client(kInput);
    ASSERT_EQ(second->wait(E2e::kRunWait), 0) << second->transcript();
    EXPECT_THAT(second->lines(), Contains("demo: ok saved table loaded (start 2)")) << second->transcript();
    // The fog the first start cleared and saved with the table comes back.
    EXPECT_THAT(second->lines(), Contains("demo: ok fog restored from the saved table")) << second->transcript();
    EXPECT_THAT(second->lines(), Contains(kClientFinal));
}

// Each case its own run (and its own HOME), so ctest runs them side by side.
class HostileSave : public Demo, public ::testing::WithParamInterface<std::string> {};

TEST_P(HostileSave, IsRefusedAndTheGameGoesOn) {
    std::filesystem::create_directories(saved_table().parent_path());
    std::ofstream(saved_table(), std::ios::trunc | std::ios::binary) << GetParam();
    auto run = client(kInput);
    EXPECT_EQ(run->wait(E2e::kRunWait), 0) << run->transcript();
    EXPECT_THAT(run->lines(), Contains("demo: saved table refused")) << run->transcript();
    EXPECT_THAT(run->lines(), Contains(kClientFinal)) << run->transcript();
    // The refused table is replaced by a sound one.
    EXPECT_THAT(read_text(saved_table()), HasSubstr("starts"));
}

INSTANTIATE_TEST_SUITE_P(
    Demo, HostileSave,
    ::testing::Values("return {starts = 'one', player = 7}",                             // wrong types
                      "return {starts = 1, player = '" + std::string(4096, 'x') + "'}",  // too long
                      "return {starts = 1e300, player = 'p'}",                           // huge
                      "return {starts = 1, player = 'p', extra = {1, 2, 3}}",            // unknown key
                      "return {starts = os.exit(3), player = io.open('x')}",             // code
                      "return {starts = 1, player = string.rep('x', 1e9)}",              // code making a huge string
                      "\x1bLJ garbage",                                                  // not text
                      "return 42",
                      "while true do end return {starts = 1, player = 'p'}"),  // never ends
    [](const ::testing::TestParamInfo<std::string>& info) { return "case" + std::to_string(info.index); });

// Saved data is data: a saved table whose text prints is never run at start
// (not even by the start-up scripts' listing, which covers "~"), and loads
// back as the table it also is.
TEST_F(Demo, ASavedTableIsNeverRunAtStartInEitherProgram) {
    const std::string text = "print('demo: the saved table ran') return {starts = 4, player = 'p'}";
    for (const char* program : {"Client", "Server"}) {
        SCOPED_TRACE(program);
        std::filesystem::create_directories(saved_table().parent_path());
        std::ofstream(saved_table(), std::ios::trunc | std::ios::binary) << text;
        std::unique_ptr<DemoRun> run;
        int code = -1;
        if (std::string(program) == "Client") {
            run = client(kInput);
            code = run->wait(E2e::kRunWait);
        } else {
            run = server(kInput, code);
        }
        EXPECT_EQ(code, 0) << run->transcript();
        EXPECT_THAT(run->lines(), ::testing::Not(Contains("demo: the saved table ran"))) << run->transcript();
        // The text's print found no globals when it was loaded: refused.
        EXPECT_THAT(run->lines(), Contains("demo: saved table refused")) << run->transcript();
    }
}

TEST_F(Demo, LuaErrorsInEveryKindOfCallbackPrintTracebacksAndTheGameGoesOn) {
    std::vector<std::string> arguments = kInput;
    arguments.push_back("-demo_faults");
    auto run = client(arguments);
    EXPECT_EQ(run->wait(E2e::kRunWait), 0) << run->transcript();
    for (const char* where :
         {"a scene callback", "an instance callback", "a timer callback", "on_engine_step",
          "a draw component's render function", "a scene's on_render", "a particle curve function"}) {
        SCOPED_TRACE(where);
        int tracebacks = 0;
        for (const std::string& line : run->lines())
            if (line.rfind("lua error: ", 0) == 0 &&
                line.find(std::string("a deliberate error in ") + where) != std::string::npos &&
                line.find("stack traceback:") != std::string::npos)
                ++tracebacks;
        EXPECT_EQ(tracebacks, 1) << run->transcript();
        EXPECT_THAT(run->lines(), Contains(std::string("demo: ok an error in ") + where + " does not stop the game"));
    }
    EXPECT_THAT(run->lines(), Contains("54 passed, 0 failed")) << run->transcript();
}

// A package in the load order that is not a package: refused with a line
// naming it, and both programs start with the rest.
TEST_F(Demo, ACorruptedPackageInTheLoadOrderIsRefusedAndTheOthersStart) {
    const std::filesystem::path install = root / "install";
    std::filesystem::create_directories(install);
    for (const char* package : {"core", "tasmorin", "tasmorin_server", "tasmorin_assets"})
        std::filesystem::copy_file(kProduction + "/" + package + ".orvum.package",
                                   install / (std::string(package) + ".orvum.package"));
    std::string garbage(8192, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 131 + 7) & 0xff);
    std::ofstream(install / "broken.orvum.package", std::ios::binary) << "ORVPKG" << garbage;
    std::ofstream(install / "config.lua") << "data_directory = '" << install.string() << "'\n";
    std::ofstream(install / "package.lua") << "load_order = {'core.orvum.package', 'broken.orvum.package', "
                                              "'tasmorin.orvum.package', 'tasmorin_assets.orvum.package'}\n";
    std::ofstream(install / "package-server.lua")
        << "load_order = {'core', 'broken', 'tasmorin', 'tasmorin_server', 'tasmorin_assets'}\n";

    // The refusal says which check failed: the directory its header
    // promises (the count at byte 40) does not fit in the file.
    const std::string bytes = "ORVPKG" + garbage;
    std::uint64_t count = 0;
    for (int i = 3; i >= 0; --i)
        count = count * 256 + static_cast<unsigned char>(bytes[40 + i]);
    const std::string why = ": its directory of " + std::to_string(count) + " entries needs " +
                            std::to_string(44 + count * 140) + " bytes, the package has " +
                            std::to_string(bytes.size());

    auto run = client(kInput, install.string());
    EXPECT_EQ(run->wait(E2e::kRunWait), 0) << run->transcript();
    EXPECT_THAT(run->lines(), Contains(kClientFinal)) << run->transcript();
    EXPECT_THAT(run->lines(),
                Contains("package refused: \"" + (install / "broken.orvum.package").string() + "\"" + why))
        << run->transcript();

    // The Server's entry "broken" names no folder; the package it then
    // tries in its working folder is the one refused.
    int code = -1;
    auto served = server(kInput, code, install.string());
    EXPECT_EQ(code, 0) << served->transcript();
    EXPECT_THAT(served->lines(), Contains(kServerFinal)) << served->transcript();
    EXPECT_THAT(served->lines(), Contains("package refused: \"broken.orvum.package\"" + why)) << served->transcript();
}

TEST_F(Demo, ExhaustingAComponentPoolEndsTheProgramWithTheMessageAndCodeOne) {
    std::vector<std::string> arguments = kInput;
    arguments.push_back("-demo_exhaust");
    auto run = client(arguments);
    EXPECT_EQ(run->wait(E2e::kRunWait), 1) << run->transcript();
    EXPECT_THAT(run->lines(), Contains("subsystem pool ran out of memory OrvEngine::ScriptObjectComponent (48)"))
        << run->transcript();
    EXPECT_THAT(run->lines(), ::testing::Not(Contains("demo: the pool did not run out")));
}

// Bounded in steps: 2,000 live objects, 50 replaced every step. The server's
// resident memory is read at each quarter and must not keep growing.
TEST_F(Demo, TheServerSoaksTwoThousandObjectsWithoutGrowing) {
    constexpr int kSteps = 240;
    // Under AddressSanitizer freed blocks wait in a quarantine, which would
    // read as growth; the soak runs without one.
    std::vector<std::string> env = environment();
    for (std::string& entry : env)
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0)
            entry += ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    auto run =
        std::make_unique<DemoRun>(kProduction + "/Server",
                                  std::vector<std::string>{kInput[0], "-demo_soak=" + std::to_string(kSteps),
                                                           kLoopback[0], kLoopback[1], kLoopback[2], kLoopback[3]},
                                  env, kProduction);
    ASSERT_TRUE(run->started());
    std::vector<long> resident;
    ASSERT_TRUE(run->read_until(
        [&](const std::string& line) {
            if (line.rfind("demo: soak step ", 0) == 0)
                resident.push_back(resident_kib(run->pid()));
            return is_final_line(line);
        },
        E2e::kRunWait))
        << run->transcript();
    run->signal(SIGTERM);
    EXPECT_EQ(run->wait(E2e::kStopWait), 0) << run->transcript();
    ASSERT_EQ(resident.size(), 4u) << run->transcript();
    std::string measured;
    for (long kib : resident)
        measured += std::to_string(kib) + " KiB ";
    std::printf("server resident memory at each quarter of %d steps: %s\n", kSteps, measured.c_str());
    EXPECT_THAT(run->lines(), Contains("demo: ok soak keeps 2000 objects")) << run->transcript();
    EXPECT_THAT(run->lines(), Contains("demo: ok soak lua memory bounded")) << run->transcript();
    // After the first quarter every pool and table has its size; later
    // quarters may not add more than page noise.
    EXPECT_LE(resident.back(), resident[1] + 1024) << measured;
}

}  // namespace

// The runs above end within one wait: what a run prints is all in its lines
// however it ends, and one still running when the wait is over is told as
// slow (a shell stands in for the programs).
TEST(DemoRunWait, EveryLineIsKeptAndARunLongerThanTheWaitIsToldAsSlow) {
    const struct {
        const char* script;
        std::chrono::milliseconds wait;
        int code;
        std::vector<std::string> lines;
    } cases[] = {
        {"echo first; echo last", E2e::kRunWait, 0, {"first", "last"}},
        {"exec sleep 600", std::chrono::milliseconds(1500), -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        DemoRun run("/bin/sh", {"-c", c.script}, {}, "/");
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.wait(c.wait), c.code) << run.transcript();
        EXPECT_EQ(run.lines(), c.lines) << run.transcript();
        const bool told_slow = run.transcript().find("it was still running: slow") != std::string::npos;
        EXPECT_EQ(told_slow, c.code != 0) << run.transcript();
    }
}
