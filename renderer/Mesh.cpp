/*
 * Keeps vertex and index data in CPU-side byte and integer lists and turns them into GPU buffers
 * on request. A mesh owns its streams through shared pointers and keeps raw shortcut pointers into
 * them for positions, normals, texcoords and bytes. Callers declare streams and elements, fill the
 * data, then call build_buffers(), which uploads everything and caches the raw buffer pointers and
 * strides that bind() hands to the context. Growing a stream drops its buffer, so build_buffers()
 * must run again before the next bind(). Ray tests and bounds read the CPU lists and need no
 * upload.
 */
#include "Mesh.h"

#include "OrvOs/Report.h"
#include "Renderer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace OrvRenderer {

using namespace OrvGpu;

namespace {

// Serves as a limit on index values and also on the index count, beyond which add() and set32()
// use 32-bit storage.
constexpr std::uint32_t kMaxSixteenBit = 65535;

// A caller error in every build type, not only with assertions on; it ends
// the process with code 3, as a failed assertion does.
[[noreturn]] void stream_id_fault() { OrvOs::fatal("Assertion failed: id < streams.size()", 3); }

}  // namespace

std::uint32_t element_size(Format format) {
    switch (format) {
        case Formats::r32g32b32a32_float:
        case Formats::r32g32b32a32_uint:
            return 16;
        case Formats::r32g32b32_float:
            return 12;
        case Formats::r32g32_float:
            return 8;
        case Formats::r8g8b8a8_unorm:
        case Formats::r8g8b8a8_uint:
        case Formats::r32_float:
            return 4;
        case Formats::r8g8_uint:
        case Formats::r16_uint:
            return 2;
        case Formats::r8_uint:
            return 1;
        // A format not listed counts as four bytes. A new format of another size needs its own
        // case, or every stride that includes it comes out wrong.
        default:
            return 4;
    }
}

// ---- VertexStream ----

VertexStream::VertexStream(const char* name, Format format, bool dynamic) {
    // upload() chooses between mapping and updating by this usage, and mapping for write needs the
    // CPU access flag as well.
    if (dynamic) {
        description.usage = Usage::dynamic;
        description.cpu_access_flags = CpuAccess::write;
    }
    add_element(name, format);
}

// Elements are packed in the order they are added, and the stride is the sum of their sizes. Bytes
// already in data are not rearranged, so add all elements before filling the stream.
void VertexStream::add_element(const char* name, Format format) {
    layout.elements.push_back({name ? name : "", format});
    stride += element_size(format);
}

// The returned pointer holds until data is next resized. Shrinking keeps the buffer and leaves it
// to upload() to decide whether it can be reused.
std::uint8_t* VertexStream::resize(std::size_t count) {
    std::size_t size = count * stride;
    if (size > data.size())
        buffer.reset();  // the next upload makes one of the new size
    data.resize(size, 0);
    return data.data();
}

// Works in whole vertices: with stride 12 and 24 bytes held, append(2) resizes to 4 vertices and
// returns the address of byte 24. A stream without elements has stride 0, hence the guard on the
// division.
std::uint8_t* VertexStream::append(std::size_t count) {
    std::size_t old = data.size();
    resize(old / (stride ? stride : 1) + count);
    return data.data() + old;
}

void VertexStream::upload(Renderer& renderer) {
    Device* device = renderer.get_device();
    Context* context = renderer.get_context();
    if (data.empty() || !layout.enabled || !device || !context)
        return;
    auto size = static_cast<std::uint32_t>(data.size());
    if (buffer) {
        if (description.usage == Usage::dynamic) {
            // A dynamic buffer is reused whenever the data fits: 6000 bytes go into one of 12000.
            // Discarding gives up the old contents, so the whole of data is written each time. If
            // mapping fails, nothing is copied and the buffer is kept.
            if (description.byte_width >= size) {
                MappedSubresource m;
                if (context->map(buffer.get(), 0, MapKind::write_discard, 0, &m) == Result::ok) {
                    std::memcpy(m.data, data.data(), data.size());
                    context->unmap(buffer.get(), 0);
                }
                return;
            }
        } else if (description.byte_width == size) {
            // The update without a box covers the whole buffer, so this path needs an exact size
            // match. A static stream that shrank from 120 to 60 bytes gets a new buffer below.
            context->update_subresource(buffer.get(), 0, nullptr, data.data(), 0, 0);
            return;
        }
        buffer.reset();
    }
    // The width recorded here is what later uploads compare against; usage and CPU access stay as
    // the constructor set them.
    description.byte_width = size;
    description.bind_flags = Bind::vertex_buffer;
    SubresourceData initial{data.data(), 0, 0};
    device->create_buffer(description, &initial, &buffer);
}

