// A world with the media renderer over the recording renderer library, the
// real resource factory with two test loaders ("TestTexture" makes a texture
// of the requested size, "TestModel" a model with one part), the real Lua
// state and the sandbox's names.
#pragma once

#include "EngineWorld.h"
#include "MediaRecorder.h"

#include "core/Camera.h"
#include "resource/MeshModel.h"
#include "resource/ResourceLoader.h"
#include "resource/Texture.h"
#include "resource/Video.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace MediaTests {

// Makes textures from the requested options alone, with no file. The form of load that takes a
// file returns null, so keys have to go through load_by_name.
class TestTextureLoader final : public OrvEngine::ResourceLoader {
public:
    std::shared_ptr<OrvEngine::Resource> load(OrvFS::File&, const OrvEngine::ResourceOptions&) override {
        return nullptr;
    }
    std::shared_ptr<OrvEngine::Resource> load_by_name(const OrvEngine::ResourceOptions& options) override {
        // The number in the name is the count made so far: the first texture is "tex0", the next
        // "tex1".
        made.push_back(std::make_unique<SizedTexture>(
            "tex" + std::to_string(made.size()), static_cast<int>(options.width), static_cast<int>(options.height)));
        SizedTexture* t = made.back().get();
        // The give-back function does nothing because the loader keeps ownership through `made`.
        // The loader must therefore outlive the textures it handed out.
        return std::make_shared<OrvEngine::Texture>(t, OrvEngine::Texture::GiveBack([](auto*) {}));
    }
    // Holding pointers keeps each texture at a fixed address while the vector grows.
    std::vector<std::unique_ptr<SizedTexture>> made;
};

class TestModelLoader final : public OrvEngine::ResourceLoader {
public:
    std::shared_ptr<OrvEngine::Resource> load(OrvFS::File&, const OrvEngine::ResourceOptions&) override {
        return nullptr;
    }
    std::shared_ptr<OrvEngine::Resource> load_by_name(const OrvEngine::ResourceOptions&) override {
        auto model = std::make_shared<OrvEngine::MeshModel>();
        // Gives the model one default part, so parts[0] exists for tests that select it. The
        // loader does not set the state; a test marks the model ready itself.
        model->parts.emplace_back();
        return model;
    }
};

// A video without a decoder showing a given texture; it never frees itself.
class TestVideoLoader final : public OrvEngine::ResourceLoader {
public:
    std::shared_ptr<OrvEngine::Resource> load(OrvFS::File&, const OrvEngine::ResourceOptions&) override {
        return nullptr;
    }
    std::shared_ptr<OrvEngine::Resource> load_by_name(const OrvEngine::ResourceOptions&) override {
        auto video = std::make_shared<OrvEngine::Video>(nullptr);
        video->free_posted = true;
        // Without a texture set beforehand the video is handed out with none.
        if (shows) {
            video->texture = shows;
            // shared_from_this needs a texture already held by a shared_ptr, as those from the
            // texture loader are; otherwise it throws.
            video->texture_alive = shows->shared_from_this();
        }
        return video;
    }
    // Not owned. Set it before the video is requested, since it is read only while loading.
    OrvEngine::Texture* shows = nullptr;
};

using TestLua = OrvTestSupport::RecordingLua<OrvEngine::LuaState>;

class MediaWorld : public OrvTestSupport::EngineWorld<TestLua> {
public:
    MediaWorld() {
        auto files = std::make_shared<OrvFS::FileSystemInterface>();
        files->connector->initialize();
        // The Lua state gets the raw pointer before `files` is moved into build(); the move passes
        // on ownership and leaves the object where it is.
        auto state = std::make_shared<TestLua>(files.get());
        OrvTestSupport::WorldParts parts;
        parts.renderer = true;
        parts.renderer_library = recorder_library();
        // Must come before the rest: the loaders are added to the `resources` used below, and
        // recorder() finds a recorder only once the library has made one.
        build(std::move(state), std::move(files), parts, {});
        textures = std::make_shared<TestTextureLoader>();
        models = std::make_shared<TestModelLoader>();
        resources->add_loader("TestTexture", false, textures);
        resources->add_loader("TestModel", false, models);
        videos = std::make_shared<TestVideoLoader>();
        resources->add_loader("TestVideo", false, videos);
        rec = recorder();
    }
    // Shuts down here because the loaders are members of this class and are still alive at this
    // point; they are destroyed before the base class is.
    ~MediaWorld() { shut_down(); }

    // A texture of that size under key, made on first use.
    OrvEngine::Texture* texture(const std::string& key, int w, int h) {
        OrvEngine::ResourceOptions options;
        options.width = static_cast<std::uint32_t>(w);
        options.height = static_cast<std::uint32_t>(h);
        // Gives null if the resource is not a Texture.
        return dynamic_cast<OrvEngine::Texture*>(resources->get_resource(key, options));
    }
    // The overlay camera: orthographic 0..1920 x 1080..0.
    void use_screen_camera() {
        // Passing 1080 as bottom and 0 as top makes y grow downwards, so one unit is one pixel of
        // a 1920 x 1080 target.
        camera.projection = OrvMath::ortho_off_center_lh(0, 1920, 1080, 0, camera.near_plane, camera.far_plane);
        // The update has to follow the new projection and precede set_camera, so that the renderer
        // receives a camera that is up to date.
        camera.update(1.0);
        media->set_camera(camera);
    }
    // The index the next entry will get; pass it to text() to read only what follows.
    std::size_t mark() const { return rec->log.size(); }

    MediaRecorder* rec = nullptr;
    std::shared_ptr<TestTextureLoader> textures;
    std::shared_ptr<TestModelLoader> models;
    std::shared_ptr<TestVideoLoader> videos;
    OrvUtility::Camera camera;
};

}  // namespace MediaTests
