// The engine object: construction and release order, run with its globals
// and the script's main, the statistics on a fake clock, and the callbacks
// it forwards to scripts.
#include "EngineLibraries.h"
#include "NullRenderer.h"
#include "TempFolder.h"

#include "core/Holders.h"
#include "engine/Engine.h"
#include "lua/Sandbox.h"
#include "object/ObjectSubsystem.h"
#include "object/SystemFactory.h"
#include "render/MediaRenderer.h"
#include "render/RenderPipeline.h"
#include "scene/Scene.h"
#include "scene/SceneFactory.h"
#include "service/NetworkLoopback.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvLua/StateInterface.h"
#include "os/Os.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using ::testing::ElementsAre;

constexpr std::int64_t kMs = 1000000;

std::int64_t g_now = 0;
bool g_in_draw = false;
// Every read inside a drawing advances the clock by half a millisecond, so a
// drawing lasts exactly 0.5 ms between its first and second read.
std::int64_t fake_clock() {
    if (g_in_draw)
        g_now += kMs / 2;
    return g_now;
}

// A deviceless renderer that is its own immediate drawer and counts the
// rectangles drawn into it (also as its draw calls).
class RectCounter final : public OrvTestSupport::NullRenderer, public OrvTestSupport::NullDrawer {
public:
    OrvRenderer::IntermediateRendererConnector* get_intermediate_renderer() override { return this; }
    void draw_rect(const OrvRenderer::QuadRecord*) override { ++rects; }
    void get_statistics(OrvRenderer::Statistics* out) override {
        *out = OrvRenderer::Statistics{};
        out->draw_calls = rects;
    }
    int rects = 0;
};

RectCounter* g_counter = nullptr;

OrvEngine::EngineParts with_rect_counter() {
    OrvEngine::EngineParts parts;
    parts.renderer_library.make = [](OrvRenderer::RendererCallbacks*) -> OrvRenderer::RendererConnector* {
        g_counter = new RectCounter();
        return g_counter;
    };
    parts.renderer_library.release = [](OrvRenderer::RendererConnector* connector) {
        delete static_cast<RectCounter*>(connector);
        g_counter = nullptr;
    };
    return parts;
}

class TestEngine : public OrvEngine::Engine {
public:
    TestEngine() = default;
    explicit TestEngine(OrvEngine::EngineParts parts) : Engine(std::move(parts)) {}
    std::function<bool(const Arguments&)> on_initialize = [](const Arguments&) { return true; };
    std::function<bool()> running = [] { return false; };
    std::function<void(float)> on_frame;

    bool initialize(const Arguments& arguments) override {
        initialized = arguments;
        return on_initialize(arguments);
    }
    bool is_running() override {
        ++running_checks;
        return running();
    }
    void apply_arguments(const Arguments& arguments) override { applied = arguments; }
    void frame(float fraction) override {
        fractions.push_back(fraction);
        steps_per_pass.push_back(step_count - steps_before_pass);
        steps_before_pass = step_count;
        if (on_frame)
            on_frame(fraction);
    }
    void update(int step) override { steps.push_back(step); }
    void idle(const OrvEngine::PeriodTimer&) override {}

    void run_lua(const std::string& text) {
        systems.lua->load_buffer(text.data(), static_cast<std::uint32_t>(text.size()), "test");
    }
    OrvLua::Object global(const char* name) { return systems.lua->get_global(name); }
    int run_with(std::vector<std::string> arguments) {
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        return run(static_cast<int>(argv.size()), argv.data());
    }

    Arguments initialized;
    Arguments applied;
    int running_checks = 0;
    std::vector<int> steps;
    std::vector<float> fractions;
    std::vector<int> steps_per_pass;
    int steps_before_pass = 0;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = OrvTestSupport::TempFolder("orv-engine-");
        ASSERT_TRUE(folder.made());
        root = folder.path();
        ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
        ::setenv("HOME", root.c_str(), 1);
    }
    void TearDown() override {
        OrvOs::set_clock(nullptr);
        g_in_draw = false;
        folder.remove();
    }
    void use_fake_clock() {
        g_now = 1000000 * kMs;
        OrvOs::set_clock(&fake_clock);
    }
    OrvTestSupport::TempFolder folder;
    std::filesystem::path root;
};

