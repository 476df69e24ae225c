// One frame of 20,000 coloured rectangles through the immediate drawer
// (begin, one draw_rect each, end) against a plain GL loop that writes the
// same 120,000 vertices into one buffer and draws them once (the limit).
// Both frames end with glFinish; the best of several frames counts. Last
// line: "immediate drawer / raw GL: <ratio>x".
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include "../../tests/support/CoreShaders.h"

#include "IntermediateRenderer.h"
#include "Renderer.h"

#include <algorithm>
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

// At 20,000 the grid in rect is filled exactly once: 200 columns by 100 rows, so no two rectangles
// share a place.
constexpr int kRects = 20000;
constexpr int kFrames = 7;
constexpr int kWidth = 192, kHeight = 108;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Reads the core shader files into memory when constructed, so a lookup during a measured frame
// touches no disk.
class Files final : public OrvRenderer::RendererCallbacks {
public:
    Files() {
        for (const char* name : OrvTestSupport::kCoreShaderFiles) {
            std::ifstream in(std::string(ORV_SOURCE_DIR) + "/content/core/" + name, std::ios::binary);
            files[name] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    bool read_file(const char* path, OrvRenderer::FileBuffer* out) override {
        auto found = files.find(path);
        if (found == files.end())
            return false;
        // Points into the string held by the map. Nothing changes the map after construction, so
        // the pointer stays good as long as this object lives.
        out->data = found->second.data();
        out->size = static_cast<std::uint32_t>(found->second.size());
        return true;
    }
    void extra_callback(void*) override {}
    std::map<std::string, std::string> files;
};

// Rectangle i: a small square on a 200 x 100 grid with its own colours.
OrvRenderer::QuadRecord rect(int i) {
    OrvRenderer::QuadRecord q;
    // The grid spans 1920 x 1080 units: 200 steps of 9.6 and 100 of 10.8. Rectangle 201 is column
    // 1, row 1, at (9.6, 10.8); the last starts at (1910.4, 1069.2) and still fits.
    q.x = float(i % 200) * 9.6f;
    q.y = float((i / 200) % 100) * 10.8f;
    q.width = 8;
    q.height = 8;
    // The cast comes first so that the product wraps as unsigned instead of overflowing an int.
    // The low byte, which colour() reads as alpha, is forced to full: i = 1 gives 0x9E3779FF.
    auto c = static_cast<std::uint32_t>(i) * 2654435761u | 0xFFu;
    q.colors[0] = q.colors[1] = c;
    // Flips the two top bytes, red and green, and keeps blue and alpha: 0x9E3779FF becomes
    // 0x61C879FF.
    q.colors[2] = q.colors[3] = c ^ 0xFFFF0000u;
    return q;
}

double immediate_frame(OrvRenderer::Renderer& renderer, OrvRenderer::Texture& target) {
    OrvRenderer::IntermediateRendererConnector* d = renderer.get_intermediate_renderer();
    auto start = Clock::now();
    renderer.begin_frame();
    renderer.bind_single_target(&target);
    d->begin();
    for (int i = 0; i < kRects; ++i) {
        // Built inside the timed loop, as raw_frame does it, so the cost of rect falls on both
        // sides of the ratio.
        OrvRenderer::QuadRecord q = rect(i);
        d->draw_rect(&q);
    }
    d->end();
    // Waits until the GPU is done; without it the clock would stop once the commands were merely
    // queued.
    glFinish();
    return seconds(start, Clock::now());
}

// The drawer's vertex, interleaved.
struct RawVertex {
    float p[3], t[2], c[4], n[3];
    // No attribute of the raw loop reads these four bytes. They bring the vertex to 52 bytes and
    // are uploaded with the rest.
    std::uint8_t model, material, pad[2];
};

void colour(std::uint32_t w, float* c) {
    // Takes the top byte first: the shifts are 24, 16, 8 and 0, so 0x9E3779FF gives 158, 55, 121
    // and 255, each over 255.
    for (int k = 0; k < 4; ++k)
        c[k] = float((w >> (24 - 8 * k)) & 0xFF) / 255.0f;
}

// Maps the 1920 x 1080 grid to clip space with y pointing down: (0, 0) goes to (-1, 1) and (960,
// 540) to the centre, whatever the size of the viewport.
const char* kRawVs =
    "#version 450\nlayout(location = 0) in vec3 p;\nlayout(location = 1) in vec2 t;\n"
    "layout(location = 2) in vec4 c;\nlayout(location = 3) in vec3 n;\n"
    "layout(location = 0) out vec4 colour;\nvoid main() {\n"
    "  colour = c;\n  gl_Position = vec4(p.x / 960.0 - 1.0, 1.0 - p.y / 540.0, 0.5, 1.0);\n}\n";
const char* kRawPs =
    "#version 450\nlayout(location = 0) in vec4 colour;\nlayout(location = 0) out vec4 o;\n"
    "void main() { o = colour; }\n";

struct Raw {
    GLuint fbo = 0, target = 0, vao = 0, buffer = 0, program = 0;
    std::vector<RawVertex> vertices;
};

double raw_frame(Raw& r) {
    auto start = Clock::now();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, r.fbo);
    glViewport(0, 0, kWidth, kHeight);
    glUseProgram(r.program);
    glBindVertexArray(r.vao);
    // Keeps the capacity that build_raw reserved, so the push_backs below do not allocate within
    // the timed part.
    r.vertices.clear();
    for (int i = 0; i < kRects; ++i) {
        OrvRenderer::QuadRecord q = rect(i);
        // Two triangles: top left, top right, bottom left, then bottom left, top right, bottom
        // right.
        const float xs[6] = {q.x, q.x + q.width, q.x, q.x, q.x + q.width, q.x + q.width};
        const float ys[6] = {q.y, q.y, q.y + q.height, q.y + q.height, q.y, q.y + q.height};
        // Colours go round the rectangle from the top left, so bottom left is 3 and bottom right
        // is 2. This order must match xs and ys.
        const int corner[6] = {0, 1, 3, 3, 1, 2};
        for (int k = 0; k < 6; ++k) {
            RawVertex v{};
            v.p[0] = xs[k];
            v.p[1] = ys[k];
            v.t[0] = (k == 1 || k == 4 || k == 5) ? 1.0f : 0.0f;
            v.t[1] = (k == 2 || k == 3 || k == 5) ? 1.0f : 0.0f;
            colour(q.colors[corner[k]], v.c);
            r.vertices.push_back(v);
        }
    }
    // Replaces the buffer's storage but not its name, so the vertex array set up in build_raw
    // still refers to it.
    glNamedBufferData(r.buffer, GLsizeiptr(r.vertices.size() * sizeof(RawVertex)), r.vertices.data(), GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(r.vertices.size()));
    glFinish();
    return seconds(start, Clock::now());
}

GLuint compile(GLenum type, const char* text) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    return s;
}

