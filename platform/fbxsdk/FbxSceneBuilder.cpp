// Builds a Scene from the record tree. Objects come from "Objects" (id, name,
// class), links from "Connections" ("OO" object to object, "OP" object to a
// property of an object). Every index followed here is checked against what
// it indexes; ids that name no object are skipped.
#include "fbxsdk/FbxScene.h"

#include <cmath>
#include <unordered_map>

namespace OrvFbxSdk {

namespace {

// Binary files put the name first, then a two-byte separator; text files put it after "::", so
// "Model::Cube" gives "Cube". A name without a separator is taken whole, and a record without a
// text in second place has an empty name.
std::string object_name(const Record& record, bool binary) {
    if (record.properties.size() < 2 || record.properties[1].kind != Property::Kind::Text)
        return {};
    const std::string& text = record.properties[1].text;
    if (binary) {
        // The length 2 is given explicitly because the separator starts with a zero byte. Built
        // from the bare literal the view would be empty, match at position 0 and turn every binary
        // name into an empty one.
        std::size_t split = text.find(std::string_view("\x00\x01", 2));
        return split == std::string::npos ? text : text.substr(0, split);
    }
    std::size_t split = text.find("::");
    return split == std::string::npos ? text : text.substr(split + 2);
}

// A missing property and one of another kind both give an empty string, so callers can compare the
// result without checking first.
std::string text_of(const Record& record, std::size_t i) {
    return i < record.properties.size() && record.properties[i].kind == Property::Kind::Text ? record.properties[i].text
                                                                                             : std::string();
}

const Record* child(const Record& record, std::string_view name) { return record.find(name); }

std::string child_text(const Record& record, std::string_view name) {
    const Record* c = child(record, name);
    return c ? text_of(*c, 0) : std::string();
}

// The P records of a Properties70 block, with their values from index 4.
template <typename Visit>
void for_each_property(const Record& object, Visit&& visit) {
    const Record* block = child(object, "Properties70");
    if (!block)
        return;
    // Visits in file order, so where the visitor assigns, the last record of a name wins. Records
    // of another name, or whose first property isn't text, are passed over silently.
    for (const Record& p : block->children)
        if (p.name == "P" && !p.properties.empty() && p.properties[0].kind == Property::Kind::Text)
            visit(p.properties[0].text, p);
}

// Leaves out untouched on failure; callers rely on this to keep their defaults.
bool number_at(const Record& p, std::size_t i, double& out) {
    if (i >= p.properties.size() || !p.properties[i].is_number())
        return false;
    out = p.properties[i].as_real();
    return true;
}

// Reads into a local vector first, so a record with x and y but no z leaves the old value whole
// instead of half replaced.
bool vector_at(const Record& p, Vector3& out) {
    Vector3 v;
    if (!number_at(p, 4, v.x) || !number_at(p, 5, v.y) || !number_at(p, 6, v.z))
        return false;
    out = v;
    return true;
}

// Called for the template's properties and then for the object's own. A value that is missing, not
// a number or out of range leaves the field as it was: a RotationOrder of 7 keeps the order set
// before. The range tests come before the casts, so only numbers that fit reach the enumeration.
void apply_model_property(Node& node, const std::string& name, const Record& p) {
    double value;
    if (name == "Lcl Translation")
        vector_at(p, node.translation);
    else if (name == "Lcl Rotation")
        vector_at(p, node.rotation);
    else if (name == "Lcl Scaling")
        vector_at(p, node.scaling);
    else if (name == "RotationOffset")
        vector_at(p, node.rotation_offset);
    else if (name == "RotationPivot")
        vector_at(p, node.rotation_pivot);
    else if (name == "ScalingOffset")
        vector_at(p, node.scaling_offset);
    else if (name == "ScalingPivot")
        vector_at(p, node.scaling_pivot);
    else if (name == "PreRotation")
        vector_at(p, node.pre_rotation);
    else if (name == "PostRotation")
        vector_at(p, node.post_rotation);
    else if (name == "GeometricTranslation")
        vector_at(p, node.geometric_translation);
    else if (name == "GeometricRotation")
        vector_at(p, node.geometric_rotation);
    else if (name == "GeometricScaling")
        vector_at(p, node.geometric_scaling);
    else if (name == "RotationOrder" && number_at(p, 4, value) && value >= 0 && value <= 6)
        node.rotation_order = static_cast<RotationOrder>(static_cast<int>(value));
    else if (name == "InheritType" && number_at(p, 4, value) && value >= 0 && value <= 2)
        node.inherit_type = static_cast<int>(value);
    else if (name == "QuaternionInterpolate" && number_at(p, 4, value) && value >= 0 && value <= 16)
        node.quaternion_interpolate = static_cast<int>(value);
}

// Null means absent, whether the child record is missing or its first property is no array.
// Callers decide if that is an error.
const Property* array_child(const Record& record, std::string_view name) {
    const Record* c = child(record, name);
    if (!c || c->properties.empty() || !c->properties[0].is_array())
        return nullptr;
    return &c->properties[0];
}

}  // namespace

// Turns the record tree into scene objects in two passes: add_object creates an object per known
// record and files it under its id, then connect looks up both ids of each link and joins the
// objects with plain pointers. The scene owns the objects; the maps here only point to them and
// are needed no longer than the build. Reading errors go through fail, which sets the message and
// returns false up to build().
class SceneBuilder {
public:
    enum class ObjectKind {
        Model,
        Geometry,
        Material,
        Texture,
        LayeredTexture,
        Attribute,
        Stack,
        Layer,
        CurveNode,
        Curve
    };

