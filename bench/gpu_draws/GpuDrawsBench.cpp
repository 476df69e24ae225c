// 10,000 draws of small textured quads, a constant-buffer update before every
// draw and a texture change every 10th, through the GPU layer and through the
// same GL calls written directly (the limit). Each frame ends with glFinish;
// the best of several frames counts. Last line: "layer / raw GL: <ratio>x".
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include "gpu/Debug.h"
#include "gpu/Gpu.h"
#include "gpu/ShaderCode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace OrvGpu;
using Clock = std::chrono::steady_clock;

// One draw for each cell of the 100 × 100 grid that place() lays out.
constexpr int kDraws = 10000;
// With a change every 10th draw a frame makes 1,000 binds, cycling through these 16.
constexpr int kTextures = 16;
constexpr int kFrames = 7;

// Needs no vertex buffer: the two low bits of gl_VertexID give the corners (0,0), (1,0), (0,1),
// (1,1), which a four-vertex strip turns into a quad. place.xy is its corner and place.zw its
// size.
const char* kVs =
    "#version 450\nlayout(std140, binding = 0) uniform vs_cb0 { vec4 place; };\n"
    "layout(location = 0) out vec2 uv;\nvoid main() {\n"
    "  vec2 c = vec2((gl_VertexID & 1) != 0 ? 1.0 : 0.0, (gl_VertexID & 2) != 0 ? 1.0 : 0.0);\n"
    "  uv = c;\n  gl_Position = vec4(place.xy + c * place.zw, 0.5, 1.0);\n}\n";
// The sampler's name has to match the entry that build() puts in pc.samplers.
const char* kPs =
    "#version 450\nlayout(binding = 0) uniform sampler2D t0_s0;\nlayout(location = 0) in vec2 uv;\n"
    "layout(location = 0) out vec4 o;\nvoid main() { o = texture(t0_s0, uv); }\n";

// Fills the vec4 the vertex shader reads. Draw 250 is column 50, row 2, so x = -1 + 50 × 0.02 = 0
// and y = -0.96; 100 cells of 0.02 span the whole clip range of 2.
float place(int i, float out[4]) {
    out[0] = -1.0f + float(i % 100) * 0.02f;
    out[1] = -1.0f + float((i / 100) % 100) * 0.02f;
    out[2] = out[3] = 0.02f;
    return out[0];
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct Scene {
    Ref<Device> device;
    Ref<Context> context;
    Ref<Texture2D> target;
    Ref<RenderTargetView> view;
    Ref<VertexShader> vs;
    Ref<PixelShader> ps;
    Ref<Buffer> cb;
    Ref<SamplerState> sampler;
    std::vector<Ref<Texture2D>> textures;
    std::vector<Ref<ShaderResourceView>> views;
};

// Must run before any direct GL call in main, which relies on the context that comes with this
// device.
bool build(Scene& s) {
    if (create_device(DeviceSetup{}, &s.device, &s.context, nullptr) != Result::ok)
        return false;
    Texture2DDesc td;
    td.width = td.height = 256;
    td.format = Formats::r8g8b8a8_unorm;
    td.bind_flags = Bind::render_target | Bind::shader_resource;
    s.device->create_texture_2d(td, nullptr, &s.target);
    s.device->create_render_target_view(s.target.get(), nullptr, &s.view);
    ShaderCode vc;
    vc.stage = ShaderStage::vertex;
    vc.glsl = kVs;
    // 16 bytes is the single vec4 of the block, the same size as the buffer below and the four
    // floats uploaded per draw.
    vc.blocks = {{0, 0, "vs_cb0", false, 16}};
    ShaderCode pc;
    pc.stage = ShaderStage::pixel;
    pc.glsl = kPs;
    pc.samplers = {{"t0_s0", 0, 0, 0, false, false}};
    auto vb = encode_shader_code(vc);
    auto pb = encode_shader_code(pc);
    s.device->create_vertex_shader(vb.data(), vb.size(), &s.vs);
    s.device->create_pixel_shader(pb.data(), pb.size(), &s.ps);
    BufferDesc bd;
    bd.byte_width = 16;
    bd.bind_flags = Bind::constant_buffer;
    s.device->create_buffer(bd, nullptr, &s.cb);
    s.device->create_sampler_state(SamplerDesc{}, &s.sampler);
    for (int i = 0; i < kTextures; ++i) {
        // Opaque greys, a different one for each texture. The largest, 15 × 0x0F = 0xE1 per
        // channel, does not carry into the next byte, so alpha stays 0xFF.
        std::vector<std::uint32_t> texels(16 * 16, 0xFF000000u | (i * 0x0F0F0Fu));
        Texture2DDesc d;
        d.width = d.height = 16;
        d.format = Formats::r8g8b8a8_unorm;
        d.bind_flags = Bind::shader_resource;
        // The row pitch: 16 texels of 4 bytes.
        SubresourceData init{texels.data(), 64, 0};
        Ref<Texture2D> t;
        Ref<ShaderResourceView> v;
        s.device->create_texture_2d(d, &init, &t);
        s.device->create_shader_resource_view(t.get(), nullptr, &v);
        s.textures.push_back(t);
        s.views.push_back(v);
    }
    return s.vs && s.ps && s.cb && s.target;
}

// State is set before the clock starts, so the time covers only the updates, texture changes,
// draws and the final wait.
double layer_frame(Scene& s) {
    Context* c = s.context.get();
    RenderTargetView* v = s.view.get();
    c->om_set_render_targets(1, &v, nullptr);
    Viewport vp{0, 0, 256, 256, 0, 1};
    c->rs_set_viewports(1, &vp);
    c->vs_set_shader(s.vs.get());
    c->ps_set_shader(s.ps.get());
    Buffer* cb = s.cb.get();
    c->vs_set_constant_buffers(0, 1, &cb);
    SamplerState* sm = s.sampler.get();
    c->ps_set_samplers(0, 1, &sm);
    c->ia_set_primitive_topology(Topology::triangle_strip);
    RasterizerDesc rd;
    // Matches the glDisable(GL_CULL_FACE) of the raw frame.
    rd.cull_mode = Cull::none;
    Ref<RasterizerState> rs;
    s.device->create_rasterizer_state(rd, &rs);
    c->rs_set_state(rs.get());
    auto start = Clock::now();
    float p[4];
    for (int i = 0; i < kDraws; ++i) {
        place(i, p);
        c->update_subresource(cb, 0, nullptr, p, 0, 0);
        if (i % 10 == 0) {
            // Draw 250 is change 25 and takes texture 25 % 16 = 9; the raw loop uses the same
            // formula.
            ShaderResourceView* t = s.views[(i / 10) % kTextures].get();
            c->ps_set_shader_resources(0, 1, &t);
        }
        c->draw(4, 0);
    }
    // Inside the timed part: without it the clock would stop while submitted draws were still
    // pending.
    glFinish();
    return seconds(start, Clock::now());
}

// The same work in plain GL, with objects of its own.
double raw_frame(GLuint fbo, GLuint program, GLuint vao, GLuint ubo, GLuint sampler,
                 const std::vector<GLuint>& textures) {
    // All bindings are made again in every frame, because layer_frame runs in between on the same
    // context and leaves its own.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    glViewport(0, 0, 256, 256);
    glUseProgram(program);
    glBindVertexArray(vao);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo);
    glBindSampler(0, sampler);
    glDisable(GL_CULL_FACE);
    auto start = Clock::now();
    float p[4];
    for (int i = 0; i < kDraws; ++i) {
        place(i, p);
        // The counterpart of update_subresource: the same 16 bytes before every draw.
        glNamedBufferSubData(ubo, 0, 16, p);
        if (i % 10 == 0)
            glBindTextureUnit(0, textures[(i / 10) % kTextures]);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glFinish();
    return seconds(start, Clock::now());
}

GLuint compile(GLenum type, const char* text) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    return s;
}

}  // namespace

