// Packages that try to take more than a package may: entries that would
// shadow the user's own folders, and entries that inflate far beyond their
// stored bytes.
#include "FsTestUtil.h"

namespace {

using namespace fstest;

// An entry under "~" or "$local" would answer every later read of the
// user's saved table or setting; it is left out with a line naming the
// package and the entry, so what the user saves is what loads.
TEST_F(FsTest, EntriesUnderTheUsersFoldersAreLeftOut) {
    ASSERT_TRUE(fs->mount("$APPDATA", "~", false));
    const std::string package = root + "/planted.orvum.package";
    write_file(package, make_package({{"~/slot.lua", "return {planted = true}"},
                                      {"$local/config.lua", "planted = true"},
                                      {"$LOCAL/config.lua", "planted = true"},
                                      {"~\\other.lua", "return {planted = true}"},
                                      {"scripts/fine.lua", "fine = true"}}));
    const std::string out = reports_of([&] { ASSERT_TRUE(fs->mount(package.c_str(), "", false)); });
    for (const char* entry : {"~/slot.lua", "$local/config.lua", "$LOCAL/config.lua", "~\\other.lua"}) {
        SCOPED_TRACE(entry);
        EXPECT_NE(out.find("package entry left out of " + package + ": " + entry), std::string::npos) << out;
        EXPECT_FALSE(fs->exists(entry));
    }
    EXPECT_EQ(contents("scripts/fine.lua"), "fine = true");

    // Saving the table writes the real file and registers it (as the save
    // function does); loading it reads that file back, not a planted one.
    write_file(roaming() + "/slot.lua", "return {saved = true}");
    if (!fs->exists("~/slot.lua")) {
        ASSERT_TRUE(fs->add_file((roaming() + "/slot.lua").c_str(), "~"));
    }
    EXPECT_EQ(contents("~/slot.lua"), "return {saved = true}");
}

// A package's configuration defaults ("config/..." in the package, or
// entries of a package mounted at "config"): each answers where the user has
// no file of that name, the user's own file stays what loads, and a save
// takes an entry's place (in the listing too). A package received from
// elsewhere ships no configuration: its entries there are left out.
TEST_F(FsTest, ConfigurationDefaultsGiveWayToTheUsersOwnFiles) {
    const std::string user = root + "/user_config";
    write_file(user + "/keys.config.lua", "user keys");
    ASSERT_TRUE(fs->mount(user.c_str(), "config", false));
    const std::string game = root + "/game.orvum.package";
    write_file(
        game, make_package({{"config/keys.config.lua", "shipped keys"}, {"config/video.config.lua", "shipped video"}}));
    const std::string settings = root + "/settings.orvum.package";
    write_file(settings, make_package({{"keys.config.lua", "settings keys"}, {"audio.config.lua", "settings audio"}}));
    std::string out = reports_of([&] {
        ASSERT_TRUE(fs->mount(game.c_str(), "", false));
        ASSERT_TRUE(fs->mount(settings.c_str(), "config", false));
    });
    EXPECT_EQ(out, "") << "the user's files win quietly";
    EXPECT_EQ(contents("config/keys.config.lua"), "user keys");
    EXPECT_EQ(contents("config/video.config.lua"), "shipped video");
    EXPECT_EQ(contents("config/audio.config.lua"), "settings audio");

    ASSERT_TRUE(fs->save_file("config", "video.config.lua", "saved video", 11));
    EXPECT_EQ(contents("config/video.config.lua"), "saved video");
    EXPECT_EQ(read_file(user + "/video.config.lua"), "saved video");
    const std::vector<std::string> listed = list("lua");
    for (const char* path : {"config/keys.config.lua", "config/video.config.lua"})
        EXPECT_EQ(std::count(listed.begin(), listed.end(), path), 1) << path;

    const std::string bytes = read_file(game);
    out = reports_of([&] {
        ASSERT_TRUE(fs->mount_package_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "sent", ""));
    });
    for (const char* entry : {"config/keys.config.lua", "config/video.config.lua"})
        EXPECT_NE(out.find("package entry left out of sent: " + std::string(entry)), std::string::npos) << out;
    EXPECT_EQ(contents("config/keys.config.lua"), "user keys");
    EXPECT_EQ(contents("config/video.config.lua"), "saved video");
}

// A package mounted with the target "config" (the configuration package) is
// the configuration: its own entries stay.
TEST_F(FsTest, TheConfigurationPackageKeepsItsEntries) {
    const std::string package = root + "/settings.orvum.package";
    write_file(package, make_package({{"video.config.lua", "return {}"}}));
    ASSERT_TRUE(fs->mount(package.c_str(), "config", false));
    EXPECT_TRUE(fs->exists("config/video.config.lua"));
}

// Entries that inflate beyond the limit are left out with one line: a small
// limit for packages received as text, a larger one for packages on disk.
TEST_F(FsTest, EntriesInflatingBeyondTheLimitAreLeftOut) {
    fs->set_entry_limits(1u << 20, 64u << 10);
    const std::string big(2u << 20, 'x');
    const std::string medium(200u << 10, 'y');
    const std::string small(1000, 'z');
    const std::string package = root + "/bomb.orvum.package";
    write_file(package, make_package({{"big.lua", big}, {"medium.lua", medium}, {"small.lua", small}}));
    ASSERT_LT(stdfs::file_size(package), 20000u) << "the test needs a package far smaller than what it inflates to";

    const std::string on_disk = reports_of([&] { ASSERT_TRUE(fs->mount(package.c_str(), "disk", false)); });
    EXPECT_NE(on_disk.find("package entry left out of " + package +
                           ": big.lua inflates to 2097152 bytes, more than "
                           "1048576"),
              std::string::npos)
        << on_disk;
    EXPECT_FALSE(fs->exists("disk/big.lua"));
    EXPECT_TRUE(contents("disk/medium.lua") == medium);

    const std::string bytes = read_file(package);
    const std::string received = reports_of([&] {
        ASSERT_TRUE(
            fs->mount_package_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "sent", "sent"));
    });
    EXPECT_NE(received.find("medium.lua inflates to 204800 bytes, more than 65536"), std::string::npos) << received;
    EXPECT_FALSE(fs->exists("sent/big.lua"));
    EXPECT_FALSE(fs->exists("sent/medium.lua"));
    EXPECT_EQ(contents("sent/small.lua"), small);

    // 0 restores the defaults, which take all of these (a package mounted
    // anew: a mounted one keeps its directory).
    fs->set_entry_limits(0, 0);
    const std::string copy = root + "/again.orvum.package";
    write_file(copy, bytes);
    ASSERT_TRUE(fs->mount(copy.c_str(), "again", false));
    EXPECT_TRUE(contents("again/big.lua") == big);
}

}  // namespace
