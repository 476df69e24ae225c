// Steering of the physics component: slides to a point over a bounded number
// of steps, waypoint legs that the order component drives one call a step,
// a velocity aimed at a point and a ballistic launch at a given angle.
#include "world/PhysicsObjectComponent.h"

#include "object/Object.h"

#include <algorithm>
#include <cmath>

namespace OrvEngine {

namespace {

constexpr double half_pi = 1.5707963267948966;
// Degrees of a launch angle as content has always converted them.
constexpr float degrees_per_half_turn = 180.0f;
constexpr float launch_pi = 3.1415f;

}  // namespace

void PhysicsObjectComponent::add_impulse(const Vector3& value) {
    impulse += value;
    slide_steps = 0.0f;
}

void PhysicsObjectComponent::set_velocity(const Vector3& value) {
    velocity = value;
    slide_steps = 0.0f;
}

void PhysicsObjectComponent::slide_to(const Vector3& point, bool absolute) {
    slide_target = absolute ? point : *local_position + point;
    const Vector3 way = slide_target - *local_position;
    slide_direction = OrvMath::normalize(way);
    slide_distance = OrvMath::length(way);
    slide_steps = slide_distance / 10.0f + 6.0f;
}

void PhysicsObjectComponent::slide_motion(float along, float across) {
    const double heading = static_cast<double>(angle->y) - half_pi;
    const float c = static_cast<float>(-std::cos(heading));
    const float s = static_cast<float>(std::sin(heading));
    const Vector3 point = *local_position + Vector3(-s, 0.0f, c) * along + Vector3(c, 0.0f, s) * across;
    slide_to(point, true);
}

// 28 % of the remaining way a step on short slides, down to 8 % from 66.7
// units on. The slide ends once, when it is pushed off its line (or past the
// target) or its steps run out: the object is put on the target.
bool PhysicsObjectComponent::slide_phase() {
    slide_steps -= 1.0f;
    const float m = std::min(slide_distance * 0.003f, 0.2f);
    const Vector3 way = slide_target - *local_position;
    velocity = way * (0.28f - m);
    if (OrvMath::dot(slide_direction, OrvMath::normalize(way)) < 0.8f || slide_steps <= 0.01f) {
        slide_steps = 0.0f;
        velocity = Vector3();
        *local_position = slide_target;
        return call_own("on_slided", &slide_distance);
    }
    return true;
}

void PhysicsObjectComponent::set_velocity_towards(const Vector3& point, float speed, float lift) {
    const Vector3& local = *local_position;
    Vector3 way(point.x - local.x, point.y + lift - local.y, point.z - local.z);
    if (lift <= -1000.0f)
        way.y = 0.0f;
    velocity = OrvMath::normalize(way) * speed;
    contact = false;
}

bool PhysicsObjectComponent::move_to_position(const Vector3& target, const Vector3& leg_start) {
    const float ts = get_time_scale();
    slide_steps = 0.0f;
    Vector3 to_target = target - *local_position;
    Vector3 leg = target - leg_start;
    if (!flying)
        to_target.y = leg.y = 0.0f;
    const Vector3 heading = OrvMath::normalize(to_target);
    const float along = OrvMath::dot(heading, OrvMath::normalize(leg));
    const double bob = std::sin(static_cast<double>(move_phase) - half_pi);
    const float speed =
        static_cast<float>(static_cast<double>(move_speed) * (1.0 + 0.75 * static_cast<double>(move_bob) * bob));
    contact = false;
    move_phase += move_speed * 0.95f * ts;
    impulse = heading * speed;
    if (along < 0.0f) {
        move_phase = 0.0f;
        return true;
    }
    call_own("on_moving");
    return false;
}

void PhysicsObjectComponent::set_move_speed(float speed, float bob) {
    move_speed = speed;
    move_bob = bob;
}

// Tries the angles A .. A + 4 and, for each, the speeds from 1.0 upwards in
// float steps of 0.02 below 10, the high arc before the low one; an arc more
// than 5 degrees off the angle is no match, and a downward arc gives the angle
// up. Without gravity or horizontal distance the quotients are infinite (a
// vertical arc) or not a number (matching no angle), so nothing undefined
// reaches the impulse.
bool PhysicsObjectComponent::add_impulse_by_trajectory(float launch_angle, const Vector3& target) {
    const float g = -gravity.y;
    const Vector3 d = target - *local_position;
    const float x = std::sqrt(d.x * d.x + d.z * d.z);
    const Vector3 u = OrvMath::normalize(d);
    const float gx = g * x;
    const auto degrees = [](float t) { return t * degrees_per_half_turn / launch_pi; };
    for (float a = launch_angle; a < launch_angle + 5.0f; a += 1.0f) {
        for (float v = 1.0f; v < 10.0f; v += 0.02f) {
            const float v2 = v * v;
            const float disc = v2 * v2 - g * (g * x * x + 2.0f * d.y * v2);
            if (disc < 0.0f)
                continue;
            const float r = std::sqrt(disc);
            const float t1 = std::atan((v2 + r) / gx);
            const float t2 = std::atan((v2 - r) / gx);
            float t;
            if (std::fabs(degrees(t1) - a) < 5.0f)
                t = t1;
            else if (std::fabs(degrees(t2) - a) < 5.0f)
                t = t2;
            else
                continue;
            if (t < 0.0f)
                break;
            impulse += Vector3(std::cos(t) * u.x * v, std::sin(t) * v, std::cos(t) * u.z * v);
            slide_steps = 0.0f;
            contact = false;
            return true;
        }
    }
    return false;
}

}  // namespace OrvEngine
