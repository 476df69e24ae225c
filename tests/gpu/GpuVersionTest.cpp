// Run with MESA_GL_VERSION_OVERRIDE=3.3: a context below 4.5 core is refused
// and the error text names the version the driver offered.
#include "gpu/Debug.h"
#include "gpu/Gpu.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace OrvGpu;

TEST(GpuVersion, ContextBelowFourFiveIsRefusedNamingItsVersion) {
    Ref<Device> device;
    Ref<Context> context;
    EXPECT_EQ(create_device(DeviceSetup{}, &device, &context, nullptr), Result::version_too_low);
    EXPECT_FALSE(device);
    EXPECT_FALSE(context);
    std::string text = error_text(Result::version_too_low);
    EXPECT_NE(text.find("3.3"), std::string::npos) << text;
    EXPECT_EQ(Debug::counters().live_objects, 0);
}

}  // namespace
