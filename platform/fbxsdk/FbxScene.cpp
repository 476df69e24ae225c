// Scene evaluation: curves, the transform chain of a node and its parent
// inheritance, frame rates and the fan triangulation.
//
// A node's local transform (column vectors) is
//   T * Roff * Rp * Rpre * R * Rpost^-1 * Rp^-1 * Soff * Sp * S * Sp^-1
// with pre- and post-rotation in XYZ order and R in the node's rotation
// order. Its global transform joins the parent's by the inherit type:
// RSrs is the plain product; RrSs applies the parent's scale inside the
// child's rotation (no shear); Rrs drops the parent's scale. The geometric
// transform stands outside this chain: it places the node's own geometry.
#include "fbxsdk/FbxScene.h"

#include <algorithm>
#include <cmath>

namespace OrvFbxSdk {

// Times must be in non-decreasing order and values must match them in length; read_curve refuses a
// curve that breaks either rule. Outside the key range the nearest end value holds, so nothing is
// extrapolated, and a curve without keys gives default_value.
double Curve::evaluate(Time t) const {
    if (times.empty())
        return default_value;
    if (t <= times.front())
        return values.front();
    if (t >= times.back())
        return values.back();
    // The two returns above leave front < t < back, so upper_bound lands on an index from 1 to
    // size - 1 and both key and next are valid. Where keys share a time, the last of them is
    // picked: with times 0, 10, 10, 20 and t = 10, next is 3 and key is 2. times[next] is later
    // than t, so the span below can't be zero.
    const std::size_t next = static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin());
    const std::size_t key = next - 1;
    const double v0 = values[key], v1 = values[next];
    if (t == times[key])
        return v0;
    // read_curve leaves flags empty when the file gives no key attributes, and every key then
    // counts as linear.
    const std::uint32_t f = key < flags.size() ? flags[key] : kInterpolationLinear;
    const double span = static_cast<double>(times[next] - times[key]);
    const double s = static_cast<double>(t - times[key]) / span;
    // The constant bit is tested before the cubic one, so it wins when both are set. With
    // kConstantNext the value jumps at the start of the span: just after the key it is already v1.
    if (f & kInterpolationConstant)
        return (f & kConstantNext) ? v1 : v0;
    if (f & kInterpolationCubic) {
        // Slopes are per second while s runs from 0 to 1, so each slope is multiplied by the span
        // in seconds. A span of 23093079000 ticks is 0.5 s, and a slope of 4 enters as 2.
        const double seconds = span / static_cast<double>(kTicksPerSecond);
        const double m0 = key < right_slopes.size() ? right_slopes[key] : 0;
        const double m1 = key < next_left_slopes.size() ? next_left_slopes[key] : 0;
        const double s2 = s * s, s3 = s2 * s;
        // Cubic Hermite form. At s = 0.5 the weights are 0.5 for v0, 0.125 for the outgoing slope,
        // 0.5 for v1 and -0.125 for the incoming slope.
        return (2 * s3 - 3 * s2 + 1) * v0 + (s3 - 2 * s2 + s) * seconds * m0 + (-2 * s3 + 3 * s2) * v1 +
               (s3 - s2) * seconds * m1;
    }
    return v0 + (v1 - v0) * s;
}

Scene::Scene() {
    auto root = std::make_unique<Node>();
    root->name = "RootNode";
    root_node = root.get();
    nodes.push_back(std::move(root));
}

const Take* Scene::find_take(const std::string& name) const {
    for (const auto& take : takes)
        if (take.name == name)
            return &take;
    return nullptr;
}

double Scene::frame_rate() const {
    // The FBX time modes in enumeration order.
    static constexpr double kRates[] = {30, 120, 100,  60,     50, 48, 30, 29.97002997, 29.97002997, 29.97002997,
                                        25, 24,  1000, 23.976, -1, 96, 72, 59.94005994, 119.88011988};
    // Index 14 of the table holds -1 as a placeholder, so this mode has to return before the
    // lookup. A custom rate that is zero, negative or not finite gives 30.
    if (time_mode == 14)
        return custom_frame_rate > 0 && std::isfinite(custom_frame_rate) ? custom_frame_rate : 30;
    if (time_mode < 0 || time_mode >= static_cast<int>(std::size(kRates)))
        return 30;
    return kRates[time_mode];
}

