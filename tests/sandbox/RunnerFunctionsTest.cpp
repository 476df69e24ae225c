// The runner's script functions through Lua: campaigns from a directory and
// from a package, packages as base64 text, run_file, the language, the
// window and steam tables, hostile names.
#include "ReportCapture.h"
#include "SandboxHarness.h"

#include "core/Base64.h"
#include "core/DataPath.h"
#include "lua/RunnerFunctions.h"
#include "resource/ResourceLoader.h"

#include "OrvWindow/WindowInterface.h"
#include "ReportCapture.h"

#include <algorithm>
#include <sstream>

namespace SandboxTest {
namespace {

// A "dds" loader that counts what it loads.
class CountingLoader : public ResourceLoader {
public:
    // Reads nothing from the file and always succeeds, so the count shows exactly how often the
    // factory turned to this loader.
    std::shared_ptr<Resource> load(OrvFS::File&, const ResourceOptions&) override {
        ++loads;
        return std::make_shared<Resource>();
    }
    std::shared_ptr<Resource> load_by_name(const ResourceOptions&) override { return {}; }
    int loads = 0;
};

class RunnerFunctionsTest : public ::testing::Test {
protected:
    // The systems are raw pointers into the harness, and the two callbacks write into this
    // fixture, so the runner may not be used after either is gone.
    void SetUp() override {
        EngineSystems systems;
        systems.lua = h.lua.get();
        systems.file_system = h.file_system.get();
        systems.resource_factory = h.resources.get();
        systems.scene_factory = h.scene_factory.get();
        systems.object_factory = h.object_factory.get();
        systems.set_font_language = [this](const std::string& language) { font_language = language; };
        // Id 0 is answered with false, which lets a test see the callback's answer come back
        // through Lua.
        systems.send_connect_request = [this](std::uint64_t id) {
            connect_requests.push_back(id);
            return id != 0;
        };
        RunnerFolders folders;
        folders.data_directory = h.root + "/campaigns";
        runner = std::make_unique<RunnerContext>(systems, std::move(folders));
        Script::register_client_functions(*runner);
        loader = std::make_shared<CountingLoader>();
        h.resources->add_loader("dds", false, loader);
    }

    bool exists(const std::string& path) { return h.file_system->connector->exists(path.c_str()); }

    // A package of the source folder's files with the extension, as bytes.
    std::string package_of(const std::string& source, const char* extension) {
        // Packs only files with the given extension, named relative to the source folder:
        // src/lib/one.lua becomes lib/one.lua. The result is binary and may contain zero bytes, so
        // tests encode it as base64 before handing it to Lua as a C string.
        std::ostringstream out;
        h.file_system->connector->get_package_bytes(out, "", (h.root + "/" + source).c_str(), extension);
        return out.str();
    }

