// One frame walk of 2,000 mesh renderables filed in the "object" layer (each a
// 36-index cube with its own matrix and material) against the limit: the
// same 2,000 mesh-drawer calls in a plain loop with the layer's state applied
// once. On the headless GL context each frame ends with glFinish; the same
// comparison with a counting mesh drawer shows the walk's CPU cost alone.
// The best of several frames counts. Last line: "ratio <r>x" (GPU).
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include "CoreRenderer.h"
#include "WorldEngine.h"

#include "Renderer.h"
#include "Texture.h"

#include "core/Holders.h"
#include "draw/MaterialRecord.h"
#include "draw/Renderable.h"
#include "object/Hash.h"
#include "render/RenderPipeline.h"
#include "scene/RenderSubsystemState.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvRenderer/MeshConnector.h"
#include "OrvRenderer/MeshRendererConnector.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace OrvEngine;

constexpr int kRenderables = 2000;
constexpr int kFrames = 15;

const float kCorners[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                              {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
const std::uint16_t kCube[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                 3, 6, 2, 3, 7, 6, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Counts the records it is given and reads one field of each, so neither
// side's loop is empty.
class CountingDrawer : public OrvRenderer::MeshRendererConnector {
public:
    void draw(const OrvRenderer::MeshDrawRecord* record) override {
        ++count;
        sum += record->index_count;
    }
    void push_state() override {}
    void pop_state() override {}
    long count = 0;
    unsigned long sum = 0;
};

struct Scene3D {
    std::vector<Matrix> matrices;
    std::vector<MaterialRecord> materials;
    std::vector<Renderable> renderables;
};

}  // namespace

int main() {
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    auto fs = std::make_shared<OrvFS::FileSystemInterface>();
    if (!fs->connector->mount((std::string(ORV_SOURCE_DIR) + "/content/core").c_str(), "", true)) {
        std::printf("render_pipeline: no content folder\n");
        return 1;
    }
    // A real engine with the renderer over its own classes and the pipeline;
    // no audio or loopback.
    OrvTestSupport::WorldParts parts;
    parts.file_system = fs;
    parts.renderer = parts.pipeline = true;
    parts.renderer_library = OrvTestSupport::core_renderer_library();
    OrvTestSupport::WorldEngine engine(std::move(parts));
    OrvRenderer::RendererConnector* gpu = engine.get_systems().renderer->connector;
    OrvRenderer::WindowDescription headless;
    if (!gpu->initialize(&headless)) {
        std::printf("render_pipeline: no device\n");
        return 1;
    }
    auto* library = static_cast<OrvRenderer::Renderer*>(gpu);
    RenderPipeline& pipeline = *engine.get_systems().render_pipeline;
    OrvRenderer::MeshRendererConnector* drawer = pipeline.get_mesh_renderer();

    OrvRenderer::MeshConnector* mesh = gpu->create_mesh();
    mesh->set_mesh_layout();
    mesh->append_positions(kCorners, 8);
    mesh->append_normals(kCorners, 8);
    mesh->resize_texcoords(8);
    mesh->resize_bytes(8);
    mesh->set_indices16(kCube, 36);
    mesh->build_buffers();

    Scene3D scene;
    scene.matrices.resize(kRenderables);
    scene.materials.resize(kRenderables);
    scene.renderables.resize(kRenderables);
    std::vector<int> owners(kRenderables);
    for (int i = 0; i < kRenderables; ++i) {
        const float x = -0.95f + 0.05f * float(i % 40), y = -0.95f + 0.05f * float((i / 40) % 40);
        scene.matrices[i] = OrvMath::scaling(0.02f, 0.02f, 0.02f) * OrvMath::translation(x, y, 0.5f);
        scene.materials[i].set_color(float(i % 7) / 7.0f, 0.5f, 1.0f, 1.0f);
        Renderable& r = scene.renderables[i];
        r.layers[0] = message_id("object");
        r.owner = &owners[i];
        r.draw.mesh = mesh;
        r.draw.matrices = &scene.matrices[i];
        r.set_material(&scene.materials[i]);
        r.set_index_range(0, 36);
        r.bind_render();
    }

    OrvRenderer::Texture target(library);
    target.create_render_target(library->get_width(), library->get_height(), 6);
    RenderSubsystemState state;  // drawn forward into the bound target
    const RenderLayer* layer = pipeline.find_layer(message_id("object"));

    auto begin = [&] {
        gpu->begin_frame();
        target.clear();
        target.bind_target(nullptr);
    };
    auto walk = [&] {
        auto start = Clock::now();
        for (Renderable& r : scene.renderables)
            pipeline.add_to_layers(r, 0);
        pipeline.render(&state);
        return start;
    };
    auto limit = [&](OrvRenderer::MeshRendererConnector* to) {
        auto start = Clock::now();
        gpu->push_state();
        layer->apply();
        gpu->use_effect(layer->mesh_effect.c_str());
        for (const Renderable& r : scene.renderables)
            to->draw(&r.draw);
        gpu->pop_state();
        return start;
    };

    double gpu_walk = 1e9, gpu_limit = 1e9, cpu_walk = 1e9, cpu_limit = 1e9;
    for (int f = 0; f < kFrames; ++f) {
        begin();
        auto a = walk();
        glFinish();
        gpu_walk = std::min(gpu_walk, seconds(a, Clock::now()));
        begin();
        auto b = limit(drawer);
        glFinish();
        gpu_limit = std::min(gpu_limit, seconds(b, Clock::now()));
    }

    // The same with the counting drawer in place of the GPU's.
    CountingDrawer counter;
    // Called through a pointer the compiler cannot see through, as the
    // renderables' callbacks call it.
    OrvRenderer::MeshRendererConnector* volatile counting = &counter;
    for (Renderable& r : scene.renderables)
        r.render_callback = [&counting, &r](DrawPass*) { counting->draw(&r.draw); };
    for (int f = 0; f < kFrames; ++f) {
        begin();
        auto a = walk();
        cpu_walk = std::min(cpu_walk, seconds(a, Clock::now()));
        auto b = limit(counting);
        cpu_limit = std::min(cpu_limit, seconds(b, Clock::now()));
    }
    std::printf("counted draws: %ld (index sum %lu)\n", counter.count, counter.sum);
    std::printf("frame walk, counting drawer: %.3f ms; plain loop: %.3f ms\n", cpu_walk * 1e3, cpu_limit * 1e3);
    std::printf("render_pipeline cpu: %.2fx\n", cpu_walk / cpu_limit);
    std::printf("frame walk, GPU: %.2f ms; plain loop: %.2f ms for %d renderables\n", gpu_walk * 1e3, gpu_limit * 1e3,
                kRenderables);
    std::printf("render_pipeline gpu: %.2fx (target 1.15x)\n", gpu_walk / gpu_limit);
    std::printf("ratio %.2fx\n", gpu_walk / gpu_limit);
    gpu->destroy_mesh(mesh);
    return 0;
}
