// The immediate context: setters record what the caller binds (with
// Direct3D's output/input rules applied at once), getters hand it back, and
// every draw brings GL up to date first, touching only what changed since the
// last draw. Programs are linked once per shader triple, vertex arrays made
// once per (input layout, program), framebuffers once per set of views.
#include "OrvOs/Report.h"
#include "gpu/ShaderBindingCheck.h"
#include "gpu/detail/GpuImpl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace OrvGpu {

namespace {

// Ownership check shared by the setters. Null passes, since it means "unbind"; an object made by
// another device is refused here, so callers just return without a second refuse().
template <class T>
bool foreign(Device* device, T* o) {
    if (o && o->get_device() != device) {
        refuse();
        return true;
    }
    return false;
}

template <class T, class U>
void store(Ref<T>& slot, U* o) {
    slot = Ref<T>::share(o);
}

// Answers 0 for anything outside the five cases, but GL_POINTS is also 0. The result alone
// therefore can't tell a bad topology from a point list; ia_set_primitive_topology has to test for
// both.
GLenum gl_mode(Topology t) {
    switch (t) {
        case Topology::point_list:
            return GL_POINTS;
        case Topology::line_list:
            return GL_LINES;
        case Topology::line_strip:
            return GL_LINE_STRIP;
        case Topology::triangle_list:
            return GL_TRIANGLES;
        case Topology::triangle_strip:
            return GL_TRIANGLE_STRIP;
        default:
            return 0;
    }
}

// Turns a blend value into its GL factor by using it as an index: value 5 gives GL_SRC_ALPHA,
// value 14 gives GL_CONSTANT_COLOR. Entries 0, 12 and 13 are placeholders that keep the later ones
// at their positions, so no entry may be removed. There is no range check; the value has to be
// below 20.
GLenum gl_blend(Blend b) {
    static const GLenum table[] = {0,
                                   GL_ZERO,
                                   GL_ONE,
                                   GL_SRC_COLOR,
                                   GL_ONE_MINUS_SRC_COLOR,
                                   GL_SRC_ALPHA,
                                   GL_ONE_MINUS_SRC_ALPHA,
                                   GL_DST_ALPHA,
                                   GL_ONE_MINUS_DST_ALPHA,
                                   GL_DST_COLOR,
                                   GL_ONE_MINUS_DST_COLOR,
                                   GL_SRC_ALPHA_SATURATE,
                                   0,
                                   0,
                                   GL_CONSTANT_COLOR,
                                   GL_ONE_MINUS_CONSTANT_COLOR,
                                   GL_SRC1_COLOR,
                                   GL_ONE_MINUS_SRC1_COLOR,
                                   GL_SRC1_ALPHA,
                                   GL_ONE_MINUS_SRC1_ALPHA};
    static_assert(sizeof table / sizeof table[0] == 20, "one entry per blend value 0..19");
    return table[static_cast<std::uint32_t>(b)];
}

// Indexed like gl_blend: operation 1 is GL_FUNC_ADD and 5 is GL_MAX. Entry 0 is a placeholder, and
// the value has to be below 6.
GLenum gl_op(BlendOp o) {
    static const GLenum table[] = {0, GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
    static_assert(sizeof table / sizeof table[0] == 6, "one entry per blend operation 0..5");
    return table[static_cast<std::uint32_t>(o)];
}

// Same scheme for stencil operations, with a placeholder at 0. The order separates the clamping
// GL_INCR and GL_DECR (4 and 5) from the wrapping pair (7 and 8).
GLenum gl_stencil(StencilOp o) {
    static const GLenum table[] = {0,       GL_KEEP,   GL_ZERO,      GL_REPLACE,  GL_INCR,
                                   GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
    static_assert(sizeof table / sizeof table[0] == 9, "one entry per stencil operation 0..8");
    return table[static_cast<std::uint32_t>(o)];
}

// apply_states reads these three when no state object is bound, so an empty slot still gives a
// complete set of values.
const BlendDesc kDefaultBlend{};
const DepthStencilDesc kDefaultDepth{};
const RasterizerDesc kDefaultRaster{};

// Goes from the public shader interface to the implementation's data, and passes null through so
// that apply_program can treat an absent stage as a null entry.
template <class T>
ShaderData* shader_data(T* s) {
    return s ? &static_cast<ShaderImpl<T>*>(s)->data : nullptr;
}

}  // namespace

// ---- life ----

Context::Context(Device* d, State* s) : device(d), impl(s) {
    // The context holds a reference on its device for its whole life; the destructor gives it back
    // as its last step.
    device->add_ref();
    impl->dev = &d->state();
    ++Counters::live_objects;
    // GL's core profile draws nothing without a bound vertex array, so this one without attributes
    // serves draws that have no input layout.
    glCreateVertexArrays(1, &impl->empty.name);
}

// The order matters. GL names can be deleted only while the GL context is current, so that comes
// first. The device's back pointer is cleared before impl is freed, so it never points at dead
// state. dev lives inside the device and is still needed for drain() after impl is gone, hence the
// local copies and the device's release at the very end.
Context::~Context() {
    impl->dev->make_current();
    impl->drop_caches();
    impl->dev->context = nullptr;
    Device* d = device;
    Device::State* dev = impl->dev;
    delete impl;
    dev->drain();
    --Counters::live_objects;
    d->release();
}

// fetch_add returns the count from before the addition, so 1 is added to report the new one.
std::uint32_t Context::add_ref() { return impl->count.fetch_add(1, std::memory_order_relaxed) + 1; }

std::uint32_t Context::release() {
    // acq_rel makes writes done by other holders before their release visible to the thread that
    // ends up deleting the object.
    std::uint32_t left = impl->count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // After the delete no member may be touched; left is a local, so returning it is still valid.
    if (left == 0)
        delete this;
    return left;
}

// Deletes the GL names owned by the caches. The maps are cleared and the single names set to 0, so
// a second call finds nothing to delete. A current GL context is required.
void Context::State::drop_caches() {
    for (auto& [key, p] : programs)
        glDeleteProgram(p.name);
    programs.clear();
    for (auto& [key, v] : vertex_arrays)
        glDeleteVertexArrays(1, &v.name);
    vertex_arrays.clear();
    for (auto& [key, f] : framebuffers)
        glDeleteFramebuffers(1, &f);
    framebuffers.clear();
    if (empty.name)
        glDeleteVertexArrays(1, &empty.name);
    empty = VertexArray{};
    if (zero_buffer)
        glDeleteBuffers(1, &zero_buffer);
    zero_buffer = 0;
}

// Drops every cached framebuffer whose key contains this view's serial, in a colour slot or in the
// depth slot. One view can take part in several sets, so the loop runs through the whole map.
void Context::State::forget_view(std::uint64_t serial) {
    for (auto it = framebuffers.begin(); it != framebuffers.end();) {
        if (std::find(it->first.begin(), it->first.end(), serial) != it->first.end()) {
            // Deleting the bound framebuffer makes GL fall back to 0, and GL may hand the same
            // name out again. The value ~0u matches no real name, so the next apply_targets is
            // sure to bind, and the dirty flag makes sure that it runs.
            if (bound_fbo == it->second) {
                bound_fbo = ~0u;
                targets_dirty = true;
            }
            glDeleteFramebuffers(1, &it->second);
            it = framebuffers.erase(it);
        } else {
            ++it;
        }
    }
}

// Vertex arrays are keyed by (layout serial, program name), so one layout may own several of them,
// one per program it was drawn with.
void Context::State::forget_layout(std::uint64_t serial) {
    for (auto it = vertex_arrays.begin(); it != vertex_arrays.end();) {
        if (it->first.first == serial) {
            // vao points into the map, so it has to be cleared before the erase. The bound name is
            // made invalid for the same reason as in forget_view: a reused name must not look
            // already bound.
            if (vao == &it->second) {
                vao = nullptr;
                bound_vao = ~0u;
                vertex_dirty = true;
            }
            glDeleteVertexArrays(1, &it->second.name);
            it = vertex_arrays.erase(it);
        } else {
            ++it;
        }
    }
}

// Removes each program whose key holds this shader, along with the vertex arrays that were made
// for it. A program's cached record also keeps a plain pointer to its vertex shader's data, so it
// must not outlive that shader.
void Context::State::forget_shader(std::uint64_t serial) {
    for (auto it = programs.begin(); it != programs.end();) {
        if (std::find(it->first.begin(), it->first.end(), serial) == it->first.end()) {
            ++it;
            continue;
        }
        // Vertex arrays carry the program's name in their key and must go with it. GL may give the
        // name to a later program, and a leftover array would then be found for that one although
        // its attribute locations belong to the old one.
        GLuint name = it->second.name;
        for (auto v = vertex_arrays.begin(); v != vertex_arrays.end();) {
            if (v->first.second == name) {
                if (vao == &v->second) {
                    vao = nullptr;
                    bound_vao = ~0u;
                }
                glDeleteVertexArrays(1, &v->second.name);
                v = vertex_arrays.erase(v);
            } else {
                ++v;
            }
        }
        // The current program is a pointer into the map being erased from, so it is cleared first;
        // prepare_draw then can't use it before apply_program has picked another.
        if (program == &it->second) {
            program = nullptr;
            bound_program = ~0u;
        }
        // Set even when the removed program was not the current one. The cost is one more round of
        // lookups at the next draw, which skip the GL calls where nothing differs.
        program_dirty = vertex_dirty = resources_dirty = true;
        glDeleteProgram(name);
        it = programs.erase(it);
    }
}

void Context::realize_pending() {
    if (impl->dev->check_thread())
        impl->dev->drain();
}

// ---- input assembler ----

void Context::ia_set_input_layout(InputLayout* layout) {
    if (!impl->dev->check_thread() || foreign(device, layout))
        return;
    store(impl->layout, layout);
    impl->vertex_dirty = true;
}

void Context::ia_get_input_layout(Ref<InputLayout>* out) { *out = impl->layout; }

void Context::ia_set_primitive_topology(Topology topology) {
    if (!impl->dev->check_thread())
        return;
    // Topology::undefined is refused here too, so a caller can get back to it only through
    // clear_state.
    if (topology != Topology::point_list && !gl_mode(topology)) {  // GL_POINTS is 0
        refuse();                                                  // outside the table: never handed to GL
        return;
    }
    // No dirty flag is needed: the draw calls pass the topology to GL directly as their mode.
    impl->topology = topology;
}

Topology Context::ia_get_primitive_topology() { return impl->topology; }

void Context::ia_set_vertex_buffers(std::uint32_t start, std::uint32_t count, Buffer* const* buffers,
                                    const std::uint32_t* strides, const std::uint32_t* offsets) {
    if (!impl->dev->check_thread())
        return;
    if (start + count > kMaxVertexBuffers || (count && !buffers)) {
        refuse();
        return;
    }
    // The whole list is checked before anything is stored, so one foreign buffer leaves the
    // earlier bindings, strides and offsets as they were.
    for (std::uint32_t i = 0; i < count; ++i)
        if (foreign(device, buffers[i]))
            return;
    // Writes slots start to start + count - 1: start 2 and count 3 touch slots 2, 3 and 4, and the
    // others keep their contents. A null entry empties its slot.
    for (std::uint32_t i = 0; i < count; ++i) {
        // apply_vertex_arrays reads the buffer's name without calling ensure() itself, and takes a
        // name of 0 as "nothing bound", so it has to be called here.
        if (buffers[i])
            static_cast<BufferImpl*>(buffers[i])->ensure();
        store(impl->vertex_buffers[start + i], buffers[i]);
        // A missing stride or offset array counts as zeros for the whole range.
        impl->strides[start + i] = strides ? strides[i] : 0;
        impl->offsets[start + i] = offsets ? offsets[i] : 0;
    }
    impl->vertex_dirty = true;
}

void Context::ia_get_vertex_buffers(std::uint32_t start, std::uint32_t count, Ref<Buffer>* buffers,
                                    std::uint32_t* strides, std::uint32_t* offsets) {
    // Unlike the setter, the getter doesn't refuse a range that runs past the table. It stops at
    // the end and leaves the remaining output entries untouched. Each of the three outputs may be
    // null.
    for (std::uint32_t i = 0; i < count && start + i < kMaxVertexBuffers; ++i) {
        if (buffers)
            buffers[i] = impl->vertex_buffers[start + i];
        if (strides)
            strides[i] = impl->strides[start + i];
        if (offsets)
            offsets[i] = impl->offsets[start + i];
    }
}

void Context::ia_set_index_buffer(Buffer* buffer, Format format, std::uint32_t offset) {
    if (!impl->dev->check_thread() || foreign(device, buffer))
        return;
    // Draws know just two index sizes, 2 and 4 bytes, so other formats are refused. With a null
    // buffer the format is not looked at.
    if (buffer && format != Formats::r16_uint && format != Formats::r32_uint) {
        refuse();
        return;
    }
    if (buffer)
        static_cast<BufferImpl*>(buffer)->ensure();
    store(impl->index_buffer, buffer);
    // Unbinding keeps the previous format, so what ia_get_index_buffer reports afterwards is the
    // format of the last buffer bound.
    if (buffer)
        impl->index_format = format;
    impl->index_offset = offset;
    // In GL the index buffer belongs to the vertex array, so apply_vertex_arrays has to run again.
    // The offset is not part of it; draw_indexed adds that to each call.
    impl->vertex_dirty = true;
}

void Context::ia_get_index_buffer(Ref<Buffer>* buffer, Format* format, std::uint32_t* offset) {
    if (buffer)
        *buffer = impl->index_buffer;
    if (format)
        *format = impl->index_format;
    if (offset)
        *offset = impl->index_offset;
}

// ---- shaders and their inputs ----

void Context::vs_set_shader(VertexShader* shader) {
    if (!impl->dev->check_thread() || foreign(device, shader))
        return;
    store(impl->vs, shader);
    // Only marks the program for lookup. Linking waits for the next draw, when all three stages
    // are known, so setting the stages one after another doesn't link the combinations in between.
    // Null is accepted, but without a vertex shader prepare_draw turns draws away.
    impl->program_dirty = true;
}
void Context::vs_get_shader(Ref<VertexShader>* out) { *out = impl->vs; }
void Context::gs_set_shader(GeometryShader* shader) {
    if (!impl->dev->check_thread() || foreign(device, shader))
        return;
    store(impl->gs, shader);
    impl->program_dirty = true;
}
void Context::gs_get_shader(Ref<GeometryShader>* out) { *out = impl->gs; }
void Context::ps_set_shader(PixelShader* shader) {
    if (!impl->dev->check_thread() || foreign(device, shader))
        return;
    store(impl->ps, shader);
    impl->program_dirty = true;
}
void Context::ps_get_shader(Ref<PixelShader>* out) { *out = impl->ps; }

namespace {

// Common body of the three constant buffer setters. stage is 0 for vertex, 1 for geometry and 2
// for pixel shaders, and indexes constant_buffers, blocks_dirty and kBlockBindingBase alike.
void set_blocks(Context::State* s, Device* device, int stage, std::uint32_t start, std::uint32_t count,
                Buffer* const* buffers) {
    if (!s->dev->check_thread())
        return;
    if (start + count > kMaxConstantBuffers || (count && !buffers)) {
        refuse();
        return;
    }
    // Besides the owner, the buffer must have been created with the constant buffer flag. As in
    // the other setters, the full list is checked before the first slot changes.
    for (std::uint32_t i = 0; i < count; ++i)
        if (foreign(device, buffers[i]) ||
            (buffers[i] && !(buffers[i]->get_desc().bind_flags & Bind::constant_buffer))) {
            // foreign() has already called refuse() for a buffer of another device. This test
            // keeps that from happening twice and leaves the call for a buffer of this device that
            // lacks the flag.
            if (buffers[i] && buffers[i]->get_device() == device)
                refuse();
            return;
        }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (buffers[i])
            static_cast<BufferImpl*>(buffers[i])->ensure();
        store(s->constant_buffers[stage][start + i], buffers[i]);
        // One bit per slot: start 1 and count 2 set bits 1 and 2, adding 0x6. Bits from earlier
        // calls stay until apply_blocks takes them.
        s->blocks_dirty[stage] |= 1u << (start + i);
    }
}

void get_blocks(Context::State* s, int stage, std::uint32_t start, std::uint32_t count, Ref<Buffer>* out) {
    for (std::uint32_t i = 0; i < count && start + i < kMaxConstantBuffers; ++i)
        out[i] = s->constant_buffers[stage][start + i];
}

}  // namespace

void Context::vs_set_constant_buffers(std::uint32_t start, std::uint32_t count, Buffer* const* buffers) {
    set_blocks(impl, device, 0, start, count, buffers);
}
void Context::vs_get_constant_buffers(std::uint32_t start, std::uint32_t count, Ref<Buffer>* out) {
    get_blocks(impl, 0, start, count, out);
}
void Context::gs_set_constant_buffers(std::uint32_t start, std::uint32_t count, Buffer* const* buffers) {
    set_blocks(impl, device, 1, start, count, buffers);
}
void Context::gs_get_constant_buffers(std::uint32_t start, std::uint32_t count, Ref<Buffer>* out) {
    get_blocks(impl, 1, start, count, out);
}
void Context::ps_set_constant_buffers(std::uint32_t start, std::uint32_t count, Buffer* const* buffers) {
    set_blocks(impl, device, 2, start, count, buffers);
}
void Context::ps_get_constant_buffers(std::uint32_t start, std::uint32_t count, Ref<Buffer>* out) {
    get_blocks(impl, 2, start, count, out);
}

namespace {

// Tells whether a texture is attached as a colour or depth target right now. It compares whole
// textures, so a view of one mip level or slice conflicts with an output view of any other.
bool bound_for_output(const Context::State* s, const Texture2D* t) {
    if (!t)
        return false;
    for (const Ref<RenderTargetView>& v : s->targets)
        if (v && v->resource() == t)
            return true;
    return s->depth && s->depth->resource() == t;
}

}  // namespace

void Context::ps_set_shader_resources(std::uint32_t start, std::uint32_t count, ShaderResourceView* const* views) {
    if (!impl->dev->check_thread())
        return;
    if (start + count > kMaxShaderResources || (count && !views)) {
        refuse();
        return;
    }
    // Views of another device stop the call before any slot changes. The output conflict below is
    // handled differently: it empties just the slot concerned and the call goes on.
    for (std::uint32_t i = 0; i < count; ++i)
        if (foreign(device, views[i]))
            return;
    for (std::uint32_t i = 0; i < count; ++i) {
        ShaderResourceView* v = views[i];
        // A texture bound for output cannot be read at the same time.
        if (v && bound_for_output(impl, v->resource()))
            v = nullptr;
        if (v)
            static_cast<SrvImpl*>(v)->name_for(v->get_desc().view_dimension == SrvDimension::texture_2d_array);
        // A view dropped for being an output is stored as null, so ps_get_shader_resources shows
        // the slot as empty, and the texture has to be set again once it is no longer a target.
        store(impl->resources[start + i], v);
    }
    impl->resources_dirty = true;
}

void Context::ps_get_shader_resources(std::uint32_t start, std::uint32_t count, Ref<ShaderResourceView>* out) {
    for (std::uint32_t i = 0; i < count && start + i < kMaxShaderResources; ++i)
        out[i] = impl->resources[start + i];
}

void Context::ps_set_samplers(std::uint32_t start, std::uint32_t count, SamplerState* const* samplers) {
    if (!impl->dev->check_thread())
        return;
    if (start + count > kMaxSamplers || (count && !samplers)) {
        refuse();
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i)
        if (foreign(device, samplers[i]))
            return;
    for (std::uint32_t i = 0; i < count; ++i)
        store(impl->samplers[start + i], samplers[i]);
    // Textures and samplers share one flag because apply_resources goes through both together,
    // unit by unit.
    impl->resources_dirty = true;
}

void Context::ps_get_samplers(std::uint32_t start, std::uint32_t count, Ref<SamplerState>* out) {
    for (std::uint32_t i = 0; i < count && start + i < kMaxSamplers; ++i)
        out[i] = impl->samplers[start + i];
}

// ---- output merger and rasterizer ----

void Context::om_set_render_targets(std::uint32_t count, RenderTargetView* const* views, DepthStencilView* depth) {
    if (!impl->dev->check_thread())
        return;
    if (count > kMaxTargets || (count && !views)) {
        refuse();
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i)
        if (foreign(device, views[i]))
            return;
    if (foreign(device, depth))
        return;
    // Each call replaces the whole set: slots from count upwards are emptied, so a call with count
    // 1 also unbinds targets 1 and up. The new outputs have to be in place before the loop over
    // the shader views, because bound_for_output reads them from the state.
    for (std::uint32_t i = 0; i < kMaxTargets; ++i)
        store(impl->targets[i], i < count ? views[i] : nullptr);
    store(impl->depth, depth);
    // Direct3D unbinds the shader views of every texture now bound for output.
    for (Ref<ShaderResourceView>& r : impl->resources)
        if (r && bound_for_output(impl, r->resource())) {
            r.reset();
            impl->resources_dirty = true;
        }
    impl->targets_dirty = true;
}

void Context::om_get_render_targets(std::uint32_t count, Ref<RenderTargetView>* views, Ref<DepthStencilView>* depth) {
    for (std::uint32_t i = 0; i < count && i < kMaxTargets; ++i)
        views[i] = impl->targets[i];
    if (depth)
        *depth = impl->depth;
}

void Context::om_set_blend_state(BlendState* state, const float* factor, std::uint32_t sample_mask) {
    if (!impl->dev->check_thread() || foreign(device, state))
        return;
    store(impl->blend, state);
    // A null factor means 1.0 in all four channels.
    for (int i = 0; i < 4; ++i)
        impl->blend_factor[i] = factor ? factor[i] : 1.0f;
    impl->sample_mask = sample_mask;
    // Covers the factor alone. The state object needs no flag, as apply_states compares its serial
    // with the one last applied.
    impl->factor_dirty = true;
}

void Context::om_get_blend_state(Ref<BlendState>* state, float* factor, std::uint32_t* sample_mask) {
    if (state)
        *state = impl->blend;
    if (factor)
        std::memcpy(factor, impl->blend_factor, sizeof impl->blend_factor);
    if (sample_mask)
        *sample_mask = impl->sample_mask;
}

void Context::om_set_depth_stencil_state(DepthStencilState* state, std::uint32_t stencil_ref) {
    if (!impl->dev->check_thread() || foreign(device, state))
        return;
    store(impl->depth_state, state);
    // GL takes the stencil reference in the same call as the compare function, so a new reference
    // needs the whole depth state applied again even when the object is the same. The value ~0
    // stands for "nothing applied": going from reference 1 to 2 with one state object would
    // otherwise see equal serials and skip the update.
    if (impl->stencil_ref != stencil_ref)
        impl->applied_depth = ~0ull;
    impl->stencil_ref = stencil_ref;
}

void Context::om_get_depth_stencil_state(Ref<DepthStencilState>* state, std::uint32_t* stencil_ref) {
    if (state)
        *state = impl->depth_state;
    if (stencil_ref)
        *stencil_ref = impl->stencil_ref;
}

void Context::rs_set_state(RasterizerState* state) {
    if (!impl->dev->check_thread() || foreign(device, state))
        return;
    // There is nothing to mark dirty: apply_states sees the new serial by itself, and setting the
    // same object twice costs no GL call.
    store(impl->raster, state);
}

void Context::rs_get_state(Ref<RasterizerState>* out) { *out = impl->raster; }

void Context::rs_set_viewports(std::uint32_t count, const Viewport* viewports) {
    if (!impl->dev->check_thread())
        return;
    // A count of 0 is valid, also with a null list. apply_states then uses one viewport that
    // covers the full target.
    if (count > kMaxViewports || (count && !viewports)) {
        refuse();
        return;
    }
    std::copy(viewports, viewports + count, impl->viewports);
    impl->viewport_count = count;
    impl->viewports_dirty = true;
}

void Context::rs_get_viewports(std::uint32_t* count, Viewport* out) {
    // Two uses: with a null out, count receives the number of viewports set; otherwise count is
    // the caller's capacity on entry and the number copied on return. With room for 4 and one
    // viewport set, it comes back as 1.
    if (!count)
        return;
    if (!out) {
        *count = impl->viewport_count;
        return;
    }
    *count = std::min(*count, impl->viewport_count);
    std::copy(impl->viewports, impl->viewports + *count, out);
}

void Context::rs_set_scissor_rects(std::uint32_t count, const Rect* rects) {
    if (!impl->dev->check_thread())
        return;
    if (count > kMaxViewports || (count && !rects)) {
        refuse();
        return;
    }
    // The rectangles are kept as given, even if right is less than left; apply_states clamps the
    // size when it hands them to GL.
    std::copy(rects, rects + count, impl->scissors);
    impl->scissor_count = count;
    impl->scissors_dirty = true;
}

void Context::rs_get_scissor_rects(std::uint32_t* count, Rect* out) {
    // Follows the same protocol as rs_get_viewports, with a null out asking for the count.
    if (!count)
        return;
    if (!out) {
        *count = impl->scissor_count;
        return;
    }
    *count = std::min(*count, impl->scissor_count);
    std::copy(impl->scissors, impl->scissors + *count, out);
}

void Context::clear_state() {
    if (!impl->dev->check_thread())
        return;
    State& s = *impl;
    s.layout.reset();
    // Draws are turned away from here on until a topology and a vertex shader have been set again.
    s.topology = Topology::undefined;
    for (int i = 0; i < kMaxVertexBuffers; ++i) {
        s.vertex_buffers[i].reset();
        s.strides[i] = s.offsets[i] = 0;
    }
    s.index_buffer.reset();
    s.vs.reset();
    s.gs.reset();
    s.ps.reset();
    for (auto& stage : s.constant_buffers)
        for (auto& b : stage)
            b.reset();
    for (auto& r : s.resources)
        r.reset();
    for (auto& r : s.samplers)
        r.reset();
    for (auto& t : s.targets)
        t.reset();
    s.depth.reset();
    // These three have no dirty flag. An empty slot counts as serial 0 in apply_states, which
    // differs from the serial of a real object and so brings in the default description at the
    // next draw.
    s.blend.reset();
    s.depth_state.reset();
    s.raster.reset();
    // With no viewports, the next draw falls back to the full size of whatever target is bound by
    // then.
    s.viewport_count = s.scissor_count = 0;
    s.targets_dirty = s.program_dirty = s.vertex_dirty = s.resources_dirty = true;
    s.viewports_dirty = s.scissors_dirty = s.factor_dirty = true;
    // Marks more bits than there are slots, which does no harm: apply_blocks looks only at bits
    // below kMaxConstantBuffers. Each emptied slot is then unbound in GL too.
    for (auto& d : s.blocks_dirty)
        d = ~0u;
}

// ---- drawing ----

GLuint Context::State::framebuffer_for(const std::array<std::uint64_t, kMaxTargets + 1>& key, RtvImpl* const* rtvs,
                                       DsvImpl* dsv) {
    // The key holds the colour views' serials by slot and the depth view's serial last, with 0 for
    // an empty place. rtvs and dsv have to describe the same set, since they are what gets
    // attached on a miss.
    auto found = framebuffers.find(key);
    if (found != framebuffers.end())
        return found->second;
    GLuint fbo = 0;
    glCreateFramebuffers(1, &fbo);
    GLenum draw_buffers[kMaxTargets];
    int last = 0;
    for (int i = 0; i < kMaxTargets; ++i) {
        draw_buffers[i] = GL_NONE;
        if (RtvImpl* v = rtvs[i]) {
            TextureImpl* t = v->tex();
            // The attachment calls below need the texture's GL name, so the texture must exist
            // before they read it.
            t->ensure();
            // For an array texture just the view's first slice is attached. The plain call would
            // attach the whole level as a layered target instead.
            if (t->get_desc().array_size > 1)
                glNamedFramebufferTextureLayer(fbo, GL_COLOR_ATTACHMENT0 + i, t->name, v->desc.mip_slice,
                                               v->desc.first_array_slice);
            else
                glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0 + i, t->name, v->desc.mip_slice);
            // Shader output i goes to attachment i, and empty slots stay GL_NONE. Targets 0 and 2
            // give {COLOR0, NONE, COLOR2} with last = 3, so the hole in the middle keeps its
            // place.
            draw_buffers[i] = GL_COLOR_ATTACHMENT0 + i;
            last = i + 1;
        }
    }
    // With depth alone last is 0, and max() passes a single GL_NONE entry: no colour output.
    glNamedFramebufferDrawBuffers(fbo, std::max(last, 1), draw_buffers);
    if (dsv) {
        TextureImpl* t = dsv->tex();
        t->ensure();
        if (t->get_desc().array_size > 1)
            glNamedFramebufferTextureLayer(fbo, GL_DEPTH_ATTACHMENT, t->name, dsv->desc.mip_slice,
                                           dsv->desc.first_array_slice);
        else
            glNamedFramebufferTexture(fbo, GL_DEPTH_ATTACHMENT, t->name, dsv->desc.mip_slice);
    }
    ++Counters::framebuffers_made;
    framebuffers.emplace(key, fbo);
    return fbo;
}

