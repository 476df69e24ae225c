// 2,000 draws of a 36-index cube, one matrix and a material each, through the
// renderer's mesh drawer (the engine's mesh_normal shaders) and through a
// plain GL loop making the same three constant-buffer updates (64, 2880 and
// 128 bytes) and the same indexed draw with an equivalent program: the
// limit, since it is the GL work the drawer's contract asks for and nothing
// more. The reference's pixel stage shades as mesh_normal.ps does (the
// texture at t0 times the colour, the effect texture at t1 under the mask
// colour, each read only where one is bound, and the four geometry targets):
// a reference that wrote the colour alone would skip the texture queries,
// the normal and the depth that every drawer pixel pays for. Both draw
// without blending (the renderer's default blends alpha; the cubes are
// opaque). Both must draw the same picture. The frames alternate, so both
// see the same machine and the same state of the C library's heap; the raw
// frame puts back the GL state it changed, which the GPU layer's caches
// remember. Each frame ends with glFinish; the best of several frames
// counts. Last line: "mesh drawer / raw GL: <ratio>x".
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include "BenchQuick.h"
#include "Mesh.h"
#include "Renderer.h"
#include "gpu/Debug.h"
#include "gpu/Gpu.h"

#include "OrvRenderer/MeshDrawRecord.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using OrvMath::Matrix;

// More draws than the 1,600 places that place() has, so draws 1600 to 1999 land on the places of
// draws 0 to 399.
constexpr int kDraws = 2000;
const int kFrames = OrvBench::rounds(15);

class SourceFiles final : public OrvRenderer::RendererCallbacks {
public:
    // Reads a file from disk at its first request and serves it from the map afterwards. A file
    // that cannot be opened returns false and leaves no entry, so a later request tries the disk
    // again.
    bool read_file(const char* path, OrvRenderer::FileBuffer* out) override {
        auto found = files.find(path);
        if (found == files.end()) {
            std::ifstream in(std::string(ORV_SOURCE_DIR) + "/content/core/" + path, std::ios::binary);
            if (!in)
                return false;
            // Adding to a std::map does not move its other entries, so pointers handed out for
            // earlier files stay valid.
            found = files.emplace(path, std::string(std::istreambuf_iterator<char>(in), {})).first;
        }
        out->data = found->second.data();
        out->size = static_cast<std::uint32_t>(found->second.size());
        return true;
    }
    void extra_callback(void*) override {}
    std::map<std::string, std::string> files;
};

