/*
 * Puts one table of strings through the three path checks of OrvFS and compares each answer with
 * its own column. Whatever in the table passes as a plain name passes the other two checks, and
 * whatever passes as a package path passes as a relative path, so the name check is the strictest
 * and the relative path check the loosest.
 */
#include "OrvFS/PathCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;

struct Case {
    std::string text;
    bool name_ok;
    bool path_ok;
    bool package_path_ok;
};

TEST(FsPathCheck, HostileAndOrdinaryNames) {
    // Two dots count only as a whole component, so a..b.lua passes and a/.. fails. The s suffix
    // keeps the embedded NUL; without it the row would test just "name".
    const Case cases[] = {
        {"save.lua", true, true, true},
        {"settings", true, true, true},
        {".hidden", true, true, true},
        {"a..b.lua", true, true, true},
        {"ui/menu.lua", false, true, true},
        {"deep/er/x.dds", false, true, true},
        {"", false, false, false},
        {".", false, true, false},
        {"..", false, false, false},
        {"../x.lua", false, false, false},
        {"..\\x.lua", false, false, false},
        {"a/../../b", false, false, false},
        {"a\\..\\b", false, false, false},
        {"a/..", false, false, false},
        {"/etc/passwd", false, false, false},
        {"\\server\\share", false, false, false},
        {"C:/Windows/x", false, false, false},
        {"c:x", false, false, false},
        {"a\\b", false, true, false},
        {"name\0.lua"s, false, false, false},
        {"dir/name\0"s, false, false, false},
        {"ui//menu.lua", false, true, false},
        {"ui/./menu.lua", false, true, false},
        {"ui/", false, true, false},
        {"ui/C:x", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        EXPECT_EQ(OrvFS::is_safe_name(c.text), c.name_ok);
        EXPECT_EQ(OrvFS::is_safe_relative_path(c.text), c.path_ok);
        EXPECT_EQ(OrvFS::is_safe_package_path(c.text), c.package_path_ok);
    }
}

}  // namespace