Time Scene::frame_duration() const {
    // At 24 frames per second this gives 1924423250 ticks. The clamp to 1 keeps a very high custom
    // rate from giving a zero step, and the upper clamp, applied before the cast, limits a frame
    // to one second: a custom rate of 0.5 gives kTicksPerSecond.
    double ticks = std::round(static_cast<double>(kTicksPerSecond) / frame_rate());
    return ticks < 1 ? 1 : ticks > static_cast<double>(kTicksPerSecond) ? kTicksPerSecond : static_cast<Time>(ticks);
}

Vector3 Scene::channel_value(const Node& node, Channel channel, const Vector3& fallback, Time t) const {
    if (t == kInfinite || !current)
        return fallback;
    // The first layer of the current stack that animates this channel decides alone; layers are
    // not blended. A component without a curve keeps the fallback, which is the node's own static
    // value.
    for (const AnimationLayer* layer : current->layers)
        for (const auto& animated : node.animated)
            if (animated.layer == layer && animated.channel == channel) {
                const CurveNode& c = *animated.curves;
                return {c.curves[0] ? c.curves[0]->evaluate(t) : fallback.x,
                        c.curves[1] ? c.curves[1]->evaluate(t) : fallback.y,
                        c.curves[2] ? c.curves[2]->evaluate(t) : fallback.z};
            }
    return fallback;
}

Matrix Scene::rotation_at(const Node& node, Time t) const {
    const Vector3 angles = channel_value(node, Channel::Rotation, node.rotation, t);
    Matrix r = Matrix::rotation(angles, node.rotation_order);
    if (node.quaternion_interpolate != 2 || t == kInfinite || !current)
        return r;
    // Slerp between the rotation keys around t.
    const CurveNode* curves = nullptr;
    // Picks the same curve node as channel_value does, first layer and then first entry, so the
    // key times found below belong to the curves it evaluates.
    for (const AnimationLayer* layer : current->layers)
        for (const auto& animated : node.animated)
            if (!curves && animated.layer == layer && animated.channel == Channel::Rotation)
                curves = animated.curves;
    if (!curves)
        return r;
    // The two extreme values stand for "no key found on this side".
    Time before = std::numeric_limits<Time>::min(), after = kInfinite;
    // Finds the nearest key at or before t and the nearest after it, over all three curves. With X
    // keys at 0 and 100, Y keys at 40 and 60 and t = 50, the pair is 40 and 60, and X is
    // interpolated by its own curve at both times.
    for (const Curve* curve : curves->curves) {
        if (!curve || curve->times.empty())
            continue;
        auto it = std::upper_bound(curve->times.begin(), curve->times.end(), t);
        if (it != curve->times.end())
            after = std::min(after, *it);
        if (it != curve->times.begin())
            before = std::max(before, *(it - 1));
    }
    // Before the first key, after the last or exactly on a key there is nothing to blend, and the
    // Euler result stands. Past this line after > t > before, so the division below is by a
    // positive number.
    if (before == std::numeric_limits<Time>::min() || after == kInfinite || before == t)
        return r;
    const Quaternion a = to_quaternion(
        Matrix::rotation(channel_value(node, Channel::Rotation, node.rotation, before), node.rotation_order));
    const Quaternion b = to_quaternion(
        Matrix::rotation(channel_value(node, Channel::Rotation, node.rotation, after), node.rotation_order));
    const double s = static_cast<double>(t - before) / static_cast<double>(after - before);
    return Matrix::rotation(slerp(a, b, s));
}

Matrix Scene::local_transform(const Node& node, Time t) const {
    const Vector3 translation = channel_value(node, Channel::Translation, node.translation, t);
    const Vector3 scaling = channel_value(node, Channel::Scaling, node.scaling, t);
    auto negate = [](const Vector3& v) { return Vector3{-v.x, -v.y, -v.z}; };
    const Matrix pre = Matrix::rotation(node.pre_rotation, RotationOrder::XYZ);
    const Matrix post = Matrix::rotation(node.post_rotation, RotationOrder::XYZ);
    // Each pivot is subtracted before its operation and added back after it, so that point stays
    // fixed. With only a scaling pivot of x = 1 and a scale of 2, x = 3 goes to 2, then 4, then 5,
    // while x = 1 stays at 1. Changing the order of the factors changes the result.
    return Matrix::translation(translation) * Matrix::translation(node.rotation_offset) *
           Matrix::translation(node.rotation_pivot) * pre * rotation_at(node, t) * post.inverse() *
           Matrix::translation(negate(node.rotation_pivot)) * Matrix::translation(node.scaling_offset) *
           Matrix::translation(node.scaling_pivot) * Matrix::scaling(scaling) *
           Matrix::translation(negate(node.scaling_pivot));
}