// Serves both as positions and as normals. The corner vectors are not of unit length, which is why
// the vertex stage normalizes them.
const float kCorners[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                              {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
// Two triangles for each of the six faces, wound counter-clockwise seen from outside. The values
// index kCorners.
const std::uint16_t kCube[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                 3, 6, 2, 3, 7, 6, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};

// Small cubes over the target, one place per draw.
Matrix place(int i) {
    // A 40 x 40 grid with a step of 0.05: draw 41 is at (-0.90, -0.90). The last column and row
    // are centred on 1.0, so the edge of the target cuts those cubes in half.
    const float x = -0.95f + 0.05f * float(i % 40), y = -0.95f + 0.05f * float((i / 40) % 40);
    // Scales first, then moves; in the other order the offset would shrink too. Cubes 0.04 wide on
    // a step of 0.05 leave a gap of 0.01 between neighbours.
    return OrvMath::scaling(0.02f, 0.02f, 0.02f) * OrvMath::translation(x, y, 0.5f);
}

// Counts pixels that are not all zero. Each material has alpha 1 and blue 1, so a pixel a cube has
// drawn cannot be mistaken for the cleared background.
int covered(const OrvGpu::Debug::Pixels& pixels) {
    int n = 0;
    for (std::uint32_t p : pixels.rgba)
        n += p != 0;
    return n;
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Binds the target, effect and camera before the clock starts, so that only the draws and the
// final wait are timed, as in raw_frame. The caller must have set cull, blend and depth modes on
// the renderer beforehand.
double drawer_frame(OrvRenderer::Renderer& renderer, OrvRenderer::Texture* target, OrvRenderer::Mesh* mesh,
                    std::vector<Matrix>& matrices, std::vector<std::array<float, 16>>& materials,
                    OrvGpu::Buffer* camera) {
    renderer.begin_frame();
    target->clear();
    renderer.bind_single_target(target);
    renderer.use_effect("mesh@normal");  // the drawer binds no shaders of its own
    // Both stages take the same camera buffer at slot 4; the raw frame likewise gives one buffer
    // to the camera blocks of both its stages.
    renderer.get_context()->vs_set_constant_buffers(4, 1, &camera);
    renderer.get_context()->ps_set_constant_buffers(4, 1, &camera);
    // One record serves all the draws: the mesh and its counts are set once, and the loop changes
    // only the matrix and material pointers.
    OrvRenderer::MeshDrawRecord record;
    record.mesh = mesh;
    record.index_count = 36;
    record.vertex_count = 8;
    OrvRenderer::MeshRendererConnector* drawer = renderer.get_mesh_renderer();
    auto start = Clock::now();
    for (int i = 0; i < kDraws; ++i) {
        // Points into the caller's vectors, which therefore must not grow while the frame runs.
        record.matrices = &matrices[i];
        record.color = materials[i].data();
        drawer->draw(&record);
    }
    glFinish();
    return seconds(start, Clock::now());
}

// The vectors stand on the left of the matrices, which matches the transposed matrix that
// raw_frame uploads. With draw_block at zero, world[0] is used for all vertices; otherwise the
// index is held to 44, the last of the 45 matrices. The position goes through camera[4], the one
// matrix main fills in.
const char* kRawVs = R"(#version 450
layout(std140, binding = 0) uniform Draw { vec4 draw_block[4]; };
layout(std140, binding = 1) uniform Matrices { mat4 world[45]; };
layout(std140, binding = 4) uniform Camera { mat4 camera[6]; vec4 eye; };
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 texcoord;
layout(location = 3) in uint transform_index;
layout(location = 0) out vec3 out_normal;
layout(location = 1) out vec2 out_texcoord;
layout(location = 2) out vec3 out_world;
void main() {
    bool several = floatBitsToInt(draw_block[0].x) != 0;
    mat4 m = world[several ? min(transform_index, 44u) : 0u];
    vec4 p = vec4(position, 1.0) * m;
    gl_Position = p * camera[4];
    out_normal = normalize((vec4(normal, 0.0) * m).xyz);
    out_texcoord = texcoord;
    out_world = p.xyz;
}
)";
// Material takes 64 bytes: colour at 0, fog at 16, uv_scale at 32, uv_offset at 40 and mask_color
// at 48, the order in which main fills its 16 floats. A normal of length zero is replaced by
// straight up, since normalizing it has no defined result. The framebuffer of build_raw has one
// colour attachment, so only the first of the four outputs is stored.
const char* kRawPs = R"(#version 450
layout(std140, binding = 17) uniform Material { vec4 color; vec4 fog; vec2 uv_scale; vec2 uv_offset; vec4 mask_color; };
layout(std140, binding = 20) uniform PixelCamera { mat4 view; mat4 other_matrices[5]; vec4 eye_near; vec4 look_far; };
layout(binding = 0) uniform sampler2D diffuse_texture;
layout(binding = 1) uniform sampler2D effect_texture;
layout(location = 0) in vec3 in_normal;
layout(location = 1) in vec2 in_texcoord;
layout(location = 2) in vec3 in_world;
layout(location = 0) out vec4 diffuse;
layout(location = 1) out vec4 normal_target;
layout(location = 2) out vec4 depth_target;
layout(location = 3) out vec4 glow;
void main() {
    vec2 uv = in_texcoord * uv_scale + uv_offset;
    vec4 albedo = color;
    if (textureSize(diffuse_texture, 0).x > 0)
        albedo *= texture(diffuse_texture, uv);
    if (textureSize(effect_texture, 0).x > 0)
        albedo.rgb += texture(effect_texture, uv).rgb * mask_color.rgb;
    vec3 n = length(in_normal) > 0.0 ? normalize(in_normal) : vec3(0.0, 1.0, 0.0);
    diffuse = albedo;
    normal_target = vec4(n * 0.5 + 0.5, albedo.a);
    depth_target = vec4(clamp((vec4(in_world, 1.0) * view).z / look_far.w, 0.0, 1.0), fog.x, 0.0, albedo.a);
    glow = vec4(0.0);
}
)";

GLuint compile(GLenum type, const char* text) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    return s;
}