void Context::State::apply_targets() {
    targets_dirty = false;
    std::array<std::uint64_t, kMaxTargets + 1> key{};
    RtvImpl* rtvs[kMaxTargets] = {};
    bool any = false;
    target_width = target_height = 0;
    // Runs from the highest slot down, so the lowest bound slot writes the size last and decides
    // it. With targets 1 and 3 bound, target 1's size is the one that stays.
    for (int i = kMaxTargets - 1; i >= 0; --i) {
        if (auto* v = static_cast<RtvImpl*>(targets[i].get())) {
            rtvs[i] = v;
            key[i] = v->serial;
            target_width = v->tex()->get_desc().width;
            target_height = v->tex()->get_desc().height;
            any = true;
        }
    }
    auto* dsv = static_cast<DsvImpl*>(depth.get());
    if (dsv) {
        key[kMaxTargets] = dsv->serial;
        // The depth texture gives the size only when no colour target does.
        if (!any) {
            target_width = dsv->tex()->get_desc().width;
            target_height = dsv->tex()->get_desc().height;
        }
        any = true;
    }
    // With nothing bound the result is 0, which prepare_draw takes as "nothing to draw into".
    GLuint fbo = any ? framebuffer_for(key, rtvs, dsv) : 0;
    if (fbo != bound_fbo) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        bound_fbo = fbo;
    }
    if (viewport_count == 0)
        viewports_dirty = true;  // the full target follows the target
}