    // Declared first and so destroyed last, after the runner that points into it.
    Harness h;
    std::unique_ptr<RunnerContext> runner;
    std::shared_ptr<CountingLoader> loader;
    std::string font_language;
    std::vector<std::uint64_t> connect_requests;
};

TEST_F(RunnerFunctionsTest, CampaignDirectoryRunsScriptsAndUnregistersOtherExtensionsOfItsTextures) {
    h.write("game/textures/rock.tga", "old tga");
    h.write("game/textures/rockface.tga", "a different texture that starts like rock");
    h.write("game/textures/pebble.tga", "untouched");
    // Mounted at the empty path, so game/textures/rock.tga answers to textures/rock.tga, the same
    // folder the campaign's textures use.
    h.file_system->connector->mount((h.root + "/game").c_str(), "", true);
    h.write("campaigns/alpha/textures/rock.dds", "new dds");
    // Counts its runs, so a script run twice would give 2 and fail the check below.
    h.write("campaigns/alpha/scripts/init.lua", "campaign_loaded = (campaign_loaded or 0) + 1");
    EXPECT_TRUE(h.eval("load_campaign_data('alpha')").to_bool());
    EXPECT_EQ(h.eval("campaign_loaded").to_int(), 1);
    EXPECT_TRUE(exists("textures/rock.dds"));
    EXPECT_FALSE(exists("textures/rock.tga"));
    EXPECT_TRUE(exists("textures/rockface.tga"));
    EXPECT_TRUE(exists("textures/pebble.tga"));
    // Mounting the campaign and unregistering the old file must not load the new texture.
    EXPECT_EQ(loader->loads, 0);
}

// Unregistering goes by substring in the file system: a file whose removal
// would take an unrelated path with it stays registered.
TEST_F(RunnerFunctionsTest, CampaignTextureKeepsAFileWhoseRemovalWouldTakeAnother) {
    h.write("game/textures/rock.tga", "old tga");
    // This path contains the whole of textures/rock.tga, so removing that substring would remove
    // both files.
    h.write("game/textures/rock.tga.notes", "unrelated");
    h.file_system->connector->mount((h.root + "/game").c_str(), "", true);
    h.write("campaigns/alpha/textures/rock.dds", "new dds");
    EXPECT_TRUE(h.eval("load_campaign_data('alpha')").to_bool());
    EXPECT_TRUE(exists("textures/rock.tga.notes"));
    EXPECT_TRUE(exists("textures/rock.tga"));
}

TEST_F(RunnerFunctionsTest, DirectoryWinsOverAPackageOfTheSameName) {
    // Both scripts set the same global, so its value names the one that ran last.
    h.write("campaigns/both/main.lua", "which = 'directory'");
    h.write("src/main.lua", "which = 'package'");
    h.write("both.orvum.package", package_of("src", "lua"));
    EXPECT_TRUE(h.eval("load_campaign_data('both')").to_bool());
    EXPECT_EQ(h.eval("which").to_string(), "directory");
}

TEST_F(RunnerFunctionsTest, CampaignPackageRunsScriptsAndFreesOnlyLoadedTextures) {
    h.write("src/scripts/go.lua", "package_ran = true");
    h.write("beta.orvum.package", package_of("src", "lua"));
    EXPECT_TRUE(h.eval("load_campaign_data('beta')").to_bool());
    EXPECT_TRUE(h.eval("package_ran").to_bool());

    h.write("tex/art/a.dds", "aaaa");
    h.write("tex/art/b.dds", "bbbb");
    h.write("gamma.orvum.package", package_of("tex", "dds"));
    h.write("game/art/a.dds", "loaded before");
    h.file_system->connector->mount((h.root + "/game").c_str(), "", true);
    // Only a.dds is loaded before the campaign; b.dds never is. That covers both cases: a texture
    // to free and one to leave alone.
    Resource* a = h.resources->get_resource("art/a.dds");
    ASSERT_TRUE(a);
    // The id is copied now because the campaign frees the resource, after which the pointer must
    // not be followed.
    const std::uint32_t id = a->id;
    ASSERT_EQ(loader->loads, 1);
    EXPECT_TRUE(h.eval("load_campaign_data('gamma')").to_bool());
    EXPECT_EQ(loader->loads, 1);  // nothing loaded just to be freed
    EXPECT_EQ(h.resources->find_resource_by_id(id), nullptr);
}

TEST_F(RunnerFunctionsTest, CampaignThatIsNeitherFails) {
    // The fallback is true, the opposite of what is expected, so an answer that is no boolean
    // cannot pass for false.
    EXPECT_FALSE(h.eval("load_campaign_data('missing')").to_bool(true));
    EXPECT_FALSE(h.eval("load_campaign_data()").to_bool(true));
}

TEST_F(RunnerFunctionsTest, HostileNamesAreRefused) {
    h.write("campaigns/ok/x.lua", "hostile_ran = true");
    h.write("outside/x.lua", "hostile_ran = true");
    h.write("src/x.lua", "hostile_ran = true");
    h.write("pkg.orvum.package", package_of("src", "lua"));
    const std::string text = base64_encode(package_of("src", "lua"));
    // A valid package, so when it does not run under a hostile name, the name is the reason.
    h.lua->get_globals().set("good_text", text.c_str());
    // The first two names lead from the campaigns folder to outside/, which exists and holds a
    // script. A refusal there comes from the name and not from an empty target.
    for (const char* name : {"../outside", "ok/../../outside", "/etc", "~/ok", "..", ".", "a\\b", "C:evil", ""}) {
        SCOPED_TRACE(name);
        h.lua->get_globals().set("hostile", name);
        EXPECT_FALSE(h.eval("load_campaign_data(hostile)").to_bool(true));
        EXPECT_EQ(h.eval("get_package_as_base64(hostile)").to_string("?"), "");
        h.run("load_package_from_base64(hostile, good_text)");
        EXPECT_TRUE(h.eval("hostile_ran == nil").to_bool());
    }
    // The counter-check: a plain name does run its script and set the flag, so the nil checks
    // above were able to fail.
    EXPECT_TRUE(h.eval("load_campaign_data('ok')").to_bool());
    EXPECT_TRUE(h.eval("hostile_ran").to_bool());
}

// A campaign or package name joins the data folder as start-up joins it:
// without a data folder the name is relative to the working folder, never a
// top-level folder of the machine.
TEST_F(RunnerFunctionsTest, CampaignsAndPackagesStayInsideTheDataFolderSetOrNot) {
    h.write("campaigns/inside/x.lua", "campaign = 'set'");
    h.write("inside/x.lua", "campaign = 'working'");
    h.write("here.orvum.package", package_of("inside", "lua"));
    struct Case {
        const char* data_directory;
        const char* name;
        bool mounts;
        const char* campaign;  // what the campaign's script set, or null
    };
    const std::string set = h.root + "/campaigns";
    // With no data folder "inside" stays relative and finds the script that sets 'working'; with
    // one it becomes campaigns/inside and finds 'set'. The names etc and usr exist at the top of a
    // Unix machine, so a join that put a slash before them would find a real folder.
    const Case cases[] = {
        {"", "etc", false, nullptr},          {"", "usr", false, nullptr},          {"", "inside", true, "working"},
        {set.c_str(), "etc", false, nullptr}, {set.c_str(), "inside", true, "set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.data_directory) + " + " + c.name);
        // Cleared for each case, or the value left by the previous one could satisfy the check.
        h.run("campaign = nil");
        EngineSystems systems;
        systems.lua = h.lua.get();
        systems.file_system = h.file_system.get();
        systems.resource_factory = h.resources.get();
        RunnerFolders folders;
        folders.data_directory = c.data_directory;
        folders.package_directory = c.data_directory;
        RunnerContext other(systems, std::move(folders));
        // Replaces the Lua functions registered by the fixture with ones bound to this case's
        // runner, which is destroyed at the end of the loop body.
        Script::register_client_functions(other);
        h.lua->get_globals().set("name", c.name);
        EXPECT_EQ(h.eval("load_campaign_data(name)").to_bool(!c.mounts), c.mounts);
        // If /etc had been mounted, its passwd file would answer to this bare name.
        EXPECT_TRUE(h.eval("load_string_from_file('passwd') == nil").to_bool());
        if (c.campaign) {
            EXPECT_EQ(h.eval("campaign").to_string(), c.campaign);
        }
        EXPECT_EQ(h.eval("get_package_as_base64('etc')").to_string("?"), "");
    }
    // An empty result is how the join refuses a name. With an empty base, a harmless relative name
    // comes back unchanged, while an absolute or climbing one is refused.
    EXPECT_EQ(OrvEngine::join_inside_data_path("", "etc"), "etc");
    EXPECT_EQ(OrvEngine::join_inside_data_path("/srv/game", "etc"), "/srv/game/etc");
    EXPECT_EQ(OrvEngine::join_inside_data_path("", "/etc"), "");
    EXPECT_EQ(OrvEngine::join_inside_data_path("", "../etc"), "");
    for (const char* name : {"", ".", "..", "../etc", "a/../../b"})
        EXPECT_EQ(OrvEngine::join_inside_data_path("/srv/game", name), "") << name;
    // The runners made in the loop are gone, so the functions are bound to the fixture's living
    // runner again.
    Script::register_client_functions(*runner);
}

TEST_F(RunnerFunctionsTest, PackageRoundTripThroughBase64) {
    h.write("src/lib/one.lua", "one = 1");
    // Adds to its own earlier value: one run gives 2, a second would give 4.
    h.write("src/two.lua", "two = (two or 0) + 2");
    h.write("src/skip.txt", "not a script");
    h.write("delta.orvum.package", package_of("src", "lua"));
    // One buffer, overwritten by each call.
    h.run("first = get_package_as_base64('delta')");
    const std::string text = h.eval("first").to_string();
    ASSERT_FALSE(text.empty());
    // Compares with a freshly made package, which relies on packing the same files twice giving
    // the same bytes.
    EXPECT_EQ(base64_decode(text), package_of("src", "lua"));
    EXPECT_EQ(h.eval("get_package_as_base64('nothing')").to_string("?"), "");

    // The capture must exist before the call, since the lines looked for below are reported while
    // the package runs.
    OrvTestSupport::ReportCapture reports;
    h.run("load_package_from_base64('received', first)");
    const std::string out = reports.text();
    EXPECT_EQ(h.eval("one").to_int(), 1);
    EXPECT_EQ(h.eval("two").to_int(), 2);
    EXPECT_NE(out.find("running file from memory package received: lib/one.lua = 1"), std::string::npos) << out;
    EXPECT_NE(out.find("running file from memory package received: two.lua = 1"), std::string::npos) << out;
}

TEST_F(RunnerFunctionsTest, ReceivedPackagesGetTheEngineInterfaceOnly) {
    // The script records the type of each name as it sees it. Indexing os.execute needs os itself
    // to be present; without it the script would stop with an error and leave seen unset.
    h.write("src/probe.lua", R"lua(
        seen = table.concat({type(io), type(os.execute), type(ffi), type(require), type(package),
                             type(debug), type(loadlib), type(breakpoint)}, ",")
    )lua");
    const std::string text = base64_encode(package_of("src", "lua"));
    h.lua->get_globals().set("text", text.c_str());
    OrvTestSupport::ReportCapture reports;
    h.run("load_package_from_base64('probe', text)");
    // Seven names are missing and only breakpoint is a function. Reading seen from here also shows
    // that a received script's globals reach the shared state.
    EXPECT_EQ(h.eval("seen").to_string(), "nil,nil,nil,nil,nil,nil,nil,function");
}

TEST_F(RunnerFunctionsTest, BrokenBase64MountsNothing) {
    OrvTestSupport::ReportCapture reports;
    h.run("load_package_from_base64('junk', 'not base64 at all !!!')");
    h.run("load_package_from_base64('empty', '')");
    const std::string out = reports.text();
    // No script may start from either text.
    EXPECT_EQ(out.find("running file"), std::string::npos);
    // Each refusal is one line with the package's name and the check it failed.
    EXPECT_NE(out.find("package refused: \"junk\": "), std::string::npos) << out;
    // Empty text decodes to 0 bytes, so it fails on length before any field of the header could be
    // read.
    EXPECT_NE(out.find("package refused: \"empty\": 0 bytes, shorter than the 44-byte package header\n"),
              std::string::npos)
        << out;
}

// An entry whose stored bytes are damaged answers nil, and says which entry
// of which package it was.
TEST_F(RunnerFunctionsTest, ADamagedEntryAnswersNilWithALineNamingIt) {
    // The length of 300 is known in advance, which lets the test confirm below that it reads the
    // right directory fields.
    h.write("src/notes.txt", std::string(300, 'n'));
    std::string bytes = package_of("src", "txt");
    // Reads a little-endian 32-bit number, highest byte first: 2C 01 00 00 goes 0, 0, 1, then 1 *
    // 256 + 44 = 300. The cast keeps bytes above 127 from counting as negative where char is
    // signed.
    auto get32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v * 256 + static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    // The first directory entry follows the 44-byte header. Within it the data offset is at 128,
    // the full size at 132 and the stored size at 136, so this reads byte 172 of the package.
    const std::uint32_t offset = get32(44 + 128);
    const std::uint32_t stored = get32(44 + 136);
    // Stops here if the layout is not as assumed, before a wrong offset is used to change a byte.
    ASSERT_EQ(get32(44 + 132), 300u);
    bytes[offset + stored - 1] ^= 1;  // the stream's checksum no longer matches
    h.write("damaged.orvum.package", bytes);
    const std::string package = h.root + "/damaged.orvum.package";
    ASSERT_TRUE(h.file_system->connector->mount(package.c_str(), "", true));
    // Set from inside the lambda because reports_of hands back only the reported text.
    bool answered_nil = false;
    const std::string said = OrvTestSupport::reports_of(
        [&] { answered_nil = h.eval("load_string_from_file('notes.txt') == nil").to_bool(); });
    EXPECT_TRUE(answered_nil);
    EXPECT_EQ(said, "package entry notes.txt of " + package + " cannot be read: its " + std::to_string(stored) +
                        " stored bytes do not inflate to the 300 bytes its directory entry gives\n");
}

TEST_F(RunnerFunctionsTest, RunFileReloadsTemplates) {
    h.run("Level = {kind = 'old'}");
    // Made before the file is run, so the checks show that an existing scene follows the redefined
    // template and not just scenes made later.
    Scene* scene = h.make_scene("Level");
    ASSERT_TRUE(scene);
    h.write("game/redefine.lua", "Level = {kind = 'new'}");
    h.file_system->connector->mount((h.root + "/game").c_str(), "", true);
    h.run("run_file('redefine.lua')");
    EXPECT_EQ(scene->get_template()->table->get("kind").to_string(), "new");
    h.run("run_file('missing.lua')");  // fails quietly, templates reloaded all the same
    EXPECT_EQ(scene->get_template()->table->get("kind").to_string(), "new");
}

TEST_F(RunnerFunctionsTest, SetGameLangFreesFontsSetsTheLoaderAndRunsTheFile) {
    h.write("game/lang/fr.lang", "greeting = 'bonjour'");
    h.file_system->connector->mount((h.root + "/game").c_str(), "", true);
    h.run("set_game_lang('fr')");
    EXPECT_EQ(font_language, "fr");
    EXPECT_EQ(h.eval("greeting").to_string(), "bonjour");
    // No such file: the language is set all the same, and the file is told
    // of once, with the line that asked for it.
    const std::string told = OrvTestSupport::reports_of([&] {
        // Asked twice on purpose: the missing file must be reported by the first call only, which
        // the newline count confirms.
        h.run("set_game_lang('xx')");
        h.run("set_game_lang('xx')");
    });
    EXPECT_EQ(font_language, "xx");
    EXPECT_EQ(told.find("Cannot load language file lang/xx.lang: no such file, asked for at "), 0u) << told;
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    // A missing language file is a report, not a script error.
    EXPECT_TRUE(h.lua->errors.empty());
}

TEST_F(RunnerFunctionsTest, SteamConnectReadsADecimalId) {
    // The id is passed as text because a Lua number is a double: near 7.6e16 doubles are 16 apart,
    // so the final 1 would be lost. The leading blanks are skipped.
    EXPECT_TRUE(h.eval("steam.connect('  76561198000000001')").to_bool());
    EXPECT_FALSE(h.eval("steam.connect('nonsense')").to_bool(true));
    // Text without digits reads as 0 and is still passed on, so two requests are recorded and the
    // false above is the callback's answer.
    EXPECT_EQ(connect_requests, (std::vector<std::uint64_t>{76561198000000001ull, 0ull}));
}

TEST_F(RunnerFunctionsTest, WindowFunctionsWithoutAWindowDoNothing) {
    // Counts the returned values: 0 means none at all, not two nils. The fallback of -1 keeps a
    // failed evaluation from passing as 0.
    EXPECT_EQ(h.eval("select('#', Window.get_size())").to_int(-1), 0);
    h.run("Window.resize(1, 2, 3, 4, true) Window.set_borderless(1) set_cursor_mode(2) copy_to_clipboard('x')");
    EXPECT_TRUE(h.lua->errors.empty());
}

TEST_F(RunnerFunctionsTest, ServerSetHasTwoFunctions) {
    // A second harness with its own Lua state is needed, because SetUp has already put the client
    // functions into the first one and the nil checks would fail there.
    Harness server;
    EngineSystems systems;
    systems.lua = server.lua.get();
    systems.file_system = server.file_system.get();
    // Only Lua and the file system are supplied; the other systems keep their defaults, and
    // registering must manage with that.
    RunnerContext server_runner(systems);
    Script::register_server_functions(server_runner);
    EXPECT_TRUE(
        server.eval("type(load_campaign_data) == 'function' and type(set_cursor_mode) == 'function'").to_bool());
    EXPECT_TRUE(server.eval("get_package_as_base64 == nil and Window == nil and steam == nil").to_bool());
    // Has no window to act on and nothing to compare afterwards; the call only has to return.
    server.run("set_cursor_mode(1)");
}

}  // namespace
}  // namespace SandboxTest
