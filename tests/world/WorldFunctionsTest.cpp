// The "Instance" transform and physics functions as scripts through the real
// sandbox, against real transform and physics components: every case of
// lua/functions.lua runs in a fresh world kit and must print nothing.
#include "ReportCapture.h"
#include "WorldTestSupport.h"

namespace WorldTest {
namespace {

const char* const script = "tests/world/lua/functions.lua";

std::vector<std::string> case_names() {
    WorldKit kit;
    std::vector<std::string> names;
    OrvLua::Object list = kit.lua->get_global("case_names").call(kit.run(OrvTestSupport::read_source_file(script)));
    for (int i = 1; i <= list.length(); ++i)
        names.push_back(list.get_at(i).to_string());
    return names;
}

TEST(WorldFunctionsLua, EveryCasePasses) {
    const std::vector<std::string> names = case_names();
    ASSERT_GE(names.size(), 10u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        WorldKit kit;
        OrvTestSupport::ReportCapture reports;
        OrvLua::Object cases = kit.run(OrvTestSupport::read_source_file(script), "functions.lua");
        ASSERT_TRUE(cases.is_table());
        OrvLua::Object error = kit.lua->get_global("run_case").call(std::move(cases), name);
        const std::string printed = reports.take();
        EXPECT_FALSE(error.is_valid() && !error.is_nil()) << error.to_string("?");
        EXPECT_EQ(printed, "");
        EXPECT_TRUE(kit.lua->errors.empty()) << (kit.lua->errors.empty() ? "" : kit.lua->errors.front());
    }
}

// The object system's time scale slows what scripts started.
TEST(WorldFunctionsLua, TimeScaleOfTheObjectSystemSlowsAScriptedImpulse) {
    WorldKit kit;
    const auto id = kit.spawn("{{'transform', {}}, {'physics', {flying = true}}}");
    kit.set_time_scale(0.5f);
    kit.run("Instance.add_impulse(" + std::to_string(id) + ", 2, 0, 0)");
    kit.step(3);
    EXPECT_FLOAT_EQ(kit.transform(id)->local_position.x, 2.0f) << "one real step shown so far";
    kit.step(2);
    EXPECT_FLOAT_EQ(kit.transform(id)->local_position.x, 4.0f) << "the second real step";
}

}  // namespace
}  // namespace WorldTest