struct Raw {
    GLuint fbo = 0, target = 0, depth = 0, vao = 0, program = 0, vs = 0, ps = 0;
    // The streams are position, normal, texcoord and transform index, in the order of the shader's
    // locations. The blocks are draw, matrices, material and camera. main deletes all these names
    // itself.
    GLuint streams[4] = {}, indices = 0, blocks[4] = {};
};

// Creates all that raw_frame needs and must run once before it, with the renderer's context
// current. The target has the size of the drawer's, so that the two pixel counts can be compared.
void build_raw(Raw& r, int width, int height, const std::vector<float>& camera) {
    glCreateTextures(GL_TEXTURE_2D, 1, &r.target);
    glTextureStorage2D(r.target, 1, GL_RGBA8, width, height);
    glCreateTextures(GL_TEXTURE_2D, 1, &r.depth);
    glTextureStorage2D(r.depth, 1, GL_DEPTH24_STENCIL8, width, height);
    glCreateFramebuffers(1, &r.fbo);
    glNamedFramebufferTexture(r.fbo, GL_COLOR_ATTACHMENT0, r.target, 0);
    glNamedFramebufferTexture(r.fbo, GL_DEPTH_STENCIL_ATTACHMENT, r.depth, 0);
    r.vs = compile(GL_VERTEX_SHADER, kRawVs);
    r.ps = compile(GL_FRAGMENT_SHADER, kRawPs);
    r.program = glCreateProgram();
    glAttachShader(r.program, r.vs);
    glAttachShader(r.program, r.ps);
    glLinkProgram(r.program);

    // Eight vertices with two floats each, all zero, so the whole cube samples a single texture
    // position.
    std::vector<float> texcoords(16, 0.0f);
    std::vector<std::uint8_t> bytes(8, 0);
    glCreateBuffers(4, r.streams);
    // With flags 0 the storage is immutable and the client cannot write to it later, which suits
    // streams that are the same for every draw.
    glNamedBufferStorage(r.streams[0], sizeof kCorners, kCorners, 0);
    glNamedBufferStorage(r.streams[1], sizeof kCorners, kCorners, 0);
    glNamedBufferStorage(r.streams[2], texcoords.size() * 4, texcoords.data(), 0);
    glNamedBufferStorage(r.streams[3], bytes.size(), bytes.data(), 0);
    glCreateBuffers(1, &r.indices);
    glNamedBufferStorage(r.indices, sizeof kCube, kCube, 0);
    glCreateVertexArrays(1, &r.vao);
    const GLint sizes[4] = {3, 3, 2, 1};
    const GLsizei strides[4] = {12, 12, 8, 1};
    for (GLuint i = 0; i < 4; ++i) {
        glEnableVertexArrayAttrib(r.vao, i);
        // transform_index is a uint in the shader, so it needs the integer form of the call; the
        // other form would convert the byte to float, which does not match a uint input.
        if (i == 3)
            glVertexArrayAttribIFormat(r.vao, i, 1, GL_UNSIGNED_BYTE, 0);
        else
            glVertexArrayAttribFormat(r.vao, i, sizes[i], GL_FLOAT, GL_FALSE, 0);
        // Each attribute reads a buffer of its own through the binding with its number, so the
        // strides are the tight sizes: 3 floats make 12 bytes, 2 make 8, and the index 1.
        glVertexArrayAttribBinding(r.vao, i, i);
        glVertexArrayVertexBuffer(r.vao, i, r.streams[i], 0, strides[i]);
    }
    glVertexArrayElementBuffer(r.vao, r.indices);
    // 45 matrices of 64 bytes make 2880. The camera has 6 * 16 + 8 = 104 floats, or 416 bytes.
    const GLsizeiptr block_sizes[4] = {64, 45 * 64, 128, static_cast<GLsizeiptr>(camera.size() * 4)};
    glCreateBuffers(4, r.blocks);
    // The first three blocks start without contents, as raw_frame writes them in full before each
    // draw. The camera never changes and is filled once below.
    for (int i = 0; i < 3; ++i)
        glNamedBufferData(r.blocks[i], block_sizes[i], nullptr, GL_DYNAMIC_DRAW);
    glNamedBufferData(r.blocks[3], block_sizes[3], camera.data(), GL_STATIC_DRAW);
}

