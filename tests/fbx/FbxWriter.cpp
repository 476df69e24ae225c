/*
 * Builds FBX documents in memory as trees of named nodes holding typed values, then serialises a
 * tree as ASCII text or as 7400 or 7500 binary. A builder hands out ids from one counter, appends
 * each object to a shared list and records the links between ids separately. Assembling the
 * document copies these lists under one root, which the writer then walks recursively. An object
 * must exist before properties are put on it, since lookup goes by id. Ready-made scenes at the
 * end show the builder in use.
 */
#include "FbxWriter.h"

#include <zlib.h>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace FbxTest {

// The number is kept at 64 bits here and narrowed to 32 only by the binary writer; ASCII output
// prints it in full.
Value i32(std::int64_t v) {
    Value r;
    r.type = 'I';
    r.i = v;
    return r;
}
Value i64(std::int64_t v) {
    Value r;
    r.type = 'L';
    r.i = v;
    return r;
}
Value f64(double v) {
    Value r;
    r.type = 'D';
    r.d = v;
    return r;
}
Value str(const std::string& v) {
    Value r;
    r.type = 'S';
    r.s = v;
    return r;
}
// Class and name stay apart because the two encodings join them in opposite orders with different
// separators.
Value object_name(const std::string& cls, const std::string& name) {
    Value r;
    r.type = 'N';
    r.s = cls;
    r.name = name;
    return r;
}
Value reals(const std::vector<double>& v) {
    Value r;
    r.type = 'd';
    r.reals = v;
    return r;
}
Value floats(const std::vector<double>& v) {
    Value r;
    r.type = 'f';
    r.reals = v;
    return r;
}
Value ints(const std::vector<std::int64_t>& v) {
    Value r;
    r.type = 'i';
    r.ints = v;
    return r;
}
Value longs(const std::vector<std::int64_t>& v) {
    Value r;
    r.type = 'l';
    r.ints = v;
    return r;
}

// The returned reference points into children, so the next add on the same node may invalidate it.
// Finish filling a child before adding its sibling.
Node& Node::add(const std::string& child, std::vector<Value> v) {
    children.push_back(Node{child, std::move(v), {}});
    return children.back();
}

Node* Node::find(const std::string& child) {
    for (Node& n : children)
        if (n.name == child)
            return &n;
    return nullptr;
}

