// A stop that does not come in time: the stop watcher's line says what the
// main loop was doing, its innermost activity or the script that runs inside
// it. Each case runs in a process of its own, with the real handlers, the
// real watcher and a real Lua state, and ends by the signal.
#include "core/StopSignals.h"

#include "LuaTestSupport.h"
#include "os/Report.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <csignal>
#include <functional>
#include <string>

#include <unistd.h>

namespace {

using OrvEngine::Activity;

// The watcher's lines go to standard error, where the death test reads them.
[[noreturn]] void stopped_while(OrvLua::StateConnector* lua, const std::function<void()>& loop) {
    OrvOs::set_report_sink([](OrvOs::Stream, std::string_view text) {
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    });
    OrvEngine::install_stop_signals();
    const OrvEngine::StopScope scope(lua);
    loop();
    std::_Exit(0);
}

[[noreturn]] void hang() {
    std::raise(SIGTERM);
    for (;;)
        ::pause();
}

// A script (Lua calling a C function that does not return) and, when
// `reading`, the engine it called reading a file.
void script_hangs(OrvLuaTest::TestState& lua, bool reading) {
    auto* L = static_cast<lua_State*>(lua.connector->native_handle());
    lua_pushcfunction(L, [](lua_State*) -> int { hang(); });
    lua_setglobal(L, "hang");
    lua_pushcfunction(L, [](lua_State*) -> int {
        const Activity reading_a_file("reading a file");
        hang();
    });
    lua_setglobal(L, "read_big_file");
    const Activity stepping("running a step");
    lua.run(reading ? "read_big_file()" : "hang()");
}

TEST(StopSignals, TheLineSaysWhatTheLoopWasDoing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto by_stop = ::testing::KilledBySignal(SIGTERM);
    const std::string line = "stopping at once: still running 2 s after the stop signal";
    EXPECT_EXIT(stopped_while(nullptr,
                              [] {
                                  const Activity drawing("drawing a frame");
                                  hang();
                              }),
                by_stop, line + ", while drawing a frame\n");
    EXPECT_EXIT(stopped_while(nullptr,
                              [] {
                                  const Activity stepping("running a step");
                                  { const Activity reading("reading a file"); }
                                  hang();
                              }),
                by_stop, line + ", while running a step\n");
    EXPECT_EXIT(stopped_while(nullptr, [] { hang(); }), by_stop, line + ", outside any script\n");
    EXPECT_EXIT(
        {
            OrvLuaTest::TestState lua;
            stopped_while(lua.connector, [&] { script_hangs(lua, false); });
        },
        by_stop, line + ", in a script, while running a step \\(a loop that never ends\\?\\)\n");
    EXPECT_EXIT(
        {
            OrvLuaTest::TestState lua;
            stopped_while(lua.connector, [&] { script_hangs(lua, true); });
        },
        by_stop, line + ", while reading a file\n");
}

}  // namespace