    // The kind tells what item points to, and connect casts by it, so the two must be set
    // together. An Attribute has a null item; its type is kept in attribute_types.
    struct Object {
        ObjectKind kind;
        const Record* record;
        void* item = nullptr;
    };

    SceneBuilder(const Document& document, Scene& scene, std::string& error)
        : document(document), scene(scene), error(error) {}

    // The order matters. Objects come before connections because a link may name ids from anywhere
    // in the list, and the depth check comes last because the tree exists only once the links are
    // made. A document without objects or connections is accepted and leaves the root node alone.
    bool build() {
        read_settings();
        read_takes();
        // Null when the file defines no such template; the nodes then start from the defaults of
        // Node.
        const Record* templates = find_template("Model", "FbxNode");
        const Record* objects = document.root.find("Objects");
        if (objects)
            for (const Record& record : objects->children)
                if (!add_object(record, templates))
                    return false;
        if (const Record* connections = document.root.find("Connections"))
            for (const Record& c : connections->children)
                if (c.name == "C")
                    connect(c);
        return check_depth();
    }

private:
    // Returns false so that callers can set the message and leave in one statement.
    bool fail(std::string text) {
        error = std::move(text);
        return false;
    }

    void read_settings() {
        const Record* settings = document.root.find("GlobalSettings");
        if (!settings)
            return;
        for_each_property(*settings, [&](const std::string& name, const Record& p) {
            double value;
            // The settings used here are all numbers, so one test up front covers them.
            if (!number_at(p, 4, value))
                return;
            // Values out of range keep the scene's defaults. The limit 18 for TimeMode is the last
            // index of the rate table in Scene::frame_rate. CustomFrameRate is stored unchecked,
            // as frame_rate falls back to 30 when it is unusable.
            if (name == "UpAxis" && value >= 0 && value <= 2)
                scene.up_axis = static_cast<int>(value);
            else if (name == "TimeMode" && value >= 0 && value <= 18)
                scene.time_mode = static_cast<int>(value);
            else if (name == "CustomFrameRate")
                scene.custom_frame_rate = value;
        });
    }

    void read_takes() {
        const Record* takes = document.root.find("Takes");
        if (!takes)
            return;
        for (const Record& take : takes->children) {
            if (take.name != "Take")
                continue;
            Take t;
            t.name = text_of(take, 0);
            // A take without a usable LocalTime is still kept, with a span from 0 to 0, so
            // find_take can find it by name.
            if (const Record* span = child(take, "LocalTime"); span && span->properties.size() >= 2 &&
                                                               span->properties[0].is_number() &&
                                                               span->properties[1].is_number()) {
                t.local_start = span->properties[0].as_integer();
                t.local_stop = span->properties[1].as_integer();
            }
            scene.takes.push_back(std::move(t));
        }
    }