namespace {

// Copies the bytes of v as they lie in memory, so the width comes from T and the byte order from
// the host.
template <typename T>
void put(std::string& out, T v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// T is the element type in the file and S the one held in memory; each value is converted before
// its bytes are appended.
template <typename T, typename S>
std::string pack(const std::vector<S>& values) {
    std::string raw;
    for (S v : values)
        put<T>(raw, static_cast<T>(v));
    return raw;
}

// Scalars and strings are finished in the first switch. Arrays go on to the second, which packs
// them for one shared layout: type, element count, encoding, byte length, data.
void write_value(std::string& out, const Value& v, bool deflate) {
    switch (v.type) {
        case 'I':
            out += 'I';
            put<std::int32_t>(out, static_cast<std::int32_t>(v.i));
            return;
        case 'L':
            out += 'L';
            put<std::int64_t>(out, v.i);
            return;
        case 'D':
            out += 'D';
            put<double>(out, v.d);
            return;
        case 'S':
        case 'N': {
            // The explicit length 2 is needed because the separator starts with a zero byte. Class
            // Model and name Leg become Leg, 00, 01, Model, and both kinds carry the 'S' tag.
            std::string text = v.type == 'S' ? v.s : v.name + std::string("\x00\x01", 2) + v.s;
            out += 'S';
            put<std::uint32_t>(out, static_cast<std::uint32_t>(text.size()));
            out += text;
            return;
        }
        default:
            break;
    }
    std::string raw;
    std::size_t count = 0;
    switch (v.type) {
        case 'd':
            raw = pack<double>(v.reals), count = v.reals.size();
            break;
        case 'f':
            raw = pack<float>(v.reals), count = v.reals.size();
            break;
        case 'i':
            raw = pack<std::int32_t>(v.ints), count = v.ints.size();
            break;
        case 'l':
            raw = pack<std::int64_t>(v.ints), count = v.ints.size();
            break;
        default:
            throw std::runtime_error("unknown value type");
    }
    out += v.type;
    put<std::uint32_t>(out, static_cast<std::uint32_t>(count));
    if (deflate) {
        // compressBound gives the largest size the packed data can need; compress then lowers size
        // to what it used, and the resize trims the rest before the length is written.
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        std::string packed(size, '\0');
        compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                 static_cast<uLong>(raw.size()));
        packed.resize(size);
        put<std::uint32_t>(out, 1);
        put<std::uint32_t>(out, static_cast<std::uint32_t>(packed.size()));
        out += packed;
    } else {
        put<std::uint32_t>(out, 0);
        put<std::uint32_t>(out, static_cast<std::uint32_t>(raw.size()));
        out += raw;
    }
}

// out must hold the file from its first byte, since the end offset stored in each node is an
// absolute position taken from out.size(). Header fields take 4 bytes, or 8 when wide, and wide
// also turns on array compression.
void write_binary_node(std::string& out, const Node& node, bool wide) {
    const std::size_t start = out.size();
    const std::size_t field = wide ? 8 : 4;
    // Room for the end offset, value count and byte length of the values. The offset and length
    // are known only once the content is written, so set fills the fields in at the end.
    out.append(3 * field, '\0');
    // The name length has a single byte, so names must not exceed 255 characters.
    out += static_cast<char>(node.name.size());
    out += node.name;
    const std::size_t values = out.size();
    for (const Value& v : node.values)
        write_value(out, v, wide);
    const std::uint64_t list = out.size() - values;
    for (const Node& child : node.children)
        write_binary_node(out, child, wide);
    // A zeroed node header, 13 bytes or 25 when wide, closes a list of children. A node without
    // children gets none.
    if (!node.children.empty())
        out.append(3 * field + 1, '\0');
    const std::uint64_t end = out.size(), count = node.values.size();
    // Takes a position, not a saved pointer, because out may have reallocated while the content
    // was appended.
    auto set = [&](std::size_t at, std::uint64_t v) {
        if (wide)
            std::memcpy(&out[at], &v, 8);
        else {
            auto v32 = static_cast<std::uint32_t>(v);
            std::memcpy(&out[at], &v32, 4);
        }
    };
    set(start, end);
    set(start + field, count);
    set(start + 2 * field, list);
}

// Seventeen significant digits are enough for any finite double to read back as the same value.
std::string number(double v) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

void write_ascii_node(std::string& out, const Node& node, int depth) {
    const std::string indent(static_cast<std::size_t>(depth), '\t');
    out += indent + node.name + ": ";
    bool first = true;
    bool block = !node.children.empty();
    for (const Value& v : node.values) {
        if (!first)
            out += ", ";
        first = false;
        switch (v.type) {
            case 'I':
            case 'L':
                out += std::to_string(v.i);
                break;
            case 'D':
                out += number(v.d);
                break;
            case 'S':
                out += '"' + v.s + '"';
                break;
            case 'N':
                out += '"' + v.s + "::" + v.name + '"';
                break;
            default: {
                const std::size_t count = v.type == 'd' || v.type == 'f' ? v.reals.size() : v.ints.size();
                // The element count follows the star and the values sit under a. Float arrays are
                // printed from the stored doubles, without the narrowing that the binary form
                // applies.
                out += "*" + std::to_string(count) + " {\n" + indent + "\ta: ";
                for (std::size_t k = 0; k < count; ++k) {
                    if (k)
                        out += ',';
                    out += v.type == 'd' || v.type == 'f' ? number(v.reals[k]) : std::to_string(v.ints[k]);
                }
                out += "\n" + indent + "} ";
            }
        }
    }
    // A node with neither values nor children still gets braces; one with values alone ends at the
    // line break.
    if (block || node.values.empty()) {
        out += " {\n";
        for (const Node& child : node.children)
            write_ascii_node(out, child, depth + 1);
        out += indent + "}\n";
    } else {
        out += "\n";
    }
}

}  // namespace

