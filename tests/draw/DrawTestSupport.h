// The draw suites' world: an engine (EngineWorldTest.h) with the real
// "transform" and "draw" subsystems over a renderer holder without a device
// (meshes and textures keep their data on the CPU side), its resource
// factory over a temporary folder with the client's model and texture
// loaders and the built-in models, its pipeline without a context whose
// buckets show what was filed, and its media renderer drawing through a
// drawer that records the lines it is given.
//
// The folder holds models/tree/parts5.obj (five parts), models/tree/two.obj
// (two parts), models/tree/rock.png and models/tree/rock_effect.png, and
// gfx/a.png and gfx/b.png (copies of the engine's white picture).
#pragma once

#include "EngineWorldTest.h"
#include "NullRenderer.h"
#include "TempFolder.h"

#include "core/Holders.h"
#include "render/DrawObjectSubsystem.h"
#include "render/MediaRenderer.h"
#include "render/RenderPipeline.h"
#include "render/RenderSection.h"
#include "resource/BuiltinModels.h"
#include "resource/MeshModel.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"
#include "resource/TextureLoader.h"
#include "world/TransformObjectComponent.h"

#include "OrvFS/FileSystemInterface.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace DrawTests {

using namespace OrvEngine;

// An OBJ text with one triangle per group "part1" .. "partN", part k lifted k
// units, so the model's box spans x 0..10, y 1..N, z 0..10.
inline std::string parts_obj(int parts) {
    std::ostringstream out;
    for (int k = 1; k <= parts; ++k)
        out << "v 0 " << k << " 0\nv 10 " << k << " 0\nv 0 " << k << " 10\n";
    out << "vt 0 0\nvn 0 1 0\n";
    for (int k = 1; k <= parts; ++k) {
        const int a = 3 * (k - 1);
        out << "g part" << k << "\nf " << a + 1 << "/1/1 " << a + 2 << "/1/1 " << a + 3 << "/1/1\n";
    }
    return out.str();
}

// Textures from files on a renderer without a device: the device would
// decode the file, so each file becomes one white texel the renderer keeps.
class TexelLoader : public TextureLoader {
public:
    using TextureLoader::TextureLoader;
    std::shared_ptr<Resource> load(OrvFS::File& file, const ResourceOptions&) override {
        const std::uint32_t texel = 0xFFFFFFFFu;
        std::shared_ptr<Texture> made = file.data ? new_texture() : nullptr;
        if (!made || !made->texture->create(1, 1, 0, &texel))
            return {};
        return made;
    }
};

// Records the lines, transforms and colours the media renderer sends.
class LineRecorder final : public OrvTestSupport::NullDrawer {
public:
    struct Line {
        Vector3 from, to;
        Matrix transform;
        float colour[4];
    };

    void set_transform(const float* m) override { std::copy(m, m + 16, &transform.m[0][0]); }
    void draw_line(float x1, float y1, float z1, float x2, float y2, float z2) override {
        lines.push_back({{x1, y1, z1}, {x2, y2, z2}, transform, {colour[0], colour[1], colour[2], colour[3]}});
    }
    void set_color(float r, float g, float b, float a) override {
        colour[0] = r;
        colour[1] = g;
        colour[2] = b;
        colour[3] = a;
    }
    void set_texture(TextureConnector* t) override { texture = t; }

    Matrix transform = Matrix::identity();
    float colour[4] = {0, 0, 0, 0};
    TextureConnector* texture = nullptr;
    std::vector<Line> lines;
};

class DrawWorld : public OrvTestSupport::EngineWorldTest {
protected:
    void SetUp() override {
        folder = OrvTestSupport::TempFolder("orv-draw-");
        ASSERT_TRUE(folder.made());
        root = folder.string();
        write("models/tree/parts5.obj", parts_obj(5));
        write("models/tree/two.obj", parts_obj(2));
        const std::string white = read_file(std::string(ORV_SOURCE_DIR) + "/content/core/gfx/other/white.png");
        ASSERT_FALSE(white.empty());
        for (const char* name : {"models/tree/rock.png", "models/tree/rock_effect.png", "gfx/a.png", "gfx/b.png"})
            write(name, white);

        auto files = std::make_shared<OrvFS::FileSystemInterface>();
        ASSERT_TRUE(files->connector->mount(root.c_str(), "", true));
        OrvTestSupport::WorldParts parts;
        parts.renderer = parts.pipeline = true;
        ASSERT_NO_FATAL_FAILURE(start(std::move(parts), std::move(files)));
        ASSERT_NO_FATAL_FAILURE(register_loaders({"Texture", "Model", "obj"}));
        ASSERT_TRUE(resources->add_loader("png", false, std::make_shared<TexelLoader>(renderer)));
        build_builtin_models(*resources);
        media->immediate = &lines;
        engine->register_subsystem("transform", std::make_shared<TransformObjectSubsystem>());
        draw = std::make_shared<DrawObjectSubsystem>(renderer);
        engine->register_subsystem("draw", draw);
        run("Thing = {}");
        scene = make_scene();
    }

    void TearDown() override {
        draw.reset();
        EngineWorldTest::TearDown();
        folder.remove();
    }

    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void write(const std::string& name, const std::string& bytes) {
        const std::filesystem::path path = std::filesystem::path(root) / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // A draw component on a new object of the template (with a transform
    // first when given one, so the draw component finds it).
    DrawObjectComponent* drawn(const std::string& settings, const std::string& transform = "",
                               const std::string& template_name = "Thing", Object** out = nullptr) {
        Object* object = create(template_name, scene);
        if (!transform.empty())
            add(object, "transform", transform);
        auto* c = static_cast<DrawObjectComponent*>(add(object, "draw", settings));
        if (out)
            *out = object;
        return c;
    }

    // What the pipeline holds under a layer now (meshes and immediates).
    std::vector<Renderable*> filed(const std::string& layer) const {
        std::vector<Renderable*> out;
        auto found = pipeline->section_store->buckets.find(message_id(layer));
        if (found == pipeline->section_store->buckets.end())
            return out;
        out = found->second->meshes;
        out.insert(out.end(), found->second->immediates.begin(), found->second->immediates.end());
        return out;
    }
    void render_pass() {
        pipeline->section_store->clear();
        draw->render(scene->get_subsystem_state(draw->id));
    }
    MeshModel* model(const std::string& key) { return dynamic_cast<MeshModel*>(resources->get_resource(key)); }
    Texture* texture(const std::string& key) { return dynamic_cast<Texture*>(resources->get_resource(key)); }

    OrvTestSupport::TempFolder folder;
    std::string root;
    LineRecorder lines;
    std::shared_ptr<DrawObjectSubsystem> draw;
    Scene* scene = nullptr;
};

}  // namespace DrawTests
