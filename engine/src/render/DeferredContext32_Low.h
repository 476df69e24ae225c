// The "32:low" architecture: albedo, normals and depth with fog in three
// targets, the sun and point lights into a light target, one composition.
// It draws no background section and no heat haze, and ignores the view
// mode.
#pragma once

#include "render/DeferredContext.h"

namespace OrvEngine {

class DeferredContext32_Low : public DeferredContext {
public:
    // One frame size's targets, in creation order after diffuse: geometry1,
    // geometry2, light, shadow, heat_haze, white, group.
    struct TargetSet {
        Texture* diffuse = nullptr;                      // albedo, coverage in alpha
        Texture* shadow = nullptr;                       // 1024 x 1024 depth
        Texture* geometry1 = nullptr;                    // normal x 0.5 + 0.5, specular weight in alpha
        Texture* geometry2 = nullptr;                    // linear depth (cleared to 1), fog amount
        Texture* light = nullptr;                        // the light arriving
        OrvRenderer::TextureConnector* group = nullptr;  // diffuse, geometry1, geometry2
        Texture* heat_haze = nullptr;
        Texture* white = nullptr;  // shared "gfx/other/white.png": never freed by the set

        void make(DeferredContext32_Low& context, int w, int h);
        void release(DeferredContext32_Low& context);
    };

    ~DeferredContext32_Low() override;

    const std::string& get_name() const override { return name; }
    void initialize(const DeferredLinks& links) override;
    bool prepare_targets(RenderSubsystemState* state) override;
    void compose() override;
    void set_view_mode(const std::string& mode) override { map_mode = mode == "map"; }
    std::size_t target_set_count() const override { return target_sets.size(); }

    // The set of the current walk; null before the first deferred walk.
    const TargetSet* current_set() const { return current; }

private:
    void resume_target_set() override;
    bool section_targets(SectionTargets& targets) const override;
    void begin_scene() override;

    std::map<SizeKey, std::unique_ptr<TargetSet>> target_sets;
    TargetSet* current = nullptr;
};

}  // namespace OrvEngine
