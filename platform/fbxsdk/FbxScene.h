// The scene an FBX file describes, built from its record tree: the node tree
// with node attributes and transform properties, meshes with per-corner
// normals and texture coordinates, surface materials with their diffuse
// textures, global settings, animation stacks, layers, curve nodes, curves
// and takes; and the evaluation of a node's transform at a time.
//
// Order of things: read_document, then build_scene (which checks every index
// it follows), then triangulate, then queries. A scene is used by one thread
// at a time; nothing here is process-wide.
#pragma once

#include "fbxsdk/FbxDocument.h"
#include "fbxsdk/FbxMatrix.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace OrvFbxSdk {

// Time in integer ticks.
using Time = std::int64_t;
inline constexpr Time kTicksPerSecond = 46186158000;
// Evaluation at this time ignores animation.
inline constexpr Time kInfinite = std::numeric_limits<Time>::max();

enum class AttributeKind { None, Null, Skeleton, Mesh, Other };

// Interpolation bits of a key's attribute flags.
enum KeyFlags : std::uint32_t {
    kInterpolationConstant = 0x2,
    kInterpolationLinear = 0x4,
    kInterpolationCubic = 0x8,
    kConstantNext = 0x100,
};

struct Curve {
    std::vector<Time> times;
    std::vector<float> values;
    std::vector<std::uint32_t> flags;     // per key
    std::vector<float> right_slopes;      // per key, value per second
    std::vector<float> next_left_slopes;  // per key: the left slope of the next key
    double default_value = 0;

    double evaluate(Time t) const;
};

struct CurveNode {
    double defaults[3] = {0, 0, 0};
    const Curve* curves[3] = {nullptr, nullptr, nullptr};

    double evaluate(int channel, Time t) const {
        return curves[channel] ? curves[channel]->evaluate(t) : defaults[channel];
    }
};

enum class Channel { Translation = 0, Rotation = 1, Scaling = 2 };

struct AnimationLayer {
    std::string name;
};

struct AnimationStack {
    std::string name;
    std::vector<const AnimationLayer*> layers;
    Time local_start = 0, local_stop = 0;
};

struct Take {
    std::string name;
    Time local_start = 0, local_stop = 0;
};

struct Texture {
    std::string name;
    std::string file_name;
    bool layered = false;
};

struct Material {
    std::string name;
    std::vector<const Texture*> diffuse;  // textures connected to "DiffuseColor", in connection order
};

enum class MaterialMapping { None, ByPolygon, AllSame, Other };

struct Mesh {
    std::vector<double> control_points;         // 3 per control point
    std::vector<std::uint32_t> corners;         // control point of each polygon vertex
    std::vector<std::uint32_t> polygon_starts;  // first corner of each polygon, then the corner count
    bool has_normals = false;
    std::vector<float> normals;  // 3 per corner when has_normals
    bool has_uvs = false;
    std::vector<float> uvs;            // 2 per corner when has_uvs (first UV set of layer 0)
    std::size_t uv_element_count = 0;  // coordinates stored in that UV element
    MaterialMapping material_mapping = MaterialMapping::None;
    std::vector<std::int32_t> materials;  // by polygon (or the one entry of AllSame)
    bool triangulated = false;

    std::size_t control_point_count() const { return control_points.size() / 3; }
    std::size_t polygon_count() const { return polygon_starts.empty() ? 0 : polygon_starts.size() - 1; }
    // Replaces every polygon by a fan of triangles; per-corner data follows
    // and a by-polygon material array gets one entry per triangle.
    void triangulate();
};

struct Node {
    std::int64_t id = 0;
    std::string name;
    std::string type_name;  // "Mesh", "LimbNode", "Null", ...
    Node* parent = nullptr;
    std::vector<Node*> children;
    AttributeKind attribute = AttributeKind::None;
    Mesh* mesh = nullptr;
    std::vector<const Material*> materials;

    Vector3 translation, rotation, scaling{1, 1, 1};
    Vector3 rotation_offset, rotation_pivot, scaling_offset, scaling_pivot;
    Vector3 pre_rotation, post_rotation;
    // Offset of the node's geometry alone (its mesh), not of its children.
    Vector3 geometric_translation, geometric_rotation, geometric_scaling{1, 1, 1};
    RotationOrder rotation_order = RotationOrder::XYZ;
    int inherit_type = 0;            // 0 RrSs, 1 RSrs, 2 Rrs
    int quaternion_interpolate = 0;  // 2: rotation between keys is slerped

    // Curve nodes animating this node, with their layer.
    struct Animated {
        const AnimationLayer* layer;
        Channel channel;
        const CurveNode* curves;
    };
    std::vector<Animated> animated;
};

class Scene {
public:
    Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    Node* root() { return root_node; }
    const Node* root() const { return root_node; }
    const std::vector<std::unique_ptr<Mesh>>& meshes() const { return mesh_list; }
    std::vector<std::unique_ptr<Mesh>>& meshes() { return mesh_list; }

    int up_axis = 1;    // 0 x, 1 y, 2 z
    int time_mode = 0;  // the FBX time-mode enumeration
    double custom_frame_rate = -1;

    // Stacks in file order; the current one is evaluated.
    const std::vector<std::unique_ptr<AnimationStack>>& stacks() const { return stack_list; }
    void set_current_stack(const AnimationStack* stack) { current = stack; }
    const AnimationStack* current_stack() const { return current; }
    const Take* find_take(const std::string& name) const;

    double frame_rate() const;
    // One frame of the time mode, in ticks (at least 1).
    Time frame_duration() const;

    // Transforms in the column-vector convention; kInfinite ignores animation.
    Matrix local_transform(const Node& node, Time t) const;
    Matrix global_transform(const Node& node, Time t) const;
    // T * R * S of the node's geometric translation, rotation (XYZ order)
    // and scaling: where its geometry stands in the node's space. A mesh
    // stands at global_transform * geometric_transform.
    static Matrix geometric_transform(const Node& node);

    void triangulate();

private:
    friend class SceneBuilder;
    Vector3 channel_value(const Node& node, Channel channel, const Vector3& fallback, Time t) const;
    Matrix rotation_at(const Node& node, Time t) const;

    std::vector<std::unique_ptr<Node>> nodes;
    Node* root_node = nullptr;
    std::vector<std::unique_ptr<Mesh>> mesh_list;
    std::vector<std::unique_ptr<Material>> materials;
    std::vector<std::unique_ptr<Texture>> textures;
    std::vector<std::unique_ptr<AnimationStack>> stack_list;
    std::vector<std::unique_ptr<AnimationLayer>> layers;
    std::vector<std::unique_ptr<CurveNode>> curve_nodes;
    std::vector<std::unique_ptr<Curve>> curves;
    std::vector<Take> takes;
    const AnimationStack* current = nullptr;
};

// Fills scene from a document. False with `error` set to one line when an
// index or count in it does not fit what it refers to.
bool build_scene(const Document& document, Scene& scene, std::string& error);

// Deepest node tree build_scene accepts.
inline constexpr int kMaxNodeDepth = 256;

}  // namespace OrvFbxSdk
