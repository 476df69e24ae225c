// The reader: one scene in three encodings, the transform chain, curves,
// frame counts, and files that must be refused.
#include "FbxTestUtil.h"
#include "ReportCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace FbxTest;

namespace {

// A flat copy of what a loaded scene exposes. Numbers and names are compared exactly, while the
// floats are kept apart so that they can be compared with a tolerance.
struct Records {
    std::vector<std::vector<float>> arrays;
    std::vector<std::uint32_t> numbers;
    std::vector<std::string> names;
};

// Appends in one fixed order, so equal scenes give equal lists position by position. The mesh
// count comes first, which is why the test can read it as numbers[0]. The data is copied out, so
// the result does not depend on the scene staying alive.
Records records_of(const Loaded& l) {
    Records r;
    auto* model = l.scene->get_model();
    r.numbers.push_back(model->get_mesh_count());
    for (std::uint32_t i = 0; i < model->get_mesh_count(); ++i) {
        OrvFbx::MeshData m = l.mesh(i);
        r.arrays.emplace_back(m.positions, m.positions + 3 * m.vertex_count);
        r.arrays.emplace_back(m.normals, m.normals + 3 * m.vertex_count);
        r.arrays.emplace_back(m.texcoords, m.texcoords + 2 * m.vertex_count);
        r.numbers.insert(r.numbers.end(), m.indices, m.indices + m.index_count);
        // A range without material carries the id -1, which the cast turns into 4294967295. That
        // is harmless here, since the numbers are just compared with each other.
        for (std::uint32_t k = 0; k < m.range_count; ++k)
            r.numbers.insert(r.numbers.end(),
                             {m.ranges[k].first_triangle, m.ranges[k].triangle_count, m.ranges[k].has_material,
                              static_cast<std::uint32_t>(m.ranges[k].material_id)});
    }
    for (std::uint32_t id = 0; id < model->get_material_count(); ++id) {
        OrvFbx::MaterialData d;
        model->get_material(id, &d);
        r.names.insert(r.names.end(), {d.diffuse, d.second, d.specular});
    }
    const auto& s = l.skeleton();
    for (std::uint32_t b = 0; b < s.bone_count; ++b) {
        r.names.push_back(s.bones[b].name);
        // The parent of a root bone is -1 and wraps in the same way.
        r.numbers.push_back(static_cast<std::uint32_t>(s.bones[b].parent));
    }
    // Each matrix is 16 floats, so two bones give an array of 32.
    r.arrays.emplace_back(s.rest_matrices, s.rest_matrices + 16 * s.bone_count);
    const auto& a = l.animation();
    r.numbers.insert(r.numbers.end(), {a.frame_count, a.bone_count});
    r.arrays.emplace_back(a.matrices, a.matrices + 16 * a.frame_count * a.bone_count);
    return r;
}

TEST(FbxReader, OneSceneInThreeEncodingsGivesTheSameRecords) {
    const SceneBuilder b = sample_scene();
    Loaded binary(b.bytes(Format::Binary7400));
    Loaded deflated(b.bytes(Format::Binary7500));
    Loaded ascii(b.bytes(Format::Ascii));
    ASSERT_TRUE(binary.ok && deflated.ok && ascii.ok);
    const Records reference = records_of(binary);
    // Three empty scenes would agree with each other as well, so the reference is first shown to
    // hold a mesh, frames and bones.
    EXPECT_EQ(reference.numbers[0], 1u);
    EXPECT_EQ(binary.animation().frame_count, 12u);
    EXPECT_EQ(binary.skeleton().bone_count, 2u);
    for (const Loaded* other : {&deflated, &ascii}) {
        const Records r = records_of(*other);
        EXPECT_EQ(r.numbers, reference.numbers);
        EXPECT_EQ(r.names, reference.names);
        ASSERT_EQ(r.arrays.size(), reference.arrays.size());
        for (std::size_t i = 0; i < r.arrays.size(); ++i) {
            // The sizes must match before the inner loop indexes both arrays with the same k.
            ASSERT_EQ(r.arrays[i].size(), reference.arrays[i].size()) << i;
            for (std::size_t k = 0; k < r.arrays[i].size(); ++k)
                EXPECT_NEAR(r.arrays[i][k], reference.arrays[i][k], 1e-6) << i << " " << k;
        }
    }
}

TEST(FbxReader, DeflatedArraysAreSmallerThanRawOnes) {
    SceneBuilder b;
    SceneBuilder::MeshSpec spec = cube_spec();
    // The cube's own 8 points stay and the rest are zeros. The 6000 doubles take 48000 bytes raw,
    // while a long run of zeros deflates to very little, so the factor of two below is easily met.
    spec.points.resize(3 * 2000, 0.0);
    b.mesh(b.model("Big", "Mesh"), spec);
    EXPECT_LT(b.bytes(Format::Binary7500).size() * 2, b.bytes(Format::Binary7400).size());
}

struct ChainCase {
    const char* what;
    std::vector<std::pair<std::string, Vec3>> properties;
    // 0 applies the turns in the order X, Y, Z and 5 in the order Z, Y, X. For the angles (90, 0,
    // 90), order 0 takes (0, 1, 0) to (0, 0, 1) by X, and Z leaves it there. Order 5 takes it to
    // (-1, 0, 0) by Z, and X leaves it there.
    int rotation_order;
    Vec3 point, expected;
};

TEST(FbxReader, TransformChainCases) {
    // A pivot is subtracted before its step and added back after it. Turning (2, 0, 0) by 90
    // degrees about Z at pivot (1, 0, 0) goes through (1, 0, 0) and (0, 1, 0) to (1, 1, 0).
    // Scaling the origin by 2 about (1, 1, 1) gives -1 * 2 + 1 = -1 on each axis. The pre-rotation
    // acts before the translation: (1, 0, 0) becomes (0, 1, 0), then (1, 3, 3).
    const ChainCase cases[] = {
        {"translation and pre-rotation",
         {{"Lcl Translation", {1, 2, 3}}, {"PreRotation", {0, 0, 90}}},
         0,
         {1, 0, 0},
         {1, 3, 3}},
        {"rotation about a pivot",
         {{"Lcl Rotation", {0, 0, 90}}, {"RotationPivot", {1, 0, 0}}},
         0,
         {2, 0, 0},
         {1, 1, 0}},
        {"rotation offset and pivot",
         {{"Lcl Rotation", {0, 0, 90}}, {"RotationPivot", {1, 0, 0}}, {"RotationOffset", {0, 0, 5}}},
         0,
         {0, 0, 0},
         {1, -1, 5}},
        {"post-rotation is undone", {{"PostRotation", {0, 0, 90}}}, 0, {1, 0, 0}, {0, -1, 0}},
        {"order XYZ", {{"Lcl Rotation", {90, 0, 90}}}, 0, {0, 1, 0}, {0, 0, 1}},
        {"order ZYX", {{"Lcl Rotation", {90, 0, 90}}}, 5, {0, 1, 0}, {-1, 0, 0}},
        {"scaling about a pivot",
         {{"Lcl Scaling", {2, 2, 2}}, {"ScalingPivot", {1, 1, 1}}},
         0,
         {0, 0, 0},
         {-1, -1, -1}},
    };
    for (const ChainCase& c : cases) {
        SceneBuilder b;
        const auto id = b.model("N", "Null");
        for (const auto& [name, v] : c.properties)
            b.vector_property(id, name, v);
        b.int_property(id, "RotationOrder", c.rotation_order);
        auto scene = read_scene(b.bytes(Format::Binary7400));
        ASSERT_TRUE(scene);
        const auto* node = find_node(scene->root(), "N");
        ASSERT_TRUE(node);
        // kInfinite asks for the node's own property values without any animation.
        const auto p =
            scene->global_transform(*node, OrvFbxSdk::kInfinite).transform_point({c.point.x, c.point.y, c.point.z});
        EXPECT_NEAR(p.x, c.expected.x, 1e-5) << c.what;
        EXPECT_NEAR(p.y, c.expected.y, 1e-5) << c.what;
        EXPECT_NEAR(p.z, c.expected.z, 1e-5) << c.what;
    }
}

TEST(FbxReader, InheritTypesPlaceTheParentsScale) {
    // Parent scaled (2, 3, 1); child moved by (1, 0, 0) and turned 90 degrees about Z.
    const struct {
        // The parent's scale always acts on the child's translation, giving (2, 0, 0); the types
        // differ in what it does to the point. Type 1 scales after the child's turn: (0, 1, 0)
        // becomes (0, 3, 0), in all (2, 3, 0). Type 0 scales before the turn: (2, 0, 0) becomes
        // (0, 2, 0), in all (2, 2, 0). Type 2 leaves the point unscaled: (2, 1, 0).
        int inherit;
        Vec3 expected;
    } cases[] = {{1, {2, 3, 0}}, {0, {2, 2, 0}}, {2, {2, 1, 0}}};
    for (const auto& c : cases) {
        SceneBuilder b;
        const auto parent = b.model("P", "Null");
        b.vector_property(parent, "Lcl Scaling", {2, 3, 1});
        const auto child = b.model("C", "Null", parent);
        b.vector_property(child, "Lcl Translation", {1, 0, 0});
        b.vector_property(child, "Lcl Rotation", {0, 0, 90});
        b.int_property(child, "InheritType", c.inherit);
        auto scene = read_scene(b.bytes(Format::Ascii));
        ASSERT_TRUE(scene);
        const auto p =
            scene->global_transform(*find_node(scene->root(), "C"), OrvFbxSdk::kInfinite).transform_point({1, 0, 0});
        EXPECT_NEAR(p.x, c.expected.x, 1e-5) << c.inherit;
        EXPECT_NEAR(p.y, c.expected.y, 1e-5) << c.inherit;
        EXPECT_NEAR(p.z, c.expected.z, 1e-5) << c.inherit;
    }
}

TEST(FbxReader, CurvesAtAndBetweenKeys) {
    const struct {
        const char* what;
        std::int64_t flag;
        std::vector<double> slopes;
        // The expected values for the first segment, from 0 to 10. With flat slopes the cubic
        // weight is 3t^2 - 2t^3, which at t = 0.25 is 0.15625 and gives 1.5625. A leaving slope s
        // adds s * (t^3 - 2t^2 + t): for 20 that is 2.8125 at a quarter and 2.5 at half, so 4.375
        // and 7.5 in all.
        double at_quarter, at_half;
    } cases[] = {
        {"linear", 0x4, {}, 2.5, 5},
        {"constant", 0x2, {}, 0, 0},
        {"cubic, flat slopes", 0x8, {}, 10 * 0.15625, 5},
        {"cubic, slope 20 leaving the first key", 0x8, {20, 0}, 10 * 0.15625 + 20 * 0.140625, 5 + 20 * 0.125},
    };
    for (const auto& c : cases) {
        SceneBuilder b;
        const auto n = b.model("N", "Null");
        // The take ends at one second while the curve has a key at two. The checks below still
        // read that key, so sampling a node is not limited to the span of the take.
        const auto layer = b.layer(b.stack("Take", 0, kSecond));
        const auto cn = b.curve_node(layer, n, "Lcl Translation", {0, 0, 0});
        b.curve(cn, "d|X", {0, kSecond, 2 * kSecond}, {0, 10, 4}, {c.flag, c.flag, c.flag}, c.slopes);
        auto scene = read_scene(b.bytes(Format::Binary7500));
        ASSERT_TRUE(scene);
        // Curves belong to a stack, so one is made current before the node is sampled.
        scene->set_current_stack(scene->stacks().front().get());
        const auto* node = find_node(scene->root(), "N");
        auto x = [&](OrvFbxSdk::Time t) { return scene->local_transform(*node, t).get_translation().x; };
        EXPECT_NEAR(x(0), 0, 1e-6) << c.what;
        EXPECT_NEAR(x(kSecond), 10, 1e-6) << c.what;
        EXPECT_NEAR(x(2 * kSecond), 4, 1e-6) << c.what;
        EXPECT_NEAR(x(3 * kSecond), 4, 1e-6) << c.what << " after the last key";
        EXPECT_NEAR(x(kSecond / 4), c.at_quarter, 1e-5) << c.what;
        EXPECT_NEAR(x(kSecond / 2), c.at_half, 1e-5) << c.what;
        EXPECT_NEAR(x(OrvFbxSdk::kInfinite), 0, 1e-6) << c.what << " without animation";
    }
}

TEST(FbxReader, QuaternionInterpolationSlerpsBetweenKeys) {
    SceneBuilder b;
    const auto n = b.model("N", "Null");
    const auto layer = b.layer(b.stack("Take", 0, kSecond));
    const auto cn = b.curve_node(layer, n, "Lcl Rotation", {0, 0, 0});
    // There is no curve for Y, so that angle stays at 0.
    b.curve(cn, "d|X", {0, kSecond}, {0, 90});
    b.curve(cn, "d|Z", {0, kSecond}, {0, 90});
    auto scene = read_scene(b.bytes(Format::Binary7400));
    ASSERT_TRUE(scene);
    scene->set_current_stack(scene->stacks().front().get());
    // The interpolation mode is set on the loaded node and not in the file, so one scene serves
    // both halves of the test.
    auto* node = const_cast<OrvFbxSdk::Node*>(find_node(scene->root(), "N"));
    // The key at 1 s turns 120 degrees about (1, 1, 1): half way is 60 degrees.
    node->quaternion_interpolate = 2;
    auto p = scene->local_transform(*node, kSecond / 2).transform_point({1, 0, 0});
    // Turning (1, 0, 0) by 60 degrees about (1, 1, 1) adds three terms: (0.5, 0, 0) from the
    // cosine, (0, 0.5, -0.5) from the sine and 1/6 on each axis from the part along the turning
    // axis.
    EXPECT_NEAR(p.x, 2.0 / 3, 1e-6);
    EXPECT_NEAR(p.y, 2.0 / 3, 1e-6);
    EXPECT_NEAR(p.z, -1.0 / 3, 1e-6);
    // Euler angles interpolated on their own give (45, 0, 45) instead.
    node->quaternion_interpolate = 0;
    p = scene->local_transform(*node, kSecond / 2).transform_point({1, 0, 0});
    // The 45 degrees about X leave (1, 0, 0) in place and the 45 about Z take it to (0.7071,
    // 0.7071, 0), so z tells the two interpolations apart.
    EXPECT_NEAR(p.x, std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(p.z, 0, 1e-6);
}

TEST(FbxReader, FrameRatesOfTheTimeModes) {
    const struct {
        int mode;
        // Mode 14 takes its rate from here; the other modes in the table get -1 and use a rate of
        // their own.
        double custom;
        double rate;
    } cases[] = {{6, -1, 30}, {11, -1, 24}, {10, -1, 25}, {3, -1, 60}, {14, 12.5, 12.5}, {0, -1, 30}};
    for (const auto& c : cases) {
        SceneBuilder b;
        b.settings(2, c.mode, c.custom);
        auto scene = read_scene(b.bytes(Format::Ascii));
        ASSERT_TRUE(scene);
        EXPECT_DOUBLE_EQ(scene->frame_rate(), c.rate) << c.mode;
        // The frame length is a whole number of ticks, rounded to the nearest one.
        EXPECT_EQ(scene->frame_duration(), static_cast<OrvFbxSdk::Time>(std::llround(kSecond / c.rate)));
        EXPECT_EQ(scene->up_axis, 2);
    }
}

// Malformed files: each answers false with exactly one line and no records.
void expect_refused(const std::string& bytes, const std::string& what) {
    // The capture must exist before the scene, because Loaded reads the bytes and reports while it
    // is being constructed.
    OrvTestSupport::ReportCapture reports;
    Loaded l(bytes);
    const std::string out = reports.take();
    EXPECT_FALSE(l.ok) << what;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << what << ": " << out;
    // After a refusal the scene can still be asked and answers as an empty one, so no half-read
    // meshes or bones are left behind.
    EXPECT_EQ(l.scene->get_model()->get_mesh_count(), 0u) << what;
    EXPECT_EQ(l.skeleton().bone_count, 0u) << what;
}

std::string nested(int depth, Format format) {
    Node root = SceneBuilder().document(format);
    // The chain is hung below the last record of an ordinary document. Each record gets just one
    // child before the pointer moves down to it, so no list of children grows while the pointer
    // refers into it.
    Node* at = &root.children.back();
    for (int i = 0; i < depth; ++i)
        at = &at->add("Deep", {i32(i)});
    return write(root, format);
}

TEST(FbxReader, MalformedFilesAreRefused) {
    // Offsets: the first record's end offset points past the file.
    std::string past_end = SceneBuilder().bytes(Format::Binary7400);
    const std::uint32_t beyond = static_cast<std::uint32_t>(past_end.size() + 100);
    // The binary header is 23 bytes of signature and 4 of version, so the first record starts at
    // byte 27. In version 7400 it opens with its end offset in 32 bits.
    std::memcpy(&past_end[27], &beyond, 4);
    // A deflated array declared one element longer than it inflates to.
    Node root = SceneBuilder().document(Format::Binary7500);
    // Placed first, so that its position is known: the record starts at byte 27, its header in
    // version 7500 takes 25 bytes (three 64-bit fields and the length of the name), and the name
    // "A" takes one more.
    root.children.insert(root.children.begin(), Node{"A", {reals({1, 2, 3})}, {}});
    std::string short_inflate = write(root, Format::Binary7500);
    // Proves that the position was worked out correctly before bytes are overwritten. The type
    // letter is at byte 53 and the element count follows it in the next four bytes.
    ASSERT_EQ(short_inflate[27 + 25 + 1], 'd');
    const std::uint32_t four = 4;
    // The count goes from 3 to 4, so the reader expects 32 bytes while the data inflates to 24.
    std::memcpy(&short_inflate[27 + 25 + 2], &four, 4);
    // A polygon index past the control points.
    SceneBuilder bad_polygon;
    SceneBuilder::MeshSpec spec = cube_spec();
    // The cube has control points 0 to 7, so 8 is the first index outside.
    spec.polygons[5] = 8;
    bad_polygon.mesh(bad_polygon.model("Cube", "Mesh"), spec);
    // A UV index past the coordinates.
    SceneBuilder bad_uv;
    spec = cube_spec();
    spec.uvs = {0, 0, 1, 1};
    spec.uv_index.assign(24, 0);
    // Four numbers make two UV pairs, so 0 and 1 are valid and 2 is the first index outside. The
    // other 23 corners stay valid.
    spec.uv_index[7] = 2;
    bad_uv.mesh(bad_uv.model("Cube", "Mesh"), spec);

    // The header case gives its lengths explicitly, because the bytes contain zeros at which a
    // plain literal would be cut off.
    const std::pair<std::string, std::string> cases[] = {
        {"an end offset past the file", past_end},
        {"an inflated array of another size", short_inflate},
        {"a polygon index past the control points", bad_polygon.bytes(Format::Binary7400)},
        {"an ASCII polygon index past the control points", bad_polygon.bytes(Format::Ascii)},
        {"a UV index past its values", bad_uv.bytes(Format::Binary7500)},
        {"binary records nested 1000 deep", nested(1000, Format::Binary7400)},
        {"ASCII records nested 1000 deep", nested(1000, Format::Ascii)},
        {"no FBX file", "hello, world"},
        {"empty", ""},
        {"a binary header alone", std::string("Kaydara FBX Binary  \0\x1a\0", 23) + std::string("\xe8\x1c\0\0", 4)},
    };
    for (const auto& [what, bytes] : cases)
        expect_refused(bytes, what);
}

TEST(FbxReader, ARealFileCutAnywhereIsRefused) {
    for (const char* name : {"box.fbx", "box_compressed_7500.fbx"}) {
        const std::string file = read_bytes(files_dir() + name);
        ASSERT_GT(file.size(), 10000u);
        {
            Loaded whole(file);
            // The complete file has to load, or the refusals below would say nothing about the
            // cutting.
            ASSERT_TRUE(whole.ok) << name;
        }
        for (std::size_t cut = 0; cut < file.size(); cut += 64) {
            // Both are new for each cut. An error text left from the cut before would otherwise
            // satisfy the check for a message.
            OrvFbxSdk::Document document;
            std::string error;
            // The loop ends below the file size, so at least one byte is missing each time. It
            // calls the document reader directly; one cut, at half the file, then goes through the
            // whole load and its reporting.
            EXPECT_FALSE(OrvFbxSdk::read_document(file.data(), cut, document, error)) << name << " " << cut;
            EXPECT_FALSE(error.empty());
        }
        expect_refused(file.substr(0, file.size() / 2), std::string("half of ") + name);
    }
}

TEST(FbxReader, RealsReadAsIntegersSaturateInsteadOfOverflowing) {
    struct Case {
        double real;
        std::int64_t expected;
    };
    // Converting a double outside the range of the integer is undefined in C++, so the limits are
    // tested before the cast. 9223372036854775808.0 is 2^63, one more than INT64_MAX, and
    // saturates; -2^63 is exactly INT64_MIN. Values in range lose their fraction toward zero, so
    // -2.75 gives -2, and NaN gives 0.
    const Case cases[] = {{2.22222e59, INT64_MAX},
                          {-1e300, INT64_MIN},
                          {9223372036854775808.0, INT64_MAX},
                          {-9223372036854775808.0, INT64_MIN},
                          {std::nan(""), 0},
                          {-2.75, -2},
                          {46186158000.0, 46186158000}};
    for (const Case& c : cases) {
        OrvFbxSdk::Property scalar;
        scalar.kind = OrvFbxSdk::Property::Kind::Real;
        scalar.real = c.real;
        EXPECT_EQ(scalar.as_integer(), c.expected) << c.real;
        // The same value is read through an array element, since that is a separate accessor and
        // must give the same result.
        OrvFbxSdk::Property array;
        array.kind = OrvFbxSdk::Property::Kind::RealArray;
        array.reals = {c.real};
        EXPECT_EQ(array.int_at(0), c.expected) << c.real;
    }
}

}  // namespace
