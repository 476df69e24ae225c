// Both programs against the mistakes a game author makes, as the author
// meets them: an error in every step, a thrown table, a script that loops
// forever and is stopped with a signal, a game without a language file. The
// game folder is written by each test; the programs run from their install.
#include "ProgramCase.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class AuthorMistakes : public E2e::ProgramCase {
protected:
    AuthorMistakes() : ProgramCase("orv-mistakes") {}
    int run_to_done(E2e::ChildProcess& child) const { return run_until(child, "game: done"); }
    static int count(const E2e::ChildProcess& child, const std::string& text) {
        int n = 0;
        for (const E2e::Line& line : child.lines)
            n += line.text.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
};

// An error in every step, or two in turns, for 100 steps each: each error's
// line once, then what its repetitions came to; a count names its error
// unless it follows that error's own line. The lines before them are not
// buried. 100 steps without them take more than the second after which a
// burst is told.
TEST_P(AuthorMistakes, AnErrorInEveryStepIsPrintedOnceWithACount) {
    const struct {
        const char* name;
        const char* error;  // a Lua expression of `steps`
        int steps;
        std::map<std::string, int> lines;  // each error: 1 line, so many repetitions
    } cases[] = {
        {"one error", "'every step fails'", 100, {{"every step fails", 99}}},
        {"two in turns",
         "steps % 2 == 0 and 'even step fails' or 'odd step fails'",
         200,
         {{"even step fails", 99}, {"odd step fails", 99}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("main.lua", std::string("function main(args)\n"
                                      "  print('game: before the errors')\n"
                                      "  local steps = 0\n"
                                      "  function on_engine_step()\n"
                                      "    steps = steps + 1\n"
                                      "    if steps <= ") +
                              std::to_string(c.steps) + " then error(" + c.error +
                              ") end\n"
                              "    if steps == " +
                              std::to_string(c.steps + 100) +
                              " then print('game: done') quit_to_desktop() end\n"
                              "  end\n"
                              "end\n");
        auto child = start();
        EXPECT_EQ(run_to_done(*child), 0) << child->transcript();
        // On a machine so slow that a burst outlasts ten seconds it is told
        // in parts; the parts add up to the repetitions.
        const std::regex error("lua error: [^ ]*main\\.lua:[0-9]+: ([a-z ]+)( \\|.*)?");
        const std::regex summary(
            "lua error: the same error again ([0-9]+) times? in [0-9]+ s"
            "(: [^ ]*main\\.lua:[0-9]+: ([a-z ]+))?");
        std::map<std::string, int> printed;
        std::map<std::string, int> repeats;
        std::string last;
        for (const E2e::Line& line : child->lines) {
            std::smatch match;
            if (std::regex_match(line.text, match, summary)) {
                last = match[3].matched ? match[3].str() : last;
                repeats[last] += std::stoi(match[1]);
            } else if (std::regex_match(line.text, match, error)) {
                last = match[1].str();
                ++printed[last];
            }
        }
        std::map<std::string, int> once;
        for (const auto& [text, count] : c.lines)
            once[text] = 1;
        EXPECT_EQ(printed, once) << child->transcript();
        EXPECT_EQ(repeats, c.lines) << child->transcript();
        EXPECT_THAT(E2e::texts(*child), Contains("game: before the errors"));
    }
}

// A script's own line between the repetitions: each count follows other
// output, so each names its error, and the counts add up.
TEST_P(AuthorMistakes, ARepeatCountAfterOtherOutputNamesItsError) {
    write("main.lua",
          "function main(args)\n"
          "  local steps = 0\n"
          "  function on_engine_step()\n"
          "    steps = steps + 1\n"
          "    if steps <= 100 then print('game: between') error('every step fails') end\n"
          "    if steps == 200 then print('game: done') quit_to_desktop() end\n"
          "  end\n"
          "end\n");
    auto child = start();
    EXPECT_EQ(run_to_done(*child), 0) << child->transcript();
    const std::regex named(
        "lua error: the same error again ([0-9]+) times? in [0-9]+ s: [^ ]*main\\.lua:5: every step "
        "fails");
    int repeats = 0;
    for (const E2e::Line& line : child->lines) {
        if (line.text.rfind("lua error: the same error again", 0) != 0)
            continue;
        std::smatch match;
        EXPECT_TRUE(std::regex_match(line.text, match, named)) << line.text;
        repeats += match.empty() ? 0 : std::stoi(match[1]);
    }
    EXPECT_EQ(repeats, 99) << child->transcript();
    EXPECT_EQ(count(*child, "game: between"), 100) << child->transcript();
}

// A table thrown as the error prints its fields or its __tostring; a game
// without "lang/default.lang" hears nothing of the file it does not have.
TEST_P(AuthorMistakes, AThrownTablePrintsWhatItHoldsAndNoLanguageFileIsNoError) {
    write("thrown.lua", "error({code = 42, what = 'boom'})\n");
    write("main.lua",
          "function main(args)\n"
          "  pcall(error, 'not printed')\n"
          "  local ok = xpcall(function() error(setmetatable({}, {__tostring = function() return 'told' end})) end,\n"
          "    function(e) print('game: caught ' .. tostring(e)) end)\n"
          "  print('game: done')\n"
          "  quit_to_desktop()\n"
          "end\n");
    auto child = start();
    EXPECT_EQ(run_to_done(*child), 0) << child->transcript();
    EXPECT_THAT(E2e::texts(*child), Contains(StartsWith("lua error: {code = 42, what = \"boom\"} | stack traceback:")))
        << child->transcript();
    EXPECT_THAT(E2e::texts(*child), Contains("game: caught told"));
    EXPECT_EQ(count(*child, "default.lang"), 0) << child->transcript();
    EXPECT_EQ(count(*child, "error object is a"), 0) << child->transcript();
}

// Each name the game asks for that is not there is told once, with the
// script line that asked, and the calls answer as before. The server has no
// drawing, sound or render architectures: a shared script asking for a
// client's component type there is no mistake.
TEST_P(AuthorMistakes, AMissingFileOrUnknownNameIsToldOnceWithTheLineThatAskedForIt) {
    write("level.lua", "Level = {}\nPlayer = {}\n");
    write("main.lua",
          "function main(args)\n"
          "  for i = 1, 2 do\n"
          "    print('game: nil ' .. tostring((scene_create('GemLevl', {}))))\n"  // line 3
          "    local level = scene_create('Level', {})\n"
          "    print('game: nil ' .. tostring((Scene.instance_create(level, 'GemPlayr', {}))))\n"  // line 5
          "    local p = Scene.instance_create(level, 'Player', {})\n"
          "    print('game: nil ' .. tostring((Instance.add_component(p, 'lihgt', {}))))\n"  // line 7
          "    Instance.add_component(p, 'draw', {source = 'gfx/missing.fbx'})\n"            // line 8
          "    Instance.add_component(p, 'draw', {source = 'Sphere@Model', texture = 'gfx/grund.png'})\n"
          "    Instance.add_component(p, 'sound', {source = 'sfx/missing.ogg'})\n"  // line 10
          "    Scene.get_render_texture(level)\n"                                   // line 11
          "  end\n"
          "  print('game: done')\n"
          "  quit_to_desktop()\n"
          "end\n");
    auto child = start();
    EXPECT_EQ(run_to_done(*child), 0) << child->transcript();
    const std::vector<std::string> lines = E2e::texts(*child);
    std::vector<std::string> expected = {
        "Cannot create scene GemLevl: no scene template of that name, asked for at main.lua:3",
        "Cannot create an instance of GemPlayr: no object template of that name, asked for at main.lua:5",
    };
    if (is_client()) {
        expected.push_back("Cannot load model gfx/missing.fbx: no such file, asked for at main.lua:8");
        expected.push_back("Cannot load texture gfx/grund.png: no such file, asked for at main.lua:9");
        expected.push_back("Cannot load sound sfx/missing.ogg: no such file, asked for at main.lua:10");
        expected.push_back(
            "Cannot use Scene.get_render_texture: no render architecture is set (set_render_architecture names one), "
            "asked for at main.lua:11");
    }
    for (const std::string& line : expected)
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line << "\n" << child->transcript();
    // The unknown type's line names the program's types (which ones each
    // program has is the reference test's to check).
    const std::regex unknown_type(
        "Cannot add component lihgt: no component type of that name \\(the types are [a-z, ]+\\), "
        "asked for at main\\.lua:7");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return std::regex_match(line, unknown_type); }),
              1)
        << child->transcript();
    EXPECT_EQ(count(*child, "Cannot "), static_cast<int>(expected.size()) + 1) << child->transcript();
    EXPECT_EQ(count(*child, "game: nil nil"), 6) << child->transcript();
}

