// Both programs against a hostile game and hostile data, as a user would
// meet them: a small game folder the test writes (scripts that recurse
// through the C stack, finalizers left for exit, and a strict globals table),
// started from its own install folder.
#include "ProgramCase.h"

#include <gmock/gmock.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

namespace {

using ::testing::Contains;
using ::testing::Not;

class HostileContent : public E2e::ProgramCase {
protected:
    HostileContent() : ProgramCase("orv-hostile") {}
    // main runs `body`, prints "game: survived" and leaves (the client) or
    // waits for SIGTERM (the server).
    void write_main(const std::string& body) const {
        write("main.lua", "function main(args)\n" + body + "\nprint('game: survived')\nquit_to_desktop()\nend\n");
    }
    int run(E2e::ChildProcess& child) const { return run_until(child, "game: survived"); }
    int count(const E2e::ChildProcess& child, const std::string& a, const std::string& b = "") const {
        int n = 0;
        for (const E2e::Line& line : child.lines)
            if (line.text.find(a) != std::string::npos && line.text.find(b) != std::string::npos)
                ++n;
        return n;
    }
    // How many times an error was told: each line of it in full, and the
    // counts of the lines that tell its repeats.
    int errors_told(const E2e::ChildProcess& child, const std::string& what) const {
        const std::string again = "lua error: the same error again ";
        int n = 0;
        for (const E2e::Line& line : child.lines) {
            if (line.text.rfind(again, 0) == 0) {
                int times = 0;  // written with thousands separators ("3,323")
                for (std::size_t i = again.size(); i < line.text.size() && line.text[i] != ' '; ++i)
                    if (line.text[i] >= '0' && line.text[i] <= '9')
                        times = times * 10 + (line.text[i] - '0');
                n += times;
            } else if (line.text.rfind("lua error: ", 0) == 0 && line.text.find(what) != std::string::npos)
                ++n;
        }
        return n;
    }
};

// Recursion through functions that call back into Lua from C: a Lua error
// with its traceback where it goes too deep, and the game goes on.
TEST_P(HostileContent, RecursionThroughTheCStackIsALuaError) {
    const char* const cases[] = {
        "local function f(s) return (s:gsub('.', f)) end f('ab')",
        "local function w() return coroutine.wrap(w)() end w()",
        "local function s() table.sort({3, 2, 1}, function(a, b) s() return a < b end) end s()",
        "local t = setmetatable({}, {}) getmetatable(t).__tostring = function(x) print(x) return '' end print(t)",
    };
    int i = 0;
    for (const char* text : cases)
        write("deep" + std::to_string(++i) + ".lua", text);
    // Coroutines that resume ever deeper: the innermost resume fails, each
    // outer one returns normally.
    write("deep_resume.lua",
          "local function g() coroutine.resume(coroutine.create(g)) end g()\n"
          "print('game: resume recursion ended')");
    write("scene.lua", "Deep = {}");
    write_main(
        "local s = scene_create('Deep', {})\n"
        "Scene.instance_create(s, {name = 'one'})\n"
        "local function r() Scene.for_each_instance(s, r) end\n"
        "r()");
    auto child = start();
    const int code = run(*child);
    EXPECT_EQ(code, 0) << child->transcript();
    EXPECT_THAT(E2e::texts(*child), Contains("game: resume recursion ended")) << child->transcript();
    // One error line with a traceback for each case and the scene's.
    EXPECT_EQ(count(*child, "calls nested too deep", "stack traceback:"), 5) << child->transcript();
}

// Finalizers still pending at exit run while the state closes; what they
// call of the engine does nothing, and the program exits cleanly (under the
// sanitizers: without a report).
TEST_P(HostileContent, FinalizersLeftForExitReachNothingFreed) {
    write("keep.lua",
          "KEEP = {}\n"
          "for i = 1, 200 do\n"
          "  local p = newproxy(true)\n"
          "  getmetatable(p).__gc = function() instance_destroy({id = i}) scene_create('Gone', {})\n"
          "    save_table_to_appdata('gone', {}) end\n"
          "  KEEP[i] = p\n"
          "end\n");
    write_main("");
    auto child = start();
    EXPECT_EQ(run(*child), 0) << child->transcript();
    EXPECT_EQ(count(*child, "ERROR: AddressSanitizer"), 0) << child->transcript();
    EXPECT_FALSE(std::filesystem::exists(root / "xdg" / "Tasmorin" / "gone.lua"));
}

// Finalizers that fail by the hundred a step: each failure is one line, and
// every step's code runs whole (the failures neither cut it short nor reach
// the engine).
TEST_P(HostileContent, FailingFinalizersPrintALineEachAndEveryStepRunsWhole) {
    write("main.lua",
          "local started, whole = 0, 0\n"
          "function on_engine_step()\n"
          "  started = started + 1\n"
          "  for i = 1, 200 do\n"
          "    local p = newproxy(true)\n"
          "    getmetatable(p).__gc = function() error('finalizer failed') end\n"
          "  end\n"
          "  local t = {} for j = 1, 2000 do t[j] = {j} end\n"
          "  whole = whole + 1\n"
          "  if started == 120 then\n"
          "    print('game: steps cut short: ' .. (started - whole)) print('game: survived') quit_to_desktop()\n"
          "  end\n"
          "end\n"
          "function main(args) end\n");
    auto child = start();
    EXPECT_EQ(run(*child), 0) << child->transcript();
    EXPECT_THAT(E2e::texts(*child), Contains("game: steps cut short: 0")) << child->transcript();
    // Repeats of one line are told as counts.
    EXPECT_GT(errors_told(*child, "finalizer failed"), 200) << child->transcript();
    EXPECT_EQ(count(*child, "ERROR: AddressSanitizer"), 0) << child->transcript();
}

// A script that holds 8 MB more each step, over a 96 MB bound: "not enough
// memory" once it is reached, the heap stays under the bound, and once the
// script lets go the game runs on.
TEST_P(HostileContent, AScriptPastTheMemoryBoundGetsNotEnoughMemoryAndTheGameGoesOn) {
    std::ofstream(install / "config.lua", std::ios::app) << "lua_memory_limit_mb = 96\n";
    write("main.lua",
          "local held, steps = {}, 0\n"
          "function on_engine_step()\n"
          "  steps = steps + 1\n"
          "  if steps == 30 then held = nil end\n"
          "  if held then held[#held + 1] = string.rep('x', 8 * 2^20) .. steps end\n"
          "  if steps == 120 then\n"
          "    print('game: heap under 96 MB: ' .. tostring(collectgarbage('count') < 96 * 1024))\n"
          "    print('game: survived') quit_to_desktop()\n"
          "  end\n"
          "end\n"
          "function main(args) end\n");
    auto child = start();
    EXPECT_EQ(run(*child), 0) << child->transcript();
    EXPECT_GE(count(*child, "lua error: ", "not enough memory"), 1) << child->transcript();
    EXPECT_THAT(E2e::texts(*child), Contains("game: heap under 96 MB: true")) << child->transcript();
}

// An error of 50 MB prints a few KB of it, how much was left out, and its
// traceback.
TEST_P(HostileContent, AHugeErrorPrintsAFewKilobytes) {
    write("main.lua",
          "local steps = 0\n"
          "function on_engine_step()\n"
          "  steps = steps + 1\n"
          "  if steps == 1 then error(string.rep('L', 50 * 2^20)) end\n"
          "  print('game: survived') quit_to_desktop()\n"
          "end\n"
          "function main(args) end\n");
    auto child = start();
    EXPECT_EQ(run(*child), 0) << child->transcript();
    ASSERT_EQ(count(*child, "lua error: main.lua:4: LLLL", "more bytes | stack traceback:"), 1) << child->transcript();
    for (const E2e::Line& line : child->lines)
        EXPECT_LT(line.text.size(), 8192u);
}

// A folder's script over the entry limit (a sparse 3 GiB file under a 1 MB
// limit) is refused unread with one line, at start-up and, in the Client,
// when hot reload finds it changed; the program still stops at SIGTERM.
TEST_P(HostileContent, AFolderFileOverTheEntryLimitIsRefusedWithALine) {
    std::ofstream(install / "config.lua", std::ios::app) << "package_entry_limit_mb = 1\nrefresh_resources = true\n";
    const std::filesystem::path huge = install / "game" / "huge.lua";
    const std::filesystem::path grows = install / "game" / "grows.lua";
    write("huge.lua", "");
    std::filesystem::resize_file(huge, std::uintmax_t(3) << 30);
    write("grows.lua", "");
    write("main.lua",
          "local steps = 0\n"
          "function on_engine_step()\n"
          "  steps = steps + 1\n"
          "  if steps == 5 then print('game: running') end\n"
          "end\n"
          "function main(args) end\n");
    const auto line = [](const std::filesystem::path& path) {
        return "file left out: " + path.string() + " holds 3221225472 bytes, more than 1048576";
    };
    auto child = start();
    ASSERT_TRUE(child->wait_for("game: running", E2e::kRunWait)) << child->transcript();
    EXPECT_EQ(count(*child, line(huge)), 1) << child->transcript();
    if (is_client()) {
        std::filesystem::resize_file(grows, std::uintmax_t(3) << 30);
        EXPECT_TRUE(child->wait_for(line(grows), E2e::kRunWait)) << child->transcript();
    }
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait(E2e::kStopWait), 0) << child->transcript();
}