// Only the children of root are written; its own name and values are ignored. Pass the format that
// was given to document, because the FBXVersion node was filled in there.
std::string write(const Node& root, Format format) {
    std::string out;
    if (format == Format::Ascii) {
        out = "; FBX 7.4.0 project file\n; written by the engine's tests\n\n";
        for (const Node& child : root.children)
            write_ascii_node(out, child, 0);
        return out;
    }
    const bool wide = format == Format::Binary7500;
    // These 20 characters and the three bytes after them put the version at offset 23 and the
    // first node at 27.
    out.append("Kaydara FBX Binary  ", 20);
    out += '\0';
    out += '\x1a';
    out += '\0';
    put<std::uint32_t>(out, wide ? 7500 : 7400);
    for (const Node& child : root.children)
        write_binary_node(out, child, wide);
    // Closes the top-level list with the same zeroed header that ends a list of children.
    out.append((wide ? 25 : 13), '\0');
    static const unsigned char footer[16] = {0xf8, 0x5a, 0x8c, 0x6a, 0xde, 0xf5, 0xd9, 0x7e,
                                             0xec, 0xe9, 0x0c, 0xe3, 0x75, 0x8f, 0x29, 0x0b};
    out.append(16, '\0');
    out.append(reinterpret_cast<const char*>(footer), 16);
    return out;
}

SceneBuilder::SceneBuilder() = default;

// Goes through a position rather than a stored pointer, since appending to objects can move its
// nodes. Objects must therefore only be appended, not removed or reordered. An unknown id throws.
Node& SceneBuilder::object(std::int64_t id) { return objects.children.at(index.at(id)); }

// Creates the block on first use and finds it again later, so an object keeps a single one however
// many properties it gets. The reference may not outlive the next object added.
Node& SceneBuilder::properties(std::int64_t id) {
    Node& o = object(id);
    if (Node* p = o.find("Properties70"))
        return *p;
    return o.add("Properties70");
}

// A link between objects is tagged OO; a link to a named property of the parent is tagged OP and
// carries that name as a fourth value. The ids are not checked.
void SceneBuilder::connect(std::int64_t child, std::int64_t parent, const std::string& property) {
    if (property.empty())
        connections.add("C", {str("OO"), i64(child), i64(parent)});
    else
        connections.add("C", {str("OP"), i64(child), i64(parent), str(property)});
}

std::int64_t SceneBuilder::model(const std::string& name, const std::string& type, std::int64_t parent) {
    const std::int64_t id = next_id++;
    // Taken before the add, so the current size is the position the new node will have.
    index[id] = objects.children.size();
    objects.add("Model", {i64(id), object_name("Model", name), str(type)}).add("Version", {i32(232)});
    connect(id, parent);
    return id;
}

// Adds two objects, a model and an attribute carrying cls, and links the attribute to the model.
// Only the model's id is returned.
std::int64_t SceneBuilder::node(const std::string& name, const std::string& type, const std::string& cls,
                                std::int64_t parent) {
    const std::int64_t id = model(name, type, parent);
    const std::int64_t attribute = next_id++;
    index[attribute] = objects.children.size();
    objects.add("NodeAttribute", {i64(attribute), object_name("NodeAttribute", name), str(cls)});
    connect(attribute, id);
    return id;
}

// The type column reads Lcl Translation whatever the name, so the name alone tells which property
// is set. A repeated call appends a second entry instead of replacing the first.
void SceneBuilder::vector_property(std::int64_t object_id, const std::string& name, Vec3 v) {
    properties(object_id).add("P",
                              {str(name), str("Lcl Translation"), str(""), str("A"), f64(v.x), f64(v.y), f64(v.z)});
}

void SceneBuilder::int_property(std::int64_t object_id, const std::string& name, std::int64_t v) {
    properties(object_id).add("P", {str(name), str("enum"), str(""), str(""), i32(v)});
}