void Context::State::apply_program() {
    program_dirty = false;
    ShaderData* v = shader_data(vs.get());
    ShaderData* g = shader_data(gs.get());
    ShaderData* p = shader_data(ps.get());
    // A missing stage counts as serial 0: vertex shader 5 with pixel shader 9 and no geometry
    // shader gives {5, 0, 9}. The vertex shader has to be set, because v is read without a test;
    // prepare_draw makes sure of that.
    std::array<std::uint64_t, 3> key{v->serial, g ? g->serial : 0, p ? p->serial : 0};
    auto found = programs.find(key);
    if (found == programs.end()) {
        Program made;
        made.name = glCreateProgram();
        // A borrowed pointer, used by apply_vertex_arrays to match layout elements to shader
        // inputs.
        made.vertex = v;
        ShaderData* stages[3] = {v, g, p};
        for (ShaderData* s : stages)
            if (s)
                glAttachShader(made.name, s->name);
        glLinkProgram(made.name);
        GLint ok = 0;
        glGetProgramiv(made.name, GL_LINK_STATUS, &ok);
        // A failed link is cached as well. Later draws with the same shaders find it and are
        // skipped, without another link and another report for each draw.
        made.linked = ok != 0;
        if (!made.linked) {
            char log[2048] = {};
            glGetProgramInfoLog(made.name, sizeof log, nullptr, log);
            OrvOs::report_error_format("OrvGpu: program did not link:\n%s\n", log);
        }
        for (ShaderData* s : stages) {
            if (!s || !made.linked)
                continue;
            // The number indexes constant_buffers later on, so the values of the stage enumeration
            // have to agree with the 0, 1 and 2 that the constant buffer setters pass.
            int stage = static_cast<int>(s->code.stage);
            for (const ShaderBlock& b : s->code.blocks) {
                // A flattened block is a plain array of vec4 uniforms, not a uniform buffer. Its
                // size in vec4s is kept for the upload in apply_blocks: 80 bytes make 5. A real
                // block just gets its binding number, once, as that is stored in the program.
                if (b.flattened) {
                    GLint loc = glGetUniformLocation(made.name, b.name.c_str());
                    // GL gives -1 for a uniform the linker removed as unused; there is nothing to
                    // feed then. The block index below is tested for the same reason.
                    if (loc >= 0)
                        made.flats.push_back({stage, b.slot, loc, b.size / 16});
                } else {
                    GLuint index = glGetUniformBlockIndex(made.name, b.name.c_str());
                    if (index != GL_INVALID_INDEX)
                        glUniformBlockBinding(made.name, index, b.binding);
                }
            }
            for (const ShaderSampler& sm : s->code.samplers) {
                GLint loc = glGetUniformLocation(made.name, sm.name.c_str());
                if (loc < 0)
                    continue;
                // An array's elements take consecutive registers and units.
                std::vector<GLint> units(sm.count);
                // A sampler array of 2 at unit 3 gets the units {3, 4}.
                for (std::uint32_t e = 0; e < sm.count; ++e)
                    units[e] = static_cast<GLint>(sm.unit + e);
                glProgramUniform1iv(made.name, loc, static_cast<GLsizei>(sm.count), units.data());
                for (std::uint32_t e = 0; e < sm.count; ++e) {
                    // The list keeps one entry per unit, even if two stages name the same one; the
                    // first entry wins. The elements of an array read successive texture slots but
                    // share one sampler slot.
                    bool seen = std::any_of(made.samplers.begin(), made.samplers.end(),
                                            [&](const Program::Sampler& o) { return o.unit == sm.unit + e; });
                    if (!seen)
                        made.samplers.push_back({sm.texture_slot + e, sm.sampler_slot, sm.unit + e, sm.array});
                }
            }
        }
        // A sampler or block GL holds at another binding than its table says
        // would draw black without an error: such a program draws nothing.
        if (made.linked) {
            const ShaderCode* codes[3] = {v ? &v->code : nullptr, g ? &g->code : nullptr, p ? &p->code : nullptr};
            std::string why;
            if (!check_linked_bindings(made.name, codes, 3, &why)) {
                OrvOs::report_error("OrvGpu: program refused, a binding was lost: " + why + "\n");
                made.linked = false;
            }
        }
        // Counts failed and refused programs too, since it follows each attempt.
        ++Counters::programs_linked;
        found = programs.emplace(key, std::move(made)).first;
    }
    // Vertex arrays are looked up by program and the sampler list belongs to the program, so both
    // have to be applied again after a switch. The pointer is kept between draws, so the container
    // must leave its elements in place when others are inserted.
    if (program != &found->second) {
        program = &found->second;
        vertex_dirty = resources_dirty = true;
    }
    // A program that did not link can't be made current in GL. The earlier one stays bound, and
    // prepare_draw stops the draw.
    if (program->linked && bound_program != program->name) {
        glUseProgram(program->name);
        bound_program = program->name;
    }
}