TEST_F(EngineTest, CreatesTheLibrariesInOrderAndReleasesThemInReverse) {
    EngineLibs::library_calls().clear();
    {
        TestEngine engine(EngineLibs::recorded_libraries());
        std::vector<std::string> made;
        for (const auto& call : EngineLibs::library_calls())
            made.push_back(call.what);
        EXPECT_THAT(made, ElementsAre("new filesystem", "new state", "new renderer", "new audiosystem"));

        // The Lua interface is registered, with the two key codes.
        EXPECT_EQ(engine.global("VK_DELETE").to_int(), 46);
        EXPECT_EQ(engine.global("VK_SHIFT").to_int(), 16);
        EXPECT_TRUE(engine.global("quit_to_desktop").is_function());
        EXPECT_TRUE(engine.global("Scene").is_table());
        EXPECT_TRUE(engine.input.is_enabled());
        EXPECT_FALSE(engine.quit_requested);
        // The script's quit reaches the loop's flag.
        engine.get_systems().lua->load_buffer("quit_to_desktop()", 17, "quit");
        EXPECT_TRUE(engine.quit_requested);
        EngineLibs::library_calls().clear();
    }
    const auto& calls = EngineLibs::library_calls();
    std::vector<std::string> released;
    for (const auto& call : calls)
        released.push_back(call.what);
    // The resource factory, released last, keeps the file system to the end.
    EXPECT_THAT(released, ElementsAre("delete renderer", "delete audiosystem", "delete state", "delete filesystem"));
}

TEST_F(EngineTest, EachDeleteReceivesTheConnectorItsFactoryMade) {
    EngineLibs::library_calls().clear();
    { TestEngine engine(EngineLibs::recorded_libraries()); }
    std::map<std::string, const void*> made;
    int deletes = 0;
    for (const auto& call : EngineLibs::library_calls()) {
        if (call.what.rfind("new ", 0) == 0) {
            made[call.what.substr(4)] = call.connector;
        } else {
            ++deletes;
            EXPECT_EQ(made[call.what.substr(7)], call.connector) << call.what;
        }
    }
    EXPECT_EQ(deletes, 4);
}

// What the engine wires together shows in what reaches where: a scene the
// script pushes hears the engine's callback, and its drawing reaches the
// renderer and the script's statistics.
TEST_F(EngineTest, AScenesDrawReachesTheRendererAndItsPushReachesTheScript) {
    use_fake_clock();  // the drawing's timer stays on the clock the other cases read
    TestEngine engine(with_rect_counter());
    ASSERT_NE(g_counter, nullptr);
    engine.run_lua(
        "function on_scene_push(s) PUSHED = s.id end\n"
        "Level = {}\n"
        "function Level.on_render(self) draw_rect(10, 20, 30, 40) draw_rect(0, 0, 5, 5) end\n"
        "LEVEL = scene_create('Level')\n"
        "scene_push(LEVEL)\n");
    EXPECT_EQ(engine.global("PUSHED").to_int(-1), engine.global("LEVEL").get("id").to_int(-2));
    engine.draw();
    EXPECT_EQ(g_counter->rects, 2);
    EXPECT_EQ(engine.global("engine_draw_calls").to_int(), 2);
    engine.draw();
    EXPECT_EQ(g_counter->rects, 4);
}

