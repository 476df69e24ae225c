/*
 * Collects triangles and lines on the CPU and draws them in batches. The setters write to a
 * transform table and a state table, while append copies vertices into one of four stream sets and
 * stamps them with the current index into each table, so shapes with different colours or matrices
 * can share a draw. flush uploads both tables, draws the pending sets and restarts the tables.
 * load has to run before anything is drawn, and begin and end bracket a frame by pushing and
 * popping the device state. Whole meshes either go to the mesh drawer or are unpacked into the
 * same batch.
 */
#include "IntermediateRenderer.h"

#include "Mesh.h"
#include "OrvOs/Report.h"
#include "OrvRenderer/CanvasSize.h"
#include "Renderer.h"

#include "os/Os.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace OrvRenderer {

using namespace OrvGpu;

namespace {

constexpr int kTriangleTopology = 4;  // triangle list
constexpr int kLineTopology = 2;      // line list
// Registers 4, 5, 6 and 8 leave slot 0 free for the two tables, which begin binds there.
constexpr std::uint32_t kBufferARegister = 4;
constexpr std::uint32_t kBufferBRegister = 5;
constexpr std::uint32_t kBufferDRegister = 6;
constexpr std::uint32_t kBufferCRegister = 8;
constexpr std::uint32_t kCameraBlockBytes = 512;
constexpr std::uint32_t kBufferCBytes = kDrawerBlock2Size;
constexpr std::uint32_t kBufferDBytes = 128;

// A power of two has a single bit set, so 64 & 63 is 0, while 96 & 95 is 64 and fails. The test
// for v > 0 keeps out zero, which would otherwise pass.
bool power_of_two(int v) { return v > 0 && (v & (v - 1)) == 0; }

}  // namespace

IntermediateRenderer::IntermediateRenderer(Renderer& owner) : renderer(owner) {
    // A table with no slot left calls back here: flush draws what refers to its entries and
    // restarts both tables. The callbacks hold this object's address, so it must not be moved or
    // copied.
    state_table.on_full = [this] { flush(); };
    transform_table.on_full = [this] { flush(); };
    OrvMath::Matrix t = OrvMath::transpose(current_transform);
    std::memcpy(transform_table.entries[0].m, t.data(), sizeof t);
}

IntermediateRenderer::~IntermediateRenderer() = default;

