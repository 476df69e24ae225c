// A small FBX writer for the tests: a record tree written as binary 7400,
// binary 7500 (arrays deflated) or ASCII 7.4, and a scene builder on top that
// makes models, meshes, materials, textures, attributes and animation.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace FbxTest {

struct Value {
    char type = 'I';  // C Y I L F D S R, arrays f d i l b; 'N' an object name
    std::int64_t i = 0;
    double d = 0;
    std::string s;  // text; for 'N' the class, with the name in `name`
    std::string name;
    std::vector<double> reals;
    std::vector<std::int64_t> ints;
};

Value i32(std::int64_t v);
Value i64(std::int64_t v);
Value f64(double v);
Value str(const std::string& v);
Value object_name(const std::string& cls, const std::string& name);
Value reals(const std::vector<double>& v);
Value ints(const std::vector<std::int64_t>& v);   // 32-bit array
Value longs(const std::vector<std::int64_t>& v);  // 64-bit array
Value floats(const std::vector<double>& v);       // 32-bit float array

struct Node {
    std::string name;
    std::vector<Value> values;
    std::vector<Node> children;

    Node& add(const std::string& child, std::vector<Value> v = {});
    Node* find(const std::string& child);
};

enum class Format { Binary7400, Binary7500, Ascii };
std::string write(const Node& root, Format format);

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

// A document of objects and connections; ids count from 1000.
class SceneBuilder {
public:
    SceneBuilder();

    std::int64_t model(const std::string& name, const std::string& type, std::int64_t parent = 0);
    // A model with a node attribute of class cls ("Null", "LimbNode").
    std::int64_t node(const std::string& name, const std::string& type, const std::string& cls,
                      std::int64_t parent = 0);
    void vector_property(std::int64_t object, const std::string& name, Vec3 v);
    void int_property(std::int64_t object, const std::string& name, std::int64_t v);

    struct MeshSpec {
        std::vector<double> points;          // 3 per control point
        std::vector<std::int64_t> polygons;  // with the negative end markers
        std::vector<double> normals;         // per polygon vertex, 3 each (empty: none)
        std::vector<double> uvs;             // 2 per entry
        std::vector<std::int64_t> uv_index;  // empty: direct
        std::string uv_mapping = "ByPolygonVertex";
        std::vector<std::int64_t> materials;  // empty: no material element
        std::string material_mapping = "ByPolygon";
    };
    std::int64_t mesh(std::int64_t model, const MeshSpec& spec);
    std::int64_t material(std::int64_t model, const std::string& name, const std::string& texture_file = "");

    std::int64_t stack(const std::string& name, std::int64_t start, std::int64_t stop, bool with_take = true);
    std::int64_t layer(std::int64_t stack);
    std::int64_t curve_node(std::int64_t layer, std::int64_t model, const std::string& property, Vec3 defaults);
    // flags per key (empty: all linear); slopes as right, next-left pairs per key.
    std::int64_t curve(std::int64_t curve_node, const std::string& channel, const std::vector<std::int64_t>& times,
                       const std::vector<double>& values, const std::vector<std::int64_t>& flags = {},
                       const std::vector<double>& slopes = {});

    void settings(int up_axis, int time_mode, double custom_rate = -1);

    Node document(Format format) const;
    std::string bytes(Format format) const { return write(document(format), format); }

    Node objects{"Objects", {}, {}};
    Node connections{"Connections", {}, {}};
    Node takes{"Takes", {}, {}};

private:
    Node& object(std::int64_t id);
    Node& properties(std::int64_t id);
    void connect(std::int64_t child, std::int64_t parent, const std::string& property = "");

    std::int64_t next_id = 1000;
    std::map<std::int64_t, std::size_t> index;
    int up = 1, mode = 6;
    double custom = -1;
};

inline constexpr std::int64_t kSecond = 46186158000;

// A cube of 8 control points, 6 quads, each face with its own normal.
SceneBuilder::MeshSpec cube_spec();

// A scene with a textured, two-material cube under a null, a two-bone
// skeleton and one animation at 24 frames a second: the tests' and the
// fuzzer's sample of most of what a file can hold.
SceneBuilder sample_scene();

// Meshes under geometric transforms: "Parent" (moved by (10, 0, 0); its
// geometry scaled (2, 1, 1), turned (30, 0, 90) and moved by (0, 5, 0)) with
// a cube, "Child" under it (moved by (0, 0, 3)) with a cube, and "Wedge"
// (its geometry scaled (2, 1, 1)) with one triangle in the plane x + y = 1.
SceneBuilder geometric_scene();

}  // namespace FbxTest
