// Inside the GPU layer: the objects' GL sides, the device's shared state and
// the GL state cache of the immediate context. Included by the layer's own
// files and by nothing else.
#pragma once

#include "gpu/Debug.h"
#include "gpu/Gpu.h"
#include "gpu/ShaderCode.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Last: its macros route the layer's GL, EGL and SDL calls.
#include "gpu/detail/GlApi.h"

namespace OrvGpu {

// ---- formats ----

struct FormatInfo {
    Format format;
    GLenum internal;      // 0: no texture of this format
    GLenum pixel_format;  // upload / read-back format
    GLenum pixel_type;
    std::uint32_t bytes;  // per pixel, or per 4x4 block when compressed
    bool compressed;
    bool depth;
    bool integer;
    bool srgb;
    // As a vertex attribute: component count (0: not a vertex format), type.
    GLint attr_size;
    GLenum attr_type;
    bool attr_normalized;
    const char* needs_extension;  // null: core in 4.5
};

// Null for a format outside the table.
const FormatInfo* find_format(Format format);
std::uint32_t full_mip_chain(std::uint32_t width, std::uint32_t height);
// Bytes of one mip level of one slice, tightly packed.
std::size_t level_bytes(const FormatInfo& f, std::uint32_t width, std::uint32_t height);
std::uint32_t row_bytes(const FormatInfo& f, std::uint32_t width);
std::uint32_t row_count(const FormatInfo& f, std::uint32_t height);

namespace Counters {
// Process-wide counters behind Debug::counters().
extern std::atomic<std::int64_t> draws, programs_linked, framebuffers_made, vertex_arrays_made, objects_realized,
    calls_refused, gl_errors, live_objects, contexts_created, watched_draws;
extern std::atomic<const PixelShader*> watched_pixel_shader;
}  // namespace Counters

// A call the layer turns away (see Debug::Counters::calls_refused).
inline void refuse() { ++Counters::calls_refused; }

// ---- objects ----

class ObjectAccess {
public:
    static std::atomic_ref<std::uint32_t> count(Object* o) { return std::atomic_ref<std::uint32_t>(o->count); }
    static void destroy(Object* o) { delete o; }
};

// Something whose GL side is made on the context's thread.
class Realizable {
public:
    virtual ~Realizable() = default;
    // Context thread, context current. False when GL refused.
    virtual bool realize() = 0;
    std::atomic<bool> realized{false};
};

struct BufferImpl final : Buffer, Realizable {
    BufferImpl(Device* d, const BufferDesc& desc) : Buffer(d, desc) {}
    ~BufferImpl() override;
    bool realize() override;
    void ensure();
    GLuint name = 0;
    std::vector<std::uint8_t> initial;  // until realised
    std::vector<std::uint8_t> cpu;      // constant buffers: what the GPU holds; dynamic: the map area
    std::uint64_t version = 1;          // bumped by every content change
    std::uint64_t serial = 0;
};

struct TextureImpl final : Texture2D, Realizable {
    TextureImpl(Device* d, const Texture2DDesc& desc, const FormatInfo* f) : Texture2D(d, desc), format(f) {}
    ~TextureImpl() override;
    bool realize() override;
    // realize() from the given tight bytes, one pointer per subresource (or null).
    bool realize_from(const void* const* subresources);
    void ensure();
    GLenum target() const { return desc.array_size > 1 ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D; }
    std::uint32_t level_width(std::uint32_t level) const { return std::max(1u, desc.width >> level); }
    std::uint32_t level_height(std::uint32_t level) const { return std::max(1u, desc.height >> level); }
    // Uploads tightly packed bytes of a whole subresource or a region.
    void upload(std::uint32_t level, std::uint32_t slice, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                std::uint32_t h, const void* tight);
    const FormatInfo* format;
    GLuint name = 0;
    std::vector<std::vector<std::uint8_t>> initial;  // tight, per subresource, until realised
    std::vector<std::uint8_t> map_area;              // dynamic textures: level 0 slice 0
    std::uint64_t serial = 0;
};

struct SrvImpl final : ShaderResourceView, Realizable {
    SrvImpl(Device* d, Ref<Texture2D> t, const ShaderResourceViewDesc& view) : ShaderResourceView(d, std::move(t)) {
        desc = view;
    }
    ~SrvImpl() override;
    bool realize() override;
    TextureImpl* tex() const { return static_cast<TextureImpl*>(texture.get()); }
    // The GL texture to bind where the shader declares a 2-D array (or not).
    GLuint name_for(bool array);
    GLuint own = 0;      // a texture view of the view's own dimension, or 0 when the texture serves
    GLuint other = 0;    // a texture view of the other dimension, made on first need
    bool whole = false;  // the view is the whole texture in its own dimension
};

struct RtvImpl final : RenderTargetView {
    RtvImpl(Device* d, Ref<Texture2D> t, const RenderTargetViewDesc& v) : RenderTargetView(d, std::move(t)), desc(v) {}
    ~RtvImpl() override;
    TextureImpl* tex() const { return static_cast<TextureImpl*>(texture.get()); }
    RenderTargetViewDesc desc;
    std::uint64_t serial = 0;
};

struct DsvImpl final : DepthStencilView {
    DsvImpl(Device* d, Ref<Texture2D> t, const DepthStencilViewDesc& v) : DepthStencilView(d, std::move(t)), desc(v) {}
    ~DsvImpl() override;
    TextureImpl* tex() const { return static_cast<TextureImpl*>(texture.get()); }
    DepthStencilViewDesc desc;
    std::uint64_t serial = 0;
};

template <class Base, class Desc>
struct StateImpl final : Base {
    StateImpl(Device* d, const Desc& desc) : Base(d, desc) { serial = next_serial(); }
    static std::uint64_t next_serial();
    std::uint64_t serial;
};
using BlendImpl = StateImpl<BlendState, BlendDesc>;
using DepthImpl = StateImpl<DepthStencilState, DepthStencilDesc>;
using RasterImpl = StateImpl<RasterizerState, RasterizerDesc>;

struct SamplerImpl final : SamplerState {
    SamplerImpl(Device* d, const SamplerDesc& desc) : SamplerState(d, desc) {}
    ~SamplerImpl() override;
    GLuint name = 0;
};

struct LayoutElement {
    std::string semantic;  // upper case
    std::uint32_t index;
    const FormatInfo* format;
    std::uint32_t slot;
    std::uint32_t offset;
    bool per_instance;
    std::uint32_t step_rate;
};

struct InputLayoutImpl final : InputLayout {
    explicit InputLayoutImpl(Device* d) : InputLayout(d) {}
    ~InputLayoutImpl() override;
    std::vector<LayoutElement> elements;
    std::uint64_t serial = 0;
};

struct ShaderData {
    ShaderCode code;
    GLuint name = 0;
    std::uint64_t serial = 0;
};

template <class Base>
struct ShaderImpl final : Base {
    explicit ShaderImpl(Device* d) : Base(d) {}
    ~ShaderImpl() override;
    ShaderData data;
};

// ---- device ----

struct DeviceGl;  // the platform context (EGL or SDL)

struct Device::State {
    std::atomic<std::uint32_t> count{1};
    Device* device = nullptr;
    std::unique_ptr<DeviceGl> gl;
    std::thread::id thread;
    std::string version;
    std::uint32_t max_texture = 0;
    std::uint32_t texture_units = 0;            // all stages together
    std::uint32_t stage_texture_units[3] = {};  // by ShaderStage
    bool s3tc = false;
    bool s3tc_srgb = false;
    Context* context = nullptr;  // not held: the context holds the device