// The GL state the raw frame sets, read before it and put back after it.
class SavedGlState {
public:
    SavedGlState() {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
        glGetIntegerv(GL_VIEWPORT, viewport);
        scissor = glIsEnabled(GL_SCISSOR_TEST);
        blend = glIsEnabledi(GL_BLEND, 0);
        glGetBooleani_v(GL_COLOR_WRITEMASK, 0, color_mask);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask);
        glGetIntegerv(GL_DEPTH_FUNC, &depth_func);
        glGetIntegerv(GL_POLYGON_MODE, polygon_mode);
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
        // Kept apart from the indexed bindings because glBindBufferBase changes this general
        // binding as well.
        glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &uniform_buffer);
        for (int i = 0; i < 5; ++i)
            glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, kBlocks[i], &blocks[i]);
        depth_test = glIsEnabled(GL_DEPTH_TEST);
        cull = glIsEnabled(GL_CULL_FACE);
        glGetIntegerv(GL_FRONT_FACE, &front_face);
    }
    ~SavedGlState() {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        enable(GL_SCISSOR_TEST, scissor);
        if (blend)
            glEnablei(GL_BLEND, 0);
        else
            glDisablei(GL_BLEND, 0);
        glColorMaski(0, color_mask[0], color_mask[1], color_mask[2], color_mask[3]);
        glDepthMask(depth_mask);
        glDepthFunc(depth_func);
        // The core profile accepts only GL_FRONT_AND_BACK here, so a single value is enough to
        // restore the mode.
        glPolygonMode(GL_FRONT_AND_BACK, polygon_mode[0]);
        glUseProgram(program);
        glBindVertexArray(vao);
        for (int i = 0; i < 5; ++i)
            glBindBufferBase(GL_UNIFORM_BUFFER, kBlocks[i], blocks[i]);
        // Must follow the loop above, since each glBindBufferBase in it overwrites the general
        // binding.
        glBindBuffer(GL_UNIFORM_BUFFER, uniform_buffer);
        enable(GL_DEPTH_TEST, depth_test);
        enable(GL_CULL_FACE, cull);
        glFrontFace(front_face);
    }

private:
    static void enable(GLenum what, GLboolean on) { on ? glEnable(what) : glDisable(what); }
    // The uniform bindings that the two raw shaders declare. A block added to either shader needs
    // its binding here as well, or the renderer's buffer at that point would not be put back.
    static constexpr GLuint kBlocks[5] = {0, 1, 4, 17, 20};
    GLint framebuffer = 0, viewport[4] = {}, depth_func = 0, polygon_mode[2] = {}, program = 0, vao = 0;
    GLint uniform_buffer = 0, blocks[5] = {}, front_face = 0;
    GLboolean scissor = 0, blend = 0, color_mask[4] = {}, depth_mask = 0, depth_test = 0, cull = 0;
};

