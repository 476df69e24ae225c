// The lines of names that are not there: each told once, a long name cut,
// and no more kept apart than the bound (the set lives for the process, so
// the one case runs its steps in order).
#include "core/MissingNames.h"

#include "ReportCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using OrvEngine::kMostNameBytes;
using OrvEngine::kMostToldLines;
using OrvEngine::report_missing;
using OrvEngine::told_name;

TEST(MissingNames, ANameIsCutAsAnErrorIsCut) {
    EXPECT_EQ(told_name("Playr"), "Playr");
    const std::string near(kMostNameBytes + 32, 'n');
    EXPECT_EQ(told_name(near), near);
    const std::string long_name(256 * 1024, 'n');
    EXPECT_EQ(told_name(long_name), std::string(kMostNameBytes, 'n') + "\u2026 " +
                                        std::to_string(256 * 1024 - kMostNameBytes) + " more bytes");
    // Not inside a UTF-8 character: "é" is two bytes, the cut falls before one.
    std::string accents = "x";
    while (accents.size() < kMostNameBytes + 100)
        accents += "\u00e9";
    const std::string cut = told_name(accents);
    EXPECT_EQ(cut.substr(0, kMostNameBytes - 1), accents.substr(0, kMostNameBytes - 1));
    EXPECT_EQ(cut.substr(kMostNameBytes - 1, 4), "\u2026 ");
}

TEST(MissingNames, EachTextIsToldOnceUpToTheBoundThenOneLineSaysSo) {
    OrvTestSupport::ReportCapture reports;
    report_missing("Cannot create scene A: no scene template of that name", nullptr);
    report_missing("Cannot create scene A: no scene template of that name", nullptr);
    EXPECT_EQ(reports.take(), "Cannot create scene A: no scene template of that name\n");
    for (std::size_t i = 1; i < kMostToldLines; ++i)
        report_missing("Cannot create scene " + std::to_string(i), nullptr);
    const std::string told = reports.take();
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), static_cast<long>(kMostToldLines) - 1);
    for (int i = 0; i < 3; ++i)
        report_missing("Cannot create scene past the bound " + std::to_string(i), nullptr);
    report_missing("Cannot create scene A: no scene template of that name", nullptr);
    EXPECT_EQ(reports.take(),
              "Further \"Cannot ...\" lines are not told: 4096 different ones were told, the most "
              "kept apart\n");
}

}  // namespace