// ---- IndexBuffer ----

void IndexBuffer::upload(Renderer& renderer) {
    Device* device = renderer.get_device();
    if (buffer || count == 0 || !device)
        return;
    BufferDesc d;
    bool sixteen = format == Formats::r16_uint;
    // The width must follow the list in use: 36 indices take 72 bytes as 16-bit values and 144 as
    // 32-bit ones.
    d.byte_width = static_cast<std::uint32_t>(count * (sixteen ? 2 : 4));
    d.bind_flags = Bind::index_buffer;
    SubresourceData initial{sixteen ? static_cast<const void*>(indices16.data()) : indices32.data(), 0, 0};
    Result r = device->create_buffer(d, &initial, &buffer);
    if (r != Result::ok) {
        OrvOs::report_format("IndexBuffer: %s\n", error_text(r));
    }
}

// The format tells which of the two lists is in use, and count equals that list's length. Once
// widened, further adds stay at 32 bits; set16() and set32() choose the format afresh.
void IndexBuffer::add(std::uint32_t value) {
    if (format == Formats::r16_uint && (count >= kMaxSixteenBit || value > kMaxSixteenBit)) {
        // A value that does not fit, or the 65536th index: everything widens.
        indices32.assign(indices16.begin(), indices16.end());
        indices16.clear();
        indices16.shrink_to_fit();
        format = Formats::r32_uint;
    }
    if (format == Formats::r16_uint)
        indices16.push_back(static_cast<std::uint16_t>(value));
    else
        indices32.push_back(value);
    ++count;
}

// A null pointer or a count of zero or less empties the list.
void IndexBuffer::set16(const std::uint16_t* values, int n) {
    std::size_t c = values && n > 0 ? static_cast<std::size_t>(n) : 0;
    indices16.assign(values, values + c);
    indices32.clear();
    format = Formats::r16_uint;
    count = c;
}

void IndexBuffer::set32(const std::uint32_t* values, int n) {
    std::size_t c = values && n > 0 ? static_cast<std::size_t>(n) : 0;
    // Narrow storage is chosen when both the count and every value are at most 65535. The values
    // 0, 1, 65535 are stored in 16 bits, while 0, 1, 65536 need 32. The loop stops at the first
    // value that does not fit.
    bool fits = c <= kMaxSixteenBit;
    for (std::size_t i = 0; fits && i < c; ++i)
        fits = values[i] <= kMaxSixteenBit;
    indices16.clear();
    indices32.clear();
    if (fits) {
        indices16.assign(values, values + c);  // every value fits in 16 bits
        format = Formats::r16_uint;
    } else {
        indices32.assign(values, values + c);
        format = Formats::r32_uint;
    }
    count = c;
}

// ---- Mesh ----

VertexStream& Mesh::stream_at(int id) {
    // The sign is tested first because a negative id would turn into a huge number in the cast.
    if (id < 0 || static_cast<std::size_t>(id) >= streams.size())
        stream_id_fault();
    return *streams[static_cast<std::size_t>(id)];
}

int Mesh::add_stream(const char* name, unsigned format) {
    streams.push_back(std::make_shared<VertexStream>(name, format, false));
    strides.push_back(streams.back()->stride);
    // The shortcut points at the stream object, not at the vector slot, so it survives growth of
    // the vector. A later stream of the same name takes the shortcut over.
    if (name && std::strcmp(name, "Position") == 0)
        positions = streams.back().get();
    return static_cast<int>(streams.size() - 1);
}

int Mesh::add_empty_stream() {
    streams.push_back(std::make_shared<VertexStream>());
    strides.push_back(0);
    return static_cast<int>(streams.size() - 1);
}

bool Mesh::add_element(int id, const char* name, Format format) {
    VertexStream& s = stream_at(id);
    s.add_element(name, format);
    // strides runs parallel to streams, so the cached value must follow each added element.
    strides[static_cast<std::size_t>(id)] = s.stride;
    return true;
}

void* Mesh::resize_stream(int id, int count) {
    return stream_at(id).resize(count > 0 ? static_cast<std::size_t>(count) : 0);
}