    const Record* find_template(std::string_view type, std::string_view name) const {
        const Record* definitions = document.root.find("Definitions");
        if (!definitions)
            return nullptr;
        // Takes the first match: an ObjectType record whose first text is the type, and in it a
        // PropertyTemplate whose first text is the name.
        for (const Record& object_type : definitions->children)
            if (object_type.name == "ObjectType" && text_of(object_type, 0) == type)
                for (const Record& t : object_type.children)
                    if (t.name == "PropertyTemplate" && text_of(t, 0) == name)
                        return &t;
        return nullptr;
    }

    // False means the build has to stop and the error is set. True also covers records that are
    // skipped; those get no entry in objects, so connect later drops the links that name them as
    // child.
    bool add_object(const Record& record, const Record* model_template) {
        if (record.properties.empty() || record.properties[0].kind != Property::Kind::Integer)
            return true;  // not an object (or one without an id nothing can connect to)
        const std::int64_t id = record.properties[0].integer;
        const std::string name = object_name(record, document.binary);
        const std::string type = text_of(record, 2);
        // Starts out as Model, which is why the Model branch sets only the item.
        Object object{ObjectKind::Model, &record};
        if (record.name == "Model") {
            auto node = std::make_unique<Node>();
            node->id = id;
            node->name = name;
            node->type_name = type;
            // The template goes first and the object's own properties second, so the object
            // overrides the template. In the other order a template's scaling would replace the
            // one stored on the node.
            if (model_template)
                for_each_property(*model_template,
                                  [&](const std::string& n, const Record& p) { apply_model_property(*node, n, p); });
            for_each_property(record,
                              [&](const std::string& n, const Record& p) { apply_model_property(*node, n, p); });
            object.item = node.get();
            scene.nodes.push_back(std::move(node));
        } else if (record.name == "Geometry") {
            // Geometry of other classes, such as curves or shapes, is passed over without an
            // error.
            if (type != "Mesh")
                return true;
            auto mesh = std::make_unique<Mesh>();
            // Registered only after it was read in full; on failure the unique_ptr frees the
            // half-filled mesh.
            if (!read_mesh(record, *mesh, name))
                return false;
            object.kind = ObjectKind::Geometry;
            object.item = mesh.get();
            scene.mesh_list.push_back(std::move(mesh));
        } else if (record.name == "Material") {
            auto material = std::make_unique<Material>();
            material->name = name;
            object.kind = ObjectKind::Material;
            object.item = material.get();
            scene.materials.push_back(std::move(material));
        } else if (record.name == "Texture" || record.name == "LayeredTexture") {
            auto texture = std::make_unique<Texture>();
            texture->name = name;
            texture->layered = record.name == "LayeredTexture";
            // RelativeFilename is a fallback, used when FileName is missing, not text or empty.
            texture->file_name = child_text(record, "FileName");
            if (texture->file_name.empty())
                texture->file_name = child_text(record, "RelativeFilename");
            object.kind = ObjectKind::Texture;
            object.item = texture.get();
            scene.textures.push_back(std::move(texture));
        } else if (record.name == "NodeAttribute") {
            object.kind = ObjectKind::Attribute;
        } else if (record.name == "AnimationStack") {
            auto stack = std::make_unique<AnimationStack>();
            stack->name = name;
            for_each_property(record, [&](const std::string& n, const Record& p) {
                double v;
                // The span is taken with as_integer and not from v, because ticks are 64-bit
                // integers and a double holds integers exactly only up to 2^53, about 54 hours of
                // ticks.
                if (p.properties.size() > 4 && p.properties[4].is_number()) {
                    if (n == "LocalStart" && number_at(p, 4, v))
                        stack->local_start = p.properties[4].as_integer();
                    if (n == "LocalStop" && number_at(p, 4, v))
                        stack->local_stop = p.properties[4].as_integer();
                }
            });
            object.kind = ObjectKind::Stack;
            object.item = stack.get();
            scene.stack_list.push_back(std::move(stack));
        } else if (record.name == "AnimationLayer") {
            auto layer = std::make_unique<AnimationLayer>();
            layer->name = name;
            object.kind = ObjectKind::Layer;
            object.item = layer.get();
            scene.layers.push_back(std::move(layer));
        } else if (record.name == "AnimationCurveNode") {
            auto node = std::make_unique<CurveNode>();
            // Components the record doesn't give stay 0. CurveNode::evaluate returns these for a
            // component that has no curve.
            for_each_property(record, [&](const std::string& n, const Record& p) {
                if (n == "d|X")
                    number_at(p, 4, node->defaults[0]);
                else if (n == "d|Y")
                    number_at(p, 4, node->defaults[1]);
                else if (n == "d|Z")
                    number_at(p, 4, node->defaults[2]);
            });
            object.kind = ObjectKind::CurveNode;
            object.item = node.get();
            scene.curve_nodes.push_back(std::move(node));
        } else if (record.name == "AnimationCurve") {
            auto curve = std::make_unique<Curve>();
            if (!read_curve(record, *curve, name))
                return false;
            object.kind = ObjectKind::Curve;
            object.item = curve.get();
            scene.curves.push_back(std::move(curve));
        } else {
            return true;
        }
        // Kept apart from the object because connect needs the type when it picks the node's
        // AttributeKind.
        if (record.name == "NodeAttribute")
            attribute_types[id] = type;
        // emplace keeps the first object filed under an id. A later one with the same id is still
        // owned by the scene, but no link reaches it.
        objects.emplace(id, object);
        return true;
    }

