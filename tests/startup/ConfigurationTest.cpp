// The configuration scripts and the mounts they lead to, client and server,
// over the real file system in a temporary working directory.
#include "StartupTestSupport.h"

#include "ReportCapture.h"
#include "core/Holders.h"
#include "engine/Configuration.h"

#include "OrvFS/FileSystemInterface.h"

#include <gmock/gmock.h>

namespace {

using StartupTest::probe;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// "source|target|force" of every mount, without the result.
std::vector<std::string> mount_calls() {
    // Every attempted mount is kept in call order, failed ones included. The text is cut at the
    // first '=', so "core||0=no" becomes "core||0"; a source containing '=' would be cut short.
    std::vector<std::string> result;
    for (const std::string& call : probe().mounts())
        result.push_back(call.substr(0, call.find('=')));
    return result;
}

// Needs a record equal to the whole call plus "=ok", so a mount that was tried and refused does
// not count. Tests pair it with mount_calls(), which shows order but hides the outcome.
bool mounted(const std::string& call) {
    for (const std::string& m : probe().mounts())
        if (m == call + "=ok")
            return true;
    return false;
}

// The order is part of the expectation, because the lists are compared as whole vectors. The first
// entry goes to the target "config", the rest have an empty target.
const std::vector<std::string> kClientDefaultMounts = {
    "tasmorin_config.orvum.package|config|0", "core.orvum.package||0",         "tasmorin.orvum.package||0",
    "tasmorin_assets.orvum.package||0",       "tasmorin_mod.orvum.package||0", "tasmorin_levels||0",
};

// Puts the two mounts that open a client load in front of the tail:
// with_client_head("tasmorin_config", {"game||0"}) gives "$APPDATA|~|1",
// "tasmorin_config|config|0", "game||0".
std::vector<std::string> with_client_head(const std::string& config_source, std::vector<std::string> tail) {
    std::vector<std::string> all = {"$APPDATA|~|1", config_source + "|config|0"};
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

class ClientConfiguration : public ::testing::Test {
protected:
    OrvEngine::Configuration load() {
        OrvEngine::Configuration configuration = OrvEngine::load_client_configuration(fs, out);
        return configuration;
    }
    // Members are built in this order and destroyed in reverse, so the temporary world exists
    // before the file system and outlives it.
    StartupTest::World world;
    OrvFS::FileSystemInterface fs{StartupTest::recorded_file_system()};
    std::ostringstream out;
};

TEST_F(ClientConfiguration, WithoutScriptsMountsTheDefaultSet) {
    const OrvEngine::Configuration configuration = load();
    EXPECT_EQ(configuration.data_directory, "");
    EXPECT_FALSE(configuration.hot_reload);
    EXPECT_TRUE(configuration.default_packages);
    EXPECT_EQ(mount_calls(), with_client_head("tasmorin_config", kClientDefaultMounts));
    EXPECT_TRUE(mounted("$APPDATA|~|1"));
    EXPECT_EQ(out.str(), "Loading Configuration\n");
    // Initialization has to be the first recorded call, ahead of any mount.
    EXPECT_EQ(probe().fs_calls.front(), "initialize");
}

// The client runs its scripts before mounting the config folder, so a data_directory set in
// config.lua prefixes that mount as well as every load_order entry. The server behaves
// differently, see ServerConfiguration.
TEST_F(ClientConfiguration, LoadOrderOfAPackageAndADirectoryUnderTheDataDirectory) {
    const std::string data = (world.path / "data").string();
    world.write("config.lua", "data_directory = '" + data + "'\nrefresh_resources = true\n");
    world.write("package.lua", "load_order = {'P.orvum.package', 'Q'}\n");
    world.copy_package("core.orvum.package", "data/P.orvum.package");
    world.write("data/Q/q.lua", "Q_RAN = true\n");

    const OrvEngine::Configuration configuration = load();
    EXPECT_EQ(configuration.data_directory, data);
    EXPECT_EQ(configuration.package_directory, data);
    EXPECT_TRUE(configuration.hot_reload);
    EXPECT_FALSE(configuration.default_packages);
    EXPECT_EQ(mount_calls(),
              with_client_head(data + "/tasmorin_config", {data + "/P.orvum.package||0", data + "/Q||0"}));
    EXPECT_TRUE(mounted(data + "/P.orvum.package||0"));
    EXPECT_TRUE(mounted(data + "/Q||0"));
    EXPECT_EQ(out.str(), "Loading Configuration\nloading package \"" + data + "/P.orvum.package\"\nloading package \"" +
                             data + "/Q\"\n");
    // Both sources have an empty target, so q.lua appears at the root. The package brings its own
    // core/ folder, and renaming the file to P does not change the paths inside it.
    EXPECT_TRUE(fs.connector->exists("q.lua"));
    EXPECT_TRUE(fs.connector->exists("core/core.lua"));
}

TEST_F(ClientConfiguration, EmptyOrFailingLoadOrderFallsBackToTheDefaults) {
    struct Case {
        const char* script;
        // Mounts expected from the script itself, before the defaults. An empty table or a value
        // of the wrong type gives none, while names that cannot be found are still attempted.
        std::vector<std::string> tried;
    };
    const Case cases[] = {
        {"load_order = {}", {}},
        {"load_order = {'missing.orvum.package', 'nowhere'}", {"missing.orvum.package||0", "nowhere||0"}},
        {"load_order = 'not a table'", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // The probe is shared between passes; without the reset the mounts of earlier cases would
        // still be in the list.
        StartupTest::reset_probe();
        world.write("package.lua", c.script);
        OrvFS::FileSystemInterface local{StartupTest::recorded_file_system()};
        const OrvEngine::Configuration configuration = OrvEngine::load_client_configuration(local, out);
        EXPECT_TRUE(configuration.default_packages);
        // For the second case this gives two head mounts, two failed attempts and six defaults,
        // ten in order.
        std::vector<std::string> expected = c.tried;
        expected.insert(expected.end(), kClientDefaultMounts.begin(), kClientDefaultMounts.end());
        EXPECT_EQ(mount_calls(), with_client_head("tasmorin_config", expected));
    }
}

// 'missing' is attempted and fails, yet the one success of 'game' is enough to leave out the whole
// default list. The client tries each name once, without the package file retry that the server
// makes.
TEST_F(ClientConfiguration, OneGoodEntrySuppressesEveryDefault) {
    world.write("package.lua", "load_order = {'missing', 'game'}");
    world.write("game/g.lua", "");
    const OrvEngine::Configuration configuration = load();
    EXPECT_FALSE(configuration.default_packages);
    EXPECT_EQ(mount_calls(), with_client_head("tasmorin_config", {"missing||0", "game||0"}));
}

TEST_F(ClientConfiguration, PackageScriptOverridesTheLoadOrderOfConfig) {
    world.write("config.lua", "load_order = {'from_config'}");
    world.write("package.lua", "load_order = {'from_package'}");
    world.write("from_config/a.lua", "");
    world.write("from_package/b.lua", "");
    load();
    EXPECT_THAT(out.str(), HasSubstr("loading package \"from_package\""));
    // The later list replaces the earlier one rather than extending it, so from_config is not even
    // attempted.
    EXPECT_THAT(out.str(), Not(HasSubstr("from_config")));
    EXPECT_TRUE(fs.connector->exists("b.lua"));
    EXPECT_FALSE(fs.connector->exists("a.lua"));
}

TEST_F(ClientConfiguration, ConfigurationGlobalsStayInTheTemporaryState) {
    // This state is created over the same file system before the load, so a global leaking out of
    // config.lua would be visible here.
    OrvEngine::LuaState game(&fs);
    world.write("config.lua", "function config_helper() end\nCONFIG_VALUE = 7\n");
    load();
    EXPECT_FALSE(game.get_global("config_helper").is_function());
    EXPECT_TRUE(game.get_global("CONFIG_VALUE").is_nil());
}

TEST_F(ClientConfiguration, RefreshResourcesMustBeABoolean) {
    // 1 counts as true in a Lua condition, but here only a real boolean switches hot reload on.
    world.write("config.lua", "refresh_resources = 1");
    EXPECT_FALSE(load().hot_reload);
}

// With no data directory the sources are relative to the working directory;
// a leading "/" would point every mount at the filesystem root.
TEST_F(ClientConfiguration, EmptyDataDirectoryJoinsWithoutALeadingSlash) {
    world.write("package.lua", "load_order = {'game'}");
    world.write("game/g.lua", "");
    // The folder must exist for the "=ok" check on the config mount below to hold.
    world.write("tasmorin_config/settings.lua", "");
    load();
    EXPECT_EQ(mount_calls(), with_client_head("tasmorin_config", {"game||0"}));
    EXPECT_TRUE(mounted("game||0"));
    EXPECT_TRUE(mounted("tasmorin_config|config|0"));
    EXPECT_THAT(out.str(), HasSubstr("loading package \"game\"\n"));
}

// An entry that names nothing would mount the data directory itself (or the
// working directory); it is skipped with a line instead.
TEST_F(ClientConfiguration, EntriesThatAreNotPackageNamesAreSkippedWithALine) {
    world.write("package.lua", "load_order = {42, '', true, 'game'}");
    world.write("game/g.lua", "");
    // Has to be in place before load(), since the skip lines are read from the captured reports
    // and not from out.
    OrvTestSupport::ReportCapture reports;
    const OrvEngine::Configuration configuration = load();
    EXPECT_EQ(mount_calls(), with_client_head("tasmorin_config", {"game||0"}));
    EXPECT_FALSE(configuration.default_packages);
    const std::string text = reports.take();
    std::size_t skipped = 0;
    for (std::size_t at = text.find("skipped"); at != std::string::npos; at = text.find("skipped", at + 1))
        ++skipped;
    // One line each for 42, '' and true. The count is of the word "skipped", so each line must
    // contain it exactly once.
    EXPECT_EQ(skipped, 3u);
}

// Neither entry leads to a mount attempt, so the defaults follow the head directly, unlike names
// that are tried and fail.
TEST_F(ClientConfiguration, OnlyEntriesThatAreAllUnusableGiveTheDefaults) {
    world.write("package.lua", "load_order = {false, ''}");
    const OrvEngine::Configuration configuration = load();
    EXPECT_TRUE(configuration.default_packages);
    EXPECT_EQ(mount_calls(), with_client_head("tasmorin_config", kClientDefaultMounts));
}

class ServerConfiguration : public ClientConfiguration {
protected:
    // data_directory is the value held before any script runs; the empty default means the working
    // directory.
    OrvEngine::Configuration load_server(const std::string& data_directory = "") {
        return OrvEngine::load_server_configuration(fs, data_directory, out);
    }
};

const std::vector<std::string> kServerDefaultMounts = {
    "tasmorin_config.orvum.package|config|0", "core.orvum.package||0", "tasmorin.orvum.package||0",
    "tasmorin_server.orvum.package||0",       "tasmorin_levels||0",    "tasmorin_assets.orvum.package||0",
};

// The config folder is mounted before config.lua is added, so 'later' reaches the returned
// configuration but not that mount, which keeps its unprefixed source.
TEST_F(ServerConfiguration, MountsItsFoldersBeforeTheScriptsAndThenItsDefaultList) {
    world.write("config.lua", "data_directory = 'later'");
    const OrvEngine::Configuration configuration = load_server();
    EXPECT_EQ(configuration.data_directory, "later");
    EXPECT_TRUE(configuration.default_packages);
    // An assertion that stops the test, because begin() + 5 below would run past the end of a
    // shorter list.
    ASSERT_GE(probe().fs_calls.size(), 5u);
    EXPECT_THAT(std::vector<std::string>(probe().fs_calls.begin(), probe().fs_calls.begin() + 5),
                ElementsAre("initialize", "mount:$APPDATA|~|0=ok", "mount:tasmorin_config|config|0=no",
                            "add_file:package-server.lua|$local", "add_file:config.lua|$local"));
    std::vector<std::string> expected = {"$APPDATA|~|0", "tasmorin_config|config|0"};
    expected.insert(expected.end(), kServerDefaultMounts.begin(), kServerDefaultMounts.end());
    EXPECT_EQ(mount_calls(), expected);
}

TEST_F(ServerConfiguration, TheConfigFolderFollowsTheDataDirectoryHeldBeforehand) {
    load_server("held");
    // Index 1 is the config folder, mounted right after $APPDATA.
    EXPECT_EQ(mount_calls()[1], "held/tasmorin_config|config|0");
}

// 'core' is first tried as written, then once more with ".orvum.package" appended. Both attempts
// share a single "loading package" line, and success on the second still counts as a loaded entry.
TEST_F(ServerConfiguration, AFailedEntryIsRetriedAsAPackageFile) {
    world.write("package-server.lua", "load_order = {'core'}");
    world.copy_package("core.orvum.package", "core.orvum.package");
    const OrvEngine::Configuration configuration = load_server();
    EXPECT_FALSE(configuration.default_packages);
    EXPECT_EQ(out.str(), "loading package \"core\"\n");
    EXPECT_EQ(mount_calls(), (std::vector<std::string>{"$APPDATA|~|0", "tasmorin_config|config|0", "core||0",
                                                       "core.orvum.package||0"}));
    EXPECT_TRUE(mounted("core.orvum.package||0"));
    EXPECT_TRUE(fs.connector->exists("core/core.lua"));
}

TEST_F(ServerConfiguration, ReadsOnlyPackageServerLua) {
    world.write("package.lua", "load_order = {'client_only'}");
    world.write("package-server.lua", "load_order = {'server_only'}");
    world.write("server_only/s.lua", "");
    load_server();
    // Comparing the whole output also proves that client_only from package.lua was not tried.
    EXPECT_EQ(out.str(), "loading package \"server_only\"\n");
}

}  // namespace
