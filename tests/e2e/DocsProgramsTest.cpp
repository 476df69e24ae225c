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
// "Server only" of a type one program lacks. A name whose entry begins
// "— Client only" is kept with the parameters its entry shows.
struct Reference {
    std::set<std::string> names;
    std::map<std::string, std::set<std::string>> fields;
    std::map<std::string, std::string> only;                      // type -> "Client" or "Server"
    std::map<std::string, std::vector<std::string>> client_only;  // name -> its parameters
};

Reference read_reference() {
    Reference reference;
    std::istringstream in(read_text(kSource / "docs/reference.md"));
    const std::regex component("^### Component \"(\\w+)\"");
    const std::regex item("^- `([A-Za-z_][A-Za-z0-9_.:]*)");
    const std::regex only("(Client|Server) only");
    const std::regex client_only("^- `([A-Za-z_][A-Za-z0-9_.]*)(?:\\(([^)]*)\\))?` — Client only");
    const std::regex parameter("[A-Za-z_][A-Za-z0-9_]*");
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
            if (current.empty()) {
                reference.names.insert(match[1].str());
                std::smatch entry;
                if (std::regex_search(line, entry, client_only)) {
                    std::vector<std::string>& parameters = reference.client_only[entry[1].str()];
                    const std::string list = entry[2].str();
                    for (auto it = std::sregex_iterator(list.begin(), list.end(), parameter);
                         it != std::sregex_iterator(); ++it)
                        parameters.push_back(it->str());
                }
            } else {
                reference.fields[current].insert(match[1].str());
            }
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

// An install of the core package and a game folder whose probe/ holds a
// sound and a texture; the install's path.
std::filesystem::path probe_install(const E2e::ProgramFolders& folders) {
    const std::filesystem::path install =
        E2e::make_install(folders.root, {.load_order = "'core.orvum.package', 'game'"});
    std::filesystem::copy_file(kProduction + "/core.orvum.package", install / "core.orvum.package",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::create_directories(install / "game/probe");
    write_wav(install / "game/probe/beep.wav");
    std::filesystem::copy_file(kSource / "content/examples/lights/game/gfx/white.png", install / "game/probe/white.png",
                               std::filesystem::copy_options::overwrite_existing);
    return install;
}

// Runs the program in the install until it prints `last` (the Server is then
// stopped); the lines it printed.
std::vector<std::string> run_until(const E2e::ProgramFolders& folders, const std::filesystem::path& install,
                                   const std::string& program, const std::string& last) {
    std::vector<std::string> arguments;
    if (program == "Server")
        arguments = {"-bind", "127.0.0.1", "-port", "0"};
    E2e::ChildProcess child(kProduction + "/" + program, arguments, folders.environment(), install.string());
    EXPECT_TRUE(child.wait_for(last, E2e::kRunWait)) << child.transcript();
    if (program == "Server")
        child.signal(SIGTERM);
    EXPECT_EQ(child.wait(E2e::kStopWait), 0) << child.transcript();
    return E2e::texts(child);
}

// Runs the probe in the program over the component types given; what it
// listed, by kind ("name", "field", and "type": the types the program's line
// for an unknown one names).
std::map<std::string, std::set<std::string>> probe(const E2e::ProgramFolders& folders, const std::string& program,
                                                   const std::set<std::string>& kinds) {
    const std::filesystem::path install = probe_install(folders);
    std::filesystem::copy_file(kSource / "tests/e2e/docs/names_probe.lua", install / "game/names_probe.lua",
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream probe_kinds(install / "game/probe_kinds.lua");
    probe_kinds << "probe_kinds = {";
    for (const std::string& kind : kinds)
        probe_kinds << "'" << kind << "', ";
    probe_kinds << "}\n";
    probe_kinds.close();
    const std::vector<std::string> lines = run_until(folders, install, program, "names: done");
    std::map<std::string, std::set<std::string>> listed;
    const std::regex types(
        "^Cannot add component probe-none: no component type of that name \\(the types are "
        "([^)]*)\\)");
    for (const std::string& line : lines) {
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
    EXPECT_FALSE(listed["name"].empty()) << program << " listed no name";
    EXPECT_FALSE(listed["type"].empty()) << program << " listed no component type";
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

// For each of only_calls (the test's, in only_calls.lua: a name and the
// arguments to call it with), "only: NAME absent" when the name is nil in
// this program, "only: NAME value V" when it is no function, else "only:
// NAME N V1 ..." with the number of values the call answered and the values.
const char* const kOnlyProbe = R"lua(
function main(args)
    for _, call in ipairs(only_calls) do
        local value = _G
        for part in string.gmatch(call.name, "[^.]+") do
            if type(value) == "table" then value = value[part] else value = nil end
        end
        if value == nil then
            print("only: " .. call.name .. " absent")
        elseif type(value) ~= "function" then
            print("only: " .. call.name .. " value " .. tostring(value))
        else
            local answers = {}
            local function keep(...)
                answers.n = select("#", ...)
                for i = 1, answers.n do answers[i] = tostring((select(i, ...))) end
            end
            keep(value(unpack(call.args)))
            print("only: " .. call.name .. " " .. answers.n .. " " .. table.concat(answers, " ", 1, answers.n))
        end
    end
    print("only: done")
    quit_to_desktop()
end
)lua";

// A Lua argument for a documented parameter: the probe's files for a key
// (the sound for a sound's loader), an empty table for options.
std::string argument_for(const std::string& function, const std::string& parameter) {
    if (parameter == "key") {
        if (function.find("sound") != std::string::npos)
            return "'probe/beep.wav'";
        if (function.find("texture") != std::string::npos)
            return "'probe/white.png'";
        return "'Sphere@Model'";
    }
    if (parameter == "options")
        return "{}";
    return "'probe'";
}

// What each named call answered in the program: name -> the rest of its line.
std::map<std::string, std::string> run_only_calls(const E2e::ProgramFolders& folders, const std::string& program,
                                                  const std::map<std::string, std::vector<std::string>>& calls) {
    const std::filesystem::path install = probe_install(folders);
    std::ofstream list(install / "game/only_calls.lua");
    list << "only_calls = {\n";
    for (const auto& [name, parameters] : calls) {
        list << "    {name = '" << name << "', args = {";
        for (const std::string& parameter : parameters)
            list << argument_for(name, parameter) << ", ";
        list << "}},\n";
    }
    list << "}\n";
    list.close();
    std::ofstream(install / "game/only_probe.lua") << kOnlyProbe;
    std::map<std::string, std::string> answered;
    const std::regex line_of("^only: ([A-Za-z0-9_.]+) (.*)$");
    for (const std::string& line : run_until(folders, install, program, "only: done")) {
        std::smatch match;
        if (std::regex_match(line, match, line_of))
            answered[match[1].str()] = match[2].str();
    }
    return answered;
}

// A "Client only" entry of the reference is nothing in the Server, or a
// function that answers nothing or 0 there, called as the Client answers it.
TEST_F(DocsPrograms, EachClientOnlyEntryOfTheReferenceAnswersNothingOrZeroInTheServer) {
    const Reference reference = read_reference();
    ASSERT_TRUE(reference.client_only.count("load_texture")) << "no \"Client only\" entry read from docs/reference.md";
    const std::map<std::string, std::string> server = run_only_calls(folders, "Server", reference.client_only);
    std::map<std::string, std::vector<std::string>> present;  // the functions the Server has, to call in the Client
    const std::regex nothing_or_zero("^(0 ?|[0-9]+( 0)+)$");
    for (const auto& [name, parameters] : reference.client_only) {
        const auto it = server.find(name);
        ASSERT_NE(it, server.end()) << "the Server's probe did not reach " << name;
        if (it->second == "absent")
            continue;
        EXPECT_TRUE(std::regex_match(it->second, nothing_or_zero) || it->second == "value 0")
            << "docs/reference.md says " << name << " is Client only, but in the Server it answers " << it->second;
        if (it->second.rfind("value ", 0) != 0)
            present[name] = parameters;
    }
    // The same calls in the Client answer something: the Server's 0 is its own.
    const std::map<std::string, std::string> client = run_only_calls(folders, "Client", present);
    for (const auto& [name, parameters] : present) {
        const auto it = client.find(name);
        ASSERT_NE(it, client.end()) << "the Client's probe did not reach " << name;
        EXPECT_FALSE(it->second == "absent" || std::regex_match(it->second, nothing_or_zero))
            << name << " answers " << it->second << " in the Client too, called as the test calls it";
    }
}

}  // namespace
