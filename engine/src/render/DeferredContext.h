// A deferred context decides, for the pipeline's frame walk, which targets
// each section draws into and what runs between sections: geometry targets,
// the light target and the shadow map per frame size, the sun's full-screen
// light pass, and the final composition into the frame's output texture.
//
// Only a frame state whose deferred flag is set is drawn deferred; for any
// other the context binds nothing, accepts every section and composes
// nothing, so the walk draws forward into whatever target is bound.
//
// The mechanics both contexts share live here:
// - targets are texture resources of the factory named
//   "deferred:<name>[:<w>x<h>]@Texture" (the size only for a frame of another
//   size than the back buffer's); groups are renderer textures of the context;
// - one target set per frame width and height; when the back buffer's size
//   changes, the set of the earlier full size is released (sets of other
//   sizes stay until the context goes);
// - the output texture lives in the frame state; a frame of another size
//   than the back buffer's also gets a depth texture of its own, cleared on
//   every walk and freed when the state's size changes or the context goes;
// - one section table starts every section; a context names its targets
//   for it and what its scene's geometry binds.
// Main thread only.
#pragma once

#include "OrvRenderer/TextureConnector.h"
#include "scene/RenderSubsystemState.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace OrvRenderer {
class RendererConnector;
class IntermediateRendererConnector;
}  // namespace OrvRenderer

namespace OrvEngine {

class Renderer;
class ResourceFactory;
class Texture;

struct DeferredLinks {
    ResourceFactory* resource_factory = nullptr;
    Renderer* renderer = nullptr;
};

class DeferredContext {
public:
    DeferredContext() = default;
    DeferredContext(const DeferredContext&) = delete;
    DeferredContext& operator=(const DeferredContext&) = delete;
    virtual ~DeferredContext();

    virtual const std::string& get_name() const = 0;
    virtual void initialize(const DeferredLinks& links) = 0;
    // False (and nothing done) for a missing state or one drawn forward.
    virtual bool prepare_targets(RenderSubsystemState* state) = 0;
    virtual void compose() = 0;
    virtual bool has_option(int) const { return false; }
    // Starts a section of the walk from the section table; true lets the
    // walk draw what follows.
    bool begin_section(std::uint32_t id);
    virtual void set_view_mode(const std::string&) {}

    // What a walk keeps in the context between its calls. A walk started
    // inside another (a draw callback rendering a scene) saves the outer
    // one's record first and restores it when it ends, so the outer walk goes
    // on with its own frame, target set, depth texture and camera.
    static constexpr int kNoCamera = -1;
    static constexpr int kOverlay3dCamera = -2;
    struct WalkRecord {
        RenderSubsystemState* state = nullptr;
        int frame_width = 0;
        int frame_height = 0;
        bool map_mode = false;
        int camera = kNoCamera;
    };
    WalkRecord save_walk() const;
    void restore_walk(const WalkRecord& record);

    // Frame width and height, each 0 taking the back buffer's.
    using SizeKey = std::pair<int, int>;
    // How many target sets the context holds (for tests and tools).
    virtual std::size_t target_set_count() const = 0;

protected:
    // The target set of the restored frame size again (null when it has none).
    virtual void resume_target_set() = 0;

    // The current set's targets as the section table uses them.
    struct SectionTargets {
        Texture* diffuse = nullptr;
        Texture* shadow = nullptr;
        Texture* geometry1 = nullptr;
        Texture* geometry2 = nullptr;
        Texture* light = nullptr;
        Texture* heat_haze = nullptr;
        Texture* background = nullptr;
        // What "light_diffuse" draws into, in the viewport.
        OrvRenderer::TextureConnector* light_diffuse = nullptr;
        // False: the context skips that section.
        bool draws_heat_haze = true;
        bool draws_background = true;
    };
    // False while the walk has no target set.
    virtual bool section_targets(SectionTargets& targets) const = 0;
    // A section the table does not name draws the scene's geometry: what the
    // context binds for it after the scene camera.
    virtual void begin_scene() = 0;
    // The looks every scene's geometry samples, into slots 5 to 7.
    void bind_scene_textures();

