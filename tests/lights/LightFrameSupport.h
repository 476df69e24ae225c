// What the light frame suites share: the frame's size and the spots where
// they place lights, about the centre the rig's camera looks at.
#pragma once

#include "GlFrameRig.h"

namespace LightTests {

using Rgb = OrvTestSupport::RgbBytes;

constexpr int kFrame = 64;
inline const Vector3 kCentre = OrvTestSupport::GlFrameTest::centre;
inline const Vector3 kLeft = kCentre + Vector3(-25.0f, 0.0f, 0.0f);
inline const Vector3 kRight = kCentre + Vector3(25.0f, 0.0f, 0.0f);

}  // namespace LightTests