void build_raw(Raw& r) {
    glCreateTextures(GL_TEXTURE_2D, 1, &r.target);
    glTextureStorage2D(r.target, 1, GL_RGBA8, kWidth, kHeight);
    glCreateFramebuffers(1, &r.fbo);
    glNamedFramebufferTexture(r.fbo, GL_COLOR_ATTACHMENT0, r.target, 0);
    glCreateBuffers(1, &r.buffer);
    glCreateVertexArrays(1, &r.vao);
    glVertexArrayVertexBuffer(r.vao, 0, r.buffer, 0, sizeof(RawVertex));
    const GLint sizes[4] = {3, 2, 4, 3};
    // Byte offsets of p, t, c and n in RawVertex: 3 floats make 12, 2 more make 20, 4 more make
    // 36. Change them together with the struct.
    const GLuint offsets[4] = {0, 12, 20, 36};
    for (GLuint a = 0; a < 4; ++a) {
        glEnableVertexArrayAttrib(r.vao, a);
        glVertexArrayAttribFormat(r.vao, a, sizes[a], GL_FLOAT, GL_FALSE, offsets[a]);
        glVertexArrayAttribBinding(r.vao, a, 0);
    }
    r.program = glCreateProgram();
    GLuint vs = compile(GL_VERTEX_SHADER, kRawVs), ps = compile(GL_FRAGMENT_SHADER, kRawPs);
    glAttachShader(r.program, vs);
    glAttachShader(r.program, ps);
    glLinkProgram(r.program);
    // Shaders still attached are only marked here; they go when the program is deleted.
    glDeleteShader(vs);
    glDeleteShader(ps);
    r.vertices.reserve(std::size_t(kRects) * 6);
}

}  // namespace

int main() {
    // Set before the renderer starts GL, so that Mesa sees it. The last argument, 0, leaves a
    // value already in the environment alone.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    Files files;
    {
        OrvRenderer::Renderer renderer(&files);
        OrvRenderer::WindowDescription headless;
        if (!renderer.initialize(&headless)) {
            std::printf("immediate_draws: no device\n");
            return 1;
        }
        OrvRenderer::Texture target(&renderer);
        target.create_render_target(kWidth, kHeight, 6);
        Raw raw;
        build_raw(raw);

        double best_immediate = 1e9, best_raw = 1e9;
        for (int f = 0; f < kFrames; ++f) {  // alternate, so both see the same machine
            // Taking the minimum drops slow first frames, which also pay for one-time work.
            best_immediate = std::min(best_immediate, immediate_frame(renderer, target));
            best_raw = std::min(best_raw, raw_frame(raw));
        }
        OrvRenderer::Statistics s;
        renderer.get_statistics(&s);
        std::printf("immediate drawer: %.2f ms for %d rectangles in %d draw call(s)\n", best_immediate * 1e3, kRects,
                    s.draw_calls);
        std::printf("raw GL: %.2f ms for %d vertices in one draw\n", best_raw * 1e3, kRects * 6);
        std::printf("immediate drawer / raw GL: %.2fx\n", best_immediate / best_raw);

        // Done by hand while the renderer is still alive, since these GL calls need its context.
        glDeleteProgram(raw.program);
        glDeleteVertexArrays(1, &raw.vao);
        glDeleteBuffers(1, &raw.buffer);
        glDeleteFramebuffers(1, &raw.fbo);
        glDeleteTextures(1, &raw.target);
        target.release();
    }
    return 0;
}