    // Fills times and values in step, then spreads the shared key attributes over the keys, so
    // that flags and both slope arrays end up either empty or as long as times. Curve::evaluate
    // depends on the ordering and lengths checked here.
    bool read_curve(const Record& record, Curve& curve, const std::string& name) {
        if (const Record* d = child(record, "Default"); d && !d->properties.empty() && d->properties[0].is_number())
            curve.default_value = d->properties[0].as_real();
        const Property* times = array_child(record, "KeyTime");
        const Property* values = array_child(record, "KeyValueFloat");
        // Without keys the curve is a constant: evaluate returns default_value at any time.
        if (!times && !values)
            return true;
        // Also fails when just one of the two arrays is there.
        if (!times || !values || times->array_size() != values->array_size())
            return fail("curve \"" + name + "\" has another number of key values than key times");
        const std::size_t keys = times->array_size();
        curve.times.resize(keys);
        curve.values.resize(keys);
        for (std::size_t i = 0; i < keys; ++i) {
            curve.times[i] = times->int_at(i);
            curve.values[i] = static_cast<float>(values->real_at(i));
            // Equal neighbouring times are allowed; only a step backwards is refused, since
            // evaluate searches the times by bisection.
            if (i && curve.times[i] < curve.times[i - 1])
                return fail("curve \"" + name + "\" has key times out of order");
        }
        const Property* flags = array_child(record, "KeyAttrFlags");
        const Property* data = array_child(record, "KeyAttrDataFloat");
        const Property* counts = array_child(record, "KeyAttrRefCount");
        if (!flags || !counts)
            return true;  // every key linear
        const std::size_t attributes = flags->array_size();
        // Each attribute has one flag word, one count and four floats, of which the first two are
        // used as slopes. The float array may be missing altogether, and the slopes are then 0.
        if (counts->array_size() != attributes || (data && data->array_size() != 4 * attributes))
            return fail("curve \"" + name + "\" has key attribute arrays of different lengths");
        curve.flags.reserve(keys);
        // Attributes are run-length coded: counts 2, 3 with flags 4, 8 give the five keys 4, 4, 8,
        // 8, 8.
        for (std::size_t a = 0; a < attributes; ++a) {
            const std::int64_t count = counts->int_at(a);
            // Compared with the keys still left, so flags can't outgrow keys and the subtraction
            // can't wrap. With 5 keys and counts 2, 4 the second run fails because 4 > 3. A
            // negative count is refused before the unsigned cast would make it huge.
            if (count < 0 || static_cast<std::uint64_t>(count) > keys - curve.flags.size())
                return fail("curve \"" + name + "\" has key attributes for more keys than it holds");
            for (std::int64_t k = 0; k < count; ++k) {
                curve.flags.push_back(static_cast<std::uint32_t>(flags->int_at(a)));
                curve.right_slopes.push_back(data ? static_cast<float>(data->real_at(4 * a)) : 0.f);
                curve.next_left_slopes.push_back(data ? static_cast<float>(data->real_at(4 * a + 1)) : 0.f);
            }
        }
        // The loop stops runs that are too long; this catches runs that together are too short.
        if (curve.flags.size() != keys)
            return fail("curve \"" + name + "\" has key attributes for fewer keys than it holds");
        return true;
    }

