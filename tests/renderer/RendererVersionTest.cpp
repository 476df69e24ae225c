/*
 * Checks that a failed initialize returns false and leaves the renderer without a device.
 */
#include "RendererFixture.h"

namespace {

using namespace RendererTestSupport;

class RendererFrameVersion : public RendererFixture {};

TEST_F(RendererFrameVersion, ContextBelowFourFiveMakesInitializeFalse) {
    EXPECT_FALSE(start(nullptr));
    EXPECT_EQ(renderer->get_device(), nullptr);
}

}  // namespace