// Sets loaded as its last step, so the methods that test the flag do nothing until the shaders,
// stream sets and buffers all exist.
void IntermediateRenderer::load() {
    log << "loading core shaders", log.end();
    draw_vs = renderer.get_shader("draw.vs");
    draw_ps = renderer.get_shader("draw.ps");
    if (!draw_vs || !draw_vs->has_code() || !draw_ps || !draw_ps->has_code()) {
        // Nothing can be drawn without them. No command runs.
        log << "failed to load draw.vs or draw.ps", log.end();
        OrvOs::fatal("failed to load draw.vs or draw.ps", 1);
    }
    log << "loaded draw.vs & draw.ps", log.end();
    mesh_vs = renderer.get_shader("mesh_normal.vs");
    mesh_ps = renderer.get_shader("mesh_normal.ps");
    if (!mesh_vs || !mesh_vs->has_code() || !mesh_ps || !mesh_ps->has_code())
        OrvOs::fatal("failed to load mesh_normal.vs or mesh_normal.ps", 1);

    // Even sets hold triangles and odd ones lines, the order target_set counts on. Sets 0 and 1
    // serve queue mode 0, sets 2 and 3 serve mode 2.
    const int topologies[4] = {kTriangleTopology, kLineTopology, kTriangleTopology, kLineTopology};
    for (int i = 0; i < 4; ++i)
        stream_sets[i] = std::make_unique<VertexStreamSet>(renderer, topologies[i]);
    // One layout serves all four sets, since they differ in topology and not in their streams.
    build_input_layout(renderer, stream_sets[0]->descriptions(), &input_layout);

    // Both as the engine's camera stands after one step from rest: at the
    // origin looking along +z, the world camera backed off a tenth of the
    // way to its zoom; depth -1..1.
    const Vector3 forward{0.0f, 0.0f, 1.0f};
    const Vector3 up{0.0f, 1.0f, 0.0f};
    const float near_plane = -1.0f, far_plane = 1.0f;
    // The canvas height is passed as the bottom and 0 as the top, so screen coordinates start at
    // the top left and y grows downwards.
    static_cast<ViewProjection&>(screen_camera) = make_view_projection(
        {}, forward, up, OrvMath::ortho_off_center_lh(0, canvas_width, canvas_height, 0, near_plane, far_plane),
        near_plane, far_plane);
    world_camera.zoom = 500;
    // (500 - 0) * 0.1 gives 50, which puts the world camera at (0, 0, 50).
    const float world_distance = (world_camera.zoom - 0.0f) * 0.1f;
    static_cast<ViewProjection&>(world_camera) = make_view_projection(
        forward * world_distance, forward, up,
        OrvMath::ortho_off_center_lh(-500, 500, -500, 500, near_plane, far_plane), near_plane, far_plane);

    buffer_a = std::make_unique<ShaderBuffer>(renderer, kCameraBlockBytes);
    buffer_b = std::make_unique<ShaderBuffer>(renderer, kCameraBlockBytes);
    buffer_c = std::make_unique<ShaderBuffer>(renderer, kBufferCBytes);
    buffer_c->bind_all(kBufferCRegister);
    // Shaders read zeros from this buffer until set_constant_buffer_2 supplies a block.
    std::uint8_t zeros[kBufferCBytes] = {};
    buffer_c->update(zeros);
    time = 0;
    buffer_d = std::make_unique<ShaderBuffer>(renderer, kBufferDBytes);
    buffer_d->bind_all(kBufferDRegister);

    transform_table.buffer = std::make_unique<ShaderBuffer>(renderer, sizeof transform_table.entries);
    state_table.buffer = std::make_unique<ShaderBuffer>(renderer, sizeof state_table.entries);
    static_assert(sizeof transform_table.entries == 8192 && sizeof state_table.entries == 8192);
    transform_table.buffer->update(transform_table.entries.data());
    state_table.buffer->update(state_table.entries.data());

    buffer_a->update(&screen_camera.shader_block);
    buffer_b->update(&world_camera.shader_block);
    loaded = true;
}

// ---- constant blocks, targets and scissor ----

void IntermediateRenderer::set_constant_buffer_0(const void* block) {
    // A null block brings back the screen camera's own constants. The update is given no size, so
    // a caller's block has to fill the whole buffer.
    if (buffer_a)
        buffer_a->update(block ? block : &screen_camera.shader_block);
}

void IntermediateRenderer::set_constant_buffer_1(const void* block) {
    if (buffer_b)
        buffer_b->update(block ? block : &world_camera.shader_block);
}

void IntermediateRenderer::set_constant_buffer_2(const void* block) {
    // Unlike the two camera buffers this one has no default to return to, so null leaves its
    // contents as they are.
    if (buffer_c && block)
        buffer_c->update(block);
}

void IntermediateRenderer::set_render_target(TextureConnector* texture) {
    if (!loaded)
        return;
    // Pending shapes were meant for the old target and have to be drawn before it is replaced.
    flush();
    // Ownership is checked before the cast. Null, a foreign texture and one without a target view
    // all select the back buffer.
    auto* mine = renderer.owns(texture) ? static_cast<Texture*>(texture) : nullptr;
    if (mine && mine->get_target_view())
        renderer.bind_single_target(mine);
    else
        renderer.bind_single_target(&renderer.get_back_buffer());
}

void IntermediateRenderer::set_scissor_rect(float left, float top, float right, float bottom) {
    Context* context = renderer.get_context();
    if (!context)
        return;
    // The casts cut fractions off towards zero, so an edge at 10.9 becomes 10.
    Rect r{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right),
           static_cast<std::int32_t>(bottom)};
    // The rectangle is read when a batch is drawn: shapes queued under the
    // old one are drawn before it changes (it only matters while the test is on).
    const bool same = scissor_known && r.left == scissor.left && r.top == scissor.top && r.right == scissor.right &&
                      r.bottom == scissor.bottom;
    if (!same && renderer.get_device_state().rasterizer.desc.scissor_enable)
        flush();
    scissor = r;
    scissor_known = true;
    context->rs_set_scissor_rects(1, &r);
}

// ---- draw state ----