void Context::State::apply_vertex_arrays() {
    vertex_dirty = false;
    auto* l = static_cast<InputLayoutImpl*>(layout.get());
    VertexArray* va = nullptr;
    // Without a layout no attribute is enabled and no slot counts as used. The buffer loop then
    // does nothing, while the index buffer is still attached.
    if (!l) {
        va = &empty;
    } else {
        // Attribute locations come from the program, so the same layout needs another vertex array
        // for each program.
        auto key = std::make_pair(l->serial, program->name);
        auto found = vertex_arrays.find(key);
        if (found == vertex_arrays.end()) {
            VertexArray made;
            glCreateVertexArrays(1, &made.name);
            for (const LayoutElement& e : l->elements) {
                // Matches a layout element to a shader input by semantic and index. The shader's
                // name goes through upper() first while the layout's is compared as it stands.
                // Inputs without a location (below 0) are passed over.
                auto in = std::find_if(program->vertex->code.inputs.begin(), program->vertex->code.inputs.end(),
                                       [&](const ShaderVarying& s) {
                                           return s.location >= 0 && e.index == s.index &&
                                                  e.semantic == upper(s.semantic.c_str());
                                       });
                // An element the shader doesn't read is left out, and by itself it doesn't mark
                // its slot as used.
                if (in == program->vertex->code.inputs.end())
                    continue;
                auto loc = static_cast<GLuint>(in->location);
                glEnableVertexArrayAttrib(made.name, loc);
                if (e.format->integer)
                    glVertexArrayAttribIFormat(made.name, loc, e.format->attr_size, e.format->attr_type, e.offset);
                else
                    glVertexArrayAttribFormat(made.name, loc, e.format->attr_size, e.format->attr_type,
                                              e.format->attr_normalized, e.offset);
                glVertexArrayAttribBinding(made.name, loc, e.slot);
                // GL reads a divisor of 0 as "advance per vertex", so a step rate of 0 becomes 1.
                // The divisor belongs to the slot, hence to all elements that read from it.
                if (e.per_instance)
                    glVertexArrayBindingDivisor(made.name, e.slot, std::max(1u, e.step_rate));
                made.used_slots |= 1u << e.slot;
            }
            ++Counters::vertex_arrays_made;
            found = vertex_arrays.emplace(key, made).first;
        }
        va = &found->second;
    }
    // Only slots the shader reads are visited, so a buffer bound to another slot costs nothing.
    for (int i = 0; i < kMaxVertexBuffers; ++i) {
        if (!(va->used_slots & (1u << i)))
            continue;
        auto* b = static_cast<BufferImpl*>(vertex_buffers[i].get());
        GLuint name = b ? b->name : 0;
        GLintptr offset = GLintptr(offsets[i]);
        GLsizei stride = GLsizei(strides[i]);
        if (!name) {
            // Every vertex reads the same zeros (stride 0), wide enough for
            // any element offset of a layout.
            if (!zero_buffer) {
                // Made on first need and then shared by all vertex arrays, until drop_caches
                // deletes it.
                static const std::uint8_t zeros[kZeroBufferBytes] = {};
                glCreateBuffers(1, &zero_buffer);
                glNamedBufferStorage(zero_buffer, sizeof(zeros), zeros, 0);
            }
            name = zero_buffer;
            offset = 0;
            stride = 0;
        }
        // Buffer bindings are part of a vertex array in GL, so each array remembers its own.
        // Switching back to an array whose buffers haven't changed needs no call here.
        if (va->buffers[i] != name || va->offsets[i] != offset || va->strides[i] != stride) {
            glVertexArrayVertexBuffer(va->name, i, name, offset, stride);
            va->buffers[i] = name;
            va->offsets[i] = offset;
            va->strides[i] = stride;
        }
    }
    auto* ib = static_cast<BufferImpl*>(index_buffer.get());
    GLuint index_name = ib ? ib->name : 0;
    if (va->index != index_name) {
        glVertexArrayElementBuffer(va->name, index_name);
        va->index = index_name;
    }
    vao = va;
    if (bound_vao != va->name) {
        glBindVertexArray(va->name);
        bound_vao = va->name;
    }
}