void* Mesh::append_elements(int index, int count) {
    // Unlike resize_stream(), a bad index gives null here and does not end the process.
    if (count <= 0 || index < 0 || static_cast<std::size_t>(index) >= streams.size())
        return nullptr;
    return streams[static_cast<std::size_t>(index)]->append(static_cast<std::size_t>(count));
}

void* Mesh::resize_shortcut(VertexStream* stream, int count) {
    return stream ? stream->resize(count > 0 ? static_cast<std::size_t>(count) : 0) : nullptr;
}

// data must hold count whole vertices of the stream's full stride, with all its elements
// interleaved. It must not point into the stream itself, since append() may move those bytes.
void Mesh::append_shortcut(VertexStream* stream, const void* data, int count) {
    if (!stream || !data || count <= 0)
        return;
    std::uint8_t* to = stream->append(static_cast<std::size_t>(count));
    std::memcpy(to, data, static_cast<std::size_t>(count) * stream->stride);
}

void Mesh::set_mesh_layout() {
    // Remembered so that the shortcuts refer to the streams added here even when the mesh already
    // has others.
    std::size_t first = streams.size();
    add_stream("Position", Formats::r32g32b32_float);
    add_stream("Normal", Formats::r32g32b32_float);
    add_stream("Texcoord", Formats::r32g32_float);
    add_stream("TransformIndex", Formats::r8_uint);
    // On an empty mesh these are streams 1, 2 and 3.
    normals = streams[first + 1].get();
    texcoords = streams[first + 2].get();
    bytes = streams[first + 3].get();
}

// Normals share the first stream with positions, giving stride 24, so the normals shortcut is not
// set here. The third stream packs 16 bytes of Map and four floats into stride 32.
void Mesh::set_particle_layout() {
    int a = add_stream("Position", Formats::r32g32b32_float);
    add_element(a, "Normal", Formats::r32g32b32_float);
    add_stream("Color", Formats::r8g8b8a8_unorm);
    int c = add_stream("Map", Formats::r32g32b32a32_float);
    for (const char* name : {"Size", "Stretch", "Angle", "Life"})
        add_element(c, name, Formats::r32_float);
    add_stream("Property", Formats::r8g8b8a8_uint);
}

// One interleaved stream of stride 20: 12 bytes of position, 4 of radius and 4 of color.
void Mesh::set_point_light_layout() {
    int a = add_stream("Position", Formats::r32g32b32_float);
    add_element(a, "Radius", Formats::r32_float);
    add_element(a, "Color", Formats::r8g8b8a8_unorm);
}

MeshConnector* Mesh::build_buffers() {
    indices.upload(renderer);
    std::vector<VertexStreamDescription> descriptions;
    for (const auto& s : streams)
        descriptions.push_back(s->layout);
    build_input_layout(renderer, descriptions, &layout);
    buffers.clear();
    strides.clear();
    // upload() may replace a buffer, so its pointer is fetched afterwards. A stream without a
    // buffer still adds a null entry, which keeps slot numbers equal to stream numbers.
    for (const auto& s : streams) {
        s->upload(renderer);
        buffers.push_back(s->buffer.get());
        strides.push_back(s->stride);
    }
    return this;
}

void Mesh::release() { renderer.destroy_mesh(this); }

int Mesh::get_vertex_count() {
    return positions && positions->stride ? static_cast<int>(positions->data.size() / positions->stride) : 0;
}

// The element width depends on the format, so read it together with get_index_width(). Adding or
// setting indices can invalidate the pointer.
const void* Mesh::get_index_data() {
    if (indices.format == Formats::r16_uint)
        return indices.indices16.empty() ? nullptr : indices.indices16.data();
    return indices.indices32.empty() ? nullptr : indices.indices32.data();
}

// Reads three floats from the start of the vertex, so Position must be the first element of its
// stream. The division admits whole vertices only: 30 bytes at stride 12 allow indices 0 and 1.
bool Mesh::position(std::uint32_t index, OrvMath::Vector3* out) const {
    if (!positions || positions->stride < 12 || std::size_t(index) >= positions->data.size() / positions->stride)
        return false;
    std::memcpy(out, positions->data.data() + std::size_t(index) * positions->stride, 12);
    return true;
}

