// What the GL frame suites draw with: the engine world of EngineWorldTest.h
// with a file system over the engine's content folder, the renderer over its
// own classes as its library (CoreRenderer.h, so a test reads the targets
// back) and the deferred pipeline; no audio, no loopback. start() opens the
// renderer headless (Mesa's software renderer), registers the client's
// texture and model loaders and the built-in models, and sets the
// architecture when given one; the suite then registers its component
// subsystems, as a program does once its window is open.
//
// A scene camera looks down at `centre` from 150 above and 150 before it,
// and a white-textured square can lie there, ready for the pipeline's layers.
// TearDown: the squares, then the world, then no GL error may have happened.
#pragma once

#include "CoreRenderer.h"
#include "EngineWorldTest.h"
#include "Texture.h"
#include "gpu/Debug.h"

#include "core/Holders.h"
#include "draw/MaterialRecord.h"
#include "draw/Renderable.h"
#include "object/Hash.h"
#include "resource/BuiltinModels.h"
#include "resource/Texture.h"
#include "scene/Scene.h"

#include "OrvMath/Geometry.h"
#include "OrvRenderer/MeshConnector.h"
#include "OrvRenderer/TextureConnector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace OrvTestSupport {

// Red, green, blue in bytes.
using RgbBytes = std::array<int, 3>;

class GlFrameTest : public EngineWorldTest {
public:
    // Where the camera looks and the square lies.
    static constexpr Vector3 centre{0.0f, 0.0f, -347.5f};

protected:
    // The world up to the pipeline; the architecture set when one is given.
    // Call with ASSERT_NO_FATAL_FAILURE.
    void start(const char* architecture) {
        OrvGpu::Debug::reset_counters();
        auto files = std::make_shared<OrvFS::FileSystemInterface>();
        ASSERT_TRUE(files->connector->mount((std::string(ORV_SOURCE_DIR) + "/content/core").c_str(), "", true));
        WorldParts parts;
        parts.renderer = parts.pipeline = true;
        parts.renderer_library = core_renderer_library();
        ASSERT_NO_FATAL_FAILURE(EngineWorldTest::start(std::move(parts), std::move(files)));
        OrvRenderer::WindowDescription headless;
        ASSERT_TRUE(gpu()->initialize(&headless));
        // The textures and models the frames use.
        ASSERT_NO_FATAL_FAILURE(register_loaders({"Texture", "png", "Model"}));
        OrvEngine::build_builtin_models(*resources);
        if (architecture) {
            ASSERT_TRUE(pipeline->set_render_architecture(architecture));
        }
    }

    void TearDown() override {
        // The renderer outlives the engine, for the GL-error check.
        std::shared_ptr<OrvEngine::Renderer> kept = renderer ? renderer->shared_from_this() : nullptr;
        for (OrvRenderer::MeshConnector* mesh : meshes)
            gpu()->destroy_mesh(mesh);
        meshes.clear();
        if (white)
            gpu()->destroy_texture(white);
        white = nullptr;
        EngineWorldTest::TearDown();
        EXPECT_EQ(OrvGpu::Debug::counters().gl_errors, 0);
    }

    OrvRenderer::RendererConnector* gpu() { return renderer->connector; }
    OrvRenderer::IntermediateRendererConnector* immediate() { return gpu()->get_intermediate_renderer(); }

    // Opens a frame as a scene draws one: the renderer's frame, then the
    // immediate renderer's with the scene's camera, sun camera and constants.
    // The caller ends it (immediate()->end()).
    OrvRenderer::IntermediateRendererConnector* begin_scene_frame(const OrvEngine::Scene& s) {
        gpu()->begin_frame();
        return begin_scene_drawing(s);
    }
    // The immediate renderer's part of that, in the frame the renderer has
    // open (into whatever target the caller bound).
    OrvRenderer::IntermediateRendererConnector* begin_scene_drawing(const OrvEngine::Scene& s) {
        immediate()->begin();
        immediate()->set_constant_buffer_0(&s.camera.shader_block);
        immediate()->set_constant_buffer_1(&s.sun_camera.shader_block);
        immediate()->set_constant_buffer_2(&s.shader_params);
        return immediate();
    }

    // A texture read back.
    static OrvGpu::Debug::Pixels read(OrvRenderer::TextureConnector* t) {
        return OrvGpu::Debug::read_pixels(static_cast<OrvRenderer::Texture*>(t)->get_resource());
    }
    static OrvGpu::Debug::Pixels read(OrvEngine::Texture* t) { return read(t->texture); }