void IntermediateRenderer::set_color(float r, float g, float b, float a) {
    // The colour is stored in the table entry and not in the vertices, which carry a colour of
    // their own.
    DrawState& s = edit_state();
    s.color[0] = r;
    s.color[1] = g;
    s.color[2] = b;
    s.color[3] = a;
}

// Without a texture there is nothing to mix in: what is bound at t0 then
// belongs to an earlier state.
void IntermediateRenderer::set_texture_alpha(float amount) { edit_state().amount = textured ? amount : 0.0f; }

void IntermediateRenderer::set_alpha_solid(float value) { edit_state().solid = value; }

void IntermediateRenderer::set_transform(const float* matrix) {
    if (!matrix)
        return;
    // The table gets the transposed matrix for the shader, while current_transform keeps the
    // caller's layout because draw_mesh hands it on.
    TransformEntry& e = transform_table.edit();
    std::memcpy(current_transform.data(), matrix, sizeof current_transform);
    OrvMath::Matrix t = OrvMath::transpose(current_transform);
    std::memcpy(e.m, t.data(), sizeof e.m);
}

// Square power-of-two textures of the plain format share an array per size, so changing between
// them alters only the slice in the state entry and needs no flush. Other textures are bound on
// their own, and each change of binding ends the batch.
void IntermediateRenderer::set_texture(TextureConnector* connector) {
    edit_state();
    // Another library's texture is never read through: drawn as none.
    auto* texture = renderer.owns(connector) ? static_cast<Texture*>(connector) : nullptr;
    if (!texture) {
        DrawState& s = edit_state();
        s.amount = 0;
        s.option = 0;
        textured = false;
        return;
    }
    ShaderResource* resource = texture;
    int slice = 0;
    int w = texture->get_width(), h = texture->get_height();
    // Slices of an array must agree in size and format. A 256x256 texture in r8g8b8a8_unorm can
    // join the array kept under 256, but a 256x128 one is bound alone, as is anything that can be
    // a render or depth target. With these cases excluded, the width is a sufficient key.
    bool alone = texture->get_description().format != Formats::r8g8b8a8_unorm || texture->get_target_view() ||
                 texture->get_depth_view() || w != h || !power_of_two(w);
    if (!alone && renderer.get_device()) {
        std::shared_ptr<TextureArray>& array = texture_arrays[w];
        if (!array)
            array = std::make_shared<TextureArray>(&renderer);
        // A full array (32 textures of this size): this one is bound alone.
        if (array->add(texture, &slice))
            resource = array.get();
        else
            slice = 0;
    }
    // A texture bound alone is also known by its serial: another texture
    // made later at a freed one's address is a different texture.
    const std::uint64_t serial = resource == texture ? texture->get_serial() : 0;
    // The live view at t0 is compared as well as the remembered resource, because another drawer
    // may have rebound the slot since.
    if (resource != bound_resource || serial != bound_serial || !(view_at_t0() == bound_view)) {
        flush();  // what is pending keeps the texture it was drawn with
        resource->bind(0, 0);
        bound_resource = resource;
        bound_serial = serial;
        // Read back after the bind, so that draw_set can tell whether the slot still holds this
        // batch's texture and restore it if not.
        bound_view = view_at_t0();
    }
    // Fetched only now, because the flush above restarts the table and an entry taken earlier
    // might no longer be the current one.
    DrawState& s = edit_state();
    s.amount = 1.0f;
    textured = true;
    s.slice = static_cast<float>(slice);
    // Only the low byte of the option reaches the shader: 0x102 arrives as 2.
    s.option = static_cast<float>(texture->get_option() & 0xFF);
}

// Keeps the mesh pointer but not the record, and takes no ownership. A null record or mesh leaves
// the earlier choice standing.
void IntermediateRenderer::set_draw_model(const MeshDrawRecord* record) {
    if (record && record->mesh)
        draw_model_mesh = record->mesh;
}

void IntermediateRenderer::set_queue_mode(int mode) {
    // Only 0 and 2 can result: -3 and 1 become 0, and 7 becomes 2. flush and target_set add up to
    // 1 to the mode as an index, so 2 reaches set 3, the last one.
    int clamped = std::clamp(mode, 0, 2);
    queue_mode = clamped == 1 ? 0 : clamped;
}

// ---- the frame ----