// A strict globals table refuses new globals; the engine's own per-pass
// globals are written raw and raise nothing.
TEST_P(HostileContent, TheEnginesGlobalsPassAStrictGlobalsTable) {
    write("strict.lua",
          "setmetatable(_G, {__newindex = function(t, k) error('strict: ' .. k, 2) end,\n"
          "                  __index = function(t, k) return nil end})");
    // main returns at once; after 70 steps (past the first statistics, a
    // second in) the game leaves.
    write("main.lua",
          "rawset(_G, 'main', function(args)\n"
          "  local steps = 0\n"
          "  rawset(_G, 'on_engine_step', function()\n"
          "    steps = steps + 1\n"
          "    if steps == 70 then print('game: survived') quit_to_desktop() end\n"
          "  end)\n"
          "end)\n");
    auto child = start();
    EXPECT_EQ(run(*child), 0) << child->transcript();
    EXPECT_EQ(count(*child, "strict: "), 0) << child->transcript();
}

// Shaders that end glslang's HLSL parser by a signal, in the Client (the
// one program that compiles shaders): one line naming the file and exit 1 at
// start, the line at a hot reload and the game goes on.
class HostileShaders : public HostileContent {};

TEST_P(HostileShaders, AShaderThatCrashesTheParserEndsTheStartWithALine) {
    struct Case {
        const char* file;
        const char* source;
        const char* said;
    };
    const Case cases[] = {
        {"draw.vs",
         "float n(float v){return 1? v:", "shaders/draw.vs: error: the HLSL compiler crashed on this source"},
        {"draw.ps", "#include \"draw.ps\"\n",
         "shaders/draw.ps: error: #include \"draw.ps\" in draw.ps is nested more than 32 files deep"},
    };
    for (const Case& c : cases) {
        const std::filesystem::path file = install / "game" / "shaders" / c.file;
        const std::filesystem::path kept = file.string() + ".kept";
        std::filesystem::copy_file(file, kept, std::filesystem::copy_options::overwrite_existing);
        write(std::string("shaders/") + c.file, c.source);
        write_main("");
        auto child = start();
        EXPECT_EQ(child->wait(E2e::kRunWait), 1) << c.file << "\n" << child->transcript();
        EXPECT_EQ(count(*child, c.said), 1) << child->transcript();
        EXPECT_EQ(count(*child, "game: survived"), 0) << child->transcript();
        std::filesystem::rename(kept, file);
    }
}

