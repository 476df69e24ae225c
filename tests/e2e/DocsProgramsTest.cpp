// What the game author's documentation promises, checked on the real
// programs: the usage texts, the line of a Client that finds no game, the
// hello-world example of the guide, and a reference (docs/reference.md) that
// names every function, table field and constant the two programs give
// their scripts, and every field each component reads from its table.
#include "ChildProcess.h"
#include "ProgramFolders.h"
#include "TestInstall.h"

#include <gmock/gmock.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

using E2e::kProduction;
const std::filesystem::path kSource = ORV_SOURCE_DIR;

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class DocsPrograms : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(root.empty()); }
    E2e::ProgramFolders folders{"orv-docs"};
    const std::filesystem::path& root = folders.root;
};

TEST_F(DocsPrograms, HelpPrintsTheUsageAndStartsNothing) {
    struct Case {
        const char* program;
        const char* option;
        const char* usage;
        std::vector<std::string> mentions;
    };
    const Case cases[] = {
        {"Client",
         "-help",
         "Usage: Client [option ...]",
         {"-devel", "-prod", "-screenshot=PREFIX", "SDL_VIDEODRIVER", "package.lua"}},
        {"Client", "--help", "Usage: Client [option ...]", {"-verbose", "XDG_DATA_HOME", "config.lua"}},
        {"Server",
         "-help",
         "Usage: Server [-name value ...]",
         {"-port N", "-max_players N", "-silence_timeout S", "ORVUM_OWNER_KEY"}},
        {"Server", "--help", "Usage: Server [-name value ...]", {"-relay_messages N", "package-server.lua"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.option);
        // An empty folder: a program that started would fail on the missing files.
        E2e::ChildProcess child(kProduction + "/" + c.program, {c.option}, folders.environment(), root.string());
        ASSERT_EQ(child.wait(E2e::kRunWait), 0) << child.transcript();
        const std::vector<std::string> lines = E2e::texts(child);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.usage);
        for (const std::string& mention : c.mentions)
            EXPECT_THAT(child.transcript(), HasSubstr(mention));
        EXPECT_THAT(lines, Not(Contains("Loading Configuration"))) << child.transcript();
        for (const std::string& line : lines)
            EXPECT_LE(line.size(), 120u) << line;
    }
}

// Started where neither its configuration nor the core package is, the
// Client still prints what it did (the lines of the missing scripts), then
// ends with a line that says what it looked for, where, and where the guide is.
TEST_F(DocsPrograms, AClientWithoutItsFilesEndsWithWhatItLookedFor) {
    E2e::ChildProcess client(kProduction + "/Client", {}, folders.environment(), root.string());
    EXPECT_NE(client.wait(E2e::kRunWait), 0) << client.transcript();
    const std::vector<std::string> lines = E2e::texts(client);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines, Contains("lua error: cannot read \"$local/config.lua\"")) << client.transcript();
    const std::string folder = std::filesystem::canonical(root).string();
    EXPECT_EQ(lines.back(), "Client: no core package, nothing to start. Looked for config.lua and package.lua in " +
                                folder + " (missing: config.lua package.lua), then for core.orvum.package in " +
                                folder +
                                ". How a game folder is laid out: docs/making-a-game.md in the engine's source folder.")
        << client.transcript();
}

// The guide's first steps, as a user takes them: the example folder as it
// is, the core package linked beside it and a font copied into it.
TEST_F(DocsPrograms, TheHelloExampleRunsToItsLastLine) {
    const std::filesystem::path hello = root / "hello";
    std::filesystem::copy(kSource / "content/examples/hello", hello, std::filesystem::copy_options::recursive);
    std::filesystem::create_symlink(kProduction + "/core.orvum.package", hello / "core.orvum.package");
    std::filesystem::create_directories(hello / "game/fonts");
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", hello / "game/fonts/DejaVuSans.ttf");
    E2e::ChildProcess client(kProduction + "/Client", {"-quit_after", "90"}, folders.environment(), hello.string());
    EXPECT_EQ(client.wait(E2e::kRunWait), 0) << client.transcript();
    const std::vector<std::string> lines = E2e::texts(client);
    EXPECT_THAT(lines, Contains("hello: started with 3 arguments")) << client.transcript();
    EXPECT_THAT(lines, Contains("hello: leaving after 90 steps")) << client.transcript();
}

