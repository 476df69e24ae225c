// Small helpers of the world suites: sending a message with float, vector or
// pointer slots to an instance, and comparing vectors and matrices.
#pragma once

#include "WorldKit.h"

#include "object/Hash.h"
#include "object/Object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

namespace WorldTest {

using namespace OrvEngine;
using OrvEngine::ObjectSubscribe::Argument;
using OrvEngine::ObjectSubscribe::Arguments;
using OrvTestSupport::WorldKit;

// The frame of up to four slots, sent; its result slot.
inline Argument send(WorldKit& kit, std::uint32_t uid, const char* name, std::initializer_list<Argument> slots = {}) {
    Arguments frame;
    for (const Argument& a : slots)
        frame.args[frame.count++] = a;
    Object* object = kit.object(uid);
    EXPECT_NE(object, nullptr) << name;
    if (object)
        object->send_frame(message_id(name), frame);
    return frame.result;
}

inline Argument f(float value) { return Argument::from_float(value); }
inline Argument b(bool value) { return Argument::from_bool(value); }
// The vector must outlive the send.
inline Argument v(const Vector3& value) { return Argument::from_vector3(&value); }
inline Argument p(const void* value) { return Argument::from_pointer(value); }

inline void expect_near(const Vector3& actual, const Vector3& expected, float tolerance = 1e-4f,
                        const std::string& what = "") {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what << " x";
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what << " y";
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what << " z";
}

inline void expect_near(const Matrix& actual, const Matrix& expected, float tolerance = 1e-5f,
                        const std::string& what = "") {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual.m[r][c], expected.m[r][c], tolerance) << what << " [" << r << "][" << c << "]";
}

inline bool finite(const Vector3& value) {
    return std::isfinite(value.x) && std::isfinite(value.y) && std::isfinite(value.z);
}

}  // namespace WorldTest
