/*
 * Checks what a logger composes between begin_line and end_line, where its output goes, how the
 * hub treats listeners and what the clean-up of old logs removes. A line is read with current_line
 * while it is still open, because after set_channel the stream discards what it receives and
 * nothing can be captured. The hub, its listeners and the shared loggers live for the whole
 * process, so tests compare against counts taken at their own start. The clean-up tests enter a
 * temporary folder first, since the clean-up looks for "logs" under the working directory.
 */
#include "core/Log.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

using OrvUtility::Log;
using OrvUtility::LogHub;

namespace {

// "Mmm dd yyyy hh:mm:ss": an English month abbreviation, the day padded with a
// blank, four-digit year, then the time.
bool is_build_stamp(const std::string& s) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The fixed length makes every index below valid: 3 for the month, 1 blank, 2 for the day, 1
    // blank, 4 for the year, 1 blank and 8 for the time give 20.
    if (s.size() != 20)
        return false;
    bool month = false;
    for (const char* m : months)
        month = month || s.compare(0, 3, m) == 0;
    // The cast matters where char is signed: isdigit is undefined for negative values other than
    // EOF.
    auto digit = [&](std::size_t i) { return std::isdigit(static_cast<unsigned char>(s[i])) != 0; };
    return month && s[3] == ' ' && (s[4] == ' ' || digit(4)) && digit(5) && s[6] == ' ' && digit(7) && digit(8) &&
           digit(9) && digit(10) && s[11] == ' ' && digit(12) && digit(13) && s[14] == ':' && digit(15) && digit(16) &&
           s[17] == ':' && digit(18) && digit(19);
}

TEST(Log, BuildStampHasDateAndTimeForm) {
    EXPECT_TRUE(is_build_stamp(Log::build_stamp())) << Log::build_stamp();
    // This text is also 20 characters long, so it gets past the length check and is refused for
    // its month.
    EXPECT_FALSE(is_build_stamp("2024-01-01 10:00:00 "));
}

TEST(Log, ReportComposesStampPrefixAndIsDropped) {
    Log log;
    log.set_channel("all");
    testing::internal::CaptureStdout();
    // With 0 as the third field the file and line stay out of the text; the location test below
    // passes 1 and gets them.
    log.begin_line({__FILE__, 12, 0}) << "modified "
                                      << "textures/grass.dds";
    // The copy has to be taken before end_line, which empties the current line.
    const std::string line = log.current_line();
    log.end_line();
    std::cout.flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_EQ(line, std::string(Log::build_stamp()) + " >> modified textures/grass.dds");
    EXPECT_EQ(log.current_line(), "");
    // The next line starts from scratch.
    log.begin_line({}) << "second";
    EXPECT_EQ(log.current_line(), std::string(Log::build_stamp()) + " >> second");
    log.end_line();
    EXPECT_EQ(log.current_line(), "");
}

TEST(Log, LocationPrefixKeepsOnlyTheFileName) {
    struct Case {
        const char* path;
        unsigned line;
        const char* name;
    };
    // Both kinds of slash end a folder name, and a path without one is kept whole. The first case
    // must read, after the stamp and a tab, "ResourceFactory.cpp:425 >> text".
    const Case cases[] = {
        {"engine\\src\\ResourceFactory.cpp", 425, "ResourceFactory.cpp"},
        {"/work/engine/src/core/Log.cpp", 7, "Log.cpp"},
        {"Plain.cpp", 1, "Plain.cpp"},
    };
    for (const Case& c : cases) {
        Log log;
        log.set_channel("all");
        log.begin_line({c.path, c.line, 1}) << "text";
        EXPECT_EQ(log.current_line(),
                  std::string(Log::build_stamp()) + "\t" + c.name + ":" + std::to_string(c.line) + " >> text");
        log.end_line();
    }
}

TEST(Log, ChannelPointsOutputAtTheSharedNullStream) {
    Log a, b;
    // A new logger starts on standard output; set_channel is what moves it away.
    EXPECT_EQ(a.output_stream(), &std::cout);
    a.set_channel("all");
    b.set_channel("ResourceFactory");
    EXPECT_NE(a.output_stream(), &std::cout);
    EXPECT_EQ(a.output_stream(), b.output_stream());
    // A stream without a buffer fails each write and drops the text, which is why the captures in
    // this file stay empty.
    EXPECT_EQ(a.output_stream()->rdbuf(), nullptr);
    EXPECT_EQ(LogHub::instance().main_log().output_stream(), a.output_stream());
}