void Context::State::apply_blocks() {
    for (int stage = 0; stage < 3; ++stage) {
        std::uint32_t dirty = blocks_dirty[stage];
        if (!dirty)
            continue;
        // The bits are taken before the loop, so a slot is bound once and stays untouched until a
        // setter marks it again.
        blocks_dirty[stage] = 0;
        for (int slot = 0; slot < kMaxConstantBuffers; ++slot) {
            if (!(dirty & (1u << slot)))
                continue;
            auto* b = static_cast<BufferImpl*>(constant_buffers[stage][slot].get());
            // Each stage has its own range of binding points, so slot 0 of the vertex and pixel
            // stages don't collide. Name 0 unbinds.
            glBindBufferBase(GL_UNIFORM_BUFFER, kBlockBindingBase[stage] + slot, b ? b->name : 0);
        }
    }
    // Uniform values live in the program, so each entry remembers which buffer and which version
    // of its contents it last uploaded. This runs at each draw, because the contents can change
    // without a setter being called.
    for (Program::Flat& f : program->flats) {
        auto* b = static_cast<BufferImpl*>(constant_buffers[f.stage][f.slot].get());
        // With no buffer bound, the uniforms keep the values last uploaded.
        if (!b || (b->serial == f.buffer && b->version == f.version))
            continue;
        // Uploads no more than both sides hold: a block of 5 vec4s fed from a 64-byte buffer gets
        // 4, and the fifth keeps its value.
        GLsizei count = static_cast<GLsizei>(std::min<std::size_t>(f.vec4s, b->cpu.size() / 16));
        glProgramUniform4fv(program->name, f.location, count, reinterpret_cast<const GLfloat*>(b->cpu.data()));
        f.buffer = b->serial;
        f.version = b->version;
    }
}