Matrix Scene::geometric_transform(const Node& node) {
    return Matrix::translation(node.geometric_translation) *
           Matrix::rotation(node.geometric_rotation, RotationOrder::XYZ) * Matrix::scaling(node.geometric_scaling);
}

Matrix Scene::global_transform(const Node& node, Time t) const {
    const Matrix local = local_transform(node, t);
    if (!node.parent)
        return local;
    // Recurses through every ancestor and caches nothing, so the cost of one query grows with the
    // node's depth.
    const Matrix parent = global_transform(*node.parent, t);
    if (node.inherit_type == 1)
        return parent * local;
    // The local 3x3 is rotation times scale; pivots and offsets only move it.
    const Matrix local_rotation = Matrix::rotation(node.pre_rotation, RotationOrder::XYZ) * rotation_at(node, t) *
                                  Matrix::rotation(node.post_rotation, RotationOrder::XYZ).inverse();
    const Matrix local_scale = Matrix::scaling(channel_value(node, Channel::Scaling, node.scaling, t));
    const Matrix parent_rotation = parent.rotation_part();
    // With the parent's linear part written as R * S, multiplying by R^-1 from the left leaves S.
    Matrix parent_scale = parent_rotation.inverse() * parent.linear_part();
    // Take a parent scaled by 2 in x and a child turned 90 degrees about z. Under type 0 the
    // child's own x axis is doubled; under type 1 it would be its y axis, the one that now lies
    // along the parent's x.
    Matrix global = node.inherit_type == 0 ? parent_rotation * local_rotation * parent_scale * local_scale
                                           : parent_rotation * local_rotation * local_scale;
    // The position goes through the full parent matrix, scale included, for types 0 and 2 alike. A
    // child at x = 3 under a parent scaled by 2 at the origin stands at x = 6 even when its size
    // ignores that scale.
    global.set_translation(parent.transform_point(local.get_translation()));
    return global;
}

void Mesh::triangulate() {
    if (triangulated)
        return;
    triangulated = true;
    std::vector<std::uint32_t> new_corners, new_starts;
    std::vector<float> new_normals, new_uvs;
    std::vector<std::int32_t> new_materials;
    // Decided before polygon_starts is replaced, as polygon_count() reads it. When the array's
    // length doesn't match the polygon count, materials stay as they are.
    const bool per_polygon = material_mapping == MaterialMapping::ByPolygon && materials.size() == polygon_count();
    new_corners.reserve(corners.size());
    for (std::size_t p = 0; p < polygon_count(); ++p) {
        const std::uint32_t first = polygon_starts[p], count = polygon_starts[p + 1] - first;
        // A polygon of n corners gives n - 2 triangles: corners 0, 1, 2, 3 become 0, 1, 2 and 0,
        // 2, 3. Polygons of one or two corners vanish. The test adds to i because count - 1 would
        // wrap for a count of 0.
        for (std::uint32_t i = 1; i + 1 < count; ++i) {
            new_starts.push_back(static_cast<std::uint32_t>(new_corners.size()));
            // k is a corner index in the old arrays, so the control point, normal and texture
            // coordinates of a corner are copied together and stay matched.
            for (std::uint32_t k : {first, first + i, first + i + 1}) {
                new_corners.push_back(corners[k]);
                if (has_normals)
                    new_normals.insert(new_normals.end(), normals.begin() + 3 * k, normals.begin() + 3 * k + 3);
                if (has_uvs)
                    new_uvs.insert(new_uvs.end(), uvs.begin() + 2 * k, uvs.begin() + 2 * k + 2);
            }
            if (per_polygon)
                new_materials.push_back(materials[p]);
        }
    }
    // Closing entry, so that the last triangle has an end too. A mesh without polygons ends up
    // with the single entry 0, which still counts as no polygons.
    new_starts.push_back(static_cast<std::uint32_t>(new_corners.size()));
    corners = std::move(new_corners);
    polygon_starts = std::move(new_starts);
    normals = std::move(new_normals);
    uvs = std::move(new_uvs);
    if (per_polygon)
        materials = std::move(new_materials);
}

void Scene::triangulate() {
    for (auto& mesh : mesh_list)
        mesh->triangulate();
}

}  // namespace OrvFbxSdk