// A texture, model or sound of a file type no loader reads (there or not) is
// told once, with the types that load; a particle emitter's texture is told
// as a draw component's is. The server draws and plays nothing: it tells none.
TEST_P(AuthorMistakes, AFileOfATypeNoLoaderReadsIsToldOnceWithTheTypesThatLoad) {
    write("level.lua", "Level = {}\nPlayer = {}\n");
    write("wood.jpeg", "not read");
    write("main.lua",
          "function main(args)\n"
          "  local level = scene_create('Level', {})\n"
          "  for i = 1, 2 do\n"
          "    local p = Scene.instance_create(level, 'Player', {})\n"
          "    Instance.add_component(p, 'draw', {source = 'Sphere@Model', texture = 'wood.jpeg'})\n"  // line 5
          "    Instance.add_component(p, 'draw', {source = 'units/tank.dae'})\n"                       // line 6
          "    Instance.add_component(p, 'sound', {source = 'hit.mp3'})\n"                             // line 7
          "    Instance.add_component(p, 'particle', {texture = 'spark.png'})\n"                       // line 8
          "    Instance.add_component(p, 'particle', {texture = 'smoke.bmp'})\n"                       // line 9
          "    Instance.add_component(p, 'particle', {})\n"
          "  end\n"
          "  print('game: done')\n"
          "  quit_to_desktop()\n"
          "end\n");
    auto child = start();
    EXPECT_EQ(run_to_done(*child), 0) << child->transcript();
    const std::vector<std::string> lines = E2e::texts(*child);
    std::vector<std::string> expected;
    if (is_client())
        expected = {
            "Cannot load texture wood.jpeg: no loader for .jpeg files (textures load from .dds, .jpg, .otexture, "
            ".png, .tga), asked for at main.lua:5",
            "Cannot load model units/tank.dae: no loader for .dae files (models load from .fbx, .obj, .omodel, "
            ".osm), asked for at main.lua:6",
            "Cannot load sound hit.mp3: no loader for .mp3 files (sounds load from .ogg, .wav), asked for at "
            "main.lua:7",
            "Cannot load texture spark.png: no such file, asked for at main.lua:8",
            "Cannot load texture smoke.bmp: no loader for .bmp files (textures load from .dds, .jpg, .otexture, "
            ".png, .tga), asked for at main.lua:9",
        };
    for (const std::string& line : expected)
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line << "\n" << child->transcript();
    EXPECT_EQ(count(*child, "Cannot "), static_cast<int>(expected.size())) << child->transcript();
}