void IntermediateRenderer::begin() {
    queue_mode = 0;
    if (!loaded)
        return;
    Context* context = renderer.get_context();
    draw_vs->bind();
    draw_ps->bind();
    buffer_a->bind_all(kBufferARegister);
    buffer_b->bind_all(kBufferBRegister);
    Buffer* transforms = transform_table.buffer->get();
    Buffer* states = state_table.buffer->get();
    // The vertex stage looks up transforms and the pixel stage looks up draw states, each in its
    // own slot 0.
    context->vs_set_constant_buffers(0, 1, &transforms);
    context->ps_set_constant_buffers(0, 1, &states);
    // Whatever other drawers left at t0 is no texture of this frame's: the
    // state starts untextured until the next set_texture.
    bound_resource = nullptr;
    bound_view.reset();
    if (textured) {
        DrawState& s = edit_state();
        s.amount = 0;
        s.option = 0;
        textured = false;
    }
    // Matched by the pop_state in end; a loaded begin without its end leaves a state on the stack.
    renderer.push_state();
    // A fixed_time of zero or more replaces the running clock, which makes frames repeatable; a
    // negative one selects the clock.
    time = static_cast<float>(fixed_time >= 0.0 ? fixed_time : OrvOs::seconds_since_start());
    // The time fills the first four bytes and the rest of the 128 stays zero.
    std::uint8_t block[kBufferDBytes] = {};
    std::memcpy(block, &time, sizeof time);
    buffer_d->update(block);
    queue_mode = 0;
}

// Without a load begin pushed nothing, so nothing is popped here either.
void IntermediateRenderer::end() {
    if (!loaded) {
        queue_mode = 0;
        return;
    }
    // Mode 4 tells flush that this is the frame's last batch; flush puts the mode back to 0. The
    // state is popped only afterwards, so the batch is drawn under the frame's own state.
    queue_mode = 4;
    flush();
    renderer.pop_state();
}

// Mode 0 handles sets 0 and 1, and mode 2 handles sets 2 and 3. The closing call from end walks
// all four, drawing 0 and 1 but emptying 2 and 3 undrawn. Triangles come before lines within a
// pair, whatever order they were appended in.
void IntermediateRenderer::flush() {
    if (!loaded)
        return;
    int k = 2;
    bool ending = queue_mode == 4;
    if (ending) {
        k = 4;
        queue_mode = 0;
    }
    // The tables must reach the GPU before the draws below, as the vertices hold only indices into
    // them. Restarting them is possible here because the upload has already taken the entries.
    if (state_table.something_used() || transform_table.something_used()) {
        transform_table.buffer->update(transform_table.entries.data());
        state_table.buffer->update(state_table.entries.data());
        transform_table.restart();
        state_table.restart();
    }
    // The layout is set at most once per flush, and not at all when there is nothing to draw.
    bool layout_set = false;
    for (int i = 0; i < k; ++i) {
        VertexStreamSet& set = *stream_sets[queue_mode + i];
        if (set.position->data.empty())
            continue;
        if (!(ending && queue_mode + i >= 2)) {
            if (!layout_set) {
                renderer.get_context()->ia_set_input_layout(input_layout.layout.get());
                layout_set = true;
            }
            draw_set(set);
        }
        clear_set(set);
    }
}

// Asks the context itself what the pixel stage has in slot 0, so bindings made by other drawers
// show up. Without a context the result is null.
Ref<ShaderResourceView> IntermediateRenderer::view_at_t0() const {
    Ref<ShaderResourceView> view;
    if (Context* context = renderer.get_context())
        context->ps_get_shader_resources(0, 1, &view);
    return view;
}

// Discards all four sets without drawing them, whatever the queue mode.
void IntermediateRenderer::drop_queued() {
    if (!loaded)
        return;
    for (const auto& set : stream_sets)
        clear_set(*set);
    // The entries go unread: the next flush sends the tables from slot 0.
    transform_table.restart();
    state_table.restart();
}