// In polygons the last point index of each polygon is stored as its complement. Normals, UVs and
// materials are optional: an empty vector leaves out both the element and its entry in the layer.
std::int64_t SceneBuilder::mesh(std::int64_t model_id, const MeshSpec& spec) {
    const std::int64_t id = next_id++;
    index[id] = objects.children.size();
    Node& g = objects.add("Geometry", {i64(id), object_name("Geometry", ""), str("Mesh")});
    g.add("Vertices", {reals(spec.points)});
    g.add("PolygonVertexIndex", {ints(spec.polygons)});
    // Elements are made apart and added at the end: adding to g moves its children.
    Node layer{"Layer", {i32(0)}, {}};
    std::vector<Node> elements;
    // Registers the type in the layer and starts the matching element, both with index 0. The
    // returned reference is good only until the next call, which may move the elements.
    auto element = [&](const std::string& type) -> Node& {
        layer.add("LayerElement").add("Type", {str(type)});
        layer.children.back().add("TypedIndex", {i32(0)});
        elements.push_back(Node{type, {i32(0)}, {}});
        return elements.back();
    };
    if (!spec.normals.empty()) {
        Node& n = element("LayerElementNormal");
        n.add("MappingInformationType", {str("ByPolygonVertex")});
        n.add("ReferenceInformationType", {str("Direct")});
        n.add("Normals", {reals(spec.normals)});
    }
    if (!spec.uvs.empty()) {
        Node& n = element("LayerElementUV");
        n.add("MappingInformationType", {str(spec.uv_mapping)});
        n.add("ReferenceInformationType", {str(spec.uv_index.empty() ? "Direct" : "IndexToDirect")});
        n.add("UV", {reals(spec.uvs)});
        if (!spec.uv_index.empty())
            n.add("UVIndex", {ints(spec.uv_index)});
    }
    if (!spec.materials.empty()) {
        Node& n = element("LayerElementMaterial");
        n.add("MappingInformationType", {str(spec.material_mapping)});
        n.add("ReferenceInformationType", {str("IndexToDirect")});
        n.add("Materials", {ints(spec.materials)});
    }
    for (Node& e : elements)
        g.children.push_back(std::move(e));
    g.children.push_back(std::move(layer));
    connect(id, model_id);
    return id;
}

// Material indices on faces follow the order in which materials are connected to the model, so the
// order of calls matters. An empty texture_file adds no texture; otherwise the texture is linked
// to the material's DiffuseColor property.
std::int64_t SceneBuilder::material(std::int64_t model_id, const std::string& name, const std::string& texture_file) {
    const std::int64_t id = next_id++;
    index[id] = objects.children.size();
    objects.add("Material", {i64(id), object_name("Material", name), str("")});
    connect(id, model_id);
    if (!texture_file.empty()) {
        const std::int64_t texture = next_id++;
        index[texture] = objects.children.size();
        Node& t = objects.add("Texture", {i64(texture), object_name("Texture", name), str("")});
        t.add("FileName", {str(texture_file)});
        connect(texture, id, "DiffuseColor");
    }
    return id;
}

// start and stop are in KTime ticks, kSecond of them to a second. with_take repeats the same range
// in a Take of the same name; without any takes, document leaves that section out.
std::int64_t SceneBuilder::stack(const std::string& name, std::int64_t start, std::int64_t stop, bool with_take) {
    const std::int64_t id = next_id++;
    index[id] = objects.children.size();
    objects.add("AnimationStack", {i64(id), object_name("AnimStack", name), str("")});
    properties(id).add("P", {str("LocalStart"), str("KTime"), str("Time"), str(""), i64(start)});
    properties(id).add("P", {str("LocalStop"), str("KTime"), str("Time"), str(""), i64(stop)});
    if (with_take)
        takes.add("Take", {str(name)}).add("LocalTime", {i64(start), i64(stop)});
    return id;
}

std::int64_t SceneBuilder::layer(std::int64_t stack_id) {
    const std::int64_t id = next_id++;
    index[id] = objects.children.size();
    objects.add("AnimationLayer", {i64(id), object_name("AnimLayer", "Base"), str("")});
    connect(id, stack_id);
    return id;
}

