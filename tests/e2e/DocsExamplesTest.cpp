// The guide's examples (content/examples/) as an author runs them: each
// folder as it is, the core package linked beside it, the real Client
// headless. Each runs to its last line and its picture is compared with a
// golden (tests/e2e/golden/<example>.png). And every Lua block of docs/ that
// the text gives as a whole file is that file of an example these tests run.
#include "ChildProcess.h"
#include "Goldens.h"
#include "ProgramFolders.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

// Named: the unity build joins this file with DocsProgramsTest.cpp's helpers.
namespace docs_examples {

using ::testing::Contains;

using E2e::kProduction;
const std::filesystem::path kSource = ORV_SOURCE_DIR;

// The examples the end-to-end tests run (the network one in DocsProgramsTest).
const std::set<std::string> kRunExamples = {"hello", "network", "terrain", "lights"};

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class DocsExamples : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.empty());
        std::filesystem::create_directories(root / "xdg" / "Tasmorin");
        std::ofstream(root / "xdg" / "Tasmorin" / "local_user.settings.lua")
            << "return {settings = {window = {mode = 'windowed', width = 640, height = 360}}}\n";
    }
    E2e::ProgramFolders folders{"orv-examples"};
    const std::filesystem::path& root = folders.root;
};

void expect_golden(const std::string& example, const std::filesystem::path& shot) {
    E2e::expect_golden(example, shot, "example_picture_failures");
}

// A terrain written from Lua and drawn lit; a dim sun, a point light and
// sparks over a lit ground. Each example prints what the test checks, then
// leaves after its steps; the shot is taken before.
TEST_F(DocsExamples, EachExampleRunsToItsLastLineWithItsPicture) {
    struct Case {
        const char* example;
        std::vector<std::string> lines;  // among what it prints, the last one last
    };
    const Case cases[] = {
        {"terrain", {"terrain: the ground at the centre is 62.0 high", "terrain: leaving after 100 steps"}},
        {"lights", {"lights: leaving after 100 steps"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.example);
        const std::filesystem::path game = root / c.example;
        std::filesystem::copy(kSource / "content/examples" / c.example, game, std::filesystem::copy_options::recursive);
        std::filesystem::create_symlink(kProduction + "/core.orvum.package", game / "core.orvum.package");
        const std::filesystem::path prefix = root / (std::string(c.example) + "-shot");
        E2e::ChildProcess client(kProduction + "/Client",
                                 {"-quit_after", "100", "-screenshot=" + prefix.string(), "-screenshot_steps=90"},
                                 folders.environment(), game.string());
        EXPECT_EQ(client.wait(E2e::kRunWait), 0) << client.transcript();
        const std::vector<std::string> lines = E2e::texts(client);
        for (const std::string& line : c.lines)
            EXPECT_THAT(lines, Contains(line)) << client.transcript();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.lines.back()) << client.transcript();
        expect_golden(c.example, prefix.string() + "-90.png");
    }
}

// A "```lua" block of docs/*.md is a whole file when the paragraph before it
// starts with a link to the file and ends with a colon:
// "[`game/hello.lua`](../content/examples/hello/game/hello.lua):".
struct LuaBlock {
    std::string document;
    int line = 0;
    std::string introduction;  // the paragraph before the block, its lines joined by blanks
    std::string text;
};

std::vector<LuaBlock> lua_blocks() {
    std::vector<LuaBlock> blocks;
    for (const auto& entry : std::filesystem::directory_iterator(kSource / "docs")) {
        if (entry.path().extension() != ".md")
            continue;
        std::istringstream in(read_text(entry.path()));
        std::string paragraph, previous;
        LuaBlock* open = nullptr;
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            if (open) {
                if (line == "```")
                    open = nullptr;
                else
                    open->text += line + "\n";
            } else if (line == "```lua") {
                blocks.push_back(
                    {entry.path().filename().string(), number, paragraph.empty() ? previous : paragraph, ""});
                paragraph.clear();
                previous.clear();
                open = &blocks.back();
            } else if (line.empty()) {
                if (!paragraph.empty())
                    previous = paragraph;
                paragraph.clear();
            } else {
                paragraph += (paragraph.empty() ? "" : " ") + line;
            }
        }
    }
    return blocks;
}

TEST_F(DocsExamples, EveryWholeFileInTheDocsIsTheFileOfAnExampleTheTestsRun) {
    const std::regex whole("^\\[`[^`]+`\\]\\((\\.\\./content/examples/([^/)]+)/[^)]+)\\).*:$");
    int files = 0;
    for (const LuaBlock& block : lua_blocks()) {
        SCOPED_TRACE(block.document + ":" + std::to_string(block.line));
        std::smatch match;
        if (!std::regex_search(block.introduction, match, whole)) {
            // A block that starts a game is a whole file unless the text says it is cut.
            if (block.text.find("function main(") != std::string::npos) {
                EXPECT_NE(block.introduction.find("shortened"), std::string::npos)
                    << "a game's whole file, with no link to its example: " << block.introduction;
            }
            continue;
        }
        ++files;
        EXPECT_TRUE(kRunExamples.count(match[2].str())) << match[2] << " is not an example the tests run";
        const std::filesystem::path file = kSource / "docs" / match[1].str();
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        EXPECT_EQ(block.text, read_text(file)) << "the block differs from " << file;
    }
    // The guide's smallest game, its terrain and its lights at least.
    EXPECT_GE(files, 5);
}

}  // namespace docs_examples
