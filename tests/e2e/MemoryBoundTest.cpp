// Both programs against games that run into lua_memory_limit_mb, each case its
// own run: every refusal is a "not enough memory" line (or the game's own
// pcall catches it), the steps go on, nothing ends by a signal, and once the
// game lets go it allocates again.
#include "ProgramCase.h"

#include <gmock/gmock.h>

#include <string>

namespace {

using ::testing::Contains;

struct BoundCase {
    const char* name;
    // Lua run first in every step; `steps` counts them, and from step 150
    // `release` is true (the case then lets go of what it keeps).
    const char* body;
    bool unprotected;  // the refusals reach the engine as error lines
};

const BoundCase kCases[] = {
    {"strings",
     "keep = keep or {} if release then keep = nil return end\n"
     "tostring(steps) for i = 1, 64 do keep[#keep + 1] = string.rep('x', 2^20) .. steps .. ':' .. i end",
     true},
    {"tables",
     "keep = keep or {} if release then keep = nil return end\n"
     "tostring(steps) for i = 1, 200000 do keep[#keep + 1] = {i} end",
     true},
    {"finalizer",
     "if release then return end tostring(steps)\n"
     "local p = newproxy(true)\n"
     "getmetatable(p).__gc = function() local t = {} while true do t[#t + 1] = string.rep('f', 2^20) .. #t end end",
     true},
    {"pcall grow",
     "keep = keep or {} if release then keep = nil return end\n"
     "local ok, err = pcall(function() for i = 1, 64 do keep[#keep + 1] = string.rep('x', 2^20) .. steps .. ':' .. i "
     "end end)\n"
     "if err == 'not enough memory' then caught = (caught or 0) + 1 end",
     false},
    {"pcall fill",
     "if release then kept = nil return end tostring(steps)\n"
     "local ok, err = pcall(function() local t = {} kept = t while true do t[#t + 1] = string.rep('x', 1e6) .. #t end "
     "end)\n"
     "if err == 'not enough memory' then caught = (caught or 0) + 1 end",
     false},
    // One interned string: only the kept table grows, a slot an iteration,
    // which the interpreter takes minutes to fill; run again over the last
    // run's table, whose heap is past three quarters of the bound.
    {"pcall fill one string",
     "if release then kept = nil return end tostring(steps)\n"
     "if steps > 3 then return end\n"
     "local ok, err = pcall(function() local t = {} kept = t while true do t[#t + 1] = string.rep('x', 1e6) end end)\n"
     "if err == 'not enough memory' then caught = (caught or 0) + 1 end",
     false},
    {"recovery",
     "if release then live = nil return end\n"
     "live = live or {} for i = #live + 1, 50 do live[i] = string.rep('l', 2^20 - 64) .. i end\n"
     "if not filled then filled = true\n"
     "  pcall(function() local t = {} while true do t[#t + 1] = string.rep('g', 2^16) .. #t end end)\n"
     "elseif pcall(string.rep, 'k', 1024) then caught = (caught or 0) + 1 end",
     false},
};

class MemoryBound : public E2e::ProgramCase {
protected:
    MemoryBound() : ProgramCase("orv-bound") {}
};

TEST_P(MemoryBound, EveryCaseRefusesWithALuaErrorAndTheGameGoesOn) {
    std::ofstream(install / "config.lua", std::ios::app) << "lua_memory_limit_mb = 64\n";
    for (const BoundCase& bound : kCases) {
        write("main.lua", std::string("steps = 0\n"
                                      "local function body()\n") +
                              bound.body +
                              "\nend\n"
                              "function on_engine_step()\n"
                              "  steps = steps + 1\n"
                              "  release = steps >= 150\n"
                              "  if steps == 200 then\n"
                              "    print('game: caught ' .. tostring((caught or 0) > 0))\n"
                              "    print('game: allocates ' .. #string.rep('z', 16 * 2^20))\n"
                              "    print('game: survived') quit_to_desktop()\n"
                              "  end\n"
                              "  body()\n"
                              "end\n"
                              "function main(args) end\n");
        auto child = start();
        EXPECT_EQ(run_until(*child, "game: survived"), 0) << bound.name << "\n" << child->transcript();
        int refusals = 0;
        for (const E2e::Line& line : child->lines) {
            if (line.text.rfind("lua error: ", 0) != 0)
                continue;
            // Repeats of the one line are told as counts.
            const bool told = line.text.rfind("lua error: not enough memory", 0) == 0 ||
                              line.text.rfind("lua error: the same error again ", 0) == 0;
            EXPECT_TRUE(told) << bound.name << ": " << line.text;
            ++refusals;
        }
        const std::vector<std::string> texts = E2e::texts(*child);
        if (bound.unprotected)
            EXPECT_GE(refusals, 1) << bound.name << "\n" << child->transcript();
        else
            EXPECT_THAT(texts, Contains("game: caught true")) << bound.name << "\n" << child->transcript();
        EXPECT_THAT(texts, Contains("game: allocates " + std::to_string(16 << 20))) << bound.name << "\n"
                                                                                    << child->transcript();
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, MemoryBound, ::testing::Values("Client", "Server"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