    // The layer-0 element of a kind: named by the "Layer" 0 record when there
    // is one, else the element of index 0.
    bool layer_element(const Record& geometry, const std::string& kind, const Record*& out, const std::string& name) {
        // True with a null out means that the mesh has no such element, which is allowed. False is
        // kept for a layer that names an element the mesh doesn't hold.
        out = nullptr;
        std::int64_t index = 0;
        for (const Record& layer : geometry.children) {
            if (layer.name != "Layer" || layer.properties.empty() || !layer.properties[0].is_number() ||
                layer.properties[0].as_integer() != 0)
                continue;
            // Layer 0 exists, so it decides. The -1 stays when it doesn't list this kind, or lists
            // it without a usable TypedIndex, and the element then counts as absent even if one of
            // index 0 is stored.
            index = -1;
            for (const Record& element : layer.children) {
                if (element.name != "LayerElement" || child_text(element, "Type") != kind)
                    continue;
                const Record* typed = child(element, "TypedIndex");
                if (typed && !typed->properties.empty() && typed->properties[0].is_number())
                    index = typed->properties[0].as_integer();
                break;
            }
            if (index < 0)
                return true;
            break;
        }
        for (const Record& element : geometry.children)
            if (element.name == kind && !element.properties.empty() && element.properties[0].is_number() &&
                element.properties[0].as_integer() == index) {
                out = &element;
                return true;
            }
        // Index 0 may be just the starting value, so not finding it is no error. Any other index
        // was read from layer 0 and has to exist.
        if (index != 0)
            return fail("mesh \"" + name + "\": layer 0 names a missing " + kind);
        return true;
    }

    // Resolves a layer element to one value of `width` reals per corner.
    bool resolve(const Record& element, const char* values_name, const char* index_name, int width, const Mesh& mesh,
                 const std::vector<std::uint32_t>& corner_polygons, std::vector<float>& out, bool& has,
                 std::size_t* direct_count, const std::string& name) {
        const std::string mapping = child_text(element, "MappingInformationType");
        const std::string reference = child_text(element, "ReferenceInformationType");
        const Property* values = array_child(element, values_name);
        // has stays false on this and the other early true returns, so the mesh is kept without
        // the attribute.
        if (!values)
            return true;
        // Counts whole tuples and ignores a remainder: 10 reals of width 3 are 3 tuples.
        const std::size_t count = values->array_size() / static_cast<std::size_t>(width);
        // Set before the reference and mapping are looked at, so the count is reported even for an
        // element that is then not used.
        if (direct_count)
            *direct_count = count;
        const Property* indices = nullptr;
        if (reference == "IndexToDirect" || reference == "Index") {
            indices = array_child(element, index_name);
            if (!indices)
                return fail("mesh \"" + name + "\": " + element.name + " has no index array");
        } else if (reference != "Direct") {
            return true;  // unknown reference: the element is not used
        }
        const std::size_t corners = mesh.corners.size();
        // by tells how a corner finds its entry, and needed is how many entries that mapping
        // reaches, which is checked once below instead of for each corner.
        enum { ByCorner, ByPoint, ByPolygon, Same } by;
        std::size_t needed;
        if (mapping == "ByPolygonVertex")
            by = ByCorner, needed = corners;
        else if (mapping == "ByVertice" || mapping == "ByVertex" || mapping == "ByControlPoint")
            by = ByPoint, needed = mesh.control_point_count();
        else if (mapping == "ByPolygon")
            by = ByPolygon, needed = mesh.polygon_count();
        else if (mapping == "AllSame")
            by = Same, needed = 1;
        else
            return true;  // ByEdge and others carry nothing per corner
        // Comes before the length check, so a mesh without polygons isn't refused for a short
        // element it can't use.
        if (corners == 0)
            return true;
        // With an index array it is the indices that the mapping addresses; without one it is the
        // tuples themselves. From here on every slot is below needed and so inside that array.
        if ((indices ? indices->array_size() : count) < needed)
            return fail("mesh \"" + name + "\": " + element.name + " holds fewer entries than its mapping needs");
        out.resize(corners * static_cast<std::size_t>(width));
        for (std::size_t k = 0; k < corners; ++k) {
            std::size_t slot = by == ByCorner    ? k
                               : by == ByPoint   ? mesh.corners[k]
                               : by == ByPolygon ? corner_polygons[k]
                                                 : 0;
            // With ByVertice and IndexToDirect, a corner on control point 2 reads indices[2]; if
            // that is 7, a normal comes from reals 21 to 23. Without indices the slot is the tuple
            // number itself.
            std::int64_t direct = indices ? indices->int_at(slot) : static_cast<std::int64_t>(slot);
            // The mapping check covers the slots, not the values in the index array, so each of
            // those is tested here before it is used. Negative ones go first, as the cast would
            // turn them into large numbers.
            if (direct < 0 || static_cast<std::uint64_t>(direct) >= count)
                return fail("mesh \"" + name + "\": " + element.name + " index past its values");
            for (int c = 0; c < width; ++c)
                out[k * width + c] = static_cast<float>(values->real_at(static_cast<std::size_t>(direct) * width + c));
        }
        // Set only once every corner has its values, so a true flag means width floats per corner.
        // Mesh::triangulate indexes the arrays on that promise.
        has = true;
        return true;
    }