    std::mutex lock;                   // guards the two lists below
    std::vector<Ref<Object>> pending;  // made on other threads, GL side not yet made
    std::vector<Object*> doomed;       // last released on other threads

    std::atomic<std::uint64_t> serials{1};

    bool on_thread() const { return std::this_thread::get_id() == thread; }
    // Makes this device's context current on the calling thread (its own).
    void make_current();
    // Refuses and counts a call from another thread.
    bool check_thread();
    void queue_pending(Object* o);
    // Context thread: runs queued deletions, then realises pending objects.
    void drain();
    // Forget cached GL objects that name a dying object.
    void forget_view(std::uint64_t serial);
    void forget_layout(std::uint64_t serial);
    void forget_shader(std::uint64_t serial);
};

// ---- immediate context ----

constexpr int kMaxVertexBuffers = 8;
// Bytes of the zeros bound to input slots without a buffer: past the largest
// element offset a layout may give plus one element.
constexpr int kZeroBufferBytes = 2048 + 16;
constexpr int kMaxConstantBuffers = 14;
constexpr int kMaxShaderResources = 128;  // t0 to t127
constexpr int kMaxSamplers = 16;
constexpr int kMaxTargets = 8;
constexpr int kMaxViewports = 16;

struct Program {
    GLuint name = 0;
    bool linked = false;
    std::uint64_t vs = 0, gs = 0, ps = 0;  // shader serials
    struct Flat {
        int stage;  // ShaderStage value
        std::uint32_t slot;
        GLint location;
        std::uint32_t vec4s;
        std::uint64_t buffer = 0, version = 0;  // what was uploaded last
    };
    std::vector<Flat> flats;
    struct Sampler {
        std::uint32_t texture_slot;
        std::int32_t sampler_slot;
        std::uint32_t unit;
        bool array;
    };
    std::vector<Sampler> samplers;
    ShaderData* vertex = nullptr;  // for the attribute locations
};

struct VertexArray {
    GLuint name = 0;
    GLuint buffers[kMaxVertexBuffers] = {};
    GLintptr offsets[kMaxVertexBuffers] = {};
    GLsizei strides[kMaxVertexBuffers] = {};
    GLuint index = 0;
    std::uint32_t used_slots = 0;  // bit per input slot the layout reads
};

struct Context::State {
    std::atomic<std::uint32_t> count{1};
    Device::State* dev = nullptr;