// A saved table or settings file whose text never ends is refused after a
// bound on what it runs, with one line naming the file, and the game goes on:
// the load answers nil, other saves load, the Client opens with the default
// window. The Server reads no settings file.
TEST_P(AuthorMistakes, ALoopingSaveOrSettingsFileIsRefusedWithOneLineAndTheGameGoesOn) {
    const struct {
        const char* name;
        const char* file;  // in the user's folder "~"
        const char* load;  // what the game loads, or null
        bool in_server;    // the Server reads it
    } cases[] = {
        {"a saved table", "loop.lua", "load_table_from_appdata('loop')", true},
        {"the settings file", "local_user.settings.lua", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path user = root / "xdg" / "Tasmorin";
        std::filesystem::remove_all(user);
        std::filesystem::create_directories(user);
        std::ofstream(user / c.file) << "while true do end return {}";
        write("main.lua", std::string("function main(args)\n") +
                              (c.load ? std::string("  print('game: loaded ' .. tostring(") + c.load + "))\n" : "") +
                              "  save_table_to_appdata('kept', {v = 1})\n"
                              "  print('game: kept ' .. load_table_from_appdata('kept').v)\n"
                              "  local steps = 0\n"
                              "  function on_engine_step()\n"
                              "    steps = steps + 1\n"
                              "    if steps == 10 then print('game: done') quit_to_desktop() end\n"
                              "  end\n"
                              "end\n");
        auto child = start();
        EXPECT_EQ(run_to_done(*child), 0) << child->transcript();
        const std::string refused = std::string("~/") + c.file +
                                    " refused: it ran longer than 10 million Lua instructions (a saved table only "
                                    "builds a table)";
        EXPECT_EQ(count(*child, "refused: it ran longer"), is_client() || c.in_server ? 1 : 0) << child->transcript();
        if (is_client() || c.in_server) {
            EXPECT_TRUE(E2e::has_line(*child, refused)) << child->transcript();
        }
        if (c.load) {
            EXPECT_TRUE(E2e::has_line(*child, "game: loaded nil")) << child->transcript();
        }
        EXPECT_TRUE(E2e::has_line(*child, "game: kept 1")) << child->transcript();
    }
}

// A component pool filled by the game's own scripts: the Client ends with
// code 1 and its error stream is that one line; the Server refuses each
// component past it with a line and goes on. A name the game asks for that is
// not there is told cut, however long.
TEST_P(AuthorMistakes, AFullPoolEndsTheClientWithOneLineAndALongNameIsToldCut) {
    write("level.lua", "Level = {}\nCrate = {}\n");
    write("main.lua",
          "function main(args)\n"
          "  scene_create(string.rep('L', 300000), {})\n"
          "  local level = scene_create('Level', {})\n"
          "  for i = 1, 12 do\n"
          "    Instance.add_component(Scene.instance_create(level, 'Crate', {}), 'transform', {})\n"
          "  end\n"
          "  print('game: done')\n"
          "  quit_to_desktop()\n"
          "end\n");
    const std::filesystem::path errors = root / "errors.txt";
    auto child = start(errors.string());
    const std::string line = "subsystem pool ran out of memory OrvEngine::TransformObjectComponent (10)";
    if (is_client()) {
        EXPECT_EQ(child->wait(E2e::kRunWait), 1) << child->transcript();
        child->read_all(E2e::kStopWait);
    } else {
        EXPECT_EQ(run_to_done(*child), 0) << child->transcript();
        EXPECT_EQ(count(*child, line + ": refused"), 2) << child->transcript();
    }
    std::ifstream in(errors);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(said, is_client() ? line + "\n" : "") << child->transcript();
    EXPECT_TRUE(E2e::has_line(*child, "Cannot create scene " + std::string(2048, 'L') + "\u2026 " +
                                          std::to_string(300000 - 2048) +
                                          " more bytes: no scene template of that name, asked for at main.lua:2"))
        << child->transcript();
}

// A script that never returns, stopped with SIGTERM: the program ends
// within the test's deadline, cleanly or by the signal, and the line printed
// just before the loop reached the transcript before the signal did. A loop
// that calls into the engine goes back to the interpreter, which raises
// "interrupted" where it runs; one that the JIT compiled whole may never
// look, and then the program ends by the signal after a grace.
TEST_P(AuthorMistakes, ALoopingScriptEndsAtAStopSignal) {
    const struct {
        const char* name;
        const char* loop;
        bool interrupted;
    } cases[] = {
        {"calls into the engine", "while true do is_global_input_down(1) end", true},
        {"compiled", "local n = 0 while true do n = n + 1 end", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("main.lua", std::string("function main(args)\n"
                                      "  function on_engine_step()\n"
                                      "    print('game: looping')\n    ") +
                              c.loop +
                              "\n"
                              "  end\n"
                              "end\n");
        auto child = start();
        ASSERT_TRUE(child->wait_for("game: looping", E2e::kRunWait)) << child->transcript();
        child->signal(SIGTERM);
        const int code = child->wait(E2e::kStopWait);
        if (c.interrupted) {
            EXPECT_EQ(code, 0) << child->transcript();
            EXPECT_THAT(E2e::texts(*child),
                        Contains(AllOf(StartsWith("lua error: "), HasSubstr("main.lua:4: interrupted"))))
                << child->transcript();
        } else if (code != 0) {
            EXPECT_EQ(child->end_signal(), SIGTERM) << child->transcript();
            EXPECT_THAT(E2e::texts(*child),
                        Contains("stopping at once: still running 2 s after the stop signal, in a script, while "
                                 "running a step (a loop that never ends?)"))
                << child->transcript();
        }
    }
}

// A second stop signal ends the program at once, even while it gives a
// script its grace. (Two different signals: a second of the same kind sent
// before the first arrived would merge with it.)
TEST_P(AuthorMistakes, ASecondStopSignalEndsTheProgramAtOnce) {
    write("main.lua", "function main(args) print('game: looping') while true do end end\n");
    auto child = start();
    ASSERT_TRUE(child->wait_for("game: looping", E2e::kRunWait)) << child->transcript();
    child->signal(SIGTERM);
    child->signal(SIGINT);
    child->wait(E2e::kStopWait);
    EXPECT_NE(child->end_signal(), 0) << child->transcript();
    EXPECT_THAT(E2e::texts(*child), Contains("stopping at once: a second stop signal")) << child->transcript();
}

INSTANTIATE_TEST_SUITE_P(Programs, AuthorMistakes, ::testing::Values("Client", "Server"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