    // Control points come first because the polygon indices are checked against them, and polygons
    // come before the layer elements because resolve needs the corners and polygon counts.
    bool read_mesh(const Record& record, Mesh& mesh, const std::string& name) {
        const Property* vertices = array_child(record, "Vertices");
        const Property* polygons = array_child(record, "PolygonVertexIndex");
        if (vertices) {
            if (vertices->array_size() % 3)
                return fail("mesh \"" + name + "\": control points are not triples");
            mesh.control_points.resize(vertices->array_size());
            for (std::size_t i = 0; i < mesh.control_points.size(); ++i)
                mesh.control_points[i] = vertices->real_at(i);
        }
        const std::size_t points = mesh.control_point_count();
        // The polygon each corner belongs to, needed by resolve for data mapped by polygon and
        // dropped afterwards.
        std::vector<std::uint32_t> corner_polygons;
        if (polygons) {
            const std::size_t n = polygons->array_size();
            mesh.corners.reserve(n);
            corner_polygons.reserve(n);
            mesh.polygon_starts.push_back(0);
            for (std::size_t i = 0; i < n; ++i) {
                std::int64_t v = polygons->int_at(i);
                // A negative entry marks the last corner of a polygon and stores the index with
                // its bits inverted. The entries 0, 1, 2, -4 are one quad on points 0, 1, 2, 3,
                // since ~-4 is 3, and give polygon_starts 0, 4. Plain negation would be off by one
                // and couldn't mark point 0.
                const bool last = v < 0;
                if (last)
                    v = ~v;
                // v is zero or more here, as inverting a negative number clears its sign. With no
                // control points any index fails.
                if (static_cast<std::uint64_t>(v) >= points)
                    return fail("mesh \"" + name + "\": polygon index past the control points");
                mesh.corners.push_back(static_cast<std::uint32_t>(v));
                // The end of a polygon is appended after its last corner, so until then size() - 1
                // is the number of the polygon being read.
                corner_polygons.push_back(static_cast<std::uint32_t>(mesh.polygon_starts.size() - 1));
                if (last)
                    mesh.polygon_starts.push_back(static_cast<std::uint32_t>(mesh.corners.size()));
            }
            // The last start must equal the corner count, or the corners after it would belong to
            // no polygon.
            if (mesh.polygon_starts.back() != mesh.corners.size())
                return fail("mesh \"" + name + "\": last polygon has no end marker");
            // An empty index array leaves just the leading 0; clearing it gives the same state as
            // a mesh with no index array.
            if (mesh.polygon_starts.size() == 1)
                mesh.polygon_starts.clear();
        }
        const Record* element;
        if (!layer_element(record, "LayerElementNormal", element, name))
            return false;
        // A null element is fine and leaves has_normals false; only a damaged one stops the build.
        if (element && !resolve(*element, "Normals", "NormalsIndex", 3, mesh, corner_polygons, mesh.normals,
                                mesh.has_normals, nullptr, name))
            return false;
        if (!layer_element(record, "LayerElementUV", element, name))
            return false;
        if (element && !resolve(*element, "UV", "UVIndex", 2, mesh, corner_polygons, mesh.uvs, mesh.has_uvs,
                                &mesh.uv_element_count, name))
            return false;
        if (!layer_element(record, "LayerElementMaterial", element, name))
            return false;
        // Material indices are stored as the file groups them, not spread per corner like normals
        // and texture coordinates. A mapping other than ByPolygon or AllSame is recorded as Other,
        // and None remains for a mesh without the element.
        if (element) {
            const std::string mapping = child_text(*element, "MappingInformationType");
            mesh.material_mapping = mapping == "ByPolygon" ? MaterialMapping::ByPolygon
                                    : mapping == "AllSame" ? MaterialMapping::AllSame
                                                           : MaterialMapping::Other;
            if (const Property* materials = array_child(*element, "Materials")) {
                mesh.materials.resize(materials->array_size());
                // The node's materials are connected later, so their number isn't known yet and
                // the bound comes from the mesh itself. It is inclusive: a single quad with 4
                // corners takes indices 0 to 4. A user of these indices still has to compare them
                // with the node's material list.
                const std::uint64_t limit = std::max<std::uint64_t>(mesh.corners.size(), 1);
                for (std::size_t i = 0; i < mesh.materials.size(); ++i) {
                    std::int64_t m = materials->int_at(i);
                    if (m < 0 || static_cast<std::uint64_t>(m) > limit)
                        return fail("mesh \"" + name + "\": material index out of range");
                    mesh.materials[i] = static_cast<std::int32_t>(m);
                }
            }
        }
        return true;
    }