// The network guide's game: a Server and two Clients on the loopback, each
// client walking its own avatar and seeing the other's walk.
TEST_F(DocsPrograms, TheNetworkExampleShowsEachPlayerTheOthersWalk) {
    const std::filesystem::path game = root / "network";
    std::filesystem::copy(kSource / "content/examples/network", game, std::filesystem::copy_options::recursive);
    std::filesystem::create_symlink(kProduction + "/core.orvum.package", game / "core.orvum.package");
    E2e::ChildProcess server(kProduction + "/Server", {"-bind", "127.0.0.1", "-port", "0"}, folders.environment(),
                             game.string());
    const std::string port = server.wait_for_match(std::regex("server: host on port ([0-9]+)"), E2e::kRunWait);
    ASSERT_FALSE(port.empty()) << server.transcript();
    std::vector<std::unique_ptr<E2e::ChildProcess>> clients;
    for (int i = 0; i < 2; ++i)
        clients.push_back(std::make_unique<E2e::ChildProcess>(kProduction + "/Client",
                                                              std::vector<std::string>{"-port", port, "-auto"},
                                                              folders.environment(), game.string()));
    for (auto& client : clients) {
        EXPECT_EQ(client->wait(E2e::kRunWait), 0) << client->transcript();
        const std::vector<std::string> lines = E2e::texts(*client);
        EXPECT_THAT(lines, Contains("net: my avatar is here")) << client->transcript();
        EXPECT_THAT(lines, Contains(::testing::StartsWith("net: the other player walked to x = ")))
            << client->transcript();
    }
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(E2e::kStopWait), 0) << server.transcript();
    EXPECT_THAT(E2e::texts(server), Contains("net: client 2 joined")) << server.transcript();
}

// What the reference documents: "- `name...`" lines name functions, table
// fields and constants; under a "### Component "type"" heading they name
// the component's fields, and the text before them says "Client only" or
// "Server only" of a type one program lacks.
struct Reference {
    std::set<std::string> names;
    std::map<std::string, std::set<std::string>> fields;
    std::map<std::string, std::string> only;  // type -> "Client" or "Server"
};

Reference read_reference() {
    Reference reference;
    std::istringstream in(read_text(kSource / "docs/reference.md"));
    const std::regex component("^### Component \"(\\w+)\"");
    const std::regex item("^- `([A-Za-z_][A-Za-z0-9_.:]*)");
    const std::regex only("(Client|Server) only");
    std::string current;
    bool introduction = false;
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_search(line, match, component)) {
            current = match[1].str();
            reference.fields[current];
            introduction = true;
        } else if (line.rfind("#", 0) == 0) {
            current.clear();
        } else if (std::regex_search(line, match, item)) {
            introduction = false;
            if (current.empty())
                reference.names.insert(match[1].str());
            else
                reference.fields[current].insert(match[1].str());
        } else if (!current.empty() && introduction && std::regex_search(line, match, only)) {
            reference.only[current] = match[1].str();
        }
    }
    return reference;
}