void Context::State::apply_resources() {
    resources_dirty = false;
    // Visits only the units this program samples from. Other units keep their old bindings, which
    // unit_textures and unit_samplers still describe correctly for the next program.
    for (const Program::Sampler& s : program->samplers) {
        auto* v = static_cast<SrvImpl*>(resources[s.texture_slot].get());
        // The sampler's own declaration, not the view, decides whether the array form of the
        // texture is asked for.
        GLuint texture = v ? v->name_for(s.array) : 0;
        if (unit_textures[s.unit] != texture) {
            glBindTextureUnit(s.unit, texture);
            unit_textures[s.unit] = texture;
        }
        // A negative sampler slot means the shader names no sampler for this texture. Binding
        // sampler 0 makes GL use the texture's own parameters.
        auto* sm = s.sampler_slot >= 0 ? static_cast<SamplerImpl*>(samplers[s.sampler_slot].get()) : nullptr;
        GLuint sampler = sm ? sm->name : 0;
        if (unit_samplers[s.unit] != sampler) {
            glBindSampler(s.unit, sampler);
            unit_samplers[s.unit] = sampler;
        }
    }
}

void Context::State::apply_states() {
    auto* bs = static_cast<BlendImpl*>(blend.get());
    std::uint64_t blend_serial = bs ? bs->serial : 0;
    // Serials are compared, with 0 for the default, so changing to another object and back between
    // two draws costs nothing.
    if (applied_blend != blend_serial) {
        applied_blend = blend_serial;
        const BlendDesc& d = bs ? bs->get_desc() : kDefaultBlend;
        for (GLuint i = 0; i < kMaxTargets; ++i) {
            // Without independent blending, the first entry applies to all targets, and the others
            // are ignored.
            const RenderTargetBlendDesc& t = d.independent_blend_enable ? d.render_target[i] : d.render_target[0];
            if (t.blend_enable)
                glEnablei(GL_BLEND, i);
            else
                glDisablei(GL_BLEND, i);
            glBlendFuncSeparatei(i, gl_blend(t.src_blend), gl_blend(t.dest_blend), gl_blend(t.src_blend_alpha),
                                 gl_blend(t.dest_blend_alpha));
            glBlendEquationSeparatei(i, gl_op(t.blend_op), gl_op(t.blend_op_alpha));
            // Bits 0 to 3 are red, green, blue and alpha: a mask of 7 writes colour and leaves
            // alpha alone.
            std::uint8_t m = t.render_target_write_mask;
            glColorMaski(i, m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1);
        }
        if (d.alpha_to_coverage_enable)
            glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
        else
            glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    }
    if (factor_dirty) {
        factor_dirty = false;
        glBlendColor(blend_factor[0], blend_factor[1], blend_factor[2], blend_factor[3]);
    }
    auto* ds = static_cast<DepthImpl*>(depth_state.get());
    std::uint64_t depth_serial = ds ? ds->serial : 0;
    if (applied_depth != depth_serial) {
        applied_depth = depth_serial;
        const DepthStencilDesc& d = ds ? ds->get_desc() : kDefaultDepth;
        if (d.depth_enable)
            glEnable(GL_DEPTH_TEST);
        else
            glDisable(GL_DEPTH_TEST);
        glDepthMask(d.depth_write_mask ? GL_TRUE : GL_FALSE);
        glDepthFunc(gl_compare(d.depth_func));
        // With the stencil test off, its functions and masks are left as they were. The next state
        // that enables it sets them all again.
        if (d.stencil_enable) {
            glEnable(GL_STENCIL_TEST);
            const DepthStencilOpDesc* faces[2] = {&d.front_face, &d.back_face};
            const GLenum sides[2] = {GL_FRONT, GL_BACK};
            for (int f = 0; f < 2; ++f) {
                glStencilFuncSeparate(sides[f], gl_compare(faces[f]->stencil_func), static_cast<GLint>(stencil_ref),
                                      d.stencil_read_mask);
                // The arguments follow GL's order: stencil test failed, depth test failed, both
                // passed.
                glStencilOpSeparate(sides[f], gl_stencil(faces[f]->stencil_fail_op),
                                    gl_stencil(faces[f]->stencil_depth_fail_op), gl_stencil(faces[f]->stencil_pass_op));
            }
            glStencilMask(d.stencil_write_mask);
        } else {
            glDisable(GL_STENCIL_TEST);
        }
    }
    auto* rs = static_cast<RasterImpl*>(raster.get());
    std::uint64_t raster_serial = rs ? rs->serial : 0;
    if (applied_raster != raster_serial) {
        applied_raster = raster_serial;
        const RasterizerDesc& d = rs ? rs->get_desc() : kDefaultRaster;
        // The fill mode is set for both faces in one call; which faces are drawn at all is left to
        // culling below.
        glPolygonMode(GL_FRONT_AND_BACK, d.fill_mode == Fill::wireframe ? GL_LINE : GL_FILL);
        if (d.cull_mode == Cull::none) {
            glDisable(GL_CULL_FACE);
        } else {
            glEnable(GL_CULL_FACE);
            glCullFace(d.cull_mode == Cull::front ? GL_FRONT : GL_BACK);
        }
        // Facing is decided before the clip control's y flip, in clip space
        // as Direct3D sees it, so the winding names carry over.
        glFrontFace(d.front_counter_clockwise ? GL_CCW : GL_CW);
        // Either part of the bias is enough to turn the offset on. It is enabled for fill and for
        // line, because wireframe draws polygons as lines. GL takes the slope factor first and the
        // constant second.
        if (d.depth_bias || d.slope_scaled_depth_bias != 0.0f) {
            glEnable(GL_POLYGON_OFFSET_FILL);
            glEnable(GL_POLYGON_OFFSET_LINE);
            glPolygonOffset(d.slope_scaled_depth_bias, static_cast<float>(d.depth_bias));
        } else {
            glDisable(GL_POLYGON_OFFSET_FILL);
            glDisable(GL_POLYGON_OFFSET_LINE);
        }
        // The sense is reversed: GL clips to the depth range unless clamping is on, so clamping is
        // enabled exactly when depth clipping is not wanted.
        if (d.depth_clip_enable)
            glDisable(GL_DEPTH_CLAMP);
        else
            glEnable(GL_DEPTH_CLAMP);
        if (d.scissor_enable)
            glEnable(GL_SCISSOR_TEST);
        else
            glDisable(GL_SCISSOR_TEST);
    }
    if (viewports_dirty) {
        viewports_dirty = false;
        // Uses the size that apply_targets found, so that has to run first; it also marks the
        // viewports dirty when this fallback is in use and the targets change.
        if (viewport_count == 0) {
            glViewportIndexedf(0, 0, 0, static_cast<float>(target_width), static_cast<float>(target_height));
            glDepthRangeIndexed(0, 0.0, 1.0);
        }
        for (std::uint32_t i = 0; i < viewport_count; ++i) {
            const Viewport& v = viewports[i];
            glViewportIndexedf(i, v.top_left_x, v.top_left_y, v.width, v.height);
            glDepthRangeIndexed(i, v.min_depth, v.max_depth);
        }
    }
    if (scissors_dirty) {
        scissors_dirty = false;
        for (std::uint32_t i = 0; i < scissor_count; ++i) {
            const Rect& r = scissors[i];
            // GL wants a width and a height and reports an error for negative ones, hence the
            // clamp: left 10 and right 50 give 40, while right 5 gives 0, an empty rectangle that
            // lets nothing through.
            glScissorIndexed(i, r.left, r.top, std::max(0, r.right - r.left), std::max(0, r.bottom - r.top));
        }
    }
}