    // Links run from child (second property) to parent (third); the fourth names the parent's
    // property and is empty for plain object links. Links that don't fit are ignored, not
    // reported. Where a slot takes one value, such as a node's parent or mesh, the first link
    // wins; lists grow in connection order.
    void connect(const Record& c) {
        if (c.properties.size() < 3 || !c.properties[1].is_number() || !c.properties[2].is_number())
            return;
        const std::string kind = text_of(c, 0);
        const std::int64_t child_id = c.properties[1].as_integer(), parent_id = c.properties[2].as_integer();
        const std::string property = text_of(c, 3);
        auto found = objects.find(child_id);
        if (found == objects.end())
            return;
        Object& from = found->second;
        Object* to = nullptr;
        // A null target is not dropped at once, because a model linked to id 0 has no entry in the
        // map and still belongs under the root.
        if (auto p = objects.find(parent_id); p != objects.end())
            to = &p->second;
        if (from.kind == ObjectKind::Model) {
            Node* node = static_cast<Node*>(from.item);
            // The first parent stays, so a node appears in one children list at most.
            if (node->parent || (kind != "OO"))
                return;
            Node* parent = nullptr;
            // Id 0 stands for the scene's own root, which was made by the Scene constructor and
            // not read from the file.
            if (parent_id == 0)
                parent = scene.root_node;
            else if (to && to->kind == ObjectKind::Model)
                parent = static_cast<Node*>(to->item);
            // A model whose parent is unknown or not a model keeps a null parent, and the walk
            // from the root doesn't reach it.
            if (!parent || parent == node)
                return;
            // Both directions are set together: global_transform climbs through parent, while
            // check_depth goes down through children.
            node->parent = parent;
            parent->children.push_back(node);
            return;
        }
        // For the other kinds the target must be a registered object.
        if (!to)
            return;
        switch (from.kind) {
            case ObjectKind::Attribute:
                if (to->kind == ObjectKind::Model) {
                    Node* node = static_cast<Node*>(to->item);
                    const std::string& type = attribute_types[child_id];
                    // Fills only an empty slot, so an attribute linked after a mesh doesn't hide
                    // the mesh.
                    if (node->attribute == AttributeKind::None)
                        node->attribute = type == "Null" ? AttributeKind::Null
                                          : type == "LimbNode" || type == "Root" || type == "Limb"
                                              ? AttributeKind::Skeleton
                                              : AttributeKind::Other;
                }
                break;
            case ObjectKind::Geometry:
                if (to->kind == ObjectKind::Model) {
                    Node* node = static_cast<Node*>(to->item);
                    // The mesh replaces whatever attribute was set before. Together with the test
                    // in the Attribute case this gives Mesh in either order of the links.
                    if (!node->mesh) {
                        node->mesh = static_cast<Mesh*>(from.item);
                        node->attribute = AttributeKind::Mesh;
                    }
                }
                break;
            case ObjectKind::Material:
                if (to->kind == ObjectKind::Model)
                    static_cast<Node*>(to->item)->materials.push_back(static_cast<Material*>(from.item));
                break;
            case ObjectKind::Texture:
                // Textures linked to other material properties are left out, and so are those that
                // feed a layered texture, whose target here is a Texture and not a Material.
                if (to->kind == ObjectKind::Material && property == "DiffuseColor")
                    static_cast<Material*>(to->item)->diffuse.push_back(static_cast<Texture*>(from.item));
                break;
            case ObjectKind::Layer:
                // The order of this list matters, because Scene::channel_value uses the first
                // layer that animates a channel.
                if (to->kind == ObjectKind::Stack)
                    static_cast<AnimationStack*>(to->item)->layers.push_back(static_cast<AnimationLayer*>(from.item));
                break;
            // A curve node needs two links, one to its layer and one to a model's property, and
            // the file may give them in either order. Each case stores its half and calls link,
            // and the second call finds both.
            case ObjectKind::CurveNode: {
                auto* curves = static_cast<CurveNode*>(from.item);
                if (to->kind == ObjectKind::Layer) {
                    curve_layer[curves] = static_cast<AnimationLayer*>(to->item);
                    link(curves);
                } else if (to->kind == ObjectKind::Model && kind == "OP") {
                    Channel channel;
                    if (property == "Lcl Translation")
                        channel = Channel::Translation;
                    else if (property == "Lcl Rotation")
                        channel = Channel::Rotation;
                    else if (property == "Lcl Scaling")
                        channel = Channel::Scaling;
                    else
                        break;
                    // Reached only for the three animated properties. For any other name the break
                    // above leaves the curve node without a target, and it animates nothing.
                    curve_target[curves] = {static_cast<Node*>(to->item), channel};
                    link(curves);
                }
                break;
            }
            case ObjectKind::Curve:
                if (to->kind == ObjectKind::CurveNode) {
                    auto* node = static_cast<CurveNode*>(to->item);
                    // Names other than the three components give -1 and are dropped. The first
                    // curve linked to a component is kept.
                    int channel = property == "d|X" ? 0 : property == "d|Y" ? 1 : property == "d|Z" ? 2 : -1;
                    if (channel >= 0 && !node->curves[channel])
                        node->curves[channel] = static_cast<Curve*>(from.item);
                }
                break;
            default:
                break;
        }
    }

