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
};

TEST(FsPathCheck, HostileAndOrdinaryNames) {
    const Case cases[] = {
        {"save.lua", true, true},
        {"settings", true, true},
        {".hidden", true, true},
        {"a..b.lua", true, true},
        {"ui/menu.lua", false, true},
        {"deep/er/x.dds", false, true},
        {"", false, false},
        {".", false, true},
        {"..", false, false},
        {"../x.lua", false, false},
        {"..\\x.lua", false, false},
        {"a/../../b", false, false},
        {"a\\..\\b", false, false},
        {"a/..", false, false},
        {"/etc/passwd", false, false},
        {"\\server\\share", false, false},
        {"C:/Windows/x", false, false},
        {"c:x", false, false},
        {"a\\b", false, true},
        {"name\0.lua"s, false, false},
        {"dir/name\0"s, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        EXPECT_EQ(OrvFS::is_safe_name(c.text), c.name_ok);
        EXPECT_EQ(OrvFS::is_safe_relative_path(c.text), c.path_ok);
    }
}

}  // namespace