double raw_frame(Raw& r, int width, int height, const std::vector<Matrix>& matrices,
                 const std::vector<std::array<float, 16>>& materials) {
    // Destroyed only after the return value has been worked out, so putting the state back is not
    // part of the measured time. Reading it here comes before the clock starts.
    const SavedGlState saved;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, r.fbo);
    glViewport(0, 0, width, height);
    // Whatever the renderer left set.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    const float black[4] = {0, 0, 0, 0};
    // The clears obey the scissor test and the colour and depth masks, so they must come after
    // those have been reset above; otherwise part of the last frame could survive.
    glClearNamedFramebufferfv(r.fbo, GL_COLOR, 0, black);
    glClearNamedFramebufferfi(r.fbo, GL_DEPTH_STENCIL, 0, 1.0f, 0);
    glUseProgram(r.program);
    glBindVertexArray(r.vao);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, r.blocks[0]);
    glBindBufferBase(GL_UNIFORM_BUFFER, 1, r.blocks[1]);
    glBindBufferBase(GL_UNIFORM_BUFFER, 17, r.blocks[2]);
    // The vertex and pixel stages each declare a camera block of their own, at 4 and 20, over the
    // same bytes.
    glBindBufferBase(GL_UNIFORM_BUFFER, 4, r.blocks[3]);
    glBindBufferBase(GL_UNIFORM_BUFFER, 20, r.blocks[3]);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // Stays zero, so the vertex shader takes its single-matrix path. It is still uploaded for
    // every draw, because that update is part of the cost being compared.
    std::uint8_t draw_block[64] = {};
    float block_of_matrices[45][16] = {};
    std::uint8_t material[128] = {};
    auto start = Clock::now();
    for (int i = 0; i < kDraws; ++i) {
        // The shader multiplies the vector from the left and GL reads the 16 floats column by
        // column, so the matrix has to be turned over first.
        const Matrix t = OrvMath::transpose(matrices[i]);
        // Only the first of the 45 matrices changes; the other 44 stay zero, yet all 2880 bytes
        // are sent each time.
        std::memcpy(block_of_matrices[0], t.m, 64);
        // Fills the first 64 of the 128 bytes, which is all the shader's Material block covers.
        // The rest stays zero.
        std::memcpy(material, materials[i].data(), 64);
        glNamedBufferSubData(r.blocks[0], 0, 64, draw_block);
        glNamedBufferSubData(r.blocks[1], 0, sizeof block_of_matrices, block_of_matrices);
        glNamedBufferSubData(r.blocks[2], 0, 128, material);
        // A mirroring matrix has a negative determinant and turns the winding round. The matrices
        // of place() have 0.02 cubed, or 0.000008, so here the result is GL_CCW for every draw.
        glFrontFace(OrvMath::determinant(matrices[i]) >= 0.0f ? GL_CCW : GL_CW);
        // The null pointer means offset 0 in the index buffer attached to the vertex array.
        glDrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_SHORT, nullptr);
    }
    glFinish();
    return seconds(start, Clock::now());
}

}  // namespace