TEST_P(HostileShaders, AShaderThatCrashesTheParserAtAHotReloadGivesALineAndTheGameGoesOn) {
    std::ofstream(install / "config.lua", std::ios::app) << "refresh_resources = true\n";
    write("main.lua",
          "local steps = 0\n"
          "function on_engine_step()\n"
          "  steps = steps + 1\n"
          "  if steps % 30 == 0 then print('game: running') end\n"
          "end\n"
          "function main(args) end\n");
    auto child = start();
    ASSERT_TRUE(child->wait_for("game: running", E2e::kRunWait)) << child->transcript();
    const std::filesystem::path file = install / "game" / "shaders" / "draw.ps";
    write("shaders/draw.ps", "void main(int){}");
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(10));
    EXPECT_TRUE(child->wait_for("shader reloaded: shaders/draw.ps", E2e::kRunWait)) << child->transcript();
    // The helper ends by SIGSEGV, or with exit code 1 after the address
    // sanitizer's report.
    EXPECT_NE(
        child->wait_for_match(std::regex("shaders/draw.ps: error: the HLSL compiler crashed on this source "
                                         "\\((signal 11, Segmentation fault|exit 1)\\) and could say no more: .*"),
                              E2e::kRunWait),
        "")
        << child->transcript();
    // A line read after the error's.
    EXPECT_TRUE(child->wait_for("game: running", E2e::kRunWait)) << child->transcript();
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait(E2e::kStopWait), 0) << child->transcript();
}

INSTANTIATE_TEST_SUITE_P(Programs, HostileShaders, ::testing::Values("Client"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

INSTANTIATE_TEST_SUITE_P(Programs, HostileContent, ::testing::Values("Client", "Server"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