    // The scene's camera 150 above and 150 before the centre, looking at it;
    // the sun (light 0) in sun_colour, shining down and forwards.
    static void look_at_centre(OrvEngine::Scene& scene, const std::array<float, 4>& sun_colour) {
        scene.camera.position = Vector3(0.0f, 150.0f, centre.z - 150.0f);
        scene.camera.look_at(centre);
        scene.camera.update(1.0);
        const float towards[4] = {0.0f, -0.8f, 0.6f, 1.0f};
        std::copy(sun_colour.begin(), sun_colour.end(), scene.shader_params.light_color[0]);
        std::copy(towards, towards + 4, scene.shader_params.light_direction[0]);
    }

    // A square of side `size` at height y around the centre, facing up; it
    // goes at TearDown.
    OrvRenderer::MeshConnector* make_square(float size, float y = 0.0f) {
        OrvRenderer::MeshConnector* mesh = gpu()->create_mesh();
        mesh->set_mesh_layout();
        const float h = size / 2;
        const float positions[12] = {centre.x - h, y, centre.z - h, centre.x - h, y, centre.z + h,
                                     centre.x + h, y, centre.z + h, centre.x + h, y, centre.z - h};
        const float normals[12] = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
        const float texcoords[8] = {0, 1, 0, 0, 1, 0, 1, 1};
        mesh->append_positions(positions, 4);
        mesh->append_normals(normals, 4);
        mesh->append_texcoords(texcoords, 4);
        mesh->resize_bytes(4);
        const std::uint16_t indices[6] = {0, 2, 1, 0, 3, 2};
        mesh->set_indices16(indices, 6);
        mesh->build_buffers();
        meshes.push_back(mesh);
        return mesh;
    }

    // `plane`: a square of `size` lying flat at the centre on layer "level",
    // in the material's colour over `white` (models draw with a white texture
    // where they have none of their own). Call with ASSERT_NO_FATAL_FAILURE.
    void make_plane(float size, float r, float g, float b) {
        plane_material.set_color(r, g, b, 1.0f);
        plane.layers[0] = OrvEngine::message_id("level");
        plane.draw.mesh = make_square(size);
        white = gpu()->create_texture();
        const std::uint32_t texel = 0xFFFFFFFFu;
        ASSERT_TRUE(white->create(1, 1, 0, &texel));
        plane.draw.texture0 = white;
        plane.set_material(&plane_material);
        plane.set_index_range(0, 6);
        plane.bind_render();
    }

    // The pixel of a frame `frame` wide and high where a world point lands.
    static std::pair<int, int> pixel_of(const OrvEngine::Scene& scene, const Vector3& p, int frame) {
        const Vector3 ndc = OrvMath::transform_coord(p, scene.camera.view_projection);
        return {static_cast<int>((ndc.x + 1.0f) * 0.5f * frame), static_cast<int>((1.0f - ndc.y) * 0.5f * frame)};
    }
    // Red, green, blue in bytes at the pixel where a world point lands (the
    // frame's edge for a point beyond it), from bytes or from floats.
    static RgbBytes rgb_at(const OrvGpu::Debug::Pixels& p, const OrvEngine::Scene& scene, const Vector3& where,
                           int frame) {
        const Vector3 ndc = OrvMath::transform_coord(where, scene.camera.view_projection);
        const float last = static_cast<float>(frame - 1);
        const auto x = static_cast<std::uint32_t>(std::clamp((ndc.x + 1.0f) * 0.5f * frame, 0.0f, last));
        const auto y = static_cast<std::uint32_t>(std::clamp((1.0f - ndc.y) * 0.5f * frame, 0.0f, last));
        if (!p.rgba.empty()) {
            const std::uint32_t word = p.at(x, y);
            return {static_cast<int>(word >> 24), static_cast<int>(word >> 16 & 0xFF),
                    static_cast<int>(word >> 8 & 0xFF)};
        }
        RgbBytes c{};
        for (std::uint32_t i = 0; i < 3 && i < p.channels; ++i)
            c[i] = static_cast<int>(std::min(p.value(x, y, i), 1.0f) * 255.0f);
        return c;
    }
    static std::string text(const RgbBytes& c) {
        std::ostringstream out;
        out << c[0] << "," << c[1] << "," << c[2];
        return out.str();
    }

    std::vector<OrvRenderer::MeshConnector*> meshes;
    OrvRenderer::TextureConnector* white = nullptr;
    OrvEngine::MaterialRecord plane_material;
    OrvEngine::Renderable plane;
};

}  // namespace OrvTestSupport