TEST(Log, MacroWritesOneLineAndEndsIt) {
    Log log;
    log.set_channel("all");
    testing::internal::CaptureStdout();
    ORV_LOG(log) << "value " << 42 << ' ' << 1.5;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // No end_line is written here: the line is already closed once the macro's statement is over.
    EXPECT_EQ(log.current_line(), "");
}

TEST(Log, InstancesAreProcessWide) {
    EXPECT_EQ(&Log::instance_all(), &Log::instance_all());
    EXPECT_EQ(&LogHub::instance(), &LogHub::instance());
    EXPECT_NE(Log::instance_all().output_stream(), &std::cout);
}

// Listeners stay in the hub for good: they hold what they count.
TEST(Log, ListenersAreKeptButTheLoggersCallNone) {
    LogHub& hub = LogHub::instance();
    const std::size_t before = hub.listener_count();
    // The count is shared and captured by value because the listener outlives this test; a
    // reference to a local would dangle at the next call.
    auto calls = std::make_shared<std::atomic<int>>(0);
    hub.add_listener([calls](const OrvUtility::LogEvent&) { ++*calls; });
    EXPECT_EQ(hub.listener_count(), before + 1);
    ORV_LOG(hub.main_log()) << "to main";
    ORV_LOG(Log::instance_all()) << "to all";
    EXPECT_EQ(*calls, 0);
    hub.call_listeners({"by hand"});
    EXPECT_EQ(*calls, 1);
}

TEST(LogHub, ListenersAreCalledOnAnyThreadWhileOthersAreAdded) {
    LogHub& hub = LogHub::instance();
    auto texts = std::make_shared<std::atomic<int>>(0);
    hub.add_listener([texts](const OrvUtility::LogEvent& event) {
        if (event.text == "worker")
            ++*texts;
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&hub] {
            for (int i = 0; i < 100; ++i)
                hub.call_listeners({"worker"});
        });
    for (int i = 0; i < 50; ++i)
        hub.add_listener([](const OrvUtility::LogEvent&) {});
    for (std::thread& worker : workers)
        worker.join();
    // The counting listener was added before the workers started, so it hears every call: 4
    // threads times 100 make 400, however the 50 additions fall in between.
    EXPECT_EQ(*texts, 400);
}

TEST(LogCleanup, RemovesOnlyOlogEntriesOfTheLogsFolder) {
    CoreTest::TempDir dir;
    dir.enter();
    dir.write("logs/a.olog");
    dir.write("logs/b.olog");
    dir.write("logs/keep.txt");
    dir.write("logs/keep.olog.bak");
    dir.write("logs/nested.olog/inner.olog");  // a folder: not a log file
    dir.write("logs/sub/deep.olog");           // below the folder: not listed
    dir.write("other.olog");                   // outside the folder

    // Called directly, because constructing a logger cleans up only when it is the first of the
    // process.
    Log::remove_old_logs();

    EXPECT_FALSE(dir.exists("logs/a.olog"));
    EXPECT_FALSE(dir.exists("logs/b.olog"));
    EXPECT_TRUE(dir.exists("logs/keep.txt"));
    EXPECT_TRUE(dir.exists("logs/keep.olog.bak"));
    EXPECT_TRUE(dir.exists("logs/nested.olog/inner.olog"));
    EXPECT_TRUE(dir.exists("logs/sub/deep.olog"));
    EXPECT_TRUE(dir.exists("other.olog"));
    EXPECT_TRUE(dir.exists("logs"));
}

TEST(LogCleanup, MissingFolderOrPlainFileIsSkippedSilently) {
    CoreTest::TempDir dir;
    dir.enter();
    testing::internal::CaptureStdout();
    Log::remove_old_logs();  // no "logs" at all
    // Now "logs" exists but is a plain file, so the clean-up has no folder to list and must leave
    // the file as it is.
    dir.write("logs", "not a folder");
    Log::remove_old_logs();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path / "logs"));
}

}  // namespace
