// A pipeline over the recording renderer, with the real resource factory and
// the client's texture loaders on a temporary folder (the "png" files hold no
// picture: the recording textures accept any bytes), and a scene for the
// cameras: a real engine (WorldEngine.h) with the renderer and the pipeline.
#pragma once

#include "RecordingRenderer.h"
#include "TempFolder.h"
#include "WorldEngine.h"

#include "core/Holders.h"
#include "draw/Renderable.h"
#include "object/Hash.h"
#include "render/DeferredContext32_High.h"
#include "render/DeferredContext32_Low.h"
#include "render/RenderPipeline.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"
#include "resource/TextureLoader.h"
#include "scene/RenderSubsystemState.h"
#include "scene/Scene.h"

#include "OrvFS/FileSystemInterface.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace RenderTests {

using namespace OrvEngine;
using OrvTestSupport::register_client_loaders;
using OrvTestSupport::WorldEngine;
using OrvTestSupport::WorldParts;

inline OrvRenderer::TextureConnector* gpu(Texture* t) { return t ? t->texture : nullptr; }

// A message's id by name, for the pipeline's tables.
inline std::uint32_t id(const char* name) { return message_id(name); }

class PipelineWorld {
public:
    // The shared textures the contexts look up by path; armor_cubemap.png and
    // rg_noise.png are left missing.
    explicit PipelineWorld(std::vector<std::string> files = {"gfx/other/white.png", "gfx/other/ice.png"}) {
        // Without a folder of its own the world writes into /tmp, but only
        // removes what it made.
        root = folder.made() ? folder.string() : "/tmp";
        for (const std::string& path : files) {
            std::filesystem::create_directories((std::filesystem::path(root) / path).parent_path());
            std::ofstream(std::filesystem::path(root) / path, std::ios::binary) << "picture";
        }
        auto fs = std::make_shared<OrvFS::FileSystemInterface>();
        fs->connector->mount(root.c_str(), "", true);
        WorldParts parts;
        parts.file_system = std::move(fs);
        parts.renderer = parts.pipeline = true;
        parts.renderer_library = recording_library();
        engine = std::make_unique<WorldEngine>(std::move(parts));
        renderer = engine->get_systems().renderer;
        factory = engine->get_systems().resource_factory;
        pipeline = engine->get_systems().render_pipeline;
        register_client_loaders(*engine, {"Texture", "png"});
        scene = std::make_unique<Scene>(nullptr, 1, nullptr);
        rec().blocks[&scene->camera.shader_block] = "camera0";
        rec().blocks[&scene->ui_camera.shader_block] = "camera2";
        rec().blocks[&scene->sun_camera.shader_block] = "camera3";
        state.scene = scene.get();
        state.deferred = true;
    }
    ~PipelineWorld() {
        other_state.reset();
        state.depth_holder.reset();
        scene.reset();
        engine.reset();
        folder.remove();
    }

    RecordingRenderer& rec() { return *static_cast<RecordingRenderer*>(renderer->connector); }
    CallLog& log() { return rec().log; }
    DeferredContext* context() { return pipeline->get_context(); }

    // Names the targets of the set made for w x h (0: the back buffer's), the
    // groups by their members, and the frame state's textures; asking for a
    // target that does not exist yet is a test failure.
    void label_targets(const std::vector<std::string>& names, int w = 0, int h = 0,
                       RenderSubsystemState* frame = nullptr) {
        const bool full = (w == 0 && h == 0) || (w == rec().width && h == rec().height);
        const std::size_t before = rec().textures.size();
        for (const std::string& name : names) {
            std::string key = "deferred:" + name;
            if (!full)
                key += ":" + std::to_string(w) + "x" + std::to_string(h);
            auto* t = dynamic_cast<Texture*>(factory->get_resource(key + "@Texture"));
            if (t && t->texture)
                log().labels[t->texture] = name;
        }
        EXPECT_EQ(rec().textures.size(), before) << "labelling made a target";
        for (const auto& texture : rec().textures) {
            if (texture->kind != OrvRenderer::TEXTURE_KIND_GROUP || texture->attached.empty())
                continue;
            const std::string first = log().label(texture->attached[0]);
            if (log().labels.count(texture.get()) == 0 && (first == "diffuse" || first == "light"))
                log().labels[texture.get()] = first == "diffuse" ? "group" : "light_group";
        }
        for (const char* path : {"gfx/other/white.png", "gfx/other/ice.png"})
            if (auto* t = dynamic_cast<Texture*>(factory->get_resource(path)))
                log().labels[t->texture] = std::filesystem::path(path).stem().string();
        RenderSubsystemState* s = frame ? frame : &state;
        if (gpu(s->output_texture))
            log().labels[gpu(s->output_texture)] = "output";
        if (gpu(s->depth_texture))
            log().labels[gpu(s->depth_texture)] = "depth";
    }

    OrvTestSupport::TempFolder folder{"orv-render-"};
    std::string root;
    std::unique_ptr<WorldEngine> engine;
    Renderer* renderer = nullptr;
    ResourceFactory* factory = nullptr;
    RenderPipeline* pipeline = nullptr;
    std::unique_ptr<Scene> scene;
    RenderSubsystemState state;
    std::unique_ptr<RenderSubsystemState> other_state;
};

const std::vector<std::string> kLowTargets = {"diffuse", "geometry1", "geometry2", "light", "shadow", "heat_haze"};
const std::vector<std::string> kHighTargets = {"diffuse",  "geometry1",       "geometry2", "geometry3",  "light",
                                               "shadow",   "heat_haze",       "bloom",     "bloom_blur", "bloom_result",
                                               "low_blur", "low_blur_result", "background"};

// A renderable whose callback writes "draw(<tag>)" into the log.
struct TaggedRenderable {
    TaggedRenderable(CallLog& log, std::string tag, std::uint32_t layer, bool immediate = false) {
        renderable.layers[0] = layer;
        CallLog* into = &log;
        auto draw = [into, tag](DrawPass*) { into->add(nullptr, "draw(" + tag + ")"); };
        if (immediate)
            renderable.set_render_callback(draw);
        else
            renderable.render_callback = draw;
    }
    Renderable renderable;
};

}  // namespace RenderTests