int main() {
    // Has to come before initialize, where the GL driver starts. An existing value of the variable
    // is kept.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    // Declared before the renderer, which holds a pointer to it, so it is destroyed after it.
    SourceFiles files;
    OrvRenderer::Renderer renderer(&files);
    OrvRenderer::WindowDescription headless;
    if (!renderer.initialize(&headless)) {
        std::printf("mesh_draws: no device\n");
        return 1;
    }
    const int width = renderer.get_width(), height = renderer.get_height();
    OrvRenderer::Texture target(&renderer);
    target.create_render_target(width, height, 6);

    auto* mesh = static_cast<OrvRenderer::Mesh*>(renderer.create_mesh());
    mesh->set_mesh_layout();
    mesh->append_positions(kCorners, 8);
    mesh->append_normals(kCorners, 8);
    mesh->resize_texcoords(8);
    mesh->resize_bytes(8);
    mesh->set_indices16(kCube, 36);
    // Comes once all the streams and the indices are filled in. The vertex and index data match
    // what build_raw uploads.
    mesh->build_buffers();

    std::vector<Matrix> matrices;
    std::vector<std::array<float, 16>> materials;
    for (int i = 0; i < kDraws; ++i) {
        matrices.push_back(place(i));
        // Red runs through seven steps from 0 to 6/7 while green, blue and alpha stay fixed. The
        // pair of ones is the uv scale; fog, uv offset and mask colour are zero.
        materials.push_back({float(i % 7) / 7.0f, 0.5f, 1.0f, 1.0f, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0});
    }
    // The camera block: view_projection (the fifth matrix) is the identity,
    // the far plane 1.
    std::vector<float> camera(6 * 16 + 8, 0.0f);
    // Steps of 5 walk the diagonal: floats 64, 69, 74 and 79 become 1. Being symmetric, the
    // identity reads the same by rows or by columns.
    for (int k = 0; k < 4; ++k)
        camera[4 * 16 + k * 5] = 1.0f;
    // Float 103, the last one, which the raw pixel shader reads as look_far.w and divides by. Left
    // at zero, its depth would be 0 / 0.
    camera[6 * 16 + 7] = 1.0f;
    OrvGpu::BufferDesc cd;
    cd.byte_width = static_cast<std::uint32_t>(camera.size() * 4);
    cd.bind_flags = OrvGpu::Bind::constant_buffer;
    OrvGpu::SubresourceData init{camera.data(), 0, 0};
    OrvGpu::Ref<OrvGpu::Buffer> camera_block;
    renderer.get_device()->create_buffer(cd, &init, &camera_block);
    renderer.set_cull_mode(1);    // none, as the raw loop
    renderer.set_blend(0, 0, 0);  // off, as the raw loop
    renderer.set_depth_mode(1);

    Raw raw;
    {
        // The braces end its life right after the build, so the renderer finds its own state again
        // before the first drawer frame.
        const SavedGlState saved;
        build_raw(raw, width, height, camera);
    }
    double best_drawer = 1e9, best_raw = 1e9;
    for (int f = 0; f < kFrames; ++f) {  // alternate, so both see the same machine
        best_drawer =
            std::min(best_drawer, drawer_frame(renderer, &target, mesh, matrices, materials, camera_block.get()));
        best_raw = std::min(best_raw, raw_frame(raw, width, height, matrices, materials));
    }
    // Read once after the last frame. The raw frames draw into a target of their own, so this one
    // still holds the drawer's last picture.
    const int drawn = covered(OrvGpu::Debug::read_pixels(target.get_resource()));
    // Both drew the same picture, or the ratio means nothing.
    std::vector<std::uint32_t> raw_pixels(static_cast<std::size_t>(width) * height);
    // Four bytes per pixel keep each row a multiple of 4, so the rows arrive without padding and
    // fit the vector exactly.
    glGetTextureImage(raw.target, 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(raw_pixels.size() * 4),
                      raw_pixels.data());
    const int raw_drawn =
        static_cast<int>(std::count_if(raw_pixels.begin(), raw_pixels.end(), [](std::uint32_t p) { return p != 0; }));
    // The counts are only printed, for the reader to compare; they do not change the exit code.
    std::printf("covered pixels: mesh drawer %d, raw GL %d\n", drawn, raw_drawn);
    std::printf("mesh drawer: %.2f ms for %d draws\n", best_drawer * 1e3, kDraws);
    std::printf("raw GL: %.2f ms for %d draws\n", best_raw * 1e3, kDraws);
    std::printf("mesh drawer / raw GL: %.2fx\n", best_drawer / best_raw);

    // Deleted while the renderer still lives, since its context must be current for these calls.
    glDeleteProgram(raw.program);
    glDeleteShader(raw.vs);
    glDeleteShader(raw.ps);
    glDeleteBuffers(4, raw.streams);
    glDeleteBuffers(1, &raw.indices);
    glDeleteBuffers(4, raw.blocks);
    glDeleteVertexArrays(1, &raw.vao);
    glDeleteFramebuffers(1, &raw.fbo);
    glDeleteTextures(1, &raw.target);
    glDeleteTextures(1, &raw.depth);
    // Gives back the mesh obtained from create_mesh before the renderer goes at the end of main.
    mesh->release();
    return 0;
}