// Brings GL up to date and tells whether a draw may follow. Targets come before the states, which
// need their size; the program comes before vertex arrays and resources, because changing it marks
// both of those dirty. On false the caller must not draw.
bool Context::State::prepare_draw() {
    if (!dev->check_thread() || !vs || topology == Topology::undefined)
        return false;
    if (targets_dirty)
        apply_targets();
    // Comes after apply_targets, which sets bound_fbo to 0 when neither a colour nor a depth view
    // is bound.
    if (bound_fbo == 0)
        return false;  // nothing to draw into
    if (program_dirty)
        apply_program();
    if (!program || !program->linked)
        return false;
    // Still runs for a draw without a layout, as the empty vertex array has to be bound as well.
    if (vertex_dirty)
        apply_vertex_arrays();
    // Has no flag of its own here: it checks the dirty bits per stage, and flattened blocks must
    // be compared with their buffers at each draw.
    apply_blocks();
    if (resources_dirty)
        apply_resources();
    apply_states();
    return true;
}

std::uint64_t Context::texture_writes() const { return impl->texture_writes; }

namespace {

// Called after a draw has been sent, so turned-away draws don't count. The watched shader is
// compared by address and never read through.
void count_draw(const PixelShader* bound) {
    ++Counters::draws;
    const PixelShader* watched = Counters::watched_pixel_shader.load(std::memory_order_relaxed);
    // The null test keeps draws without a pixel shader from matching when nothing is being
    // watched.
    if (watched != nullptr && watched == bound)
        ++Counters::watched_draws;
}

}  // namespace

