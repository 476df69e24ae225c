// The engine's GPU layer: a device, its immediate context and a swap chain in
// Direct3D 11's shape, over OpenGL 4.5 core.
//
// Numbers are Direct3D 11's (DXGI formats, blend factors and operations,
// comparison functions, fill and cull modes, filters, address modes,
// topologies) so the renderer can pass what it holds straight through.
// Conventions kept exactly: targets store row 0 as the top row and depth in
// 0..1 (clip control, once per context); clears ignore the scissor test and
// the write masks; binding a texture for output unbinds its shader views;
// constant buffers bind per stage (vertex b# -> UBO #, pixel 16 + #,
// geometry 32 + #); t# is texture unit # with the sampler of its s# on it.
//
// Threads: create_buffer, create_texture_2d and create_shader_resource_view
// may run on any thread; they copy what they are given and the GL object is
// made on the context's thread (Context::realize_pending, or at first use).
// A last release on another thread queues the GL deletion. Everything else
// runs on the context's thread; a call from another thread is refused and
// counted (Debug::Counters::calls_refused).
//
// Every object is reference counted (add_ref / release, Ref<T> holds one) and
// knows its device; an object of another device is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct SDL_Window;

namespace OrvGpu {

enum class Result : std::int32_t {
    ok = 0,
    fail,              // a GL object could not be made
    invalid_argument,  // a description, value or object the layer refuses
    out_of_memory,
    unsupported_format,  // a format this context cannot take
    no_device,           // no EGL display or context could be opened
    version_too_low,     // the context is below OpenGL 4.5 core
    wrong_thread,        // called off the context's thread
    resize_failed,       // a swap-chain size without area or above the largest texture
};

// A line for a result: the text the renderer prints after "create device: ",
// "RESIZE FAILED ", "IndexBuffer: " or "FAILED TO CREATE BLEND STATE: ".
// For version_too_low it names the version the last refused context offered.
const char* error_text(Result result);

inline bool succeeded(Result r) { return r == Result::ok; }

// Holds one reference. Ref(T*) adopts the pointer's reference.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    explicit Ref(T* adopted) : p(adopted) {}
    Ref(const Ref& o) : p(o.p) {
        if (p)
            p->add_ref();
    }
    Ref(Ref&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    template <class U>
    Ref(const Ref<U>& o) : p(o.get()) {
        if (p)
            p->add_ref();
    }
    ~Ref() {
        if (p)
            p->release();
    }
    Ref& operator=(Ref o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    static Ref adopt(T* adopted) { return Ref(adopted); }
    // A new reference to an object someone else holds.
    static Ref share(T* held) {
        if (held)
            held->add_ref();
        return Ref(held);
    }
    T* get() const { return p; }
    T* operator->() const { return p; }
    T& operator*() const { return *p; }
    explicit operator bool() const { return p != nullptr; }
    void reset() { Ref().swap(*this); }
    void swap(Ref& o) noexcept { std::swap(p, o.p); }
    // Hands the reference to the caller.
    T* detach() { return std::exchange(p, nullptr); }
    friend bool operator==(const Ref& a, const Ref& b) { return a.p == b.p; }

private:
    T* p = nullptr;
};

class Device;

class Object {
public:
    std::uint32_t add_ref();
    // Destroys the object with its last reference (its GL object goes too,
    // or is queued for the context's thread).
    std::uint32_t release();
    Device* get_device() const { return device; }

protected:
    explicit Object(Device* device);
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

private:
    friend class ObjectAccess;
    Device* device;
    std::uint32_t count = 1;  // changed atomically
};

// ---- formats and enumerations (Direct3D 11 values) ----

using Format = std::uint32_t;
namespace Formats {
constexpr Format unknown = 0;
constexpr Format r32g32b32a32_float = 2;
constexpr Format r32g32b32a32_uint = 3;
constexpr Format r32g32b32_float = 6;
constexpr Format r16g16b16a16_float = 10;
constexpr Format r32g32_float = 16;
constexpr Format r8g8b8a8_unorm = 28;
constexpr Format r8g8b8a8_unorm_srgb = 29;
constexpr Format r8g8b8a8_uint = 30;
constexpr Format r16g16_unorm = 35;
constexpr Format r32_typeless = 39;
constexpr Format d32_float = 40;
constexpr Format r32_float = 41;
constexpr Format r32_uint = 42;
constexpr Format r8g8_uint = 50;
constexpr Format r16_uint = 57;
constexpr Format r8_unorm = 61;
constexpr Format r8_uint = 62;
constexpr Format bc1_unorm = 71;
constexpr Format bc1_unorm_srgb = 72;
constexpr Format bc2_unorm = 74;
constexpr Format bc2_unorm_srgb = 75;
constexpr Format bc3_unorm = 77;
constexpr Format bc3_unorm_srgb = 78;
constexpr Format bc4_unorm = 80;
constexpr Format bc5_unorm = 83;
constexpr Format b8g8r8a8_unorm = 87;
constexpr Format b8g8r8a8_unorm_srgb = 91;
constexpr Format bc7_unorm = 98;
constexpr Format bc7_unorm_srgb = 99;
}  // namespace Formats

enum class Usage : std::uint32_t { default_usage = 0, immutable = 1, dynamic = 2, staging = 3 };

namespace Bind {
constexpr std::uint32_t vertex_buffer = 0x1;
constexpr std::uint32_t index_buffer = 0x2;
constexpr std::uint32_t constant_buffer = 0x4;
constexpr std::uint32_t shader_resource = 0x8;
constexpr std::uint32_t render_target = 0x20;
constexpr std::uint32_t depth_stencil = 0x40;
}  // namespace Bind

namespace CpuAccess {
constexpr std::uint32_t write = 0x10000;
constexpr std::uint32_t read = 0x20000;
}  // namespace CpuAccess

enum class Topology : std::uint32_t {
    undefined = 0,
    point_list = 1,
    line_list = 2,
    line_strip = 3,
    triangle_list = 4,
    triangle_strip = 5,
};

enum class Blend : std::uint32_t {
    zero = 1,
    one = 2,
    src_color = 3,
    inv_src_color = 4,
    src_alpha = 5,
    inv_src_alpha = 6,
    dest_alpha = 7,
    inv_dest_alpha = 8,
    dest_color = 9,
    inv_dest_color = 10,
    src_alpha_sat = 11,
    blend_factor = 14,
    inv_blend_factor = 15,
    src1_color = 16,
    inv_src1_color = 17,
    src1_alpha = 18,
    inv_src1_alpha = 19,
};
enum class BlendOp : std::uint32_t { add = 1, subtract = 2, rev_subtract = 3, min = 4, max = 5 };
enum class Comparison : std::uint32_t {
    never = 1,
    less = 2,
    equal = 3,
    less_equal = 4,
    greater = 5,
    not_equal = 6,
    greater_equal = 7,
    always = 8,
};
enum class StencilOp : std::uint32_t {
    keep = 1,
    zero = 2,
    replace = 3,
    incr_sat = 4,
    decr_sat = 5,
    invert = 6,
    incr = 7,
    decr = 8,
};
enum class Fill : std::uint32_t { wireframe = 2, solid = 3 };
enum class Cull : std::uint32_t { none = 1, front = 2, back = 3 };
enum class Address : std::uint32_t { wrap = 1, mirror = 2, clamp = 3, border = 4, mirror_once = 5 };
// Filters are Direct3D's bit sets: mip linear 0x1, mag linear 0x4, min linear
// 0x10, anisotropic 0x55, comparison 0x80.
using Filter = std::uint32_t;
namespace Filters {
constexpr Filter min_mag_mip_point = 0x0;
constexpr Filter min_mag_mip_linear = 0x15;
constexpr Filter anisotropic = 0x55;
constexpr Filter comparison_min_mag_point_mip_linear = 0x81;
constexpr Filter comparison_min_mag_mip_linear = 0x95;
}  // namespace Filters

// ---- descriptions (Direct3D 11's fields in snake_case) ----

struct SubresourceData {
    const void* sys_mem = nullptr;
    std::uint32_t sys_mem_pitch = 0;        // bytes per row (per block row for compressed formats)
    std::uint32_t sys_mem_slice_pitch = 0;  // unused for 2-D
};

struct BufferDesc {
    std::uint32_t byte_width = 0;
    Usage usage = Usage::default_usage;
    std::uint32_t bind_flags = 0;
    std::uint32_t cpu_access_flags = 0;
    std::uint32_t misc_flags = 0;
    std::uint32_t structure_byte_stride = 0;
};

struct SampleDesc {
    std::uint32_t count = 1;
    std::uint32_t quality = 0;
};

struct Texture2DDesc {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t mip_levels = 1;  // 0: the full chain
    std::uint32_t array_size = 1;
    Format format = Formats::unknown;
    SampleDesc sample_desc;
    Usage usage = Usage::default_usage;
    std::uint32_t bind_flags = 0;
    std::uint32_t cpu_access_flags = 0;
    std::uint32_t misc_flags = 0;
};

enum class SrvDimension : std::uint32_t { texture_2d = 4, texture_2d_array = 5 };

struct ShaderResourceViewDesc {
    Format format = Formats::unknown;  // unknown: the texture's (R32 float for a depth texture)
    SrvDimension view_dimension = SrvDimension::texture_2d;
    std::uint32_t most_detailed_mip = 0;
    std::uint32_t mip_levels = ~0u;  // ~0u: down to the last level
    std::uint32_t first_array_slice = 0;
    std::uint32_t array_size = 1;  // texture_2d_array only
};

struct RenderTargetViewDesc {
    Format format = Formats::unknown;
    std::uint32_t mip_slice = 0;
    std::uint32_t first_array_slice = 0;
};

struct DepthStencilViewDesc {
    Format format = Formats::d32_float;
    std::uint32_t mip_slice = 0;
    std::uint32_t first_array_slice = 0;
};

struct RenderTargetBlendDesc {
    bool blend_enable = false;
    Blend src_blend = Blend::one;
    Blend dest_blend = Blend::zero;
    BlendOp blend_op = BlendOp::add;
    Blend src_blend_alpha = Blend::one;
    Blend dest_blend_alpha = Blend::zero;
    BlendOp blend_op_alpha = BlendOp::add;
    std::uint8_t render_target_write_mask = 0xF;
    bool operator==(const RenderTargetBlendDesc&) const = default;
};

struct BlendDesc {
    bool alpha_to_coverage_enable = false;
    bool independent_blend_enable = false;
    RenderTargetBlendDesc render_target[8];
    bool operator==(const BlendDesc&) const = default;
};

struct DepthStencilOpDesc {
    StencilOp stencil_fail_op = StencilOp::keep;
    StencilOp stencil_depth_fail_op = StencilOp::keep;
    StencilOp stencil_pass_op = StencilOp::keep;
    Comparison stencil_func = Comparison::always;
    bool operator==(const DepthStencilOpDesc&) const = default;
};

struct DepthStencilDesc {
    bool depth_enable = true;
    std::uint32_t depth_write_mask = 1;  // 0 zero, 1 all
    Comparison depth_func = Comparison::less;
    bool stencil_enable = false;
    std::uint8_t stencil_read_mask = 0xFF;
    std::uint8_t stencil_write_mask = 0xFF;
    DepthStencilOpDesc front_face;
    DepthStencilOpDesc back_face;
    bool operator==(const DepthStencilDesc&) const = default;
};

struct RasterizerDesc {
    Fill fill_mode = Fill::solid;
    Cull cull_mode = Cull::back;
    bool front_counter_clockwise = false;
    std::int32_t depth_bias = 0;
    float depth_bias_clamp = 0.0f;
    float slope_scaled_depth_bias = 0.0f;
    bool depth_clip_enable = true;
    bool scissor_enable = false;
    bool multisample_enable = false;
    bool antialiased_line_enable = false;
    bool operator==(const RasterizerDesc&) const = default;
};

struct SamplerDesc {
    Filter filter = Filters::min_mag_mip_linear;
    Address address_u = Address::clamp;
    Address address_v = Address::clamp;
    Address address_w = Address::clamp;
    float mip_lod_bias = 0.0f;
    std::uint32_t max_anisotropy = 1;
    Comparison comparison_func = Comparison::never;
    float border_color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float min_lod = -3.402823466e+38f;
    float max_lod = 3.402823466e+38f;
    bool operator==(const SamplerDesc&) const = default;
};

constexpr std::uint32_t kAppendAlignedElement = 0xFFFFFFFF;
enum class InputClassification : std::uint32_t { per_vertex = 0, per_instance = 1 };

struct InputElementDesc {
    const char* semantic_name = nullptr;
    std::uint32_t semantic_index = 0;
    Format format = Formats::unknown;
    std::uint32_t input_slot = 0;
    std::uint32_t aligned_byte_offset = kAppendAlignedElement;
    InputClassification input_slot_class = InputClassification::per_vertex;
    std::uint32_t instance_data_step_rate = 0;
};

struct Viewport {
    float top_left_x = 0.0f;
    float top_left_y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float min_depth = 0.0f;
    float max_depth = 1.0f;
};

struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct Box {
    std::uint32_t left = 0, top = 0, front = 0, right = 0, bottom = 0, back = 1;
};

enum class MapKind : std::uint32_t { write_discard = 4 };

struct MappedSubresource {
    void* data = nullptr;
    std::uint32_t row_pitch = 0;
    std::uint32_t depth_pitch = 0;
};

// ---- objects ----

class Resource : public Object {
public:
    enum class Kind { buffer, texture_2d };
    Kind get_kind() const { return kind; }

protected:
    Resource(Device* device, Kind kind) : Object(device), kind(kind) {}

private:
    Kind kind;
};

class Buffer : public Resource {
public:
    const BufferDesc& get_desc() const { return desc; }

protected:
    Buffer(Device* device, const BufferDesc& desc) : Resource(device, Kind::buffer), desc(desc) {}
    BufferDesc desc;
};

class Texture2D : public Resource {
public:
    // mip_levels is the real count (never 0).
    const Texture2DDesc& get_desc() const { return desc; }

protected:
    Texture2D(Device* device, const Texture2DDesc& desc) : Resource(device, Kind::texture_2d), desc(desc) {}
    Texture2DDesc desc;
};

class View : public Object {
public:
    // A new reference to the viewed texture.
    void get_resource(Ref<Texture2D>* out) const;
    Texture2D* resource() const { return texture.get(); }

protected:
    View(Device* device, Ref<Texture2D> texture) : Object(device), texture(std::move(texture)) {}
    Ref<Texture2D> texture;
};

class ShaderResourceView : public View {
public:
    const ShaderResourceViewDesc& get_desc() const { return desc; }

protected:
    ShaderResourceViewDesc desc;
    using View::View;
};

class RenderTargetView : public View {
protected:
    using View::View;
};

class DepthStencilView : public View {
protected:
    using View::View;
};

class BlendState : public Object {
public:
    const BlendDesc& get_desc() const { return desc; }

protected:
    BlendState(Device* d, const BlendDesc& desc) : Object(d), desc(desc) {}
    BlendDesc desc;
};

class DepthStencilState : public Object {
public:
    const DepthStencilDesc& get_desc() const { return desc; }

protected:
    DepthStencilState(Device* d, const DepthStencilDesc& desc) : Object(d), desc(desc) {}
    DepthStencilDesc desc;
};

class RasterizerState : public Object {
public:
    const RasterizerDesc& get_desc() const { return desc; }

protected:
    RasterizerState(Device* d, const RasterizerDesc& desc) : Object(d), desc(desc) {}
    RasterizerDesc desc;
};

class SamplerState : public Object {
public:
    const SamplerDesc& get_desc() const { return desc; }

protected:
    SamplerState(Device* d, const SamplerDesc& desc) : Object(d), desc(desc) {}
    SamplerDesc desc;
};

class InputLayout : public Object {
protected:
    using Object::Object;
};

class Shader : public Object {
protected:
    using Object::Object;
};
class VertexShader : public Shader {
protected:
    using Shader::Shader;
};
class GeometryShader : public Shader {
protected:
    using Shader::Shader;
};
class PixelShader : public Shader {
protected:
    using Shader::Shader;
};

// ---- device ----

class Context;
class SwapChain;

struct DeviceSetup {
    // With a window (made OpenGL-capable by the window library): a context on
    // it and a swap chain of width x height (0: the drawable size). Without:
    // a headless EGL context and no swap chain.
    SDL_Window* window = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class Device {
public:
    std::uint32_t add_ref();
    std::uint32_t release();

    // Any thread. initial: null, or for a buffer one record (sys_mem).
    Result create_buffer(const BufferDesc& desc, const SubresourceData* initial, Ref<Buffer>* out);
    // Any thread. initial: null, or mip_levels x array_size records, slice by
    // slice, each slice's levels in order. givable: null, or one buffer a
    // record (empty where it has none) holding that record's bytes, which the
    // texture may take instead of a copy when it keeps them for the
    // context's thread.
    Result create_texture_2d(const Texture2DDesc& desc, const SubresourceData* initial, Ref<Texture2D>* out,
                             std::vector<std::uint8_t>* givable = nullptr);
    // Any thread. desc null: the whole texture in its own dimension.
    Result create_shader_resource_view(Resource* resource, const ShaderResourceViewDesc* desc,
                                       Ref<ShaderResourceView>* out);
    Result create_render_target_view(Resource* resource, const RenderTargetViewDesc* desc, Ref<RenderTargetView>* out);
    Result create_depth_stencil_view(Resource* resource, const DepthStencilViewDesc* desc, Ref<DepthStencilView>* out);
    Result create_blend_state(const BlendDesc& desc, Ref<BlendState>* out);
    Result create_depth_stencil_state(const DepthStencilDesc& desc, Ref<DepthStencilState>* out);
    Result create_rasterizer_state(const RasterizerDesc& desc, Ref<RasterizerState>* out);
    Result create_sampler_state(const SamplerDesc& desc, Ref<SamplerState>* out);
    // code: the vertex shader's code record; every input of its signature
    // needs an element of the same semantic (case-insensitive) and index.
    Result create_input_layout(const InputElementDesc* elements, std::uint32_t count, const void* code,
                               std::size_t code_size, Ref<InputLayout>* out);
    // code: a ShaderCode record of the shader's stage (ShaderCode.h).
    Result create_vertex_shader(const void* code, std::size_t size, Ref<VertexShader>* out);
    Result create_geometry_shader(const void* code, std::size_t size, Ref<GeometryShader>* out);
    Result create_pixel_shader(const void* code, std::size_t size, Ref<PixelShader>* out);

    void get_immediate_context(Ref<Context>* out);
    // Largest width or height of a 2-D texture.
    std::uint32_t max_texture_size() const;
    // Textures (sampler uniforms) one shader of any stage may read.
    std::uint32_t shader_texture_units() const;
    // The GL_VERSION text of the context.
    const char* version_text() const;

    struct State;
    State& state() { return *impl; }

private:
    friend Result create_device(const DeviceSetup&, Ref<Device>*, Ref<Context>*, Ref<SwapChain>*);
    explicit Device(State* state);
    ~Device();
    State* impl;
};

// Opens a device. ok with *device and *context set, and *swap_chain when a
// window was given; otherwise an error (see error_text) and nothing set.
Result create_device(const DeviceSetup& setup, Ref<Device>* device, Ref<Context>* context, Ref<SwapChain>* swap_chain);

// The drawable size of an SDL window; false for a null or closed window.
bool get_client_size(SDL_Window* window, int* width, int* height);

class Context {
public:
    std::uint32_t add_ref();
    std::uint32_t release();
    Device* get_device() const { return device; }

    // Makes the GL objects of everything created on other threads.
    void realize_pending();

    void ia_set_input_layout(InputLayout* layout);
    void ia_get_input_layout(Ref<InputLayout>* out);
    void ia_set_primitive_topology(Topology topology);
    Topology ia_get_primitive_topology();
    void ia_set_vertex_buffers(std::uint32_t start, std::uint32_t count, Buffer* const* buffers,
                               const std::uint32_t* strides, const std::uint32_t* offsets);
    void ia_get_vertex_buffers(std::uint32_t start, std::uint32_t count, Ref<Buffer>* buffers, std::uint32_t* strides,
                               std::uint32_t* offsets);
    void ia_set_index_buffer(Buffer* buffer, Format format, std::uint32_t offset);
    void ia_get_index_buffer(Ref<Buffer>* buffer, Format* format, std::uint32_t* offset);

    void vs_set_shader(VertexShader* shader);
    void vs_get_shader(Ref<VertexShader>* out);
    void gs_set_shader(GeometryShader* shader);
    void gs_get_shader(Ref<GeometryShader>* out);
    void ps_set_shader(PixelShader* shader);
    void ps_get_shader(Ref<PixelShader>* out);

    void vs_set_constant_buffers(std::uint32_t start, std::uint32_t count, Buffer* const* buffers);
    void vs_get_constant_buffers(std::uint32_t start, std::uint32_t count, Ref<Buffer>* out);
    void gs_set_constant_buffers(std::uint32_t start, std::uint32_t count, Buffer* const* buffers);
    void gs_get_constant_buffers(std::uint32_t start, std::uint32_t count, Ref<Buffer>* out);
    void ps_set_constant_buffers(std::uint32_t start, std::uint32_t count, Buffer* const* buffers);
    void ps_get_constant_buffers(std::uint32_t start, std::uint32_t count, Ref<Buffer>* out);

    void ps_set_shader_resources(std::uint32_t start, std::uint32_t count, ShaderResourceView* const* views);
    void ps_get_shader_resources(std::uint32_t start, std::uint32_t count, Ref<ShaderResourceView>* out);
    void ps_set_samplers(std::uint32_t start, std::uint32_t count, SamplerState* const* samplers);
    void ps_get_samplers(std::uint32_t start, std::uint32_t count, Ref<SamplerState>* out);

    void om_set_render_targets(std::uint32_t count, RenderTargetView* const* views, DepthStencilView* depth);
    void om_get_render_targets(std::uint32_t count, Ref<RenderTargetView>* views, Ref<DepthStencilView>* depth);
    // factor null: (1, 1, 1, 1).
    void om_set_blend_state(BlendState* state, const float* factor, std::uint32_t sample_mask);
    void om_get_blend_state(Ref<BlendState>* state, float* factor, std::uint32_t* sample_mask);
    void om_set_depth_stencil_state(DepthStencilState* state, std::uint32_t stencil_ref);
    void om_get_depth_stencil_state(Ref<DepthStencilState>* state, std::uint32_t* stencil_ref);
    void rs_set_state(RasterizerState* state);
    void rs_get_state(Ref<RasterizerState>* out);
    void rs_set_viewports(std::uint32_t count, const Viewport* viewports);
    // count: in, the room in out; out, the number set.
    void rs_get_viewports(std::uint32_t* count, Viewport* out);
    void rs_set_scissor_rects(std::uint32_t count, const Rect* rects);
    void rs_get_scissor_rects(std::uint32_t* count, Rect* out);

    void clear_render_target_view(RenderTargetView* view, const float color[4]);
    // flags: 1 depth, 2 stencil.
    void clear_depth_stencil_view(DepthStencilView* view, std::uint32_t flags, float depth, std::uint8_t stencil);
    // box null: the whole subresource (the whole buffer).
    void update_subresource(Resource* resource, std::uint32_t subresource, const Box* box, const void* data,
                            std::uint32_t row_pitch, std::uint32_t depth_pitch);
    Result map(Resource* resource, std::uint32_t subresource, MapKind kind, std::uint32_t flags,
               MappedSubresource* out);
    void unmap(Resource* resource, std::uint32_t subresource);
    // The region is clipped to the destination; nothing is written outside it.
    void copy_subresource_region(Resource* destination, std::uint32_t destination_subresource, std::uint32_t x,
                                 std::uint32_t y, std::uint32_t z, Resource* source, std::uint32_t source_subresource,
                                 const Box* source_box);
    void generate_mips(ShaderResourceView* view);

    void draw(std::uint32_t vertex_count, std::uint32_t start_vertex);
    void draw_indexed(std::uint32_t index_count, std::uint32_t start_index, std::int32_t base_vertex);
    // Unbinds everything and restores the default states.
    void clear_state();
    // Counts the calls that may have written some texture's contents (draws,
    // clears, texture updates, unmaps and copies, mip generation): a caller
    // that finds the count it saw after its own last write knows that no
    // texture has changed since. Buffer writes are not counted.
    std::uint64_t texture_writes() const;

    struct State;
    State& state() { return *impl; }

private:
    friend Result create_device(const DeviceSetup&, Ref<Device>*, Ref<Context>*, Ref<SwapChain>*);
    Context(Device* device, State* state);
    ~Context();
    Device* device;  // holds a reference
    State* impl;
};

class SwapChain {
public:
    std::uint32_t add_ref();
    std::uint32_t release();

    // The back buffer: an RGBA8 texture that can be a render target.
    Result get_buffer(Ref<Texture2D>* out);
    // The old buffer stays on failure (resize_failed).
    Result resize_buffers(std::uint32_t width, std::uint32_t height);
    // Blits the back buffer over the window's drawable, row 0 at the top, and
    // swaps; sync_interval 0 does not wait for a vertical blank.
    Result present(std::uint32_t sync_interval);

    struct State;
    State& state() { return *impl; }

private:
    friend Result make_swap_chain(Device*, SDL_Window*, std::uint32_t, std::uint32_t, Ref<SwapChain>*);
    explicit SwapChain(State* state);
    ~SwapChain();
    State* impl;
};

}  // namespace OrvGpu