void IntermediateRenderer::draw_set(VertexStreamSet& set) {
    Context* context = renderer.get_context();
    // pop_state and the mesh drawer rebind t0 without a word to this drawer:
    // the batch's texture is put back where it was taken away.
    if (bound_view && !(view_at_t0() == bound_view)) {
        ShaderResourceView* view = bound_view.get();
        context->ps_set_shader_resources(0, 1, &view);
        // The context was called directly, so the device state's own record of the slot has to be
        // brought into line.
        renderer.get_device_state().record_resources(0, &view, 1);
    }
    Buffer* buffers[6];
    std::uint32_t strides[6];
    std::uint32_t offsets[6] = {};
    for (std::size_t i = 0; i < 6; ++i) {
        // Each stream is uploaded before its buffer pointer is taken, since the upload may be what
        // creates the buffer.
        set.list[i]->upload(renderer);
        buffers[i] = set.list[i]->buffer.get();
        strides[i] = set.list[i]->stride;
    }
    context->ia_set_vertex_buffers(0, 6, buffers, strides, offsets);
    // Compared with the device's own topology: other drawers change it too.
    auto topology = static_cast<Topology>(set.get_mode());
    if (context->ia_get_primitive_topology() != topology)
        context->ia_set_primitive_topology(topology);
    // Positions take 12 bytes each, so 72 bytes make 6 vertices, or two triangles. append grows
    // the six streams together, so this count holds for all of them.
    auto count = static_cast<std::uint32_t>(set.position->data.size() / set.position->stride);
    renderer.get_device_state().draw(count, 0);
}

void IntermediateRenderer::clear_set(VertexStreamSet& set) {
    for (const auto& s : set.list)
        s->data.clear();
}

// ---- meshes ----

void IntermediateRenderer::draw_mesh(const MeshDrawRecord* record) {
    if (!loaded || !record)
        return;
    // Shapes queued earlier are drawn first, which keeps them before the mesh in drawing order and
    // under their own shaders.
    flush();
    renderer.push_state();
    RendererDeviceState& state = renderer.get_device_state();
    state.set_depth_mode(1);  // with the current write flag
    mesh_vs->bind();
    mesh_ps->bind();
    // The mesh drawer takes the record with the batch's current transform
    // as its one matrix; it binds the record's mesh, textures and material.
    MeshDrawRecord copy = *record;
    // The copy leaves the caller's record untouched. It points at this drawer's live matrix and is
    // used only for the duration of the call.
    copy.matrices = &current_transform;
    copy.matrix_count = 1;
    renderer.get_mesh_renderer()->draw(&copy);
    renderer.pop_state();
    // The mesh may have left its own texture in the slot, so the next set_texture has to bind
    // again even if it names the same one.
    bound_resource = nullptr;
    bound_view.reset();
}

// Unpacks the chosen mesh into single vertices and appends them to the batch, so it takes the
// current transform and draw state like any other shape. The stored pointer may have outlived its
// mesh, hence the owns_mesh test before it is followed.
void IntermediateRenderer::draw_model() {
    if (!loaded || !draw_model_mesh || !renderer.owns_mesh(draw_model_mesh))
        return;
    auto* mesh = static_cast<Mesh*>(draw_model_mesh);
    // Each array is read only as far as it goes, at its own vertex size.
    auto span = [](const VertexStream* s, std::uint32_t stride, std::size_t* total) -> const float* {
        *total = 0;
        // A stream with an unexpected stride counts as absent. Without positions nothing is drawn,
        // while missing texture coordinates or normals are left at zero.
        if (!s || s->stride != stride || s->data.empty())
            return nullptr;
        *total = s->data.size() / stride;
        return reinterpret_cast<const float*>(s->data.data());
    };
    std::size_t vertex_total = 0, texcoord_total = 0, normal_total = 0;
    const float* positions = span(mesh->position_stream(), 12, &vertex_total);
    const float* texcoords = span(mesh->texcoord_stream(), 8, &texcoord_total);
    const float* normals = span(mesh->normal_stream(), 12, &normal_total);
    const void* index_data = mesh->get_index_data();
    std::size_t index_count = static_cast<std::size_t>(std::max(mesh->get_count(), 0));
    if (!positions || !index_data || index_count < 3)
        return;
    bool wide = mesh->get_index_width() == 32;
    auto index_at = [&](std::size_t i) -> std::size_t {
        return wide ? static_cast<const std::uint32_t*>(index_data)[i]
                    : static_cast<const std::uint16_t*>(index_data)[i];
    };
    std::vector<Vertex> out;
    out.reserve(index_count - index_count % 3);
    // Whole triangles only; one naming a vertex outside the arrays is left out.
    for (std::size_t i = 0; i + 3 <= index_count; i += 3) {
        std::size_t k[3] = {index_at(i), index_at(i + 1), index_at(i + 2)};
        if (k[0] >= vertex_total || k[1] >= vertex_total || k[2] >= vertex_total)
            continue;
        for (std::size_t j : k) {
            Vertex v{};
            std::memcpy(v.p, positions + j * 3, sizeof v.p);
            // This stream may be shorter than the positions; vertices past its end keep the zeros
            // from the initialiser.
            if (texcoords && j < texcoord_total)
                std::memcpy(v.t, texcoords + j * 2, sizeof v.t);
            if (normals && j < normal_total)
                std::memcpy(v.n, normals + j * 3, sizeof v.n);
            v.c[0] = v.c[1] = v.c[2] = v.c[3] = 1.0f;
            out.push_back(v);
        }
    }
    append(false, out.data(), out.size());
}