    // A curve node animates its node once both its layer and its target are known.
    void link(CurveNode* curves) {
        // With only one half known this returns quietly, and the link that brings the other half
        // calls again.
        auto layer = curve_layer.find(curves);
        auto target = curve_target.find(curves);
        if (layer == curve_layer.end() || target == curve_target.end())
            return;
        target->second.first->animated.push_back({layer->second, target->second.second, curves});
    }

    // Limits how deep global_transform can recurse for nodes under the root, since it makes one
    // call per ancestor.
    bool check_depth() {
        // Uses its own stack, so a very deep tree can't exhaust the call stack before it is
        // refused. The root counts as depth 0: 256 levels below it pass and a node at 257 fails.
        // Nodes have one parent at most and the root has none, so the walk meets each node once
        // and ends.
        std::vector<std::pair<const Node*, int>> stack{{scene.root_node, 0}};
        while (!stack.empty()) {
            auto [node, depth] = stack.back();
            stack.pop_back();
            if (depth > kMaxNodeDepth)
                return fail("node tree deeper than " + std::to_string(kMaxNodeDepth));
            for (const Node* c : node->children)
                stack.push_back({c, depth + 1});
        }
        return true;
    }

    // References, so the document, scene and error string must outlive the builder.
    const Document& document;
    Scene& scene;
    std::string& error;
    // Finds the objects of the file by id. The items point into the scene's unique_ptr lists, so
    // they stay valid while those lists grow.
    std::unordered_map<std::int64_t, Object> objects;
    std::unordered_map<std::int64_t, std::string> attribute_types;
    // This map and the next hold the two halves of a curve node's link until both are known.
    std::unordered_map<const CurveNode*, const AnimationLayer*> curve_layer;
    std::unordered_map<const CurveNode*, std::pair<Node*, Channel>> curve_target;
};

// On failure the scene keeps what was read up to that point, so it should be discarded. On success
// no stack is current yet: transforms use the static values until set_current_stack is called.
// Objects are added to what the scene already holds, so start with a new one.
bool build_scene(const Document& document, Scene& scene, std::string& error) {
    SceneBuilder builder(document, scene, error);
    return builder.build();
}

}  // namespace OrvFbxSdk
