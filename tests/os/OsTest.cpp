#include "os/Os.h"
#include "os/Random.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Random, MatchesTheClassicRuntimeSequence) {
    // First values of the C runtime generator after srand(1) and srand(42).
    OrvOs::Random r(1);
    EXPECT_EQ(r.next(), 41);
    EXPECT_EQ(r.next(), 18467);
    EXPECT_EQ(r.next(), 6334);
    OrvOs::Random s(42);
    EXPECT_EQ(s.next(), 175);
    EXPECT_EQ(s.next(), 400);
}

TEST(Random, EngineGeneratorIsSeedable) {
    OrvOs::srand(7);
    int a = OrvOs::rand();
    OrvOs::srand(7);
    EXPECT_EQ(OrvOs::rand(), a);
    for (int i = 0; i < 1000; ++i) {
        int v = OrvOs::rand();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 32767);
    }
}

std::int64_t fake_now() { return 123456789; }

TEST(Clock, CanBeReplaced) {
    OrvOs::set_clock(&fake_now);
    EXPECT_EQ(OrvOs::monotonic_ns(), 123456789);
    OrvOs::set_clock(nullptr);
    auto a = OrvOs::monotonic_ns();
    auto b = OrvOs::monotonic_ns();
    EXPECT_LE(a, b);
}

TEST(Paths, ProgramPathIsAbsolute) {
    auto p = OrvOs::program_path();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p[0], '/');
    EXPECT_EQ(OrvOs::program_directory() + "/os_tests", p);
}

TEST(Paths, RoamingDirectoryPrefersXdg) {
    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    std::string saved = old_xdg ? old_xdg : "";
    setenv("XDG_DATA_HOME", "/tmp/xdg-test", 1);
    EXPECT_EQ(OrvOs::roaming_directory(), "/tmp/xdg-test/Tasmorin");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/tmp/home-test", 1);
    EXPECT_EQ(OrvOs::roaming_directory(), "/tmp/home-test/.local/share/Tasmorin");
    if (old_xdg)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST(Fatal, ExitsWithTheCode) {
    EXPECT_EXIT(OrvOs::fatal("boom", 3), ::testing::ExitedWithCode(3), "boom");
}

}  // namespace
