// Client and Server as a user starts them: from the build's Production/
// folder with the bundled packages, each with a temporary HOME and data
// folder, the client on SDL's offscreen video driver.
#include "ChildProcess.h"
#include "ProgramFolders.h"

#include <gmock/gmock.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

using E2e::kProduction;

class Programs : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(root.empty()); }
    std::vector<std::string> environment() const { return folders.environment(); }
    // The fixed step holds the loop back: each "demo: step N" report came no
    // sooner than N steps at 60 a second after the program was started (a
    // free loop would run thousands a second). A busy machine only makes the
    // reports later, so this holds on any machine. The reports it checked.
    static int expect_steps_held_back(const E2e::ChildProcess& child) {
        const std::regex report("demo: step ([0-9]+)");
        int checked = 0;
        for (const auto& line : child.lines) {
            std::smatch match;
            if (!std::regex_match(line.text, match, report))
                continue;
            const double seconds = std::chrono::duration<double>(line.when - child.started_at).count();
            EXPECT_LE(std::stoi(match[1].str()), 60 * seconds + 1) << line.text;
            ++checked;
        }
        return checked;
    }

    E2e::ProgramFolders folders{"orv-e2e"};
    const std::filesystem::path& root = folders.root;
};

TEST_F(Programs, ClientRunsTheDemoAndQuitsAfterTheGivenSteps) {
    // Started by a relative path; scripts still get the program's full path.
    E2e::ChildProcess client("./Client", {"-steps", "150"}, environment(), kProduction);
    ASSERT_TRUE(client.started());
    const int code = client.wait(E2e::kRunWait);
    const std::string transcript = client.transcript();
    EXPECT_EQ(code, 0) << transcript;
    const std::vector<std::string> lines = E2e::texts(client);
    EXPECT_THAT(lines, Contains(" * argument: '" + kProduction + "/Client'")) << transcript;
    EXPECT_THAT(lines, Contains("demo: main received 3 arguments: " + kProduction + "/Client -steps 150"));
    EXPECT_THAT(lines, Contains("demo: Welcome to Tasmorin"));
    EXPECT_THAT(lines, Contains("demo: engine 1.0.0 ''"));
    EXPECT_THAT(lines, Contains("demo: step 150"));
    EXPECT_THAT(lines, Contains("demo: leaving after 150 steps"));
    EXPECT_THAT(lines, Not(Contains("demo: step 180")));
    EXPECT_EQ(expect_steps_held_back(client), 5) << transcript;
    // The roaming folder was made under the temporary data folder.
    EXPECT_TRUE(std::filesystem::is_directory(root / "xdg" / "Tasmorin"));
}

TEST_F(Programs, ServerRunsTheDemoAndStopsCleanlyOnSigterm) {
    E2e::ChildProcess server(kProduction + "/Server", {"-map", "demo", "-bind", "127.0.0.1", "-port", "0"},
                             environment(), kProduction);
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.wait_for("demo: step 120", E2e::kRunWait)) << server.transcript();
    server.signal(SIGTERM);
    const int code = server.wait(E2e::kStopWait);
    const std::string transcript = server.transcript();
    EXPECT_EQ(code, 0) << transcript;
    const std::vector<std::string> lines = E2e::texts(server);
    EXPECT_THAT(lines, Contains("demo: main received 7 arguments: " + kProduction +
                                "/Server -map demo -bind 127.0.0.1 -port 0"));
    EXPECT_THAT(lines, Contains("demo: engine 0.5.0 'server'"));
    // A server plays nothing aloud.
    EXPECT_THAT(lines, Contains("OpenAL Soft loaded, playing on the silent device"));
    EXPECT_THAT(lines, Contains("demo: Welcome to Tasmorin"));
    EXPECT_GE(expect_steps_held_back(server), 4) << transcript;
    // It says why it stopped, and who sent the signal.
    EXPECT_THAT(lines, Contains("stopping: SIGTERM from process " + std::to_string(::getpid()))) << transcript;
}

// The Client as a user starts it, OpenAL Soft choosing the output: on a
// machine without a sound card (/dev/snd absent) it plays on the silent
// device and says so, and how to choose a device, in one line of its own.
// ALSA's and OpenAL Soft's own error lines never show.
TEST_F(Programs, AClientWithoutASoundCardSaysSoInOneLineOfItsOwn) {
    E2e::ChildProcess client(kProduction + "/Client", {"-steps", "5"}, environment(), kProduction);
    ASSERT_EQ(client.wait(E2e::kRunWait), 0) << client.transcript();
    std::vector<std::string> audio;
    for (const std::string& line : E2e::texts(client)) {
        EXPECT_NE(line.rfind("ALSA lib ", 0), 0u) << line;
        EXPECT_NE(line.rfind("AL lib: ", 0), 0u) << line;
        if (line.rfind("OpenAL Soft", 0) == 0)
            audio.push_back(line);
    }
    ASSERT_EQ(audio.size(), 1u) << client.transcript();
    if (!std::filesystem::exists("/dev/snd"))
        EXPECT_EQ(audio[0],
                  "OpenAL Soft loaded, playing on the silent device: no sound device opened (choose one with "
                  "ALSOFT_DRIVERS, e.g. ALSOFT_DRIVERS=pulse, or OpenAL Soft's alsoft.conf)");
    else
        EXPECT_EQ(audio[0].rfind("OpenAL Soft loaded, playing on ", 0), 0u) << audio[0];
}