// ---- appending ----

VertexStreamSet* IntermediateRenderer::target_set(bool lines) {
    // Lines in mode 2 go to set 2 + 1 = 3, and triangles in mode 0 go to set 0.
    int index = (queue_mode >= 2 ? 2 : 0) + (lines ? 1 : 0);
    return stream_sets[index].get();
}

void IntermediateRenderer::append(bool lines, const Vertex* v, std::size_t count) {
    if (!loaded || count == 0)
        return;
    // Marks both current entries as referred to; flush uploads the tables only if something in
    // them was used.
    state_table.used += 1;
    transform_table.used += 1;
    VertexStreamSet& set = *target_set(lines);
    // Enlarges a stream by count vertices and returns the start of the new part: 3 vertices of
    // stride 12 add 36 bytes. The pointer lasts until that stream is resized again, and each is
    // grown just once here.
    auto grow = [count](VertexStream& s) {
        std::size_t old = s.data.size();
        s.data.resize(old + count * s.stride);
        return s.data.data() + old;
    };
    auto* p = reinterpret_cast<float*>(grow(*set.position));
    auto* t = reinterpret_cast<float*>(grow(*set.texcoord));
    auto* c = reinterpret_cast<float*>(grow(*set.color));
    auto* n = reinterpret_cast<float*>(grow(*set.normal));
    std::uint8_t* model = grow(*set.model_id);
    std::uint8_t* material = grow(*set.material_id);
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(p + i * 3, v[i].p, sizeof v[i].p);
        std::memcpy(t + i * 2, v[i].t, sizeof v[i].t);
        std::memcpy(c + i * 4, v[i].c, sizeof v[i].c);
        std::memcpy(n + i * 3, v[i].n, sizeof v[i].n);
    }
    // memset writes one byte per vertex, so the table indices must stay below 256 and the two id
    // streams must have a stride of 1.
    std::memset(model, transform_table.index, count);
    std::memset(material, state_table.index, count);
}

// ---- test hooks ----

std::size_t IntermediateRenderer::vertex_count(int set) const {
    // Rejects numbers outside 0 to 3, and also sets that load has not made yet.
    if (set < 0 || set > 3 || !stream_sets[set])
        return 0;
    return stream_sets[set]->position->data.size() / stream_sets[set]->position->stride;
}

std::vector<ImmediateVertex> IntermediateRenderer::vertices(int set) const {
    std::vector<ImmediateVertex> out(vertex_count(set));
    if (out.empty())
        return out;
    const VertexStreamSet& s = *stream_sets[set];
    for (std::size_t i = 0; i < out.size(); ++i) {
        ImmediateVertex& v = out[i];
        // The steps of 12, 8, 16 and 12 bytes mirror the 3, 2, 4 and 3 floats that append writes
        // per vertex.
        std::memcpy(v.position, s.position->data.data() + i * 12, 12);
        std::memcpy(v.texcoord, s.texcoord->data.data() + i * 8, 8);
        std::memcpy(v.color, s.color->data.data() + i * 16, 16);
        std::memcpy(v.normal, s.normal->data.data() + i * 12, 12);
        v.model_id = s.model_id->data[i];
        v.material_id = s.material_id->data[i];
    }
    return out;
}

}  // namespace OrvRenderer