// A 16-bit mono WAV of silence, written as any sound tool writes one.
void write_wav(const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.put(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    const std::uint32_t samples = 800;
    out << "RIFF";
    put(36 + samples * 2, 4);
    out << "WAVEfmt ";
    put(16, 4), put(1, 2), put(1, 2), put(8000, 4), put(16000, 4), put(2, 2), put(16, 2);
    out << "data";
    put(samples * 2, 4);
    for (std::uint32_t i = 0; i < samples; ++i)
        put(0, 2);
}

// Runs the probe in the program over the component types given; what it
// listed, by kind ("name", "field", and "type": the types the program's line
// for an unknown one names).
std::map<std::string, std::set<std::string>> probe(const E2e::ProgramFolders& folders, const std::string& program,
                                                   const std::set<std::string>& kinds) {
    const std::filesystem::path install =
        E2e::make_install(folders.root, {.load_order = "'core.orvum.package', 'game'"});
    std::filesystem::copy_file(kProduction + "/core.orvum.package", install / "core.orvum.package",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(kSource / "tests/e2e/docs/names_probe.lua", install / "game/names_probe.lua",
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream probe_kinds(install / "game/probe_kinds.lua");
    probe_kinds << "probe_kinds = {";
    for (const std::string& kind : kinds)
        probe_kinds << "'" << kind << "', ";
    probe_kinds << "}\n";
    probe_kinds.close();
    std::filesystem::create_directories(install / "game/probe");
    write_wav(install / "game/probe/beep.wav");
    std::vector<std::string> arguments;
    if (program == "Server")
        arguments = {"-bind", "127.0.0.1", "-port", "0"};
    E2e::ChildProcess child(kProduction + "/" + program, arguments, folders.environment(), install.string());
    EXPECT_TRUE(child.wait_for("names: done", E2e::kRunWait)) << child.transcript();
    if (program == "Server")
        child.signal(SIGTERM);
    EXPECT_EQ(child.wait(E2e::kStopWait), 0) << child.transcript();
    std::map<std::string, std::set<std::string>> listed;
    const std::regex types(
        "^Cannot add component probe-none: no component type of that name \\(the types are "
        "([^)]*)\\)");
    for (const std::string& line : E2e::texts(child)) {
        std::smatch match;
        if (std::regex_search(line, match, types)) {
            const std::regex name("[^, ]+");
            const std::string list = match[1].str();
            for (auto it = std::sregex_iterator(list.begin(), list.end(), name); it != std::sregex_iterator(); ++it)
                listed["type"].insert(it->str());
        } else if (line.rfind("name: ", 0) == 0)
            listed["name"].insert(line.substr(6));
        else if (line.rfind("field: ", 0) == 0)
            listed["field"].insert(line.substr(7));
    }
    EXPECT_FALSE(listed["name"].empty()) << child.transcript();
    EXPECT_FALSE(listed["type"].empty()) << child.transcript();
    return listed;
}

TEST_F(DocsPrograms, TheReferenceNamesExactlyWhatTheProgramsRegister) {
    const Reference reference = read_reference();
    std::set<std::string> documented_types;
    for (const auto& [type, read] : reference.fields)
        documented_types.insert(type);
    std::set<std::string> names;
    std::map<std::string, std::set<std::string>> fields;
    std::map<std::string, std::set<std::string>> programs_of;  // component type -> the programs that have it
    for (const char* program : {"Client", "Server"}) {
        for (auto& [kind, entries] : probe(folders, program, documented_types)) {
            for (const std::string& entry : entries) {
                if (kind == "name") {
                    names.insert(entry);
                    continue;
                }
                if (kind == "type") {
                    programs_of[entry].insert(program);
                    continue;
                }
                const std::size_t space = entry.find(' ');
                fields[entry.substr(0, space)].insert(entry.substr(space + 1));
            }
        }
    }
    for (const auto& [type, programs] : programs_of) {
        EXPECT_TRUE(documented_types.count(type))
            << "component \"" << type << "\" is registered but not in docs/reference.md";
        const std::string only = programs.size() == 2 ? "" : *programs.begin();
        const auto said = reference.only.find(type);
        EXPECT_EQ(said == reference.only.end() ? "" : said->second, only)
            << "docs/reference.md should say of component \"" << type << "\" "
            << (only.empty() ? "nothing of one program only" : "\"" + only + " only\"");
    }
    for (const std::string& type : documented_types)
        EXPECT_TRUE(programs_of.count(type))
            << "docs/reference.md lists component \"" << type << "\", which neither program registers";
    for (const std::string& name : names)
        EXPECT_TRUE(reference.names.count(name)) << name << " is registered but not in docs/reference.md";
    for (const std::string& name : reference.names)
        EXPECT_TRUE(names.count(name)) << name << " is in docs/reference.md but neither program registers it";
    for (const auto& [type, read] : fields) {
        ASSERT_TRUE(reference.fields.count(type)) << "component \"" << type << "\" is not in docs/reference.md";
        for (const std::string& field : read)
            EXPECT_TRUE(reference.fields.at(type).count(field))
                << "\"" << type << "\" reads " << field << ", which docs/reference.md does not list";
    }
    for (const auto& [type, documented] : reference.fields)
        for (const std::string& field : documented)
            EXPECT_TRUE(fields[type].count(field))
                << "docs/reference.md lists " << field << " of \"" << type << "\", which it does not read";
}

}  // namespace