bool Mesh::intersect_ray(const OrvMath::Ray& ray, OrvMath::IntersectResult* out) {
    if (indices.count == 0 || !out)
        return false;
    // Starting at the largest float lets the first hit win the comparison. It is written before
    // any test, so after a miss out holds this distance and the return value must be checked.
    out->distance = std::numeric_limits<float>::max();
    bool hit = false;
    // Whole triangles only; one naming a vertex outside the list is skipped.
    for (std::size_t i = 0; i + 3 <= indices.count; i += 3) {
        OrvMath::Vector3 p[3];
        if (!position(indices.at(i), &p[0]) || !position(indices.at(i + 1), &p[1]) ||
            !position(indices.at(i + 2), &p[2]))
            continue;
        OrvMath::IntersectResult r;
        // Keeps the nearest hit; at equal distances the earlier triangle stays. The result is
        // reset first, so that of this hit only distance, u and v are carried over.
        if (OrvMath::intersect_triangle(p[0], p[1], p[2], ray, &r) && r.distance < out->distance) {
            *out = OrvMath::IntersectResult{};
            out->distance = r.distance;
            out->u = r.u;
            out->v = r.v;
            hit = true;
        }
    }
    return hit;
}

// Covers the vertices that the indices name, not every vertex in the stream. If none can be read,
// the minimum stays above the maximum.
void Mesh::compute_bounds() {
    constexpr float big = std::numeric_limits<float>::max();
    bounds_min = {big, big, big};
    bounds_max = {-big, -big, -big};
    for (std::size_t i = 0; i < indices.count; ++i) {
        OrvMath::Vector3 p;
        if (!position(indices.at(i), &p))
            continue;
        bounds_min = {std::min(bounds_min.x, p.x), std::min(bounds_min.y, p.y), std::min(bounds_min.z, p.z)};
        bounds_max = {std::max(bounds_max.x, p.x), std::max(bounds_max.y, p.y), std::max(bounds_max.z, p.z)};
    }
}

// Returns what compute_bounds() last stored, so call that again after changing positions or
// indices.
OrvMath::AxisAlignedBox* Mesh::get_bounds(OrvMath::AxisAlignedBox* out) {
    if (out)
        *out = OrvMath::AxisAlignedBox(bounds_min, bounds_max);
    return out;
}

void Mesh::bind() {
    Context* context = renderer.get_context();
    if (!context)
        return;
    context->ia_set_input_layout(layout.layout.get());
    // The offsets array has eight entries, so streams past the eighth are not bound.
    auto n = static_cast<std::uint32_t>(std::min<std::size_t>(buffers.size(), 8));
    std::uint32_t offsets[8] = {};
    if (n > 0)
        context->ia_set_vertex_buffers(0, n, buffers.data(), strides.data(), offsets);
    if (indices.buffer)
        context->ia_set_index_buffer(indices.buffer.get(), indices.format, 0);
}

// ---- VertexStreamSet ----

VertexStreamSet::VertexStreamSet(Renderer& renderer, int mode_) : mode(mode_) {
    // The first four sizes hold 1000 vertices each, for example 12000 bytes at stride 12; the two
    // one-byte id streams hold 4000.
    struct Initial {
        std::shared_ptr<VertexStream>* stream;
        const char* name;
        Format format;
        std::size_t bytes;
    } initial[] = {{&position, "Position", Formats::r32g32b32_float, 12000},
                   {&texcoord, "Texcoord", Formats::r32g32_float, 8000},
                   {&color, "Color", Formats::r32g32b32a32_float, 16000},
                   {&normal, "Normal", Formats::r32g32b32_float, 12000},
                   {&model_id, "Model_ID", Formats::r8_uint, 4000},
                   {&material_id, "Material_ID", Formats::r8_uint, 4000}};
    // Zero bytes are uploaded so that a buffer of the initial size is requested up front. Clearing
    // data afterwards leaves the stream empty but does not touch that buffer.
    for (const Initial& i : initial) {
        *i.stream = std::make_shared<VertexStream>(i.name, i.format, true);
        (*i.stream)->data.assign(i.bytes, 0);
        (*i.stream)->upload(renderer);
        (*i.stream)->data.clear();
        list.push_back(*i.stream);
    }
}

// Follows the order of list, which is the order of the table in the constructor, so moving a row
// there changes the order of the layout.
std::vector<VertexStreamDescription> VertexStreamSet::descriptions() const {
    std::vector<VertexStreamDescription> out;
    for (const auto& s : list)
        out.push_back(s->layout);
    return out;
}

}  // namespace OrvRenderer