int main() {
    // Set before build() creates the device, so that the driver sees it. The 0 keeps a value
    // already present in the environment.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    Scene s;
    if (!build(s)) {
        std::printf("gpu_draws: no device\n");
        return 1;
    }
    // The limit's own objects, made the way a hand-written renderer would.
    GLuint fbo = 0, vao = 0, ubo = 0, sampler = 0, target = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &target);
    glTextureStorage2D(target, 1, GL_RGBA8, 256, 256);
    glCreateFramebuffers(1, &fbo);
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, target, 0);
    // No attributes are attached, but a core profile context needs some vertex array bound to
    // draw.
    glCreateVertexArrays(1, &vao);
    glCreateBuffers(1, &ubo);
    glNamedBufferData(ubo, 16, nullptr, GL_STATIC_DRAW);
    glCreateSamplers(1, &sampler);
    // The textures have a single level of immutable storage, so they are complete even with this
    // mipmap filter.
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    GLuint program = glCreateProgram();
    GLuint vs = compile(GL_VERTEX_SHADER, kVs), ps = compile(GL_FRAGMENT_SHADER, kPs);
    glAttachShader(program, vs);
    glAttachShader(program, ps);
    glLinkProgram(program);
    std::vector<GLuint> textures(kTextures);
    for (int i = 0; i < kTextures; ++i) {
        std::vector<std::uint32_t> texels(16 * 16, 0xFF000000u | (i * 0x0F0F0Fu));
        glCreateTextures(GL_TEXTURE_2D, 1, &textures[i]);
        glTextureStorage2D(textures[i], 1, GL_RGBA8, 16, 16);
        glTextureSubImage2D(textures[i], 0, 0, 0, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    }

    // Starting values in seconds, far above a real frame. Taking the minimum drops first-frame
    // costs and interruptions by other processes.
    double best_layer = 1e9, best_raw = 1e9;
    for (int f = 0; f < kFrames; ++f) {  // alternate, so both see the same machine
        best_layer = std::min(best_layer, layer_frame(s));
        best_raw = std::min(best_raw, raw_frame(fbo, program, vao, ubo, sampler, textures));
    }
    std::printf("layer: %.2f ms for %d draws\n", best_layer * 1e3, kDraws);
    std::printf("raw GL: %.2f ms for %d draws\n", best_raw * 1e3, kDraws);
    // 1.25x means that the layer needs a quarter more time than the direct calls.
    std::printf("layer / raw GL: %.2fx\n", best_layer / best_raw);

    // These names are plain integers and must be deleted by hand. The Scene still holds the device
    // and context here, since its Refs let go only when main returns.
    glDeleteTextures(kTextures, textures.data());
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(ps);
    glDeleteSamplers(1, &sampler);
    glDeleteBuffers(1, &ubo);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &target);
    return 0;
}
