// A renderer of the real library classes on the real GPU layer: headless
// (null handle) or on an SDL offscreen window; drawing through GLSL records
// made here, read back through the GPU layer.
#pragma once

#include "../support/CoreShaders.h"
#include "Renderer.h"
#include "gpu/Debug.h"
#include "gpu/ShaderCode.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace RendererTestSupport {

using namespace OrvGpu;
using OrvRenderer::Renderer;

// Files served from memory (none unless a test adds them); every path asked
// for is kept.
class MemoryFiles final : public OrvRenderer::RendererCallbacks {
public:
    bool read_file(const char* path, OrvRenderer::FileBuffer* out) override {
        asked.push_back(path);
        auto found = files.find(path);
        if (found == files.end())
            return false;
        out->data = found->second.data();
        out->size = static_cast<std::uint32_t>(found->second.size());
        return true;
    }
    void extra_callback(void*) override {}

    std::map<std::string, std::string> files;
    std::vector<std::string> asked;
};

// The engine's own shaders that every device loads, from the content folder.
inline void add_core_shaders(MemoryFiles& to) {
    for (const char* name : OrvTestSupport::kCoreShaderFiles) {
        std::ifstream in(std::string(ORV_SOURCE_DIR) + "/content/core/" + name, std::ios::binary);
        to.files[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
}

class RendererFixture : public ::testing::Test {
protected:
    RendererFixture() { add_core_shaders(files); }

    void SetUp() override { Debug::reset_counters(); }

    void TearDown() override {
        vs.reset();
        ps.reset();
        renderer.reset();
        if (window)
            SDL_DestroyWindow(window);
        if (video)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        EXPECT_EQ(Debug::counters().gl_errors, 0);
        EXPECT_EQ(Debug::counters().live_objects, 0);
    }

    SDL_Window* open_window(int w, int h) {
        EXPECT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        video = true;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window = SDL_CreateWindow("renderer", 0, 0, w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        EXPECT_NE(window, nullptr) << SDL_GetError();
        return window;
    }

    bool start(void* handle) {
        renderer = std::make_unique<Renderer>(&files);
        OrvRenderer::WindowDescription d;
        d.handle = handle;
        return renderer->initialize(&d);
    }

    // A quad over the whole target from the vertex id, in one colour.
    void use_quad_shaders(float r, float g, float b, float a) {
        ShaderCode vc;
        vc.stage = ShaderStage::vertex;
        vc.glsl =
            "#version 450\nvoid main() {\n"
            "  vec2 p = vec2((gl_VertexID & 1) != 0 ? 1.0 : -1.0, (gl_VertexID & 2) != 0 ? -1.0 : 1.0);\n"
            "  gl_Position = vec4(p, 0.5, 1.0);\n}\n";
        ShaderCode pc;
        pc.stage = ShaderStage::pixel;
        pc.glsl = "#version 450\nlayout(location = 0) out vec4 o;\nvoid main() { o = vec4(" + std::to_string(r) + ", " +
                  std::to_string(g) + ", " + std::to_string(b) + ", " + std::to_string(a) + "); }\n";
        auto vb = encode_shader_code(vc);
        auto pb = encode_shader_code(pc);
        ASSERT_EQ(renderer->get_device()->create_vertex_shader(vb.data(), vb.size(), &vs), Result::ok);
        ASSERT_EQ(renderer->get_device()->create_pixel_shader(pb.data(), pb.size(), &ps), Result::ok);
        renderer->get_context()->vs_set_shader(vs.get());
        renderer->get_context()->ps_set_shader(ps.get());
    }

    MemoryFiles files;
    std::unique_ptr<Renderer> renderer;
    SDL_Window* window = nullptr;
    bool video = false;
    Ref<VertexShader> vs;
    Ref<PixelShader> ps;
};

}  // namespace RendererTestSupport
