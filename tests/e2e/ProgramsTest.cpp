// Client and Server as a user starts them: from the build's Production/
// folder with the bundled packages, each with a temporary HOME and data
// folder, the client on SDL's offscreen video driver.
#include "ChildProcess.h"
#include "ProgramFolders.h"

#include <gmock/gmock.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kProduction = ORV_PRODUCTION_DIR;

class Programs : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(root.empty()); }
    std::vector<std::string> environment() const { return folders.environment(); }
    // Steps per second of wall time between two of the demo's step reports.
    static double step_rate(const E2e::ChildProcess& child, int from, int to) {
        E2e::Clock::time_point first{};
        E2e::Clock::time_point last{};
        for (const auto& line : child.lines) {
            if (line.text == "demo: step " + std::to_string(from))
                first = line.when;
            if (line.text == "demo: step " + std::to_string(to))
                last = line.when;
        }
        const double seconds = std::chrono::duration<double>(last - first).count();
        return seconds > 0 ? (to - from) / seconds : 0.0;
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
    // The fixed step holds the loop back (a free loop would run thousands a
    // second); a busy machine may only make it slower, which is not checked.
    EXPECT_LT(step_rate(client, 30, 150), 120.0) << transcript;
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
    EXPECT_THAT(lines, Contains("demo: Welcome to Tasmorin"));
    EXPECT_LT(step_rate(server, 30, 120), 120.0) << transcript;
}

TEST_F(Programs, ServerStopsOnSigintToo) {
    E2e::ChildProcess server(kProduction + "/Server", {"-bind", "127.0.0.1", "-port", "0"}, environment(), kProduction);
    ASSERT_TRUE(server.wait_for("demo: step 30", E2e::kRunWait)) << server.transcript();
    server.signal(SIGINT);
    EXPECT_EQ(server.wait(E2e::kStopWait), 0) << server.transcript();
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