    // What the caller bound.
    Ref<InputLayout> layout;
    Topology topology = Topology::undefined;
    Ref<Buffer> vertex_buffers[kMaxVertexBuffers];
    std::uint32_t strides[kMaxVertexBuffers] = {};
    std::uint32_t offsets[kMaxVertexBuffers] = {};
    Ref<Buffer> index_buffer;
    Format index_format = Formats::r16_uint;
    std::uint32_t index_offset = 0;
    Ref<VertexShader> vs;
    Ref<GeometryShader> gs;
    Ref<PixelShader> ps;
    Ref<Buffer> constant_buffers[3][kMaxConstantBuffers];  // by ShaderStage
    Ref<ShaderResourceView> resources[kMaxShaderResources];
    Ref<SamplerState> samplers[kMaxSamplers];
    Ref<RenderTargetView> targets[kMaxTargets];
    Ref<DepthStencilView> depth;
    Ref<BlendState> blend;
    float blend_factor[4] = {1, 1, 1, 1};
    std::uint32_t sample_mask = 0xFFFFFFFF;
    Ref<DepthStencilState> depth_state;
    std::uint32_t stencil_ref = 0;
    Ref<RasterizerState> raster;
    Viewport viewports[kMaxViewports];
    std::uint32_t viewport_count = 0;
    Rect scissors[kMaxViewports];
    std::uint32_t scissor_count = 0;

    // What GL holds (0 / ~0 when unknown).
    bool targets_dirty = true;
    bool program_dirty = true;
    bool vertex_dirty = true;
    bool resources_dirty = true;
    std::uint32_t blocks_dirty[3] = {~0u, ~0u, ~0u};
    bool viewports_dirty = true;
    bool scissors_dirty = true;
    std::uint64_t applied_blend = ~0ull, applied_depth = ~0ull, applied_raster = ~0ull;
    bool factor_dirty = true;
    GLuint bound_fbo = ~0u;
    // Calls that may have written a texture's contents (Context::texture_writes).
    std::uint64_t texture_writes = 0;
    GLuint bound_program = ~0u;
    GLuint bound_vao = ~0u;
    Program* program = nullptr;
    VertexArray* vao = nullptr;
    GLuint unit_textures[kMaxTextureUnits] = {};
    GLuint unit_samplers[kMaxTextureUnits] = {};
    std::uint32_t target_width = 0, target_height = 0;

    // Caches.
    std::map<std::array<std::uint64_t, 3>, Program> programs;
    std::map<std::pair<std::uint64_t, GLuint>, VertexArray> vertex_arrays;  // (layout serial, program)
    std::map<std::array<std::uint64_t, kMaxTargets + 1>, GLuint> framebuffers;
    VertexArray empty;  // the vertex array of draws without an input layout
    // Zeros for input slots without a buffer: Direct3D reads 0 there, where
    // GL would read through a null address. Made on first need.
    GLuint zero_buffer = 0;

    GLuint framebuffer_for(const std::array<std::uint64_t, kMaxTargets + 1>& key, RtvImpl* const* rtvs, DsvImpl* dsv);
    bool prepare_draw();
    void apply_targets();
    void apply_program();
    void apply_vertex_arrays();
    void apply_blocks();
    void apply_resources();
    void apply_states();
    void forget_view(std::uint64_t serial);
    void forget_layout(std::uint64_t serial);
    void forget_shader(std::uint64_t serial);
    void drop_caches();
};

// Shared by the layer's files.
GLenum gl_compare(Comparison c);
Result make_swap_chain(Device* device, SDL_Window* window, std::uint32_t width, std::uint32_t height,
                       Ref<SwapChain>* out);
// known_id: the window's id when known (cheap), else 0 (looked up among every id).
bool window_alive(SDL_Window* window, std::uint32_t known_id);

template <class T>
T* impl_of(Object* o) {
    return static_cast<T*>(o);
}
std::string upper(const char* s);
// Made with glGenTextures so it can carry a texture view.
GLuint make_texture_view(GLenum target, const TextureImpl* t, std::uint32_t first_level, std::uint32_t levels,
                         std::uint32_t first_slice, std::uint32_t slices);

}  // namespace OrvGpu
