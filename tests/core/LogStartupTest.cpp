// The only test of its program: the first logger made here is the process's
// first, so its construction runs the start-up clean-up.
#include "core/Log.h"

#include "TempDir.h"

#include <gtest/gtest.h>

namespace {

TEST(LogStartup, FirstLoggerRemovesOldLogFiles) {
    CoreTest::TempDir dir;
    dir.enter();
    dir.write("logs/one.olog");
    dir.write("logs/two.olog");
    dir.write("logs/three.txt");

    OrvUtility::Log log;
    log.set_channel("all");

    EXPECT_FALSE(dir.exists("logs/one.olog"));
    EXPECT_FALSE(dir.exists("logs/two.olog"));
    EXPECT_TRUE(dir.exists("logs/three.txt"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path / "logs"), {}), 1);

    // Later loggers leave the folder alone.
    dir.write("logs/four.olog");
    OrvUtility::Log second;
    EXPECT_TRUE(dir.exists("logs/four.olog"));
}

}  // namespace