// OpenAL Soft sets up every backend it has on its first call, and JACK's
// client library, loaded for it, sometimes faults as a program starts: no
// program loads it, whether it mixes silently or finds an output, unless the
// user chooses the backends (then the choice is the user's).
TEST_F(Programs, NoProgramLoadsJacksLibraryUnlessTheUserChoosesTheBackends) {
    const std::string conf = (root / "alsoft.conf").string();
    std::ofstream(conf) << "[general]\ndrivers = null\n";
    const std::string silent = "OpenAL Soft loaded, playing on the silent device";
    const std::string chosen = "OpenAL Soft loaded, playing on \"No Output\"";
    const struct {
        const char* name;
        const char* program;
        std::string variable;
        std::string audio;  // "" when it depends on the machine's sound card
    } cases[] = {
        {"the server", "Server", "", silent},
        {"a silent client", "Client", "ORVUM_AUDIO=silent", silent},
        {"a client finding its output", "Client", "", ""},
        {"a client given ALSOFT_DRIVERS", "Client", "ALSOFT_DRIVERS=null", chosen},
        {"a client given an alsoft.conf", "Client", "ALSOFT_CONF=" + conf, chosen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env = environment();
        if (!c.variable.empty())
            env.push_back(c.variable);
        const bool server = std::string(c.program) == "Server";
        const std::vector<std::string> arguments = server ? std::vector<std::string>{"-bind", "127.0.0.1", "-port", "0"}
                                                          : std::vector<std::string>{"-steps", "60"};
        E2e::ChildProcess child(kProduction + "/" + c.program, arguments, env, kProduction);
        ASSERT_TRUE(child.wait_for("demo: step 30", E2e::kRunWait)) << child.transcript();
        std::ifstream maps("/proc/" + std::to_string(child.process_id()) + "/maps");
        std::string map((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
        EXPECT_NE(map.find("libopenal"), std::string::npos);
        EXPECT_EQ(map.find("libjack"), std::string::npos);
        if (server)
            child.signal(SIGTERM);
        EXPECT_EQ(child.wait(E2e::kStopWait), 0) << child.transcript();
        if (!c.audio.empty()) {
            EXPECT_THAT(E2e::texts(child), Contains(c.audio)) << child.transcript();
        }
    }
}

// Each program stopped by a signal says so as it ends.
TEST_F(Programs, EachProgramStopsOnSigintTooAndSaysWhy) {
    const struct {
        const char* program;
        std::vector<std::string> arguments;
    } cases[] = {
        {"Server", {"-bind", "127.0.0.1", "-port", "0"}},
        {"Client", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        E2e::ChildProcess child(kProduction + "/" + c.program, c.arguments, environment(), kProduction);
        ASSERT_TRUE(child.wait_for("demo: step 30", E2e::kRunWait)) << child.transcript();
        child.signal(SIGINT);
        EXPECT_EQ(child.wait(E2e::kStopWait), 0) << child.transcript();
        EXPECT_THAT(E2e::texts(child), Contains("stopping: SIGINT from process " + std::to_string(::getpid())))
            << child.transcript();
    }
}

// Without a GL driver to be found the game cannot run: the Client says so
// and fails, instead of ending at once with success.
TEST_F(Programs, AClientWhoseRendererCannotStartSaysSoAndFails) {
    std::vector<std::string> env = environment();
    env.push_back("__EGL_VENDOR_LIBRARY_FILENAMES=" + (root / "no-such-vendor.json").string());
    E2e::ChildProcess client(kProduction + "/Client", {"-steps", "5"}, env, kProduction);
    EXPECT_EQ(client.wait(E2e::kRunWait), 1) << client.transcript();
    EXPECT_THAT(E2e::texts(client), Contains("stopping: the renderer could not open an OpenGL 4.5 device"))
        << client.transcript();
}

TEST_F(Programs, ClientStartsFromALoadOrderInAnotherFolder) {
    const std::filesystem::path install = root / "install";
    std::filesystem::create_directories(install);
    std::ofstream(install / "config.lua") << "data_directory = '" << kProduction << "'\n";
    std::ofstream(install / "package.lua") << "load_order = {'core.orvum.package', 'tasmorin.orvum.package'}\n";
    E2e::ChildProcess client(kProduction + "/Client", {"-steps", "5", "-prod"}, environment(), install.string());
    const int code = client.wait(E2e::kRunWait);
    const std::string transcript = client.transcript();
    EXPECT_EQ(code, 0) << transcript;
    const std::vector<std::string> lines = E2e::texts(client);
    EXPECT_THAT(lines, Contains("loading package \"" + kProduction + "/core.orvum.package\"")) << transcript;
    EXPECT_THAT(lines, Contains("loading package \"" + kProduction + "/tasmorin.orvum.package\""));
    EXPECT_THAT(lines, Contains("demo: leaving after 5 steps"));
}

}  // namespace
