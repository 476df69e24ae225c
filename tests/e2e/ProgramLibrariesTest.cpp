// The libraries as the loader sees them in Production/: each shows its
// factory pair and nothing else, takes nothing from its program but the
// report seam, and the dedicated server, which never opens a device, neither
// needs nor loads a GL, EGL or window library.
#include "ChildProcess.h"
#include "ProgramFolders.h"

#include <gmock/gmock.h>

#include <cxxabi.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using E2e::kProduction;

// Standard output of a command line of the test's own making.
std::string output_of(const std::string& command) {
    // The output is gathered until end of file and the command's exit status is dropped, so a
    // caller sees a failure only in the text. An empty string comes back when the pipe cannot be
    // opened.
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return out;
    char buffer[4096];
    std::size_t got = 0;
    // A read may return less than the buffer holds, so only the bytes received are appended; a
    // count of 0 ends the loop.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        out.append(buffer, got);
    return out;
}

// A final newline adds no empty last line, but blank lines in between are kept, so callers must
// expect them.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string demangled(const std::string& name) {
    int status = 0;
    // The demangler allocates its result with malloc, so it is released with free, not delete.
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                    std::free);
    // A name that is not a mangled C++ one, such as a plain C symbol, comes back unchanged. The
    // text is copied into the returned string before the buffer is freed.
    return status == 0 && readable ? readable.get() : name;
}

// What no program or library of ours may need at load time without a window.
const std::regex kGpuOrWindowLibrary(R"((^|/|\s)lib(GL|GLX|EGL|OpenGL|GLdispatch|GLESv2|SDL2)[-.0-9a-z_]*\.so)");

struct Library {
    const char* file;
    std::vector<std::string> exports;  // sorted
};

// The export names must stay in byte order, capitals before small letters, because they are
// compared one by one with a sorted set. An entry added here is checked by each test that walks
// the table, including the one that looks for it in the running server.
const Library kLibraries[] = {
    {"libOrvFileSystem.so", {"delete_filesystem", "new_filesystem"}},
    {"libOrvRenderer.so", {"delete_renderer", "new_renderer"}},
    {"libOrvNetwork.so", {"DeleteClient", "DeleteServer", "NewClient", "NewServer"}},
    {"libOrvAudio.so", {"delete_audiosystem", "new_audiosystem"}},
    {"libOrvAutodeskFBX.so", {"delete_scene", "new_scene"}},
    {"libOrvLua.so", {"delete_state", "new_state"}},
    {"libOrvWindow.so", {"delete_window", "new_window"}},
    {"libOrvFont.so", {"DeleteBuilder", "NewBuilder"}},
};

TEST(ProgramLibraries, EachLibraryExportsItsFactoryPairAndNothingElse) {
    for (const Library& library : kLibraries) {
        const std::string path = kProduction + "/" + library.file;
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        std::set<std::string> names;
        // In the posix format a line starts with the symbol's name followed by a space, so the cut
        // at the first space leaves the name alone.
        for (const std::string& line : lines_of(output_of("nm -D --defined-only --format=posix '" + path + "'")))
            if (!line.empty())
                names.insert(line.substr(0, line.find(' ')));
        EXPECT_THAT(names, ElementsAreArray(library.exports)) << library.file;
    }
}

// The loader binds every other symbol a library calls to its own needed
// libraries; only the report seam comes from the program that loads it.
TEST(ProgramLibraries, EachLibraryTakesOnlyTheReportSeamFromItsProgram) {
    const std::set<std::string> seam = {"report",
                                        "report_format",
                                        "report_error",
                                        "report_error_format",
                                        "set_report_sink",
                                        "set_debug_reports",
                                        "debug_reports",
                                        "report_debug_format",
                                        "fatal"};
    // With -r, ldd carries out the relocations and reports each symbol it cannot resolve; 2>&1
    // below brings in what it writes to standard error.
    const std::regex undefined(R"(undefined symbol: (\S+))");
    for (const Library& library : kLibraries) {
        const std::string path = kProduction + "/" + library.file;
        std::vector<std::string> foreign;
        for (const std::string& line : lines_of(output_of("ldd -r '" + path + "' 2>&1"))) {
            std::smatch match;
            if (!std::regex_search(line, match, undefined))
                continue;
            const std::string name = demangled(match[1]);
            const std::string prefix = "OrvOs::";
            // "OrvOs::report(char const*)" has its parenthesis at 13 and a prefix of 7, so 6
            // characters are taken: "report". A name outside the namespace gives "", which is not
            // in the seam and so counts as foreign.
            const std::string base =
                name.rfind(prefix, 0) == 0 ? name.substr(prefix.size(), name.find('(') - prefix.size()) : "";
            if (!seam.count(base))
                foreign.push_back(name);
        }
        EXPECT_THAT(foreign, IsEmpty()) << library.file;
    }
}

TEST(ProgramLibraries, TheServerNeedsNoGpuOrWindowLibrary) {
    const std::string listing = output_of("ldd '" + kProduction + "/Server' 2>&1");
    // This proves that ldd really listed the server's libraries; without it, a failed command
    // would pass the search below with nothing found.
    ASSERT_NE(listing.find("libOrvRenderer.so"), std::string::npos) << listing;
    std::vector<std::string> found;
    for (const std::string& line : lines_of(listing))
        if (std::regex_search(line, kGpuOrWindowLibrary))
            found.push_back(line);
    EXPECT_THAT(found, IsEmpty()) << listing;
}

// Running, with all five libraries loaded at start, the server maps no GL,
// EGL or window library either.
TEST(ProgramLibraries, ARunningServerLoadsNoGpuOrWindowLibrary) {
    E2e::ProgramFolders folders{"orv-libraries"};
    ASSERT_FALSE(folders.root.empty());
    const std::filesystem::path install = folders.root / "install";
    std::filesystem::create_directories(install / "game");
    std::ofstream(install / "package-server.lua") << "load_order = {'game'}\n";
    std::ofstream(install / "game" / "main.lua") << "function main(args) print('game: running') end\n";
    E2e::ChildProcess server(kProduction + "/Server", {"-bind", "127.0.0.1", "-port", "0"}, folders.environment(),
                             install.string());
    // The script prints this line once it runs, so the libraries loaded at start are already
    // mapped when the maps are read.
    ASSERT_TRUE(server.wait_for("game: running", E2e::kRunWait)) << server.transcript();
    std::ifstream maps("/proc/" + std::to_string(server.process_id()) + "/maps");
    std::set<std::string> mapped;
    // Only mappings with a path contain a slash. A library has several mappings, which the set
    // folds into one file name.
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.find('/');
        if (slash != std::string::npos)
            mapped.insert(line.substr(line.rfind('/') + 1));
    }
    for (const Library& library : kLibraries) {
        // The window library is exempt, since the server need not load it. Finding the others also
        // shows that the maps were read, so the empty result expected below means something.
        if (std::string(library.file) != "libOrvWindow.so") {
            EXPECT_TRUE(mapped.count(library.file)) << library.file << " is not loaded";
        }
    }
    std::vector<std::string> found;
    for (const std::string& name : mapped)
        if (std::regex_search(name, kGpuOrWindowLibrary))
            found.push_back(name);
    EXPECT_THAT(found, IsEmpty());
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(E2e::kStopWait), 0) << server.transcript();
}

}  // namespace