// The node is linked twice: to the layer as a plain object, and to the model through the property
// it animates.
std::int64_t SceneBuilder::curve_node(std::int64_t layer_id, std::int64_t model_id, const std::string& property,
                                      Vec3 defaults) {
    const std::int64_t id = next_id++;
    index[id] = objects.children.size();
    // substr(4) drops the "Lcl " prefix, so Lcl Rotation gives the name Rotation. A property
    // shorter than four characters would throw.
    objects.add("AnimationCurveNode", {i64(id), object_name("AnimCurveNode", property.substr(4)), str("")});
    Node& p = properties(id);
    p.add("P", {str("d|X"), str("Number"), str(""), str("A"), f64(defaults.x)});
    p.add("P", {str("d|Y"), str("Number"), str(""), str("A"), f64(defaults.y)});
    p.add("P", {str("d|Z"), str("Number"), str(""), str("A"), f64(defaults.z)});
    connect(id, layer_id);
    connect(id, model_id, property);
    return id;
}

// times and values run in parallel, one entry per key, and flags must match them when given.
// channel names the curve node's property that the curve drives, such as d|X.
std::int64_t SceneBuilder::curve(std::int64_t node_id, const std::string& channel,
                                 const std::vector<std::int64_t>& times, const std::vector<double>& values,
                                 const std::vector<std::int64_t>& flags, const std::vector<double>& slopes) {
    const std::int64_t id = next_id++;
    index[id] = objects.children.size();
    Node& c = objects.add("AnimationCurve", {i64(id), object_name("AnimCurve", ""), str("")});
    c.add("Default", {f64(0)});
    c.add("KeyTime", {longs(times)});
    c.add("KeyValueFloat", {floats(values)});
    std::vector<std::int64_t> f = flags.empty() ? std::vector<std::int64_t>(times.size(), 0x4) : flags;
    std::vector<double> data;
    // Four floats go out per key: two slopes, then two zeros. Missing slopes count as 0, so two
    // keys with slopes {1, 2, 3} give 1, 2, 0, 0, 3, 0, 0, 0.
    for (std::size_t k = 0; k < times.size(); ++k) {
        data.push_back(slopes.size() > 2 * k ? slopes[2 * k] : 0);
        data.push_back(slopes.size() > 2 * k + 1 ? slopes[2 * k + 1] : 0);
        data.push_back(0);
        data.push_back(0);
    }
    c.add("KeyAttrFlags", {ints(f)});
    c.add("KeyAttrDataFloat", {floats(data)});
    // A count of 1 per key gives each key its own flags and data instead of sharing an entry with
    // its neighbours.
    c.add("KeyAttrRefCount", {ints(std::vector<std::int64_t>(times.size(), 1))});
    connect(id, node_id, channel);
    return id;
}

void SceneBuilder::settings(int up_axis, int time_mode, double custom_rate) {
    up = up_axis;
    mode = time_mode;
    custom = custom_rate;
}

// Copies the builder's lists, so one builder can produce documents for several formats. Each child
// of root is filled before the next is added, since adding can move the earlier ones and leave
// their references dangling.
Node SceneBuilder::document(Format format) const {
    Node root;
    Node& header = root.add("FBXHeaderExtension");
    header.add("FBXHeaderVersion", {i32(1003)});
    header.add("FBXVersion", {i32(format == Format::Binary7500 ? 7500 : 7400)});
    Node& settings = root.add("GlobalSettings");
    settings.add("Version", {i32(1000)});
    Node& p = settings.add("Properties70");
    p.add("P", {str("UpAxis"), str("int"), str("Integer"), str(""), i32(up)});
    p.add("P", {str("TimeMode"), str("enum"), str(""), str(""), i32(mode)});
    p.add("P", {str("CustomFrameRate"), str("double"), str("Number"), str(""), f64(custom)});
    root.children.push_back(objects);
    root.children.push_back(connections);
    if (!takes.children.empty())
        root.children.push_back(takes);
    return root;
}