    // The renderer texture of a resource; null for none.
    static OrvRenderer::TextureConnector* gpu_texture(Texture* texture);
    static void clear(Texture* texture);
    static void bind_target(Texture* texture, const OrvRenderer::TargetRectangle* rectangle);
    static void bind_resource(Texture* texture, int slot);

    OrvRenderer::RendererConnector* gpu() const;
    OrvRenderer::IntermediateRendererConnector* immediate() const;
    bool deferred() const { return state && state->deferred; }
    bool is_full_size(int w, int h) const;
    // Null when the state has no viewport (the whole target).
    const OrvRenderer::TargetRectangle* viewport();

    // Target name for a frame of w x h.
    std::string target_name(const char* name, int w, int h) const;
    // Kinds of target for make_target (the resource options' kind).
    static constexpr int kKindDepth = 5;
    static constexpr int kKindColor = 6;
    static constexpr int kKindTwoChannels = 7;
    static constexpr int kKindFloat = 8;
    static constexpr int kKindOneChannel = 9;
    // A target resource of the factory; null when it makes none.
    Texture* make_target(const char* name, int kind, int target_w, int target_h, int frame_w, int frame_h);
    // A renderer texture made a group of the members, attached in order.
    OrvRenderer::TextureConnector* make_group(std::initializer_list<Texture*> members);
    void free_target(Texture*& target);
    void destroy_group(OrvRenderer::TextureConnector*& group);
    // A texture loaded by path (default options); null when not made.
    Texture* texture_by_path(const char* path);

    // Steps common to prepare_targets: the state and the frame size. False
    // when the walk draws forward.
    bool begin_prepare(RenderSubsystemState* state);
    // The output texture (and an off-size frame's depth texture) for the
    // frame size, then the depth texture bound or the output cleared.
    void prepare_output();
    // A depth texture of w x h that the state holds (see DepthLink).
    void make_depth_texture(int w, int h);
    // Releases whatever depth texture this context gave the state.
    void release_depth(RenderSubsystemState* state);

    // A camera's constants of the state's scene into constant buffer 0
    // (null, the immediate renderer's default, without a scene).
    void use_scene_camera(int index);
    // The fixed camera of the "overlay_3d" section, made anew each call.
    void use_overlay_3d_camera();
    // The sun's full-screen pass into light.
    void directional_light_pass(Texture* light, Texture* diffuse, Texture* shadow, Texture* geometry1,
                                Texture* geometry2);

    // Finds or makes the set for the frame size; the set of an earlier full
    // size goes when the full size changes.
    // Set has make(owner, w, h) and release(owner).
    template <class Owner, class Set>
    static Set* get_target_set(Owner& owner, std::map<SizeKey, std::unique_ptr<Set>>& sets) {
        DeferredContext& self = owner;
        const int frame_width = self.frame_width, frame_height = self.frame_height;
        const SizeKey key{frame_width, frame_height};
        auto found = sets.find(key);
        if (found != sets.end())
            return found->second.get();
        const bool full = self.is_full_size(frame_width, frame_height);
        if (full && self.has_full_size && self.full_size_key != key) {
            auto old = sets.find(self.full_size_key);
            if (old != sets.end()) {
                old->second->release(owner);
                sets.erase(old);
            }
        }
        auto made = std::make_unique<Set>();
        made->make(owner, frame_width, frame_height);
        Set* set = made.get();
        sets.emplace(key, std::move(made));
        if (full) {
            self.full_size_key = key;
            self.has_full_size = true;
        }
        return set;
    }
    template <class Owner, class Set>
    static void release_all(Owner& owner, std::map<SizeKey, std::unique_ptr<Set>>& sets) {
        for (auto& entry : sets)
            entry.second->release(owner);
        sets.clear();
    }
    // Every depth texture this context gave a state that is still alive.
    void release_all_depth();

    std::string name;
    Renderer* renderer = nullptr;
    ResourceFactory* resource_factory = nullptr;
    RenderSubsystemState* state = nullptr;  // valid during a walk
    SizeKey full_size_key{0, 0};
    bool has_full_size = false;
    bool map_mode = false;
    int frame_width = 0;
    int frame_height = 0;
    int camera = kNoCamera;  // the camera the walk's last section chose
    OrvRenderer::TargetRectangle viewport_rectangle;
    std::vector<std::weak_ptr<void>> depth_links;
};

}  // namespace OrvEngine