// Requests still waiting when the program ends hold script callbacks; they
// are released with the engine, while the Lua state still lives.
TEST_F(EngineTest, PendingLoopbackRequestsAreReleasedWithTheEngine) {
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> watch = token;
    {
        TestEngine engine;
        engine.get_network_loopback()->post_request("x", [token](bool) {});
        token.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

std::vector<std::string> g_released;

// A component subsystem that keeps a state per scene and says when a scene
// gives its state back and when it goes itself.
class ReleaseWatch final : public OrvEngine::ObjectEmptySubsystem {
public:
    ~ReleaseWatch() override { g_released.push_back("subsystem"); }
    std::shared_ptr<OrvEngine::SubsystemState> create_state() override {
        return std::make_shared<OrvEngine::SubsystemState>();
    }
    void release_scene_again(OrvEngine::SubsystemState*) override { g_released.push_back("scene"); }
};

class WatchedLua final : public OrvEngine::LuaState {
public:
    using LuaState::LuaState;
    ~WatchedLua() override { g_released.push_back("lua"); }
};

struct WatchedCallback {
    ~WatchedCallback() { g_released.push_back("loopback callback"); }
};

// The systems go in the record's order, not in their making's: a scene still
// on the stack gives its state back to a subsystem that still lives (the
// scene system is made before the system factory), and the loopback's and the
// subsystems' holds end while the Lua state lives.
TEST_F(EngineTest, SystemsAreReleasedBeforeTheOnesTheyUse) {
    g_released.clear();
    {
        OrvEngine::EngineParts parts;
        parts.lua = std::make_shared<WatchedLua>(nullptr);
        parts.register_systems = [](OrvEngine::SystemFactory& factory) {
            factory.register_system("watch", std::make_shared<ReleaseWatch>());
        };
        TestEngine engine(std::move(parts));
        auto callback = std::make_shared<WatchedCallback>();
        engine.get_network_loopback()->post_request("x", [callback](bool) {});
        callback.reset();
        engine.run_lua("Level = {}\nscene_push(scene_create('Level'))\n");
        ASSERT_TRUE(g_released.empty());
    }
    EXPECT_THAT(g_released, ElementsAre("loopback callback", "scene", "subsystem", "lua"));
}

// A component subsystem registered, as every program's are, before the
// scene factory, the loopback and the sandbox exist: what its record showed
// then, and what the record shows once it goes with the system factory.
struct RecordSeen {
    bool sandbox_at_configure = true;
    bool loopback_at_configure = true;
    // At its release: the systems released before the system factory are
    // gone from the record, the ones it uses are still there.
    std::vector<std::string> present_at_release;
};
RecordSeen g_seen;

class RecordReader final : public OrvEngine::ObjectEmptySubsystem {
public:
    void configure(const OrvEngine::SubsystemContext& context) override {
        record = &context;
        g_seen.sandbox_at_configure = context.sandbox != nullptr;
        g_seen.loopback_at_configure = context.network_loopback != nullptr;
    }
    ~RecordReader() override {
        const std::pair<const char*, const void*> systems[] = {
            {"sandbox", record->sandbox},
            {"loopback", record->network_loopback},
            {"scene system", record->scene_system},
            {"object system", record->object_system},
            {"scene factory", record->scene_factory},
            {"system factory", record->system_factory},
            {"object factory", record->object_factory},
            {"lua", record->lua},
            {"resource factory", record->resource_factory},
        };
        for (const auto& [name, system] : systems)
            if (system)
                g_seen.present_at_release.push_back(name);
    }
    const OrvEngine::SubsystemContext* record = nullptr;
};

// The runner adds its parts after the systems are made.
class PartsEngine final : public TestEngine {
public:
    using TestEngine::TestEngine;
    void add_sdk_support(SdkSupport* support) { systems.sdk_support = support; }
};

TEST_F(EngineTest, ASubsystemMadeBeforeTheSandboxReadsTheSystemsMadeAfterItThroughTheRecord) {
    g_seen = {};
    RecordReader* reader = nullptr;
    {
        OrvEngine::EngineParts parts;
        parts.register_systems = [&reader](OrvEngine::SystemFactory& factory) {
            auto made = std::make_shared<RecordReader>();
            reader = made.get();
            factory.register_system("reader", made);
        };
        PartsEngine engine(std::move(parts));
        ASSERT_NE(reader, nullptr);
        EXPECT_FALSE(g_seen.sandbox_at_configure);
        EXPECT_FALSE(g_seen.loopback_at_configure);
        EXPECT_EQ(reader->record, &engine.get_systems());
        ASSERT_NE(engine.get_sandbox(), nullptr);
        EXPECT_EQ(reader->record->sandbox, engine.get_sandbox().get());
        EXPECT_EQ(reader->record->network_loopback, engine.get_network_loopback());
        EXPECT_EQ(engine.get_sandbox()->script.systems, &engine.get_systems());
        auto* support = reinterpret_cast<SdkSupport*>(0x10);  // never called
        engine.add_sdk_support(support);
        EXPECT_EQ(reader->record->sdk_support, support);
        engine.add_sdk_support(nullptr);
    }
    EXPECT_THAT(g_seen.present_at_release, ElementsAre("system factory", "object factory", "lua", "resource factory"));
}

TEST_F(EngineTest, MainReceivesOneTableOfEveryArgumentWithTheProgramPathFirst) {
    TestEngine engine;
    engine.on_initialize = [&](const TestEngine::Arguments&) {
        engine.run_lua(
            "function main(...)\n"
            "  MAIN_COUNT = select('#', ...)\n"
            "  MAIN_ARGS = ...\n"
            "  AT_MAIN = {engine_fps, engine_draw_calls, engine_frame_time, engine_updates_per_second}\n"
            "end\n");
        return true;
    };
    EXPECT_EQ(engine.run_with({"/opt/tasmorin/Client", "a", "", "b c"}), 0);
    EXPECT_THAT(engine.initialized, ElementsAre("/opt/tasmorin/Client", "a", "", "b c"));
    EXPECT_EQ(engine.applied, engine.initialized);
    EXPECT_EQ(engine.global("MAIN_COUNT").to_int(), 1);
    OrvLua::Object args = engine.global("MAIN_ARGS");
    ASSERT_EQ(args.length(), 4);
    EXPECT_EQ(args.get_at(1).to_string(), "/opt/tasmorin/Client");
    EXPECT_EQ(args.get_at(2).to_string(), "a");
    EXPECT_EQ(args.get_at(3).to_string(), "");
    EXPECT_EQ(args.get_at(4).to_string(), "b c");
    OrvLua::Object at_main = engine.global("AT_MAIN");
    EXPECT_EQ(at_main.get_at(1).to_int(-1), 0);
    EXPECT_EQ(at_main.get_at(2).to_int(-1), 0);
    EXPECT_EQ(at_main.get_at(3).to_int(-1), 0);
    EXPECT_EQ(at_main.get_at(4).to_int(-1), 60);
    EXPECT_EQ(engine.running_checks, 1);
}

TEST_F(EngineTest, AFailedInitializeEndsRunBeforeAnythingElse) {
    TestEngine engine;
    engine.on_initialize = [&](const TestEngine::Arguments&) {
        engine.run_lua("function main() MAIN_RAN = true end");
        return false;
    };
    EXPECT_EQ(engine.run_with({"/bin/Client"}), 0);
    EXPECT_TRUE(engine.global("MAIN_RAN").is_nil());
    EXPECT_TRUE(engine.global("engine_updates_per_second").is_nil());
    EXPECT_EQ(engine.running_checks, 0);
    EXPECT_TRUE(engine.applied.empty());
}

TEST_F(EngineTest, AMissingMainIsSkipped) {
    TestEngine engine;
    EXPECT_EQ(engine.run_with({"/bin/Client"}), 0);
    EXPECT_EQ(engine.global("engine_updates_per_second").to_int(), 60);
}

TEST_F(EngineTest, StatisticsAfterOneSimulatedSecond) {
    use_fake_clock();
    TestEngine engine;
    int passes = 0;
    engine.running = [&] { return passes++ < 150; };
    // Each pass: a drawing of 0.5 ms (the clock's reads inside it), 10.5 ms in all.
    engine.on_frame = [&](float) {
        g_in_draw = true;
        engine.draw();
        g_in_draw = false;
        g_now += 9 * kMs;
    };
    engine.run_with({"/bin/Client"});
    // 95 passes end within the first second; the 96th publishes.
    EXPECT_EQ(engine.global("engine_fps").to_int(), 95);
    EXPECT_NEAR(engine.global("engine_frame_time").to_float(), 0.5f, 1e-3f);
    EXPECT_NEAR(engine.frame_time_ms, 0.5f, 1e-3f);
    EXPECT_EQ(engine.global("engine_draw_calls").to_int(-1), 0);
    EXPECT_EQ(engine.global("engine_vertex_count").to_int(-1), 0);
    EXPECT_EQ(engine.global("engine_index_count").to_int(-1), 0);
    // The last pass starts 149 × 10.5 ms after the first: 93 steps at 60 a
    // second, numbered without gaps.
    ASSERT_EQ(engine.steps.size(), 93u);
    for (std::size_t i = 0; i < engine.steps.size(); ++i)
        ASSERT_EQ(engine.steps[i], static_cast<int>(i));
}

// The server draws nothing: its interval has no mean drawing time, and
// scripts read 0, not NaN.
TEST_F(EngineTest, AnIntervalWithoutDrawingPublishesAFrameTimeOfZero) {
    use_fake_clock();
    TestEngine engine;
    int passes = 0;
    engine.running = [&] { return passes++ < 120; };
    engine.on_frame = [&](float) { g_now += 10 * kMs; };
    engine.run_with({"/bin/Server"});
    const float published = engine.global("engine_frame_time").to_float(-1.0f);
    EXPECT_FALSE(std::isnan(published));
    EXPECT_EQ(published, 0.0f);
    EXPECT_EQ(engine.frame_time_ms, 0.0f);
    EXPECT_EQ(engine.global("engine_fps").to_int(), 99);
}

TEST_F(EngineTest, AStalledPassRunsTwoStepsAndTheFrameGetsTheFraction) {
    use_fake_clock();
    TestEngine engine;
    int passes = 0;
    engine.running = [&] { return passes++ < 3; };
    engine.on_frame = [&](float) { g_now += passes == 1 ? 5 * kMs : 100 * kMs; };
    engine.run_with({"/bin/Client"});
    // Pass 1 finds nothing due; pass 2 comes 5 ms later (0.3 of a step);
    // pass 3 comes after a stall of 100 ms and runs two steps only.
    EXPECT_THAT(engine.steps_per_pass, ElementsAre(0, 0, 2));
    EXPECT_THAT(engine.steps, ElementsAre(0, 1));
    ASSERT_EQ(engine.fractions.size(), 3u);
    EXPECT_NEAR(engine.fractions[1], 0.3f, 1e-3f);
    EXPECT_NEAR(engine.fractions[2], 0.3f, 1e-3f);
}

TEST_F(EngineTest, SceneCallbacksReachScriptsWithTheScenesTables) {
    TestEngine engine;
    engine.run_lua(
        "function on_scene_push(s) PUSHED = s.id end\n"
        "function on_scene_jump(a, b) JUMPED = a.id .. ',' .. b.id end\n");
    auto make_scene = [&](int id) {
        OrvLua::Object table = engine.get_systems().lua->create_table();
        table.set("id", id);
        return std::make_unique<OrvEngine::Scene>(nullptr, id, table.to_shared());
    };
    auto first = make_scene(7);
    auto second = make_scene(8);
    engine.on_scene_push(first.get());
    EXPECT_EQ(engine.global("PUSHED").to_int(), 7);
    engine.on_scene_jump(first.get(), second.get());
    EXPECT_EQ(engine.global("JUMPED").to_string(), "7,8");
    // No global on_scene_pop: nothing is called, nothing breaks.
    engine.on_scene_pop(first.get());
    EXPECT_TRUE(engine.global("on_scene_pop").is_nil());
}

TEST_F(EngineTest, InputReachesTheEngineTheSandboxAndTheScript) {
    TestEngine engine;
    engine.run_lua("INPUT = {}\nfunction on_engine_input(k, s) table.insert(INPUT, k .. ':' .. s) end\n");
    engine.on_engine_input(65, 1);
    EXPECT_TRUE(engine.input.is_key_down(65));
    EXPECT_TRUE(engine.get_systems().sandbox->is_key_down(65));
    engine.on_engine_input(65, 0);
    EXPECT_FALSE(engine.input.is_key_down(65));
    OrvLua::Object input = engine.global("INPUT");
    ASSERT_EQ(input.length(), 2);
    EXPECT_EQ(input.get_at(1).to_string(), "65:1");
    EXPECT_EQ(input.get_at(2).to_string(), "65:0");
}

TEST_F(EngineTest, ADroppedFileIsRegisteredAndNamedToTheScript) {
    TestEngine engine;
    engine.get_systems().file_system->connector->initialize();
    engine.run_lua("function on_file_drop(name) DROPPED = name end");
    const std::filesystem::path dropped = root / "dropped.txt";
    std::ofstream(dropped) << "hello";
    engine.on_file_drop(dropped.string());
    const std::string name = engine.global("DROPPED").to_string();
    EXPECT_EQ(name, engine.get_systems().file_system->connector->get_last_added_name());
    EXPECT_FALSE(name.empty());
    OrvFS::File file = engine.get_systems().file_system->open(name, false);
    EXPECT_EQ(std::string(file.data, file.size), "hello");

    engine.run_lua("DROPPED = nil");
    engine.on_file_drop((root / "missing.txt").string());
    EXPECT_TRUE(engine.global("DROPPED").is_nil());
}

TEST_F(EngineTest, TimeUntilDueCountsDownWithoutConsumingTheClock) {
    use_fake_clock();
    OrvEngine::PeriodTimer timer(60);
    EXPECT_EQ(timer.time_until_due(), timer.period);
    g_now += 5 * kMs;
    EXPECT_EQ(timer.time_until_due(), timer.period - 5 * kMs);
    EXPECT_EQ(timer.time_until_due(), timer.period - 5 * kMs);
    g_now += 20 * kMs;
    EXPECT_EQ(timer.time_until_due(), 0u);
    EXPECT_TRUE(timer.is_due());
    EXPECT_EQ(timer.time_until_due(), timer.period - (25 * kMs - timer.period));
}

}  // namespace