// A cube from -1 to 1 with eight shared points and six quads, wound counter-clockwise as seen from
// outside so that the winding agrees with the normals.
SceneBuilder::MeshSpec cube_spec() {
    SceneBuilder::MeshSpec spec;
    spec.points = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1};
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
    const double normals[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}};
    for (int f = 0; f < 6; ++f)
        for (int k = 0; k < 4; ++k) {
            // The complement marks the last corner and, unlike negation, also works for index 0.
            // Face {0, 3, 2, 1} is stored as 0, 3, 2, -2.
            spec.polygons.push_back(k == 3 ? ~faces[f][k] : faces[f][k]);
            spec.normals.insert(spec.normals.end(), normals[f], normals[f] + 3);
        }
    return spec;
}

SceneBuilder sample_scene() {
    SceneBuilder b;
    b.settings(1, 11);  // 24 frames a second
    const auto holder = b.node("Holder", "Null", "Null");
    b.vector_property(holder, "Lcl Translation", {1, 2, 3});
    const auto body = b.model("Body_mesh", "Mesh", holder);
    b.vector_property(body, "Lcl Rotation", {0, 90, 0});
    SceneBuilder::MeshSpec spec = cube_spec();
    // Each of the 24 corners gets its own UV, with u from the corner and v from the face. For k =
    // 5, the second corner of the second face, that is (0.25, 0.125).
    for (int k = 0; k < 24; ++k)
        spec.uvs.insert(spec.uvs.end(), {(k % 4) * 0.25, (k / 4) * 0.125});
    // One index per face: 0 is Skin and 1 is Cloth, by the order in which they are added below.
    spec.materials = {0, 1, 0, 1, 1, 0};
    b.mesh(body, spec);
    b.material(body, "Skin", "C:\\art\\skin_v2.dds");
    b.material(body, "Cloth", "art/cloth.tga");
    const auto hip = b.node("Hip_joint", "LimbNode", "LimbNode");
    b.vector_property(hip, "Lcl Translation", {0, 1, 0});
    b.vector_property(hip, "PreRotation", {0, 0, 45});
    const auto leg = b.node("Leg", "LimbNode", "LimbNode", hip);
    b.vector_property(leg, "Lcl Translation", {0, -0.5, 0});
    // Half a second is 12 frames at the rate set above.
    const auto stack = b.stack("Walk", 0, kSecond / 2);
    const auto layer = b.layer(stack);
    const auto cn = b.curve_node(layer, leg, "Lcl Rotation", {0, 0, 0});
    // Only X is keyed; Y and Z have no curve and are left with the curve node's default of 0.
    b.curve(cn, "d|X", {0, kSecond / 2}, {0, 90});
    return b;
}

// Geometric transforms act on a node's own mesh and are not inherited, so Child takes Parent's
// translation but none of its geometric offset, rotation or scaling.
SceneBuilder geometric_scene() {
    SceneBuilder b;
    const auto parent = b.model("Parent", "Mesh");
    b.vector_property(parent, "Lcl Translation", {10, 0, 0});
    b.vector_property(parent, "GeometricTranslation", {0, 5, 0});
    b.vector_property(parent, "GeometricRotation", {30, 0, 90});
    b.vector_property(parent, "GeometricScaling", {2, 1, 1});
    b.mesh(parent, cube_spec());
    const auto child = b.model("Child", "Mesh", parent);
    b.vector_property(child, "Lcl Translation", {0, 0, 3});
    b.mesh(child, cube_spec());
    const auto wedge = b.model("Wedge", "Mesh");
    b.vector_property(wedge, "GeometricScaling", {2, 1, 1});
    SceneBuilder::MeshSpec slope;
    // The triangle lies in the plane x + y = 1, with its normal along (1, 1, 0). Scaling x by 2
    // gives x/2 + y = 1, whose normal runs along (1, 2, 0), whereas scaling the normal like a
    // point would give (2, 1, 0). This tells the two treatments apart.
    slope.points = {1, 0, 0, 0, 1, 0, 0, 1, 1};
    slope.polygons = {0, 1, ~2};
    const double n = 1 / std::sqrt(2.0);
    slope.normals = {n, n, 0, n, n, 0, n, n, 0};
    b.mesh(wedge, slope);
    return b;
}

}  // namespace FbxTest