void Context::draw(std::uint32_t vertex_count, std::uint32_t start_vertex) {
    if (!impl->prepare_draw())
        return;
    glDrawArrays(gl_mode(impl->topology), static_cast<GLint>(start_vertex), static_cast<GLsizei>(vertex_count));
    count_draw(impl->ps.get());
    // Goes up by one for each draw sent to GL, and texture_writes() reports it. Callers can
    // compare two readings to see whether draws happened in between.
    ++impl->texture_writes;
}

void Context::draw_indexed(std::uint32_t index_count, std::uint32_t start_index, std::int32_t base_vertex) {
    // The index buffer is tested first, so a call without one does no state work at all.
    if (!impl->index_buffer || !impl->prepare_draw())
        return;
    std::uint32_t size = impl->index_format == Formats::r32_uint ? 4 : 2;
    GLenum type = size == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
    // GL wants a byte position, not an index number: offset 64 with start index 10 and 16-bit
    // indices gives 64 + 10 * 2 = 84. The sum is done at pointer width, so on 64-bit platforms
    // large values don't wrap at 32 bits.
    auto offset = static_cast<std::uintptr_t>(impl->index_offset) + std::uintptr_t(start_index) * size;
    // As an index buffer is attached to the vertex array, GL reads the pointer argument as an
    // offset into it. base_vertex is added to each index after it is fetched, and may be negative.
    glDrawElementsBaseVertex(gl_mode(impl->topology), static_cast<GLsizei>(index_count), type,
                             reinterpret_cast<const void*>(offset), base_vertex);
    count_draw(impl->ps.get());
    ++impl->texture_writes;
}

}  // namespace OrvGpu
